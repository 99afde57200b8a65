// What the corpus asks of the query layer, which sits above it: the
// security query that restricts what a session sees, parsed and evaluated,
// and the hit sets of words that heading paths look up; and the slot where
// the query layer keeps what it holds of one corpus. The query layer
// implements these; the server layer, which sees both, hands a corpus the
// query layer when it opens or creates it. A corpus without one evaluates no
// query: it refuses every security query but the empty one, and heading
// paths that name words fail.
#pragma once

class CCorpus;
class CSmartSet;
struct tagCRPID;

// A parsed security query: a boolean query over the whole corpus.
class CSecurityQuery {
 public:
  CSecurityQuery() = default;
  virtual ~CSecurityQuery() = default;
  CSecurityQuery(const CSecurityQuery&) = delete;
  CSecurityQuery& operator=(const CSecurityQuery&) = delete;

  // True when the query has nothing to evaluate (no restriction).
  virtual bool IsEmpty() const = 0;
  // The records the query keeps: a new set, the caller's. The sets the
  // evaluation leaves on the query stay there until CacheSets or FreeSets.
  virtual CSmartSet* DoSimpleQuery(CCorpus* corpus) = 0;
  // The sets left on the query go: its leaves' into the corpus's set cache,
  // the rest deleted.
  virtual void CacheSets(CCorpus* corpus) = 0;
  // The sets left on the query are deleted; nonzero when there were any.
  virtual int FreeSets() = 0;
};

// The query layer's services to the corpus. One object serves every corpus.
class CCorpusQueryLayer {
 public:
  // The security query of `text` (neither null nor empty) for the corpus, or
  // null when the text gives no boolean query (it does not parse, or it
  // ranks). Other failures raise.
  virtual CSecurityQuery* CreateSecurityQuery(CCorpus* corpus, const char* text) = 0;
  // The hit set of one word in a text field, and of a wildcard pattern whose
  // wildcards are already the token bytes 2 and 3 (new sets, the caller's).
  virtual CSmartSet* GetTextTermSet(CCorpus* corpus, const tagCRPID* field, const char* word) = 0;
  virtual CSmartSet* GetWildTermSet(CCorpus* corpus, const tagCRPID* field,
                                    const char* pattern) = 0;

 protected:
  ~CCorpusQueryLayer() = default;
};

// What the query layer keeps of one corpus between calls. The corpus owns
// it and deletes it when it closes, without knowing what it holds.
class CCorpusQueryState {
 public:
  CCorpusQueryState() = default;
  virtual ~CCorpusQueryState() = default;
  CCorpusQueryState(const CCorpusQueryState&) = delete;
  CCorpusQueryState& operator=(const CCorpusQueryState&) = delete;
};
