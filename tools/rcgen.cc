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
// The window system's resources, in blocks ended by END:
//   DIALOG <id> <x> <y> <cx> <cy> STYLE <flags> [EXSTYLE <flags>] CAPTION "<text>"
//     CONTROL <id> "<class>" "<text>" <x> <y> <cx> <cy> STYLE <flags> [EXSTYLE <flags>]
//   END                             positions and sizes in dialog units
//   MENU <id>
//     POPUP "<text>" [GRAYED] [DISABLED] [CHECKED]   ... END
//     ITEM <id> "<text>" [GRAYED] [DISABLED] [CHECKED]
//     SEPARATOR
//   END
//   ACCELERATORS <id>
//     KEY <key> <command> [VIRTKEY] [SHIFT] [CONTROL] [ALT]
//   END                             key: a number, a VK_ name or 'c'
//   VERSION <id> FILEVERSION <a> <b> <c> <d> [PRODUCTVERSION <a> <b> <c> <d>]
//     VALUE "<key>" "<text>"
//   END
// and single lines naming picture files beside the source (Windows BMP):
//   BITMAP <id> "<file.bmp>"        ICON <id> "<file.bmp>"
//   CURSOR <id> <hot x> <hot y> ["<file.bmp>"]
// Flags are numbers or the window system's names (WS_CHILD, BS_PUSHBUTTON,
// MF_GRAYED...) joined by '|'. The compiled forms are described in
// doc/ui-resources.md.
// Numbers are decimal or 0x hex. A number used twice among the strings (or
// among the data items, or among the items of one type), or any syntax
// error, stops with file:line: message.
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

#include "../include/arborwin.h"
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

// The names a flags value may use.
const std::map<std::string, uint64_t>& Names() {
  static const std::map<std::string, uint64_t> names = {
#define N(x) {#x, static_cast<uint64_t>(x)}
      N(WS_OVERLAPPED), N(WS_POPUP), N(WS_CHILD), N(WS_MINIMIZE), N(WS_VISIBLE), N(WS_DISABLED),
      N(WS_CLIPSIBLINGS), N(WS_CLIPCHILDREN), N(WS_MAXIMIZE), N(WS_CAPTION), N(WS_BORDER),
      N(WS_DLGFRAME), N(WS_VSCROLL), N(WS_HSCROLL), N(WS_SYSMENU), N(WS_THICKFRAME), N(WS_GROUP),
      N(WS_TABSTOP), N(WS_MINIMIZEBOX), N(WS_MAXIMIZEBOX), N(WS_OVERLAPPEDWINDOW),
      N(WS_POPUPWINDOW), N(WS_EX_DLGMODALFRAME), N(WS_EX_TOPMOST), N(WS_EX_TOOLWINDOW),
      N(WS_EX_CLIENTEDGE), N(WS_EX_CONTEXTHELP), N(WS_EX_CONTROLPARENT), N(WS_EX_NOACTIVATE),
      N(DS_SETFONT), N(DS_MODALFRAME), N(DS_3DLOOK), N(DS_CENTER), N(DS_CONTEXTHELP),
      N(BS_PUSHBUTTON), N(BS_DEFPUSHBUTTON), N(BS_CHECKBOX), N(BS_AUTOCHECKBOX),
      N(BS_RADIOBUTTON), N(BS_3STATE), N(BS_AUTO3STATE), N(BS_GROUPBOX), N(BS_AUTORADIOBUTTON),
      N(BS_OWNERDRAW), N(BS_LEFTTEXT), N(ES_LEFT), N(ES_CENTER), N(ES_RIGHT), N(ES_MULTILINE),
      N(ES_UPPERCASE), N(ES_LOWERCASE), N(ES_PASSWORD), N(ES_AUTOVSCROLL), N(ES_AUTOHSCROLL),
      N(ES_NOHIDESEL), N(ES_READONLY), N(ES_WANTRETURN), N(ES_NUMBER), N(SS_LEFT), N(SS_CENTER),
      N(SS_RIGHT), N(SS_ICON), N(SS_BLACKRECT), N(SS_GRAYRECT), N(SS_WHITERECT),
      N(SS_BLACKFRAME), N(SS_SIMPLE), N(SS_LEFTNOWORDWRAP), N(SS_OWNERDRAW), N(SS_BITMAP),
      N(SS_ETCHEDFRAME), N(SS_NOPREFIX), N(SS_NOTIFY), N(SS_SUNKEN), N(LBS_NOTIFY), N(LBS_SORT),
      N(LBS_NOREDRAW), N(LBS_MULTIPLESEL), N(LBS_OWNERDRAWFIXED), N(LBS_OWNERDRAWVARIABLE),
      N(LBS_HASSTRINGS), N(LBS_USETABSTOPS), N(LBS_NOINTEGRALHEIGHT), N(LBS_EXTENDEDSEL),
      N(LBS_NODATA), N(LBS_STANDARD), N(CBS_SIMPLE), N(CBS_DROPDOWN), N(CBS_DROPDOWNLIST),
      N(CBS_OWNERDRAWFIXED), N(CBS_AUTOHSCROLL), N(CBS_SORT), N(CBS_HASSTRINGS),
      N(VK_BACK), N(VK_TAB), N(VK_RETURN), N(VK_SHIFT), N(VK_CONTROL), N(VK_MENU), N(VK_ESCAPE),
      N(VK_SPACE), N(VK_PRIOR), N(VK_NEXT), N(VK_END), N(VK_HOME), N(VK_LEFT), N(VK_UP),
      N(VK_RIGHT), N(VK_DOWN), N(VK_INSERT), N(VK_DELETE), N(VK_HELP), N(VK_F1), N(VK_F10),
      {"VK_F2", 0x71}, {"VK_F3", 0x72}, {"VK_F4", 0x73}, {"VK_F5", 0x74}, {"VK_F6", 0x75},
      {"VK_F7", 0x76}, {"VK_F8", 0x77}, {"VK_F9", 0x78}, {"VK_F11", 0x7A}, {"VK_F12", 0x7B},
#undef N
  };
  return names;
}

// Typed items in their compiled form (doc/ui-resources.md).
class Bytes {
 public:
  void U8(uint64_t v) { m_bytes.push_back(static_cast<unsigned char>(v)); }
  void U16(uint64_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint64_t v) {
    U16(v & 0xFFFF);
    U16((v >> 16) & 0xFFFF);
  }
  void Text(int line, const std::string& text) {
    if (text.size() > 0xFFFF) Fail(line, "text longer than 65535 bytes");
    U16(text.size());
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  }
  void Append(const std::vector<unsigned char>& more) {
    m_bytes.insert(m_bytes.end(), more.begin(), more.end());
  }
  void PatchU16(size_t at, uint64_t v) {
    m_bytes[at] = static_cast<unsigned char>(v & 0xFF);
    m_bytes[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  size_t Size() const { return m_bytes.size(); }
  std::vector<unsigned char>& Get() { return m_bytes; }

 private:
  std::vector<unsigned char> m_bytes;
};

enum class Open { None, Dialog, Menu, Accelerators, Version };

struct Resources {
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, std::vector<unsigned char>> data;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<unsigned char>> items;  // (type, id)
  std::string folder;  // of the source, for picture files
  // The block being read.
  Open open = Open::None;
  uint32_t openId = 0;
  int openLine = 0;
  Bytes block;
  size_t countAt = 0;  // where the dialog's control count or the accelerator count is
  uint32_t count = 0;
  struct MenuLevel {
    size_t countAt;
    uint32_t count;
  };
  std::vector<MenuLevel> menus;
  std::vector<std::pair<std::string, std::string>> values;
};

// A flags value: numbers and names joined by '|'.
uint64_t Flags(LineReader& reader, int line, const char* what, uint64_t max) {
  const std::string word = reader.Word();
  if (word.empty()) Fail(line, std::string("missing ") + what);
  uint64_t value = 0;
  size_t start = 0;
  while (start <= word.size()) {
    size_t bar = word.find('|', start);
    if (bar == std::string::npos) bar = word.size();
    const std::string part = word.substr(start, bar - start);
    auto it = Names().find(part);
    if (it != Names().end()) {
      value |= it->second;
    } else {
      LineReader number(part, line);
      value |= number.Number(what, max);
    }
    start = bar + 1;
  }
  if (value > max) Fail(line, std::string(what) + " '" + word + "' is out of range");
  return value;
}

// A signed number of the given width in bits (32 or 16).
int64_t Signed(LineReader& reader, int line, const char* what, int bits = 32) {
  std::string word = reader.Word();
  bool negative = !word.empty() && word[0] == '-';
  const std::string digits = negative ? word.substr(1) : word;  // the reader keeps a reference
  LineReader number(digits, line);
  const int64_t lowest = int64_t{1} << (bits - 1);
  int64_t value = static_cast<int64_t>(number.Number(what, 0x80000000u));
  if (value > (negative ? lowest : lowest - 1))
    Fail(line, std::string(what) + " '" + word + "' is out of range");
  return negative ? -value : value;
}

// A Windows BMP file beside the source, as a packed DIB (the file header
// left off).
std::vector<unsigned char> ReadBmp(const Resources& res, int line, const std::string& name) {
  const std::string path = name.size() && name[0] == '/' ? name : res.folder + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(line, "cannot open picture file '" + path + "'");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
    Fail(line, "'" + path + "' is no Windows bitmap file");
  return std::vector<unsigned char>(bytes.begin() + 14, bytes.end());
}

void AddItem(Resources* out, int line, uint32_t type, uint32_t id, std::vector<unsigned char> bytes) {
  if (!out->items.emplace(std::make_pair(type, id), std::move(bytes)).second)
    Fail(line, "item " + std::to_string(id) + " of its kind is defined twice");
}

// Item flags of menu entries.
uint64_t MenuFlags(LineReader& reader, int line) {
  uint64_t flags = 0;
  while (!reader.AtEnd()) {
    const std::string word = reader.Word();
    if (word == "GRAYED") flags |= MF_GRAYED;
    else if (word == "DISABLED") flags |= MF_DISABLED;
    else if (word == "CHECKED") flags |= MF_CHECKED;
    else if (word == "DEFAULT") flags |= MF_DEFAULT;
    else Fail(line, "unknown menu item flag '" + word + "'");
  }
  return flags;
}

void ParseBlockLine(const std::string& keyword, LineReader& reader, int line, Resources* out) {
  Bytes& b = out->block;
  switch (out->open) {
    case Open::Dialog: {
      if (keyword != "CONTROL") Fail(line, "CONTROL or END expected in a DIALOG");
      const int64_t id = Signed(reader, line, "control id");
      const std::string cls = reader.QuotedText();
      const std::string text = reader.QuotedText();
      int64_t box[4];
      for (int64_t& v : box) v = Signed(reader, line, "position", 16);
      uint64_t style = 0, ex = 0;
      while (!reader.AtEnd()) {
        const std::string word = reader.Word();
        if (word == "STYLE") style = Flags(reader, line, "style", UINT32_MAX);
        else if (word == "EXSTYLE") ex = Flags(reader, line, "extended style", UINT32_MAX);
        else Fail(line, "unexpected '" + word + "'");
      }
      b.U32(style);
      b.U32(ex);
      for (int64_t v : box) b.U16(static_cast<uint64_t>(v) & 0xFFFF);
      b.U32(static_cast<uint64_t>(id) & 0xFFFFFFFFu);
      b.Text(line, cls);
      b.Text(line, text);
      ++out->count;
      return;
    }
    case Open::Menu: {
      Resources::MenuLevel& level = out->menus.back();
      if (keyword == "SEPARATOR") {
        b.U16(MF_SEPARATOR);
        b.U16(0);
        b.Text(line, "");
        ++level.count;
      } else if (keyword == "ITEM") {
        const uint64_t id = reader.Number("command id", 0xFFFF);
        const std::string text = reader.QuotedText();
        b.U16(MenuFlags(reader, line));
        b.U16(id);
        b.Text(line, text);
        ++level.count;
      } else if (keyword == "POPUP") {
        const std::string text = reader.QuotedText();
        b.U16(MenuFlags(reader, line) | MF_POPUP);
        b.U16(0);
        b.Text(line, text);
        ++level.count;
        if (out->menus.size() >= 16) Fail(line, "menus nest deeper than 16");
        out->menus.push_back({b.Size(), 0});
        b.U16(0);
      } else {
        Fail(line, "ITEM, POPUP, SEPARATOR or END expected in a MENU");
      }
      return;
    }
    case Open::Accelerators: {
      if (keyword != "KEY") Fail(line, "KEY or END expected in ACCELERATORS");
      const std::string key = reader.Word();
      uint64_t code;
      if (key.size() == 3 && key[0] == '\'' && key[2] == '\'') {
        code = static_cast<unsigned char>(key[1]);
      } else if (Names().count(key)) {
        code = Names().at(key);
      } else {
        LineReader number(key, line);
        code = number.Number("key", 0xFFFF);
      }
      const uint64_t command = reader.Number("command id", 0xFFFF);
      uint64_t flags = 0;
      while (!reader.AtEnd()) {
        const std::string word = reader.Word();
        if (word == "VIRTKEY") flags |= FVIRTKEY;
        else if (word == "SHIFT") flags |= FSHIFT;
        else if (word == "CONTROL") flags |= FCONTROL;
        else if (word == "ALT") flags |= FALT;
        else if (word == "NOINVERT") flags |= FNOINVERT;
        else Fail(line, "unknown accelerator flag '" + word + "'");
      }
      b.U8(flags);
      b.U16(code);
      b.U16(command);
      ++out->count;
      return;
    }
    case Open::Version: {
      if (keyword != "VALUE") Fail(line, "VALUE or END expected in VERSION");
      std::string key = reader.QuotedText();
      std::string value = reader.QuotedText();
      out->values.emplace_back(std::move(key), std::move(value));
      return;
    }
    case Open::None:
      return;
  }
}

void CloseBlock(int line, Resources* out) {
  Bytes& b = out->block;
  switch (out->open) {
    case Open::Dialog:
      if (out->count > 0xFFFF) Fail(line, "more than 65535 controls");
      b.PatchU16(out->countAt, out->count);
      AddItem(out, out->openLine, plat::kResourceDialog, out->openId, std::move(b.Get()));
      break;
    case Open::Menu: {
      Resources::MenuLevel level = out->menus.back();
      out->menus.pop_back();
      b.PatchU16(level.countAt, level.count);
      if (!out->menus.empty()) return;  // a POPUP's end
      AddItem(out, out->openLine, plat::kResourceMenu, out->openId, std::move(b.Get()));
      break;
    }
    case Open::Accelerators:
      b.PatchU16(out->countAt, out->count);
      AddItem(out, out->openLine, plat::kResourceAccelerators, out->openId, std::move(b.Get()));
      break;
    case Open::Version:
      b.U16(out->values.size());
      for (const auto& [key, value] : out->values) {
        b.Text(line, key);
        b.Text(line, value);
      }
      AddItem(out, out->openLine, plat::kResourceVersion, out->openId, std::move(b.Get()));
      break;
    case Open::None:
      Fail(line, "END without a block");
  }
  out->open = Open::None;
  out->block = Bytes();
  out->values.clear();
}

void ParseLine(const std::string& text, int line, Resources* out) {
  LineReader reader(text, line);
  if (reader.AtEnd()) return;
  const std::string keyword = reader.Word();
  if (keyword[0] == '#') return;
  if (keyword == "END") {
    if (!reader.AtEnd()) Fail(line, "unexpected text after END");
    CloseBlock(line, out);
    return;
  }
  if (out->open != Open::None) {
    ParseBlockLine(keyword, reader, line, out);
    return;
  }
  if (keyword == "DIALOG") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("dialog number", 0xFFFF));
    int64_t box[4];
    for (int64_t& v : box) v = Signed(reader, line, "position", 16);
    uint64_t style = 0, ex = 0;
    std::string caption;
    while (!reader.AtEnd()) {
      const std::string word = reader.Word();
      if (word == "STYLE") style = Flags(reader, line, "style", UINT32_MAX);
      else if (word == "EXSTYLE") ex = Flags(reader, line, "extended style", UINT32_MAX);
      else if (word == "CAPTION") caption = reader.QuotedText();
      else Fail(line, "unexpected '" + word + "'");
    }
    Bytes& b = out->block;
    b.U32(style);
    b.U32(ex);
    for (int64_t v : box) b.U16(static_cast<uint64_t>(v) & 0xFFFF);
    out->countAt = b.Size();
    b.U16(0);
    b.Text(line, caption);
    out->count = 0;
    out->open = Open::Dialog;
    out->openId = id;
    out->openLine = line;
  } else if (keyword == "MENU" || keyword == "ACCELERATORS") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("resource number", 0xFFFF));
    if (!reader.AtEnd()) Fail(line, "unexpected text after the number");
    out->countAt = 0;
    out->count = 0;
    out->block.U16(0);
    if (keyword == "MENU") out->menus.push_back({0, 0});
    out->open = keyword == "MENU" ? Open::Menu : Open::Accelerators;
    out->openId = id;
    out->openLine = line;
  } else if (keyword == "VERSION") {
    uint64_t file[4] = {}, product[4] = {};
    bool productGiven = false;
    const uint32_t id = static_cast<uint32_t>(reader.Number("version number", 0xFFFF));
    while (!reader.AtEnd()) {
      const std::string word = reader.Word();
      if (word != "FILEVERSION" && word != "PRODUCTVERSION") Fail(line, "unexpected '" + word + "'");
      uint64_t* to = word == "FILEVERSION" ? file : product;
      productGiven = productGiven || to == product;
      for (int i = 0; i < 4; ++i) to[i] = reader.Number("version part", 0xFFFF);
    }
    if (!productGiven) std::copy(file, file + 4, product);
    Bytes& b = out->block;
    b.U32(0xFEEF04BDu);
    b.U32(0x00010000u);
    b.U32(file[0] << 16 | file[1]);
    b.U32(file[2] << 16 | file[3]);
    b.U32(product[0] << 16 | product[1]);
    b.U32(product[2] << 16 | product[3]);
    b.U32(0x3F);
    b.U32(0);
    b.U32(0x00040004u);  // a 32-bit system's
    b.U32(2);            // a library
    b.U32(0);
    b.U32(0);
    b.U32(0);
    out->open = Open::Version;
    out->openId = id;
    out->openLine = line;
    return;
  } else if (keyword == "BITMAP" || keyword == "ICON") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("picture number", 0xFFFF));
    const std::string file = reader.QuotedText();
    if (!reader.AtEnd()) Fail(line, "unexpected text after the file name");
    AddItem(out, line, keyword == "BITMAP" ? plat::kResourceBitmap : plat::kResourceIcon, id,
            ReadBmp(*out, line, file));
    return;
  } else if (keyword == "CURSOR") {
    const uint32_t id = static_cast<uint32_t>(reader.Number("cursor number", 0xFFFF));
    Bytes b;
    b.U16(reader.Number("hot spot x", 0xFFFF));
    b.U16(reader.Number("hot spot y", 0xFFFF));
    if (!reader.AtEnd()) b.Append(ReadBmp(*out, line, reader.QuotedText()));
    if (!reader.AtEnd()) Fail(line, "unexpected text after the file name");
    AddItem(out, line, plat::kResourceCursor, id, std::move(b.Get()));
    return;
  } else if (keyword == "STRING") {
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
    Fail(line, "unknown item '" + keyword + "'");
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
  n = 0;
  for (const auto& [key, bytes] : res.items) {
    out << "const unsigned char t" << n++ << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 ? " " : "\n    ") << unsigned(bytes[i]) << ",";
    if (bytes.empty()) out << "0";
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
  out << "};\n\nconst plat::ResourceItem kItems[] = {\n";
  n = 0;
  for (const auto& [key, bytes] : res.items)
    out << "    {" << key.first << "u, " << key.second << "u, " << bytes.size() << "u, t" << n++ << "},\n";
  if (res.items.empty()) out << "    {0u, 0u, 0u, nullptr},\n";
  out << "};\n\n}  // namespace\n\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const plat::ResourceTable "
      << plat::kResourceTableSymbol << " = {\n"
      << "    " << plat::kResourceTableMagic << "u, " << plat::kResourceTableVersion << "u,\n"
      << "    " << res.strings.size() << "u, kStrings,\n"
      << "    " << res.data.size() << "u, kData,\n"
      << "    " << res.items.size() << "u, kItems,\n};\n";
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
  const size_t slash = input.rfind('/');
  resources.folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
  std::string text;
  int line = 0;
  try {
    while (std::getline(in, text)) {
      ++line;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      ParseLine(text, line, &resources);
    }
    if (resources.open != Open::None) Fail(resources.openLine, "block without END");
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
