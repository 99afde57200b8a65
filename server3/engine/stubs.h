// Client stubs of the corpus messages the service interface sends: each
// packs its arguments into a message record, posts it to the handle's
// method entry, and after success copies the answers into the out
// arguments that are not null. A stub returns the code of PostAMessage
// (the text of a failure is then the task's last-error text), or after
// success 0, or for the open the record's status word.
#pragma once

#include <cstdint>

#include "absrv3sb.h"
#include "server3/engine/engine.h"

namespace v3 {

// 0x112: opens a corpus in the session; *connection is cleared first.
uint16_t AECORPUSOPEN(HNDLSERVER* session, const char* path, const char* application, const char* user,
                      const char* password, uint16_t openMode, AEMASTERPROC masterProc, uint32_t masterContext,
                      HNDLCORPUS** connection);
// 0x110.
uint16_t AECORPUSCLOSE(HNDLCORPUS* connection);
// 0xB01.
uint16_t AECORPUSINFO(HNDLCORPUS* connection, AECORPUSINFOBLOCK* info);
// 0x401 for a field of `type` (the kind word is type + 2).
uint16_t AEFIELDIDGET(HNDLCORPUS* connection, const char* name, uint16_t type, uint32_t* id);
// 0x602; *skip (null: 0) comes back reduced by the steps taken.
uint16_t AELEVELLIST(HNDLCORPUS* connection, const char* start, const char* pattern, int16_t* skip,
                     uint16_t direction, AELEVELLISTPROC proc, void* data);
// 0x709 of a record at a message tumbler.
uint16_t AERECORDVERSIONGET(HNDLCORPUS* connection, const void* tumbler, uint32_t* version);
// 0x900 for a user (`group` 0) or a group. The status word (1 when the
// corpus's default user answered for an unknown user) goes to *status, so
// that it cannot be taken for a failure's code.
uint16_t AESECURITYGLOBALPRIVGET(HNDLCORPUS* connection, const char* name, uint16_t group, uint32_t* privileges,
                                 uint32_t* groupPrivileges, uint16_t* status);
// 0xB09, 0xB0F, 0xB10, 0xB11, 0xB0B.
uint16_t AECACHEREFRESH(HNDLCORPUS* connection);
uint16_t AECORPUSVERSIONGET(HNDLCORPUS* connection, uint32_t* revision);
uint16_t AECORPUSFILEVERSIONGET(HNDLCORPUS* connection, uint16_t* version);
uint16_t AECORPUSIDGET(HNDLCORPUS* connection, uint8_t* id);
uint16_t AECLIENTDATAGET(HNDLCORPUS* connection, uint8_t* data);

}  // namespace v3
