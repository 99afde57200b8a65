// A writable corpus of memory transactions for the tests that give a
// corpus's items by hand: the changes over a stand-in for the file
// transaction, a text field, fields and levels whose record sets (and
// break sets) sit in their containers, the corpus items current. Test code
// only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_testutil.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/trans/memtransaction.h"

namespace corpus_test {

// The id of the text field of the corpus.
inline const tagCRPID kTextID = {{100, 0, 0, 1}};

class MemoryCorpusTest : public ::testing::Test {
 protected:
  // The corpus, without items.
  void StartCorpus() {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
    corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    main = new FileTransaction("", 1, nullptr);
    corpus->AttachMainTransaction(main, false);
    corpus->SetTextID(kTextID);
    changes = corpus->GetChangesTransaction();
    scratch = corpus->GetScratchTransaction();
    current = std::make_unique<CACurrentCorpusItems>(corpus->GetItems());
  }
  void TearDown() override {
    current.reset();
    corpus.reset();
    m_cache.reset();
  }

  // The container `steps` ids after `of`, holding `members`.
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
  // The text field, its stored record set `indexed`.
  void AddTextField(const Members& indexed) { AddField(kTextID, 1, "\001txt", indexed); }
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

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::unique_ptr<CCorpus> corpus;
  FileTransaction* main = nullptr;
  CTransaction* changes = nullptr;
  CTransaction* scratch = nullptr;
  std::unique_ptr<CACurrentCorpusItems> current;
};

}  // namespace corpus_test
