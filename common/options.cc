/*
 * Answers option queries by key and section from parsed INI text, from registry keys, or from a
 * stack of such readers searched from the top. Opening builds a reader and returns the address of
 * the function table inside it; the entry points map that address back to the live reader through
 * a linked list and pass the call on. FindSection sets the position that GetNextEntry then
 * advances. In text and layered readers key lookups move the same position, so an enumeration must
 * not be mixed with them.
 */
#include "common/options.h"

#include <cstring>
#include <mutex>

#include "common/parsestr.h"
#include "common/regname.h"
#include "platform/file.h"
#include "platform/task.h"

namespace {

// ---- The live readers -------------------------------------------------------

std::mutex g_liveMutex;
// Newest reader first, doubly linked through the readers themselves; read and changed only under
// g_liveMutex.
ParseOptions* g_pLiveHead = nullptr;

// ---- Texts ------------------------------------------------------------------

// Copies at most size - 1 characters and a terminator; nothing for size 0 or
// a null buffer.
void CopyCut(char* buffer, uint32_t size, const char* text) {
  if (!buffer || size == 0) return;
  size_t n = 0;
  // A null text leaves n at 0 and so gives an empty string. With size 4, "abcd" is cut to "abc".
  if (text) {
    while (n + 1 < size && text[n]) ++n;
    std::memcpy(buffer, text, n);
  }
  buffer[n] = '\0';
}

// Folds ASCII letters only and ignores the locale, so bytes from 0x80 up must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
    // Both characters are equal at this point, so one terminator means that both texts end here.
    if (!*a) return true;
  }
}

// A text shorter than the prefix stops at its own terminator, which differs from the prefix
// character, so nothing is read past its end. An empty prefix matches.
bool PrefixNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (Lower(*text) != Lower(*prefix)) return false;
  }
  return true;
}

// Blanks of the option-string scanner: every byte at or below 0x20 and from
// 0x80 up.
bool IsOptBlank(char c) {
  // Where char is signed, a byte such as 0xE9 is negative; the cast lets the comparison see 233.
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b >= 0x80;
}

// Bytes that read as spaces in option text.
bool IsCleaned(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b >= 0x80;
}

// True for a colon with no colon on either side, so "::" can stand inside a name: in "a::b:" only
// the last one counts. The start pointer keeps the look back from leaving the text.
bool IsSingleColon(const char* at, const char* start) {
  return *at == ':' && at[1] != ':' && (at == start || at[-1] != ':');
}

// A value converted as a signed decimal long and cut to 16 bits; false for an
// empty text.
bool ToInt16(const char* text, int16_t* out) {
  // An empty text leaves *out untouched. 70000 comes out as 4464, its low 16 bits.
  if (!text || !*text) return false;
  *out = static_cast<int16_t>(FltStrToLong(text, nullptr));
  return true;
}

// ---- Registry names ---------------------------------------------------------

// The named value of a key: the default value of its subkey of that name.
bool RegQueryNamed(plat::RegKey key, const char* name, char* buffer, uint32_t size) {
  if (!key || !name || !buffer || size == 0) return false;
  CRegName converted(name);
  if (converted.Failed()) return false;
  // The query takes the buffer size as a signed 32-bit length that it can also change, so a larger
  // size is capped and a local copy is passed.
  int32_t length = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  return plat::RegQueryValue(key, converted.Get(), buffer, &length) == plat::kRegSuccess;
}

// Opens a key only for the classes root and then sets closeAfter, which makes the caller
// responsible for closing it. Other handles are passed through as platform keys and stay with
// their owner.
plat::RegKey DefaultResolver(CRPFLT_HKEY key, bool* closeAfter) {
  *closeAfter = false;
  if (!key) return nullptr;
  if (key == CRPFLT_HKEY_CLASSES_ROOT) {
    plat::RegKey root = nullptr;
    if (plat::RegOpenKey(nullptr, &root) != plat::kRegSuccess) return nullptr;
    *closeAfter = true;
    return root;
  }
  return reinterpret_cast<plat::RegKey>(key);
}

// Never null, since FltSetKeyResolver puts the default back for a null argument; the opening entry
// point calls it unchecked.
FltKeyResolver g_pfnResolveKey = &DefaultResolver;

}  // namespace

// ---- ParseOptions -----------------------------------------------------------

ParseOptions::ParseOptions() {
  // The table leads to the library's entry points, not to methods; each of them finds the reader
  // again from the address of this table.
  m_table.size = CRPFLT_OPTREAD_SIZE;
  m_table.GetInt = &CRPFLT_OPTGETINTA;
  m_table.GetStr = &CRPFLT_OPTGETSTRA;
  m_table.FindSection = &CRPFLT_OPTFINDSECTIONA;
  m_table.GetNextEntry = &CRPFLT_OPTGETNEXTENTRYA;
  m_table.GetSectionStr = &CRPFLT_OPTGETSECTIONSTRA;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  m_pNextLive = g_pLiveHead;
  if (g_pLiveHead) g_pLiveHead->m_pPrevLive = this;
  g_pLiveHead = this;
}

ParseOptions::~ParseOptions() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  // Without a predecessor this reader is the head of the list, so the head moves on instead.
  if (m_pPrevLive) {
    m_pPrevLive->m_pNextLive = m_pNextLive;
  } else {
    g_pLiveHead = m_pNextLive;
  }
  if (m_pNextLive) m_pNextLive->m_pPrevLive = m_pPrevLive;
}

// Compares addresses and never reads through the argument, so an unknown table or one whose reader
// is gone gives null unless a new reader now occupies that address.
ParseOptions* ParseOptions::FromTable(const tagFLTOPTREAD* table) {
  if (!table) return nullptr;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  for (ParseOptions* r = g_pLiveHead; r; r = r->m_pNextLive) {
    if (&r->m_table == table) return r;
  }
  return nullptr;
}

// ---- ParseINI: reading ------------------------------------------------------

ParseINI::~ParseINI() { CleanupMemory(); }

// Returns the reader to the empty state, in which section searches and line steps fail because
// m_pLines is null. Both read methods start with it, so a reader can be reused and a failed read
// leaves nothing of the former text.
void ParseINI::CleanupMemory() {
  HpFree(m_pText);
  HpFree(m_pLines);
  HpFree(m_pSections);
  m_pText = nullptr;
  m_pLines = nullptr;
  m_pSections = nullptr;
  m_nSlots = m_nLines = m_nSections = 0;
  m_iLine = kNone;
  m_pszKey = m_pszValue = nullptr;
}

int16_t ParseINI::Open(const char* source) {
  if (!source) return CRPFLT_ERR_NOTREGISTERED;
  const size_t n = std::strlen(source);
  // The name must be longer than the extension: ".ini" alone is parsed as option text.
  if (n > 4 && EqualNoCase(source + n - 4, ".ini")) return ReadIniFile(source, 0);
  return ReadIniString(source, nullptr, nullptr, nullptr);
}

// The limit is exclusive, so a file of exactly that many bytes is refused; 0 sets none. Whatever
// the limit, the longest accepted file has 65,534 bytes.
int16_t ParseINI::ReadIniFile(const char* path, uint32_t limit) {
  CleanupMemory();
  if (!path || !*path) return CRPFLT_ERR_INPUT;
  int fd = -1;
  if (plat::OpenFile(path, plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                     plat::FileCreate::kOpenExisting, false, &fd) != 0) {
    return kOptCannotOpen;
  }
  uint64_t length = 0;
  if (!plat::GetFileSize(fd, &length)) {
    plat::CloseFile(fd);
    return kOptCannotOpen;
  }
  // One reader's text is one buffer of at most 65,535 bytes with its
  // terminator; a longer file is refused like one over the caller's limit.
  if ((limit && length >= limit) || length + 1 > 65535) {
    plat::CloseFile(fd);
    return kOptTooLarge;
  }
  char* text = static_cast<char*>(HpAlloc(nullptr, length + 1, kHeapReturnNull));
  if (!text) {
    plat::CloseFile(fd);
    return CRPFLT_ERR_NOMEMORY;
  }
  // Fewer bytes than asked for are accepted: got, not length, bounds the loop below and places the
  // terminator.
  const int64_t got = plat::ReadFileAt(fd, 0, text, length);
  plat::CloseFile(fd);
  if (got < 0) {
    HpFree(text);
    return kOptCannotOpen;
  }
  // Line ends read as single line feeds.
  size_t out = 0;
  for (int64_t i = 0; i < got; ++i) {
    // Works in place, as out never passes i. A carriage return without a line feed is kept here
    // and becomes a space in ParseTextBuf.
    if (text[i] == '\r' && i + 1 < got && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text[out] = '\0';
  // The reader takes ownership before parsing, because ParseTextBuf works on m_pText and frees it
  // through CleanupMemory when it fails.
  m_pText = text;
  return ParseTextBuf('\n');
}

// Parses the whole text, or with a part only the first brace group whose name starts with it,
// ignoring case. From "{Options\x:a=1;b=2}" the part "Options" gives the sub-name "x" and the body
// "a=1;b=2". A non-null subName must have room for 128 bytes. The continuation points into the
// caller's text, behind the closing brace and blanks, and is set only when a part was asked for
// and found.
int16_t ParseINI::ReadIniString(const char* text, const char* part, char* subName,
                                const char** continuation) {
  CleanupMemory();
  if (!text || !*text) return CRPFLT_ERR_ARGUMENT;
  const char* body = text;
  const char* bodyEnd = text + std::strlen(text);
  if (part) {
    const size_t partLength = std::strlen(part);
    const char* from = text;
    const char* q;
    for (;;) {
      const char* brace = std::strchr(from, '{');
      if (!brace) return kOptNoPart;
      q = brace + 1;
      while (*q && IsOptBlank(*q)) ++q;
      if (PrefixNoCase(q, part)) break;
      // Resumes right behind this brace and not behind the group, so an opening brace inside a
      // group that did not match is tried too.
      from = brace + 1;
    }
    q += partLength;
    while (*q && IsOptBlank(*q)) ++q;
    if (IsSingleColon(q, text)) {
      if (subName) subName[0] = '\0';
      ++q;
    } else {
      if (*q == '\\') ++q;
      while (*q && IsOptBlank(*q)) ++q;
      size_t n = 0;
      // Double colons belong to the sub-name: "a::b:k=1" gives "a::b". Characters past the 127th
      // are skipped but not stored.
      while (*q && !IsSingleColon(q, text)) {
        if (subName && n < 127) subName[n++] = *q;
        ++q;
      }
      if (subName) subName[n] = '\0';
      if (IsSingleColon(q, text)) ++q;
    }
    body = q;
    // The first closing brace ends the body, so a value cannot contain one. Without a brace the
    // body runs to the end of the text.
    const char* close = std::strchr(q, '}');
    bodyEnd = close ? close : q + std::strlen(q);
    if (continuation) {
      const char* c = bodyEnd;
      while (*c && (*c == '}' || IsOptBlank(*c))) ++c;
      *continuation = c;
    }
  }
  const size_t length = static_cast<size_t>(bodyEnd - body);
  if (length + 1 > 65535) return kOptParseMemory;
  char* copy = static_cast<char*>(HpAlloc(nullptr, length + 1, kHeapReturnNull));
  if (!copy) return kOptParseMemory;
  std::memcpy(copy, body, length);
  copy[length] = '\0';
  m_pText = copy;
  return ParseTextBuf(';');
}

// Cuts m_pText in place into zero-terminated pieces and records their offsets. m_pLines holds
// m_nSlots line starts followed by m_nSlots value offsets; m_pSections holds the line number of
// each header. A header has the value kNone, a line without a value kEmpty: "a=1;b" gives the
// starts 0 and 4 with the values 2 and kEmpty.
int16_t ParseINI::ParseTextBuf(char delimiter) {
  char* const t = m_pText;
  // Comment lines exist only in files; in option strings the semicolon separates entries and
  // cannot begin one.
  const bool comments = delimiter == '\n';

  // Pass 1: count the slots and clean the text. Control bytes and bytes from
  // 0x80 up become spaces; only the delimiter keeps its value (also right
  // after a "]", so that a value ending in "]" does not swallow the next
  // line).
  uint32_t sectionSlots = 2;
  // Each line but the last uses up at least one delimiter or "]", so n of them make at most n + 1
  // lines; the other extra slot takes the closing kNone.
  uint32_t lineSlots = 2;
  for (char* p = t; *p; ++p) {
    if (*p == '[') {
      ++sectionSlots;
    } else if (*p == delimiter || *p == ']') {
      ++lineSlots;
    } else if (IsCleaned(*p)) {
      *p = ' ';
    }
  }
  // Both tables keep the size they had as 16-bit segments: 2 bytes a
  // section, 8 bytes a line, at most 65,535 bytes each.
  if (lineSlots > 65535 / 8 || sectionSlots > 65535 / 2) {
    CleanupMemory();
    return kOptParseMemory;
  }
  m_pSections = static_cast<uint16_t*>(
      HpAlloc(nullptr, sectionSlots * sizeof(uint16_t), kHeapReturnNull | kHeapZeroFill));
  m_pLines = static_cast<uint32_t*>(
      HpAlloc(nullptr, 2 * lineSlots * sizeof(uint32_t), kHeapReturnNull | kHeapZeroFill));
  if (!m_pSections || !m_pLines) {
    CleanupMemory();
    return kOptParseMemory;
  }
  // The distance from a line's start to its value offset. It stays at the allocated count, while
  // m_nLines counts only the lines filled.
  m_nSlots = lineSlots;
  uint32_t* const values = m_pLines + m_nSlots;

  // Pass 2: one entry or header per line.
  uint32_t line = 0;
  char* p = t;
  for (;;) {
    while (*p == ' ' || *p == delimiter) ++p;
    if (!*p) break;
    if (*p == '[') {
      char* end = p + 1;
      while (*end && *end != ']' && *end != delimiter) ++end;
      // Noted before the zero is written: nameEnd may be end itself, and the text would then seem
      // to stop here. The entry branch below does the same.
      const bool more = *end != '\0';
      // Text after "]" on the same line is a line of its own.
      char* nameEnd = end;
      while (nameEnd > p + 1 && nameEnd[-1] == ' ') --nameEnd;
      *nameEnd = '\0';
      m_pSections[m_nSections++] = static_cast<uint16_t>(line);
      // The offset is that of "[", so FindSection compares from the next character. Spaces before
      // "]" are cut, those after "[" stay in the name.
      m_pLines[line] = static_cast<uint32_t>(p - t);
      values[line] = kNone;
      ++line;
      p = more ? end + 1 : end;
      continue;
    }
    char* end = p;
    while (*end && *end != delimiter) ++end;
    const bool more = *end != '\0';
    if (comments && *p == ';') {
      p = more ? end + 1 : end;
      continue;
    }
    // The search is bounded by this line, so an "=" further on is not taken. The first one splits:
    // "a=b=c" has the value "b=c".
    char* equals = static_cast<char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    m_pLines[line] = static_cast<uint32_t>(p - t);
    if (equals) {
      char* keyEnd = equals;
      while (keyEnd > p && keyEnd[-1] == ' ') --keyEnd;
      char* value = equals + 1;
      while (value < end && *value == ' ') ++value;
      char* valueEnd = end;
      while (valueEnd > value && valueEnd[-1] == ' ') --valueEnd;
      *keyEnd = '\0';
      if (value < valueEnd) {
        *valueEnd = '\0';
        values[line] = static_cast<uint32_t>(value - t);
      } else {
        // No terminator is written for an empty value, so an offset could lead to the delimiter or
        // into the next line; the mark avoids that.
        values[line] = kEmpty;
      }
    } else {
      char* keyEnd = end;
      while (keyEnd > p && keyEnd[-1] == ' ') --keyEnd;
      *keyEnd = '\0';
      values[line] = kEmpty;
    }
    ++line;
    p = more ? end + 1 : end;
  }
  m_nLines = line;
  m_pLines[line] = kNone;
  m_pSections[m_nSections] = static_cast<uint16_t>(line);
  // A newly parsed text stands at its first line, so entries can be enumerated without a
  // FindSection call.
  m_iLine = 0;
  return kOptOk;
}

// ---- ParseINI: lookups ------------------------------------------------------

int ParseINI::FindSection(const char* section) {
  if (!m_pLines) return 0;
  if (!section) {
    m_iLine = 0;
    return 1;
  }
  for (uint32_t i = 0; i < m_nSections; ++i) {
    const uint32_t header = m_pSections[i];
    if (EqualNoCase(m_pText + m_pLines[header] + 1, section)) {
      m_iLine = header + 1;
      return 1;
    }
  }
  // A miss clears the position, so a following enumeration returns nothing instead of going on in
  // an earlier section.
  m_iLine = kNone;
  return 0;
}

int ParseINI::GetNextLine() {
  // Both pointers lead into the reader's own storage and are null after a failed step; callers
  // copy the text out before the reader is read anew.
  m_pszKey = m_pszValue = nullptr;
  if (!m_pLines || m_iLine == kNone || m_iLine >= m_nLines) return 0;
  const uint32_t value = m_pLines[m_nSlots + m_iLine];
  // A header ends the section; the position stays on it, so an enumeration
  // never runs on into the next section.
  if (value == kNone) return 0;
  m_pszKey = m_pText + m_pLines[m_iLine];
  m_pszValue = Text(value);
  ++m_iLine;
  return 1;
}

// The result tells whether the key was found, not whether the buffer was filled: a copied default
// still returns CRPFLT_ERR_NOTREGISTERED. With neither a key nor a default the buffer is left
// alone.
int16_t ParseINI::GetString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) {
  if (key && FindSection(section)) {
    while (GetNextLine()) {
      if (EqualNoCase(m_pszKey, key)) {
        CopyCut(buffer, size, m_pszValue);
        return 0;
      }
    }
  }
  if (def) CopyCut(buffer, size, def);
  return CRPFLT_ERR_NOTREGISTERED;
}

int ParseINI::GetOptStr(const char* key, char* buffer, uint32_t size) {
  return GetString(nullptr, key, nullptr, buffer, size) == 0;
}

int ParseINI::GetSectionStr(const char* section, const char* key, char* buffer, uint32_t size) {
  return GetString(section, key, nullptr, buffer, size) == 0;
}

int ParseINI::GetInt(const char* key, int16_t* out) {
  if (!key || !FindSection(nullptr)) return 0;
  while (GetNextLine()) {
    // The first line with the key decides, even if its value is empty; later duplicates are not
    // looked at.
    if (EqualNoCase(m_pszKey, key)) return ToInt16(m_pszValue, out) ? 1 : 0;
  }
  return 0;
}

// One size holds for both buffers. CopyCut skips a null buffer, but the position moves on all the
// same.
int ParseINI::GetNextEntry(char* key, char* value, uint32_t size) {
  if (!GetNextLine()) return 0;
  CopyCut(key, size, m_pszKey);
  CopyCut(value, size, m_pszValue);
  return 1;
}

uint32_t ParseINI::ulGetNum(const char* section, const char* key, uint32_t def) {
  if (!key || !FindSection(section)) return def;
  while (GetNextLine()) {
    // Unlike GetInt, passes over empty values: with "n=;n=5" the result is 5.
    if (EqualNoCase(m_pszKey, key) && *m_pszValue) {
      return FltStrToULong(m_pszValue, nullptr, 10);
    }
  }
  return def;
}

// ---- ParseRegOptions --------------------------------------------------------

ParseRegOptions::~ParseRegOptions() {
  // The reader owns both keys, the options key it was given and the section key that FindSection
  // opened.
  plat::RegCloseKey(m_hSection);
  plat::RegCloseKey(m_hOptions);
}

int ParseRegOptions::GetInt(const char* key, int16_t* out) {
  char buffer[20];
  if (!RegQueryNamed(m_hOptions, key, buffer, sizeof buffer)) return 0;
  return ToInt16(buffer, out) ? 1 : 0;
}

int ParseRegOptions::GetOptStr(const char* key, char* buffer, uint32_t size) {
  return RegQueryNamed(m_hOptions, key, buffer, size) ? 1 : 0;
}

int ParseRegOptions::GetSectionStr(const char* section, const char* key, char* buffer,
                                   uint32_t size) {
  // Without a section the key is looked up directly under the options key, the counterpart of the
  // lines before the first header in a text.
  if (!section) return GetOptStr(key, buffer, size);
  CRegName name(section);
  if (name.Failed()) return 0;
  plat::RegKey sub = nullptr;
  if (plat::RegOpenSubKey(m_hOptions, name.Get(), &sub) != plat::kRegSuccess) return 0;
  // Uses a key of its own and leaves m_hSection and m_wIndex alone, so such a lookup does not
  // disturb an enumeration.
  const bool found = RegQueryNamed(sub, key, buffer, size);
  plat::RegCloseKey(sub);
  return found ? 1 : 0;
}

int ParseRegOptions::FindSection(const char* section) {
  // The former section is given up before the new name is converted, so after a failed conversion
  // GetNextEntry has no section and returns 0.
  plat::RegCloseKey(m_hSection);
  m_hSection = nullptr;
  m_wIndex = 0;
  CRegName name(section);
  if (name.Failed()) return 0;
  return plat::RegOpenSubKey(m_hOptions, name.Get(), &m_hSection) == plat::kRegSuccess ? 1 : 0;
}

int ParseRegOptions::GetNextEntry(char* key, char* value, uint32_t size) {
  if (!m_hSection || !key || !value || size == 0) return 0;
  // Advanced before the queries, so an entry that cannot be read is not tried again by the next
  // call.
  const uint16_t index = m_wIndex++;
  if (plat::RegEnumKey(m_hSection, index, key, size) != plat::kRegSuccess) return 0;
  // The entry's name is given back as stored; its text is the subkey's
  // default value.
  int32_t length = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  return plat::RegQueryValue(m_hSection, key, value, &length) == plat::kRegSuccess ? 1 : 0;
}

// ---- ParseLayeredOptions ----------------------------------------------------

ParseLayeredOptions::~ParseLayeredOptions() {
  while (m_iTop >= 0) PopParseOptions();
}

// Puts a source on top, where it is asked before those below. On true an owned reader is deleted
// by the stack; on false it still belongs to the caller.
bool ParseLayeredOptions::AddParseOptions(ParseOptions* reader, bool owned) {
  if (!reader || m_iTop + 1 >= kMaxSources) return false;
  ++m_iTop;
  m_apSources[m_iTop] = reader;
  m_abOwned[m_iTop] = owned;
  return true;
}

void ParseLayeredOptions::PopParseOptions() {
  if (m_iTop < 0) return;
  if (m_abOwned[m_iTop]) delete m_apSources[m_iTop];
  m_apSources[m_iTop] = nullptr;
  m_abOwned[m_iTop] = false;
  // Ends an enumeration that stands on the removed source; GetNextEntry would otherwise use the
  // slot just cleared.
  if (m_iCurrent == m_iTop) m_iCurrent = -1;
  --m_iTop;
}

int ParseLayeredOptions::GetInt(const char* key, int16_t* out) {
  // The loop runs on the member that GetNextEntry uses, so a lookup leaves the enumeration at the
  // source that answered, or at -1 if none did. A value in a higher source hides the same key
  // below.
  for (m_iCurrent = m_iTop; m_iCurrent >= 0; --m_iCurrent) {
    if (m_apSources[m_iCurrent]->GetInt(key, out)) return 1;
  }
  return 0;
}

int ParseLayeredOptions::GetOptStr(const char* key, char* buffer, uint32_t size) {
  for (m_iCurrent = m_iTop; m_iCurrent >= 0; --m_iCurrent) {
    if (m_apSources[m_iCurrent]->GetOptStr(key, buffer, size)) return 1;
  }
  return 0;
}

int ParseLayeredOptions::GetSectionStr(const char* section, const char* key, char* buffer,
                                       uint32_t size) {
  for (m_iCurrent = m_iTop; m_iCurrent >= 0; --m_iCurrent) {
    if (m_apSources[m_iCurrent]->GetSectionStr(section, key, buffer, size)) return 1;
  }
  return 0;
}

// Sections are not merged: if two sources have the section, only the entries of the upper one are
// enumerated.
int ParseLayeredOptions::FindSection(const char* section) {
  for (m_iCurrent = m_iTop; m_iCurrent >= 0; --m_iCurrent) {
    if (m_apSources[m_iCurrent]->FindSection(section)) return 1;
  }
  return 0;
}

int ParseLayeredOptions::GetNextEntry(char* key, char* value, uint32_t size) {
  if (m_iCurrent < 0) return 0;
  return m_apSources[m_iCurrent]->GetNextEntry(key, value, size);
}

// ---- Opening ----------------------------------------------------------------

tagFLTOPTREAD* FltOpenParseOptions(plat::RegKey toolKey, const char* options) {
  ParseOptions* registry = nullptr;
  if (toolKey) {
    plat::RegKey sub = nullptr;
    if (plat::RegOpenSubKey(toolKey, "Options", &sub) == plat::kRegSuccess) {
      // The reader takes over the subkey and closes it in its destructor.
      registry = new ParseRegOptions(sub);
      if (!registry) plat::RegCloseKey(sub);
    }
  }
  ParseINI* text = nullptr;
  if (options && *options) {
    text = new ParseINI;
    // A string without the part gives a reader that answers nothing.
    if (text) text->ReadIniString(options, "Options", nullptr, nullptr);
  }
  if (registry && text) {
    auto* layered = new ParseLayeredOptions;
    if (!layered) {
      delete text;
      return registry->Table();
    }
    // The order decides precedence: the text goes on top, so its values override those of the
    // registry. Both are owned, so deleting the layered reader deletes them too.
    layered->AddParseOptions(registry, true);
    layered->AddParseOptions(text, true);
    return layered->Table();
  }
  if (registry) return registry->Table();
  if (text) return text->Table();
  return nullptr;
}

void FltSetKeyResolver(FltKeyResolver resolver) {
  g_pfnResolveKey = resolver ? resolver : &DefaultResolver;
}

// ---- Entry points -----------------------------------------------------------
// Each holds the library's entry lock: readers come from the library's heaps.

tagFLTOPTREAD* CRPFLT_OPENPARSEOPTA(CRPFLT_HKEY toolKey, const char* options) {
  plat::EntryGuard guard;
  bool closeAfter = false;
  plat::RegKey key = toolKey ? g_pfnResolveKey(toolKey, &closeAfter) : nullptr;
  tagFLTOPTREAD* table = FltOpenParseOptions(key, options);
  // The registry reader holds the separately opened "Options" subkey, so this key is no longer
  // needed.
  if (closeAfter) plat::RegCloseKey(key);
  return table;
}

void CRPFLT_CLOSEPARSEOPT(tagFLTOPTREAD* table) {
  plat::EntryGuard guard;
  // FromTable gives null for a null or unknown table, and deleting null does nothing. Otherwise
  // the destructor also takes the reader off the live list.
  delete ParseOptions::FromTable(table);
}

int16_t CRPFLT_OPTGETINTA(tagFLTOPTREAD* table, const char* key, int16_t def) {
  plat::EntryGuard guard;
  ParseOptions* reader = ParseOptions::FromTable(table);
  int16_t value = def;
  if (reader && reader->GetInt(key, &value)) return value;
  return def;
}

int16_t CRPFLT_OPTGETSTRA(tagFLTOPTREAD* table, const char* key, const char* def, char* buffer,
                          uint16_t size) {
  plat::EntryGuard guard;
  ParseOptions* reader = ParseOptions::FromTable(table);
  if (reader && key && buffer && size && reader->GetOptStr(key, buffer, size)) return 1;
  // Any failure, an unknown table included, ends with the default in the buffer. The result stays
  // 0, which tells a default from a stored value.
  if (def) CopyCut(buffer, size, def);
  return 0;
}

int16_t CRPFLT_OPTFINDSECTIONA(tagFLTOPTREAD* table, const char* section) {
  plat::EntryGuard guard;
  ParseOptions* reader = ParseOptions::FromTable(table);
  return reader ? static_cast<int16_t>(reader->FindSection(section)) : 0;
}

int16_t CRPFLT_OPTGETNEXTENTRYA(tagFLTOPTREAD* table, char* key, char* value, uint16_t size) {
  plat::EntryGuard guard;
  ParseOptions* reader = ParseOptions::FromTable(table);
  return reader ? static_cast<int16_t>(reader->GetNextEntry(key, value, size)) : 0;
}

int16_t CRPFLT_OPTGETSECTIONSTRA(tagFLTOPTREAD* table, const char* section, const char* key,
                                 const char* def, char* buffer, uint16_t size) {
  plat::EntryGuard guard;
  ParseOptions* reader = ParseOptions::FromTable(table);
  // The section is not checked along with the others because null is a valid one: it asks for keys
  // outside any section.
  if (reader && key && buffer && size && reader->GetSectionStr(section, key, buffer, size)) {
    return 1;
  }
  if (def) CopyCut(buffer, size, def);
  return 0;
}

// ---- Support functions ------------------------------------------------------
// They go through the entry points, which check the table.

int16_t FltOptGetInt(tagFLTOPTREAD* table, const char* key, int16_t def) {
  return CRPFLT_OPTGETINTA(table, key, def);
}

int16_t FltOptGetStr(tagFLTOPTREAD* table, const char* key, const char* def, char* buffer,
                     uint16_t size) {
  return CRPFLT_OPTGETSTRA(table, key, def, buffer, size);
}

int16_t FltOptGetSectionInt(tagFLTOPTREAD* table, const char* section, const char* key,
                            int16_t def) {
  char buffer[20];
  // With no default given, a miss may leave the buffer unset, so the result is tested before the
  // conversion reads it. In a text reader an empty value counts as found and is converted, while
  // CRPFLT_OPTGETINTA returns the default for it.
  if (!table || !CRPFLT_OPTGETSECTIONSTRA(table, section, key, nullptr, buffer, sizeof buffer)) {
    return def;
  }
  return static_cast<int16_t>(FltStrToLong(buffer, nullptr));
}

uint32_t FltOptGetULNum(tagFLTOPTREAD* table, const char* key, uint32_t def) {
  char buffer[20];
  // Reads the value as text because the integer entry point cuts to 16 bits. The 19 usable
  // characters are enough for 4294967295.
  if (!table || !CRPFLT_OPTGETSTRA(table, key, nullptr, buffer, sizeof buffer)) return def;
  return FltStrToULong(buffer, nullptr, 10);
}

int16_t FltOptGetSectionStr(tagFLTOPTREAD* table, const char* section, const char* key,
                            const char* def, char* buffer, uint16_t size) {
  return CRPFLT_OPTGETSECTIONSTRA(table, section, key, def, buffer, size);
}

int16_t FltOptFindSection(tagFLTOPTREAD* table, const char* section) {
  return CRPFLT_OPTFINDSECTIONA(table, section);
}

int16_t FltOptGetNextEntry(tagFLTOPTREAD* table, char* key, char* value, uint16_t size) {
  return CRPFLT_OPTGETNEXTENTRYA(table, key, value, size);
}
