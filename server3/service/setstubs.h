// Client stubs of the set messages (0xA00 to 0xA14) that the binders,
// pages and the query driver send: each packs its arguments into the
// message record, posts it to the set's (or, for set create, the
// connection's) method entry and after success copies the answers into
// the out arguments that are not null. A stub answers 0 or the code of the
// failed message, whose text is then the task's last-error text.
//
// Sets are the engine's set handles; record positions in messages are
// message tumblers (TumblerToMessageBytes). A count of 0xFFFFFFFF with
// first position 0 names every record of a source set.
#pragma once

#include <cstdint>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "server3/service/recordid.h"

namespace v3 {

inline constexpr uint32_t kWholeSet = 0xFFFFFFFFu;

struct tagQUERYNODE;

uint16_t AESETADD(void* target, void* source, uint32_t first, uint32_t count);
uint16_t AESETREMOVE(void* target, void* source, uint32_t first, uint32_t count);
uint16_t AESETCHILDRENADD(void* target, const void* tumbler, void* filter, uint32_t* added);
uint16_t AESETDESCENDENTSADD(void* target, const void* tumbler, void* filter, uint32_t* added);
uint16_t AESETCHILDRENINFO(void* set, const void* tumbler, void* hits, uint16_t* state, void* toc);
// *set is cleared first. The service's query nodes begin with the
// engine's node record; `stack` follows a changed stack that the progress
// procedure hands in.
uint16_t AESETCREATE(HNDLCORPUS* connection, uint32_t level, tagQUERYNODE** stack,
                     AESETQUERYPROC callback, intptr_t data, uint16_t interval, void** set);
uint16_t AESETDESCENDENTSREMOVE(void* set, const void* tumbler);
uint16_t AESETDESTROY(void* set);
uint16_t AESETFAMILYINFO(void* set, const void* tumbler, uint32_t* count);
uint16_t AESETLEVEL(void* target, uint32_t level, void* filter);
uint16_t AESETORDER(void* set, uint32_t* count);
// The nearest member from `position` on (`direction` non-zero) or back
// that `other` holds too: its position here and there.
uint16_t AESETMATCHFIND(void* set, uint32_t position, void* other, uint16_t direction,
                        uint32_t* found, uint32_t* otherPosition);
// One record added to or removed from a set: its position there.
uint16_t AESETRECORDADD(void* set, const void* tumbler, uint32_t* position);
uint16_t AESETRECORDREMOVE(void* set, const void* tumbler, uint32_t* position);
// The member at a position into `tumbler` (AE_TUMBLER_SIZE(64) bytes).
uint16_t AESETRECORDIDGET(void* set, uint32_t position, void* tumbler);
uint16_t AESETRECORDMAP(void* set, uint32_t position, void* other, uint32_t* otherPosition,
                        int16_t* locate);
uint16_t AESETRECORDNUMBERGET(void* set, const void* tumbler, uint32_t* position, int16_t* locate);
uint16_t AESETPARTS(void* target, uint32_t level, void* hits);
uint16_t AESETPARTHEADINGS(void* target, uint32_t level, void* hits);
uint16_t AESETPARTRANGES(void* target, uint32_t level, void* hits);

// A message tumbler back into a position.
void MessageBytesToTumbler(const uint8_t* message, aeRecordID* tumbler);

}  // namespace v3
