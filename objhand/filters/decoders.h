// The format work of each graphics filter: an import filter's decoder turns
// a picture file's bytes into a packed DIB; an export filter's encoder
// writes a picture's metafile. Each filter library links one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objhand.h"

namespace gf {

// Decoders: 0 and the packed DIB with its pixel size, or 1 when the bytes
// are no picture of the format (or too large). preferences may be null.
int16_t DecodeBmp(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height);
int16_t DecodePng(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height);
int16_t DecodeJpeg(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height);
int16_t DecodeGif(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height);
// Through MagickCore's PICT coder (the filter ImpPCT only).
int16_t DecodePict(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height);
int16_t DecodeTiff(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height);

// Encoders: write the picture into the file named, or with an empty name
// answer the file image in a new movable block put in the picture's first
// slot (where the metafile was; the caller keeps the metafile's handle).
int16_t EncodeBmp(FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences);
int16_t EncodeWmf(FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences);

}  // namespace gf
