// Option writers: the writing side of options, used to store a tool's
// options (from an ".INI" file or an option string) under its registry key,
// and to make option text.
//
//   CFltOptWriteReg     sections become subkeys of a base key, entries
//                       values (the default text of a subkey, as the
//                       registry layer keeps named values)
//   CFltOptWriteString  option-string text: "{Part: [S] key=value; } "
//   CFltOptWriteIni     an option file edited in place of its lines: an
//                       entry replaces the key's line in its section or
//                       joins the section's end; comments, blank lines and
//                       the order of the rest stay as they were
//
// Every writer begins with its table tagFLTOPTWRITE; the table pointer is
// the writer's handle, and the entries accept a null or stale one (-910).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fltwrite.h"
#include "common/options.h"
#include "crpflt.h"
#include "shared/heap.h"

class CFltOptWrite : public CHeapObject {
 public:
  CFltOptWrite();
  virtual ~CFltOptWrite();
  CFltOptWrite(const CFltOptWrite&) = delete;
  CFltOptWrite& operator=(const CFltOptWrite&) = delete;

  // 0, or an error code.
  virtual int16_t WriteSection(const char* section, uint16_t replace) = 0;
  virtual int16_t WriteEntry(const char* key, const char* value) = 0;

  tagFLTOPTWRITE* Table() { return &m_table; }
  // The live writer whose table this is, or null.
  static CFltOptWrite* FromTable(const tagFLTOPTWRITE* table);

 protected:
  char m_szPath[256] = {};  // the key path the writer was set up for

 private:
  tagFLTOPTWRITE m_table;
};

class CFltOptWriteReg : public CFltOptWrite {
 public:
  CFltOptWriteReg() = default;
  ~CFltOptWriteReg() override;

  // Entries go under root\path (made when missing; an empty path: root
  // itself); root is not owned. 0, or -901 when the key cannot be made (then
  // nothing is written).
  int16_t Setup(CRPFLT_HKEY root, const char* path);

  // Opens (makes) the subkey section of the base key for the entries that
  // follow; with replace it is emptied first. No section: the base key.
  // -901 when it cannot be made; the entries then answer -901 too.
  int16_t WriteSection(const char* section, uint16_t replace) override;
  int16_t WriteEntry(const char* key, const char* value) override;

 private:
  void CloseKeys();

  CRPFLT_HKEY m_hBase = nullptr;
  CRPFLT_HKEY m_hSection = nullptr;
  CRPFLT_HKEY m_hRoot = nullptr;
  int16_t m_error = 0;
};

class CFltOptWriteString : public CFltOptWrite {
 public:
  CFltOptWriteString();
  // Ends an open part.
  ~CFltOptWriteString() override;

  // "{name: "; an open part is ended first.
  int16_t BeginPart(const char* name);
  // "} " when a part is open; 0 when none was.
  int16_t EndPart();
  // "[section] " (replace has no meaning here).
  int16_t WriteSection(const char* section, uint16_t replace) override;
  // "key=value; ".
  int16_t WriteEntry(const char* key, const char* value) override;

  // The text so far (not terminated) and its length.
  const char* Data() const { return reinterpret_cast<const char*>(m_text.Data()); }
  uint16_t Length() const { return m_text.Used(); }

 private:
  // Appends the pieces when the text writer grants room for them and 10
  // bytes more; else -904 and nothing is written.
  int16_t Append(const char* const* pieces, int count);

  int16_t m_error = 0;
  FltWriteExpandable m_text{&m_error, FltWrite::FW_MESSAGE};
  uint16_t m_nOpenParts = 0;
};

class CFltOptWriteIni : public CFltOptWrite {
 public:
  CFltOptWriteIni() = default;

  // Reads the option file at path (a missing file starts empty); 0, or
  // -902 when there is no path, 111 when the file cannot be read.
  int16_t Setup(const char* path);

  // Makes the section current, appending its header when the file has none
  // (the unnamed section, before the first header, when null or empty);
  // with replace its entries and comments go first (the blank lines
  // before the next header stay). 0, or -910 for a name with "]" or a line
  // break.
  int16_t WriteSection(const char* section, uint16_t replace) override;
  // "key=value" in place of the current section's line for key (any case),
  // else after the section's last line that is not blank. 0, or -910 with
  // no key or a key or value that would not read back as one entry.
  int16_t WriteEntry(const char* key, const char* value) override;

  // Writes the lines beside the file ("<path>.new"), syncs it, renames it
  // over the file and syncs the folder: a crash leaves the old file or the
  // new one whole. 0, or -903 with the old file untouched and nothing left
  // beside it.
  int16_t Commit();

  // The text as Commit would write it.
  std::string Text() const;

 private:
  // The first line of the current section's body and the line past its end.
  void SectionRange(size_t* first, size_t* end) const;

  std::string m_path;
  std::vector<std::string> m_lines;
  size_t m_header = kNoHeader;  // the current section's header line
  bool m_crlf = false;          // line ends the file had
  static constexpr size_t kNoHeader = static_cast<size_t>(-1);
};

// Stores the text as the value name of key (length + 1 bytes, a text);
// the registry layer's result.
int32_t Flt_RegSetValue(CRPFLT_HKEY key, const char* name, const char* text);

// Stores every part of an option string under key: the part {Name: ...}
// into the subkey Name (a name with "\" into nested subkeys, an empty name
// into key itself). 0, or -901 at the first part whose key cannot be made
// (the parts before it stay stored).
int16_t WriteAllIniStrPartsToReg(const char* optionString, CRPFLT_HKEY key);

// Sends the values of key and, recursively, of every key below it to the
// writer: values as entries, keys as sections named "section\sub". The
// result that ended the enumeration of the subkeys.
int32_t WriteAllSection(CRPFLT_HKEY key, const char* section, CFltOptWrite* writer);

// Copies every value and subkey below source into destination (source's
// own default value is not copied). 0.
int16_t CRPFLT_COPYREG(CRPFLT_HKEY source, CRPFLT_HKEY destination);
