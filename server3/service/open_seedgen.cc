// Writes the seeds of the corpus-opening fuzz target into the folder given:
// a minimal corpus of every version, two sample corpora, and the sample of
// version 16 with flipped bytes in its users, tree and record pages and
// cut in half (the mutations reach the other variants from these).
#include <cstdio>
#include <set>
#include <string>

#include "server3/fixture/minimal.h"

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc != 2 || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s FOLDER\nWrites a fuzz target's seed files into the folder.\n", argv[0]);
    return help ? 0 : 2;
  }
  const std::set<std::string> kept = {
      "minimal-v10-masked",
      "minimal-v14-masked",
      "minimal-v15-negated",
      "minimal-v16-masked",
      "sample-v10-negated",
      "sample-v16-masked",
      "sample-v16-masked: flipped users page",
      "sample-v16-masked: flipped leaf page",
      "sample-v16-masked: flipped record page",
      "sample-v16-masked: cut in half",
  };
  for (const auto& seed : v3fixture::CorpusSeeds()) {
    if (!kept.count(seed.name)) continue;
    std::string name = seed.name;
    for (char& c : name) {
      if (c == ' ' || c == ':') c = '-';
    }
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(seed.image.data(), 1, seed.image.size(), f) != seed.image.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
