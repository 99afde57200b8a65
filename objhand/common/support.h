// The services every handler library carries: the framework's start and
// stop, the library's error text, UI strings by number from the UI resource
// library with a small cache, argument checks, multiply-divides and a few
// text helpers. One copy of the state per handler library (each library
// links its own), shared by every caller of that library; callers hold the
// library's entry lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objhand/common/textformat.h"
#include "platform/module.h"

namespace obj {

inline constexpr size_t kErrorTextSize = 1024;
inline constexpr size_t kFallbackTextSize = 128;
inline constexpr size_t kUiStringSize = 256;
inline constexpr uint16_t kStringCacheCapacity = 8;

// UI strings the framework uses (texts in the UI resource library).
enum UiString : uint16_t {
  kUiOpenFailed = 1,
  kUiCreateFailed = 3,
  kUiNoTempDirectory = 4,
  kUiNoTempFile = 5,
  kUiOldInterface = 19,
  kUiStopped = 21,
  kUiObjectReadFailed = 22,
  kUiWriteFailed = 23,
  kUiWriteIncomplete = 24,
  kUiLockFailed = 26,
  kUiNotRecognised = 27,
  kUiNoImportFilter = 28,
  kUiMetafileCopyFailed = 45,
  kUiClipboardRefused = 48,
  kUiNoFilterKey = 49,
  kUiNoFilterPath = 50,
  kUiFilterLoadFailed = 51,
  kUiFilterEntryMissing = 52,
  kUiImportFailed = 53,
  kUiExportFailed = 54,
  kUiFileNameTooLong = 55,
  kUiNotIdentified = 56,
  kUiNoMemoryContext = 57,
  kUiNoCacheBitmap = 58,
  kUiBadArgument = 59,
  kUiReadFailed = 60,
  kUiOutOfMemory = 12512,
};

// Framework start and stop, counted. The first start records the library's
// module, empties the string cache and makes the fallback text; the last
// stop frees the cached strings.
void FrameworkStart(plat::ModuleHandle instance);
void FrameworkStop();
uint16_t FrameworkStartCount();
// The handler library's own module (borrowed), from the first start.
plat::ModuleHandle FrameworkInstance();
// The directory of the handler library's own file, with its final '/'.
bool HandlerDirectory(char* buffer, size_t size);

// The UI resource library: kept by the framework, released at unload.
void SetUiLibrary(plat::ModuleHandle library);
plat::ModuleHandle UiLibrary();
void ReleaseUiLibrary();

// The error buffer of the library (1024 characters).
const char* ErrorText();
char* ErrorBuffer();
// Formats into the error buffer; returns 1 (the failure result).
int16_t SetErrorText(const char* format, TextArgs args = {});
// UI string id formatted with args into the error buffer; returns 1.
int16_t SetErrorTextId(uint16_t id, TextArgs args = {});
// Copies text (the corpus library's error text) into the error buffer and
// returns code.
int16_t SetCorpusErrorText(int16_t code, const char* text);

// UI string id copied into buffer (cut to size). A string found in the cache
// moves to its head; a new one is loaded into it, dropping the least
// recently used of eight. A missing string gives the fallback text. The
// text is always the caller's copy: later loads never touch it.
size_t LoadResString(uint16_t id, char* buffer, size_t size);
// How many strings the cache holds and whether it holds id, for tests.
size_t CachedStringCount();
bool IsStringCached(uint16_t id);
const char* FallbackText();
// The system's text of an error number ("System Error: %lu" when it has
// none), as the UI strings that name a system error show it.
void SystemErrorText(int error, char* buffer, size_t size);

// a * b / c through a 64-bit product, truncated towards zero; -1 when c is 0
// or the quotient does not fit 32 bits.
int32_t LongMulDiv(int32_t a, int32_t b, int32_t c);
// a * b / c rounded to the nearest (halves away from zero), as the metafile
// code scales extents; -1 when c is 0 or the result does not fit 32 bits.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c);

// Argument checks: null, alignment and size only; nothing relies on them
// for safety. A count of 0 is valid.
// alignment: what the pointed-to type needs (1: none).
bool IsValidReadPtr(const void* pointer, size_t count, size_t alignment = 1);
bool IsValidWritePtr(void* pointer, size_t count, size_t alignment = 1);
bool IsValidCodePtr(const void* procedure);
bool IsValidString(const char* text, size_t maximum);
inline bool Obj_Validate(const void*) { return true; }

// A failed argument check: logged through the check log (stderr unless a
// test replaced it), never a box and never the end of the process. Puts a
// UI text into the error buffer and returns 1, the entry's failure result.
int16_t CheckFailed(const char* file, int line, const char* expression);
using CheckLog = void (*)(const char* text);
CheckLog SetCheckLog(CheckLog log);

// The records handed to hosts as object handles: added when made, removed
// when destroyed, so that an entry refuses a stale or foreign handle.
void AddLiveObject(const void* object);
void RemoveLiveObject(const void* object);
bool IsLiveObject(const void* object);

// Compares lower-cased copies of the first n characters of each text.
int CompareTextNoCase(const char* a, const char* b, size_t n);

// Appends the first extension of pattern number index (from 1) of a
// file-dialog filter (zero-terminated description and pattern texts, ended
// by an empty text) to a name without '.'. 1 added; 0 left alone.
int AddDefaultExtension(char* name, size_t size, const char* filter, int index);

// Doubly linked lists of nodes that begin with next and previous pointers.
struct ListNode {
  ListNode* next;
  ListNode* prev;
};
struct List {
  ListNode* head;
  ListNode* tail;
};
// Puts node after position, or at the head when position is null.
void ListInsert(List* list, ListNode* position, ListNode* node);
void ListRemove(List* list, ListNode* node);

}  // namespace obj

// An argument check of an entry: a failure returns the entry's failure.
#define OBJ_CHECK(expression)                                                      \
  do {                                                                             \
    if (!(expression)) return ::obj::CheckFailed(__FILE__, __LINE__, #expression); \
  } while (0)
