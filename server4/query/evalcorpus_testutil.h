// A writable corpus of memory transactions (changes over a stand-in file
// transaction) for the tests that evaluate trees built by hand: a text
// field whose records the test gives, fields whose stored record sets the
// tests give and levels whose records and breaks sit in their containers.
// Test code only.
#pragma once

#include <cstdio>

#include "server4/query/querytree.h"
#include "server4/service/memcorpus_testutil.h"

namespace evalcorpus_test {

using corpus_test::kTextID;

class EvalCorpusTest : public corpus_test::MemoryCorpusTest {
 protected:
  using MemoryCorpusTest::StartCorpus;
  // The corpus, with `text` the records of its text field.
  void StartCorpus(const Members& text) {
    StartCorpus();
    AddTextField(text);
  }
  SCrpID Field(uint32_t n, const Members& records) {
    const SCrpID id(n * 10, 0, 0, 2);
    char name[16];
    std::snprintf(name, sizeof name, "field%u", n);
    AddField(id, 2, name, records);
    return id;
  }
  tagHEAP* Heap() { return corpus->GetHeap(); }
  CQueryTreeNode* FieldTest(const tagCRPID& id) {
    auto* node = new (Heap(), 0) CQueryTreeNode(QNO_FIELD);
    node->m_id = id;
    return node;
  }
};

}  // namespace evalcorpus_test
