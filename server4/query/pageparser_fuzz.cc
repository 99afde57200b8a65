// Parses arbitrary text as a page description. Each input gives a page's
// options and include entries, or a CException of code 1 that leaves no
// include entry behind; a crash, another exception, or entries whose
// select counts disagree with their lists is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server4/query/page.h"
#include "shared/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CPage page;
  try {
    page.ParseDescription(text.c_str());
  } catch (const CException& e) {
    if (e.GetType() != 1 || page.GetIncludeCount() != 0 || page.GetIncludes()) abort();
    return 0;
  }
  for (uint16_t i = 0; i < page.GetIncludeCount(); ++i) {
    const CIncludeSet* entry = page.GetInclude(i);
    uint32_t selects = 0;
    for (TDListIterator<CSelect> it(entry->m_selects); it.Current(); ++it) ++selects;
    if (selects != entry->m_selectCount) abort();
    if ((entry->m_flags & (kIncludeToc | kIncludeHitToc)) && entry->m_depth == 0) abort();
  }
  return 0;
}
