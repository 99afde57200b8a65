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
   (ten bytes of the original call) is not read. */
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
