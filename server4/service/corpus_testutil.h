// Helpers of the corpus service's tests: a memory transaction standing in
// for the one over a corpus file, and a corpus over a real new corpus file
// (the library started with the English texts and language module, a
// page-file transaction in the access asked for, the corpus items current
// and, when asked, the root level a new corpus has). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/formats.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/testing/raises.h"

namespace corpus_test {

// What `f` raised; when it raises nothing, an exception of code 0 stands
// for its success.
template <class F>
CException Outcome(F f) {
  return arbortest::Raised([&] {
    f();
    CException::Throw(0, false, 0, "");
  });
}

// A level's three format records as a new corpus's root level has them,
// with the given font.
struct Formats {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
};

inline Formats Defined(const char* font = "Courier") {
  Formats f;
  RootLevelFormats(f.style, f.para, f.chara);
  std::strcpy(f.chara.font, font);
  return f;
}

// A new set in the scratch transaction of `corpus` holding records 1.n for
// each n given.
inline CSmartSet* RecordSet(CCorpus* corpus, std::initializer_list<uint32_t> numbers) {
  auto* set = new CSmartSet;
  set->InitNew(corpus->GetScratchTransaction(), 0, 0, nullptr);
  for (uint32_t n : numbers) {
    const uint32_t values[2] = {1, n};
    set->Append(values, 1);
  }
  set->WriteFlush();
  return set;
}

// Stands in for the transaction over a corpus file: a memory transaction
// with a path, an access mode that can be refused, and a log of deletions.
class FileTransaction : public CMemTransaction {
 public:
  FileTransaction(std::string path, CRP_OPENTYPE mode, std::vector<std::string>* log)
      : CMemTransaction(nullptr), m_path(std::move(path)), m_mode(mode), m_log(log) {
    m_fMemTransaction = 0;
    m_fReadOnly = mode == 0 ? 1 : 0;
    StartSubTransaction();
  }
  ~FileTransaction() override {
    if (m_log) m_log->push_back("delete " + m_path);
  }

  CRP_OPENTYPE GetAccess() override { return m_mode; }
  int ChangeAccess(CRP_OPENTYPE mode) override {
    if (m_refuse) return 0;
    m_mode = mode;
    m_fReadOnly = mode == 0 ? 1 : 0;
    return 1;
  }
  const char* GetFilePath() override { return m_path.c_str(); }
  void AddCacheNotifyClass(CNotifyOfCacheCleanup*) override { ++m_notifyCount; }
  void RemoveCacheNotifyClass(CNotifyOfCacheCleanup*) override { --m_notifyCount; }

  std::string m_path;
  CRP_OPENTYPE m_mode;
  std::vector<std::string>* m_log;
  bool m_refuse = false;
  int m_notifyCount = 0;
};

// A corpus over a new corpus file of its own, opened by user "tester".
class FileCorpusTest : public corpusfile_test::CorpusTest {
 protected:
  void TearDown() override {
    Close();
    corpusfile_test::CorpusTest::TearDown();
  }

  // Opens the corpus at `path` (a new one when empty) with `access`; with
  // `root`, gives a new corpus the root level creation makes: the null id,
  // the greatest position, common word 8195 as its name, its three
  // containers (their ids taken) and its default formats.
  CCorpus* OpenCorpus(CRP_OPENTYPE access = 3, bool root = true, std::string path = "") {
    Close();
    const bool fresh = path.empty();
    if (fresh) path = NewCorpus();
    m_path = path;
    const CRP_OPENTYPE type = access == 3 ? CRP_OPENTYPE{kCrpOpenExclusiveRecorded} : access;
    CPageFileView* view = Open(path, type);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, "tester", access == 0 ? 1 : 0, access, 0);
    m_corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    m_corpus->SetUserName("tester");
    m_corpus->AttachMainTransaction(main, false);
    m_current = std::make_unique<CACurrentCorpusItems>(m_corpus->GetItems());
    if (fresh && root) AddRootLevel();
    return m_corpus.get();
  }

  void AddRootLevel() {
    CTransaction* changes = m_corpus->GetChangesTransaction();
    CASubTransaction level(changes);
    // The two containers after the root's own take the first ids of the
    // schema's id space, as creating a corpus takes them.
    m_corpus->Levels().GetNextUniqueID(2, 2);
    SCrpID id;
    CTumbler top;
    top.SetMax();
    CBLevel::Create(changes, id, &top, GetCommonLanguageString(8195));
    for (int i = 0; i < 3; ++i) {
      m_corpus->GetItems()->_SimpleContainerNew(&id, nullptr, 0,
                                                i == 0 ? kPartStyle : kPartTumblerSet);
      id.Increment();
    }
    const SCrpID rootId;
    m_corpus->Levels()._LevelWriteRootFormats(&rootId);
    level.Commit();
  }

  void Close() {
    m_current.reset();
    m_corpus.reset();
  }

  std::string m_path;
  std::unique_ptr<CCorpus> m_corpus;
  std::unique_ptr<CACurrentCorpusItems> m_current;
};

// Users of one new corpus file: m_corpus opened for shared writing as
// "tester", a second user (m_other) when a test opens one.
class SharedCorpusTest : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_path = NewCorpus();
    m_corpus = OpenCorpus("tester");
  }
  void TearDown() override {
    m_corpus.reset();
    m_other.reset();
    CorpusTest::TearDown();
  }

  // The corpus opened for shared writing under `user`.
  std::unique_ptr<CCorpus> OpenCorpus(const char* user) {
    CPageFileView* view = Open(m_path, kCrpOpenShared);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, user, 0, kCrpOpenShared, 0);
    main->StartSubTransaction();
    auto corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    corpus->SetUserName(user);
    corpus->AttachMainTransaction(main, false);
    return corpus;
  }

  // Writes the corpus's changes to the file and starts the next level.
  static void CommitCorpus(CCorpus& corpus) {
    CTransactionLocalSets(corpus.GetChangesTransaction())
        .CommitToParent(corpus.GetCommitItems(), nullptr, 0);
    corpus.GetMainTransaction()->Commit(nullptr, 0);
    corpus.StartTransaction();
  }

  std::string m_path;
  std::unique_ptr<CCorpus> m_corpus;
  std::unique_ptr<CCorpus> m_other;
};

}  // namespace corpus_test
