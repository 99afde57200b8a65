// Records over a corpus of a real file: positions of new records and the
// creation cache, the close rules, versions, opening, rewriting and
// deleting, identity lookups and the heading text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/registry.h"
#include "shared/errors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

CTumbler T(std::initializer_list<uint32_t> values) {
  CTumbler t;
  for (uint32_t v : values) t.Tumble(v);
  return t;
}

class Records : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
  }
  void TearDown() override {
    for (CRecord* r : open) Discard(r);
    open.clear();
    FileCorpusTest::TearDown();
  }

  void Discard(CRecord* r) {
    r->m_Item.DropWriter();
    corpus->RemoveRecord(r);
    delete r;
  }

  // A new open record after `place` with `id`, listed as the entry point
  // lists it.
  CRecord* Create(const tagCRPID* place = nullptr, const tagCRPID* id = nullptr) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    try {
      corpus->Records()._RecordNew(r->m_Item, place, id);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    r->m_Created = 1;
    corpus->AddRecord(r);
    open.push_back(r);
    return r;
  }
  CRecord* Open(const tagCRPID& id) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    try {
      corpus->Records()._RecordOpen(r->m_Item, &id);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    r->m_OpenedID = id;
    corpus->AddRecord(r);
    open.push_back(r);
    return r;
  }
  // Writes `text` and closes the record; its id (or the id `*idInOut`
  // says) comes back. A failure still ends the record.
  SCrpID Close(CRecord* r, const std::string& text, tagCRPID* level = nullptr,
               tagCRPID* idInOut = nullptr) {
    open.erase(std::find(open.begin(), open.end(), r));
    corpus->RemoveRecord(r);
    SCrpID id;
    tagCRPID* out = idInOut ? idInOut : &id;
    try {
      r->Write(text.data(), static_cast<uint32_t>(text.size()));
      corpus->Records()._RecordClose(r->m_Item, level, out);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    delete r;
    return SCrpID(*out);
  }
  SCrpID Add(const tagCRPID* place, const std::string& text) { return Close(Create(place), text); }

  CTumbler TumblerOf(const SCrpID& id, SCrpID* level = nullptr) {
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, level);
    return t;
  }
  std::string Heading(const SCrpID& id, unsigned size = 128) {
    std::vector<char> buffer(size, 'x');
    const unsigned n = corpus->Records().GetHeading(TumblerOf(id), buffer.data(), size);
    EXPECT_EQ(n, std::strlen(buffer.data()) + 1);
    return buffer.data();
  }
  uint32_t Version(const SCrpID& id) {
    uint32_t v = 0;
    corpus->Records()._RecordVersionGet(&id, &v);
    return v;
  }

  CCorpus* corpus = nullptr;
  std::vector<CRecord*> open;
};

TEST_F(Records, EachAfterTheLastStepsAlongTheLastLevel) {
  CRecord* a = Create();
  CRecord* b = Create(&a->m_Item.m_id);
  CRecord* c = Create(&b->m_Item.m_id);
  EXPECT_EQ(a->m_Item.m_tumbler, T({1}));
  EXPECT_EQ(b->m_Item.m_tumbler, T({2}));
  EXPECT_EQ(c->m_Item.m_tumbler, T({3}));
  const SCrpID ida = Close(a, "a"), idb = Close(b, "b"), idc = Close(c, "c");
  EXPECT_EQ(TumblerOf(idb), T({2}));

  // Before every record; then between two stored records, one level deeper.
  const SCrpID first = Add(nullptr, "first");
  const CTumbler f = TumblerOf(first);
  EXPECT_LT(f, T({1}));
  EXPECT_EQ(corpus->GetMaxTumbler(), f.Depth());
  const SCrpID between = Add(&ida, "between");
  const CTumbler t = TumblerOf(between);
  EXPECT_GT(t, T({1}));
  EXPECT_LT(t, T({2}));
  EXPECT_EQ(t.Depth(), 2);
  const uint16_t deepest = std::max<uint16_t>(f.Depth(), 2);
  EXPECT_EQ(corpus->GetMaxTumbler(), deepest);
  uint32_t stored = 0;
  ASSERT_TRUE(CTransactionRegistry(corpus->GetChangesTransaction())
                  .RegistryLongRetrieve("_MaxTumbler", &stored, 1));
  EXPECT_EQ(stored, deepest);
  // A shallower record leaves the greatest depth as it is.
  EXPECT_EQ(TumblerOf(Add(&idc, "last")).Depth(), 1);
  EXPECT_EQ(corpus->GetMaxTumbler(), deepest);
}

TEST_F(Records, OpenRecordsKeepTheirPositions) {
  CRecord* a = Create();
  // Not the last created: the search finds the open record after the place.
  CRecord* before = Create();
  EXPECT_LT(before->m_Item.m_tumbler, a->m_Item.m_tumbler);
  const SCrpID ida = Close(a, "a");
  CRecord* b = Create(&ida);
  CRecord* c = Create(&ida);
  EXPECT_GT(b->m_Item.m_tumbler, T({1}));
  EXPECT_GT(c->m_Item.m_tumbler, T({1}));
  EXPECT_LT(c->m_Item.m_tumbler, b->m_Item.m_tumbler);
}

TEST_F(Records, MissingPlaceOrTakenIdIsRefused) {
  const SCrpID missing(7, 8, 9, 10);
  CException e = Raised([&] { Create(&missing); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceNewNoPlace);
  EXPECT_NE(std::strstr(e.GetMessage(), "7.8.9.10"), nullptr) << e.GetMessage();

  const SCrpID a = Add(nullptr, "a");
  const SCrpID b = Add(&a, "b");
  // The taken id fails after a position between a and b was chosen; the
  // next record after b must not go there.
  e = Raised([&] { Create(&a, &b); });
  EXPECT_EQ(e.GetType(), 4);
  EXPECT_EQ(e.GetPosition(), kPlaceNewIDTaken);
  EXPECT_EQ(open.size(), 0u);
  const SCrpID c = Add(&b, "c");
  EXPECT_GT(TumblerOf(c), TumblerOf(b));
  // An id an open record holds is taken too.
  const SCrpID wanted(0x500, 0, 0, 1);
  Create(nullptr, &wanted);
  EXPECT_EQ(Raised([&] { Create(nullptr, &wanted); }).GetType(), 4);
}

TEST_F(Records, ARecordThatWasNeverStoredIsNoPlace) {
  const std::string damaged("\x11\x01\x50" "abc", 6);
  CRecord* r = Create();
  const SCrpID lost = r->m_Item.m_id;
  EXPECT_EQ(Raised([&] { Close(r, damaged); }).GetType(), 1);
  const CException e = Raised([&] { Create(&lost); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceNewNoPlace);
}

TEST_F(Records, CloseRulesForIdsAndLevels) {
  // A generated id gives way to the client's free id; a taken one is kept.
  SCrpID asked(0x9000, 0, 0, 0);
  const SCrpID taken = Close(Create(), "x", nullptr, &asked);
  EXPECT_EQ(taken, SCrpID(0x9000, 0, 0, 0));
  SCrpID again = taken;
  const SCrpID kept = Close(Create(), "y", nullptr, &again);
  EXPECT_NE(kept, taken);
  EXPECT_EQ(SCrpID(again), kept) << "the final id is written back";
  // An id given at creation never changes.
  const SCrpID given(0xA000, 0, 0, 0);
  SCrpID other(0xB000, 0, 0, 0);
  EXPECT_EQ(Close(Create(nullptr, &given), "z", nullptr, &other), given);

  // A level id that names no level: no level, and the caller's id zeroed.
  SCrpID noLevel(0x77, 0, 0, 0);
  const SCrpID r = Close(Create(), "w", &noLevel);
  EXPECT_TRUE(noLevel.IsNull());
  SCrpID level(1, 1, 1, 1);
  TumblerOf(r, &level);
  EXPECT_TRUE(level.IsNull());
}

TEST_F(Records, HeadingsTakeTheirLevel) {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  RootLevelFormats(style, para, chara);
  SCrpID chapter;
  corpus->Levels().AddLevel("Chapter", "Root", &style, &para, &chara, &chapter, nullptr, nullptr);
  SCrpID level = chapter;
  const SCrpID a = Close(Create(), "\x07One\x07", &level);
  EXPECT_EQ(level, chapter);
  const SCrpID b = Add(&a, "body");
  SCrpID stored;
  const CTumbler t = TumblerOf(a, &stored);
  EXPECT_EQ(stored, chapter);
  CBHeading heading(corpus->GetChangesTransaction());
  heading.m_tumbler = t;
  EXPECT_TRUE(heading.Retrieve(0)) << "the heading entry follows the record";
  // A rewrite without level takes the heading away; deleting needs none.
  Close(Open(a), "\x07One\x07");
  TumblerOf(a, &stored);
  EXPECT_TRUE(stored.IsNull());
  EXPECT_FALSE(heading.Retrieve(0));
  level = chapter;
  Close(Open(b), "now a heading", &level);
  CBRecord item(corpus->GetChangesTransaction());
  item.m_id = b;
  ASSERT_TRUE(item.RetrieveAll(0));
  corpus->Records()._RecordDelete(item);
  heading.m_tumbler = item.m_tumbler;
  EXPECT_FALSE(heading.Retrieve(0));
}

TEST_F(Records, VersionIsTheRevisionAtCloseAndOne) {
  uint32_t revision = 0;
  corpus->GetRevision(&revision);
  const SCrpID id = Add(nullptr, "text");
  EXPECT_EQ(Version(id), revision + 1);
  corpus->Commit(nullptr, 0, kAccessExclusive);
  corpus->GetRevision(&revision);
  Close(Open(id), "new text");
  EXPECT_EQ(Version(id), revision + 1);
}

TEST_F(Records, OpenRewriteAndDelete) {
  const SCrpID id = Add(nullptr, "\x07Old heading\x07\x04" "body");
  EXPECT_EQ(Heading(id), "Old heading");
  const SCrpID missing(1, 2, 3, 4);
  CException e = Raised([&] { Open(missing); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceRecordOpenNoID);

  CRecord* r = Open(id);
  EXPECT_EQ(Heading(id), "Old heading") << "the old text stays until the close";
  const CTumbler t = TumblerOf(id);
  EXPECT_EQ(Close(r, "\x07New\x07"), id);
  EXPECT_EQ(Heading(id), "New");
  // No update has indexed the old text: nothing waits to leave the index.
  CBUnindexRecord queued(corpus->GetChangesTransaction());
  queued.m_tumbler = t;
  EXPECT_FALSE(queued.Retrieve(0));

  CBRecord item(corpus->GetChangesTransaction());
  item.m_id = id;
  ASSERT_TRUE(item.RetrieveAll(0));
  corpus->Records()._RecordDelete(item);
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t place;
  };
  tagCRPID out{};
  CTumbler tt;
  const Case cases[] = {
      {"tumbler", [&] { corpus->Records()._RecordTumblerGet(&id, tt, nullptr); }, kPlaceTumblerNoID},
      {"version", [&] { Version(id); }, kPlaceVersionNoID},
      {"id", [&] { corpus->Records()._RecordIDGet(t, out); }, kPlaceRecordIDNoTumbler},
      {"heading",
       [&] {
         char b[8];
         corpus->Records().GetHeading(t, b, sizeof b);
       },
       kPlaceHeadingNoTumbler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e = Raised(c.call);
    EXPECT_EQ(e.GetType(), 5);
    EXPECT_EQ(e.GetPosition(), c.place);
  }
}

TEST_F(Records, HeadingIsCutToTheBuffer) {
  const SCrpID id = Add(nullptr, "\x07" "abcdefgh\x07");
  EXPECT_EQ(Heading(id, 4), "abc");
  EXPECT_EQ(Heading(id, 1), "");
  const SCrpID none = Add(nullptr, "no heading");
  EXPECT_EQ(Heading(none), "");
}

TEST_F(Records, DamagedTextIsNeverStored) {
  const SCrpID id = Add(nullptr, "\x07Kept\x07");
  const uint32_t version = Version(id);
  // A character block that claims 80 bytes and ends after three.
  const std::string damaged("\x11\x01\x50" "abc", 6);
  CException e = Raised([&] { Close(Open(id), damaged); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_NE(std::strstr(e.GetMessage(), "damaged"), nullptr) << e.GetMessage();
  EXPECT_EQ(Heading(id), "Kept");
  EXPECT_EQ(Version(id), version);
  SCrpID asked(0x4444, 0, 0, 0);
  EXPECT_EQ(Raised([&] { Close(Create(), damaged, nullptr, &asked); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { TumblerOf(SCrpID(0x4444, 0, 0, 0)); }).GetType(), 5);
}

TEST_F(Records, RecordsSurviveCommitAndReopen) {
  const SCrpID a = Add(nullptr, "\x07One\x07");
  const SCrpID b = Add(&a, "\x07Two\x07");
  corpus->Commit(nullptr, 0, kAccessExclusive);
  const std::string path = m_path;
  corpus = OpenCorpus(3, true, path);
  EXPECT_EQ(Heading(a), "One");
  EXPECT_EQ(Heading(b), "Two");
  EXPECT_EQ(TumblerOf(b), T({2}));
  // After reopening no cache is left: the search places c after b.
  const SCrpID c = Add(&b, "\x07Three\x07");
  EXPECT_GT(TumblerOf(c), T({2}));
}

// What the binders heard, in order.
struct Notice {
  std::string what;
  const CCorpusMember* binder;
  CTumbler record;
  SCrpID oldLevel, newLevel;
};
std::vector<Notice> g_notices;

// A binder that logs the record notices it hears.
class LoggingBinder : public CCorpusBinder {
 public:
  void DropLockedSets() override {}
  void Refresh() override {}
  void FreeReconcileSets() override {}
  void DropHeadingIterators() override {}
  void PrepareAddRecord(CPage*, const CTumbler& t, const tagCRPID& level) override {
    g_notices.push_back({"add", this, t, SCrpID(), SCrpID(level)});
  }
  void PrepareRemoveRecord(CPage*, const CTumbler& t, const tagCRPID& level) override {
    g_notices.push_back({"remove", this, t, SCrpID(level), SCrpID()});
  }
  void PreparePreUpdateRecord(CPage*, const CTumbler& t, const tagCRPID& from,
                              const tagCRPID& to) override {
    g_notices.push_back({"pre", this, t, SCrpID(from), SCrpID(to)});
  }
  void PreparePostUpdateRecord(CPage*, const CTumbler& t, const tagCRPID& from,
                               const tagCRPID& to) override {
    g_notices.push_back({"post", this, t, SCrpID(from), SCrpID(to)});
  }
  void CommitRecordNotice() override {
    g_notices.push_back({"commit", this, CTumbler(), SCrpID(), SCrpID()});
  }
  void DropRecordNotice() override {
    g_notices.push_back({"drop", this, CTumbler(), SCrpID(), SCrpID()});
  }
};

TEST_F(Records, BindersHearEveryCloseAndDelete) {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  RootLevelFormats(style, para, chara);
  SCrpID chapter;
  corpus->Levels().AddLevel("Chapter", "Root", &style, &para, &chara, &chapter, nullptr, nullptr);
  LoggingBinder first, second;
  CCorpusMember plain;  // listed last, once the binders are gone
  corpus->AddBinder(&first);
  corpus->AddBinder(&second);
  g_notices.clear();
  struct Restore {
    CCorpus* corpus;
    CCorpusMember *a, *b;
    ~Restore() {
      if (a) corpus->RemoveBinder(a);
      if (b) corpus->RemoveBinder(b);
    }
  } restore{corpus, &first, &second};
  // Closes as the entry point does; a failure still ends the record.
  const auto close = [&](CRecord* r, const std::string& text, tagCRPID* level) {
    open.erase(std::find(open.begin(), open.end(), r));
    corpus->RemoveRecord(r);
    SCrpID id;
    try {
      r->Write(text.data(), static_cast<uint32_t>(text.size()));
      corpus->Records()._RecordCloseNotified(*r, level, &id);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    delete r;
    return id;
  };
  const auto expect = [&](std::initializer_list<Notice> wanted) {
    ASSERT_EQ(g_notices.size(), wanted.size());
    size_t i = 0;
    for (const Notice& n : wanted) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g_notices[i].what, n.what);
      EXPECT_EQ(g_notices[i].binder, n.binder);
      EXPECT_EQ(g_notices[i].record, n.record);
      EXPECT_EQ(g_notices[i].oldLevel, n.oldLevel);
      EXPECT_EQ(g_notices[i].newLevel, n.newLevel);
      ++i;
    }
    g_notices.clear();
  };

  const CTumbler none;
  const Notice commitFirst{"commit", &first, none, {}, {}};
  const Notice commitSecond{"commit", &second, none, {}, {}};
  const Notice dropFirst{"drop", &first, none, {}, {}};
  const Notice dropSecond{"drop", &second, none, {}, {}};

  // A created record: AddRecord prepared with the level the close kept,
  // committed after it.
  SCrpID level = chapter;
  const SCrpID a = close(Create(), "\x07One\x07", &level);
  const CTumbler t = TumblerOf(a);
  expect({{"add", &first, t, {}, chapter}, {"add", &second, t, {}, chapter}, commitFirst,
          commitSecond});
  // A level that does not exist is stored as none, and so reported.
  SCrpID gone(0x7777, 0, 0, 1);
  const SCrpID b = close(Create(&a), "body", &gone);
  expect({{"add", &first, TumblerOf(b), {}, {}},
          {"add", &second, TumblerOf(b), {}, {}},
          commitFirst,
          commitSecond});
  // An opened record: PreUpdateRecord prepared before the close,
  // PostUpdateRecord after it.
  close(Open(a), "\x07Now body", nullptr);
  expect({{"pre", &first, t, chapter, {}},
          {"pre", &second, t, chapter, {}},
          {"post", &first, t, chapter, {}},
          {"post", &second, t, chapter, {}},
          commitFirst,
          commitSecond});
  // A close that fails drops what the binders prepared: nothing is
  // committed.
  const std::string damaged("\x11\x01\x50" "abc", 6);
  level = chapter;
  EXPECT_EQ(Raised([&] { close(Open(a), damaged, &level); }).GetType(), 1);
  expect({{"pre", &first, t, {}, chapter}, {"pre", &second, t, {}, chapter}, dropFirst,
          dropSecond});
  // A created record had nothing prepared yet.
  EXPECT_EQ(Raised([&] { close(Create(), damaged, nullptr); }).GetType(), 1);
  expect({});
  // Deleting: RemoveRecord with the record's own level, committed after
  // the delete.
  level = chapter;
  close(Open(b), "\x07Two\x07", &level);
  g_notices.clear();
  CBRecord item(corpus->GetChangesTransaction());
  item.m_id = b;
  ASSERT_TRUE(item.RetrieveAll(0));
  const CTumbler tb = item.m_tumbler;
  corpus->Records()._RecordDeleteNotified(nullptr, item);
  expect({{"remove", &first, tb, chapter, {}},
          {"remove", &second, tb, chapter, {}},
          commitFirst,
          commitSecond});
  // Without binders nobody is told: a listed member that is no binder
  // hears nothing.
  corpus->RemoveBinder(&first);
  corpus->RemoveBinder(&second);
  corpus->AddBinder(&plain);
  restore.a = &plain;
  restore.b = nullptr;
  close(Open(a), "again", nullptr);
  expect({});
}

TEST_F(Records, LockRecordsLocksARunOfTheSetForThisUser) {
  const std::string path = NewCorpus("SHARED.CRP");
  corpus = OpenCorpus(kCrpOpenShared, false, path);
  AddRootLevel();
  const SCrpID a = Add(nullptr, "a");
  const SCrpID b = Add(&a, "b");
  const SCrpID c = Add(&b, "c");
  Set set;
  set.InitNew(corpus->GetChangesTransaction());
  for (const SCrpID& id : {a, b, c}) {
    const CTumbler t = TumblerOf(id);
    set.Write(&t);
  }
  set.flush();
  auto* main = dynamic_cast<CPageFileTransaction*>(corpus->GetMainTransaction());
  ASSERT_NE(main, nullptr);
  const auto record = [&](const SCrpID& id) {
    auto item = std::make_unique<CBRecord>(corpus->GetChangesTransaction());
    item->m_tumbler = TumblerOf(id);
    return item;
  };
  const auto lockedByMe = [&](const SCrpID& id) {
    CALockFileScope scope;
    scope.Construct(main);
    return scope.IsLockedByMe(kLockRecord, record(id).get()) != 0;
  };
  corpus->Records().LockRecords(set, 0, 0);  // none
  EXPECT_FALSE(lockedByMe(a));
  EXPECT_FALSE(lockedByMe(b));
  corpus->Records().LockRecords(set, 1, 5);  // from the second to the set's end
  EXPECT_FALSE(lockedByMe(a));
  EXPECT_TRUE(lockedByMe(b));
  EXPECT_TRUE(lockedByMe(c));
  // Another user of the file is refused the records this one locked.
  CPageFileTransaction other;
  other.Construct(CorpusTest::Open(path), &other, "other", 0, kCrpOpenShared, 0);
  other.StartSubTransaction();
  {
    CALockFileScope scope;
    scope.Construct(&other);
    EXPECT_EQ(Raised([&] { scope.Lock(kLockRecord, record(c).get()); }).GetPosition(),
              kPlaceLockHeld);
    EXPECT_EQ(scope.Lock(kLockRecord, record(a).get()), 1);
  }
  // A new record locks the record it goes after, not every record.
  Add(nullptr, "d");
  Create(&a);
  EXPECT_TRUE(lockedByMe(a));
  CALockFileScope scope;
  scope.Construct(&other);
  EXPECT_EQ(Raised([&] { scope.Lock(kLockRecord, record(a).get()); }).GetPosition(),
            kPlaceLockHeld);
}

TEST_F(Records, CloseFailureIsKeptForTheTask) {
  corpus->Records().RaiseCloseFailure();  // nothing kept
  try {
    CException::Throw(1, false, kPlaceRecordTextDamaged, kMsgRecordStreamDamaged);
  } catch (const CException& e) {
    corpus->Records().KeepCloseFailure(e);
  }
  const CException e = Raised([&] { corpus->Records().RaiseCloseFailure(); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceRecordTextDamaged);
  EXPECT_EQ(Raised([&] { corpus->Records().RaiseCloseFailure(); }).GetType(), 0) << "reported once";

  // Another task's call does not hear it; a failure of code 7 comes back
  // as code 1 with its position and text, so that no retry passes over it.
  try {
    CException::Throw(7, false, kPlaceRecordTextDamaged, kMsgRecordStreamDamaged);
  } catch (const CException& kept) {
    corpus->Records().KeepCloseFailure(kept);
  }
  int otherTask = -1;
  std::thread([&] {
    otherTask = Raised([&] { corpus->Records().RaiseCloseFailure(); }).GetType();
  }).join();
  EXPECT_EQ(otherTask, 0);
  const CException seven = Raised([&] { corpus->Records().RaiseCloseFailure(); });
  EXPECT_EQ(seven.GetType(), 1);
  EXPECT_EQ(seven.GetPosition(), kPlaceRecordTextDamaged);
  EXPECT_NE(std::strstr(seven.GetMessage(), "damaged"), nullptr) << seven.GetMessage();
}

// A stored set of one-level members.
VHANDLE Stored(CTransaction* t, std::initializer_list<uint32_t> members) {
  Set s;
  s.InitNew(t);
  for (uint32_t m : members) {
    const CTumbler tumbler = T({m});
    s.Write(&tumbler);
  }
  s.flush();
  return s.getHandle();
}

VHANDLE Bytes(CTransaction* t, const std::string& bytes) {
  CReadWriteBlob blob;
  blob.Construct(t, kPartUnknown);
  blob.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  blob.Flush();
  return blob.getHandle();
}

std::string Read(CTransaction* t, const VHANDLE& handle) {
  CReadBlob blob;
  blob.Construct(t, handle, kPartUnknown);
  std::string out(64, 0);
  out.resize(blob.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

TEST_F(Records, RecordLengthsMergeInRecordOrder) {
  CTransaction* outer = corpus->GetMainTransaction();
  CTransaction* inner = corpus->GetChangesTransaction();
  ASSERT_NE(outer, inner);
  // Outer records 1 to 4; the inner transaction changed 2 and added 5, both
  // with text.
  outer->SetStream(kStreamUniverse, Stored(outer, {1, 2, 3, 4}));
  inner->SetStream(kStreamUniverse, Stored(inner, {2, 5}));
  CBContainer text(inner);
  text.m_id = *corpus->GetTextID();
  text.m_id.Increment();
  text.m_hData = Stored(inner, {2, 5});
  text.Update(2);
  CReadBlob outerArray, innerArray;
  outerArray.Construct(outer, Bytes(outer, "ABCD"), kPartUnknown);
  innerArray.Construct(inner, Bytes(inner, "xy"), kPartUnknown);
  CReadWriteBlob* merged =
      CCorpusRecords::MergeRecordLengthArray(outerArray, innerArray, outer, inner, outer, corpus);
  ASSERT_NE(merged, nullptr);
  merged->setRelease(0);
  EXPECT_EQ(Read(outer, merged->getHandle()), "AxCDy");
  delete merged;
}

}  // namespace
