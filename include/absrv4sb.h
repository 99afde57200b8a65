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

/* A progress callback: the caller's data, the overall percentage (never
   decreasing within one operation) and a text naming the stage; nonzero
   lets the work go on. */
typedef uint16_t (*SRV_PROGRESSPROC)(intptr_t data, uint16_t percent, const char* stage);

/* The option records of opening and creating (declared with them). */
typedef struct tagCRPCREATEOPTIONSA tagCRPCREATEOPTIONSA;
typedef struct tagCRPOPENOPTIONSA tagCRPOPENOPTIONSA;

#define SRV_REVISIONDATE_SIZE 128
#define SRV_MODULEPATH_SIZE 128
/* Each control-file base or mask holds at most this many characters. */
#define SRV_CONTROLMASK_SIZE 24

#pragma pack(push, 1)
/* What SRV_GETINFO tells of an open corpus (1336 bytes). The server writes
   every field but `caller`, which stays as the caller left it. */
typedef struct tagSRVINFO {
  unsigned char caller[6];
  uint16_t version;                 /* 1024 */
  unsigned char replicaId[8];       /* of the corpus file */
  unsigned char familyId[8];
  tagCRPID defaultPartition;        /* the null id when none */
  char path[512];                   /* of the corpus file */
  char masterPath[512];             /* a shadow's master as recorded; else empty */
  char revisionDate[SRV_REVISIONDATE_SIZE]; /* of the last commit, when stored */
  uint16_t writable;                /* 1: the corpus file can be written */
  uint16_t reconcileNeeded;         /* 1: the shadow's master changed since */
  uint16_t reserved1;               /* 0 */
  uint16_t fullAccess;              /* 1: the session may copy and optimize */
  uint16_t reserved2;               /* 0 */
  char languageModule[SRV_MODULEPATH_SIZE]; /* full path of its library */
  uint32_t locale;
  uint16_t codePage;                /* as the language module reports it */
} tagSRVINFO;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(tagSRVINFO) == 1336, "the information record is 1336 bytes");
#else
_Static_assert(sizeof(tagSRVINFO) == 1336, "the information record is 1336 bytes");
#endif

/* The information record of the corpus. */
uint16_t SRV_GETINFO(SRVCRP* corpus, tagSRVINFO* info, uint32_t* revisionOut, char* errorBuffer);
/* Sets the default partition (a level id); null removes it. */
uint16_t SRV_SETINFO(SRVCRP* corpus, const tagCRPID* partition, uint32_t* revisionOut,
                     char* errorBuffer);
/* 1024 when `path` (a leading "<...>" locator is skipped) is a corpus file
   of this version; else an error code. `reserved` is not read. */
uint16_t SRV_GETFILEVERSION(uint32_t reserved, const char* path, char* errorBuffer);

#ifndef ABSRV3SB_H
/* Writes the changes to the corpus file; the corpus is read only after it.
   On a read-only corpus only the revision is stored and `progress` is not
   called. A corpus whose commit failed while its file was being written is
   out of service: every later call on it fails; only closing it helps. */
uint16_t SRV_COMMIT(SRVCRP* corpus, SRV_PROGRESSPROC progress, intptr_t data,
                    uint32_t* revisionOut, char* errorBuffer);
/* Throws away the changes of the current level. */
uint16_t SRV_ROLLBACK(SRVCRP* corpus, uint32_t* revisionOut, char* errorBuffer);
/* Reads the corpus again as other users left it. */
uint16_t SRV_REFRESHCORPUS(SRVCRP* corpus, uint32_t* revisionOut, char* errorBuffer);
/* Brings the full-text index up to date when records wait for it. */
uint16_t SRV_UPDATEINDEX(SRVCRP* corpus, SRV_PROGRESSPROC progress, intptr_t data,
                         uint32_t* revisionOut, char* errorBuffer);
/* Describes the corpus in the create and open option records (either may
   be null); no pass phrase is given back. */
uint16_t SRV_GETOPTIONS(SRVCRP* corpus, tagCRPCREATEOPTIONSA* createOut,
                        tagCRPOPENOPTIONSA* openOut, uint32_t* revisionOut, char* errorBuffer);
/* The bases of the control-file and lock-file masks, each into a buffer of
   SRV_CONTROLMASK_SIZE + 1 characters. */
uint16_t SRV_GETCONTROLFILEPATHS(SRVCRP* corpus, char* controlBase, char* lockBase,
                                 uint32_t* revisionOut, char* errorBuffer);
/* Sets the bases: bare file names (no folder) to which ".???" and ".LCK" are
   added; the control base needs room for them within 24 characters and the
   lock mask 2 to 24. Needs exclusive access to the corpus. */
uint16_t SRV_SETCONTROLFILEPATHS(SRVCRP* corpus, const char* controlBase, const char* lockBase,
                                 uint32_t* revisionOut, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_GETINFO)(SRVCRP*, tagSRVINFO*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_SETINFO)(SRVCRP*, const tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETFILEVERSION)(uint32_t, const char*, char*);
typedef uint16_t (*PFN_SRV_COMMIT)(SRVCRP*, SRV_PROGRESSPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ROLLBACK)(SRVCRP*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_REFRESHCORPUS)(SRVCRP*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_UPDATEINDEX)(SRVCRP*, SRV_PROGRESSPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETOPTIONS)(SRVCRP*, tagCRPCREATEOPTIONSA*, tagCRPOPENOPTIONSA*,
                                       uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETCONTROLFILEPATHS)(SRVCRP*, char*, char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_SETCONTROLFILEPATHS)(SRVCRP*, const char*, const char*, uint32_t*,
                                                char*);

/* Corpus logging. A corpus is attached to the last log driver that
   accepted it when it was opened; without one nothing is logged. */

#ifndef ABSRV3SB_H
/* One record entry of the caller's `kind` for the driver. */
uint16_t SRV_LOGRECORD(SRVCRP* corpus, uint32_t kind, const tagCRPID* record,
                       uint32_t* revisionOut, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_LOGRECORD)(SRVCRP*, uint32_t, const tagCRPID*, uint32_t*, char*);

/* Levels and style format records. */

/* Fields and group items. */

#ifdef __cplusplus
}
#endif

#endif
