// A page's records as a host reads them: the record stream of each select
// (identity tokens, the whole text with hit marks or byte for byte, the
// heading, excerpts, the full heading path), reads past the end, and locks
// taken through one page refused through another until the commit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"
#include "shared/sif/sif.h"
#include "shared/sif/writesif.h"

namespace {

using ReadPageRecordsFn = uint16_t (*)(SRVPAGE*, uint32_t, uint32_t, int32_t,
                                       uint16_t (*)(intptr_t, const tagCRPID*, const void*,
                                                    uint32_t),
                                       intptr_t, uint32_t*, char*);
using LockPageRecordsFn = uint16_t (*)(SRVPAGE*, uint32_t, uint32_t, uint32_t*, char*);

// The bytes delivered for each record, in the order of their first piece.
struct Streams {
  std::vector<std::string> records;
  std::vector<tagCRPID> ids;
  static uint16_t Proc(intptr_t data, const tagCRPID* id, const void* bytes, uint32_t count) {
    auto* self = reinterpret_cast<Streams*>(data);
    if (self->ids.empty() || std::memcmp(&self->ids.back(), id, sizeof *id) != 0) {
      self->ids.push_back(*id);
      self->records.emplace_back();
    }
    self->records.back().append(static_cast<const char*>(bytes), count);
    return 0;
  }
};

// What a stream writer makes of the tokens `write` writes.
template <class Write>
std::string Encoded(Write write) {
  struct Out : tagCRPWRITE {
    std::string bytes;
  } out;
  out.pfnWrite = [](tagCRPWRITE* self, const void* bytes, uint16_t count) -> uint16_t {
    static_cast<Out*>(self)->bytes.append(static_cast<const char*>(bytes), count);
    return 1;
  };
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 1);
    write(writer);
    writer.FlushSif();
  }
  return out.bytes;
}

// The identity tokens.
std::string Header(const tagCRPID& id, uint32_t version, const tagCRPID& level) {
  return Encoded([&](CWriteSIF& w) {
    w.WriteAif(RTOK_RECORDID, reinterpret_cast<uintptr_t>(&id), 0);
    w.WriteAif(RTOK_VALUE3, version, 0);
    w.WriteAif(RTOK_RECORDID2, reinterpret_cast<uintptr_t>(&level), 0);
  });
}

// A full heading path token and the item end after it.
std::string Path(const std::string& text) {
  return Encoded([&](CWriteSIF& w) {
           w.WriteAif(RTOK_RAWDATA, reinterpret_cast<uintptr_t>(text.data()), text.size());
         }) +
         "\x0a";
}

const std::string kH = "\x07";   // heading mark
const std::string kHit = "\x0b";  // hit boundary
const std::string kEnd = "\x0a";  // item end

class HostPageRecords : public hosttest::ServerHost {
 protected:
  HostPageRecords() : ServerHost("arbor-pagerecords", "records.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    addPage = Sym<PFN_SRV_ADDPAGE>("SRV_ADDPAGE");
    version = Sym<PFN_SRV_GETRECORDVERSION>("SRV_GETRECORDVERSION");
    read = Sym<ReadPageRecordsFn>("SRV_READPAGERECORDS");
    lock = Sym<LockPageRecordsFn>("SRV_LOCKPAGERECORDS");
    auto addLevel = Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
    tagCRPSTYLE style{};
    tagCRPPARA para{};
    tagCRPCHARA chara{};
    style.size = SRV_STYLE_SIZE;
    para.size = SRV_PARA_SIZE;
    para.mask = SRV_ALL_ATTRIBUTES;
    chara.size = SRV_CHARA_SIZE;
    chara.mask = SRV_ALL_ATTRIBUTES;
    std::strcpy(chara.font, "Arial");
    uint16_t depth = 0;
    uint32_t revision = 0;
    ASSERT_EQ(addLevel(corpus, "Part", "Root", &style, &para, &chara, 0, &part, &depth, &revision,
                       error),
              0)
        << error;
    ASSERT_EQ(addLevel(corpus, "Chapter", "Part", &style, &para, &chara, 0, &chapter, &depth,
                       &revision, error),
              0)
        << error;
    ASSERT_EQ(addLevel(corpus, "Section", "Chapter", &style, &para, &chara, 0, &section, &depth,
                       &revision, error),
              0)
        << error;
    tagCRPID place{};
    for (size_t n = 0; n < Texts().size(); ++n) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      ASSERT_EQ(createRecord(corpus, nullptr, n ? &place : nullptr, nullptr, &position, &record,
                             &revision, error),
                0)
          << error;
      const std::string& text = Texts()[n].text;
      ASSERT_EQ(writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                            error),
                0)
          << error;
      const tagCRPID byDepth[] = {{}, part, chapter, section};
      tagCRPID level = byDepth[Texts()[n].depth];
      closeRecord(record, &level, &place);
      levels.push_back(level);
    }
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }
  void TearDown() override {
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }

  struct Text {
    int depth;
    std::string text;
  };
  static const std::vector<Text>& Texts() {
    static const std::vector<Text> texts = {
        {1, kH + "Rivers of the north" + kH + "\x04" + "Cold water runs"},
        {2, kH + std::string(200, 'm') + kH + "\x04" + "maps and water"},
        {3, kH + std::string(200, 'n') + kH + "\x04" + "no hits here"},
        {0, "plain water record without heading"},
    };
    return texts;
  }

  // A binder with `query` and one page with `description`.
  void Open(const char* query, const char* description) {
    const char* descriptions[] = {description};
    uint32_t revision = 0;
    ASSERT_EQ(createBinder(corpus, query, 1, descriptions, nullptr, 0, &page, &binder, &revision,
                           error),
              0)
        << error;
  }
  Streams Read(uint32_t first, uint32_t count, uint16_t expect = 0) {
    Streams streams;
    uint32_t revision = 0;
    error[0] = 0;
    EXPECT_EQ(read(page, first, count, 0, &Streams::Proc, reinterpret_cast<intptr_t>(&streams),
                   &revision, error),
              expect)
        << error;
    return streams;
  }
  // The identity tokens the record with that id and position starts with.
  std::string HeaderOf(const tagCRPID& id, size_t n) {
    uint32_t v = 0, revision = 0;
    EXPECT_EQ(version(page, &id, &v, &revision, error), 0) << error;
    return Header(id, v, levels[n]);
  }

  tagCRPID part{};
  tagCRPID chapter{};
  tagCRPID section{};
  std::vector<tagCRPID> levels;
  SRVBINDER* binder = nullptr;
  SRVPAGE* page = nullptr;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_ADDPAGE addPage = nullptr;
  PFN_SRV_GETRECORDVERSION version = nullptr;
  ReadPageRecordsFn read = nullptr;
  LockPageRecordsFn lock = nullptr;
};

// Each select's output after the identity tokens, for every record of the
// universe, query "water".
TEST_F(HostPageRecords, SelectsGiveTheirOutputAfterTheIdentityTokens) {
  const std::string m(200, 'm');
  const std::string n(200, 'n');
  struct Case {
    const char* description;
    std::vector<std::string> bodies;  // per record, after the identity tokens
  };
  const Case cases[] = {
      // An include without highlight gives the stored text byte for byte.
      {"[include: [universe][fulltext]]",
       {Texts()[0].text, Texts()[1].text, Texts()[2].text, Texts()[3].text}},
      {"[include: [universe][heading]]",
       {kH + "Rivers of the north" + kH + kEnd, kH + m + kH + kEnd, kH + n + kH + kEnd,
        kH + kH + kEnd}},
      // The path of the headings above, top first, cut at 255 characters.
      {"[include: [universe][fullheading]]",
       {Path("Rivers of the north"), Path("Rivers of the north \\ " + m),
        Path(("Rivers of the north \\ " + m + " \\ " + n).substr(0, 255)),
        Path(("Rivers of the north \\ " + m + " \\ " + n).substr(0, 255))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Open("water", c.description);
    Streams s = Read(0, 100);
    ASSERT_EQ(s.records.size(), Texts().size());
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s.records[i], HeaderOf(s.ids[i], i) + c.bodies[i]);
    }
    destroyBinder(binder);
    binder = nullptr;
  }
}

TEST_F(HostPageRecords, ReadsPastTheEndAreRefusedAndLongCountsStopAtTheEnd) {
  Open("water", "[include: [universe][heading]]");
  Streams s = Read(2, 1000);
  EXPECT_EQ(s.records.size(), 2u);
  Read(static_cast<uint32_t>(Texts().size()), 1, 2);
  EXPECT_NE(std::strlen(error), 0u);
}

// A record locked through one page cannot be locked through another until
// the corpus commits; a refused run locks none of its records.
TEST_F(HostPageRecords, LocksThroughAnotherPageAreRefusedUntilTheCommit) {
  Open("", "[include: [universe]]");
  SRVPAGE* other = nullptr;
  uint32_t revision = 0;
  ASSERT_EQ(addPage(binder, "[include: [universe]]", &other, &revision, error), 0) << error;
  ASSERT_EQ(lock(page, 1, 1, &revision, error), 0) << error;
  // Records 0 and 1: 1 is locked through the first page.
  EXPECT_EQ(lock(other, 0, 2, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "another page"), nullptr) << error;
  // Record 0 was not locked by the refused run: the first page takes it.
  EXPECT_EQ(lock(page, 0, 1, &revision, error), 0) << error;
  EXPECT_EQ(lock(other, 0, 1, &revision, error), 1);
  // Locking again through the same page is no conflict.
  EXPECT_EQ(lock(page, 0, 2, &revision, error), 0) << error;
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  EXPECT_EQ(lock(other, 0, 2, &revision, error), 0) << error;
  // Nothing at the first ordinal: nothing to lock.
  EXPECT_EQ(lock(other, 100, 1, &revision, error), 0) << error;
}

}  // namespace
