/*
 * Collects bytes and length-prefixed names in a buffer that starts as the object's own array and,
 * in the expandable writer, moves to the heap. Write and WriteByte call Overflow for bytes that do
 * not fit: the base drops them, the derived writer grows through Expand and then appends. A
 * pointer from Data() does not outlive a growth.
 */
#include "common/fltwrite.h"

#include <cstring>

namespace {

size_t BoundedLength(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

}  // namespace

FltWrite::FltWrite(int16_t* ownerError, FWTYPE type)
    : m_wType(type), m_pBuffer(m_inline), m_pOwnerError(ownerError) {}

FltWrite::~FltWrite() = default;

void FltWrite::WriteToken(TFCODE, const void*, uintptr_t) {}

void FltWrite::Overflow(const void*, uint32_t) {}

void FltWrite::Append(const void* data, uint32_t count) {
  // Checks neither the switch nor the room: the caller must ensure m_wUsed + count <= m_wCapacity,
  // which also keeps the 16-bit sum from wrapping.
  std::memcpy(m_pBuffer + m_wUsed, data, count);
  m_wUsed = static_cast<uint16_t>(m_wUsed + count);
}

void FltWrite::WriteName(const char* text) {
  if (!text) return;
  Write(text, static_cast<uint32_t>(BoundedLength(text, 127)));
}

void FltWrite::WriteNameWithLen(const char* text) {
  const size_t n = text ? BoundedLength(text, 127) : 0;
  WriteByte(static_cast<uint8_t>(n));
  if (n) Write(text, static_cast<uint32_t>(n));
}

void FltWrite::WriteUCLWithLen(const char* text) {
  const size_t n = text ? BoundedLength(text, 511) : 0;
  const uint8_t count[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  Write(count, 2);
  if (n) Write(text, static_cast<uint32_t>(n));
}

FltWriteExpandable::~FltWriteExpandable() {
  HpFree(m_pGrown);
  m_pGrown = nullptr;
}

int16_t FltWriteExpandable::Expand(uint32_t size) {
  if (m_wCapacity >= size) return 0;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  // Above 61,445 bytes the spare 4090 would pass the maximum, so only size + 1 is tried.
  if (size <= kMaxBuffer - kInlineSize) {
    capacity = size + kInlineSize;
    buffer = static_cast<uint8_t*>(HpAlloc(nullptr, capacity, kHeapReturnNull));
  }
  if (!buffer && size < kMaxBuffer) {
    capacity = size + 1;
    buffer = static_cast<uint8_t*>(HpAlloc(nullptr, capacity, kHeapReturnNull));
  }
  if (!buffer) return CRPFLT_ERR_NOMEMORY;
  // Copied before the old block is freed, because m_pBuffer points into it from the second growth
  // on.
  std::memcpy(buffer, m_pBuffer, m_wUsed);
  HpFree(m_pGrown);
  m_pGrown = buffer;
  m_pBuffer = buffer;
  m_wCapacity = static_cast<uint16_t>(capacity);
  return 0;
}

void FltWriteExpandable::Overflow(const void* data, uint32_t count) {
  // The total is computed wide: past 65,535 it is refused, never wrapped.
  const uint64_t total = static_cast<uint64_t>(m_wUsed) + count;
  if (total > kMaxBuffer || Expand(static_cast<uint32_t>(total)) != 0) {
    ReportError(CRPFLT_ERR_NOMEMORY);
    return;
  }
  if (m_wState) Append(data, count);
}
