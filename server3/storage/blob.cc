#include "server3/storage/blob.h"

#include <algorithm>
#include <cstring>

namespace v3 {

void CReadBlob::Construct(Transaction* transaction, VHandle handle, uint16_t partition) {
  m_handle = handle;
  m_partition = partition;
  m_position = 0;
  m_fragments.clear();
  m_bytes = handle.page ? RecordReader(*transaction).Read(handle, &m_fragments) : std::vector<uint8_t>();
  if (m_fragments.empty()) m_fragments.push_back(m_bytes.size());
}

uint16_t CReadBlob::State() const {
  uint16_t state = 0;
  if (m_position <= m_fragments.front() && (m_position < m_fragments.front() || m_fragments.size() == 1))
    state |= kAtFirst;
  if (m_position >= m_bytes.size()) state |= kAtEnd;
  return state;
}

uint16_t CReadBlob::Read(void* buffer, uint16_t length) {
  const auto n = static_cast<uint16_t>(std::min<size_t>(length, m_bytes.size() - m_position));
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

uint32_t CReadBlob::SeekForward(uint32_t count) {
  const auto n = static_cast<uint32_t>(std::min<size_t>(count, m_bytes.size() - m_position));
  m_position += n;
  return n;
}

uint32_t CReadBlob::SeekBackward(uint32_t count) {
  const uint32_t n = std::min(count, m_position);
  m_position -= n;
  return n;
}

}  // namespace v3
