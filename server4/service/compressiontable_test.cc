// The text-compression table built from real corpora: the term area from a
// known vocabulary, the trie's area from known record texts at every
// compression level, the table as the copy's seed, and exporting it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using arbortest::Raised;
using corpus_fuzz::ScopedCorpus;
using Bytes = std::vector<unsigned char>;

constexpr size_t kTable = 2048;

Bytes StreamBytes(CTransaction* main) {
  const VHANDLE stored = main->GetStream(kStreamCompression);
  if (stored == g_vhNull) return {};
  CReadBlob blob;
  blob.Construct(main, stored, kPartCompression);
  Bytes out(4096);
  out.resize(blob.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

// `text` at offsets `end` - size + 1 to `end`; every byte of `from` to
// `to` (inclusive) other than those is zero.
void ExpectArea(const Bytes& table, size_t from, size_t to, const std::string& text) {
  ASSERT_EQ(table.size(), kTable);
  const size_t start = to + 1 - text.size();
  EXPECT_EQ(std::string(table.begin() + start, table.begin() + to + 1), text);
  for (size_t i = from; i < start; ++i) ASSERT_EQ(table[i], 0) << "offset " << i;
}

class CompressionTable : public corpusfile_test::CorpusTest {
 protected:
  // A corpus at `compression` holding the texts, indexed and committed.
  std::string Make(const std::vector<std::string>& texts, uint16_t compression = 1) {
    const std::string path = Path("SOURCE.CRP");
    fs::remove(path);
    ScopedCorpus corpus;
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = SRV_CREATE_TEXTFLAG16;
    options.compression = compression;
    corpus->Create(path.c_str(), nullptr, &options);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    SCrpID last;
    for (size_t i = 0; i < texts.size(); ++i) {
      last = corpus_test::AddRecord(corpus.get(), texts[i], nullptr, i == 0 ? nullptr : &last);
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    return path;
  }

  static void OpenReadOnly(ScopedCorpus& corpus, const std::string& path) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // The table a copy of the corpus at `path` gets in rebuild mode `mode`;
  // the copy's text seed is checked to be that table.
  Bytes Build(const std::string& path, uint16_t mode) {
    ScopedCorpus source;
    OpenReadOnly(source, path);
    const std::string target = Path("COPY.CRP");
    fs::remove(target);
    ScopedCorpus copy;
    copy->CreateCopy(source.get(), target.c_str(), 0, 0, nullptr);
    // A seed the copy made before the table was built is not used after.
    copy->Levels().GetTextSeed();
    OptimizeParam params;
    params.oldLevel = 1;
    params.newLevel = 2;
    params.rebuildMode = mode;
    params.recompress = 1;
    CCorpusOptimize::_CreateCompressionTable(*source.get(), *copy.get(), params);
    const Bytes table = StreamBytes(copy->GetMainTransaction());
    if (table.size() == kTable) {
      EXPECT_EQ(Bytes(copy->Levels().GetTextSeed(), copy->Levels().GetTextSeed() + kTable), table)
          << "the copy's seed is the new table";
    }
    return table;
  }
};

// alpha in 10 records, qz in 30: qz (2 x 30) stands for more text than
// alpha (5 x 10) and ends the area; a term of one byte never comes in.
TEST_F(CompressionTable, TheTermAreaEndsWithTheTermsThatStandForTheMostText) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back(i < 10 ? "alpha qz x" : "qz x");
  const std::string path = Make(texts);
  struct Case {
    uint16_t mode;
    size_t end;
  } const cases[] = {{1, 2047}, {2, 1747}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Bytes table = Build(path, c.mode);
    ExpectArea(table, 0, c.end, "alpha qz ");
    // No digits or punctuation in the texts: the trie's area stays empty.
    for (size_t i = c.end + 1; i < kTable; ++i) ASSERT_EQ(table[i], 0) << i;
  }
}

TEST_F(CompressionTable, TermsOfOneByteLeaveTheAreaEmpty) {
  const std::string path = Make({"a b c", "a b", "x"});
  EXPECT_EQ(Build(path, 1), Bytes(kTable, 0));
}

// More terms than the candidates held at once: the best are kept whenever
// the array fills, and a later term that counts more still comes in first.
TEST_F(CompressionTable, ATermPastTheFirstCandidatesStillComesFirst) {
  std::string many;
  for (int i = 0; i < 5000; ++i) {
    many += " b";
    for (int k = 0, n = i; k < 4; ++k, n /= 26) many += static_cast<char>('a' + n % 26);
  }
  std::vector<std::string> texts = {many};
  for (int i = 0; i < 5; ++i) texts.push_back("zzlong");
  const Bytes table = Build(Make(texts), 1);
  ASSERT_EQ(table.size(), kTable);
  EXPECT_EQ(std::string(table.end() - 7, table.end()), "zzlong ");
  // The rest of the area is five-letter terms, each followed by a space,
  // as long as the free end stays above a term and two bytes: from 2040
  // down in steps of 6 while above 7.
  const std::string area(table.begin(), table.end() - 7);
  size_t words = 0;
  for (size_t e = area.size(); e >= 6 + 2; e -= 6) {
    const std::string w = area.substr(e - 6, 6);
    if (w[0] == 0) break;
    EXPECT_EQ(w[0], 'b') << e;
    EXPECT_EQ(w[5], ' ') << e;
    ++words;
  }
  EXPECT_EQ(words, 339u);
}

// The runs of non-letters of the record texts fill the last 300 bytes, read
// at each record's own level: the same texts give the same table from a
// corpus stored plain, compressed or compressed with the seed.
TEST_F(CompressionTable, RebuildTwoCountsTheRecordTextsAtEveryLevel) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("alpha 1234 qz, #$%&! x");
  for (int i = 0; i < 15; ++i) texts.push_back("qz #$%&! x");
  Bytes first;
  for (uint16_t level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    const Bytes table = Build(Make(texts, level), 2);
    ASSERT_EQ(table.size(), kTable);
    ExpectArea(table, 1748, 2047, "1234#$%&!");
    if (level == 0) {
      first = table;
      // The term area ends before the trie's.
      EXPECT_EQ(table[1747], ' ');
    } else {
      EXPECT_EQ(table, first);
    }
  }
}

// Only the first 4096 bytes of each text are counted: runs further on
// leave the area empty.
TEST_F(CompressionTable, RebuildTwoReadsOnlyTheStartOfEachText) {
  std::string start;
  while (start.size() < 4096) start += "ab ";
  std::vector<std::string> texts(30, start + " 1234 1234 1234 #$%&! 1234");
  const Bytes table = Build(Make(texts), 2);
  ASSERT_EQ(table.size(), kTable);
  for (size_t i = 1748; i < kTable; ++i) ASSERT_EQ(table[i], 0) << i;
}

// --- Export -----------------------------------------------------------------------------

TEST_F(CompressionTable, AnExportWritesTheTableAndNothingElse) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back(i < 10 ? "alpha qz x" : "qz x");
  const std::string source = Make(texts);
  // The copy gets its own table; the export writes the 2048 bytes.
  Bytes table;
  {
    ScopedCorpus corpus;
    OpenReadOnly(corpus, source);
    const std::string target = Path("COPY.CRP");
    ScopedCorpus copy;
    copy->CreateCopy(corpus.get(), target.c_str(), 0, 0, nullptr);
    OptimizeParam params;
    params.rebuildMode = 1;
    CCorpusOptimize::_CreateCompressionTable(*corpus.get(), *copy.get(), params);
    table = StreamBytes(copy->GetMainTransaction());
    const std::string out = Path("TABLE.BIN");
    {
      std::ofstream old(out);
      old << std::string(5000, 'x');  // an existing file is replaced
    }
    CCorpusOptimize::_ExportCompressionFile(*copy.get(), out.c_str());
    std::ifstream in(out, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.size(), kTable);
    EXPECT_EQ(written, table);
  }
}

TEST_F(CompressionTable, AnExportThatCannotBeMadeSaysWhyAndLeavesNoFile) {
  ScopedCorpus corpus;
  tagCRPCREATEOPTIONSA options{};
  options.size = sizeof options;
  corpus->Create(Path("SOURCE.CRP").c_str(), nullptr, &options);
  CTransaction* main = corpus->GetMainTransaction();
  ASSERT_EQ(main->GetStream(kStreamCompression), g_vhNull);
  struct Case {
    const char* name;
    const char* table;  // null: none
    std::string path;
    uint16_t code;
    unsigned place;
    std::string inText;
  } const cases[] = {
      {"no table", nullptr, Path("NONE.BIN"), 5, kPlaceTableNone, ""},
      {"a short table", "the of and", Path("SHORT.BIN"), 1, kPlaceTableShort, ""},
      {"a folder that does not exist", "", Path("NOWHERE/T.BIN"), 1, kPlaceTableFile,
       Path("NOWHERE/T.BIN")},
      {"a write that stops short", "", Path("TORN.BIN"), 1, kPlaceTableWrite, "2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.table) {
      std::string bytes = c.table;
      if (bytes.empty()) bytes.assign(kTable, 'z');
      CReadWriteBlob blob;
      blob.Construct(main, kPartCompression);
      blob.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
      blob.Flush();
      main->SetStream(kStreamCompression, blob.getHandle());
    }
    const bool torn = c.place == kPlaceTableWrite;
    std::unique_ptr<plat::FileFaults> faults;
    if (torn) {
      faults = std::make_unique<plat::FileFaults>("TORN.BIN");
      faults->TearNthWrite(1, 100);
    }
    const CException e =
        Raised([&] { CCorpusOptimize::_ExportCompressionFile(*corpus.get(), c.path.c_str()); });
    faults.reset();
    EXPECT_EQ(e.GetType(), c.code) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    EXPECT_NE(std::string(e.GetMessage()).find(c.inText), std::string::npos) << e.GetMessage();
    if (!torn) {
      EXPECT_FALSE(fs::exists(c.path));
    }
  }
}

}  // namespace
