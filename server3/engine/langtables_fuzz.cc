// Reads outside bytes as a language-tables page (zero-filled to a page, its
// type set) and uses every table it holds: case maps, month names, the
// default pictures of typed fields, sort keys there and back, reverse
// weights, the character values. Nothing may be read or written outside
// the tables or the buffers given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server3/engine/language.h"
#include "shared/exception.h"

namespace {

constexpr size_t kPage = 4096;

void CheckText(const char* text, size_t size) {
  if (std::strlen(text) >= size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t page[kPage] = {};
  std::memcpy(page, data, size < kPage ? size : kPage);
  page[6] = static_cast<uint8_t>(v3::kPageLanguage);
  page[7] = 0;
  v3::LanguageInfo lang;
  try {
    lang.ReadPage(page, 8);
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
    return 0;
  }

  std::string every;
  for (unsigned c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::string texts[] = {every, "The Cat sat", "", std::string(300, 'a')};
  for (const std::string& text : texts) {
    std::string lower = text, upper = text;
    lang.strlwr(lower.data());
    lang.strupr(upper.data());
    lang.stricmp(lower.c_str(), upper.c_str());
    lang.matchlen(text.c_str(), upper.c_str());
    lang.month2Num(text.c_str());
    for (size_t keySize : {size_t{1}, size_t{7}, size_t{256}}) {
      char key[256], back[256];
      lang.langOriginal2Normalized(text.c_str(), key, keySize);
      CheckText(key, keySize);
      lang.langNormalized2Original(key, back, keySize);
      CheckText(back, keySize);
    }
  }
  for (uint16_t month = 0; month <= 13; ++month) {
    char name[32];
    lang.num2shortMonth(month, name, sizeof name);
    CheckText(name, 4);
    lang.month2Num(name);
    lang.num2longMonth(month, name, sizeof name);
    CheckText(name, 20);
    lang.month2Num(name);
  }
  char dates[20][16], times[20][16], integers[20][16], reals[20][16];
  lang.getDefPictures(dates, times, integers, reals);
  for (int i = 0; i < 20; ++i) {
    CheckText(dates[i], 16);
    CheckText(times[i], 16);
    CheckText(integers[i], 16);
    CheckText(reals[i], 16);
  }
  for (unsigned primary = 0; primary < 256; ++primary)
    for (unsigned secondary : {0u, 1u, 4u, unsigned{lang.Rank(1)}, unsigned{lang.Rank(2)}})
      lang.reverseWeight(static_cast<uint8_t>(primary), static_cast<uint8_t>(secondary));
  char value[5];
  lang.Currency(value);
  lang.Am(value);
  lang.Pm(value);
  return 0;
}
