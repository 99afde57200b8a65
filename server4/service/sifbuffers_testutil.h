// Record text handed to the readers of stored text as the corpus loads it:
// a list of buffers, freed with the holder.
#pragma once

#include <algorithm>
#include <string>

#include "server4/service/recordtext.h"

namespace corpus_test {

// Record text in buffers of `piece` bytes.
class TextBuffers {
 public:
  explicit TextBuffers(const std::string& bytes, unsigned piece = 1024) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min<size_t>(piece, bytes.size() - at);
      AppendSIFPiece(m_list, bytes.data() + at, static_cast<unsigned>(n), nullptr);
    }
  }
  ~TextBuffers() { FreeSIFBuffers(m_list); }
  TextBuffers(const TextBuffers&) = delete;
  TextBuffers& operator=(const TextBuffers&) = delete;
  TDList<CSIFBuffer>* List() { return &m_list; }

 private:
  TDList<CSIFBuffer> m_list;
};

}  // namespace corpus_test
