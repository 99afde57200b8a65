// The error tables of the layers against each other and against the English
// language library: every message a table names has a text there, every text
// there is named by a table, and no message or place number is defined twice
// or outside the tables. The tables are read as source text, so that a number
// added to one is checked without being listed again here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/resource_table.h"

namespace fs = std::filesystem;

namespace {

// Each server library links the foundation and its own layers: one table per
// layer, lowest first, and the folders whose sources raise through them. The
// two servers share the language library, so a number may stand in both, for
// the same text; within one library every number means one thing.
struct Library {
  const char* name;
  std::vector<const char*> tables;
  std::vector<const char*> folders;
  // Places the library's callers know by number, which it keeps although the
  // foundation numbers one of its own places alike.
  std::set<unsigned long> knownPlaces;
};

const Library kLibraries[] = {
    {"version 4",
     {"shared/errors.h", "server4/storage/storageerrors.h", "server4/sets/seterrors.h",
      "server4/index/indexerrors.h", "server4/objects/objecterrors.h",
      "server4/corpusfile/corpusfileerrors.h", "server4/server/servererrors.h",
      "server4/service/serviceerrors.h", "server4/query/queryerrors.h"},
     {"shared", "server4"},
     {110, 204}},
    {"version 3",
     {"shared/errors.h", "server3/storage/storageerrors.h", "server3/engine/engineerrors.h",
      "server3/service/serviceerrors.h"},
     {"server3"},
     {114, 311}},
};

// The independent writer of version-3 test files is not part of a library.
const char* const kNotALibrary = "server3/fixture";

struct Entry {
  std::string name;
  unsigned long number;
  std::string where;  // file:line
};

struct Tables {
  std::vector<Entry> messages;
  std::vector<Entry> places;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A named number as the tables write it: "  kMsgName = 123,".
const std::regex& Definition() {
  static const std::regex pattern(R"(^\s*(k(?:Msg|Place)\w*)\s*=\s*([0-9]+)\s*,)");
  return pattern;
}

Tables ReadTables(const Library& library) {
  Tables tables;
  for (const char* table : library.tables) {
    std::istringstream lines(ReadText(fs::path(ARBOR_SOURCE_DIR) / table));
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, Definition())) continue;
      Entry e{m[1], std::stoul(m[2]), std::string(table) + ":" + std::to_string(n)};
      (e.name.rfind("kMsg", 0) == 0 ? tables.messages : tables.places).push_back(e);
    }
  }
  return tables;
}

// The texts of the English language library, by number.
std::map<uint32_t, std::string> EnglishTexts() {
  const char* dir = std::getenv("ARBOR_BIN_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/CRPENU4s.so";
  plat::ModuleHandle module = plat::LoadModule(path.c_str());
  EXPECT_NE(module, nullptr) << path << ": " << plat::LastModuleError();
  std::map<uint32_t, std::string> texts;
  if (!module) return texts;
  const auto* table =
      static_cast<const plat::ResourceTable*>(plat::FindSymbol(module, plat::kResourceTableSymbol));
  EXPECT_NE(table, nullptr);
  if (table) {
    for (uint32_t i = 0; i < table->stringCount; ++i) {
      texts[table->strings[i].id] = table->strings[i].text;
    }
  }
  plat::FreeModule(module);
  return texts;
}

template <typename Key>
void ExpectOnce(const std::vector<Entry>& entries, Key key, const char* what) {
  std::map<decltype(key(entries.front())), const Entry*> seen;
  for (const Entry& e : entries) {
    auto [at, fresh] = seen.emplace(key(e), &e);
    EXPECT_TRUE(fresh) << what << " of " << e.name << " = " << e.number << " (" << e.where
                       << ") already defined by " << at->second->name << " (" << at->second->where
                       << ")";
  }
}

}  // namespace

TEST(ErrorTables, EveryLayerHasItsTable) {
  // A table the reader no longer understands would pass every check below.
  for (const Library& library : kLibraries) {
    std::set<std::string> withEntries;
    const Tables tables = ReadTables(library);
    for (const auto* list : {&tables.messages, &tables.places}) {
      for (const Entry& e : *list) withEntries.insert(e.where.substr(0, e.where.find(':')));
    }
    for (const char* table : library.tables) EXPECT_TRUE(withEntries.count(table)) << table;
  }
}

TEST(ErrorTables, NoNumberOrNameIsDefinedTwice) {
  for (const Library& library : kLibraries) {
    SCOPED_TRACE(library.name);
    const Tables tables = ReadTables(library);
    const auto number = [](const Entry& e) { return e.number; };
    const auto name = [](const Entry& e) { return e.name; };
    ExpectOnce(tables.messages, number, "message number");
    std::vector<Entry> places;
    for (const Entry& e : tables.places) {
      const bool foundation = e.where.rfind("shared/", 0) == 0;
      if (!(foundation && library.knownPlaces.count(e.number))) places.push_back(e);
    }
    ExpectOnce(places, number, "place number");
    std::vector<Entry> all = tables.messages;
    all.insert(all.end(), tables.places.begin(), tables.places.end());
    ExpectOnce(all, name, "name");
  }
}

TEST(ErrorTables, EveryMessageHasAnEnglishText) {
  const std::map<uint32_t, std::string> texts = EnglishTexts();
  for (const Library& library : kLibraries) {
    for (const Entry& e : ReadTables(library).messages) {
      auto it = texts.find(static_cast<uint32_t>(e.number));
      EXPECT_TRUE(it != texts.end() && !it->second.empty())
          << e.name << " = " << e.number << " (" << e.where << ") has no English text";
    }
  }
}

TEST(ErrorTables, EveryEnglishTextIsNamedByATable) {
  std::set<unsigned long> named;
  for (const Library& library : kLibraries) {
    for (const Entry& e : ReadTables(library).messages) named.insert(e.number);
  }
  for (const auto& [number, text] : EnglishTexts()) {
    EXPECT_TRUE(named.count(number))
        << "text " << number << " \"" << text << "\" is named by no error table";
  }
}

TEST(ErrorTables, NoSourceDefinesItsOwnNumbers) {
  // Message and place numbers live in the tables only; a source that names
  // one of its own would escape the checks above.
  const std::regex ownNumber(R"(\bk(?:Msg|Message|Place|Pos)\w*\s*=\s*[0-9])");
  for (const Library& library : kLibraries) {
    const std::set<std::string> tables(library.tables.begin(), library.tables.end());
    for (const char* folder : library.folders) {
      const fs::path root = fs::path(ARBOR_SOURCE_DIR) / folder;
      for (const auto& file : fs::recursive_directory_iterator(root)) {
        const std::string ext = file.path().extension().string();
        if (!file.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
        const std::string relative = fs::relative(file.path(), ARBOR_SOURCE_DIR).string();
        if (tables.count(relative) || relative.ends_with("_test.cc") ||
            relative.rfind(kNotALibrary, 0) == 0)
          continue;
        std::istringstream lines(ReadText(file.path()));
        std::string line;
        for (int n = 1; std::getline(lines, line); ++n) {
          EXPECT_FALSE(std::regex_search(line, ownNumber)) << relative << ":" << n << ": " << line;
        }
      }
    }
  }
}

// A message number means one thing in both servers: the refusal of a
// corpus that is not a shadow and the version-3 refusal of a corpus message
// without a handler each have their own number and text.
TEST(ErrorTables, RefusalsOfBothServersKeepTheirOwnTexts) {
  const std::map<uint32_t, std::string> texts = EnglishTexts();
  ASSERT_TRUE(texts.count(4198) && texts.count(4202));
  EXPECT_NE(texts.at(4198).find("not a shadow"), std::string::npos) << texts.at(4198);
  EXPECT_EQ(texts.at(4198).find("handler"), std::string::npos) << texts.at(4198);
  EXPECT_NE(texts.at(4202).find("%1!u! has no handler"), std::string::npos) << texts.at(4202);
  EXPECT_EQ(texts.at(4202).find("shadow"), std::string::npos) << texts.at(4202);
  for (const Library& library : kLibraries) {
    for (const Entry& e : ReadTables(library).messages) {
      if (e.name == "kMsgNoHandler") {
        EXPECT_EQ(e.number, 4202u) << e.where;
      }
      if (e.name == "kMsgNotShadow") {
        EXPECT_EQ(e.number, 4198u) << e.where;
      }
    }
  }
}
