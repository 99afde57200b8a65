// arbor_rcgen: compiles a resource source into C++ that gives a module its
// resource table (platform/resource_table.h).
//
//   arbor_rcgen <input.rc> <output.cc>
//
// One item per line; blank lines and lines whose first non-blank character is
// '#' are ignored:
//   STRING <number> "<text>"        C escapes \n \r \t \" \\ \xNN; the text is
//                                   code page 1252, bytes from 0x80 up only as \xNN
//   DATA <number> WORDS <w> ...     16-bit values, stored little-endian
//   DATA <number> BYTES <b> ...     bytes
// Numbers are decimal or 0x hex. A number used twice among the strings (or
// among the data items), or any syntax error, stops with file:line: message.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/resource_table.h"

namespace {

struct Failure {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, const std::string& message) { throw Failure{line, message}; }

class LineReader {
 public:
  LineReader(const std::string& text, int line) : m_text(text), m_line(line) {}

  bool AtEnd() {
    SkipBlanks();
    return m_pos == m_text.size();
  }

  std::string Word() {
    SkipBlanks();
    const size_t start = m_pos;
    while (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }

  uint64_t Number(const char* what, uint64_t max) {
    const std::string word = Word();
    if (word.empty()) Fail(m_line, std::string("missing ") + what);
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const size_t start = hex ? 2 : 0;
    uint64_t value = 0;
    for (size_t i = start; i < word.size(); ++i) {
      const int digit = DigitValue(word[i], hex ? 16 : 10);
      if (digit < 0) Fail(m_line, std::string("bad ") + what + " '" + word + "'");
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
      if (value > max) Fail(m_line, std::string(what) + " '" + word + "' is out of range");
    }
    if (start == word.size()) Fail(m_line, std::string("bad ") + what + " '" + word + "'");
    return value;
  }

  std::string QuotedText() {
    SkipBlanks();
    if (m_pos == m_text.size() || m_text[m_pos] != '"') Fail(m_line, "string text must be in double quotes");
    ++m_pos;
    std::string out;
    for (;;) {
      if (m_pos == m_text.size()) Fail(m_line, "unterminated string");
      const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
      if (c == '"') break;
      if (c >= 0x80)
        Fail(m_line, "byte 0x" + Hex(c) + " in string text; write code page 1252 characters as \\xNN");
      if (c < 0x20 && c != '\t') Fail(m_line, "control character in string text; use an escape");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (m_pos == m_text.size()) Fail(m_line, "unterminated string");
      const char e = m_text[m_pos++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'x': {
          int value = 0, digits = 0;
          while (digits < 2 && m_pos < m_text.size() && DigitValue(m_text[m_pos], 16) >= 0)
            value = value * 16 + DigitValue(m_text[m_pos++], 16), ++digits;
          if (digits == 0) Fail(m_line, "\\x needs hex digits");
          out.push_back(static_cast<char>(value));
          break;
        }
        default:
          Fail(m_line, std::string("unknown escape \\") + e);
      }
    }
    return out;
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
  static int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
  }
  static std::string Hex(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "%02X", value);
    return text;
  }
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }

  const std::string& m_text;
  int m_line;
  size_t m_pos = 0;
};

struct Resources {
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, std::vector<unsigned char>> data;
};

void ParseLine(const std::string& text, int line, Resources* out) {
  LineReader reader(text, line);
  if (reader.AtEnd()) return;
  const std::string keyword = reader.Word();
  if (keyword[0] == '#') return;
  if (keyword == "STRING") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("string number", UINT32_MAX));
    std::string value = reader.QuotedText();
    if (!reader.AtEnd()) Fail(line, "unexpected text after the closing quote");
    if (!out->strings.emplace(id, std::move(value)).second)
      Fail(line, "string " + std::to_string(id) + " is defined twice");
  } else if (keyword == "DATA") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("data number", UINT32_MAX));
    const std::string kind = reader.Word();
    if (kind != "WORDS" && kind != "BYTES") Fail(line, "DATA needs WORDS or BYTES, not '" + kind + "'");
    const bool words = kind == "WORDS";
    std::vector<unsigned char> bytes;
    while (!reader.AtEnd()) {
      const uint64_t value = reader.Number(words ? "word" : "byte", words ? 0xFFFF : 0xFF);
      bytes.push_back(static_cast<unsigned char>(value & 0xFF));
      if (words) bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    if (bytes.empty()) Fail(line, "DATA " + std::to_string(id) + " has no values");
    if (!out->data.emplace(id, std::move(bytes)).second)
      Fail(line, "data " + std::to_string(id) + " is defined twice");
  } else {
    Fail(line, "unknown item '" + keyword + "' (STRING or DATA expected)");
  }
}

// A C++ string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes, which never run into a following digit.
std::string Literal(const std::string& bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(ch);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string Generate(const Resources& res, const std::string& input) {
  std::ostringstream out;
  out << "// Generated by arbor_rcgen from " << input << ". Do not edit.\n"
      << "#include \"platform/resource_table.h\"\n\nnamespace {\n\n";
  size_t n = 0;
  for (const auto& [id, text] : res.strings) out << "const char s" << n++ << "[] = " << Literal(text) << ";\n";
  n = 0;
  for (const auto& [id, bytes] : res.data) {
    out << "const unsigned char d" << n++ << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 ? " " : "\n    ") << unsigned(bytes[i]) << ",";
    out << "\n};\n";
  }
  out << "\nconst plat::ResourceString kStrings[] = {\n";
  n = 0;
  for (const auto& [id, text] : res.strings)
    out << "    {" << id << "u, " << text.size() << "u, s" << n++ << "},\n";
  if (res.strings.empty()) out << "    {0u, 0u, nullptr},\n";
  out << "};\n\nconst plat::ResourceData kData[] = {\n";
  n = 0;
  for (const auto& [id, bytes] : res.data)
    out << "    {" << id << "u, " << bytes.size() << "u, d" << n++ << "},\n";
  if (res.data.empty()) out << "    {0u, 0u, nullptr},\n";
  out << "};\n\n}  // namespace\n\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const plat::ResourceTable "
      << plat::kResourceTableSymbol << " = {\n"
      << "    " << plat::kResourceTableMagic << "u, " << plat::kResourceTableVersion << "u,\n"
      << "    " << res.strings.size() << "u, kStrings,\n"
      << "    " << res.data.size() << "u, kData,\n"
      << "    0u, nullptr,\n};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: arbor_rcgen <input.rc> <output.cc>\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "%s: cannot open: %s\n", input.c_str(), strerror(errno));
    return 1;
  }
  Resources resources;
  std::string text;
  int line = 0;
  try {
    while (std::getline(in, text)) {
      ++line;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      ParseLine(text, line, &resources);
    }
  } catch (const Failure& failure) {
    fprintf(stderr, "%s:%d: %s\n", input.c_str(), failure.line, failure.message.c_str());
    return 1;
  }
  // Written beside the output and renamed, so that a failed run never leaves
  // a half-written source that the build would take as up to date.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Generate(resources, input);
    if (!out.flush()) {
      fprintf(stderr, "%s: cannot write\n", temporary.c_str());
      return 1;
    }
  }
  if (rename(temporary.c_str(), output.c_str()) != 0) {
    fprintf(stderr, "%s: cannot write: %s\n", output.c_str(), strerror(errno));
    remove(temporary.c_str());
    return 1;
  }
  return 0;
}
