/*
 * Checks the compressed stream writer and reader by writing bytes, reading them back and comparing
 * what was stored with streams the helpers implode on their own. Data goes through CLZCompress
 * into a blob of one transaction, with the overflow usually in a second one; the blob's handle and
 * the mode left after the flush then open a CLZUnCompress. Since a seeded stream may fall back to
 * mode 1, a reader has to be given the mode that was stored, not the one asked for. Later tests
 * use a transaction that runs a callback when it makes a page, which puts nested work or a failure
 * into the middle of a pass.
 */
#include "server4/storage/items/lzstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server4/storage/items/lzstream_testutil.h"
#include "server4/storage/storageerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using lz_test::Bytes;
using lz_test::LZFixture;
using lz_test::MakeRandom;
using lz_test::MakeText;

class LZStream : public LZFixture {};

TEST_F(LZStream, EveryLengthRoundTripsInEveryMode) {
  // 4300 is a little past the 4096-byte buffer, so the lengths run from nothing, through an
  // exactly full buffer, to a spill of 204 bytes.
  const Bytes text = MakeText(4300, 7);
  for (uint16_t mode : {kLZPlain, kLZImplode, kLZSeeded}) {
    for (size_t n = 0; n <= text.size(); ++n) {
      const Bytes data(text.begin(), text.begin() + static_cast<long>(n));
      const auto stored = Write(data, mode);
      // Without this check a seeded stream that fell back to mode 1 would still read back, and the
      // seeded path would go untested.
      ASSERT_EQ(stored.mode, mode) << n;
      // 977 does not divide 4096: four reads end at byte 3908, so with enough data the fifth
      // starts in the memory buffer and ends in the spill.
      ASSERT_EQ(Read(stored, 977), data) << "mode " << mode << ", " << n << " bytes";
    }
  }
}

TEST_F(LZStream, RoundTripsWithEitherTypeAndAnyPieces) {
  // The 70000 repeated bytes exceed what a 16-bit count can hold, while the streams keep their
  // buffer counts and positions in 16 bits; a total kept in one of those would wrap here.
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text", MakeText(30000, 11)},
      {"noise", MakeRandom(9000, 12)},
      {"one byte repeated", Bytes(70000, 'x')},
  };
  for (const auto& in : inputs) {
    for (uint16_t mode : {kLZImplode, kLZSeeded}) {
      for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
        // A first piece of 4095 leaves one byte free in the buffer, so the second is split, one
        // byte to memory and the rest to the spill. A piece of 5000 crosses the limit within the
        // first write.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{4095}, size_t{5000}}) {
          SCOPED_TRACE(std::string(in.name) + " mode " + std::to_string(mode) + " type " +
                       std::to_string(type) + " pieces " + std::to_string(piece));
          // The result carries the mode the stream ended up in: the binary type asked for in mode
          // 2 comes back as mode 1, because its output leaves the text seed's compressed form at
          // once.
          const auto stored = Write(in.data, mode, type, piece);
          for (size_t readPiece : {size_t{1}, size_t{4096}, size_t{100000}}) {
            ASSERT_TRUE(Read(stored, readPiece) == in.data) << readPiece;
          }
        }
      }
    }
  }
}

TEST_F(LZStream, OnlyBytesPastTheBufferSpill) {
  // The buffer has to be full before anything spills: 4096 bytes still fit, 4097 spill one byte,
  // and 9000 spill 4904.
  const struct {
    size_t length;
    uint32_t spilled;
  } cases[] = {{4095, 0}, {4096, 0}, {4097, 1}, {9000, 9000 - 4096}};
  for (const auto& c : cases) {
    for (uint16_t mode : {kLZImplode, kLZSeeded}) {
      SCOPED_TRACE(std::to_string(c.length) + " bytes, mode " + std::to_string(mode));
      const Bytes data = MakeText(c.length, 21);
      CLZCompress writer;
      writer.Construct(t.get(), kPartRecordText, mode, seed.text.data(), seed.compressed.data(),
                       seed.size(), scratch.get());
      writer.Write(data.data(), static_cast<uint32_t>(data.size()));
      // Spilled() asks the spill blob itself and gives 0 when there is none, so the count is taken
      // before the flush.
      EXPECT_EQ(writer.Spilled(), c.spilled);
      writer.Flush(plat::kDclAscii);

      CLZUnCompress reader;
      reader.Construct(t.get(), kPartRecordText, writer.getHandle(), mode, seed.compressed.data(),
                       seed.size(), scratch.get());
      // The whole stream is decompressed during Construct, so the count is final before the first
      // read. In mode 2 the seed's 2048 bytes must not count: 4097 bytes of data decode to 6145,
      // yet only one may spill.
      EXPECT_EQ(reader.Spilled(), c.spilled);
      // One byte more than was written is asked for, so a reader that delivers anything past the
      // end is noticed as well as one that stops early.
      Bytes back(c.length + 1);
      EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(back.size())), c.length);
      back.resize(c.length);
      EXPECT_TRUE(back == data);
    }
  }
}

TEST_F(LZStream, SpillBlobsAreFreedWithTheirStreams) {
  const Bytes data = MakeText(50000, 31);
  const auto stored = Write(data, kLZSeeded);
  // Counted after the stored stream exists, so its own pages belong to the baseline and only pages
  // left behind by spills can raise the number.
  const uint32_t before = PagesInUse();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Read(stored) == data);
  {
    // This writer is never flushed: its destructor alone has to free the 45904 spilled bytes. The
    // check inside the scope shows that pages really were taken, without which the equality after
    // it would prove nothing.
    CLZCompress writer;
    writer.Construct(t.get(), kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
    writer.Write(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_GT(PagesInUse(), before);
  }
  EXPECT_EQ(PagesInUse(), before);
}

TEST_F(LZStream, ASpillInTheStreamsOwnTransactionWithoutScratch) {
  const Bytes data = MakeText(12000, 41);
  CLZCompress writer;
  // With the last argument left out the scratch transaction is null, so the 7904 spilled bytes
  // share a transaction with the stream's own blob. The flush then reads one blob while it fills
  // the other in that same transaction.
  writer.Construct(t.get(), kPartRecordText, kLZSeeded, seed.text.data(), seed.compressed.data(),
                   seed.size());
  writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  writer.Flush(plat::kDclAscii);
  CLZUnCompress reader;
  reader.Construct(t.get(), kPartRecordText, writer.getHandle(), kLZSeeded, seed.compressed.data(),
                   seed.size());
  Bytes back(data.size());
  EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(back.size())), data.size());
  EXPECT_TRUE(back == data);
}

TEST_F(LZStream, UseNoCompressionStoresEverythingPlainInOrder) {
  const Bytes data = MakeText(5200, 51);
  for (uint16_t mode : {kLZImplode, kLZSeeded}) {
    SCOPED_TRACE(mode);
    CLZCompress writer;
    writer.Construct(t.get(), kPartRecordText, mode, seed.text.data(), seed.compressed.data(),
                     seed.size(), scratch.get());
    // The fifth piece covers bytes 4000 to 4999 and so straddles the buffer's end. When
    // compression is given up, 4096 bytes lie in memory and 904 in the spill, and they must be
    // stored in that order.
    for (size_t at = 0; at < 5000; at += 1000) writer.Write(data.data() + at, 1000);
    EXPECT_EQ(writer.UseNoCompression(), 1);
    EXPECT_EQ(writer.GetMode(), kLZPlain);
    EXPECT_EQ(writer.UseNoCompression(), 0);
    // These bytes arrive after the switch to mode 0 and have to land behind the 5000 already
    // stored.
    writer.Write(data.data() + 5000, 200);
    writer.Flush(plat::kDclAscii);
    // Comparing the raw blob shows that neither a marker nor a stream header was put in front of
    // the plain bytes.
    EXPECT_TRUE(StoredBytes(writer.getHandle()) == data);
    EXPECT_TRUE(Read({writer.getHandle(), kLZPlain}) == data);
  }
}

TEST_F(LZStream, CompressionRatioOfTheFirstBufferAlone) {
  const Bytes data = MakeText(10000, 61);
  // The ratio covers the first 4096 of the 10000 bytes and leaves the seed out even though the
  // stream is seeded, so the expected value comes from imploding just that part.
  const Bytes first(data.begin(), data.begin() + 4096);
  const double expected =
      static_cast<double>(lz_test::Implode(first, plat::kDclAscii).size()) / 4096;

  CLZCompress writer;
  writer.Construct(t.get(), kPartRecordText, kLZSeeded, seed.text.data(), seed.compressed.data(),
                   seed.size(), scratch.get());
  EXPECT_EQ(writer.GetCompressionRatio(plat::kDclAscii), 1.0) << "nothing written";
  writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_DOUBLE_EQ(writer.GetCompressionRatio(plat::kDclAscii), expected);
  // Keeps the comparison meaningful: a text that hardly shrank would give a ratio near the 1.0
  // that also stands for mode 0 and for an empty stream.
  EXPECT_LT(expected, 0.7);
  writer.Flush(plat::kDclAscii);
  EXPECT_TRUE(Read({writer.getHandle(), kLZSeeded}) == data) << "the ratio left the data intact";

  CLZCompress plain;
  plain.Construct(t.get(), kPartRecordText, kLZPlain, nullptr, nullptr, 0, scratch.get());
  plain.Write(data.data(), 100);
  EXPECT_EQ(plain.GetCompressionRatio(plat::kDclAscii), 1.0);
}

TEST_F(LZStream, ASeededStreamLeavesTheSeedOut) {
  // Without data the output is the compressed seed itself: only the marker.
  const auto empty = Write({}, kLZSeeded);
  // The marker is the number of bytes at the end of the compressed seed that the output does not
  // share. With no data the output equals the seed's form to its last byte, so the marker is 0 and
  // nothing follows it.
  EXPECT_EQ(StoredBytes(empty.handle), Bytes{0});
  EXPECT_TRUE(Read(empty).empty());

  // A short text like the seed costs far less than on its own.
  const Bytes data = MakeText(300, 2048);
  const auto seeded = Write(data, kLZSeeded);
  const Bytes stored = StoredBytes(seeded.handle);
  ASSERT_FALSE(stored.empty());
  EXPECT_LE(stored[0], 3) << "the kit's output keeps to the seed up to its end code";
  EXPECT_LT(stored.size() * 2, lz_test::Implode(data, plat::kDclAscii).size());
  EXPECT_TRUE(Read(seeded) == data);

  // Without the compressed seed nothing is left out, and no marker stored.
  const Bytes none;
  // The empty vector stands in for the compressed seed only; the seed text is still compressed
  // ahead of the data, so the blob holds the implode stream of both together.
  const auto whole = Write(data, kLZSeeded, plat::kDclAscii, 0, &none);
  Bytes withSeed = seed.text;
  withSeed.insert(withSeed.end(), data.begin(), data.end());
  EXPECT_TRUE(StoredBytes(whole.handle) == lz_test::Implode(withSeed, plat::kDclAscii));
  // The reader must be given the empty compressed seed too. With a length above zero it would take
  // the first byte of the stream for a marker.
  EXPECT_TRUE(Read(whole, 1000, &none) == data);
}

TEST_F(LZStream, AWriterConstructedAgainStartsOver) {
  const Bytes first = MakeText(9000, 101), second = MakeText(5000, 102);
  CLZCompress writer;
  writer.Construct(t.get(), kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
  writer.Write(first.data(), static_cast<uint32_t>(first.size()));
  // The first stream is abandoned unflushed with 4904 bytes in its spill. Constructing again has
  // to drop these and the full buffer, and also change the mode.
  writer.Construct(t.get(), kPartRecordText, kLZSeeded, seed.text.data(), seed.compressed.data(),
                   seed.size(), scratch.get());
  EXPECT_EQ(writer.Spilled(), 0u);
  // 5000 bytes spill once more, so the second stream needs a working spill of its own and not just
  // an emptied buffer.
  writer.Write(second.data(), static_cast<uint32_t>(second.size()));
  writer.Flush(plat::kDclAscii);
  EXPECT_TRUE(Read({writer.getHandle(), kLZSeeded}) == second);
}

// The marker is settled by the first byte anywhere in the output that
// leaves the compressed seed: a seed whose compressed form differs early
// (made by another kit, or with another type) still gives a stream that
// reads back, stored seeded while the marker fits and plain imploded when
// it does not.
TEST_F(LZStream, TheMarkerCoversTheWholeOverlapWithTheSeed) {
  const uint16_t length = seed.size();
  // Changing byte p of the compressed seed makes the output part from it at p, so the marker
  // becomes length - p. At length - 254 that is 254, which still fits; at length - 255 it is 255,
  // which is reserved, so the stream falls back to mode 1.
  const struct {
    const char* name;
    size_t changed;  // byte of the compressed seed changed
    uint16_t mode;   // mode the stream is stored in
    int marker;      // its first byte, when seeded
  } cases[] = {
      {"header", 0, kLZImplode, 0},
      {"early", 10, kLZImplode, 0},
      {"middle", length / 2u, kLZImplode, 0},
      {"the largest marker", length - 254u, kLZSeeded, 254},
      {"one past it", length - 255u, kLZImplode, 0},
      {"60 before the end", length - 60u, kLZSeeded, 60},
  };
  const Bytes data = MakeText(1500, 71);
  // Past the buffer: a stream that falls back reads its spill again.
  const Bytes longer = MakeText(9000, 72);
  for (const auto& c : cases) {
    for (const Bytes* in : {&data, &longer}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(in->size()) + " bytes");
      Bytes other = seed.compressed;
      // XOR with a nonzero value is certain to change the byte. The seed text stays as it was, so
      // the compressor's output is the usual one and differs from this form first at the changed
      // byte.
      other[c.changed] ^= 0x5A;
      const auto stored = Write(*in, kLZSeeded, plat::kDclAscii, 0, &other);
      EXPECT_EQ(stored.mode, c.mode);
      const Bytes bytes = StoredBytes(stored.handle);
      if (c.mode == kLZSeeded) {
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], c.marker);
      } else {
        // A fallback has to start over without the seed and leave nothing of the abandoned pass in
        // the blob, hence the comparison with an implode of the data alone.
        EXPECT_TRUE(bytes == lz_test::Implode(*in, plat::kDclAscii)) << "the data alone";
      }
      // Reading works with the altered form because the changed byte is the first one not left
      // out: the reader takes only the bytes before it from the seed and the rest from the blob.
      EXPECT_TRUE(Read(stored, 1000, &other) == *in);
    }
  }

  // The binary type leaves the text seed at its first byte.
  const auto binary = Write(data, kLZSeeded, plat::kDclBinary);
  EXPECT_EQ(binary.mode, kLZImplode);
  EXPECT_TRUE(Read(binary) == data);
}

// The writer leaves out all the output that equals the compressed seed; a
// reader rebuilds the stream from the marker alone, so a stream that leaves
// out less (a writer that keeps one byte of the seed more, say) reads back
// the same, whatever marker up to the largest it was stored with.
TEST_F(LZStream, AnyMarkerThatLeavesOutOnlySeedBytesReadsBack) {
  const size_t length = seed.size();
  for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{2048}, size_t{4097}, size_t{9000}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const Bytes data = MakeText(n, 131);
    // The same input a seeded pass compresses, the seed text followed by the data, so the expected
    // blob can be built without the writer.
    Bytes input = seed.text;
    input.insert(input.end(), data.begin(), data.end());
    const Bytes output = lz_test::Implode(input, plat::kDclAscii);
    size_t same = 0;
    while (same < length && same < output.size() && output[same] == seed.compressed[same]) ++same;

    // If the output shares all but the last 2 bytes of the compressed seed, same is length - 2 and
    // the marker 2; the stored bytes then start where the two part.
    Bytes ours{static_cast<uint8_t>(length - same)};
    ours.insert(ours.end(), output.begin() + static_cast<long>(same), output.end());
    EXPECT_TRUE(StoredBytes(Write(data, kLZSeeded).handle) == ours) << "all the overlap left out";

    // Starts at the smallest marker the overlap allows. A smaller one would have the reader take
    // seed bytes that differ from the output.
    for (size_t marker = length - same; marker <= std::min<size_t>(kLZMaxMarker, length);
         ++marker) {
      Bytes stored{static_cast<uint8_t>(marker)};
      // Raising the marker by one stores one more byte of the output, and that byte equals the
      // seed byte it replaces, so the reader joins the same stream each time.
      stored.insert(stored.end(), output.begin() + static_cast<long>(length - marker),
                    output.end());
      EXPECT_TRUE(Read({StoreRaw(stored), kLZSeeded}) == data) << "marker " << marker;
    }
  }
}

TEST_F(LZStream, ForwardSeeksCrossTheBufferAndTheSpill) {
  const Bytes data = MakeText(12000, 81);
  // Seek, then read one byte: the byte at `at` (none at the end).
  const struct {
    uint32_t seek;
    uint32_t skipped;
    size_t at;
  } steps[] = {{100, 100, 100},     {3990, 3990, 4091}, {4, 4, 4096},
               {7000, 7000, 11097}, {5000, 902, 12000}, {1, 0, 12000}};
  for (uint16_t mode : {kLZPlain, kLZImplode, kLZSeeded}) {
    SCOPED_TRACE(mode);
    const auto stored = Write(data, mode);
    CLZUnCompress reader;
    reader.Construct(t.get(), kPartRecordText, stored.handle, mode, seed.compressed.data(),
                     seed.size(), scratch.get());
    for (const auto& s : steps) {
      SCOPED_TRACE(s.seek);
      EXPECT_EQ(reader.SeekForward(s.seek), s.skipped);
      uint8_t b = 0;
      if (s.at < data.size()) {
        ASSERT_EQ(reader.Read(&b, 1), 1u);
        EXPECT_EQ(b, data[s.at]);
      } else {
        EXPECT_EQ(reader.Read(&b, 1), 0u);
      }
    }
  }
}

// A transaction that runs something once, the first time it makes a page:
// as another task would that entered the library while this one waited
// inside a compression's callback.
class CReenteringTransaction : public CMemTransaction {
 public:
  explicit CReenteringTransaction(std::function<void()> during)
      : CMemTransaction(nullptr), m_during(std::move(during)) {
    // Opens a level at once, so a stream can be written to the transaction as soon as it is
    // constructed.
    StartSubTransaction();
  }
  void NewPage(PAGEHANDLE* handle) override {
    // The page is made before the callback runs, so the handle is already filled in when the
    // nested work starts or when the callback raises.
    CMemTransaction::NewPage(handle);
    if (!m_during) return;
    auto during = std::move(m_during);
    // Cleared before the call, so pages made during the callback do not start it again and a
    // callback that raises is not repeated on the next page. The explicit null is needed because a
    // moved-from std::function need not be empty.
    m_during = nullptr;
    during();
  }

 private:
  std::function<void()> m_during;
};

TEST_F(LZStream, ACompressionInsideAnotherWorksInAnAreaOfItsOwn) {
  // The outer data is noise so that it barely shrinks and its output fills pages during the pass;
  // the 7000 inner bytes are enough to spill as well.
  const Bytes outer = MakeRandom(30000, 111), inner = MakeText(7000, 112);
  bool ran = false;
  auto nested = [&] {
    // The nested streams go through the fixture and not through the transaction that called back.
    // If they shared the outer pass's work area they would overwrite its state, and the outer data
    // would no longer read back.
    EXPECT_TRUE(Read(Write(inner, kLZSeeded)) == inner);
    ran = true;
  };
  {
    // Compressed output fills pages of the target while implode runs.
    CReenteringTransaction target(nested);
    CLZCompress writer;
    writer.Construct(&target, kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
    writer.Write(outer.data(), static_cast<uint32_t>(outer.size()));
    writer.Flush(plat::kDclBinary);
    // If no page had been made during the flush, the callback would not have run and the round
    // trip below would show nothing about nesting.
    ASSERT_TRUE(ran);
    CLZUnCompress reader;
    reader.Construct(&target, kPartRecordText, writer.getHandle(), kLZImplode, nullptr, 0,
                     scratch.get());
    Bytes back(outer.size());
    EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(back.size())), outer.size());
    EXPECT_TRUE(back == outer);
  }
  {
    // Decompressed output fills pages of the spill while explode runs.
    const auto stored = Write(outer, kLZImplode, plat::kDclBinary);
    // Still true from the first half, so it has to be reset for the check after the reader's
    // construction to mean anything.
    ran = false;
    // Declared before the reader so that it outlives it: the reader keeps a pointer to it as
    // scratch and frees its spill there when destroyed. Of the 30000 decoded bytes, 25904 go into
    // it.
    CReenteringTransaction spill(nested);
    CLZUnCompress reader;
    reader.Construct(t.get(), kPartRecordText, stored.handle, kLZImplode, nullptr, 0, &spill);
    ASSERT_TRUE(ran);
    Bytes back(outer.size());
    EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(back.size())), outer.size());
    EXPECT_TRUE(back == outer);
  }
}

// A flush that fails once its output has begun to fill the blob is not run
// again over that output: the retry, and any write, is refused.
TEST_F(LZStream, AFlushThatFailedPartWayIsNotRunAgain) {
  const Bytes text = MakeRandom(30000, 113);
  // Raises at position 1 when the target makes its first page, which is after the output has begun
  // to go into the blob.
  CReenteringTransaction target([] { CException::Throw(1, false, 1, 6804); });
  CLZCompress writer;
  writer.Construct(&target, kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
  writer.Write(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(Raised([&] { writer.Flush(plat::kDclBinary); }).GetPosition(), 1);
  // The callback is used up by now, so these failures come from the stream's own refusal. Two
  // attempts show that a refused flush does not clear the state that caused it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const CException again = Raised([&] { writer.Flush(plat::kDclBinary); });
    EXPECT_EQ(again.GetType(), 1);
    EXPECT_EQ(again.GetPosition(), kPlaceLZFlushAgain);
  }
  EXPECT_EQ(Raised([&] { writer.Write("x", 1); }).GetPosition(), kPlaceLZFlushAgain);
  // A new stream on the same writer starts clean.
  writer.Construct(t.get(), kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
  writer.Write(text.data(), static_cast<uint32_t>(text.size()));
  writer.Flush(plat::kDclBinary);
  CLZUnCompress reader;
  reader.Construct(t.get(), kPartRecordText, writer.getHandle(), kLZImplode, nullptr, 0,
                   scratch.get());
  Bytes back(text.size() + 1);
  EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(back.size())), text.size());
  back.resize(text.size());
  EXPECT_TRUE(back == text);
}

TEST_F(LZStream, WrongArgumentsAreRefused) {
  CLZCompress writer;
  EXPECT_EQ(Raised([&] {
              writer.Construct(t.get(), kPartRecordText, 3, nullptr, nullptr, 0, scratch.get());
            }).GetPosition(),
            kPlaceLZMode);
  EXPECT_EQ(Raised([&] {
              // Mode 2 needs the seed text as well as its compressed form, so a null text is
              // refused even though the compressed form is given.
              writer.Construct(t.get(), kPartRecordText, kLZSeeded, nullptr, seed.compressed.data(),
                               seed.size(), scratch.get());
            }).GetPosition(),
            kPlaceLZSeed);
  writer.Construct(t.get(), kPartRecordText, kLZImplode, nullptr, nullptr, 0, scratch.get());
  writer.Write("abc", 3);
  // An unknown type is refused before any output exists, so the stream does not count as failed
  // part of the way, and the flush after this one, with a valid type, still stores the data.
  EXPECT_EQ(Raised([&] { writer.Flush(7); }).GetPosition(), kPlaceLZCompress);
  writer.Flush(plat::kDclAscii);
  // Once a flush has succeeded the stream is closed to writes, and this is told apart from a
  // failed flush by its place, kPlaceLZWrite.
  const CException late = Raised([&] { writer.Write("d", 1); });
  EXPECT_EQ(late.GetType(), 1);
  EXPECT_EQ(late.GetPosition(), kPlaceLZWrite);

  CLZUnCompress reader;
  EXPECT_EQ(Raised([&] {
              reader.Construct(t.get(), kPartRecordText, writer.getHandle(), 9, nullptr, 0,
                               scratch.get());
            }).GetPosition(),
            kPlaceLZMode);
  EXPECT_EQ(Raised([&] {
              reader.Construct(t.get(), kPartRecordText, writer.getHandle(), kLZSeeded, nullptr,
                               seed.size(), scratch.get());
            }).GetPosition(),
            kPlaceLZSeed);
}

TEST_F(LZStream, DamagedStreamsRaiseInsteadOfReading) {
  // 6000 bytes reach 1904 past the buffer, so a stream damaged only near its end fails after the
  // reader has already begun to spill.
  const Bytes data = MakeText(6000, 91);
  const Bytes imploded = lz_test::Implode(data, plat::kDclAscii);
  const Bytes seeded = StoredBytes(Write(data, kLZSeeded).handle);
  // Intact in itself but decoding to 100 bytes. Read in mode 2 with a compressed seed of length 0
  // it has no marker to check, and it fails because fewer than the 2048 seed bytes come out.
  const Bytes small = lz_test::Implode(MakeText(100, 1), plat::kDclAscii);
  auto cut = [](const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
  };
  // Takes its bytes by value, so each case changes a copy. In a seeded stream byte 0 is the
  // marker, and that is the byte the cases replace.
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  const struct {
    const char* name;
    Bytes stored;
    uint16_t mode;
    uint16_t seedSize;  // of the reader's compressed seed (0: all of it)
    uint16_t place;
  } cases[] = {
      {"empty, imploded", {}, kLZImplode, 0, kPlaceLZDecompress},
      {"no stream header", {0x07, 0x09, 0x00}, kLZImplode, 0, kPlaceLZDecompress},
      {"cut short", cut(imploded, imploded.size() / 2), kLZImplode, 0, kPlaceLZDecompress},
      {"without its last byte", cut(imploded, imploded.size() - 1), kLZImplode, 0,
       kPlaceLZDecompress},
      {"empty, seeded", {}, kLZSeeded, 0, kPlaceLZMarker},
      {"marker 255", with(seeded, 0, 255), kLZSeeded, 0, kPlaceLZMarker},
      {"marker past the seed", with(seeded, 0, 11), kLZSeeded, 10, kPlaceLZMarker},
      {"seeded cut short", cut(seeded, seeded.size() / 3), kLZSeeded, 0, kPlaceLZDecompress},
      {"seeded, without a seed", small, kLZSeeded, 0xFFFF, kPlaceLZShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VHANDLE h = StoreRaw(c.stored);
    // The field has two special values: 0 stands for the full length and 0xFFFF for a length of 0.
    // Other values are used as they are, such as 10, which a marker of 11 exceeds.
    const uint16_t size = c.seedSize == 0 ? seed.size() : c.seedSize == 0xFFFF ? 0 : c.seedSize;
    const uint32_t before = PagesInUse();
    // Declared outside the lambda so that it is still alive at the last page count: the failed
    // Construct has to free the spill itself and cannot leave it to the destructor.
    CLZUnCompress reader;
    const CException e = Raised([&] {
      reader.Construct(t.get(), kPartRecordText, h, c.mode, seed.compressed.data(), size,
                       scratch.get());
    });
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    EXPECT_EQ(PagesInUse(), before) << "what was spilled is gone";
  }
}

}  // namespace
