// Writing a fuzz target's seed files: each seed is one file in the folder a
// seed generator is given, named after what it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seeds {

// Writes `bytes` to `dir`/`name`; false (with a message) when that fails.
inline bool Write(const std::string& dir, const std::string& name,
                  const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `selector` followed by `stream`: the first byte of an input tells most
// targets how to read the rest.
inline std::vector<uint8_t> Selected(uint8_t selector, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out{selector};
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace seeds
