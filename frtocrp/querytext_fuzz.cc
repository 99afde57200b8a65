// Query text from the fuzzer's bytes through the translator's three jobs:
// the translation into the server's syntax, the stored form (and its
// decoding back), and the rewriting of older text. Every call ends in a
// result; text the translator accepts translates the same once stored and
// decoded again (the stored form keeps the blanks 1..5 as plain blanks).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frtocrp/querytrans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* query = text.c_str();  // up to its first zero byte
  std::vector<char> out(6 * size + 100);
  const uint32_t room = static_cast<uint32_t>(out.size());
  std::string blanked(query);
  for (char& c : blanked)
    if (c >= 1 && c <= 5) c = ' ';
  const uint16_t translated = flt::TranslateQuery(blanked.c_str(), out.data(), room, size % 2 == 1);
  const std::string translation = translated == 0 ? out.data() : "";

  std::vector<char> stored(20 * size + 100);
  uint32_t length = static_cast<uint32_t>(stored.size());
  if (flt::EncodeQuery(nullptr, query, stored.data(), &length) == 0) {
    std::vector<char> decoded(4 * length + 100);
    const uint16_t rc =
        flt::DecodeQuery(nullptr, reinterpret_cast<unsigned char*>(stored.data()), length,
                         decoded.data(), static_cast<uint32_t>(decoded.size()), false);
    if (rc != 0) abort();
    if (translated == 0) {
      std::vector<char> again(room);
      if (flt::TranslateQuery(decoded.data(), again.data(), room, size % 2 == 1) != 0 ||
          translation != again.data())
        abort();
    }
  }
  flt::Translate31To40(nullptr, query, out.data(), room);
  return 0;
}
