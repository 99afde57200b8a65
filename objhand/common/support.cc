/*
 * Holds the state the handlers share: the start count, module handles, error text and a cache of
 * UI strings, next to small helpers for arithmetic, pointer checks, file names and linked lists.
 * Error setters write into one shared buffer that ErrorText reads, taking their wording from
 * LoadResString when given an id. That function looks in the cache, then in the UI library, and
 * ends with a system text. Nothing here locks, so calls that touch the shared state must not
 * overlap.
 */
#include "objhand/common/support.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "objhand/common/subheap.h"
#include "platform/resources.h"
#include "shared/message.h"

namespace obj {

namespace {

// The size of the struct already counts one character, so adding the text's length leaves room for
// the terminator.
struct CachedString {
  CachedString* next;
  CachedString* prev;
  uint16_t id;
  char text[1];  // allocated to its length
};

// The cache list runs from the most recently used string at head to the least recently used at
// tail. The UI library handle is owned here and freed when it is replaced or released.
struct Framework {
  plat::ModuleHandle instance = nullptr;
  plat::ModuleHandle uiLibrary = nullptr;
  uint16_t starts = 0;
  char errorText[kErrorTextSize] = {};
  char fallback[kFallbackTextSize] = {};
  CachedString* head = nullptr;
  CachedString* tail = nullptr;
  uint16_t capacity = kStringCacheCapacity;
};

Framework& State() {
  static Framework framework;
  return framework;
}

void FreeCache(Framework& f) {
  while (CachedString* node = f.head) {
    f.head = node->next;
    SubHeapFree(node);
  }
  f.tail = nullptr;
}

// Clears the node's links as well, so a loop over the cache must not step on from a node it has
// unlinked.
void Unlink(Framework& f, CachedString* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    f.head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    f.tail = node->prev;
  }
  node->next = node->prev = nullptr;
}

void PushHead(Framework& f, CachedString* node) {
  node->prev = nullptr;
  node->next = f.head;
  if (f.head) f.head->prev = node;
  f.head = node;
  if (!f.tail) f.tail = node;
}

// Cuts to size - 1 characters and always terminates: with size 4, "abcdef" becomes "abc". A null
// buffer or size 0 writes nothing.
void CopyText(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return;
  const size_t length = std::strlen(text);
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

void StderrLog(const char* text) { std::fprintf(stderr, "%s\n", text); }
// Never null, since SetCheckLog puts StderrLog in place of null; CheckFailed calls it without a
// test.
CheckLog g_checkLog = StderrLog;

void MakeFallback(Framework& f) {
  FormatMessage(kFormatFromSystem, nullptr, 1450, GetUserDefaultLCID(), f.fallback,
                sizeof f.fallback, nullptr, 0);
}

}  // namespace

// Starts nest: only the first one empties the cache and prepares the fallback text. A null
// instance keeps the handle already known.
void FrameworkStart(plat::ModuleHandle instance) {
  Framework& f = State();
  if (f.starts++ == 0) {
    if (instance) f.instance = instance;
    FreeCache(f);
    f.capacity = kStringCacheCapacity;
    MakeFallback(f);
  }
}

void FrameworkStop() {
  Framework& f = State();
  // A surplus stop is ignored; the unsigned count would otherwise wrap to 65535.
  if (f.starts == 0) return;
  if (--f.starts == 0) FreeCache(f);
}

uint16_t FrameworkStartCount() { return State().starts; }

plat::ModuleHandle FrameworkInstance() {
  Framework& f = State();
  // The static state lies in this module's own data, so its address identifies the module when no
  // start supplied a handle.
  if (!f.instance) f.instance = plat::ModuleOfAddress(&f);
  return f.instance;
}

// Keeps the final slash so that a file name can be appended: "/opt/x/lib.so" gives "/opt/x/".
// Without a slash in the path the buffer is left empty.
bool HandlerDirectory(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  if (!plat::ModulePath(FrameworkInstance(), buffer, size)) return false;
  char* slash = std::strrchr(buffer, '/');
  if (!slash) {
    buffer[0] = 0;
    return false;
  }
  slash[1] = 0;
  return true;
}

void SetUiLibrary(plat::ModuleHandle library) {
  Framework& f = State();
  // Setting the same handle again must not free it, as it stays in use.
  if (f.uiLibrary && f.uiLibrary != library) plat::FreeModule(f.uiLibrary);
  f.uiLibrary = library;
}

plat::ModuleHandle UiLibrary() { return State().uiLibrary; }

void ReleaseUiLibrary() {
  Framework& f = State();
  FreeCache(f);
  if (f.uiLibrary) plat::FreeModule(f.uiLibrary);
  f.uiLibrary = nullptr;
}

const char* ErrorText() { return State().errorText; }
char* ErrorBuffer() { return State().errorText; }

// Always returns 1, so a failing entry can set its text and return in one statement.
int16_t SetErrorText(const char* format, TextArgs args) {
  FormatText(State().errorText, kErrorTextSize, format, args);
  return 1;
}

// The string loaded for the id serves as the format, so args must match its placeholders.
int16_t SetErrorTextId(uint16_t id, TextArgs args) {
  char format[kUiStringSize];
  LoadResString(id, format, sizeof format);
  return SetErrorText(format, args);
}

// Copies the text without formatting it, so percent signs survive, and hands the code back
// unchanged. A null text clears the buffer.
int16_t SetCorpusErrorText(int16_t code, const char* text) {
  CopyText(State().errorText, kErrorTextSize, text ? text : "");
  return code;
}

void SystemErrorText(int error, char* buffer, size_t size) {
  FormatMessage(kFormatFromSystem, nullptr, static_cast<uint32_t>(error), 0, buffer, size, nullptr,
                0);
}

const char* FallbackText() {
  Framework& f = State();
  // Tries again if the text is still empty, for instance when it is asked for before any start.
  if (!f.fallback[0]) MakeFallback(f);
  return f.fallback;
}

// Returns the length actually placed in the buffer after any cut, or 0 without a buffer; the
// string is cached in either case.
size_t LoadResString(uint16_t id, char* buffer, size_t size) {
  Framework& f = State();
  size_t count = 0;
  for (CachedString* node = f.head; node; node = node->next, ++count) {
    if (node->id == id) {
      // Moving a hit to the front keeps the tail the least recently used entry, which is the one
      // dropped below.
      Unlink(f, node);
      PushHead(f, node);
      CopyText(buffer, size, node->text);
      return buffer && size ? std::strlen(buffer) : 0;
    }
  }
  // The loop ran to the end without a hit, so count is the number of cached strings. Dropping one
  // first keeps the cache within its capacity after the insert.
  if (count >= f.capacity && f.tail) {
    CachedString* last = f.tail;
    Unlink(f, last);
    SubHeapFree(last);
  }
  char text[kUiStringSize];
  text[0] = 0;
  if (f.uiLibrary) plat::LoadString(f.uiLibrary, id, text, sizeof text);
  if (text[0]) {
    const size_t length = std::strlen(text);
    auto* node = static_cast<CachedString*>(SubHeapAlloc(nullptr, sizeof(CachedString) + length));
    // If memory runs out the string is merely not cached; the caller still gets it from the stack
    // copy.
    if (node) {
      node->id = id;
      std::memcpy(node->text, text, length + 1);
      PushHead(f, node);
    }
    CopyText(buffer, size, text);
  } else {
    // The fallback isn't cached under this id, so a later call asks the library again.
    CopyText(buffer, size, FallbackText());
  }
  return buffer && size ? std::strlen(buffer) : 0;
}

size_t CachedStringCount() {
  size_t n = 0;
  for (CachedString* node = State().head; node; node = node->next) ++n;
  return n;
}

bool IsStringCached(uint16_t id) {
  for (CachedString* node = State().head; node; node = node->next) {
    if (node->id == id) return true;
  }
  return false;
}

// Drops the fraction towards zero: 7 * 1 / 2 gives 3 and -7 * 1 / 2 gives -3. The 64-bit product
// can't overflow. A result of -1 may be a true quotient as well as a zero divisor or a value out
// of range.
int32_t LongMulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t quotient = product / c;
  if (quotient < INT32_MIN || quotient > INT32_MAX) return -1;
  return static_cast<int32_t>(quotient);
}

// Rounds to nearest with halves away from zero by adding half the divisor to the magnitudes: 7 * 1
// / 2 becomes (7 + 1) / 2 = 4, and -7 gives -4. As in LongMulDiv, -1 is also the error value.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t divisor = c;
  const bool negative = (product < 0) != (divisor < 0);
  const uint64_t p =
      product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t d =
      divisor < 0 ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
  const uint64_t q = (p + d / 2) / d;
  // The negative range reaches one further, so a magnitude of 2147483648 is accepted only with a
  // minus sign.
  if (q > (negative ? uint64_t{0x80000000u} : uint64_t{INT32_MAX})) return -1;
  return negative ? static_cast<int32_t>(0 - static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

// Judges the address alone and never touches the memory. A count of 0 passes even for null;
// otherwise null, a range that would wrap past the end of the address space, or a misaligned
// address fails.
bool IsValidReadPtr(const void* pointer, size_t count, size_t alignment) {
  if (count == 0) return true;
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  if (!pointer || count > PTRDIFF_MAX || address > UINTPTR_MAX - count) return false;
  return alignment <= 1 || address % alignment == 0;
}

bool IsValidWritePtr(void* pointer, size_t count, size_t alignment) {
  return IsValidReadPtr(pointer, count, alignment);
}

bool IsValidCodePtr(const void* procedure) { return procedure != nullptr; }

// A maximum of 0 checks only for null; otherwise a terminator must appear within that many bytes.
bool IsValidString(const char* text, size_t maximum) {
  return text != nullptr && (maximum == 0 || memchr(text, 0, maximum) != nullptr);
}

// Returns the previous log so that a caller can put it back.
CheckLog SetCheckLog(CheckLog log) {
  CheckLog before = g_checkLog;
  g_checkLog = log ? log : StderrLog;
  return before;
}

int16_t CheckFailed(const char* file, int line, const char* expression) {
  char text[512];
  FormatText(text, sizeof text, "Check failed: %s, file %s, line %d.",
             {expression ? expression : "", file ? file : "", line});
  g_checkLog(text);
  // A failed check is the host's fault: the entry fails with a text, the
  // check's own when the UI library has none.
  char format[kUiStringSize] = {};
  if (State().uiLibrary) plat::LoadString(State().uiLibrary, kUiBadArgument, format, sizeof format);
  // The text goes in as an argument, not as the format, because the failed expression may itself
  // contain percent signs.
  if (!format[0]) return SetErrorText("%s", {text});
  return SetErrorTextId(kUiBadArgument, {expression ? expression : ""});
}

namespace {
std::vector<const void*>& LiveObjects() {
  static std::vector<const void*> objects;
  return objects;
}
}  // namespace

// Skips null and duplicates, so a single RemoveLiveObject is enough for each object.
void AddLiveObject(const void* object) {
  if (object && !IsLiveObject(object)) LiveObjects().push_back(object);
}

void RemoveLiveObject(const void* object) {
  std::vector<const void*>& objects = LiveObjects();
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if (*it == object) {
      // Erasing invalidates the iterator, so the loop must end here.
      objects.erase(it);
      return;
    }
  }
}

// Compares addresses without reading through them, so a pointer to an object already gone can be
// asked about.
bool IsLiveObject(const void* object) {
  if (!object) return false;
  for (const void* live : LiveObjects()) {
    if (live == object) return true;
  }
  return false;
}

// Compares at most n characters and stops at a shared terminator. The casts matter because tolower
// is undefined for negative values other than EOF.
int CompareTextNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

// The filter is a run of description and pattern pairs, each string ended by a zero, with an empty
// string at the end; index counts pairs from 1. With the pair "Text" and "*.txt;*.log", index 1
// turns "report" into "report.txt". A name that already holds a dot is left alone.
int AddDefaultExtension(char* name, size_t size, const char* filter, int index) {
  if (!name || !filter || index < 1 || std::strchr(name, '.')) return 0;
  const char* p = filter;
  const char* pattern = nullptr;
  for (int pair = 1; *p; ++pair) {
    const char* description = p;
    p += std::strlen(description) + 1;
    if (!*p) break;  // a description without a pattern ends the list
    if (pair == index) {
      pattern = p;
      break;
    }
    p += std::strlen(p) + 1;
  }
  if (!pattern || !pattern[0]) return 0;
  // Skips the leading star, so "*.txt;*.log" leaves ".txt;*.log", which is cut at the semicolon to
  // 4 characters.
  const char* extension = pattern + 1;
  if (extension[0] && extension[1] == '*') return 0;  // "*.*": no extension to add
  size_t length = std::strcspn(extension, ";");
  const size_t used = std::strlen(name);
  // Counts the terminator too; when the extension doesn't fit, the name stays unchanged.
  if (used + length + 1 > size) return 0;
  std::memcpy(name + used, extension, length);
  name[used + length] = 0;
  return 1;
}

// Inserts after position, or at the front when position is null. The list only links nodes and
// doesn't allocate them.
void ListInsert(List* list, ListNode* position, ListNode* node) {
  if (!position) {
    node->prev = nullptr;
    node->next = list->head;
    if (list->head) list->head->prev = node;
    list->head = node;
    if (!list->tail) list->tail = node;
    return;
  }
  node->prev = position;
  node->next = position->next;
  if (position->next) {
    position->next->prev = node;
  } else {
    list->tail = node;
  }
  position->next = node;
}

// The node must be on this list, since a null link is taken to mean it is the head or tail. It
// isn't freed, and its cleared links let it be inserted again.
void ListRemove(List* list, ListNode* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    list->head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    list->tail = node->prev;
  }
  node->next = node->prev = nullptr;
}

}  // namespace obj
