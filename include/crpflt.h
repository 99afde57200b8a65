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
#endif

#undef CRPFLT_CHECK

#ifdef __cplusplus
}
#endif

#endif
