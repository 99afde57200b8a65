/*
 * Hands each element of a tool's chain to a callback, choosing the option string or the registry
 * once, before the first step.
 */
#include "fltapi/chainwalk.h"

#include "fltapi/chain.h"

namespace flt {

int16_t WalkChain(tagTOOLSESSION* toolSession, const char* kind, CRPFLT_HKEY toolKey, const char* options,
                  const ChainElement& each) {
  CFltIteratorIniStr text(kind, options);
  CFltIteratorReg registry(kind);
  CFltIterator* chain = &text;
  // A non-empty string without parts of this kind means no elements; the registry is not consulted
  // then.
  if (!options || !*options) {
    registry.ReadChainIndexes(toolKey);
    chain = &registry;
  }
  char name[128];
  tagFLTOPTREAD* reader = nullptr;
  while (chain->GetNext(toolSession, name, &reader, nullptr)) {
    const int16_t rc = each(name, reader);
    if (rc != CRPFLT_OK) return rc;
  }
  return CRPFLT_OK;
}

}  // namespace flt
