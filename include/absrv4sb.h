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

/* Formatting a level or a paragraph style carries, in three packed records.
   The server stores the values without giving them a meaning. A caller sets
   each record's size word; a record that defines or rewrites a style has
   every bit of its attribute masks set. */
#define SRV_STYLE_SIZE 20
#define SRV_PARA_SIZE 238
#define SRV_CHARA_SIZE 60
#define SRV_PARA_TABSTOPS 40
#define SRV_FONTNAME_SIZE 32
#define SRV_ALL_ATTRIBUTES 0xFFFFFFFFu
/* Level names come back in buffers of this many bytes (127 characters and a
   zero). */
#define SRV_LEVELNAME_SIZE 128

#pragma pack(push, 1)
typedef struct tagCRPSTYLE {
  uint16_t size;         /* SRV_STYLE_SIZE */
  uint16_t value1;       /* only its low 8 bits are kept */
  uint32_t value2;
  uint8_t reserved[12];  /* zero when the server fills the record */
} tagCRPSTYLE;

typedef struct tagCRPTABSTOP {
  uint16_t position;
  uint8_t kind;
  uint8_t unused;  /* neither kept nor filled */
} tagCRPTABSTOP;

typedef struct tagCRPPARA {
  uint16_t size;     /* SRV_PARA_SIZE */
  uint32_t mask;     /* attribute mask */
  uint16_t setting;  /* only its low 8 bits are kept */
  uint16_t measure[8];
  uint16_t tabCount; /* 0 to SRV_PARA_TABSTOPS */
  tagCRPTABSTOP tabs[SRV_PARA_TABSTOPS];
  uint16_t value1;
  uint16_t value2;
  uint32_t value3;
  uint16_t value4;
  uint16_t value5;
  uint16_t value6;
  uint32_t value7;
  uint16_t value8;
  uint16_t value9;
  uint16_t value10;
  uint32_t value11;
  uint16_t value12;
  uint16_t value13;
  uint16_t value14;
  uint32_t value15;
  uint16_t value16;
  uint16_t value17;
  uint32_t value18;
  uint32_t value19;
  uint8_t switch1;  /* nonzero comes back as 1 */
  uint8_t switch2;
} tagCRPPARA;

typedef struct tagCRPCHARA {
  uint16_t size;  /* SRV_CHARA_SIZE */
  uint32_t mask;  /* attribute mask */
  uint8_t switches[8];  /* nonzero means on; they come back as 0 or 1 */
  char font[SRV_FONTNAME_SIZE];  /* zero-terminated, at most 31 characters */
  uint8_t value1;
  uint8_t value2;
  uint16_t value3;
  uint32_t value4;
  uint32_t value5;
  uint16_t value6;
} tagCRPCHARA;
#pragma pack(pop)

#ifndef ABSRV3SB_H
/* Adds the level `name` immediately above the level `beforeName`; the new
   level's id, depth (1 = the top level) and the corpus revision come back.
   The 32-bit argument is not read. */
uint16_t SRV_ADDLEVEL(SRVCRP* corpus, const char* name, const char* beforeName,
                      tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara, uint32_t reserved,
                      tagCRPID* id, uint16_t* depth, uint32_t* revision, char* errorBuffer);
/* Replaces a level's formatting. */
uint16_t SRV_WRITELEVEL(SRVCRP* corpus, const tagCRPID* id, tagCRPSTYLE* style, tagCRPPARA* para,
                        tagCRPCHARA* chara, uint32_t* revision, char* errorBuffer);
#endif
/* A level by name, by depth or by id, with its formatting. Names come back
   in SRV_LEVELNAME_SIZE bytes. */
uint16_t SRV_READLEVELNAME(SRVCRP* corpus, const char* name, tagCRPID* id, uint16_t* depth,
                           tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara,
                           uint32_t* revision, char* errorBuffer);
uint16_t SRV_READLEVELDEPTH(SRVCRP* corpus, uint16_t depth, char* name, tagCRPID* id,
                            tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara,
                            uint32_t* revision, char* errorBuffer);
uint16_t SRV_READLEVEL(SRVCRP* corpus, const tagCRPID* id, char* name, uint16_t* depth,
                       tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara,
                       uint32_t* revision, char* errorBuffer);

typedef uint16_t (*PFN_SRV_ADDLEVEL)(SRVCRP*, const char*, const char*, tagCRPSTYLE*,
                                     tagCRPPARA*, tagCRPCHARA*, uint32_t, tagCRPID*, uint16_t*,
                                     uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READLEVELNAME)(SRVCRP*, const char*, tagCRPID*, uint16_t*,
                                          tagCRPSTYLE*, tagCRPPARA*, tagCRPCHARA*, uint32_t*,
                                          char*);
typedef uint16_t (*PFN_SRV_READLEVELDEPTH)(SRVCRP*, uint16_t, char*, tagCRPID*, tagCRPSTYLE*,
                                           tagCRPPARA*, tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READLEVEL)(SRVCRP*, const tagCRPID*, char*, uint16_t*, tagCRPSTYLE*,
                                      tagCRPPARA*, tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITELEVEL)(SRVCRP*, const tagCRPID*, tagCRPSTYLE*, tagCRPPARA*,
                                       tagCRPCHARA*, uint32_t*, char*);

/* Fields and group items. */

#ifdef __cplusplus
}
#endif

#endif
