// The corpus's side of the query layer: the term sets other parts of the
// service look up go to the query layer the corpus was handed.
#include "server4/service/corpusqueries.h"

#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

namespace {

CCorpusQueryLayer& LayerOf(CCorpusQueryLayer* layer) {
  if (!layer) CException::Throw(6, false, kPlaceNoQueryLayer, kMsgNotAvailable);
  return *layer;
}

}  // namespace

CSmartSet* CCorpus::GetTextTermSet(const tagCRPID* field, const char* word) {
  return LayerOf(m_pQueryLayer).GetTextTermSet(this, field, word);
}

CSmartSet* CCorpus::GetWildTermSet(const tagCRPID* field, const char* pattern) {
  return LayerOf(m_pQueryLayer).GetWildTermSet(this, field, pattern);
}
