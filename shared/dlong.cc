#include "shared/dlong.h"

#include "shared/errors.h"
#include "shared/exception.h"

namespace {

uint64_t Bits(const CDLong& v) { return static_cast<uint64_t>(v.Value()); }

CDLong FromBits(uint64_t bits) { return CDLong::FromValue(static_cast<int64_t>(bits)); }

}  // namespace

uint32_t CUDLong::Add(uint32_t a, uint32_t b, uint32_t* result) {
  *result = a + b;
  return *result < a ? 1 : 0;
}

uint32_t CUDLong::AddCarry(uint32_t a, uint32_t b, uint32_t carry, uint32_t* result) {
  uint32_t sum;
  uint32_t c1 = Add(a, b, &sum);
  uint32_t c2 = Add(sum, carry ? 1 : 0, result);
  return c1 | c2;
}

uint32_t CUDLong::Sub(uint32_t a, uint32_t b, uint32_t* result) {
  *result = a - b;
  return a < b ? 1 : 0;
}

uint32_t CUDLong::SubBorrow(uint32_t a, uint32_t b, uint32_t borrow, uint32_t* result) {
  uint32_t diff;
  uint32_t b1 = Sub(a, b, &diff);
  uint32_t b2 = Sub(diff, borrow ? 1 : 0, result);
  return b1 | b2;
}

int CUDLong::Compare(const CUDLong& a, const CUDLong& b) {
  if (a.m_high != b.m_high) return a.m_high < b.m_high ? -1 : 1;
  if (a.m_low != b.m_low) return a.m_low < b.m_low ? -1 : 1;
  return 0;
}

void CUDLong::Add(const CUDLong& a, const CUDLong& b, CUDLong* result) {
  uint32_t low;
  uint32_t carry = Add(a.m_low, b.m_low, &low);
  AddCarry(a.m_high, b.m_high, carry, &result->m_high);
  result->m_low = low;
}

void CUDLong::Sub(const CUDLong& a, const CUDLong& b, CUDLong* result) {
  uint32_t low;
  uint32_t borrow = Sub(a.m_low, b.m_low, &low);
  SubBorrow(a.m_high, b.m_high, borrow, &result->m_high);
  result->m_low = low;
}

void CUDLong::Mul(const CUDLong& a, const CUDLong& b, CUDLong* result) {
  *result = FromValue(a.Value() * b.Value());
}

CUDLong& CUDLong::operator+=(const CUDLong& other) {
  Add(*this, other, this);
  return *this;
}

CUDLong& CUDLong::operator-=(const CUDLong& other) {
  Sub(*this, other, this);
  return *this;
}

CUDLong& CUDLong::operator*=(const CUDLong& other) {
  Mul(*this, other, this);
  return *this;
}

CUDLong& CUDLong::operator<<=(unsigned count) {
  *this = FromValue(count >= 64 ? 0 : Value() << count);
  return *this;
}

int CDLong::Compare(const CDLong& a, const CDLong& b) {
  if (a.m_high != b.m_high) return a.m_high < b.m_high ? -1 : 1;
  if (a.m_low != b.m_low) return a.m_low < b.m_low ? -1 : 1;
  return 0;
}

void CDLong::Add(const CDLong& a, const CDLong& b, CDLong* result) {
  *result = FromBits(Bits(a) + Bits(b));
}

void CDLong::Sub(const CDLong& a, const CDLong& b, CDLong* result) {
  *result = FromBits(Bits(a) - Bits(b));
}

void CDLong::Mul(const CDLong& a, const CDLong& b, CDLong* result) {
  *result = FromBits(Bits(a) * Bits(b));
}

CDLong& CDLong::operator+=(const CDLong& other) {
  Add(*this, other, this);
  return *this;
}

CDLong& CDLong::operator-=(const CDLong& other) {
  Sub(*this, other, this);
  return *this;
}

CDLong& CDLong::operator*=(const CDLong& other) {
  Mul(*this, other, this);
  return *this;
}

CDLong& CDLong::operator<<=(unsigned count) {
  *this = FromBits(count >= 64 ? 0 : Bits(*this) << count);
  return *this;
}

CDLong& CDLong::operator>>=(unsigned count) {
  const int64_t value = Value();
  if (count >= 64) {
    *this = FromValue(value < 0 ? -1 : 0);
  } else {
    // Shift the magnitude bits unsigned and fill with the sign explicitly, so
    // the result does not depend on how the compiler shifts negative values.
    uint64_t bits = Bits(*this) >> count;
    if (value < 0 && count > 0) bits |= ~uint64_t{0} << (64 - count);
    *this = FromBits(bits);
  }
  return *this;
}

CDLong CDLong::operator/(const CDLong& divisor) const {
  const int64_t d = divisor.Value();
  if (d == 0) CException::Throw(1, false, kPlaceDivideByZero, kMsgDivideByZero);
  const int64_t n = Value();
  if (n == INT64_MIN && d == -1) return *this;
  return FromValue(n / d);
}
