// The index update of a corpus over a real file: its progress and cancel,
// the queues it empties (or leaves alone when stopped), the break sets, the
// separate transaction of a second update, and an oracle test that compares
// every term's record set, frequencies and offsets after commits with a
// plain in-memory inverted index of the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server4/index/fastheap.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using corpus_test::FieldMark;

constexpr char kIndexKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";
struct Report {
  unsigned percent;
  std::string text;
};

// Records every report; answers 0 at the stage named in `stopAt` (or the
// first that begins with `stopPrefix`). With `stepClock`, every report moves
// the frozen clock on past the index session's 100 ms between reports, so
// that the session's own stages reach it too.
struct Recorder {
  std::vector<Report> reports;
  std::string stopAt;
  std::string stopPrefix;
  bool stepClock = false;

  static int Proc(intptr_t data, unsigned percent, const char* text) {
    auto* self = reinterpret_cast<Recorder*>(data);
    const std::string stage = text ? text : "";
    self->reports.push_back({percent, stage});
    if (self->stepClock) plat::StepTickCount(101);
    if (!self->stopPrefix.empty() && stage.rfind(self->stopPrefix, 0) == 0) return 0;
    return self->stopAt.empty() || self->stopAt != stage;
  }
  bool SawPrefix(const std::string& prefix) const {
    return std::any_of(reports.begin(), reports.end(),
                       [&](const Report& r) { return r.text.rfind(prefix, 0) == 0; });
  }
  intptr_t Data() { return reinterpret_cast<intptr_t>(this); }
  bool Saw(const std::string& text) const {
    return std::any_of(reports.begin(), reports.end(),
                       [&](const Report& r) { return r.text == text; });
  }
  // Index of the first report of `text`, or -1.
  int At(const std::string& text) const {
    for (size_t i = 0; i < reports.size(); ++i) {
      if (reports[i].text == text) return static_cast<int>(i);
    }
    return -1;
  }
};

// What a term's stored streams hold, member by member.
struct Postings {
  std::vector<CTumbler> records;
  std::vector<uint16_t> frequencies;
  std::vector<std::vector<uint32_t>> offsets;
};

using IdKey = std::array<uint32_t, 4>;
IdKey Key(const SCrpID& id) { return {id.part[0], id.part[1], id.part[2], id.part[3]}; }
SCrpID IdOf(const IdKey& key) {
  SCrpID id;
  for (int i = 0; i < 4; ++i) id.part[i] = key[i];
  return id;
}

bool operator==(const Postings& a, const Postings& b) {
  if (a.records.size() != b.records.size()) return false;
  for (size_t i = 0; i < a.records.size(); ++i) {
    if (a.records[i].Compare(b.records[i]) != 0) return false;
  }
  return a.frequencies == b.frequencies && a.offsets == b.offsets;
}

std::string Describe(const Postings& p) {
  std::string s;
  for (size_t i = 0; i < p.records.size(); ++i) {
    s += "[";
    for (int d = 0; d < p.records[i].Depth(); ++d) {
      s += (d ? "." : "") + std::to_string(p.records[i].Value(d));
    }
    if (i < p.frequencies.size()) s += " f" + std::to_string(p.frequencies[i]);
    if (i < p.offsets.size()) {
      s += " @";
      for (uint32_t o : p.offsets[i]) s += " " + std::to_string(o);
    }
    s += "]";
  }
  return s;
}

class IndexUpdate : public corpus_test::IndexedCorpusTest {
 protected:
  void SetUp() override {
    IndexedCorpusTest::SetUp();
    DeleteOption(3, kIndexKey, "ReservedMem");
  }
  void TearDown() override {
    plat::ResetTickCount();
    IndexedCorpusTest::TearDown();
    DeleteOption(3, kIndexKey, "ReservedMem");
  }

  uint32_t UnindexItems() {
    CBUnindexRecord item(corpus->GetChangesTransaction());
    uint32_t n = 0;
    CInfoItemIterator it;
    it.Construct(&item, 0, 0, 0, kSeqFirst);
    for (CCorpusItem* at = it.Current(); at; ++it, at = it.Current()) ++n;
    return n;
  }
  uint32_t Waiting() {
    uint32_t count = 0;
    CASubTransaction level(corpus->GetScratchTransaction());
    delete corpus->Sets().GetNeedsIndexSet(corpus->GetScratchTransaction(), nullptr, &count);
    return count;
  }

  // The members of the stored set `handle` of `transaction`.
  static std::vector<CTumbler> Members(CTransaction* transaction, const VHANDLE& handle) {
    std::vector<CTumbler> out;
    Set set;
    set.Construct(transaction, &handle);
    if (set.Reset()) {
      do {
        CTumbler t;
        set.GetCurrent(&t);
        out.push_back(t);
      } while (set.SeekForward(1));
    }
    return out;
  }

  // The stored postings of `word` in the record text; false when there is
  // no term item (or only one with a null set).
  bool Stored(const std::string& word, Postings* out, const tagCRPID* field = nullptr) {
    CTransaction* changes = corpus->GetChangesTransaction();
    CBTextTerm term(changes);
    term.Construct(changes, SCrpID(field ? *field : *corpus->GetTextID()));
    term.SetTerm(word.c_str());
    if (!term.Retrieve(0) || term.m_hSet.page == 0) return false;
    CTransaction* found = term.GetFoundIn();
    out->records = Members(found, term.m_hSet);
    CFreqSet frequencies;
    frequencies.Construct(found, &term.m_hFrequencies);
    for (size_t i = 0; i < out->records.size(); ++i) {
      uint16_t f = 0;
      if (!frequencies.Read(&f)) break;
      out->frequencies.push_back(f);
    }
    COffsetSet offsets;
    offsets.Construct(found, &term.m_hOffsets);
    if (term.m_hOffsets.page != 0 && offsets.Reset()) {
      std::vector<uint32_t> member;
      do {
        uint32_t offset = 0;
        bool last = false;
        offsets.GetOffset(&offset, &last);
        member.push_back(offset);
        if (last) {
          out->offsets.push_back(member);
          member.clear();
        }
      } while (offsets.Advance());
    }
    return !out->records.empty();
  }
};

TEST_F(IndexUpdate, ReportsRiseFromTheFirstStageToTheLast) {
  Add("alpha beta gamma");
  Add("beta delta");
  Recorder recorder;
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data());
  ASSERT_FALSE(recorder.reports.empty());
  EXPECT_EQ(recorder.reports.front().text, "UI-01");
  EXPECT_EQ(recorder.reports.front().percent, 0u);
  EXPECT_EQ(recorder.reports.back().text, "UI-Complete");
  EXPECT_EQ(recorder.reports.back().percent, 100u);
  unsigned last = 0;
  for (const Report& r : recorder.reports) {
    EXPECT_GE(r.percent, last) << r.text;
    last = r.percent;
  }
  // The steps in their order.
  int at = -1;
  for (const char* stage : {"PA-00", "PA-01", "PA-100", "AMU-00", "AMU-100", "GFS-00", "GFS-100",
                            "MRG-00", "MRG-100", "CF-100", "CM-00"}) {
    const int here = recorder.At(stage);
    EXPECT_GT(here, at) << stage;
    at = here;
  }
  EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
  EXPECT_TRUE(corpus->GetChangesTransaction()->HasIndexTerms());
  EXPECT_EQ(Waiting(), 0u);
}

TEST_F(IndexUpdate, RefusalStopsTheUpdateAndLeavesTheQueues) {
  const SCrpID kept = Add("alpha beta");
  Add("gamma");
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Rewrite(kept, "delta alpha");
  Add("epsilon");
  const uint32_t unindex = UnindexItems();
  const uint32_t waiting = Waiting();
  ASSERT_EQ(unindex, 1u);
  ASSERT_EQ(waiting, 2u);

  for (const char* stage :
       {"PA-01", "AMU-00", "GFS-00", "GFS-100", "MRG-00", "MRG-100", "CF-100"}) {
    SCOPED_TRACE(stage);
    Recorder recorder;
    recorder.stopAt = stage;
    const CException e =
        Raised([&] { corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data()); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetMessage() != nullptr && std::strlen(e.GetMessage()) > 0, true);
    EXPECT_FALSE(recorder.Saw("UI-Complete"));
    EXPECT_EQ(UnindexItems(), unindex);
    EXPECT_EQ(Waiting(), waiting);
    EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
    EXPECT_EQ(corpus->GetIndexTransaction(), nullptr);
    Postings p;
    EXPECT_FALSE(Stored("delta", &p));
    EXPECT_FALSE(Stored("epsilon", &p));
    // Nor does the item cache still know the terms of the update.
    CTransaction* changes = corpus->GetChangesTransaction();
    CBTextTerm cached(changes);
    cached.Construct(changes, SCrpID(*corpus->GetTextID()));
    cached.SetTerm("delta");
    EXPECT_FALSE(cached.RetrieveFast(corpus->GetItems(), 0) && cached.m_hSet.page != 0);
    ASSERT_TRUE(Stored("beta", &p));
    EXPECT_EQ(p.records.size(), 1u);
  }
  EXPECT_EQ(Raised([&] {
              Recorder recorder;
              recorder.stopAt = "PA-01";
              corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data());
            }).GetPosition(),
            kPlaceIndexParseStart);

  // The next update indexes the same records.
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Postings p;
  EXPECT_TRUE(Stored("delta", &p));
  EXPECT_TRUE(Stored("epsilon", &p));
  EXPECT_FALSE(Stored("beta", &p));
  ASSERT_TRUE(Stored("alpha", &p));
  EXPECT_EQ(p.records.size(), 1u);
}

// Once the update is committed into the changes, a refusal can undo nothing:
// the update completes and says so.
TEST_F(IndexUpdate, RefusalAfterTheUpdateIsCommittedIsNotTaken) {
  Add("alpha beta");
  Recorder recorder;
  recorder.stopAt = "CM-00";
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data());
  EXPECT_TRUE(recorder.Saw("UI-Complete"));
  EXPECT_TRUE(corpus->GetChangesTransaction()->HasIndexTerms());
  EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
  Commit();
  Postings p;
  EXPECT_TRUE(Stored("alpha", &p));
}

TEST_F(IndexUpdate, OpenRecordsRefuseTheUpdate) {
  Add("alpha");
  auto* r = new CRecord(corpus, nullptr, nullptr);
  corpus->Records()._RecordNew(r->m_Item, nullptr, nullptr);
  corpus->AddRecord(r);
  const CException e = Raised([&] { corpus->IndexUpdate().UpdateIndex(nullptr, 0); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceIndexRecordsOpen);
  corpus->RemoveRecord(r);
  r->m_Item.DropWriter();
  delete r;
  EXPECT_EQ(Waiting(), 1u);
}

TEST_F(IndexUpdate, RefusalInsideTheIndexSessionStopsTheUpdate) {
  Add("alpha beta");
  Add("beta gamma");
  Recorder recorder;
  recorder.stepClock = true;
  recorder.stopPrefix = "AL-";
  const CException e =
      Raised([&] { corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data()); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceIndexShowProgress);
  EXPECT_EQ(Waiting(), 2u);
  EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
  // Nothing of the abandoned session is left behind: the next one works.
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Postings p;
  ASSERT_TRUE(Stored("beta", &p));
  EXPECT_EQ(p.records.size(), 2u);
}

TEST_F(IndexUpdate, RecordsGoneFromTheFileAreSkipped) {
  const SCrpID a = Add("alpha beta");
  // A record that no longer exists, still queued.
  CTumbler gone = TumblerOf(a);
  gone[0] += 1000;
  CTransactionLocalSets(corpus->GetChangesTransaction()).AddRecordToLocalSet(kStreamClosed, &gone);
  ASSERT_EQ(Waiting(), 2u);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Postings p;
  ASSERT_TRUE(Stored("alpha", &p));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].Compare(TumblerOf(a)), 0);
  // One length byte per record indexed.
  CTransaction* main = corpus->GetMainTransaction();
  CReadBlob lengths;
  lengths.Construct(main, main->GetStream(kStreamRecordLengths), kPartUnknown);
  uint8_t bytes[8];
  EXPECT_EQ(lengths.Read(bytes, sizeof bytes), 1u);
}

// Deleting a record takes its words out of the index, however the record's
// item was found: by id and position as the entry point does, or by id
// alone from the item cache.
TEST_F(IndexUpdate, DeletedRecordsLeaveTheIndex) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "item cache" : "file");
    const SCrpID gone = Add("alpha beta");
    const SCrpID kept = Add("beta");
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
    if (cached) {
      // Found by id alone, the second time from the item cache: the entry
      // by id does not hold the record's text.
      CBRecord item(corpus->GetChangesTransaction());
      item.m_id = gone;
      ASSERT_TRUE(item.RetrieveFast(corpus->GetItems(), 0));
      CBRecord again(corpus->GetChangesTransaction());
      again.m_id = gone;
      ASSERT_TRUE(again.RetrieveFast(corpus->GetItems(), 0));
      corpus->Records()._RecordDelete(again);
    } else {
      Delete(gone);
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
    Postings p;
    EXPECT_FALSE(Stored("alpha", &p));
    ASSERT_TRUE(Stored("beta", &p));
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].Compare(TumblerOf(kept)), 0);
    Delete(kept);
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
    EXPECT_FALSE(Stored("beta", &p));
  }
}

// Words inside a field: a transparent positional one indexes them for the
// field and the record text at the same word positions; a field without
// the transparent option keeps them to itself.
TEST_F(IndexUpdate, FieldWordsGoToTheFieldAndThroughTransparentFields) {
  tagCRPID open{}, hidden{};
  {
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldCreate("\001Open", 1, 1, 0x01 | 0x04 | 0x10, 0, nullptr, &open, nullptr,
                                  0);
    corpus->Fields()._FieldCreate("\001Hidden", 1, 1, 0x01, 0, nullptr, &hidden, nullptr, 0);
    level.Commit();
  }
  for (const tagCRPID& id : {open, hidden}) {
    for (uint32_t part : id.part) ASSERT_LT(part, 128u);
  }
  const SCrpID a = Add("alpha " + FieldMark(open, true) + "beta gamma" + FieldMark(open, false) +
                       " delta " + FieldMark(hidden, true) + "omega" + FieldMark(hidden, false));
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  const CTumbler at = TumblerOf(a);
  Postings p;
  ASSERT_TRUE(Stored("beta", &p, &open));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].Compare(at), 0);
  EXPECT_EQ(p.offsets, (std::vector<std::vector<uint32_t>>{{2}}));
  Postings q;
  ASSERT_TRUE(Stored("beta", &q));
  EXPECT_TRUE(q == p) << Describe(q) << " / " << Describe(p);
  Postings r;
  EXPECT_FALSE(Stored("alpha", &r, &open));
  ASSERT_TRUE(Stored("delta", &r));
  EXPECT_EQ(r.offsets, (std::vector<std::vector<uint32_t>>{{4}}));
  Postings h;
  ASSERT_TRUE(Stored("omega", &h, &hidden));
  EXPECT_EQ(h.records.size(), 1u);
  Postings none;
  EXPECT_FALSE(Stored("omega", &none));
}

// A collecting text field indexes its words as one phrase term; an integer
// field its value, for the records that hold it.
TEST_F(IndexUpdate, PhraseAndValueFieldsIndexTheirWhole) {
  tagCRPID phrase{}, number{};
  {
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldCreate("\001Title", 1, 1, 0x02 | 0x04, 0, nullptr, &phrase, nullptr, 0);
    corpus->Fields()._FieldCreate("\001Count", 1, 2, 0x02, 0, nullptr, &number, nullptr, 0);
    level.Commit();
  }
  for (const tagCRPID& id : {phrase, number}) {
    for (uint32_t part : id.part) ASSERT_LT(part, 128u);
  }
  const SCrpID a = Add(FieldMark(phrase, true) + "red fox" + FieldMark(phrase, false) + " runs " +
                       FieldMark(number, true) + "42" + FieldMark(number, false));
  Add(FieldMark(number, true) + "7" + FieldMark(number, false));
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  const CTumbler at = TumblerOf(a);
  Postings p;
  ASSERT_TRUE(Stored("red fox", &p, &phrase));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].Compare(at), 0);
  // Transparent: its words are the record text's too.
  Postings q;
  ASSERT_TRUE(Stored("fox", &q));
  EXPECT_EQ(q.records.size(), 1u);
  CTransaction* changes = corpus->GetChangesTransaction();
  CBLongTerm value(changes);
  value.Construct(changes, SCrpID(number), 42);
  ASSERT_TRUE(value.Retrieve(0));
  const std::vector<CTumbler> holders = Members(value.GetFoundIn(), value.m_hSet);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].Compare(at), 0);
  CBLongTerm absent(changes);
  absent.Construct(changes, SCrpID(number), 43);
  EXPECT_FALSE(absent.Retrieve(0) && absent.m_hSet.page != 0);
}

// A record rewritten twice between updates leaves only its last text; one
// created and deleted between updates leaves nothing.
TEST_F(IndexUpdate, RecordsChangedTwiceBeforeAnUpdate) {
  const SCrpID twice = Add("alpha common");
  Add("common");
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Rewrite(twice, "beta common");
  Rewrite(twice, "gamma gamma");
  const SCrpID brief = Add("delta common");
  Delete(brief);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  Postings p;
  EXPECT_FALSE(Stored("alpha", &p));
  EXPECT_FALSE(Stored("beta", &p));
  EXPECT_FALSE(Stored("delta", &p));
  ASSERT_TRUE(Stored("gamma", &p));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].Compare(TumblerOf(twice)), 0);
  EXPECT_EQ(p.frequencies, (std::vector<uint16_t>{2}));
  ASSERT_TRUE(Stored("common", &p));
  EXPECT_EQ(p.records.size(), 1u);
  EXPECT_EQ(UnindexItems(), 0u);
  EXPECT_EQ(Waiting(), 0u);
}

// A record rewritten before any update saw it has no words in the index to
// take out: no unindex item is queued, and the word count gains its last
// text alone (a record counts its words and one place past them).
TEST_F(IndexUpdate, ARecordRewrittenBeforeItWasIndexedQueuesNoUnindexItem) {
  Add("seen before");
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  const int64_t before = corpus->GetMainTransaction()->GetMyWordCount().Value();
  const SCrpID fresh = Add("one two three four five");
  Rewrite(fresh, "six");
  EXPECT_EQ(UnindexItems(), 0u);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  EXPECT_EQ(corpus->GetMainTransaction()->GetMyWordCount().Value(), before + 2);
  Postings p;
  EXPECT_FALSE(Stored("one", &p));
  ASSERT_TRUE(Stored("six", &p));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].Compare(TumblerOf(fresh)), 0);

  // Once indexed, a rewrite queues the old text again.
  Rewrite(fresh, "seven eight");
  EXPECT_EQ(UnindexItems(), 1u);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  EXPECT_EQ(corpus->GetMainTransaction()->GetMyWordCount().Value(), before + 3);
  EXPECT_FALSE(Stored("six", &p));
}

TEST_F(IndexUpdate, NothingPendingStillWritesEmptyBreakSets) {
  const SCrpID chapter = AddLevel("Chapter");
  Commit();
  ASSERT_FALSE(corpus->Sets().NeedToUpdateIndex());
  Recorder recorder;
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data());
  EXPECT_EQ(recorder.reports.back().text, "UI-Complete");
  CTransaction* changes = corpus->GetChangesTransaction();
  CBContainer breaks(changes);
  breaks.m_id = chapter;
  breaks.m_id.Increment();
  breaks.m_id.Increment();
  ASSERT_TRUE(breaks.Retrieve(0));
  EXPECT_EQ(breaks.GetFoundIn(), changes);
  EXPECT_NE(breaks.m_hData.page, 0u);
  EXPECT_TRUE(Members(changes, breaks.m_hData).empty());
}

TEST_F(IndexUpdate, BreakSetsHoldTheRecordsOfTheirLevelAndThoseBefore) {
  const SCrpID part = AddLevel("Part");
  const SCrpID chapter = AddLevel("Chapter");
  Commit();
  const SCrpID p1 = Add("alpha", &part);
  const SCrpID c1 = Add("beta", &chapter);
  Add("gamma");
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  Commit();
  CTransaction* changes = corpus->GetChangesTransaction();
  auto breakSet = [&](const SCrpID& level) {
    CBContainer breaks(changes);
    breaks.m_id = level;
    breaks.m_id.Increment();
    breaks.m_id.Increment();
    EXPECT_TRUE(breaks.Retrieve(0));
    return Members(breaks.GetFoundIn(), breaks.m_hData);
  };
  const std::vector<CTumbler> parts = breakSet(part);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Compare(TumblerOf(p1)), 0);
  const std::vector<CTumbler> chapters = breakSet(chapter);
  ASSERT_EQ(chapters.size(), 2u);
  std::vector<CTumbler> expected = {TumblerOf(p1), TumblerOf(c1)};
  std::sort(expected.begin(), expected.end(),
            [](const CTumbler& x, const CTumbler& y) { return x.Compare(y) < 0; });
  EXPECT_EQ(chapters[0].Compare(expected[0]), 0);
  EXPECT_EQ(chapters[1].Compare(expected[1]), 0);
}

TEST_F(IndexUpdate, SecondUpdateBeforeCommitWorksInItsOwnTransaction) {
  Add("alpha beta");
  Recorder first;
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, first.Data());
  ASSERT_TRUE(corpus->GetChangesTransaction()->HasIndexTerms());
  Add("beta gamma");
  Recorder second;
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, second.Data());
  // Only the separate transaction's merge moves items into the changes.
  auto mergedItems = [](const Recorder& r) {
    const int from = r.At("MRG-00"), to = r.At("MRG-100");
    for (int i = from; i < to; ++i) {
      if (r.reports[i].text.rfind("CAI", 0) == 0) return true;
    }
    return false;
  };
  EXPECT_FALSE(mergedItems(first));
  EXPECT_TRUE(mergedItems(second));
  EXPECT_TRUE(corpus->GetChangesTransaction()->HasIndexTerms());
  Commit();
  Postings p;
  ASSERT_TRUE(Stored("beta", &p));
  EXPECT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.frequencies, (std::vector<uint16_t>{1, 1}));
  Postings q;
  ASSERT_TRUE(Stored("gamma", &q));
  EXPECT_EQ(q.records.size(), 1u);
}

TEST_F(IndexUpdate, ReservedMemoryIsWrittenWhenAbsent) {
  Add("alpha");
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  char value[32] = {};
  uint32_t size = sizeof value;
  ASSERT_TRUE(ReadOption(3, kIndexKey, "ReservedMem", value, &size));
  EXPECT_STREQ(value, "1024");
  // Large or odd values never wrap into the reserve of the small session.
  for (const char* odd : {"99999999999999", "4194304", "junk", ""}) {
    ASSERT_TRUE(WriteOption(3, kIndexKey, "ReservedMem", odd));
    Add("beta");
    const CException e = Raised([&] { corpus->IndexUpdate().UpdateIndex(nullptr, 0); });
    EXPECT_EQ(e.GetType(), 0) << odd << ": " << e.GetMessage() << " at " << e.GetPosition();
  }
}

// The oracle: random records of a vocabulary, some at levels, indexed,
// committed, then partly rewritten and deleted and indexed again; after each
// commit every word's stored postings equal those of a plain inverted index.
class IndexOracle : public IndexUpdate {
 protected:
  void TearDown() override {
    CFastHeap::SetBudgetForTesting(0);
    IndexUpdate::TearDown();
  }

  // `spills`: the first update is expected to spill (its session replays a
  // spill file, stage "SI-").
  void Run(const std::vector<std::string>& vocabulary, int records, unsigned longest,
           bool spills = false) {
    const SCrpID levels[] = {AddLevel("Part"), AddLevel("Chapter")};
    Commit();
    std::mt19937 random(18);
    std::map<IdKey, std::vector<std::string>> texts;  // by record id
    std::vector<SCrpID> ids;
    auto randomText = [&] {
      std::vector<std::string> words(random() % longest);
      // Some words are far more common than others.
      for (auto& w : words) w = vocabulary[random() % (vocabulary.size() / (random() % 3 + 1))];
      return words;
    };
    auto join = [](const std::vector<std::string>& words) {
      std::string s;
      for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
      return s;
    };
    auto addRandom = [&] {
      const auto words = randomText();
      const int level = static_cast<int>(random() % 3);
      const SCrpID id = Add(join(words), level < 2 ? &levels[level] : nullptr);
      texts[Key(id)] = words;
      ids.push_back(id);
    };
    auto check = [&](const char* round) {
      SCOPED_TRACE(round);
      std::map<std::string, Postings> oracle;
      std::vector<std::pair<CTumbler, IdKey>> order;
      for (const auto& [key, words] : texts) order.push_back({TumblerOf(IdOf(key)), key});
      std::sort(order.begin(), order.end(),
                [](const auto& x, const auto& y) { return x.first.Compare(y.first) < 0; });
      for (const auto& [tumbler, key] : order) {
        std::map<std::string, std::vector<uint32_t>> here;
        const auto& words = texts[key];
        for (size_t i = 0; i < words.size(); ++i) here[words[i]].push_back(i + 1);
        for (const auto& [word, positions] : here) {
          Postings& p = oracle[word];
          p.records.push_back(tumbler);
          p.frequencies.push_back(static_cast<uint16_t>(positions.size()));
          p.offsets.push_back(positions);
        }
      }
      int wrong = 0;
      for (const auto& word : vocabulary) {
        Postings stored;
        const bool has = Stored(word, &stored);
        const auto it = oracle.find(word);
        if (it == oracle.end()) {
          EXPECT_FALSE(has) << word << ": " << Describe(stored);
          wrong += has;
        } else {
          EXPECT_TRUE(stored == it->second)
              << word << "\n stored " << Describe(stored) << "\n wanted " << Describe(it->second);
          wrong += !(stored == it->second);
        }
        if (wrong > 5) break;
      }
    };

    for (int i = 0; i < records; ++i) addRandom();
    Recorder recorder;
    recorder.stepClock = true;
    corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data());
    EXPECT_EQ(recorder.SawPrefix("SI-"), spills);
    Commit();
    check("first commit");

    for (int i = 0; i < records / 3; ++i) {
      const SCrpID id = ids[random() % ids.size()];
      if (!texts.count(Key(id))) continue;
      if (random() % 3 == 0) {
        Delete(id);
        texts.erase(Key(id));
      } else {
        const auto words = randomText();
        Rewrite(id, join(words));
        texts[Key(id)] = words;
      }
    }
    for (int i = 0; i < records / 6; ++i) addRandom();
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
    check("second commit");
  }
};

TEST_F(IndexOracle, SmallVocabulary) {
  Run({"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay", "kiwi", "lynx"}, 60,
      30);
}

// Many distinct words in a heap far too small for them: the session spills
// and makes several passes, and the stored postings are the same.
TEST_F(IndexOracle, ManyWordsInATinyHeap) {
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 6000; ++i) {
    std::string w = "w";
    for (int n = i; n; n /= 26) w += static_cast<char>('a' + n % 26);
    vocabulary.push_back(w);
  }
  CFastHeap::SetBudgetForTesting(400 * 1024);
  Run(vocabulary, 240, 120, true);
}

// An update stopped while its session spills to disk abandons the session:
// none of its temporary files stays, and the next update indexes the same
// records.
TEST_F(IndexOracle, StoppedSpillingUpdateLeavesNoTemporaryFiles) {
  char folder[] = "/tmp/ndxtestXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_TRUE(WriteOption(3, kIndexKey, "TempPath", folder));
  struct Cleanup {
    const char* folder;
    ~Cleanup() {
      DeleteOption(3, kIndexKey, "TempPath");
      std::filesystem::remove_all(folder);
    }
  } cleanup{folder};
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  std::string text;
  for (int i = 0; i < 4000; ++i) text += " x" + std::to_string(i * 7919);
  for (int i = 0; i < 8; ++i) Add(text + " common");
  CFastHeap::SetBudgetForTesting(400 * 1024);
  Recorder recorder;
  recorder.stepClock = true;
  recorder.stopPrefix = "SI-";
  const CException e =
      Raised([&] { corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, recorder.Data()); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_TRUE(recorder.SawPrefix("SI-"));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(Waiting(), 8u);
  Recorder again;
  again.stepClock = true;
  corpus->IndexUpdate().UpdateIndex(&Recorder::Proc, again.Data());
  EXPECT_TRUE(files().empty());
  Commit();
  Postings p;
  ASSERT_TRUE(Stored("common", &p));
  EXPECT_EQ(p.records.size(), 8u);
}

}  // namespace
