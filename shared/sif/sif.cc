/*
 * Holds the constant tables of the SIF format and the byte-level coding that its reader and writer
 * share. Identifiers are compressed to a flag byte, with two bits for the form of each part,
 * followed by the parts that are not zero; decompression reads the same flag to know what follows.
 * The remaining functions map paragraph subtypes to mask bits, look up link types by name and
 * write block lengths. Nothing here changes shared state.
 */
#include "shared/sif/sif.h"

#include "shared/coding.h"

const uint8_t g_sifTableGroupBits[6] = {10, 12, 11, 13, 14, 15};
// By mask bit 0 to 16: the values of bits 0 to 8, the tabs of bit 9, then
// the groups and flags of bits 10 to 16.
// clang-format off
const uint8_t g_sifParaSubtypes[kSIFParaFields] = {
    1, 2, 3, 4, 5, 6, 8, 9, 10,
    7,
    11, 12, 13, 14, 15, 16, 17};
// clang-format on

int SifParaMaskBit(unsigned subtype) {
  for (unsigned bit = 0; bit < kSIFParaFields; ++bit) {
    if (g_sifParaSubtypes[bit] == subtype) return static_cast<int>(bit);
  }
  return -1;
}
const uint8_t g_sifCellGroupBits[4] = {10, 12, 11, 13};

const char* const g_sifLinkTypes[kSIFLinkTypes] = {
    "Jump",   "Inter Corpus Jump",   "Query", "Inter Corpus Query",
    "Object", "Inter Corpus Object", "Popup", "Program",
};

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The form of one part: 0 absent, 1 four bytes, 2 base 128.
unsigned PartForm(uint32_t v) { return v == 0 ? 0 : (v > kSIFMaxBase128 ? 1 : 2); }

}  // namespace

int SifCompareNoCase(const char* a, const char* b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    const char ca = Lower(a[i]);
    const char cb = Lower(b[i]);
    // Compared as unsigned, so characters above 127 sort after ASCII even where char is signed.
    if (ca != cb) return static_cast<unsigned char>(ca) - static_cast<unsigned char>(cb);
    if (ca == 0) break;
  }
  return 0;
}

int SifLinkTypeIndex(const char* name) {
  for (unsigned i = 0; i < kSIFLinkTypes; ++i) {
    // The size of the record's type field is the limit, so a name that fills the field without a
    // terminator is not read beyond it.
    if (SifCompareNoCase(g_sifLinkTypes[i], name, sizeof tagCRPLINKA{}.type) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

unsigned char* Srv_CompressID(unsigned char* out, const tagCRPID* id) {
  unsigned flag = 0;
  // Runs from part 3 down so that part 0 ends in the lowest two bits, where decoding looks first.
  for (int i = 3; i >= 0; --i) flag = (flag << 2) | PartForm(id->part[i]);
  *out++ = static_cast<unsigned char>(flag);
  for (int i = 0; i < 4; ++i) {
    uint32_t v = id->part[i];
    switch (PartForm(v)) {
      case 1:
        out = PutFixed32(out, v);
        break;
      case 2: {
        // Bijective base 128 from the last byte backwards.
        unsigned char bytes[3];
        int n = 0;
        bytes[n++] = static_cast<unsigned char>(v & 0x7F);
        while ((v >> 7) != 0) {
          // The subtraction gives each value one form only: 128 becomes 80 00, and 0x20407F is the
          // largest value that fits three bytes.
          v = (v >> 7) - 1;
          bytes[n++] = static_cast<unsigned char>((v & 0x7F) | 0x80);
        }
        while (n > 0) *out++ = bytes[--n];
        break;
      }
      default:
        break;
    }
  }
  return out;
}

const unsigned char* Srv_DecompressID(const unsigned char* bytes, const unsigned char* end,
                                      tagCRPID* id) {
  *id = tagCRPID{};
  if (bytes >= end) return nullptr;
  const unsigned flag = *bytes++;
  for (int i = 0; i < 4; ++i) {
    switch ((flag >> (2 * i)) & 3) {
      case 0:
        break;
      case 1:
        if (end - bytes < 4) return nullptr;
        id->part[i] = DecodeFixed32(bytes);
        bytes += 4;
        break;
      case 2: {
        uint32_t r = 0;
        for (int n = 0;; ++n) {
          // A fourth byte is refused, which also keeps the value far from overflow.
          if (bytes >= end || n == 3) return nullptr;
          const unsigned b = *bytes++;
          r += b & 0x7F;
          if ((b & 0x80) == 0) break;
          r = (r + 1) << 7;
        }
        id->part[i] = r;
        break;
      }
      default:
        return nullptr;
    }
  }
  return bytes;
}

const unsigned char* Srv_DecompressID(const unsigned char* bytes, tagCRPID* id) {
  return Srv_DecompressID(bytes, bytes + kSIFMaxIDBytes, id);
}

unsigned SifCompressedIDLength(const tagCRPID* id) {
  unsigned char scratch[kSIFMaxIDBytes];
  return static_cast<unsigned>(Srv_CompressID(scratch, id) - scratch);
}

unsigned char* SifPutLength(unsigned char* out, unsigned length) {
  // The two-byte form carries 15 bits: 200 becomes 80 C8 and 32767 becomes FF FF.
  if (length <= kSIFMaxShortLength) {
    *out++ = static_cast<unsigned char>(length);
  } else {
    *out++ = static_cast<unsigned char>((length >> 8) | 0x80);
    *out++ = static_cast<unsigned char>(length);
  }
  return out;
}
