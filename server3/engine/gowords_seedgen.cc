// Writes the seeds of the go-word fuzz target from comp tables of the
// independent fixture writer: the table's pages (its pools first, the comp
// page last) and record text in tokens after them.
#include <string>
#include <vector>

#include "server3/fixture/language.h"
#include "server3/fixture/streams.h"
#include "tools/seedfile.h"

namespace {

std::vector<uint8_t> Seed(const std::vector<std::string>& words, const std::string& text) {
  v3fixture::PageFileWriter w;
  const v3fixture::CompTable comp = v3fixture::MakeCompTable(words);
  v3fixture::AddCompTable(w, comp);
  std::vector<uint8_t> out;
  for (uint32_t n = 3; n < w.PageCount(); ++n) {
    const v3fixture::Bytes page = w.PlainPage(n);
    out.insert(out.end(), page.begin(), page.end());
  }
  const std::vector<uint16_t> tokens =
      v3fixture::RecordTokens(text, comp, v3fixture::AsciiLanguage());
  const v3fixture::Bytes stored = v3fixture::EncodeList({tokens.begin(), tokens.end()});
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    folder.Put("comp-table", Seed({"the", "and", "of", "cat"}, "The cat and THE hat of the cats."));
    std::vector<std::string> many;
    for (int i = 0; i < 1100; ++i) many.push_back("w" + std::to_string(i));
    many.push_back("sixteen-letters!");
    folder.Put("comp-table-two-hash-pages", Seed(many, "w1 W2 w1099 sixteen-letters! x"));
    // The comp page alone (its pools past the end of the input), as
    // `v3fixture --seeds` writes one.
    const std::vector<uint8_t> all = Seed({"the", "and", "of", "cat"}, "");
    folder.Put("comp-table-page",
               std::vector<uint8_t>(all.begin() + 2 * 4096, all.begin() + 3 * 4096));
    return true;
  });
}
