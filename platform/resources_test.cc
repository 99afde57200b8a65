/*
 * Checks string and raw data lookup against test modules, and the resource compiler arbor_rcgen
 * against good and faulty input. The lookup tests open modules of the bin folder through Loaded,
 * which frees them when its scope ends, and walk tables of cases in which SCOPED_TRACE names the
 * failing row. The compiler tests go through Compile, which writes a text to a scratch folder,
 * runs the program in a child process and hands back its exit status, its messages and whether an
 * output file was left. The expected values must agree with what is built into
 * test_platform_resources.so, so the two change together.
 */
#include "platform/resources.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace {

using arbortest::BinDir;

// Loads a module of the bin folder for the length of a test.
struct Loaded {
  explicit Loaded(const char* name) : handle(plat::LoadModule((BinDir() + "/" + name).c_str())) {
    // ASSERT_NE cannot be used in a constructor because it returns from the function; the tests
    // that need the handle assert it again themselves.
    EXPECT_NE(handle, nullptr) << plat::LastModuleError();
  }
  // Ends the life of pointers from FindResourceData, so data must be compared before the Loaded
  // object leaves scope.
  ~Loaded() { plat::FreeModule(handle); }
  plat::ModuleHandle handle;
};

TEST(Resources, StringsComeBackAsWritten) {
  Loaded module("test_platform_resources.so");
  ASSERT_NE(module.handle, nullptr);
  struct Case {
    uint32_t id;
    // Compared byte by byte: \xE9 is a single byte here, and the count LoadString returns is
    // checked against the number of bytes.
    std::string text;
  } cases[] = {
      {1, "plain"},
      {0x10, "escapes: \"quoted\" back\\slash tab\tnew\nline\r Az \xE9t\xE9"},
      {2, "blanks around"},
      {3, ""},
      {4294967295u, "highest number"},
      {600, "a string and a data item may share a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char buffer[256];
    // A stale error value, so the check for 0 below passes only if a successful call clears errno
    // itself.
    errno = EBADF;
    EXPECT_EQ(plat::LoadString(module.handle, c.id, buffer, sizeof buffer),
              static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(errno, 0);  // an empty string is found, not missing
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

// The size counts the terminator: with 5 bytes "plain" is cut to "plai", 4 characters, and the
// return value is what was copied, not the full length.
TEST(Resources, StringsAreCutToTheBuffer) {
  Loaded module("test_platform_resources.so");
  ASSERT_NE(module.handle, nullptr);
  struct Case {
    size_t size;
    int32_t copied;
    const char* text;
  } cases[] = {{6, 5, "plain"}, {5, 4, "plai"}, {2, 1, "p"}, {1, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[8];
    // The filler shows where writing stopped. The largest size is 6, so buffer[c.size] below stays
    // inside the 8 bytes.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(plat::LoadString(module.handle, 1, buffer, c.size), c.copied);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x');
  }
  char untouched = 'x';
  // With size 0 there is no room even for the terminator; the string exists, so the result is 0
  // and not -1.
  EXPECT_EQ(plat::LoadString(module.handle, 1, &untouched, 0), 0);
  EXPECT_EQ(untouched, 'x');
}

TEST(Resources, RawDataIsStoredLittleEndian) {
  Loaded module("test_platform_resources.so");
  ASSERT_NE(module.handle, nullptr);
  struct Case {
    uint32_t id;
    // Low byte first: taken as 16-bit words, 9, 0, 1, 0 is 9 and 1, and the closing 2, 1 of the
    // second row is 0x0102.
    std::vector<unsigned char> bytes;
  } cases[] = {
      {600, {9, 0, 1, 0}},
      {0x601, {0xFF, 0xFF, 0, 0, 2, 1}},
      {7, {0, 1, 0x7F, 0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    size_t size = 0;
    const auto* data = static_cast<const unsigned char*>(plat::FindResourceData(module.handle, c.id, &size));
    // Must stop the test here, because the next line reads through data.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(data, data + size), c.bytes);
  }
  // Starts at a value other than 0, so the check below proves that a failed lookup writes the
  // size.
  size_t size = 99;
  EXPECT_EQ(plat::FindResourceData(module.handle, 8, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(plat::FindResourceData(module.handle, 600, nullptr), nullptr);
}

// The dependent module matters because dlsym on a handle also searches the libraries that module
// depends on; the table of a dependency must not be taken for the module's own.
TEST(Resources, MissingResourcesAreReported) {
  Loaded resources("test_platform_resources.so");
  Loaded plain("test_platform_module.so");        // no table at all
  Loaded dependent("test_platform_noresources.so");   // no table, but depends on test_platform_resources
  struct Case {
    const char* what;
    plat::ModuleHandle module;
    uint32_t id;
    int expectedErrno;
  } cases[] = {
      {"unknown number", resources.handle, 5, ENOENT},
      {"module without resources", plain.handle, 1, ENOENT},
      {"dependency's resources", dependent.handle, 1, ENOENT},
      {"no module", nullptr, 1, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand, so the empty string expected below has to come from the failing call.
    char buffer[16] = "garbage";
    errno = 0;
    EXPECT_EQ(plat::LoadString(c.module, c.id, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, c.expectedErrno);
    EXPECT_STREQ(buffer, "");
  }
  EXPECT_EQ(plat::FindResourceData(plain.handle, 600, nullptr), nullptr);
  EXPECT_EQ(plat::FindResourceData(dependent.handle, 600, nullptr), nullptr);
  EXPECT_EQ(plat::FindResourceData(nullptr, 600, nullptr), nullptr);
  errno = 0;
  // String 1 exists, so this failure comes from the null buffer with a size above 0 and not from
  // the lookup.
  EXPECT_EQ(plat::LoadString(resources.handle, 1, nullptr, 4), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Runs the resource compiler on text; returns its exit status and output.
int Compile(const std::string& text, std::string* messages, bool* wroteOutput) {
  arbortest::ScratchFolder folder("plat-rcgen", nullptr);
  const std::string input = folder.Path("bad.rc"), output = folder.Path("out.cc");
  std::ofstream(input, std::ios::binary) << text;
  // popen reads standard output alone; 2>&1 brings the diagnostics into the same pipe.
  const std::string command = BinDir() + "/arbor_rcgen " + input + " " + output + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[512];
  messages->clear();
  while (pipe && fgets(chunk, sizeof chunk, pipe)) *messages += chunk;
  // pclose waits for the child and returns a wait status, not the exit code. A failed popen gives
  // -1.
  const int status = pipe ? pclose(pipe) : -1;
  *wroteOutput = access(output.c_str(), F_OK) == 0 || access((output + ".tmp").c_str(), F_OK) == 0;
  // Messages name the input as given; show them relative to it.
  for (size_t at; (at = messages->find(input)) != std::string::npos;) messages->replace(at, input.size(), "bad.rc");
  // Exit code 1 arrives as status 0x100 and is unpacked to 1. A child killed by a signal, or the
  // -1 of a failed popen, does not count as exited and gives -1, which neither test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ResourceCompiler, StopsAtFaultsWithFileAndLine) {
  struct Case {
    const char* text;
    const char* message;  // start of the expected diagnostic
  } cases[] = {
      {"STRING 1 \"a\"\nSTRING 1 \"b\"\n", "bad.rc:2: string 1 is defined twice"},
      {"STRING 0x1 \"a\"\nSTRING 1 \"b\"\n", "bad.rc:2: string 1 is defined twice"},
      {"DATA 9 BYTES 1\n# note\nDATA 9 WORDS 2\n", "bad.rc:3: data 9 is defined twice"},
      {"STRING 1 \"open\n", "bad.rc:1: unterminated string"},
      {"STRING 1 open\n", "bad.rc:1: string text must be in double quotes"},
      {"STRING 1 \"a\" trailing\n", "bad.rc:1: unexpected text after the closing quote"},
      {"STRING 1 \"\\q\"\n", "bad.rc:1: unknown escape \\q"},
      {"STRING 1 \"\\xg\"\n", "bad.rc:1: \\x needs hex digits"},
      {"STRING 1 \"caf\xC3\xA9\"\n", "bad.rc:1: byte 0xC3 in string text"},
      {"STRING \"a\"\n", "bad.rc:1: bad string number"},
      {"STRING 12a \"a\"\n", "bad.rc:1: bad string number '12a'"},
      {"STRING 0x \"a\"\n", "bad.rc:1: bad string number '0x'"},
      {"STRING 4294967296 \"a\"\n", "bad.rc:1: string number '4294967296' is out of range"},
      {"\n\nDATA 1 WORDS 65536\n", "bad.rc:3: word '65536' is out of range"},
      {"DATA 1 BYTES 256\n", "bad.rc:1: byte '256' is out of range"},
      {"DATA 1 BYTES\n", "bad.rc:1: DATA 1 has no values"},
      {"DATA 1 LONGS 5\n", "bad.rc:1: DATA needs WORDS or BYTES"},
      {"DATA 1 WORDS -1\n", "bad.rc:1: bad word '-1'"},
      {"string 1 \"a\"\n", "bad.rc:1: unknown item 'string'"},
      {"DIALOG 5 0 0 10 10 STYLE WS_POPUP\n", "bad.rc:1: block without END"},
      {"END\n", "bad.rc:1: END without a block"},
      {"DIALOG 5 0 0 10 10 STYLE WS_NOPE\nEND\n", "bad.rc:1: bad style 'WS_NOPE'"},
      {"DIALOG 5 0 0 10 10\n  ITEM 1 \"x\"\nEND\n", "bad.rc:2: CONTROL or END expected"},
      {"DIALOG 5 0 0 40000 10 STYLE WS_POPUP\nEND\n", "bad.rc:1: position '40000' is out of range"},
      {"DIALOG 5 0 -32769 10 10\nEND\n", "bad.rc:1: position '-32769' is out of range"},
      {"DIALOG 5 0 0 10 10\n  CONTROL 1 \"BUTTON\" \"b\" 65536 0 5 5\nEND\n",
       "bad.rc:2: position '65536' is out of range"},
      {"MENU 7\n  POPUP \"a\"\n    ITEM 1 \"b\" BOLD\n  END\nEND\n", "bad.rc:3: unknown menu item flag 'BOLD'"},
      {"MENU 7\nEND\nMENU 7\nEND\n", "bad.rc:3: item 7 of its kind is defined twice"},
      {"ACCELERATORS 1\n  KEY VK_NONE 5\nEND\n", "bad.rc:2: bad key 'VK_NONE'"},
      {"BITMAP 1 \"missing.bmp\"\n", "bad.rc:1: cannot open picture file"},
      {"VERSION 1 FILEVERSION 1 2 3\nEND\n", "bad.rc:1: missing version part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string messages;
    bool wroteOutput = true;
    EXPECT_EQ(Compile(c.text, &messages, &wroteOutput), 1);
    // rfind with position 0 can match at the very start alone, so this is a prefix test; text
    // after the expected start is allowed.
    EXPECT_EQ(messages.rfind(c.message, 0), 0u) << messages;
    // Compile looks for out.cc and for out.cc.tmp, so a failed run may leave neither the result
    // nor a half-written one.
    EXPECT_FALSE(wroteOutput);
  }
  std::string messages;
  bool wroteOutput = false;
  // Bytes outside ASCII are refused in string text but allowed in comments; CRLF line ends, blank
  // lines and indented comments pass as well, and an input without items still produces a file.
  EXPECT_EQ(Compile("# only a comment: \xE2\x9C\x93\r\n\r\n   # indented\n", &messages, &wroteOutput), 0)
      << messages;
  EXPECT_TRUE(wroteOutput);
}

}  // namespace
