#include "crpmgr/codec/compactid.h"

#include <cstring>

namespace {

using u128 = unsigned __int128;

// Digits are base 255, least significant first, each stored as digit + 1 so
// that no byte is zero. The id is the number part 0 + part 1 * 2^32 +
// part 2 * 2^64 + part 3 * 2^96, so small ids are short.
constexpr unsigned kBase = 255;
// A first byte of 1 + n announces n digits (n from 0 to 16); kLongForm
// announces 16 digits of the number less 255^16 (only numbers of 17 digits
// need it: 2^128 < 2 * 255^16).
constexpr unsigned char kLongForm = 0x12;

u128 Number(const tagCRPID& id) {
  u128 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 32) | id.part[i];
  return v;
}

u128 Power16() {
  u128 p = 1;
  for (int i = 0; i < 16; ++i) p *= kBase;
  return p;
}

}  // namespace

unsigned CompactIdLength(unsigned char first) {
  if (first >= 1 && first <= 0x11) return first;
  if (first == kLongForm) return kCompactIdMax;
  return 0;
}

unsigned char* CompactIdWrite(unsigned char* out, const tagCRPID* id) {
  u128 v = Number(*id);
  unsigned char* head = out++;
  const u128 big = Power16();
  if (v >= big) {
    *head = kLongForm;
    v -= big;
    for (int i = 0; i < 16; ++i) {
      *out++ = static_cast<unsigned char>(v % kBase + 1);
      v /= kBase;
    }
    return out;
  }
  unsigned n = 0;
  while (v != 0) {
    *out++ = static_cast<unsigned char>(v % kBase + 1);
    v /= kBase;
    ++n;
  }
  *head = static_cast<unsigned char>(1 + n);
  return out;
}

const unsigned char* CompactIdRead(const unsigned char* in, const unsigned char* end,
                                   tagCRPID* id) {
  std::memset(id, 0, sizeof *id);
  if (!in || in >= end) return nullptr;
  const unsigned length = CompactIdLength(in[0]);
  if (length == 0 || static_cast<size_t>(end - in) < length) return nullptr;
  const unsigned digits = length - 1;
  u128 v = 0;
  for (unsigned i = digits; i > 0; --i) {
    const unsigned char b = in[i];
    if (b == 0) return nullptr;
    v = v * kBase + (b - 1);
  }
  if (in[0] == kLongForm) {
    // v < 255^16 here; the sum must stay below 2^128.
    const u128 big = Power16();
    if (v > ~u128{0} - big) return nullptr;
    v += big;
  } else if (digits > 0 && in[digits] == 1) {
    return nullptr;  // a leading zero digit: not the one form of this id
  }
  for (int i = 0; i < 4; ++i) {
    id->part[i] = static_cast<uint32_t>(v);
    v >>= 32;
  }
  return in + length;
}
