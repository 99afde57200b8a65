// CUDLong and CDLong: unsigned and signed 64-bit integers kept as two 32-bit
// halves, for file offsets, sizes and counters. Plain values: copy freely;
// arithmetic wraps modulo 2^64 and no operation allocates.
#pragma once

#include <cstdint>

class CUDLong {
 public:
  CUDLong() : m_low(0), m_high(0) {}
  CUDLong(uint32_t low, uint32_t high) : m_low(low), m_high(high) {}
  CUDLong(uint32_t value) : m_low(value), m_high(0) {}  // NOLINT: implicit like a number
  CUDLong(const CUDLong&) = default;
  CUDLong& operator=(const CUDLong&) = default;
  CUDLong& operator=(uint32_t value) {
    m_low = value;
    m_high = 0;
    return *this;
  }

  // The whole value as one native number, for the system calls.
  static CUDLong FromValue(uint64_t value) {
    return CUDLong(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
  }
  uint64_t Value() const { return static_cast<uint64_t>(m_high) << 32 | m_low; }

  uint32_t Low() const { return m_low; }
  uint32_t High() const { return m_high; }
  uint32_t UHigh() const { return m_high; }

  CUDLong& operator+=(const CUDLong& other);
  CUDLong& operator-=(const CUDLong& other);
  CUDLong& operator*=(const CUDLong& other);
  CUDLong& operator<<=(unsigned count);
  CUDLong operator+(const CUDLong& other) const { return CUDLong(*this) += other; }
  CUDLong operator-(const CUDLong& other) const { return CUDLong(*this) -= other; }
  CUDLong operator~() const { return CUDLong(~m_low, ~m_high); }

  bool operator==(const CUDLong& other) const {
    return m_low == other.m_low && m_high == other.m_high;
  }
  bool operator!=(const CUDLong& other) const { return !(*this == other); }
  bool operator<(const CUDLong& other) const { return Compare(*this, other) < 0; }
  bool operator>=(const CUDLong& other) const { return Compare(*this, other) >= 0; }

  // -1, 0 or 1: high halves first, then low halves, unsigned.
  static int Compare(const CUDLong& a, const CUDLong& b);
  static void Add(const CUDLong& a, const CUDLong& b, CUDLong* result);
  static void Sub(const CUDLong& a, const CUDLong& b, CUDLong* result);
  static void Mul(const CUDLong& a, const CUDLong& b, CUDLong* result);
  // Arithmetic on 32-bit halves; the result is the carry or borrow (0 or 1).
  static uint32_t Add(uint32_t a, uint32_t b, uint32_t* result);
  static uint32_t AddCarry(uint32_t a, uint32_t b, uint32_t carry, uint32_t* result);
  static uint32_t Sub(uint32_t a, uint32_t b, uint32_t* result);
  static uint32_t SubBorrow(uint32_t a, uint32_t b, uint32_t borrow, uint32_t* result);

 private:
  uint32_t m_low;
  uint32_t m_high;
};

class CDLong {
 public:
  CDLong() : m_low(0), m_high(0) {}
  CDLong(uint32_t low, int32_t high) : m_low(low), m_high(high) {}
  CDLong(int32_t value)  // NOLINT: implicit like a number; sign-extended
      : m_low(static_cast<uint32_t>(value)), m_high(value < 0 ? -1 : 0) {}
  CDLong(const CDLong&) = default;
  CDLong& operator=(const CDLong&) = default;
  CDLong& operator=(int32_t value) { return *this = CDLong(value); }

  static CDLong FromValue(int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    return CDLong(static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32));
  }
  int64_t Value() const {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(m_high)) << 32 |
                                m_low);
  }

  uint32_t Low() const { return m_low; }
  int32_t High() const { return m_high; }
  uint32_t UHigh() const { return static_cast<uint32_t>(m_high); }

  CDLong& operator+=(const CDLong& other);
  CDLong& operator-=(const CDLong& other);
  CDLong& operator*=(const CDLong& other);
  CDLong& operator<<=(unsigned count);
  // Arithmetic: the sign fills the vacated bits.
  CDLong& operator>>=(unsigned count);
  CDLong& operator|=(const CDLong& other) {
    m_low |= other.m_low;
    m_high |= other.m_high;
    return *this;
  }
  CDLong operator+(const CDLong& other) const { return CDLong(*this) += other; }
  CDLong operator-(const CDLong& other) const { return CDLong(*this) -= other; }
  // Signed division, truncating toward zero. Dividing by zero raises code 1
  // with message 190; the one overflowing case (-2^63 / -1) wraps to -2^63.
  CDLong operator/(const CDLong& divisor) const;
  CDLong operator~() const { return CDLong(~m_low, ~m_high); }

  bool operator==(const CDLong& other) const {
    return m_low == other.m_low && m_high == other.m_high;
  }
  bool operator!=(const CDLong& other) const { return !(*this == other); }
  bool operator<(const CDLong& other) const { return Compare(*this, other) < 0; }
  bool operator>=(const CDLong& other) const { return Compare(*this, other) >= 0; }

  // -1, 0 or 1: high halves signed, then low halves unsigned.
  static int Compare(const CDLong& a, const CDLong& b);
  static void Add(const CDLong& a, const CDLong& b, CDLong* result);
  static void Sub(const CDLong& a, const CDLong& b, CDLong* result);
  static void Mul(const CDLong& a, const CDLong& b, CDLong* result);
  static uint32_t Add(uint32_t a, uint32_t b, uint32_t* result) {
    return CUDLong::Add(a, b, result);
  }
  static uint32_t AddCarry(uint32_t a, uint32_t b, uint32_t carry, uint32_t* result) {
    return CUDLong::AddCarry(a, b, carry, result);
  }
  static uint32_t Sub(uint32_t a, uint32_t b, uint32_t* result) {
    return CUDLong::Sub(a, b, result);
  }
  static uint32_t SubBorrow(uint32_t a, uint32_t b, uint32_t borrow, uint32_t* result) {
    return CUDLong::SubBorrow(a, b, borrow, result);
  }

 private:
  uint32_t m_low;
  int32_t m_high;
};
