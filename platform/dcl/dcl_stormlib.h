// Whole-buffer implode and explode through StormLib, an independent
// implementation of the same stream format, for the interoperability tests
// and the seed generator. An empty result means StormLib refused.
#pragma once

#include <StormLib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plat::dcltest {

inline std::vector<uint8_t> StormImplode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() * 2 + 64);
  int size = static_cast<int>(out.size());
  if (SCompImplode(out.data(), &size, const_cast<uint8_t*>(in.data()),
                   static_cast<int>(in.size())) == 0)
    return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

// StormLib expands into a buffer at least as large as its input.
inline std::vector<uint8_t> StormExplode(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(std::max(expected, stream.size()) + 16);
  int size = static_cast<int>(out.size());
  if (SCompExplode(out.data(), &size, const_cast<uint8_t*>(stream.data()),
                   static_cast<int>(stream.size())) == 0)
    return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

}  // namespace plat::dcltest
