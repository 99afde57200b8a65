// The file token writer: bytes reach the file in order whether they were
// buffered, sent straight on or flushed at the close, and failures of the
// file layer give -903 with their message.
#include "fltapi/writefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fltapi/toolsession.h"
#include "platform/file_fault.h"
#include "platform/testing/drives.h"
#include "platform/testing/scratch.h"

using arbortest::ReadText;

namespace {

std::vector<std::string> g_lines;
void Collect(uintptr_t, const char* line, int16_t) { g_lines.emplace_back(line); }

class FltWriteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(c_ + "/Out");
    arbortest::MapDrive('C', c_);
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &session_), CRPFLT_OK) << CRPFLT_GETERRORA();
    ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(session_, Collect, 0), CRPFLT_OK);
    g_lines.clear();
  }
  void TearDown() override { CRPFLT_ENDTOOLSESSION(session_); }

  arbortest::ScratchFolder folder_{"flt-writefile"};
  std::string c_ = folder_.Path("c");
  std::string book_ = c_ + "/Out/Book.txt";
  tagTOOLSESSION* session_ = nullptr;
};

TEST_F(FltWriteFiles, SmallWritesLargeWritesAndTheCloseReachTheFileInOrder) {
  int16_t error = 0;
  flt::CToolSessionFileOwner owner(session_);
  std::string expected;
  {
    flt::FltWriteFile writer(&error, &owner);
    writer.Write("dropped", 7);  // off before Create
    ASSERT_EQ(writer.Create("C:\\Out\\Book.txt"), 0);
    EXPECT_EQ(writer.State(), FltWrite::FW_FILE);
    EXPECT_EQ(writer.Create("C:\\OUT\\OTHER.TXT"), FltWrite::FW_FILE);  // already open
    // Small pieces fill the buffer and overflow into the file; a piece of
    // at least half the buffer goes straight on after what is buffered.
    for (int i = 0; i < 600; ++i) {
      const std::string piece = "line " + std::to_string(i) + "\n";
      writer.Write(piece.data(), static_cast<uint32_t>(piece.size()));
      expected += piece;
    }
    const std::string big(3000, 'x');
    writer.Write(big.data(), static_cast<uint32_t>(big.size()));
    expected += big;
    writer.WriteNameWithLen("tail");
    expected += std::string(1, '\4') + "tail";
  }  // the destructor closes and flushes
  const std::string written = ReadText(book_);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(FltWriteFiles, FailuresOfTheFileLayerGive903AndTheirMessages) {
  flt::CToolSessionFileOwner owner(session_);
  {
    int16_t error = 0;
    flt::FltWriteFile writer(&error, &owner);
    EXPECT_EQ(writer.Create("C:\\NOWHERE\\BOOK.TXT"), CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(error, CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(writer.State(), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("1784 The file C:\\NOWHERE\\BOOK.TXT cannot be created"), std::string::npos)
        << g_lines[0];
  }
  g_lines.clear();
  {
    int16_t error = 0;
    flt::FltWriteFile writer(&error, &owner);
    ASSERT_EQ(writer.Create("C:\\Out\\Book.txt"), 0);
    writer.Write("abc", 3);
    plat::FileFaults faults("Book.txt");
    faults.FailNth(plat::FileOp::kWrite, 1, EIO);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(error, CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(writer.State(), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("1782 The file C:\\Out\\Book.txt cannot be written"), std::string::npos)
        << g_lines[0];
  }
}

}  // namespace
