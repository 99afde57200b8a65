// The engine's services for stored items: field definitions parsing and
// displaying through the ASCII language, the set algebra behind set items,
// and a set update that would need a blob writer refused over a corpus of
// the fixture writer.
#include "server3/engine/itemservices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server3/engine/languagetest.h"
#include "server3/fixture/corpus.h"
#include "server3/storage/pagefilemanager.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/transaction.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// LanguageFieldValues keeps a reference to the language, so it must not be a temporary. The static
// lives until the program ends.
const LanguageInfo& Lang() {
  static const LanguageInfo lang = v3test::AsciiLanguage();
  return lang;
}

TEST(ItemServices, FieldDefinitionsParseDisplayAndKeepTheirPictures) {
  const LanguageFieldValues values(Lang());
  const struct {
    uint16_t type;
    const char* picture;
    const char* back;  // the picture as the format gives it back
    const char* text;
    // Dates and times are packed with the largest unit highest, so plain number order is time
    // order. 07/04/95 is 1995 << 16 | 7 << 8 | 4 = 130746116, and 13:05 is 13 << 16 | 5 << 8 =
    // 853248.
    int32_t value;
    const char* shown;
  } cases[] = {
      {2, "#,#", ",", "1,234", 1234, "1,234"},
      {4, "mm/dd/yy", "mm/dd/yy", "07/04/95", 1995 << 16 | 7 << 8 | 4, "07/04/95"},
      {5, "HH:mm", "HH:mm", "13:05", 13 << 16 | 5 << 8, "13:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    BFieldID field;
    field.useValues(&values);
    // The type goes in before the picture, because PictureFormat picks the kind of format record
    // by type.
    field.field(4).number = c.type;
    field.setPicture(c.picture);
    char picture[64];
    field.getPicture(picture, sizeof picture);
    EXPECT_STREQ(picture, c.back);
    int32_t value = 0;
    EXPECT_EQ(field.GetLong(c.text, &value), 1);
    EXPECT_EQ(value, c.value);
    BLongTerm term;
    term.field(1).number = value;
    EXPECT_EQ(TermRenderer(Lang(), field)(term), c.shown);
  }
  BFieldID decimal;
  decimal.useValues(&values);
  decimal.field(4).number = 3;
  // The digit after the point is the number of decimals, so 1234.5 comes back as 1,234.50.
  decimal.setPicture("#,#.2");
  double d = 0;
  EXPECT_EQ(decimal.GetDouble("1,234.5", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1234.5);
  BDoubleTerm term;
  term.field(1).real = d;
  EXPECT_EQ(TermRenderer(Lang(), decimal)(term), "1,234.50");
}

TEST(ItemServices, TheSetAlgebraTakesRemovedThenAdded) {
  using Set = std::vector<Tumbler>;
  // Returns the encoded bytes by value, since the writer that produced them ends with the call.
  auto stream = [](const Set& s) {
    SetWriter w;
    for (const Tumbler& t : s) w.Append(t);
    return w.Flush();
  };
  // The first case fixes the order. Taking {2} out of {1, 2, 3} and then adding {2, 4} gives {1,
  // 2, 3, 4}; the other way round would lose 2. The second shows that removing the absent {9}
  // changes nothing.
  const struct {
    Set base;
    std::optional<Set> added, removed;  // none: no delta
    Set want;
  } cases[] = {
      {{{1}, {2}, {3}}, Set{{2}, {4}}, Set{{2}}, {{1}, {2}, {3}, {4}}},
      {{{1}, {2}, {3}}, std::nullopt, Set{{2}, {9}}, {{1}, {3}}},
      {{{1}, {1, 5}}, Set{{1, 2}}, std::nullopt, {{1}, {1, 2}, {1, 5}}},
      {{{7}}, std::nullopt, std::nullopt, {{7}}},
  };
  const EngineSetServices sets;
  for (const auto& c : cases) {
    const auto b = stream(c.base);
    const auto a = c.added ? stream(*c.added) : std::vector<uint8_t>{};
    const auto r = c.removed ? stream(*c.removed) : std::vector<uint8_t>{};
    // The cursors are given pointers into b, a and r, which therefore stay in scope until Combine
    // is done.
    SetCursor base(b.data(), b.size()), added(a.data(), a.size()), removed(r.data(), r.size());
    SetWriter out;
    // A delta that is absent is passed as a null pointer, not as an empty cursor.
    sets.Combine(base, c.added ? &added : nullptr, c.removed ? &removed : nullptr, out);
    const auto& got = out.Flush();
    EXPECT_EQ(ReadSet(got.data(), got.size()), c.want);
  }
}

TEST(ItemServices, ASetChangeOfAStoredTermIsStoredAndReadBackAfterAReopen) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  const std::string path = folder.Path("TERMS.CRP");
  v3fixture::PageFileWriter w;
  v3fixture::CorpusBuilder corpus(w);
  const uint32_t body = corpus.AddField("Body", 1, 2);
  corpus.AddTextTerm(body, "cat", {{1}, {2}});
  corpus.Finish();
  w.Write(path);
  // The switch takes no corpus or transaction, so the test puts it back to 0 at its end to keep
  // this corpus's options away from later tests.
  BItemDefOptionsSwitch(corpus.Options());
  const EngineSetServices sets;
  // Looks the term up by field and text in a new item, so the members come from what the
  // transaction finds and not from the item that was changed.
  auto readCat = [&](Transaction& t) {
    BTextTerm read;
    read.field(0).number = body;
    read.field(1).text = "cat";
    EXPECT_EQ(read.find(&t), 1);
    const auto members = sets.ReadSet(&t, read.sets().handle, kPartitionSets);
    return ReadSet(members.data(), members.size());
  };
  {
    // The writing manager and transaction live in a block of their own. They are gone before the
    // file is opened again, so the second read cannot lean on their state.
    PageFileManager m;
    m.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction tr;
    tr.Construct(&m, "writer", 0);
    tr.startSub();
    BTextTerm term;
    term.field(0).number = body;
    term.field(1).text = "cat";
    term.useSets(&sets);
    EXPECT_EQ(term.updateSet(&tr, Tumbler{3}, true, true), 0);
    EXPECT_EQ(readCat(tr), (std::vector<Tumbler>{{1}, {2}, {3}}));
    tr.commit();
  }
  PageFileManager m;
  m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  PageFileTransaction tr;
  tr.Construct(&m, "reader", 1);
  tr.startSub();
  EXPECT_EQ(readCat(tr), (std::vector<Tumbler>{{1}, {2}, {3}}));
  tr.commit();
  BItemDefOptionsSwitch(0);
}

}  // namespace
}  // namespace v3
