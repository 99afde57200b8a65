/*
 * Turns numbers and four-part ids into byte forms that can be compared without decoding, and packs
 * counts into one logarithmic byte. Encode64 and Decode64 carry the number format; the public
 * number functions widen to 64 bits and call them. An id is a head holding parts 3 and 2, followed
 * by parts 1 and 0 as one number. Functions that take a cursor by reference leave it just past the
 * form they read.
 */
#include "server4/storage/values/compress.h"

namespace {

// Every byte but the last carries bit 7; each continuation adds one to the
// group above it, so no value has two forms.
unsigned Encode64(uint64_t value, uint8_t* out) {
  uint8_t tmp[kMaxCompressed64];
  // Fills tmp from its end, because the low group comes out first but is stored last. 300 gives
  // 0x2C, then 2 less one with bit 7 set, so the bytes are 81 2C.
  unsigned pos = kMaxCompressed64;
  tmp[--pos] = static_cast<uint8_t>(value & 0x7F);
  for (uint64_t w = value >> 7; w != 0; w >>= 7) {
    --w;
    tmp[--pos] = static_cast<uint8_t>((w & 0x7F) | 0x80);
  }
  const unsigned length = kMaxCompressed64 - pos;
  for (unsigned i = 0; i < length; ++i) out[i] = tmp[pos + i];
  return length;
}

unsigned Decode64(uint64_t& value, const uint8_t* in) {
  uint64_t r = 0;
  unsigned i = 0;
  for (;;) {
    const uint8_t b = in[i++];
    r += b & 0x7F;
    if ((b & 0x80) == 0) break;
    // Adds back the one Encode64 took off: 81 2C gives (1 + 1) << 7 = 256, plus 44 = 300.
    r = (r + 1) << 7;
  }
  value = r;
  return i;
}

// Runs the loop of Encode64 without storing, so the two must change together.
unsigned Size64(uint64_t value) {
  unsigned n = 1;
  for (uint64_t w = value >> 7; w != 0; w >>= 7) {
    --w;
    ++n;
  }
  return n;
}

uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

uint32_t ReadBig32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | in[3];
}

void WriteBig32(uint32_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

bool ShortHead(const SCrpID& id) { return id.part[3] == 0 && id.part[2] < 128; }

// Bit 7 of the first byte alone tells the heads apart, which is why a short head needs part 2
// below 128.
unsigned HeadLength(const uint8_t* in) { return (in[0] & 0x80) ? 8 : 1; }

}  // namespace

unsigned _CompressedSize(uint32_t value) { return Size64(value); }

unsigned _CompressedSize(uint32_t low, uint32_t high) { return Size64(Join(low, high)); }

unsigned CompressedSize(const SCrpID& id) {
  return (ShortHead(id) ? 1 : 8) + Size64(Join(id.part[0], id.part[1]));
}

unsigned _Compress(uint32_t value, uint8_t* out) { return Encode64(value, out); }

unsigned _Compress(uint32_t low, uint32_t high, uint8_t* out) {
  return Encode64(Join(low, high), out);
}

unsigned Compress(const SCrpID& id, uint8_t* out) {
  unsigned head;
  if (ShortHead(id)) {
    out[0] = static_cast<uint8_t>(id.part[2]);
    head = 1;
  } else {
    // The marker takes the top bit, so part 3 has 31 bits of room. Decompress masks the marker off
    // again.
    WriteBig32(id.part[3] | 0x80000000u, out);
    WriteBig32(id.part[2], out + 4);
    head = 8;
  }
  return head + Encode64(Join(id.part[0], id.part[1]), out + head);
}

unsigned Decompress(uint16_t& value, const uint8_t* in) {
  uint64_t v;
  unsigned n = Decode64(v, in);
  value = static_cast<uint16_t>(v);
  return n;
}

unsigned Decompress(uint32_t& value, const uint8_t* in) {
  uint64_t v;
  unsigned n = Decode64(v, in);
  value = static_cast<uint32_t>(v);
  return n;
}

unsigned _Decompress(uint32_t& low, uint32_t& high, const uint8_t* in) {
  uint64_t v;
  unsigned n = Decode64(v, in);
  low = static_cast<uint32_t>(v);
  high = static_cast<uint32_t>(v >> 32);
  return n;
}

unsigned Decompress(SCrpID& id, const uint8_t* in) {
  unsigned head;
  if (in[0] & 0x80) {
    id.part[3] = ReadBig32(in) & 0x7FFFFFFFu;
    id.part[2] = ReadBig32(in + 4);
    head = 8;
  } else {
    id.part[3] = 0;
    id.part[2] = in[0];
    head = 1;
  }
  return head + _Decompress(id.part[0], id.part[1], in + head);
}

int _CompareCompressed(const uint8_t*& a, const uint8_t*& b) {
  int difference = 0;
  for (;;) {
    const uint8_t x = *a++;
    const uint8_t y = *b++;
    // The first differing byte decides only if both forms end together. 16511 (FF 7F) starts with
    // a larger byte than 16512 (80 80 00), yet it is shorter and so smaller.
    if (difference == 0 && x != y) difference = x < y ? -1 : 1;
    const bool aEnds = (x & 0x80) == 0;
    const bool bEnds = (y & 0x80) == 0;
    if (aEnds && bEnds) return difference;
    if (aEnds) {
      // The last byte read from b had bit 7 set, so the cursor still stands inside the number and
      // must run to its end.
      while (*b++ & 0x80) {
      }
      return -1;
    }
    if (bEnds) {
      while (*a++ & 0x80) {
      }
      return 1;
    }
  }
}

int _CompareToCompressed(uint32_t low, uint32_t high, const uint8_t*& cursor) {
  uint8_t form[kMaxCompressed64];
  _Compress(low, high, form);
  const uint8_t* mine = form;
  return _CompareCompressed(mine, cursor);
}

int CompareToCompressed(uint32_t value, const uint8_t*& cursor) {
  return _CompareToCompressed(value, 0, cursor);
}

int CompareToCompressed(uint16_t value, const uint8_t*& cursor) {
  return _CompareToCompressed(value, 0, cursor);
}

int CompareToCompressed(int32_t value, const uint8_t*& cursor) {
  uint32_t stored;
  cursor += Decompress(stored, cursor);
  // -1 is stored as 4294967295, so its form would order above every positive one; hence the
  // decoding. The 64-bit subtraction cannot overflow, even for INT32_MIN against INT32_MAX.
  return Sign(static_cast<int64_t>(value) - static_cast<int32_t>(stored));
}

int CompareToCompressed(const SCrpID& id, const uint8_t*& cursor) {
  uint8_t form[kMaxCompressedCrpID];
  Compress(id, form);
  const uint8_t* mine = form;
  return CompCompCrpID(mine, cursor);
}

int CompCompLong(const uint8_t*& a, const uint8_t*& b) {
  uint32_t x, y;
  a += Decompress(x, a);
  b += Decompress(y, b);
  return Sign(static_cast<int64_t>(static_cast<int32_t>(x)) - static_cast<int32_t>(y));
}

int CompCompCrpID(const uint8_t*& a, const uint8_t*& b) {
  const unsigned ha = HeadLength(a), hb = HeadLength(b);
  int result = 0;
  if (ha != hb) {
    result = ha < hb ? -1 : 1;  // a short head orders below every long head
  } else {
    // Big-endian heads order as byte strings (part 3, then part 2).
    for (unsigned i = 0; i < ha && result == 0; ++i) {
      if (a[i] != b[i]) result = a[i] < b[i] ? -1 : 1;
    }
  }
  // Neither cursor has moved yet, so each skip starts at its head.
  if (result != 0) {
    a += SkipCompressedCrpID(a);
    b += SkipCompressedCrpID(b);
    return result;
  }
  a += ha;
  b += hb;
  return _CompareCompressed(a, b);
}

unsigned SkipCompressedLong(const uint8_t* in) {
  unsigned n = 0;
  while (in[n++] & 0x80) {
  }
  return n;
}

unsigned SkipCompressedCrpID(const uint8_t* in) {
  const unsigned head = HeadLength(in);
  return head + SkipCompressedLong(in + head);
}

unsigned _CopyCompressed(uint8_t* out, const uint8_t* in) {
  const unsigned n = SkipCompressedLong(in);
  for (unsigned i = 0; i < n; ++i) out[i] = in[i];
  return n;
}

unsigned CopyCompressedCrpID(uint8_t* out, const uint8_t* in) {
  const unsigned n = SkipCompressedCrpID(in);
  for (unsigned i = 0; i < n; ++i) out[i] = in[i];
  return n;
}

uint8_t Log2_53(uint32_t v) {
  // __builtin_clz is undefined for 0, so a count of 0 is answered here and shares code 0 with a
  // count of 1.
  if (v == 0) return 0;
  const uint32_t e = 31u - static_cast<uint32_t>(__builtin_clz(v));
  const uint32_t top = uint32_t{1} << e;
  uint32_t c = v - top;  // the bits below the top bit
  uint32_t d = top - c;
  uint32_t g;
  uint32_t f = 0;
  if (e < 16) {
    // With x = c / top, the correction adds about 0.35 * x * (1 - x), bending the straight line x
    // towards log2(1 + x). For 100: e = 6, c = 36, d = 28, g = 1411, and 1411 >> 8 = 5 makes c 41.
    g = (d * c * 7 + 2) / 5;
  } else {
    // d * c would overflow: drop 2 * (e - 16) bits from the pair first.
    uint32_t rc = c, rd = d;
    for (; f < 2 * (e - 16); ++f) {
      if ((rc & 1) == 0) rc >>= 1;
      else if ((rd & 1) == 0) rd >>= 1;
      else if (rc > rd) rc >>= 1;
      else rd >>= 1;
    }
    g = ((rd * rc + 2) / 5) * 7;
  }
  const uint32_t shift = e - f + 2;
  c += shift >= 32 ? 0 : g >> shift;
  // Leaves four fraction bits, three for the code and one to round with. For 100, 41 >> 2 = 10
  // gives 48 + 5 = 53. Rounding up may carry into the exponent: 65535 gives 128.
  if (e > 4) c >>= e - 4;
  else if (e < 4) c <<= 4 - e;
  const uint32_t code = ((e << 3) | (c >> 1)) + (c & 1);
  // Counts from 4098190980 up would round past exponent 31 and wrap to 0;
  // the largest code is the nearer answer.
  return code > 255 ? 255 : static_cast<uint8_t>(code);
}

uint32_t TwoToLog2_53(uint8_t code) {
  const uint32_t e = code >> 3;
  uint32_t v = uint32_t{1} << e;
  // The three low bits multiply by about 1.4, 1.2 and 1.1, near 2 to the powers 1/2, 1/4 and 1/8.
  // Code 53 goes 64, 90, 99.
  if (code & 4) {
    // 2 * v would wrap to 0 at 2^31, so this case divides first.
    if (e == 31) v = v + ((v + 2) / 5) * 2;
    else v = v + (2 * v + 2) / 5;
  }
  if (code & 2) v = v + (v + 2) / 5;
  if (code & 1) v = v + (v + 5) / 10;
  return v;
}
