// Interoperability with StormLib, an independent implementation of the same
// stream format: each side decodes what the other encodes, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/dcl/dcl.h"
#include "platform/dcl/dcl_stormlib.h"
#include "platform/dcl/dcl_test_util.h"

namespace plat {
namespace {

using dcltest::Bytes;
using dcltest::Explode;
using dcltest::Implode;
using dcltest::MakeRandom;
using dcltest::MakeText;
using dcltest::StormExplode;
using dcltest::StormImplode;
using dcltest::Work;

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> Inputs() {
  Bytes mixed = MakeText(20000, 71);
  const Bytes noise = MakeRandom(3000, 72);
  mixed.insert(mixed.begin() + 7000, noise.begin(), noise.end());
  return {
      {"one byte", {0x7E}},
      {"text 100", MakeText(100, 73)},
      {"text 1500", MakeText(1500, 74)},
      {"text 2500", MakeText(2500, 79)},
      {"text 4096", MakeText(4096, 75)},
      {"text 4097", MakeText(4097, 76)},
      {"text 200000", MakeText(200000, 77)},
      {"repetitive", Bytes(50000, 'x')},
      {"random", MakeRandom(10000, 78)},
      {"text with noise", mixed},
  };
}

TEST(DclInterop, StormLibExplodesOurStreams) {
  Work work;
  for (const Input& in : Inputs()) {
    for (uint32_t type : {kDclBinary, kDclAscii}) {
      for (uint32_t dict : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(std::string(in.name) + " type " + std::to_string(type) + " dict " +
                     std::to_string(dict));
        const auto packed = Implode(work, in.data, type, dict);
        ASSERT_EQ(packed.rc, kDclOk);
        EXPECT_TRUE(StormExplode(packed.out, in.data.size()) == in.data);
      }
    }
  }
}

TEST(DclInterop, WeExplodeStormLibStreams) {
  Work work;
  for (const Input& in : Inputs()) {
    SCOPED_TRACE(in.name);
    const Bytes packed = StormImplode(in.data);
    ASSERT_FALSE(packed.empty());
    const auto unpacked = Explode(work, packed);
    ASSERT_EQ(unpacked.rc, kDclOk);
    EXPECT_TRUE(unpacked.out == in.data);
  }
}

}  // namespace
}  // namespace plat
