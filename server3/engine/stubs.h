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
uint16_t AECORPUSOPEN(HNDLSERVER* session, const char* path, const char* application,
                      const char* user, const char* password, uint16_t openMode,
                      AEMASTERPROC masterProc, uint32_t masterContext, HNDLCORPUS** connection);
// 0x110.
// A new corpus at `path` in the language of the module `languageName` and
// the code page `languageNumber`, opened for writing as the user "OWNER".
uint16_t AECORPUSNEW(HNDLSERVER* session, const char* path, const char* application,
                     uint16_t languageNumber, const char* languageName, uint32_t languageFlags,
                     HNDLCORPUS** connection);
// 0x120: a new shadow at `path` of the corpus open through `master`, with
// the page-file title `title`, opened for writing as the user "OWNER".
uint16_t AESHADOWNEW(HNDLCORPUS* master, const char* title, const char* path,
                     const char* application, HNDLCORPUS** connection);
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
uint16_t AESECURITYGLOBALPRIVGET(HNDLCORPUS* connection, const char* name, uint16_t group,
                                 uint32_t* privileges, uint32_t* groupPrivileges, uint16_t* status);
// 0xB09, 0xB0F, 0xB10, 0xB11, 0xB0B.
uint16_t AECACHEREFRESH(HNDLCORPUS* connection);
uint16_t AECORPUSVERSIONGET(HNDLCORPUS* connection, uint32_t* revision);
uint16_t AECORPUSFILEVERSIONGET(HNDLCORPUS* connection, uint16_t* version);
uint16_t AECORPUSIDGET(HNDLCORPUS* connection, uint8_t* id);
uint16_t AECLIENTDATAGET(HNDLCORPUS* connection, uint8_t* data);

// ---- Fields, groups, levels and resources by name, id and list --------
// Names come back into AE_NAME_SIZE buffers.
// 0x401 kind word 1, 0x405, 0x403 kind word 1.
uint16_t AEGROUPIDGET(HNDLCORPUS* connection, const char* name, uint32_t* id);
uint16_t AEGROUPNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name);
uint16_t AEGROUPLIST(HNDLCORPUS* connection, const char* start, const char* pattern, int16_t* skip,
                     uint16_t direction, AEFIELDLISTPROC proc, void* data);
// 0x402: the type and flags words and the picture (AE_PICTURE_SIZE, may be null).
uint16_t AEFIELDINFO(HNDLCORPUS* connection, uint32_t id, uint16_t* type, uint16_t* flags,
                     char* picture);
// 0x403 for fields of `type` (kind word type + 2), `typeFilter` 0 for all.
uint16_t AEFIELDLIST(HNDLCORPUS* connection, const char* start, const char* pattern, uint16_t type,
                     uint16_t typeFilter, int16_t* skip, uint16_t direction, AEFIELDLISTPROC proc,
                     void* data);
// 0x405: the name and kind word of a field.
uint16_t AEFIELDNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name, uint16_t* kind);
// 0x409 terms of a field, 0x40A references of a reference id.
uint16_t AEFIELDTERMLIST(HNDLCORPUS* connection, uint32_t field, const char* start,
                         const char* pattern, int16_t* skip, uint16_t direction,
                         AETERMLISTPROC proc, void* data);
uint16_t AEREFERENCELIST(HNDLCORPUS* connection, uint32_t id, const char* start,
                         const char* pattern, int16_t* skip, uint16_t direction,
                         AETERMLISTPROC proc, void* data);
// 0x601, 0x604.
uint16_t AELEVELIDGET(HNDLCORPUS* connection, const char* name, uint32_t* id);
uint16_t AELEVELNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name);
// 0x802, 0x803, 0x804, 0x806.
uint16_t AERESOURCEIDGET(HNDLCORPUS* connection, const char* name, uint16_t resourceClass,
                         uint32_t* id);
uint16_t AERESOURCEINFO(HNDLCORPUS* connection, uint32_t id, uint32_t* size, uint16_t* compression);
uint16_t AERESOURCELIST(HNDLCORPUS* connection, const char* start, const char* pattern,
                        uint16_t resourceClass, int16_t* skip, uint16_t direction,
                        AERESOURCELISTPROC proc, void* data);
uint16_t AERESOURCENAMEGET(HNDLCORPUS* connection, uint32_t id, char* name,
                           uint16_t* resourceClass);
// 0x808 opens a resource (*resource cleared first); 0x809 reads from an open
// resource (*count: in the room, out the bytes read); 0x80B moves it
// (*offset comes back as the new position); 0x800 closes it.
uint16_t AERESOURCEOPEN(HNDLCORPUS* connection, uint32_t id, uint16_t mode, void** resource);
uint16_t AERESOURCEREAD(void* resource, void* buffer, uint16_t* count);
uint16_t AERESOURCESEEK(void* resource, int32_t* offset, uint16_t origin);
uint16_t AERESOURCECLOSE(void* resource);
// 0xB05: the connection's user name (CorpusManager::kUserNameSize bytes).
uint16_t AECORPUSWHOAMI(HNDLCORPUS* connection, char* buffer);

// ---- The rest of the messages the engine answers -----------------------
// 0x10: calls `proc` with the server name "LOCAL", the count 1 and
// `context`.
uint16_t AESERVERLIST(HNDLSERVER* session, AESERVERLISTPROC proc, uint32_t context);
// 0x201: answers 0.
uint16_t AESERVERINFODUMP(HNDLSERVER* session);
// 0x40B: `text` parsed as a value of the field `id`.
uint16_t AEFIELDREADVALUE(HNDLCORPUS* connection, uint32_t id, const char* text,
                          AEFIELDVALUE* value);
// 0x40C: 0 when the text field `id` holds `term`.
uint16_t AEFIELDTERMFIND(HNDLCORPUS* connection, uint32_t id, const char* term);
// 0x607: the end of the range of the record at `tumbler` into `end`
// (AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS) bytes).
uint16_t AELEVELGETRANGE(HNDLCORPUS* connection, const void* tumbler, void* end);
// 0x706 opens the record at `tumbler` (*record cleared first); answers the
// status word after success (1: marked for reconciling). 0x708 reads from
// an open record (*count: in the room, out the bytes read); 0x700 closes it.
uint16_t AERECORDOPEN(HNDLCORPUS* connection, const void* tumbler, uint16_t mode, uint32_t* levelId,
                      uint32_t* version, void** record);
uint16_t AERECORDREAD(void* record, void* buffer, uint16_t* count);
uint16_t AERECORDCLOSE(void* record, uint16_t word);
// 0x702 the level id, 0x70C the persistent id of the record at `tumbler`.
uint16_t AERECORDLEVELGET(HNDLCORPUS* connection, const void* tumbler, uint32_t* levelId);
uint16_t AERECORDPERSISTENTIDGET(HNDLCORPUS* connection, const void* tumbler,
                                 uint32_t* persistentId);
// 0x707: `proc` for each parent heading of the record, level by level.
uint16_t AERECORDPARENTS(HNDLCORPUS* connection, const void* tumbler, AERECORDPARENTSPROC proc,
                         void* data);
// 0x70D: the message tumbler of the record of a persistent id into
// `tumbler` (AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS) bytes).
uint16_t AERECORDIDGET(HNDLCORPUS* connection, uint32_t persistentId, void* tumbler);
// 0x70E and 0x713: the groups of an open record, by name and id or by id.
uint16_t AERECORDGROUPREAD(void* record, AEGROUPREADPROC proc, void* data);
uint16_t AERECORDGROUPREADID(void* record, AEGROUPREADIDPROC proc, void* data);
// 0x711: the level id of an open record.
uint16_t AERECORDLEVELREAD(void* record, uint32_t* levelId);
// 0x80C.
uint16_t AERESOURCEVERSIONGET(HNDLCORPUS* connection, uint32_t id, uint32_t* version);
// 0x903: the users (`group` 0) or groups in name order; *skip (null: 0)
// comes back reduced by the steps taken.
uint16_t AESECURITYNAMELIST(HNDLCORPUS* connection, const char* start, uint16_t group,
                            const char* pattern, int16_t* skip, uint16_t direction,
                            AESECURITYLISTPROC proc, void* data);
// 0x908: the groups of a user (`group` 0), or the users of a group.
uint16_t AESECURITYMEMBERSHIPLIST(HNDLCORPUS* connection, const char* name, uint16_t group,
                                  AESECURITYLISTPROC proc, void* data);
// 0x90A: the connection's user becomes `user`; answers the status word
// after success (0xBFFE: the corpus's default user stands in for it).
uint16_t AESECURITYUSERCHANGE(HNDLCORPUS* connection, const char* user, const char* password);
// 0xB02 rolls the connection's transaction back, 0xB06 starts one; the
// depth left or reached into *depth.
uint16_t AECORPUSROLLBACK(HNDLCORPUS* connection, uint16_t* depth);
uint16_t AETRANSACTIONSTART(HNDLCORPUS* connection, uint16_t* depth);

}  // namespace v3
