// The set messages (0xA00): result sets made from query stacks, read by
// position, mapped between sets, changed by records, sets and the
// descendants of headings. Each set lives behind a set handle, which
// begins with a copy of the connection handle it was made on.
#include <memory>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/views.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// The field of a record item that holds its level as an id. Ids say nothing about depth by
// themselves; that comes from their place in the list of LevelIds().
constexpr size_t kRecordLevel = 2;
constexpr uint32_t kLevelListMax = CorpusManager::kLevelCacheSize;

// Turns a message handle into its view and raises code 1 when the handle is not live or has no
// view. The reference points into the handle's own view, so it must not be used after the handle
// is freed.
View& ViewOf(const void* handle) {
  HNDLSET* h = LiveSetHandle(handle);
  if (!h || !h->view) CException::Throw(1, false, kPlaceSetHandle, kMsgBadHandle);
  return *h->view;
}

// The set of a handle that may be null.
View* OptionalView(const void* handle) { return handle ? &ViewOf(handle) : nullptr; }

// Flushing a writer that was given nothing yields the form of a set without members, for targets
// that must be emptied.
SetStream Empty() {
  SetWriter w;
  return w.Flush();
}

// The record at a message tumbler and the end of its range; a record that
// is not there raises code 1, message 4182.
struct RecordRange {
  Tumbler record;
  // The end lies outside the range: the filter test in setDescendentsSet takes a member equal to
  // it as no descendant.
  Tumbler end;
  uint32_t level = 0;
};
// The record is read first because its level is needed to find the end of its range. Both failures
// raise the same code and place.
RecordRange FindRange(CorpusManager& manager, const void* message) {
  const CTumbler record = TumblerFromMessage(message);
  BRecord item;
  CTumbler end;
  if (!recordFind(manager, record, item))
    CException::Throw(1, false, kPlaceSetRecordRange, kMsgNotUsable);
  const auto level = static_cast<uint32_t>(item.field(kRecordLevel).number);
  if (!recordFindRange(manager, record, level, end))
    CException::Throw(1, false, kPlaceSetRecordRange, kMsgNotUsable);
  return {ToSetTumbler(record), ToSetTumbler(end), level};
}

// The first possible child of a record: the record with one more level 0.
Tumbler FirstChild(const Tumbler& record) {
  // For {3, 5} this gives {3, 5, 0}, which sorts after the record itself, so a range starting here
  // leaves the record out.
  Tumbler t = record;
  t.push_back(0);
  return t;
}

// The record's descendants (children only: one level down), those the
// filter holds; none when the filter has none of them.
OptionalSet setDescendentsSet(CorpusManager& manager, bool childrenOnly, const void* message,
                              View* filter) {
  RecordRange r = FindRange(manager, message);
  // The level list is refreshed before the level functions work with it; the other methods that
  // use levels do the same.
  UpdateLevelIdList(manager);
  // The value is 3 for children only and 2 for all descendants.
  const uint16_t flags = static_cast<uint16_t>((childrenOnly ? 1 : 0) | 2);
  if (!filter) return levelsSet(manager, flags, r.level, 0, r.record, r.end);
  const Tumbler from = FirstChild(r.record);
  SetCursor f(filter->Set().data(), filter->Set().size());
  f.Reset();
  // A quick test before the set is built: the cursor goes to the filter's first member at or after
  // the first possible child. If there is none, or it lies at or past the end, no descendant can
  // pass. With the record {2} and the end {3}, a member {2, 4} goes on to the build and {3} ends
  // it here.
  if (f.Locate(from.data(), static_cast<unsigned>(from.size())) < 0) return std::nullopt;
  if (f.Compare(r.end.data(), static_cast<unsigned>(r.end.size())) >= 0) return std::nullopt;
  return levelsSetwFilter(manager, flags, r.level, 0, r.record, &r.end, filter->Set());
}

uint32_t setDescendentsAdd(CorpusManager& manager, bool childrenOnly, View& target,
                           const void* message, View* filter) {
  const OptionalSet set = setDescendentsSet(manager, childrenOnly, message, filter);
  // No set at all means nothing to add, and the target is left as it is.
  if (!set) return 0;
  SetCursor c(set->data(), set->size());
  // Counts the set that was found, before the union. If 5 descendants are found and 2 of them are
  // already in the target, the result is still 5.
  const uint32_t added = c.Order();
  target.SetUpdate(kSetUnion, *set);
  return added;
}

// The part messages: the hits set and the level's range set.
template <typename Build>
uint16_t PartsOf(CorpusManager& manager, CommonMsg* record, Build build) {
  // The frame shared by the three part methods: it resolves the handles, gets the ranges of the
  // level, lets build write a new set and puts that in place of the target's.
  auto* m = reinterpret_cast<AEMSG_SETLEVEL*>(record);
  View& target = ViewOf(record->handle);
  View& hits = ViewOf(m->other);
  UpdateLevelIdList(manager);
  const OptionalSet ranges = levelRangeSet(manager, m->level);
  if (!ranges) {
    // Without ranges the target is emptied, so its former members do not remain as if they were
    // the answer.
    target.SetChange(Empty());
    return 0;
  }
  SetCursor h(hits.Set().data(), hits.Set().size()), r(ranges->data(), ranges->size());
  SetWriter out;
  build(h, r, target, out);
  // The target changes only after build has finished, because the cursors may still read the bytes
  // of its old set: SetParts does so on purpose, and the hits handle may be the target itself.
  target.SetChange(out.Flush());
  return 0;
}

}  // namespace

uint16_t CorpusManager::SetCreate(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETCREATE*>(record);
  auto* view = new View;
  if (!view) CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
  // Owns the view while it is being built, so an exception from Construct does not leak it.
  std::unique_ptr<View> holder(view);
  view->Construct(this, m->level, &m->query, m->proc, m->data, m->interval);
  view->m_status = 0;
  // release() gives the view over to the new handle; the holder no longer frees it.
  m->set = NewSetHandle(*static_cast<HNDLCORPUS*>(record->handle), holder.release());
  return 0;
}

uint16_t CorpusManager::SetDestroy(CommonMsg* record) {
  // Called only for its check: a handle that is not live raises code 1 before anything is freed.
  ViewOf(record->handle);
  FreeDerivedHandle(LiveSetHandle(record->handle));
  return 0;
}

// Takes a stretch of the source, given by first and count, into the set. SetRemove uses the same
// message and differs only in the operation.
uint16_t CorpusManager::SetAdd(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETADD*>(record);
  ViewOf(record->handle).ViewUpdate(kSetUnion, ViewOf(m->source), m->first, m->count);
  return 0;
}

uint16_t CorpusManager::SetRemove(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETADD*>(record);
  ViewOf(record->handle).ViewUpdate(kSetDifference, ViewOf(m->source), m->first, m->count);
  return 0;
}

uint16_t CorpusManager::SetChildrenAdd(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETCHILDRENADD*>(record);
  View& target = ViewOf(record->handle);
  // A null filter means no filter, but a filter handle that is given and not live raises an error.
  m->added = setDescendentsAdd(*this, true, target, m->tumbler, OptionalView(m->filter));
  return 0;
}

uint16_t CorpusManager::SetDescendentsAdd(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETCHILDRENADD*>(record);
  View& target = ViewOf(record->handle);
  m->added = setDescendentsAdd(*this, false, target, m->tumbler, OptionalView(m->filter));
  return 0;
}

uint16_t CorpusManager::SetDescendentsRemove(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORD*>(record);
  View& view = ViewOf(record->handle);
  const RecordRange r = FindRange(*this, m->tumbler);
  // The range starts at the first possible child, so the record itself stays in the set if it was
  // there. The view serves as its own source.
  view.RangeUpdate(kSetDifference, view, FirstChild(r.record), r.end);
  return 0;
}

uint16_t CorpusManager::SetFamilyInfo(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORD*>(record);
  View& view = ViewOf(record->handle);
  const RecordRange r = FindRange(*this, m->tumbler);
  // Counted from the record itself, unlike the removal above, so the record is included when the
  // set holds it.
  m->value = view.RangeCount(r.record, r.end);
  return 0;
}

// The state is 0 when the record's level is not in the list or is its last one, 1 when the next
// set member after the record has a level further down the list, and 2 otherwise. With ids 4, 7, 9
// and a record of level 7, a next member of level 9 gives 1 and one of level 4 gives 2; a record
// of level 9 gives 0.
uint16_t CorpusManager::SetChildrenInfo(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETCHILDRENINFO*>(record);
  View& view = m->set ? ViewOf(m->set) : ViewOf(record->handle);
  m->state = 0;
  const CTumbler at = TumblerFromMessage(m->tumbler);
  BRecord item;
  if (!recordFind(*this, at, item))
    CException::Throw(1, false, kPlaceSetChildrenInfo, kMsgNotUsable);
  UpdateLevelIdList(*this);
  const uint32_t* ids = LevelIds();
  const auto level = static_cast<uint32_t>(item.field(kRecordLevel).number);
  uint32_t index = 0;
  // The list is read from index 1 and ends at an id of 0 or at the size limit. That leaves index 0
  // free to mean that the level was not found.
  for (uint32_t i = 1; i < kLevelListMax && ids[i]; ++i) {
    if (ids[i] == level) {
      index = i;
      break;
    }
  }
  // The bound is tested before ids[index + 1] is read.
  if (!index || index + 1 >= kLevelListMax || !ids[index + 1]) return 0;
  const Tumbler t = ToSetTumbler(at);
  SetCursor s(view.Set().data(), view.Set().size());
  s.Reset();
  const int r = s.Locate(t.data(), static_cast<unsigned>(t.size()));
  // On an exact hit the cursor stands on the record itself and must move on; otherwise it is
  // already at the following member.
  if (r == 0) s.SeekForward(1);
  m->state = 2;
  if (r < 0 || !s.OnMember()) return 0;
  BRecord next;
  if (!recordFind(*this, ToCTumbler(s.Current()), next)) return 0;
  const auto nextLevel = static_cast<uint32_t>(next.field(kRecordLevel).number);
  for (uint32_t i = index + 1; i < kLevelListMax && ids[i]; ++i) {
    if (ids[i] == nextLevel) {
      m->state = 1;
      break;
    }
  }
  return 0;
}

uint16_t CorpusManager::SetLevel(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETLEVEL*>(record);
  View& target = ViewOf(record->handle);
  View* filter = OptionalView(m->other);
  UpdateLevelIdList(*this);
  // The first level of the list; 0 means there are no levels, and the target then ends up empty.
  const uint32_t first = LevelIds()[1];
  OptionalSet set;
  if (first) {
    set = filter ? levelsSetwFilter(*this, 0, first, m->level, filter->Set())
                 : levelsSet(*this, 0, first, m->level);
  }
  // The result replaces the old content and is not joined to it. It is complete by now, so the
  // filter may be the target's own set.
  target.SetChange(set ? std::move(*set) : Empty());
  return 0;
}

uint16_t CorpusManager::SetMatchFind(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETMATCHFIND*>(record);
  uint32_t other = 0;
  m->found =
      ViewOf(record->handle).MatchFind(m->position, ViewOf(m->other), &other, m->direction != 0);
  // The caller may pass null when it does not need the position in the other set.
  if (m->otherPosition) *m->otherPosition = other;
  return 0;
}

uint16_t CorpusManager::SetOrder(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETORDER*>(record);
  m->count = ViewOf(record->handle).Order();
  return 0;
}

// The way from a position to a record; SetRecordNumberGet goes the other way. A position that
// cannot be read raises code 1.
uint16_t CorpusManager::SetRecordIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORDIDGET*>(record);
  Tumbler t;
  if (!ViewOf(record->handle).ReadTumbler(m->position, t))
    CException::Throw(1, false, kPlaceSetRecordIdGet, kMsgNotUsable);
  TumblerToMessage(ToCTumbler(t), m->tumbler);
  return 0;
}

uint16_t CorpusManager::SetRecordMap(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORDMAP*>(record);
  uint32_t other = 0;
  m->result =
      static_cast<int16_t>(ViewOf(record->handle).RecordMap(m->position, ViewOf(m->other), &other));
  // Written whatever the result is, and 0 if RecordMap does not set it.
  m->otherPosition = other;
  return 0;
}

uint16_t CorpusManager::SetRecordNumberGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORDNUMBERGET*>(record);
  View& view = ViewOf(record->handle);
  const Tumbler t = ToSetTumbler(TumblerFromMessage(m->tumbler));
  SetCursor s(view.Set().data(), view.Set().size());
  s.Reset();
  const int r = s.Locate(t.data(), static_cast<unsigned>(t.size()));
  // A negative position is reported as 0; converted directly, -1 would become 4294967295.
  m->position = static_cast<uint32_t>(s.Position() < 0 ? 0 : s.Position());
  // Since the position alone does not show whether the record is in the set, the result of Locate
  // goes out as well when the caller gives a place for it: 0 is an exact hit.
  if (m->result) *m->result = static_cast<int16_t>(r);
  return 0;
}

uint16_t CorpusManager::SetRecordRemove(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORD*>(record);
  m->value = ViewOf(record->handle).RemoveTumbler(ToSetTumbler(TumblerFromMessage(m->tumbler)));
  return 0;
}

uint16_t CorpusManager::SetRecordAdd(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SETRECORD*>(record);
  m->value = ViewOf(record->handle).AddTumbler(ToSetTumbler(TumblerFromMessage(m->tumbler)));
  return 0;
}

uint16_t CorpusManager::SetParts(CommonMsg* record) {
  return PartsOf(*this, record,
                 [](SetCursor& hits, SetCursor& ranges, View& target, SetWriter& out) {
                   // Of the three part methods this one also takes the target's former content as
                   // input, read through a cursor of its own.
                   SetCursor own(target.Set().data(), target.Set().size());
                   LevelConstruct(kSetLevelIntersection, hits, own, ranges, out);
                 });
}

uint16_t CorpusManager::SetPartHeadings(CommonMsg* record) {
  return PartsOf(*this, record, [](SetCursor& hits, SetCursor& ranges, View&, SetWriter& out) {
    PartHeadingConstruct(hits, ranges, out);
  });
}

uint16_t CorpusManager::SetPartRanges(CommonMsg* record) {
  return PartsOf(*this, record, [](SetCursor& hits, SetCursor& ranges, View&, SetWriter& out) {
    PartRangesConstruct(hits, ranges, out);
  });
}

namespace {
// The slot is the message number less 0xA00: SetPartRanges, 0xA14, is the last at index 20. With
// the size fixed at 21, a surplus entry does not compile, but a dropped one would shift those
// after it and leave a null at the end.
const CorpusMethod kSetEntries[21] = {
    &CorpusManager::SetAdd,                // 0xA00
    &CorpusManager::SetChildrenAdd,        // 0xA01
    &CorpusManager::SetChildrenInfo,       // 0xA02
    &CorpusManager::SetCreate,             // 0xA03
    &CorpusManager::SetDescendentsAdd,     // 0xA04
    &CorpusManager::SetDescendentsRemove,  // 0xA05
    &CorpusManager::SetDestroy,            // 0xA06
    &CorpusManager::SetFamilyInfo,         // 0xA07
    &CorpusManager::SetLevel,              // 0xA08
    &CorpusManager::SetMatchFind,          // 0xA09
    &CorpusManager::SetOrder,              // 0xA0A
    &CorpusManager::SetRecordIDGet,        // 0xA0B
    nullptr,                               // 0xA0C record lock
    &CorpusManager::SetRecordMap,          // 0xA0D
    &CorpusManager::SetRecordNumberGet,    // 0xA0E
    &CorpusManager::SetRecordRemove,       // 0xA0F
    &CorpusManager::SetRemove,             // 0xA10
    &CorpusManager::SetRecordAdd,          // 0xA11
    &CorpusManager::SetParts,              // 0xA12
    &CorpusManager::SetPartHeadings,       // 0xA13
    &CorpusManager::SetPartRanges,         // 0xA14
};
}  // namespace
const CorpusMethodGroup setMethods{kSetEntries, 21};

}  // namespace v3
