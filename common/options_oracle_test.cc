// Random option texts read through every lookup and enumeration of the
// readers agree with a small model of the syntax: lines split at the
// delimiter, "[name]" headers (text after "]" is a further line), comments
// in files, "key = value" entries trimmed of outer blanks, control bytes and
// bytes from 0x80 up read as spaces, the first of duplicates winning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/options.h"

namespace {

// What the model expects one section to hold: its entries in text order, duplicates included, so
// the vector compares directly with an enumeration.
struct Section {
  std::string name;
  bool named = false;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Folds ASCII letters only, which is enough because the model has already turned every byte from
// 0x80 up into a space.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Looks for plain spaces only; tabs, carriage returns and high bytes became spaces in the Model
// constructor, which therefore has to run its replacement first.
std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string TrimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// A second, simpler implementation of the syntax. The constructor parses the whole text into
// m_sections; Find and Lookup then search linearly from the front, which is what makes the first
// duplicate win.
class Model {
 public:
  Model(std::string text, char delimiter) {
    const bool file = delimiter == '\n';
    for (char& c : text) {
      const auto b = static_cast<unsigned char>(c);
      // The delimiter is exempt because a line feed is itself below 0x20. In string mode the
      // delimiter is ";", so a line feed there does become a space.
      if ((b < 0x20 || b >= 0x80) && c != delimiter) c = ' ';
    }
    // Index 0 is the unnamed section and exists even for empty text, so Find(nullptr) succeeds and
    // m_sections.back() is valid before the first header.
    m_sections.push_back(Section{});
    size_t start = 0;
    // The bound includes text.size() so that the piece after the last delimiter is read too: "a;"
    // yields "a" and then an empty line, after which start is 3 and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find(delimiter, start);
      if (end == std::string::npos) end = text.size();
      Line(text.substr(start, end - start), file);
      start = end + 1;
    }
  }

  const Section* Find(const char* name) const {
    if (!name) return &m_sections[0];
    // Starts at 1 so that the name "" matches only a "[]" header and not the unnamed section.
    for (size_t i = 1; i < m_sections.size(); ++i) {
      if (Lower(m_sections[i].name) == Lower(name)) return &m_sections[i];
    }
    return nullptr;
  }
  // Null means no such key, while a pointer to an empty string means a key without a value; Agree
  // depends on the difference. The pointer is into the model and lives as long as it.
  const std::string* Lookup(const char* section, const std::string& key) const {
    const Section* s = Find(section);
    if (!s) return nullptr;
    for (const auto& e : s->entries) {
      if (Lower(e.first) == Lower(key)) return &e.second;
    }
    return nullptr;
  }

 private:
  // Handles one line and calls itself for the text after a header's "]". "[S2] a=9" opens S2 and
  // then adds a=9 to it; "[S]]" opens S and adds an entry whose key is "]".
  void Line(std::string line, bool file) {
    line = TrimLeft(line);
    if (line.empty()) return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      Section s;
      s.named = true;
      // Only the right side is trimmed, so "[ S ]" is named " S". Without a "]" the rest of the
      // line is the name: "[T" gives "T".
      s.name =
          TrimRight(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      m_sections.push_back(s);
      if (close != std::string::npos) Line(line.substr(close + 1), file);
      return;
    }
    if (file && line[0] == ';') return;
    // The first "=" splits the line, so "a==b" has the key "a" and the value "=b". The key needs
    // no left trim because the line already had one.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      m_sections.back().entries.emplace_back(TrimRight(line), "");
    } else {
      m_sections.back().entries.emplace_back(TrimRight(line.substr(0, eq)),
                                             TrimRight(TrimLeft(line.substr(eq + 1))));
    }
  }

  std::vector<Section> m_sections;
};

// "=" can match no entry, since keys end before the first "="; "" matches entries such as "=x".
const char* const kKeys[] = {"a", "A", "key", "Ab c", "=", "", "x1"};
const char* const kSections[] = {"S", "s", " S", "T", "", "long section", "S2"};

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Emits no braces and no zero byte: a brace could end the "{Options: ...}" part early, and a zero
// would cut the text at c_str().
std::string RandomText(std::mt19937& rng, char delimiter) {
  const bool file = delimiter == '\n';
  // Each mode offers the other mode's delimiter as ordinary text: ";" inside file lines, a line
  // feed inside string entries.
  const std::vector<std::string> pieces = {
      "a",  "A",    "key",  "Ab c", "x1", "=",   "==",    "[",   "]", " ",   "  ",
      "\t", "\xE9", "\x80", "\xFF", "1",  "-42", "70000", "007", "v", "w w", file ? ";" : "\n",
      "\r", ":"};
  const std::vector<std::string> openers = {
      "[S]", "[s]", "[ S ]", "[T", "[]", "[long section]", "[S2] a=9", "  [S]  ", "[S]]"};
  std::string text;
  const int lines = std::uniform_int_distribution<int>(0, 14)(rng);
  for (int i = 0; i < lines; ++i) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
        text += Pick(rng, openers);
        break;
      case 1:
        text += file ? "  ;comment = 1" : " ";
        break;
      case 2:
        break;  // a blank line
      default: {
        const int n = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int k = 0; k < n; ++k) text += Pick(rng, pieces);
        break;
      }
    }
    text += delimiter;
    if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) text += delimiter;
  }
  return text;
}

// Clamps to 32 bits before the caller cuts to 16, and the order shows: "7000070000" becomes
// 2147483647 and then -1, while "70000" becomes 4464.
int32_t Long32(const std::string& s) {
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

uint32_t ULong32(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  // As the C library's 32-bit strtoul: a minus sign negates modulo 2^32.
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // A sign must be followed directly by a digit, so "- 42" gives 0, while "-42" gives 4294967254.
  if (*p < '0' || *p > '9') return 0;
  const unsigned long long v = std::strtoull(p, nullptr, 10);
  if (v > UINT32_MAX) return UINT32_MAX;
  return negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Compares one reader with the model for each section and key. The enumeration follows its section
// search directly, because lookups move the reader's position.
void Agree(tagFLTOPTREAD* t, ParseINI* ini, const Model& model, const std::string& text) {
  const std::string where = "text: \"" + text + "\"";
  char buffer[512], key[512], value[512];
  std::vector<const char*> sections = {nullptr};
  for (const char* s : kSections) sections.push_back(s);
  for (const char* section : sections) {
    const Section* s = model.Find(section);
    EXPECT_EQ(CRPFLT_OPTFINDSECTIONA(t, section), s ? 1 : 0)
        << where << " section " << (section ? section : "(none)");
    if (s) {
      std::vector<std::pair<std::string, std::string>> got;
      while (CRPFLT_OPTGETNEXTENTRYA(t, key, value, sizeof key)) got.emplace_back(key, value);
      EXPECT_EQ(got, s->entries) << where << " section " << (section ? section : "(none)");
    }
    for (const char* k : kKeys) {
      const std::string* expected = model.Lookup(section, k);
      int found;
      if (section) {
        found = CRPFLT_OPTGETSECTIONSTRA(t, section, k, nullptr, buffer, sizeof buffer);
      } else {
        found = CRPFLT_OPTGETSTRA(t, k, nullptr, buffer, sizeof buffer);
        const int16_t number = CRPFLT_OPTGETINTA(t, k, -777);
        // A missing key and an empty first value both give the default. For "a=; a=5" the expected
        // number is therefore -777, although ulGetNum passes over the empty one and gives 5.
        const int16_t want = (expected && !expected->empty())
                                 ? static_cast<int16_t>(Long32(*expected))
                                 : int16_t{-777};
        EXPECT_EQ(number, want) << where << " int " << k;
      }
      EXPECT_EQ(found, expected ? 1 : 0) << where << " key " << k;
      if (expected && found) {
        EXPECT_EQ(std::string(buffer), *expected) << where << " key " << k;
      }
      if (ini && section) {
        // The unsigned lookup takes the first entry with a value.
        uint32_t want = 12345;
        if (const Section* sec = model.Find(section)) {
          for (const auto& e : sec->entries) {
            if (Lower(e.first) == Lower(k) && !e.second.empty()) {
              want = ULong32(e.second);
              break;
            }
          }
        }
        EXPECT_EQ(ini->ulGetNum(section, k, 12345), want) << where << " ulGetNum " << k;
      }
    }
  }
}

TEST(OptionsOracleTest, StringsAgreeWithTheModel) {
  std::mt19937 rng(20261227);
  for (int round = 0; round < 400; ++round) {
    const std::string body = RandomText(rng, ';');
    // A blank keeps a leading ":" of the body from making "::" of the colon.
    const std::string options = "{Options: " + body + "}";
    tagFLTOPTREAD* t = CRPFLT_OPENPARSEOPTA(nullptr, options.c_str());
    ASSERT_NE(t, nullptr);
    // The cast is unchecked and needs a reader opened from a string alone to be a ParseINI.
    Agree(t, static_cast<ParseINI*>(ParseOptions::FromTable(t)), Model(body, ';'), body);
    CRPFLT_CLOSEPARSEOPT(t);
    // Stops at the first text that disagrees, so the output shows one failing input; the fixed
    // seed brings it up again.
    if (HasFailure()) break;
  }
}

TEST(OptionsOracleTest, FilesAgreeWithTheModel) {
  char dir[] = "/tmp/arbor-fltoracle-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/random.ini";
  std::mt19937 rng(1227);
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomText(rng, '\n');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ParseINI ini;
    ASSERT_EQ(ini.Open(path.c_str()), 0);
    // The file layer reads "\r\n" as one line feed.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines += text[i];
    }
    // The model gets the text with its line ends folded, while failure messages show the bytes as
    // written to the file.
    Agree(ini.Table(), &ini, Model(lines, '\n'), text);
    if (HasFailure()) break;
  }
  // The file goes first because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
