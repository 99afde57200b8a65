// The corpus dump over the fixture's sample corpus of every version: the
// sections in their order with their titles and counts, the detail levels,
// the hexadecimal lines and the offset lists.
#include "server3/engine/dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

// Runs a writer with a callback that copies each line into a string, so the tests may keep lines
// after the pointer given to the callback has gone stale.
std::vector<std::string> Lines(auto&& write) {
  std::vector<std::string> out;
  write([&](const char* line) { out.push_back(line); });
  return out;
}

TEST(PrintHex, LinesOfSixteenWithTheCharacters) {
  std::vector<uint8_t> bytes;
  // The first sixteen bytes are the letters A to P and the last four are 0 to 3. The 20-byte case
  // therefore has a second line whose values are below 32 and show as dots.
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(i < 16 ? 'A' + i : i - 16));
  const struct {
    size_t length;
    std::vector<std::string> lines;
  } cases[] = {
      {16, {"41 42 43 44 45 46 47 48 | 49 4a 4b 4c 4d 4e 4f 50 | ABCDEFGHIJKLMNOP"}},
      {8, {"41 42 43 44 45 46 47 48 | " + std::string(24, ' ') + "| ABCDEFGH"}},
      {3, {"41 42 43 " + std::string(15, ' ') + "  " + std::string(24, ' ') + "| ABC"}},
      {20,
       {"41 42 43 44 45 46 47 48 | 49 4a 4b 4c 4d 4e 4f 50 | ABCDEFGHIJKLMNOP",
        "00 01 02 03 " + std::string(12, ' ') + "  " + std::string(24, ' ') + "| ...."}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto got = Lines([&](auto line) { PrintHex(bytes.data(), c.length, line); });
    EXPECT_EQ(got, c.lines);
  }
  // Every full line is as long as any other.
  const auto full = Lines([&](auto line) { PrintHex(bytes.data(), 16, line); });
  const auto part = Lines([&](auto line) { PrintHex(bytes.data(), 8, line); });
  // Both searches give 50: eight bytes take 24 characters, the bar and its blank 2, and the second
  // group 24 more, blank or not. The characters thus start at column 52, which the corpus tests
  // below rely on when they cut lines with substr(52).
  EXPECT_EQ(full[0].find("| A"), part[0].find("| A"));
}

// Each group counts from 1 again: in the third case 0x03 gives 1 + 1 = 2 and does not add to the 5
// before it.
TEST(DumpOffsets, GroupsStartAtOddBytesAndNumbersAddUp) {
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {"Offsets: ]"}},
      {{0x01}, {"Offsets: [1]"}},
      // 0x05: a group, 1 + 2; 0x04: + 2; a new group at 0x03.
      {{0x05, 0x04, 0x03}, {"Offsets: [3 5][2]"}},
      // A number of one continuation: (0x86 - 128) >> 1 = 3.
      {{0x01, 0x86, 0x10}, {"Offsets: [1 4]"}},
  };
  for (const auto& c : cases) {
    const auto got = Lines([&](auto line) { DumpOffsets(c.bytes.data(), c.bytes.size(), line); });
    EXPECT_EQ(got, c.lines);
  }
  // Long lists are cut into lines of about 65 characters; none overruns.
  std::vector<uint8_t> many(400, 0x02);
  // Only the first byte is odd, so all 400 numbers fall into one group, from 1 + 1 = 2 and then up
  // by one each. The line cuts must therefore work inside a group, not just between groups.
  many[0] = 0x03;
  const auto got = Lines([&](auto line) { DumpOffsets(many.data(), many.size(), line); });
  EXPECT_GT(got.size(), 5u);
  for (const std::string& l : got) EXPECT_LE(l.size(), 80u) << l;
  // Each 0xFF has the continuation bit set, so no number ends before the closing zero byte. The
  // test pins no text here, only that the call returns and has written something.
  std::vector<uint8_t> hostile(300, 0xFF);
  hostile.push_back(0x00);
  EXPECT_FALSE(
      Lines([&](auto line) { DumpOffsets(hostile.data(), hostile.size(), line); }).empty());
}

class CorpusDumps : public v3test::SampleCorpusTest {
 protected:
  // Calls the manager directly, with the header filled in by hand. The lambda captures nothing, so
  // the vector reaches it through the data field. A failed dump is reported by EXPECT and the
  // lines gathered so far are still returned.
  std::vector<std::string> Dump(uint32_t sections, uint8_t detail) {
    std::vector<std::string> lines;
    AEMSG_CORPUSDUMP m{};
    m.head.code = kAeCorpusDump;
    m.head.length = 26;
    m.head.handle = Connection().handle;
    m.sections = sections;
    m.detail = detail;
    m.data = &lines;
    m.proc = [](void* data, const char* line) {
      static_cast<std::vector<std::string>*>(data)->push_back(line);
    };
    EXPECT_EQ(Connection().handle->manager->CorpusDump(&m.head), 0)
        << v3test::EngineConnection::LastError();
    return lines;
  }
  // Recognises a title by its shape, 64 characters ending in a dash, and cuts it at the first
  // blank followed by a dash. Names that contain blanks, such as "Level Hierarchy", stay whole.
  static std::vector<std::string> Titles(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.size() == 64 && l.back() == '-') out.push_back(l.substr(0, l.find(" -")));
    }
    return out;
  }
  // Finds the title, then takes the first count line after it, without stopping at the next title;
  // ask only for sections that write a count. The " -" in the match keeps "Resources" from finding
  // "Resources IDs". A missing title or count gives the largest size_t, which no expected count
  // equals.
  static size_t CountOf(const std::vector<std::string>& lines, const std::string& title) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(title + " -", 0) == 0; });
    for (; it != lines.end(); ++it) {
      if (it->rfind("Count: ", 0) == 0) return std::stoul(it->substr(7));
    }
    return static_cast<size_t>(-1);
  }
};

TEST_P(CorpusDumps, SectionsComeInTableOrderWithTitlesAndCounts) {
  // 0x1FFF sets all thirteen section flags, from 0x0001 to 0x1000.
  const std::vector<std::string> lines = Dump(0x1FFF, 1);
  EXPECT_EQ(Titles(lines), (std::vector<std::string>{
                               "Records", "Extract", "Levels", "Level Hierarchy", "Fields",
                               "Field IDs", "Text Terms", "Long Terms", "Double Terms", "Resources",
                               "Resources IDs", "Go Words", "Persistent Record IDs"}));
  EXPECT_EQ(lines.front(), "Records " + std::string(56, '-'));
  EXPECT_EQ(CountOf(lines, "Records"), 7u);
  EXPECT_EQ(CountOf(lines, "Levels"), 3u);
  EXPECT_EQ(CountOf(lines, "Resources IDs"), 4u);
  // Only the 3.1 layouts keep persistent ids; version 10 has no such tree.
  if (GetParam() == 10) {
    EXPECT_EQ(CountOf(lines, "Persistent Record IDs"), 0u);
  }
  // Level 1 writes nothing per record: the title and the count follow.
  EXPECT_EQ(lines[1], "Count: 7");
  for (const std::string& l : lines) {
    EXPECT_LT(l.size(), kDumpLineSize) << l;
    EXPECT_EQ(l.find("letmein"), std::string::npos) << "no password is dumped";
    EXPECT_EQ(l.find("books"), std::string::npos) << "no password is dumped";
  }
}

TEST_P(CorpusDumps, TheExtractIsAlwaysAtLevelZero) {
  const std::vector<std::string> lines = Dump(kDumpRecords | kDumpExtract, 2);
  // The search goes by the title because the records section comes first and has tumbler lines of
  // its own.
  const auto extract = std::find(lines.begin(), lines.end(), DumpTitle("Extract"));
  ASSERT_NE(extract, lines.end());
  // The records at level 2: tumbler and two lines of values, no text.
  EXPECT_EQ(lines[1], "Tumbler: [1]");
  EXPECT_EQ(lines[2].rfind("Level: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("OldLevel: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "Tumbler: [1 1]");
  // The extract: the tumbler, then the text in hexadecimal.
  EXPECT_EQ(*(extract + 1), "Tumbler: [1]");
  EXPECT_NE((extract + 2)->find("| "), std::string::npos) << *(extract + 2);
  std::string text;
  // Joins the character columns of the first record alone, stopping at the next tumbler. The text
  // is broken every 16 bytes, so a phrase may straddle two lines and could be missed if each line
  // were searched by itself.
  for (auto it = extract + 2; it != lines.end() && it->rfind("Tumbler", 0) != 0; ++it)
    text += it->substr(52);
  EXPECT_NE(text.find("Chapter One"), std::string::npos) << text;
}

TEST_P(CorpusDumps, DeeperLevelsShowSetsAndStoredData) {
  const std::vector<std::string> levels = Dump(kDumpLevels, 3);
  // Ids are right-aligned in eight columns: five blanks and "101" here, seven blanks and "3" for
  // the empty resource below.
  EXPECT_NE(std::find(levels.begin(), levels.end(), "     101 - Chapter"), levels.end());
  EXPECT_TRUE(std::any_of(levels.begin(), levels.end(),
                          [](const std::string& l) { return l.rfind("Set @ ", 0) == 0; }));
  const std::vector<std::string> resources = Dump(kDumpResourceIds, 4);
  EXPECT_TRUE(std::any_of(resources.begin(), resources.end(), [](const std::string& l) {
    return l.find(" - Style") != std::string::npos;
  }));
  // The plain resource "Style" holds "bold".
  EXPECT_TRUE(std::any_of(resources.begin(), resources.end(), [](const std::string& l) {
    // The size test comes first because substr throws when its start lies past the end of a
    // shorter line.
    return l.size() > 52 && l.substr(52) == "bold";
  }));
  // A resource of no bytes writes no hexadecimal line.
  const auto empty = std::find(resources.begin(), resources.end(), "       3 - Empty");
  ASSERT_NE(empty, resources.end());
  // One more line follows the name, then the next resource must begin; a hexadecimal line for the
  // empty data would push it further down.
  EXPECT_EQ((empty + 2)->rfind("       4 - ", 0), 0u) << *(empty + 2);
  const std::vector<std::string> fields = Dump(kDumpFields, 2);
  EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [](const std::string& l) {
    return l.find(" - Body") != std::string::npos;
  })) << "names keep their capitals";
}

TEST_P(CorpusDumps, GoWordsInFourColumns) {
  const std::vector<std::string> lines = Dump(kDumpGoWords, 0);
  // At least a title, one row of words and the closing line, so the indexes used below exist.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 78u);
  EXPECT_EQ(lines[1].substr(0, 6), "   1. ");
  EXPECT_EQ(lines.back().rfind("Maximum GoWord Length: ", 0), 0u);
  // This section ends with the maximum length in place of a count line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Count:", 0) == 0; }),
            0);
}

// Every TEST_P above runs once for each sample version; GetParam gives the version where the
// expectation depends on it.
INSTANTIATE_TEST_SUITE_P(Versions, CorpusDumps, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
