/* CRPFLT4S: the filter library. A host begins a tool session, installs its
   log and status callbacks, logs messages and reads the text of the last
   Failure; conversion tools receive the records below and read their
   options through the reader table.

   Results are 16-bit signed: 0 success, -901 to -919 the library's errors
   (their texts are strings 901 to 919 of the language library "Flt", the
   locale code and "4s"). Write-code procedures answer 0 handled, 101 not
   allowed here, 104 data missing, 105 length missing, 107 not handled; a
   negative answer stops the run.

   Texts are zero-terminated 8-bit strings (code page 1252). Every pointer,
   handle and pointer-carrying value is pointer-width; the records keep their
   field order and their size words. The layouts below are for LP64 and are
   checked at compile time at the end of this header. */
#ifndef CRPFLT_H
#define CRPFLT_H

#include <stddef.h>
#include <stdint.h>

#include "crpflt_tokens.h" /* the token codes */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---------------------------------------------------- */

#define CRPFLT_OK 0
#define CRPFLT_ERR_NOTREGISTERED (-901) /* tool not registered; not found */
#define CRPFLT_ERR_INPUT (-902)         /* input cannot be opened; no file name */
#define CRPFLT_ERR_OUTPUT (-903)        /* output cannot be made or written */
#define CRPFLT_ERR_NOMEMORY (-904)      /* out of memory */
#define CRPFLT_ERR_STOPPED (-906)       /* the status callback answered 0 */
#define CRPFLT_ERR_NOWRITER (-908)      /* no writer or no output */
#define CRPFLT_ERR_ARGUMENT (-910)      /* missing argument; no text */
#define CRPFLT_ERR_NOTOOL (-913)        /* tool not found or cannot be loaded */
#define CRPFLT_ERR_NOLANGUAGE (-918)    /* language library not found */

/* Answers of write-code procedures. */
#define CRPFLT_WC_HANDLED 0
#define CRPFLT_WC_NOTALLOWED 101
#define CRPFLT_WC_NODATA 104
#define CRPFLT_WC_NOLENGTH 105
#define CRPFLT_WC_NOTHANDLED 107

/* Severities of messages as the log callback receives them. */
#define CRPFLT_SEV_PLAIN 0     /* a plain text line or a message without a level */
#define CRPFLT_SEV_FAILURE 1
#define CRPFLT_SEV_ERROR 2
#define CRPFLT_SEV_WARNING 3
#define CRPFLT_SEV_NOTICE 4
#define CRPFLT_SEV_DEBUG 5
#define CRPFLT_SEV_NEWFILE 100 /* the line is the path of a new input file */

/* Size of the main error buffer that CRPFLT_GETERRORA returns. */
#define CRPFLT_ERRORBUFFER_SIZE 1536
/* Size of one log line, terminator included. */
#define CRPFLT_LOGLINE_SIZE 1024

/* ---- Registry keys --------------------------------------------------- */

/* An open key of the registration database. The value 1 is the classes
   root, which is the root of the database; other keys are made by the
   library and checked against its table of open keys. */
typedef struct CRPFLT_KEY_* CRPFLT_HKEY;
#define CRPFLT_HKEY_CLASSES_ROOT ((CRPFLT_HKEY)(uintptr_t)1)

/* ---- Token stream ---------------------------------------------------- */

/* A token code, 1000 to 1148. */
typedef uint16_t TFCODE;

/* The procedure every token travels through. A token's length is
   pointer-width, since some tokens carry a pointer in it. */
typedef int16_t (*PFN_CRPFLT_WRITECODE)(void* instance, TFCODE code, void* data, uintptr_t length);

/* ---- Callbacks of the host ------------------------------------------- */

/* Receives each log line; severity as above. */
typedef void (*PFN_CRPFLT_LOGCALLBACK)(uintptr_t context, const char* line, int16_t severity);

/* Progress of a conversion; answering 0 asks it to stop. */
typedef int16_t (*PFN_CRPFLT_STATUSCALLBACK)(uintptr_t context, int16_t totalPercent, int16_t filePercent,
                                             const char* newFileName, const char* positionText);

/* ---- Input positions ------------------------------------------------- */

#define CRPFLT_POSINFO_SIZE 42

#define CRPFLT_POS_NONE 0
#define CRPFLT_POS_TEXT 1     /* text is the position text */
#define CRPFLT_POS_TEMPLATE 2 /* text is a template: %F %P %L %C %I %O %R %% */
#define CRPFLT_POS_LINECOL 3
#define CRPFLT_POS_OFFSET 4
#define CRPFLT_POS_RECORD 5

/* The input position a reader reports. size is 42. */
typedef struct tagFLTPOSINFO {
  uint16_t size;        /*  0 */
  uint16_t kind;        /*  2 */
  const char* fileName; /*  8: path of the input file, or null */
  uint32_t line;        /* 16 */
  uint32_t column;      /* 20 */
  uint32_t record;      /* 24 */
  uint32_t item;        /* 28 */
  const char* text;     /* 32: position text (kind 1) or template (kind 2) */
  uint32_t reserved1;   /* 40 */
  uint32_t offset;      /* 44 */
  uint32_t reserved2;   /* 48 */
  uint16_t percent;     /* 52: 0 to 100; above 100: unknown */
} tagFLTPOSINFO;

/* ---- Tool sessions --------------------------------------------------- */

typedef void* CRPFLT_HINSTANCE;

struct tagTOOLSESSION;
typedef int16_t (*PFN_CRPFLT_LOGMESSAGE)(struct tagTOOLSESSION* session, tagFLTPOSINFO* position,
                                          const char* message, uintptr_t value1, uintptr_t value2);

/* The tool session. Its address is the handle that hosts and tools hold;
   tools read its first fields. Made zero-filled by CRPFLT_BEGINTOOLSESSION. */
typedef struct tagTOOLSESSION {
  uint16_t reserved0;                  /*   0 */
  uintptr_t callerData;                /*   8: first argument of CRPFLT_BEGINTOOLSESSION */
  PFN_CRPFLT_LOGMESSAGE logMessage;    /*  16: CRPFLT_LOGMESSAGEA */
  CRPFLT_HINSTANCE language;           /*  24: the language library */
  PFN_CRPFLT_WRITECODE messageWriteCode; /* 32: collects message text */
  void* messageInstance;               /*  40: the session while a log callback is installed, else null */
  uint32_t reserved1;                  /*  48 */
  CRPFLT_HINSTANCE library;            /*  56: the filter library itself */
  const void* projectData;             /*  64: the caller's project record, or null */
  uint8_t reserved2[6];                /*  72 */
  CRPFLT_HKEY toolsRoot;               /*  80: key under which tools are registered */
  uint16_t fileListFlags;              /*  88 */
  void* logObject;                     /*  96: owned by the library */
  uint8_t reserved3[12];               /* 104 */
  PFN_CRPFLT_LOGCALLBACK logCallback;  /* 120 */
  uintptr_t logContext;                /* 128 */
  PFN_CRPFLT_STATUSCALLBACK statusCallback; /* 136 */
  uintptr_t statusContext;             /* 144 */
  int16_t writerError;                 /* 152: error word of the message writer */
  void* messageWriter;                 /* 160: owned by the library */
} tagTOOLSESSION, TOOLSESSION;

/* ---- Option readers -------------------------------------------------- */

#define CRPFLT_OPTREAD_SIZE 22

struct tagFLTOPTREAD;
/* The reader table's procedures; each takes the table first. Sizes count
   bytes including the terminator. */
typedef int16_t (*PFN_CRPFLT_OPTGETINT)(struct tagFLTOPTREAD* table, const char* key, int16_t def);
typedef int16_t (*PFN_CRPFLT_OPTGETSTR)(struct tagFLTOPTREAD* table, const char* key, const char* def,
                                        char* buffer, uint16_t size);
typedef int16_t (*PFN_CRPFLT_OPTFINDSECTION)(struct tagFLTOPTREAD* table, const char* section);
typedef int16_t (*PFN_CRPFLT_OPTGETNEXTENTRY)(struct tagFLTOPTREAD* table, char* key, char* value,
                                              uint16_t size);
typedef int16_t (*PFN_CRPFLT_OPTGETSECTIONSTR)(struct tagFLTOPTREAD* table, const char* section,
                                               const char* key, const char* def, char* buffer,
                                               uint16_t size);

/* The table every option reader begins with; the pointer handed to a tool
   is the table and the reader at once. size is 22. */
typedef struct tagFLTOPTREAD {
  uint16_t size;                             /*  0 */
  PFN_CRPFLT_OPTGETINT GetInt;               /*  8: CRPFLT_OPTGETINTA */
  PFN_CRPFLT_OPTGETSTR GetStr;               /* 16: CRPFLT_OPTGETSTRA */
  PFN_CRPFLT_OPTFINDSECTION FindSection;     /* 24: CRPFLT_OPTFINDSECTIONA */
  PFN_CRPFLT_OPTGETNEXTENTRY GetNextEntry;   /* 32: CRPFLT_OPTGETNEXTENTRYA */
  PFN_CRPFLT_OPTGETSECTIONSTR GetSectionStr; /* 40: CRPFLT_OPTGETSECTIONSTRA */
} tagFLTOPTREAD;

/* ---- File streams ---------------------------------------------------- */

/* The stream a tool receives instead of a file name when it asks for its
   input or output as a stream. An object whose first field is its table of
   operations, in this slot order; the owner ends it with Release. Read and
   Write answer the bytes moved (0 on failure or at the end); Seek takes
   origin 0 from the start, 1 from the current position, any other value
   from the end, and answers the new position or -1; SetSize ends the file
   at the current position (0, or -1); GetSize answers the size or -1;
   GetError a text naming the file, message header and all, owned by the
   stream and valid until the next GetError or Release. */
#ifdef __cplusplus
struct IABStream {
  virtual void Release() = 0;
  virtual uint16_t Read(void* buffer, uint16_t count) = 0;
  virtual uint16_t Write(const void* buffer, uint16_t count) = 0;
  virtual int32_t Seek(int16_t offset, uint16_t origin) = 0;
  virtual int16_t SetSize() = 0;
  virtual int32_t GetSize() = 0;
  virtual const char* GetError() = 0;

 protected:
  ~IABStream() = default;
};
#else
typedef struct IABStream IABStream;
typedef struct IABStreamVtbl {
  void (*Release)(IABStream* self);
  uint16_t (*Read)(IABStream* self, void* buffer, uint16_t count);
  uint16_t (*Write)(IABStream* self, const void* buffer, uint16_t count);
  int32_t (*Seek)(IABStream* self, int16_t offset, uint16_t origin);
  int16_t (*SetSize)(IABStream* self);
  int32_t (*GetSize)(IABStream* self);
  const char* (*GetError)(IABStream* self);
} IABStreamVtbl;
struct IABStream {
  const IABStreamVtbl* vtbl;
};
#endif

/* ---- Entry points ---------------------------------------------------- */

/* The library's definitions of its entry points are visible outside it; its
   export list then decides which of them it exports. */
#if defined(__GNUC__)
#define CRPFLT_API __attribute__((visibility("default")))
#else
#define CRPFLT_API
#endif

/* Begins a tool session. rootKey 0: the tools root is
   "Software\Arbor\4s\Tools" under the classes root, made when missing;
   otherwise rootKey itself. localeId 0: the user's language. On failure
   *session is null; -918 when no language library loads. */
CRPFLT_API int16_t CRPFLT_BEGINTOOLSESSION(uintptr_t callerData, CRPFLT_HKEY rootKey, uint32_t localeId,
                                tagTOOLSESSION** session);
/* Ends a tool session; null is ignored. */
CRPFLT_API void CRPFLT_ENDTOOLSESSION(tagTOOLSESSION* session);
/* Replaces the log callback; a null callback only removes the old one. */
CRPFLT_API int16_t CRPFLT_REGISTERLOGCALLBACKA(tagTOOLSESSION* session, PFN_CRPFLT_LOGCALLBACK callback,
                                    uintptr_t context);
/* Keeps the status callback for the filter sessions begun later. */
CRPFLT_API int16_t CRPFLT_REGISTERSTATUSCALLBACKA(tagTOOLSESSION* session, PFN_CRPFLT_STATUSCALLBACK callback,
                                       uintptr_t context);
/* Logs a message text, "@" header and all. value1 and value2 are its
   arguments: with flag "I" a text pointer or a number each, with "F" the
   inserts %1 and %2. A null session or one without a log callback keeps
   only a Failure, in the main error buffer. */
CRPFLT_API int16_t CRPFLT_LOGMESSAGEA(tagTOOLSESSION* session, tagFLTPOSINFO* position, const char* message,
                           uintptr_t value1, uintptr_t value2);
/* The text of the calling task's last Failure, or "Error, No message set". */
CRPFLT_API const char* CRPFLT_GETERRORA(void);

/* Option readers over a tool's registered options (its subkey "Options";
   toolKey may be 0) and an option string ("{Options: key=value; ...}"),
   the string's entries first. Null when there is no source at all. */
CRPFLT_API tagFLTOPTREAD* CRPFLT_OPENPARSEOPTA(CRPFLT_HKEY toolKey, const char* options);
/* Destroys a reader of any kind; null is ignored. */
CRPFLT_API void CRPFLT_CLOSEPARSEOPT(tagFLTOPTREAD* table);
CRPFLT_API int16_t CRPFLT_OPTGETINTA(tagFLTOPTREAD* table, const char* key, int16_t def);
CRPFLT_API int16_t CRPFLT_OPTGETSTRA(tagFLTOPTREAD* table, const char* key, const char* def, char* buffer,
                          uint16_t size);
CRPFLT_API int16_t CRPFLT_OPTFINDSECTIONA(tagFLTOPTREAD* table, const char* section);
CRPFLT_API int16_t CRPFLT_OPTGETNEXTENTRYA(tagFLTOPTREAD* table, char* key, char* value, uint16_t size);
/* Reachable through the table only; not exported. */
CRPFLT_API int16_t CRPFLT_OPTGETSECTIONSTRA(tagFLTOPTREAD* table, const char* section, const char* key,
                                 const char* def, char* buffer, uint16_t size);

/* Function types, for hosts that load the library at run time. */
typedef int16_t (*PFN_CRPFLT_BEGINTOOLSESSION)(uintptr_t, CRPFLT_HKEY, uint32_t, tagTOOLSESSION**);
typedef void (*PFN_CRPFLT_ENDTOOLSESSION)(tagTOOLSESSION*);
typedef int16_t (*PFN_CRPFLT_REGISTERLOGCALLBACKA)(tagTOOLSESSION*, PFN_CRPFLT_LOGCALLBACK, uintptr_t);
typedef int16_t (*PFN_CRPFLT_REGISTERSTATUSCALLBACKA)(tagTOOLSESSION*, PFN_CRPFLT_STATUSCALLBACK,
                                                      uintptr_t);
typedef PFN_CRPFLT_LOGMESSAGE PFN_CRPFLT_LOGMESSAGEA;
typedef const char* (*PFN_CRPFLT_GETERRORA)(void);
typedef tagFLTOPTREAD* (*PFN_CRPFLT_OPENPARSEOPTA)(CRPFLT_HKEY, const char*);
typedef void (*PFN_CRPFLT_CLOSEPARSEOPT)(tagFLTOPTREAD*);
typedef PFN_CRPFLT_OPTGETINT PFN_CRPFLT_OPTGETINTA;
typedef PFN_CRPFLT_OPTGETSTR PFN_CRPFLT_OPTGETSTRA;
typedef PFN_CRPFLT_OPTFINDSECTION PFN_CRPFLT_OPTFINDSECTIONA;
typedef PFN_CRPFLT_OPTGETNEXTENTRY PFN_CRPFLT_OPTGETNEXTENTRYA;

/* ---- Tools: registration, loading, option writers, lists, detection -- */

/* Tool types: the first level of a tool's key under the tools root. */
#define CRPFLT_TYPE_READER "FromFlt"
#define CRPFLT_TYPE_WRITER "ToFlt"
#define CRPFLT_TYPE_CHAIN "ChainFlt"

/* The version every tool's Init receives. */
#define CRPFLT_TOOL_VERSION 1025

/* Sizes of the information blocks as their size words give them. */
#define CRPFLT_READERINFO_SIZE 20
#define CRPFLT_WRITERINFO_SIZE 24
#define CRPFLT_CHAININFO_SIZE 14

/* Codes the library sends to a reader's callback procedure. */
#define CRPFLT_CB_POSINFO 2001     /* fill in the tagFLTPOSINFO given as data */
#define CRPFLT_CB_OUTPUTOPEN 2003  /* the output was opened; data is its name */
#define CRPFLT_CB_OUTPUTCLOSE 2004 /* the output is being closed */
#define CRPFLT_CB_RESEND 2005      /* send the definitions again */

/* The filter session a tool works in; its layout is given with the
   filter session entries. */
struct tagFLTSESSION;

typedef int16_t (*PFN_CRPFLT_TOOLCLEANUP)(void* instance);
/* Parses one input (a file name, or an IABStream in mode 1) and sends its
   tokens to writeCode(writeInstance, ...). */
typedef int16_t (*PFN_CRPFLT_TOOLPARSE)(void* instance, void* input, PFN_CRPFLT_WRITECODE writeCode,
                                        void* writeInstance);
typedef int16_t (*PFN_CRPFLT_TOOLCALLBACK)(void* instance, uint16_t code, void* data, uintptr_t length);
/* Opens the output (a file name, or an IABStream in mode 1). */
typedef int16_t (*PFN_CRPFLT_TOOLOPEN)(void* instance, void* output);
typedef int16_t (*PFN_CRPFLT_TOOLCLOSE)(void* instance);

/* The block a reader fills in during Init. The library zeroes it and sets
   size to 20 first. */
typedef struct tagFLTREADERINFO {
  uint16_t size;                    /*  0: 20 */
  void* instance;                   /*  8: passed back to every procedure */
  PFN_CRPFLT_TOOLCLEANUP cleanup;   /* 16: or null */
  PFN_CRPFLT_TOOLPARSE parse;       /* 24 */
  uint16_t mode;                    /* 32: 0 parse takes a file name, 1 a read stream */
  PFN_CRPFLT_TOOLCALLBACK callback; /* 40: or null */
} tagFLTREADERINFO;

/* The block a writer fills in; size 24. */
typedef struct tagFLTWRITERINFO {
  uint16_t size;                  /*  0: 24 */
  void* instance;                 /*  8 */
  PFN_CRPFLT_TOOLCLEANUP cleanup; /* 16: or null */
  PFN_CRPFLT_TOOLOPEN open;       /* 24: or null */
  uint16_t mode;                  /* 32: 0 open takes a file name, 1 a write stream */
  PFN_CRPFLT_WRITECODE writeCode; /* 40 */
  PFN_CRPFLT_TOOLCLOSE close;     /* 48: or null */
} tagFLTWRITERINFO;

/* The block a chain filter fills in; size 14. */
typedef struct tagFLTCHAININFO {
  uint16_t size;                  /*  0: 14 */
  void* instance;                 /*  8 */
  PFN_CRPFLT_TOOLCLEANUP cleanup; /* 16: or null */
  PFN_CRPFLT_WRITECODE writeCode; /* 24 */
} tagFLTCHAININFO;

/* The entry "Init" of a tool; a non-zero answer refuses the tool. */
typedef int16_t (*PFN_CRPFLT_READERINIT)(uint16_t version, struct tagFLTSESSION* session,
                                         tagFLTOPTREAD* options, const char* toolName,
                                         tagFLTREADERINFO* info);
typedef int16_t (*PFN_CRPFLT_WRITERINIT)(uint16_t version, struct tagFLTSESSION* session,
                                         tagFLTOPTREAD* options, const char* toolName,
                                         tagFLTWRITERINFO* info);
typedef int16_t (*PFN_CRPFLT_CHAININIT)(uint16_t version, struct tagFLTSESSION* session,
                                        tagFLTOPTREAD* options, const char* toolName,
                                        PFN_CRPFLT_WRITECODE nextWriteCode, void* nextInstance,
                                        tagFLTCHAININFO* info);
/* A reader's entry "IsMyFile": 0 not its file, 1 its file, other undecided. */
typedef int16_t (*PFN_CRPFLT_ISMYFILE)(tagTOOLSESSION* session, tagFLTOPTREAD* options,
                                       const char* fileName);

/* One tool a tool library registers. A displayName or patterns value below
   65536 is a string id of the language library, not a text. */
typedef struct tagFLTTOOLDESC {
  uint32_t reserved;       /*  0: not read */
  const char* type;        /*  8: "FromFlt", "ToFlt" or "ChainFlt" */
  const char* name;        /* 16: "Main::Sub" registers a sub-tool */
  const char* postfix;     /* 24: null: the name; "": none */
  const char* displayName; /* 32: text or string id */
  const char* patterns;    /* 40: text, string id, or null */
  const char* options;     /* 48: "{...}" option string, the name of an option file, or null */
  const char* moreOptions; /* 56: option string or null */
} tagFLTTOOLDESC;
#define CRPFLT_STRINGID(id) ((const char*)(uintptr_t)(uint16_t)(id))

typedef int16_t (*PFN_CRPFLT_REGISTERTOOLSA)(tagTOOLSESSION* session, uint16_t flags,
                                             const char* moduleFileName, uint16_t reserved,
                                             uint16_t count, const tagFLTTOOLDESC* descriptors);
/* The registration entry every tool library exports as "ArborTools_RegisterA". */
typedef int16_t (*PFN_ARBORTOOLS_REGISTERA)(tagTOOLSESSION* session, uint16_t flags,
                                            const char* moduleFileName,
                                            PFN_CRPFLT_REGISTERTOOLSA registerTools);

/* The option writer table: an option writer begins with it, and each
   procedure takes it first. size is 14. */
#define CRPFLT_OPTWRITE_SIZE 14
struct tagFLTOPTWRITE;
typedef int16_t (*PFN_CRPFLT_OPTWRITESECTION)(struct tagFLTOPTWRITE* table, const char* section,
                                              uint16_t replace);
typedef int16_t (*PFN_CRPFLT_OPTWRITEENTRY)(struct tagFLTOPTWRITE* table, const char* key,
                                            const char* value);
typedef int16_t (*PFN_CRPFLT_OPTWRITEINT)(struct tagFLTOPTWRITE* table, const char* key, int16_t value);
typedef struct tagFLTOPTWRITE {
  uint16_t size;                           /*  0: 14 */
  PFN_CRPFLT_OPTWRITESECTION WriteSection; /*  8: CRPFLT_OPTWRITESECTIONA */
  PFN_CRPFLT_OPTWRITEENTRY WriteEntry;     /* 16: CRPFLT_OPTWRITEENTRYA */
  PFN_CRPFLT_OPTWRITEINT WriteInt;         /* 24: CRPFLT_OPTWRITEINTA */
} tagFLTOPTWRITE;

/* Bit of CRPFLT_CREATETOOLLISTA's selection: an entry for all files first. */
#define CRPFLT_LIST_ALLFILES 0x20000000u

/* The tool's key: type\name under the tools root (a null or empty name:
   the type's key). Registry results, 0 success. */
CRPFLT_API int32_t CRPFLT_REGOPENKEYA(tagTOOLSESSION* session, const char* type, const char* name,
                                      CRPFLT_HKEY* key);
CRPFLT_API int32_t CRPFLT_REGCREATEKEYA(tagTOOLSESSION* session, const char* type, const char* name,
                                        CRPFLT_HKEY* key);
/* Removes the tool's key with everything below it. */
CRPFLT_API int32_t CRPFLT_UNREGISTERTOOLA(tagTOOLSESSION* session, const char* type, const char* name);
/* The tool's display name into buffer (128 bytes): its "NameIDS" text, else
   "Name", else the name itself; -901 (the name) when it is not registered. */
CRPFLT_API int16_t CRPFLT_GETDESCRIPTIVENAMEA(tagTOOLSESSION* session, const char* type, const char* name,
                                              char* buffer);
/* Binds entry ("Init", "IsMyFile") of a registered tool: its library is
   loaded and *procedure is type + postfix + "_" + entry. With key non-null
   the tool's key stays open for the caller, who closes it. 0, or -913 with
   the reason logged. The library is freed with CRPFLT_FREETOOLLIBRARY. */
CRPFLT_API int16_t CRPFLT_LOADTOOLA(tagTOOLSESSION* session, const char* type, const char* name,
                                    const char* entry, CRPFLT_HINSTANCE* library, void** procedure,
                                    CRPFLT_HKEY* key);
/* Releases a library that CRPFLT_LOADTOOLA handed out (the filter library's
   own handle and null are ignored). */
CRPFLT_API void CRPFLT_FREETOOLLIBRARY(tagTOOLSESSION* session, CRPFLT_HINSTANCE library);
/* Closes a key of the registry layer that an entry handed out. */
CRPFLT_API int32_t CRPFLT_REGCLOSEKEY(CRPFLT_HKEY key);

/* Registers count descriptors in order; 0. */
CRPFLT_API int16_t CRPFLT_REGISTERTOOLSA(tagTOOLSESSION* session, uint16_t flags, const char* moduleFileName,
                                         uint16_t reserved, uint16_t count,
                                         const tagFLTTOOLDESC* descriptors);
/* The filter library's own registration entry: registers nothing. */
CRPFLT_API int16_t ArborTools_RegisterA(tagTOOLSESSION* session, uint16_t flags, const char* moduleFileName,
                                        PFN_CRPFLT_REGISTERTOOLSA registerTools);
/* Calls the registration entry of every tool library matching pattern (null:
   "*.so" beside the filter library) that is new or changed since it was
   last seen. Libraries load only from the filter library's own directory,
   and only when no other user can write to it; $ARBOR_TOOLS_ALLOW (file
   names separated by ':') narrows them further. session null: one of its
   own for the run. */
CRPFLT_API void CRPFLT_AUTOREGISTERTOOLSA(tagTOOLSESSION* session, uint16_t flags, const char* pattern);
/* Lists the registered tools of a type. selection: low word the value that
   valueName must have (0 also takes tools without it), high word bits
   (CRPFLT_LIST_ALLFILES). Each output may be null. names and displayNames
   are null-ended arrays; filter is pairs "name (patterns)\0patterns\0"
   ended by one more zero. 0, or -913 when the type has no key. */
CRPFLT_API int16_t CRPFLT_CREATETOOLLISTA(tagTOOLSESSION* session, const char* type, const char* valueName,
                                          uint32_t selection, char*** names, char*** displayNames,
                                          char** filter, uint16_t* count);
CRPFLT_API void CRPFLT_DESTROYTOOLLISTA(char** names, char** displayNames, char* filter);
/* Shortens the null-ended candidate list of reader names in place to the
   readers that may take fileName; 0. */
CRPFLT_API int16_t CRPFLT_AUTODETECTBYELIMINATIONA(tagTOOLSESSION* session, const char* fileName,
                                                   char** candidates);

/* Option writers. -910 for a null table. The section and entry writers are
   reachable through the table only; not exported. */
CRPFLT_API int16_t CRPFLT_OPTWRITESECTIONA(tagFLTOPTWRITE* table, const char* section, uint16_t replace);
CRPFLT_API int16_t CRPFLT_OPTWRITEENTRYA(tagFLTOPTWRITE* table, const char* key, const char* value);
/* Writes value as a signed decimal through the table's entry writer. */
CRPFLT_API int16_t CRPFLT_OPTWRITEINTA(tagFLTOPTWRITE* table, const char* key, int16_t value);

typedef int32_t (*PFN_CRPFLT_REGOPENKEYA)(tagTOOLSESSION*, const char*, const char*, CRPFLT_HKEY*);
typedef PFN_CRPFLT_REGOPENKEYA PFN_CRPFLT_REGCREATEKEYA;
typedef int32_t (*PFN_CRPFLT_UNREGISTERTOOLA)(tagTOOLSESSION*, const char*, const char*);
typedef int16_t (*PFN_CRPFLT_GETDESCRIPTIVENAMEA)(tagTOOLSESSION*, const char*, const char*, char*);
typedef int16_t (*PFN_CRPFLT_LOADTOOLA)(tagTOOLSESSION*, const char*, const char*, const char*,
                                        CRPFLT_HINSTANCE*, void**, CRPFLT_HKEY*);
typedef void (*PFN_CRPFLT_FREETOOLLIBRARY)(tagTOOLSESSION*, CRPFLT_HINSTANCE);
typedef int32_t (*PFN_CRPFLT_REGCLOSEKEY)(CRPFLT_HKEY);
typedef void (*PFN_CRPFLT_AUTOREGISTERTOOLSA)(tagTOOLSESSION*, uint16_t, const char*);
typedef int16_t (*PFN_CRPFLT_CREATETOOLLISTA)(tagTOOLSESSION*, const char*, const char*, uint32_t, char***,
                                              char***, char**, uint16_t*);
typedef void (*PFN_CRPFLT_DESTROYTOOLLISTA)(char**, char**, char*);
typedef int16_t (*PFN_CRPFLT_AUTODETECTBYELIMINATIONA)(tagTOOLSESSION*, const char*, char**);
typedef PFN_CRPFLT_OPTWRITEINT PFN_CRPFLT_OPTWRITEINTA;

/* ---- File streams: entry points ---------------------------------------- */

/* A stream on a file created for reading and writing (an existing file is
   emptied; no one else may open it meanwhile), or on an existing file opened
   for reading that others may read too. Paths are native, or DOS paths that
   map through the drive map. The session's language library gives the
   stream's error text. Null when the file does not open. */
CRPFLT_API IABStream* FltCreateFileStream(tagTOOLSESSION* session, const char* path);
CRPFLT_API IABStream* FltOpenReadFileStream(tagTOOLSESSION* session, const char* path);
typedef IABStream* (*PFN_FltCreateFileStream)(tagTOOLSESSION*, const char*);
typedef IABStream* (*PFN_FltOpenReadFileStream)(tagTOOLSESSION*, const char*);

/* ---- Layout checks --------------------------------------------------- */

#if defined(__cplusplus)
#define CRPFLT_CHECK(cond, what) static_assert(cond, what)
#else
#define CRPFLT_CHECK(cond, what) _Static_assert(cond, what)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, fileName) == 8, "tagFLTPOSINFO.fileName");
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, line) == 16, "tagFLTPOSINFO.line");
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, item) == 28, "tagFLTPOSINFO.item");
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, text) == 32, "tagFLTPOSINFO.text");
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, offset) == 44, "tagFLTPOSINFO.offset");
CRPFLT_CHECK(offsetof(tagFLTPOSINFO, percent) == 52, "tagFLTPOSINFO.percent");
CRPFLT_CHECK(sizeof(tagFLTPOSINFO) == 56, "tagFLTPOSINFO size");

CRPFLT_CHECK(offsetof(tagTOOLSESSION, callerData) == 8, "tagTOOLSESSION.callerData");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, logMessage) == 16, "tagTOOLSESSION.logMessage");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, language) == 24, "tagTOOLSESSION.language");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, messageWriteCode) == 32, "tagTOOLSESSION.messageWriteCode");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, messageInstance) == 40, "tagTOOLSESSION.messageInstance");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, library) == 56, "tagTOOLSESSION.library");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, projectData) == 64, "tagTOOLSESSION.projectData");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, toolsRoot) == 80, "tagTOOLSESSION.toolsRoot");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, fileListFlags) == 88, "tagTOOLSESSION.fileListFlags");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, logObject) == 96, "tagTOOLSESSION.logObject");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, logCallback) == 120, "tagTOOLSESSION.logCallback");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, logContext) == 128, "tagTOOLSESSION.logContext");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, statusCallback) == 136, "tagTOOLSESSION.statusCallback");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, statusContext) == 144, "tagTOOLSESSION.statusContext");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, writerError) == 152, "tagTOOLSESSION.writerError");
CRPFLT_CHECK(offsetof(tagTOOLSESSION, messageWriter) == 160, "tagTOOLSESSION.messageWriter");
CRPFLT_CHECK(sizeof(tagTOOLSESSION) == 168, "tagTOOLSESSION size");

CRPFLT_CHECK(offsetof(tagFLTOPTREAD, GetInt) == 8, "tagFLTOPTREAD.GetInt");
CRPFLT_CHECK(offsetof(tagFLTOPTREAD, GetStr) == 16, "tagFLTOPTREAD.GetStr");
CRPFLT_CHECK(offsetof(tagFLTOPTREAD, FindSection) == 24, "tagFLTOPTREAD.FindSection");
CRPFLT_CHECK(offsetof(tagFLTOPTREAD, GetNextEntry) == 32, "tagFLTOPTREAD.GetNextEntry");
CRPFLT_CHECK(offsetof(tagFLTOPTREAD, GetSectionStr) == 40, "tagFLTOPTREAD.GetSectionStr");
CRPFLT_CHECK(sizeof(tagFLTOPTREAD) == 48, "tagFLTOPTREAD size");
CRPFLT_CHECK(offsetof(tagFLTREADERINFO, instance) == 8, "tagFLTREADERINFO.instance");
CRPFLT_CHECK(offsetof(tagFLTREADERINFO, cleanup) == 16, "tagFLTREADERINFO.cleanup");
CRPFLT_CHECK(offsetof(tagFLTREADERINFO, parse) == 24, "tagFLTREADERINFO.parse");
CRPFLT_CHECK(offsetof(tagFLTREADERINFO, mode) == 32, "tagFLTREADERINFO.mode");
CRPFLT_CHECK(offsetof(tagFLTREADERINFO, callback) == 40, "tagFLTREADERINFO.callback");
CRPFLT_CHECK(sizeof(tagFLTREADERINFO) == 48, "tagFLTREADERINFO size");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, instance) == 8, "tagFLTWRITERINFO.instance");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, cleanup) == 16, "tagFLTWRITERINFO.cleanup");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, open) == 24, "tagFLTWRITERINFO.open");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, mode) == 32, "tagFLTWRITERINFO.mode");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, writeCode) == 40, "tagFLTWRITERINFO.writeCode");
CRPFLT_CHECK(offsetof(tagFLTWRITERINFO, close) == 48, "tagFLTWRITERINFO.close");
CRPFLT_CHECK(sizeof(tagFLTWRITERINFO) == 56, "tagFLTWRITERINFO size");
CRPFLT_CHECK(offsetof(tagFLTCHAININFO, instance) == 8, "tagFLTCHAININFO.instance");
CRPFLT_CHECK(offsetof(tagFLTCHAININFO, cleanup) == 16, "tagFLTCHAININFO.cleanup");
CRPFLT_CHECK(offsetof(tagFLTCHAININFO, writeCode) == 24, "tagFLTCHAININFO.writeCode");
CRPFLT_CHECK(sizeof(tagFLTCHAININFO) == 32, "tagFLTCHAININFO size");
CRPFLT_CHECK(offsetof(tagFLTTOOLDESC, type) == 8, "tagFLTTOOLDESC.type");
CRPFLT_CHECK(offsetof(tagFLTTOOLDESC, moreOptions) == 56, "tagFLTTOOLDESC.moreOptions");
CRPFLT_CHECK(sizeof(tagFLTTOOLDESC) == 64, "tagFLTTOOLDESC size");
CRPFLT_CHECK(offsetof(tagFLTOPTWRITE, WriteSection) == 8, "tagFLTOPTWRITE.WriteSection");
CRPFLT_CHECK(offsetof(tagFLTOPTWRITE, WriteEntry) == 16, "tagFLTOPTWRITE.WriteEntry");
CRPFLT_CHECK(offsetof(tagFLTOPTWRITE, WriteInt) == 24, "tagFLTOPTWRITE.WriteInt");
CRPFLT_CHECK(sizeof(tagFLTOPTWRITE) == 32, "tagFLTOPTWRITE size");
#endif

#undef CRPFLT_CHECK

/* ---- Filter sessions, conversions and token payloads ----------------- */

/* The filter session record. Its address is the handle callers hold and
   the session argument every tool receives; tools read these first fields.
   Everything after them is the library's own. */
typedef struct tagFLTSESSION {
  uint16_t version;                 /*  0: 1025 */
  tagTOOLSESSION* toolSession;      /*  8 */
  CRPFLT_HINSTANCE language;        /* 16: the tool session's language library */
  CRPFLT_HINSTANCE language2;       /* 24: the same handle again */
  PFN_CRPFLT_WRITECODE finalWriteCode; /* 32: CRPFLTFINALWRITECODE; its instance is the session */
  tagFLTOPTREAD* writerOptions;     /* 40: the writer's option reader, or null */
  tagFLTOPTREAD* readerOptions;     /* 48: the option reader of the reader now parsing, or null */
  int16_t outputPart;               /* 56: -1 before the first open, then 0, 1, ... */
  int16_t parseDepth;               /* 58: -1 while no reader parses; 0 a file; 1 an included file */
  int16_t (*logMessage)(struct tagFLTSESSION* session, tagFLTPOSINFO* position, const char* message,
                        uintptr_t value1, uintptr_t value2); /* 64: CRPFLT_FLTLOGMESSAGEA */
  struct tagFLTSESSION* logInstance; /* 72: the session itself */
} tagFLTSESSION, FLTSESSION;

/* An opaque loaded reader (CRPFLT_LOADFROMFILTERA). */
typedef struct FLTFROMFLT_ FLTFROMFLT;

/* Bit of a file list entry's flags: the name is relative to the list's
   directory. */
#define CRPFLT_ENTRY_RELATIVE 0x0001

typedef struct tagFLTFILELISTENTRY {
  uint16_t flags;                        /*  0 */
  uint16_t reserved;                     /*  2: not read */
  const char* fileName;                  /*  8 */
  const char* readerName;                /* 16: the FromFlt tool for this file */
  const char* readerOptions;             /* 24: option source text, or null */
  const struct tagFLTFILELISTENTRY* next; /* 32: or null */
} tagFLTFILELISTENTRY;

typedef struct tagFLTFILELIST {
  uint16_t reserved;                 /*  0: not read */
  uint16_t flags;                    /*  2: the tool session's file-list flags while it runs */
  const char* directory;             /*  8: put before relative names, or null */
  const tagFLTFILELISTENTRY* first;  /* 16: or null */
} tagFLTFILELIST;

/* What one conversion step writes. Fields before outputName are not read. */
typedef struct tagFLTSTEPDESC {
  uint32_t reserved;         /*  0 */
  const char* outputName;    /*  8 */
  const char* writerName;    /* 16: the ToFlt tool, or null: tokens end in the session */
  const char* writerOptions; /* 24: option source text, or null */
} tagFLTSTEPDESC;

typedef struct tagFLTCONVERTSTEP {
  uint8_t reserved[8];         /*  0: not read */
  const tagFLTSTEPDESC* desc;  /*  8 */
} tagFLTCONVERTSTEP;

/* Status reports closer together than this (milliseconds) are dropped,
   unless the tools root's value "mSecMin" gives another interval. */
#define CRPFLT_STATUS_MSECMIN 400

/* Payload records of the tokens. Each begins with its own size word, which
   keeps the value given here; pointers are valid only during the
   write-code call that carries them. */
#define CRPFLT_JUMPLINK_SIZE 18
typedef struct tagFLTJUMPLINK {   /* data of TF_JUMP_LINK */
  uint16_t size;                  /*  0: 18 */
  const char* linkStyle;          /*  8: or null */
  const char* destination;        /* 16 */
  const uint8_t* corpusId;        /* 24: 16-byte id of another corpus, or null */
  const char* corpusPath;         /* 32: path of another corpus, or null */
} tagFLTJUMPLINK;

#define CRPFLT_OBJECTLINK_SIZE 24
typedef struct tagFLTOBJECTLINK { /* data of TF_OBJECT_LINK */
  uint16_t size;                  /*  0: 24 */
  const char* linkStyle;          /*  8 */
  const char* objectName;         /* 16 */
  const char* className;          /* 24: null or "Arbor Objects": the maker's class */
  uint16_t flag;                  /* 32: only its low byte is stored */
  const uint8_t* corpusId;        /* 40 */
  const char* corpusPath;         /* 48 */
} tagFLTOBJECTLINK;

#define CRPFLT_POPUP_SIZE 18
typedef struct tagFLTPOPUP {      /* data of TF_POPUP_LINK */
  uint16_t size;                  /*  0: 18 */
  const char* linkStyle;          /*  8 */
  const char* title;              /* 16 */
  uint16_t width;                 /* 24: 0 means 2880 */
  uint16_t height;                /* 26: 0 means 2880 */
  const char* fieldName;          /* 32 */
} tagFLTPOPUP;

#define CRPFLT_PROGRAMLINK_SIZE 10
typedef struct tagFLTPROGRAMLINK { /* data of TF_PROGRAM_LINK */
  uint16_t size;                  /*  0: 10 */
  const char* linkStyle;          /*  8 */
  const char* command;            /* 16 */
} tagFLTPROGRAMLINK;

#define CRPFLT_QUERYLINK_SIZE 20
typedef struct tagFLTQUERYLINK {  /* data of TF_QUERY_LINK */
  uint16_t size;                  /*  0: 20 */
  const char* linkStyle;          /*  8 */
  const char* query;              /* 16: in the user-level syntax */
  uint16_t flag;                  /* 24: only its low byte is stored */
  const uint8_t* corpusId;        /* 32 */
  const char* corpusPath;         /* 40 */
} tagFLTQUERYLINK;

#define CRPFLT_ENDNOTE_SIZE 14
typedef struct tagFLTENDNOTE {    /* data of TF_ENDNOTE_LINK */
  uint16_t size;                  /*  0: 14 */
  const char* title;              /*  8 */
  uint16_t width;                 /* 16 */
  uint16_t height;                /* 18 */
  const char* query;              /* 24 */
} tagFLTENDNOTE;

#define CRPFLT_NOTE_SIZE 14
typedef struct tagFLTNOTE {       /* data of TF_NOTE */
  uint16_t size;                  /*  0: 14 */
  const char* title;              /*  8 */
  uint16_t width;                 /* 16 */
  uint16_t height;                /* 18 */
  const char* fieldName;          /* 24 */
} tagFLTNOTE;

#define CRPFLT_NAMEDPOPUP_SIZE 14
typedef struct tagFLTNAMEDPOPUP { /* data of TF_DEFINE_NAMED_POPUP */
  uint16_t size;                  /*  0: 14 */
  const char* name;               /*  8 */
  uint16_t width;                 /* 16 */
  uint16_t height;                /* 18 */
  uint32_t reserved;              /* 20: 0 */
} tagFLTNAMEDPOPUP;

#define CRPFLT_OBJECTNAME_SIZE 10
typedef struct tagFLTOBJECTNAME { /* object name record */
  uint16_t size;                  /*  0: 10 */
  const char* className;          /*  8 */
  const char* objectName;         /* 16 */
} tagFLTOBJECTNAME, FLTOBJECTNAME;

typedef struct tagFLTOBJECTPROPERTY {
  const char* name;                          /*  0 */
  const void* value;                         /*  8 */
  uint32_t valueSize;                        /* 16 */
  const struct tagFLTOBJECTPROPERTY* next;   /* 24: or null */
} tagFLTOBJECTPROPERTY;

#define CRPFLT_OBJECTDEF_SIZE 42
/* Bits of an object definition's flags. */
#define CRPFLT_OBJ_LINKED 0x00000001u
#define CRPFLT_OBJ_ICON 0x00000004u
#define CRPFLT_OBJ_OLEINMAKER 0x00000100u
#define CRPFLT_OBJ_WANTSIZE 0x00010000u
typedef struct tagFLTOBJECTDEF {
  uint16_t size;                  /*  0: 42 */
  uint16_t replace;               /*  2 */
  const uint8_t* requestedId;     /*  8: or null */
  uint32_t flags;                 /* 16 */
  const char* dataFile;           /* 24 */
  const char* sourceFile;         /* 32 */
  const char* ole;                /* 40: "OLE" or null */
  const char* handlerClass;       /* 48 */
  const char* formatName;         /* 56 */
  uint16_t width;                 /* 64 */
  uint16_t height;                /* 66 */
  uint16_t oleVersion;            /* 68 */
  const tagFLTOBJECTPROPERTY* properties; /* 72: or null */
} tagFLTOBJECTDEF, FLTOBJECTDEF;

/* The record a receiver uses when it needs a picture record and gets none. */
#define CRPFLT_PICTURE_DEFAULT_SIZE 56

#define CRPFLT_CHARPARADEF_SIZE 22
typedef struct tagFLTCHARPARADEF { /* level and paragraph style definition */
  uint16_t size;                  /*  0: 22; less: no paragraph format, no based-on */
  uint16_t replace;               /*  2 */
  uint32_t value;                 /*  4: handed to the corpus client library */
  const void* charAttr;           /*  8: character attribute record */
  const void* paraAttr;           /* 16: paragraph attribute record */
  uint16_t basedOnKind;           /* 24: 0 none, 1 a level, 2 a paragraph style */
  const char* basedOnName;        /* 32: or null */
} tagFLTCHARPARADEF;

#define CRPFLT_CHARDEF_SIZE 12
typedef struct tagFLTCHARDEF {    /* character, link style and highlighter definition */
  uint16_t size;                  /*  0: 12 */
  uint16_t replace;               /*  2 */
  uint32_t value;                 /*  4 */
  const void* charAttr;           /*  8 */
} tagFLTCHARDEF;

#define CRPFLT_FIELDDEF_SIZE 20
typedef struct tagFLTFIELDDEF {
  uint16_t size;                  /*  0: 20; another size: type 1, index options 5 */
  uint16_t replace;               /*  2 */
  uint32_t value;                 /*  4 */
  const void* charAttr;           /*  8 */
  uint16_t fieldType;             /* 16 */
  uint16_t indexOptions;          /* 18 */
  const char* picture;            /* 24: or null */
} tagFLTFIELDDEF;

#define CRPFLT_PROPERTYDEF_SIZE 18
typedef struct tagFLTPROPERTYDEF {
  uint16_t size;                  /*  0: 18 */
  uint16_t replace;               /*  2: only 1 is distinguished */
  const uint8_t* ownerId;         /*  8: or null for the corpus */
  uint16_t ownerKind;             /* 16: 0 corpus, 1 object */
  const void* value;              /* 24 */
  uint32_t valueSize;             /* 32 */
} tagFLTPROPERTYDEF, FLTPROPERTYDEF;

#define CRPFLT_HITLISTENTRY_SIZE 10
typedef struct tagFLTHITLISTENTRY { /* one entry of TF_PROPERTY_HITLIST's array */
  uint16_t size;                  /*  0: 10 */
  uint16_t value;                 /*  2 */
  uint16_t kind;                  /*  4 */
  const char* fieldName;          /*  8: for kind 3 */
} tagFLTHITLISTENTRY;

typedef struct tagFLTRECONCILE {  /* data of TF_RECONCILE_OPTION, kept as 8 bytes */
  uint16_t value16;               /*  0 */
  uint32_t value32;               /*  4 */
} tagFLTRECONCILE;

/* The length of TF_PROPERTY_HITLIST: entries in the low word, replace mode
   in the high word. */
#define CRPFLT_HITLIST_LENGTH(count, mode) ((uintptr_t)(((uint32_t)(mode) << 16) | (uint16_t)(count)))

/* Reader callback: the position record given to code 2001 is zeroed with
   its size, 42. */

/* Starts a conversion session with the writer writerName (null: tokens end
   in the session's final write-code) and its option source. */
CRPFLT_API int16_t CRPFLT_BEGINCONVERSIONSESSIONA(tagTOOLSESSION* toolSession, const char* writerName,
                                                  const char* writerOptions, tagFLTSESSION** session);
/* ---- Import sessions ---------------------------------------------------

   An import writes what a reader tool parses into a corpus opened through
   the corpus client library (crpmgr.h; the corpus argument is its
   HCRPCORPUS). Without a record procedure the library creates the records
   itself, one after another in input order; with one, every finished
   record element (type, data, value, crpmgr.h's CRPAIF_*) goes to it
   instead, element 0 marking the start of each record after the first, and
   the caller creates and closes the records. The procedure answers nonzero
   to take the element. Committing and closing the corpus are the caller's.
   Options: "MergeLevels" (0: announced levels are added before the normal
   level; 1: written onto the corpus's levels from the top), "EmptyRec"
   (what a record break does to a record of paragraph ends only: 1 a new
   record, 0 nothing, 2 a paragraph end, 3 a line end). */
struct CRPCORPUS_;
typedef int16_t (*PFN_CRPFLT_IMPORTRECORDPROC)(uintptr_t context, uint16_t type, uintptr_t data,
                                               uintptr_t value);
CRPFLT_API int16_t CRPFLT_BEGINIMPORTSESSIONA(tagTOOLSESSION* toolSession, const char* options,
                                              struct CRPCORPUS_* corpus, PFN_CRPFLT_IMPORTRECORDPROC recordProc,
                                              uintptr_t recordContext, tagFLTSESSION** session);
typedef int16_t (*PFN_CRPFLT_BEGINIMPORTSESSIONA)(tagTOOLSESSION*, const char*, struct CRPCORPUS_*,
                                                  PFN_CRPFLT_IMPORTRECORDPROC, uintptr_t, tagFLTSESSION**);

/* ---- Export sessions ---------------------------------------------------

   An export sends the records of a corpus opened through the corpus client
   library (crpmgr.h) through a writer tool (a "ToFlt" tool, with the chain
   filters configured for it). The session's reader end is the library's
   corpus reader: opening the output (CRPFLT_OPENOUTPUTFILEA) sends the
   corpus's definitions; the caller then hands every element of each record
   (crpmgr.h's CRPAIF_*, element 0 ending a record) to the element sink
   with the reader it got back, and closes the output, which sends a record
   left without its element 0, and the session. The sink answers 0 or a
   negative error; -911 when the writer asked to stop (the export then ends
   with success at the close, and the log says that it is incomplete).
   -919 at the start: the corpus's rights (as the client library gives them
   for its session) do not allow an export, or, for a caller that did not
   open the corpus as its owner, the writer is "ArborFlatFile" or its
   "Convert" value is not 0. Such a restricted export sends no fields, no
   groups, no default partition, no reconcile option and no hit list.
   Options (section "FromFlt" of the option source or the writer's key):
   "RejectDef" 1 sends no definitions, "SendAIF" 1 passes the elements
   that carry no text through as their own codes, "InfoInfo" 0 sends no
   corpus information, 2 all of it but the revision date. */
typedef int16_t (*PFN_CRPFLT_EXPORTELEMENTPROC)(void* reader, uint16_t type, uintptr_t data, uintptr_t value);
CRPFLT_API int16_t CRPFLT_BEGINEXPORTSESSIONA(tagTOOLSESSION* toolSession, const char* writerName,
                                              const char* options, struct CRPCORPUS_* corpus,
                                              PFN_CRPFLT_EXPORTELEMENTPROC* sink, void** reader,
                                              tagFLTSESSION** session);
typedef int16_t (*PFN_CRPFLT_BEGINEXPORTSESSIONA)(tagTOOLSESSION*, const char*, const char*, struct CRPCORPUS_*,
                                                  PFN_CRPFLT_EXPORTELEMENTPROC*, void**, tagFLTSESSION**);
/* The same, handing back in place of the sink the element procedure for
   CRP_READAIF (1 goes on, 0 stops), so that stored records are replayed
   straight into the export. */
CRPFLT_API int16_t CRPFLT_FROMCRPAPITOFILTERA(tagTOOLSESSION* toolSession, const char* writerName,
                                              const char* options, struct CRPCORPUS_* corpus,
                                              PFN_CRPFLT_EXPORTELEMENTPROC* proc, void** reader,
                                              tagFLTSESSION** session);
typedef PFN_CRPFLT_BEGINEXPORTSESSIONA PFN_CRPFLT_FROMCRPAPITOFILTERA;
/* The corpus reader's callback, for a caller that wants the definitions
   sent again into the open output (code 2005, CRPFLT_CB_RESEND): they go
   out without the corpus information, header, footer and hit list. Other
   codes as a reader's callback takes them; -910 for a reader that is not
   live. */
CRPFLT_API int16_t FrCrpFromFltCallback(void* reader, uint16_t code, void* data, uintptr_t length);

/* Ends a filter session; null is ignored. */
CRPFLT_API int16_t CRPFLT_ENDFILTERSESSION(tagFLTSESSION* session);
CRPFLT_API int16_t CRPFLT_LOADFROMFILTERA(tagFLTSESSION* session, const char* readerName,
                                          const char* readerOptions, FLTFROMFLT** reader);
CRPFLT_API int16_t CRPFLT_PARSEFILEA(FLTFROMFLT* reader, const char* fileName);
CRPFLT_API int16_t CRPFLT_UNLOADFROMFILTER(FLTFROMFLT* reader);
CRPFLT_API int16_t CRPFLT_IMPORTFILEA(tagFLTSESSION* session, const char* readerName, const char* fileName);
/* Parses every file of a list. Several entries: 0 unless stopped (files
   that failed are logged, with a Notice of how many); one entry: its
   result. */
CRPFLT_API int16_t CRPFLT_PARSEFILELISTA(tagFLTSESSION* session, const tagFLTFILELIST* fileList);
CRPFLT_API int16_t CRPFLT_OPENOUTPUTFILEA(tagFLTSESSION* session, const char* outputName);
/* Closes the output part and opens the next; template null or empty:
   "%D%F%C.%X" (%D drive and folder, %F name, %C part number, %X or %E
   extension, %S text). -901 before any open. */
CRPFLT_API int16_t CRPFLT_SPLITOUTPUTFILEA(tagFLTSESSION* session, const char* templ, const char* text);
/* -908 without a writer; a positive close error is reported too. */
CRPFLT_API int16_t CRPFLT_CLOSEOUTPUTFILE(tagFLTSESSION* session);
CRPFLT_API int16_t CRPFLT_REGISTERFLTSTATUSCALLBACKA(tagFLTSESSION* session, PFN_CRPFLT_STATUSCALLBACK callback,
                                                     uintptr_t context);
/* Unloads the tools of the session's chain whose class flags hold every
   bit of the masks (0 and 0: all). */
CRPFLT_API int16_t CRPFLT_UNLOADFILTERS(tagFLTSESSION* session, uint16_t lowMask, uint16_t highMask);
/* One conversion step: begin, open, parse the list, close, end. reserved
   (a block of ten bytes the caller may pass) is not read. */
CRPFLT_API int16_t CRPFLT_DOSTEPCONVERTA(tagTOOLSESSION* toolSession, const void* reserved,
                                         const tagFLTFILELIST* fileList, const tagFLTCONVERTSTEP* step);
/* With nameBuffer (128 bytes): the name of the reader now parsing. With
   position: asks the reader for it (code 2001) and writes its text into
   buffer; 1 when it answered. */
CRPFLT_API int16_t CRPFLT_GETFROMPOSINFOA(tagFLTSESSION* session, tagFLTPOSINFO* position, char* buffer,
                                          uint16_t size, char* nameBuffer);
/* The write-code at the end of every chain: status reports, includes. */
CRPFLT_API int16_t CRPFLTFINALWRITECODE(void* session, TFCODE code, void* data, uintptr_t length);
/* CRPFLT_LOGMESSAGEA through a filter session; flag "P" asks the running
   reader for its position. */
CRPFLT_API int16_t CRPFLT_FLTLOGMESSAGEA(tagFLTSESSION* session, tagFLTPOSINFO* position, const char* message,
                                         uintptr_t value1, uintptr_t value2);

typedef int16_t (*PFN_CRPFLT_BEGINCONVERSIONSESSIONA)(tagTOOLSESSION*, const char*, const char*,
                                                      tagFLTSESSION**);
typedef int16_t (*PFN_CRPFLT_ENDFILTERSESSION)(tagFLTSESSION*);
typedef int16_t (*PFN_CRPFLT_LOADFROMFILTERA)(tagFLTSESSION*, const char*, const char*, FLTFROMFLT**);
typedef int16_t (*PFN_CRPFLT_PARSEFILEA)(FLTFROMFLT*, const char*);
typedef int16_t (*PFN_CRPFLT_UNLOADFROMFILTER)(FLTFROMFLT*);
typedef int16_t (*PFN_CRPFLT_IMPORTFILEA)(tagFLTSESSION*, const char*, const char*);
typedef int16_t (*PFN_CRPFLT_PARSEFILELISTA)(tagFLTSESSION*, const tagFLTFILELIST*);
typedef int16_t (*PFN_CRPFLT_OPENOUTPUTFILEA)(tagFLTSESSION*, const char*);
typedef int16_t (*PFN_CRPFLT_SPLITOUTPUTFILEA)(tagFLTSESSION*, const char*, const char*);
typedef int16_t (*PFN_CRPFLT_CLOSEOUTPUTFILE)(tagFLTSESSION*);
typedef int16_t (*PFN_CRPFLT_REGISTERFLTSTATUSCALLBACKA)(tagFLTSESSION*, PFN_CRPFLT_STATUSCALLBACK, uintptr_t);
typedef int16_t (*PFN_CRPFLT_DOSTEPCONVERTA)(tagTOOLSESSION*, const void*, const tagFLTFILELIST*,
                                             const tagFLTCONVERTSTEP*);
typedef int16_t (*PFN_CRPFLT_GETFROMPOSINFOA)(tagFLTSESSION*, tagFLTPOSINFO*, char*, uint16_t, char*);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#if defined(__cplusplus)
#define CRPFLT_CHECK2(cond, what) static_assert(cond, what)
#else
#define CRPFLT_CHECK2(cond, what) _Static_assert(cond, what)
#endif
CRPFLT_CHECK2(offsetof(tagFLTSESSION, toolSession) == 8, "tagFLTSESSION.toolSession");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, finalWriteCode) == 32, "tagFLTSESSION.finalWriteCode");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, writerOptions) == 40, "tagFLTSESSION.writerOptions");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, readerOptions) == 48, "tagFLTSESSION.readerOptions");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, outputPart) == 56, "tagFLTSESSION.outputPart");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, parseDepth) == 58, "tagFLTSESSION.parseDepth");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, logMessage) == 64, "tagFLTSESSION.logMessage");
CRPFLT_CHECK2(offsetof(tagFLTSESSION, logInstance) == 72, "tagFLTSESSION.logInstance");
CRPFLT_CHECK2(sizeof(tagFLTSESSION) == 80, "tagFLTSESSION size");
CRPFLT_CHECK2(offsetof(tagFLTFILELISTENTRY, fileName) == 8, "tagFLTFILELISTENTRY.fileName");
CRPFLT_CHECK2(offsetof(tagFLTFILELISTENTRY, next) == 32, "tagFLTFILELISTENTRY.next");
CRPFLT_CHECK2(offsetof(tagFLTFILELIST, directory) == 8, "tagFLTFILELIST.directory");
CRPFLT_CHECK2(offsetof(tagFLTFILELIST, first) == 16, "tagFLTFILELIST.first");
CRPFLT_CHECK2(offsetof(tagFLTSTEPDESC, outputName) == 8, "tagFLTSTEPDESC.outputName");
CRPFLT_CHECK2(offsetof(tagFLTSTEPDESC, writerOptions) == 24, "tagFLTSTEPDESC.writerOptions");
CRPFLT_CHECK2(offsetof(tagFLTCONVERTSTEP, desc) == 8, "tagFLTCONVERTSTEP.desc");
CRPFLT_CHECK2(offsetof(tagFLTJUMPLINK, corpusPath) == 32 && sizeof(tagFLTJUMPLINK) == 40, "tagFLTJUMPLINK");
CRPFLT_CHECK2(offsetof(tagFLTOBJECTLINK, flag) == 32 && sizeof(tagFLTOBJECTLINK) == 56, "tagFLTOBJECTLINK");
CRPFLT_CHECK2(offsetof(tagFLTPOPUP, width) == 24 && sizeof(tagFLTPOPUP) == 40, "tagFLTPOPUP");
CRPFLT_CHECK2(sizeof(tagFLTPROGRAMLINK) == 24, "tagFLTPROGRAMLINK");
CRPFLT_CHECK2(offsetof(tagFLTQUERYLINK, flag) == 24 && sizeof(tagFLTQUERYLINK) == 48, "tagFLTQUERYLINK");
CRPFLT_CHECK2(offsetof(tagFLTENDNOTE, query) == 24 && sizeof(tagFLTENDNOTE) == 32, "tagFLTENDNOTE");
CRPFLT_CHECK2(offsetof(tagFLTNOTE, fieldName) == 24 && sizeof(tagFLTNOTE) == 32, "tagFLTNOTE");
CRPFLT_CHECK2(offsetof(tagFLTNAMEDPOPUP, reserved) == 20 && sizeof(tagFLTNAMEDPOPUP) == 24, "tagFLTNAMEDPOPUP");
CRPFLT_CHECK2(sizeof(tagFLTOBJECTNAME) == 24, "tagFLTOBJECTNAME");
CRPFLT_CHECK2(sizeof(tagFLTOBJECTPROPERTY) == 32, "tagFLTOBJECTPROPERTY");
CRPFLT_CHECK2(offsetof(tagFLTOBJECTDEF, flags) == 16 && offsetof(tagFLTOBJECTDEF, width) == 64 &&
                  offsetof(tagFLTOBJECTDEF, properties) == 72 && sizeof(tagFLTOBJECTDEF) == 80,
              "tagFLTOBJECTDEF");
CRPFLT_CHECK2(offsetof(tagFLTCHARPARADEF, basedOnKind) == 24 && sizeof(tagFLTCHARPARADEF) == 40,
              "tagFLTCHARPARADEF");
CRPFLT_CHECK2(sizeof(tagFLTCHARDEF) == 16, "tagFLTCHARDEF");
CRPFLT_CHECK2(offsetof(tagFLTFIELDDEF, fieldType) == 16 && sizeof(tagFLTFIELDDEF) == 32, "tagFLTFIELDDEF");
CRPFLT_CHECK2(offsetof(tagFLTPROPERTYDEF, ownerKind) == 16 && sizeof(tagFLTPROPERTYDEF) == 40,
              "tagFLTPROPERTYDEF");
CRPFLT_CHECK2(offsetof(tagFLTHITLISTENTRY, fieldName) == 8 && sizeof(tagFLTHITLISTENTRY) == 16,
              "tagFLTHITLISTENTRY");
CRPFLT_CHECK2(offsetof(tagFLTRECONCILE, value32) == 4 && sizeof(tagFLTRECONCILE) == 8, "tagFLTRECONCILE");
#undef CRPFLT_CHECK2
#endif

#ifdef __cplusplus
}
#endif

#endif
