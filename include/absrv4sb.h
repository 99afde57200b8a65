/* ABSRV4SB: the version-4 corpus server. Entry points that take a caller's
   error buffer take it last; the buffer holds 512 characters. Results are 0
   for success or an error code whose text is in the error buffer. */
#ifndef ABSRV4SB_H
#define ABSRV4SB_H

#include <stdint.h>

#include "arbor_types.h"
#include "crprecords.h"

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
#if defined(__cplusplus)
#define SRV_RECORD_SIZE_CHECK(cond, what) static_assert(cond, what)
#else
#define SRV_RECORD_SIZE_CHECK(cond, what) _Static_assert(cond, what)
#endif

#define SRV_PASSPHRASE_SIZE 1024
#define SRV_PATH_SIZE 512

/* Access asked for in tagCRPOPENOPTIONSA.access; any other value opens the
   corpus read only. */
#define SRV_OPEN_WRITE 2
#define SRV_OPEN_EXCLUSIVE 3

/* Flags of tagCRPCREATEOPTIONSA.flags. */
#define SRV_CREATE_SHADOW 1u      /* a shadow of the source corpus */
#define SRV_CREATE_TEXTFLAG16 2u  /* the text field gets attribute 16 */
#define SRV_CREATE_TEXTFLAG32 4u  /* the text field gets attribute 32 */
#define SRV_CREATE_HEADINGS 8u    /* headings are indexed */
#define SRV_CREATE_COPY 16u       /* a copy of the source corpus */

/* How a corpus is opened (tagCRPOPENOPTIONSA, 1034 bytes) and created
   (tagCRPCREATEOPTIONSA, 1678 bytes): see crprecords.h. */

SRV_RECORD_SIZE_CHECK(sizeof(tagCRPOPENOPTIONSA) == 1034, "open options are 1034 bytes");
SRV_RECORD_SIZE_CHECK(sizeof(tagCRPCREATEOPTIONSA) == 1678, "create options are 1678 bytes");

/* A pass-phrase block: 66 bytes that stand for a pass phrase without
   holding it. */
#define SRV_PASSBLK_SIZE 66
typedef struct tagCRPSECURE_PASSBLK tagCRPSECURE_PASSBLK;

/* Asked while a shadow's master file is looked for: `ids` holds the 8-byte
   id the shadow recorded for its master, then the 8-byte family id of the
   corpus being opened; `attempt` counts from 0 for each master level; `path`
   (SRV_PATH_SIZE characters) holds the path last tried and may be replaced.
   Answer 0 to try the path as it now stands, nonzero to give up. */
typedef uint16_t (*SRV_LOCATEMASTERPROC)(intptr_t data, const void* ids, uint32_t reserved1,
                                         uint16_t attempt, char* path, uint32_t reserved2);

#ifndef ABSRV3SB_H
/* Opens the corpus at `path` (a leading "<...>" locator is skipped); the
   new handle, the session's rights word and the revision come back. */
uint16_t SRV_OPENCORPUS(SRVSESSION* session, const char* path, const tagCRPOPENOPTIONSA* options,
                        uintptr_t clientParameter, SRV_LOCATEMASTERPROC callback,
                        intptr_t callbackData, uint32_t* rightsOut, SRVCRP** handleOut,
                        uint32_t* revisionOut, char* errorBuffer);
/* Closes the corpus; uncommitted changes are rolled back. */
void SRV_CLOSECORPUS(SRVCRP* corpus);
/* Creates a corpus at `path` and opens it: a new one when `source` is null,
   else a shadow or a copy of the open corpus `source` (the flags say which).
   Null options: flags 10, all else 0. */
uint16_t SRV_CREATECORPUS(SRVSESSION* session, const char* path, SRVCRP* source,
                          const tagCRPCREATEOPTIONSA* options, uintptr_t clientParameter,
                          uint32_t* rightsOut, SRVCRP** handleOut, uint32_t* revisionOut,
                          char* errorBuffer);
/* Deletes a corpus file that no one has open: 0 when deleted, 1 when not. */
uint16_t SRV_DESTROYCORPUS(SRVSESSION* session, const char* path, char* errorBuffer);
/* Pass phrases of an open corpus: change it (exclusive access needed; an
   empty new phrase removes the protection of a corpus not enciphered),
   build the block for a phrase (0 when built), check a phrase against a
   block (1 when they match, 0 when not). */
uint16_t SRV_CHANGEPASSPHRASE(SRVCRP* corpus, const char* oldPassPhrase,
                              const char* newPassPhrase, uint32_t* revisionOut,
                              char* errorBuffer);
uint16_t SRV_PROCESSCORPUSPASSPHRASE(SRVCRP* corpus, const char* passPhrase,
                                     tagCRPSECURE_PASSBLK* blockOut, char* errorBuffer);
uint16_t SRV_VALIDATECORPUSPASSPHRASE(SRVCRP* corpus, const char* passPhrase,
                                      const tagCRPSECURE_PASSBLK* block, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_OPENCORPUS)(SRVSESSION*, const char*, const tagCRPOPENOPTIONSA*,
                                       uintptr_t, SRV_LOCATEMASTERPROC, intptr_t, uint32_t*,
                                       SRVCRP**, uint32_t*, char*);
typedef void (*PFN_SRV_CLOSECORPUS)(SRVCRP*);
typedef uint16_t (*PFN_SRV_CREATECORPUS)(SRVSESSION*, const char*, SRVCRP*,
                                         const tagCRPCREATEOPTIONSA*, uintptr_t, uint32_t*,
                                         SRVCRP**, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_DESTROYCORPUS)(SRVSESSION*, const char*, char*);
typedef uint16_t (*PFN_SRV_CHANGEPASSPHRASE)(SRVCRP*, const char*, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_PROCESSCORPUSPASSPHRASE)(SRVCRP*, const char*, tagCRPSECURE_PASSBLK*,
                                                    char*);
typedef uint16_t (*PFN_SRV_VALIDATECORPUSPASSPHRASE)(SRVCRP*, const char*,
                                                     const tagCRPSECURE_PASSBLK*, char*);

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

#ifndef ABSRV3SB_H
/* The information record of the corpus. */
uint16_t SRV_GETINFO(SRVCRP* corpus, tagSRVINFO* info, uint32_t* revisionOut, char* errorBuffer);
/* Sets the default partition (a level id); null removes it. */
uint16_t SRV_SETINFO(SRVCRP* corpus, const tagCRPID* partition, uint32_t* revisionOut,
                     char* errorBuffer);
#endif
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
/* tagCRPSTYLE (20 bytes): see crprecords.h. */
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
#endif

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

#ifndef ABSRV3SB_H
/* A new field of `type` and `flags` with the character format `chr` and the
   attribute; `unused` is not read. Two fields may not share a name (code
   4); a field may share its name with a highlighter or a group item. */
uint16_t SRV_ADDFIELD(SRVCRP* corpus, const char* name, uint16_t type, uint16_t flags,
                      const tagCRPCHARA* chr, uint16_t attribute, const tagCRPID* unused,
                      tagCRPID* idOut, uint32_t* revision, char* errorBuffer);
/* The field named `name`: its id, type, flags, format and attribute; every
   out-pointer may be null. No such field: code 5. */
uint16_t SRV_READFIELDNAME(SRVCRP* corpus, const char* name, tagCRPID* idOut, uint16_t* typeOut,
                           uint16_t* flagsOut, tagCRPCHARA* chrOut, uint16_t* attributeOut,
                           uint32_t* revision, char* errorBuffer);
/* The definition with the id (a field, a highlighter or a group item):
   its name (SRV_NAME_SIZE bytes), type, flags, format and attribute. */
uint16_t SRV_READFIELD(SRVCRP* corpus, const tagCRPID* id, char* nameOut, uint16_t* typeOut,
                       uint16_t* flagsOut, tagCRPCHARA* chrOut, uint16_t* attributeOut,
                       uint32_t* revision, char* errorBuffer);
/* Replaces a field's format and attribute. */
uint16_t SRV_WRITEFIELD(SRVCRP* corpus, const tagCRPID* id, const tagCRPCHARA* chr,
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
                                     const tagCRPCHARA*, uint16_t, const tagCRPID*,
                                     tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READFIELDNAME)(SRVCRP*, const char*, tagCRPID*, uint16_t*, uint16_t*,
                                          tagCRPCHARA*, uint16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READFIELD)(SRVCRP*, const tagCRPID*, char*, uint16_t*, uint16_t*,
                                      tagCRPCHARA*, uint16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITEFIELD)(SRVCRP*, const tagCRPID*, const tagCRPCHARA*,
                                       uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETFIELDPICTURES)(SRVCRP*, uint16_t, char*, uint16_t, uint16_t*,
                                             uint32_t, char*);
typedef uint16_t (*PFN_SRV_ADDITEM)(SRVCRP*, uint16_t, const char*, const tagCRPID*, tagCRPID*,
                                    uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETITEMID)(SRVCRP*, uint16_t, const char*, tagCRPID*, uint32_t*,
                                      char*);
typedef uint16_t (*PFN_SRV_GETITEMNAME)(SRVCRP*, uint16_t, const tagCRPID*, char*, uint32_t*,
                                        char*);

/* Records: creating, opening, writing, closing, destroying; versions. */

/* An open record, and a page of a binder. A record's text is a record
   stream written in any number of pieces; it replaces the stored text when
   the record is closed. */
typedef struct tagSRVRECORD SRVRECORD;
typedef struct tagSRVPAGE SRVPAGE;

#ifndef ABSRV3SB_H
/* A new record after the record `place` (zero or null: before every
   record), with the id `newId` (zero or null: one is made). `page` (may be
   null) is the page the caller acts through; `position` receives where the
   record falls in it (0 without a page). */
uint16_t SRV_CREATERECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* place,
                          const tagCRPID* newId, uint32_t* position, SRVRECORD** record,
                          uint32_t* revision, char* errorBuffer);
/* Removes a stored record that is not open. */
uint16_t SRV_DESTROYRECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* id,
                           uint32_t* revision, char* errorBuffer);
/* Opens a stored record for rewriting; its old text stays until the close. */
uint16_t SRV_OPENRECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* id, SRVRECORD** record,
                        uint32_t* revision, char* errorBuffer);
/* Appends bytes to the record's new text. */
uint16_t SRV_WRITERECORD(SRVRECORD* record, const void* text, uint32_t length,
                         uint32_t* revision, char* errorBuffer);
/* Stores the text with the level `level` (zero or null: none; set to zero
   when it names no level) and ends the record handle. A made id is replaced
   by a free non-zero `*id`; `*id` (may be null) receives the record's id. A
   failure is not returned: the next call of the task on the corpus fails
   with it. */
void SRV_CLOSERECORD(SRVRECORD* record, tagCRPID* level, tagCRPID* id);
/* The version of the record (the revision at its last close + 1). */
uint16_t SRV_GETRECORDVERSION(SRVPAGE* page, const tagCRPID* id, uint32_t* version,
                              uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_CREATERECORD)(SRVCRP*, SRVPAGE*, const tagCRPID*, const tagCRPID*,
                                         uint32_t*, SRVRECORD**, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_DESTROYRECORD)(SRVCRP*, SRVPAGE*, const tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_OPENRECORD)(SRVCRP*, SRVPAGE*, const tagCRPID*, SRVRECORD**,
                                       uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITERECORD)(SRVRECORD*, const void*, uint32_t, uint32_t*, char*);
typedef void (*PFN_SRV_CLOSERECORD)(SRVRECORD*, tagCRPID*, tagCRPID*);
typedef uint16_t (*PFN_SRV_GETRECORDVERSION)(SRVPAGE*, const tagCRPID*, uint32_t*, uint32_t*,
                                             char*);

/* Embedded objects and properties. */

/* An embedded object: typed, named data of a corpus, opened for reading or
   writing through an object handle. Types and names are texts of at most
   127 characters that compare as the corpus's language compares words;
   names handed back fill SRV_NAME_SIZE bytes. */
typedef struct tagSRVOBJ SRVOBJ;
/* Modes of SRV_OPENOBJECT; another mode opens the object without data, and
   reads and writes on it are refused (code 1). */
#define SRV_OBJECT_READ 1
#define SRV_OBJECT_WRITE 2
/* Scopes of a property: of the corpus (the object id is not read), or of
   the embedded object with the id. */
#define SRV_PROPERTY_CORPUS 0
#define SRV_PROPERTY_OBJECT 1
/* Longest property value in bytes; a longer one is refused, never cut. */
#define SRV_PROPERTY_MAX_SIZE 0x01000000u
/* Called once with a property's value: the caller's data, the object id,
   scope and name pointers as the caller passed them, the value and its
   size. The value belongs to the server until the callback returns. */
typedef void (*SRV_PROPERTYPROC)(intptr_t data, const tagCRPID* object, uint16_t scope,
                                 const char* name, const void* value, uint32_t size);

#ifndef ABSRV3SB_H
/* A new object of `type` and `name`, open for writing; it is stored when it
   is closed (until then it is not found by name or id). A non-null,
   non-zero `requested` id is the object's when no object or other resource
   holds it, else the object gets a new id. Name in use: code 4. */
uint16_t SRV_CREATEOBJECT(SRVCRP* corpus, const char* type, const char* name,
                          const tagCRPID* requested, tagCRPID* idOut, SRVOBJ** objectOut,
                          uint32_t* revision, char* errorBuffer);
/* Deletes the object and all its properties; code 5 when there is none,
   code 1 while it is open. */
uint16_t SRV_DESTROYOBJECT(SRVCRP* corpus, const char* type, const char* name,
                           uint32_t* revision, char* errorBuffer);
/* Renames an object that is not open; its id stays. New name in use: 4. */
uint16_t SRV_RENAMEOBJECT(SRVCRP* corpus, const char* type, const char* oldName,
                          const char* newName, uint32_t* revision, char* errorBuffer);
/* Opens the object with the id; `sizeOut` receives the size of its stored
   data. Writing replaces the data when the object is closed. */
uint16_t SRV_OPENOBJECT(SRVCRP* corpus, const tagCRPID* id, uint16_t mode, uint32_t* sizeOut,
                        SRVOBJ** objectOut, uint32_t* revision, char* errorBuffer);
/* Closes the object; what was written is stored. A close that fails keeps
   the old data, and the next call on the corpus reports the failure. */
void SRV_CLOSEOBJECT(SRVOBJ* object);
/* Up to `count` bytes from `offset`; `countOut` (may be null) receives the
   count read. */
uint16_t SRV_READOBJECT(SRVOBJ* object, void* buffer, uint32_t count, uint32_t offset,
                        uint32_t* countOut, uint32_t* revision, char* errorBuffer);
/* Appends to the data being written. */
uint16_t SRV_WRITEOBJECT(SRVOBJ* object, const void* buffer, uint32_t count, uint32_t* revision,
                         char* errorBuffer);
/* The id of the object of that type and name; none: code 5. */
uint16_t SRV_GETOBJECTID(SRVCRP* corpus, const char* type, const char* name, tagCRPID* idOut,
                         uint32_t* revision, char* errorBuffer);
/* The type (may be null) and name of the resource with the id, whatever
   it holds; none: code 5. */
uint16_t SRV_GETOBJECTNAME(SRVCRP* corpus, const tagCRPID* id, char* typeOut, char* nameOut,
                           uint32_t* revision, char* errorBuffer);
/* Calls `callback` once with the value of the property, when it is not
   empty; no such property: code 5. */
uint16_t SRV_READPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                          const char* name, SRV_PROPERTYPROC callback, intptr_t data,
                          uint32_t* revision, char* errorBuffer);
/* Stores the value, replacing one there was. A corpus property needs the
   full-access right. A value longer than SRV_PROPERTY_MAX_SIZE is refused
   (code 1), never cut. */
uint16_t SRV_WRITEPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                           const char* name, const void* value, uint32_t size,
                           uint32_t* revision, char* errorBuffer);
/* Removes the property; no such property: code 5. A corpus property needs
   the full-access right. */
uint16_t SRV_REMOVEPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                            const char* name, uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_CREATEOBJECT)(SRVCRP*, const char*, const char*, const tagCRPID*,
                                         tagCRPID*, SRVOBJ**, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_DESTROYOBJECT)(SRVCRP*, const char*, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_RENAMEOBJECT)(SRVCRP*, const char*, const char*, const char*,
                                         uint32_t*, char*);
typedef uint16_t (*PFN_SRV_OPENOBJECT)(SRVCRP*, const tagCRPID*, uint16_t, uint32_t*, SRVOBJ**,
                                       uint32_t*, char*);
typedef void (*PFN_SRV_CLOSEOBJECT)(SRVOBJ*);
typedef uint16_t (*PFN_SRV_READOBJECT)(SRVOBJ*, void*, uint32_t, uint32_t, uint32_t*, uint32_t*,
                                       char*);
typedef uint16_t (*PFN_SRV_WRITEOBJECT)(SRVOBJ*, const void*, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETOBJECTID)(SRVCRP*, const char*, const char*, tagCRPID*, uint32_t*,
                                        char*);
typedef uint16_t (*PFN_SRV_GETOBJECTNAME)(SRVCRP*, const tagCRPID*, char*, char*, uint32_t*,
                                          char*);
typedef uint16_t (*PFN_SRV_READPROPERTY)(SRVCRP*, const tagCRPID*, uint16_t, const char*,
                                         SRV_PROPERTYPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITEPROPERTY)(SRVCRP*, const tagCRPID*, uint16_t, const char*,
                                          const void*, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_REMOVEPROPERTY)(SRVCRP*, const tagCRPID*, uint16_t, const char*,
                                           uint32_t*, char*);

/* Paragraph styles, highlighters and character-format styles. */

/* Style kinds of the character-format styles: a highlighter (a definition
   that queries search like a text field), and two families of styles kept
   as resources; every kind other than 1 and 2 is the second family. */
#define SRV_STYLE_HIGHLIGHTER 1
#define SRV_STYLE_CHARSTYLE 2
#define SRV_STYLE_OTHER 3

#ifndef ABSRV3SB_H
/* A new paragraph style: its formatting in the three records (sizes 20, 238
   and 60, both masks with every bit set, else code 1); `unused` is not
   read. Two paragraph styles may not share a name (code 4); a paragraph
   style may share its name with a level. */
uint16_t SRV_ADDPARASTYLE(SRVCRP* corpus, const char* name, tagCRPSTYLE* style, tagCRPPARA* para,
                          tagCRPCHARA* chr, const tagCRPID* unused, tagCRPID* idOut,
                          uint32_t* revision, char* errorBuffer);
/* The paragraph style named `name`, or with the id (its name back in
   SRV_NAME_SIZE bytes), with its formatting; the records' size words must
   be set. None: code 5. */
uint16_t SRV_READPARASTYLENAME(SRVCRP* corpus, const char* name, tagCRPID* idOut,
                               tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chr,
                               uint32_t* revision, char* errorBuffer);
uint16_t SRV_READPARASTYLE(SRVCRP* corpus, const tagCRPID* id, char* nameOut, tagCRPSTYLE* style,
                           tagCRPPARA* para, tagCRPCHARA* chr, uint32_t* revision,
                           char* errorBuffer);
/* Replaces a paragraph style's formatting, checked as by SRV_ADDPARASTYLE. */
uint16_t SRV_WRITEPARASTYLE(SRVCRP* corpus, const tagCRPID* id, tagCRPSTYLE* style,
                            tagCRPPARA* para, tagCRPCHARA* chr, uint32_t* revision,
                            char* errorBuffer);
/* A new highlighter or style of a style kind with the character format
   `chr` (its size word 60, else code 1; the mask is not looked at);
   `unused` is not read. Names are unique within a kind (code 4). */
uint16_t SRV_ADDSTYLE(SRVCRP* corpus, uint16_t kind, const char* name, tagCRPCHARA* chr,
                      const tagCRPID* unused, tagCRPID* idOut, uint32_t* revision,
                      char* errorBuffer);
/* The highlighter or style of a kind by name, or by id (its name back in
   SRV_NAME_SIZE bytes), with its character format. By id, every kind other
   than 1 reads any style kept as a resource. None: code 5. */
uint16_t SRV_READSTYLENAME(SRVCRP* corpus, uint16_t kind, const char* name, tagCRPID* idOut,
                           tagCRPCHARA* chr, uint32_t* revision, char* errorBuffer);
uint16_t SRV_READSTYLE(SRVCRP* corpus, uint16_t kind, const tagCRPID* id, char* nameOut,
                       tagCRPCHARA* chr, uint32_t* revision, char* errorBuffer);
/* Replaces the character format of a highlighter (whose attribute becomes
   0) or a style. */
uint16_t SRV_WRITESTYLE(SRVCRP* corpus, uint16_t kind, const tagCRPID* id, tagCRPCHARA* chr,
                        uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_ADDPARASTYLE)(SRVCRP*, const char*, tagCRPSTYLE*, tagCRPPARA*,
                                         tagCRPCHARA*, const tagCRPID*, tagCRPID*, uint32_t*,
                                         char*);
typedef uint16_t (*PFN_SRV_READPARASTYLENAME)(SRVCRP*, const char*, tagCRPID*, tagCRPSTYLE*,
                                              tagCRPPARA*, tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READPARASTYLE)(SRVCRP*, const tagCRPID*, char*, tagCRPSTYLE*,
                                          tagCRPPARA*, tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITEPARASTYLE)(SRVCRP*, const tagCRPID*, tagCRPSTYLE*, tagCRPPARA*,
                                           tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ADDSTYLE)(SRVCRP*, uint16_t, const char*, tagCRPCHARA*,
                                     const tagCRPID*, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READSTYLENAME)(SRVCRP*, uint16_t, const char*, tagCRPID*,
                                          tagCRPCHARA*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READSTYLE)(SRVCRP*, uint16_t, const tagCRPID*, char*, tagCRPCHARA*,
                                      uint32_t*, char*);
typedef uint16_t (*PFN_SRV_WRITESTYLE)(SRVCRP*, uint16_t, const tagCRPID*, tagCRPCHARA*,
                                       uint32_t*, char*);

/* Listing named items; confirming a corpus. */
/* What SRV_ITERATE lists. The name argument names the field (FIELDTERMS),
   the object type (OBJECTS), the highlighter (HIGHLIGHTTERMS), the level
   (LEVELHEADINGS), the heading path (CHILDHEADINGS: one heading text per
   level, separated by the byte 0x01) or, for PROPERTIES, "0" for the
   corpus's properties or "1 I0:I1:I2:I3" (decimal) for those of the
   object whose id has the four parts I0 to I3. */
#define SRV_ITER_HIGHLIGHTERS 1
#define SRV_ITER_CHARSTYLES 2      /* styles of style kind 2 */
#define SRV_ITER_OTHERSTYLES 3     /* styles of the other style kinds */
#define SRV_ITER_PARASTYLES 4
#define SRV_ITER_LEVELS 5
#define SRV_ITER_FIELDS 6
#define SRV_ITER_GROUPS 7
#define SRV_ITER_BOOKMARKS 8
#define SRV_ITER_DESTINATIONS 9
#define SRV_ITER_FIELDTERMS 0x1001      /* the words or values of a field */
#define SRV_ITER_TEXTTERMS 0x1002       /* the words of the full text */
#define SRV_ITER_OBJECTS 0x1003         /* embedded objects of a type */
#define SRV_ITER_HIGHLIGHTTERMS 0x1004  /* the words of a highlighter */
#define SRV_ITER_PROPERTIES 0x1005
/* The child headings of the heading the path names (an empty path: the
   top-level headings) in position order; each text is SRV_HEADING_TEXT_SIZE
   bytes of the heading's normal form (lower case, words joined by single
   spaces), followed by the heading's position (SRVHEADINGPOSITION). */
#define SRV_ITER_CHILDHEADINGS 0x1006
/* Without a pattern (or "*") the words of a level's headings; with one,
   the pattern is a heading path from the level down ('?' and '*' allowed in
   each part, cut to 767 characters) and the headings it matches are listed
   alphabetically, each text SRV_HEADING_TEXT_SIZE bytes. */
#define SRV_ITER_LEVELHEADINGS 0x1007
#define SRV_HEADING_TEXT_SIZE 128
/* A record position: a depth and that many level values. */
typedef struct tagSRVHEADINGPOSITION {
  int16_t depth;
  uint32_t values[64];
} SRVHEADINGPOSITION;
/* Flags of a listed item: the start item, nothing lies before it in the
   list, nothing lies after it. */
#define SRV_LIST_START 1
#define SRV_LIST_FIRST 2
#define SRV_LIST_LAST 4
/* Called once per listed item with the caller's data, the item's flags and
   its text; 0 ends the listing. */
typedef uint16_t (*SRV_LISTPROC)(intptr_t data, uint16_t flags, const char* text);

#ifndef ABSRV3SB_H
/* Lists the items of a kind in name (or term) order, centred on the best
   match of `start` with `count` items ahead of it, forward when
   `direction` is nonzero; `pattern` (with '?' and '*', may be null; "*"
   matches everything) filters. Returns 0, 2 when nothing was listed, 1 for
   an unknown kind or a malformed name. */
uint16_t SRV_ITERATE(SRVCRP* corpus, uint16_t kind, const char* name, const char* pattern,
                     const char* start, uint16_t count, int16_t direction,
                     SRV_LISTPROC callback, intptr_t data, uint32_t* revision,
                     char* errorBuffer);
/* These do nothing; SRV_VALIDATE answers 1 for any handle. */
void SRV_DUMPCRP(void);
void SRV_DUMP(SRVCRP* corpus);
uint16_t SRV_VALIDATE(SRVCRP* corpus);
/* Finds the first record with a value in the field `fieldId` and where it
   stands in the page's records: `found` nonzero when the page lists it,
   `position` its ordinal or where it would stand. Code 5, message 4121 for
   a field that does not exist or has no records (its text names a
   destination when `kind` is 9, else a bookmark). */
uint16_t SRV_FIND(SRVPAGE* page, uint16_t kind, const tagCRPID* fieldId, uint32_t* position,
                  int16_t* found, uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_ITERATE)(SRVCRP*, uint16_t, const char*, const char*, const char*,
                                    uint16_t, int16_t, SRV_LISTPROC, intptr_t, uint32_t*, char*);
typedef void (*PFN_SRV_DUMPCRP)(void);
typedef void (*PFN_SRV_DUMP)(SRVCRP*);
typedef uint16_t (*PFN_SRV_VALIDATE)(SRVCRP*);
typedef uint16_t (*PFN_SRV_FIND)(SRVPAGE*, uint16_t, const tagCRPID*, uint32_t*, int16_t*,
                                 uint32_t*, char*);

#ifndef ABSRV3SB_H
/* Checks that the corpus file hangs together: with `fast` nonzero only the
   header and every page's check value, else also the key trees, streams and
   containers of every item kind, and the pages they claim. Progress (and,
   when the registry value "Confirm Report" exists, the report lines with
   percent 65535) goes to `progress`, which may be null; a zero answer
   cancels. Needs exclusive access to the corpus file. */
uint16_t SRV_CONFIRM(SRVCRP* corpus, uint16_t fast, SRV_PROGRESSPROC progress, intptr_t data,
                     uint32_t* revisionOut, char* errorBuffer);
#endif
typedef uint16_t (*PFN_SRV_CONFIRM)(SRVCRP*, uint16_t, SRV_PROGRESSPROC, intptr_t, uint32_t*,
                                    char*);

/* Binders, pages and queries. A binder is a caller's view over an open
   corpus: one query, its results, and pages that list records through page
   descriptions. Page descriptions are bracketed keyword groups, "[include:
   items]" and "[sort: [relevance]]"; a null or empty description is
   "[include: [universe][tag][fulltext][highlight]]". */
typedef struct tagSRVBINDER SRVBINDER;

/* The page callback: (client data, page, code, position, count). Codes: 0 a
   record was inserted at `position`; 1 the record at `position` was
   removed; 2 the page's records were rebuilt; 3 `count` records from
   `position` changed (count 0xFFFFFFFF: up to the end). */
typedef void (*SRV_PAGEPROC)(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                             uint32_t count);
/* The query callback: (client data, code, value) -> answer. Codes: 0 the
   evaluation ended with `value` hits (1 asks again, 0 accepts the result,
   anything else cancels); 1 the results changed (-1 cancels); 2 a time
   slice (-1 cancels); 3 `value` points to the query's new 16-byte
   partition id. */
typedef int16_t (*SRV_QUERYPROC)(intptr_t data, uint32_t code, uintptr_t value);

/* SRV_GETCOUNT: the leading word is not written. */
typedef struct tagSRVCOUNTS {
  uint16_t size;
  uint32_t viewRecords;         /* records the page lists */
  uint32_t hits;                /* records of the query's hits */
  uint32_t pagePartitions;      /* the page's partitions */
  uint32_t queryPartitions;     /* the query's partition hits */
  uint32_t tagged;              /* records tagged through the page */
  uint32_t tocTagged;           /* records inside the tagged headings */
  uint32_t reconciled;          /* records marked reconciled */
  uint32_t reconcileNeeded;     /* records marked as needing it */
} SRVCOUNTS;

/* SRV_GETLOCATION: where the record at an ordinal of the page stands in the
   query's hits, the page's partitions and the query's partition hits:
   places count from 1; state 0 before, 1 at or inside, 2 after the one
   numbered. The leading word is not written. */
typedef struct tagSRVLOCATION {
  uint16_t size;
  uint32_t hitPlace;
  uint16_t hitState;
  uint32_t pagePartitionPlace;
  uint16_t pagePartitionState;
  uint32_t queryPartitionPlace;
  uint16_t queryPartitionState;
} SRVLOCATION;

#ifndef ABSRV3SB_H
/* A binder over the corpus with the query `query` evaluated at once and
   `pageCount` pages, one per description; `pages` receives their handles. */
uint16_t SRV_CREATEBINDER(SRVCRP* corpus, const char* query, uint16_t pageCount,
                          const char* const* descriptions, SRV_PAGEPROC callback, intptr_t data,
                          SRVPAGE** pages, SRVBINDER** binder, uint32_t* revision,
                          char* errorBuffer);
/* Deletes the binder and its pages; reports nothing. */
void SRV_DESTROYBINDER(SRVBINDER* binder);
uint16_t SRV_ADDPAGE(SRVBINDER* binder, const char* description, SRVPAGE** page,
                     uint32_t* revision, char* errorBuffer);
uint16_t SRV_CHANGEPAGE(SRVPAGE* page, const char* description, uint32_t* revision,
                        char* errorBuffer);
uint16_t SRV_REMOVEPAGE(SRVPAGE* page, uint32_t* revision, char* errorBuffer);
/* Copies at most `size` bytes of the description, terminated. */
uint16_t SRV_GETPAGEDESCRIPTION(SRVPAGE* page, char* buffer, uint16_t size, uint32_t* revision,
                                char* errorBuffer);
uint16_t SRV_GETCOUNT(SRVPAGE* page, SRVCOUNTS* counts, uint32_t* revision, char* errorBuffer);
/* 2 when `ordinal` is not below the page's record count. */
uint16_t SRV_GETLOCATION(SRVPAGE* page, uint32_t ordinal, SRVLOCATION* location,
                         uint32_t* revision, char* errorBuffer);
/* The query's 16-byte partition id. */
uint16_t SRV_GETPAGEPARTITION(SRVPAGE* page, tagCRPID* partition, uint32_t* revision,
                              char* errorBuffer);
/* The ordinals of the page that the level range of record `record` covers. */
uint16_t SRV_GETPAGEPARTITIONRANGE(SRVPAGE* page, const tagCRPID* record, uint32_t* first,
                                   uint32_t* count, uint32_t* revision, char* errorBuffer);
/* Evaluates `query` for the binder and installs the result; with a
   callback see SRV_QUERYPROC. 1 when the caller cancelled. */
uint16_t SRV_CHANGEQUERY(SRVBINDER* binder, const char* query, SRV_QUERYPROC callback,
                         intptr_t data, uint32_t* revision, char* errorBuffer);
/* Asynchronous queries are not offered: SRV_BEGINASYNCQUERY fails with
   code 1, the other two find no running query (code 1). */
uint16_t SRV_BEGINASYNCQUERY(SRVBINDER* binder, const char* query, SRV_QUERYPROC callback,
                             intptr_t data, uint32_t* revision, char* errorBuffer);
uint16_t SRV_UPDATEASYNCQUERY(SRVBINDER* binder, const char* query, uint32_t* revision,
                              char* errorBuffer);
uint16_t SRV_ENDASYNCQUERY(SRVBINDER* binder, uint16_t cancel, uint32_t* revision,
                           char* errorBuffer);
/* Logs `count` records of the page from `first` on; 2 when `first` is not
   below the page's record count. */
uint16_t SRV_LOGPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count, uint32_t* revision,
                            char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_CREATEBINDER)(SRVCRP*, const char*, uint16_t, const char* const*,
                                         SRV_PAGEPROC, intptr_t, SRVPAGE**, SRVBINDER**,
                                         uint32_t*, char*);
typedef void (*PFN_SRV_DESTROYBINDER)(SRVBINDER*);
typedef uint16_t (*PFN_SRV_ADDPAGE)(SRVBINDER*, const char*, SRVPAGE**, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_CHANGEPAGE)(SRVPAGE*, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_REMOVEPAGE)(SRVPAGE*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETPAGEDESCRIPTION)(SRVPAGE*, char*, uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETCOUNT)(SRVPAGE*, SRVCOUNTS*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETLOCATION)(SRVPAGE*, uint32_t, SRVLOCATION*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETPAGEPARTITION)(SRVPAGE*, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETPAGEPARTITIONRANGE)(SRVPAGE*, const tagCRPID*, uint32_t*,
                                                  uint32_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_CHANGEQUERY)(SRVBINDER*, const char*, SRV_QUERYPROC, intptr_t,
                                        uint32_t*, char*);
typedef uint16_t (*PFN_SRV_BEGINASYNCQUERY)(SRVBINDER*, const char*, SRV_QUERYPROC, intptr_t,
                                            uint32_t*, char*);
typedef uint16_t (*PFN_SRV_UPDATEASYNCQUERY)(SRVBINDER*, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ENDASYNCQUERY)(SRVBINDER*, uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_LOGPAGERECORDS)(SRVPAGE*, uint32_t, uint32_t, uint32_t*, char*);

/* Navigation: moving between a page, its records and the binder's results;
   opening and closing headings of a table of contents; tagging. Ordinals
   count the page's records from 0; the ordinal with all bits set stands
   for the whole corpus where said. A state is 0 when the record is listed
   at the ordinal given back, else non-zero with the ordinal where it would
   be. All but SRV_ENUMQUERYMAP refuse (code 3) while a query calls back. */

/* One parent heading (top first): its record id, its level id, its
   heading text and the text's length; non-zero goes on. */
typedef int16_t (*SRV_PARENTPROC)(intptr_t data, const tagCRPID* record, const tagCRPID* level,
                                  const char* text, uint16_t length);
/* One node of a query, children before their parent: code 1 an operand,
   2 an operator (value: the children mapped), 0 the query's error (text);
   count: the records the node's result held (all bits set before it was
   counted). 0 stops the walk. */
/* One piece of a record's stream read from a page: the record's id, the
   bytes and their number. */
typedef uint16_t (*SRV_RECORDPROC)(intptr_t data, const tagCRPID* record, const void* bytes,
                                   uint32_t count);
typedef int16_t (*SRV_QUERYMAPPROC)(intptr_t data, uint16_t code, uint32_t value,
                                    const char* text, uint32_t count);

#ifndef ABSRV3SB_H
/* Where the `number`-th (1-based) item lies in the page: kind 0 a page
   partition, 1 a query partition, 2 a hit, 3 the first hit of a query
   partition. 2 when the kind has no set or the number is not in it. */
uint16_t SRV_FINDLOCATION(SRVPAGE* page, uint16_t kind, uint32_t number, uint32_t* ordinal,
                          int16_t* state, uint32_t* revision, char* errorBuffer);
/* 2 when `ordinal` is not below the page's record count. */
uint16_t SRV_GETRECORDID(SRVPAGE* page, uint32_t ordinal, tagCRPID* id, uint32_t* revision,
                         char* errorBuffer);
/* A record between two listed ones gives the one before with state -1. */
uint16_t SRV_FINDRECORDBYID(SRVPAGE* page, const tagCRPID* id, uint32_t* ordinal,
                            int16_t* state, uint32_t* revision, char* errorBuffer);
/* Where the record at `ordinal` of the page lies in `other`. */
uint16_t SRV_MAPRECORD(SRVPAGE* page, uint32_t ordinal, SRVPAGE* other, uint32_t* otherOrdinal,
                       int16_t* state, uint32_t* revision, char* errorBuffer);
/* Opens the heading at `ordinal` in the page's table of contents: its
   children (its whole branch with `wholeBranch`) are listed. */
uint16_t SRV_ADDCHILDREN(SRVPAGE* page, uint32_t ordinal, int16_t wholeBranch,
                         uint32_t* revision, char* errorBuffer);
/* Closes the heading at `ordinal`: what lies below it leaves the list. */
uint16_t SRV_REMOVECHILDREN(SRVPAGE* page, uint32_t ordinal, uint32_t* revision,
                            char* errorBuffer);
/* Tags (or untags) `count` records of the page from `first` on (up to the
   page's end). */
uint16_t SRV_TAGRECORD(SRVPAGE* page, int16_t tag, uint32_t first, uint32_t count,
                       uint32_t* revision, char* errorBuffer);
/* The heading above record `id` and its parents, top first. */
uint16_t SRV_ENUMPARENTS(SRVPAGE* page, const tagCRPID* id, SRV_PARENTPROC callback,
                         intptr_t data, uint32_t* revision, char* errorBuffer);
/* The nodes of the binder's query (of the running one while it runs). */
uint16_t SRV_ENUMQUERYMAP(SRVBINDER* binder, SRV_QUERYMAPPROC callback, intptr_t data,
                          uint32_t* revision, char* errorBuffer);
/* Reads `count` records of the page from `first` on (up to its end) as
   record streams built as the page's description says, handing each piece
   to `callback`; 2 when `first` is not below the page's record count. */
uint16_t SRV_READPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count, int32_t reserved,
                             SRV_RECORDPROC callback, intptr_t data, uint32_t* revision,
                             char* errorBuffer);
/* Locks `count` records of the page from `first` on until the corpus
   commits; 1 when one of them is locked through another page (then none
   is locked). */
uint16_t SRV_LOCKPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count, uint32_t* revision,
                             char* errorBuffer);
/* Tags (or untags) the level range of the heading at `ordinal`. */
uint16_t SRV_TAGCHILDREN(SRVPAGE* page, uint32_t ordinal, uint16_t tag, uint32_t* revision,
                         char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_FINDLOCATION)(SRVPAGE*, uint16_t, uint32_t, uint32_t*, int16_t*,
                                         uint32_t*, char*);
typedef uint16_t (*PFN_SRV_GETRECORDID)(SRVPAGE*, uint32_t, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_FINDRECORDBYID)(SRVPAGE*, const tagCRPID*, uint32_t*, int16_t*,
                                           uint32_t*, char*);
typedef uint16_t (*PFN_SRV_MAPRECORD)(SRVPAGE*, uint32_t, SRVPAGE*, uint32_t*, int16_t*,
                                      uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ADDCHILDREN)(SRVPAGE*, uint32_t, int16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_REMOVECHILDREN)(SRVPAGE*, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_TAGRECORD)(SRVPAGE*, int16_t, uint32_t, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ENUMPARENTS)(SRVPAGE*, const tagCRPID*, SRV_PARENTPROC, intptr_t,
                                        uint32_t*, char*);
typedef uint16_t (*PFN_SRV_ENUMQUERYMAP)(SRVBINDER*, SRV_QUERYMAPPROC, intptr_t, uint32_t*,
                                         char*);
typedef uint16_t (*PFN_SRV_TAGCHILDREN)(SRVPAGE*, uint32_t, uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_READPAGERECORDS)(SRVPAGE*, uint32_t, uint32_t, int32_t,
                                            SRV_RECORDPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_LOCKPAGERECORDS)(SRVPAGE*, uint32_t, uint32_t, uint32_t*, char*);

/* Removing and renaming definitions. */
/* Item types: 1 highlighters, 2 character styles (SRV_STYLE_CHARSTYLE), 3
   the other styles, 4 paragraph styles, 5 levels, 6 fields, 7 groups, 8
   bookmarks, 9 destinations (the numbers of SRV_ITERATE). Any other type
   changes nothing and succeeds. Names longer than 255 characters are cut to
   255, as the definitions keep them. */
#define SRV_ITEMTYPE_HIGHLIGHTER 1
#define SRV_ITEMTYPE_CHARSTYLE 2
#define SRV_ITEMTYPE_OTHERSTYLE 3
#define SRV_ITEMTYPE_PARASTYLE 4
#define SRV_ITEMTYPE_LEVEL 5
#define SRV_ITEMTYPE_FIELD 6
#define SRV_ITEMTYPE_GROUP 7
#define SRV_ITEMTYPE_BOOKMARK 8
#define SRV_ITEMTYPE_DESTINATION 9

#ifndef ABSRV3SB_H
/* Removes the definition of a type and name; `id` (not null) receives the
   id it had. No such definition: code 5. A level is removed only while no
   heading opens it, never in a replica (code 1), and needs exclusive
   access, which is taken when it can be (code 1 when not). */
uint16_t SRV_REMOVEITEM(SRVCRP* corpus, uint16_t type, const char* name, tagCRPID* id,
                        uint32_t* revision, char* errorBuffer);
/* Renames the definition of a type called `oldName`; its id stays. No such
   definition: code 5; the new name taken: code 4; a level of a replica:
   code 1. */
uint16_t SRV_RENAMEITEM(SRVCRP* corpus, uint16_t type, const char* oldName, const char* newName,
                        uint32_t* revision, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_REMOVEITEM)(SRVCRP*, uint16_t, const char*, tagCRPID*, uint32_t*,
                                       char*);
typedef uint16_t (*PFN_SRV_RENAMEITEM)(SRVCRP*, uint16_t, const char*, const char*, uint32_t*,
                                       char*);


/* Reconciling a shadow corpus with its parent. */

/* What a reconciliation does besides the items: 0 nothing more; any other
   value also merges the text of every record marked as needing it. The
   value reaches the reconcile module as it is. */
typedef uint16_t CRPRECORDRECONCILE;

#ifndef ABSRV3SB_H
/* Brings a shadow corpus up to date with its parent: every record, field,
   level and resource the shadow's file holds is made to agree with the
   parent's, records whose text both changed are marked as needing a merge
   and, with non-zero `options`, merged at once by the reconcile module
   (`data` is the module's). The progress procedure is not called. 1 for a
   corpus that is no shadow, or whose edits are not committed. */
uint16_t SRV_RECONCILESHADOW(SRVCRP* corpus, CRPRECORDRECONCILE options, uint32_t data,
                             SRV_PROGRESSPROC progress, intptr_t progressData,
                             uint32_t* revisionOut, char* errorBuffer);
/* Merges the text of the record at `position` of the page's records
   through the reconcile module; the record is marked reconciled. The three
   unused values are not read. 2 when `position` is not below the page's
   record count. A corpus file changed on disk is reported, not retried. */
uint16_t SRV_RECONCILERECORD(SRVPAGE* page, CRPRECORDRECONCILE options, uint32_t data,
                             uint32_t position, uint32_t unused1, uint32_t unused2,
                             uint32_t unused3, uint32_t* revisionOut, char* errorBuffer);
#endif

typedef uint16_t (*PFN_SRV_RECONCILESHADOW)(SRVCRP*, CRPRECORDRECONCILE, uint32_t,
                                            SRV_PROGRESSPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV_RECONCILERECORD)(SRVPAGE*, CRPRECORDRECONCILE, uint32_t, uint32_t,
                                            uint32_t, uint32_t, uint32_t, uint32_t*, char*);

/* Optimizing a corpus. */

/* Flags of tagCRPOPTIMIZEOPTIONSA.flags. */
#define SRV_OPTIMIZE_COMPRESSION 1u  /* compression and rebuildMode are given */
#define SRV_OPTIMIZE_RENUMBER 2u     /* the records get positions 1 to N */
#define SRV_OPTIMIZE_ENCIPHER 4u     /* the copy is protected by cipherType and passPhrase */
#define SRV_OPTIMIZE_EXPORTTABLE 8u  /* only the text-compression table is written */

#pragma pack(push, 1)
/* How a corpus is optimized (1036 bytes). compression: 0 none, 1 normal,
   any other value the seeded kind, whose table is kept (rebuildMode 0),
   built from the corpus's words (1) or from its words and record texts (2).
   cipherType is a corpus encryption as in tagCRPCREATEOPTIONSA. The server
   keeps no copy of the pass phrase. */
typedef struct tagCRPOPTIMIZEOPTIONSA {
  uint16_t size; /* 1036 */
  uint16_t flags;
  uint16_t reserved;
  uint16_t compression;
  uint16_t rebuildMode;
  uint16_t cipherType;
  char passPhrase[SRV_PASSPHRASE_SIZE];
} tagCRPOPTIMIZEOPTIONSA;
#pragma pack(pop)

SRV_RECORD_SIZE_CHECK(sizeof(tagCRPOPTIMIZEOPTIONSA) == 1036, "optimize options are 1036 bytes");

#ifndef ABSRV3SB_H
/* Writes a compacted copy of the open corpus into a new corpus file at
   `path` (or, with SRV_OPTIMIZE_EXPORTTABLE, its 2048-byte text-compression
   table into the file at `path`). Null options copy everything as it is.
   The copy takes its name only once it is complete: a failed or cancelled
   run leaves no file at `path`. Needs the full-access right and exclusive
   access to the corpus file; progress goes to `progress` (may be null),
   whose zero answer cancels. */
uint16_t SRV_OPTIMIZE(SRVCRP* corpus, const char* path, const tagCRPOPTIMIZEOPTIONSA* options,
                      SRV_PROGRESSPROC progress, intptr_t data, uint32_t* revisionOut,
                      char* errorBuffer);
#endif
typedef uint16_t (*PFN_SRV_OPTIMIZE)(SRVCRP*, const char*, const tagCRPOPTIMIZEOPTIONSA*,
                                     SRV_PROGRESSPROC, intptr_t, uint32_t*, char*);

#ifdef __cplusplus
}
#endif

#endif
