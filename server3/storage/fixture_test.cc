// The reader against files of the independent fixture writer: its tool
// (bin/v3fixture) writes them, the reader opens and reads them. Nothing of
// the writer is linked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "server3/storage/records.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/transaction.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

std::string Tool() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return std::string(d ? d : ".") + "/v3fixture";
}

// Runs the tool; false when it fails.
bool Write(const std::string& args, const std::string& out) {
  // `args` goes to the shell as it is, so callers put their own quotes around values with blanks;
  // the path is quoted here. Error output is dropped, which leaves the exit status as the sign of
  // failure.
  const std::string cmd = Tool() + " " + args + " '" + out + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The hostile variants of the page file itself, or with `structures` those
// of the structures stored in it, named "<structure>: ...".
std::vector<std::pair<std::string, unsigned>> Variants(const std::string& base,
                                                       bool structures = false) {
  std::vector<std::pair<std::string, unsigned>> out;
  FILE* p = popen((Tool() + " " + base + " --list").c_str(), "r");
  // A failure shows as an empty list, which the callers catch by counting variants.
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    // Each line is the name padded to 55 characters, a blank and the number.
    std::string s(line);
    // 55 characters, the blank and at least one more; a shorter line has no number to read.
    if (s.size() < 57) continue;
    std::string name = s.substr(0, 55);
    name.erase(name.find_last_not_of(' ') + 1);
    // The two lists are kept apart because their numbers are checked differently: against a
    // message number for the page file, against an exception type for the record pages.
    if ((name.find(": ") != std::string::npos) != structures) continue;
    out.emplace_back(name, static_cast<unsigned>(std::strtoul(s.c_str() + 56, nullptr, 10)));
  }
  pclose(p);
  return out;
}

// The message numbers of the places the page file raises them at.
unsigned MessageOf(uint16_t place) {
  static const std::map<uint16_t, unsigned> kMessages = {
      {0, 0},
      {kPlacePfShort, 4169},
      {kPlacePfMagic, 4169},
      {kPlacePfVersion, 4170},
      {kPlacePfAccess, 4171},
      {kPlacePfSection, 4172},
      {kPlacePfPage, 4172},
      {kPlacePfUnfinished, 4102},
      {kPlacePfRepair, 4173},
  };
  auto it = kMessages.find(place);
  // 99999 marks a place outside the table, so that it is not taken for one of the listed messages.
  return it == kMessages.end() ? 99999 : it->second;
}

// Member order matters: `started` and `path` are initialised from `folder`, which therefore has to
// be declared first and is destroyed last.
class Fixture : public ::testing::Test {
 protected:
  std::unique_ptr<PageFileManager> Open(uint16_t type) {
    auto m = std::make_unique<PageFileManager>();
    m->Construct(path.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return m;
  }
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::string path = folder.Path("FIXTURE.CRP");
};

TEST_F(Fixture, TheReaderAcceptsEveryFileTheWriterMakes) {
  for (unsigned version : {10u, 14u, 15u, 16u}) {
    for (bool negated : {false, true}) {
      for (unsigned kind : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "version " << version
                                        << (negated ? " negated" : " masked") << " kind " << kind);
        const std::string args = "--version " + std::to_string(version) +
                                 (negated ? " --negated" : "") + " --kind " + std::to_string(kind) +
                                 " --title 'Fixture title' --pages 6 --free 2 --generation 9"
                                 " --user alice --user bob";
        ASSERT_TRUE(Write(args, path));
        // The check reports version 14 as 15; the other three come back as written.
        ASSERT_EQ(PageFile::VerifyIsCorpus(path.c_str()), version == 14 ? 15 : version);
        // Every round writes to the same path, so the manager and the transaction live inside the
        // loop body and are gone before the next file is written. `t` is constructed on `m`, and
        // being declared later it is destroyed first.
        auto m = Open(kOpenRead);
        EXPECT_EQ(m->Kind(), kind);
        EXPECT_EQ(m->Generation(), 9u);
        char title[128];
        m->getInfo(nullptr, nullptr, nullptr, title);
        EXPECT_STREQ(title, "Fixture title");
        char name[kUserNameSize];
        // Users are numbered from 2 in the order of the --user arguments, so 4 is the first number
        // without an entry.
        EXPECT_EQ(m->getUserInfo(2, nullptr, name, nullptr, nullptr), 1);
        EXPECT_STREQ(name, "alice");
        EXPECT_EQ(m->getUserInfo(3, nullptr, name, nullptr, nullptr), 1);
        EXPECT_STREQ(name, "bob");
        EXPECT_EQ(m->getUserInfo(4, nullptr, name, nullptr, nullptr), 0);
        PageFileTransaction t;
        t.Construct(m.get(), "reader", 1);
        t.startSub();
        uint32_t count = 0;
        EXPECT_EQ(t.getAddress(24, &count), 1);
        // Three pages come before the six of --pages and the two of --free, 11 in all. The loop
        // below reads the six, pages 3 to 8.
        EXPECT_EQ(count, 3u + 6 + 2);
        for (uint32_t page = 3; page < 9; ++page) {
          PageHandle h;
          h.page = page;
          t.getPage(0, h);
          EXPECT_EQ(DecodeFixed16(h.data + 6), 2);
          EXPECT_EQ(DecodeFixed32(h.data + 8), page);
          t.releasePage(h);
        }
        t.commit();
      }
    }
  }
}

TEST_F(Fixture, UsersLeftRegisteredByDeadConnectionsAreRolledBack) {
  const std::string log = folder.Path("FIXTURE.007");
  ASSERT_TRUE(
      Write("--pages 3 --user gone:1 --user holder:2:7 --queue 3 --log 3:'" + log + "'", path));
  ASSERT_TRUE(plat::FileExists(log.c_str()));
  auto m = Open(kOpenShared);
  // Opening alone has to clear both users and delete the log; no transaction has run yet.
  EXPECT_EQ(m->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(m->getUserInfo(3, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(plat::FileExists(log.c_str()));
  // The queue is empty again: a writer gets the edit control at once.
  PageFileTransaction t;
  t.Construct(m.get(), "writer", 0);
  t.startSub();
  PageHandle h;
  // Pages 0 to 2 and the three of --pages come first, so the new page is 6.
  EXPECT_EQ(t.newPage(h), 6u);
  t.releasePage(h);
  t.commit();
}

TEST_F(Fixture, HostileFilesGiveCleanErrors) {
  for (const std::string base :
       {"", "--version 10", "--version 15 --negated", "--kind 2 --version 10"}) {
    const auto variants = Variants(base);
    // Keeps the test from passing on an empty list.
    ASSERT_GT(variants.size(), 10u) << base;
    size_t written = 0;
    for (const auto& [name, expected] : variants) {
      SCOPED_TRACE(base + ": " + name);
      // A variant the tool fails to write is the tool's fault, which its
      // own tests own: it is reported here and passed over.
      if (!Write(base + " --hostile '" + name + "'", path)) {
        std::printf("v3fixture could not write \"%s\" (%s)\n", name.c_str(), base.c_str());
        continue;
      }
      ++written;
      // Opening and a whole transaction run under Raised, so the damage may show at either step. A
      // variant listed with 0 has to end at place 0, and its type is not checked.
      const CException e = Raised([&] {
        auto m = Open(kOpenShared);
        PageFileTransaction t;
        t.Construct(m.get(), "reader", 1);
        t.startSub();
        PageHandle h;
        h.page = 1;
        t.commit();
      });
      EXPECT_EQ(MessageOf(e.GetPosition()), expected) << e.GetPosition();
      if (expected) {
        EXPECT_EQ(e.GetType(), 1);
      }
      plat::RemoveFile(path.c_str());
    }
    // At most one variant may go unwritten.
    EXPECT_GE(written + 1, variants.size()) << base;
  }
}

TEST_F(Fixture, HostileRecordPagesOfTheToolAreCorrupt) {
  size_t seen = 0;
  for (const auto& [name, expected] : Variants("", true)) {
    if (name.rfind("record page: ", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++seen;
    ASSERT_TRUE(Write("--hostile '" + name + "'", path));
    const CException e = Raised([&] {
      auto m = Open(kOpenRead);
      PageFileTransaction t;
      t.Construct(m.get(), "reader", 1);
      t.startSub();
      RecordReader(t).CheckPartition(0);
      t.commit();
    });
    // The tool's number is compared with the type here, not with a message as for the page file
    // variants.
    EXPECT_EQ(e.GetType(), expected);
    EXPECT_EQ(e.GetPosition() >= kPlaceRecPageType && e.GetPosition() <= kPlaceRecFreeList, true);
    plat::RemoveFile(path.c_str());
  }
  // Without this count, a prefix that matches no name would skip all variants and still pass.
  EXPECT_GT(seen, 5u);
}

TEST_F(Fixture, AMaskedVersion16FileWrittenUnderAnotherValueFailsItsPages) {
  ASSERT_TRUE(Write("--pages 2 --per-file-value 5", path));
  // Opening alone has to raise; no transaction is started.
  const CException e = Raised([&] { Open(kOpenRead); });
  EXPECT_EQ(e.GetPosition(), kPlacePfPage);
}

}  // namespace
}  // namespace v3
