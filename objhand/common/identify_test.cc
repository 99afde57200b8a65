/*
 * Checks that a picture head gets the same format code whether it comes as a memory block or as a
 * file, and that the code leads to the expected extension. Small builders make the heads, Cases
 * pairs each with its results, and the first test takes every pair through both entry points. The
 * other tests cover input with nothing to identify, codes without an extension, and the limit on
 * how many bytes identification may take from a stream.
 */
#include "objhand/common/identify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch.h"

namespace obj {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const char* text) { return Bytes(text, text + std::strlen(text)); }
// The values are ints so that bytes above 0x7F and character literals can stand in one list; each
// is cut to a byte. Padding is with spaces and only lengthens: a padTo below the number of values
// changes nothing.
Bytes Of(std::initializer_list<int> values, size_t padTo = 0) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  if (b.size() < padTo) b.resize(padTo, 0x20);
  return b;
}
Bytes Padded(Bytes b, size_t size, uint8_t fill = 0x41) {
  if (b.size() < size) b.resize(size, fill);
  return b;
}
// Places values at offset in a head of zeros. Nothing checks the bounds, so size must cover offset
// plus the values and be at least 2 for byte1; the MacBinary case writes bytes 650 to 653 of 700.
Bytes At(size_t offset, std::initializer_list<int> values, size_t size, uint8_t byte1 = 0) {
  Bytes b(size, 0);
  b[1] = byte1;
  size_t i = offset;
  for (int v : values) b[i++] = static_cast<uint8_t>(v);
  return b;
}

// The head is the picture alone; MemoryBlock adds the marker for the memory path, and the file
// path writes the head as it stands.
struct Case {
  const char* name;
  Bytes head;
  int32_t code;
  const char* extension;  // "" when the code has none
};

// Each head is tested by itself, so the order of the list has no effect. A head that a format's
// test turns down still gets a code when it passes as text: PCX version 1 and PDF 1.4 both come
// out as 0x1200.
std::vector<Case> Cases() {
  Bytes iges;
  for (int i = 1; i <= 2; ++i) {
    // A record is 72 columns of text, the section letter, a 7-digit number and CR LF: 72 + 1 + 7 +
    // 2 = 82 characters. The 83rd is the terminating null, which the insert leaves out.
    char record[83];
    std::snprintf(record, sizeof record, "%-72sS%7d\r\n", "start section", i);
    iges.insert(iges.end(), record, record + 82);
  }
  char global[83];
  std::snprintf(global, sizeof global, "%-72sG%7d\r\n", "1H,,1H;", 1);
  iges.insert(iges.end(), global, global + 82);
  Bytes compound = Of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, 2048);
  // Of pads with spaces, so everything behind the 8-byte signature is cleared to make the unset
  // header fields and the class id zero.
  std::fill(compound.begin() + 8, compound.end(), 0);
  // The header takes the first 512 bytes, so sector 1 starts at 2 * 512 = 1024, and the class id
  // lies 80 bytes into the entry: 1024 + 80 = 1104.
  compound[48] = 1;  // root entry in sector 1: its class id at 1104 is zero
  return {
      {"stored spotmap", Padded(Of("ARBORSPM"), 64), 0xF001, ""},
      {"image index", Padded(Of("ARBORIIM"), 64), 0xF002, ""},
      {"Windows bitmap", Padded(Of("BM"), 54, 0), 0x6100, "BMP"},
      {"OS/2 bitmap array", Padded(Of("BA"), 54, 0), 0x6100, "BMP"},
      {"GIF", Padded(Of("GIF89a"), 32, 0), 0x6200, "GIF"},
      {"JPEG", Of({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}), 0x6500, "JPG"},
      {"PNG", Of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}), 0x6800, "PNG"},
      {"TIFF little-endian", Of({'I', 'I', 0x2A, 0, 8, 0, 0, 0}), 0x6B00, "TIF"},
      {"TIFF big-endian", Of({'M', 'M', 0, 0x2A, 0, 0, 0, 8}), 0x6B00, "TIF"},
      {"placeable metafile", Padded(Of({0xD7, 0xCD, 0xC6, 0x9A}), 64, 0), 0x1A00, "WMF"},
      {"plain metafile", Padded(Of({1, 0, 9, 0, 0, 3}), 64, 0), 0x1A00, "WMF"},
      {"PICT behind 512 bytes", At(522, {0x00, 0x11, 0x02, 0xFF}, 600), 0x1300, "PCT"},
      {"PICT version 1", At(522, {0x11, 0x01}, 600), 0x1300, "PCT"},
      {"PICT in MacBinary", At(650, {0x00, 0x11, 0x02, 0xFF}, 700, 9), 0x1300, "PCT"},
      {"EPS binary header", Padded(Of({0xC5, 0xD0, 0xD3, 0xC6}), 64, 0), 0x1800, "AI"},
      {"PostScript text", Of("%!PS-Adobe-3.0 EPSF-3.0\n"), 0x1800, "AI"},
      {"HP-GL", Of("IN;SP1;PA100,100;PD200,200;PU;SP0;"), 0x0F00, "HGL"},
      {"HP-GL with a label", Of("IN;DT#;LBHello#PA10,10;"), 0x0F00, "HGL"},
      {"plain text", Of("Hello world, this is text\n"), 0x1200, "NAP"},
      {"PCX", Padded(Of({0x0A, 5, 1, 8}), 128, 0), 0x6700, "PCX"},
      {"PCX version 0", Padded(Of({0x0A, 0, 1, 8}), 128, 0), 0x6700, "PCX"},
      {"no PCX version 1", Padded(Of({0x0A, 1, 0, 0}), 128, 0), 0x1200, "NAP"},
      {"Sun raster", Padded(Of({0x59, 0xA6, 0x6A, 0x95}), 32, 0), 0x6900, "RAS"},
      {"X bitmap", Of("#define a_width 16\n#define a_height 16\nstatic char a_bits[] = {\n"),
       0x6C00, "XBM"},
      {"X bitmap behind a comment",
       Of("/* made */\n#define b_width 8\n#define b_height 8\nstatic "
          "unsigned char b_bits[] = {0};\n"),
       0x6C00, "XBM"},
      {"X pixmap", Of("/* XPM */\nstatic char *x[] = {\n"), 0x6D00, "XPM"},
      {"clear-text CGM", Of("  BEGMF 'picture';\n"), 0x0200, "CGM"},
      {"binary CGM", Of({0x00, 0x22, 'a', 'b', 0x10, 0x22, 0, 1}, 0), 0x0200, "CGM"},
      {"DXF", Of("  0\r\nSECTION\r\n  2\r\nHEADER\r\n"), 0x0800, "DXF"},
      {"PDF 1.1", Of("%PDF-1.1\n%more"), 0x1400, "PDF"},
      {"PDF 1.4 is text to the tests", Of("%PDF-1.4\n%more"), 0x1200, "NAP"},
      {"IGES", iges, 0x1000, "IGS"},
      {"compound document", compound, 0xE300, "PPT"},
      {"AutoCAD drawing", Padded(Of("AC1012"), 64, 0), 0x0700, "DWG"},
      {"Targa", Of({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 24, 0}), 0x6A00, "TGA"},
      {"slide", Of("AutoShade Rendering Slide\n"), 0x1900, "RND"},
  };
}

// The FF protects zeros at the end of the picture: for 41 00 the block is 41 00 FF 00 and more
// zeros, and dropping the trailing zeros stops at the FF, which leaves a length of 2.
std::vector<uint8_t> MemoryBlock(const Bytes& picture) {
  Bytes block = picture;
  block.push_back(0xFF);
  block.push_back(0);
  block.insert(block.end(), 30, 0);
  return block;
}

TEST(Identify, HeadsAsMemoryBlocksAndAsFiles) {
  arbortest::ScratchFolder folder("objidentify", nullptr);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = MemoryBlock(c.head);
    EXPECT_EQ(IdentifyGraphicsData(block.data(), block.size()), c.code);
    const std::string path = folder.Path("picture");
    // Truncating keeps the tail of a longer earlier case out of the file. The stream is a
    // temporary, destroyed at the end of this statement, so the bytes are written out before the
    // file is identified.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.head.data()),
               static_cast<std::streamsize>(c.head.size()));
    EXPECT_EQ(IdentifyGraphicsFile(path.c_str()), c.code);
    // The buffer starts non-empty so that a code without an extension shows that
    // GetFormatExtension really empties it.
    char extension[4] = "x";
    EXPECT_EQ(GetFormatExtension(c.code, extension), c.extension[0] != 0);
    EXPECT_STREQ(extension, c.extension);
  }
}

TEST(Identify, NothingToReadIsNotIdentified) {
  arbortest::ScratchFolder folder("objidentify", nullptr);
  const std::string path = folder.Path("empty");
  std::ofstream(path, std::ios::binary).close();
  EXPECT_EQ(IdentifyGraphicsFile(path.c_str()), kNotIdentified);
  EXPECT_EQ(IdentifyGraphicsFile(folder.Path("missing").c_str()), kNotIdentified);
  // An empty picture still makes a block of 32 bytes, FF and 31 zeros; its length must come out as
  // 0, not 32.
  const Bytes empty = MemoryBlock({});
  EXPECT_EQ(IdentifyGraphicsData(empty.data(), empty.size()), kNotIdentified);
  char extension[4];
  EXPECT_FALSE(GetFormatExtension(kNotIdentified, extension));
  EXPECT_FALSE(GetFormatExtension(0xFF00, extension));
  EXPECT_FALSE(GetFormatExtension(0x7000, extension));
  // No head in Cases gives 0x1700, so its extension is checked here.
  EXPECT_TRUE(GetFormatExtension(0x1700, extension));
  EXPECT_STREQ(extension, "PS");
}

TEST(Identify, NoTestReadsPastTheHead) {
  // A large picture that reaches the last test; the stream counts every
  // byte handed out.
  Bytes big(100000, 'x');
  const Bytes block = MemoryBlock(big);
  const uint8_t* data = block.data();
  const ImageMemory memory{&data, block.size()};
  ImageStream* stream = OpenImageStream(nullptr, &memory);
  ASSERT_NE(stream, nullptr);
  // The code for text shows that no earlier test accepted the x bytes, so the count below covers
  // the whole run of tests.
  EXPECT_EQ(IdentifyGraphicsStream(stream), 0x1200);
  EXPECT_LE(ImageStreamBytesDelivered(stream), kIdentifyHeadSize + 4);
  CloseImageStream(stream);
  // A picture shorter than a test needs is not taken for it.
  EXPECT_EQ(IdentifyHead(reinterpret_cast<const uint8_t*>("GIF8"), 4, nullptr), 0x1200);
  // These are the version bytes of the PICT case, but without the 522 bytes that precede them
  // there.
  const uint8_t pict[4] = {0x00, 0x11, 0x02, 0xFF};
  EXPECT_EQ(IdentifyHead(pict, 4, nullptr), 0x1200);
}

}  // namespace
}  // namespace obj
