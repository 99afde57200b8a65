#include "fltapi/optwrite.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "fltapi/winfix.h"
#include "platform/task.h"

namespace {

std::mutex g_liveMutex;
// The live writers, newest first.
struct LiveWriter {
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

CFltOptWrite::~CFltOptWrite() {
  LiveWriter* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_liveMutex);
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
  return WINFIX_RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text),
                               static_cast<uint32_t>(strlen(text) + 1));
}

CFltOptWriteReg::~CFltOptWriteReg() { CloseKeys(); }

void CFltOptWriteReg::CloseKeys() {
  WINFIX_RegCloseKey(m_hSection);
  m_hSection = nullptr;
  if (m_hBase != m_hRoot) WINFIX_RegCloseKey(m_hBase);
  m_hBase = nullptr;
}

int16_t CFltOptWriteReg::Setup(CRPFLT_HKEY root, const char* path) {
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

int16_t CFltOptWriteReg::WriteSection(const char* section, uint16_t replace) {
  WINFIX_RegCloseKey(m_hSection);
  m_hSection = nullptr;
  m_error = 0;
  if (!m_hBase) {
    m_error = CRPFLT_ERR_NOTREGISTERED;
    return m_error;
  }
  if (!section || !*section) return CRPFLT_OK;
  if (replace) WINFIX_RegDeleteKeyA(m_hBase, section);
  if (WINFIX_RegCreateKeyA(m_hBase, section, &m_hSection) != 0) {
    m_hSection = nullptr;
    m_error = CRPFLT_ERR_NOTREGISTERED;
  }
  return m_error;
}

int16_t CFltOptWriteReg::WriteEntry(const char* key, const char* value) {
  if (m_error || !m_hBase) return CRPFLT_ERR_NOTREGISTERED;
  if (!key) return CRPFLT_ERR_ARGUMENT;
  return Flt_RegSetValue(m_hSection ? m_hSection : m_hBase, key, value) == 0 ? CRPFLT_OK
                                                                             : CRPFLT_ERR_NOTREGISTERED;
}

// ---- Option-string writer ---------------------------------------------------

CFltOptWriteString::CFltOptWriteString() { m_text.On(); }

CFltOptWriteString::~CFltOptWriteString() { EndPart(); }

int16_t CFltOptWriteString::Append(const char* const* pieces, int count) {
  m_error = 0;
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<uint32_t>(strlen(pieces[i]));
  if (total + 10u > FltWrite::kMaxBuffer - m_text.Used() || m_text.Expand(m_text.Used() + total + 10u) != 0) {
    m_error = CRPFLT_ERR_NOMEMORY;
    return m_error;
  }
  for (int i = 0; i < count; ++i) m_text.Write(pieces[i], static_cast<uint32_t>(strlen(pieces[i])));
  return m_error;
}

int16_t CFltOptWriteString::BeginPart(const char* name) {
  EndPart();
  const char* pieces[] = {"{", name ? name : "", ": "};
  if (Append(pieces, 3) == 0) ++m_nOpenParts;
  return m_error;
}

int16_t CFltOptWriteString::EndPart() {
  m_error = 0;
  if (!m_nOpenParts) return CRPFLT_OK;
  const char* pieces[] = {"} "};
  if (Append(pieces, 1) == 0) --m_nOpenParts;
  return m_error;
}

int16_t CFltOptWriteString::WriteSection(const char* section, uint16_t) {
  const char* pieces[] = {"[", section ? section : "", "] "};
  return Append(pieces, 3);
}

int16_t CFltOptWriteString::WriteEntry(const char* key, const char* value) {
  const char* pieces[] = {key ? key : "", "=", value ? value : "", "; "};
  return Append(pieces, 4);
}

// ---- Sending whole sources to a writer ------------------------------------

int16_t WriteAllIni(ParseINI& reader, CFltOptWrite* writer) {
  if (!writer) return CRPFLT_OK;
  for (uint32_t i = 0; i < reader.LineCount(); ++i) {
    const char* line = reader.Line(i);
    if (!line) continue;
    const char* value = reader.LineValue(i);
    if (!value && line[0] == '[')
      writer->WriteSection(line + 1, 0);
    else
      writer->WriteEntry(line, value ? value : "");
  }
  return CRPFLT_OK;
}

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
    WriteAllIni(reader, &writer);
    // A part always ends past its opening brace, so the walk moves on.
    if (!continuation || continuation <= text) break;
    text = continuation;
  }
  reader.CleanupMemory();
  return result;
}

int32_t WriteAllSection(CRPFLT_HKEY key, const char* section, CFltOptWrite* writer) {
  if (!writer) return plat::kRegError;
  if (section && *section) writer->WriteSection(section, 0);
  char name[128];
  for (uint32_t i = 0;; ++i) {
    uint32_t nameSize = sizeof name;
    uint32_t size = 0;
    if (WINFIX_RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, nullptr, &size) != 0) break;
    char* text = static_cast<char*>(HpAlloc(nullptr, size + 1, kHeapReturnNull));
    if (!text) continue;
    uint32_t room = size + 1;
    nameSize = sizeof name;
    if (WINFIX_RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, reinterpret_cast<uint8_t*>(text),
                             &room) == 0) {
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
  if (writer.Setup(destination, "") == 0) WriteAllSection(second, nullptr, &writer);
  WINFIX_RegCloseKey(second);
  return CRPFLT_OK;
}

// ---- Entry points -----------------------------------------------------------

#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

FLT_EXPORT int16_t CRPFLT_OPTWRITESECTIONA(tagFLTOPTWRITE* table, const char* section, uint16_t replace) {
  plat::EntryGuard guard;
  CFltOptWrite* writer = CFltOptWrite::FromTable(table);
  return writer ? writer->WriteSection(section, replace) : CRPFLT_ERR_ARGUMENT;
}

FLT_EXPORT int16_t CRPFLT_OPTWRITEENTRYA(tagFLTOPTWRITE* table, const char* key, const char* value) {
  plat::EntryGuard guard;
  CFltOptWrite* writer = CFltOptWrite::FromTable(table);
  return writer ? writer->WriteEntry(key, value) : CRPFLT_ERR_ARGUMENT;
}

FLT_EXPORT int16_t CRPFLT_OPTWRITEINTA(tagFLTOPTWRITE* table, const char* key, int16_t value) {
  plat::EntryGuard guard;
  if (!table) return CRPFLT_ERR_ARGUMENT;
  char text[20];
  snprintf(text, sizeof text, "%i", static_cast<int>(value));
  if (CFltOptWrite* writer = CFltOptWrite::FromTable(table)) return writer->WriteEntry(key, text);
  // A writer of the caller's own, reached through its table.
  return table->WriteEntry ? table->WriteEntry(table, key, text) : CRPFLT_ERR_ARGUMENT;
}
