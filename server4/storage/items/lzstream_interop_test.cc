// Streams written by our compressor decode with StormLib's explode, an
// independent implementation of the same format: mode 1 as stored, mode 2
// once the left-out part of the compressed seed is put back before the
// stored bytes after the marker and the seed's 2048 bytes are dropped.
#include <gtest/gtest.h>

#include <string>

#include "platform/dcl/dcl_stormlib.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/lzstream_testutil.h"

namespace {

using lz_test::Bytes;
using lz_test::MakeRandom;
using lz_test::MakeText;

class LZStreamInterop : public lz_test::LZFixture {};

TEST_F(LZStreamInterop, StormLibExplodesWhatWeStore) {
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"one byte", {'a'}},          {"text 300", MakeText(300, 1)},
      {"text 2047", MakeText(2047, 2)}, {"text 4096", MakeText(4096, 3)},
      {"text 4097", MakeText(4097, 4)}, {"text 60000", MakeText(60000, 5)},
      {"noise 5000", MakeRandom(5000, 6)},
  };
  for (const auto& in : inputs) {
    for (uint16_t mode : {kLZImplode, kLZSeeded}) {
      for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
        SCOPED_TRACE(std::string(in.name) + " mode " + std::to_string(mode) + " type " +
                     std::to_string(type));
        const auto stored = Write(in.data, mode, type);
        Bytes stream = StoredBytes(stored.handle);
        if (stored.mode == kLZSeeded) {
          ASSERT_FALSE(stream.empty());
          const size_t kept = seed.compressed.size() - stream[0];
          stream.erase(stream.begin());
          stream.insert(stream.begin(), seed.compressed.begin(),
                        seed.compressed.begin() + static_cast<long>(kept));
        }
        const size_t skip = stored.mode == kLZSeeded ? kLZSeedSize : 0;
        Bytes out = plat::dcltest::StormExplode(stream, in.data.size() + skip);
        ASSERT_EQ(out.size(), in.data.size() + skip);
        out.erase(out.begin(), out.begin() + static_cast<long>(skip));
        EXPECT_TRUE(out == in.data);
      }
    }
  }
}

}  // namespace
