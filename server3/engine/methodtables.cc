// The group table of the corpus dispatcher: one entry per group of 256
// codes from 0x300. Each group's own table is defined beside its handlers;
// a group without a table here refuses all its codes.
#include "server3/engine/corpusmanager.h"

namespace v3 {

const CorpusMethodGroup* const infoMethods[kMethodGroups] = {
    nullptr,           // 0x300
    &fieldMethods,     // 0x400
    &groupMethods,     // 0x500
    &levelMethods,     // 0x600
    &recordMethods,    // 0x700
    &resourceMethods,  // 0x800
    &securityMethods,  // 0x900
    &setMethods,       // 0xA00
    &corpusMethods,    // 0xB00
};

}  // namespace v3
