/*
 * Reads a picture from a file or a memory block, wraps its DIB in a metafile, and answers a
 * filter's information, escape and registration calls. The calls of one filter share a Preferences
 * block: FilterInfo allocates it, FilterEscape puts the progress procedure into it, and
 * ReportProgress calls that procedure. A decoder leaves its colours there through KeepPalette, so
 * the palette escape has something to give only after an import. An import runs ReadPicture, the
 * decoder and PictureFromDib in that order.
 */
#include "objhand/filters/filterlib.h"

#include <cstring>
#include <string>

#include "common/regname.h"
#include "fltapi/win32/win32file.h"
#include "objhand/common/imagestream.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "shared/coding.h"

namespace gf {

namespace {

// Little-endian words and double words into a byte vector.
void Word(std::vector<uint8_t>& out, uint32_t value) {
  // Only the low 16 bits are kept, whatever the caller passes.
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low word first: 0x00CC0020 becomes the bytes 20 00 CC 00.
void Dword(std::vector<uint8_t>& out, uint32_t value) {
  Word(out, value & 0xFFFF);
  Word(out, value >> 16);
}

// Keeps the preferences block locked as long as the holder lives. It tests false for a null block,
// one too small for Preferences or one that cannot be locked, and users must test it before
// reaching through the arrow.
class LockedPreferences {
 public:
  explicit LockedPreferences(HGLOBAL block)
      : m_block(block),
        m_p(block && GlobalSize(block) >= sizeof(Preferences)
                ? static_cast<Preferences*>(GlobalLock(block))
                : nullptr) {}
  ~LockedPreferences() {
    if (m_p) GlobalUnlock(m_block);
  }
  Preferences* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  HGLOBAL m_block;
  Preferences* m_p;
};

}  // namespace

// GHND gives a movable block filled with zeros, so there is no progress procedure and an empty
// palette until they are set. The block goes to the caller; a failed allocation shows only as a
// null handle, since the kind is returned either way.
int16_t FilterInfo(int16_t kind, HGLOBAL* preferences) {
  if (preferences) *preferences = GlobalAlloc(GHND, sizeof(Preferences));
  return kind;
}

// Answers 0 when the code was handled and 1 when it is unknown or lacks what it needs. The setup
// code succeeds even without preferences.
int16_t FilterEscape(HGLOBAL preferences, int16_t code, int16_t count, void* in, void* out) {
  LockedPreferences p(preferences);
  switch (code) {
    case FILTER_ESCAPE_SETUP:
      return 0;
    case FILTER_ESCAPE_PROGRESS:
      if (!p || count < 4 || !in) return 1;
      // The pointer argument is itself the procedure's address, not a place that holds it, so the
      // bytes of the argument are copied.
      std::memcpy(&p->progress, &in, sizeof p->progress);
      return 0;
    case FILTER_ESCAPE_PALETTE: {
      if (!p || !out) return 1;
      auto* bytes = static_cast<uint8_t*>(out);
      const uint16_t n = p->paletteCount;
      // The answer has the layout of a LOGPALETTE: version 0x300, the count, then 4 bytes a
      // colour. The caller's buffer must have room for 4 + 4 * n bytes, 1028 for 256 colours.
      EncodeFixed16(bytes, 0x300);
      EncodeFixed16(bytes + 2, n);
      std::memcpy(bytes + 4, p->palette, size_t{n} * 4);
      return 0;
    }
    default:
      return 1;
  }
}

// Does nothing without preferences or a procedure. The block stays locked while the procedure
// runs.
void ReportProgress(HGLOBAL preferences, int percent) {
  LockedPreferences p(preferences);
  if (!p || !p->progress) return;
  // An import filter's percent and an export filter's are the same figure
  // here: the procedure takes the one of the step it is in.
  const auto value = static_cast<int16_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  p->progress(0, 0, 0, value, value, 0, 0, 0);
}

// Replaces the palette kept before. Colours come in as 3 bytes, red first, and are stored as 4
// with a zero flag byte, the form the palette escape copies out unchanged. Those beyond 256 are
// dropped, which also bounds that copy.
void KeepPalette(HGLOBAL preferences, const uint8_t* rgb, size_t count) {
  LockedPreferences p(preferences);
  if (!p) return;
  if (count > 256) count = 256;
  p->paletteCount = static_cast<uint16_t>(count);
  for (size_t i = 0; i < count; ++i) {
    p->palette[i][0] = rgb[3 * i];
    p->palette[i][1] = rgb[3 * i + 1];
    p->palette[i][2] = rgb[3 * i + 2];
    p->palette[i][3] = 0;
  }
}

// A file name takes precedence over the memory block. An empty picture counts as a failure, and
// after a failure the contents of bytes mean nothing.
bool ReadPicture(const FilterFileSpec* file, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (!file) return false;
  if (file->szFileName[0]) {
    // The name must end within its fixed array, because opening the file reads up to the
    // terminating zero.
    if (!memchr(file->szFileName, 0, sizeof file->szFileName)) return false;
    win32::HANDLE handle =
        win32::CreateFile(file->szFileName, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                          win32::OPEN_EXISTING, 0, nullptr);
    if (handle == win32::INVALID_HANDLE_VALUE) return false;
    const win32::DWORD size = win32::GetFileSize(handle, nullptr);
    // At most 1 GiB is read, and the size is tested before memory is set aside for it.
    bool ok = size != win32::INVALID_FILE_SIZE && size <= (1u << 30);
    if (ok) {
      bytes->resize(size);
      win32::DWORD done = 0;
      ok = size == 0 ||
           (win32::ReadFile(handle, bytes->data(), size, &done, nullptr) && done == size);
    }
    win32::CloseFileHandle(handle);
    return ok && !bytes->empty();
  }
  if (!file->hMemory) return false;
  const auto* data = static_cast<const uint8_t*>(GlobalLock(file->hMemory));
  if (!data) return false;
  // A global block can be larger than what was asked for, so its size is only the upper limit for
  // finding the picture's length.
  const size_t length = obj::ImageMemoryLength(data, GlobalSize(file->hMemory));
  bytes->assign(data, data + length);
  GlobalUnlock(file->hMemory);
  return !bytes->empty();
}

// Lays out an empty bottom-up DIB: a 40-byte header, the colour table, then zeroed rows. On false
// the object keeps what it had.
bool Dib::Make(int width, int height, int bitCount, size_t colours) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      uint64_t(width) * uint64_t(height) > kMaxPixels || colours > 256) {
    return false;
  }
  m_width = width;
  m_height = height;
  m_colours = colours;
  // Rows are padded to 4 bytes: 10 pixels of 1 bit still take 4.
  m_stride = ((size_t(width) * bitCount + 31) / 32) * 4;
  m_bytes.assign(40 + colours * 4 + m_stride * size_t(height), 0);
  uint8_t* h = m_bytes.data();
  EncodeFixed32(h, 40);
  EncodeFixed32(h + 4, static_cast<uint32_t>(width));
  EncodeFixed32(h + 8, static_cast<uint32_t>(height));
  EncodeFixed16(h + 12, 1);
  EncodeFixed16(h + 14, static_cast<uint16_t>(bitCount));
  EncodeFixed32(h + 20, static_cast<uint32_t>(m_stride * size_t(height)));
  EncodeFixed32(h + 24, 3780);  // 96 pixels per inch
  EncodeFixed32(h + 28, 3780);
  EncodeFixed32(h + 32, static_cast<uint32_t>(colours));
  return true;
}

// The bottom row is stored first. With a height of 3, row 0 starts two strides behind the table
// and row 2 right behind it. fromTop must lie between 0 and the height less 1.
uint8_t* Dib::Row(int fromTop) {
  return m_bytes.data() + 40 + m_colours * 4 + size_t(m_height - 1 - fromTop) * m_stride;
}

// Entries are 4 bytes each, blue first as in any DIB; Make must have run before.
uint8_t* Dib::Colours() { return m_bytes.data() + 40; }

std::vector<uint8_t> DibMetafile(const uint8_t* dib, size_t size, int width, int height) {
  // Metafile sizes count 16-bit words, so an odd DIB is rounded up.
  const size_t dibWords = (size + 1) / 2;
  // 3 words of size and function, 2 of raster operation, 9 of usage and coordinates, then the DIB.
  // For 101 bytes that is 14 + 51 = 65 words.
  const uint32_t recordWords = static_cast<uint32_t>(3 + 2 + 9 + dibWords);
  std::vector<uint8_t> out;
  out.reserve(18 + 20 + recordWords * 2 + 6);
  // Header: memory metafile, 9 words, version 3.0, size, objects, largest record.
  Word(out, 1);
  Word(out, 9);
  Word(out, 0x300);
  // Header, two window records, the picture record and the end record: 87 words, or 174 bytes, for
  // the 65-word record. This must change with any record added below.
  Dword(out, 9 + 5 + 5 + recordWords + 3);
  Word(out, 0);
  // With at least 14 words the picture record is always the largest.
  Dword(out, recordWords);
  Word(out, 0);
  // The picture's own window: origin 0, 0 and its size in pixels, so that
  // a player that maps a viewport onto it draws the picture there whole.
  Dword(out, 5);
  Word(out, 0x020B);  // SetWindowOrg: y, x
  Word(out, 0);
  Word(out, 0);
  Dword(out, 5);
  Word(out, 0x020C);  // SetWindowExt: y, x
  Word(out, static_cast<uint32_t>(height));
  Word(out, static_cast<uint32_t>(width));
  // StretchDIBits: rop, usage, source height, width, y, x, destination
  // height, width, y, x, the DIB.
  Dword(out, recordWords);
  Word(out, 0x0F43);
  Dword(out, 0x00CC0020u);
  Word(out, 0);
  // Source and destination have the same size, so scaling is left to the player's mapping.
  Word(out, static_cast<uint32_t>(height));
  Word(out, static_cast<uint32_t>(width));
  Word(out, 0);
  Word(out, 0);
  Word(out, static_cast<uint32_t>(height));
  Word(out, static_cast<uint32_t>(width));
  Word(out, 0);
  Word(out, 0);
  out.insert(out.end(), dib, dib + size);
  // Fills the last word that dibWords has already counted.
  if (size & 1) out.push_back(0);
  // End of file.
  Dword(out, 3);
  Word(out, 0);
  return out;
}

// Fills picture only once the metafile exists; from then on the caller owns its handle. The sides
// are checked before they are narrowed to 16 bits.
int16_t PictureFromDib(const uint8_t* dib, size_t size, int width, int height,
                       FilterPictInfo* picture) {
  if (!picture || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 1;
  const std::vector<uint8_t> bits = DibMetafile(dib, size, width, height);
  // The metafile gets its own copy of the bits, so the vector may go when this returns.
  HMETAFILE metafile = SetMetaFileBitsEx(static_cast<uint32_t>(bits.size()), bits.data());
  if (!metafile) return 1;
  picture->hmf = metafile;
  picture->left = 0;
  picture->top = 0;
  picture->right = static_cast<int16_t>(width);
  picture->bottom = static_cast<int16_t>(height);
  picture->inch = kUnitsPerInch;
  return 0;
}

// The address must lie in the filter library itself, as its module's path is what gets registered.
// The key is made of the filters' root, the side and the extension.
int16_t RegisterFilter(const void* address, const char* side, const char* extension) {
  char path[4096];
  if (!plat::ModulePath(plat::ModuleOfAddress(address), path, sizeof path)) return 1;
  const char* slash = std::strrchr(path, '/');
  const std::string key = std::string(OBJ_FILTERS_KEY) + "\\" + side + "\\" + extension;
  const CRegName name(key.c_str());
  plat::RegKey handle = nullptr;
  if (name.Failed() || plat::RegCreateKey(name.Get(), &handle) != plat::kRegSuccess) return 1;
  // Only the file name is stored, without its directory: /a/b.so gives b.so.
  const int result = plat::RegSetValue(handle, "Path", slash ? slash + 1 : path);
  plat::RegCloseKey(handle);
  return result == plat::kRegSuccess ? 0 : 1;
}

}  // namespace gf
