// Fields and group items as a host sees them: the library is loaded with
// dlopen from a folder of its own and reached only through the public
// header's names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

// Zeroed first, so the bytes not set below are known and the font stays terminated after strncpy.
// Switches 0 and 3 are set and 1 is left clear, which lets a round trip show that each switch
// returns to its own place.
tagCRPCHARA Chara(const char* font, uint32_t value4 = 0) {
  tagCRPCHARA c;
  std::memset(&c, 0, sizeof c);
  c.size = SRV_CHARA_SIZE;
  c.mask = SRV_ALL_ATTRIBUTES;
  c.switches[0] = 1;
  c.switches[3] = 1;
  std::strncpy(c.font, font, sizeof c.font - 1);
  c.value1 = 1;
  c.value3 = 240;
  c.value4 = value4;
  return c;
}

// A record to read into: the right size, the rest garbage.
tagCRPCHARA Empty() {
  tagCRPCHARA c;
  // The 0xCC bytes make a member that the read failed to fill stand out, since it would not match
  // the expected values.
  std::memset(&c, 0xCC, sizeof c);
  c.size = SRV_CHARA_SIZE;
  return c;
}

class HostFields : public hosttest::ServerHost {
 protected:
  HostFields() : ServerHost("arbor-fields", "fields.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before symbols are looked up.
    if (HasFatalFailure()) return;
    readByName = Sym<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
    readField = Sym<PFN_SRV_READFIELD>("SRV_READFIELD");
    writeField = Sym<PFN_SRV_WRITEFIELD>("SRV_WRITEFIELD");
    pictures = Sym<PFN_SRV_GETFIELDPICTURES>("SRV_GETFIELDPICTURES");
    addItem = Sym<PFN_SRV_ADDITEM>("SRV_ADDITEM");
    itemID = Sym<PFN_SRV_GETITEMID>("SRV_GETITEMID");
    itemName = Sym<PFN_SRV_GETITEMNAME>("SRV_GETITEMNAME");
  }

  // Passing no id still hands the library a valid place to write. The text of an earlier failure
  // is cleared, so ErrorHas sees only what this call reported. The function pointer, the corpus
  // and the error buffer come from the shared host fixture.
  uint16_t Add(const char* name, uint16_t type = SRV_FIELD_TEXT, uint16_t flags = 0,
               tagCRPID* id = nullptr, uint16_t attribute = 0,
               const tagCRPCHARA& chara = Chara("Arial")) {
    tagCRPID ignored{};
    uint32_t revision = 0;
    error[0] = 0;
    return addField(corpus, name, type, flags, &chara, attribute, nullptr, id ? id : &ignored,
                    &revision, error);
  }
  uint16_t AddItem(uint16_t type, const char* name, tagCRPID* id = nullptr) {
    tagCRPID ignored{};
    uint32_t revision = 0;
    error[0] = 0;
    return addItem(corpus, type, name, nullptr, id ? id : &ignored, &revision, error);
  }
  // An empty text is found in any string, so table rows with "" check the result code alone.
  bool ErrorHas(const char* text) const { return std::strstr(error, text) != nullptr; }

  PFN_SRV_READFIELDNAME readByName = nullptr;
  PFN_SRV_READFIELD readField = nullptr;
  PFN_SRV_WRITEFIELD writeField = nullptr;
  PFN_SRV_GETFIELDPICTURES pictures = nullptr;
  PFN_SRV_ADDITEM addItem = nullptr;
  PFN_SRV_GETITEMID itemID = nullptr;
  PFN_SRV_GETITEMNAME itemName = nullptr;
};

// The stored column follows from setting 0x02 and clearing 0x01 and 0x10 for types other than
// text. Flags 0x15 become 0x17 and then 0x06, and 0xFFFF becomes 0xFFEE, which shows that no
// further bits are dropped.
TEST_F(HostFields, AFieldOfAnotherTypeThanTextKeepsItsValueAsOneTerm) {
  struct Case {
    const char* name;
    uint16_t type;
    uint16_t flags;
    uint16_t stored;
  } const cases[] = {
      {"Text", SRV_FIELD_TEXT, 0x13, 0x13},
      {"Plain", SRV_FIELD_TEXT, 0, 0},
      {"Count", SRV_FIELD_LONG, 0x13, 0x02},
      {"Price", SRV_FIELD_DOUBLE, 0x01, 0x02},
      {"When", SRV_FIELD_DATE, 0x10, 0x02},
      {"Time", SRV_FIELD_TIME, 0, 0x02},
      {"Own", 6, 0x15, 0x06},
      {"Every", SRV_FIELD_LONG, 0xFFFF, 0xFFEE},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Add(c.name, c.type, c.flags), 0) << c.name << ": " << error;
  }
  // The first pass reads through the handle that added the fields, the second after Reopen, so a
  // value held only in memory would fail there.
  for (bool reopened : {false, true}) {
    if (reopened) Reopen();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reopened ? " reopened" : ""));
      // The attribute starts at 9, so the expected 0 proves that the call wrote it.
      uint16_t type = 0, flags = 0, attribute = 9;
      tagCRPID id{};
      uint32_t revision = 0;
      EXPECT_EQ(
          readByName(corpus, c.name, &id, &type, &flags, nullptr, &attribute, &revision, error), 0)
          << error;
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(flags, c.stored);
      EXPECT_EQ(attribute, 0);
    }
  }
}

// The rows build on each other and must stay in this order: each refused duplicate needs the row
// that first took the name. "TOPIC" collides with "Topic", so names are compared without regard to
// case, and the message repeats the name as it was passed.
TEST_F(HostFields, NamesAreUniqueWithinTheirKindOnly) {
  struct Case {
    const char* what;
    uint16_t kind;  // 0 a field, else an item type
    const char* name;
    uint16_t result;
    const char* text;
  } const cases[] = {
      {"a field", 0, "Topic", 0, ""},
      {"a second field of the name", 0, "TOPIC", SRV_ERR_EXISTS, "already a field named TOPIC"},
      {"a group of a field's name", SRV_ITEM_GROUP, "Topic", 0, ""},
      {"a bookmark of a group's name", SRV_ITEM_BOOKMARK, "Topic", 0, ""},
      {"a destination of the name", SRV_ITEM_DESTINATION, "topic", 0, ""},
      {"a second group", SRV_ITEM_GROUP, "topic", SRV_ERR_EXISTS, "already a group named topic"},
      {"a second bookmark", SRV_ITEM_BOOKMARK, "Topic", SRV_ERR_EXISTS, "already a bookmark"},
      {"a second destination", SRV_ITEM_DESTINATION, "Topic", SRV_ERR_EXISTS,
       "already a destination"},
      {"no such item type", 3, "Topic", SRV_ERR_FAILED, ""},
  };
  std::vector<tagCRPID> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagCRPID id;
    // Filled with a pattern so that the refused rows can tell a cleared id from an untouched one.
    std::memset(&id, 0xAB, sizeof id);
    const uint16_t result =
        c.kind == 0 ? Add(c.name, SRV_FIELD_TEXT, 0, &id) : AddItem(c.kind, c.name, &id);
    EXPECT_EQ(result, c.result) << error;
    EXPECT_TRUE(ErrorHas(c.text)) << error;
    if (result == 0) {
      // Ids must differ across kinds as well, because reading a name by id does not take the kind
      // into account.
      for (const tagCRPID& other : ids) EXPECT_NE(std::memcmp(&other, &id, sizeof id), 0);
      ids.push_back(id);
    } else {
      EXPECT_EQ(id.part[0] | id.part[1] | id.part[2] | id.part[3], 0u);  // the null id
    }
  }
  Reopen();
  // Each kind finds its own item by name; the name reads back for any id.
  const uint16_t kinds[] = {SRV_ITEM_GROUP, SRV_ITEM_BOOKMARK, SRV_ITEM_DESTINATION};
  // The successful rows leave the ids of the field, group, bookmark and destination in that order.
  // The loop below indexes with k + 1 to skip the field, so a wrong count has to stop the test
  // here.
  ASSERT_EQ(ids.size(), 4u);
  for (size_t k = 0; k < 3; ++k) {
    tagCRPID id{};
    uint32_t revision = 0;
    EXPECT_EQ(itemID(corpus, kinds[k], "TOPIC", &id, &revision, error), 0) << error;
    EXPECT_EQ(std::memcmp(&id, &ids[k + 1], sizeof id), 0) << k;
  }
  for (const tagCRPID& id : ids) {
    char name[SRV_NAME_SIZE] = "";
    uint32_t revision = 0;
    // Type 0 is accepted because the call ignores it, and the first id in the list is a field's.
    // The name comes back in the case it was stored with, "topic" for the destination and "Topic"
    // for the others.
    EXPECT_EQ(itemName(corpus, 0, &id, name, &revision, error), 0) << error;
    EXPECT_TRUE(std::strcmp(name, "Topic") == 0 || std::strcmp(name, "topic") == 0) << name;
  }
}

TEST_F(HostFields, AFieldKeepsItsFormatAndAttributeUntilRewritten) {
  tagCRPID id{};
  ASSERT_EQ(Add("Author", SRV_FIELD_TEXT, 5, &id, 3, Chara("Arial", 77)), 0) << error;
  const tagCRPCHARA later = Chara("Courier New", 99);
  uint32_t revision = 0;
  // Step 0 reads the field as added, step 1 after the rewrite and step 2 after reopening. Expected
  // values therefore change once, between 0 and 1, and must then hold.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) {
      ASSERT_EQ(writeField(corpus, &id, &later, 8, &revision, error), 0) << error;
    }
    if (step == 2) Reopen();
    char name[SRV_NAME_SIZE] = "";
    uint16_t type = 0, flags = 0, attribute = 0;
    tagCRPCHARA chara = Empty();
    ASSERT_EQ(readField(corpus, &id, name, &type, &flags, &chara, &attribute, &revision, error), 0)
        << error;
    EXPECT_STREQ(name, "Author");
    // The rewrite takes no flags, so the 5 from the add must survive it.
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(attribute, step == 0 ? 3 : 8);
    EXPECT_STREQ(chara.font, step == 0 ? "Arial" : "Courier New");
    // The unary plus gives EXPECT_EQ a copy of the value instead of a reference to the record's
    // member.
    EXPECT_EQ(+chara.value4, step == 0 ? 77u : 99u);
    EXPECT_EQ(chara.switches[0], 1);
    EXPECT_EQ(chara.switches[1], 0);
    EXPECT_EQ(chara.switches[3], 1);
    EXPECT_EQ(+chara.value3, 240);
    EXPECT_EQ(+chara.size, SRV_CHARA_SIZE);
  }
}

TEST_F(HostFields, BadRecordsAndMissingDefinitionsAreRefused) {
  tagCRPID field{}, group{};
  ASSERT_EQ(Add("Author", SRV_FIELD_TEXT, 0, &field), 0) << error;
  ASSERT_EQ(AddItem(SRV_ITEM_GROUP, "Team", &group), 0) << error;
  // Made from a real id by raising its first part by 1000 and clearing the second, so it has the
  // form of an id but belongs to no definition added here.
  const tagCRPID none{{field.part[0] + 1000, 0, field.part[2], field.part[3]}};
  tagCRPCHARA small = Chara("Arial");
  // Apart from the size this is a good record, so the refusal can only come from the size check.
  small.size = 59;
  tagCRPCHARA anyMask = Chara("Arial");
  anyMask.mask = 0;  // the mask is not looked at
  uint32_t revision = 0;
  uint16_t type = 0;
  char name[SRV_NAME_SIZE];
  struct Case {
    const char* what;
    // The calls run later, in the loop, and capture by reference, so the ids, records and output
    // variables they use are declared before the table.
    std::function<uint16_t()> call;
    uint16_t result;
    const char* text;
  } const cases[] = {
      {"a format of the wrong size", [&] { return Add("Other", 1, 0, nullptr, 0, small); },
       SRV_ERR_FAILED, ""},
      {"a format with a clear mask", [&] { return Add("Masked", 1, 0, nullptr, 0, anyMask); }, 0,
       ""},
      {"no format at all",
       [&] {
         // The id pointer is null here too, which the library has to accept before it gets to
         // refuse the missing format.
         return addField(corpus, "Bare", 1, 0, nullptr, 0, nullptr, nullptr, &revision, error);
       },
       SRV_ERR_FAILED, ""},
      {"a rewrite of the wrong size",
       [&] { return writeField(corpus, &field, &small, 0, &revision, error); }, SRV_ERR_FAILED, ""},
      {"a read into the wrong size",
       [&] {
         tagCRPCHARA out = Empty();
         out.size = 61;
         return readField(corpus, &field, name, &type, nullptr, &out, nullptr, &revision, error);
       },
       SRV_ERR_FAILED, ""},
      {"no field of the name",
       [&] {
         return readByName(corpus, "Nobody", nullptr, &type, nullptr, nullptr, nullptr, &revision,
                           error);
       },
       SRV_ERR_NOTFOUND, "no field named Nobody"},
      {"the text field is no field of that name",
       [&] {
         // The octal escape ends after three digits, so the name is the byte 1 followed by txt.
         return readByName(corpus, "\001txt", nullptr, &type, nullptr, nullptr, nullptr, &revision,
                           error);
       },
       SRV_ERR_NOTFOUND, "no field named"},
      {"no definition of the id",
       [&] {
         return readField(corpus, &none, name, &type, nullptr, nullptr, nullptr, &revision, error);
       },
       SRV_ERR_NOTFOUND, "no field with the id"},
      {"a rewrite of no definition",
       [&] {
         const tagCRPCHARA c = Chara("Arial");
         return writeField(corpus, &none, &c, 0, &revision, error);
       },
       SRV_ERR_NOTFOUND, "no field with the id"},
      {"a group item read without its format",
       [&] {
         // This row and the next differ only in the format pointer. The item was created without a
         // format, so asking for one fails, and that message speaks of a Container, not of a
         // group.
         return readField(corpus, &group, name, &type, nullptr, nullptr, nullptr, &revision, error);
       },
       0, ""},
      {"a group item's format",
       [&] {
         tagCRPCHARA out = Empty();
         return readField(corpus, &group, name, &type, nullptr, &out, nullptr, &revision, error);
       },
       SRV_ERR_NOTFOUND, "no Container with the id"},
      {"no group of the name",
       [&] {
         // "Author" exists, but as a field, so the search among groups must miss it.
         tagCRPID id{};
         return itemID(corpus, SRV_ITEM_GROUP, "Author", &id, &revision, error);
       },
       SRV_ERR_NOTFOUND, "no group named Author"},
      {"no bookmark of the name",
       [&] {
         tagCRPID id{};
         return itemID(corpus, SRV_ITEM_BOOKMARK, "Team", &id, &revision, error);
       },
       SRV_ERR_NOTFOUND, "no bookmark named Team"},
      {"no item of the id",
       [&] { return itemName(corpus, SRV_ITEM_GROUP, &none, name, &revision, error); },
       SRV_ERR_NOTFOUND, "no field with the id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several of the calls do not clear the buffer themselves, and a text left by the row before
    // could satisfy the check.
    error[0] = 0;
    EXPECT_EQ(c.call(), c.result) << error;
    EXPECT_TRUE(ErrorHas(c.text)) << error;
  }
  // A field's id reads back as an item's name, a group's as a field's.
  uint16_t flags = 9;
  // The group reads as a text field with flags 0, the values SRV_ADDITEM creates it with. Flags
  // start at 9 to show that they were written.
  EXPECT_EQ(readField(corpus, &group, name, &type, &flags, nullptr, nullptr, &revision, error), 0);
  EXPECT_STREQ(name, "Team");
  EXPECT_EQ(type, SRV_FIELD_TEXT);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(itemName(corpus, SRV_ITEM_GROUP, &field, name, &revision, error), 0) << error;
  EXPECT_STREQ(name, "Author");
}

// The texts of a picture list: picture, sample, picture, sample...
std::vector<std::string> Texts(const char* buffer, uint16_t used) {
  std::vector<std::string> texts;
  // Each step moves past one string and its terminator, so an empty sample still yields an entry.
  // Every string counted in used has to be terminated within it.
  for (uint16_t at = 0; at < used;) {
    texts.emplace_back(buffer + at);
    at = static_cast<uint16_t>(at + texts.back().size() + 1);
  }
  return texts;
}

TEST_F(HostFields, FieldPicturesComeInPairsCutToTheBuffer) {
  char full[1024];
  uint16_t used = 0;
  ASSERT_EQ(pictures(corpus, SRV_FIELD_DATE, full, sizeof full, &used, 0, error), 0) << error;
  const std::vector<std::string> all = Texts(full, used);
  // Two pairs at least, so the one-pair case below really leaves something out.
  ASSERT_GE(all.size(), 4u);
  ASSERT_EQ(all.size() % 2, 0u);
  EXPECT_EQ(all[0], "M/d/yyyy");
  const std::string& picture = all[0];
  const std::string& sample = all[1];
  // The cut case keeps two characters, so the sample must be longer for a cut to show.
  ASSERT_GT(sample.size(), 3u);

  // Each size ends exactly where the expected texts end. For the picture of 8 characters, 9 bytes
  // hold it alone, 10 leave one byte that becomes an empty sample, and 12 leave room for two
  // characters of the sample and its terminator.
  struct Case {
    const char* what;
    uint16_t size;
    std::vector<std::string> texts;
  } const cases[] = {
      {"room for one pair",
       static_cast<uint16_t>(picture.size() + sample.size() + 2),
       {picture, sample}},
      {"a sample cut to fit",
       static_cast<uint16_t>(picture.size() + 4),
       {picture, sample.substr(0, 2)}},
      {"room for the picture only", static_cast<uint16_t>(picture.size() + 1), {picture}},
      {"an empty sample", static_cast<uint16_t>(picture.size() + 2), {picture, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The eight extra bytes catch a write past the size passed, while keeping such a write inside
    // the vector.
    std::vector<char> buffer(c.size + 8, '#');
    used = 0xFFFF;
    ASSERT_EQ(pictures(corpus, SRV_FIELD_DATE, buffer.data(), c.size, &used, 0, error), 0) << error;
    EXPECT_EQ(used, c.size);  // every byte written is counted
    EXPECT_EQ(Texts(buffer.data(), used), c.texts);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past the buffer
  }
  // A type without pictures, and a buffer of no room.
  used = 9;
  // The list is empty from its first entry, so nothing is counted although there is room.
  EXPECT_EQ(pictures(corpus, SRV_FIELD_TEXT, full, sizeof full, &used, 0, error), 0) << error;
  EXPECT_EQ(used, 0);
  used = 9;
  // With size 0 the loop must not run at all, since its first write goes to index space - 1.
  EXPECT_EQ(pictures(corpus, SRV_FIELD_LONG, full, 0, &used, 0, error), 0) << error;
  EXPECT_EQ(used, 0);
}

}  // namespace
