// Term differences between two versions of a record's text, over records
// of a fixture corpus: the same words give no change, a word or a value
// of one version only is added or taken out, a version alone adds all it
// holds, the heading is a term of the reference field; and the changes
// reach the stored items (which this read-only build refuses to write).
#include "server3/engine/termdiff.h"

#include <gtest/gtest.h>

#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/fixture/content.h"
#include "shared/exception.h"

namespace v3 {
namespace {

using v3fixture::Content;
using Changes = std::vector<TermChange>;

constexpr uint32_t kCount = 910;
constexpr uint32_t kReference = 911;
constexpr uint32_t kText = 1;

class TermDifferences : public v3test::SampleCorpusTest {
 protected:
  void SetUp() override {
    m_corpus->AddTypedField("Count", 2, 0, {}, {}, kCount);
    m_corpus->AddTypedField("Reference", 1, 0, {}, {}, kReference);
    auto counted = [](const char* words, const char* count) {
      return Content().Text(words).FieldStart(kCount).Text(count).FieldEnd(kCount).End();
    };
    m_corpus->AddRecordContent({20}, counted("The cat sat ", "5"));
    m_corpus->AddRecordContent({21}, counted("The cat sat ", "7"));
    m_corpus->AddRecordContent({22}, counted("the CAT  sat ", "5"));
    m_corpus->AddRecordContent({23}, counted("a cat ran ", "5"));
    m_corpus->AddRecordContent({24}, Content().Heading("Top Title").Text("cat").End());
    m_manager = Connection().handle->manager;
    FieldId("Body", 3);
    m_scope = std::make_unique<LanguageInfoScope>(m_manager->TableCorpus());
  }
  void TearDown() override { m_scope.reset(); }

  // A record's text as the record messages read it.
  std::unique_ptr<OpenRecord> Version(uint32_t record) {
    if (!record) return nullptr;
    BRecord item;
    EXPECT_TRUE(recordFind(*m_manager, CTumbler{record}, item)) << record;
    return std::unique_ptr<OpenRecord>(recordOpen(*m_manager, item, 1));
  }
  static ReadRecord* Reader(const std::unique_ptr<OpenRecord>& r) {
    return r ? &r->Reader() : nullptr;
  }
  Changes Collect(uint32_t before, uint32_t after, int32_t* delta, uint32_t reference = 0) {
    auto a = Version(before), b = Version(after);
    return DiffTerms::collect(*m_manager, Reader(a), reference, Reader(b), reference,
                              Language(*m_manager), GoWords(*m_manager), kText, delta);
  }
  TermChange Term(const char* word, bool add, uint32_t field = kText) {
    return {TermChange::kText, field, IndexForm(*m_manager, word), 0, 0, add};
  }
  static TermChange Number(int32_t v, bool add) {
    return {TermChange::kLong, kCount, {}, v, 0, add};
  }
  static TermChange Field(uint32_t id) { return {TermChange::kFieldId, id, {}, 0, 0, true}; }

  CorpusManager* m_manager = nullptr;
  std::unique_ptr<LanguageInfoScope> m_scope;
};

TEST_P(TermDifferences, OnlyWhatOneVersionHoldsChanges) {
  const struct {
    const char* what;
    uint32_t before, after;
    Changes changes;
    int32_t delta;
  } cases[] = {
      {"the same words", 20, 22, {}, 0},
      {"a value 5 becomes 7",
       20,
       21,
       {Term("5", false), Term("7", true), Number(5, false), Number(7, true)},
       0},
      {"words in and out",
       20,
       23,
       {Term("a", true), Term("ran", true), Term("sat", false), Term("the", false)},
       0},
      {"a new record",
       0,
       21,
       {Field(kText), Field(kCount), Term("7", true), Term("cat", true), Term("sat", true),
        Term("the", true), Number(7, true)},
       4},
      {"a record removed", 23, 0, {}, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t delta = 99;
    Changes got = Collect(c.before, c.after, &delta);
    if (std::string(c.what) == "a record removed") {
      // Everything goes: the fields, the words and the value.
      ASSERT_EQ(got.size(), 7u);
      for (const TermChange& t : got) EXPECT_FALSE(t.add);
    } else {
      EXPECT_EQ(got, c.changes);
    }
    EXPECT_EQ(delta, c.delta);
  }
}

TEST_P(TermDifferences, TheHeadingIsATermOfTheReferenceField) {
  int32_t delta = 0;
  const Changes got = Collect(0, 24, &delta, kReference);
  EXPECT_NE(std::find(got.begin(), got.end(), Term("Top Title", true, kReference)), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), Term("title", true)), got.end());
  const Changes without = Collect(0, 24, &delta, 0);
  for (const TermChange& t : without) EXPECT_NE(t.field, kReference);
}

TEST_P(TermDifferences, ChangesReachTheStoredItems) {
  Transaction& t = *m_manager->LastTransaction();
  auto a = Version(20), b = Version(22);
  // Nothing to change: no item is touched.
  EXPECT_EQ(DiffTerms::difference(*m_manager, Reader(a), 0, Reader(b), 0, t, Tumbler{20},
                                  Language(*m_manager), GoWords(*m_manager), 0, kText),
            0);
  // A change goes to the item's set: the new word's term takes the record.
  auto c = Version(20), d = Version(23);
  DiffTerms::difference(*m_manager, Reader(c), 0, Reader(d), 0, t, Tumbler{20},
                        Language(*m_manager), GoWords(*m_manager), 0, kText);
  BTextTerm ran;
  ran.field(0).number = kText;
  ran.field(1).text = IndexForm(*m_manager, "ran");
  ASSERT_EQ(ran.find(&t), 1);
  const std::vector<uint8_t> members = RecordReader(t).Read(ran.sets().handle);
  const std::vector<Tumbler> set = ReadSet(members.data(), members.size());
  EXPECT_NE(std::find(set.begin(), set.end(), Tumbler{20}), set.end());
}

INSTANTIATE_TEST_SUITE_P(Versions, TermDifferences, ::testing::Values(10, 16));

}  // namespace
}  // namespace v3
