// The record-set side of the transactions. The operations themselves are
// members of CTransaction (server4/storage/trans/transaction.h), defined
// here because they work on record sets, which sit above the transactions;
// the transactions reach this layer only through the hooks it registers
// (server4/storage/trans/transhooks.h). The hooks are in place at load
// whenever this layer is linked; LocalSetsStart registers them again for
// a caller that wants to be sure.
#pragma once

#include <cstdint>

void LocalSetsStart();

// The physical memory, in bytes, against which the record-length layer
// decides whether to keep a table of range lengths (HpTotalPhysicalRAM
// unless replaced; null puts it back).
using MEMORYSIZEPROC = uint32_t (*)();
void LocalSetsMemorySource(MEMORYSIZEPROC source);
uint32_t LocalSetsMemory();
