// Option sources and readers: the settings a conversion tool reads through
// the table tagFLTOPTREAD, whatever they come from.
//
//   ParseINI              option text: an ".INI" file (lines) or the parts in
//                         braces of an option string ("{Options: a=1; [S] k=v}")
//   ParseRegOptions       the "Options" subkey of a registered tool
//   ParseLayeredOptions   up to three readers asked from the top down
//
// Every reader holds its table; the table pointer is the reader's handle. The
// entry points take it first and accept a null or stale one, which answers
// "not found" (a handle is looked up among the live readers first).
//
// Option text: no quoting, no escapes, no continuation lines. Entries are
// "key = value" separated by line ends (files) or ";" (strings); "[name]"
// starts a section; in files a line beginning with ";" is a comment. Keys
// and values are trimmed of outer blanks; control bytes and bytes from 0x80
// up read as spaces. Names compare without regard to case. Duplicates all
// remain; the first one wins a lookup. A reader belongs to one caller at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"
#include "platform/registry.h"
#include "shared/heap.h"

// Result codes of the option sources.
enum : int16_t {
  kOptOk = 0,
  kOptTooLarge = 1,       // the file (or the text of one reader) is too large
  kOptNoPart = 108,       // the option string has no such part
  kOptParseMemory = 110,  // out of memory while parsing, or tables too large
  kOptCannotOpen = 111,   // the file cannot be opened
};

class ParseOptions : public CHeapObject {
 public:
  ParseOptions();
  virtual ~ParseOptions();
  ParseOptions(const ParseOptions&) = delete;
  ParseOptions& operator=(const ParseOptions&) = delete;

  // 1 when the section exists; it becomes the current one. A null section is
  // the unnamed one (the entries before the first header).
  virtual int FindSection(const char* section) = 0;
  // 1 and *out when the key has a value in the unnamed section.
  virtual int GetInt(const char* key, int16_t* out) = 0;
  // 1 and the next entry of the current section (each cut to size - 1).
  virtual int GetNextEntry(char* key, char* value, uint32_t size) = 0;
  // 1 when found in the unnamed section (the value cut to size - 1).
  virtual int GetOptStr(const char* key, char* buffer, uint32_t size) = 0;
  virtual int GetSectionStr(const char* section, const char* key, char* buffer, uint32_t size) = 0;

  tagFLTOPTREAD* Table() { return &m_table; }
  // The live reader whose table this is, or null.
  static ParseOptions* FromTable(const tagFLTOPTREAD* table);

 private:
  tagFLTOPTREAD m_table;
  ParseOptions* m_pPrevLive = nullptr;
  ParseOptions* m_pNextLive = nullptr;
};

class CFltOptWrite;

class ParseINI : public ParseOptions {
 public:
  ParseINI() = default;
  ~ParseINI() override;

  // A source longer than 4 characters ending in ".INI" (any case) is read as
  // a file; any other is option text. -901 for a null source.
  int16_t Open(const char* source);
  // Reads a file: -902 no name, 111 cannot open, 1 too large (at or above a
  // non-zero limit, or beyond 65,535 bytes), -904 out of memory, 110.
  int16_t ReadIniFile(const char* path, uint32_t limit);
  // Reads the text, or with a part name the body of the first part in
  // braces whose name begins with it (any case; "" matches every part):
  // -910 no text, 108 no such part, 110. subName (128 bytes, may be null)
  // receives what follows the matched name up to its colon; continuation
  // (may be null) the start of the next part.
  int16_t ReadIniString(const char* text, const char* part, char* subName,
                        const char** continuation);
  void CleanupMemory();

  int FindSection(const char* section) override;
  int GetInt(const char* key, int16_t* out) override;
  int GetNextEntry(char* key, char* value, uint32_t size) override;
  int GetOptStr(const char* key, char* buffer, uint32_t size) override;
  int GetSectionStr(const char* section, const char* key, char* buffer, uint32_t size) override;
  // The next line of the current section: 1 with the current key and value,
  // 0 at the section's end (a header, which the position does not pass).
  virtual int GetNextLine();

  // The first non-empty value of the key in the section as an unsigned
  // decimal number, else the default.
  uint32_t ulGetNum(const char* section, const char* key, uint32_t def);
  // 0 and the value when found, else -901 and the default (when given).
  int16_t GetString(const char* section, const char* key, const char* def, char* buffer,
                    uint32_t size);

  // Sends every line the reader holds to the writer, across all its
  // sections in order: a header as WriteSection, an entry as WriteEntry.
  // The writer's results are not collected; 0.
  int16_t WriteAll(CFltOptWrite* writer);

  const char* CurrentKey() const { return m_pszKey; }
  const char* CurrentValue() const { return m_pszValue; }
  // Lines and sections of the text, for writers that copy it whole: line i
  // is a header when its value is null.
  uint32_t LineCount() const { return m_nLines; }
  const char* Line(uint32_t i) const { return Text(m_pLines[i]); }
  const char* LineValue(uint32_t i) const { return Text(m_pLines[m_nSlots + i]); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;   // no text (a header's value, the end)
  static constexpr uint32_t kEmpty = 0xFFFFFFFEu;  // the empty text

  int16_t ParseTextBuf(char delimiter);
  const char* Text(uint32_t offset) const {
    return offset == kNone ? nullptr : offset == kEmpty ? "" : m_pText + offset;
  }

  char* m_pText = nullptr;       // the parsed copy, cut up in place
  uint32_t* m_pLines = nullptr;  // m_nSlots line starts, then m_nSlots values
  uint32_t m_nSlots = 0;
  uint32_t m_nLines = 0;
  uint16_t* m_pSections = nullptr;  // line number of each header, then the end
  uint32_t m_nSections = 0;
  uint32_t m_iLine = kNone;  // the next line to read, kNone when none
  const char* m_pszKey = nullptr;
  const char* m_pszValue = nullptr;
};

class ParseRegOptions : public ParseOptions {
 public:
  // Takes the options key; it is closed with the reader.
  explicit ParseRegOptions(plat::RegKey options) : m_hOptions(options) {}
  ~ParseRegOptions() override;

  int FindSection(const char* section) override;
  int GetInt(const char* key, int16_t* out) override;
  int GetNextEntry(char* key, char* value, uint32_t size) override;
  int GetOptStr(const char* key, char* buffer, uint32_t size) override;
  int GetSectionStr(const char* section, const char* key, char* buffer, uint32_t size) override;

 private:
  plat::RegKey m_hOptions;
  plat::RegKey m_hSection = nullptr;
  uint16_t m_wIndex = 0;
};

class ParseLayeredOptions : public ParseOptions {
 public:
  static constexpr int kMaxSources = 3;
  ParseLayeredOptions() = default;
  ~ParseLayeredOptions() override;

  // The reader becomes the new top; null is ignored and a fourth refused
  // (answers false; an owned reader is then the caller's again).
  bool AddParseOptions(ParseOptions* reader, bool owned);
  void PopParseOptions();

  int FindSection(const char* section) override;
  int GetInt(const char* key, int16_t* out) override;
  int GetNextEntry(char* key, char* value, uint32_t size) override;
  int GetOptStr(const char* key, char* buffer, uint32_t size) override;
  int GetSectionStr(const char* section, const char* key, char* buffer, uint32_t size) override;

 private:
  ParseOptions* m_apSources[kMaxSources] = {};
  bool m_abOwned[kMaxSources] = {};
  int16_t m_iTop = -1;
  int16_t m_iCurrent = -1;
};

// The reader of a tool's options: its registered "Options" subkey (toolKey
// may be null) under the option string's part "Options"; null when there is
// neither.
tagFLTOPTREAD* FltOpenParseOptions(plat::RegKey toolKey, const char* options);

// How CRPFLT_OPENPARSEOPTA turns a key handle into the registry's key; null
// means none. The default takes CRPFLT_HKEY_CLASSES_ROOT as the root and any
// other value as a key handle of the platform registry.
using FltKeyResolver = plat::RegKey (*)(CRPFLT_HKEY key, bool* closeAfter);
void FltSetKeyResolver(FltKeyResolver resolver);

// Support functions over a table that may be null.
int16_t FltOptGetInt(tagFLTOPTREAD* table, const char* key, int16_t def);
int16_t FltOptGetStr(tagFLTOPTREAD* table, const char* key, const char* def, char* buffer,
                     uint16_t size);
int16_t FltOptGetSectionInt(tagFLTOPTREAD* table, const char* section, const char* key,
                            int16_t def);
uint32_t FltOptGetULNum(tagFLTOPTREAD* table, const char* key, uint32_t def);
int16_t FltOptGetSectionStr(tagFLTOPTREAD* table, const char* section, const char* key,
                            const char* def, char* buffer, uint16_t size);
int16_t FltOptFindSection(tagFLTOPTREAD* table, const char* section);
int16_t FltOptGetNextEntry(tagFLTOPTREAD* table, char* key, char* value, uint16_t size);
