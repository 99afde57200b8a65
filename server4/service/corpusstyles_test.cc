// Paragraph styles, highlighters and styles over a corpus of a real file,
// and the listing of every kind of named item through one member.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/object.h"
#include "server4/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// The record is zeroed first because tests compare it whole with memcmp, so bytes not set here
// must have a known value. Copying at most one byte less than the font buffer leaves the last zero
// in place as terminator.
tagCRPCHARA Chara(const char* font, uint32_t value4 = 0) {
  tagCRPCHARA c;
  std::memset(&c, 0, sizeof c);
  c.size = SRV_CHARA_SIZE;
  c.mask = 0x12345678;  // not looked at
  // 7 is chosen because it does not survive storing: the switch reads back as 1, which shows that
  // the stored form was used and not a copy of this record.
  c.switches[1] = 7;
  std::strncpy(c.font, font, sizeof c.font - 1);
  c.value3 = 240;
  c.value4 = value4;
  return c;
}

// A record to read into: the right size, the rest garbage.
tagCRPCHARA EmptyChara() {
  // The fill of 0xCC differs from the zeros of Chara, so a byte that a read leaves untouched shows
  // up when the whole record is compared.
  tagCRPCHARA c;
  std::memset(&c, 0xCC, sizeof c);
  c.size = SRV_CHARA_SIZE;
  return c;
}

// Checks the three parts of a refusal: the code, the place that raised it and a piece of the
// message. An empty text is found in every string, so passing "" leaves the wording unchecked.
// Each check prints the message, which tells more than the numbers when one fails.
void ExpectError(const CException& e, uint16_t code, uint16_t place, const std::string& text) {
  EXPECT_EQ(e.GetType(), code) << e.GetMessage();
  EXPECT_EQ(e.GetPosition(), place) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(text), std::string::npos) << e.GetMessage();
}

// Gives each test a corpus of its own, with a helper for adding highlighters. ParaStyles and
// Iteration build on it, so a change of the set-up here reaches their tests too.
class Styles : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    // Comes after the base set-up, which has to prepare the file before a corpus can be opened on
    // it.
    corpus = OpenCorpus();
  }

  // Returns the id that AddStyle fills in. A refusal passes through as an exception, so the helper
  // can also be called inside Raised to test a refused add.
  tagCRPID AddHighlighter(const char* name, const tagCRPCHARA& chara) {
    tagCRPID id{};
    corpus->Styles().AddStyle(SRV_STYLE_HIGHLIGHTER, name, &chara, &id, nullptr);
    return id;
  }

  CCorpus* corpus = nullptr;
};

// Looks at a highlighter from two sides: as a field definition through the field calls, and as a
// style through the style calls. Both must agree on the id and the name.
TEST_F(Styles, AHighlighterIsAFieldDefinitionOfItsOwnClassWithItsFormat) {
  const tagCRPID id = AddHighlighter("Marker", Chara("Arial", 99));
  char name[SRV_NAME_SIZE];
  uint16_t fieldClass = 0;
  ASSERT_TRUE(corpus->_FieldNameGet(&id, name, &fieldClass));
  EXPECT_STREQ(name, "Marker");
  EXPECT_EQ(fieldClass, CCorpus::kFieldClassHighlighter);
  // The attribute starts at 7 so that the 0 expected below proves the call wrote it; starting at 0
  // would let a call that leaves it alone pass.
  uint16_t type = 0, flags = 0, attribute = 7;
  corpus->_FieldInfo(&id, &type, &flags, &attribute, nullptr, 0);
  EXPECT_EQ(type, kFieldText);
  EXPECT_EQ(flags, 5);
  EXPECT_EQ(attribute, 0);

  // By name and by id the format comes back as the stored form gives it.
  tagCRPCHARA expected = Chara("Arial", 99);
  // Chara sets this switch to 7, and the stored form gives back 1. The rest of the record is
  // expected unchanged, the mask included, since the comparison covers the whole record.
  expected.switches[1] = 1;
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "by id");
    tagCRPCHARA read = EmptyChara();
    tagCRPID found{};
    // A marker value: the test does not care which revision comes back, only that something other
    // than 99 was written.
    uint32_t revision = 99;
    // Filling the buffer with x removes the name read earlier and its terminator, so the
    // comparison below holds only if this read writes the full name with its closing zero.
    std::memset(name, 'x', sizeof name);
    if (byName) {
      // Asks for "marker" where "Marker" was stored: the lookup by name ignores case.
      corpus->Styles().ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "marker", &found, &read, &revision);
      EXPECT_EQ(SCrpID(found), SCrpID(id));
    } else {
      corpus->Styles().ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, name, &read, &revision);
      EXPECT_STREQ(name, "Marker");
    }
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
    EXPECT_NE(revision, 99u);
  }

  // Rewriting the format sets the attribute back to 0.
  uint8_t stored[kAifCharSize] = {};
  // Puts the attribute 3 and a format of zero bytes on the field behind the style calls' back. The
  // read at the end can then match only if WriteStyle stored the whole format again and did not
  // just reset the attribute.
  corpus->_FieldEdit(&id, 3, stored, sizeof stored);
  corpus->Styles().WriteStyle(SRV_STYLE_HIGHLIGHTER, &id, &expected, nullptr);
  corpus->_FieldInfo(&id, nullptr, nullptr, &attribute, nullptr, 0);
  EXPECT_EQ(attribute, 0);
  tagCRPCHARA read = EmptyChara();
  // The name and the revision are both passed as null here: a caller may ask for the format alone.
  corpus->Styles().ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, nullptr, &read, nullptr);
  EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
}

// Names are kept apart by field class. A plain field may share the name "Marker", while a second
// highlighter is refused with code 4 even when only the case differs, and the message repeats the
// name as the caller spelled it.
TEST_F(Styles, HighlighterNamesAreUniqueAmongHighlightersOnly) {
  AddHighlighter("Marker", Chara("Arial"));
  EXPECT_NO_THROW(corpus->_FieldCreate("Marker", CCorpus::kFieldClassField, 1, 0, 0, nullptr,
                                       nullptr, nullptr, 0));
  const CException taken = Raised([&] { AddHighlighter("MARKER", Chara("Arial")); });
  EXPECT_EQ(taken.GetType(), 4) << taken.GetMessage();
  EXPECT_NE(std::string(taken.GetMessage()).find("MARKER"), std::string::npos);
}

// Runs each refused call from a table and checks code and place. Bad arguments give code 1, and a
// name or id that is not there gives code 5, so the place is needed to tell refusals of the same
// code apart.
TEST_F(Styles, HighlighterRefusalsNameTheHighlighter) {
  const tagCRPID id = AddHighlighter("Marker", Chara("Arial"));
  const tagCRPID missing = SCrpID(4711);
  tagCRPCHARA bad = Chara("Arial");
  // Only the size is wrong; the rest of the record is good, so the refusal can come from nothing
  // but the size check.
  bad.size = 59;
  tagCRPCHARA good = Chara("Arial");
  tagCRPCHARA read = EmptyChara();
  const char* word = "name";  // how the language names a highlighter
  // The calls capture the local records and ids by reference, so the table has to be run while
  // they are in scope, as the loop below does.
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    uint16_t place;
    std::string text;
  } const cases[] = {
      {"add with a format of 59 bytes",
       [&] { corpus->Styles().AddStyle(SRV_STYLE_HIGHLIGHTER, "Other", &bad, nullptr, nullptr); },
       1, kPlaceStyleFormatSize, ""},
      {"add without a format",
       [&] {
         // A null format is answered with the same code and place as one of the wrong size, so
         // callers cannot tell the two apart by place.
         corpus->Styles().AddStyle(SRV_STYLE_HIGHLIGHTER, "Other", nullptr, nullptr, nullptr);
       },
       1, kPlaceStyleFormatSize, ""},
      {"read by name into 59 bytes",
       [&] {
         // The highlighter exists, so the size of the caller's record is the only ground for
         // refusing. The same holds for the read and the write by id below.
         corpus->Styles().ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "Marker", nullptr, &bad, nullptr);
       },
       1, kPlaceStyleFormatSize, ""},
      {"read by id into 59 bytes",
       [&] { corpus->Styles().ReadStyle(SRV_STYLE_HIGHLIGHTER, &id, nullptr, &bad, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"write 59 bytes",
       [&] { corpus->Styles().WriteStyle(SRV_STYLE_HIGHLIGHTER, &id, &bad, nullptr); }, 1,
       kPlaceStyleFormatSize, ""},
      {"read a missing name",
       [&] {
         corpus->Styles().ReadStyleByName(SRV_STYLE_HIGHLIGHTER, "Nobody", nullptr, &read, nullptr);
       },
       5, kPlaceStyleNoName, std::string(word)},
      {"read a missing id",
       [&] {
         // For a missing id the message carries the number, here 4711, as there is no name to
         // report.
         corpus->Styles().ReadStyle(SRV_STYLE_HIGHLIGHTER, &missing, nullptr, &read, nullptr);
       },
       5, kPlaceStyleNoId, "4711"},
      {"write a missing id",
       [&] { corpus->Styles().WriteStyle(SRV_STYLE_HIGHLIGHTER, &missing, &good, nullptr); }, 5,
       kPlaceStyleNoId, "4711"},
      {"read a null id",
       [&] { corpus->Styles().ReadStyle(SRV_STYLE_HIGHLIGHTER, nullptr, nullptr, &read, nullptr); },
       1, kPlaceStyleArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Raised(c.call), c.code, c.place, c.text);
  }
  // Nothing was added by the refused add.
  tagCRPID other{};
  // Asks the field store directly, since a half-finished add could leave a definition there that
  // the style calls do not show.
  EXPECT_FALSE(corpus->_FieldIDGet("Other", CCorpus::kFieldClassHighlighter, &other));
}

// --- Paragraph styles and styles kept as resources --------------------------------------

using corpus_test::Formats;

// The root level's formats with a font and a paragraph setting of their own.
Formats Defined(const char* font = "Courier") {
  Formats f = corpus_test::Defined(font);
  f.para.setting = 0x1234;
  f.para.switch1 = 0x80;
  return f;
}

// Each of the three records carries its own size, and reading refuses a record whose size is
// wrong, so all three must be set again after the garbage fill.
Formats EmptyFormats() {
  Formats f;
  std::memset(&f, 0xCC, sizeof f);
  f.style.size = SRV_STYLE_SIZE;
  f.para.size = SRV_PARA_SIZE;
  f.chara.size = SRV_CHARA_SIZE;
  return f;
}

// What a defined record reads back as: the stored forms' widths.
Formats AsStored(Formats f) {
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(f.style, f.para, f.chara, block);
  Formats back = EmptyFormats();
  StyleBlockToFormats(block, back.style, back.para, back.chara);
  return back;
}

// Compares the three records one by one and not the whole struct, so padding between them cannot
// make equal formats look different.
bool Same(const Formats& a, const Formats& b) {
  return std::memcmp(&a.style, &b.style, sizeof a.style) == 0 &&
         std::memcmp(&a.para, &b.para, sizeof a.para) == 0 &&
         std::memcmp(&a.chara, &b.chara, sizeof a.chara) == 0;
}

// Adds helpers for styles that are kept as resources. They return the new id and let refusals
// through, like AddHighlighter.
class ParaStyles : public Styles {
 protected:
  tagCRPID AddPara(const char* name, const Formats& f = Defined()) {
    tagCRPID id{};
    corpus->Styles().AddParaStyle(name, &f.style, &f.para, &f.chara, &id, nullptr);
    return id;
  }
  // The kind is passed on as it is, so tests can also try numbers that have no constant, such as 0
  // and 77.
  tagCRPID AddCharStyle(uint16_t kind, const char* name, const tagCRPCHARA& chara) {
    tagCRPID id{};
    corpus->Styles().AddStyle(kind, name, &chara, &id, nullptr);
    return id;
  }
};

// Follows one paragraph style through three layers: the resource entry, the raw container bytes
// and the style calls. This pins down the stored form, which must stay the same for corpus files
// already written to remain readable.
TEST_F(ParaStyles, AParagraphStyleIsAResourceHoldingItsStyleBlock) {
  const tagCRPID id = AddPara("Body Text");
  // A plain resource of kind 2 with the empty type: its container holds
  // the block as it is.
  char type[SRV_NAME_SIZE], name[SRV_NAME_SIZE];
  uint16_t kind = 0;
  ASSERT_TRUE(corpus->Resources()._ResourceNameGet(&id, type, name, &kind));
  EXPECT_STREQ(type, "");
  EXPECT_STREQ(name, "Body Text");
  EXPECT_EQ(kind, CCorpusStyles::kResourceParaStyle);
  uint32_t size = 0;
  // Starts at 1 so that the expected 0 shows the call filled it in.
  int compressed = 1;
  corpus->Resources()._ResourceInfo(&id, &size, &compressed, nullptr);
  EXPECT_EQ(size, kStyleBlockSize);
  EXPECT_EQ(compressed, 0);
  // The buffer is one byte longer than a block. A container that is too long would then return a
  // larger count instead of being cut to the expected one.
  uint8_t stored[kStyleBlockSize + 1] = {};
  EXPECT_EQ(corpus->GetItems()->_SimpleContainerRead(&id, stored, sizeof stored),
            kStyleBlockSize);
  const Formats defined = Defined();
  uint8_t block[kStyleBlockSize];
  // Builds the expected bytes with the conversion alone, so the comparison shows that the
  // container adds no header and no trailer of its own.
  FormatsToStyleBlock(defined.style, defined.para, defined.chara, block);
  EXPECT_EQ(std::memcmp(stored, block, kStyleBlockSize), 0);

  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "by id");
    Formats read = EmptyFormats();
    tagCRPID found{};
    std::memset(name, 'x', sizeof name);
    if (byName) {
      // Written in capitals to show that paragraph style names, too, are found without regard to
      // case.
      corpus->Styles().ReadParaStyleByName("BODY TEXT", &found, &read.style, &read.para,
                                           &read.chara, nullptr);
      EXPECT_EQ(SCrpID(found), SCrpID(id));
    } else {
      corpus->Styles().ReadParaStyle(&id, name, &read.style, &read.para, &read.chara, nullptr);
      EXPECT_STREQ(name, "Body Text");
    }
    EXPECT_TRUE(Same(read, AsStored(defined)));
    // Only the low byte of 0x1234 is kept. The check spells this out because AsStored runs the
    // same conversion and would hide a change in it.
    EXPECT_EQ(uint16_t{read.para.setting}, 0x34);
    // 0x80 separates three ways of storing a switch: keeping the byte would give 0x80, keeping the
    // lowest bit would give 0, and storing whether it is set gives 1, which is what is expected.
    EXPECT_EQ(read.para.switch1, 1);
  }

  // Rewriting replaces the block.
  const Formats changed = Defined("Arial");
  corpus->Styles().WriteParaStyle(&id, &changed.style, &changed.para, &changed.chara, nullptr);
  Formats read = EmptyFormats();
  corpus->Styles().ReadParaStyle(&id, nullptr, &read.style, &read.para, &read.chara, nullptr);
  EXPECT_STREQ(read.chara.font, "Arial");
}

// Uniqueness is checked within paragraph styles: a level and a character style may both be called
// "Heading", yet "heading" is refused as a second paragraph style because case does not count.
TEST_F(ParaStyles, NamesAreUniqueAmongParagraphStylesOnly) {
  AddPara("Heading");
  // A level and a style of another kind may have the name.
  uint16_t depth = 0;
  const Formats f = Defined();
  EXPECT_NO_THROW(corpus->AddLevel("Heading", "Root", &f.style, &f.para, &f.chara, nullptr,
                                   &depth, nullptr));
  EXPECT_NO_THROW(AddCharStyle(SRV_STYLE_CHARSTYLE, "Heading", Chara("Arial")));
  const CException taken = Raised([&] { AddPara("heading"); });
  EXPECT_EQ(taken.GetType(), 4) << taken.GetMessage();
  EXPECT_NE(std::string(taken.GetMessage()).find("heading"), std::string::npos);
}

// Covers the three grounds for refusing a paragraph style: records that are not well formed, a
// name or id that is not there, and an id whose resource holds too little data.
TEST_F(ParaStyles, RefusalsOfParagraphStyles) {
  const tagCRPID id = AddPara("Body");
  const tagCRPID chars = AddCharStyle(SRV_STYLE_CHARSTYLE, "Small", Chara("Arial"));
  const tagCRPID missing = SCrpID(4711);
  Formats masked = Defined();
  // Clears bit 0 alone: one missing bit in the paragraph mask is enough for a refusal, both when
  // adding and when rewriting. The mask of a highlighter's format is, by contrast, not looked at.
  masked.para.mask = 0xFFFFFFFE;
  Formats shortPara = Defined();
  shortPara.para.size = 237;
  const Formats good = Defined();
  Formats read = EmptyFormats();
  Formats badRead = EmptyFormats();
  // The paragraph and character records keep their right sizes, so a single wrong size among the
  // three is shown to stop the read.
  badRead.style.size = 19;
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    uint16_t place;
    std::string text;
  } const cases[] = {
      {"add with a mask bit clear", [&] { AddPara("Other", masked); }, 1, kPlaceFormatWrite, ""},
      {"add with a short paragraph record", [&] { AddPara("Other", shortPara); }, 1,
       kPlaceFormatWrite, ""},
      {"write with a mask bit clear",
       [&] {
         corpus->Styles().WriteParaStyle(&id, &masked.style, &masked.para, &masked.chara, nullptr);
       },
       1, kPlaceFormatWrite, ""},
      {"read into a short style record",
       [&] {
         corpus->Styles().ReadParaStyle(&id, nullptr, &badRead.style, &badRead.para, &badRead.chara,
                                        nullptr);
       },
       1, kPlaceFormatRead, ""},
      {"read a missing name",
       [&] {
         // Unlike the missing highlighter, whose message is only checked for the word "name", a
         // missing paragraph style must be reported with the name that was asked for.
         corpus->Styles().ReadParaStyleByName("Nobody", nullptr, &read.style, &read.para,
                                              &read.chara, nullptr);
       },
       5, kPlaceParaStyleNoName, "Nobody"},
      {"read a missing id",
       [&] {
         corpus->Styles().ReadParaStyle(&missing, nullptr, &read.style, &read.para, &read.chara,
                                        nullptr);
       },
       5, kPlaceStyleNoId, "4711"},
      {"write a missing id",
       [&] {
         corpus->Styles().WriteParaStyle(&missing, &good.style, &good.para, &good.chara, nullptr);
       },
       5, kPlaceStyleNoId, "4711"},
      // A style of 51 bytes is no paragraph style, whatever its kind.
      {"read a character style as one",
       [&] {
         // The id does lead to a resource, so this is not the code 5 of a missing id but code 1:
         // the stored data are shorter than a style block.
         corpus->Styles().ReadParaStyle(&chars, nullptr, &read.style, &read.para, &read.chara,
                                        nullptr);
       },
       1, kPlaceStyleShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Raised(c.call), c.code, c.place, c.text);
  }
  // Both refused adds used the name "Other", so one lookup after the loop covers them: neither
  // left a resource behind.
  EXPECT_FALSE(
      corpus->Resources()._ResourceIDGet("", "Other", CCorpusStyles::kResourceParaStyle, nullptr));
  // The refused write left the block as it was.
  corpus->Styles().ReadParaStyle(&id, nullptr, &read.style, &read.para, &read.chara, nullptr);
  EXPECT_TRUE(Same(read, AsStored(good)));
}

// Shows how style kinds map to resource kinds: the character style kind becomes 3, and the other
// kinds tried here, including 0 and 77, become 4. Each style is then read by name and by id, and
// rewritten.
TEST_F(ParaStyles, StylesOfTheOtherKindsAreResourcesOfKindsThreeAndFour) {
  struct Case {
    uint16_t styleKind;
    uint16_t resourceKind;
  } const cases[] = {{SRV_STYLE_CHARSTYLE, 3}, {SRV_STYLE_OTHER, 4}, {0, 4}, {77, 4}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.styleKind);
    // The counter goes up here, before the format is made: the first style is "Style 0" with
    // value4 1, the second "Style 1" with 2. Each format thus has a value that tells it from the
    // others.
    const std::string name = "Style " + std::to_string(n++);
    const tagCRPID id = AddCharStyle(c.styleKind, name.c_str(), Chara("Arial", n));
    uint16_t kind = 0;
    ASSERT_TRUE(corpus->Resources()._ResourceNameGet(&id, nullptr, nullptr, &kind));
    EXPECT_EQ(kind, c.resourceKind);
    // One byte of room beyond the format makes a container that is too long visible in the
    // returned count.
    uint8_t stored[kAifCharSize + 1];
    EXPECT_EQ(corpus->GetItems()->_SimpleContainerRead(&id, stored, sizeof stored), kAifCharSize);

    tagCRPCHARA read = EmptyChara();
    tagCRPID found{};
    corpus->Styles().ReadStyleByName(c.styleKind, name.c_str(), &found, &read, nullptr);
    EXPECT_EQ(SCrpID(found), SCrpID(id));
    EXPECT_EQ(uint32_t{read.value4}, static_cast<uint32_t>(n));
    // By id every kind but 1 reads any style kept as a resource.
    read = EmptyChara();
    char text[SRV_NAME_SIZE];
    // Passes SRV_STYLE_OTHER whatever kind the style was added with. For the first case, a
    // resource of kind 3, this shows that a read by id does not insist on the matching kind.
    corpus->Styles().ReadStyle(SRV_STYLE_OTHER, &id, text, &read, nullptr);
    EXPECT_EQ(name, text);
    EXPECT_EQ(uint32_t{read.value4}, static_cast<uint32_t>(n));

    const tagCRPCHARA changed = Chara("Courier", 1000);
    corpus->Styles().WriteStyle(c.styleKind, &id, &changed, nullptr);
    // Filled with garbage again so that values left from the read before cannot pass for the
    // rewritten ones.
    read = EmptyChara();
    corpus->Styles().ReadStyle(c.styleKind, &id, nullptr, &read, nullptr);
    EXPECT_EQ(uint32_t{read.value4}, 1000u);
    EXPECT_STREQ(read.font, "Courier");
  }
  // Kinds 3 and 4 are one family: a name of it is found by either.
  tagCRPCHARA read = EmptyChara();
  // "Style 1" was added as SRV_STYLE_OTHER and lies under resource kind 4. The unknown kind 99
  // maps to 4 as well, so the name is found.
  EXPECT_NO_THROW(corpus->Styles().ReadStyleByName(99, "Style 1", nullptr, &read, nullptr));
  // By name the two resource kinds stay apart: the character style kind looks under 3, where there
  // is no "Style 1". Only access by id crosses between them.
  const CException missing = Raised([&] {
    corpus->Styles().ReadStyleByName(SRV_STYLE_CHARSTYLE, "Style 1", nullptr, &read, nullptr);
  });
  ExpectError(missing, 5, kPlaceStyleNoName, "Style 1");
  // "Style 2" was added with style kind 0, which shares resource kind 4 with SRV_STYLE_OTHER, so
  // the name is taken although the two style kinds differ.
  const CException taken = Raised([&] { AddCharStyle(SRV_STYLE_OTHER, "style 2", Chara("A")); });
  EXPECT_EQ(taken.GetType(), 4) << taken.GetMessage();
  // A paragraph style's block is longer than a character format: it reads.
  const tagCRPID para = AddPara("Para");
  // A read by id is more lenient than a rewrite: it accepts a paragraph style's id here, while the
  // next test expects WriteStyle to refuse such an id.
  EXPECT_NO_THROW(corpus->Styles().ReadStyle(SRV_STYLE_CHARSTYLE, &para, nullptr, &read, nullptr));
}

// A rewrite by id replaces only a style of its own family: the id of any
// other resource is answered as no style, and its data stay.
TEST_F(ParaStyles, ARewriteByIdTouchesOnlyAStyleOfItsFamily) {
  const Formats f = Defined();
  const tagCRPID para = AddPara("Body");
  const tagCRPID small = AddCharStyle(SRV_STYLE_CHARSTYLE, "Small", Chara("Arial"));
  const tagCRPID large = AddCharStyle(SRV_STYLE_OTHER, "Large", Chara("Arial"));
  tagCRPID object{}, property{};
  // The contents are short and of known length, "bits" with 4 bytes and "me" with 2, so a style
  // written over either one would change the length as well as the bytes.
  corpus->Resources().AddResource("Bitmap", "Logo", CCorpusResources::kResourceObject, "bits", 4,
                                  nullptr, &object);
  corpus->Resources().AddResource(nullptr, "Owner", CCorpusResources::kResourceCorpusProperty, "me",
                                  2, nullptr, &property);
  const tagCRPCHARA chara = Chara("Courier");
  struct Case {
    const char* what;
    std::function<void()> call;
  } const cases[] = {
      {"paragraph style over a style",
       [&] { corpus->Styles().WriteParaStyle(&small, &f.style, &f.para, &f.chara, nullptr); }},
      {"paragraph style over an object",
       [&] { corpus->Styles().WriteParaStyle(&object, &f.style, &f.para, &f.chara, nullptr); }},
      {"style over a paragraph style",
       [&] { corpus->Styles().WriteStyle(SRV_STYLE_CHARSTYLE, &para, &chara, nullptr); }},
      {"style over an object",
       [&] { corpus->Styles().WriteStyle(SRV_STYLE_OTHER, &object, &chara, nullptr); }},
      {"style over a property",
       [&] { corpus->Styles().WriteStyle(SRV_STYLE_CHARSTYLE, &property, &chara, nullptr); }},
  };
  // Each id exists, so the answer must be the place for a wrong family and not the one for a
  // missing id, though both use code 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Raised(c.call), 5, kPlaceStyleNotOfFamily, "");
  }
  // Larger than both stored contents, so the counts below are the real lengths. The checks come
  // after the loop, when all the refused writes have been tried.
  uint8_t data[8] = {};
  EXPECT_EQ(corpus->GetItems()->_SimpleContainerRead(&object, data, sizeof data), 4u);
  EXPECT_EQ(std::memcmp(data, "bits", 4), 0);
  EXPECT_EQ(corpus->GetItems()->_SimpleContainerRead(&property, data, sizeof data), 2u);
  Formats read = EmptyFormats();
  corpus->Styles().ReadParaStyle(&para, nullptr, &read.style, &read.para, &read.chara, nullptr);
  EXPECT_TRUE(Same(read, AsStored(f)));
  // Styles of kinds 3 and 4 are one family either kind rewrites.
  EXPECT_NO_THROW(corpus->Styles().WriteStyle(SRV_STYLE_CHARSTYLE, &large, &chara, nullptr));
  // The pair crosses the kinds both ways: the style of resource kind 4 is rewritten as a character
  // style, and the one of kind 3 as the other kind.
  EXPECT_NO_THROW(corpus->Styles().WriteStyle(SRV_STYLE_OTHER, &small, &chara, nullptr));
  tagCRPCHARA back = EmptyChara();
  corpus->Styles().ReadStyle(SRV_STYLE_OTHER, &large, nullptr, &back, nullptr);
  EXPECT_STREQ(back.font, "Courier");
}

// A style block may also lie in the file in compressed form. Reading must unpack it without the
// caller noticing, and a rewrite must leave it uncompressed, with the size and the flag updated to
// match.
TEST_F(ParaStyles, AStyleStoredThroughACompressingStreamReadsAndIsRewrittenPlain) {
  const Formats defined = Defined();
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(defined.style, defined.para, defined.chara, block);
  tagCRPID id{};
  {
    // Goes through the resource calls because AddParaStyle stores its block uncompressed. The
    // steps must run in this order, create, write, close, and the inner block ends the item's life
    // before the style is read.
    CResourceItem item(corpus->GetChangesTransaction());
    // The empty type and the paragraph style kind are what AddParaStyle uses too, so the lookup by
    // name below finds this resource like one of its own.
    corpus->Resources()._ResourceCreate(item, "", "Packed", CCorpusStyles::kResourceParaStyle, 1, 0,
                                        nullptr, &id);
    corpus->Resources()._ResourceWrite(item, block, sizeof block);
    corpus->Resources()._ResourceClose(item);
  }
  int packed = 0;
  corpus->Resources()._ResourceInfo(&id, nullptr, &packed, nullptr);
  ASSERT_EQ(packed, 1);  // what this test is about
  Formats read = EmptyFormats();
  corpus->Styles().ReadParaStyleByName("Packed", nullptr, &read.style, &read.para, &read.chara,
                                       nullptr);
  EXPECT_TRUE(Same(read, AsStored(defined)));

  const Formats changed = Defined("Arial");
  corpus->Styles().WriteParaStyle(&id, &changed.style, &changed.para, &changed.chara, nullptr);
  uint32_t size = 0;
  // Starts at 1, the state before the rewrite, so the 0 expected below shows that the flag was
  // really reported as cleared.
  int compressed = 1;
  corpus->Resources()._ResourceInfo(&id, &size, &compressed, nullptr);
  EXPECT_EQ(size, kStyleBlockSize);
  EXPECT_EQ(compressed, 0);
  read = EmptyFormats();
  corpus->Styles().ReadParaStyle(&id, nullptr, &read.style, &read.para, &read.chara, nullptr);
  EXPECT_TRUE(Same(read, AsStored(changed)));
  // The resource store reads the same bytes.
  uint8_t stored[kStyleBlockSize + 1] = {};
  uint32_t count = 0;
  corpus->Resources().ReadResource(&id, stored, sizeof stored, &count);
  EXPECT_EQ(count, kStyleBlockSize);
  // The block is built anew from the changed formats; until here it still holds the ones that were
  // stored compressed.
  FormatsToStyleBlock(changed.style, changed.para, changed.chara, block);
  EXPECT_EQ(std::memcmp(stored, block, sizeof block), 0);
}

// Two users of one corpus file: a rewrite of a stored style waits for the
// user whose change of it is not committed yet.
class StyleLocks : public corpus_test::SharedCorpusTest {
 protected:
  void SetUp() override {
    SharedCorpusTest::SetUp();
    m_corpus->GetNextUniqueID(2, 3);
  }
};

TEST_F(StyleLocks, RewritingAStoredStyleTakesTheLockOfItsResource) {
  const Formats f = Defined();
  tagCRPID para{}, chars{};
  // Adds the style through the first user's corpus. The paragraph style and the character style
  // are both set up because their rewrites are separate calls, and each must take the lock.
  m_corpus->Styles().AddParaStyle("Body", &f.style, &f.para, &f.chara, &para, nullptr);
  const tagCRPCHARA chara = Chara("Arial");
  m_corpus->Styles().AddStyle(SRV_STYLE_CHARSTYLE, "Small", &chara, &chars, nullptr);
  // The commit comes before the second user opens the file, so that both start from a state in
  // which the two styles exist.
  CommitCorpus(*m_corpus);
  m_other = OpenCorpus("other");

  const Formats changed = Defined("Arial");
  m_corpus->Styles().WriteParaStyle(&para, &changed.style, &changed.para, &changed.chara, nullptr);
  // Writes the very format that is already stored. The second user is still locked out below, so
  // the lock depends on the rewrite and not on a difference in the data.
  m_corpus->Styles().WriteStyle(SRV_STYLE_CHARSTYLE, &chars, &chara, nullptr);
  const char* lockedBy = "holds a lock";
  // The first user has written both styles without committing, so the second is refused at the
  // lock, with a message that says a lock is held.
  ExpectError(Raised([&] {
                m_other->Styles().WriteParaStyle(&para, &f.style, &f.para, &f.chara, nullptr);
              }),
              1, kPlaceLockHeld, lockedBy);
  ExpectError(
      Raised([&] { m_other->Styles().WriteStyle(SRV_STYLE_CHARSTYLE, &chars, &chara, nullptr); }),
      1, kPlaceLockHeld, lockedBy);

  // Once the first user committed, the other sees the new block after the
  // caches are flushed (as the entry points do on code 7), and may change
  // it in turn.
  CommitCorpus(*m_corpus);
  Formats read = EmptyFormats();
  // Runs a call and, if it raises code 7, flushes the second user's caches and runs it once more.
  // A second failure is not caught and fails the test. Type 0 means that nothing was raised; other
  // codes are reported as failures.
  const auto again = [&](const std::function<void()>& call) {
    const CException e = Raised(call);
    if (e.GetType() == 7) {
      m_other->FlushCache(0);
      call();
    } else {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
    }
  };
  again([&] {
    m_other->Styles().ReadParaStyle(&para, nullptr, &read.style, &read.para, &read.chara, nullptr);
  });
  EXPECT_STREQ(read.chara.font, "Arial");
  again([&] { m_other->Styles().WriteParaStyle(&para, &f.style, &f.para, &f.chara, nullptr); });
  // Reads without the retry: the second user has just written the style and must see that change
  // before it is committed. Courier is the default font of Defined, which replaced the first
  // user's Arial.
  m_other->Styles().ReadParaStyle(&para, nullptr, &read.style, &read.para, &read.chara, nullptr);
  EXPECT_STREQ(read.chara.font, "Courier");
}

// --- Listing ----------------------------------------------------------------------------

struct Collector {
  std::vector<std::string> items;
  // Static because the listing takes a plain function pointer; the collector travels in the user
  // value and is cast back here. The text is copied at once, so nothing depends on how long the
  // pointer stays good.
  static uint16_t Take(intptr_t user, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Collector*>(user);
    self->items.push_back(std::to_string(flags) + ":" + text);
    // Returning 1 lets the listing go on to the next item; the cases with several items depend on
    // it.
    return 1;
  }
};

using Items = std::vector<std::string>;

// Fills one corpus with at least one item for each listing that the tests expect to return
// something. Names are unique enough that an item turning up in the wrong listing is noticed.
class Iteration : public Styles {
 protected:
  void SetUp() override {
    Styles::SetUp();
    // A fatal failure in the base set-up returns only from that function, so without this test the
    // code below would go on with a corpus that may be null.
    if (HasFatalFailure()) return;
    // Sets the id under which terms of the text are kept. It must be set before the text terms are
    // added, since they are filed under what GetTextID returns.
    corpus->SetTextID(SCrpID(0x7777));
    for (const char* name : {"Author", "Title"}) Field(name, CCorpus::kFieldClassField);
    m_dates = Field("When", CCorpus::kFieldClassField, kFieldDate);
    m_marker = AddHighlighter("Marker", Chara("Arial"));
    AddHighlighter("Bold", Chara("Arial"));
    Field("Team", CCorpus::kFieldClassGroup);
    Field("Here", CCorpus::kFieldClassBookmark);
    Field("There", CCorpus::kFieldClassDestination);
    const tagCRPID author = FieldID("Author");
    // Added out of alphabetical order, as are the text terms below, so the sorted result has to
    // come from the index and not from the order of adding.
    Terms(author, {"smith", "jones"});
    Terms(*corpus->GetTextID(), {"the", "cat", "sat"});
    Terms(m_marker, {"red"});
    Terms(SCrpID(), {"chapter"});  // the root level's headings
    const Formats f = Defined();
    for (const char* name : {"Body", "Quote"}) {
      corpus->Styles().AddParaStyle(name, &f.style, &f.para, &f.chara, nullptr, nullptr);
    }
    const tagCRPCHARA chara = Chara("Arial");
    corpus->Styles().AddStyle(SRV_STYLE_CHARSTYLE, "Small", &chara, nullptr, nullptr);
    corpus->Styles().AddStyle(SRV_STYLE_OTHER, "Large", &chara, nullptr, nullptr);
    tagCRPID picture{};
    corpus->Resources().AddResource("Bitmap", "Logo", CCorpusResources::kResourceObject, "bits", 4,
                                    nullptr, &picture);
    corpus->Resources().AddResource("Metafile", "Chart", CCorpusResources::kResourceObject, "mf", 2,
                                    nullptr, nullptr);
    corpus->Resources().AddResource(nullptr, "Owner", CCorpusResources::kResourceCorpusProperty,
                                    "me", 2, nullptr, nullptr);
    char type[SRV_NAME_SIZE];
    // A property of an object is tied to it through its type name, which is built from the
    // object's id. The picture must therefore be added first.
    SrvMgr_ConstructPropertyTypeName(&picture, type);
    corpus->Resources().AddResource(type, "Caption", CCorpusResources::kResourceObjectProperty, "c",
                                    1, nullptr, nullptr);
    // Builds the name that asks for this object's properties: 1, a space and the four parts of the
    // id joined by colons. An id with the parts 5, 0, 0 and 7 would give "1 5:0:0:7".
    m_pictureName = "1 " + std::to_string(picture.part[0]) + ":" +
                    std::to_string(picture.part[1]) + ":" + std::to_string(picture.part[2]) +
                    ":" + std::to_string(picture.part[3]);
    // Makes the corpus's items the current ones before a term is added, as Terms does for its
    // words; it lasts until the end of the set-up.
    CACurrentCorpusItems current(corpus->GetItems());
    CBLongTerm date(corpus->GetChangesTransaction());
    date.m_fieldID = m_dates;
    // A date is packed into one number: the year from bit 16 up, the month from bit 8, the day in
    // the low byte. 1999-12-31 gives 0x07CF0C1F, and the listing must turn that back into
    // "1999-12-31".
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
  // Adds words to the term index directly, without storing a record. The id decides which listing
  // shows them: a field, the text, a highlighter or, with an empty id, the headings of the root
  // level.
  void Terms(const tagCRPID& field, std::initializer_list<const char*> words) {
    CACurrentCorpusItems current(corpus->GetItems());
    LanguageInfo* language = corpus->GetLanguageInfo();
    for (const char* word : words) {
      CBTextTerm term(corpus->GetChangesTransaction());
      term.m_fieldID = field;
      // A term is stored as the language's sort key and not as the plain word. The key is written
      // straight into the term's buffer and limited to kNameKeySize bytes.
      language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0,
                                       reinterpret_cast<uint8_t*>(term.m_szTerm), kNameKeySize,
                                       nullptr);
      term.Add(0);
    }
  }

  tagCRPID m_dates{};
  tagCRPID m_marker{};
  std::string m_pictureName;  // the property list name of the picture's properties
};

// The flags before each item are a sum: 1 for the first item handed out, 2 for the front of the
// sorted list, 4 for its end. Forward, three fields give 3, 0, 4; backward they give 5, 0, 2. A
// single item is all three at once, 7. With a pattern, front and end are those of the matching
// items, so "T*" gives 7 for Title.
TEST_F(Iteration, EveryKindListsThroughItsOwnListing) {
  // The table is built anew for each run because one row uses the picture's name, which is known
  // only after the set-up.
  struct Case {
    uint16_t kind;
    // Says whose items are wanted where a kind needs it: an object type, a field, a highlighter, a
    // level or the owner of properties. For properties "0" stands for the corpus itself. Case does
    // not matter, as "bitmap", "author" and "root" show.
    const char* name;
    // Null and "*" both list everything. Case is ignored here too: "q*" finds Quote.
    const char* pattern;
    // The listing begins with the named item itself. Starting at "title" hands out Title with flag
    // 1 but without 2, because Author lies before it. Null and "" start at the end from which the
    // direction leads.
    const char* start;
    // 1 walks in ascending order and 0 in descending order.
    int16_t direction;
    // 0 means that items were listed and 2 that there was nothing to list, as for a field without
    // terms. Neither raises an error.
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
      {SRV_ITER_CHARSTYLES, nullptr, nullptr, nullptr, 1, 0, {"7:Small"}},
      {SRV_ITER_OTHERSTYLES, nullptr, nullptr, nullptr, 1, 0, {"7:Large"}},
      {SRV_ITER_PARASTYLES, nullptr, nullptr, nullptr, 0, 0, {"5:Quote", "2:Body"}},
      {SRV_ITER_PARASTYLES, nullptr, "q*", nullptr, 1, 0, {"7:Quote"}},
      {SRV_ITER_OBJECTS, "bitmap", nullptr, nullptr, 1, 0, {"7:Logo"}},
      {SRV_ITER_OBJECTS, "Picture", nullptr, nullptr, 1, 2, {}},
      {SRV_ITER_PROPERTIES, "0", nullptr, nullptr, 1, 0, {"7:Owner"}},
      {SRV_ITER_PROPERTIES, m_pictureName.c_str(), nullptr, nullptr, 1, 0, {"7:Caption"}},
      {SRV_ITER_PROPERTIES, "1 5:0:0:7", nullptr, nullptr, 1, 2, {}},
      // A name that asks for nothing: the text is in the buffer, nothing raised.
      {SRV_ITER_PROPERTIES, "", nullptr, nullptr, 1, 1, {}},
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
    // If the call raises, the assignment does not happen and 99 remains, so the row fails on the
    // result as well as on the error type.
    uint16_t result = 99;
    const CException e = Raised([&] {
      result =
          corpus->Styles().Iterate(c.kind, c.name, c.pattern, c.start, 0, c.direction,
                                   &Collector::Take, reinterpret_cast<intptr_t>(&collector), error);
    });
    EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
    EXPECT_EQ(result, c.result) << error;
    // Compares text, flags and order together, so a missing, extra or misplaced item fails the
    // row.
    EXPECT_EQ(collector.items, c.items);
  }
}

// Code 1 stands for a request that makes no sense, such as an unknown kind or a malformed owner of
// properties; code 5 for a well-formed name that leads to nothing. The empty owner name is left
// out because it returns a result instead of raising.
TEST_F(Iteration, UnknownKindsAndMissingNamesAreRefused) {
  struct Case {
    uint16_t kind;
    const char* name;
    const char* pattern;
    uint16_t code;
    // Needed besides the code: an unknown kind, a malformed property owner and a path without
    // words all give code 1 and differ only here.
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
      {SRV_ITER_PROPERTIES, "2", nullptr, 1, kPlaceIterateProperty, ""},
      {SRV_ITER_PROPERTIES, "1 5:0", nullptr, 1, kPlaceIterateProperty, ""},
      {SRV_ITER_PROPERTIES, "corpus", nullptr, 1, kPlaceIterateProperty, ""},
      // Cut to 32 bits, the first part would name the object 0:0:0:0.
      {SRV_ITER_PROPERTIES, "1 4294967296:0:0:0", nullptr, 1, kPlaceIterateProperty, ""},
      {SRV_ITER_PROPERTIES, "1 0:0:0:18446744073709551615", nullptr, 1, kPlaceIterateProperty,
       ""},
      {SRV_ITER_LEVELHEADINGS, "Nothing", nullptr, 5, kPlaceLevelByName, "Nothing"},
      // A heading path that names no heading; one whose only part has no
      // words to compare names none either.
      {SRV_ITER_CHILDHEADINGS, "Nowhere", nullptr, 5, kPlacePathNotFound, "record named Nowhere"},
      {SRV_ITER_CHILDHEADINGS, "!!!", nullptr, 1, kPlaceIteratePath, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + (c.name ? c.name : ""));
    Collector collector;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    const CException e = Raised([&] {
      corpus->Styles().Iterate(c.kind, c.name, c.pattern, nullptr, 0, 1, &Collector::Take,
                               reinterpret_cast<intptr_t>(&collector), error);
    });
    ExpectError(e, c.code, c.place, c.text);
    // A refusal must come before the first item is handed out, so that a caller does not get part
    // of a list followed by an error.
    EXPECT_TRUE(collector.items.empty());
  }
}

}  // namespace
