// Building the go-word table of a new corpus: getCompInfo reads the four
// tables of the language module a comp table takes (INDEX, GOWORDS,
// SECURITY, LITERAL), and MakeCompTable writes the comp page (type 7, named
// root address 9) with the go-word array and the go-word hash as pools of
// pool pages, as CompTable reads them (gowords.h).
//
//   ModuleLanguageTables module;
//   module.Open("asc");
//   CompInfo info;
//   getCompInfo(module, "asc", 437, &info);
//   const uint32_t page = MakeCompTable::createFromDefaultGoWords(transaction, info);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server3/engine/language.h"
#include "server3/storage/transaction.h"

namespace v3 {

// What a module gives a comp table: the index records (the low bytes of 6
// words per character code), the default go words (at most 5000), the four
// security texts (at most 28 bytes each) and the token of each literal code.
struct CompInfo {
  std::array<uint8_t, 256 * 6> index{};
  std::vector<std::string> goWords;
  std::array<std::string, 4> security;
  std::array<uint16_t, 259> literal{};
};

// Reads the tables of `language` and `codePage` (437 for 0); a table
// missing or short raises code 1, message 4134 with the module's name.
void getCompInfo(LanguageModule& module, const char* language, uint16_t codePage, CompInfo* info);

class MakeCompTable {
 public:
  // A new comp page with its array and hash in `transaction`, recorded as
  // named root address 9; answers the page. The go-word length is that of
  // the longest go word, at most 16 (longer ones are cut).
  static uint32_t createFromDefaultGoWords(Transaction& transaction, const CompInfo& info);
  // Tokens 1 to 259 by decreasing count (the lowest code first among equal
  // counts) into the code map and the literal table of a comp page.
  static void sortLiteralTable(uint8_t* compPage, const int32_t counts[259]);
};

}  // namespace v3
