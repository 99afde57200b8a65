// Writing a fuzz target's seed files: each seed is one file in the folder a
// seed generator is given, named after what it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seeds {

// The folder seeds go to; remembers whether every write succeeded.
class CFolder {
 public:
  explicit CFolder(std::string dir) : m_dir(std::move(dir)) {}

  // Writes `bytes` as the seed `name`.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = m_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      m_ok = false;
      return;
    }
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    m_ok &= std::fclose(f) == 0 && written;
  }
  // Writes `selector` followed by `stream`: the first byte of an input tells
  // most targets how to read the rest.
  void Put(const std::string& name, uint8_t selector, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> bytes{selector};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    Put(name, bytes);
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_dir;
  bool m_ok = true;
};

// The main program of a seed generator: `make(folder)` writes the seeds into
// the folder named by the one argument and answers false when it could not
// make them. Exit status 0 when every seed was written.
template <typename F>
int Main(int argc, char** argv, F make) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc != 2 || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s <seed folder>\nWrites a fuzz target's seed files into the folder.\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  CFolder folder(argv[1]);
  if (!make(folder)) return 1;
  return folder.ok() ? 0 : 1;
}

}  // namespace seeds
