// A language module for the engine's tests: the RCDATA tables of the
// fixture writer's ASCII language in the module's form (16-bit words, texts
// in a row), with the names asked for recorded. Test code only.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server3/engine/language.h"
#include "server3/fixture/language.h"

namespace v3test {

class TestModule : public v3::LanguageModule {
 public:
  // The tables of `lang` under "<prefix>_<table>" (prefix such as
  // "ASC_437").
  TestModule(const v3fixture::LanguageTables& lang, const std::string& prefix) {
    std::vector<uint8_t> sort;
    for (const auto& c : lang.chars)
      for (uint8_t v : {c.expansion, c.primary, c.secondary, uint8_t{0}}) Word(sort, v);
    Add(prefix, "SORT", sort);
    std::vector<uint8_t> lower;
    for (uint8_t v : lang.lower) Word(lower, v);
    Add(prefix, "UPPER2LOWER", lower);
    Add(prefix, "CHARVALUES", Words(lang.char_values.data(), lang.char_values.size()));
    Add(prefix, "AMPM", Words(lang.ampm.data(), lang.ampm.size()));
    Add(prefix, "RANKVALUES", Words(lang.ranks.data(), lang.ranks.size()));
    Add(prefix, "LONGMONTHNAMES", Texts({lang.long_months.begin(), lang.long_months.end()}));
    Add(prefix, "SHORTMONTHNAMES", Texts({lang.short_months.begin(), lang.short_months.end()}));
    Add(prefix, "DATEPICTURESTRINGS", Texts({"mm/dd/yy", "d Mmmm yyyy", ""}));
    Add(prefix, "TIMEPICTURESTRINGS", Texts({"hh:mm:ss", "HH:mm", ""}));
    Add(prefix, "LONGPICTURESTRINGS", Texts({"#,#", "#", ""}));
    Add(prefix, "DOUBLEPICTURESTRINGS", Texts({"#,#.", "#,#.2", ""}));
  }

  const uint8_t* FindTable(const char* name, size_t* size) override {
    asked.push_back(name);
    auto it = tables.find(name);
    if (it == tables.end()) {
      *size = 0;
      return nullptr;
    }
    *size = it->second.size();
    return it->second.data();
  }
  const char* Name() const override { return "AESRVASC.so"; }

  void Add(const std::string& prefix, const std::string& table, std::vector<uint8_t> bytes) {
    tables[prefix + "_" + table] = std::move(bytes);
  }
  static std::vector<uint8_t> Texts(const std::vector<std::string>& texts) {
    std::vector<uint8_t> out;
    for (const std::string& t : texts) {
      out.insert(out.end(), t.begin(), t.end());
      out.push_back(0);
    }
    return out;
  }

  std::map<std::string, std::vector<uint8_t>> tables;
  std::vector<std::string> asked;

 private:
  static void Word(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
    out.push_back(0xA0);  // the high byte of a word counts for nothing
  }
  static std::vector<uint8_t> Words(const uint8_t* values, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) Word(out, values[i]);
    return out;
  }
};

// The fixture's ASCII language through the module.
inline v3::LanguageInfo AsciiLanguage() {
  TestModule module(v3fixture::AsciiLanguage(), "ASC_437");
  v3::LanguageInfo lang;
  lang.create(module, "asc", 0, 0);
  return lang;
}

}  // namespace v3test
