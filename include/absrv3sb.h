/* ABSRV3SB: the version-3 corpus server. It answers the same SRV_ entry
   points as the version-4 server, read-only, over an engine of its own that
   hosts also reach through AEMETHOD message records. Entry points that take
   a caller's error buffer take it last; the buffer holds 512 characters.
   Results are 0 for success or an error code whose text is in the buffer.

   Message records on this platform: every record starts with the head
   below; the message's own fields follow in the order of their place in
   the 16-bit record, each at its natural alignment. Pointer fields are
   pointer-width; 16-bit and 32-bit fields keep their widths. The length
   word holds the byte count of the 16-bit record (8 to 62), not sizeof. */
#ifndef ABSRV3SB_H
#define ABSRV3SB_H

#include <stddef.h>
#include <stdint.h>

#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AE_REVISION 14

/* The head of every message record. */
typedef struct tagAEMSGHEAD {
  uint16_t code;     /* the message code */
  uint16_t revision; /* AE_REVISION */
  uint16_t length;   /* the length word of the message */
  uint16_t status;   /* set to 0 by AEMETHOD; a handler may set a warning */
  void* handle;      /* the session or connection the message is sent to */
} AEMSGHEAD;

typedef uint16_t (*AEMETHODPROC)(void* record);
typedef void (*AESERVERLISTPROC)(const char* server, uint16_t count, uint32_t context);

/* 0x10: the server list (length word 20). */
typedef struct tagAEMSG_SERVERLIST {
  AEMSGHEAD head;
  AESERVERLISTPROC proc;
  uint32_t context;
} AEMSG_SERVERLIST;

/* 0x11: login (length word 30); the new session handle comes back in
   head.handle. */
typedef struct tagAEMSG_LOGIN {
  AEMSGHEAD head;
  const char* server;
  const char* user;
  const char* password;
  uint16_t one;
  AEMETHODPROC method;
} AEMSG_LOGIN;

/* 0x100: the text of the last failure (length word 18). With a null text
   the engine stores the address of its own text there. */
typedef struct tagAEMSG_LASTERROR {
  AEMSGHEAD head;
  uint16_t word;
  char* text;
} AEMSG_LASTERROR;

/* 0x110 close (length word 12) and 0x12 logout: the head alone. */

/* 0x111, 0x112 and 0x120: create, open and new shadow (length word 62). */
typedef void (*AEMASTERPROC)(void);
typedef struct tagAEMSG_CORPUSOPEN {
  AEMSGHEAD head;
  AEMASTERPROC masterProc;
  uint32_t masterContext;
  void* newHandle;
  const char* path;
  const char* application;
  uint16_t openMode;
  const char* user;
  const char* password;
  uint16_t create;
  const char* title;
  uint16_t languageNumber;
  const char* languageName;
  uint32_t languageFlags;
  uint16_t shadow;
  uint16_t masked;
} AEMSG_CORPUSOPEN;

/* 0x200: server information (length word 16). */
typedef struct tagAESERVERINFO {
  char* name;
  uint16_t one;
  uint16_t three;
  uint16_t seventeen;
  uint32_t memoryUsed;
  uint32_t virtualMemoryUsed;
} AESERVERINFO;
typedef struct tagAEMSG_SERVERINFO {
  AEMSGHEAD head;
  AESERVERINFO* info;
} AEMSG_SERVERINFO;

/* Corpus messages of fields, levels, records, resources and security,
   sent to a connection handle or to a record or resource handle made from
   one. Callers' data travel as pointers and come back unchanged to the
   caller's procedure, whose non-zero answer stops a listing. List
   messages take a start name (null, empty or (const char*)-1: from one
   end), a pattern with '?' and '*', a skip count that comes back reduced
   by the steps taken, and a direction (non-zero forward).

   A message tumbler (a record position) is bytes: a 16-bit depth, then
   that many 32-bit level values, each low byte first, from byte 2 on. A
   position holds at most AE_TUMBLER_LEVELS levels. */
#define AE_TUMBLER_LEVELS 63
#define AE_TUMBLER_SIZE(depth) (2 + 4 * (depth))
#define AE_NAME_SIZE 129   /* a name of up to 128 characters and its zero */
#define AE_PICTURE_SIZE 64 /* a field's picture and its zero */

typedef uint16_t (*AERECORDPARENTSPROC)(const void* tumbler, uint32_t levelId, void* data);
typedef uint16_t (*AEGROUPREADPROC)(void* data, const char* name, uint32_t groupId);
typedef uint16_t (*AEGROUPREADIDPROC)(void* data, uint32_t groupId);
/* type: the field type, -1 for a group */
typedef uint16_t (*AEFIELDLISTPROC)(const char* name, int16_t type, uint32_t id, int16_t index, void* data);
typedef uint16_t (*AETERMLISTPROC)(const char* term, int16_t index, void* data);
typedef uint16_t (*AERESOURCELISTPROC)(const char* name, uint16_t resourceClass, uint32_t id, int16_t index,
                                       void* data);
/* isGroup: whether the name's kind word is not 0 */
typedef uint16_t (*AESECURITYLISTPROC)(const char* name, uint16_t isGroup, int16_t index, void* data);

/* 0x402 a field's type, flags word and picture (24). */
typedef struct tagAEMSG_FIELDINFO {
  AEMSGHEAD head;
  uint32_t id;
  uint16_t type;
  uint16_t flags;
  char* picture; /* AE_PICTURE_SIZE bytes, may be null */
} AEMSG_FIELDINFO;

/* 0x403 list of fields or groups (36). */
typedef struct tagAEMSG_FIELDLIST {
  AEMSGHEAD head;
  const char* start;
  const char* pattern;
  uint16_t typeFilter; /* 0: all */
  uint16_t kind;
  int16_t skip;
  uint16_t direction;
  AEFIELDLISTPROC proc;
  void* data;
} AEMSG_FIELDLIST;

/* 0x405 name and kind word of a field or group (22). */
typedef struct tagAEMSG_FIELDNAMEGET {
  AEMSGHEAD head;
  uint32_t id;
  char* name; /* AE_NAME_SIZE bytes, may be null */
  uint16_t kind;
} AEMSG_FIELDNAMEGET;

/* 0x409 terms of a field, 0x40A references of a reference id (38). */
typedef struct tagAEMSG_TERMLIST {
  AEMSGHEAD head;
  uint32_t id;
  uint16_t unused;
  const char* start;
  const char* pattern;
  int16_t skip;
  uint16_t direction;
  AETERMLISTPROC proc;
  void* data;
} AEMSG_TERMLIST;

/* The value block of 0x40B: the field type, then the value. */
typedef struct tagAEFIELDVALUE {
  uint16_t type;
  union {
    int32_t number; /* types 2, 4 and 5 */
    double decimal; /* type 3 */
  } value;
} AEFIELDVALUE;

/* 0x40B a text parsed as a value of a field (24). */
typedef struct tagAEMSG_FIELDREADVALUE {
  AEMSGHEAD head;
  uint32_t id;
  const char* text;
  AEFIELDVALUE* value;
} AEMSG_FIELDREADVALUE;

/* 0x40C whether a text field holds a term (22). */
typedef struct tagAEMSG_FIELDTERMFIND {
  AEMSGHEAD head;
  uint32_t id;
  uint16_t unused;
  const char* term;
} AEMSG_FIELDTERMFIND;

/* 0x601 id of a level by name (20). */
typedef struct tagAEMSG_LEVELIDGET {
  AEMSGHEAD head;
  const char* name;
  uint32_t id;
} AEMSG_LEVELIDGET;

/* 0x604 name of a level (20). */
typedef struct tagAEMSG_LEVELNAMEGET {
  AEMSGHEAD head;
  char* name; /* AE_NAME_SIZE bytes */
  uint32_t id;
} AEMSG_LEVELNAMEGET;

/* 0x607 end of a record's range (20). */
typedef struct tagAEMSG_LEVELGETRANGE {
  AEMSGHEAD head;
  const void* tumbler;
  void* end; /* AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS) bytes */
} AEMSG_LEVELGETRANGE;

/* 0x700 close a record handle (14); 0x800 close a resource handle (12). */
typedef struct tagAEMSG_CLOSE {
  AEMSGHEAD head;
  uint16_t unused;
} AEMSG_CLOSE;

/* 0x702 level id, 0x709 version (also AEMSG_RECORDVERSIONGET), 0x70C
   persistent id of a record (20). */
typedef struct tagAEMSG_RECORDVALUE {
  AEMSGHEAD head;
  const void* tumbler;
  uint32_t value;
} AEMSG_RECORDVALUE;

/* 0x706 open a record (30); the status word is 1 for a record marked for
   reconciling. */
typedef struct tagAEMSG_RECORDOPEN {
  AEMSGHEAD head;
  void* record; /* out: the record handle */
  const void* tumbler;
  uint16_t mode;
  uint32_t version;
  uint32_t levelId;
} AEMSG_RECORDOPEN;

/* 0x707 a record's parent headings, level by level (24). */
typedef struct tagAEMSG_RECORDPARENTS {
  AEMSGHEAD head;
  const void* tumbler;
  AERECORDPARENTSPROC proc;
  void* data;
} AEMSG_RECORDPARENTS;

/* 0x708 read an open record's content; 0x809 read an open resource (18). */
typedef struct tagAEMSG_READ {
  AEMSGHEAD head;
  void* buffer;
  uint16_t size; /* in: room; out: bytes read */
} AEMSG_READ;

/* 0x70D the position of a record by persistent id (20). */
typedef struct tagAEMSG_RECORDIDGET {
  AEMSGHEAD head;
  void* tumbler; /* out: AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS) bytes */
  uint32_t persistentId;
} AEMSG_RECORDIDGET;

/* 0x70E and 0x713 the groups of an open record (20): proc is an
   AEGROUPREADPROC for 0x70E, an AEGROUPREADIDPROC for 0x713. */
typedef struct tagAEMSG_RECORDGROUPREAD {
  AEMSGHEAD head;
  void (*proc)(void);
  void* data;
} AEMSG_RECORDGROUPREAD;

/* 0x711 the level id of an open record (16). */
typedef struct tagAEMSG_RECORDLEVELREAD {
  AEMSGHEAD head;
  uint32_t levelId;
} AEMSG_RECORDLEVELREAD;

/* 0x802 id of a resource by name and class (22). */
typedef struct tagAEMSG_RESOURCEIDGET {
  AEMSGHEAD head;
  const char* name;
  uint16_t resourceClass;
  uint32_t id;
} AEMSG_RESOURCEIDGET;

/* 0x803 size and compression word of a resource (22). */
typedef struct tagAEMSG_RESOURCEINFO {
  AEMSGHEAD head;
  uint32_t id;
  uint32_t size;
  uint16_t compression;
} AEMSG_RESOURCEINFO;

/* 0x804 list of resources of a class (34). */
typedef struct tagAEMSG_RESOURCELIST {
  AEMSGHEAD head;
  const char* start;
  const char* pattern;
  uint16_t resourceClass;
  int16_t skip;
  uint16_t direction;
  AERESOURCELISTPROC proc;
  void* data;
} AEMSG_RESOURCELIST;

/* 0x806 name and class of a resource (22). */
typedef struct tagAEMSG_RESOURCENAMEGET {
  AEMSGHEAD head;
  uint32_t id;
  char* name; /* AE_NAME_SIZE bytes, may be null */
  uint16_t resourceClass;
} AEMSG_RESOURCENAMEGET;

/* 0x808 open a resource for reading (28): mode 0 the nearest copy with
   data, 2 the newest copy. */
typedef struct tagAEMSG_RESOURCEOPEN {
  AEMSGHEAD head;
  void* resource; /* out: the resource handle */
  uint32_t id;
  uint16_t mode;
  uint32_t version;
} AEMSG_RESOURCEOPEN;

/* 0x80B move an open resource (18): origin 0 the start, 1 the position,
   2 back from the end; the new position comes back in offset. */
typedef struct tagAEMSG_RESOURCESEEK {
  AEMSGHEAD head;
  int32_t offset;
  uint16_t origin;
} AEMSG_RESOURCESEEK;

/* 0x80C version of a resource (20). */
typedef struct tagAEMSG_RESOURCEVERSIONGET {
  AEMSGHEAD head;
  uint32_t id;
  uint32_t version;
} AEMSG_RESOURCEVERSIONGET;

/* 0x903 list of users or groups (34). */
typedef struct tagAEMSG_SECURITYNAMELIST {
  AEMSGHEAD head;
  const char* start;
  uint16_t kind;
  const char* pattern;
  int16_t skip;
  uint16_t direction;
  AESECURITYLISTPROC proc;
  void* data;
} AEMSG_SECURITYNAMELIST;

/* 0x908 the groups of a user, or the users of a group (26). */
typedef struct tagAEMSG_SECURITYMEMBERSHIP {
  AEMSGHEAD head;
  const char* name;
  uint16_t kind;
  AESECURITYLISTPROC proc;
  void* data;
} AEMSG_SECURITYMEMBERSHIP;

/* Corpus messages (0x400 to 0xB12) that the service sends. */

/* 0x401 field or group id (length word 22): kind word 1 for a group, field
   type + 2 for a field. */
typedef struct tagAEMSG_FIELDIDGET {
  AEMSGHEAD head;
  const char* name;
  uint16_t kind;
  uint32_t id; /* out */
} AEMSG_FIELDIDGET;

/* 0x602 level list (length word 32). The procedure gets the level's name,
   its id, the running index of the walk and the caller's data; non-zero
   stops the walk. */
typedef uint16_t (*AELEVELLISTPROC)(const char* name, uint32_t id, int16_t index, void* data);
typedef struct tagAEMSG_LEVELLIST {
  AEMSGHEAD head;
  const char* start;
  const char* pattern;
  int16_t skip; /* in and out: the steps not taken */
  uint16_t direction;
  AELEVELLISTPROC proc;
  void* data;
} AEMSG_LEVELLIST;

/* 0x709 record version (length word 20): the record's tumbler in message
   form. */
typedef struct tagAEMSG_RECORDVERSIONGET {
  AEMSGHEAD head;
  const void* tumbler;
  uint32_t version; /* out */
} AEMSG_RECORDVERSIONGET;

/* 0x900 global privileges (length word 26): kind 1 group, 2 user. Status
   word 1 when the corpus's default user answered for an unknown user. */
typedef struct tagAEMSG_GLOBALPRIVGET {
  AEMSGHEAD head;
  const char* name;
  uint16_t kind;
  uint32_t privileges;      /* out */
  uint32_t groupPrivileges; /* out: through the groups */
} AEMSG_GLOBALPRIVGET;

/* 0x90A user change (length word 20). Status word 0xBFFE when the
   corpus's default user was taken. */
typedef struct tagAEMSG_USERCHANGE {
  AEMSGHEAD head;
  const char* user;
  const char* password;
} AEMSG_USERCHANGE;

/* 0xB01 corpus information (length word 16). The caller clears the block
   and sets the pointers it wants. */
typedef struct tagAELANGUAGEDETAILS {
  uint8_t* charMap;       /* 256 bytes */
  char** longMonths;      /* 12 buffers */
  char** shortMonths;     /* 12 buffers */
  char* datePicture;      /* default pictures */
  char* timePicture;
  char* longPicture;
  char* doublePicture;
  void* reserved[2];
  uint8_t* charTable;     /* 256 entries of 6 bytes; 5 of each are filled */
  char* securityName2;    /* the second, first and third security names */
  char* securityName1;
  char* securityName3;
  char* defaultLevelName; /* the fourth */
} AELANGUAGEDETAILS;
typedef struct tagAECORPUSINFO {
  char* path;
  char* title;
  uint16_t access; /* 3 shared write, 2 exclusive, 1 read */
  uint8_t serial[8];
  uint32_t revision;
  uint16_t language;
  uint32_t reserved;
  AELANGUAGEDETAILS* details;
  uint16_t shadow;
  char* masterPath;
} AECORPUSINFOBLOCK;
typedef struct tagAEMSG_CORPUSINFO {
  AEMSGHEAD head;
  AECORPUSINFOBLOCK* info;
} AEMSG_CORPUSINFO;

/* 0xB02 rollback and 0xB06 transaction start (length word 14). */
typedef struct tagAEMSG_DEPTH {
  AEMSGHEAD head;
  uint16_t depth; /* out */
} AEMSG_DEPTH;

/* 0xB05 who am I (length word 18): the user name into the buffer. */
typedef struct tagAEMSG_WHOAMI {
  AEMSGHEAD head;
  char* buffer;
  uint16_t word;
} AEMSG_WHOAMI;

/* 0xB0B client data (212 bytes), 0xB0F revision (32-bit), 0xB10 corpus
   version (16-bit), 0xB11 corpus id (16 bytes): length word 16, the answer
   goes where the pointer points. 0xB09 cache refresh: the head alone. */
typedef struct tagAEMSG_CORPUSOUT {
  AEMSGHEAD head;
  void* out;
} AEMSG_CORPUSOUT;

/* Handles of the service interface. */
typedef struct tagSRV3SESSION* HSRV3SESSION;
typedef void (*SRV3_SESSIONPROC)(void);
typedef void (*SRV3_VOLUMEPROC)(uint32_t context, void* corpus);
typedef void (*SRV3_LANGUAGEPROC)(uint32_t context, const char* module);

/* The message entry of the engine. */
uint16_t AEMETHOD(void* record);

/* Starts the server for the calling task; nests. The second argument is
   not read. Returns 0, or 11 when the task cannot be set up. */
uint16_t SRV_INITIALIZE(uint32_t locale, char* reserved);
void SRV_TERMINATE(void);
uint16_t SRV_CREATESESSION(uint32_t reserved, SRV3_SESSIONPROC callback, uint32_t context,
                           HSRV3SESSION* session, char* errorBuffer);
void SRV_DESTROYSESSION(HSRV3SESSION session);
uint16_t SRV_ENUMCORPUSESONVOLUME(HSRV3SESSION session, const char* path, SRV3_VOLUMEPROC callback,
                                  uint32_t context, char* errorBuffer);
/* Not available in this server: code 6. */
uint16_t SRV_ENUMLANGUAGEMODULES(HSRV3SESSION session, SRV3_LANGUAGEPROC callback, uint32_t context,
                                 char* errorBuffer);
uint16_t SRV_GETLANGUAGEMODULEINFO(HSRV3SESSION session, const char* identifier, char* buffer,
                                   uint32_t* value1, uint16_t* value2, char* errorBuffer);
uint16_t SRV_VALIDATESESSION(HSRV3SESSION session);
void SRV_DUMPSESSION(HSRV3SESSION session);
/* Writes and removes the server's registry entry. */
uint16_t DLLREGISTERSERVER(void);
uint16_t DLLUNREGISTERSERVER(void);

/* Corpora. A corpus handle lives from SRV_OPENCORPUS to SRV_CLOSECORPUS or
   the end of its session. The master-location callback of a shadow gets
   the caller's context, what the shadow recorded of its master (null on
   the second pass), the shadow's first text and the attempt number, and
   answers 0 with a path (260 bytes) to try, or non-zero to give up the
   pass. */
typedef struct tagSRV3CORPUS* HSRV3CORPUS;
typedef struct tagSRV3PAGE* HSRV3PAGE;
typedef uint16_t (*SRV3_MASTERPROC)(uint32_t context, const void* master, const char* firstText, uint16_t attempt,
                                    char* path, char* text);
typedef void* SRV3_PROGRESSPROC;

/* Access flags of SRV_OPENCORPUS: always 0x01000000; 0x00030000 and
   0x00040000 for the built-in user's privileges 2 and 4. */
uint16_t SRV_OPENCORPUS(HSRV3SESSION session, const char* path, const void* options, uint32_t clientParameter,
                        SRV3_MASTERPROC callback, int32_t context, uint32_t* access, HSRV3CORPUS* corpus,
                        uint32_t* revision, char* errorBuffer);
void SRV_CLOSECORPUS(HSRV3CORPUS corpus);
uint16_t SRV_DESTROYCORPUS(HSRV3SESSION session, const char* path, char* errorBuffer);
uint16_t SRV_REFRESHCORPUS(HSRV3CORPUS corpus, uint32_t* revision, char* errorBuffer);
/* The records are cleared over 1678 and 1034 bytes. */
uint16_t SRV_GETOPTIONS(HSRV3CORPUS corpus, void* createOptions, void* openOptions, uint32_t* revision,
                        char* errorBuffer);
uint16_t SRV_VALIDATE(HSRV3CORPUS corpus);
void SRV_DUMP(HSRV3CORPUS corpus);
void SRV_DUMPCRP(void);
uint16_t SRV_LOGRECORD(HSRV3CORPUS corpus, uint32_t kind, const tagCRPID* record, uint32_t* revision,
                       char* errorBuffer);
uint16_t SRV_LOGPAGERECORDS(HSRV3PAGE page, uint32_t first, uint32_t count, uint32_t* revision, char* errorBuffer);

/* Records. */
uint16_t SRV_GETRECORDVERSION(HSRV3PAGE page, const tagCRPID* record, uint32_t* version, uint32_t* revision,
                              char* errorBuffer);
void SRV_CLOSERECORD(void* record, const tagCRPID* level, tagCRPID* id);

/* Entry points that change corpora refuse their work: code 6 (1 for
   SRV_CREATERECORD, 5 for SRV_REMOVEPROPERTY) and a text naming the entry. */
uint16_t SRV_CREATECORPUS(HSRV3SESSION session, const char* path, HSRV3CORPUS source, const void* options,
                          uint32_t clientParameter, uint32_t* access, HSRV3CORPUS* corpus, uint32_t* revision,
                          char* errorBuffer);
uint16_t SRV_COMMIT(HSRV3CORPUS corpus, SRV3_PROGRESSPROC progress, intptr_t data, uint32_t* revision,
                    char* errorBuffer);
uint16_t SRV_ROLLBACK(HSRV3CORPUS corpus, uint32_t* revision, char* errorBuffer);
uint16_t SRV_UPDATEINDEX(HSRV3CORPUS corpus, SRV3_PROGRESSPROC progress, intptr_t data, uint32_t* revision,
                         char* errorBuffer);
uint16_t SRV_CHANGEPASSPHRASE(HSRV3CORPUS corpus, const char* oldPhrase, const char* newPhrase, uint32_t* revision,
                              char* errorBuffer);
uint16_t SRV_PROCESSCORPUSPASSPHRASE(HSRV3CORPUS corpus, const char* phrase, void* block, char* errorBuffer);
uint16_t SRV_VALIDATECORPUSPASSPHRASE(HSRV3CORPUS corpus, const char* phrase, const void* block, char* errorBuffer);
uint16_t SRV_CONFIRM(HSRV3CORPUS corpus, uint16_t fast, SRV3_PROGRESSPROC progress, intptr_t data,
                     uint32_t* revision, char* errorBuffer);
uint16_t SRV_OPTIMIZE(HSRV3CORPUS corpus, const char* path, void* options, SRV3_PROGRESSPROC progress,
                      intptr_t data, uint32_t* revision, char* errorBuffer);
uint16_t SRV_RECONCILESHADOW(HSRV3CORPUS corpus, const void* options, uint32_t data, SRV3_PROGRESSPROC progress,
                             intptr_t progressData, uint32_t* revision, char* errorBuffer);
uint16_t SRV_RECONCILERECORD(HSRV3PAGE page, const void* options, uint32_t data, uint32_t position, uint32_t a,
                             uint32_t b, uint32_t c, uint32_t* revision, char* errorBuffer);
uint16_t SRV_REMOVEPROPERTY(HSRV3CORPUS corpus, const tagCRPID* object, uint16_t scope, const char* name,
                            uint32_t* revision, char* errorBuffer);
uint16_t SRV_WRITEPROPERTY(HSRV3CORPUS corpus, const tagCRPID* object, uint16_t scope, const char* name,
                           const void* value, uint32_t size, uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETCONTROLFILEPATHS(HSRV3CORPUS corpus, char* controlBase, char* lockBase, uint32_t* revision,
                                 char* errorBuffer);
uint16_t SRV_SETCONTROLFILEPATHS(HSRV3CORPUS corpus, const char* controlBase, const char* lockBase,
                                 uint32_t* revision, char* errorBuffer);
uint16_t SRV_REMOVEITEM(HSRV3CORPUS corpus, uint16_t type, const char* name, tagCRPID* id, uint32_t* revision,
                        char* errorBuffer);
uint16_t SRV_RENAMEITEM(HSRV3CORPUS corpus, uint16_t type, const char* oldName, const char* newName,
                        uint32_t* revision, char* errorBuffer);
uint16_t SRV_CREATERECORD(HSRV3CORPUS corpus, HSRV3PAGE page, const tagCRPID* place, const tagCRPID* newId,
                          uint32_t* position, void** record, uint32_t* revision, char* errorBuffer);
uint16_t SRV_DESTROYRECORD(HSRV3CORPUS corpus, HSRV3PAGE page, const tagCRPID* id, uint32_t* revision,
                           char* errorBuffer);
uint16_t SRV_OPENRECORD(HSRV3CORPUS corpus, HSRV3PAGE page, const tagCRPID* id, void** record, uint32_t* revision,
                        char* errorBuffer);
uint16_t SRV_WRITERECORD(void* record, const void* text, uint32_t length, uint32_t* revision, char* errorBuffer);
uint16_t SRV_CREATEOBJECT(HSRV3CORPUS corpus, const char* type, const char* name, const tagCRPID* id,
                          tagCRPID* idOut, void** object, uint32_t* revision, char* errorBuffer);
uint16_t SRV_DESTROYOBJECT(HSRV3CORPUS corpus, const char* type, const char* name, uint32_t* revision,
                           char* errorBuffer);
uint16_t SRV_RENAMEOBJECT(HSRV3CORPUS corpus, const char* type, const char* oldName, const char* newName,
                          uint32_t* revision, char* errorBuffer);
uint16_t SRV_WRITEOBJECT(void* object, const void* buffer, uint32_t count, uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDPARASTYLE(HSRV3CORPUS corpus, const char* name, void* style, void* para, void* chr,
                          const tagCRPID* unused, tagCRPID* idOut, uint32_t* revision, char* errorBuffer);
uint16_t SRV_WRITEPARASTYLE(HSRV3CORPUS corpus, const tagCRPID* id, void* style, void* para, void* chr,
                            uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDLEVEL(HSRV3CORPUS corpus, const char* name, const char* beforeName, void* style, void* para,
                      void* chr, uint32_t unused, tagCRPID* idOut, uint16_t* depth, uint32_t* revision,
                      char* errorBuffer);
uint16_t SRV_WRITELEVEL(HSRV3CORPUS corpus, const tagCRPID* id, void* style, void* para, void* chr,
                        uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDITEM(HSRV3CORPUS corpus, uint16_t type, const char* name, const tagCRPID* unused, tagCRPID* idOut,
                     uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDFIELD(HSRV3CORPUS corpus, const char* name, uint16_t type, uint16_t flags, void* chr,
                      uint16_t attribute, const tagCRPID* unused, tagCRPID* idOut, uint32_t* revision,
                      char* errorBuffer);
uint16_t SRV_WRITEFIELD(HSRV3CORPUS corpus, const tagCRPID* id, void* chr, uint16_t attribute, uint32_t* revision,
                        char* errorBuffer);
uint16_t SRV_ADDSTYLE(HSRV3CORPUS corpus, uint16_t kind, const char* name, void* chr, const tagCRPID* unused,
                      tagCRPID* idOut, uint32_t* revision, char* errorBuffer);
uint16_t SRV_WRITESTYLE(HSRV3CORPUS corpus, uint16_t kind, const tagCRPID* id, void* chr, uint32_t* revision,
                        char* errorBuffer);

typedef uint16_t (*PFN_AEMETHOD)(void*);
typedef uint16_t (*PFN_SRV3_INITIALIZE)(uint32_t, char*);
typedef void (*PFN_SRV3_TERMINATE)(void);
typedef uint16_t (*PFN_SRV3_CREATESESSION)(uint32_t, SRV3_SESSIONPROC, uint32_t, HSRV3SESSION*, char*);
typedef void (*PFN_SRV3_DESTROYSESSION)(HSRV3SESSION);
typedef uint16_t (*PFN_SRV3_ENUMCORPUSESONVOLUME)(HSRV3SESSION, const char*, SRV3_VOLUMEPROC, uint32_t, char*);
typedef uint16_t (*PFN_SRV3_ENUMLANGUAGEMODULES)(HSRV3SESSION, SRV3_LANGUAGEPROC, uint32_t, char*);
typedef uint16_t (*PFN_SRV3_GETLANGUAGEMODULEINFO)(HSRV3SESSION, const char*, char*, uint32_t*, uint16_t*, char*);
typedef uint16_t (*PFN_SRV3_VALIDATESESSION)(HSRV3SESSION);
typedef void (*PFN_SRV3_DUMPSESSION)(HSRV3SESSION);
typedef uint16_t (*PFN_SRV3_OPENCORPUS)(HSRV3SESSION, const char*, const void*, uint32_t, SRV3_MASTERPROC, int32_t,
                                        uint32_t*, HSRV3CORPUS*, uint32_t*, char*);
typedef void (*PFN_SRV3_CLOSECORPUS)(HSRV3CORPUS);
typedef uint16_t (*PFN_SRV3_DESTROYCORPUS)(HSRV3SESSION, const char*, char*);
typedef uint16_t (*PFN_SRV3_REFRESHCORPUS)(HSRV3CORPUS, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETOPTIONS)(HSRV3CORPUS, void*, void*, uint32_t*, char*);

/* Set messages. The result sets of queries: a set handle begins with a
   copy of the connection handle it was made on, so that set messages reach
   the same corpus manager; the messages below are sent to a set handle
   (0xA03 to the connection). Tumblers are message tumblers; positions
   count from 0.

   A query travels as a stack of nodes in postfix order (operands before
   the operator that combines them), linked through next. The engine reads
   code, value and text, and writes each node's count back (the records,
   or with a level the level parts, its result holds). A caller's own node
   records may carry more after count. */
typedef struct tagaeQueryNode {
  struct tagaeQueryNode* next;
  uint16_t code;   /* the node code */
  uint32_t value;  /* field id, level id; proximity: distance (low 16 bits),
                      nodes of the operand expression (high 16 bits) */
  char* text;      /* term text, field name or word list; may be null */
  uint16_t textLength;
  uint32_t count;  /* out */
} tagaeQueryNode;

/* The progress procedure of a query: called now and then while the query
   is evaluated, after the counts so far were written into the stack. A
   non-zero answer stops the evaluation; storing a stack into *changed
   (and its level into *changedLevel) hands in a changed query, which is
   evaluated from its first changed node on. */
typedef int16_t (*AESETQUERYPROC)(tagaeQueryNode* current, tagaeQueryNode** changed, uint32_t* changedLevel,
                                  intptr_t data);

/* 0xA03 set create (length word 34): the query evaluated, with the level
   (0: none) whose parts the counts count; query is replaced when the
   procedure hands in a change. The interval is in milliseconds between
   calls of the procedure. */
typedef struct tagAEMSG_SETCREATE {
  AEMSGHEAD head;
  void* set; /* out: the new set handle */
  uint32_t level;
  tagaeQueryNode* query;
  AESETQUERYPROC proc;
  uint16_t interval;
  intptr_t data;
} AEMSG_SETCREATE;

/* 0xA00 add and 0xA10 remove the members of source at positions first to
   first + count - 1 (first 0 and count 0xFFFFFFFF: all of them) to or
   from the set (length word 24). */
typedef struct tagAEMSG_SETADD {
  AEMSGHEAD head;
  void* source;
  uint32_t first;
  uint32_t count;
} AEMSG_SETADD;

/* 0xA01 add the children, 0xA04 all descendants of a record, those that
   filter (a set or null) holds (length word 24). */
typedef struct tagAEMSG_SETCHILDRENADD {
  AEMSGHEAD head;
  void* filter;
  const void* tumbler;
  uint32_t added; /* out */
} AEMSG_SETCHILDRENADD;

/* 0xA02 whether a record shows children in a set (length word 26): state
   0 a record of the deepest level or not listed, 1 the member after it in
   the set is deeper, 2 it is not. The set looked in is set, or the
   addressed set when set is null. */
typedef struct tagAEMSG_SETCHILDRENINFO {
  AEMSGHEAD head;
  void* hits;
  const void* tumbler;
  uint16_t state; /* out */
  void* set;
} AEMSG_SETCHILDRENINFO;

/* 0xA05 remove a record's descendants (16), 0xA07 the members from a
   record to the end of its range (20), 0xA0F remove and 0xA11 add one
   record (20): its position in the set. */
typedef struct tagAEMSG_SETRECORD {
  AEMSGHEAD head;
  const void* tumbler;
  uint32_t value; /* out: the count or the position */
} AEMSG_SETRECORD;

/* 0xA06 set destroy (12): the head alone. */

/* 0xA08 the level set, the filter's records (filter a set or null), 0xA12
   parts, 0xA13 part headings, 0xA14 part ranges of the hits set at a level
   (length word 20): the addressed set's members are replaced. */
typedef struct tagAEMSG_SETLEVEL {
  AEMSGHEAD head;
  void* other;
  uint32_t level;
} AEMSG_SETLEVEL;

/* 0xA09 the nearest member from a position that both sets hold (length
   word 30): its position here and in the other set; direction non-zero
   forward. */
typedef struct tagAEMSG_SETMATCHFIND {
  AEMSGHEAD head;
  void* other;
  uint32_t position;
  uint32_t found; /* out */
  uint32_t* otherPosition;
  uint16_t direction;
} AEMSG_SETMATCHFIND;

/* 0xA0A the number of members (16). */
typedef struct tagAEMSG_SETORDER {
  AEMSGHEAD head;
  uint32_t count; /* out */
} AEMSG_SETORDER;

/* 0xA0B the member at a position into a message tumbler of
   AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS) bytes (20). */
typedef struct tagAEMSG_SETRECORDIDGET {
  AEMSGHEAD head;
  uint32_t position;
  void* tumbler;
} AEMSG_SETRECORDIDGET;

/* 0xA0D the member at a position located in the other set (26): result 0
   it is there at otherPosition, 1 otherPosition holds the next greater
   member, -1 every member there is smaller. */
typedef struct tagAEMSG_SETRECORDMAP {
  AEMSGHEAD head;
  void* other;
  uint32_t position;
  uint32_t otherPosition; /* out */
  int16_t result;         /* out */
} AEMSG_SETRECORDMAP;

/* 0xA0E a record's position (24), the relation as in 0xA0D into *result. */
typedef struct tagAEMSG_SETRECORDNUMBERGET {
  AEMSGHEAD head;
  const void* tumbler;
  uint32_t position; /* out */
  int16_t* result;
} AEMSG_SETRECORDNUMBERGET;

/* Queries: the query map and the query driver. */

/* The query map: one call per node of a binder's query, in postfix order,
   until the procedure answers 0. kind is 0 for an error node (text: what
   is wrong), 1 for an operand, 2 for an operator; arity is 2, 1 or 0; text
   is the node in query form ("cat", "&", "[Chapter]", "/5"); count is the
   records the node's result held when the query ran (all bits set before
   that). */
struct tagSRV3BINDER;
typedef uint16_t (*SRV3_QUERYMAPPROC)(intptr_t clientData, uint16_t kind, uint32_t arity, const char* text,
                                      uint32_t count);
/* The running asynchronous query's nodes when there is one, else those of
   the binder's current query; the corpus revision goes to *revision. Can be
   called from inside a query callback. */
uint16_t SRV_ENUMQUERYMAP(struct tagSRV3BINDER* binder, SRV3_QUERYMAPPROC callback, intptr_t clientData,
                          uint32_t* revision, char* errorBuffer);
typedef uint16_t (*PFN_SRV3_ENUMQUERYMAP)(struct tagSRV3BINDER*, SRV3_QUERYMAPPROC, intptr_t, uint32_t*, char*);

/* Binders, pages, page records and navigation. A binder is one query over
   an open corpus and the pages through which a caller looks at the corpus
   under it; each page is an ordered list of records (its view) defined by a
   page description. A binder lives until SRV_DESTROYBINDER or the closing
   of its corpus; a page until SRV_REMOVEPAGE or its binder's end.
   Positions are 0-based. Every entry below but SRV_GETPAGEPARTITION,
   SRV_TAGCHILDREN and SRV_LOCKPAGERECORDS refuses to run (code 1) while a
   query of the task calls its caller back. */
typedef struct tagSRV3BINDER* HSRV3BINDER;

/* The page callback: code 2 (values 0, 0) the page's view changed; code 3
   (values 0, -1) the query changed, so the page's partitions, hit counts,
   excerpts and highlights must be read again. */
typedef void (*SRV3_PAGEPROC)(intptr_t clientData, HSRV3PAGE page, int32_t code, int32_t value1, int32_t value2);
/* The query callback: code 0 the evaluation ended with `value` hits (called
   again while it answers 1; 0 accepts the result, anything else rejects
   it), 1 more of the query was evaluated, 2 a time slice passed (-1
   cancels), 3 the query's partition changed (`value` points to its 16-byte
   id). */
typedef int16_t (*SRV3_QUERYPROC)(intptr_t clientData, int32_t code, intptr_t value);
/* The record callback of SRV_READPAGERECORDS: one piece of a record's
   stream; answers non-zero to go on. */
typedef uint16_t (*SRV3_RECORDPROC)(intptr_t clientData, const tagCRPID* record, const void* data, uint32_t size);
/* SRV_ENUMPARENTS: one parent heading, the first 32 bits of `level` its
   level id; answers non-zero to go on. */
typedef uint16_t (*SRV3_PARENTPROC)(intptr_t clientData, const tagCRPID* parent, const tagCRPID* level,
                                    const char* heading, uint16_t length);

/* SRV_GETCOUNT: the first word is not written. */
typedef struct tagSRV3COUNTS {
  uint16_t size;
  uint32_t viewRecords;     /* records in the page's view */
  uint32_t hits;            /* records the query matched */
  uint32_t pagePartitions;  /* the page's partitions, or the view count */
  uint32_t queryPartitions; /* the query's partitions, or the hit count */
  uint32_t tagged;          /* records tagged on the page */
  uint32_t reserved[3];     /* 0 */
} SRV3COUNTS;

/* SRV_GETLOCATION: numbers are 1-based; states 0 before, 1 at or inside, 2
   after the one numbered. The first word is not written. */
typedef struct tagSRV3LOCATION {
  uint16_t size;
  uint32_t hitNumber;
  uint16_t hitState;
  uint32_t pagePartition;
  uint16_t pagePartitionState;
  uint32_t queryPartition;
  uint16_t queryPartitionState;
} SRV3LOCATION;

/* Page descriptions: "[include: items]" groups, each item a bracketed
   keyword; a missing or empty description is
   "[include: [universe][tag][fulltext][highlight]]". */
uint16_t SRV_CREATEBINDER(HSRV3CORPUS corpus, const char* query, uint16_t pageCount,
                          const char* const* descriptions, SRV3_PAGEPROC callback, intptr_t clientData,
                          HSRV3PAGE* pages, HSRV3BINDER* binder, uint32_t* revision, char* errorBuffer);
void SRV_DESTROYBINDER(HSRV3BINDER binder);
uint16_t SRV_CHANGEPAGE(HSRV3PAGE page, const char* description, uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDPAGE(HSRV3BINDER binder, const char* description, HSRV3PAGE* page, uint32_t* revision,
                     char* errorBuffer);
uint16_t SRV_REMOVEPAGE(HSRV3PAGE page, uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETPAGEDESCRIPTION(HSRV3PAGE page, char* buffer, uint16_t size, uint32_t* revision,
                                char* errorBuffer);
/* Without a callback the query is evaluated at once; with one see
   SRV3_QUERYPROC. */
uint16_t SRV_CHANGEQUERY(HSRV3BINDER binder, const char* query, SRV3_QUERYPROC callback, intptr_t clientData,
                         uint32_t* revision, char* errorBuffer);
/* Asynchronous queries are not available in this server: SRV_BEGINASYNCQUERY
   fails with code 1, the other two with code 1 for want of a running one. */
uint16_t SRV_BEGINASYNCQUERY(HSRV3BINDER binder, const char* query, SRV3_QUERYPROC callback, intptr_t clientData,
                             uint32_t* revision, char* errorBuffer);
uint16_t SRV_UPDATEASYNCQUERY(HSRV3BINDER binder, const char* query, uint32_t* revision, char* errorBuffer);
uint16_t SRV_ENDASYNCQUERY(HSRV3BINDER binder, int16_t cancel, uint32_t* revision, char* errorBuffer);
/* The fourth argument is not read. */
uint16_t SRV_READPAGERECORDS(HSRV3PAGE page, uint32_t first, uint32_t count, int32_t unused,
                             SRV3_RECORDPROC callback, intptr_t clientData, uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETCOUNT(HSRV3PAGE page, SRV3COUNTS* counts, uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETRECORDID(HSRV3PAGE page, uint32_t position, tagCRPID* record, uint32_t* revision,
                         char* errorBuffer);
/* Relations: 0 the record stands at the position, -1 it would stand after
   it, 1 before it. */
uint16_t SRV_FINDRECORDBYID(HSRV3PAGE page, const tagCRPID* record, uint32_t* position, int16_t* relation,
                            uint32_t* revision, char* errorBuffer);
uint16_t SRV_MAPRECORD(HSRV3PAGE page, uint32_t position, HSRV3PAGE other, uint32_t* otherPosition,
                       int16_t* relation, uint32_t* revision, char* errorBuffer);
/* Modes: 0 a page partition, 1 a query partition, 2 a hit, 3 the first hit
   of a query partition; `number` is 1-based. */
uint16_t SRV_FINDLOCATION(HSRV3PAGE page, uint16_t mode, uint32_t number, uint32_t* position, int16_t* relation,
                          uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETLOCATION(HSRV3PAGE page, uint32_t position, SRV3LOCATION* location, uint32_t* revision,
                         char* errorBuffer);
uint16_t SRV_GETPAGEPARTITION(HSRV3PAGE page, tagCRPID* partition, uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETPAGEPARTITIONRANGE(HSRV3PAGE page, const tagCRPID* record, uint32_t* first, uint32_t* count,
                                   uint32_t* revision, char* errorBuffer);
uint16_t SRV_ADDCHILDREN(HSRV3PAGE page, uint32_t position, int16_t descendants, uint32_t* revision,
                         char* errorBuffer);
uint16_t SRV_REMOVECHILDREN(HSRV3PAGE page, uint32_t position, uint32_t* revision, char* errorBuffer);
/* Not available in this server: code 6. */
uint16_t SRV_TAGCHILDREN(HSRV3PAGE page, uint32_t ordinal, uint16_t tag, uint32_t* revision, char* errorBuffer);
uint16_t SRV_TAGRECORD(HSRV3PAGE page, int16_t tag, uint32_t first, uint32_t count, uint32_t* revision,
                       char* errorBuffer);
/* Not available in this server: code 6. */
uint16_t SRV_LOCKPAGERECORDS(HSRV3PAGE page, uint32_t first, uint32_t count, uint32_t* revision,
                             char* errorBuffer);
uint16_t SRV_ENUMPARENTS(HSRV3PAGE page, const tagCRPID* record, SRV3_PARENTPROC callback, intptr_t clientData,
                         uint32_t* revision, char* errorBuffer);

typedef uint16_t (*PFN_SRV3_CREATEBINDER)(HSRV3CORPUS, const char*, uint16_t, const char* const*, SRV3_PAGEPROC,
                                          intptr_t, HSRV3PAGE*, HSRV3BINDER*, uint32_t*, char*);
typedef void (*PFN_SRV3_DESTROYBINDER)(HSRV3BINDER);
typedef uint16_t (*PFN_SRV3_CHANGEPAGE)(HSRV3PAGE, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_ADDPAGE)(HSRV3BINDER, const char*, HSRV3PAGE*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_REMOVEPAGE)(HSRV3PAGE, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETPAGEDESCRIPTION)(HSRV3PAGE, char*, uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_CHANGEQUERY)(HSRV3BINDER, const char*, SRV3_QUERYPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_BEGINASYNCQUERY)(HSRV3BINDER, const char*, SRV3_QUERYPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_UPDATEASYNCQUERY)(HSRV3BINDER, const char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_ENDASYNCQUERY)(HSRV3BINDER, int16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READPAGERECORDS)(HSRV3PAGE, uint32_t, uint32_t, int32_t, SRV3_RECORDPROC, intptr_t,
                                             uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETCOUNT)(HSRV3PAGE, SRV3COUNTS*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETRECORDID)(HSRV3PAGE, uint32_t, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_FINDRECORDBYID)(HSRV3PAGE, const tagCRPID*, uint32_t*, int16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_MAPRECORD)(HSRV3PAGE, uint32_t, HSRV3PAGE, uint32_t*, int16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_FINDLOCATION)(HSRV3PAGE, uint16_t, uint32_t, uint32_t*, int16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETLOCATION)(HSRV3PAGE, uint32_t, SRV3LOCATION*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETPAGEPARTITION)(HSRV3PAGE, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETPAGEPARTITIONRANGE)(HSRV3PAGE, const tagCRPID*, uint32_t*, uint32_t*, uint32_t*,
                                                   char*);
typedef uint16_t (*PFN_SRV3_ADDCHILDREN)(HSRV3PAGE, uint32_t, int16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_REMOVECHILDREN)(HSRV3PAGE, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_TAGCHILDREN)(HSRV3PAGE, uint32_t, uint16_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_TAGRECORD)(HSRV3PAGE, int16_t, uint32_t, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_LOCKPAGERECORDS)(HSRV3PAGE, uint32_t, uint32_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_ENUMPARENTS)(HSRV3PAGE, const tagCRPID*, SRV3_PARENTPROC, intptr_t, uint32_t*, char*);

/* File version, information, properties, schema, objects, iteration and
   find, dump. */

/* The corpus version of a corpus file (0x300, 0x30B or 0x400), or an error
   code (4169 not a corpus file, 4170 another format version). The path is
   opened as given; a locator prefix "<...>" is skipped. */
uint16_t SRV_GETFILEVERSION(uint32_t reserved, const char* path, char* errorBuffer);

/* The information record of SRV_GETINFO (SRV3_INFO_SIZE bytes, little-endian):
   6 the corpus version (16-bit); 8 the corpus id (16 bytes); 24 the default
   partition (a tagCRPID: the level id, then zeros); 40 the corpus path; 552
   a shadow's master path (empty for no shadow); 1064 the "Revision Date"
   resource (128 bytes); 1192, 1194 0; 1198 1 when the user holds every
   global privilege of its own; 1202 empty; 1330 the locale 0 (32-bit); 1334
   the code page 1252. Other bytes are left as they are. */
#define SRV3_INFO_SIZE 1336
#define SRV3_INFO_PATH_SIZE 512
uint16_t SRV_GETINFO(HSRV3CORPUS corpus, void* info, uint32_t* revision, char* errorBuffer);
/* Keeps the level (the first part of partition) as the corpus's default
   partition and writes its depth as "DefaultPartition" under the corpus's
   registry key. The third argument is not read. */
uint16_t SRV_SETINFO(HSRV3CORPUS corpus, const tagCRPID* partition, uint32_t unused, char* errorBuffer);

/* Properties. Object type 0 (the corpus): "TTL", "ATH", "SBJ", "ABS",
   "CMM", "QRY" (texts, their terminator counted in the size) and "TPG" (16
   bytes); the property asked for comes first, then the others in that
   order. Object type 1: "HND", the object's class name. Code 2 when there
   is no such property. */
typedef void (*SRV3_PROPERTYPROC)(intptr_t context, const tagCRPID* object, uint16_t type, const char* name,
                                  const void* value, uint32_t size);
uint16_t SRV_READPROPERTY(HSRV3CORPUS corpus, const tagCRPID* object, uint16_t type, const char* name,
                          SRV3_PROPERTYPROC callback, intptr_t context, uint32_t* revision, char* errorBuffer);

/* Schema records: a style record (20 bytes: 16-bit size 20, 16-bit kind, a
   tagCRPID), a paragraph record (238 bytes) and a character record (60
   bytes), each with its size in its first 16-bit word, set by the caller.
   Name buffers hold SRV3_NAME_SIZE bytes. */
#define SRV3_STYLE_SIZE 20
#define SRV3_PARA_SIZE 238
#define SRV3_CHARA_SIZE 60
#define SRV3_NAME_SIZE 129
uint16_t SRV_READLEVELNAME(HSRV3CORPUS corpus, const char* name, tagCRPID* id, uint16_t* depth, void* style,
                           void* para, void* chr, uint32_t* revision, char* errorBuffer);
uint16_t SRV_READLEVELDEPTH(HSRV3CORPUS corpus, uint16_t depth, char* name, tagCRPID* id, void* style, void* para,
                            void* chr, uint32_t* revision, char* errorBuffer);
uint16_t SRV_READLEVEL(HSRV3CORPUS corpus, const tagCRPID* id, char* name, uint16_t* depth, void* style, void* para,
                       void* chr, uint32_t* revision, char* errorBuffer);
/* Field flags from the engine's flags word: 1 when its bit 0x4 is clear, 2
   when 0x8 is set, 4 when 0x1 is clear, 8 when 0x2 is set. chr may be null. */
uint16_t SRV_READFIELDNAME(HSRV3CORPUS corpus, const char* name, tagCRPID* id, uint16_t* type, uint16_t* flags,
                           void* chr, uint16_t* spare, uint32_t* revision, char* errorBuffer);
uint16_t SRV_READFIELD(HSRV3CORPUS corpus, const tagCRPID* id, char* name, uint16_t* type, uint16_t* flags,
                       void* chr, uint16_t* spare, uint32_t* revision, char* errorBuffer);
/* No picture strings: the text is empty and the count 1. */
uint16_t SRV_GETFIELDPICTURES(HSRV3CORPUS corpus, uint16_t type, char* text, uint16_t size, uint16_t* count,
                              void* further, char* errorBuffer);
/* Item types: 7 a group, 8 and 9 named items; any other gives id 0. */
uint16_t SRV_GETITEMID(HSRV3CORPUS corpus, uint16_t type, const char* name, tagCRPID* id, uint32_t* revision,
                       char* errorBuffer);
uint16_t SRV_GETITEMNAME(HSRV3CORPUS corpus, uint16_t type, const tagCRPID* id, char* name, uint32_t* revision,
                         char* errorBuffer);
uint16_t SRV_READPARASTYLENAME(HSRV3CORPUS corpus, const char* name, tagCRPID* id, void* style, void* para,
                               void* chr, uint32_t* revision, char* errorBuffer);
uint16_t SRV_READPARASTYLE(HSRV3CORPUS corpus, const tagCRPID* id, char* name, void* style, void* para, void* chr,
                           uint32_t* revision, char* errorBuffer);
/* Style types: 1 a highlighter, 2 character styles of type 2, any other
   the remaining character styles. */
uint16_t SRV_READSTYLENAME(HSRV3CORPUS corpus, uint16_t type, const char* name, tagCRPID* id, void* chr,
                           uint32_t* revision, char* errorBuffer);
uint16_t SRV_READSTYLE(HSRV3CORPUS corpus, uint16_t type, const tagCRPID* id, char* name, void* chr,
                       uint32_t* revision, char* errorBuffer);

/* Objects. The objects "Header" and "Footer" of the class "Page Layout",
   once looked up with SRV_GETOBJECTID, read as their content converted into
   the record stream (offset 0 only); other objects read as stored. An
   object handle lives from SRV_OPENOBJECT to SRV_CLOSEOBJECT or the close of
   its corpus. Flag 0x2 (for writing) is refused. */
#define SRV3_OPEN_WRITE 0x2
uint16_t SRV_GETOBJECTID(HSRV3CORPUS corpus, const char* className, const char* name, tagCRPID* id,
                         uint32_t* revision, char* errorBuffer);
uint16_t SRV_GETOBJECTNAME(HSRV3CORPUS corpus, const tagCRPID* id, char* className, char* name, uint32_t* revision,
                           char* errorBuffer);
uint16_t SRV_OPENOBJECT(HSRV3CORPUS corpus, const tagCRPID* id, uint16_t flags, uint32_t* size, void** object,
                        uint32_t* revision, char* errorBuffer);
uint16_t SRV_READOBJECT(void* object, void* buffer, uint32_t size, uint32_t offset, uint32_t* length,
                        uint32_t* revision, char* errorBuffer);
void SRV_CLOSEOBJECT(void* object);

/* Iteration: the callback gets the caller's data, the item's flags (1 the
   engine's first index, 2 and 4 the two ends of the walk) and its name, and
   answers non-zero to go on. Item types: */
#define SRV3_ITER_HIGHLIGHTERS 1
#define SRV3_ITER_CHARSTYLES2 2
#define SRV3_ITER_CHARSTYLES 3
#define SRV3_ITER_PARASTYLES 4
#define SRV3_ITER_LEVELS 5
#define SRV3_ITER_FIELDS 6
#define SRV3_ITER_GROUPS 7
#define SRV3_ITER_ITEMS8 8
#define SRV3_ITER_ITEMS9 9
#define SRV3_ITER_FIELDTERMS 0x1001   /* qualifier: the field's name */
#define SRV3_ITER_TEXTTERMS 0x1002
#define SRV3_ITER_OBJECTS 0x1003      /* qualifier: the class name */
#define SRV3_ITER_HIGHLIGHTTERMS 0x1004
#define SRV3_ITER_PROPERTIES 0x1005   /* qualifier: "kind p0:p1:p2:p3" */
#define SRV3_ITER_REFERENCES 0x1007   /* qualifier: the level's name */
typedef int16_t (*SRV3_ITERATEPROC)(intptr_t userData, uint16_t flags, const char* name);
uint16_t SRV_ITERATE(HSRV3CORPUS corpus, uint16_t type, const char* qualifier, const char* pattern,
                     const char* start, int16_t count, uint16_t direction, SRV3_ITERATEPROC callback,
                     intptr_t userData, uint32_t* revision, char* errorBuffer);
/* The first record of the page that carries the destination (item type 9)
   or bookmark (any other type) number in the id's first part. */
uint16_t SRV_FIND(HSRV3PAGE page, uint16_t type, const tagCRPID* id, uint32_t* position, uint16_t* outcome,
                  uint32_t* revision, char* errorBuffer);

/* 0xB12 corpus dump (length word 26): section flags, detail level 0 to 4,
   and the procedure that gets the caller's data and each line. */
typedef void (*AEDUMPPROC)(void* data, const char* line);
typedef struct tagAEMSG_CORPUSDUMP {
  AEMSGHEAD head;
  uint32_t sections;
  uint8_t detail;
  AEDUMPPROC proc;
  void* data;
} AEMSG_CORPUSDUMP;

typedef uint16_t (*PFN_SRV3_GETFILEVERSION)(uint32_t, const char*, char*);
typedef uint16_t (*PFN_SRV3_GETINFO)(HSRV3CORPUS, void*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_SETINFO)(HSRV3CORPUS, const tagCRPID*, uint32_t, char*);
typedef uint16_t (*PFN_SRV3_READPROPERTY)(HSRV3CORPUS, const tagCRPID*, uint16_t, const char*, SRV3_PROPERTYPROC,
                                          intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READLEVELNAME)(HSRV3CORPUS, const char*, tagCRPID*, uint16_t*, void*, void*, void*,
                                           uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READLEVELDEPTH)(HSRV3CORPUS, uint16_t, char*, tagCRPID*, void*, void*, void*, uint32_t*,
                                            char*);
typedef uint16_t (*PFN_SRV3_READLEVEL)(HSRV3CORPUS, const tagCRPID*, char*, uint16_t*, void*, void*, void*,
                                       uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READFIELDNAME)(HSRV3CORPUS, const char*, tagCRPID*, uint16_t*, uint16_t*, void*,
                                           uint16_t*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READFIELD)(HSRV3CORPUS, const tagCRPID*, char*, uint16_t*, uint16_t*, void*, uint16_t*,
                                       uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETFIELDPICTURES)(HSRV3CORPUS, uint16_t, char*, uint16_t, uint16_t*, void*, char*);
typedef uint16_t (*PFN_SRV3_GETITEMID)(HSRV3CORPUS, uint16_t, const char*, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETITEMNAME)(HSRV3CORPUS, uint16_t, const tagCRPID*, char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READPARASTYLENAME)(HSRV3CORPUS, const char*, tagCRPID*, void*, void*, void*, uint32_t*,
                                               char*);
typedef uint16_t (*PFN_SRV3_READPARASTYLE)(HSRV3CORPUS, const tagCRPID*, char*, void*, void*, void*, uint32_t*,
                                           char*);
typedef uint16_t (*PFN_SRV3_READSTYLENAME)(HSRV3CORPUS, uint16_t, const char*, tagCRPID*, void*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READSTYLE)(HSRV3CORPUS, uint16_t, const tagCRPID*, char*, void*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETOBJECTID)(HSRV3CORPUS, const char*, const char*, tagCRPID*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_GETOBJECTNAME)(HSRV3CORPUS, const tagCRPID*, char*, char*, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_OPENOBJECT)(HSRV3CORPUS, const tagCRPID*, uint16_t, uint32_t*, void**, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_READOBJECT)(void*, void*, uint32_t, uint32_t, uint32_t*, uint32_t*, char*);
typedef void (*PFN_SRV3_CLOSEOBJECT)(void*);
typedef uint16_t (*PFN_SRV3_ITERATE)(HSRV3CORPUS, uint16_t, const char*, const char*, const char*, int16_t, uint16_t,
                                     SRV3_ITERATEPROC, intptr_t, uint32_t*, char*);
typedef uint16_t (*PFN_SRV3_FIND)(HSRV3PAGE, uint16_t, const tagCRPID*, uint32_t*, uint16_t*, uint32_t*, char*);

#ifdef __cplusplus
}
#endif

#endif
