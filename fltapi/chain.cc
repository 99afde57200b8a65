/*
 * Walks a chain of tools, one element per GetNext call, taken either from registry subkeys or from
 * an option string. GetNext asks the subclass's GetNext1 for the next name and that element's own
 * options, opens a writer for it if one is wanted, and layers the options registered for the tool
 * with the element's own. The registry walk takes its order from ReadChainIndexes, which has to
 * run first; the string walk moves a pointer through the text and ends at the first part that does
 * not parse.
 */
#include "fltapi/chain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/options.h"
#include "fltapi/toolload.h"
#include "fltapi/winfix.h"

namespace {

// A reader over the subkey name of an open key of the registry layer, which
// the reader owns; null when it does not open or no reader can be made.
ParseOptions* ReaderOverSubkey(CRPFLT_HKEY key, const char* name) {
  bool closeAfter = false;
  plat::RegKey parent = WINFIX_PlatformKey(key, &closeAfter);
  if (!parent) return nullptr;
  plat::RegKey sub = nullptr;
  const int rc = plat::RegOpenSubKey(parent, name, &sub);
  // Closed before rc is tested, so that the failing path releases the parent too.
  if (closeAfter) plat::RegCloseKey(parent);
  if (rc != plat::kRegSuccess) return nullptr;
  auto* reader = new ParseRegOptions(sub);
  if (!reader) plat::RegCloseKey(sub);
  return reader;
}

}  // namespace

// Returns 1 for an element even when it has no options, so *reader may still be null. *writer is
// assigned only when its setup succeeds; a caller has to set it to null beforehand to tell.
int CFltIterator::GetNext(tagTOOLSESSION* session, char* nameBuffer, tagFLTOPTREAD** reader,
                          CFltOptWrite** writer) {
  if (!nameBuffer || !reader) return 0;
  *reader = nullptr;
  tagFLTOPTREAD* own = nullptr;
  if (!GetNext1(nameBuffer, &own)) return 0;

  if (writer) {
    char path[300];
    snprintf(path, sizeof path, "%s\\%s", m_pszKind ? m_pszKind : "", nameBuffer);
    if (m_wWriterKind == 2) {
      auto* reg = new CFltOptWriteReg;
      if (reg && reg->Setup(m_hWriterRoot, path) == 0)
        *writer = reg;
      else
        delete reg;
    } else {
      auto* text = new CFltOptWriteString;
      if (text && text->BeginPart(path) == 0)
        *writer = text;
      else
        delete text;
    }
  }

  // The options registered for a tool of the element's name.
  ParseOptions* registered = nullptr;
  CRPFLT_HKEY toolKey = nullptr;
  if (flt::OpenToolKey(session, m_pszKind, nameBuffer, &toolKey, false) == 0) {
    registered = ReaderOverSubkey(toolKey, "Options");
    WINFIX_RegCloseKey(toolKey);
  }
  if (registered) {
    auto* layered = new ParseLayeredOptions;
    ParseOptions* element = ParseOptions::FromTable(own);
    if (layered && layered->AddParseOptions(registered, true)) {
      // A refused element still belongs to this function and is freed here; the registered options
      // then stand alone.
      if (element && !layered->AddParseOptions(element, true)) delete element;
      *reader = layered->Table();
      return 1;
    }
    // Fewer options, not none: the element's own.
    delete layered;
    // The layering did not take the registered reader over on this path, so it is freed
    // separately.
    delete registered;
  }
  *reader = own;
  return 1;
}

CFltIteratorReg::~CFltIteratorReg() { WINFIX_RegCloseKey(m_hChain); }

void CFltIteratorReg::ReadChainIndexes(CRPFLT_HKEY parentKey) {
  WINFIX_RegCloseKey(m_hChain);
  m_hChain = nullptr;
  m_wCount = 0;
  m_wNext = 0;
  if (!m_pszKind || WINFIX_RegOpenKeyA(parentKey, m_pszKind, &m_hChain) != 0) {
    m_hChain = nullptr;
    return;
  }
  // Marks a free slot and also bounds the enumeration below, so no stored index can equal it.
  constexpr uint16_t kEmpty = 0xFFFF;
  uint16_t slots[kMaxElements];
  for (uint16_t& s : slots) s = kEmpty;
  char name[128];
  for (uint32_t i = 0; i < kEmpty; ++i) {
    if (WINFIX_RegEnumKeyA(m_hChain, i, name, sizeof name) != 0) break;
    char value[4];
    int32_t size = sizeof value;
    // A subkey without a readable value falls back to its enumeration index. With values "2", "0"
    // and none, and at least three slots, the third also asks for position 2 and is dropped,
    // leaving m_order as 1, 0.
    long position = static_cast<long>(i);
    if (WINFIX_RegQueryValueA(m_hChain, name, value, &size) == 0) position = strtol(value, nullptr, 10);
    // A position outside the slots, or one taken already, does not count.
    if (position < 0 || position >= kMaxElements || slots[position] != kEmpty) continue;
    slots[position] = static_cast<uint16_t>(i);
  }
  for (uint16_t s : slots)
    if (s != kEmpty) m_order[m_wCount++] = s;
}

int CFltIteratorReg::GetNext1(char* nameBuffer, tagFLTOPTREAD** reader) {
  *reader = nullptr;
  if (m_wNext >= m_wCount || !m_hChain) return 0;
  const uint16_t index = m_order[m_wNext++];
  // The stored number is an enumeration index, so the chain key must not change during the walk.
  // nameBuffer needs room for 128 bytes.
  if (WINFIX_RegEnumKeyA(m_hChain, index, nameBuffer, 128) != 0) return 0;
  if (ParseOptions* own = ReaderOverSubkey(m_hChain, nameBuffer)) *reader = own->Table();
  return 1;
}

// Counts the elements still ahead by parsing them into a scratch reader, leaving m_pszNext where
// it is.
uint16_t CFltIteratorIniStr::PrescanForCount() {
  if (!m_bMore || !m_pszKind) return 0;
  ParseINI scratch;
  char name[128];
  uint16_t count = 0;
  const char* next = m_pszNext;
  while (next && *next && count < 0xFFFF) {
    const char* after = nullptr;
    if (scratch.ReadIniString(next, m_pszKind, name, &after) != 0 || !after || after <= next) break;
    ++count;
    next = after;
  }
  return count;
}

int CFltIteratorIniStr::GetNext1(char* nameBuffer, tagFLTOPTREAD** reader) {
  *reader = nullptr;
  if (!m_bMore || !m_pszKind || !m_pszNext || !*m_pszNext) {
    m_bMore = false;
    return 0;
  }
  auto* ini = new ParseINI;
  if (!ini) {
    m_bMore = false;
    return 0;
  }
  const char* after = nullptr;
  // Requiring the pointer to advance keeps a caller's loop from receiving the same part forever.
  if (ini->ReadIniString(m_pszNext, m_pszKind, nameBuffer, &after) != 0 || !after || after <= m_pszNext) {
    delete ini;
    m_bMore = false;
    return 0;
  }
  m_pszNext = after;
  *reader = ini->Table();
  return 1;
}
