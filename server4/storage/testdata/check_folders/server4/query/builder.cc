#include "server4/service/corpus.h"
// A member of the corpus defined outside service/: refused; a constant of
// it used: taken.
CQueryTree* CCorpus::CreateQueryTree(const char* text) { return nullptr; }
int CQueryCache::Find() { return CCorpus::kLimit; }
