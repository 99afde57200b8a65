// Field definitions of a corpus over a real corpus file, with the English
// language module and message texts: names by class, capitals, formats,
// attributes, renames, deletions, locks between two users and listings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/service/corpus_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

constexpr uint16_t kField = CCorpus::kFieldClassField;
constexpr uint16_t kHighlighter = CCorpus::kFieldClassHighlighter;
constexpr uint16_t kBookmark = CCorpus::kFieldClassBookmark;
constexpr uint16_t kGroup = CCorpus::kFieldClassGroup;

// The tests reach the file through m_corpus and add a second session, m_other, where two users
// must meet. The helpers pass exceptions on, so a test that expects a refusal wraps the call in
// Raised, which reports type 0 when nothing was thrown.
class Fields : public corpus_test::SharedCorpusTest {
 protected:
  // An empty format goes down as a null pointer with length 0, so a definition created without the
  // last argument has no format at all. The id is the one the corpus assigned.
  tagCRPID Create(const char* name, uint16_t fieldClass = kField, uint16_t type = 1,
                  uint16_t flags = 0, uint16_t attribute = 0, const std::string& format = "") {
    tagCRPID id{};
    m_corpus->Fields()._FieldCreate(name, fieldClass, type, flags, attribute, nullptr, &id,
                                    format.empty() ? nullptr : format.data(),
                                    static_cast<uint16_t>(format.size()));
    return id;
  }

  // The class is written only for a caller that passes a pointer for it. A definition that isn't
  // there gives "(none)", which no test uses as a real name, so a missing definition can't be
  // mistaken for one with an empty name.
  std::string NameOf(const tagCRPID& id, uint16_t* fieldClass = nullptr) {
    char name[128];
    // The filler makes a name that comes back without its terminating zero, or a buffer that was
    // never written, show up as a wrong string. No length goes with the buffer, so it must hold
    // the longest name, 127 characters and the zero.
    std::memset(name, 'x', sizeof name);
    if (!m_corpus->Fields()._FieldNameGet(&id, name, fieldClass)) return "(none)";
    return name;
  }

  // The length equals the 51-byte buffers and counts the tests pass to _FieldInfo and _FieldEdit.
  // A different fill letter for each version shows which one a read returned.
  static std::string Format(char fill) { return std::string(51, fill); }
};

// The text is looked for anywhere in the message, so expectations can leave out the words around
// it. Code 0, place 0 and an empty text together state that nothing was thrown, as an empty text
// is found in every message.
void ExpectError(const CException& e, uint16_t code, uint16_t place, const std::string& text) {
  EXPECT_EQ(e.GetType(), code) << e.GetMessage();
  EXPECT_EQ(e.GetPosition(), place) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(text), std::string::npos) << e.GetMessage();
}

TEST_F(Fields, ADefinitionIsFoundByClassAndNameAndReadByItsId) {
  // Type, flags and attribute all differ, so the reads below would show two of them exchanged.
  const tagCRPID id = Create("Author", kField, 2, 0x12, 7, Format('f'));
  tagCRPID found{};
  ASSERT_TRUE(
      m_corpus->Fields()._FieldIDGet("author", kField, &found));  // names compare by sort key
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  // The class is part of the key and the whole name must agree: the same name under another class
  // and a name one letter longer both miss.
  EXPECT_FALSE(m_corpus->Fields()._FieldIDGet("Author", kHighlighter, &found));
  EXPECT_FALSE(m_corpus->Fields()._FieldIDGet("Authors", kField, &found));

  uint16_t fieldClass = 0;
  EXPECT_EQ(NameOf(id, &fieldClass), "Author");
  EXPECT_EQ(fieldClass, kField);

  uint16_t type = 0, flags = 0, attribute = 0;
  char format[51] = {};
  m_corpus->Fields()._FieldInfo(&id, &type, &flags, &attribute, format, sizeof format);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(flags, 0x12);
  EXPECT_EQ(attribute, 7);
  EXPECT_EQ(std::string(format, sizeof format), Format('f'));
  m_corpus->Fields()._FieldInfo(&id, nullptr, nullptr, nullptr, nullptr, 0);  // nothing asked

  // The definition and its record set take two ids: the next one is after.
  const tagCRPID next = Create("Title");
  EXPECT_GE(next.part[0], id.part[0] + 2);
  SCrpID records(id);
  // The record set sits at the id right after the definition's. Reading it with no buffer and
  // length 0 asks only whether it exists; the deletion test relies on the same read failing with 5
  // once it is gone.
  records.Increment();
  EXPECT_NO_THROW(m_corpus->GetItems()->_SimpleContainerRead(&records, nullptr, 0));
}

// Each case creates one definition and then tries a second. A refusal must name the class and the
// second name as it was typed: "Date" followed by "DATE" gives "already a field named DATE".
TEST_F(Fields, NamesAreUniqueWithinAClassOnly) {
  struct Case {
    uint16_t firstClass;
    const char* first;
    uint16_t secondClass;
    const char* second;
    bool refused;
    const char* word;
  } const cases[] = {
      {kField, "Date", kField, "Date", true, "field"},
      {kField, "Date", kField, "DATE", true, "field"},  // equal sort keys
      {kField, "Date", kHighlighter, "Date", false, ""},
      {kHighlighter, "Red", kHighlighter, "red", true, "name"},  // the highlighter's word
      {kGroup, "Team", kBookmark, "Team", false, ""},
      {kGroup, "Team", kGroup, "Team", true, "group"},
      {kBookmark, "Here", kBookmark, "Here", true, "bookmark"},
      {kField, "Date", kField, "Dates", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    // Nothing was committed, so opening again drops the definitions of the case before. Without
    // this the second case's first "Date" would already be refused, outside of Raised.
    m_corpus = OpenCorpus("tester");  // a fresh changes transaction
    const tagCRPID first = Create(c.first, c.firstClass);
    // The id of the second definition is dropped here because the call may throw; an accepted one
    // is looked up again by name below.
    const CException e = Raised([&] { Create(c.second, c.secondClass); });
    if (c.refused) {
      char word[128];
      // The class word comes from the corpus's own table, so the expected message follows it if
      // the wording changes.
      CCorpusFields::GetFieldClassString(c.firstClass, word, sizeof word);
      ExpectError(e, 4, kPlaceFieldNameTaken,
                  std::string("already a ") + word + " named " + c.second);
    } else {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
      tagCRPID second{};
      ASSERT_TRUE(m_corpus->Fields()._FieldIDGet(c.second, c.secondClass, &second));
      // Two accepted definitions must be two items, even when they share a name across classes.
      EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
    }
  }
}

TEST_F(Fields, NamesKeepTheirCapitals) {
  // Longer than a name can be: 127 characters come back and the rest is cut without an error. In
  // the last case the capital is character 141, beyond the cut, and must leave no trace in what is
  // read back.
  const std::string longName(200, 'n');
  struct Case {
    std::string name;
    std::string back;
  } const cases[] = {
      {"Chapter", "Chapter"},
      {"abcdefgH", "abcdefgH"},
      {"Abcdefgh", "Abcdefgh"},
      {"MIXED case Name WITH Capitals AT THE END", "MIXED case Name WITH Capitals AT THE END"},
      {"", ""},
      {longName, std::string(127, 'n')},
      {std::string(140, 'n') + "X", std::string(127, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both long names come back as the same 127 characters, so within one transaction the second
    // would meet the first. A fresh one for each case keeps them apart.
    m_corpus = OpenCorpus("tester");
    const tagCRPID id = Create(c.name.c_str());
    EXPECT_EQ(NameOf(id), c.back);
  }
  m_corpus = OpenCorpus("tester");
  const tagCRPID unnamed = Create(nullptr, kGroup);  // a null name is the empty name
  EXPECT_EQ(NameOf(unnamed), "");
  // A null id pointer asks only whether the name exists.
  EXPECT_TRUE(m_corpus->Fields()._FieldIDGet("", kGroup, nullptr));
}

// Bits 0 to 6 of a mask byte stand for seven characters, the lowest bit for the first of them, and
// bit 7 says that another byte follows. In "abcdefgH" the capital is the eighth character: the
// first byte has no capitals but continues, 0x80, and the second has bit 0 set, 0x01. The mask
// ends with the last capital, so "Abcdefgh" needs only 0x01 although it has eight characters.
TEST_F(Fields, TheCapitalisationMaskHasOneByteForEachGroupOfSevenCharacters) {
  struct Case {
    const char* name;
    std::vector<uint8_t> mask;
  } const cases[] = {
      {"Chapter", {0x01}},
      {"abcdefG", {0x40}},
      {"abcdefgH", {0x80, 0x01}},
      {"Abcdefgh", {0x01}},
      {"abcdefghijklmN", {0x80, 0x40}},
      {"abcdefghijklmnO", {0x80, 0x80, 0x01}},
      {"lower", {0x00}},
      {"", {0x00}},
  };
  LanguageInfo* language = m_corpus->GetLanguageInfo();
  ASSERT_NE(language, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBField field;
    // The rest of the mask must be cleared too. With 0xEE there beforehand, a SetName that wrote
    // only the bytes it needs would fail the comparison over the full kCapMaskSize.
    std::memset(field.m_capMask, 0xEE, sizeof field.m_capMask);
    field.SetName(c.name, language);
    std::vector<uint8_t> expected(kCapMaskSize, 0);
    std::copy(c.mask.begin(), c.mask.end(), expected.begin());
    EXPECT_EQ(std::vector<uint8_t>(field.m_capMask, field.m_capMask + kCapMaskSize), expected);
    // Reading the name back checks that GetName understands the mask SetName wrote, continuation
    // bytes included.
    EXPECT_STREQ(field.GetName(language), c.name);
  }
}

// An edit takes a new attribute and format and has no argument for the flags or the name, which
// must come through unchanged.
TEST_F(Fields, EditingReplacesTheFormatAndTheAttribute) {
  const tagCRPID id = Create("Author", kField, 1, 5, 1, Format('a'));
  // This first edit meets a definition that exists only in the uncommitted changes; the one after
  // the commit meets a definition in the file.
  m_corpus->Fields()._FieldEdit(&id, 9, Format('b').data(), 51);
  uint16_t type = 0, flags = 0, attribute = 0;
  char format[51] = {};
  m_corpus->Fields()._FieldInfo(&id, &type, &flags, &attribute, format, sizeof format);
  EXPECT_EQ(attribute, 9);
  EXPECT_EQ(flags, 5);  // fixed at creation
  EXPECT_EQ(std::string(format, sizeof format), Format('b'));

  // Over what the file holds: the edit copies the definition into the
  // changes, and both survive a commit.
  CommitCorpus(*m_corpus);
  m_corpus->Fields()._FieldEdit(&id, 3, Format('c').data(), 51);
  CommitCorpus(*m_corpus);
  // A newly opened corpus holds none of the editing session's changes, so the reads below see what
  // the commits wrote.
  m_corpus = OpenCorpus("reader");
  m_corpus->Fields()._FieldInfo(&id, &type, &flags, &attribute, format, sizeof format);
  EXPECT_EQ(attribute, 3);
  EXPECT_EQ(std::string(format, sizeof format), Format('c'));
  EXPECT_EQ(NameOf(id), "Author");
}

// Each case fails with type 5, and the place tells the causes apart: kPlaceFieldNoId when the
// definition itself is missing, a container place when the definition is there but has no format
// to read or write.
TEST_F(Fields, MissingDefinitionsAndFormatsAreReported) {
  const tagCRPID group = Create("Team", kGroup);
  const tagCRPID field = Create("Author", kField, 1, 0, 0, Format('a'));
  // The id lies 100 past the last one assigned, so nothing created here can have it. Its second
  // part is 0, which is why the expected text ends in ".0.".
  const tagCRPID none{{field.part[0] + 100, 0, field.part[2], field.part[3]}};
  const std::string noneText = "no field with the id " + std::to_string(none.part[0]) + ".0.";
  char buffer[51];
  struct Case {
    const char* what;
    // The calls are kept as functions so that they run inside Raised in the loop, not while the
    // table is built.
    std::function<void()> call;
    uint16_t place;
    std::string text;
  } const cases[] = {
      {"info of no definition",
       [&] { m_corpus->Fields()._FieldInfo(&none, nullptr, nullptr, nullptr, nullptr, 0); },
       kPlaceFieldNoId, noneText},
      {"edit of no definition", [&] { m_corpus->Fields()._FieldEdit(&none, 0, buffer, 51); },
       kPlaceFieldNoId, noneText},
      {"delete of no definition", [&] { m_corpus->Fields()._FieldDelete(&none); }, kPlaceFieldNoId,
       noneText},
      {"format of a group item",
       [&] { m_corpus->Fields()._FieldInfo(&group, nullptr, nullptr, nullptr, buffer, 51); },
       kPlaceContainerRead, "no Container with the id"},
      {"edit of a group item", [&] { m_corpus->Fields()._FieldEdit(&group, 0, buffer, 51); },
       kPlaceContainerWrite, "no Container with the id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Raised(c.call), 5, c.place, c.text);
  }
  // Asking for the name of a missing definition isn't an error: _FieldNameGet returns false where
  // _FieldInfo throws.
  EXPECT_EQ(NameOf(none), "(none)");
  // A group item's type, flags and attribute are read like a field's.
  uint16_t type = 0, flags = 9, attribute = 9;
  // Flags and attribute start at 9, so the zeros expected below prove that they were written.
  // Asking for no format avoids the container read that fails for a group item above.
  m_corpus->Fields()._FieldInfo(&group, &type, &flags, &attribute, nullptr, 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(attribute, 0);
}

// The id and the format stay with the definition; only the name it is found by changes. The target
// must be free within the same class, whatever other classes hold.
TEST_F(Fields, RenamingMovesTheNameWithinItsClass) {
  const tagCRPID author = Create("Author", kField, 1, 0, 0, Format('a'));
  Create("Title");
  Create("Editor", kHighlighter);
  // The commit puts the definitions into the file, so the renames act on stored items and not just
  // on pending changes.
  CommitCorpus(*m_corpus);

  m_corpus->Fields()._FieldRename("author", kField, "Editor");  // a highlighter's name is free
  tagCRPID found{};
  EXPECT_FALSE(m_corpus->Fields()._FieldIDGet("Author", kField, &found));
  ASSERT_TRUE(m_corpus->Fields()._FieldIDGet("editor", kField, &found));
  // The new name leads to the old id, so anything that refers to the definition by id still
  // reaches it.
  EXPECT_EQ(std::memcmp(&found, &author, sizeof found), 0);
  EXPECT_EQ(NameOf(author), "Editor");
  char format[51] = {};
  m_corpus->Fields()._FieldInfo(&author, nullptr, nullptr, nullptr, format, sizeof format);
  EXPECT_EQ(std::string(format, sizeof format), Format('a'));

  // Only the capitals change: the definition keeps its name.
  m_corpus->Fields()._FieldRename("Editor", kField, "EDITOR");
  EXPECT_EQ(NameOf(author), "EDITOR");

  // The field is called "EDITOR" by now, so its first name is unknown and the rename fails with 5
  // rather than 4.
  ExpectError(Raised([&] { m_corpus->Fields()._FieldRename("Author", kField, "Writer"); }), 5,
              kPlaceFieldNoName, "no field named Author");
  // No exception is expected: the highlighter may become "Title" although a field has that name.
  ExpectError(Raised([&] { m_corpus->Fields()._FieldRename("Editor", kHighlighter, "Title"); }), 0,
              0, "");
  // "title" has the same sort key as the field "Title", so the name is taken. The message repeats
  // both names as the call gave them, "Editor" and not the stored "EDITOR".
  ExpectError(Raised([&] { m_corpus->Fields()._FieldRename("Editor", kField, "title"); }), 4,
              kPlaceFieldRenameTaken, "Editor cannot be renamed to title");

  CommitCorpus(*m_corpus);
  m_corpus = OpenCorpus("reader");
  EXPECT_EQ(NameOf(author), "EDITOR");
  EXPECT_FALSE(m_corpus->Fields()._FieldIDGet("Author", kField, nullptr));
  EXPECT_TRUE(m_corpus->Fields()._FieldIDGet("Title", kHighlighter, nullptr));
}

// One definition is already in the file and the other exists only in the changes, so both ways of
// removing an item are taken, with the same checks after each.
TEST_F(Fields, DeletingRemovesTheDefinitionAndItsContainers) {
  const tagCRPID committed = Create("Author", kField, 1, 0, 0, Format('a'));
  CommitCorpus(*m_corpus);
  const tagCRPID fresh = Create("Title", kField, 1, 0, 0, Format('t'));
  for (const tagCRPID& id : {committed, fresh}) {
    SCOPED_TRACE(id.part[0]);
    // The name has to be read before the deletion, since afterwards the id no longer leads to it.
    const std::string name = NameOf(id);
    m_corpus->Fields()._FieldDelete(&id);
    EXPECT_FALSE(m_corpus->Fields()._FieldIDGet(name.c_str(), kField, nullptr));
    EXPECT_EQ(NameOf(id), "(none)");
    // Starting at the definition's own id and stepping once covers both ids a definition takes, so
    // neither the format nor the record set may be left behind.
    SCrpID container(id);
    for (int i = 0; i < 2; ++i, container.Increment()) {
      EXPECT_EQ(Raised([&] {
                  m_corpus->GetItems()->_SimpleContainerRead(&container, nullptr, 0);
                }).GetType(),
                5);
    }
  }
  // The name is free again.
  EXPECT_NO_THROW(Create("Author"));
  CommitCorpus(*m_corpus);
  m_corpus = OpenCorpus("reader");
  // A new "Author" exists at this point, yet the old id still finds nothing: the new definition
  // didn't take over the deleted one's id.
  EXPECT_EQ(NameOf(committed), "(none)");
  EXPECT_EQ(NameOf(fresh), "(none)");
}

// A refused lock is type 1, a view older than the file is type 7 and a name already taken is type
// 4. The test passes through all three as the first user edits, commits and the second user
// catches up.
TEST_F(Fields, ChangesOfADefinitionWaitForTheUserWhoLockedIt) {
  const tagCRPID id = Create("Author", kField, 1, 0, 0, Format('a'));
  CommitCorpus(*m_corpus);
  m_other = OpenCorpus("other");

  // The first user's edit locks the definition until that user commits.
  m_corpus->Fields()._FieldEdit(&id, 1, Format('b').data(), 51);
  const char* lockedBy = "holds a lock on this definition";
  // Editing, deleting and renaming all need the same lock, so the first user's single edit blocks
  // each of them.
  ExpectError(Raised([&] { m_other->Fields()._FieldEdit(&id, 2, Format('c').data(), 51); }), 1,
              kPlaceLockHeld, lockedBy);
  ExpectError(Raised([&] { m_other->Fields()._FieldDelete(&id); }), 1, kPlaceLockHeld, lockedBy);
  ExpectError(Raised([&] { m_other->Fields()._FieldRename("Author", kField, "Writer"); }), 1,
              kPlaceLockHeld, lockedBy);
  // A new name the first user took is locked too.
  m_corpus->Fields()._FieldCreate("Title", kField, 1, 0, 0, nullptr, nullptr, nullptr, 0);
  // The other session can't see the uncommitted "Title", so the refusal is the lock's 1 and not
  // the 4 for a taken name. The lock goes by sort key: "title" meets it as well.
  ExpectError(Raised([&] {
                m_other->Fields()._FieldCreate("title", kField, 1, 0, 0, nullptr, nullptr, nullptr,
                                               0);
              }),
              1, kPlaceLockHeld, lockedBy);
  // Another class's name is another lock.
  EXPECT_NO_THROW(
      m_other->Fields()._FieldCreate("Title", kGroup, 1, 0, 0, nullptr, nullptr, nullptr, 0));

  // The commit ends the first user's locks, so what stops the other user from here on is the state
  // of the file.
  CommitCorpus(*m_corpus);
  // The other user's view is older than the file now: the edit runs again
  // once the caches are flushed, as the entry points do it.
  EXPECT_EQ(Raised([&] { m_other->Fields()._FieldEdit(&id, 2, Format('c').data(), 51); }).GetType(),
            7);
  // Flushing lets the session see the committed file; the same edit that failed with 7 then goes
  // through.
  m_other->FlushCache(0);
  m_other->Fields()._FieldEdit(&id, 2, Format('c').data(), 51);
  uint16_t attribute = 0;
  m_other->Fields()._FieldInfo(&id, nullptr, nullptr, &attribute, nullptr, 0);
  EXPECT_EQ(attribute, 2);
  // The same call failed with 1 while the name was only locked. Now the name is committed and
  // visible, so it fails with 4.
  ExpectError(Raised([&] {
                m_other->Fields()._FieldCreate("title", kField, 1, 0, 0, nullptr, nullptr, nullptr,
                                               0);
              }),
              4, kPlaceFieldNameTaken, "already a field named title");
}

}  // namespace

namespace {

// What a listing handed to its callback, "flags:name" each, and its result.
struct Listed {
  // Holds either the code the listing returned or the type of the exception it threw, so a table
  // can expect one number whichever way a failure is reported.
  uint16_t result = 0;
  std::vector<std::string> items;
  std::string error;
};

// A listing's callback is a plain function with an integer of user data, so the collector's
// address travels as that integer and Take turns it back. The collector must outlive the listing
// call.
struct Collector {
  std::vector<std::string> items;
  size_t limit;
  static uint16_t Take(intptr_t user, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Collector*>(user);
    self->items.push_back(std::to_string(flags) + ":" + text);
    // Returning 0 stops the listing. The entry is stored before the test: with a limit of 2 the
    // first call returns 1, the second returns 0, and both entries are kept.
    return self->items.size() < self->limit ? 1 : 0;
  }
};

// The list argument receives the callback, its user data and an error buffer, and runs inside
// Raised so that a throw becomes part of the result.
template <typename F>
Listed List(size_t limit, F&& list) {
  Collector collector{{}, limit};
  // Cleared first, so a listing that reports nothing gives an empty error text.
  char error[512] = {};
  Listed out;
  const CException e = Raised(
      [&] { out.result = list(&Collector::Take, reinterpret_cast<intptr_t>(&collector), error); });
  if (e.GetType() != 0) {
    out.result = e.GetType();
    out.error = e.GetMessage();
  } else {
    out.error = error;
  }
  // Copied after a throw as well, so entries handed out before a failure would be seen.
  out.items = collector.items;
  return out;
}

using Items = std::vector<std::string>;

}  // namespace

// The number before each name adds up 1 for the entry the listing starts from, 2 for the first and
// 4 for the last in ascending order, whichever way it runs. A lone entry is thus 7, and a backward
// listing from the end opens with 5. With a pattern, first and last are counted among the matches:
// "?e*" gives Beta 3 although alpha sorts before it.
TEST_F(Fields, DefinitionsAreListedInNameOrderAroundTheStart) {
  // Created out of order and with mixed capitals, so the expected order can only come from the
  // sort keys, which ignore case.
  for (const char* name : {"Gamma", "alpha", "Epsilon", "Beta", "delta"}) Create(name);
  Create("Able", kHighlighter);
  Create("Zulu", kGroup);
  struct Case {
    const char* start;
    // The pattern also governs the entries before the start: from "Gamma" with "*a", two entries
    // back are delta and Beta, and Epsilon is passed over.
    const char* pattern;
    // Counted against the direction of the listing. "DELTA" asks for 5 but only two names precede
    // it, so the listing begins at alpha. Backward from "Beta", the one entry before it is delta.
    uint16_t before;
    bool forward;
    size_t limit;
    // 2 means that nothing was found, as for "zzz", which sorts after every name. The start "b"
    // with the pattern "a*" gives 1 instead.
    uint16_t result;
    Items items;
  } const cases[] = {
      {nullptr, nullptr, 0, true, 9, 0, {"3:alpha", "0:Beta", "0:delta", "0:Epsilon", "4:Gamma"}},
      {"", nullptr, 3, false, 9, 0, {"5:Gamma", "0:Epsilon", "0:delta", "0:Beta", "2:alpha"}},
      {"delta", nullptr, 1, true, 2, 0, {"0:Beta", "1:delta"}},
      {"DELTA", nullptr, 5, true, 9, 0, {"2:alpha", "0:Beta", "1:delta", "0:Epsilon", "4:Gamma"}},
      {"Beta", nullptr, 1, false, 9, 0, {"0:delta", "1:Beta", "2:alpha"}},
      {"c", nullptr, 0, true, 9, 0, {"1:delta", "0:Epsilon", "4:Gamma"}},
      {"alpha", nullptr, 0, true, 1, 0, {"1:alpha"}},
      {nullptr, "*a", 0, true, 9, 0, {"3:alpha", "0:Beta", "0:delta", "4:Gamma"}},
      {nullptr, "*a", 0, false, 9, 0, {"5:Gamma", "0:delta", "0:Beta", "2:alpha"}},
      {"Gamma", "*a", 2, true, 9, 0, {"0:Beta", "0:delta", "5:Gamma"}},
      {nullptr, "b*", 0, true, 9, 0, {"7:Beta"}},
      {nullptr, "?e*", 0, true, 9, 0, {"3:Beta", "4:delta"}},
      {"zzz", nullptr, 0, true, 9, 2, {}},
      {nullptr, "x*", 0, true, 9, 2, {}},
      {"b", "a*", 0, true, 9, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "(null)") + " " +
                 (c.pattern ? c.pattern : "(none)") + " " + std::to_string(c.before) +
                 (c.forward ? " forward" : " backward"));
    const Listed listed = List(c.limit, [&](CCorpus::FIELDLISTPROC proc, intptr_t user, char* e) {
      return m_corpus->Fields()._FieldList(c.start, c.pattern, kField, c.before, c.forward, proc,
                                           user, e);
    });
    EXPECT_EQ(listed.result, c.result) << listed.error;
    EXPECT_EQ(listed.items, c.items);
    if (c.result == 2) {
      EXPECT_NE(listed.error.find("Nothing was found"), std::string::npos);
    }
  }
  // Other classes list apart.
  const Listed groups = List(9, [&](CCorpus::FIELDLISTPROC proc, intptr_t user, char* e) {
    // The only group is first, last and start at once, 1 + 2 + 4. No field or highlighter may
    // appear beside it.
    return m_corpus->Fields()._FieldList(nullptr, nullptr, kGroup, 0, 1, proc, user, e);
  });
  EXPECT_EQ(groups.items, (Items{"7:Zulu"}));
}

// Terms are added directly as items, without any records, and then listed with the same flags as
// definitions. Words come in sort key order, dates in calendar order.
TEST_F(Fields, TermsOfAFieldAreListedInTheirOrder) {
  const tagCRPID words = Create("Words");
  const tagCRPID dates = Create("When", kField, kFieldDate, 2);
  // Its one date, in 1990, is earlier than those of "When". It would head the date listings if
  // they weren't kept to a single field.
  const tagCRPID other = Create("Other", kField, kFieldDate, 2);
  LanguageInfo* language = m_corpus->GetLanguageInfo();
  {
    CACurrentCorpusItems current(m_corpus->GetItems());
    for (const char* word : {"pear", "Apple", "plum", "fig"}) {
      CBTextTerm term(m_corpus->GetChangesTransaction());
      term.m_fieldID = words;
      // Only the sort key is stored for a word, with no capitalisation mask, so "Apple" is listed
      // as "apple".
      language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0,
                                       reinterpret_cast<uint8_t*>(term.m_szTerm), kNameKeySize,
                                       nullptr);
      term.Add(0);
    }
    const struct {
      const tagCRPID* field;
      // Year, month and day are packed from the high bits down, so comparing the integers compares
      // the dates: 1999-12-31 is 0x07CF0C1F and 2001-01-02 is 0x07D10102.
      int32_t date;
    } values[] = {{&dates, (2001 << 16) | (5 << 8) | 9},
                  {&dates, (1999 << 16) | (12 << 8) | 31},
                  {&dates, (2001 << 16) | (1 << 8) | 2},
                  {&other, (1990 << 16) | (1 << 8) | 1}};
    for (const auto& v : values) {
      CBLongTerm term(m_corpus->GetChangesTransaction());
      term.m_fieldID = *v.field;
      term.m_value = v.date;
      term.Add(0);
    }
  }
  struct Case {
    const char* what;
    std::function<uint16_t(CCorpus::FIELDLISTPROC, intptr_t, char*)> list;
    uint16_t result;
    Items items;
  } const cases[] = {
      {"words forward",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         return m_corpus->Fields()._TextFieldTermList(&words, nullptr, nullptr, 0, 1, p, u, e);
       },
       0,
       {"3:apple", "0:fig", "0:pear", "4:plum"}},
      {"words backward",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         return m_corpus->Fields()._TextFieldTermList(&words, nullptr, nullptr, 0, 0, p, u, e);
       },
       0,
       {"5:plum", "0:pear", "0:fig", "2:apple"}},
      {"words with p",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         // One entry is asked for before "plum", and that is "pear"; "fig" and "apple" don't match
         // "p*". "plum" carries 5 as the start and the last match.
         return m_corpus->Fields()._TextFieldTermList(&words, "plum", "p*", 1, 1, p, u, e);
       },
       0,
       {"0:pear", "5:plum"}},
      {"words of a field without terms",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         // The date field holds no word terms, so the text listing finds nothing and gives 2.
         return m_corpus->Fields()._TextFieldTermList(&dates, nullptr, nullptr, 0, 1, p, u, e);
       },
       2,
       {}},
      {"dates forward",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         // The number after kFieldDate chooses how dates are written: 4 gives 1999-12-31, and 0,
         // used further down, gives 12/31/1999.
         return m_corpus->Fields()._FieldTermList(&dates, nullptr, nullptr, 0, 1, kFieldDate, 4, p,
                                                  u, e);
       },
       0,
       {"3:1999-12-31", "0:2001-01-02", "4:2001-05-09"}},
      {"dates backward",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         return m_corpus->Fields()._FieldTermList(&dates, nullptr, nullptr, 0, 0, kFieldDate, 4, p,
                                                  u, e);
       },
       0,
       {"5:2001-05-09", "0:2001-01-02", "2:1999-12-31"}},
      {"dates from a start",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         // The start is read month first, so "1/2/2001" meets the second of January and takes the
         // start flag. The one entry before it is the last day of 1999.
         return m_corpus->Fields()._FieldTermList(&dates, "1/2/2001", nullptr, 1, 1, kFieldDate, 0,
                                                  p, u, e);
       },
       0,
       {"0:12/31/1999", "1:1/2/2001", "4:5/9/2001"}},
      {"a start that is no date",
       [&](CCorpus::FIELDLISTPROC p, intptr_t u, char* e) {
         // A start that can't be read as a date is an error, 1, and not an empty listing, 2.
         return m_corpus->Fields()._FieldTermList(&dates, "soon", nullptr, 0, 1, kFieldDate, 0, p,
                                                  u, e);
       },
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nine is more than any field has terms, so each listing runs to its own end and the last flag
    // can be checked.
    const Listed listed = List(9, c.list);
    EXPECT_EQ(listed.result, c.result) << listed.error;
    EXPECT_EQ(listed.items, c.items);
  }
}

// Creating a field in the copy first looks to the old master: a definition of that name there
// gives its id, type and flags, while the attribute and the format come from the call.
TEST_F(Fields, ACopyKeepsTheIdsOfTheCorpusItWasMadeFrom) {
  const tagCRPID author = Create("Author", kField, 2, 0x02, 0, Format('a'));
  CommitCorpus(*m_corpus);
  // The copy is a corpus of its own with the source attached as old master.
  m_path = NewCorpus("COPY.CRP");
  // Moved out first, since assigning the newly opened corpus to m_corpus would otherwise destroy
  // the source.
  std::unique_ptr<CCorpus> source = std::move(m_corpus);
  m_corpus = OpenCorpus("copier");
  // release gives up the test's ownership, so from here on the source is the copy's to keep.
  m_corpus->SetOldMaster(source.release());

  tagCRPID copied{};
  // Type 1 and flags 0 differ from the source's 2 and 0x02, so the reads below show which side
  // each value came from.
  m_corpus->Fields()._FieldCreate("author", kField, 1, 0, 4, nullptr, &copied, Format('b').data(),
                                  51);
  EXPECT_EQ(std::memcmp(&copied, &author, sizeof copied), 0);
  uint16_t type = 0, flags = 0, attribute = 0;
  char format[51] = {};
  m_corpus->Fields()._FieldInfo(&copied, &type, &flags, &attribute, format, sizeof format);
  EXPECT_EQ(type, 2);  // the definition comes whole from the source
  EXPECT_EQ(flags, 0x02);
  EXPECT_EQ(attribute, 4);
  EXPECT_EQ(std::string(format, sizeof format), Format('b'));
  // The source's id is in use here under another name.
  m_corpus->Fields()._FieldRename("Author", kField, "Writer");
  // "Author" is free as a name again after the rename, but the source still ties it to the id that
  // "Writer" now holds. The refusal is therefore about the id, kPlaceFieldIdTaken, and not about
  // the name.
  ExpectError(Raised([&] { Create("Author"); }), 4, kPlaceFieldIdTaken,
              "already a field with the id " + std::to_string(author.part[0]) + ".");
}
