/*
 * Recognises a picture's format from its first bytes and gives a numeric code, which
 * GetFormatExtension turns into a file extension. Files and memory blocks are both opened as image
 * streams; IdentifyGraphicsStream reads a head of limited size and IdentifyHead runs its tests in
 * a fixed order, where the first match wins. The order therefore matters: loose tests can claim
 * data that an earlier signature test should have taken. The compound document test goes back to
 * the stream, since its class id may lie beyond the head.
 */
#include "objhand/common/identify.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace obj {

namespace {

// The low byte of a code is zero in this table, as GetFormatExtension masks it off before
// comparing. Extensions are at most three letters, so the array also holds the terminating zero.
struct CodeRow {
  uint16_t code;
  char extension[4];
};

constexpr CodeRow kCodes[] = {
    {0x0100, "CDR"}, {0x0200, "CGM"}, {0x0300, "CMX"}, {0x0400, "DDF"}, {0x0500, "DRW"},
    {0x0600, "DSF"}, {0x0700, "DWG"}, {0x0800, "DXF"}, {0x0900, "FMV"}, {0x0A00, "GAL"},
    {0x0B00, "GDF"}, {0x0C00, "GEM"}, {0x0D00, "HG2"}, {0x0E00, "CH3"}, {0x0F00, "HGL"},
    {0x1000, "IGS"}, {0x1100, "MET"}, {0x1200, "NAP"}, {0x1300, "PCT"}, {0x1400, "PDF"},
    {0x1500, "PIC"}, {0x1600, "PIF"}, {0x1700, "PS"},  {0x1800, "AI"},  {0x1900, "RND"},
    {0x1A00, "WMF"}, {0x1B00, "WPG"}, {0x6100, "BMP"}, {0x6200, "GIF"}, {0x6300, "GP4"},
    {0x6400, "IMG"}, {0x6500, "JPG"}, {0x6600, "PCD"}, {0x6700, "PCX"}, {0x6800, "PNG"},
    {0x6900, "RAS"}, {0x6A00, "TGA"}, {0x6B00, "TIF"}, {0x6C00, "XBM"}, {0x6D00, "XPM"},
    {0x6E00, "XWD"}, {0xE100, "FLW"}, {0xE200, "HGW"}, {0xE300, "PPT"}, {0xE400, "SH2"},
    {0xE500, "SH3"},
};
static_assert(sizeof kCodes / sizeof kCodes[0] == 46);

// The head with bounds: every read checks that it lies inside.
class Head {
 public:
  Head(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
  size_t L() const { return m_length; }
  bool Has(size_t offset, size_t count) const {
    // Written as a subtraction after the first test, so that a large offset plus count cannot wrap
    // around and seem to fit.
    return offset <= m_length && count <= m_length - offset;
  }
  // Byte i, or -1 past the head.
  int At(size_t i) const { return i < m_length ? m_bytes[i] : -1; }
  bool Is(size_t i, int value) const { return At(i) == value; }
  bool Bytes(size_t offset, const void* expected, size_t count) const {
    return Has(offset, count) && std::memcmp(m_bytes + offset, expected, count) == 0;
  }
  bool Text(size_t offset, const char* text) const {
    return Bytes(offset, text, std::strlen(text));
  }
  bool BeginsWith(const char* text) const { return Text(0, text); }
  // The bytes from offset, upper-cased, equal text.
  bool TextUpper(size_t offset, const char* text) const {
    // Only the head's bytes are upper-cased, so the text must be given in capitals.
    const size_t n = std::strlen(text);
    if (!Has(offset, n)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::toupper(m_bytes[offset + i]) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }
  const uint8_t* Data() const { return m_bytes; }

 private:
  const uint8_t* m_bytes;
  size_t m_length;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool OneOf(int value, std::initializer_list<int> values) {
  for (int v : values) {
    if (v == value) return true;
  }
  return false;
}

// ---- Test 13: X bitmaps.
bool IsXbm(const Head& h) {
  if (h.L() < 42) return false;
  size_t p = 0;
  if (h.At(0) == '/') {
    p = 1;
    while (p < h.L() && h.At(p) != '/') ++p;
    if (p >= h.L()) return false;
    while (p < h.L() && h.At(p) != '#') ++p;
    if (p >= h.L()) return false;
  }
  char words[14][49] = {};
  for (auto& word : words) {
    while (p < h.L() && IsSpace(h.At(p))) ++p;
    size_t n = 0;
    while (p < h.L() && !IsSpace(h.At(p))) {
      // A longer word is cut to 48 characters but consumed to its end, so the following words keep
      // their numbers. Past the head the words come out empty.
      if (n < 48) word[n++] = static_cast<char>(h.At(p));
      ++p;
    }
    word[n] = 0;
  }
  // Words are counted from 1 here, hence the k - 1.
  auto is = [&](int k, const char* text) { return std::strcmp(words[k - 1], text) == 0; };
  return (is(1, "#define") && is(4, "#define") && is(7, "static")) ||
         (is(1, "#define") && is(4, "#define") && is(7, "#define") && is(10, "#define") &&
          is(13, "static"));
}

// ---- Test 14: X pixmaps.
bool IsXpm(const Head& h) {
  if (h.L() < 1) return false;
  size_t p = 0;
  const char* expected[3] = {"/*", "XPM", "*/"};
  for (const char* want : expected) {
    while (p < h.L() && IsSpace(h.At(p))) ++p;
    char word[51];
    size_t n = 0;
    while (p < h.L() && !IsSpace(h.At(p))) {
      if (n < 50) word[n++] = static_cast<char>(h.At(p));
      ++p;
    }
    word[n] = 0;
    if (strcasecmp(word, want) != 0) return false;
  }
  return true;
}

// ---- Test 17: Computer Graphics Metafiles, binary or clear text.
struct CgmCommand {
  int cls;
  int id;
  size_t header;
  size_t parameters;
};

// Unpacks a 16-bit command head: 4 bits of class, 7 of id, 5 of parameter length. Bytes 00 21 give
// class 0, id 1 and length 1. A length of 31 announces the long form, where the next two bytes
// hold the length, high byte first.
bool ReadCgmCommand(const Head& h, size_t at, CgmCommand* command) {
  if (!h.Has(at, 2)) return false;
  const int b0 = h.At(at), b1 = h.At(at + 1);
  command->cls = b0 >> 4;
  command->id = (b0 & 0x0F) << 3 | b1 >> 5;
  command->parameters = static_cast<size_t>(b1 & 0x1F);
  command->header = 2;
  if (command->parameters == 31) {
    if (!h.Has(at, 4)) return false;
    command->parameters = static_cast<size_t>(h.At(at + 2) << 8 | h.At(at + 3));
    command->header = 4;
  }
  return true;
}

// Commands start at even offsets, so an odd length is followed by a padding byte.
size_t RoundEven(size_t n) { return n + (n & 1); }

// The binary form must open with class 0, id 1. The walk then succeeds on a command that marks a
// metafile, fails on an unknown one, and accepts a head that ends before either turns up.
bool IsCgm(const Head& h) {
  CgmCommand c;
  if (ReadCgmCommand(h, 0, &c) && c.cls == 0 && c.id == 1) {
    size_t position = RoundEven(c.header + c.parameters);
    // The length test guards the unsigned subtraction, which would wrap for fewer than 4 bytes.
    // The position grows by at least 2 per round, so the loop ends.
    while (h.L() >= 4 && position < h.L() - 4) {
      if (!ReadCgmCommand(h, position, &c)) return false;
      if ((c.cls == 0 && c.id == 3) || (c.cls == 1 && c.id == 1)) return true;
      const bool known = (c.cls == 0 && c.id <= 20) || (c.cls == 1 && c.id <= 23) ||
                         (c.cls == 6 && c.id <= 1) || (c.cls == 7 && c.id <= 2);
      if (!known) return false;
      position += RoundEven(c.header + c.parameters);
    }
    return true;
  }
  size_t p = 0;
  while (p < h.L() && h.At(p) == ' ') ++p;
  if (h.TextUpper(p, "BEGMF")) return true;
  return h.Is(0, 0x30) && h.Is(1, 0x20) && OneOf(h.At(2), {0x7E, 0x1B, 0x9C});
}

// ---- Test 21: drawing exchange files.
// Reads a line from *p; false when it is 134 characters or more or the head
// ends inside it.
bool ReadLine(const Head& h, size_t* p, const uint8_t** start, size_t* length) {
  // The outputs are set only on success, and the line points into the head without a terminating
  // zero, so callers must use its length.
  const size_t begin = *p;
  size_t i = begin;
  while (i < h.L() && h.At(i) != '\r' && h.At(i) != '\n') ++i;
  if (i >= h.L()) return false;
  if (i - begin >= 134) return false;
  *start = h.Data() + begin;
  *length = i - begin;
  const int end = h.At(i);
  ++i;
  // CR LF and LF CR count as one line end, but two equal characters are two, the second ending an
  // empty line. At gives -1 if the head stops here.
  if ((end == '\r' && h.At(i) == '\n') || (end == '\n' && h.At(i) == '\r')) ++i;
  *p = i;
  return true;
}

// The text form opens with a group code of zero and then a line starting with SECTION. Blanks, a
// sign and repeated zeros are allowed, so "  0" passes and "10" fails at its first digit.
bool IsDxf(const Head& h) {
  if (h.BeginsWith("AutoCAD Binary DXF")) return true;
  size_t p = 0;
  const uint8_t* line;
  size_t length;
  if (!ReadLine(h, &p, &line, &length)) return false;
  size_t i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < length && (line[i] == '+' || line[i] == '-')) ++i;
  for (; i < length && std::isdigit(line[i]); ++i) {
    if (line[i] != '0') return false;
  }
  if (!ReadLine(h, &p, &line, &length)) return false;
  return length >= 7 && std::memcmp(line, "SECTION", 7) == 0;
}

// ---- Test 28: HP-GL plotter commands.
constexpr char kHpglMnemonics[] =
    "PA PU PD PM PR PT PB AA AR BL BP CA CC CI CM IR RP AT PE RT AC LA RF WU AD CF SD TD MC MG MT "
    "QL ST CR NP PC SV TR FI FN SB PW CP CS CT CV DC DF DI DL DP DR DS DT DV EA EC EP ER ES EW FP "
    "FT GC GP IN IP IV IW KY LB LO LT RA RO RR SA SC SG SI SL SM SP SR SS UC UF WD WG AF AH AP AS "
    "FR FS GM IM NR OA OC OD OE OF OG OH OI OK OL OO OP OS OT OW PG PS TL VS XT YT UL";

bool IsHpglMnemonic(char a, char b) {
  // Steps over two letters and a blank; the last pair has no blank, so a step of 2 lands on the
  // terminating zero. The list must keep single blanks between its pairs, also where the string
  // pieces join.
  for (const char* m = kHpglMnemonics; *m; m += (m[2] ? 3 : 2)) {
    if (m[0] == a && m[1] == b) return true;
  }
  return false;
}

// Length of the escape sequence at offset at, bounded by the head.
size_t EscapeLength(const Head& h, size_t at) {
  const size_t rest = h.L() - at;
  auto bounded = [&](size_t n) { return n < rest ? n : rest; };
  const int b1 = h.At(at + 1), b2 = h.At(at + 2);
  if (OneOf(b2, {'(', 'A', 'B', 'E', 'J', 'K', 'L', 'O', 'R', 'U', 'Y', 'Z'})) {
    const int b3 = h.At(at + 3);
    return bounded(b3 == ';' || b3 == ':' ? 4 : 3);
  }
  if (b2 == ')') {
    size_t i = at + 1;
    while (i < h.L() && h.At(i) != 0x1B) ++i;
    // Runs up to the next escape character, which is left for the caller. The scan stops at the
    // end of the head, so no further bound is needed.
    return i - at;
  }
  if (OneOf(b2, {'@', 'N', 'H', 'I', 'M', 'T'})) {
    size_t i = at + 3;
    while (i < h.L() && h.At(i) != ':') ++i;
    // The colon is included. If none is found the sum passes the end, and the bound cuts it back.
    return bounded(i + 1 - at);
  }
  if (OneOf(b2, {'P', 'Q', 'S'})) {
    size_t i = at + 3;
    while (i < h.L() && std::isdigit(h.At(i))) ++i;
    size_t n = 2 + (i - (at + 3));
    if (h.At(i) == ';') ++n;
    return bounded(n);
  }
  if (b1 == '%') return bounded(b2 == '-' ? 5 : 4);
  if (b1 == '&') return bounded(5);
  if (b1 == '*') {
    size_t i = at + 2;
    while (i < h.L() && h.At(i) != 'T' && h.At(i) != 'Y') ++i;
    return bounded(i + 1 - at);
  }
  return bounded(2);
}

bool IsHpglSeparator(int c) { return OneOf(c, {0x03, '\n', '\r', 0x1A, ' ', ',', ';'}); }

// Walks the data as plotter commands and rejects it at the first unknown letter pair. Running out
// of data counts as success, since the head may stop in the middle of a drawing.
bool IsHpgl(const Head& h) {
  size_t p = h.At(0) == 0x11 ? 2 : 0;
  // The character that ends a label's text. DT can change it, and IN or DF puts it back.
  int terminator = 0x03;
  for (;;) {
    while (p < h.L() && IsHpglSeparator(h.At(p))) ++p;
    if (p >= h.L() || h.L() - p < 3) return true;
    if (h.At(p) == 0x1B) {
      const size_t n = EscapeLength(h, p);
      // The fallback of 1 guarantees progress, as a length of 0 would repeat the loop for ever.
      p += n ? n : 1;
      continue;
    }
    const char a = static_cast<char>(std::toupper(h.At(p)));
    const char b = static_cast<char>(std::toupper(h.At(p + 1)));
    p += 2;
    if (a == '@' && b == '@') return true;
    if (!IsHpglMnemonic(a, b)) return false;
    if (a == 'D' && b == 'T') {
      const int c = h.At(p);
      // The characters listed, and the end of the head, do not become terminators; the default
      // stays in force.
      terminator = OneOf(c, {';', 0x00, 0x05, '\n', '\r', 0x10, 0x1B, -1}) ? 0x03 : c;
      if (p < h.L()) ++p;
    } else if ((a == 'I' && b == 'N') || (a == 'D' && b == 'F')) {
      terminator = 0x03;
    } else if (a == 'L' && b == 'B') {
      while (p < h.L() && h.At(p) != terminator) ++p;
      if (p < h.L()) ++p;
      // The label's text was skipped as a whole, since its letters would otherwise be taken for
      // commands.
      continue;
    } else if (a == 'S' && b == 'M') {
      // The symbol can be a letter, so it is consumed here before the parameter scan could mistake
      // it for a command.
      const int c = h.At(p);
      if (p < h.L()) ++p;
      if (c != ';' && h.At(p) == ';') ++p;
      continue;
    } else if (a == 'P' && b == 'E') {
      while (p < h.L() && h.At(p) != ';') ++p;
      // The encoded data of this command may contain letters, so it is skipped up to the
      // semicolon.
      continue;
    }
    while (p < h.L() && !std::isalpha(h.At(p)) && h.At(p) != 0x1B && h.At(p) != ';') ++p;
    if (p >= h.L()) return true;
  }
}

// ---- Test 29: IGES.
bool IsIges(const Head& h) {
  size_t p = 0;
  long expected = 1;
  bool first = true;
  for (;;) {
    // At least 82 bytes remain before a step of 80 plus at most 2 for the line end, so p cannot
    // pass the length and the subtraction does not wrap. A head that ends after matching records
    // is accepted.
    if (h.L() - p < 82) return !first;
    const int section = h.At(p + 72);
    // One byte more than is copied, so strtol finds a terminating zero.
    char digits[8] = {};
    std::memcpy(digits, h.Data() + p + 73, 7);
    const long number = std::strtol(digits, nullptr, 10);
    first = false;
    if (section == 'G' && number == 1) return true;
    if (section != 'S' || number != expected) return false;
    ++expected;
    p += 80;
    const int a = h.At(p), b = h.At(p + 1);
    if ((a == '\r' && b == '\n') || (a == '\n' && b == '\r')) {
      p += 2;
    } else if (a == '\r' || a == '\n') {
      p += 1;
    }
  }
}

// ---- Test 34: picture interchange records.
bool IsPif(const Head& h) {
  auto record = [&](size_t d, int type, int subtype) {
    return h.Is(d, 2) && h.Has(d, 4) && h.Is(d + 2, type) && (subtype < 0 || h.Is(d + 3, subtype));
  };
  size_t d = 0;
  if (h.Is(0, 2) && h.Is(2, 0)) {
    if (!h.Has(0, 2)) return false;
    d = static_cast<size_t>(h.At(1)) + 2;
  }
  if (record(d, 1, 0x7E)) {
    d += 4;
    while (d < h.L()) {
      if (!h.Has(d, 4) || !h.Is(d, 2) || !h.Is(d + 2, 1)) return false;
      const bool end = h.Is(d + 3, 0x7F);
      d += static_cast<size_t>(h.At(d + 1)) + 2;
      if (end) break;
    }
    // The last record reaches past the head, so what follows cannot be examined and the match so
    // far is accepted.
    if (d > h.L()) return true;
  }
  if (record(d, 4, 0x7E)) {
    if (!h.Has(d + 4, 4) || !h.Is(d + 4, 2) || !h.Is(d + 6, 4)) return false;
    // Steps over the 4-byte opening record and the one after it: 4, plus 2, plus that record's
    // length byte.
    d += static_cast<size_t>(h.At(d + 5)) + 6;
    if (d > h.L()) return true;
    if (!record(d, 4, 0x7F)) return false;
    d += 4;
  }
  const uint8_t tail[4] = {2, 2, 2, 0x7E};
  return h.Bytes(d, tail, 4);
}

// ---- Test 41: compound documents.
bool IsCompoundDocument(ImageStream* stream) {
  if (!stream || SeekImageStream(stream, 0, 0) != 0) return false;
  uint8_t magic[4];
  if (ReadImageStream(stream, magic, 4) != 4) return false;
  const uint8_t old1[4] = {0x0B, 0xAD, 0xDE, 0xED}, old2[4] = {0xED, 0xDE, 0xAD, 0x0B};
  if (!std::memcmp(magic, old1, 4) || !std::memcmp(magic, old2, 4)) return true;
  const uint8_t ole1[4] = {0xD0, 0xCF, 0x11, 0xE0}, ole2[4] = {0xE0, 0x11, 0xCF, 0xD0};
  if (std::memcmp(magic, ole1, 4) && std::memcmp(magic, ole2, 4)) return false;
  uint8_t id[16];
  if (!ReadCompoundClassId(stream, id)) return false;
  static const uint8_t kZero[16] = {};
  static const uint8_t kClass1[16] = {0x51, 0x48, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static const uint8_t kClass2[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                      0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
  return !std::memcmp(id, kZero, 16) || !std::memcmp(id, kClass1, 16) ||
         !std::memcmp(id, kClass2, 16);
}

}  // namespace

bool ReadCompoundClassId(ImageStream* stream, uint8_t classId[16]) {
  if (!stream || SeekImageStream(stream, 48, 0) != 48) return false;
  uint32_t sector = 0;
  if (ReadImageStreamLongs(stream, &sector, 1) != 1) return false;
  // The number at offset 48 is the first directory sector. Sectors follow a 512-byte header, and
  // the class id lies 80 bytes into the first entry: sector 1 gives (1 + 1) * 512 + 80 = 1104. The
  // 64-bit sum cannot wrap, and the next test keeps the offset within what a seek can take.
  const uint64_t offset = (uint64_t{sector} + 1) * 512 + 80;
  if (offset > INT32_MAX) return false;
  if (SeekImageStream(stream, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset)) {
    return false;
  }
  return ReadImageStream(stream, classId, 16) == 16;
}

// Null bytes are treated as an empty head, for which only the compound document test can match.
// Non-empty data always gets some code, since the end of the list has a catch-all.
int32_t IdentifyHead(const uint8_t* bytes, size_t length, ImageStream* stream) {
  const Head h(bytes, bytes ? length : 0);
  const size_t L = h.L();
  auto b = [&](size_t i) { return h.At(i); };
  if (L > 0) {
    if (L >= 8 && h.BeginsWith("ARBORSPM")) return 0xF001;
    if (L >= 8 && h.BeginsWith("ARBORIIM")) return 0xF002;
    if (L >= 2 && (h.BeginsWith("BA") || h.BeginsWith("BM"))) return 0x6100;
    if (L >= 9 && h.BeginsWith("GIF")) return 0x6200;
    if (h.BeginsWith("srcdocid:")) return 0x6300;
    if (L >= 8 && b(1) == 1 && (b(3) == 8 || b(3) == 9)) return 0x6400;
    if (L >= 2 && b(0) == 0xFF && b(1) == 0xD8) return 0x6500;
    if (L >= 33) {
      bool allFF = true;
      // Wants exactly 32 bytes of FF: a longer run is refused by the test of the next byte.
      for (size_t i = 0; i < 32 && allFF; ++i) allFF = b(i) == 0xFF;
      if (allFF && b(32) != 0xFF) return 0x6600;
    }
    if (L >= 4 && b(0) == 0x0A && OneOf(b(1), {0, 2, 3, 4, 5})) return 0x6700;
    const uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (L >= 8 && h.Bytes(0, png, 8)) return 0x6800;
    const uint8_t ras[4] = {0x59, 0xA6, 0x6A, 0x95};
    if (L >= 32 && h.Bytes(0, ras, 4)) return 0x6900;
    const uint8_t tiffLe[4] = {'I', 'I', 0x2A, 0x00}, tiffBe[4] = {'M', 'M', 0x00, 0x2A};
    if (L >= 8 && (h.Bytes(0, tiffLe, 4) || h.Bytes(0, tiffBe, 4))) return 0x6B00;
    if (IsXbm(h)) return 0x6C00;
    if (IsXpm(h)) return 0x6D00;
    // There is no signature to compare, so several fields must hold plausible values together. The
    // indexes are the low bytes of four-byte numbers stored high byte first.
    if (L >= 100 && b(7) == 7 && b(11) <= 2 && (b(15) == 8 || b(15) == 24) &&
        OneOf(b(35), {8, 16, 32}) && OneOf(b(43), {8, 16, 32}) && OneOf(b(55), {0, 3, 4})) {
      return 0x6E00;
    }
    if (L >= 12 && (h.BeginsWith("WL  ") || (h.BeginsWith("RIFF") && h.Text(8, "CDR") &&
                                             OneOf(b(11), {' ', '4', '5', '6'})))) {
      return 0x0100;
    }
    if (IsCgm(h)) return 0x0200;
    static const uint8_t kZero8[8] = {};
    if (L >= 60 && h.Text(12, "cont") && h.Text(20, "{Corel Binary Meta File}") &&
        h.Bytes(44, kZero8, 8)) {
      return 0x0300;
    }
    if (L >= 8 && b(0) == 0x01 && b(1) == 0xFF && b(3) == 0x04 && b(4) == 0x03 && b(7) != 0) {
      return 0x0500;
    }
    // Must stay ahead of the plotter test, because "AC" is also one of its mnemonics.
    if (h.BeginsWith("AC1009") || h.BeginsWith("AC1012")) return 0x0700;
    if (IsDxf(h)) return 0x0800;
    if (L >= 20) {
      // A view that starts at byte 1 and is exactly as long as the word; the 20-byte minimum keeps
      // it inside the head.
      const Head sub(h.Data() + 1, 11);
      if (sub.TextUpper(0, "MAKERVECTOR")) return 0x0900;
    }
    const uint8_t gal[6] = {0x1B, 0x2A, 0x74, 0x31, 0x67, 0x57};
    if (L >= 7 && h.Bytes(0, gal, 6)) return 0x0A00;
    if (L >= 4 && b(0) == 1 && ((b(1) == 18 && b(3) == 4) || (b(1) == 10 && b(3) == 2)))
      return 0x0B00;
    if (L >= 8 && b(0) == 0xFF && b(1) == 0xFF && (b(6) == 0 || b(6) == 2)) return 0x0C00;
    if (L >= 4 && (h.BeginsWith("Falc") || h.BeginsWith("tplt") || h.BeginsWith("smbl")))
      return 0x0D00;
    if (L >= 4 && h.BeginsWith("HGB3")) return 0x0E00;
    if (IsHpgl(h)) return 0x0F00;
    if (IsIges(h)) return 0x1000;
    if (L >= 5 && b(2) == 0xD3 && b(3) == 0xA8 && b(4) == 0xA8) return 0x1100;
    {
      // The picture data begins after a 512-byte header and 10 more bytes, which gives 522. A
      // further 128-byte header in front, told by its first two bytes, makes it 650.
      const size_t P = (b(0) == 0 && b(1) != 0) ? 650 : 522;
      const uint8_t pict2[4] = {0x00, 0x11, 0x02, 0xFF}, pict1[2] = {0x11, 0x01};
      if (h.Bytes(P, pict2, 4) || h.Bytes(P, pict1, 2)) return 0x1300;
    }
    if (L >= 8 && (h.BeginsWith("%PDF-1.0") || h.BeginsWith("%PDF-1.1"))) return 0x1400;
    const uint8_t pic[17] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                             0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};
    if (L >= 17 && h.Bytes(0, pic, 17)) return 0x1500;
    if (IsPif(h)) return 0x1600;
    {
      // The same 128-byte header may come first here. The comparison ignores case, so
      // "%!PS-Adobe-3.0" matches. PostScript is reported as 0x1800; the table's 0x1700 is not
      // returned by these tests.
      const size_t S = b(0) == 0 ? 128 : 0;
      const uint8_t eps[4] = {0xC5, 0xD0, 0xD3, 0xC6};
      if ((b(S) == '%' && h.TextUpper(S, "%!PS-ADOBE")) || h.Bytes(S, eps, 4)) return 0x1800;
    }
    if (h.TextUpper(0, "AUTOSHADE RENDERING SLIDE")) return 0x1900;
    const uint8_t placeable[4] = {0xD7, 0xCD, 0xC6, 0x9A};
    if (L >= 40 && (h.Bytes(0, placeable, 4) || h.Text(40, " EMF") ||
                    ((b(0) == 1 || b(0) == 2) && b(1) == 0 && b(2) == 0x09 && b(3) == 0x00))) {
      return 0x1A00;
    }
    if (L >= 16 && b(0) == 0xFF && h.Text(1, "WPC") && b(8) == 1 && b(9) == 0x16) return 0x1B00;
    if (h.Text(4, "DEBR") && b(8) == '@' && b(9) == 0 && b(10) == 4 && b(11) == 0) return 0xE100;
    const uint8_t hgw1[4] = {220, 254, 210, 1}, hgw2[4] = {220, 254, 24, 2};
    if (h.Bytes(0, hgw1, 4) || h.Bytes(0, hgw2, 4)) return 0xE200;
  }
  // Placed outside the length tests because it works from the stream, and ahead of the loose test
  // and the catch-all below, which would otherwise claim such a file.
  if (IsCompoundDocument(stream)) return 0xE300;
  if (L > 0) {
    if (L >= 4 && h.BeginsWith("SHOW")) return 0xE400;
    if (L >= 4 && h.BeginsWith("HGB1")) return 0xE500;
    // This format has no signature at its start, so its header fields are checked for plausible
    // values, and only after the other tests have failed.
    if (L >= 18 && (b(1) == 0 || b(1) == 1) && OneOf(b(2), {0, 1, 2, 3, 9, 10, 11}) && b(16) != 0 &&
        b(17) <= 32) {
      // With a colour map the entry size must be a usual one; without a map its five descriptive
      // bytes must be zero.
      const bool mapped = b(1) == 1
                              ? OneOf(b(7), {15, 16, 24, 32})
                              : (b(3) == 0 && b(4) == 0 && b(5) == 0 && b(6) == 0 && b(7) == 0);
      if (mapped) return 0x6A00;
    }
    // The catch-all for data that matched nothing, so callers cannot take a code as proof that the
    // format was recognised.
    return 0x1200;
  }
  return kNotIdentified;
}

int32_t IdentifyGraphicsStream(ImageStream* stream) {
  if (!stream) return kNotIdentified;
  // Seeking to the end gives the size, so the stream must be seekable. The position is left
  // wherever the tests end.
  const int32_t size = SeekImageStream(stream, 0, 2);
  if (size < 0) return kNotIdentified;
  const size_t length =
      static_cast<size_t>(size) < kIdentifyHeadSize ? static_cast<size_t>(size) : kIdentifyHeadSize;
  uint8_t head[kIdentifyHeadSize] = {};
  size_t got = 0;
  if (length > 0 && SeekImageStream(stream, 0, 0) == 0) {
    const int32_t n = ReadImageStream(stream, head, static_cast<uint32_t>(length));
    got = n > 0 ? static_cast<size_t>(n) : 0;
  }
  // A shorter read leaves zeros; the tests still see the length found.
  (void)got;
  return IdentifyHead(head, length, stream);
}

int32_t IdentifyGraphicsFile(const char* file) {
  if (!file || !*file) return kNotIdentified;
  ImageStream* stream = OpenImageStream(file);
  if (!stream) return kNotIdentified;
  const int32_t code = IdentifyGraphicsStream(stream);
  CloseImageStream(stream);
  return code;
}

int32_t IdentifyGraphicsData(const uint8_t* data, size_t size) {
  // The record holds the address of the local pointer, so the stream must be closed before this
  // function returns.
  const ImageMemory memory{&data, size};
  ImageStream* stream = OpenImageStream(nullptr, &memory);
  if (!stream) return kNotIdentified;
  const int32_t code = IdentifyGraphicsStream(stream);
  CloseImageStream(stream);
  return code;
}

// The buffer needs room for 4 characters and is emptied first, so it holds an empty string on
// failure. The low byte of the code is ignored: 0x6100 and 0x6101 both give "BMP". The two ARBOR
// codes have no row and fail.
bool GetFormatExtension(int32_t code, char* buffer) {
  if (!buffer) return false;
  buffer[0] = 0;
  if (code < 0 || code >= 0xFF00 || code > 0xFFFF) return false;
  for (const CodeRow& row : kCodes) {
    if (row.code == (code & 0xFF00)) {
      if (code == 0xF001 || code == 0xF002) return false;
      std::memcpy(buffer, row.extension, 4);
      return true;
    }
  }
  return false;
}

}  // namespace obj
