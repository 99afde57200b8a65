// Writes the seeds of the record-content fuzz target into the folder it is
// given: content of every element kind, notes, fields and hits, under each
// selection, in the input layout of aifconvert_fuzz.cc.
#include <cstdio>
#include <string>
#include <vector>

#include "server3/service/aifconvert_testutil.h"

namespace {

using namespace aiftest;

// Selection, piece, window, table seed, hit items, content. The seed bytes
// 0, 0, 0, 1 keep the plain table; 0, 0, 0, 2 draw one.
Bytes Seed(int selection, int piece, int window, const Bytes& hits, int count, const Bytes& content,
           int table = 1) {
  return B({selection, piece, window, 0, 0, 0, table, count}) + hits + content;
}
// A hit item: operator, field index and kind, text.
Bytes Item(int op, int which, const std::string& text) {
  return B({op, which, static_cast<int>(text.size())}) + S(text);
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc != 2 || help) {
    fprintf(help ? stdout : stderr,
            "usage: %s folder\nWrites a fuzz target's seed files into the folder.\n", argv[0]);
    return help ? 0 : 2;
  }
  const Bytes note =
      El(21, 10, {}) + B({1, 2, 3, 4, 0, 0, 1, 7}) + S("note cat") + B({11, 0, 0, 0, 0});
  const Bytes popup =
      El(22, 4, {}) + U32(5) + B({1, 2, 3, 4, 0, 0, 0}) + S("pop") + B({11, 0, 0, 0});
  const Bytes elements = El(20, 1, B({1})) + El(20, 9, B({7, 1, 2})) +
                         El(20, 11, Colour(1, 2, 3, 0)) + El(20, 14, S("comment")) +
                         El(21, 8, U16(10) + B({1})) + El(21, 9, Bytes(24, 1)) +
                         El(22, 1, U32(1) + U32(0) + U32(9)) + El(22, 0, {}) +
                         El(22, 2, U32(2) + U32(7) + B({1}) + S("q")) +
                         El(22, 3, U32(3) + U32(7) + S("a") + B({0}) + S("b") + B({0, 1})) +
                         El(23, 0, Bytes(36, 2)) + El(23, 1, B({3}));
  const Bytes text = B({0}) + S("Head") + B({0}) + S("a big cat ") + Fld(0, 200) + S("sat on") +
                     Fld(1, 200) + S(" the ") + Fld(0, 300) + S("42") + Fld(1, 300) + B({9}) +
                     Fld(0, kDestination) + S("12") + Fld(1, kDestination) + Fld(0, kHidden4) +
                     S("cat") + Fld(1, kHidden4) + S(" mat") + B({8, 10});
  const Bytes hits = Item(0, 0, "cat") + Item(0, 2, "40") + Item(2, 16, "big cat") +
                     Item(0x80, 24, "at") + Item(0, 9, "") + Item(0, 1, "s*");
  const std::vector<Bytes> seeds = {
      Seed(0, 255, 3, {}, 0, End()),
      Seed(0, 255, 3, hits, 6, text + elements + note + popup + End()),
      Seed(1, 255, 3, hits, 6, text + End()),
      Seed(2, 2, 2, hits, 6, text + note + End()),
      Seed(3, 1, 1, hits, 6, text + popup + End()),
      Seed(3, 0, 0, hits, 6, text),
      Seed(0, 255, 5, hits, 3, elements + B({0x81, 0x02}) + End()),
      Seed(3, 255, 2, hits, 6, text + End(), 2),
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    fclose(f);
  }
  return 0;
}
