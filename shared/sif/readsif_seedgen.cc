// Writes the seed corpus of readsif_fuzz: records as the record-stream writer
// makes them, each using a family of tokens (plain text and paragraphs,
// character and paragraph formats, tables, links and notes, identifiers and
// marks, out-of-line data, long texts). Each seed starts with the byte that
// tells the target the size of the buffers the stream arrives in.
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/sif/sif_testutil.h"
#include "tools/seedfile.h"

using siftest::Token;
using siftest::Tokens;

namespace {

Token Scalar(uint16_t type, uintptr_t v1 = 0, uintptr_t v2 = 0) {
  Token t;
  t.type = type;
  t.value1 = v1;
  t.value2 = v2;
  return t;
}

Token Data(uint16_t type, const std::string& bytes) {
  Token t;
  t.type = type;
  t.bytes.assign(bytes.begin(), bytes.end());
  t.value2 = bytes.size();
  return t;
}

Token Id(uint16_t type, tagCRPID id, bool open = true) {
  Token t;
  t.type = type;
  t.value1 = open;
  t.id = t.id2 = id;
  return t;
}

Token Link(uint16_t type, const char* kind, const std::string& data, const char* target,
           const tagCRPID* to) {
  Token t;
  t.type = type;
  t.linkType = kind;
  t.bytes.assign(data.begin(), data.end());
  t.hasTarget = target != nullptr;
  if (target) t.target.assign(target, target + strlen(target));
  t.null2 = to == nullptr;
  if (to) t.id = *to;
  return t;
}

Token LinkEnd() {
  Token t;
  t.type = RTOK_LINK;
  t.null1 = t.null2 = true;
  return t;
}

const tagCRPID kA{{1, 2, 3, 4}};
const tagCRPID kB{{0x20407F, 0x204080, 0, 7}};

Tokens Plain() {
  return {Scalar(RTOK_MARK1),
          Id(RTOK_RECORDID, kA),
          Data(RTOK_TEXT, "The quick brown fox"),
          Scalar(RTOK_LINEEND),
          Data(RTOK_TEXT, "jumps over the lazy dog."),
          Scalar(RTOK_PARAEND),
          Scalar(RTOK_TABS, 1),
          Data(RTOK_TEXT, "second"),
          Scalar(RTOK_HARDSPACE),
          Scalar(RTOK_PAGEBREAK)};
}

Tokens Formats() {
  Tokens r;
  r.push_back(Id(RTOK_PARASTYLE, kB));
  Token para;
  para.type = RTOK_PARAFORMAT;
  para.para.size = kCRPPARASize;
  para.para.mask = 0x1FFFF;
  para.para.value1 = -100;
  para.para.tabCount = 2;
  para.para.tabs[1] = {720, 1};
  para.para.groups[0] = {1, 2, 3, 4};
  r.push_back(para);
  r.push_back(Scalar(RTOK_PARAEND));
  Token chara;
  chara.type = RTOK_CHARFORMAT;
  chara.chara.size = kCRPCHARASize;
  chara.chara.mask = 1u | (1u << 8) | (1u << 10);
  chara.chara.attributes[0] = 1;
  strcpy(chara.chara.fontName, "Times New Roman");
  chara.chara.value10 = 240;
  r.push_back(chara);
  r.push_back(Data(RTOK_TEXT, "bold roman"));
  r.push_back(Scalar(RTOK_TOGGLEA, 1));
  r.push_back(Data(RTOK_TEXT, "toggled"));
  r.push_back(Scalar(RTOK_TOGGLEA, 0));
  r.push_back(Id(RTOK_CHARSTYLE, kA));
  r.push_back(Data(RTOK_TEXT, "styled"));
  return r;
}

Tokens Table() {
  Tokens r{Scalar(RTOK_TABLESTART)};
  Token table;
  table.type = RTOK_TABLEFORMAT;
  table.table.size = kCRPTABLESize;
  table.table.mask = 0x1FFF5;
  table.table.columns = 3;
  for (unsigned i = 0; i < 3; ++i) table.table.widths[i] = static_cast<uint16_t>(1000 + i * 100);
  r.push_back(table);
  for (unsigned row = 0; row < 2; ++row) {
    for (unsigned col = 0; col < 3; ++col) {
      r.push_back(Scalar(RTOK_CELL, (row << 16) | col));
      Token cell;
      cell.type = RTOK_CELLFORMAT;
      cell.cell.size = kCRPCELLSize;
      cell.cell.mask = 2;
      cell.cell.value = 77;
      r.push_back(cell);
      r.push_back(Data(RTOK_TEXT, "cell " + std::to_string(row) + "," + std::to_string(col)));
      r.push_back(Scalar(RTOK_CELLBREAK));
    }
    r.push_back(Scalar(RTOK_ROWBREAK));
  }
  r.push_back(Scalar(RTOK_TABLEEND));
  return r;
}

Tokens Links() {
  return {Link(RTOK_LINK, "Jump", "link data", "target text", &kA),
          Data(RTOK_TEXT, "a jump"),
          LinkEnd(),
          Link(RTOK_NOTE, "Popup", std::string("\0\1", 2), "popup text", nullptr),
          Link(RTOK_LINK, "Inter Corpus Object", "x", "\x06\x07", &kB),
          Data(RTOK_TEXT, "object"),
          LinkEnd()};
}

Tokens Marks() {
  Token groups;
  groups.type = RTOK_GROUPIDS;
  groups.ids = {kA, kB};
  Token picture;
  picture.type = RTOK_PICTURE;
  picture.id = kB;
  picture.picture.size = kCRPXPICTURESize;
  picture.picture.fields.value0 = 1;
  return {Id(RTOK_RECORDID2, kB),
          Scalar(RTOK_VALUE3, 0xFEDCBA98),
          Scalar(RTOK_HEADING, 1),
          Data(RTOK_TEXT, "Heading"),
          Scalar(RTOK_HEADING, 0),
          Id(RTOK_FIELD, kA, true),
          Id(RTOK_HIGHLIGHTER, kA, true),
          Data(RTOK_TEXT, "hit"),
          Id(RTOK_HIGHLIGHTER, kA, false),
          Id(RTOK_FIELD, kA, false),
          Id(RTOK_BOOKMARK, kB),
          Id(RTOK_DESTINATION, kA),
          groups,
          picture,
          Scalar(RTOK_GENERATED, 200),
          Scalar(RTOK_MARK25),
          Scalar(RTOK_MARK31),
          Scalar(RTOK_MARK32)};
}

Tokens OutOfLine() {
  return {Data(RTOK_COMMENT, std::string("comment\0with codes\x04", 20)),
          Data(RTOK_SCRIPT, std::string(300, '\x01')), Data(RTOK_RAWDATA, "raw"),
          Data(RTOK_TEXT, std::string(1500, 'w'))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct Record {
    const char* name;
    Tokens tokens;
  };
  const Record records[] = {{"plain", Plain()}, {"formats", Formats()}, {"table", Table()},
                            {"links", Links()}, {"marks", Marks()},     {"outofline", OutOfLine()}};
  bool ok = true;
  try {
    Tokens all;
    for (const Record& r : records) {
      // Buffers of 64 bytes, and of 7.
      ok &= seeds::Write(dir, r.name, seeds::Selected(63, siftest::Encode(r.tokens)));
      ok &= seeds::Write(dir, std::string(r.name) + "-pieces",
                         seeds::Selected(6, siftest::Encode(r.tokens)));
      all.insert(all.end(), r.tokens.begin(), r.tokens.end());
    }
    ok &= seeds::Write(dir, "all", seeds::Selected(63, siftest::Encode(all)));
  } catch (const CException&) {
    std::fprintf(stderr, "the writer refused a record\n");
    return 1;
  }
  return ok ? 0 : 1;
}
