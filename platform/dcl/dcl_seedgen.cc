// Writes the seed corpus of dcl_explode_fuzz: streams our implode makes of
// text, noise and runs, in both literal modes and every dictionary size, and
// the streams StormLib, an independent implementation, makes of the same
// inputs. Each seed starts with the byte that tells the target how to hand
// the stream on.
#include <StormLib.h>

#include <cstdio>
#include <string>

#include "platform/dcl/dcl_test_util.h"
#include "tools/seedfile.h"

using plat::dcltest::Bytes;

namespace {

Bytes StormImplode(const Bytes& in) {
  Bytes out(in.size() * 2 + 64);
  int size = static_cast<int>(out.size());
  if (SCompImplode(out.data(), &size, const_cast<uint8_t*>(in.data()),
                   static_cast<int>(in.size())) == 0)
    return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct Input {
    const char* name;
    Bytes data;
  };
  Bytes mixed = plat::dcltest::MakeText(1500, 11);
  const Bytes noise = plat::dcltest::MakeRandom(300, 12);
  mixed.insert(mixed.begin() + 700, noise.begin(), noise.end());
  const Input inputs[] = {
      {"byte", {0x41}},
      {"text", plat::dcltest::MakeText(600, 13)},
      {"longtext", plat::dcltest::MakeText(5000, 14)},
      {"noise", plat::dcltest::MakeRandom(400, 15)},
      {"run", Bytes(3000, 'x')},
      {"mixed", mixed},
  };
  plat::dcltest::Work work;
  bool ok = true;
  // Selectors: whole input at once, and pieces of 1, 7 and 200 bytes.
  const uint8_t selectors[] = {0, 1, 7, 200};
  unsigned n = 0;
  for (const Input& in : inputs) {
    for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
      for (uint32_t dict : {1024u, 2048u, 4096u}) {
        const auto packed = plat::dcltest::Implode(work, in.data, type, dict);
        if (packed.rc != plat::kDclOk) return 1;
        const std::string name = std::string("ours-") + in.name +
                                 (type == plat::kDclAscii ? "-ascii-" : "-binary-") +
                                 std::to_string(dict);
        ok &= seeds::Write(dir, name, seeds::Selected(selectors[n++ % 4], packed.out));
      }
    }
    const Bytes storm = StormImplode(in.data);
    if (storm.empty()) return 1;
    ok &= seeds::Write(dir, std::string("stormlib-") + in.name,
                       seeds::Selected(selectors[n++ % 4], storm));
  }
  return ok ? 0 : 1;
}
