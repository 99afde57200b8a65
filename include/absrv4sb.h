/* ABSRV4SB: the version-4 corpus server. Entry points that take a caller's
   error buffer take it last; the buffer holds 512 characters. Results are 0
   for success or an error code whose text is in the error buffer. */
#ifndef ABSRV4SB_H
#define ABSRV4SB_H

#include <stdint.h>

#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_ERRORBUFFER_SIZE 512
#define SRV_SERVERNAME_SIZE 128

/* Server version reported by SRV_GETSERVERVERSION. */
#define SRV_VERSION_4 1024

/* Error codes. */
#define SRV_OK 0
#define SRV_ERR_FAILED 1
#define SRV_ERR_REFUSED 3
#define SRV_ERR_EXISTS 4
#define SRV_ERR_NOTFOUND 5
#define SRV_ERR_CHANGED 7
#define SRV_ERR_PASSPHRASE 8
#define SRV_ERR_REOPEN 10
#define SRV_ERR_NOTASK 11

/* Writes the server's entry under "Software\Arbor\4s\Server\Servers". */
uint16_t DLLREGISTERSERVER(void);
/* Removes the server's entry and its options. */
uint16_t DLLUNREGISTERSERVER(void);
uint16_t SRV_GETSERVERVERSION(void);
/* Starts the server for the calling task; nests. */
uint16_t SRV_INITIALIZE(uint32_t locale, char* errorBuffer);
void SRV_TERMINATE(void);
/* The full locator of a server named by `locator` into `output` (128
   characters); 0 for the local server "<.>", 5 for any other. */
uint16_t SRV_GETFULLSERVERNAME(const char* locator, char* output, char* errorBuffer);

/* Sessions. A session handle stands for one caller's session; every corpus
   it opens is closed when it is destroyed. Handles are checked: a handle
   that is not live gives code 1. */
typedef struct tagSRVSESSION SRVSESSION;
typedef struct tagSRVCRP SRVCRP;
/* The client callback a session keeps (the server never calls it). */
typedef void (*SRV_SESSIONPROC)(void* data, uint32_t value, int16_t code);
typedef void (*SRV_CORPUSENUMPROC)(intptr_t data, SRVCRP* corpus);
typedef void (*SRV_LANGENUMPROC)(intptr_t data, const char* id);

#define SRV_LIBRARYNAME_SIZE 512

/* The version-3 server exports the same names with its own types: a host
   that uses both servers loads them at run time through the function types
   below, and its translation units that include both headers see only the
   version-3 prototypes of these names. */
#ifndef ABSRV3SB_H
uint16_t SRV_CREATESESSION(uint32_t reserved, SRV_SESSIONPROC callback, uint32_t parameter,
                           SRVSESSION** session, char* errorBuffer);
/* Closes every corpus still open in the session, then the session. */
void SRV_DESTROYSESSION(SRVSESSION* session);
/* Calls `callback` for every corpus of the session with a file on the
   filesystem of `path`. */
uint16_t SRV_ENUMCORPUSESONVOLUME(SRVSESSION* session, const char* path,
                                  SRV_CORPUSENUMPROC callback, intptr_t data, char* errorBuffer);
/* Calls `callback` with the id of every installed language module. */
uint16_t SRV_ENUMLANGUAGEMODULES(SRVSESSION* session, SRV_LANGENUMPROC callback, intptr_t data,
                                 char* errorBuffer);
/* The library of module `id` into `library` (512 characters) and the two
   values the module reports; an unknown id gives 1. */
uint16_t SRV_GETLANGUAGEMODULEINFO(SRVSESSION* session, const char* id, char* library,
                                   uint32_t* value1, uint16_t* value2, char* errorBuffer);
/* 1 for a live session handle, 0 for any other value. */
uint16_t SRV_VALIDATESESSION(SRVSESSION* session);
/* Does nothing. */
void SRV_DUMPSESSION(SRVSESSION* session);
#endif

/* Function types, for callers that load the server at run time. */
typedef uint16_t (*PFN_DLLREGISTERSERVER)(void);
typedef uint16_t (*PFN_DLLUNREGISTERSERVER)(void);
typedef uint16_t (*PFN_SRV_GETSERVERVERSION)(void);
typedef uint16_t (*PFN_SRV_INITIALIZE)(uint32_t, char*);
typedef void (*PFN_SRV_TERMINATE)(void);
typedef uint16_t (*PFN_SRV_GETFULLSERVERNAME)(const char*, char*, char*);
typedef uint16_t (*PFN_SRV_CREATESESSION)(uint32_t, SRV_SESSIONPROC, uint32_t, SRVSESSION**,
                                          char*);
typedef void (*PFN_SRV_DESTROYSESSION)(SRVSESSION*);
typedef uint16_t (*PFN_SRV_ENUMCORPUSESONVOLUME)(SRVSESSION*, const char*, SRV_CORPUSENUMPROC,
                                                 intptr_t, char*);
typedef uint16_t (*PFN_SRV_ENUMLANGUAGEMODULES)(SRVSESSION*, SRV_LANGENUMPROC, intptr_t, char*);
typedef uint16_t (*PFN_SRV_GETLANGUAGEMODULEINFO)(SRVSESSION*, const char*, char*, uint32_t*,
                                                  uint16_t*, char*);
typedef uint16_t (*PFN_SRV_VALIDATESESSION)(SRVSESSION*);
typedef void (*PFN_SRV_DUMPSESSION)(SRVSESSION*);

/* Opening, creating, copying and deleting corpora; pass phrases. */

/* Commit, roll back, refresh and index update; information, options and
   control files. */

/* Corpus logging. */

/* Levels and style format records. */

/* Fields and group items. */

/* Field types; above 5 a type of the corpus's language module. */
#define SRV_FIELD_TEXT 1
#define SRV_FIELD_LONG 2
#define SRV_FIELD_DOUBLE 3
#define SRV_FIELD_DATE 4
#define SRV_FIELD_TIME 5
/* Field flags (indexing options, fixed when the field is made): words
   indexed with the field, the value kept as one term, transparent to the
   enclosing field, positional terms. A field of a type other than text
   always keeps its value as one term, without words or positions. */
#define SRV_FIELDFLAG_WORDS 0x0001
#define SRV_FIELDFLAG_VALUE 0x0002
#define SRV_FIELDFLAG_TRANSPARENT 0x0004
#define SRV_FIELDFLAG_POSITIONS 0x0010
/* Item types of the group items. */
#define SRV_ITEM_GROUP 7
#define SRV_ITEM_BOOKMARK 8
#define SRV_ITEM_DESTINATION 9
/* Names handed back hold at most 127 characters and a zero. */
#define SRV_NAME_SIZE 128

/* The character format record; its size word must be 60. */
struct tagCRPCHARA;

#ifndef ABSRV3SB_H
/* A new field of `type` and `flags` with the character format `chr` and the
   attribute; `unused` is not read. Two fields may not share a name (code
   4); a field may share its name with a highlighter or a group item. */
uint16_t SRV_ADDFIELD(SRVCRP* corpus, const char* name, uint16_t type, uint16_t flags,
                      const struct tagCRPCHARA* chr, uint16_t attribute, const tagCRPID* unused,
                      tagCRPID* idOut, uint32_t* revision, char* errorBuffer);
/* The field named `name`: its id, type, flags, format and attribute; every
   out-pointer may be null. No such field: code 5. */
uint16_t SRV_READFIELDNAME(SRVCRP* corpus, const char* name, tagCRPID* idOut, uint16_t* typeOut,
                           uint16_t* flagsOut, struct tagCRPCHARA* chrOut, uint16_t* attributeOut,
                           uint32_t* revision, char* errorBuffer);
/* The definition with the id (a field, a highlighter or a group item):
   its name (SRV_NAME_SIZE bytes), type, flags, format and attribute. */
uint16_t SRV_READFIELD(SRVCRP* corpus, const tagCRPID* id, char* nameOut, uint16_t* typeOut,
                       uint16_t* flagsOut, struct tagCRPCHARA* chrOut, uint16_t* attributeOut,
                       uint32_t* revision, char* errorBuffer);
/* Replaces a field's format and attribute. */
uint16_t SRV_WRITEFIELD(SRVCRP* corpus, const tagCRPID* id, const struct tagCRPCHARA* chr,
                        uint16_t attribute, uint32_t* revision, char* errorBuffer);
/* The display pictures of a field type, each followed by a sample value
   rendered with it: zero-terminated pairs of texts, cut to the buffer; the
   bytes used through `usedOut`. `unused` is not read. */
uint16_t SRV_GETFIELDPICTURES(SRVCRP* corpus, uint16_t type, char* buffer, uint16_t size,
                              uint16_t* usedOut, uint32_t unused, char* errorBuffer);
/* A new group item of an item type (7, 8 or 9); names are unique within
   each type. `unused` is not read. */
uint16_t SRV_ADDITEM(SRVCRP* corpus, uint16_t type, const char* name, const tagCRPID* unused,
                     tagCRPID* idOut, uint32_t* revision, char* errorBuffer);
/* The id of the group item of that type and name; none: code 5. */
uint16_t SRV_GETITEMID(SRVCRP* corpus, uint16_t type, const char* name, tagCRPID* idOut,
                       uint32_t* revision, char* errorBuffer);
/* The name (SRV_NAME_SIZE bytes) of the definition with the id, whatever
   its kind; `type` is not read. */
uint16_t SRV_GETITEMNAME(SRVCRP* corpus, uint16_t type, const tagCRPID* id, char* nameOut,
                         uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_ADDFIELD)(SRVCRP*, const char*, uint16_t, uint16_t,
                                     const struct tagCRPCHARA*, uint16_t, const tagCRPID*,
                                     tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READFIELDNAME)(SRVCRP*, const char*, tagCRPID*, uint16_t*, uint16_t*,
                                          struct tagCRPCHARA*, uint16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READFIELD)(SRVCRP*, const tagCRPID*, char*, uint16_t*, uint16_t*,
                                      struct tagCRPCHARA*, uint16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITEFIELD)(SRVCRP*, const tagCRPID*, const struct tagCRPCHARA*,
                                       uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETFIELDPICTURES)(SRVCRP*, uint16_t, char*, uint16_t, uint16_t*,
                                             uint32_t, char*);
typedef uint16_t (*PFN_SRV_ADDITEM)(SRVCRP*, uint16_t, const char*, const tagCRPID*, tagCRPID*,
                                    uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETITEMID)(SRVCRP*, uint16_t, const char*, tagCRPID*, uint32_t*,
                                      char*);
typedef uint16_t (*PFN_SRV_GETITEMNAME)(SRVCRP*, uint16_t, const tagCRPID*, char*, uint32_t*,
                                        char*);

#ifdef __cplusplus
}
#endif

#endif
