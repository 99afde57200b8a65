// The level group of the corpus messages (0x600 to 0x607): levels found by
// name or id and listed by pattern, the range of a record, and the
// manager's level id list that the record and set handlers use.
#include <cstring>
#include <optional>
#include <utility>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/language.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Fields of a level item and of a level hierarchy item.
constexpr size_t kLevelTumbler = 0;
constexpr size_t kLevelId = 1;
constexpr size_t kLevelName = 3;
constexpr size_t kHierarchyLevel = 0;
constexpr size_t kHierarchyTumbler = 1;

// As a start key this sorts after any smaller component, so a backward listing without a usable
// start name begins at the last level.
constexpr uint32_t kLastLevelKey = 4294967295u;

// The manager's caches: the level id list, the level sets, the range sets.
constexpr int kLevelIdCache = 0;
constexpr int kLevelSetCache = 1;
constexpr int kRangeSetCache = 2;

// Empties a cache of sets when the manager's generation moved.
template <typename Entry>
void Refresh(CorpusManager& manager, int cache, Entry entry) {
  // A reference into the manager, so the assignment at the end records the new generation for this
  // cache alone; the other caches still see their own old one and refresh at their next use.
  uint16_t& seen = manager.SeenGeneration(cache);
  if (seen == manager.CacheGeneration()) return;
  for (uint16_t i = 0; i < CorpusManager::kLevelCacheSize; ++i) {
    CorpusManager::CachedSet& s = (manager.*entry)(i);
    // Clearing the flag with the bytes matters: a set with built true is returned as it stands,
    // even when its bytes are empty.
    s.bytes.clear();
    s.built = false;
  }
  seen = manager.CacheGeneration();
}

// Folds an empty set into "no set", so callers of functions that end in Present need one test for
// both.
OptionalSet Present(const SetStream& s) { return s.empty() ? OptionalSet() : OptionalSet(s); }

// The first member of a set, or none.
std::optional<Tumbler> First(const SetStream& s) {
  SetCursor c(s.data(), s.size());
  if (!c.Reset()) return std::nullopt;
  return c.Current();
}

// Whether a set has a member m with from <= m and m not after to; the
// cursor then stands on it.
bool HasMemberBetween(SetCursor& c, const Tumbler& from, const Tumbler* to) {
  // Locate goes to the first member at or after `from`; a negative result means the set ends
  // before it. A null or empty `to` leaves the interval open above. Callers go on with the cursor
  // where this leaves it.
  c.Reset();
  if (c.Locate(from.data(), static_cast<unsigned>(from.size())) < 0) return false;
  return !to || to->empty() || CompareTumblers(c.Current(), *to) <= 0;
}

// The stretch of listed entries from the entry of `fromLevel` (searched
// from entry 1; flag 0x02 the entry after it) to that of `toLevel`
// inclusive, or the end of the list; [0, 0) when `fromLevel` is not listed.
std::pair<int, int> Stretch(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                            uint32_t toLevel) {
  UpdateLevelIdList(manager);
  int first = LevelIndex(manager, fromLevel, 1);
  if (first < 0) return {0, 0};
  // The step may move past the last entry; the loop's size and zero tests then yield an empty
  // stretch.
  if (flags & 0x02) ++first;
  const uint32_t* ids = manager.LevelIds();
  int end = first;
  // The increment comes before the comparison, which makes `toLevel` inclusive. With ids {9, 4, 6,
  // 8}, fromLevel 4 and toLevel 6 the result is [1, 3), and with flag 0x02 it is [2, 3). A toLevel
  // of 0 sets no stop, giving [1, 4).
  while (end < CorpusManager::kLevelCacheSize && ids[end]) {
    ++end;
    if (toLevel && ids[end - 1] == toLevel) break;
  }
  return {first, end};
}

// Searches the stores from the highest index down, with `item` as both key and result. The first
// store that has the item decides: a deletion mark there ends the search with false, so an older
// copy in a lower store does not come back to life.
bool Find(const CorpusManager& manager, BLevel& item, bool byName) {
  const Stores stores = ConnectionStores(manager);
  const CaseTables cases = ConnectionCase(manager);
  for (size_t i = stores.size(); i-- > 0;) {
    if (!stores[i]) continue;
    // Set before the search so that after a hit the item tells which store it came from.
    item.setLayer(static_cast<uint16_t>(i));
    const uint16_t found = byName ? item.findName(stores[i], &cases) : item.findID(stores[i]);
    if (found) return !item.IsLogicallyDeleted();
  }
  return false;
}

// Leading characters two names share without regard to case.
uint32_t MatchLength(const CorpusManager& manager, const std::string& a, const std::string& b) {
  if (const LanguageInfo* lang = manager.Language())
    return lang->matchlen(a.c_str(), b.c_str()) & 0xFFFF;
  // Without a corpus language the plain lower-case table decides. "ch" against "Chapter" gives 2,
  // and "Sectionx" against "Section" gives 7, where the shorter name ends.
  const CaseTables& c = PlainCase();
  uint32_t n = 0;
  while (n < a.size() && n < b.size() &&
         c.lower[static_cast<uint8_t>(a[n])] == c.lower[static_cast<uint8_t>(b[n])])
    ++n;
  return n;
}

}  // namespace

bool levelFind(const CorpusManager& manager, uint32_t id, BLevel& item) {
  item.field(kLevelId).number = static_cast<int32_t>(id);
  return Find(manager, item, false);
}

// The name is cut to kNameMax first, so a longer one is looked up by its leading part.
bool levelFind(const CorpusManager& manager, const std::string& name, BLevel& item) {
  item.field(kLevelName).text = name.substr(0, NameWCaps::kNameMax);
  return Find(manager, item, true);
}

// Scans the whole merged level tree for the name with the longest common beginning, so the cost
// grows with the number of levels. A return of 0 means no level shares even the first character;
// `item` then carries just the name and is no usable position.
uint32_t levelCloseFind(const CorpusManager& manager, const std::string& name, BLevel& item) {
  BLevel walk;
  CommonIterator ci(walk);
  ci.Build(ConnectionStores(manager), kSeqFirst);
  BPTreeIterator* it = ci.getIterator();
  uint32_t best = 0;
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* current = it->getItem();
    if (!current || current->IsLogicallyDeleted()) continue;
    const uint32_t n = MatchLength(manager, name, current->field(kLevelName).text);
    // Strictly greater, so among equally long matches the first in tree order wins.
    if (n > best) {
      best = n;
      item.copyShallow(*current);
    }
  }
  if (!best) item.field(kLevelName).text = name;
  return best;
}

// Rebuilds the id list in level tree order when the generation has moved. Code that reads LevelIds
// or calls LevelIndex relies on this having run first, since neither refreshes the list.
void UpdateLevelIdList(CorpusManager& manager) {
  uint16_t& seen = manager.SeenGeneration(kLevelIdCache);
  if (seen == manager.CacheGeneration()) return;
  uint32_t* ids = manager.LevelIds();
  // Zeroing provides the end mark for shorter lists. A full list has no zero after it, which is
  // why loops over the ids test kLevelCacheSize as well.
  std::memset(ids, 0, sizeof(uint32_t) * CorpusManager::kLevelCacheSize);
  const CaseTables cases = ConnectionCase(manager);
  BLevelLister lister;
  uint16_t count = 0;
  lister.Construct(ConnectionListLanguage(manager, cases), "*",
                   [&](const std::string&, int32_t id, int32_t) {
                     // The list holds 255 levels; a corpus with more lists the first ones.
                     if (count >= CorpusManager::kLevelCacheSize) return 1;
                     ids[count++] = static_cast<uint32_t>(id);
                     return 0;
                   });
  BLevel start;
  // Key 0 lies before the first level, so the forward listing starts at the top.
  start.field(kLevelTumbler).tumbler = CTumbler{0};
  int16_t skip = 0;
  commonList(ConnectionStores(manager), start, lister, &skip, true);
  // Stamped last: if the listing throws, the old generation stays and the next call builds the
  // list again.
  seen = manager.CacheGeneration();
}

// Linear search from entry `from` to the first zero id. Looking up id 0 therefore gives -1, as
// does a level beyond the list's capacity: with 300 levels the 255th is at index 254 and the 256th
// is not found.
int LevelIndex(CorpusManager& manager, uint32_t id, int from) {
  const uint32_t* ids = manager.LevelIds();
  for (int i = from; i < CorpusManager::kLevelCacheSize && ids[i]; ++i) {
    if (ids[i] == id) return i;
  }
  return -1;
}

// Finds where the record's range ends: for each level from entry 1 to the record's own, it looks
// up the next heading after the record and keeps the nearest. For section {1, 2} the chapter pass
// finds {2}; the section pass finds nothing nearer, so `end` is {2}. With no later heading `end`
// stays at kSetComponentMax. Level 0 has no range and gives false.
bool recordFindRange(CorpusManager& manager, const CTumbler& record, uint32_t level,
                     CTumbler& end) {
  end = CTumbler{kSetComponentMax};
  if (level == 0) return false;
  UpdateLevelIdList(manager);
  const uint32_t* ids = manager.LevelIds();
  const Stores stores = ConnectionStores(manager);
  for (int i = 1; i < CorpusManager::kLevelCacheSize && ids[i]; ++i) {
    BLevelHierarchy key;
    key.field(kHierarchyLevel).number = static_cast<int32_t>(ids[i]);
    key.field(kHierarchyTumbler).tumbler = record;
    CommonIterator ci(key);
    ci.Build(stores);
    BPTreeIterator* it = ci.getIterator();
    TreeItem* heading = it ? it->getItem() : nullptr;
    // Headings are ordered by level, then tumbler, so the iterator may stand on another level's
    // heading or on one before the record; neither may bound the range.
    const auto atLevel = [&](TreeItem* h) {
      return h && !h->IsLogicallyDeleted() &&
             h->field(kHierarchyLevel).number == static_cast<int32_t>(ids[i]) &&
             CTumbler::Difference(h->field(kHierarchyTumbler).tumbler, record) >= 0;
    };
    // The record's own heading matches the key exactly and would give an empty range, so the walk
    // moves on to the following one.
    if (atLevel(heading) && heading->field(kHierarchyTumbler).tumbler == record)
      heading = it->inc() ? it->getItem() : nullptr;
    if (atLevel(heading) &&
        CTumbler::Difference(heading->field(kHierarchyTumbler).tumbler, end) < 0)
      end = heading->field(kHierarchyTumbler).tumbler;
    if (ids[i] == level) break;
  }
  return true;
}

// Returns the level's records from a cache slot addressed by the level's list index. The id list
// must already be current, because the index is taken from it as it stands; a level that is not
// listed gives none, not an error.
OptionalSet levelSet(CorpusManager& manager, uint32_t level) {
  Refresh(manager, kLevelSetCache, &CorpusManager::LevelRecordSet);
  const int i = LevelIndex(manager, level);
  if (i < 0) return std::nullopt;
  CorpusManager::CachedSet& cached = manager.LevelRecordSet(static_cast<uint16_t>(i));
  if (!cached.built) {
    BLevel item;
    if (!levelFind(manager, level, item)) ThrowNotFound(5, kPlaceLevelSet, kMsgWordLevel);
    OptionalSet set = termSetGet(manager, item);
    cached.bytes = set ? std::move(*set) : SetStream();
    // Set for an empty result too, so a level without records is not searched again in this
    // generation. A throw above leaves it false.
    cached.built = true;
  }
  return Present(cached.bytes);
}

// Bypasses the id list and the cache, so it also answers for levels beyond the list's capacity; an
// unknown level throws here.
OptionalSet levelSet(CorpusManager& manager, uint32_t level, AsyncQueryInfo*) {
  BLevel item;
  if (!levelFind(manager, level, item)) ThrowNotFound(5, kPlaceLevelSet, kMsgWordLevel);
  return termSetGet(manager, item);
}

OptionalSet levelSet(CorpusManager& manager, uint32_t level, const Tumbler& from,
                     const Tumbler& to) {
  const OptionalSet all = levelSet(manager, level);
  if (!all) return std::nullopt;
  SetCursor c(all->data(), all->size());
  // Besides testing, this places the cursor on the first member of the interval, from where
  // SetConstruct copies.
  if (!HasMemberBetween(c, from, &to)) return std::nullopt;
  SetWriter out;
  SetConstruct(c, from, to, out);
  return Present(out.Flush());
}

// Unites the levels' records between `from` and `to`. With flag 0x01 `to` is changed in place, for
// the caller as well: if the first level has {3} and {5} in the interval, `to` becomes {3} and
// deeper levels add records up to {3}.
OptionalSet levelsSet(CorpusManager& manager, uint16_t flags, uint32_t fromLevel, uint32_t toLevel,
                      const Tumbler& from, Tumbler& to) {
  const auto [first, end] = Stretch(manager, flags, fromLevel, toLevel);
  OptionalSet all;
  for (int i = first; i < end; ++i) {
    OptionalSet set = levelSet(manager, manager.LevelIds()[i], from, to);
    if (!set) continue;
    if (flags & 0x01) {
      // The first record found bounds the deeper levels.
      if (std::optional<Tumbler> f = First(*set)) to = *f;
    }
    all = all ? SetUnion(*all, *set) : std::move(set);
  }
  return all;
}

OptionalSet levelsSetwFilter(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                             uint32_t toLevel, const Tumbler& from, Tumbler* to,
                             const SetStream& filter) {
  const auto [first, end] = Stretch(manager, flags, fromLevel, toLevel);
  OptionalSet all;
  for (int i = first; i < end; ++i) {
    const OptionalSet ranges = levelRangeSet(manager, manager.LevelIds()[i]);
    if (!ranges) continue;
    SetCursor r(ranges->data(), ranges->size());
    if (!HasMemberBetween(r, from, to)) continue;
    // Taken now because the construction below moves the cursor. The bound becomes the first
    // member in the interval, whether or not it has hits, and is applied just when the level
    // yields headings.
    Tumbler work;
    if ((flags & 0x01) && to) work = r.Current();
    SetCursor hits(filter.data(), filter.size());
    SetWriter out;
    HeadingsWithHitsConstruct(r, hits, out, &from, to && !to->empty() ? to : nullptr);
    SetStream headings = out.Flush();
    if (!headings.empty() && (flags & 0x01) && to) *to = work;
    // The first level with a member in the interval sets the result even when no heading has hits,
    // so an empty set can come back; none means that no level had such a member.
    if (!all)
      all = std::move(headings);
    else if (!headings.empty())
      all = SetUnion(*all, headings);
  }
  return all;
}

OptionalSet levelsSet(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                      uint32_t toLevel) {
  const auto [first, end] = Stretch(manager, flags, fromLevel, toLevel);
  SetStream all;
  for (int i = first; i < end; ++i) {
    if (OptionalSet set = levelSet(manager, manager.LevelIds()[i])) all = SetUnion(all, *set);
  }
  // Unlike the overload with bounds, this returns a set in each case, an empty one when
  // `fromLevel` is not listed.
  return all;
}

OptionalSet levelsSetwFilter(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                             uint32_t toLevel, const SetStream& filter) {
  const auto [first, end] = Stretch(manager, flags, fromLevel, toLevel);
  SetStream all;
  for (int i = first; i < end; ++i) {
    const OptionalSet ranges = levelRangeSet(manager, manager.LevelIds()[i]);
    if (!ranges) continue;
    SetCursor r(ranges->data(), ranges->size()), hits(filter.data(), filter.size());
    SetWriter out;
    HeadingsWithHitsConstruct(r, hits, out);
    all = SetUnion(all, out.Flush());
  }
  return all;
}

// Builds the range sets of entries 1 to the wanted one in order, since a range ends at the next
// heading of its own or a higher level. Each pass adds its level to `bounds` and caches its
// result, so a later call for a deeper level continues from there.
OptionalSet levelRangeSet(CorpusManager& manager, uint32_t level) {
  Refresh(manager, kRangeSetCache, &CorpusManager::LevelRangeSet);
  UpdateLevelIdList(manager);
  const int j = LevelIndex(manager, level);
  if (j <= 0) return std::nullopt;  // the first level has no range set
  CorpusManager::CachedSet& wanted = manager.LevelRangeSet(static_cast<uint16_t>(j));
  if (wanted.built) return wanted.bytes;
  const uint32_t* ids = manager.LevelIds();
  SetStream bounds;  // the records of every level from entry 1 on
  for (int i = 1; i <= j; ++i) {
    CorpusManager::CachedSet& range = manager.LevelRangeSet(static_cast<uint16_t>(i));
    if (range.built) {
      // A finished range set is added in place of the level's records, which saves fetching them
      // again.
      bounds = SetUnion(bounds, range.bytes);
      continue;
    }
    const OptionalSet records = levelSet(manager, ids[i]);
    range.bytes.clear();
    if (records) {
      // The level's own records must join the bounds before the ranges are made, or a heading
      // would not end at the next one of the same level. The cursor below reads `bounds` directly,
      // so it may not change until Flush.
      bounds = SetUnion(bounds, *records);
      SetCursor h(records->data(), records->size()), b(bounds.data(), bounds.size());
      SetWriter out;
      LevelRangeConstruct(h, b, out);
      range.bytes = out.Flush();
    }
    range.built = true;
  }
  // The last pass filled this slot through `range`. The set may be empty, and is still returned as
  // present.
  return wanted.bytes;
}

OptionalSet levelRangeSet(CorpusManager& manager, uint32_t level, const SetStream& headings) {
  const OptionalSet ranges = levelRangeSet(manager, level);
  if (!ranges) return std::nullopt;
  SetCursor h(headings.data(), headings.size()), b(ranges->data(), ranges->size());
  SetWriter out;
  LevelRangeConstruct(h, b, out);
  return Present(out.Flush());
}

uint16_t CorpusManager::LevelIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_LEVELIDGET*>(record);
  BLevel item;
  if (!levelFind(*this, MessageText(m->name, NameWCaps::kNameMax), item))
    ThrowNotFound(5, kPlaceLevelIdGet, kMsgWordLevel);
  m->id = static_cast<uint32_t>(item.field(kLevelId).number);
  return 0;
}

uint16_t CorpusManager::LevelNameGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_LEVELNAMEGET*>(record);
  BLevel item;
  if (!levelFind(*this, m->id, item)) ThrowNotFound(5, kPlaceLevelNameGet, kMsgWordLevel);
  // A null name turns the call into a mere check that the id exists. Otherwise the buffer needs
  // room for kNameMax characters and the closing zero.
  if (m->name) {
    const std::string& name = item.field(kLevelName).text;
    const size_t n = std::min<size_t>(name.size(), NameWCaps::kNameMax);
    std::memcpy(m->name, name.data(), n);
    m->name[n] = 0;
  }
  return 0;
}

uint16_t CorpusManager::LevelList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_LEVELLIST*>(record);
  const std::string pattern = MessageText(m->pattern, NameWCaps::kNameMax);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(*this);
  BLevelLister lister;
  lister.Construct(ConnectionListLanguage(*this, cases), pattern,
                   [m](const std::string& name, int32_t id, int32_t index) -> int32_t {
                     // Without a callback the walk still runs and uses up the skip count.
                     if (!m->proc) return 0;
                     return m->proc(name.c_str(), static_cast<uint32_t>(id),
                                    static_cast<int16_t>(index), m->data);
                   });
  BLevel start;
  const std::string name = MessageText(m->start, NameWCaps::kNameMax);
  if (name.empty() || !levelCloseFind(*this, name, start)) {
    // A failed close find has left the name in `start`, so it is cleared before the key for the
    // first or last position is set.
    start.Clear();
    start.field(kLevelTumbler).tumbler = CTumbler{forward ? 0u : kLastLevelKey};
  }
  int16_t skip = m->skip;
  commonList(ConnectionStores(*this), start, lister, &skip, forward);
  // Hands back the part of the skip count that could not be used: 10 over three levels leaves 8.
  m->skip = skip;
  return 0;
}

uint16_t CorpusManager::LevelGetRange(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_LEVELGETRANGE*>(record);
  BRecord item;
  if (!recordFind(*this, TumblerFromMessage(m->tumbler), item))
    ThrowNotFound(5, kPlaceLevelRange, kMsgWordRecord);
  CTumbler end;
  // A record without a level is reported just like a missing one.
  if (!recordFindRange(*this, item.field(0).tumbler, static_cast<uint32_t>(item.field(2).number),
                       end))
    ThrowNotFound(5, kPlaceLevelRange, kMsgWordRecord);
  TumblerToMessage(end, m->end);
  return 0;
}

namespace {

// Indexed by the message code minus 0x600, so the order of rows is part of the protocol; a null
// row marks a code that is refused.
const CorpusMethod kLevelEntries[] = {
    nullptr,                        // 0x600 delete
    &CorpusManager::LevelIDGet,     // 0x601
    &CorpusManager::LevelList,      // 0x602
    nullptr,                        // 0x603 lock
    &CorpusManager::LevelNameGet,   // 0x604
    nullptr,                        // 0x605 new
    nullptr,                        // 0x606 rename
    &CorpusManager::LevelGetRange,  // 0x607
};
// Catches an added or dropped row, though not two that changed places.
static_assert(sizeof kLevelEntries / sizeof kLevelEntries[0] == 8);

}  // namespace

const CorpusMethodGroup levelMethods{kLevelEntries, 8};

}  // namespace v3
