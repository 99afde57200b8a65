// CCorpusQueries: the query layer's work on one corpus that does not belong
// to one query tree: building trees from text, the query cache, and the
// term sets other layers look up. It holds only the corpus and is made where
// it is needed; what it keeps between calls (the domain under which query
// sets are cached) lives in the corpus's query state. It needs of the corpus
// its set cache, items, language module, heap and transactions.
//
// QueryLayer() is the query layer as the corpus asks for it (security
// queries and term sets); the server layer hands it to every corpus it
// opens or creates.
#pragma once

#include "server4/service/corpusqueries.h"

class CCorpus;
class CQueryTree;
class CQueryTreeNode;
class CSetCache;
class CSmartSet;
struct tagCRPID;

class CCorpusQueries {
 public:
  explicit CCorpusQueries(CCorpus& corpus) : m_pCorpus(&corpus) {}

  CCorpus& GetCorpus() const { return *m_pCorpus; }

  // --- Building query trees (querybuilder.cc).

  // A query tree for the text (the caller's). A text that does not parse
  // gives a tree that carries the error; other failures raise.
  CQueryTree* CreateQueryTree(const char* text);

  // --- The query cache (querycache.cc).

  // Looks the leaf up in the set cache (under the domain query while one
  // is set); a set found becomes the node's. Nonzero when found.
  int FindQueryCache(CQueryTreeNode* node);
  // The node's set goes into the set cache under the node (and the domain
  // query while one is set); the node no longer has it.
  void AddQueryCache(CQueryTreeNode* node);
  // The domain query text under which query sets are cached, or null; the
  // text stays its owner's.
  void SetDomainQuery(const char* text);
  const char* GetDomainQuery() const;

  // --- Term and range sets for other parts of the server (termsets.cc).

  // The hit set of one word in a text field (a new set, the caller's).
  CSmartSet* GetTextTermSet(const tagCRPID* field, const char* word);
  // The hit set of a wildcard pattern whose wildcards are already the
  // token bytes 2 and 3 (a new set, the caller's).
  CSmartSet* GetWildTermSet(const tagCRPID* field, const char* pattern);

 private:
  CSetCache& GetSetCache() const;

  CCorpus* m_pCorpus;
};

// The query layer's services to every corpus.
CCorpusQueryLayer& QueryLayer();
