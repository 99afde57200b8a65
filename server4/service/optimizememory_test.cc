// Optimizing a corpus many times the size of a small page cache: the cache
// stays within its limits the whole run (the copy's changed pages go to its
// file as the write-back cache fills, the source's pages leave the read
// cache), memory does not grow with the record count, the record size or the
// number of headings, and the copy confirms and reads back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/optimizehandles.h"
#include "server4/service/record.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/page/pagecache.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;

// The cache's limits, in pages: well below the corpora made here.
constexpr uint32_t kCachePages = 24;
constexpr uint32_t kMaxWritePages = 12;
constexpr uint32_t kMinReadPages = 6;
constexpr uint32_t kMinWritePages = 6;
// What may be in memory besides the cache: locked pages (a tree's path, the
// pages being copied), the handle tables and the memory transactions'
// pages.
constexpr uint32_t kWorkingPages = 40;

struct Shape {
  const char* what;
  int records;
  int words;  // of body text per record
  int every;  // one record in `every` is a heading
};

// The write-back cache at each progress report of a run.
struct Watch {
  static int Proc(intptr_t self, unsigned, const char*) {
    Watch& w = *reinterpret_cast<Watch*>(self);
    ++w.reports;
    w.mostWritePages = std::max(w.mostWritePages, pagestore_test::Stats().writeCachePages);
    return 1;
  }
  int reports = 0;
  uint32_t mostWritePages = 0;
};

class OptimizingInASmallCache : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    // The limits go into the test's registry before the cache starts.
    for (const auto& [name, pages] :
         {std::pair<const char*, uint32_t>{"MaxCacheBytes", kCachePages},
          {"MaxWriteCacheBytes", kMaxWritePages},
          {"MinReadCacheBytes", kMinReadPages},
          {"MinWriteCacheBytes", kMinWritePages}}) {
      WriteOption(3, pagestore_test::kServerKey, name, std::to_string(pages * 4096).c_str());
    }
    CorpusTest::SetUp();
    OptimizeStatusIntervalForTests(0);
  }
  void TearDown() override {
    OptimizeStatusIntervalForTests(500000);
    CorpusTest::TearDown();
  }

  // A corpus of the shape with levels Part, Chapter and Section, indexed
  // and committed; its size in pages.
  uint64_t Make(const std::string& path, const Shape& shape) {
    fs::remove(path);
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    std::vector<SCrpID> levels;
    for (const char* name : {"Part", "Chapter", "Section"}) {
      levels.push_back(corpus_test::AddLevel(corpus.get(), name));
    }
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    SCrpID last;
    for (int i = 0; i < shape.records; ++i) {
      const int depth = i % shape.every == 0 ? 1 + (i / shape.every) % 3 : 0;
      std::string text = depth ? "\x07Heading " + std::to_string(i) + "\x07\x04" : std::string();
      for (int w = 0; w < shape.words; ++w) {
        text += "word" + std::to_string((i * 31 + w * 7) % 3000) + (w % 12 == 11 ? ". " : " ");
      }
      last = corpus_test::AddRecord(corpus.get(), text, depth ? &levels[depth - 1] : nullptr,
                                    i ? &last : nullptr);
    }
    corpus->UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    return fs::file_size(path) / 4096;
  }

  static void OpenReadOnly(ScopedCorpus& corpus, const std::string& path) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // Every record's text, in position order.
  static std::vector<std::string> Texts(CCorpus* corpus) {
    std::vector<std::string> out;
    CTransaction* main = corpus->GetMainTransaction();
    CBRecord record(main);
    CInfoItemIterator it;
    it.Construct(&record, 1, 1, 0, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      const bool seeded = record.m_compressionLevel == kLZSeeded;
      CLZUnCompress text;
      text.Construct(main, kPartRecordText, record.m_hText, record.m_compressionLevel,
                     seeded ? corpus->GetTextCompSeed() : nullptr,
                     seeded ? corpus->GetTextCompSeedSize() : 0, corpus->GetScratchTransaction());
      std::string all;
      char piece[4096];
      for (uint32_t n; (n = text.Read(piece, sizeof piece)) != 0;) all.append(piece, n);
      out.push_back(all);
    }
    return out;
  }
};

// Plain, recompressed with a table rebuilt from the words and texts (the
// trie and the seeded compressor), and renumbered (the universe set), each
// on corpora that grow in records, in record size and in headings: the
// high-water marks of the run stay within the limits every time.
TEST_F(OptimizingInASmallCache, TheCacheStaysWithinItsLimitsAndTheCopyReadsBack) {
  const VMPSTATISTICS limits = pagestore_test::Stats();
  ASSERT_EQ(limits.cacheLimit, kCachePages);
  ASSERT_EQ(limits.maxWriteCache, kMaxWritePages);

  tagCRPOPTIMIZEOPTIONSA rebuilt{};
  rebuilt.size = sizeof rebuilt;
  rebuilt.flags = SRV_OPTIMIZE_COMPRESSION;
  rebuilt.compression = 2;
  rebuilt.rebuildMode = 2;
  tagCRPOPTIMIZEOPTIONSA renumbered{};
  renumbered.size = sizeof renumbered;
  renumbered.flags = SRV_OPTIMIZE_RENUMBER;
  const struct {
    const char* what;
    const tagCRPOPTIMIZEOPTIONSA* options;
  } runs[] = {{"plain", nullptr}, {"table rebuilt", &rebuilt}, {"renumbered", &renumbered}};
  const Shape shapes[] = {
      {"records", 500, 100, 10},
      {"three times the records", 1500, 100, 10},
      {"records ten times as long", 500, 1000, 10},
      {"every record a heading", 1500, 100, 1},
  };

  const std::string source = Path("SOURCE.CRP");
  const std::string target = Path("COPY.CRP");
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const uint64_t pages = Make(source, shape);
    // The source alone is several times what the cache may hold.
    ASSERT_GT(pages, 4u * kCachePages);
    std::vector<std::string> before;
    {
      ScopedCorpus corpus;
      OpenReadOnly(corpus, source);
      before = Texts(corpus.get());
    }
    ASSERT_EQ(before.size(), static_cast<size_t>(shape.records));
    for (const auto& run : runs) {
      SCOPED_TRACE(run.what);
      fs::remove(target);
      {
        ScopedCorpus corpus;
        OpenReadOnly(corpus, source);
        VMPResetPeaks();
        Watch watch;
        const CException e = arbortest::Raised([&] {
          corpus->Optimize(target.c_str(), run.options, Watch::Proc,
                           reinterpret_cast<intptr_t>(&watch));
          CException::Throw(0, false, 0, "");
        });
        ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
        const VMPSTATISTICS s = pagestore_test::Stats();
        EXPECT_LE(s.peakCachePages, kCachePages);
        EXPECT_LE(s.peakPagesInMemory, kCachePages + kWorkingPages);
        EXPECT_GT(watch.reports, shape.records);
        EXPECT_LE(watch.mostWritePages, kMaxWritePages);
      }
      // The copy is whole: it confirms, and every record has its text.
      ScopedCorpus copy;
      OpenReadOnly(copy, target);
      const CException confirmed = arbortest::Raised([&] {
        copy->Confirmation().Confirm(0, nullptr, 0);
        CException::Throw(0, false, 0, "");
      });
      EXPECT_EQ(confirmed.GetType(), 0) << confirmed.GetMessage();
      EXPECT_TRUE(Texts(copy.get()) == before);
    }
  }
}

}  // namespace
