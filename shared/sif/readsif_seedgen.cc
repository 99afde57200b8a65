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

using siftest::Data;
using siftest::IdToken;
using siftest::LinkEnd;
using siftest::LinkToken;
using siftest::Mark;
using siftest::Scalar;
using siftest::Token;
using siftest::Tokens;

namespace {

const tagCRPID kA{{1, 2, 3, 4}};
const tagCRPID kB{{0x20407F, 0x204080, 0, 7}};

Tokens Plain() {
  return {Scalar(RTOK_MARK1),
          IdToken(RTOK_RECORDID, kA),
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
  r.push_back(IdToken(RTOK_PARASTYLE, kB));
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
  r.push_back(IdToken(RTOK_CHARSTYLE, kA));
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
  return {LinkToken(RTOK_LINK, "Jump", "link data", "target text", &kA),
          Data(RTOK_TEXT, "a jump"),
          LinkEnd(),
          LinkToken(RTOK_NOTE, "Popup", std::string("\0\1", 2), "popup text", nullptr),
          LinkToken(RTOK_LINK, "Inter Corpus Object", "x", "\x06\x07", &kB),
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
  return {IdToken(RTOK_RECORDID2, kB),
          Scalar(RTOK_VALUE3, 0xFEDCBA98),
          Scalar(RTOK_HEADING, 1),
          Data(RTOK_TEXT, "Heading"),
          Scalar(RTOK_HEADING, 0),
          Mark(RTOK_FIELD, 1, kA),
          Mark(RTOK_HIGHLIGHTER, 1, kA),
          Data(RTOK_TEXT, "hit"),
          Mark(RTOK_HIGHLIGHTER, 0, kA),
          Mark(RTOK_FIELD, 0, kA),
          IdToken(RTOK_BOOKMARK, kB),
          IdToken(RTOK_DESTINATION, kA),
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
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    struct Record {
      const char* name;
      Tokens tokens;
    };
    const Record records[] = {{"plain", Plain()}, {"formats", Formats()},
                              {"table", Table()}, {"links", Links()},
                              {"marks", Marks()}, {"outofline", OutOfLine()}};
    try {
      Tokens all;
      for (const Record& r : records) {
        // Buffers of 64 bytes, and of 7.
        folder.Put(r.name, 63, siftest::Encode(r.tokens));
        folder.Put(std::string(r.name) + "-buffers-of-7", 6, siftest::Encode(r.tokens));
        all.insert(all.end(), r.tokens.begin(), r.tokens.end());
      }
      folder.Put("all", 63, siftest::Encode(all));
    } catch (const CException&) {
      std::fprintf(stderr, "the writer refused a record\n");
      return false;
    }
    return true;
  });
}
