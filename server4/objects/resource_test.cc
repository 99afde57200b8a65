// Resource streams over a memory transaction: the one-time compression
// check and its 0.8 rule, seeking, copying and the release of a failed
// stream's blob.
#include "server4/objects/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/lzstream_testutil.h"

namespace {

using lz_test::Bytes;
using lz_test::MakeRandom;
using lz_test::MakeText;

// The tests write a blob through one CResource and read it back through another over the fixture's
// memory transaction. Store writes in pieces, flushes, and returns the handle; the reader then
// needs that handle and the level the writer reports after the flush. The piece size matters
// because the compression decision falls in the write that reaches the probe size, or in the
// flush.
class Resource : public items_test::MemFixture {
 protected:
  // Writes `data` in pieces of `piece` bytes and flushes; the handle.
  VHANDLE Store(CResource& stream, const Bytes& data, size_t piece) {
    // Empty data make no Write call at all, so a pending check is then made by Flush alone.
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      stream.Write(data.data() + at, static_cast<uint32_t>(n));
    }
    stream.Flush();
    // The blob must outlive the writer, whose destructor would otherwise be free to take it along
    // before the handle is read.
    stream.setRelease(0);
    VHANDLE handle{};
    stream.GetHandle(handle);
    return handle;
  }

  Bytes ReadAll(CResource& stream, size_t size) {
    // Ten bytes more than expected are asked for, so a stream that delivers too much gives a
    // longer result and fails the comparison.
    Bytes out(size + 10);
    out.resize(stream.Read(out.data(), static_cast<uint32_t>(out.size())));
    return out;
  }

  const tagCRPID m_id{};
};

// The short noise goes in as 15 writes of at most 7 bytes and never reaches 4096, so Flush
// decides. Unchecked noise stays at level 1 although it does not shrink. In the last case the
// first piece is exactly the 4096 bytes of text, so the noise behind it has no say.
TEST_F(Resource, CompressionIsCheckedOnceAndKeptBelowEightTenths) {
  struct Case {
    const char* what;
    Bytes data;
    size_t piece;
    int check;
    uint16_t level;  // after the stream is flushed
  } const cases[] = {
      {"text", MakeText(20000, 1), 1000, 1, 1},
      {"noise", MakeRandom(20000, 2), 1000, 1, 0},
      {"noise, unchecked", MakeRandom(20000, 2), 1000, 0, 1},
      {"noise, level 0 asked", MakeRandom(100, 2), 100, 1, 0},
      {"nothing", {}, 1, 1, 0},  // a ratio of 1 with no data
      {"nothing, unchecked", {}, 1, 0, 1},
      {"short noise", MakeRandom(100, 3), 7, 1, 0},
      {"text then noise",
       [] {
         Bytes b = MakeText(4096, 4);
         const Bytes n = MakeRandom(30000, 5);
         b.insert(b.end(), n.begin(), n.end());
         return b;
       }(),
       4096, 1, 1},  // decided on the first 4096 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The label selects the starting level: a case whose name contains "level 0" starts plain, the
    // others at 1. Renaming a case can therefore change what it tests.
    const uint16_t level = std::string(c.what).find("level 0") != std::string::npos ? 0 : 1;
    CResource writer;
    writer.writeConstruct(t.get(), m_id, level, c.check);
    const VHANDLE handle = Store(writer, c.data, c.piece);
    EXPECT_EQ(writer.GetCompression(), c.level);
    EXPECT_EQ(writer.GetBytesWritten(), c.data.size());
    CResource reader;
    // The writer may have switched to plain storage, so the reader takes its final level and not
    // the one first asked for.
    reader.readConstruct(t.get(), &handle, m_id, writer.GetCompression());
    EXPECT_TRUE(ReadAll(reader, c.data.size()) == c.data);
  }
}

TEST_F(Resource, TheCheckIsMadeByTheWriteThatReaches4096Bytes) {
  const Bytes noise = MakeRandom(4096, 9);
  CResource stream;
  stream.writeConstruct(t.get(), m_id, 1, 1);
  stream.Write(noise.data(), 4095);
  EXPECT_EQ(stream.GetCompression(), 1);  // not yet looked at
  stream.Write(noise.data() + 4095, 1);
  EXPECT_EQ(stream.GetCompression(), 0);
  // Later data do not bring the check back.
  const Bytes text = MakeText(50000, 3);
  // Text would compress well, so a level that stays 0 shows the decision is not taken again.
  stream.Write(text.data(), static_cast<uint32_t>(text.size()));
  stream.Flush();
  EXPECT_EQ(stream.GetCompression(), 0);
}

TEST_F(Resource, SeekingBackwardsRestartsFromTheStart) {
  const Bytes data = MakeText(40000, 6);
  for (uint16_t level : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(level);
    CResource writer;
    writer.writeConstruct(t.get(), m_id, level, 0);
    const VHANDLE handle = Store(writer, data, 5000);
    CResource reader;
    reader.readConstruct(t.get(), &handle, m_id, level);
    struct Step {
      int32_t offset;
      RESOURCESEEK mode;
      uint32_t position;
    } const steps[] = {
        {30000, kResourceSeekSet, 30000},  {-100, kResourceSeekCurrent, 29900},
        {29900, kResourceSeekSet, 29900},  {5, kResourceSeekSet, 5},
        {50000, kResourceSeekSet, 40000},  // past the end: at the end
        {-50000, kResourceSeekCurrent, 0},
    };
    // The steps build on each other's position. From 30000, -100 goes back to 29900; asking for
    // 29900 again moves nothing; 5 lies behind and restarts; and from the end at 40000, -50000
    // would give -10000 and is held at 0.
    for (const Step& s : steps) {
      EXPECT_EQ(reader.Seek(s.offset, s.mode), s.position);
      EXPECT_EQ(reader.GetPosition(), s.position);
    }
    unsigned char out[10];
    ASSERT_EQ(reader.ReadAt(12345, out, sizeof out), sizeof out);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(data.begin() + 12345, data.begin() + 12355));
    // The read before this one ended at 12355, so offset 100 needs a restart, while 12345 was
    // reached going forward from 0.
    ASSERT_EQ(reader.ReadAt(100, out, sizeof out), sizeof out);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(data.begin() + 100, data.begin() + 110));
    EXPECT_EQ(reader.ReadAt(39995, out, sizeof out), 5u);
  }
}

TEST_F(Resource, CopyFromStopsWhenTheSourceRunsOut) {
  const Bytes data = MakeText(10000, 8);
  CResource writer;
  writer.writeConstruct(t.get(), m_id, 1, 1);
  const VHANDLE handle = Store(writer, data, 10000);
  // The lengths sit around the copy's 4096-byte chunks: 0 skips the loop, 4096 is one full chunk,
  // 10000 is 4096 + 4096 + 1808, and 25000 ends when the source returns nothing.
  for (uint32_t wanted : {0u, 4096u, 9999u, 10000u, 25000u}) {
    SCOPED_TRACE(wanted);
    CResource source;
    source.readConstruct(t.get(), &handle, m_id, writer.GetCompression());
    CResource copy;
    copy.writeConstruct(t.get(), m_id, 1, 1);
    const uint32_t copied = copy.CopyFrom(source, wanted);
    EXPECT_EQ(copied, std::min<uint32_t>(wanted, 10000));
    // Storing no further data just flushes the copy and keeps its blob.
    const VHANDLE copied_handle = Store(copy, {}, 1);
    CResource back;
    back.readConstruct(t.get(), &copied_handle, m_id, copy.GetCompression());
    EXPECT_TRUE(ReadAll(back, copied) == Bytes(data.begin(), data.begin() + copied));
  }
}

TEST_F(Resource, AFailedStreamFreesItsBlob) {
  const Bytes data = MakeRandom(30000, 2);
  // Gives the pages still in use after the stream is gone, counted from before it was made; with
  // `fail` the stream is marked failed after a complete write and flush.
  auto pagesOf = [&](bool fail) {
    const uint32_t before = PagesInUse();
    CResource stream;
    stream.writeConstruct(t.get(), m_id, 1, 1);
    stream.Write(data.data(), static_cast<uint32_t>(data.size()));
    stream.Flush();
    if (fail) {
      stream.SetError();
    } else {
      stream.setRelease(0);
    }
    // The destructor is called by hand so that the pages can be counted after it. A new empty
    // stream is then built in the same place, because the scope's end destroys the object once
    // more.
    return [&stream, before, this] {
      stream.~CResource();
      new (&stream) CResource;
      return PagesInUse() - before;
    }();
  };
  const uint32_t failed = pagesOf(true);
  const uint32_t kept = pagesOf(false);
  EXPECT_GE(kept, 7u);  // 30000 bytes stored plain
  EXPECT_LE(failed, 1u);
  // A null handle reads as empty data.
  CResource empty;
  empty.readConstruct(t.get(), nullptr, m_id, 1);
  unsigned char byte = 0;
  EXPECT_EQ(empty.Read(&byte, 1), 0u);
  EXPECT_EQ(empty.Seek(10, kResourceSeekSet), 0u);
}

}  // namespace
