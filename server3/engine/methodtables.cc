// The group table of the corpus dispatcher: one entry per group of 256
// codes from 0x300. Each group's own table is defined beside its handlers;
// a group without a table here refuses all its codes.
#include "server3/engine/corpusmanager.h"

namespace v3 {

namespace {
// Sets: their handlers come with the record sets of the engine.
const CorpusMethod kSetEntries[21] = {};
}  // namespace
const CorpusMethodGroup setMethods{kSetEntries, 21};

const CorpusMethodGroup* const infoMethods[kMethodGroups] = {
    nullptr,        // 0x300
    &fieldMethods,  // 0x400 fields
    &groupMethods,  // 0x500 groups
    &levelMethods,  // 0x600 levels
    &recordMethods, // 0x700 records
    &resourceMethods, // 0x800 resources
    &securityMethods, // 0x900 security
    &setMethods,    // 0xA00
    &corpusMethods, // 0xB00
};

}  // namespace v3
