// What an optimize leaves in files besides the copy's records: the exported
// compression table (whole under the target's name, or nothing there), the
// copy's compression level in its registry whatever the source's registry
// holds, and the locale every handle on an open corpus file reads.
#include <gtest/gtest.h>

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
#include "server4/service/corpus_testutil.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;

using corpus_test::Outcome;

class OptimizeFiles : public corpusfile_test::CorpusTest {
 protected:
  static void Open(ScopedCorpus& corpus, const std::string& path) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // The names in the test's folder that start with `prefix`.
  std::vector<std::string> Files(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Path("SOURCE.CRP")).parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// The table goes out under a name of its own and takes the target's name
// only when it is whole: a write torn or failed, or a rename refused, leaves
// the file that was there before as it was and nothing else.
TEST_F(OptimizeFiles, AnExportThatFailsLeavesTheTargetAsItWas) {
  ScopedCorpus corpus;
  tagCRPCREATEOPTIONSA options{};
  options.size = sizeof options;
  corpus->Create(Path("SOURCE.CRP").c_str(), nullptr, &options);
  CTransaction* main = corpus->GetMainTransaction();
  std::string table(kLZSeedSize, 'z');
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>('a' + i % 26);
  {
    CReadWriteBlob blob;
    blob.Construct(main, kPartCompression);
    blob.Write(table.data(), static_cast<uint32_t>(table.size()));
    blob.Flush();
    main->SetStream(kStreamCompression, blob.getHandle());
  }
  const std::string target = Path("TABLE.BIN");
  const std::string old(5000, 'x');
  struct Case {
    const char* name;
    plat::FileOp op;  // the operation that fails
    bool torn;        // the write stores part of its bytes
    unsigned place;
  };
  const Case cases[] = {
      {"a torn write", plat::FileOp::kWrite, true, kPlaceTableWrite},
      {"a failed write", plat::FileOp::kWrite, false, kPlaceTableWrite},
      {"a failed sync", plat::FileOp::kSync, false, kPlaceTableWrite},
      {"a refused rename", plat::FileOp::kRename, false, kPlaceTableFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream file(target, std::ios::binary | std::ios::trunc);
      file << old;
    }
    auto faults = std::make_unique<plat::FileFaults>("TABLE.BIN");
    if (c.torn) {
      faults->TearNthWrite(1, 100);
    } else {
      faults->FailNth(c.op, 1);
    }
    const CException e =
        Outcome([&] { CCorpus::_ExportCompressionFile(*corpus.get(), target.c_str()); });
    const bool struck = faults->Struck();
    faults.reset();
    ASSERT_TRUE(struck);
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    EXPECT_EQ(Read(target), old);
    EXPECT_EQ(Files("TABLE"), std::vector<std::string>{"TABLE.BIN"});
  }
  // Unhindered, the whole table replaces the old file, private to its owner.
  CCorpus::_ExportCompressionFile(*corpus.get(), target.c_str());
  EXPECT_EQ(Read(target), table);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Files("TABLE"), std::vector<std::string>{"TABLE.BIN"});
  // A relative target is written beside itself, not in the temporary folder.
  const fs::path here = fs::current_path();
  fs::current_path(fs::path(target).parent_path());
  const CException relative =
      Outcome([&] { CCorpus::_ExportCompressionFile(*corpus.get(), "RELATIVE.BIN"); });
  fs::current_path(here);
  EXPECT_EQ(relative.GetType(), 0) << relative.GetMessage();
  EXPECT_EQ(Read(Path("RELATIVE.BIN")), table);
}

// The copy's registry holds the level its texts were given, also when the
// source's registry has no "__Compression" value (its creation's level
// then stands for it).
TEST_F(OptimizeFiles, TheCopyHoldsItsCompressionLevelWhetherOrNotTheSourceDid) {
  struct Case {
    const char* name;
    bool sourceHasValue;
    uint16_t flags;
    uint16_t compression;
    uint32_t level;  // the copy's value
  };
  const Case cases[] = {
      {"kept, the source without the value", false, 0, 0, 1},
      {"made plain, the source without the value", false, SRV_OPTIMIZE_COMPRESSION, 0, 0},
      {"made seeded, the source without the value", false, SRV_OPTIMIZE_COMPRESSION, 2, 2},
      {"made plain, the source with the value", true, SRV_OPTIMIZE_COMPRESSION, 0, 0},
  };
  const std::string source = Path("SOURCE.CRP");
  const std::string target = Path("COPY.CRP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(source);
    fs::remove(target);
    {
      ScopedCorpus corpus;
      tagCRPCREATEOPTIONSA options{};
      options.size = sizeof options;
      options.compression = 1;
      corpus->Create(source.c_str(), nullptr, &options);
      if (!c.sourceHasValue)
        CTransactionRegistry(corpus->GetMainTransaction()).RegistryItemRemove("__Compression");
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    }
    {
      ScopedCorpus corpus;
      Open(corpus, source);
      uint32_t stored = 99;
      ASSERT_EQ(CTransactionRegistry(corpus->GetMainTransaction())
                        .RegistryLongRetrieve("__Compression", &stored, 1) != 0,
                c.sourceHasValue);
      tagCRPOPTIMIZEOPTIONSA options{};
      options.size = sizeof options;
      options.flags = c.flags;
      options.compression = c.compression;
      const CException e = Outcome([&] { corpus->Optimize(target.c_str(), &options, nullptr, 0); });
      ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
    }
    ScopedCorpus copy;
    Open(copy, target);
    uint32_t level = 99;
    EXPECT_TRUE(CTransactionRegistry(copy->GetMainTransaction())
                    .RegistryLongRetrieve("__Compression", &level, 1));
    EXPECT_EQ(level, c.level);
  }
}

// A run that fails while its copy is made, written, committed or given
// the target's name leaves nothing beside the target: not the half-made
// copy, not its control files, not the folder it was built in. The copy's
// file is never open to others while it is written.
TEST_F(OptimizeFiles, ARunThatFailsOnTheCopyLeavesNothingBesideTheTarget) {
  const std::string source = Path("SOURCE.CRP");
  const std::string target = Path("COPY.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(source.c_str(), nullptr, nullptr);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  struct Case {
    const char* name;
    plat::FileOp op;
    uint64_t nth;
  };
  const Case cases[] = {
      {"the copy's first write, as it is made", plat::FileOp::kWrite, 1},
      {"a later write of the copy", plat::FileOp::kWrite, 5},
      {"the copy's sync as it commits", plat::FileOp::kSync, 1},
      {"the rename to the target", plat::FileOp::kRename, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCorpus corpus;
    Open(corpus, source);
    auto faults = std::make_unique<plat::FileFaults>("COPY.CRP");
    faults->FailNth(c.op, c.nth);
    const CException e = Outcome([&] { corpus->Optimize(target.c_str(), nullptr, nullptr, 0); });
    const bool struck = faults->Struck();
    faults.reset();
    ASSERT_TRUE(struck);
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(Files("COPY"), std::vector<std::string>{});
  }
  // Unhindered, the copy is written in a folder of its own beside the
  // target (made open to its owner alone), then takes the target's name.
  {
    ScopedCorpus corpus;
    Open(corpus, source);
    plat::FileFaults watch("COPY.CRP");
    const CException e = Outcome([&] { corpus->Optimize(target.c_str(), nullptr, nullptr, 0); });
    ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
    const fs::path here = fs::canonical(fs::path(target).parent_path());
    unsigned writes = 0;
    for (const plat::FileEvent& event : watch.Events()) {
      if (event.op != plat::FileOp::kWrite) continue;
      ++writes;
      const fs::path folder = fs::path(event.path).parent_path();
      EXPECT_EQ(folder.parent_path(), here) << event.path;
      EXPECT_EQ(folder.filename().string().rfind("COPY.CRP.", 0), 0u) << event.path;
    }
    EXPECT_GT(writes, 0u);
  }
  EXPECT_EQ(Files("COPY"), std::vector<std::string>{"COPY.CRP"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A second handle on a corpus file the task has open reads the file's
// locale as the first did: the locale the corpus information reports and
// the language's modules are chosen by.
TEST_F(OptimizeFiles, EveryHandleOnAnOpenFileReadsItsLocale) {
  const std::string path = Path("SOURCE.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  ScopedCorpus first;
  Open(first, path);
  ASSERT_NE(first->GetLocale(), 0u);
  ScopedCorpus second;
  Open(second, path);
  EXPECT_EQ(second->GetLocale(), first->GetLocale());
  // A third, once the second is gone, too.
  {
    ScopedCorpus third;
    Open(third, path);
    EXPECT_EQ(third->GetLocale(), first->GetLocale());
  }
}

}  // namespace
