// What the information, property and iteration entry points share: the
// named text resources of class 2 and the corpus properties.
#pragma once

#include <cstdint>

#include "absrv3sb.h"

namespace v3 {

class CCorpus;

// The text resource `name` of class 2 into `buffer` (cut to size - 1 and
// terminated); empty when there is none.
void GetInfo(CCorpus* corpus, const char* name, char* buffer, uint16_t size);
// Delivers the corpus property `name` first, then every other in table
// order; false (and nothing delivered) when there is no such property.
bool SrvMgr_ReadCorpusInfo(CCorpus* corpus, const tagCRPID* object, uint16_t type, const char* name,
                           SRV3_PROPERTYPROC callback, intptr_t context);

}  // namespace v3
