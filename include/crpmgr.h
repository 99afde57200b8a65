/* CRPMGR4S: the corpus client library. Hosts, the filter library and the
   object handlers reach corpora through it. It runs over the version-4
   corpus server, which it finds through the server's registry entry and
   loads at run time; corpora of an older format are read through the
   version-3 server.

   Results are 16-bit: 0 success; 4 the name already exists (adding a
   definition, creating an object); 5 no such name, object, property or
   item (look-ups, and the end of an iteration); any other value is a
   failure whose text CRP_GETERRORA returns. Every handle is checked
   against the library's table of live handles: a stale or foreign handle
   gives 1 with a text, never a crash. Every change, and every export of
   records, is checked against the corpus's rights by the library itself;
   a change the server refuses gives the server's code and text.

   Names are zero-terminated texts of at most 127 characters; names handed
   back fill buffers of CRP_NAME_SIZE (128) bytes. Ids are 16-byte tagCRPID
   records; the all-zero id means "none". */
#ifndef CRPMGR_H
#define CRPMGR_H

#include <stddef.h>
#include <stdint.h>

#include "arbor_types.h"
#include "crprecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define CRP_OK 0
#define CRP_ERR_FAILED 1
#define CRP_ERR_REFUSED 3   /* the corpus's rights do not allow it */
#define CRP_ERR_EXISTS 4    /* the name already exists */
#define CRP_ERR_NOTFOUND 5  /* no such name, object, property or item */
#define CRP_ERR_PASSPHRASE 8 /* the corpus needs a (different) pass phrase */
#define CRP_ERR_TOOLARGE 12  /* an object open in mode 3 would grow too large */

/* Corpus format versions: from CRP_VERSION_4 on the corpus is of the
   version-4 format; below it an older corpus, which is read only. */
#define CRP_VERSION_4 1024

/* Rights of a session on a corpus (CRP_GETSECURITY). */
#define CRP_RIGHT_RENAME 0x00000001u  /* rename records and definitions */
#define CRP_RIGHT_DELETE 0x00000008u  /* delete records and definitions */
#define CRP_RIGHT_EXPORT 0x00010000u  /* export records */

/* Object open modes (CRP_OPENOBJECT, CRP_CREATEOBJECTA). Modes 1 and 4
   read; mode 3 reads and writes at any offset, never shortening the
   object; modes 2 and 8 write the object's data anew, each write appending
   to what was written, and store them at the close. */
#define CRP_OBJECT_READ 1
#define CRP_OBJECT_WRITE 2
#define CRP_OBJECT_UPDATE 3
#define CRP_OBJECT_READ4 4
#define CRP_OBJECT_APPEND 8
/* An object open in mode 3 is held in memory until its close: a write there
   may make it at most this large (or keep it as large as it was opened). */
#define CRP_OBJECT_UPDATE_MAX 0x04000000u

/* Seek origins (CRP_SEEKOBJECT). */
#define CRP_SEEK_SET 0
#define CRP_SEEK_CUR 1

/* Owner kinds of properties. */
#define CRP_OWNER_CORPUS 0
#define CRP_OWNER_OBJECT 1

/* The longest compact id CRP_COMPRESSID writes. */
#define CRP_COMPACTID_MAX 17

/* The text CRP_GETERRORA returns holds at most this many bytes. */
#define CRP_ERROR_SIZE 512

/* Handles. */
typedef struct CRPSESSION_* HCRPSESSION;
typedef struct CRPCORPUS_* HCRPCORPUS;
typedef struct CRPRECORD_* HCRPRECORD;
typedef struct CRPOBJECT_* HCRPOBJECT;
typedef struct CRPITERATOR_* HCRPITERATOR;
typedef struct CRPBINDER_* HCRPBINDER;
typedef struct CRPAIFWRITER_* HCRPAIFWRITER;

/* The format records that AIF elements and definitions carry: the record
   stream's character (tagCRPCHARA, size word 60), paragraph (tagCRPPARA,
   238), table (156), cell (62), picture (56) and control records, in their
   fields' order with natural alignment, as the filter library's attribute
   records hold them. They are not the server's packed records of
   absrv4sb.h, which share their names: the library converts definitions
   to those itself. Elements carry the records unchanged. Each begins with
   its size word. */
typedef struct tagCRPCHARA tagCRPCHARA;
typedef struct tagCRPPARA tagCRPPARA;
typedef struct tagCRPTABLE tagCRPTABLE;
typedef struct tagCRPCELL tagCRPCELL;
typedef struct tagCRPXPICTURE tagCRPXPICTURE;
typedef struct tagCRPCONTROLA tagCRPCONTROLA;

/* AIF record elements: a type (0 to 46) and two pointer-width arguments,
   data and value. Pointers are valid only during the call that delivers
   them. "id" is a pointer to a tagCRPID. */
#define CRPAIF_END 0            /* end of the record */
#define CRPAIF_MARK1 1          /* a mark, carried through */
#define CRPAIF_RECORDID 2       /* data: id of the record */
#define CRPAIF_VALUE3 3         /* data: 32-bit number, carried through */
#define CRPAIF_SWITCH4 4        /* data: 1 or 0, carried through */
#define CRPAIF_SWITCH5 5        /* data: 1 or 0, carried through */
#define CRPAIF_TEXT 6           /* data: text; value: byte count */
#define CRPAIF_TABS 7           /* data: count of tabs, 0 means 1 */
#define CRPAIF_LINEEND 8
#define CRPAIF_PARAEND 9
#define CRPAIF_CELL 10          /* next cell of the row */
#define CRPAIF_ROW 11           /* next row of the table */
#define CRPAIF_TABLEEND 12
#define CRPAIF_PAGEBREAK 13
#define CRPAIF_COMMENT 14       /* data: text; value: byte count */
#define CRPAIF_LEVEL 15         /* data: id of the record's level */
#define CRPAIF_HEADING 16       /* data: 1 heading text on, 0 off */
#define CRPAIF_GROUPS 17        /* data: array of ids; value: count */
#define CRPAIF_FIELD 18         /* data: 1 start, 0 end; value: field id */
#define CRPAIF_HIGHLIGHTER 19   /* data: 1 start, 0 end; value: id */
#define CRPAIF_CHARSTYLE 20     /* data: style id, 0 ends the open one */
#define CRPAIF_CHARFORMAT 21    /* data: tagCRPCHARA */
#define CRPAIF_PARASTYLE 22     /* data: style id or 0 */
#define CRPAIF_PARAFORMAT 23    /* data: tagCRPPARA */
#define CRPAIF_TABLE 24         /* a table begins */
#define CRPAIF_TABLEFORMAT 25   /* data: tagCRPTABLE */
#define CRPAIF_CELLVALUE 26     /* data: 32-bit cell value */
#define CRPAIF_CELLFORMAT 27    /* data: tagCRPCELL */
#define CRPAIF_LINK 28          /* data: tagCRPLINKA or 0; value: link style id or 0 */
#define CRPAIF_NOTE 29          /* data: tagCRPLINKA */
#define CRPAIF_DESTINATION 30   /* data: id of a jump destination */
#define CRPAIF_BOOKMARK 31      /* data: id of a bookmark */
#define CRPAIF_OBJECT 32        /* data: object id; value: tagCRPXPICTURE */
#define CRPAIF_GENERATED 33     /* data: generate code */
#define CRPAIF_VALUE34 34       /* data: 16-bit number, carried through */
#define CRPAIF_VALUE35 35       /* data: 32-bit number, carried through */
#define CRPAIF_UNUSED36 36
#define CRPAIF_HARDSPACE 37
#define CRPAIF_MARK38 38        /* a mark, carried through */
#define CRPAIF_SCRIPT 39        /* data: text; value: byte count */
#define CRPAIF_CONTROL 40       /* data: tagCRPCONTROLA */
#define CRPAIF_VALUE41 41       /* data: 16-bit number, carried through */
#define CRPAIF_MARK42 42        /* a mark, carried through */
#define CRPAIF_FULLHEADING 43   /* data: text; value: byte count */
#define CRPAIF_UNUSED44 44
#define CRPAIF_MARK45 45        /* a mark, carried through */
#define CRPAIF_FLAG46 46        /* data: 1 or 0, carried through */
#define CRPAIF_COUNT 47         /* types from here on are no elements */

/* The element procedure CRP_READAIF calls once per element: 1 goes on,
   0 stops the replay. */
typedef int16_t (*CRP_AIFPROC)(void* context, uint16_t type, uintptr_t data, uintptr_t value);

/* A source of stored AIF bytes for CRP_READAIF: the library calls `read`
   with the source itself until it delivers 0 bytes. Two kinds of source
   are in use: bytes in memory (`memory`: the next byte and the count that
   remains) and a corpus object open for reading (`object`). */
struct tagCRPREAD;
typedef uint16_t (*CRP_READPROC)(struct tagCRPREAD* source, void* buffer, uint16_t count);
typedef struct tagCRPREAD {
  CRP_READPROC read;
  union {
    struct {
      const unsigned char* next;
      uint32_t remaining;
    } memory;
    HCRPOBJECT object;
  } source;
} tagCRPREAD;

/* The destination of an AIF writer: `write` takes each block of stored
   bytes and returns nonzero to go on; `data` is the writer's own (for an
   AIF object, the object open for writing). */
struct tagCRPWRITE;
typedef uint16_t (*CRP_WRITEPROC)(struct tagCRPWRITE* writer, const void* data, uint16_t length);
typedef struct tagCRPWRITE {
  CRP_WRITEPROC write;
  void* data;
} tagCRPWRITE;

/* Receives one stored record: its id, its bytes in stored AIF form (to be
   replayed with CRP_READAIF over a memory source) and their count;
   nonzero goes on. The bytes are valid only during the call. */
typedef int16_t (*CRP_RECORDBYTESPROC)(void* context, const tagCRPID* id, const void* bytes,
                                       uint32_t length);

/* The binder callback: the server's page notifications (context, code,
   position, count). */
typedef void (*CRP_BINDERPROC)(uintptr_t context, uint16_t code, uint32_t position,
                               uint32_t count);

/* Start and end. CRP_STARTUP loads the server and starts it for `locale`
   (e.g. 0x409); it nests, as does CRP_SHUTDOWN. */
uint16_t CRP_STARTUP(uint32_t locale);
void CRP_SHUTDOWN(void);
/* The text of the last failure of the calling task. */
const char* CRP_GETERRORA(void);

/* Sessions. Destroying one closes every corpus still open in it. */
uint16_t CRP_CREATESESSION(HCRPSESSION* session);
uint16_t CRP_DESTROYSESSION(HCRPSESSION session);

/* Corpora. CRP_OPENCORPUSA opens with the block given (null: for writing,
   no pass phrase); 8 when a pass phrase is needed or was wrong (the block
   carries it). A corpus of an older format opens read only. Null options
   of CRP_CREATECORPUSA create with the server's defaults. Closing rolls
   back what was not committed. */
uint16_t CRP_OPENCORPUSA(HCRPSESSION session, const char* path, const tagCRPOPENOPTIONSA* block,
                         HCRPCORPUS* corpus);
uint16_t CRP_CREATECORPUSA(HCRPSESSION session, const char* path,
                           const tagCRPCREATEOPTIONSA* options, HCRPCORPUS* corpus);
uint16_t CRP_COMMIT(HCRPCORPUS corpus);
uint16_t CRP_CLOSECORPUS(HCRPCORPUS corpus);
/* 0 for a live corpus handle, 1 (with a text) for any other value. */
uint16_t CRP_VALIDATE(HCRPCORPUS corpus);
/* The corpus's 16-byte identity: the same for every opening of one corpus
   file, different between corpora. */
uint16_t CRP_GETCORPUSID(HCRPCORPUS corpus, tagCRPID* id);
uint16_t CRP_GETSESSION(HCRPCORPUS corpus, HCRPSESSION* session);
/* The path of the corpus file as its server opened it (CRP_PATH_SIZE bytes,
   zero-terminated). */
#define CRP_PATH_SIZE 512
uint16_t CRP_GETCORPUSPATHA(HCRPCORPUS corpus, char* buffer);
/* The corpus's format version (1024 for this format, below it an older
   corpus); 0 for a handle that is not live. */
uint16_t CRP_GETCORPUSVERSION(HCRPCORPUS corpus);
/* The corpus's options (options->size must be CRP_OPTIONS_SIZE); no pass
   phrase is given back. */
uint16_t CRP_GETOPTIONSA(HCRPCORPUS corpus, tagCRPCREATEOPTIONSA* options);
/* The date of the last commit (CRP_NAME_SIZE bytes); 5 when none is kept. */
uint16_t CRP_GETREVDATEA(HCRPCORPUS corpus, char* buffer);
/* The session's rights on the corpus (CRP_RIGHT_*); 0 for a handle that is
   not live. */
uint32_t CRP_GETSECURITY(HCRPCORPUS corpus);
/* *flag: 1 when the session has full access to the corpus (its owner). */
uint16_t CRP_ISOPENEDASOWNER(HCRPCORPUS corpus, uint16_t* flag);
/* *flag: 1 when the corpus has changes not yet committed. */
uint16_t CRP_ISMODIFIED(HCRPCORPUS corpus, uint16_t* flag);

/* Records. CRP_CREATERECORD makes a new record after the record `after`
   (null or the all-zero id: at the end); the two reserved values are 0.
   Elements are appended with CRP_WRITERECORDA (element 0 is not written
   here); CRP_CLOSERECORD stores the record and gives back its id. */
uint16_t CRP_CREATERECORD(HCRPCORPUS corpus, const tagCRPID* after, uint32_t reserved1,
                          uint32_t reserved2, HCRPRECORD* record);
uint16_t CRP_WRITERECORDA(HCRPRECORD record, uint16_t type, uintptr_t data, uintptr_t value);
uint16_t CRP_CLOSERECORD(HCRPRECORD record, tagCRPID* id);
/* The stored records of the corpus (binder null) or of the binder's query
   hits, in order, handed to `proc`; needs the export right. */
uint16_t CRP_READRECORDSA(HCRPCORPUS corpus, HCRPBINDER binder, CRP_RECORDBYTESPROC proc,
                          void* context);

/* AIF streams. CRP_BEGINWRITEAIF starts a writer over `writer`;
   CRP_WRITEAIF encodes one element (element 0 included) and hands the bytes
   to the writer's procedure; CRP_ENDWRITEAIF flushes and frees the writer.
   CRP_READAIF reads the whole source and calls `proc` once per element in
   stream order, until the source ends or `proc` answers 0. */
uint16_t CRP_BEGINWRITEAIF(tagCRPWRITE* writer, HCRPAIFWRITER* aif);
uint16_t CRP_WRITEAIF(HCRPAIFWRITER aif, uint16_t type, uintptr_t data, uintptr_t value);
uint16_t CRP_ENDWRITEAIF(HCRPAIFWRITER aif);
uint16_t CRP_READAIF(tagCRPREAD* source, CRP_AIFPROC proc, void* context);

/* Definitions. Adding answers 4 when the name exists; look-ups answer 5
   for an unknown name or id. The all-zero level id names the normal
   level. The 32-bit `value` of the adds is not read. */
uint16_t CRP_ADDLEVELA(HCRPCORPUS corpus, const char* name, const char* before,
                       const tagCRPSTYLE* style, const tagCRPPARA* para, const tagCRPCHARA* chara,
                       uint32_t reserved1, uint32_t reserved2, tagCRPID* id);
uint16_t CRP_ADDPARASTYLEA(HCRPCORPUS corpus, const char* name, const tagCRPSTYLE* style,
                           const tagCRPPARA* para, const tagCRPCHARA* chara, uint32_t value,
                           tagCRPID* id);
uint16_t CRP_ADDCHARSTYLEA(HCRPCORPUS corpus, const char* name, const tagCRPCHARA* chara,
                           uint32_t value, tagCRPID* id);
uint16_t CRP_ADDLINKSTYLEA(HCRPCORPUS corpus, const char* name, const tagCRPCHARA* chara,
                           uint32_t value, tagCRPID* id);
uint16_t CRP_ADDHIGHLIGHTERA(HCRPCORPUS corpus, const char* name, const tagCRPCHARA* chara,
                             uint32_t value, tagCRPID* id);
/* A field of `type` (1 text, 2 long, 3 double, 4 date, 5 time, above a
   type of the language module) with its index options, character format
   and display picture (an index into the type's pictures). */
uint16_t CRP_ADDFIELDA(HCRPCORPUS corpus, const char* name, uint16_t type, uint16_t indexOptions,
                       const tagCRPCHARA* chara, uint16_t pictureIndex, uint32_t value,
                       tagCRPID* id);
/* `length` is not read. */
uint16_t CRP_ADDGROUPA(HCRPCORPUS corpus, const char* name, uint32_t length, tagCRPID* id);
uint16_t CRP_ADDDESTINATIONA(HCRPCORPUS corpus, const char* name, uint32_t length, tagCRPID* id);
uint16_t CRP_ADDBOOKMARKA(HCRPCORPUS corpus, const char* name, uint32_t length, tagCRPID* id);

uint16_t CRP_GETLEVELIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETPARASTYLEIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETCHARSTYLEIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETLINKSTYLEIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETHIGHLIGHTERIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETFIELDIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETGROUPIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETDESTINATIONIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);
uint16_t CRP_GETBOOKMARKIDA(HCRPCORPUS corpus, const char* name, tagCRPID* id);

uint16_t CRP_GETLEVELNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETPARASTYLENAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETCHARSTYLENAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETLINKSTYLENAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETHIGHLIGHTERNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETFIELDNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETGROUPNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETDESTINATIONNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);
uint16_t CRP_GETBOOKMARKNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);

/* Field data. CRP_GETFIELDPICTUREA gives picture `index` of field type
   `type` (CRP_NAME_SIZE bytes); 5 when there is none; the two reserved
   values are 0. */
uint16_t CRP_GETFIELDTYPE(HCRPCORPUS corpus, const tagCRPID* id, uint16_t* type);
uint16_t CRP_GETFIELDINDEXOPTIONS(HCRPCORPUS corpus, const tagCRPID* id, uint16_t* options);
uint16_t CRP_GETFIELDPICTUREA(HCRPCORPUS corpus, uint16_t type, uint16_t index, char* buffer,
                              uint32_t reserved1, uint32_t reserved2);

/* Levels by depth (1 the top level) and the default partition (a level;
   5 when none is set). */
uint16_t CRP_GETLEVELDEPTH(HCRPCORPUS corpus, const tagCRPID* id, uint16_t* depth);
uint16_t CRP_GETLEVELBYDEPTH(HCRPCORPUS corpus, uint16_t depth, tagCRPID* id);
uint16_t CRP_GETDEFPARTITIONID(HCRPCORPUS corpus, tagCRPID* id);
uint16_t CRP_SETDEFPARTITIONID(HCRPCORPUS corpus, const tagCRPID* id);

/* Reading and writing definitions by id; the records' size words must be
   set. */
uint16_t CRP_READLEVELA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPSTYLE* style,
                        tagCRPPARA* para, tagCRPCHARA* chara);
uint16_t CRP_READPARASTYLEA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPSTYLE* style,
                            tagCRPPARA* para, tagCRPCHARA* chara);
uint16_t CRP_READCHARSTYLEA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPCHARA* chara);
uint16_t CRP_READLINKSTYLEA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPCHARA* chara);
uint16_t CRP_READHIGHLIGHTERA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPCHARA* chara);
uint16_t CRP_READFIELDA(HCRPCORPUS corpus, const tagCRPID* id, tagCRPCHARA* chara,
                        uint16_t* pictureIndex);
uint16_t CRP_WRITELEVELA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPSTYLE* style,
                         const tagCRPPARA* para, const tagCRPCHARA* chara);
uint16_t CRP_WRITEPARASTYLEA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPSTYLE* style,
                             const tagCRPPARA* para, const tagCRPCHARA* chara);
uint16_t CRP_WRITECHARSTYLEA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPCHARA* chara);
uint16_t CRP_WRITELINKSTYLEA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPCHARA* chara);
uint16_t CRP_WRITEHIGHLIGHTERA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPCHARA* chara);
uint16_t CRP_WRITEFIELDA(HCRPCORPUS corpus, const tagCRPID* id, const tagCRPCHARA* chara,
                         uint16_t pictureIndex);

/* Removing and renaming definitions by name. */
uint16_t CRP_REMOVELEVELA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEPARASTYLEA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVECHARSTYLEA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVELINKSTYLEA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEHIGHLIGHTERA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEFIELDA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEGROUPA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEDESTINATIONA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_REMOVEBOOKMARKA(HCRPCORPUS corpus, const char* name);
uint16_t CRP_RENAMELEVELA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEPARASTYLEA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMECHARSTYLEA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMELINKSTYLEA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEHIGHLIGHTERA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEFIELDA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEGROUPA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEDESTINATIONA(HCRPCORPUS corpus, const char* oldName, const char* newName);
uint16_t CRP_RENAMEBOOKMARKA(HCRPCORPUS corpus, const char* oldName, const char* newName);

/* Iterators: a cursor over the names that match `pattern` ("*" and "?"
   wildcards, without regard to case), listed when the iterator is made.
   Each move writes the item's name (CRP_NAME_SIZE bytes) and, where the
   item has one, its id; either pointer may be null. 5 when there is no
   item there (the cursor stays where it was). CRP_FINDA moves to the first
   item whose name is not below `name` (without regard to case) and writes
   that item's name back into `name`. Levels are listed top first, the
   normal level last; every other kind alphabetically. */
uint16_t CRP_CREATELEVELITERATORA(HCRPCORPUS corpus, const char* pattern, HCRPITERATOR* iterator);
uint16_t CRP_CREATEPARASTYLEITERATORA(HCRPCORPUS corpus, const char* pattern,
                                      HCRPITERATOR* iterator);
uint16_t CRP_CREATECHARSTYLEITERATORA(HCRPCORPUS corpus, const char* pattern,
                                      HCRPITERATOR* iterator);
uint16_t CRP_CREATELINKSTYLEITERATORA(HCRPCORPUS corpus, const char* pattern,
                                      HCRPITERATOR* iterator);
uint16_t CRP_CREATEHIGHLIGHTERITERATORA(HCRPCORPUS corpus, const char* pattern,
                                        HCRPITERATOR* iterator);
uint16_t CRP_CREATEFIELDITERATORA(HCRPCORPUS corpus, const char* pattern, HCRPITERATOR* iterator);
uint16_t CRP_CREATEGROUPITERATORA(HCRPCORPUS corpus, const char* pattern, HCRPITERATOR* iterator);
uint16_t CRP_CREATEDESTINATIONITERATORA(HCRPCORPUS corpus, const char* pattern,
                                        HCRPITERATOR* iterator);
uint16_t CRP_CREATEBOOKMARKITERATORA(HCRPCORPUS corpus, const char* pattern,
                                     HCRPITERATOR* iterator);
/* The objects of a class. */
uint16_t CRP_CREATEOBJECTITERATORA(HCRPCORPUS corpus, const char* objectClass, const char* pattern,
                                   HCRPITERATOR* iterator);
/* The properties of the corpus (owner kind 0, owner not read) or of the
   object `owner` (kind 1); items have no id. */
uint16_t CRP_CREATEPROPERTYITERATORA(HCRPCORPUS corpus, const tagCRPID* owner, uint16_t ownerKind,
                                     const char* pattern, HCRPITERATOR* iterator);
uint16_t CRP_FIRSTA(HCRPITERATOR iterator, char* name, tagCRPID* id);
uint16_t CRP_NEXTA(HCRPITERATOR iterator, char* name, tagCRPID* id);
uint16_t CRP_PREVIOUSA(HCRPITERATOR iterator, char* name, tagCRPID* id);
uint16_t CRP_LASTA(HCRPITERATOR iterator, char* name, tagCRPID* id);
uint16_t CRP_FINDA(HCRPITERATOR iterator, char* name, tagCRPID* id);
uint16_t CRP_DESTROYITERATOR(HCRPITERATOR iterator);

/* Objects. CRP_CREATEOBJECTA makes an object of `objectClass` and `name`
   open for writing (mode 2 or 8): 4 when the class and name exist. A
   non-null, non-zero `requested` id is taken when no object holds it,
   else the object gets a new id; the id comes back in `id`. */
uint16_t CRP_CREATEOBJECTA(HCRPCORPUS corpus, const char* objectClass, const char* name,
                           uint16_t mode, const tagCRPID* requested, tagCRPID* id,
                           HCRPOBJECT* object);
uint16_t CRP_OPENOBJECT(HCRPCORPUS corpus, const tagCRPID* id, uint16_t mode, HCRPOBJECT* object);
/* Stores what was written (modes 2, 3 and 8). */
uint16_t CRP_CLOSEOBJECT(HCRPOBJECT object);
/* Up to `count` bytes from the current position; *read (may be null) gets
   the count read, 0 at the end. */
uint16_t CRP_READOBJECT(HCRPOBJECT object, void* buffer, uint32_t count, uint32_t* read);
/* Writes at the current position: appending in modes 2 and 8, over the
   old bytes and beyond them in mode 3. */
uint16_t CRP_WRITEOBJECT(HCRPOBJECT object, const void* buffer, uint32_t count);
/* Moves the position by `offset` from the start (origin 0) or from the
   current position (1); *position (may be null) gets the new position. A
   position before the start is refused; one beyond the end is allowed for
   reading (which then gives 0 bytes) and for mode 3 (what lies between is
   zero-filled when written). */
uint16_t CRP_SEEKOBJECT(HCRPOBJECT object, int32_t offset, uint16_t origin, uint32_t* position);
/* The object's size: its stored bytes, or what was written so far. */
uint16_t CRP_GETOBJECTSIZE(HCRPOBJECT object, uint32_t* size);
uint16_t CRP_DESTROYOBJECTA(HCRPCORPUS corpus, const char* objectClass, const char* name);
uint16_t CRP_RENAMEOBJECTA(HCRPCORPUS corpus, const char* objectClass, const char* oldName,
                           const char* newName);
uint16_t CRP_GETOBJECTIDA(HCRPCORPUS corpus, const char* objectClass, const char* name,
                          tagCRPID* id);
uint16_t CRP_GETOBJECTCLASSA(HCRPCORPUS corpus, const tagCRPID* id, char* objectClass);
uint16_t CRP_GETOBJECTNAMEA(HCRPCORPUS corpus, const tagCRPID* id, char* name);

/* Properties of the corpus (owner kind 0, owner not read) or of an object
   (kind 1). CRP_READPROPERTYA copies at most `capacity` bytes of the value
   from `offset` on into `buffer`; *length (may be null) gets the count
   copied. CRP_WRITEPROPERTYA writes `size` bytes at `offset` of the value
   (0 replaces the whole value; beyond its end the value grows). */
uint16_t CRP_READPROPERTYA(HCRPCORPUS corpus, const tagCRPID* owner, uint16_t ownerKind,
                           const char* name, void* buffer, uint32_t offset, uint32_t capacity,
                           uint32_t* length);
uint16_t CRP_WRITEPROPERTYA(HCRPCORPUS corpus, const tagCRPID* owner, uint16_t ownerKind,
                            const char* name, const void* value, uint32_t offset, uint32_t size);
uint16_t CRP_GETPROPERTYSIZEA(HCRPCORPUS corpus, const tagCRPID* owner, uint16_t ownerKind,
                              const char* name, uint32_t* size);
uint16_t CRP_DESTROYPROPERTYA(HCRPCORPUS corpus, const tagCRPID* owner, uint16_t ownerKind,
                              const char* name);

/* Compact ids: at most CRP_COMPACTID_MAX bytes, none of them zero, the
   length given by the first byte (doc/compact-ids.md). CRP_COMPRESSID
   writes the form at `out` and returns the position behind it;
   CRP_DECOMPRESSID reads one and returns the position behind it, or null
   (the id zeroed) when the bytes are no compact id. */
unsigned char* CRP_COMPRESSID(unsigned char* out, const tagCRPID* id);
const unsigned char* CRP_DECOMPRESSID(const unsigned char* in, tagCRPID* id);

/* Binders: a query over the corpus (null or empty: every record) and its
   hits, in record order. `flags` and `reserved1` are 0; `callback` (may be
   null) gets the server's page notifications with `context`;
   `description` is a page description (null or empty: the query's hits,
   or every record without a query, each record whole); `reserved2` is
   null. */
uint16_t CRP_CREATEBINDERA(HCRPCORPUS corpus, const char* query, uint32_t flags,
                           uint32_t reserved1, CRP_BINDERPROC callback, uintptr_t context,
                           const char* description, void* reserved2, HCRPBINDER* binder);
uint16_t CRP_DESTROYBINDER(HCRPBINDER binder);

/* Function types, for callers that load the library at run time. */
typedef uint16_t (*PFN_CRP_STARTUP)(uint32_t);
typedef void (*PFN_CRP_SHUTDOWN)(void);
typedef const char* (*PFN_CRP_GETERRORA)(void);
typedef uint16_t (*PFN_CRP_CREATESESSION)(HCRPSESSION*);
typedef uint16_t (*PFN_CRP_DESTROYSESSION)(HCRPSESSION);
typedef uint16_t (*PFN_CRP_OPENCORPUSA)(HCRPSESSION, const char*, const tagCRPOPENOPTIONSA*,
                                        HCRPCORPUS*);
typedef uint16_t (*PFN_CRP_CREATECORPUSA)(HCRPSESSION, const char*, const tagCRPCREATEOPTIONSA*,
                                          HCRPCORPUS*);
typedef uint16_t (*PFN_CRP_CORPUSCALL)(HCRPCORPUS);
typedef PFN_CRP_CORPUSCALL PFN_CRP_COMMIT;
typedef PFN_CRP_CORPUSCALL PFN_CRP_CLOSECORPUS;
typedef PFN_CRP_CORPUSCALL PFN_CRP_VALIDATE;
typedef PFN_CRP_CORPUSCALL PFN_CRP_GETCORPUSVERSION;
typedef uint16_t (*PFN_CRP_GETCORPUSID)(HCRPCORPUS, tagCRPID*);
typedef uint16_t (*PFN_CRP_GETSESSION)(HCRPCORPUS, HCRPSESSION*);
typedef uint16_t (*PFN_CRP_GETCORPUSPATHA)(HCRPCORPUS, char*);
typedef uint16_t (*PFN_CRP_GETOPTIONSA)(HCRPCORPUS, tagCRPCREATEOPTIONSA*);
typedef uint16_t (*PFN_CRP_GETREVDATEA)(HCRPCORPUS, char*);
typedef uint32_t (*PFN_CRP_GETSECURITY)(HCRPCORPUS);
typedef uint16_t (*PFN_CRP_CORPUSFLAG)(HCRPCORPUS, uint16_t*);
typedef PFN_CRP_CORPUSFLAG PFN_CRP_ISOPENEDASOWNER;
typedef PFN_CRP_CORPUSFLAG PFN_CRP_ISMODIFIED;
typedef uint16_t (*PFN_CRP_CREATERECORD)(HCRPCORPUS, const tagCRPID*, uint32_t, uint32_t,
                                         HCRPRECORD*);
typedef uint16_t (*PFN_CRP_WRITERECORDA)(HCRPRECORD, uint16_t, uintptr_t, uintptr_t);
typedef uint16_t (*PFN_CRP_CLOSERECORD)(HCRPRECORD, tagCRPID*);
typedef uint16_t (*PFN_CRP_READRECORDSA)(HCRPCORPUS, HCRPBINDER, CRP_RECORDBYTESPROC, void*);
typedef uint16_t (*PFN_CRP_BEGINWRITEAIF)(tagCRPWRITE*, HCRPAIFWRITER*);
typedef uint16_t (*PFN_CRP_WRITEAIF)(HCRPAIFWRITER, uint16_t, uintptr_t, uintptr_t);
typedef uint16_t (*PFN_CRP_ENDWRITEAIF)(HCRPAIFWRITER);
typedef uint16_t (*PFN_CRP_READAIF)(tagCRPREAD*, CRP_AIFPROC, void*);
typedef uint16_t (*PFN_CRP_ADDLEVELA)(HCRPCORPUS, const char*, const char*, const tagCRPSTYLE*,
                                      const tagCRPPARA*, const tagCRPCHARA*, uint32_t, uint32_t,
                                      tagCRPID*);
typedef uint16_t (*PFN_CRP_ADDPARASTYLEA)(HCRPCORPUS, const char*, const tagCRPSTYLE*,
                                          const tagCRPPARA*, const tagCRPCHARA*, uint32_t,
                                          tagCRPID*);
/* Character styles, link styles and highlighters. */
typedef uint16_t (*PFN_CRP_ADDCHARDEFA)(HCRPCORPUS, const char*, const tagCRPCHARA*, uint32_t,
                                        tagCRPID*);
typedef PFN_CRP_ADDCHARDEFA PFN_CRP_ADDCHARSTYLEA;
typedef PFN_CRP_ADDCHARDEFA PFN_CRP_ADDLINKSTYLEA;
typedef PFN_CRP_ADDCHARDEFA PFN_CRP_ADDHIGHLIGHTERA;
typedef uint16_t (*PFN_CRP_ADDFIELDA)(HCRPCORPUS, const char*, uint16_t, uint16_t,
                                      const tagCRPCHARA*, uint16_t, uint32_t, tagCRPID*);
/* Groups, destinations and bookmarks. */
typedef uint16_t (*PFN_CRP_ADDITEMA)(HCRPCORPUS, const char*, uint32_t, tagCRPID*);
typedef PFN_CRP_ADDITEMA PFN_CRP_ADDGROUPA;
typedef PFN_CRP_ADDITEMA PFN_CRP_ADDDESTINATIONA;
typedef PFN_CRP_ADDITEMA PFN_CRP_ADDBOOKMARKA;
/* Every CRP_GET...IDA, CRP_GET...NAMEA, CRP_REMOVE...A and CRP_RENAME...A
   of a definition. */
typedef uint16_t (*PFN_CRP_GETIDA)(HCRPCORPUS, const char*, tagCRPID*);
typedef uint16_t (*PFN_CRP_GETNAMEA)(HCRPCORPUS, const tagCRPID*, char*);
typedef uint16_t (*PFN_CRP_REMOVEA)(HCRPCORPUS, const char*);
typedef uint16_t (*PFN_CRP_RENAMEA)(HCRPCORPUS, const char*, const char*);
typedef uint16_t (*PFN_CRP_GETFIELDTYPE)(HCRPCORPUS, const tagCRPID*, uint16_t*);
typedef PFN_CRP_GETFIELDTYPE PFN_CRP_GETFIELDINDEXOPTIONS;
typedef PFN_CRP_GETFIELDTYPE PFN_CRP_GETLEVELDEPTH;
typedef uint16_t (*PFN_CRP_GETFIELDPICTUREA)(HCRPCORPUS, uint16_t, uint16_t, char*, uint32_t,
                                             uint32_t);
typedef uint16_t (*PFN_CRP_GETLEVELBYDEPTH)(HCRPCORPUS, uint16_t, tagCRPID*);
typedef uint16_t (*PFN_CRP_GETDEFPARTITIONID)(HCRPCORPUS, tagCRPID*);
typedef uint16_t (*PFN_CRP_SETDEFPARTITIONID)(HCRPCORPUS, const tagCRPID*);
/* Levels and paragraph styles. */
typedef uint16_t (*PFN_CRP_READSTYLEDEFA)(HCRPCORPUS, const tagCRPID*, tagCRPSTYLE*, tagCRPPARA*,
                                          tagCRPCHARA*);
typedef uint16_t (*PFN_CRP_WRITESTYLEDEFA)(HCRPCORPUS, const tagCRPID*, const tagCRPSTYLE*,
                                           const tagCRPPARA*, const tagCRPCHARA*);
/* Character styles, link styles and highlighters. */
typedef uint16_t (*PFN_CRP_READCHARDEFA)(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*);
typedef uint16_t (*PFN_CRP_WRITECHARDEFA)(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*);
typedef uint16_t (*PFN_CRP_READFIELDA)(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*, uint16_t*);
typedef uint16_t (*PFN_CRP_WRITEFIELDA)(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*,
                                        uint16_t);
/* Every CRP_CREATE...ITERATORA of a definition. */
typedef uint16_t (*PFN_CRP_CREATEITERATORA)(HCRPCORPUS, const char*, HCRPITERATOR*);
typedef uint16_t (*PFN_CRP_CREATEOBJECTITERATORA)(HCRPCORPUS, const char*, const char*,
                                                  HCRPITERATOR*);
typedef uint16_t (*PFN_CRP_CREATEPROPERTYITERATORA)(HCRPCORPUS, const tagCRPID*, uint16_t,
                                                    const char*, HCRPITERATOR*);
/* CRP_FIRSTA, CRP_NEXTA, CRP_PREVIOUSA, CRP_LASTA, CRP_FINDA. */
typedef uint16_t (*PFN_CRP_MOVEA)(HCRPITERATOR, char*, tagCRPID*);
typedef uint16_t (*PFN_CRP_DESTROYITERATOR)(HCRPITERATOR);
typedef uint16_t (*PFN_CRP_CREATEOBJECTA)(HCRPCORPUS, const char*, const char*, uint16_t,
                                          const tagCRPID*, tagCRPID*, HCRPOBJECT*);
typedef uint16_t (*PFN_CRP_OPENOBJECT)(HCRPCORPUS, const tagCRPID*, uint16_t, HCRPOBJECT*);
typedef uint16_t (*PFN_CRP_CLOSEOBJECT)(HCRPOBJECT);
typedef uint16_t (*PFN_CRP_READOBJECT)(HCRPOBJECT, void*, uint32_t, uint32_t*);
typedef uint16_t (*PFN_CRP_WRITEOBJECT)(HCRPOBJECT, const void*, uint32_t);
typedef uint16_t (*PFN_CRP_SEEKOBJECT)(HCRPOBJECT, int32_t, uint16_t, uint32_t*);
typedef uint16_t (*PFN_CRP_GETOBJECTSIZE)(HCRPOBJECT, uint32_t*);
typedef uint16_t (*PFN_CRP_DESTROYOBJECTA)(HCRPCORPUS, const char*, const char*);
typedef uint16_t (*PFN_CRP_RENAMEOBJECTA)(HCRPCORPUS, const char*, const char*, const char*);
typedef uint16_t (*PFN_CRP_GETOBJECTIDA)(HCRPCORPUS, const char*, const char*, tagCRPID*);
typedef PFN_CRP_GETNAMEA PFN_CRP_GETOBJECTCLASSA;
typedef PFN_CRP_GETNAMEA PFN_CRP_GETOBJECTNAMEA;
typedef uint16_t (*PFN_CRP_READPROPERTYA)(HCRPCORPUS, const tagCRPID*, uint16_t, const char*,
                                          void*, uint32_t, uint32_t, uint32_t*);
typedef uint16_t (*PFN_CRP_WRITEPROPERTYA)(HCRPCORPUS, const tagCRPID*, uint16_t, const char*,
                                           const void*, uint32_t, uint32_t);
typedef uint16_t (*PFN_CRP_GETPROPERTYSIZEA)(HCRPCORPUS, const tagCRPID*, uint16_t, const char*,
                                             uint32_t*);
typedef uint16_t (*PFN_CRP_DESTROYPROPERTYA)(HCRPCORPUS, const tagCRPID*, uint16_t, const char*);
typedef unsigned char* (*PFN_CRP_COMPRESSID)(unsigned char*, const tagCRPID*);
typedef const unsigned char* (*PFN_CRP_DECOMPRESSID)(const unsigned char*, tagCRPID*);
typedef uint16_t (*PFN_CRP_CREATEBINDERA)(HCRPCORPUS, const char*, uint32_t, uint32_t,
                                          CRP_BINDERPROC, uintptr_t, const char*, void*,
                                          HCRPBINDER*);
typedef uint16_t (*PFN_CRP_DESTROYBINDER)(HCRPBINDER);

#ifdef __cplusplus
}
#endif

#endif
