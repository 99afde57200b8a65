// A writable corpus of memory transactions (changes over a stand-in file
// transaction) for the tests that evaluate trees built by hand: a text
// field whose records the test gives, fields whose stored record sets the
// tests give and levels whose records and breaks sit in their containers.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_testutil.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"

namespace evalcorpus_test {

inline const tagCRPID kTextID = {{100, 0, 0, 1}};

class EvalCorpusTest : public ::testing::Test {
 protected:
  // The corpus, with `text` the records of its text field.
  void StartCorpus(const Members& text) {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
    corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    main = new corpus_test::FileTransaction("", 1, nullptr);
    corpus->AttachMainTransaction(main, false);
    corpus->SetTextID(kTextID);
    scratch = corpus->GetScratchTransaction();
    current = std::make_unique<CACurrentCorpusItems>(corpus->GetItems());
    AddField(kTextID, 1, "\001txt", text);
  }
  void TearDown() override {
    current.reset();
    corpus.reset();
    m_cache.reset();
  }

  void AddContainer(const tagCRPID& of, int steps, const Members& members) {
    CBContainer c(main);
    c.m_id = of;
    for (int i = 0; i < steps; ++i) c.m_id.Increment();
    c.m_partition = kPartTumblerSet;
    c.m_hData = StoredSet(main, members);
    c.Add(0);
  }
  // A field definition of `fieldClass` whose record set is `records`.
  void AddField(const tagCRPID& id, uint16_t fieldClass, const char* name,
                const Members& records) {
    CBField field(main);
    field.m_id = id;
    field.m_class = fieldClass;
    std::strcpy(field.m_szName, name);
    field.Add(2);
    AddContainer(id, 1, records);
  }
  SCrpID Field(uint32_t n, const Members& records) {
    const SCrpID id(n * 10, 0, 0, 2);
    char name[16];
    std::snprintf(name, sizeof name, "field%u", n);
    AddField(id, 2, name, records);
    return id;
  }
  // A level at `position` whose records are `records` and whose break set
  // (its headings and those of the levels above) is `breaks`.
  SCrpID AddLevel(uint32_t position, const Members& records, const Members& breaks) {
    const SCrpID id(position * 10, 0, 0, 3);
    CBLevel level(main);
    level.m_id = id;
    level.m_tumbler = T({position});
    std::snprintf(level.m_szName, sizeof level.m_szName, "level%u", position);
    level.Add(0);
    AddContainer(id, 1, records);
    AddContainer(id, 2, breaks);
    return id;
  }

  tagHEAP* Heap() { return corpus->GetHeap(); }
  CQueryTreeNode* FieldTest(const tagCRPID& id) {
    auto* node = new (Heap(), 0) CQueryTreeNode(QNO_FIELD);
    node->m_id = id;
    return node;
  }

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::unique_ptr<CCorpus> corpus;
  corpus_test::FileTransaction* main = nullptr;
  CTransaction* scratch = nullptr;
  std::unique_ptr<CACurrentCorpusItems> current;
};

}  // namespace evalcorpus_test
