// Stored sets and their delta-set upkeep against a model (std::set) over
// random sequences of updates, each batch committed or rolled back, then
// read again after the file is reopened; the fixture's checker accounts for
// every page the sets leave.
#include "server3/engine/storedsets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server3/fixture/audit.h"
#include "server3/storage/transaction.h"
#include "server3/storage/v3test.h"
#include "server3/storage/writtenfile_testutil.h"

namespace v3 {
namespace {

using Model = std::set<Tumbler, bool (*)(const Tumbler&, const Tumbler&)>;

bool Less(const Tumbler& a, const Tumbler& b) { return CompareTumblers(a, b) < 0; }
// The comparator of Model is a function pointer, so a default-built Model would hold a null one.
// Models are made here to be given Less.
Model NewModel() { return Model(&Less); }

std::vector<uint8_t> StreamOf(const Model& m) {
  SetWriter w;
  for (const Tumbler& t : m) w.Append(t);
  return w.Flush();
}

Model Members(const std::vector<uint8_t>& s) {
  Model m = NewModel();
  for (const Tumbler& t : ReadSet(s.data(), s.size())) m.insert(t);
  return m;
}

class StoredSets : public ::testing::Test {
 protected:
  void SetUp() override {
    v3test::CreateCorpusFile(path, "Sets");
    Reopen();
  }
  // The old writer is destroyed before the new one opens the same path. `t` points into the
  // writer, so it is set again each time.
  void Reopen() {
    w.reset();
    w = std::make_unique<v3test::SharedWriter>(path, "sets");
    t = &w->transaction;
  }
  Model Stored(VHandle h) { return Members(ReadStoredSet(t, h)); }

  // The order of these members matters: `started` and `path` are built from `folder`, and `w` is
  // destroyed before all three.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("SETS.CRP");
  std::unique_ptr<v3test::SharedWriter> w;
  PageFileTransaction* t = nullptr;
};

TEST_F(StoredSets, UpdatesFollowTheModelThroughCommitsRollBacksAndAReopen) {
  // The fixed seed makes each run draw the same sequence, so a failing batch number can be
  // reproduced.
  std::mt19937 g(47);
  // One to three components, the first from 1 to 40 and the others from 1 to 5. The narrow ranges
  // make batches hit the same records again and again.
  auto tumbler = [&] {
    Tumbler x{static_cast<uint32_t>(1 + g() % 40)};
    for (unsigned d = g() % 3; d > 0; --d) x.push_back(static_cast<uint32_t>(1 + g() % 5));
    return x;
  };
  auto someSet = [&] {
    Model s = NewModel();
    // Up to 11 draws; equal ones fall together, and the set may be empty.
    for (unsigned n = g() % 12; n > 0; --n) s.insert(tumbler());
    return s;
  };
  // The models and the handles are kept in one struct so that a single copy saves both, and a roll
  // back restores them together.
  struct State {
    Model added = NewModel(), removed = NewModel(), plain = NewModel();
    VHandle a, r, p;
  } now;
  for (int batch = 0; batch < 60; ++batch) {
    SCOPED_TRACE(batch);
    const State before = now;
    t->startSub();
    for (int step = 0; step < 8; ++step) {
      switch (g() % 6) {
        case 0:
        case 1: {  // one record added
          const Tumbler x = tumbler();
          uint32_t want;
          if (now.removed.erase(x)) {
            want = static_cast<uint32_t>(now.removed.size());
          } else {
            now.added.insert(x);
            want = static_cast<uint32_t>(now.added.size());
          }
          EXPECT_EQ(updateDeltaSets(t, x, &now.a, &now.r), want);
          break;
        }
        case 2: {  // a whole set added
          const Model s = someSet();
          Model rest = NewModel();
          // The rest must be taken before the erase below, which would otherwise hide which
          // members had been in the removed set.
          for (const Tumbler& x : s)
            if (!now.removed.count(x)) rest.insert(x);
          for (const Tumbler& x : s) now.removed.erase(x);
          uint32_t want = static_cast<uint32_t>(now.removed.size());
          if (!rest.empty()) {
            now.added.insert(rest.begin(), rest.end());
            want = static_cast<uint32_t>(now.added.size());
          }
          EXPECT_EQ(updateDeltaSets(t, StreamOf(s), &now.a, &now.r), want);
          break;
        }
        case 3: {  // records taken out: into the removed set (as a delete set is kept)
          const Model s = someSet();
          for (const Tumbler& x : s) {
            now.added.erase(x);
            now.removed.insert(x);
          }
          // `rs` serves twice: setRemove only reads it, then setAdd takes it over as owned.
          const VHandle rs = StoreSetStream(t, StreamOf(s));
          now.a = setRemove(t, now.a, true, rs, false);
          // The old removed set is passed as not owned because setAdd frees in partition 2, while
          // that set lies in partition 6 and is released there below. With no removed set yet,
          // setAdd answers `rs` itself.
          const VHandle grown = setAdd(t, now.r.page ? now.r : VHandle{}, false, rs, true);
          // The removed set is kept in its own partition.
          const std::vector<uint8_t> bytes = ReadStoredSet(t, grown);
          ReleaseStoredSet(t, grown);
          if (now.r.page) ReleaseStoredSet(t, now.r, 6);
          now.r = StoreSetStream(t, bytes, 6);
          break;
        }
        case 4: {  // the plain set grows
          const Model s = someSet();
          now.plain.insert(s.begin(), s.end());
          now.p = setAdd(t, now.p, true, StoreSetStream(t, StreamOf(s)), true);
          break;
        }
        case 5: {  // the plain set shrinks
          const Model s = someSet();
          for (const Tumbler& x : s) now.plain.erase(x);
          // setRemove frees owned operands only when both are given, so the second set is stored
          // only when there is a plain set to shrink.
          if (now.p.page) now.p = setRemove(t, now.p, true, StoreSetStream(t, StreamOf(s)), true);
          const VHandle e = emptySet(t);
          EXPECT_EQ(StoredSetOrder(t, e), 0u);
          // Nothing keeps this handle, so it is released at once, or its blob would be left
          // without an owner in the file.
          ReleaseStoredSet(t, e);
          break;
        }
      }
      ASSERT_EQ(Stored(now.a), now.added);
      ASSERT_EQ(Stored(now.r), now.removed);
      ASSERT_EQ(Stored(now.p), now.plain);
    }
    if (g() % 3 == 0) {
      // About one batch in three is undone. The saved handles must then name readable blobs again,
      // although the steps above had freed them.
      t->rollBack();
      now = before;
    } else {
      t->commit();
    }
    // The sets are read again in a new transaction, which shows what the commit or the roll back
    // really left.
    t->startSub();
    ASSERT_EQ(Stored(now.a), now.added);
    ASSERT_EQ(Stored(now.r), now.removed);
    ASSERT_EQ(Stored(now.p), now.plain);
    t->commit();
  }
  Reopen();
  t->startSub();
  EXPECT_EQ(Stored(now.a), now.added);
  EXPECT_EQ(Stored(now.r), now.removed);
  EXPECT_EQ(Stored(now.p), now.plain);
  t->commit();
  // The last check works from the bytes of the file, read into memory, and not through the
  // transaction.
  std::ifstream in(path, std::ios::binary);
  v3fixture::FileAudit audit(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(Members(audit.Blob({now.a.page, now.a.offset}, "added")), now.added);
  EXPECT_EQ(Members(audit.Blob({now.r.page, now.r.offset}, "removed")), now.removed);
  EXPECT_EQ(Members(audit.Blob({now.p.page, now.p.offset}, "plain")), now.plain);
  EXPECT_EQ(audit.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace v3
