// The query layer as the corpus asks for it: security queries are query
// trees of boolean queries over the whole corpus, term sets the lookups of
// CCorpusQueries.
#include "server4/query/corpusqueries.h"

#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// A security query over its query tree (owned).
class CSecurityQueryTree : public CSecurityQuery, public CHeapObject {
 public:
  explicit CSecurityQueryTree(CQueryTree* tree) : m_tree(tree) {}
  ~CSecurityQueryTree() override { delete m_tree; }

  bool IsEmpty() const override { return m_tree->IsEmpty(); }
  CSmartSet* DoSimpleQuery(CCorpus* corpus) override { return m_tree->DoSimpleQuery(corpus); }
  void CacheSets(CCorpus* corpus) override { m_tree->CacheSets(corpus); }
  int FreeSets() override { return m_tree->FreeSets(); }

 private:
  CQueryTree* m_tree;
};

class CQueryLayer final : public CCorpusQueryLayer {
 public:
  CSecurityQuery* CreateSecurityQuery(CCorpus* corpus, const char* text) override {
    // The guard owns the tree from here on, so each early return and a throw below delete it.
    TAIAutoDelete<CQueryTree> tree(CCorpusQueries(*corpus).CreateQueryTree(text));
    // Text that did not parse comes back as a tree carrying its error, so a null test alone is not
    // enough. No tree, an error and a tree that is not boolean all give null, and the caller
    // cannot tell them apart.
    if (!tree.Get() || tree.Get()->IsError() || !tree.Get()->IsBooleanTree()) return nullptr;
    tagCRPID none{};
    tree.Get()->SetPartitionID(&none);
    auto* query = new CSecurityQueryTree(tree.Get());
    if (!query) CException::Throw(1, false, kPlaceQueryTreeMemory, kMsgOutOfMemory);
    // Released only once the wrapper exists: its destructor deletes the tree too, so leaving the
    // guard armed would delete it twice.
    tree.Cancel();
    return query;
  }
  CSmartSet* GetTextTermSet(CCorpus* corpus, const tagCRPID* field, const char* word) override {
    return CCorpusQueries(*corpus).GetTextTermSet(field, word);
  }
  CSmartSet* GetWildTermSet(CCorpus* corpus, const tagCRPID* field, const char* pattern) override {
    return CCorpusQueries(*corpus).GetWildTermSet(field, pattern);
  }
};

}  // namespace

CSetCache& CCorpusQueries::GetSetCache() const { return m_pCorpus->GetSetCache(); }

CCorpusQueryLayer& QueryLayer() {
  // Built on the first call and shared by all callers. It has no fields, and the corpus comes in
  // with each call, so nothing carries over between corpora.
  static CQueryLayer layer;
  return layer;
}
