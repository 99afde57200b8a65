// The entry points that move through a page: counts, positions, locations
// and partitions, opening and closing table-of-contents branches, tags, and
// a record's parent headings.
#include <cstring>

#include "absrv3sb.h"
#include "server3/engine/stubs.h"
#include "server3/service/binder.h"
#include "server3/service/binderentry.h"
#include "server3/service/corpus.h"
#include "server3/service/page.h"
#include "server3/service/pagerecords.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/setstubs.h"

namespace v3 {

// The partition of a record in a range set: the state 0 before, 1 inside, 2
// after the partition numbered (from 1).
uint16_t SrvMgr_FindPartition(CBinderSet* ranges, const aeRecordID& record, uint32_t* number) {
  // The set holds boundaries in pairs, a start at each even entry and the first record after the
  // range at the next odd one. Entry p therefore belongs to partition p / 2 + 1.
  uint32_t p = 0;
  // A positive relation means the record lies before entry p, zero that it is entry p, and a
  // negative one that it lies after it.
  const int relation = ranges->FindTumbler(record, &p);
  if (relation > 0) {
    *number = p / 2 + 1;
    // Take ranges 10 to 20 and 30 to 40. Record 15 lies before entry 1, an end, so it is inside
    // partition 1; record 25 lies before entry 2, a start, so it is before partition 2.
    return p % 2 ? 1 : 0;
  }
  if (relation == 0 && p % 2) {
    // The first record after a range: inside the next one when it starts
    // here, else before it; after the last range when none follows.
    const uint32_t size = ranges->GetRecordCount();
    // With the same ranges, record 20 equals entry 1 and moves on to entry 2. That entry is 30, so
    // the answer is before partition 2; had the next range started at 20, it would be inside.
    if (p + 1 < size) {
      ++p;
      aeRecordID start;
      ranges->ReadAt(p, &start);
      *number = p / 2 + 1;
      return SrvMgr_TumblerCmp(&start, &record) == 0 ? 1 : 0;
    }
    *number = p / 2 + 1;
    // Record 40 equals the last entry, so it is after partition 2.
    return 2;
  }
  *number = p / 2 + 1;
  // An even entry here is a start that the record matches, so it is inside. An odd one is the last
  // end with the record beyond it.
  return p % 2 ? 2 : 1;
}

}  // namespace v3

using namespace v3;

namespace {

// Needs a page with a binder, which callers must have made sure of before.
void WriteRevision(CPage* page, uint32_t* revision) {
  uint32_t current = 0;
  page->Binder()->Corpus()->GetRevision(&current);
  if (revision) *revision = current;
}

// A set that was never made counts as empty, so callers need no null test of their own.
uint32_t CountOf(CBinderSet* set) { return set ? set->GetRecordCount() : 0; }

// The record's position and relation in a view as callers see them.
void Locate(CBinderSet* view, const aeRecordID& record, uint32_t* position, int16_t* relation) {
  // A record that falls between two entries is reported as lying after the earlier one. Between
  // positions 1 and 2 the search gives 2 and a positive relation, which becomes position 1 and -1.
  // A result of 1 is left for a record before the whole view.
  uint32_t at = 0;
  int r = view->FindTumbler(record, &at);
  if (r > 0 && at > 0) {
    --at;
    r = -1;
  }
  if (position) *position = at;
  if (relation) *relation = static_cast<int16_t>(r > 0 ? 1 : r < 0 ? -1 : 0);
}

// Always throws, so code after a call to it can rely on the tested condition.
void OutOfRange(uint16_t place) { CException::Throw(2, false, place, kMsgOutOfRange); }

// The returned view is never null.
CBinderSet* NeedView(CPage* page, uint16_t place) {
  if (!page->View()) OutOfRange(place);
  return page->View();
}

// The include group that opening and closing branches change: the last
// from the last down to the second that is a table of contents, else the
// first.
CIncludeSet* BranchGroup(CPage* page) {
  if (!page->GroupCount()) return nullptr;
  // With four groups this tests indexes 3, 2 and 1. Index 0 is left out because it is the fallback
  // whatever its flags are.
  for (uint16_t i = page->GroupCount(); i-- > 1;) {
    if (page->Groups()[i].flags & (kIncludeToc | kIncludeHitToc)) return &page->Groups()[i];
  }
  return &page->Groups()[0];
}

}  // namespace

SRV_EXPORT uint16_t SRV_GETCOUNT(HSRV3PAGE handle, SRV3COUNTS* counts, uint32_t* revision,
                                 char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    CBinder* binder = page->Binder();
    if (!binder) OutOfRange(kPlaceCountRange);
    const uint32_t view = CountOf(page->View());
    const uint32_t hits = CountOf(binder->HitSet());
    if (counts) {
      counts->viewRecords = view;
      counts->hits = hits;
      // Partition sets hold two boundaries for each partition, hence the halving. Without such a
      // set every view record, or every hit, counts as a partition of its own.
      counts->pagePartitions = page->PagePartitions() ? CountOf(page->PagePartitions()) / 2 : view;
      counts->queryPartitions = binder->PartitionSet() ? CountOf(binder->PartitionSet()) / 2 : hits;
      counts->tagged = CountOf(page->Tagged());
      counts->reserved[0] = counts->reserved[1] = counts->reserved[2] = 0;
    }
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_GETRECORDID(HSRV3PAGE handle, uint32_t position, ::tagCRPID* record,
                                    uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    aeRecordID tumbler;
    page->ViewRecord(position, &tumbler, kPlaceRecordIdRange);
    ::tagCRPID id{};
    page->Binder()->Corpus()->GetRecordID(&tumbler, &id);
    // Written after the lookups have succeeded, so a position out of range leaves the caller's id
    // as it was.
    if (record) *record = id;
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_FINDRECORDBYID(HSRV3PAGE handle, const ::tagCRPID* record,
                                       uint32_t* position, int16_t* relation, uint32_t* revision,
                                       char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    // Tested because the next lines go through the binder without a check.
    if (!page->Binder()) OutOfRange(kPlacePageRange);
    aeRecordID tumbler;
    page->Binder()->Corpus()->GetRecordTumbler(record, &tumbler);
    // A page without a view gives the same answer as a record that lies before the whole view.
    if (!page->View()) {
      if (position) *position = 0;
      if (relation) *relation = 1;
    } else {
      Locate(page->View(), tumbler, position, relation);
    }
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_MAPRECORD(HSRV3PAGE handle, uint32_t position, HSRV3PAGE otherHandle,
                                  uint32_t* otherPosition, int16_t* relation, uint32_t* revision,
                                  char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    CPage* other = LivePage(otherHandle);
    aeRecordID tumbler;
    page->ViewRecord(position, &tumbler, kPlaceMapRange);
    uint32_t at = 0;
    int16_t r = 1;
    // Returns the search result as it is, without the step back that Locate makes: a record
    // between positions 1 and 2 gives 2 with a positive relation here, not 1 with -1. Without a
    // view the answer is 0 and 1.
    if (other->View()) r = static_cast<int16_t>(other->View()->FindTumbler(tumbler, &at));
    if (otherPosition) *otherPosition = at;
    if (relation) *relation = r;
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_FINDLOCATION(HSRV3PAGE handle, uint16_t mode, uint32_t number,
                                     uint32_t* position, int16_t* relation, uint32_t* revision,
                                     char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    // Set before any test, so a refused call still leaves defined values behind.
    if (position) *position = 0;
    if (relation) *relation = 1;
    CBinderSet* view = NeedView(page, kPlaceFindLocationRange);
    CBinder* binder = page->Binder();
    CBinderSet* hits = binder->HitSet();
    // A missing partition set turns the request into one for a hit, matching SRV_GETCOUNT, which
    // then counts hits as the query partitions. For mode 0 this means that number is a hit number
    // too.
    if (mode == 0 && !page->PagePartitions()) mode = 2;
    if ((mode == 1 || mode == 3) && !binder->PartitionSet()) mode = 2;
    aeRecordID record;
    bool found = true;
    switch (mode) {
      case 0:
      case 1: {
        CBinderSet* ranges = mode == 0 ? page->PagePartitions() : binder->PartitionSet();
        // Numbers start at 1, and partition 3 starts at entry 4. The product is made in 64 bits,
        // because 0x80000000 * 2 would wrap to 0 in 32 bits and pass the test.
        if (number == 0 || (number - 1) * 2ull >= CountOf(ranges))
          OutOfRange(kPlaceFindLocationRange);
        ranges->ReadAt((number - 1) * 2, &record);
        break;
      }
      case 2:
        if (!hits || number == 0 || number > CountOf(hits)) OutOfRange(kPlaceFindLocationRange);
        hits->ReadAt(number - 1, &record);
        break;
      // Finds the first hit at or after the start of the partition. When the search gives a
      // positive relation, the entry it names is already the next hit.
      case 3: {
        CBinderSet* ranges = binder->PartitionSet();
        if (!hits || number == 0 || (number - 1) * 2ull >= CountOf(ranges))
          OutOfRange(kPlaceFindLocationRange);
        aeRecordID start;
        ranges->ReadAt((number - 1) * 2, &start);
        uint32_t at = 0;
        const int r = hits->FindTumbler(start, &at);
        const uint32_t count = CountOf(hits);
        if (r < 0 || at >= count) at = count - 1;  // the start lies after every hit
        hits->ReadAt(at, &record);
        break;
      }
      // An unknown mode is not an error: the call succeeds with the position 0 and relation 1 set
      // at the top.
      default:
        found = false;
        break;
    }
    if (found) Locate(view, record, position, relation);
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_GETLOCATION(HSRV3PAGE handle, uint32_t position, SRV3LOCATION* location,
                                    uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    aeRecordID record;
    page->ViewRecord(position, &record, kPlaceLocationRange);
    CBinder* binder = page->Binder();
    // Filled in a local and copied at the end, so a failure on the way leaves the caller's
    // structure untouched.
    SRV3LOCATION out{};
    if (page->PagePartitions()) {
      out.pagePartitionState =
          SrvMgr_FindPartition(page->PagePartitions(), record, &out.pagePartition);
    } else {
      // Without partitions the record is its own partition and always inside it: position 4 is
      // partition 5, state 1.
      out.pagePartition = position + 1;
      out.pagePartitionState = 1;
    }
    if (CBinderSet* hits = binder->HitSet()) {
      // State 1 means the record is a hit, 2 that it lies after the hit numbered. With a positive
      // relation and at = 2 the record lies before the third hit, so hit 2 is the last one passed.
      // Before the first hit both fields stay 0.
      uint32_t at = 0;
      const int r = hits->FindTumbler(record, &at);
      if (r == 0) {
        out.hitState = 1;
        out.hitNumber = at + 1;
      } else if (r < 0) {
        out.hitState = 2;
        out.hitNumber = at + 1;
      } else if (at > 0) {
        out.hitState = 2;
        out.hitNumber = at;
      }
    }
    if (binder->PartitionSet()) {
      out.queryPartitionState =
          SrvMgr_FindPartition(binder->PartitionSet(), record, &out.queryPartition);
    } else {
      // Copies the hit fields, so the hit search above has to come first.
      out.queryPartition = out.hitNumber;
      out.queryPartitionState = out.hitState;
    }
    if (location) {
      location->hitNumber = out.hitNumber;
      location->hitState = out.hitState;
      location->pagePartition = out.pagePartition;
      location->pagePartitionState = out.pagePartitionState;
      location->queryPartition = out.queryPartition;
      location->queryPartitionState = out.queryPartitionState;
    }
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEPARTITION(HSRV3PAGE handle, ::tagCRPID* partition,
                                         uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kNone, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    if (!page->Binder()) OutOfRange(kPlacePageRange);
    if (partition) *partition = page->Binder()->Partition();
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEPARTITIONRANGE(HSRV3PAGE handle, const ::tagCRPID* record,
                                              uint32_t* first, uint32_t* count, uint32_t* revision,
                                              char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kNone, [&]() -> uint16_t {
    if (first) *first = 0;
    if (count) *count = 0;
    CPage* page = LivePage(handle);
    CBinderSet* view = page->View();
    // Leaves early with success and zeros. On this and the other early returns below, the revision
    // is not written.
    if (!view) return 0;
    NotInQuery();
    CCorpus* corpus = page->Binder()->Corpus();
    aeRecordID tumbler;
    corpus->GetRecordTumbler(record, &tumbler);
    // The engine takes and returns records as message bytes, so the record is converted on the way
    // in and the end on the way out.
    uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
    TumblerToMessageBytes(tumbler, message);
    uint8_t endMessage[AE_TUMBLER_SIZE(kRecordLevels)] = {};
    Check(AELEVELGETRANGE(corpus->Connection(), message, endMessage), kPlaceRange);
    aeRecordID end;
    MessageBytesToTumbler(endMessage, &end);
    const uint32_t records = view->GetRecordCount();
    uint32_t p = 0;
    int r = view->FindTumbler(tumbler, &p);
    // A negative relation means the record lies after the last entry, so the next position equals
    // the record count and the test below finds nothing.
    uint32_t from = r < 0 ? p + 1 : p;
    if (from >= records) return 0;
    uint32_t q = 0;
    r = view->FindTumbler(end, &q);
    uint32_t last = r < 0 ? q + 1 : q;  // the position the end holds or would take
    // Keeps the decrement from wrapping below 0 when the end lies at or before the first view
    // record.
    if (last == 0) return 0;
    --last;
    if (first) *first = from;
    // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge count.
    if (count) *count = last >= from ? last - from : 0;
    WriteRevision(page, revision);
    return 0;
  });
}

namespace {

// Shared by opening and closing. It changes the engine set of one include group, rebuilds the view
// from it, then commits or rolls back, and last of all settles the notices that the change left
// with the binder.
uint16_t ChangeBranch(HSRV3PAGE handle, uint32_t position, bool open, bool descendants,
                      uint32_t* revision, char* errorBuffer) {
  // Kept outside the lambda, so the notices can be settled after RunEntry has turned any exception
  // into a code. It stays null when the handle or position is refused, as nothing has changed
  // then.
  CBinder* notify = nullptr;
  const uint16_t code = RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    aeRecordID heading;
    // Read before the set changes, since the position refers to the view as the caller last saw
    // it.
    page->ViewRecord(position, &heading, kPlaceChildrenRange);
    CBinder* binder = page->Binder();
    notify = binder;
    CIncludeSet* group = BranchGroup(page);
    // Without a usable group the set is left alone, but the view is still rebuilt and the call can
    // succeed.
    if (group && group->current) {
      uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
      TumblerToMessageBytes(heading, message);
      if (open) {
        CBinderSet* hits = binder->HitSet();
        // Hits are passed as a filter just for a hit table of contents. Other groups, and a binder
        // without hits, pass null.
        void* filter = (group->flags & kIncludeHitToc) && hits ? hits->Handle() : nullptr;
        uint32_t added = 0;
        Check(descendants ? AESETDESCENDENTSADD(group->current->Handle(), message, filter, &added)
                          : AESETCHILDRENADD(group->current->Handle(), message, filter, &added),
              kPlaceBinderSet);
        // Nothing was added, so the group records this heading as an empty branch by its record
        // id.
        if (added == 0) {
          ::tagCRPID id{};
          binder->Corpus()->GetRecordID(&heading, &id);
          group->AddEmptyBranch(id);
        }
      } else {
        // Closing takes away descendants at every depth, which is why it has no choice between
        // children and descendants.
        Check(AESETDESCENDENTSREMOVE(group->current->Handle(), message), kPlaceBinderSet);
      }
    }
    // A failed build must not leave half-made sets on the page, so they are rolled back before the
    // error goes on to RunEntry. The commit is reached only after a complete build.
    try {
      page->BuildViewSet();
    } catch (...) {
      page->RollbackSets();
      throw;
    }
    page->CommitViewSet();
    WriteRevision(page, revision);
    return 0;
  });
  if (notify) {
    // This runs after RunEntry has returned, so it takes a guard of its own.
    plat::EntryGuard lock;
    if (code == 0) {
      DeliverPageNotices(notify);
    } else {
      // Notices of a failed change are dropped, so that a later successful call does not deliver
      // them.
      DropPageNotices(notify);
    }
  }
  return code;
}

}  // namespace

SRV_EXPORT uint16_t SRV_ADDCHILDREN(HSRV3PAGE page, uint32_t position, int16_t descendants,
                                    uint32_t* revision, char* errorBuffer) {
  return ChangeBranch(page, position, true, descendants != 0, revision, errorBuffer);
}

SRV_EXPORT uint16_t SRV_REMOVECHILDREN(HSRV3PAGE page, uint32_t position, uint32_t* revision,
                                       char* errorBuffer) {
  // The last false has no effect when closing, because ChangeBranch reads it only when opening.
  return ChangeBranch(page, position, false, false, revision, errorBuffer);
}

SRV_EXPORT uint16_t SRV_TAGRECORD(HSRV3PAGE handle, int16_t tag, uint32_t first, uint32_t count,
                                  uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    CBinderSet* view = page->View();
    const uint32_t records = view ? view->GetRecordCount() : 0;
    if (!view || first >= records) OutOfRange(kPlaceTagRange);
    // Clipped by subtraction, since first + count could overflow. With 10 records, first 8 and
    // count 0xFFFFFFFF, the count becomes 2.
    if (count > records - first) count = records - first;
    CBinder* binder = page->Binder();
    // Tagged() gives access to the page's own pointer, so the new set is stored in the page. It is
    // made on first use, even when that use removes a tag.
    if (!page->Tagged()) page->Tagged() = binder->CreateEmptySet();
    void* tagged = page->Tagged()->Handle();
    // Positions are those of the current view, from first on for count records. A nonzero tag adds
    // them, zero takes them out.
    Check(tag ? AESETADD(tagged, view->Handle(), first, count)
              : AESETREMOVE(tagged, view->Handle(), first, count),
          kPlaceBinderSet);
    WriteRevision(page, revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_LOCKPAGERECORDS(HSRV3PAGE, uint32_t, uint32_t, uint32_t*,
                                        char* errorBuffer) {
  plat::EntryGuard lock;
  // Refuses every call with code 6 and looks at no handle, so even an invalid one gets this
  // answer.
  return CException::SetErrorString(errorBuffer, 6, false, kPlaceLockPageRecords,
                                    kMsgReadOnlyServer, "Srv_LockPageRecords");
}

SRV_EXPORT uint16_t SRV_ENUMPARENTS(HSRV3PAGE handle, const ::tagCRPID* record,
                                    SRV3_PARENTPROC callback, intptr_t clientData,
                                    uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    if (!page->Binder()) OutOfRange(kPlacePageRange);
    CCorpus* corpus = page->Binder()->Corpus();
    aeRecordID tumbler;
    corpus->GetRecordTumbler(record, &tumbler);
    // Carries the caller's function and its data through the single void pointer. It lives in this
    // frame, which is enough because it is used just while the call below runs.
    struct Caller {
      SRV3_PARENTPROC proc;
      intptr_t data;
    } caller{callback, clientData};
    Check(SrvMgr_CollectParents(
              corpus, tumbler,
              [](void* data, const tagPARENTHEADING& p) {
                auto* c = static_cast<Caller*>(data);
                // A null callback ends the walk in the same way as a caller that returns 0.
                if (!c->proc) return false;
                CCallerCallback calling;
                // The pointers lead into p, which is not kept here, so a caller that needs the
                // heading later has to copy it. The length is passed in 16 bits.
                return c->proc(c->data, &p.parent, &p.level, p.heading.c_str(),
                               static_cast<uint16_t>(p.heading.size())) != 0;
              },
              &caller),
          kPlaceParents);
    WriteRevision(page, revision);
    return 0;
  });
}
