// Writes the seeds of the language-tables fuzz target: pages of the
// independent fixture writer's ASCII language, and variants of it whose
// weights, expansions and chains take the readers' rarer paths.
#include "server3/fixture/language.h"
#include "tools/seedfile.h"

namespace {

using v3fixture::LanguageTables;

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    folder.Put("ascii", v3fixture::LanguagePage(v3fixture::AsciiLanguage()));
    folder.Put("ascii-1252", v3fixture::LanguagePage(v3fixture::AsciiLanguage(3, 1252)));

    // Every character of one primary weight: the longest reverse chains.
    LanguageTables same = v3fixture::AsciiLanguage();
    same.not_ascii = 0xFFFF;
    for (auto& r : same.chars) r.primary = 'a';
    v3fixture::BuildDerivedMaps(same);
    folder.Put("one-weight", v3fixture::LanguagePage(same));

    // Expansions: characters that sort as two (secondary R1) and pairs that
    // sort as one (secondary R2, the second character the expansion).
    LanguageTables expanding = v3fixture::AsciiLanguage();
    for (unsigned c = 0xC0; c < 0x100; ++c) {
      auto& r = expanding.chars[c];
      r.primary = static_cast<uint8_t>('a' + c % 26);
      r.secondary = c % 2 ? expanding.ranks[1] : expanding.ranks[2];
      r.expansion = static_cast<uint8_t>('e' + c % 3);
      expanding.lower[c] = static_cast<uint8_t>(c);
    }
    v3fixture::BuildDerivedMaps(expanding);
    folder.Put("expansions", v3fixture::LanguagePage(expanding));

    // Month names and pictures of full length, separators set.
    LanguageTables full = v3fixture::AsciiLanguage();
    for (auto& m : full.long_months) m = "septembermonthnames";
    for (auto& m : full.short_months) m = "sep";
    for (auto& f : full.date_formats) f.fill(0x7F);
    for (auto& f : full.time_formats) f.fill(0xFF);
    for (auto& f : full.integer_formats) f.fill(0xFF);
    for (auto& f : full.real_formats) f.fill(0xFF);
    full.char_values = {'.', ',', ':', ':', 1, 'E', 'U', 'R', 'O', 1};
    folder.Put("full-lengths", v3fixture::LanguagePage(full));
    return true;
  });
}
