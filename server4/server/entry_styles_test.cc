// Highlighters, styles and paragraph styles, and the listing of named items,
// as a host sees them: the library is loaded with dlopen from a folder of
// its own and reached only through the public header's names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

tagCRPCHARA Chara(const char* font) {
  tagCRPCHARA c;
  std::memset(&c, 0, sizeof c);
  c.size = SRV_CHARA_SIZE;
  c.switches[2] = 1;
  std::strncpy(c.font, font, sizeof c.font - 1);
  c.value4 = 0x00FF00;
  return c;
}

tagCRPCHARA EmptyChara() {
  tagCRPCHARA c;
  std::memset(&c, 0xCC, sizeof c);
  c.size = SRV_CHARA_SIZE;
  return c;
}

struct Collector {
  std::vector<std::string> items;
  static uint16_t Take(intptr_t user, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Collector*>(user);
    self->items.push_back(std::to_string(flags) + ":" + text);
    return 1;
  }
};

using Items = std::vector<std::string>;

class HostStyles : public hosttest::ServerHost {
 protected:
  HostStyles() : ServerHost("arbor-styles", "styles.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    addStyle = Sym<PFN_SRV_ADDSTYLE>("SRV_ADDSTYLE");
    readStyleName = Sym<PFN_SRV_READSTYLENAME>("SRV_READSTYLENAME");
    readStyle = Sym<PFN_SRV_READSTYLE>("SRV_READSTYLE");
    writeStyle = Sym<PFN_SRV_WRITESTYLE>("SRV_WRITESTYLE");
    iterate = Sym<PFN_SRV_ITERATE>("SRV_ITERATE");
  }

  uint16_t AddStyle(uint16_t kind, const char* name, const tagCRPCHARA& chara,
                    tagCRPID* id = nullptr) {
    tagCRPID ignored{};
    uint32_t revision = 0;
    error[0] = 0;
    return addStyle(corpus, kind, name, const_cast<tagCRPCHARA*>(&chara), nullptr,
                    id ? id : &ignored, &revision, error);
  }
  uint16_t Iterate(uint16_t kind, Items* items, const char* name = nullptr,
                   const char* pattern = nullptr) {
    Collector collector;
    uint32_t revision = 0;
    error[0] = 0;
    const uint16_t code = iterate(corpus, kind, name, pattern, nullptr, 0, 1, &Collector::Take,
                                  reinterpret_cast<intptr_t>(&collector), &revision, error);
    *items = collector.items;
    return code;
  }

  PFN_SRV_ADDSTYLE addStyle = nullptr;
  PFN_SRV_READSTYLENAME readStyleName = nullptr;
  PFN_SRV_READSTYLE readStyle = nullptr;
  PFN_SRV_WRITESTYLE writeStyle = nullptr;
  PFN_SRV_ITERATE iterate = nullptr;
};

TEST_F(HostStyles, AHighlighterKeepsItsFormatAcrossAReopen) {
  tagCRPID id{};
  ASSERT_EQ(AddStyle(SRV_STYLE_HIGHLIGHTER, "Marker", Chara("Arial"), &id), 0) << error;
  tagCRPCHARA changed = Chara("Courier New");
  uint32_t revision = 0;
  ASSERT_EQ(writeStyle(corpus, SRV_STYLE_HIGHLIGHTER, &id, &changed, &revision, error), 0)
      << error;
  Reopen();
  tagCRPCHARA read = EmptyChara();
  tagCRPID found{};
  ASSERT_EQ(readStyleName(corpus, SRV_STYLE_HIGHLIGHTER, "MARKER", &found, &read, &revision, error),
            0)
      << error;
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  EXPECT_EQ(std::memcmp(&read, &changed, sizeof read), 0);
  char name[SRV_NAME_SIZE] = "";
  read = EmptyChara();
  ASSERT_EQ(readStyle(corpus, SRV_STYLE_HIGHLIGHTER, &id, name, &read, &revision, error), 0)
      << error;
  EXPECT_STREQ(name, "Marker");
  EXPECT_STREQ(read.font, "Courier New");

  // A format whose size word is wrong is refused; the text is in the buffer.
  read.size = 59;
  EXPECT_EQ(readStyle(corpus, SRV_STYLE_HIGHLIGHTER, &id, name, &read, &revision, error), 1);
  EXPECT_NE(error[0], 0);
}

TEST_F(HostStyles, AParagraphStyleKeepsItsFormattingAcrossAReopen) {
  auto addPara = Sym<PFN_SRV_ADDPARASTYLE>("SRV_ADDPARASTYLE");
  auto readParaName = Sym<PFN_SRV_READPARASTYLENAME>("SRV_READPARASTYLENAME");
  auto readPara = Sym<PFN_SRV_READPARASTYLE>("SRV_READPARASTYLE");
  auto writePara = Sym<PFN_SRV_WRITEPARASTYLE>("SRV_WRITEPARASTYLE");
  tagCRPSTYLE style;
  std::memset(&style, 0, sizeof style);
  style.size = SRV_STYLE_SIZE;
  style.value2 = 42;
  tagCRPPARA para;
  std::memset(&para, 0, sizeof para);
  para.size = SRV_PARA_SIZE;
  para.mask = 0xFFFFFFFFu;
  para.tabCount = 1;
  para.tabs[0].position = 720;
  tagCRPCHARA chr = Chara("Arial");
  chr.mask = 0xFFFFFFFFu;
  tagCRPID id{};
  uint32_t revision = 0;
  ASSERT_EQ(addPara(corpus, "Body", &style, &para, &chr, nullptr, &id, &revision, error), 0)
      << error;
  tagCRPID other{};
  EXPECT_EQ(addPara(corpus, "BODY", &style, &para, &chr, nullptr, &other, &revision, error), 4);
  para.mask = 1;
  EXPECT_EQ(writePara(corpus, &id, &style, &para, &chr, &revision, error), 1);
  para.mask = 0xFFFFFFFFu;
  style.value2 = 43;
  ASSERT_EQ(writePara(corpus, &id, &style, &para, &chr, &revision, error), 0) << error;
  Reopen();

  tagCRPSTYLE styleRead;
  tagCRPPARA paraRead;
  tagCRPCHARA chrRead = EmptyChara();
  std::memset(&styleRead, 0xCC, sizeof styleRead);
  std::memset(&paraRead, 0xCC, sizeof paraRead);
  styleRead.size = SRV_STYLE_SIZE;
  paraRead.size = SRV_PARA_SIZE;
  tagCRPID found{};
  ASSERT_EQ(readParaName(corpus, "body", &found, &styleRead, &paraRead, &chrRead, &revision,
                         error),
            0)
      << error;
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  EXPECT_EQ(uint32_t{styleRead.value2}, 43u);
  EXPECT_EQ(uint16_t{paraRead.tabs[0].position}, 720);
  EXPECT_STREQ(chrRead.font, "Arial");
  char name[SRV_NAME_SIZE] = "";
  ASSERT_EQ(readPara(corpus, &id, name, &styleRead, &paraRead, &chrRead, &revision, error), 0)
      << error;
  EXPECT_STREQ(name, "Body");
  EXPECT_EQ(readParaName(corpus, "Nobody", &found, &styleRead, &paraRead, &chrRead, &revision,
                         error),
            5);
  Items items;
  EXPECT_EQ(Iterate(SRV_ITER_PARASTYLES, &items), 0) << error;
  EXPECT_EQ(items, (Items{"7:Body"}));
}

TEST_F(HostStyles, TheListingAnswersWithItsListingsResult) {
  ASSERT_EQ(AddStyle(SRV_STYLE_HIGHLIGHTER, "Marker", Chara("Arial")), 0) << error;
  ASSERT_EQ(AddStyle(SRV_STYLE_HIGHLIGHTER, "Bold", Chara("Arial")), 0) << error;
  Items items;
  EXPECT_EQ(Iterate(SRV_ITER_HIGHLIGHTERS, &items), 0) << error;
  EXPECT_EQ(items, (Items{"3:Bold", "4:Marker"}));
  // Nothing to list: 2, and the text says so.
  EXPECT_EQ(Iterate(SRV_ITER_FIELDS, &items), 2);
  EXPECT_TRUE(items.empty());
  EXPECT_NE(std::strstr(error, "Nothing was found"), nullptr) << error;
  EXPECT_EQ(Iterate(SRV_ITER_FIELDTERMS, &items, "Nobody"), 5);
  EXPECT_NE(std::strstr(error, "Nobody"), nullptr) << error;
  EXPECT_EQ(Iterate(0x2000, &items), 1);
  // A corpus without headings has no top-level ones to list.
  EXPECT_EQ(Iterate(SRV_ITER_CHILDHEADINGS, &items, ""), 2);
  EXPECT_NE(std::strstr(error, "Nothing was found"), nullptr) << error;
  // The listing hands back the revision, as the add did.
  uint32_t added = 0xDEADBEEF;
  tagCRPID id{};
  const tagCRPCHARA chara = Chara("Arial");
  ASSERT_EQ(addStyle(corpus, SRV_STYLE_HIGHLIGHTER, "Third", const_cast<tagCRPCHARA*>(&chara),
                     nullptr, &id, &added, error),
            0)
      << error;
  uint32_t listed = 0xDEADBEEF;
  Collector third;
  EXPECT_EQ(iterate(corpus, SRV_ITER_HIGHLIGHTERS, nullptr, "T*", nullptr, 0, 1,
                    &Collector::Take, reinterpret_cast<intptr_t>(&third), &listed, error),
            0)
      << error;
  EXPECT_EQ(third.items, (Items{"7:Third"}));
  EXPECT_NE(added, 0xDEADBEEFu);
  EXPECT_EQ(listed, added);
  // A handle that is not live.
  uint32_t revision = 0;
  EXPECT_EQ(iterate(reinterpret_cast<SRVCRP*>(&revision), SRV_ITER_FIELDS, nullptr, nullptr,
                    nullptr, 0, 1, &Collector::Take, 0, &revision, error),
            1);
}

TEST_F(HostStyles, DumpingDoesNothingAndValidatingAnswersOneForAnyHandle) {
  auto validate = Sym<PFN_SRV_VALIDATE>("SRV_VALIDATE");
  auto dump = Sym<PFN_SRV_DUMP>("SRV_DUMP");
  auto dumpCorpus = Sym<PFN_SRV_DUMPCRP>("SRV_DUMPCRP");
  EXPECT_EQ(validate(corpus), 1);
  EXPECT_EQ(validate(nullptr), 1);
  int notAHandle = 0;
  EXPECT_EQ(validate(reinterpret_cast<SRVCRP*>(&notAHandle)), 1);
  dump(corpus);
  dump(nullptr);
  dumpCorpus();
  Items items;
  EXPECT_EQ(Iterate(SRV_ITER_LEVELS, &items), 0) << error;
}

}  // namespace
