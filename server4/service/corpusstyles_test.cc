// Paragraph styles, highlighters and styles over a corpus of a real file,
// and the listing of every kind of named item through one member.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

tagCRPCHARA Chara(const char* font, uint32_t value4 = 0) {
  tagCRPCHARA c;
  std::memset(&c, 0, sizeof c);
  c.size = SRV_CHARA_SIZE;
  c.mask = 0x12345678;  // not looked at
  c.switches[1] = 7;
  std::strncpy(c.font, font, sizeof c.font - 1);
  c.value3 = 240;
  c.value4 = value4;
  return c;
}

// A record to read into: the right size, the rest garbage.
tagCRPCHARA EmptyChara() {
  tagCRPCHARA c;
  std::memset(&c, 0xCC, sizeof c);
  c.size = SRV_CHARA_SIZE;
  return c;
}

void ExpectError(const CException& e, uint16_t code, uint16_t place, const std::string& text) {
  EXPECT_EQ(e.GetType(), code) << e.GetMessage();
  EXPECT_EQ(e.GetPosition(), place) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(text), std::string::npos) << e.GetMessage();
}

class Styles : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
  }

  tagCRPID AddHighlighter(const char* name, const tagCRPCHARA& chara) {
    tagCRPID id{};
    corpus->AddStyle(SRV_STYLE_HIGHLIGHTER, name, &chara, &id, nullptr);
    return id;
  }

  CCorpus* corpus = nullptr;
};

TEST_F(Styles, AHighlighterIsAFieldDefinitionOfItsOwnClassWithItsFormat) {
  const tagCRPID id = AddHighlighter("Marker", Chara("Arial", 99));
  char name[SRV_NAME_SIZE];
  uint16_t fieldClass = 0;
  ASSERT_TRUE(corpus->_FieldNameGet(&id, name, &fieldClass));
  EXPECT_STREQ(name, "Marker");
  EXPECT_EQ(fieldClass, CCorpus::kFieldClassHighlighter);
  uint16_t type = 0, flags = 0, attribute = 7;
  corpus->_FieldInfo(&id, &type, &flags, &attribute, nullptr, 0);
  EXPECT_EQ(type, kFieldText);
  EXPECT_EQ(flags, 5);
  EXPECT_EQ(attribute, 0);

  // By name and by id the format comes back as the stored form gives it.
  tagCRPCHARA expected = Chara("Arial", 99);
  expected.switches[1] = 1;
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "by id");
    tagCRPCHARA read = EmptyChara();
    tagCRPID found{};
    uint32_t revision = 99;
    std::memset(name, 'x', sizeof name);
    if (byName) {
      corpus->ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "marker", &found, &read, &revision);
      EXPECT_EQ(SCrpID(found), SCrpID(id));
    } else {
      corpus->ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, name, &read, &revision);
      EXPECT_STREQ(name, "Marker");
    }
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
    EXPECT_NE(revision, 99u);
  }

  // Rewriting the format sets the attribute back to 0.
  uint8_t stored[kAifCharSize] = {};
  corpus->_FieldEdit(&id, 3, stored, sizeof stored);
  corpus->WriteStyle(SRV_STYLE_HIGHLIGHTER, &id, &expected, nullptr);
  corpus->_FieldInfo(&id, nullptr, nullptr, &attribute, nullptr, 0);
  EXPECT_EQ(attribute, 0);
  tagCRPCHARA read = EmptyChara();
  corpus->ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, nullptr, &read, nullptr);
  EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
}

TEST_F(Styles, HighlighterNamesAreUniqueAmongHighlightersOnly) {
  AddHighlighter("Marker", Chara("Arial"));
  EXPECT_NO_THROW(corpus->_FieldCreate("Marker", CCorpus::kFieldClassField, 1, 0, 0, nullptr,
                                       nullptr, nullptr, 0));
  const CException taken = Raised([&] { AddHighlighter("MARKER", Chara("Arial")); });
  EXPECT_EQ(taken.GetType(), 4) << taken.GetMessage();
  EXPECT_NE(std::string(taken.GetMessage()).find("MARKER"), std::string::npos);
}

TEST_F(Styles, HighlighterRefusalsNameTheHighlighter) {
  const tagCRPID id = AddHighlighter("Marker", Chara("Arial"));
  const tagCRPID missing = SCrpID(4711);
  tagCRPCHARA bad = Chara("Arial");
  bad.size = 59;
  tagCRPCHARA good = Chara("Arial");
  tagCRPCHARA read = EmptyChara();
  const char* word = "name";  // how the language names a highlighter
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    uint16_t place;
    std::string text;
  } const cases[] = {
      {"add with a format of 59 bytes",
       [&] { corpus->AddStyle(SRV_STYLE_HIGHLIGHTER, "Other", &bad, nullptr, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"add without a format",
       [&] { corpus->AddStyle(SRV_STYLE_HIGHLIGHTER, "Other", nullptr, nullptr, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"read by name into 59 bytes",
       [&] { corpus->ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "Marker", nullptr, &bad, nullptr); },
       1, kPlaceStyleFormatSize, ""},
      {"read by id into 59 bytes",
       [&] { corpus->ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, nullptr, &bad, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"write 59 bytes",
       [&] { corpus->WriteStyle(SRV_STYLE_HIGHLIGHTER, &id, &bad, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"read a missing name",
       [&] { corpus->ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "Nobody", nullptr, &read, nullptr); },
       5, kPlaceStyleNoName, std::string(word)},
      {"read a missing id",
       [&] { corpus->ReadStyle(SRV_STYLE_HIGHLIGHTER, &missing, nullptr, &read, nullptr); }, 5,
       kPlaceStyleNoId, "4711"},
      {"write a missing id",
       [&] { corpus->WriteStyle(SRV_STYLE_HIGHLIGHTER, &missing, &good, nullptr); }, 5,
       kPlaceStyleNoId, "4711"},
      {"read a null id",
       [&] { corpus->ReadStyle(SRV_STYLE_HIGHLIGHTER, nullptr, nullptr, &read, nullptr); }, 1,
       kPlaceStyleArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Raised(c.call), c.code, c.place, c.text);
  }
  // Nothing was added by the refused add.
  tagCRPID other{};
  EXPECT_FALSE(corpus->_FieldIDGet("Other", CCorpus::kFieldClassHighlighter, &other));
}

// --- Listing ----------------------------------------------------------------------------

struct Collector {
  std::vector<std::string> items;
  static uint16_t Take(intptr_t user, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Collector*>(user);
    self->items.push_back(std::to_string(flags) + ":" + text);
    return 1;
  }
};

using Items = std::vector<std::string>;

class Iteration : public Styles {
 protected:
  void SetUp() override {
    Styles::SetUp();
    if (HasFatalFailure()) return;
    corpus->SetTextID(SCrpID(0x7777));
    for (const char* name : {"Author", "Title"}) Field(name, CCorpus::kFieldClassField);
    m_dates = Field("When", CCorpus::kFieldClassField, kFieldDate);
    m_marker = AddHighlighter("Marker", Chara("Arial"));
    AddHighlighter("Bold", Chara("Arial"));
    Field("Team", CCorpus::kFieldClassGroup);
    Field("Here", CCorpus::kFieldClassBookmark);
    Field("There", CCorpus::kFieldClassDestination);
    const tagCRPID author = FieldID("Author");
    Terms(author, {"smith", "jones"});
    Terms(*corpus->GetTextID(), {"the", "cat", "sat"});
    Terms(m_marker, {"red"});
    Terms(SCrpID(), {"chapter"});  // the root level's headings
    CACurrentCorpusItems current(corpus->GetItems());
    CBLongTerm date(corpus->GetChangesTransaction());
    date.m_fieldID = m_dates;
    date.m_value = (1999 << 16) | (12 << 8) | 31;
    date.Add(0);
  }

  tagCRPID Field(const char* name, uint16_t fieldClass, uint16_t type = kFieldText) {
    tagCRPID id{};
    corpus->_FieldCreate(name, fieldClass, type, 0, 4, nullptr, &id, nullptr, 0);
    return id;
  }
  tagCRPID FieldID(const char* name) {
    tagCRPID id{};
    corpus->_FieldIDGet(name, CCorpus::kFieldClassField, &id);
    return id;
  }
  void Terms(const tagCRPID& field, std::initializer_list<const char*> words) {
    CACurrentCorpusItems current(corpus->GetItems());
    LanguageInfo* language = corpus->GetLanguageInfo();
    for (const char* word : words) {
      CBTextTerm term(corpus->GetChangesTransaction());
      term.m_fieldID = field;
      language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0,
                                       reinterpret_cast<uint8_t*>(term.m_szTerm), kNameKeySize,
                                       nullptr);
      term.Add(0);
    }
  }

  tagCRPID m_dates{};
  tagCRPID m_marker{};
};

TEST_F(Iteration, EveryKindListsThroughItsOwnListing) {
  struct Case {
    uint16_t kind;
    const char* name;
    const char* pattern;
    const char* start;
    int16_t direction;
    uint16_t result;
    Items items;
  } const cases[] = {
      {SRV_ITER_HIGHLIGHTERS, nullptr, nullptr, nullptr, 1, 0, {"3:Bold", "4:Marker"}},
      {SRV_ITER_FIELDS, nullptr, "*", "", 1, 0, {"3:Author", "0:Title", "4:When"}},
      {SRV_ITER_FIELDS, nullptr, "T*", nullptr, 1, 0, {"7:Title"}},
      // An empty start walking backward starts from the end.
      {SRV_ITER_FIELDS, nullptr, nullptr, "", 0, 0, {"5:When", "0:Title", "2:Author"}},
      {SRV_ITER_FIELDS, nullptr, nullptr, "title", 1, 0, {"1:Title", "4:When"}},
      {SRV_ITER_GROUPS, nullptr, nullptr, nullptr, 1, 0, {"7:Team"}},
      {SRV_ITER_BOOKMARKS, nullptr, nullptr, nullptr, 1, 0, {"7:Here"}},
      {SRV_ITER_DESTINATIONS, nullptr, nullptr, nullptr, 1, 0, {"7:There"}},
      {SRV_ITER_LEVELS, nullptr, nullptr, nullptr, 1, 0, {"7:Root"}},
      {SRV_ITER_FIELDTERMS, "author", nullptr, nullptr, 1, 0, {"3:jones", "4:smith"}},
      // A field of another type lists its values with the field's picture.
      {SRV_ITER_FIELDTERMS, "When", nullptr, nullptr, 1, 0, {"7:1999-12-31"}},
      {SRV_ITER_FIELDTERMS, "Title", nullptr, nullptr, 1, 2, {}},
      {SRV_ITER_TEXTTERMS, nullptr, "*", nullptr, 1, 0, {"3:cat", "0:sat", "4:the"}},
      {SRV_ITER_TEXTTERMS, nullptr, "s*", nullptr, 1, 0, {"7:sat"}},
      {SRV_ITER_HIGHLIGHTTERMS, "Marker", nullptr, nullptr, 1, 0, {"7:red"}},
      {SRV_ITER_LEVELHEADINGS, "root", "*", nullptr, 1, 0, {"7:chapter"}},
      {SRV_ITER_LEVELHEADINGS, "Root", nullptr, nullptr, 0, 0, {"7:chapter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + (c.name ? c.name : "") + " " +
                 (c.pattern ? c.pattern : "(none)") + " " + (c.start ? c.start : "(null)"));
    Collector collector;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    uint16_t result = 99;
    const CException e = Raised([&] {
      result = corpus->Iterate(c.kind, c.name, c.pattern, c.start, 0, c.direction,
                               &Collector::Take, reinterpret_cast<intptr_t>(&collector), error);
    });
    EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
    EXPECT_EQ(result, c.result) << error;
    EXPECT_EQ(collector.items, c.items);
  }
}

TEST_F(Iteration, UnknownKindsAndMissingNamesAreRefused) {
  struct Case {
    uint16_t kind;
    const char* name;
    const char* pattern;
    uint16_t code;
    uint16_t place;
    const char* text;
  } const cases[] = {
      {0, nullptr, nullptr, 1, kPlaceIterateKind, ""},
      {10, nullptr, nullptr, 1, kPlaceIterateKind, ""},
      {0x1008, nullptr, nullptr, 1, kPlaceIterateKind, ""},
      {SRV_ITER_FIELDTERMS, "Nobody", nullptr, 5, kPlaceIterateNoField, "Nobody"},
      // A highlighter's name is no field's.
      {SRV_ITER_FIELDTERMS, "Marker", nullptr, 5, kPlaceIterateNoField, "Marker"},
      {SRV_ITER_HIGHLIGHTTERMS, "Author", nullptr, 5, kPlaceIterateNoHighlighter, "Author"},
      {SRV_ITER_LEVELHEADINGS, "Nothing", nullptr, 5, kPlaceLevelByName, "Nothing"},
      // Listing headings by a path or a pattern is not offered yet.
      {SRV_ITER_CHILDHEADINGS, "", nullptr, 1, kPlaceIterateHeadings, "not available"},
      {SRV_ITER_LEVELHEADINGS, "Root", "c*", 1, kPlaceIterateHeadings, "not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + (c.name ? c.name : ""));
    Collector collector;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    const CException e = Raised([&] {
      corpus->Iterate(c.kind, c.name, c.pattern, nullptr, 0, 1, &Collector::Take,
                      reinterpret_cast<intptr_t>(&collector), error);
    });
    ExpectError(e, c.code, c.place, c.text);
    EXPECT_TRUE(collector.items.empty());
  }
}

}  // namespace
