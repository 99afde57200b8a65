// Optimizing real corpus files: the handle queues of the record copy, the
// percentages and the report texts, the options, the stages as a whole on a
// corpus with headings on three levels (every record finds its own text, the
// copy confirms), recompression, renumbering, the refusals and a cancelled
// or failed run that leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/optimizehandles.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/bptree.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;

using corpus_test::Outcome;

// Test ids are built from one plain number, so a level, a record and its handle can be worked out
// from the same counter.
SCrpID Id(uint32_t n) { return SCrpID(n); }
// The page is derived so that it differs from one small n to the next and is not zero: n = 501
// gives page 1504 and slot 1. The slot repeats after 500 entries, so the page is what tells two
// records' handles apart.
VHANDLE Handle(uint32_t n) { return VHANDLE{n * 3 + 1, static_cast<uint16_t>(n % 500), 0}; }

// --- The handle queues -------------------------------------------------------------------

class HandleQueues : public corpusfile_test::CorpusTest {};

// Levels of different lengths, one block, a block exactly full and many
// blocks, read back interleaved: every record gets its own entry.
TEST_F(HandleQueues, EveryLevelGivesItsEntriesBackInOrder) {
  // The lengths are tied to the block size, so the edge cases stay edge cases if the constant
  // changes. With at least seven entries to a block they start 1, 1, 6, 1 and 1 blocks, 10 in all.
  const unsigned per = CVHandleStorage::kEntriesPerBlock;
  const std::vector<uint32_t> lengths = {3, per, 5 * per + 7, 1, per - 1};
  CVHandleStorage queues;
  // One more level than is used below. The number given to Construct is the limit that NewLevel
  // enforces, as the last check of the next test shows with a limit of one.
  queues.Construct(static_cast<unsigned>(lengths.size()) + 1);
  // The record number runs on across the levels instead of starting again at each, so an entry
  // handed out from the wrong level's queue cannot pass for the right one.
  uint32_t next = 1;
  std::vector<std::vector<uint32_t>> records(lengths.size());
  for (size_t level = 0; level < lengths.size(); ++level) {
    queues.NewLevel(Id(1000 + static_cast<uint32_t>(level)));
    for (uint32_t i = 0; i < lengths[level]; ++i, ++next) {
      // The third argument is the text level kept beside the handle. It takes the values 0, 1 and
      // 2 in turn, so neighbouring entries differ in it.
      queues.WriteVHandle(Id(next), Handle(next), static_cast<uint16_t>(next % 3));
      records[level].push_back(next);
    }
  }
  // The flush has to come after the last write and before the first read: levels whose last block
  // is only partly filled, such as the one with a single entry, are counted as written blocks just
  // below.
  queues.WriteFlush();
  // Blocks: one per started block of each level.
  uint32_t blocks = 0;
  // Division rounded up: a level of exactly one full block counts 1, not 2, and one of 5 * per + 7
  // entries counts 6 when a block holds at least seven.
  for (uint32_t n : lengths) blocks += (n + per - 1) / per;
  EXPECT_EQ(queues.BlocksWritten(), blocks);

  std::vector<size_t> at(lengths.size(), 0);
  // The loop ends after a pass in which no level had an entry left. The short levels run dry early
  // and are skipped while the long one is still being read.
  for (bool more = true; more;) {
    more = false;
    for (size_t level = 0; level < lengths.size(); ++level) {
      // Take one, two or three at a time from each level in turn.
      for (size_t k = 0; k <= level % 3 && at[level] < records[level].size(); ++k) {
        // The post-increment moves this level's own cursor. A queue gives its entries back in the
        // order written, so the numbers must be asked for in that order too.
        const uint32_t n = records[level][at[level]++];
        // 9 lies outside the 0 to 2 that were written, so a read that leaves the output untouched
        // fails the comparison below.
        uint16_t textLevel = 9;
        const VHANDLE h = queues.ReadVHandle(Id(1000 + static_cast<uint32_t>(level)), Id(n),
                                             &textLevel);
        // Fatal checks, because once one entry is out of step the later reads of that queue would
        // fail as well and bury the first mismatch.
        ASSERT_EQ(h.page, Handle(n).page) << "record " << n;
        ASSERT_EQ(h.slot, Handle(n).slot);
        ASSERT_EQ(textLevel, n % 3);
        more = true;
      }
    }
  }
}

// The queues check what they are asked against what they hold: a wrong request raises an exception
// at the handle place instead of returning some handle. The copy depends on this, since a wrong
// handle would give a record another record's text.
TEST_F(HandleQueues, AnEntryOfAnotherRecordAnUnknownLevelOrAnEmptyQueueFail) {
  struct Case {
    const char* name;
    std::function<void(CVHandleStorage&)> take;
  };
  const Case cases[] = {
      {"another record's entry",
       [](CVHandleStorage& q) {
         uint16_t l;
         // The next entry of level 100 was written for record 1, so asking for record 2 must fail
         // although the level exists and is not empty.
         q.ReadVHandle(Id(100), Id(2), &l);
       }},
      {"an unknown level",
       [](CVHandleStorage& q) {
         uint16_t l;
         // Only level 100 was announced with NewLevel, so there is no queue to look in, even
         // though record 1 does have an entry elsewhere.
         q.ReadVHandle(Id(999), Id(1), &l);
       }},
      {"a queue taken empty",
       [](CVHandleStorage& q) {
         uint16_t l;
         q.ReadVHandle(Id(100), Id(1), &l);
         // The first read takes the single entry and must succeed. The second one meets an empty
         // queue and is the call expected to raise.
         q.ReadVHandle(Id(100), Id(1), &l);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVHandleStorage queues;
    queues.Construct(2);
    queues.NewLevel(Id(100));
    queues.WriteVHandle(Id(1), Handle(1), 1);
    queues.WriteFlush();
    // The queues are built anew for each case and filled outside Outcome, so an exception raised
    // while filling them is not taken for the expected one.
    const CException e = Outcome([&] { c.take(queues); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceOptimizeHandles) << e.GetMessage();
  }
  // More levels than made room for.
  CVHandleStorage queues;
  // Room for one level: the first NewLevel fits exactly and the second goes over the limit.
  queues.Construct(1);
  queues.NewLevel(Id(1));
  EXPECT_EQ(Outcome([&] { queues.NewLevel(Id(2)); }).GetPosition(), kPlaceOptimizeHandles);
}

TEST_F(HandleQueues, TheTemporaryFileIsPrivateAndGoesWithTheQueues) {
  std::string path;
  {
    CVHandleStorage queues;
    queues.Construct(1);
    // The path is copied into a string that outlives the queues, because the file is looked for
    // again after they are destroyed.
    path = queues.GetPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).extension(), ".OPT");
    // The mask keeps the read, write and execute bits of owner, group and others. What is left
    // must be exactly read and write for the owner, so nobody else may read the handles.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(fs::exists(path));
  CVHandleStorage none;
  // With no levels no file is made, and GetPath gives an empty string, not a null pointer.
  none.Construct(0);
  EXPECT_STREQ(none.GetPath(), "");
}

// --- Percentages and report texts --------------------------------------------------------

TEST(OptimizeProgress, PercentagesFollowTheRows) {
  // The row picks one of three progress tables, the stage a step in it, and the fraction how far
  // that step has got. Row 0, stage 3 runs from 3 to 46, so a fraction of 0.5 gives 3 + 21.5 =
  // 24.5, cut down to 24. Out of range input is clamped: row 7 answers like row 2, a fraction of
  // 2.0 like 1, and stage -1 gives 0.
  struct Case {
    int row, stage;
    double fraction;
    int percent;
  };
  const Case cases[] = {
      {0, 0, 0, 0},      {0, 3, 0, 3},      {0, 3, 0.5, 24},  {0, 3, 1, 46},
      {1, 3, 1, 69},     {2, 3, 1, 68},     {2, 12, 1, 99},   {0, 13, 1, 100},
      {1, 8, 0.5, 85},   {7, 3, 1, 68},     {0, 3, 2.0, 46},  {0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CCorpusOptimize::_GetPercentDone(c.row, c.stage, c.fraction), c.percent)
        << c.row << "/" << c.stage << "/" << c.fraction;
  }
  int value = 7;
  // The value is changed in place through a reference, with both limits allowed: 7 becomes 2 and
  // -3 becomes 0.
  CCorpusOptimize::CheckRange(value, 0, 2);
  EXPECT_EQ(value, 2);
  value = -3;
  CCorpusOptimize::CheckRange(value, 0, 2);
  EXPECT_EQ(value, 0);
}

struct Call {
  unsigned percent;
  std::string text;
};

// Collects the progress reports of a run and can cancel it at a chosen one. Its address travels
// through the callback's integer argument, so a recorder must stay alive and in place until the
// run is over.
struct Recorder {
  std::vector<Call> calls;
  // Zero-based index of the report to answer with a cancel: 0 stops at the first, 5 at the sixth.
  // SIZE_MAX is not reached, so by default nothing is cancelled.
  size_t cancelAt = SIZE_MAX;
  static int Proc(intptr_t data, unsigned percent, const char* text) {
    auto* self = reinterpret_cast<Recorder*>(data);
    self->calls.push_back(Call{percent, text ? text : ""});
    // The report has already been stored, so size() - 1 is its own index, and a cancelled report
    // still shows up in calls. Zero tells the run to stop, any other answer to go on.
    return self->calls.size() - 1 == self->cancelAt ? 0 : 1;
  }
  // The stage tags in order of their first report.
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const Call& c : calls) {
      const std::string tag = c.text.substr(0, c.text.find(':'));
      // Only neighbouring repeats are merged. A tag that returns after others is listed again,
      // which is why OPT stands both first and last in the list of a complete run.
      if (tags.empty() || tags.back() != tag) tags.push_back(tag);
    }
    return tags;
  }
};

TEST(OptimizeProgress, TextsCountInThreeGroupsAndAZeroAnswerCancels) {
  Recorder recorder;
  OptimizeParam p;
  p.callback = Recorder::Proc;
  p.callbackData = reinterpret_cast<intptr_t>(&recorder);
  // An interval of zero turns the throttle off. Otherwise the second of the two reports sent right
  // after each other would be dropped.
  OptimizeStatusIntervalForTests(0);
  CCorpusOptimize::_Status("OPT-RD", 5, p, 1234567);
  CCorpusOptimize::_Status("OPT", 7, p, 0);
  ASSERT_EQ(recorder.calls.size(), 2u);
  // The count is padded with zeros to nine digits and split into threes, so 1234567 reads
  // 001-234-567.
  EXPECT_EQ(recorder.calls[0].text, "OPT-RD: 001-234-567");
  EXPECT_EQ(recorder.calls[0].percent, 5u);
  EXPECT_EQ(recorder.calls[1].text, "OPT: 000-000-000");
  // Throttled: a second report within the interval is dropped, 100 % never.
  OptimizeStatusIntervalForTests(3600u * 1000000u);
  CCorpusOptimize::_Status("OPT", 8, p, 0);
  CCorpusOptimize::_Status("OPT", 100, p, 0);
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[2].percent, 100u);
  // Three reports have been stored, so the next one has index 3 and is answered with zero. It is
  // sent at 100 percent because the long interval still in force would drop a lower one before the
  // callback saw it.
  recorder.cancelAt = 3;
  const CException e = Outcome([&] { CCorpusOptimize::_Status("OPT", 100, p, 0); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceOptimizeCancelled);
  // The interval outlives this test, so the usual value is put back for the tests that follow in
  // the same process.
  OptimizeStatusIntervalForTests(500000);
  // No callback: nothing.
  OptimizeParam quiet;
  // Even the final report, which the throttle lets through, must do nothing when there is no
  // callback to call.
  CCorpusOptimize::_Status("OPT", 100, quiet, 0);
}

// --- Whole runs --------------------------------------------------------------------------

struct StoredRecord {
  // Everything a copy must keep about a record. Records fills these from the file, so two lists
  // taken from different corpora can be compared row by row.
  CTumbler tumbler;
  SCrpID id;
  SCrpID level;
  uint16_t compression;
  std::string text;
};

// Fixture for complete runs: Make builds and confirms a source, Optimize takes a snapshot of its
// records and runs the copy, and the tests compare that snapshot with what Records reads from the
// target.
class Optimizing : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    // With the throttle off each report reaches the recorder. The tests on tags, first percentages
    // and cancelling at a given report would depend on the speed of the machine otherwise.
    OptimizeStatusIntervalForTests(0);
  }
  void TearDown() override {
    OptimizeStatusIntervalForTests(500000);
    CorpusTest::TearDown();
  }

  // A corpus of `compression` with levels Part, Chapter and Section and
  // records under headings of all three and plain ones between them,
  // indexed and committed.
  std::string Make(uint16_t compression = 1, int records = 40) {
    const std::string path = Path("SOURCE.CRP");
    // A test that builds a source more than once would otherwise meet the file left by the earlier
    // call.
    fs::remove(path);
    ScopedCorpus corpus;
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS;
    options.compression = compression;
    corpus->Create(path.c_str(), nullptr, &options);
    std::vector<SCrpID> levels;
    for (const char* name : {"Part", "Chapter", "Section"}) {
      levels.push_back(corpus_test::AddLevel(corpus.get(), name));
    }
    tagCRPID field{}, count{};
    corpus->Fields()._FieldCreate("Author", CCorpus::kFieldClassField, 1, 0x01, 0, nullptr, &field,
                                  nullptr, 0);
    corpus->Fields()._FieldCreate("Count", CCorpus::kFieldClassField, 2, 0x02, 0, nullptr, &count,
                                  nullptr, 0);
    // The schema is committed first, and the records are then added in a shared writing session
    // instead of the creating one.
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    // An embedded object of several blocks and a corpus property.
    corpus->Resources().AddResource("Picture", "Logo", CCorpusResources::kResourceObject,
                                    Picture().data(), static_cast<uint32_t>(Picture().size()),
                                    nullptr, &m_object);
    // The length is that of the text without its terminating zero: 8 bytes.
    corpus->Resources().WriteResource("", "Title", CCorpusResources::kResourceCorpusProperty,
                                      "A corpus", 8);
    SCrpID last;
    for (int i = 0; i < records; ++i) {
      // The tests run in order, so the first match wins: 35 is divisible by 7 and by 5 and becomes
      // a Part heading, 15 a Chapter heading, 3 a Section heading, and 1 stays a plain record.
      // Record 0 is a Part heading, which the mismatch test at the end relies on.
      const int depth = i % 7 == 0 ? 1 : i % 5 == 0 ? 2 : i % 3 == 0 ? 3 : 0;
      // The heading text stands between the \x07 marks. A hex escape takes in as many hex digits
      // as follow it, so the title must not begin with a digit or a letter from A to F; the H here
      // ends the escape.
      std::string text = depth ? "\x07Heading " + std::to_string(i) + " level " +
                                     std::to_string(depth) + "\x07\x04"
                               : std::string();
      text += "body of record " + std::to_string(i) + " water";
      // Records 1, 7, 13 and so on. Each author value belongs to one record, while the counts
      // repeat: 1 for record 1, 3 for record 7, 1 again for record 13. The copy is therefore
      // tested with term sets of one and of several records.
      if (i % 6 == 1) {
        // A field value: the text between the field's marks.
        text += corpus_test::FieldMark(field, true) + "author" + std::to_string(i) +
                corpus_test::FieldMark(field, false) + corpus_test::FieldMark(count, true) +
                std::to_string(i % 4) + corpus_test::FieldMark(count, false);
      }
      if (i % 11 == 4) {
        // Records 4, 15, 26 and 37 grow by 12,390 bytes, more than the 4096-byte piece used by
        // Records, so their text has to be read back in several steps.
        for (int w = 0; w < 1500; ++w) text += " word" + std::to_string(w);
      }
      const tagCRPID* level = depth ? &levels[depth - 1] : nullptr;
      // Passing the previous record's id puts the new record right after it, so positions follow
      // the order of creation. The first record has no predecessor and passes null.
      last = corpus_test::AddRecord(corpus.get(), text, level, i == 0 ? nullptr : &last);
    }
    // The index is updated before the commit, so the source's term sets already list all its
    // records when a test copies it.
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    // The source is confirmed before any test uses it, so a damaged copy can be blamed on the
    // copying. The second call, for the message, runs only when the check fails.
    EXPECT_EQ(ConfirmFull(path).GetType(), 0) << ConfirmFull(path).GetMessage();
    return path;
  }

  // Every record by position with its text.
  static std::vector<StoredRecord> Records(CCorpus* corpus) {
    std::vector<StoredRecord> out;
    CTransaction* main = corpus->GetMainTransaction();
    CBRecord record(main);
    CInfoItemIterator it;
    // The iterator walks the position tree and reloads the same record object at each step, so the
    // fields must be copied out before moving on.
    it.Construct(&record, 1, 1, 0, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      StoredRecord r{record.m_tumbler, record.m_id, record.m_levelID, record.m_compressionLevel,
                     {}};
      // Texts packed at the seeded level can be unpacked only with the seed table of the corpus
      // they are in. The other levels are given no seed.
      const bool seeded = record.m_compressionLevel == kLZSeeded;
      CLZUnCompress text;
      text.Construct(main, kPartRecordText, record.m_hText, record.m_compressionLevel,
                     seeded ? corpus->Levels().GetTextCompSeed() : nullptr,
                     seeded ? corpus->Levels().GetTextCompSeedSize() : 0,
                     corpus->GetScratchTransaction());
      char piece[4096];
      // Read returns the number of bytes delivered and 0 at the end. Appending by that count keeps
      // zero bytes in the text.
      for (uint32_t n; (n = text.Read(piece, sizeof piece)) != 0;) r.text.append(piece, n);
      out.push_back(r);
    }
    return out;
  }

  // Opens the corpus read only in `corpus`.
  static void OpenReadOnly(ScopedCorpus& corpus, const std::string& path, uint16_t access = 0) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    // Set before Open, for the tests that look up words. The enciphered copy, of which only the
    // records are read, is opened without it.
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // Optimizes the corpus at `path` into `target`; the exception raised, or
  // one of code 0.
  CException Optimize(const std::string& path, const std::string& target,
                      const tagCRPOPTIMIZEOPTIONSA* options, Recorder* recorder = nullptr,
                      uint16_t access = 0, const std::function<void(CCorpus*)>& before = {}) {
    ScopedCorpus corpus;
    OpenReadOnly(corpus, path, access);
    // The hook runs on the open corpus before the snapshot and the run, which lets a test take
    // away rights first.
    if (before) before(corpus.get());
    // The snapshot is taken before the run and kept in the fixture, because the source is closed
    // again when this method returns.
    m_before = Records(corpus.get());
    const CException e = Outcome([&] {
      // Without a recorder both the callback and its data are null, so the run reports nothing and
      // cannot be cancelled.
      corpus->Optimizer().Optimize(target.c_str(), options, recorder ? Recorder::Proc : nullptr,
                                   reinterpret_cast<intptr_t>(recorder));
    });
    // Checked after failed runs too: whatever access the run takes on the source, it must hand
    // back the one the corpus was opened with.
    EXPECT_EQ(corpus->GetMainTransaction()->GetAccess(), access ? kAccessShared : kAccessReadOnly)
        << "the access is given back";
    return e;
  }

  // The corpus files of the test's folder, and what is made beside them.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Path("SOURCE.CRP")).parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("SOURCE", 0) == 0 || name.rfind("COPY", 0) == 0) names.push_back(name);
    }
    // The order in which a directory is listed is not defined, so the names are sorted before
    // being compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Confirms the corpus at `path` in full.
  static CException ConfirmFull(const std::string& path) {
    ScopedCorpus corpus;
    OpenReadOnly(corpus, path);
    return Outcome([&] { corpus->Confirmation().Confirm(0, nullptr, 0); });
  }

  static const std::vector<char>& Picture() {
    static const std::vector<char> picture = [] {
      std::vector<char> bytes(9000);
      // The i / 7 term shifts the pattern so that it does not simply repeat every 256 bytes, and a
      // block copied to the wrong place shows up. For i = 100 the sum is 314, stored as 58.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 3 + i / 7);
      return bytes;
    }();
    return picture;
  }

  // Rewritten by each call of Optimize, so it describes the source of the latest run.
  std::vector<StoredRecord> m_before;
  tagCRPID m_object{};
};

TEST_F(Optimizing, APlainCopyHoldsEveryRecordWithItsOwnTextAndConfirms) {
  const std::string source = Make();
  const std::string target = Path("COPY.CRP");
  Recorder recorder;
  const CException e = Optimize(source, target, nullptr, &recorder);
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();

  const std::vector<std::string> tags = {"OPT",    "OPT-YS", "OPT-RG", "OPT-RD", "OPT-LV",
                                         "OPT-HD", "OPT-FD", "OPT-RE", "OPT-TT", "OPT-LT",
                                         "OPT-DT", "OPT-CT", "OPT"};
  EXPECT_EQ(recorder.Tags(), tags);
  ASSERT_FALSE(recorder.calls.empty());
  EXPECT_EQ(recorder.calls.front().text, "OPT: 000-000-000");
  EXPECT_EQ(recorder.calls.front().percent, 0u);
  EXPECT_EQ(recorder.calls.back().text, "OPT: 000-000-000");
  EXPECT_EQ(recorder.calls.back().percent, 100u);
  // The percentage may stand still between reports but must not fall, also where one stage hands
  // over to the next.
  for (size_t i = 1; i < recorder.calls.size(); ++i) {
    ASSERT_GE(recorder.calls[i].percent, recorder.calls[i - 1].percent) << recorder.calls[i].text;
  }
  // Row 0: the records start at 3 %, the levels at 46 %.
  auto first = [&](const std::string& tag) {
    for (const Call& c : recorder.calls) {
      if (c.text.rfind(tag + ":", 0) == 0) return c.percent;
    }
    // 999 cannot be a percentage, so a stage that did not report at all fails the comparison.
    return 999u;
  };
  EXPECT_EQ(first("OPT-RD"), 3u);
  EXPECT_EQ(first("OPT-LV"), 46u);
  EXPECT_EQ(first("OPT-CT"), 98u);

  const CException confirmed = ConfirmFull(target);
  EXPECT_EQ(confirmed.GetType(), 0) << confirmed.GetMessage();
  ScopedCorpus copy;
  OpenReadOnly(copy, target);
  const std::vector<StoredRecord> after = Records(copy.get());
  ASSERT_EQ(after.size(), m_before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].tumbler, m_before[i].tumbler);
    EXPECT_EQ(after[i].id, m_before[i].id);
    EXPECT_EQ(after[i].level, m_before[i].level);
    EXPECT_EQ(after[i].compression, m_before[i].compression);
    EXPECT_EQ(after[i].text, m_before[i].text);
  }
  // The schema came along: the field, the levels, the text terms.
  tagCRPID field{};
  EXPECT_TRUE(copy->Fields()._FieldIDGet("Author", CCorpus::kFieldClassField, &field));
  EXPECT_EQ(copy->Levels().GetMaxLevelDepth(), 4);
  CSmartSet* water = copy->GetTextTermSet(copy->GetTextID(), "water");
  ASSERT_NE(water, nullptr);
  // The word water is in the text of each record Make writes, so its set must be as large as the
  // record list.
  EXPECT_EQ(water->GetCount(), after.size());
  // The set returned by GetTextTermSet belongs to the caller, here and in the lookups below.
  delete water;
  {
    ScopedCorpus original;
    OpenReadOnly(original, source);
    for (const char* word : {"author7", "author13"}) {
      CSmartSet* before = original->GetTextTermSet(&field, word);
      CSmartSet* author = copy->GetTextTermSet(&field, word);
      ASSERT_NE(author, nullptr);
      EXPECT_EQ(before->GetCount(), 1u) << word;
      EXPECT_EQ(author->GetCount(), 1u) << word;
      delete before;
      delete author;
    }
    // The original was opened after the copy. The copy is used again below, so it is made the
    // current corpus once more.
    copy.MakeCurrent();
  }
  // Every copied kind holds as many entries in each of its trees as in the
  // original.
  {
    ScopedCorpus original;
    OpenReadOnly(original, source);
    auto entries = [](CCorpus* c, YELLOW_NAME name) {
      std::vector<uint8_t> map(65536);
      CBPlusTree tree;
      tree.Construct(c->GetMainTransaction(), name);
      uint32_t items = 0;
      // A tree without a root is empty and counts as 0; its pages are not walked.
      if (tree.Root()) tree.GetPageUsage(map.data(), 1, 2, &items);
      return items;
    };
    for (YELLOW_NAME name : {kTreeRecordByPosition, kTreeRecordByID, kTreeLevel,
                             kTreeHeadingByLevel, kTreeHeading, kTreeFieldByName, kTreeFieldByID,
                             kTreeResourceByName, kTreeResourceByID, kTreeTextTerm, kTreeLongTerm,
                             kTreeContainer}) {
      // Without this check two empty trees would agree and the comparison would prove nothing.
      EXPECT_GT(entries(original.get(), name), 0u) << "tree " << name;
      EXPECT_EQ(entries(copy.get(), name), entries(original.get(), name)) << "tree " << name;
    }
    copy.MakeCurrent();
  }
  // The object and the property read back whole.
  std::vector<char> data(Picture().size() + 10);
  uint32_t count = 0;
  copy->Resources().ReadResource(&m_object, data.data(), static_cast<uint32_t>(data.size()),
                                 &count);
  data.resize(count);
  EXPECT_TRUE(data == Picture());
  // Only the copy is new in the folder.
  EXPECT_EQ(Files(), (std::vector<std::string>{"COPY.CRP", "SOURCE.CRP"}));
}

TEST_F(Optimizing, ChoiceOneRecompressesASeededCorpusAtLevelOne) {
  const std::string source = Make(2);
  const std::string target = Path("COPY.CRP");
  tagCRPOPTIMIZEOPTIONSA options{};
  options.size = sizeof options;
  options.flags = SRV_OPTIMIZE_COMPRESSION;
  options.compression = 1;
  Recorder recorder;
  ASSERT_EQ(Optimize(source, target, &options, &recorder).GetType(), 0);
  EXPECT_EQ(recorder.Tags().size(), 13u);
  // Makes sure the case is a real one: if the source held no seeded text, the check that the copy
  // has none would pass for nothing.
  ASSERT_TRUE(std::any_of(m_before.begin(), m_before.end(),
                          [](const StoredRecord& r) { return r.compression == kLZSeeded; }));
  ScopedCorpus copy;
  OpenReadOnly(copy, target);
  // Starts at a value that differs from the expected 1, so a lookup that does not fill it in is
  // noticed.
  uint32_t level = 9;
  ASSERT_TRUE(CTransactionRegistry(copy->GetMainTransaction())
                  .RegistryLongRetrieve("__Compression", &level, 1));
  EXPECT_EQ(level, 1u);
  const std::vector<StoredRecord> after = Records(copy.get());
  ASSERT_EQ(after.size(), m_before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Rules out the seeded level only, since a single record may be stored at another level than
    // the corpus default.
    EXPECT_NE(after[i].compression, kLZSeeded) << i;
    EXPECT_EQ(after[i].text, m_before[i].text) << i;
  }
  EXPECT_EQ(ConfirmFull(target).GetType(), 0);
}

TEST_F(Optimizing, AnEncipheredCopyOpensWithItsPassPhraseOnly) {
  const std::string source = Make(1, 12);
  const std::string target = Path("COPY.CRP");
  tagCRPOPTIMIZEOPTIONSA options{};
  options.size = sizeof options;
  options.flags = SRV_OPTIMIZE_ENCIPHER;
  options.cipherType = 2;
  std::strcpy(options.passPhrase, "a long secret");
  ASSERT_EQ(Optimize(source, target, &options).GetType(), 0);
  EXPECT_STREQ(options.passPhrase, "a long secret") << "the caller's record is left alone";
  {
    // The first attempt gives no pass phrase and must raise. The second, on a fresh corpus object,
    // gives the right one and must read back all the texts.
    ScopedCorpus closed;
    tagCRPOPENOPTIONSA open{};
    open.size = sizeof open;
    const CException refused = Outcome([&] { closed->Open(target.c_str(), &open, nullptr, 0); });
    EXPECT_NE(refused.GetType(), 0);
  }
  ScopedCorpus copy;
  tagCRPOPENOPTIONSA open{};
  open.size = sizeof open;
  std::strcpy(open.passPhrase, "a long secret");
  copy->Open(target.c_str(), &open, nullptr, 0);
  const std::vector<StoredRecord> after = Records(copy.get());
  ASSERT_EQ(after.size(), m_before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].text, m_before[i].text) << i;
}

// A table rebuilt from the words and texts: the copy's texts are seeded
// with it, read back as before, and the run reports on the third row.
TEST_F(Optimizing, ARebuiltTableSeedsTheCopysTexts) {
  const std::string source = Make(1);
  const std::string target = Path("COPY.CRP");
  tagCRPOPTIMIZEOPTIONSA options{};
  options.size = sizeof options;
  options.flags = SRV_OPTIMIZE_COMPRESSION;
  options.compression = 2;
  options.rebuildMode = 7;  // clamped to 2
  Recorder recorder;
  const CException e = Optimize(source, target, &options, &recorder);
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
  auto first = [&](const std::string& tag) {
    for (const Call& c : recorder.calls) {
      if (c.text.rfind(tag + ":", 0) == 0) return c.percent;
    }
    return 999u;
  };
  // The plain copy reaches this stage at 46 percent. On the third row the record copy ends at 68,
  // so the value shows which progress table the run took.
  EXPECT_EQ(first("OPT-LV"), 68u);
  EXPECT_EQ(ConfirmFull(target).GetType(), 0);
  ScopedCorpus copy;
  OpenReadOnly(copy, target);
  // A stream whose page is 0 is not there, so a page other than 0 means the table was written to
  // the copy.
  EXPECT_FALSE(copy->GetMainTransaction()->GetStream(1).page == 0) << "the copy has a table";
  const std::vector<StoredRecord> after = Records(copy.get());
  ASSERT_EQ(after.size(), m_before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].text, m_before[i].text) << i;
  EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                          [](const StoredRecord& r) { return r.compression == kLZSeeded; }));
}

TEST_F(Optimizing, OptionsSetTheLevelsTheRebuildModeAndTheRow) {
  struct Case {
    uint16_t flags, compression, rebuild;
    // Without the compression flag the two choices are ignored, as the renumbering case shows with
    // 2 and 2. With it, a level of 9 is cut to 2, and rebuild modes 7 and 0xFFFF become 2 and 0.
    // Choosing the corpus's own level 1 gives no recompression and drops the rebuild mode. The row
    // is 0 for no recompression, 1 with it and 2 when a table is rebuilt as well.
    uint16_t newLevel, rebuildMode, recompress, row;
  };
  // The corpus is of level 1.
  const Case cases[] = {
      {0, 0, 0, 1, 0, 0, 0},
      {SRV_OPTIMIZE_COMPRESSION, 1, 2, 1, 0, 0, 0},
      {SRV_OPTIMIZE_COMPRESSION, 0, 0, 0, 0, 1, 1},
      {SRV_OPTIMIZE_COMPRESSION, 2, 0, 2, 0, 1, 1},
      {SRV_OPTIMIZE_COMPRESSION, 9, 1, 2, 1, 1, 2},
      {SRV_OPTIMIZE_COMPRESSION, 2, 7, 2, 2, 1, 2},
      {SRV_OPTIMIZE_COMPRESSION, 2, 0xFFFF, 2, 0, 1, 1},
      {SRV_OPTIMIZE_RENUMBER, 2, 2, 1, 0, 0, 0},
  };
  // Two records are enough, because only the options are parsed against this corpus and nothing is
  // copied.
  const std::string source = Make(1, 2);
  ScopedCorpus corpus;
  OpenReadOnly(corpus, source);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << "/" << c.compression << "/" << c.rebuild);
    tagCRPOPTIMIZEOPTIONSA options{};
    options.flags = c.flags;
    options.compression = c.compression;
    options.rebuildMode = c.rebuild;
    OptimizeParam p;
    CCorpusOptimize::_ParseOptions(*corpus.get(), &options, p);
    EXPECT_EQ(p.oldLevel, 1);
    EXPECT_EQ(p.newLevel, c.newLevel);
    EXPECT_EQ(p.rebuildMode, c.rebuildMode);
    EXPECT_EQ(p.recompress, c.recompress);
    EXPECT_EQ(p.progressRow, c.row);
    EXPECT_EQ(p.renumber, (c.flags & SRV_OPTIMIZE_RENUMBER) ? 1 : 0);
  }
  tagCRPOPTIMIZEOPTIONSA options{};
  options.flags = SRV_OPTIMIZE_ENCIPHER | SRV_OPTIMIZE_EXPORTTABLE;
  options.cipherType = 2;
  std::strcpy(options.passPhrase, "secret");
  OptimizeParam p;
  CCorpusOptimize::_ParseOptions(*corpus.get(), &options, p);
  EXPECT_EQ(p.encipher, 1);
  EXPECT_EQ(p.cipherType, 2);
  EXPECT_EQ(p.passPhrase, options.passPhrase);
  EXPECT_EQ(p.exportOnly, 1);
}

// Records placed each before the one made last have positions squeezed
// into two levels; renumbered, they are 1 to N in their old order, and every
// stored record set (the universe, the level sets, the terms' sets) lists
// the new positions.
TEST_F(Optimizing, RenumberingGivesOneLevelPositionsInTheOldOrder) {
  const std::string source = Path("SOURCE.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(source.c_str(), nullptr, nullptr);
    const SCrpID chapter = corpus_test::AddLevel(corpus.get(), "Chapter");
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    ASSERT_TRUE(corpus->ChangeAccess(kAccessShared));
    SCrpID first = corpus_test::AddRecord(corpus.get(), "\x07Start\x07\x04 water", &chapter);
    // Each new record goes right after the first: between it and the one
    // made before.
    for (int i = 0; i < 12; ++i) {
      // The anchor stays the first record, so the final order is the first record, then 11, 10 and
      // so on down to 0. The gap after the first shrinks with each insertion until a second
      // position level is needed.
      corpus_test::AddRecord(corpus.get(), "water " + std::to_string(i),
                             i % 4 == 0 ? &chapter : nullptr, &first);
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  tagCRPOPTIMIZEOPTIONSA options{};
  options.flags = SRV_OPTIMIZE_RENUMBER;
  const std::string target = Path("COPY.CRP");
  ASSERT_EQ(Optimize(source, target, &options).GetType(), 0);
  // Renumbering would have nothing to prove if the source still had one-level positions
  // throughout, so at least one deeper position is required.
  ASSERT_TRUE(std::any_of(m_before.begin(), m_before.end(),
                          [](const StoredRecord& r) { return r.tumbler.Depth() > 1; }));
  EXPECT_EQ(ConfirmFull(target).GetType(), 0);

  ScopedCorpus copy;
  OpenReadOnly(copy, target);
  const std::vector<StoredRecord> after = Records(copy.get());
  ASSERT_EQ(after.size(), m_before.size());
  std::vector<CTumbler> positions;
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(after[i].tumbler.Depth(), 1);
    EXPECT_EQ(after[i].tumbler[0], i + 1);
    EXPECT_EQ(after[i].id, m_before[i].id);
    EXPECT_EQ(after[i].text, m_before[i].text);
    positions.push_back(after[i].tumbler);
  }
  auto members = [](CBasicSet* set) {
    std::vector<CTumbler> out;
    for (uint32_t i = 0; i < set->GetCount(); ++i) {
      CTumbler t;
      set->ReadAt(i, &t);
      out.push_back(t);
    }
    return out;
  };
  CSmartSet* universe = copy->Sets().GetUniverseSet();
  // The sets are compared member by member and in order, so a set left with old positions or out
  // of sequence fails even if its size is right.
  EXPECT_EQ(members(universe), positions);
  delete universe;
  CSmartSet* water = copy->GetTextTermSet(copy->GetTextID(), "water");
  EXPECT_EQ(members(water), positions);
  delete water;
  // The chapter's records and its ids by record: each heading finds its
  // record again.
  tagCRPID chapter = copy->Levels()._LevelIDGet("Chapter");
  // A level set is handed back through _ReleaseLevelSet and is not deleted like the term sets
  // above.
  CSmartSet* headings = copy->Sets()._GetLevelSet(&chapter);
  std::vector<CTumbler> expected;
  for (size_t i = 0; i < after.size(); ++i) {
    // The expected set is worked out from the copied records themselves. The chapter records are
    // the first one and numbers 8, 4 and 0, which now stand at positions 1, 5, 9 and 13.
    if (after[i].level == SCrpID(chapter)) expected.push_back(after[i].tumbler);
  }
  EXPECT_EQ(members(headings), expected);
  copy->Sets()._ReleaseLevelSet(&chapter, headings);
  for (const StoredRecord& r : after) {
    if (r.level.IsNull()) continue;
    CTumbler end;
    // The range itself is not compared. What matters is that looking up a heading by its new
    // position does not raise.
    EXPECT_EQ(Outcome([&] { copy->Headings()._GetLevelRange(r.tumbler, end); }).GetType(), 0);
  }
}

TEST_F(Optimizing, RefusalsComeBeforeAnyFileIsMade) {
  const std::string source = Make(1, 3);
  const std::string target = Path("COPY.CRP");
  struct Case {
    const char* name;
    uint16_t access;
    std::function<void(CCorpus*)> before;
    // Index of the report to cancel, passed on to the recorder; SIZE_MAX in the cases that must
    // fail for another reason.
    size_t cancelAt;
    uint16_t place;
  };
  const Case cases[] = {
      {"no full access", 0,
       [](CCorpus* c) { c->SetSessionRights(1, nullptr, 0); }, SIZE_MAX, kPlaceOptimizeNoRight},
      {"edits kept apart", 2, nullptr, SIZE_MAX, kPlaceOptimizeChanges},
      {"cancelled at the first report", 0, nullptr, 0, kPlaceOptimizeCancelled},
      {"cancelled in the record copy", 0, nullptr, 5, kPlaceOptimizeCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.cancelAt = c.cancelAt;
    const CException e = Optimize(source, target, nullptr, &recorder, c.access, c.before);
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    // Checked in each case, so a run stopped during the record copy must also have removed the
    // file it had begun.
    EXPECT_EQ(Files(), std::vector<std::string>{"SOURCE.CRP"});
  }
  // A shadow of the corpus is a replica.
  const std::string shadow = Path("SOURCE-SHADOW.CRP");
  {
    // The inner scope closes both the master and the shadow before the shadow is opened again as a
    // source.
    ScopedCorpus master;
    OpenReadOnly(master, source);
    ScopedCorpus made;
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = SRV_CREATE_SHADOW;
    made->Create(shadow.c_str(), master.get(), &options);
    made->Commit(nullptr, 0, kAccessReadOnly);
  }
  const CException replica = Optimize(shadow, target, nullptr);
  EXPECT_EQ(replica.GetType(), 1);
  EXPECT_EQ(replica.GetPosition(), kPlaceOptimizeReplica) << replica.GetMessage();
  EXPECT_NE(std::string(replica.GetMessage()).find("Optimizing"), std::string::npos)
      << replica.GetMessage();
  // Removed here because its name begins with SOURCE and would otherwise turn up in the file list
  // checked below.
  fs::remove(shadow);
  // The target is the open source itself.
  const CException self = Optimize(source, source, nullptr);
  EXPECT_EQ(self.GetPosition(), kPlaceOptimizeTarget) << self.GetMessage();
  EXPECT_EQ(Files(), std::vector<std::string>{"SOURCE.CRP"});
  // Being named as its own target must leave the source untouched, so it is confirmed in full once
  // more.
  EXPECT_EQ(ConfirmFull(source).GetType(), 0);
}

// A heading whose record stands at another level: the run fails rather
// than give the records other records' texts, and leaves no file.
TEST_F(Optimizing, AHeadingThatDoesNotMatchItsRecordFailsTheRun) {
  const std::string source = Make(1, 10);
  {
    // Record 0 is a Part heading: its record item now names the Section
    // level, its heading items still the Part level.
    CPageFileView* view = Open(source, kCrpOpenExclusiveRecorded);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, "tester", 0, kAccessExclusive, 0);
    auto corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    corpus->AttachMainTransaction(main, false);
    // Makes this hand-built corpus the current one while its items are read and changed.
    CACurrentCorpusItems current(corpus->GetItems());
    main->StartSubTransaction();
    CBRecord record(main);
    CInfoItemIterator it;
    it.Construct(&record, 1, 1, 0, kSeqFirst);
    ASSERT_NE(it.Current(), nullptr);
    ASSERT_FALSE(record.m_levelID.IsNull());
    // A second item is loaded for the change, so the one the iterator is standing on keeps its
    // values.
    CBRecord changed(main);
    changed.m_tumbler = record.m_tumbler;
    ASSERT_TRUE(changed.Retrieve(1));
    changed.m_levelID.Increment();
    changed.m_levelID.Increment();
    changed.m_levelID.Increment();
    // Only the entry in the position tree is rewritten. The heading items are left as they were,
    // and that disagreement is what the run has to notice.
    CTransactionItems(main).logicalUpdate(changed.Tree(1), &changed, nullptr);
    main->Commit(nullptr, 0);
  }
  const CException e = Optimize(source, Path("COPY.CRP"), nullptr);
  EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
  // The failure comes from the handle queues, at the same place as a request that meets another
  // record's entry.
  EXPECT_EQ(e.GetPosition(), kPlaceOptimizeHandles) << e.GetMessage();
  EXPECT_EQ(Files(), std::vector<std::string>{"SOURCE.CRP"});
}

}  // namespace
