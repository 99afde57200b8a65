// Finding the first record with a value in a field among a page's records:
// where it stands when the page lists it, not found when it does not, and
// the refusals of a field without records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"
#include "server4/server/recordstream_testutil.h"

namespace {

class HostFind : public hosttest::ServerHost {
 protected:
  HostFind() : ServerHost("arbor-find", "find.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    find = Sym<PFN_SRV_FIND>("SRV_FIND");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    auto addField = Sym<PFN_SRV_ADDFIELD>("SRV_ADDFIELD");
    auto createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    auto writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    auto closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    const hosttest::LevelFormat format("Arial");
    uint32_t revision = 0;
    for (auto [name, id] : {std::pair{"Note", &note}, std::pair{"Unused", &unused}}) {
      ASSERT_EQ(addField(corpus, name, SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS, &format.chara, 0,
                         nullptr, id, &revision, error),
                0)
          << error;
    }
    const std::string open = recordstream::FieldMarker(0, note);
    const std::string close = recordstream::FieldMarker(1, note);
    tagCRPID place{};
    bool first = true;
    // Written in this order, each after the one before.
    for (const std::string& text : {std::string("first plain record"),
                                    "second " + open + "cedar" + close + " record",
                                    std::string("third other record"),
                                    "fourth " + open + "pine" + close + " record"}) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      ASSERT_EQ(createRecord(corpus, nullptr, first ? nullptr : &place, nullptr, &position,
                             &record, &revision, error),
                0)
          << error;
      ASSERT_EQ(writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                            error),
                0)
          << error;
      tagCRPID none{};
      closeRecord(record, &none, &place);
      first = false;
    }
  }
  void TearDown() override {
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }
  void Open(const char* query, const char* description) {
    const char* descriptions[] = {description};
    uint32_t revision = 0;
    ASSERT_EQ(createBinder(corpus, query, 1, descriptions, nullptr, 0, &page, &binder, &revision,
                           error),
              0)
        << error;
  }

  PFN_SRV_FIND find = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  SRVBINDER* binder = nullptr;
  SRVPAGE* page = nullptr;
  tagCRPID note{};
  tagCRPID unused{};
};

// The records waiting to be indexed are indexed first; the first record
// with a value is the second of the corpus: found where the page lists it,
// else the ordinal it would stand at.
TEST_F(HostFind, TheFirstRecordWithAValueAndWhereItStands) {
  struct Case {
    const char* query;
    const char* description;
    int16_t found;
    uint32_t position;
  } cases[] = {
      {"", "[include: [universe]]", 1, 1},
      {"second", "[include: [hitrecords]]", 1, 0},
      {"third", "[include: [hitrecords]]", 0, 0},
      {"[or: first third]", "[include: [hitrecords]]", 0, 1},
      {"nowhere", "[include: [hitrecords]]", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Open(c.query, c.description);
    uint32_t position = 99;
    int16_t found = 99;
    uint32_t revision = 0;
    ASSERT_EQ(find(page, 8, &note, &position, &found, &revision, error), 0) << error;
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(position, c.position);
    EXPECT_NE(revision, 0u);
    destroyBinder(binder);
    binder = nullptr;
  }
}

// A field without records, or no field with the id, is code 5 with the
// text of message 4121, naming a destination for kind 9 and a bookmark
// otherwise; the outputs stay as they were. A stale page is code 1.
TEST_F(HostFind, AFieldWithoutRecordsIsRefused) {
  Open("", "[include: [universe]]");
  const tagCRPID missing{{7, 7, 7, 7}};
  for (const tagCRPID* id : {static_cast<const tagCRPID*>(&unused), &missing}) {
    for (auto [kind, word] : {std::pair<uint16_t, const char*>{9, "There is no destination "},
                              std::pair<uint16_t, const char*>{8, "There is no bookmark "}}) {
      SCOPED_TRACE(kind);
      uint32_t position = 99;
      int16_t found = 99;
      error[0] = 0;
      EXPECT_EQ(find(page, kind, id, &position, &found, nullptr, error), 5);
      EXPECT_NE(std::strstr(error, word), nullptr) << error;
      EXPECT_EQ(position, 99u);
      EXPECT_EQ(found, 99);
    }
  }
  destroyBinder(binder);
  binder = nullptr;
  uint32_t position = 0;
  int16_t found = 0;
  EXPECT_EQ(find(page, 8, &note, &position, &found, nullptr, error), 1);
}

}  // namespace
