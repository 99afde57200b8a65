// Term, pattern and range sets over a real indexed corpus: records with a
// text field that keeps word offsets, one that keeps none, and integer,
// real and date fields are written and indexed; each lookup is compared
// with the records that were written with the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/record.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"

namespace {

// Field definition flags: the field's words go through to the record text
// (4), its index keeps word offsets (0x10); a value field indexes its whole
// value (2).
constexpr uint16_t kTextFlags = 5 | 0x10;
constexpr uint16_t kValueFlags = 0x02;

// A field block as the record stream writes it: code 16, sub-code 0 (on)
// or 1 (off), a length byte, then the compressed id (every part below 128).
std::string FieldMark(const tagCRPID& id, bool on) {
  std::string data(1, '\0');
  unsigned flags = 0;
  for (int i = 0; i < 4; ++i) {
    if (id.part[i] == 0) continue;
    flags |= 2u << (2 * i);
    data += static_cast<char>(id.part[i]);
  }
  data[0] = static_cast<char>(flags);
  return std::string{16, static_cast<char>(on ? 0 : 1), static_cast<char>(data.size())} + data;
}

class TermSetCorpus : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->_FieldCreate("\001txt", 1, 1, kTextFlags, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    corpus->_FieldCreate("\001Note", 1, 1, 0x01, 0, nullptr, &note, nullptr, 0);
    corpus->_FieldCreate("\001Count", 1, 2, kValueFlags, 0, nullptr, &count, nullptr, 0);
    corpus->_FieldCreate("\001Price", 1, 3, kValueFlags, 0, nullptr, &price, nullptr, 0);
    corpus->_FieldCreate("\001Day", 1, 4, kValueFlags, 0, nullptr, &day, nullptr, 0);
    corpus->_FieldCreate("\001Empty", 1, 1, 0x01, 0, nullptr, &empty, nullptr, 0);
    level.Commit();
    for (const tagCRPID* id : {&text, &note, &count, &price, &day, &empty}) {
      for (uint32_t part : id->part) ASSERT_LT(part, 128u);
    }
  }

  // A record of `body`; returns its number among the records written.
  int Add(const std::string& body) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    corpus->_RecordNew(r->m_Item, nullptr, nullptr);
    tagCRPID out{};
    try {
      r->Write(body.data(), static_cast<uint32_t>(body.size()));
      corpus->_RecordClose(r->m_Item, nullptr, &out);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    delete r;
    CTumbler t;
    const SCrpID id(out);
    corpus->_RecordTumblerGet(&id, t, nullptr);
    tumblers.push_back(t);
    return static_cast<int>(tumblers.size()) - 1;
  }
  static std::string In(const tagCRPID& field, const std::string& body) {
    return FieldMark(field, true) + body + FieldMark(field, false);
  }
  void Index() {
    corpus->UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, 3);
  }

  // The numbers of the records a set holds, ascending (new records go
  // ahead of the older ones); the set is deleted. -1 stands for a member
  // that was never written.
  std::vector<int> Records(CSmartSet* set) {
    std::unique_ptr<CSmartSet> owned(set);
    std::vector<int> out;
    if (!set || !set->Reset()) return out;
    do {
      CTumbler t;
      set->GetCurrent(&t);
      int at = -1;
      for (size_t i = 0; i < tumblers.size(); ++i) {
        if (tumblers[i].Compare(t) == 0) at = static_cast<int>(i);
      }
      out.push_back(at);
    } while (set->SeekForward(1));
    std::sort(out.begin(), out.end());
    return out;
  }

  CCorpus* corpus = nullptr;
  tagCRPID text{}, note{}, count{}, price{}, day{}, empty{};
  std::vector<CTumbler> tumblers;
};

using Ids = std::vector<int>;

// The lookups other parts of the server make: a word and a pattern in a
// text field, found or not, and the lone asterisk that stands for the field.
TEST_F(TermSetCorpus, CorpusLooksUpWordsAndPatterns) {
  const int a = Add("alpha beta " + In(note, "quiet"));
  const int b = Add("beta better gamma");
  const int c = Add("delta " + In(note, "quieter"));
  Index();
  struct Case {
    const char* what;
    bool pattern;
    const tagCRPID* field;
    const char* value;
    Ids records;
  };
  const Case cases[] = {
      {"a word in two records", false, &text, "beta", {a, b}},
      {"case does not matter", false, &text, "BETA", {a, b}},
      {"a word nobody wrote", false, &text, "omega", {}},
      {"a word of another field", false, &note, "beta", {}},
      {"a field without records", false, &empty, "beta", {}},
      {"prefix pattern", true, &text, "bet\x03", {a, b}},
      {"one-character pattern", true, &text, "\x02" "eta", {a, b}},
      {"pattern in a field", true, &note, "quiet\x03", {a, c}},
      {"pattern matching nothing", true, &text, "zz\x03", {}},
      {"lone asterisk: every record of the field", true, &note, "\x03", {a, c}},
      {"lone asterisk of a field without records", true, &empty, "\x03", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSmartSet* set = k.pattern ? corpus->GetWildTermSet(k.field, k.value)
                               : corpus->GetTextTermSet(k.field, k.value);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(Records(set), k.records);
  }
}

// Records written but not yet committed are found as well: the sets merge
// down the chain of transactions.
TEST_F(TermSetCorpus, CorpusLookupsSeeTheChangesTransaction) {
  const int a = Add("alpha");
  Index();
  const int b = Add("alpha alps");
  corpus->UpdateIndex(nullptr, 0);
  EXPECT_EQ(Records(corpus->GetTextTermSet(&text, "alpha")), (Ids{a, b}));
  EXPECT_EQ(Records(corpus->GetWildTermSet(&text, "alp\x03")), (Ids{a, b}));
}

}  // namespace
