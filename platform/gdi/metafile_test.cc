// Metafiles: the recorder's bytes, memory metafiles from bits and back,
// copies, the player against drawing the same calls directly, damaged
// input, and the call log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/gdi/testing.h"
#include "shared/coding.h"

namespace {

using gditest::Canvas;

class MetafileTest : public gditest::DisplayTest {};

// A picture of 40 x 30 units that uses every kind of call the recorder
// knows; drawn on any context, directly or through a metafile.
void DrawScene(HDC dc) {
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 200));
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 120, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  SetBkColor(dc, RGB(255, 255, 0));
  Rectangle(dc, 2, 2, 20, 14);
  Ellipse(dc, 22, 2, 38, 14);
  SaveDC(dc);
  // Selected inside the saved state, so RestoreDC has to bring back the blue brush and the opaque
  // background mode, both directly and in a play.
  SelectObject(dc, hatch);
  RoundRect(dc, 2, 16, 20, 28, 6, 6);
  SetBkMode(dc, TRANSPARENT);
  POINT triangle[] = {{22, 28}, {30, 16}, {38, 28}};
  Polygon(dc, triangle, 3);
  RestoreDC(dc, -1);
  POINT zigzag[] = {{1, 29}, {10, 20}, {20, 29}, {30, 20}};
  Polyline(dc, zigzag, 4);
  MoveToEx(dc, 0, 15, nullptr);
  LineTo(dc, 40, 15);
  // This mode mixes the pen with the pixels already there, so a shape that was missed or drawn out
  // of order earlier shows up here too.
  SetROP2(dc, R2_NOTXORPEN);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, 10, 8, 30, 22);
  SetROP2(dc, R2_COPYPEN);
  RECT box{32, 0, 40, 4};
  InvertRect(dc, &box);
  RECT fill{0, 0, 4, 4};
  FillRect(dc, &fill, hatch);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT text{4, 4, 12, 12};
  // With a count of 0 the call draws no characters and only fills the box with the background
  // colour, yellow here.
  ExtTextOutA(dc, 4, 4, ETO_OPAQUE, &text, "", 0, nullptr);
  // A 2 x 2 DIB stretched over a 4 x 4 box.
  uint8_t dib[40 + 16] = {};
  // A 40-byte header: width 2, height 2, 1 plane, 24 bits a pixel. Its other fields stay 0 from
  // the initialiser.
  EncodeFixed32(dib, 40);
  EncodeFixed32(dib + 4, 2);
  EncodeFixed32(dib + 8, 2);
  EncodeFixed16(dib + 12, 1);
  EncodeFixed16(dib + 14, 24);
  // Two pixels take 6 bytes, padded to 8 a row. Bytes go blue, green, red and a positive height
  // puts the bottom row first, so red and green are below, blue and white above.
  uint8_t rows[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  std::memcpy(dib + 40, rows, 16);
  StretchDIBits(dc, 34, 24, 4, 4, 0, 0, 2, 2, dib + 40, dib, DIB_RGB_COLORS, SRCCOPY);
  // The old objects go back in before the deletions, so nothing is deleted while selected and the
  // scene leaves no objects of its own behind.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
  DeleteObject(hatch);
}

// Records the scene under a window of 40 x 30 units and leaves the viewport to whoever plays it.
// The caller must delete the metafile.
HMETAFILE RecordScene() {
  HDC meta = CreateMetaFileA(nullptr);
  SetWindowOrgEx(meta, 0, 0, nullptr);
  SetWindowExtEx(meta, 40, 30, nullptr);
  DrawScene(meta);
  return CloseMetaFile(meta);
}

// A null buffer asks only for the size, which the vector is given before the second call fills it.
std::vector<uint8_t> Bits(HMETAFILE metafile) {
  std::vector<uint8_t> bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
  GetMetaFileBitsEx(metafile, static_cast<uint32_t>(bytes.size()), bytes.data());
  return bytes;
}

// Plays at 2 pixels per unit into a fresh canvas, the way the metafile
// display maps a picture into its box.
void PlayScaled(HDC dc, HMETAFILE metafile, int width, int height) {
  // The metafile brings its own window extent, so the viewport set here fixes the scale: 80 x 60
  // pixels over 40 x 30 units is 2 pixels a unit. The save and restore keep this mapping out of
  // the caller's state.
  SaveDC(dc);
  // The mode comes before the extent, since the fixed mapping modes ignore extents.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetViewportExtEx(dc, width, height, nullptr);
  PlayMetaFile(dc, metafile);
  RestoreDC(dc, -1);
}

TEST_F(MetafileTest, RecorderWritesAHeaderAndRecordsByteByByte) {
  HMETAFILE metafile = RecordScene();
  ASSERT_NE(metafile, nullptr);
  std::vector<uint8_t> b = Bits(metafile);
  // A header of 18 bytes and an end record of 6 are the least a finished metafile has, and the
  // reads below depend on them.
  ASSERT_GE(b.size(), 24u);
  EXPECT_EQ(DecodeFixed16(&b[0]), 1) << "memory metafile";
  EXPECT_EQ(DecodeFixed16(&b[2]), 9);
  EXPECT_EQ(DecodeFixed16(&b[4]), 0x300);
  EXPECT_EQ(DecodeFixed32(&b[6]) * 2, b.size());
  // Pen, brush and hatch live at once, and the stock pen and brush
  // selected back get records (and slots) of their own.
  EXPECT_EQ(DecodeFixed16(&b[10]), 5);
  // Walk the records: sizes add up, the largest is the header's, the last
  // is the end record.
  size_t at = 18;
  uint32_t largest = 0, count = 0;
  // Starts at a value other than the end record's 0, so a walk that finds no records can't pass.
  uint16_t last = 0xFFFF;
  while (at < b.size()) {
    uint32_t words = DecodeFixed32(&b[at]);
    // Asserted rather than expected, because a size of 0 would leave the position where it is and
    // the loop would never end.
    ASSERT_GE(words, 3u);
    largest = std::max(largest, words);
    last = DecodeFixed16(&b[at + 4]);
    at += words * 2;
    ++count;
  }
  EXPECT_EQ(at, b.size());
  EXPECT_EQ(last, 0);
  EXPECT_EQ(DecodeFixed32(&b[12]), largest);
  // First records (5 words each): window origin, then extent (y, x).
  EXPECT_EQ(DecodeFixed32(&b[18]), 5u);
  EXPECT_EQ(DecodeFixed16(&b[18 + 4]), 0x020B);
  // The first record's 5 words are 10 bytes, so the second starts at 18 + 10 = 28, with its
  // function at 4 and its parameters from 6 on.
  EXPECT_EQ(DecodeFixed16(&b[28 + 4]), 0x020C);
  EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(&b[28 + 6])), 30);
  EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(&b[28 + 8])), 40);
  // The size query, a partial copy.
  uint8_t head[10];
  EXPECT_EQ(GetMetaFileBitsEx(metafile, sizeof head, head), sizeof head);
  EXPECT_EQ(std::memcmp(head, b.data(), sizeof head), 0);
  DeleteMetaFile(metafile);
}

// Draws the scene straight and through a metafile under the same mapping and wants equal pixels.
// Several scales are tried because coordinates that agree at one pixel a unit could still part at
// two or three.
TEST_F(MetafileTest, PlayingDrawsWhatTheCallsDrawDirectly) {
  HMETAFILE metafile = RecordScene();
  for (int scale : {1, 2, 3}) {
    Canvas direct(40 * scale, 30 * scale);
    SetMapMode(direct.dc, MM_ANISOTROPIC);
    SetWindowExtEx(direct.dc, 40, 30, nullptr);
    SetViewportExtEx(direct.dc, 40 * scale, 30 * scale, nullptr);
    DrawScene(direct.dc);
    Canvas played(40 * scale, 30 * scale);
    // Counted after the direct drawing has deleted its objects and just before the play, so a
    // difference comes from the play alone.
    int before = ArborGdiLiveCount(OBJ_PEN) + ArborGdiLiveCount(OBJ_BRUSH);
    PlayScaled(played.dc, metafile, 40 * scale, 30 * scale);
    EXPECT_EQ(ArborGdiLiveCount(OBJ_PEN) + ArborGdiLiveCount(OBJ_BRUSH), before)
        << "objects the metafile made are gone";
    EXPECT_EQ(played.Rows(), direct.Rows()) << "scale " << scale;
    // Its own objects are selected back.
    EXPECT_EQ(GetCurrentObject(played.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(played.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    if (scale == 3) {
      // For looking at: build/.../gdi_scene.png.
      ArborGdiWritePng(played.dc, (::testing::TempDir() + "gdi_scene.png").c_str());
    }
  }
  DeleteMetaFile(metafile);
}

// Takes one metafile through memory, a copy, a file and a global block, and compares the bytes
// after each step.
TEST_F(MetafileTest, MemoryMetafilesFromBitsCopiesAndFiles) {
  HMETAFILE metafile = RecordScene();
  std::vector<uint8_t> b = Bits(metafile);
  HMETAFILE again = SetMetaFileBitsEx(static_cast<uint32_t>(b.size()), b.data());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Bits(again), b);
  HMETAFILE copy = CopyMetaFileA(again, nullptr);
  EXPECT_EQ(Bits(copy), b);
  EXPECT_TRUE(DeleteMetaFile(again));
  // A handle already deleted is refused, and asking for its size gives 0.
  EXPECT_FALSE(DeleteMetaFile(again));
  EXPECT_EQ(GetMetaFileBitsEx(again, 0, nullptr), 0u);
  EXPECT_EQ(Bits(copy), b) << "a copy outlives its source";
  // Through a file: the disk type, the rest the same.
  std::string path = ::testing::TempDir() + "gdi_copy_test.wmf";
  HMETAFILE onDisk = CopyMetaFileA(copy, path.c_str());
  ASSERT_NE(onDisk, nullptr);
  HMETAFILE read = GetMetaFileA(path.c_str());
  std::vector<uint8_t> fromFile = Bits(read);
  // Asserted because the comparison below reads as many bytes from b as fromFile has.
  ASSERT_EQ(fromFile.size(), b.size());
  EXPECT_EQ(DecodeFixed16(&fromFile[0]), 2);
  // Skips the 2-byte type, the one field that differs: 1 in memory, 2 on disk.
  EXPECT_TRUE(std::equal(fromFile.begin() + 2, fromFile.end(), b.begin() + 2));
  std::filesystem::remove(path);
  // From a global block, which the metafile then owns; bytes after the size
  // its header gives are not taken.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, b.size() + 2);
  std::memcpy(GlobalLock(block), b.data(), b.size());
  GlobalUnlock(block);
  HMETAFILE owned = SetMetaFileBits(block);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GlobalSize(block), 0u) << "the block went to the metafile";
  EXPECT_EQ(Bits(owned), b);
  for (HMETAFILE m : {metafile, copy, onDisk, read, owned}) EXPECT_TRUE(DeleteMetaFile(m));
}

TEST_F(MetafileTest, BitsThatAreNoMetafileAreRefused) {
  HMETAFILE metafile = RecordScene();
  std::vector<uint8_t> b = Bits(metafile);
  DeleteMetaFile(metafile);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> placeable(22, 0);
  EncodeFixed32(placeable.data(), PLACEABLE_KEY);
  // The key now stands where the type word belongs, so a caller has to strip this header before
  // handing the bits over.
  placeable.insert(placeable.end(), b.begin(), b.end());
  std::vector<uint8_t> badType = b;
  badType[0] = 3;
  std::vector<uint8_t> badHeader = b;
  badHeader[2] = 10;
  // The short case has 17 bytes, one less than the header needs.
  Case cases[] = {{"placeable header in front", placeable},
                  {"type 3", badType},
                  {"header of 10 words", badHeader},
                  {"short", std::vector<uint8_t>(b.begin(), b.begin() + 17)},
                  {"empty", {}}};
  for (const Case& t : cases) {
    EXPECT_EQ(SetMetaFileBitsEx(static_cast<uint32_t>(t.bytes.size()), t.bytes.data()), nullptr)
        << t.what;
  }
}

TEST_F(MetafileTest, DamagedRecordsStopThePlayAndWhatCameBeforeStays) {
  HDC meta = CreateMetaFileA(nullptr);
  SelectObject(meta, GetStockObject(BLACK_BRUSH));
  // Without an outline a rectangle paints only its brush area, which makes the black pixels easy
  // to count.
  SelectObject(meta, GetStockObject(NULL_PEN));
  Rectangle(meta, 0, 0, 3, 3);
  Rectangle(meta, 5, 5, 9, 9);
  HMETAFILE metafile = CloseMetaFile(meta);
  std::vector<uint8_t> b = Bits(metafile);
  DeleteMetaFile(metafile);
  // The second rectangle's size word claims more than there is.
  size_t at = 18, found = 0;
  int rectangles = 0;
  while (at < b.size()) {
    uint32_t words = DecodeFixed32(&b[at]);
    if (DecodeFixed16(&b[at + 4]) == 0x041B && ++rectangles == 2) found = at;
    at += words * 2;
  }
  // Records start at byte 18, so 0 can only mean that no second rectangle was recorded.
  ASSERT_NE(found, 0u);
  // 1000 words are 2000 bytes, far more than is left. Only this size word changes, so the records
  // before it still play.
  EncodeFixed32(&b[found], 1000);
  HMETAFILE damaged = SetMetaFileBitsEx(static_cast<uint32_t>(b.size()), b.data());
  Canvas c(10, 10);
  EXPECT_FALSE(PlayMetaFile(c.dc, damaged));
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), 4) << "the first rectangle (3 x 3 less the null-pen edge)";
  // This pixel lies inside the second rectangle, so white shows that it was not drawn.
  EXPECT_EQ(c.At(6, 6), 0xFFFFFFu);
  // A record of size 0 (which would never advance) stops the play too.
  EncodeFixed32(&b[found], 0);
  HMETAFILE zero = SetMetaFileBitsEx(static_cast<uint32_t>(b.size()), b.data());
  // The size is below the 3 words a record needs, so the play ends here as well.
  EXPECT_FALSE(PlayMetaFile(c.dc, zero));
  DeleteMetaFile(damaged);
  DeleteMetaFile(zero);
}

// A play logs itself, its records and the calls they make, while copying finished pixels logs a
// single BitBlt. The pictures are equal, so only the log can tell the two apart.
TEST_F(MetafileTest, TheCallLogTellsAPlayFromABlockTransfer) {
  HMETAFILE metafile = RecordScene();
  Canvas screenCopy(80, 60);
  ArborGdiLogEnable(1);
  PlayScaled(screenCopy.dc, metafile, 80, 60);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 1);
  EXPECT_GT(ArborGdiLogCount("Record"), 10);
  EXPECT_GE(ArborGdiLogCount("Rectangle"), 2);
  // Cleared so that the counts below cover the BitBlt alone.
  ArborGdiLogClear();
  Canvas target(80, 60);
  BitBlt(target.dc, 0, 0, 80, 60, screenCopy.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 0);
  EXPECT_EQ(target.Rows(), screenCopy.Rows());
  // The first call only asks for the length; the extra byte leaves room for the closing zero.
  std::string log(ArborGdiLogText(nullptr, 0) + 1, '\0');
  ArborGdiLogText(log.data(), log.size());
  EXPECT_NE(
      log.find("BitBlt #" + std::to_string(ArborGdiHandleNumber(target.dc)) + " 0, 0, 80, 60"),
      std::string::npos)
      << log;
  DeleteMetaFile(metafile);
}

TEST_F(MetafileTest, AMetafileNeverRestoresStatesSavedBeforeItsPlay) {
  HDC meta = CreateMetaFileA(nullptr);
  SetBkColor(meta, RGB(1, 2, 3));
  HMETAFILE metafile = CloseMetaFile(meta);
  std::vector<uint8_t> b = Bits(metafile);
  DeleteMetaFile(metafile);
  // Records that restore level 1 and one level back, put before the end.
  uint8_t restores[] = {4, 0, 0, 0, 0x27, 0x01, 1, 0, 4, 0, 0, 0, 0x27, 0x01, 0xFF, 0xFF};
  // The end record is 6 bytes long, so this puts the two restores right before it. Each is 4
  // words: size, function 0x0127 and one parameter, low byte first. The parameters are 1 and
  // 0xFFFF, which is -1.
  b.insert(b.end() - 6, std::begin(restores), std::end(restores));
  // The 16 added bytes have to be in the header's size too, which is counted in words.
  EncodeFixed32(&b[6], static_cast<uint32_t>(b.size() / 2));
  metafile = SetMetaFileBitsEx(static_cast<uint32_t>(b.size()), b.data());
  Canvas c(2, 2);
  SetMapMode(c.dc, MM_TWIPS);
  // The play begins at depth 1. Restoring level 1 and going one level back would both leave depth
  // 0, which is below that, so the player skips both.
  ASSERT_EQ(SaveDC(c.dc), 1);
  SetMapMode(c.dc, MM_ANISOTROPIC);
  EXPECT_TRUE(PlayMetaFile(c.dc, metafile));
  EXPECT_EQ(GetMapMode(c.dc), MM_ANISOTROPIC) << "the caller's saved state is still saved";
  // The metafile set this colour before its restores, so a restore that went through would have
  // undone it.
  EXPECT_EQ(GetBkColor(c.dc), RGB(1, 2, 3));
  EXPECT_TRUE(RestoreDC(c.dc, 1));
  EXPECT_EQ(GetMapMode(c.dc), MM_TWIPS);
  DeleteMetaFile(metafile);
}

TEST_F(MetafileTest, ObjectsDeletedWhileRecordingBecomeDeleteRecords) {
  HDC meta = CreateMetaFileA(nullptr);
  for (int i = 0; i < 5; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(i * 40, 0, 0));
    HGDIOBJ old = SelectObject(meta, brush);
    // Each rectangle is 3 x 3 and starts 2 pixels right of the last. Inside its outline only the
    // middle pixel, at 2 * i + 1, shows the brush.
    Rectangle(meta, 2 * i, 0, 2 * i + 3, 3);
    SelectObject(meta, old);
    DeleteObject(brush);
  }
  HMETAFILE metafile = CloseMetaFile(meta);
  std::vector<uint8_t> b = Bits(metafile);
  // Each deletion gives its slot back before the next brush needs one, so five brushes never push
  // the table past 2.
  EXPECT_EQ(DecodeFixed16(&b[10]), 2) << "one slot reused by the brushes, one for the stock brush";
  int deletes = 0;
  for (size_t at = 18; at < b.size(); at += DecodeFixed32(&b[at]) * 2)
    deletes += DecodeFixed16(&b[at + 4]) == 0x01F0;
  EXPECT_EQ(deletes, 5);
  Canvas c(12, 3);
  EXPECT_TRUE(PlayMetaFile(c.dc, metafile));
  // The last brush has red 4 * 40 = 160 and its middle pixel at 2 * 4 + 1 = 9; the one before has
  // 120 at 7. A player that filled slots in another order than the recorder would get these
  // colours wrong.
  EXPECT_EQ(c.At(9, 1), RGB(160, 0, 0));
  EXPECT_EQ(c.At(7, 1), RGB(120, 0, 0));
  DeleteMetaFile(metafile);
}

}  // namespace
