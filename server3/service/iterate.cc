// SRV_ITERATE and SRV_FIND. SRV_ITERATE: the named items of a version-3 corpus (fields,
// highlighters, styles, levels, groups, named resources, field terms, references, object
// properties) handed to the caller one name at a time, each with flags that
// mark the engine's first index and the two ends of the walk. Each item
// type maps onto one of the engine's list messages; the walk keeps one
// item back, so that the last one can be marked before it is handed on.
// SRV_FIND: the first record of a page that carries a destination or
// bookmark number.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "absrv3sb.h"
#include "platform/task.h"
#include "server3/engine/handlers.h"
#include "server3/engine/stubs.h"
#include "server3/service/binder.h"
#include "server3/service/corpus.h"
#include "server3/service/page.h"
#include "server3/service/querystack.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

// C linkage keeps the entry names unmangled, so a caller can look them up as plain strings, and
// default visibility exports them even from a build that hides symbols.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

namespace {

// The flags are bits and combine: a sole item at index 0 carries 1 + 2 + 4 = 7. This bit goes by
// the engine's index, not by the position in the walk, so a walk that begins elsewhere need not
// show it.
constexpr uint16_t kFlagFirstIndex = 1;
// The ends of the walk in name order: a forward walk starts at the low end.
constexpr uint16_t kFlagLowEnd = 2;
constexpr uint16_t kFlagHighEnd = 4;
// Longest name kept, in bytes; Item cuts a longer one. Levels are held as strings and are not cut.
constexpr size_t kItemNameSize = 128;

// A level collected before any is handed on.
struct CLevelItem {
  // Flags are worked out on arrival, so IterateLevels has to adjust them when it reorders the
  // list.
  uint16_t flags;
  std::string name;
  uint32_t id;
};

// The iteration state.
struct tagItemData {
  // A null callback acts like a caller that stops at once, because Hand returns false for it.
  SRV3_ITERATEPROC callback = nullptr;
  intptr_t userData = 0;
  // The index at which the start name itself would arrive. Iterate sets it from n and the
  // direction, and Flags compares the first item against it.
  int32_t count = 0;
  uint16_t direction = 0;
  // Cleared by the first item even when that item is passed over. A walk that resumes after a
  // start name therefore marks no starting end, as it did not begin at the end of the list.
  bool first = true;
  bool stop = false;
  std::deque<CLevelItem> levels;  // newest at the front
  // True while name and flags hold an item that the caller has not seen yet.
  bool pending = false;
  char name[kItemNameSize + 1] = "";
  int16_t index = 0;
  uint16_t flags = 0;

  // Returns true when the walk may go on.
  bool Hand(const char* item, uint16_t itemFlags) {
    return callback && callback(userData, itemFlags, item) != 0;
  }
  // The flags of an item at `itemIndex`; false when the first item is the
  // one the start name named and is passed over.
  bool Flags(int16_t itemIndex, uint16_t* out) {
    // Works out the flags known on arrival: the first index and the starting end. The closing end
    // cannot be known here, so Iterate adds it once the engine's list is over.
    uint16_t f = itemIndex == 0 ? kFlagFirstIndex : 0;
    if (first) {
      first = false;
      if (itemIndex == count) return false;
      f |= direction ? kFlagLowEnd : kFlagHighEnd;
    }
    *out = f;
    return true;
  }
  // Takes in the new item and hands on the one before it. With A, B and C, the arrival of B hands
  // on A, that of C hands on B, and Iterate hands on C with its end mark. The result is 1 once the
  // caller has stopped. The engine has to end its list on that, because a further call would hand
  // on the held name.
  uint16_t Item(const char* item, int16_t itemIndex) {
    uint16_t f = 0;
    if (!Flags(itemIndex, &f)) return 0;
    if (pending && !Hand(name, flags)) stop = true;
    // The name is copied because it is handed on during a later call, and nothing here relies on
    // the engine's pointer lasting that long. A null name becomes an empty one.
    std::snprintf(name, sizeof name, "%s", item ? item : "");
    index = itemIndex;
    flags = f;
    pending = true;
    return stop ? 1 : 0;
  }
};

uint16_t FieldItem(const char* name, int16_t, uint32_t, int16_t index, void* data) {
  return static_cast<tagItemData*>(data)->Item(name, index);
}
uint16_t ResourceItem(const char* name, uint16_t, uint32_t, int16_t index, void* data) {
  return static_cast<tagItemData*>(data)->Item(name, index);
}
uint16_t TermItem(const char* term, int16_t index, void* data) {
  return static_cast<tagItemData*>(data)->Item(term, index);
}
// Collects without calling the caller, since the order can change once the whole list is known. It
// returns 0 even for an item passed over, so a caller's stop takes effect in IterateLevels and not
// here.
uint16_t LevelItem(const char* name, uint32_t id, int16_t index, void* data) {
  auto* state = static_cast<tagItemData*>(data);
  uint16_t f = 0;
  if (!state->Flags(index, &f)) return 0;
  state->levels.push_front({f, name ? name : "", id});
  return 0;
}

// The values 2, 3, 4, 8 and 9 also index the kClasses table in Iterate, so a change to one of them
// must be made there as well.
enum : uint16_t {
  kItemHighlighters = 1,
  kItemCharStyles2 = 2,
  kItemCharStyles = 3,
  kItemParaStyles = 4,
  kItemLevels = 5,
  kItemFields = 6,
  kItemGroups = 7,
  kItems8 = 8,
  kItems9 = 9,
  kItemFieldTerms = 0x1001,
  kItemTextTerms = 0x1002,
  kItemObjects = 0x1003,
  kItemHighlightTerms = 0x1004,
  kItemProperties = 0x1005,
  kItemRefused = 0x1006,
  kItemReferences = 0x1007,
};
constexpr uint16_t kFieldClassText = 2;
constexpr uint16_t kFieldClassHighlighter = 3;
constexpr uint16_t kFieldClassNotes = 4;
constexpr uint16_t kFieldClassPopups = 5;

// The field a term walk goes through: a built-in one when the qualifier
// starts with byte 2.
uint32_t QualifiedField(CCorpus* corpus, const char* qualifier, uint16_t fieldClass) {
  if (!qualifier) qualifier = "";
  const char* name = qualifier;
  // Byte 2 followed by "popup" in any letter case gives the popup class; byte 2 followed by
  // anything else gives the notes class. The name is then emptied, so the class alone picks the
  // field.
  if (qualifier[0] == 2) {
    fieldClass = strcasecmp(qualifier + 1, "popup") == 0 ? kFieldClassPopups : kFieldClassNotes;
    name = "";
  }
  uint32_t id = 0;
  Check(AEFIELDIDGET(corpus->Connection(), name, fieldClass, &id), kPlaceIterateList);
  return id;
}

void Revision(CCorpus* corpus, uint32_t* revision) {
  // Read into a local first, so the caller may pass null and a failing read still raises an error.
  uint32_t current = 0;
  Check(AECORPUSVERSIONGET(corpus->Connection(), &current), kPlaceIterateList);
  if (revision) *revision = current;
}

void IterateProperties(CCorpus* corpus, const char* qualifier, tagItemData& state,
                       uint32_t* revision) {
  // Answers from fixed lists, not from an engine list, and ignores the start name and the
  // direction.
  int kind = -1;
  unsigned long parts[4] = {};
  // Five values have to parse: "0 0:0:0:0" gives five, while "0" gives one and falls through to
  // the error. The four numbers after the kind are checked for presence but otherwise not used.
  if (!qualifier || std::sscanf(qualifier, "%d %lu:%lu:%lu:%lu", &kind, &parts[0], &parts[1],
                                &parts[2], &parts[3]) != 5) {
    kind = -1;
  }
  if (kind == 1) {
    // The one name is first index, low end and high end together: 1 + 2 + 4. Nothing follows it,
    // so the caller's answer does not matter.
    state.Hand("HND", 7);
  } else if (kind == 0) {
    // Flags are written out by hand: 3 is first index plus low end, 4 is the high end. A name
    // added at either end has to take over that mark.
    static const struct {
      const char* name;
      uint16_t flags;
    } kOrder[] = {{"ABS", 3}, {"ATH", 0}, {"CMM", 0}, {"QRY", 0},
                  {"SBJ", 0}, {"TPG", 0}, {"TTL", 4}};
    for (const auto& p : kOrder) {
      if (!state.Hand(p.name, p.flags)) break;
    }
  } else {
    CException::Throw(2, false, kPlaceIterateProperties, kMsgNothingFound);
  }
  Revision(corpus, revision);
}

void IterateLevels(CCorpus* corpus, const char* start, const char* pattern, int16_t count,
                   tagItemData& state, uint32_t* revision) {
  // The engine takes the count by address, so it gets a local copy.
  int16_t skip = count;
  Check(
      AELEVELLIST(corpus->Connection(), start, pattern, &skip, state.direction, LevelItem, &state),
      kPlaceIterateList);
  auto& levels = state.levels;
  // Also reached when the start level was the single match, because Flags passed it over.
  if (levels.empty()) CException::Throw(2, false, kPlaceIterateLevels, kMsgNothingFound);
  // The level with id 0 is moved to the other end of the list. Ids arriving as 0, 1, 2 lie as 2,
  // 1, 0 from the front; moving the back one forward gives 0, 2, 1, and reading from the back
  // hands out 1, 2, 0.
  if (levels.front().id != 0 && levels.back().id == 0) {
    levels.push_front(levels.back());
    levels.pop_back();
  } else if (levels.front().id == 0 && levels.size() > 1) {
    // Here id 0 arrived last and will be handed out first. The level that arrived first may carry
    // the high end mark of a backward walk, and loses it because it no longer leads.
    levels.back().flags = static_cast<uint16_t>(levels.back().flags & ~kFlagHighEnd);
    levels.push_back(levels.front());
    levels.pop_front();
  }
  // Reading from the back restores the order of arrival, since LevelItem pushes to the front.
  while (!levels.empty()) {
    // Copied before the pop, which would leave a reference dangling.
    const CLevelItem item = levels.back();
    levels.pop_back();
    if (!state.Hand(item.name.c_str(), item.flags)) break;
  }
  levels.clear();
  Revision(corpus, revision);
}

void Iterate(CCorpus* corpus, uint16_t type, const char* qualifier, const char* pattern,
             const char* start, int16_t n, uint16_t direction, SRV3_ITERATEPROC callback,
             intptr_t userData, uint32_t* revision) {
  // Refused before any engine call, and with code 6, to tell it apart from the code 1 of an
  // unknown type.
  if (type == kItemRefused) CException::Throw(6, false, kPlaceIterateRefused, kMsgNotInVersion3);
  tagItemData state;
  state.callback = callback;
  state.userData = userData;
  state.direction = direction;
  const bool noStart = !start || !*start;
  int32_t sent;
  // Direction 0 walks backward, anything else forward. With a start name and n = 0, a forward walk
  // has count and sent both -1, so a first item at index -1 is the start name and is passed over.
  // Without a start name sent is 0 while count stays -1, so a first item at index 0 is kept.
  if (direction == 0) {
    state.count = n + 1;
    sent = noStart ? n : n + 1;
    if (noStart) start = nullptr;
  } else {
    state.count = -n - 1;
    sent = noStart ? -n : -n - 1;
    if (!start) start = "";
  }
  int16_t skip = static_cast<int16_t>(sent);
  HNDLCORPUS* c = corpus->Connection();
  uint16_t code = 0;
  switch (type) {
    // Properties and levels return from here because they hand out their names themselves and
    // never set pending, which the code after the switch requires.
    case kItemProperties:
      return IterateProperties(corpus, qualifier, state, revision);
    case kItemLevels:
      return IterateLevels(corpus, start, pattern, skip, state, revision);
    case kItemHighlighters:
      code = AEFIELDLIST(c, start, pattern, kFieldClassHighlighter, 1, &skip, direction, FieldItem,
                         &state);
      break;
    case kItemFields:
      code =
          AEFIELDLIST(c, start, pattern, kFieldClassText, 0, &skip, direction, FieldItem, &state);
      break;
    case kItemGroups:
      code = AEGROUPLIST(c, start, pattern, &skip, direction, FieldItem, &state);
      break;
    case kItemCharStyles2:
    case kItemCharStyles:
    case kItemParaStyles:
    case kItems8:
    case kItems9: {
      // Indexed by item type: 2 gives 18, 3 gives 19, 4 gives 17, 8 gives 34 and 9 gives 33. The
      // zeros are padding that the case labels above never reach.
      static const uint16_t kClasses[] = {0, 0, 18, 19, 17, 0, 0, 0, 34, 33};
      code =
          AERESOURCELIST(c, start, pattern, kClasses[type], &skip, direction, ResourceItem, &state);
      break;
    }
    case kItemFieldTerms:
    case kItemHighlightTerms: {
      // The field is looked up first, so an unknown name fails there and no list is started.
      const uint32_t field = QualifiedField(
          corpus, qualifier, type == kItemFieldTerms ? kFieldClassText : kFieldClassHighlighter);
      code = AEFIELDTERMLIST(c, field, start, pattern, &skip, direction, TermItem, &state);
      break;
    }
    case kItemTextTerms:
      code = AEFIELDTERMLIST(c, corpus->FieldId(0), start, pattern, &skip, direction, TermItem,
                             &state);
      break;
    case kItemObjects: {
      // The qualifier names an object class here, and the corpus turns it into the resource type
      // to list.
      uint16_t resourceType = 0;
      corpus->GetClassResourceType(qualifier ? qualifier : "", &resourceType);
      code =
          AERESOURCELIST(c, start, pattern, resourceType, &skip, direction, ResourceItem, &state);
      break;
    }
    case kItemReferences: {
      uint32_t level = 0;
      Check(AELEVELIDGET(c, qualifier ? qualifier : "", &level), kPlaceIterateList);
      code = AEREFERENCELIST(c, level, start, pattern, &skip, direction, TermItem, &state);
      break;
    }
    default:
      CException::Throw(1, false, kPlaceIterateType, kMsgBadArgument);
  }
  Check(code, kPlaceIterateList);
  // Nothing is pending when the list was empty, or when it held just the start name that was
  // passed over.
  if (!state.pending) CException::Throw(2, false, kPlaceIterateNothing, kMsgNothingFound);
  if (!state.stop) {
    // The held item is the last one, so it gets the end opposite to the starting one. A sole item
    // ends up with both. After a stop it is dropped unseen, and the call still succeeds.
    state.flags |= direction ? kFlagHighEnd : kFlagLowEnd;
    state.Hand(state.name, state.flags);
  }
  Revision(corpus, revision);
}

// Any other type is looked up as a bookmark; there is no check for unknown types.
constexpr uint16_t kFindDestination = 9;
constexpr int kDestinationField = 3;  // the built-in field of class 6
constexpr int kBookmarkField = 4;     // the built-in field of class 7

// Destroys an engine set when it goes out of scope.
struct SetHolder {
  // Stays null until the engine has made the set, so a throw before that destroys nothing. A copy
  // would destroy the same handle twice, so the holder must not be copied.
  void* handle = nullptr;
  ~SetHolder() {
    if (handle) AESETDESTROY(handle);
  }
};

void Find(CPage* page, uint16_t type, const ::tagCRPID* id, uint32_t* position, uint16_t* outcome,
          uint32_t* revision) {
  CBinder* binder = page->Binder();
  if (!binder || !id) CException::Throw(1, false, kPlaceFindSet, kMsgBadArgument);
  CCorpus* corpus = binder->Corpus();
  const bool destination = type == kFindDestination;
  // The number as the field's term: its low 16 bits, signed, in decimal,
  // as a word list of one word.
  char words[16] = {};
  // The buffer starts zeroed and the size passed is one less, which leaves room for two closing
  // zero bytes. 0x1000C becomes "12" and 0xFFFE becomes "-2".
  const int n = std::snprintf(words, sizeof words - 1, "%d",
                              static_cast<int>(static_cast<int16_t>(id->part[0])));
  tagQUERYNODE node{};
  node.op = QN_TERM;
  node.value = corpus->FieldId(destination ? kDestinationField : kBookmarkField);
  // The node points into words, so that buffer has to live until the set has been created.
  node.text = words;
  // The length counts both closing zeros: "12" gives 2 + 2 = 4.
  node.textLength = static_cast<uint16_t>(n + 2);
  node.count = 0xFFFFFFFFu;
  tagQUERYNODE* stack = &node;
  SetHolder set;
  Check(AESETCREATE(corpus->Connection(), 0, &stack, nullptr, 0, 0, &set.handle), kPlaceFindSet);
  uint32_t count = 0;
  if (AESETORDER(set.handle, &count))
    CException::ThrowText(5, false, kPlaceFindMap, AEGETLASTERROR());
  int16_t locate = 1;
  uint32_t at = 0;
  if (count && page->View()) {
    // Maps the set's record 0 to its position in the view. Both outputs are written before the
    // miss test below, so they can change even when the call then fails.
    if (AESETRECORDMAP(set.handle, 0, page->View()->Handle(), &at, &locate)) {
      CException::ThrowText(5, false, kPlaceFindMap, AEGETLASTERROR());
    }
    if (position) *position = at;
    if (outcome) *outcome = static_cast<uint16_t>(locate);
  }
  // Three cases count as a miss: no record carries the number, the page has no view, or the record
  // is not in that view.
  if (!count || !page->View() || locate != 0) {
    const std::string word =
        CommonWord(destination ? kMsgQueryKeyDestination : kMsgQueryKeyBookmark);
    // The message shows the whole first part of the id, not the 16 bits searched for: a miss on
    // 0x1000C would read 65548.0.0.0.
    CException::Throw(5, false, kPlaceFindMiss, kMsgNoSuchId, word.c_str(),
                      static_cast<unsigned long>(id->part[0]), 0ul, 0ul, 0ul);
  }
  corpus->GetRevision(revision);
}

}  // namespace
}  // namespace v3

using namespace v3;

SRV_EXPORT uint16_t SRV_FIND(HSRV3PAGE handle, uint16_t type, const ::tagCRPID* id,
                             uint32_t* position, uint16_t* outcome, uint32_t* revision,
                             char* errorBuffer) {
  plat::EntryGuard guard;
  // Emptied first, so a caller never reads an old message after a success.
  if (errorBuffer) errorBuffer[0] = 0;
  // The handle is resolved inside the try as well, so a bad one comes back as a code. No C++
  // exception may leave a function that C code calls.
  try {
    NotInQuery();
    Find(LivePage(handle), type, id, position, outcome, revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_ITERATE(HSRV3CORPUS handle, uint16_t type, const char* qualifier,
                                const char* pattern, const char* start, int16_t count,
                                uint16_t direction, SRV3_ITERATEPROC callback, intptr_t userData,
                                uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    // The guard lives until the return, so the caller's callback runs while it is held.
    Iterate(LiveCorpus(handle), type, qualifier, pattern, start, count, direction, callback,
            userData, revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}
