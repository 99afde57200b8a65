// Fixed-width little-endian numbers in byte buffers: every stored number of
// the page file, journal, item pages, trees and record stream is read and
// written through these, byte by byte, so that no stored form depends on the
// host's byte order or alignment and no struct is ever cast over stored bytes.
//
// EncodeFixedN writes the N-bit value at `out`; DecodeFixedN reads it back.
// PutFixedN writes it and returns the position just past it, for writers that
// walk a buffer. The caller makes sure the bytes lie inside its buffer.
#pragma once

#include <cstdint>

constexpr void EncodeFixed16(unsigned char* out, uint16_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

constexpr void EncodeFixed32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

constexpr void EncodeFixed64(unsigned char* out, uint64_t value) {
  EncodeFixed32(out, static_cast<uint32_t>(value));
  EncodeFixed32(out + 4, static_cast<uint32_t>(value >> 32));
}

constexpr uint16_t DecodeFixed16(const unsigned char* in) {
  return static_cast<uint16_t>(uint16_t{in[0]} | uint16_t{in[1]} << 8);
}

constexpr uint32_t DecodeFixed32(const unsigned char* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

constexpr uint64_t DecodeFixed64(const unsigned char* in) {
  return uint64_t{DecodeFixed32(in)} | uint64_t{DecodeFixed32(in + 4)} << 32;
}

constexpr unsigned char* PutFixed16(unsigned char* out, uint16_t value) {
  EncodeFixed16(out, value);
  return out + 2;
}

constexpr unsigned char* PutFixed32(unsigned char* out, uint32_t value) {
  EncodeFixed32(out, value);
  return out + 4;
}

constexpr unsigned char* PutFixed64(unsigned char* out, uint64_t value) {
  EncodeFixed64(out, value);
  return out + 8;
}
