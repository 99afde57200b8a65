// A corpus over a real file for the tests of term, range and proximity
// sets: a text field that keeps word offsets, a text field that keeps none,
// integer, real and date fields and a field without records; records are
// written in order (each after the one before) and indexed. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"

namespace termsets_test {

using Ids = std::vector<int>;

// Field definition flags: the text field keeps word offsets (as in
// corpus_test); a value field indexes its whole value (2).
using corpus_test::FieldMark;
using corpus_test::kTextFlags;
constexpr uint16_t kValueFlags = 0x02;

class TermSetCorpus : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldCreate("\001txt", 1, 1, kTextFlags, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    corpus->Fields()._FieldCreate("\001Note", 1, 1, 0x01, 0, nullptr, &note, nullptr, 0);
    corpus->Fields()._FieldCreate("\001Count", 1, 2, kValueFlags, 0, nullptr, &count, nullptr, 0);
    corpus->Fields()._FieldCreate("\001Price", 1, 3, kValueFlags, 0, nullptr, &price, nullptr, 0);
    corpus->Fields()._FieldCreate("\001Day", 1, 4, kValueFlags, 0, nullptr, &day, nullptr, 0);
    corpus->Fields()._FieldCreate("\001Empty", 1, 1, 0x01, 0, nullptr, &empty, nullptr, 0);
    level.Commit();
    for (const tagCRPID* id : {&text, &note, &count, &price, &day, &empty}) {
      for (uint32_t part : id->part) ASSERT_LT(part, 128u);
    }
  }

  // A record of `body`; returns its number among the records written.
  int Add(const std::string& body) {
    const SCrpID id =
        corpus_test::AddRecord(corpus, body, nullptr, ids.empty() ? nullptr : &ids.back());
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    tumblers.push_back(t);
    ids.push_back(id);
    return static_cast<int>(tumblers.size()) - 1;
  }
  // Chapter and Section levels above the root (their ids in `chapter` and
  // `section`) and six records: 0 chapter One, 1 section One.1, 2 plain,
  // 3 section One.2, 4 chapter Two, 5 plain.
  void AddHeadings(tagCRPID& chapter, tagCRPID& section) {
    corpus_test::Formats f = corpus_test::Defined();
    uint16_t depth = 0;
    uint32_t revision = 0;
    {
      CASubTransaction level(corpus->GetChangesTransaction());
      corpus->Levels().AddLevel("Chapter", "Root", &f.style, &f.para, &f.chara, &chapter, &depth,
                                &revision);
      corpus->Levels().AddLevel("Section", "Root", &f.style, &f.para, &f.chara, &section, &depth,
                                &revision);
      level.Commit();
    }
    const struct {
      const char* body;
      const tagCRPID* level;
    } records[] = {
        {"\x07One\x07 alpha", &chapter},   // 0
        {"\x07One.1\x07 beta", &section},  // 1
        {"plain", nullptr},                // 2
        {"\x07One.2\x07 beta", &section},  // 3
        {"\x07Two\x07 gamma", &chapter},   // 4
        {"plain", nullptr},                // 5
    };
    for (const auto& r : records) {
      ids.push_back(
          corpus_test::AddRecord(corpus, r.body, r.level, ids.empty() ? nullptr : &ids.back()));
      CTumbler t;
      corpus->Records()._RecordTumblerGet(&ids.back(), t, nullptr);
      tumblers.push_back(t);
    }
  }
  static std::string In(const tagCRPID& field, const std::string& body) {
    return FieldMark(field, true) + body + FieldMark(field, false);
  }
  void Index() {
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, 3);
  }

  // The numbers of the records a set holds, in set order; the set is
  // deleted. -1 stands for a member that was never written.
  Ids Records(CSmartSet* set) {
    std::unique_ptr<CSmartSet> owned(set);
    Ids out;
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
    return out;
  }

  CCorpus* corpus = nullptr;
  tagCRPID text{}, note{}, count{}, price{}, day{}, empty{};
  std::vector<CTumbler> tumblers;
  std::vector<tagCRPID> ids;
};

}  // namespace termsets_test
