// File streams and the buffered reader, over files named as tools name them.
#include "fltapi/filestream.h"
#include "fltapi/writefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fltapi/toolsession.h"
#include "platform/file_fault.h"
#include "platform/testing/drives.h"
#include "platform/testing/scratch.h"

using arbortest::ReadText;
using arbortest::WriteText;

extern "C" int FltTestStreamFromC(IABStream* stream, char* out, int size);

namespace {

std::vector<std::pair<std::string, int16_t>> g_lines;
void Collect(uintptr_t, const char* line, int16_t severity) { g_lines.emplace_back(line, severity); }

class FltFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(c_ + "/Out");
    arbortest::MapDrive('C', c_);
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &session_), CRPFLT_OK) << CRPFLT_GETERRORA();
    ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(session_, Collect, 0), CRPFLT_OK);
    g_lines.clear();
  }
  void TearDown() override { CRPFLT_ENDTOOLSESSION(session_); }


  arbortest::ScratchFolder folder_{"flt-files"};
  std::string c_ = folder_.Path("c");
  std::string book_ = c_ + "/Out/Book.txt";
  tagTOOLSESSION* session_ = nullptr;
};

TEST_F(FltFiles, AStreamReadsWritesSeeksAndEndsItsFile) {
  WriteText(book_, "old contents");
  IABStream* s = FltCreateFileStream(session_, "C:\\OUT\\BOOK.TXT");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadText(book_), "");  // an existing file is emptied
  EXPECT_EQ(s->Write("hello world", 11), 11);
  EXPECT_EQ(s->GetSize(), 11);
  EXPECT_EQ(s->Seek(-1, 2), 10);  // one byte before the end
  char buffer[32] = {};
  EXPECT_EQ(s->Read(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'd');
  EXPECT_EQ(s->Read(buffer, sizeof buffer), 0);  // at the end
  EXPECT_EQ(s->Seek(6, 0), 6);
  EXPECT_EQ(s->Seek(-2, 1), 4);
  EXPECT_EQ(s->Seek(-5, 1), -1);
  EXPECT_EQ(s->Seek(0, 7), 11);  // any other origin is the end
  // SetSize ends the file at the position, so a shortened output leaves no
  // stale tail.
  EXPECT_EQ(s->Seek(5, 0), 5);
  EXPECT_EQ(s->SetSize(), 0);
  EXPECT_EQ(s->GetSize(), 5);
  s->Release();
  EXPECT_EQ(ReadText(book_), "hello");

  // No one else may open a file being written through a stream.
  s = FltCreateFileStream(session_, "C:\\OUT\\BOOK.TXT");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FltOpenReadFileStream(session_, "C:\\OUT\\BOOK.TXT"), nullptr);
  s->Release();

  IABStream* r = FltOpenReadFileStream(session_, book_.c_str());  // a native path as given
  ASSERT_NE(r, nullptr);
  IABStream* r2 = FltOpenReadFileStream(session_, "c:\\out\\book.txt");  // readers share
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r->Write("x", 1), 0);
  EXPECT_EQ(r->SetSize(), -1);
  EXPECT_EQ(r->GetSize(), 0);
  r2->Release();
  r->Release();

  EXPECT_EQ(FltOpenReadFileStream(session_, "C:\\OUT\\MISSING.TXT"), nullptr);
  EXPECT_EQ(FltCreateFileStream(session_, "C:\\NOFOLDER\\NEW.TXT"), nullptr);
  EXPECT_EQ(FltCreateFileStream(session_, nullptr), nullptr);
  EXPECT_TRUE(g_lines.empty());  // streams log nothing themselves
}

TEST_F(FltFiles, AToolInCDrivesAStreamThroughItsTable) {
  IABStream* s = FltCreateFileStream(session_, "C:\\OUT\\C.TXT");
  ASSERT_NE(s, nullptr);
  char out[32];
  EXPECT_EQ(FltTestStreamFromC(s, out, sizeof out), 6);  // it releases the stream too
  EXPECT_STREQ(out, "from C");
  EXPECT_EQ(ReadText(c_ + "/Out/C.TXT"), "from C");
}

TEST_F(FltFiles, AStreamsErrorTextNamesItsFileAndCanBeLogged) {
  const std::string expect =
      "@CrpFlt:2790I; The file C:\\OUT\\BOOK.TXT cannot be used: The output cannot be made or written.";
  IABStream* s = FltCreateFileStream(session_, "C:\\OUT\\BOOK.TXT");
  ASSERT_NE(s, nullptr);
  const std::string first = s->GetError();
  EXPECT_EQ(first, expect);
  EXPECT_EQ(s->GetError(), expect);
  CRPFLT_LOGMESSAGEA(session_, nullptr, s->GetError(), 0, 0);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].first, "Error CrpFlt:2790 The file C:\\OUT\\BOOK.TXT cannot be used: The output cannot be "
                              "made or written.");
  s->Release();

  // A path near its limit still gives its whole text within the buffer.
  std::string deep = "C:\\OUT";
  while (deep.size() < 3000) deep += "\\abcdefghij";
  deep += "\\x.txt";
  std::filesystem::path native = c_ + "/Out";
  for (size_t at = 7; at < deep.size();) {
    const size_t next = deep.find('\\', at);
    if (next == std::string::npos) break;
    native /= deep.substr(at, next - at);
    at = next + 1;
  }
  std::filesystem::create_directories(native);
  s = FltCreateFileStream(session_, deep.c_str());
  ASSERT_NE(s, nullptr);
  const std::string text = s->GetError();
  EXPECT_NE(text.find(deep), std::string::npos);
  EXPECT_TRUE(text.ends_with("\\x.txt cannot be used: The output cannot be made or written.")) << text;
  // A stream that outlives its session no longer reads it; with no language
  // library left the text is empty.
  CRPFLT_ENDTOOLSESSION(session_);
  EXPECT_STREQ(s->GetError(), "");
  ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &session_), CRPFLT_OK);
  s->Release();
}

TEST_F(FltFiles, TheReaderFillsItsBufferInPortionsOf8192Bytes) {
  std::string data(20000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  WriteText(book_, data);
  int16_t error = 0;
  flt::CToolSessionFileOwner owner(session_);
  flt::FltReadFile64 reader(&error, &owner);
  ASSERT_EQ(reader.Open("C:\\OUT\\BOOK.TXT"), 0);
  EXPECT_STREQ(reader.Path(), "C:\\OUT\\BOOK.TXT");
  EXPECT_EQ(reader.ProgressDivisor(), 201u);
  struct Fill {
    uint32_t bytes;
    int32_t position;
    uint16_t state;
  };
  const Fill fills[] = {{8192, 1, 2}, {8192, 8193, 2}, {3616, 16385, 2}, {0, -1, 0}};
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.position);
    if (f.position != 1) reader.FillBuffer();
    EXPECT_EQ(reader.Buffered(), f.bytes);
    EXPECT_EQ(reader.BufferPosition(), f.position);
    EXPECT_EQ(reader.State(), f.state);
  }
  EXPECT_EQ(reader.Progress(), 16385 / 201);
  EXPECT_EQ(reader.BytesRead(), 20000u);

  // Users take bytes across the portions and seek back.
  ASSERT_EQ(reader.Seek(8190), 0);
  EXPECT_EQ(reader.Position(), 8190u);
  char bytes[5];
  ASSERT_EQ(reader.ReadBytes(bytes, 5), 5u);
  EXPECT_EQ(std::string(bytes, 5), data.substr(8190, 5));
  ASSERT_EQ(reader.Seek(19998), 0);
  EXPECT_EQ(reader.ReadByte(), data[19998]);
  EXPECT_EQ(reader.ReadByte(), data[19999]);
  EXPECT_EQ(reader.ReadByte(), -1);
  EXPECT_EQ(reader.ReadBytes(bytes, 5), 0u);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(g_lines.empty());

  // The progress divisor of a 1,000-byte file is 11: the first buffer is at 0 per cent.
  WriteText(book_, std::string(1000, 'x'));
  ASSERT_EQ(reader.Open(book_.c_str()), 0);
  EXPECT_EQ(reader.ProgressDivisor(), 11u);
  EXPECT_EQ(reader.Progress(), 0);
  EXPECT_STREQ(reader.Path(), book_.c_str());
  reader.Cleanup();
  EXPECT_EQ(reader.OpenState(), 0);
  EXPECT_EQ(reader.Seek(0), CRPFLT_ERR_INPUT);
}

TEST_F(FltFiles, TheReaderReportsItsFailuresThroughItsOwner) {
  WriteText(book_, "abc");
  struct Case {
    const char* path;
    int16_t result;
    const char* line;
  };
  const Case cases[] = {
      {"C:\\OUT\\MISSING.TXT", CRPFLT_ERR_INPUT, "Failure CrpFlt:1788 The file C:\\OUT\\MISSING.TXT does not exist."},
      {"C:\\NOFOLDER\\MISSING.TXT", CRPFLT_ERR_INPUT,
       "Failure CrpFlt:1788 The file C:\\NOFOLDER\\MISSING.TXT does not exist."},
      {"C:\\OUT", CRPFLT_ERR_OUTPUT, "Failure CrpFlt:1787 The file C:\\OUT cannot be opened (system error 5)."},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    int16_t error = 0;
    flt::CToolSessionFileOwner owner(session_);
    flt::FltReadFile64 reader(&error, &owner);
    EXPECT_EQ(reader.Open(c.path), c.result) << c.path;
    EXPECT_EQ(error, c.result) << c.path;
    ASSERT_EQ(g_lines.size(), 1u) << c.path;
    EXPECT_EQ(g_lines[0].first, c.line);
    EXPECT_EQ(reader.State(), 0);
  }
  // Without an owner nothing is logged.
  g_lines.clear();
  int16_t error = 0;
  flt::FltReadFile64 quiet(&error, nullptr);
  EXPECT_EQ(quiet.Open("C:\\OUT\\MISSING.TXT"), CRPFLT_ERR_INPUT);
  EXPECT_TRUE(g_lines.empty());

  // A read that fails ends the reading with -903 and message 785.
  flt::CToolSessionFileOwner owner(session_);
  flt::FltReadFile64 reader(&error, &owner);
  {
    plat::FileFaults faults("Book.txt");
    faults.FailNth(plat::FileOp::kRead, 1, EIO);
    EXPECT_EQ(reader.Open("C:\\OUT\\BOOK.TXT"), 0);
  }
  EXPECT_EQ(error, CRPFLT_ERR_OUTPUT);
  EXPECT_EQ(reader.State(), 0);
  EXPECT_EQ(reader.BufferPosition(), -1);
  EXPECT_EQ(reader.ReadByte(), -1);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].first, "Failure CrpFlt:1785 The file C:\\OUT\\BOOK.TXT cannot be read (system error 31).");
}

// The file token writer: bytes reach the file in order whether they were
// buffered, sent straight on or flushed at the close, and failures of the
// file layer give -903 with their message.
TEST_F(FltFiles, SmallWritesLargeWritesAndTheCloseReachTheFileInOrder) {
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

TEST_F(FltFiles, FailuresOfTheFileLayerGive903AndTheirMessages) {
  flt::CToolSessionFileOwner owner(session_);
  {
    int16_t error = 0;
    flt::FltWriteFile writer(&error, &owner);
    EXPECT_EQ(writer.Create("C:\\NOWHERE\\BOOK.TXT"), CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(error, CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(writer.State(), 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].first.find("1784 The file C:\\NOWHERE\\BOOK.TXT cannot be created"), std::string::npos)
        << g_lines[0].first;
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
    EXPECT_NE(g_lines[0].first.find("1782 The file C:\\Out\\Book.txt cannot be written"), std::string::npos)
        << g_lines[0].first;
  }
}

}  // namespace
