/*
 * Writes options as sections and key/value entries to registry keys, to an option string in
 * braces, or to the lines of an option file, which stay in memory until Commit. C++ code calls a
 * writer directly; C callers hold its function table, and the exported functions find the writer
 * by that table's address in a mutex-guarded list of live writers. WriteSection decides where
 * later entries go, and the registry and file writers need Setup first. The bulk functions at the
 * end replay parsed option strings or whole registry trees into a writer.
 */
#include "fltapi/optwrite.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "fltapi/winfix.h"
#include "platform/file.h"
#include "platform/task.h"

namespace {

// Guards the list only. FromTable releases it before the caller uses the writer, so a writer must
// outlive the calls made through its table.
std::mutex g_liveMutex;
// The live writers, newest first.
struct LiveWriter {
  // Not owned: the writer's own destructor unlinks and frees this node.
  CFltOptWrite* writer;
  LiveWriter* next;
};
LiveWriter* g_pLiveHead = nullptr;

}  // namespace

CFltOptWrite::CFltOptWrite() {
  m_table.size = CRPFLT_OPTWRITE_SIZE;
  m_table.WriteSection = &CRPFLT_OPTWRITESECTIONA;
  m_table.WriteEntry = &CRPFLT_OPTWRITEENTRYA;
  m_table.WriteInt = &CRPFLT_OPTWRITEINTA;
  auto* node = static_cast<LiveWriter*>(HpAlloc(nullptr, sizeof(LiveWriter), kHeapReturnNull));
  if (!node) return;  // an unlisted writer still works from C++, not through its table
  std::lock_guard<std::mutex> lock(g_liveMutex);
  node->writer = this;
  node->next = g_pLiveHead;
  g_pLiveHead = node;
}

// Unlinks the node under the lock and frees it afterwards. A writer that was never listed finds no
// match and leaves the list as it is.
CFltOptWrite::~CFltOptWrite() {
  LiveWriter* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // Walking the links rather than the nodes lets the head be removed like any other node.
    for (LiveWriter** p = &g_pLiveHead; *p; p = &(*p)->next) {
      if ((*p)->writer == this) {
        gone = *p;
        *p = gone->next;
        break;
      }
    }
  }
  HpFree(gone);
}

// Compares addresses without reading through the table pointer, so a table that belongs to no live
// writer simply yields null.
CFltOptWrite* CFltOptWrite::FromTable(const tagFLTOPTWRITE* table) {
  if (!table) return nullptr;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  for (LiveWriter* p = g_pLiveHead; p; p = p->next)
    if (&p->writer->m_table == table) return p->writer;
  return nullptr;
}

// ---- Registry writer ----------------------------------------------------

int32_t Flt_RegSetValue(CRPFLT_HKEY key, const char* name, const char* text) {
  if (!text) text = "";
  // The stored size includes the terminator: "abc" is written as 4 bytes.
  return WINFIX_RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text),
                               static_cast<uint32_t>(strlen(text) + 1));
}

CFltOptWriteReg::~CFltOptWriteReg() { CloseKeys(); }

void CFltOptWriteReg::CloseKeys() {
  WINFIX_RegCloseKey(m_hSection);
  m_hSection = nullptr;
  // With an empty path the base is the caller's own root key, which is not this writer's to close.
  if (m_hBase != m_hRoot) WINFIX_RegCloseKey(m_hBase);
  m_hBase = nullptr;
}

int16_t CFltOptWriteReg::Setup(CRPFLT_HKEY root, const char* path) {
  // Must run before m_hRoot changes, because CloseKeys compares the old base with the old root to
  // decide whether to close it.
  CloseKeys();
  m_error = 0;
  m_hRoot = root;
  snprintf(m_szPath, sizeof m_szPath, "%s", path ? path : "");
  if (!m_szPath[0]) {
    m_hBase = root;
    return CRPFLT_OK;
  }
  if (WINFIX_RegCreateKeyA(root, m_szPath, &m_hBase) != 0) {
    m_hBase = nullptr;
    m_error = CRPFLT_ERR_NOTREGISTERED;
    return CRPFLT_ERR_NOTREGISTERED;
  }
  return CRPFLT_OK;
}

// Sections are opened relative to the base key, not to the previous section. An empty name returns
// to the base itself, and replace then deletes nothing.
int16_t CFltOptWriteReg::WriteSection(const char* section, uint16_t replace) {
  WINFIX_RegCloseKey(m_hSection);
  m_hSection = nullptr;
  m_error = 0;
  if (!m_hBase) {
    m_error = CRPFLT_ERR_NOTREGISTERED;
    return m_error;
  }
  if (!section || !*section) return CRPFLT_OK;
  // Deleting the key first keeps old values from surviving beside the new ones.
  if (replace) WINFIX_RegDeleteKeyA(m_hBase, section);
  if (WINFIX_RegCreateKeyA(m_hBase, section, &m_hSection) != 0) {
    m_hSection = nullptr;
    m_error = CRPFLT_ERR_NOTREGISTERED;
  }
  return m_error;
}

int16_t CFltOptWriteReg::WriteEntry(const char* key, const char* value) {
  // An error left by WriteSection blocks entries until the next WriteSection or Setup clears it;
  // otherwise they would land in the base key, since m_hSection is null by then.
  if (m_error || !m_hBase) return CRPFLT_ERR_NOTREGISTERED;
  if (!key) return CRPFLT_ERR_ARGUMENT;
  return Flt_RegSetValue(m_hSection ? m_hSection : m_hBase, key, value) == 0
             ? CRPFLT_OK
             : CRPFLT_ERR_NOTREGISTERED;
}

// ---- Option-string writer ---------------------------------------------------

CFltOptWriteString::CFltOptWriteString() { m_text.On(); }

CFltOptWriteString::~CFltOptWriteString() { EndPart(); }

// Measures all pieces and grows the buffer before writing the first, so running out of room leaves
// no half-written item. Pieces must not be null, which is why the callers substitute "".
int16_t CFltOptWriteString::Append(const char* const* pieces, int count) {
  m_error = 0;
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<uint32_t>(strlen(pieces[i]));
  // Comparing with the room left keeps the size passed to Expand within kMaxBuffer. "[Main] " has
  // 7 characters and so asks for 17 beyond what is used.
  if (total + 10u > FltWrite::kMaxBuffer - m_text.Used() ||
      m_text.Expand(m_text.Used() + total + 10u) != 0) {
    m_error = CRPFLT_ERR_NOMEMORY;
    return m_error;
  }
  for (int i = 0; i < count; ++i) m_text.Write(pieces[i], static_cast<uint32_t>(strlen(pieces[i])));
  return m_error;
}

// Closes the open part first, so parts follow one another instead of nesting. Part "A", section
// "S" and entry k, v, then EndPart, give "{A: [S] k=v; } ".
int16_t CFltOptWriteString::BeginPart(const char* name) {
  EndPart();
  const char* pieces[] = {"{", name ? name : "", ": "};
  if (Append(pieces, 3) == 0) ++m_nOpenParts;
  return m_error;
}

// Does nothing when no part is open. The count drops only once the brace is stored, so a failed
// close can be tried again.
int16_t CFltOptWriteString::EndPart() {
  m_error = 0;
  if (!m_nOpenParts) return CRPFLT_OK;
  const char* pieces[] = {"} "};
  if (Append(pieces, 1) == 0) --m_nOpenParts;
  return m_error;
}

// The replace flag has no effect here, as text is only ever appended.
int16_t CFltOptWriteString::WriteSection(const char* section, uint16_t) {
  const char* pieces[] = {"[", section ? section : "", "] "};
  return Append(pieces, 3);
}

int16_t CFltOptWriteString::WriteEntry(const char* key, const char* value) {
  const char* pieces[] = {key ? key : "", "=", value ? value : "", "; "};
  return Append(pieces, 4);
}

// ---- Option files ------------------------------------------------------

namespace {

// Setup's result for a file that exists but cannot be opened, measured or read completely; a
// missing file is no error.
constexpr int16_t kIniCannotRead = 111;

// The result points into the caller's characters and is valid only as long as they are.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The casts matter because tolower is undefined for negative char values other than EOF.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The name of a header line ("[name]"), or false for any other line.
bool HeaderName(const std::string& line, std::string_view* name) {
  // The name is a view into the line. Text after the bracket is ignored and a missing bracket
  // takes the rest: "[ Main ] x" and "[Main" both give "Main".
  const std::string_view t = Trimmed(line);
  if (t.empty() || t.front() != '[') return false;
  const size_t close = t.find(']');
  *name =
      Trimmed(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// The key of an entry line, or false for a blank line, a comment or a header.
bool EntryKey(const std::string& line, std::string_view* key) {
  // Without '=' the whole trimmed line counts as the key, so a bare "Mode" is replaced when "Mode"
  // is written.
  const std::string_view t = Trimmed(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  *key = Trimmed(t.substr(0, t.find('=')));
  return true;
}

// A line break inside a name or value would turn one stored line into two when the file is read
// back.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

int16_t CFltOptWriteIni::Setup(const char* path) {
  m_lines.clear();
  // kNoHeader stands for the lines before the first header, where entries go until WriteSection
  // picks a section.
  m_header = kNoHeader;
  m_crlf = false;
  m_path.clear();
  if (!path || !*path) return CRPFLT_ERR_INPUT;
  m_path = path;
  int fd = -1;
  const int error = plat::OpenFile(path, plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                                   plat::FileCreate::kOpenExisting, false, &fd);
  // A missing file starts out as an empty list of lines, and Commit creates it.
  if (error == ENOENT) return CRPFLT_OK;
  if (error != 0) return kIniCannotRead;
  uint64_t size = 0;
  std::string text;
  bool read = plat::GetFileSize(fd, &size);
  if (read) {
    text.resize(size);
    // A short read counts as failure, so a later Commit cannot replace the file with a truncated
    // copy taken as complete.
    read = plat::ReadFileAt(fd, 0, text.data(), size) == static_cast<int64_t>(size);
  }
  plat::CloseFile(fd);
  if (!read) return kIniCannotRead;
  // One CRLF anywhere makes Text end every line with CRLF, so mixed endings become uniform.
  m_crlf = text.find("\r\n") != std::string::npos;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_lines.push_back(std::move(line));
    // Steps over the newline. "a\nb\n" gives two lines, with no empty third one for the final
    // newline.
    at = end + 1;
  }
  return CRPFLT_OK;
}

// Gives the half-open range of lines below the current header. For "[A]", "x=1", "", "[B]" with
// m_header 0 it is 1 to 3, blank line included.
void CFltOptWriteIni::SectionRange(size_t* first, size_t* end) const {
  *first = m_header == kNoHeader ? 0 : m_header + 1;
  std::string_view name;
  size_t i = *first;
  while (i < m_lines.size() && !HeaderName(m_lines[i], &name)) ++i;
  *end = i;
}

int16_t CFltOptWriteIni::WriteSection(const char* section, uint16_t replace) {
  const std::string_view wanted = Trimmed(section ? section : "");
  // A ']' would end the name early when the header is read back. Rejection comes before m_header
  // changes, so the current section stays selected.
  if (HasLineBreak(wanted) || wanted.find(']') != std::string_view::npos) {
    return CRPFLT_ERR_ARGUMENT;
  }
  m_header = kNoHeader;
  if (!wanted.empty()) {
    std::string_view name;
    for (size_t i = 0; i < m_lines.size() && m_header == kNoHeader; ++i) {
      // The first matching header wins when a section name occurs twice.
      if (HeaderName(m_lines[i], &name) && SameNoCase(name, wanted)) m_header = i;
    }
    if (m_header == kNoHeader) {
      // A new section stands apart from the text before it.
      if (!m_lines.empty() && !Trimmed(m_lines.back()).empty()) m_lines.emplace_back();
      m_lines.push_back("[" + std::string(wanted) + "]");
      m_header = m_lines.size() - 1;
    }
  }
  // Drops entries and comments but keeps the header. The erased lines all lie after m_header, so
  // that index stays valid.
  if (replace) {
    size_t first = 0, end = 0;
    SectionRange(&first, &end);
    // The blank lines that set the next section apart stay.
    while (end > first && Trimmed(m_lines[end - 1]).empty()) --end;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(first),
                  m_lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return CRPFLT_OK;
}

int16_t CFltOptWriteIni::WriteEntry(const char* key, const char* value) {
  const std::string_view k = Trimmed(key ? key : "");
  const std::string_view v = value ? value : "";
  // Refuses keys that would read back as a comment, a header or a different key.
  if (k.empty() || k.front() == ';' || k.front() == '[' || k.find('=') != std::string_view::npos ||
      HasLineBreak(k) || HasLineBreak(v)) {
    return CRPFLT_ERR_ARGUMENT;
  }
  std::string line = std::string(k) + "=" + std::string(v);
  size_t first = 0, end = 0;
  SectionRange(&first, &end);
  std::string_view found;
  for (size_t i = first; i < end; ++i) {
    if (EntryKey(m_lines[i], &found) && SameNoCase(found, k)) {
      // The whole line is replaced, so the key takes the caller's spelling and spacing around '='
      // is lost.
      m_lines[i] = std::move(line);
      return CRPFLT_OK;
    }
  }
  // After the section's last line that is not blank, so that the blank
  // lines before the next header stay there.
  size_t at = end;
  while (at > first && Trimmed(m_lines[at - 1]).empty()) --at;
  // In "[A]", "x=1", "", "[B]", a new y=2 for section A goes in at index 2, ahead of the blank
  // line.
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return CRPFLT_OK;
}

std::string CFltOptWriteIni::Text() const {
  std::string text;
  for (const std::string& line : m_lines) {
    text += line;
    text += m_crlf ? "\r\n" : "\n";
  }
  return text;
}

// Writes a complete copy beside the target and renames it over, so the old file stays intact until
// the new one is finished. The in-memory lines are kept, so further edits and another Commit are
// possible.
int16_t CFltOptWriteIni::Commit() {
  if (m_path.empty()) return CRPFLT_ERR_OUTPUT;
  const std::string beside = m_path + ".new";
  const std::string text = Text();
  int fd = -1;
  if (plat::OpenFile(beside.c_str(), plat::FileAccess::kReadWrite, plat::FileShare::kExclusive,
                     plat::FileCreate::kCreateOrTruncate, false, &fd) != 0) {
    return CRPFLT_ERR_OUTPUT;
  }
  // The new file takes the old one's permissions.
  struct stat old;
  // If stat fails, as when there is no old file yet, the new file keeps the mode it was created
  // with. The mask strips the file type bits from st_mode.
  bool written = stat(m_path.c_str(), &old) != 0 || fchmod(fd, old.st_mode & 07777) == 0;
  // The data is flushed before the rename, so the final name does not come to refer to contents
  // still waiting to reach the disk.
  written = written &&
            plat::WriteFileAt(fd, 0, text.data(), text.size()) ==
                static_cast<int64_t>(text.size()) &&
            plat::FlushFile(fd);
  plat::CloseFile(fd);
  if (!written || !plat::RenameFile(beside.c_str(), m_path.c_str())) {
    plat::RemoveFile(beside.c_str());
    return CRPFLT_ERR_OUTPUT;
  }
  // The rename is durable only once the folder is.
  return plat::SyncFolderOf(m_path.c_str()) ? CRPFLT_OK : CRPFLT_ERR_OUTPUT;
}

// ---- Sending whole sources to a writer ------------------------------------

int16_t ParseINI::WriteAll(CFltOptWrite* writer) {
  if (!writer) return CRPFLT_OK;
  for (uint32_t i = 0; i < LineCount(); ++i) {
    const char* line = Line(i);
    if (!line) continue;
    const char* value = LineValue(i);
    // A line counts as a section only if it has no value, so a key that begins with '[' and has
    // one is still written as an entry.
    if (!value && line[0] == '[')
      writer->WriteSection(line + 1, 0);
    else
      writer->WriteEntry(line, value ? value : "");
  }
  return CRPFLT_OK;
}

// Each part's name becomes a key path below the given key, and an empty name means that key
// itself. One writer serves all parts, since Setup closes the previous part's keys.
int16_t WriteAllIniStrPartsToReg(const char* optionString, CRPFLT_HKEY key) {
  ParseINI reader;
  CFltOptWriteReg writer;
  const char* text = optionString;
  int16_t result = CRPFLT_OK;
  while (text && *text) {
    char name[256] = {};
    const char* continuation = nullptr;
    if (reader.ReadIniString(text, "", name, &continuation) != 0) break;
    if (writer.Setup(key, name) != 0) {
      result = CRPFLT_ERR_NOTREGISTERED;
      break;
    }
    reader.WriteAll(&writer);
    // A part always ends past its opening brace, so the walk moves on.
    if (!continuation || continuation <= text) break;
    text = continuation;
  }
  reader.CleanupMemory();
  return result;
}

// Writes the key's values before descending, because each subkey selects its own section and later
// entries would follow it there. Nested keys become paths such as "A\B". The return value is the
// code that ended the subkey loop, so it is nonzero even after a full walk.
int32_t WriteAllSection(CRPFLT_HKEY key, const char* section, CFltOptWrite* writer) {
  if (!writer) return plat::kRegError;
  if (section && *section) writer->WriteSection(section, 0);
  char name[128];
  for (uint32_t i = 0;; ++i) {
    uint32_t nameSize = sizeof name;
    uint32_t size = 0;
    // This first call passes no data buffer and only learns the value's size; the second one
    // fetches the data.
    if (WINFIX_RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, nullptr, &size) != 0) break;
    char* text = static_cast<char*>(HpAlloc(nullptr, size + 1, kHeapReturnNull));
    if (!text) continue;
    // The extra byte leaves room for the terminator set below, whether or not the stored data has
    // one.
    uint32_t room = size + 1;
    // The first call received nameSize by address, so it is set back to the full buffer size.
    nameSize = sizeof name;
    if (WINFIX_RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr,
                             reinterpret_cast<uint8_t*>(text), &room) == 0) {
      text[size] = '\0';
      writer->WriteEntry(name, text);
    }
    HpFree(text);
  }
  int32_t rc = 0;
  for (uint32_t i = 0;; ++i) {
    rc = WINFIX_RegEnumKeyA(key, i, name, sizeof name);
    if (rc != 0) break;
    CRPFLT_HKEY sub = nullptr;
    if (WINFIX_RegOpenKeyA(key, name, &sub) != 0) continue;
    char path[512];
    if (section && *section)
      snprintf(path, sizeof path, "%s\\%s", section, name);
    else
      snprintf(path, sizeof path, "%s", name);
    WriteAllSection(sub, path, writer);
    WINFIX_RegCloseKey(sub);
  }
  return rc;
}

int16_t CRPFLT_COPYREG(CRPFLT_HKEY source, CRPFLT_HKEY destination) {
  plat::EntryGuard guard;
  CRPFLT_HKEY second = nullptr;
  if (WINFIX_RegOpenKeyA(source, nullptr, &second) != 0) return CRPFLT_OK;
  CFltOptWriteReg writer;
  // The empty path makes the destination itself the base, which the writer will not close. With a
  // null section, top-level values go straight into it.
  if (writer.Setup(destination, "") == 0) WriteAllSection(second, nullptr, &writer);
  WINFIX_RegCloseKey(second);
  return CRPFLT_OK;
}

// ---- Entry points -----------------------------------------------------------

#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

FLT_EXPORT int16_t CRPFLT_OPTWRITESECTIONA(tagFLTOPTWRITE* table, const char* section,
                                           uint16_t replace) {
  plat::EntryGuard guard;
  CFltOptWrite* writer = CFltOptWrite::FromTable(table);
  return writer ? writer->WriteSection(section, replace) : CRPFLT_ERR_ARGUMENT;
}

FLT_EXPORT int16_t CRPFLT_OPTWRITEENTRYA(tagFLTOPTWRITE* table, const char* key,
                                         const char* value) {
  plat::EntryGuard guard;
  CFltOptWrite* writer = CFltOptWrite::FromTable(table);
  return writer ? writer->WriteEntry(key, value) : CRPFLT_ERR_ARGUMENT;
}

// Converts the number to decimal text and writes it as an ordinary entry, so -5 is stored as "-5".
FLT_EXPORT int16_t CRPFLT_OPTWRITEINTA(tagFLTOPTWRITE* table, const char* key, int16_t value) {
  plat::EntryGuard guard;
  if (!table) return CRPFLT_ERR_ARGUMENT;
  char text[20];
  snprintf(text, sizeof text, "%i", static_cast<int>(value));
  // A listed writer is called directly; a table not in the list falls through to its own
  // WriteEntry pointer.
  if (CFltOptWrite* writer = CFltOptWrite::FromTable(table)) return writer->WriteEntry(key, text);
  // A writer of the caller's own, reached through its table.
  return table->WriteEntry ? table->WriteEntry(table, key, text) : CRPFLT_ERR_ARGUMENT;
}
