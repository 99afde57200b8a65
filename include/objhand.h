/* Object handlers: the entry points a host calls on a handler library (the
   spotmap, bitmap, metafile and picture handlers and any handler built on
   their framework), the blocks passed through them, and the interface of
   the graphics filter libraries the handlers load.

   A host finds a handler in the registry under
   "Software\Arbor\4s\Object Handlers\<class>" (default value: the library's
   file name), loads it, calls OBJ_START(1024), then either loads objects
   from an open corpus (OBJ_LOAD ... OBJ_DESTROY) or converts files
   (OBJ_LOADFROMFILEA, OBJ_STORETOFILEA), and ends with OBJ_STOP. Entry
   names are upper case; each library's export table also finds them by the
   mixed-case names ("Obj_Start", "Obj_LoadFromFileA") without regard to
   case (platform/module.h FindExport).

   Results are 16-bit: 0 success; 1 with a text that OBJ_GETERRORA returns;
   or the corpus client library's own code, with its text. Sizes are in
   twips (1440 to the inch).

   Handles of the display (device contexts, windows, palettes, metafiles,
   global memory blocks) are those of arborgdi.h, pointer-width. Records
   keep the field order of their 16-bit layout; where a slot carries a
   handle or a pointer it is pointer-width, and the LP64 offsets are given
   beside each record. */
#ifndef OBJHAND_H
#define OBJHAND_H

#include <stddef.h>
#include <stdint.h>

#include "arbor_types.h"
#include "arborgdi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OBJHAND_API __attribute__((visibility("default")))
#else
#define OBJHAND_API
#endif

/* The interface version hosts pass to OBJ_START; lower versions fail. */
#define OBJ_INTERFACE_VERSION 1024

/* A loaded object: the handler's own record, never looked into. */
typedef struct OBJECT_* POBJECT;

/* An open corpus of the corpus client library (its corpus handle). */
typedef void* OBJ_HCORPUS;

/* The host's client block, kept (never copied or freed) by the handler for
   the life of an object. 4 bytes in the 16-bit layout; LP64: pfnCallBack
   at 0, 8 bytes in all. The callback is called as (block, code, data, 0,
   wParam of the mouse message); the spotmap handler sends code 5 when a
   linked zone is clicked and 6 when it is double-clicked, with a zone
   click record valid only during the call. The answer is ignored. */
typedef struct tagCLIENT CLIENT;
typedef int16_t (*OBJ_CLIENTPROC)(CLIENT* client, uint16_t code, void* data, uint16_t zero,
                                  uint16_t wparam);
struct tagCLIENT {
  OBJ_CLIENTPROC pfnCallBack;
};
#define OBJ_CLIENT_CALLBACK_OFFSET 0

/* Callback codes of the spotmap handler and the block they carry: the
   clicked zone's link record (the corpus client library's tagCRPLINKA,
   kind name and data blocks; the handler's, never followed by it) and the
   zone's rectangle in picture pixels. 12 bytes in the 16-bit layout (a far
   pointer and four 16-bit values); LP64: link at 0, left, top, right and
   bottom at 8, 10, 12 and 14; 16 bytes. */
#define OBJ_CALLBACK_ZONECLICK 5
#define OBJ_CALLBACK_ZONEDBLCLK 6
struct tagCRPLINKA;
typedef struct tagZoneClickInfo {
  const struct tagCRPLINKA* link;
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
} ZoneClickInfo;
#define ZONECLICKINFO_LEFT_OFFSET 8
#define ZONECLICKINFO_SIZE 16
/* The hand cursor (a cursor resource of the spotmap handler) shown over a
   zone. */
#define OBJ_SPOTMAP_HAND_CURSOR 20002

/* Progress: called with the host's value and a percentage 0 to 100; where
   the handler consults the answer, 0 stops the work. May be NULL. */
typedef int16_t (*OBJ_PROGRESSPROC)(uintptr_t user, int16_t percent);
/* Verbs: called with the host's value and the verb's name. */
typedef void (*OBJ_VERBPROC)(uintptr_t user, const char* verb);

/* ---- Handler entry points -------------------------------------------- */

OBJHAND_API int16_t OBJ_START(uint16_t version);
OBJHAND_API void OBJ_STOP(void);
OBJHAND_API int16_t OBJ_LOAD(CLIENT* client, OBJ_HCORPUS corpus, const tagCRPID* id, HDC dc,
                             POBJECT* object);
OBJHAND_API void OBJ_DESTROY(POBJECT object);
OBJHAND_API int16_t OBJ_GETSIZE(POBJECT object, int16_t* width, int16_t* height);
OBJHAND_API int16_t OBJ_SETSIZE(POBJECT object, int16_t width, int16_t height);
OBJHAND_API int16_t OBJ_PAINT(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* erase,
                              int16_t direct);
OBJHAND_API int16_t OBJ_GETPALETTE(POBJECT object, HPALETTE* palette);
OBJHAND_API HPALETTE OBJ_SETPALETTE(POBJECT object, HPALETTE palette);
OBJHAND_API int16_t OBJ_EVENTHANDLER(POBJECT object, HWND window, int16_t x, int16_t y,
                                     uint16_t message, uint16_t wparam, intptr_t lparam);
OBJHAND_API int16_t OBJ_EXECUTEVERB(POBJECT object, HWND window, int16_t x, int16_t y, uint16_t verb);
OBJHAND_API int16_t OBJ_ENUMVERBSA(POBJECT object, OBJ_VERBPROC callback, uintptr_t user);
OBJHAND_API int16_t OBJ_COPYTOCLIPBOARD(POBJECT object);
OBJHAND_API int16_t OBJ_CREATEFROMCLIPBOARD(CLIENT* client, OBJ_HCORPUS corpus, tagCRPID* id,
                                            uint32_t embed, HDC dc, POBJECT* object);
OBJHAND_API int16_t OBJ_ISCLIPBOARDFORMATSUPPORTED(uint16_t kind, uint16_t check);
OBJHAND_API int16_t OBJ_LOADFROMFILEA(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id,
                                      const char* format, const char* file, OBJ_PROGRESSPROC progress,
                                      uintptr_t user);
OBJHAND_API int16_t OBJ_STORETOFILEA(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                                     const char* file, OBJ_PROGRESSPROC progress, uintptr_t user);
/* The library's error buffer (1024 characters): the text of the last
   failure of any caller, empty when there has been none. */
OBJHAND_API const char* OBJ_GETERRORA(void);
/* 0 registered; 1 failed, leaving no key behind. (The same declaration
   as the other libraries' registration entries.) */
OBJHAND_API uint16_t DLLREGISTERSERVER(void);
/* 0, whether or not the handler was registered. */
OBJHAND_API uint16_t DLLUNREGISTERSERVER(void);
/* The library's exit entry: 1. */
OBJHAND_API int16_t WEP(int16_t code);

typedef int16_t (*PFN_OBJ_START)(uint16_t version);
typedef void (*PFN_OBJ_STOP)(void);
typedef const char* (*PFN_OBJ_GETERRORA)(void);
typedef int16_t (*PFN_OBJ_LOADFROMFILEA)(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id,
                                         const char* format, const char* file,
                                         OBJ_PROGRESSPROC progress, uintptr_t user);
typedef int16_t (*PFN_OBJ_STORETOFILEA)(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                                        const char* file, OBJ_PROGRESSPROC progress,
                                        uintptr_t user);
typedef uint16_t (*PFN_OBJ_REGISTERSERVER)(void);
typedef int16_t (*PFN_OBJ_LOAD)(CLIENT* client, OBJ_HCORPUS corpus, const tagCRPID* id, HDC dc,
                                POBJECT* object);
typedef void (*PFN_OBJ_DESTROY)(POBJECT object);
typedef int16_t (*PFN_OBJ_GETSIZE)(POBJECT object, int16_t* width, int16_t* height);
typedef int16_t (*PFN_OBJ_SETSIZE)(POBJECT object, int16_t width, int16_t height);
typedef int16_t (*PFN_OBJ_PAINT)(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* erase,
                                 int16_t direct);
typedef int16_t (*PFN_OBJ_GETPALETTE)(POBJECT object, HPALETTE* palette);
typedef HPALETTE (*PFN_OBJ_SETPALETTE)(POBJECT object, HPALETTE palette);
typedef int16_t (*PFN_OBJ_COPYTOCLIPBOARD)(POBJECT object);

/* ---- Graphics filter libraries --------------------------------------- */

/* Registered under "Software\Arbor\Graphics Filters\Import\<EXT>" (or
   "...\Export\<EXT>") with the value "Path": the library's file name in
   the folder "Grphflts" beside the handler libraries. Entries: ordinal 1
   the filter information, ordinal 2 the import or the export, and the
   optional named entry "EscapeSetup". */
#define OBJ_FILTERS_KEY "Software\\Arbor\\Graphics Filters"
#define OBJ_FILTER_FOLDER "Grphflts"
#define OBJ_FILTER_KIND_IMPORT 2
#define OBJ_FILTER_KIND_EXPORT 4

/* The file of a filter call, zeroed by the caller. 136 bytes in the 16-bit
   layout (6 zero bytes, a 2-byte block handle at 6, the 128-character name
   at 8). LP64: zero bytes at 0 to 5, hMemory at 8, szFileName at 16; 144
   bytes. A name that does not fit the 128 characters is never cut: the
   handlers refuse the call. */
#define FILTERFILESPEC_NAME_SIZE 128
typedef struct tagFilterFileSpec {
  uint8_t reserved[6];
  HGLOBAL hMemory; /* the picture in a movable block, or NULL for a file */
  char szFileName[FILTERFILESPEC_NAME_SIZE];
} FilterFileSpec;
#define FILTERFILESPEC_MEMORY_OFFSET 8
#define FILTERFILESPEC_NAME_OFFSET 16
#define FILTERFILESPEC_SIZE 144

/* The picture of a filter call. 12 bytes in the 16-bit layout (metafile
   handle, bounding box, units per inch). LP64: hmf at 0, the box's left,
   top, right and bottom (16-bit) at 8, 10, 12 and 14, inch at 16; 24
   bytes. Size in twips = extent * 1440 / inch; inch 0: the filter gives
   none. */
typedef struct tagFilterPictInfo {
  HMETAFILE hmf;
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  uint16_t inch;
} FilterPictInfo;
#define FILTERPICTINFO_BOX_OFFSET 8
#define FILTERPICTINFO_INCH_OFFSET 16
#define FILTERPICTINFO_SIZE 24

/* Ordinal 1: (2, "", the preferences block out, NULL) -> the kind, 2
   import or 4 export. The caller frees the preferences block. */
typedef int16_t (*PFN_FILTERINFO)(int16_t version, const char* text, HGLOBAL* preferences,
                                  void* reserved);
/* Ordinal 2 of an import filter: 0 and a metafile (the caller's) in the
   picture block, else a failure. */
typedef int16_t (*PFN_FILTERIMPORT)(HDC dc, FilterFileSpec* file, FilterPictInfo* picture,
                                    HGLOBAL preferences);
/* Ordinal 2 of an export filter: writes the picture into the file named.
   With an empty name the file image comes back in a new movable block
   whose handle takes the picture record's first slot (hmf, cast), where
   the metafile's was; the caller keeps the metafile's handle beforehand
   and frees both. 0 success. */
typedef int16_t (*PFN_FILTEREXPORT)(FilterFileSpec* file, FilterPictInfo* picture,
                                    HGLOBAL preferences);
/* "EscapeSetup": (preferences, code, count, in, out, 0). Code 27 (count 2,
   in a 16-bit 0) before a call; code 25 (count 4, in: a progress
   procedure); code 7 (count 256, out: a zeroed block of 1032 bytes that
   receives the picture's logical palette: version, entry count, up to 256
   entries) after an import. 0 handled. */
typedef int16_t (*PFN_ESCAPESETUP)(HGLOBAL preferences, int16_t code, int16_t count, void* in,
                                   void* out, int16_t zero);
#define FILTER_ESCAPE_SETUP 27
#define FILTER_ESCAPE_PROGRESS 25
#define FILTER_ESCAPE_PALETTE 7
#define FILTER_PALETTE_SIZE 1032
/* The filter's progress procedure (code 25): eight 16-bit arguments, in
   order one not used, code, subcode, the import percent, the export
   percent and three not used. Code 0 with subcode 0 reports the percent;
   the procedure answers 1 to code 3 and 0 to every other code. */
typedef int16_t (*PFN_FILTERPROGRESS)(int16_t unused1, int16_t code, int16_t subcode,
                                      int16_t importPercent, int16_t exportPercent,
                                      int16_t unused2, int16_t unused3, int16_t unused4);

#ifdef __cplusplus
}
#endif

#endif
