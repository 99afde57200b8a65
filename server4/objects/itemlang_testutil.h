// Helpers of the named and term item tests: the calling thread as a task
// with the English message texts, the English language module, and a chain
// of memory transactions (a root that answers with the module, and a
// changes transaction below it in which the corpus items work). Test code
// only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/task.h"
#include "platform/testing/bindir.h"
#include "server4/objects/corpusitem.h"
#include "server4/objects/languageinfo.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/sharedlib.h"

namespace itemlang_test {

// A memory transaction that answers with a language module and may stand
// for one over a corpus file or a replica.
class LangTransaction : public CMemTransaction {
 public:
  explicit LangTransaction(LanguageInfo* language, bool memory = true, bool replica = false)
      : CMemTransaction(nullptr), m_pLanguage(language) {
    m_fMemTransaction = memory ? 1 : 0;
    m_fReplica = replica ? 1 : 0;
    StartSubTransaction();
  }
  LanguageInfo* GetLanguageInfo() override {
    return m_pLanguage ? m_pLanguage : CMemTransaction::GetLanguageInfo();
  }

 private:
  LanguageInfo* m_pLanguage;
};

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::EnterLibrary();
    CTaskContext::Init();
    try {
      m_texts_library.Construct((arbortest::BinDir() + "/CRPENU4s.so").c_str(), nullptr);
      OpenLanguageResourceFile("CRPENU4s.so", &m_texts, &m_texts_library);
      SetLanguageResourceFile(m_texts);
      char id[128] = "ENU";
      english = std::make_unique<LanguageInfo>();
      english->Construct(id, sizeof id, nullptr, 0);
    } catch (const CException& e) {
      ADD_FAILURE() << e.GetMessage();
    }
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
    root = std::make_unique<LangTransaction>(english.get());
    changes = std::make_unique<CMemTransaction>(nullptr);
    changes->SetParent(root.get());
    changes->StartSubTransaction();
    items = std::make_unique<CCorpusItems>(
        [](const void* owner) {
          return static_cast<CTransaction*>(static_cast<const Fixture*>(owner)->changes.get());
        },
        this);
    current = std::make_unique<CACurrentCorpusItems>(items.get());
  }
  void TearDown() override {
    current.reset();
    items.reset();
    changes.reset();
    root.reset();
    m_cache.reset();
    english.reset();
    SetLanguageResourceFile(nullptr);
    CloseLanguageResourceFile(m_texts);
    CTaskContext::Terminate();
    plat::LeaveLibrary();
  }

  std::unique_ptr<LanguageInfo> english;
  std::unique_ptr<LangTransaction> root;
  std::unique_ptr<CMemTransaction> changes;
  std::unique_ptr<CCorpusItems> items;
  std::unique_ptr<CACurrentCorpusItems> current;

 private:
  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  CSharedLibrary m_texts_library;
  tagRESOURCEFILE* m_texts = nullptr;
};

}  // namespace itemlang_test
