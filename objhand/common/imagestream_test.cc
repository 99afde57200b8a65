/*
 * Checks the image stream against pictures whose bytes are computed, so expected data can be
 * compared at any offset. The memory tests wrap a picture in the marker block and expect the
 * stream to give back the picture alone; the file test writes one longer than three buffers and
 * crosses their boundaries with reads and seeks. ReadAll drains a stream from its current
 * position, so callers seek to the start first.
 */
#include "objhand/common/imagestream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch.h"

namespace obj {
namespace {

// Neighbouring bytes differ by 7 modulo 256, so a read that is off by one place shows up. Zeros
// occur inside too: byte 73 is 73 * 7 + 1 = 512, stored as 0.
std::vector<uint8_t> Picture(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// A memory block as the handlers make it: the picture, FF 00, then zeros.
std::vector<uint8_t> Block(const std::vector<uint8_t>& picture, size_t zeros) {
  std::vector<uint8_t> block = picture;
  block.push_back(0xFF);
  block.push_back(0x00);
  block.insert(block.end(), zeros, 0);
  return block;
}

std::vector<uint8_t> ReadAll(ImageStream* stream, uint32_t chunk) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    const int32_t n = ReadImageStream(stream, buffer.data(), chunk);
    // The check does not stop the test, so a failed read (-1) has to end the loop below as well as
    // the end of the stream does.
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

TEST(ImageStream, AMemoryBlockStreamsExactlyThePictureWithItsOwnTrailingZeros) {
  std::vector<uint8_t> picture = Picture(100);
  picture.insert(picture.end(), 5, 0);  // the picture itself ends in zeros
  const std::vector<uint8_t> block = Block(picture, 37);
  const uint8_t* data = block.data();
  const ImageMemory memory{&data, block.size()};
  ImageStream* stream = OpenImageStream(nullptr, &memory);
  ASSERT_NE(stream, nullptr);
  // 100 bytes and the picture's own 5 zeros; the marker, its zero and the 37 zeros of padding are
  // not counted.
  EXPECT_EQ(SeekImageStream(stream, 0, 2), 105);
  EXPECT_EQ(SeekImageStream(stream, 0, 0), 0);
  // 105 bytes in chunks of 7 make 15 full reads, so the end is found only by a further read that
  // returns 0.
  EXPECT_EQ(ReadAll(stream, 7), picture);
  // Past the end: the rest, then 0.
  EXPECT_EQ(SeekImageStream(stream, 100, 0), 100);
  uint8_t buffer[16];
  EXPECT_EQ(ReadImageStream(stream, buffer, 16), 5);
  EXPECT_EQ(ReadImageStream(stream, buffer, 16), 0);
  // A position past the end is kept as asked, not cut to the length; only a target before the
  // start is refused.
  EXPECT_EQ(SeekImageStream(stream, 1000, 0), 1000);
  EXPECT_EQ(ReadImageStream(stream, buffer, 16), 0);
  EXPECT_EQ(SeekImageStream(stream, -1, 0), -1);
  EXPECT_EQ(CloseImageStream(stream), 0);
}

TEST(ImageStream, ABlockWithoutMarkerIsEmpty) {
  const std::vector<uint8_t> zeros(64, 0);
  const uint8_t* data = zeros.data();
  const ImageMemory memory{&data, zeros.size()};
  ImageStream* stream = OpenImageStream(nullptr, &memory);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ImageStreamLength(stream), 0u);
  uint8_t b;
  EXPECT_EQ(ReadImageStream(stream, &b, 1), 0);
  CloseImageStream(stream);
}

TEST(ImageStream, AFileIsReadThroughItsBufferAndSeeksAnywhere) {
  arbortest::ScratchFolder folder("objstream", nullptr);
  // Three full buffers and a last one of 123 bytes, 36987 in all.
  const std::vector<uint8_t> picture = Picture(3 * kImageStreamBufferSize + 123);
  const std::string path = folder.Path("picture.bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()),
             static_cast<std::streamsize>(picture.size()));
  ImageStream* stream = OpenImageStream(path.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(SeekImageStream(stream, 0, 2), static_cast<int32_t>(picture.size()));
  EXPECT_EQ(SeekImageStream(stream, 0, 0), 0);
  // 5000 does not divide the buffer size: the third read, from 10000 to 15000, spans the boundary
  // at 12288.
  EXPECT_EQ(ReadAll(stream, 5000), picture);
  EXPECT_EQ(ImageStreamBytesDelivered(stream), picture.size());
  // Back into an earlier buffer, forward from the current position.
  EXPECT_EQ(SeekImageStream(stream, 20000, 0), 20000);
  uint8_t b[4];
  ASSERT_EQ(ReadImageStream(stream, b, 4), 4);
  EXPECT_EQ(b[0], picture[20000]);
  // The current position counts bytes handed out, not bytes buffered: 20004 - 4 is 20000.
  EXPECT_EQ(SeekImageStream(stream, -4, 1), 20000);
  EXPECT_EQ(SeekImageStream(stream, -10, 2), static_cast<int32_t>(picture.size() - 10));
  EXPECT_EQ(ReadImageStream(stream, b, 4), 4);
  EXPECT_EQ(b[3], picture[picture.size() - 7]);
  // Values in both byte orders.
  SeekImageStream(stream, 0, 0);
  uint32_t values[2];
  // The first four bytes are 1, 8, 15 and 22, so the little-endian value is 0x160F0801 and the
  // big-endian one further down 0x01080F16.
  ASSERT_EQ(ReadImageStreamLongs(stream, values, 2), 2);
  EXPECT_EQ(values[0],
            uint32_t{picture[3]} << 24 | uint32_t{picture[2]} << 16 | picture[1] << 8 | picture[0]);
  SetImageStreamBigEndian(stream, true);
  SeekImageStream(stream, 0, 0);
  ASSERT_EQ(ReadImageStreamLongs(stream, values, 1), 1);
  EXPECT_EQ(values[0],
            uint32_t{picture[0]} << 24 | uint32_t{picture[1]} << 16 | picture[2] << 8 | picture[3]);
  SeekImageStream(stream, 2, 0);
  uint8_t bytes[3];
  // Big-endian order is still set here, yet single bytes come in file order.
  EXPECT_EQ(ReadImageStreamBytes(stream, bytes, 3), 3);
  EXPECT_EQ(bytes[2], picture[4]);
  EXPECT_EQ(CloseImageStream(stream), 0);
}

TEST(ImageStream, AMissingFileDoesNotOpen) {
  EXPECT_EQ(OpenImageStream("/nonexistent/picture.bmp"), nullptr);
  EXPECT_EQ(OpenImageStream(nullptr, nullptr), nullptr);
  EXPECT_EQ(CloseImageStream(nullptr), -1);
}

}  // namespace
}  // namespace obj
