// Levels and their format records as a host sees them: the library is
// loaded with dlopen from a folder of its own and reached only through the
// public header's names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

// The three records that the level calls take side by side. The caller fills in each size before a
// call, for reading as well as for writing. Being a plain value, it can be copied and altered for
// one case without touching another.
struct Formats {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
};

// Records that define a style: right sizes, every mask bit set.
Formats Defined(const char* font = "Courier New") {
  Formats f;
  std::memset(&f, 0, sizeof f);
  f.style.size = SRV_STYLE_SIZE;
  f.para.size = SRV_PARA_SIZE;
  f.para.mask = SRV_ALL_ATTRIBUTES;
  f.chara.size = SRV_CHARA_SIZE;
  f.chara.mask = SRV_ALL_ATTRIBUTES;
  // Copies at most one byte less than the field holds; the zeros set above supply the terminator.
  std::strncpy(f.chara.font, font, sizeof f.chara.font - 1);
  return f;
}

// Buffers to read into: right sizes, the rest garbage.
Formats Empty() {
  Formats f;
  // The garbage shows which bytes a read really fills in: a byte the library leaves alone still
  // holds 0xCC afterwards.
  std::memset(&f, 0xCC, sizeof f);
  f.style.size = SRV_STYLE_SIZE;
  f.para.size = SRV_PARA_SIZE;
  f.chara.size = SRV_CHARA_SIZE;
  return f;
}

// Looks up the level calls by name for each test; addLevel, the corpus handle and the error buffer
// come from the base fixture.
class HostLevels : public hosttest::ServerHost {
 protected:
  HostLevels() : ServerHost("arbor-levels", "levels.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    readByName = Sym<PFN_SRV_READLEVELNAME>("SRV_READLEVELNAME");
    readAtDepth = Sym<PFN_SRV_READLEVELDEPTH>("SRV_READLEVELDEPTH");
    readLevel = Sym<PFN_SRV_READLEVEL>("SRV_READLEVEL");
    writeLevel = Sym<PFN_SRV_WRITELEVEL>("SRV_WRITELEVEL");
  }

  // Adds a level; its code, with the error text in `error`.
  uint16_t Add(const char* name, const char* before, tagCRPID* id = nullptr,
               uint16_t* depth = nullptr, Formats f = Defined()) {
    // Stand in for an id or depth the caller leaves out, so the library gets a valid pointer for
    // both.
    tagCRPID ignored{};
    uint16_t d = 0;
    uint32_t revision = 0;
    error[0] = 0;
    return addLevel(corpus, name, before, &f.style, &f.para, &f.chara, 0, id ? id : &ignored,
                    depth ? depth : &d, &revision, error);
  }

  PFN_SRV_READLEVELNAME readByName = nullptr;
  PFN_SRV_READLEVELDEPTH readAtDepth = nullptr;
  PFN_SRV_READLEVEL readLevel = nullptr;
  PFN_SRV_WRITELEVEL writeLevel = nullptr;
};

// The first round reads the corpus as just created, the second after reopening it, so the root
// level has to come back the same from disk.
TEST_F(HostLevels, ANewCorpusHasTheRootLevelWithTimesNewRomanAndTheDefaultValues) {
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "created");
    if (reopened) Reopen();
    char name[SRV_LEVELNAME_SIZE] = "";
    // Filled with nines so that the all-zero id expected below can only come from the call.
    tagCRPID id{{9, 9, 9, 9}};
    uint32_t revision = 0;
    Formats f = Empty();
    ASSERT_EQ(readAtDepth(corpus, 1, name, &id, &f.style, &f.para, &f.chara, &revision, error), 0)
        << error;
    EXPECT_STREQ(name, "Root");
    const tagCRPID null{};
    EXPECT_EQ(std::memcmp(&id, &null, sizeof id), 0);
    EXPECT_STREQ(f.chara.font, "Times New Roman");
    const uint32_t values[6] = {f.chara.value1, f.chara.value2, f.chara.value3,
                                f.chara.value4, f.chara.value5, f.chara.value6};
    const uint32_t want[6] = {1, 1, 200, 16777216, 33554431, 0};
    EXPECT_EQ(std::memcmp(values, want, sizeof want), 0);
    // EXPECT_EQ takes its arguments by reference; the unary plus hands it a promoted copy of the
    // field instead.
    EXPECT_EQ(+f.chara.mask, SRV_ALL_ATTRIBUTES);
    EXPECT_EQ(+f.para.mask, SRV_ALL_ATTRIBUTES);
    EXPECT_EQ(+f.para.measure[1], 1);
    EXPECT_EQ(+f.para.tabCount, 0);
    EXPECT_EQ(+f.style.value1 | +f.style.value2, 0u);
    // The sizes as the caller set them.
    EXPECT_EQ(+f.style.size, SRV_STYLE_SIZE);
    // Root is the only level, so depth 2 is out of range. That is answered with 1, not with the 5
    // that a missing name or id gets.
    EXPECT_EQ(readAtDepth(corpus, 2, name, &id, &f.style, &f.para, &f.chara, &revision, error), 1);
  }
}

// Depth counts from 1 at the top. Section goes in before Root at depth 1; Book then goes in before
// Section, takes depth 1 and moves Section down to 2, which is what the reads after the reopening
// find.
TEST_F(HostLevels, LevelsGoAboveTheirBeforeLevelAndStayAfterACommit) {
  tagCRPID section{}, book{};
  uint16_t depth = 0;
  ASSERT_EQ(Add("Section", "Root", &section, &depth), 0) << error;
  EXPECT_EQ(depth, 1);
  ASSERT_EQ(Add("Book", "Section", &book, &depth), 0) << error;
  EXPECT_EQ(depth, 1) << "before the top level";
  Reopen();
  char name[SRV_LEVELNAME_SIZE] = "";
  Formats f = Empty();
  uint32_t revision = 0;
  ASSERT_EQ(readLevel(corpus, &section, name, &depth, &f.style, &f.para, &f.chara, &revision, error),
            0)
      << error;
  EXPECT_STREQ(name, "Section");
  EXPECT_EQ(depth, 2);
  EXPECT_STREQ(f.chara.font, "Courier New");
  tagCRPID id{};
  // Looked up in capitals although it was added as Book: level names are matched without regard to
  // case.
  ASSERT_EQ(readByName(corpus, "BOOK", &id, &depth, &f.style, &f.para, &f.chara, &revision, error),
            0)
      << error;
  EXPECT_EQ(std::memcmp(&id, &book, sizeof id), 0);
  EXPECT_EQ(depth, 1);
}

TEST_F(HostLevels, AddingIsRefusedWithAClearCode) {
  ASSERT_EQ(Add("Chapter", "Root"), 0) << error;
  Formats cleared = Defined();
  // All mask bits but the highest are set; one clear bit is enough for the record to be refused.
  cleared.para.mask = 0x7FFFFFFF;
  Formats sized = Defined();
  sized.chara.size = 59;
  // Code 4 stands for a name already taken, 5 for a before level that does not exist, and 1 for a
  // format record with a wrong size or mask. The name chapter collides with Chapter despite its
  // case, and the message repeats it as the caller wrote it.
  struct Case {
    const char* name;
    const char* before;
    Formats formats;
    uint16_t code;
    const char* text;
  } const cases[] = {
      {"chapter", "Root", Defined(), 4, "already a level named chapter"},
      {"Verse", "Stanza", Defined(), 5, "no level named Stanza"},
      {"Verse", "Root", cleared, 1, "format record"},
      {"Verse", "Root", sized, 1, "format record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out as ones because a refused call is expected to clear the id, not leave it as it
    // was.
    tagCRPID id{{1, 1, 1, 1}};
    EXPECT_EQ(Add(c.name, c.before, &id, nullptr, c.formats), c.code);
    EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
    const tagCRPID null{};
    EXPECT_EQ(std::memcmp(&id, &null, sizeof id), 0);
  }
}

TEST_F(HostLevels, TwoHundredAndFiftyFiveLevelsAndNoMore) {
  // Adds 254 levels, which together with Root makes 255. Each goes in before Root, so Root ends up
  // at depth 255, where it is read below.
  for (int i = 1; i < 255; ++i) {
    ASSERT_EQ(Add(("Level " + std::to_string(i)).c_str(), "Root"), 0) << i << error;
  }
  EXPECT_EQ(Add("One too many", "Root"), 1);
  EXPECT_NE(std::string(error).find("255 levels"), std::string::npos) << error;
  char name[SRV_LEVELNAME_SIZE] = "";
  tagCRPID id{};
  Formats f = Empty();
  uint32_t revision = 0;
  EXPECT_EQ(readAtDepth(corpus, 255, name, &id, &f.style, &f.para, &f.chara, &revision, error), 0)
      << error;
  EXPECT_STREQ(name, "Root");
}

TEST_F(HostLevels, ALongNameReadsBackAs127Characters) {
  const std::string longName(200, 'x');
  tagCRPID id{};
  ASSERT_EQ(Add(longName.c_str(), "Root", &id), 0) << error;
  char name[SRV_LEVELNAME_SIZE];
  // With no zero byte in the buffer beforehand, the text can only end at 127 characters if the
  // call writes the terminator itself.
  std::memset(name, 0x55, sizeof name);
  uint16_t depth = 0;
  uint32_t revision = 0;
  Formats f = Empty();
  ASSERT_EQ(readLevel(corpus, &id, name, &depth, &f.style, &f.para, &f.chara, &revision, error), 0)
      << error;
  EXPECT_EQ(std::string(name), longName.substr(0, 127));
  // The whole name was stored: it is found by it.
  tagCRPID found{};
  EXPECT_EQ(readByName(corpus, longName.c_str(), &found, &depth, &f.style, &f.para, &f.chara,
                       &revision, error),
            0)
      << error;
}

// Each case writes a known set of records, then a changed one, and reads back. Values that do not
// fit are cut down and stored with code 0; a bad size, mask or tab count is refused with code 1.
TEST_F(HostLevels, FormatRecordsRoundTripWithTheirCutsAndRefusals) {
  tagCRPID id{};
  ASSERT_EQ(Add("Chapter", "Root", &id), 0) << error;
  struct Case {
    const char* what;
    std::function<void(Formats&)> change;  // to the records written
    uint16_t code;
    // Left null for a write that is refused; the loop then checks that the earlier records are
    // still there.
    std::function<void(const Formats&)> check;  // of the records read back
  } const cases[] = {
      {"font of 40 characters", [](Formats& f) { std::memset(f.chara.font, 'g', 32); }, 0,
       [](const Formats& f) { EXPECT_EQ(std::string(f.chara.font), std::string(31, 'g')); }},
      {"setting 0x1234 and switch 0x80",
       [](Formats& f) {
         // Only the low byte of the setting is kept, so 0x1234 reads back as 0x34. The switch is
         // kept as on or off, so 0x80 reads back as 1.
         f.para.setting = 0x1234;
         f.para.switch1 = 0x80;
       },
       0,
       [](const Formats& f) {
         EXPECT_EQ(+f.para.setting, 0x34);
         EXPECT_EQ(+f.para.switch1, 1);
       }},
      {"reserved style bytes", [](Formats& f) { std::memset(f.style.reserved, 7, 12); }, 0,
       [](const Formats& f) {
         const uint8_t zero[12] = {};
         EXPECT_EQ(std::memcmp(f.style.reserved, zero, 12), 0);
       }},
      {"forty tab stops",
       [](Formats& f) {
         f.para.tabCount = 40;
         // Index 39 is the last of the forty stops, so the case shows that the list is stored to
         // its end.
         f.para.tabs[39] = {1440, 2, 0};
       },
       0,
       [](const Formats& f) {
         EXPECT_EQ(+f.para.tabCount, 40);
         EXPECT_EQ(+f.para.tabs[39].position, 1440);
         // The value is the filler from Empty: the read leaves this byte of a tab stop untouched,
         // though 0 was written there.
         EXPECT_EQ(+f.para.tabs[39].unused, 0xCC);
       }},
      {"forty-one tab stops", [](Formats& f) { f.para.tabCount = 41; }, 1, nullptr},
      {"a paragraph mask bit clear", [](Formats& f) { f.para.mask &= ~0x10u; }, 1, nullptr},
      {"a style record of 21 bytes", [](Formats& f) { f.style.size = 21; }, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Formats w = Defined("Before");
    uint32_t revision = 0;
    // Puts the font Before in place first, so that each case starts from the same records and a
    // refused write can be told from one that took effect.
    ASSERT_EQ(writeLevel(corpus, &id, &w.style, &w.para, &w.chara, &revision, error), 0);
    w = Defined("Written");
    c.change(w);
    EXPECT_EQ(writeLevel(corpus, &id, &w.style, &w.para, &w.chara, &revision, error), c.code)
        << error;
    Formats r = Empty();
    uint16_t depth = 0;
    // A null name is accepted, so a caller can read the formatting alone.
    ASSERT_EQ(readLevel(corpus, &id, nullptr, &depth, &r.style, &r.para, &r.chara, &revision,
                        error),
              0)
        << error;
    if (c.check) {
      c.check(r);
    } else {
      EXPECT_STREQ(r.chara.font, "Before") << "a refused write stores nothing";
    }
  }
  // Reading checks the sizes only.
  Formats r = Empty();
  // The reads above passed with garbage in the masks, but a wrong size is refused with 1.
  r.para.size = 194;
  uint32_t revision = 0;
  EXPECT_EQ(readLevel(corpus, &id, nullptr, nullptr, &r.style, &r.para, &r.chara, &revision, error),
            1);
}

TEST_F(HostLevels, BadHandlesAndMissingLevelsAreCleanErrors) {
  Formats f = Empty();
  uint32_t revision = 0;
  char name[SRV_LEVELNAME_SIZE] = "";
  tagCRPID id{{3, 3, 3, 3}};
  uint16_t depth = 0;
  // Points at the format records, which are readable memory but no corpus handle, so the call has
  // to recognise that from what it finds and answer 1.
  auto* stale = reinterpret_cast<SRVCRP*>(&f);
  EXPECT_EQ(readLevel(stale, &id, name, &depth, &f.style, &f.para, &f.chara, &revision, error), 1);
  // The handle is good but no level has this id, which gives 5; the null id in the next call is a
  // bad argument and gives 1.
  EXPECT_EQ(readLevel(corpus, &id, name, &depth, &f.style, &f.para, &f.chara, &revision, error), 5);
  EXPECT_EQ(readLevel(corpus, nullptr, name, &depth, &f.style, &f.para, &f.chara, &revision, error),
            1);
  // Depths start at 1, so 0 is refused as an argument, not reported as a missing level.
  EXPECT_EQ(readAtDepth(corpus, 0, name, &id, &f.style, &f.para, &f.chara, &revision, error), 1);
  EXPECT_EQ(readByName(corpus, "Nothing", &id, &depth, &f.style, &f.para, &f.chara, &revision,
                       error),
            5);
  EXPECT_NE(std::string(error).find("Nothing"), std::string::npos) << error;
}

}  // namespace
