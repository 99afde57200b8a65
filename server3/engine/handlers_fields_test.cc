// The field and group messages through AEMETHOD on the fixture's sample
// corpus of every version: ids by name and kind word, descriptions,
// listings, values parsed by field type, term lookups, and the groups of
// an open record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

using v3test::Listed;
using v3test::Tum;

// Adds one listing helper to the sample corpus fixture; the tests send their other messages
// directly.
class FieldMessages : public v3test::SampleCorpusTest {
 protected:
  // Sends one list message and answers the names in the order reported. Direction 1 walks forward
  // and 0 backward; `types` is filled only when asked for.
  std::vector<std::string> List(const char* start, const char* pattern, uint16_t kind,
                                uint16_t direction, uint16_t typeFilter = 0,
                                std::vector<int16_t>* types = nullptr) {
    struct Got {
      std::vector<std::string> names;
      std::vector<int16_t> types;
    } got;
    AEMSG_FIELDLIST m{};
    m.start = start;
    m.pattern = pattern;
    m.kind = kind;
    m.typeFilter = typeFilter;
    m.direction = direction;
    // A lambda without captures converts to the plain function pointer the message takes, so the
    // results travel through `data`. Answering 0 keeps the listing going.
    m.proc = [](const char* name, int16_t type, uint32_t, int16_t, void* data) -> uint16_t {
      static_cast<Got*>(data)->names.push_back(name);
      static_cast<Got*>(data)->types.push_back(type);
      return 0;
    };
    m.data = &got;
    SendOk(0x403, 36, m);
    if (types) *types = got.types;
    return got.names;
  }
};

// The kind word is the type plus 2: Body is 3 and 1, Time is 7 and 5. Each id found by name is
// sent back to get the name and kind again.
TEST_P(FieldMessages, FieldsAndGroupsByNameKindAndId) {
  const struct {
    const char* name;
    uint16_t kind;
    uint16_t type;  // 0: not found
    const char* shown;
  } cases[] = {
      {"Body", 3, 1, "Body"},
      {"BODY", 3, 1, "Body"},
      {"Year", 4, 2, "Year"},
      {"Price", 5, 3, "Price"},
      {"Issued", 6, 4, "Issued"},
      {"Time", 7, 5, "Time"},
      {"Editors", 1, 0xFFFF, "Editors"},  // a group
      {"Editors", 3, 0, nullptr},         // the same name as a field is another entry
      {"Body", 1, 0, nullptr},
      {"Nothing", 3, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " kind " << c.kind);
    AEMSG_FIELDIDGET m{};
    m.name = c.name;
    m.kind = c.kind;
    const uint16_t code = Send(0x401, 22, m);
    if (!c.type) {
      // Type 0 rows expect a refusal, which covers an unknown name as well as a known name under
      // the wrong kind.
      v3test::ExpectFailure(code, {5, kPlaceFieldIdGet});
      continue;
    }
    ASSERT_EQ(code, 0) << v3test::EngineConnection::LastError();
    // Filled beforehand, so a handler that writes no name fails the comparison below.
    char name[AE_NAME_SIZE] = "untouched";
    AEMSG_FIELDNAMEGET back{};
    back.id = m.id;
    back.name = name;
    SendOk(0x405, 22, back);
    EXPECT_EQ(back.kind, c.kind);
    // The stored spelling comes back: "BODY" finds the field, and the name read is "Body".
    EXPECT_STREQ(name, c.shown);
    back.name = nullptr;  // the kind word still comes back
    // Cleared so that the value from the previous call cannot pass the check.
    back.kind = 0;
    SendOk(0x405, 22, back);
    EXPECT_EQ(back.kind, c.kind);
    // 0xFFFF marks a group in this table, and the type check is only for fields.
    if (c.type == 0xFFFF) continue;
    AEMSG_FIELDINFO info{};
    info.id = m.id;
    SendOk(0x402, 24, info);
    EXPECT_EQ(info.type, c.type);
  }
  // One structure serves four codes. Its other members are zero, so for 0x40B the value pointer is
  // null as well; expecting code 5 shows that the id is checked first.
  for (uint16_t code : {0x402, 0x405, 0x40B, 0x40C}) {
    SCOPED_TRACE(code);
    AEMSG_FIELDINFO m{};  // the id comes first in each of them
    m.id = 999;
    const uint16_t place = code == 0x402   ? kPlaceFieldInfo
                           : code == 0x405 ? kPlaceFieldNameGet
                           : code == 0x40B ? kPlaceFieldReadValue
                                           : kPlaceFieldTermFind;
    v3test::ExpectFailure(Send(code, 24, m), {5, place});
  }
}

// Asks first without a picture buffer, then with one, so both ways through the handler are run.
TEST_P(FieldMessages, TheHiddenTextFieldAndTheFlagsAndPictureOfAField) {
  AEMSG_FIELDINFO info{};
  info.id = FieldId("\x01txt", 3);
  EXPECT_EQ(info.id, v3fixture::kTextFieldId);
  SendOk(0x402, 24, info);
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(info.flags, 1);
  char picture[AE_PICTURE_SIZE];
  // Filled with a byte other than zero, so a zero found later must have been written by the
  // handler. memchr keeps the search inside the buffer even if there is none.
  std::memset(picture, 'x', sizeof picture);
  info.id = FieldId("Year", 4);
  info.picture = picture;
  SendOk(0x402, 24, info);
  EXPECT_EQ(info.type, 2);
  EXPECT_NE(std::memchr(picture, 0, sizeof picture), nullptr);  // a picture was written, ended
}

TEST_P(FieldMessages, ListsOfFieldsAndOfGroups) {
  std::vector<int16_t> types;
  // The hidden field comes first because its name starts with the byte 1, which sorts before any
  // letter.
  EXPECT_EQ(List(nullptr, "*", 3, 1, 0, &types), (std::vector<std::string>{"\x01txt", "Body"}));
  EXPECT_EQ(types, (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(List(nullptr, "*", 1, 1, 0, &types), (std::vector<std::string>{"Archive", "Editors"}));
  // A group's type is reported as -1, its kind word 1 less 2.
  EXPECT_EQ(types, (std::vector<int16_t>{-1, -1}));
  // An empty start name counts as none given, so the backward walk begins at the last group.
  EXPECT_EQ(List("", "*", 1, 0), (std::vector<std::string>{"Editors", "Archive"}));
  // Going backward, the start text must sort after "editors", or the only match would be missed.
  EXPECT_EQ(List(nullptr, "e*", 1, 0), (std::vector<std::string>{"Editors"}));
  // The start name "b" sorts after "archive", so only Editors is left although the pattern admits
  // both.
  EXPECT_EQ(List("b", "*", 1, 1), (std::vector<std::string>{"Editors"}));
  // The kind of the date fields holds the empty-named built-in field too;
  // a type filter passes only fields of that type.
  EXPECT_EQ(List(nullptr, "*", 6, 1), (std::vector<std::string>{"", "Issued"}));
  // "?*" asks for at least one character, which drops the empty name.
  EXPECT_EQ(List(nullptr, "?*", 6, 1, 4), (std::vector<std::string>{"Issued"}));
  // Kind word 6 is type 4, so a filter for type 3 leaves nothing.
  EXPECT_TRUE(List(nullptr, "*", 6, 1, 3).empty());
}

// Covers the decimal branch, the whole number branch and the text field, for which only the type
// is written.
TEST_P(FieldMessages, ValuesAreParsedByTheFieldsType) {
  const struct {
    const char* field;
    uint16_t kind;
    const char* text;
    uint16_t type;
    bool touched;
    int32_t number;
    double decimal;
  } cases[] = {
      {"Year", 4, "1995", 2, true, 1995, 0},
      {"Year", 4, "12ab", 2, true, 12, 0},  // integers stop at a foreign character
      {"Price", 5, "2.5", 3, true, 0, 2.5},
      {"Issued", 6, "zzz", 4, true, 0, 0},   // an unparsable date is 0
      {"Body", 3, "words", 1, false, 0, 0},  // a text field leaves the value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " " << c.text);
    AEFIELDVALUE value{};
    // A marker that no row expects as a result: still finding -7 shows that the handler wrote no
    // value.
    value.value.number = -7;
    AEMSG_FIELDREADVALUE m{};
    m.id = FieldId(c.field, c.kind);
    m.text = c.text;
    m.value = &value;
    SendOk(0x40B, 24, m);
    EXPECT_EQ(value.type, c.type);
    if (!c.touched)
      EXPECT_EQ(value.value.number, -7);
    else if (c.type == 3)
      EXPECT_DOUBLE_EQ(value.value.decimal, c.decimal);
    else
      EXPECT_EQ(value.value.number, c.number);
  }
  // The value starts at 0, which is also what an unparsable date gives, so any other number shows
  // that the text was read as a date. The number itself is not fixed here.
  AEFIELDVALUE date{};
  AEMSG_FIELDREADVALUE m{};
  m.id = FieldId("Issued", 6);
  m.text = "01/02/96";
  m.value = &date;
  SendOk(0x40B, 24, m);
  EXPECT_NE(date.value.number, 0);
}

// "Cat" succeeds because the handler searches its index form. Price is refused for its type before
// any term is looked up, hence the different place.
TEST_P(FieldMessages, TermsOfATextField) {
  const struct {
    const char* field;
    uint16_t kind;
    const char* term;
    uint16_t code;
    uint16_t place;
  } cases[] = {
      {"Body", 3, "cat", 0, 0},
      {"Body", 3, "Cat", 0, 0},
      {"Body", 3, "dog", 5, kPlaceFieldTermFindTerm},
      {"Body", 3, "", 5, kPlaceFieldTermFindTerm},
      {"Price", 5, "cat", 5, kPlaceFieldTermFindText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " " << c.term);
    AEMSG_FIELDTERMFIND m{};
    m.id = FieldId(c.field, c.kind);
    m.term = c.term;
    // Rows with code 0 and place 0 are the successful lookups, checked through the same helper.
    v3test::ExpectFailure(Send(0x40C, 22, m), {c.code, c.place});
  }
}

TEST_P(FieldMessages, TheGroupsOfAnOpenRecord) {
  // Asked for by name, so the expected ids do not depend on how the sample corpus numbers its
  // groups.
  const uint32_t editors = FieldId("Editors", 1), archive = FieldId("Archive", 1);
  struct Got {
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    // Far above the number of groups in the corpus, so by default the reading runs to its end.
    size_t stopAfter = 100;
  };
  const struct {
    std::initializer_list<uint32_t> record;
    size_t stopAfter;
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
  } cases[] = {
      {{1, 1}, 100, {"Editors", "Archive"}, {editors, archive}},
      {{1, 1}, 1, {"Editors"}, {editors}},
      {{2}, 100, {"Editors", "Archive"}, {editors, archive}},
      {{1}, 100, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << *c.record.begin() << " depth " << c.record.size() << " stop " << c.stopAfter);
    // Must outlive the open message, which holds only a pointer to these bytes.
    const std::vector<uint8_t> t = Tum(c.record);
    AEMSG_RECORDOPEN open{};
    open.tumbler = t.data();
    SendOk(0x706, 30, open);
    Got got;
    got.stopAfter = c.stopAfter;
    AEMSG_RECORDGROUPREAD read{};
    // The plus sign turns the lambda into a function pointer, which reinterpret_cast needs before
    // it can make the untyped one.
    read.proc =
        reinterpret_cast<void (*)(void)>(+[](void* data, const char* name, uint32_t) -> uint16_t {
          auto* g = static_cast<Got*>(data);
          g->names.push_back(name);
          // Non-zero ends the reading: with stopAfter 1 the first name makes the size 1, and
          // Archive is not reported.
          return g->names.size() >= g->stopAfter;
        });
    read.data = &got;
    SendOk(0x70E, 20, read, open.record);
    // Editors before Archive is the order of the record's set, not the alphabetical order of the
    // listings.
    EXPECT_EQ(got.names, c.names);
    // The same message is reused for 0x713, whose procedure takes no name, so the pointer must be
    // replaced before sending.
    read.proc = reinterpret_cast<void (*)(void)>(+[](void* data, uint32_t id) -> uint16_t {
      auto* g = static_cast<Got*>(data);
      g->ids.push_back(id);
      return g->ids.size() >= g->stopAfter;
    });
    SendOk(0x713, 20, read, open.record);
    EXPECT_EQ(got.ids, c.ids);
    AEMSG_CLOSE close{};
    SendOk(0x700, 14, close, open.record);
  }
  // Through the connection itself, and through a record that has no text.
  AEMSG_RECORDGROUPREAD read{};
  // The connection is no record handle, so the message fails before its null procedure matters.
  v3test::ExpectFailure(Send(0x70E, 20, read), {1, kPlaceRecordGroups});
  // Record 4 opens without error but has no text behind its handle. Reading its groups is refused,
  // and the handle must still be closed.
  const std::vector<uint8_t> t = Tum({4});
  AEMSG_RECORDOPEN open{};
  open.tumbler = t.data();
  SendOk(0x706, 30, open);
  v3test::ExpectFailure(Send(0x713, 20, read, open.record), {1, kPlaceRecordGroups});
  AEMSG_CLOSE close{};
  SendOk(0x700, 14, close, open.record);
}

// Runs every test above once for each corpus version in kVersions.
INSTANTIATE_TEST_SUITE_P(Versions, FieldMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
