// Helpers of the compressed-stream tests: a seed text with its compressed
// form, texts to store, and whole-stream writing and reading through
// CLZCompress and CLZUnCompress. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"
#include "platform/dcl/dcl_test_util.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/lzstream.h"

namespace lz_test {

using Bytes = std::vector<uint8_t>;

// Words of ordinary text, chosen by a simple generator from `seed`.
inline Bytes MakeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "corpus", "record",  "of",     "and",     "heading", "level", "text",
      "a",      "query",  "search",  "index",  "to",      "in",      "field", "style",
      "which",  "page",   "binder",  "with",   "section", "chapter", "note",  "paragraph",
      "Arbor",  "1996",   "table",   "is",     "for",     "each",    "term",  "set"};
  Bytes out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back((x >> 8) % 11 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

inline Bytes MakeRandom(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// Implode of a whole buffer with the compression kit, dictionary 4096.
inline Bytes Implode(const Bytes& in, uint32_t type) {
  plat::dcltest::Work work;
  plat::dcltest::Result r = plat::dcltest::Implode(work, in, type, 4096);
  EXPECT_EQ(r.rc, plat::kDclOk);
  return std::move(r.out);
}

// The seed text and its compressed form as a corpus makes them (text type).
struct Seed {
  Bytes text = MakeText(kLZSeedSize, 2048);
  Bytes compressed = Implode(text, plat::kDclAscii);
  uint16_t size() const { return static_cast<uint16_t>(compressed.size()); }
};

// A memory transaction for the streams and a second one as the scratch
// transaction their spill blobs go into, both at level 1.
class LZFixture : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    scratch = std::make_unique<CMemTransaction>(nullptr);
    scratch->StartSubTransaction();
  }
  void TearDown() override {
    scratch.reset();
    MemFixture::TearDown();
  }

  struct Stored {
    VHANDLE handle;
    uint16_t mode;
  };

  // Writes `data` in pieces of `piece` bytes (0: at once) and flushes with
  // `type`; the seed goes in for mode 2.
  Stored Write(const Bytes& data, uint16_t mode, uint32_t type = plat::kDclAscii,
               size_t piece = 0, const Bytes* compressedSeed = nullptr) {
    const Bytes& cs = compressedSeed ? *compressedSeed : seed.compressed;
    CLZCompress lz;
    lz.Construct(t.get(), kPartRecordText, mode, seed.text.data(), cs.data(),
                 static_cast<uint16_t>(cs.size()), scratch.get());
    for (size_t at = 0; at < data.size();) {
      const size_t n = piece ? std::min(piece, data.size() - at) : data.size() - at;
      lz.Write(data.data() + at, static_cast<uint32_t>(n));
      at += n;
    }
    lz.Flush(type);
    return {lz.getHandle(), lz.GetMode()};
  }

  // Everything a reader gives, in pieces of `piece` bytes.
  Bytes Read(const Stored& s, size_t piece = 1000, const Bytes* compressedSeed = nullptr) {
    const Bytes& cs = compressedSeed ? *compressedSeed : seed.compressed;
    CLZUnCompress lz;
    lz.Construct(t.get(), kPartRecordText, s.handle, s.mode, cs.data(),
                 static_cast<uint16_t>(cs.size()), scratch.get());
    Bytes out;
    std::vector<uint8_t> chunk(piece);
    for (;;) {
      const uint32_t n = lz.Read(chunk.data(), static_cast<uint32_t>(piece));
      out.insert(out.end(), chunk.begin(), chunk.begin() + n);
      if (n < piece) break;
    }
    EXPECT_EQ(lz.Read(chunk.data(), 1), 0u) << "nothing after the end";
    return out;
  }

  // The bytes the blob holds.
  Bytes StoredBytes(const VHANDLE& handle) {
    CReadBlob blob;
    blob.Construct(t.get(), handle, kPartRecordText);
    Bytes out(blob.Size());
    blob._MoveFirst();
    EXPECT_EQ(blob.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
    return out;
  }

  // A blob holding exactly these bytes.
  VHANDLE StoreRaw(const Bytes& bytes) {
    CReadWriteBlob blob;
    blob.Construct(t.get(), kPartRecordText);
    blob.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    blob.Flush();
    return blob.getHandle();
  }

  Seed seed;
  std::unique_ptr<CMemTransaction> scratch;
};

}  // namespace lz_test
