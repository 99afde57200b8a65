// Finding the first record with a value in a field among a page's records:
// where it stands when the page lists it, not found when it does not, and
// the refusals of a field without records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server4/server/host_testutil.h"
#include "server4/server/recordstream_testutil.h"

namespace {

class HostFind : public hosttest::ServerHost {
 protected:
  HostFind() : ServerHost("arbor-find", "find.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    find = Sym<PFN_SRV_FIND>("SRV_FIND");
    note = AddField("Note", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS);
    unused = AddField("Unused", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS);
    const std::string open = recordstream::FieldMarker(0, note);
    const std::string close = recordstream::FieldMarker(1, note);
    // Written in this order, each after the one before.
    for (const std::string& text : {std::string("first plain record"),
                                    "second " + open + "cedar" + close + " record",
                                    std::string("third other record"),
                                    "fourth " + open + "pine" + close + " record"}) {
      Append(text);
    }
    ASSERT_FALSE(HasFailure());
  }
  void Open(const char* query, const char* description) {
    ASSERT_NE(OpenBinder(query, description), nullptr);
  }

  PFN_SRV_FIND find = nullptr;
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
