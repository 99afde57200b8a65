// Reads outside bytes as the pages of a comp table, the last whole page the
// comp page and the others file pages 3 and up (its pools), then the bytes
// after the last whole page as record text through that table. Only code 1
// may come back; every lookup ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server3/engine/gowords.h"
#include "server3/engine/language.h"
#include "server3/engine/recordtext.h"
#include "shared/exception.h"

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kFirst = 3;

const v3::LanguageInfo& Ascii() {
  static const v3::LanguageInfo lang = [] {
    v3::LanguageInfo l;
    std::vector<uint8_t> page(kPage, 0);
    page[6] = v3::kPageLanguage;
    for (unsigned c = 0; c < 256; ++c)
      page[1550 + c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    l.ReadPage(page.data(), kFirst);
    return l;
  }();
  return lang;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t pages = size / kPage;
  if (pages == 0) return 0;
  const uint32_t comp = kFirst + static_cast<uint32_t>(pages) - 1;
  v3::CompTable table;
  try {
    table.LockFrom(
        data + (pages - 1) * kPage, comp,
        [&](uint32_t n) -> const uint8_t* {
          return n >= kFirst && n <= comp ? data + (n - kFirst) * kPage : nullptr;
        },
        comp + 1);
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
    return 0;
  }
  try {
    for (uint16_t t = 0; t <= table.WordCount() && t < 200; ++t) {
      char word[v3::kGoWordLengthMax + 1];
      table.token2goword(t, word, sizeof word);
      if (std::strlen(word) > table.WordLength()) std::abort();
      table.goword2token(static_cast<uint16_t>(std::strlen(word)), word);
    }
    table.goword2token(5, "zebra");
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  try {
    v3::ReadRecord text(data + pages * kPage, size % kPage);
    char buffer[37];
    size_t total = 0;
    while (uint16_t n = text.read(table, Ascii(), buffer, sizeof buffer)) {
      if (n > sizeof buffer) std::abort();
      // A list of n bytes holds at most 2n values, repeats aside; the repeat
      // mark lets a short text grow, so the reading is bounded here.
      if ((total += n) > (1u << 20)) break;
    }
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
