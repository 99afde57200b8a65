// Writes the seed corpus of dcl_explode_fuzz: streams our implode makes of
// text, noise and runs, in both literal modes and every dictionary size, and
// the streams StormLib, an independent implementation, makes of the same
// inputs. Each seed starts with the byte that tells the target how to hand
// the stream on.
#include <cstdio>
#include <string>

#include "platform/dcl/dcl_stormlib.h"
#include "platform/dcl/dcl_test_util.h"
#include "tools/seedfile.h"

using plat::dcltest::Bytes;

using plat::dcltest::StormImplode;

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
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
    // Selectors: whole input at once, and pieces of 1, 7 and 200 bytes.
    const uint8_t selectors[] = {0, 1, 7, 200};
    unsigned n = 0;
    for (const Input& in : inputs) {
      for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
        for (uint32_t dict : {1024u, 2048u, 4096u}) {
          const auto packed = plat::dcltest::Implode(work, in.data, type, dict);
          if (packed.rc != plat::kDclOk) return false;
          folder.Put(std::string("ours-") + in.name +
                         (type == plat::kDclAscii ? "-ascii-" : "-binary-") + std::to_string(dict),
                     selectors[n++ % 4], packed.out);
        }
      }
      const Bytes storm = StormImplode(in.data);
      if (storm.empty()) return false;
      folder.Put(std::string("stormlib-") + in.name, selectors[n++ % 4], storm);
    }
    return true;
  });
}
