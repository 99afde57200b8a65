// The walk over a tool's chain filters with the chain iterators: the parts
// "{ChainFlt\Name: ...}" of a non-empty option source, else the chain
// registered under the tool's key in the order of its positions. Each
// element comes with its name and an option reader (its own options over
// those registered for its tool) that the callee owns.
#pragma once

#include <cstdint>
#include <functional>

#include "crpflt.h"

namespace flt {

using ChainElement = std::function<int16_t(const char* name, tagFLTOPTREAD* options)>;

// Calls each for every element until one answers non-zero, which is
// returned; 0 when all answered 0 or there are none.
int16_t WalkChain(tagTOOLSESSION* toolSession, const char* kind, CRPFLT_HKEY toolKey, const char* options,
                  const ChainElement& each);

}  // namespace flt
