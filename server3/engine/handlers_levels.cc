// The level group of the corpus messages (0x600 to 0x607): levels found by
// name or id and listed by pattern, the range of a record, and the
// manager's level id list that the record and set handlers use.
#include <cstring>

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

constexpr uint32_t kLastLevelKey = 4294967295u;

// Which of the manager's caches the level id list is.
constexpr int kLevelIdCache = 0;

bool Find(const CorpusManager& manager, BLevel& item, bool byName) {
  const Stores stores = ConnectionStores(manager);
  const CaseTables cases = ConnectionCase(manager);
  for (size_t i = stores.size(); i-- > 0;) {
    if (!stores[i]) continue;
    item.setLayer(static_cast<uint16_t>(i));
    const uint16_t found = byName ? item.findName(stores[i], &cases) : item.findID(stores[i]);
    if (found) return !item.IsLogicallyDeleted();
  }
  return false;
}

// Leading characters two names share without regard to case.
uint32_t MatchLength(const CorpusManager& manager, const std::string& a, const std::string& b) {
  if (const LanguageInfo* lang = manager.Language()) return lang->matchlen(a.c_str(), b.c_str()) & 0xFFFF;
  const CaseTables& c = PlainCase();
  uint32_t n = 0;
  while (n < a.size() && n < b.size() && c.lower[static_cast<uint8_t>(a[n])] == c.lower[static_cast<uint8_t>(b[n])]) ++n;
  return n;
}

}  // namespace

bool levelFind(const CorpusManager& manager, uint32_t id, BLevel& item) {
  item.field(kLevelId).number = static_cast<int32_t>(id);
  return Find(manager, item, false);
}

bool levelFind(const CorpusManager& manager, const std::string& name, BLevel& item) {
  item.field(kLevelName).text = name.substr(0, NameWCaps::kNameMax);
  return Find(manager, item, true);
}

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
    if (n > best) {
      best = n;
      item.copyShallow(*current);
    }
  }
  if (!best) item.field(kLevelName).text = name;
  return best;
}

void UpdateLevelIdList(CorpusManager& manager) {
  uint16_t& seen = manager.SeenGeneration(kLevelIdCache);
  if (seen == manager.CacheGeneration()) return;
  uint32_t* ids = manager.LevelIds();
  std::memset(ids, 0, sizeof(uint32_t) * CorpusManager::kLevelCacheSize);
  const CaseTables cases = ConnectionCase(manager);
  BLevelLister lister;
  uint16_t count = 0;
  lister.Construct(ConnectionListLanguage(manager, cases), "*", [&](const std::string&, int32_t id, int32_t) {
    // The list holds 255 levels; a corpus with more lists the first ones.
    if (count >= CorpusManager::kLevelCacheSize) return 1;
    ids[count++] = static_cast<uint32_t>(id);
    return 0;
  });
  BLevel start;
  start.field(kLevelTumbler).tumbler = CTumbler{0};
  int16_t skip = 0;
  commonList(ConnectionStores(manager), start, lister, &skip, true);
  seen = manager.CacheGeneration();
}

int LevelIndex(CorpusManager& manager, uint32_t id, int from) {
  const uint32_t* ids = manager.LevelIds();
  for (int i = from; i < CorpusManager::kLevelCacheSize && ids[i]; ++i) {
    if (ids[i] == id) return i;
  }
  return -1;
}

bool recordFindRange(CorpusManager& manager, const CTumbler& record, uint32_t level, CTumbler& end) {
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
    const auto atLevel = [&](TreeItem* h) {
      return h && !h->IsLogicallyDeleted() && h->field(kHierarchyLevel).number == static_cast<int32_t>(ids[i]) &&
             CTumbler::Difference(h->field(kHierarchyTumbler).tumbler, record) >= 0;
    };
    if (atLevel(heading) && heading->field(kHierarchyTumbler).tumbler == record)
      heading = it->inc() ? it->getItem() : nullptr;
    if (atLevel(heading) && CTumbler::Difference(heading->field(kHierarchyTumbler).tumbler, end) < 0)
      end = heading->field(kHierarchyTumbler).tumbler;
    if (ids[i] == level) break;
  }
  return true;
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
                     if (!m->proc) return 0;
                     return m->proc(name.c_str(), static_cast<uint32_t>(id), static_cast<int16_t>(index), m->data);
                   });
  BLevel start;
  const std::string name = MessageText(m->start, NameWCaps::kNameMax);
  if (name.empty() || !levelCloseFind(*this, name, start)) {
    start.Clear();
    start.field(kLevelTumbler).tumbler = CTumbler{forward ? 0u : kLastLevelKey};
  }
  int16_t skip = m->skip;
  commonList(ConnectionStores(*this), start, lister, &skip, forward);
  m->skip = skip;
  return 0;
}

uint16_t CorpusManager::LevelGetRange(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_LEVELGETRANGE*>(record);
  BRecord item;
  if (!recordFind(*this, TumblerFromMessage(m->tumbler), item)) ThrowNotFound(5, kPlaceLevelRange, kMsgWordRecord);
  CTumbler end;
  if (!recordFindRange(*this, item.field(0).tumbler, static_cast<uint32_t>(item.field(2).number), end))
    ThrowNotFound(5, kPlaceLevelRange, kMsgWordRecord);
  TumblerToMessage(end, m->end);
  return 0;
}

namespace {

const CorpusMethod kLevelEntries[] = {
    nullptr,                         // 0x600 delete
    &CorpusManager::LevelIDGet,      // 0x601
    &CorpusManager::LevelList,       // 0x602
    nullptr,                         // 0x603 lock
    &CorpusManager::LevelNameGet,    // 0x604
    nullptr,                         // 0x605 new
    nullptr,                         // 0x606 rename
    &CorpusManager::LevelGetRange,   // 0x607
};
static_assert(sizeof kLevelEntries / sizeof kLevelEntries[0] == 8);

}  // namespace

const CorpusMethodGroup levelMethods{kLevelEntries, 8};

}  // namespace v3
