/*
 * Turns the compiled bytes of dialogs, menus, accelerator tables, cursors and version blocks into
 * plain structures. Each parser runs a Cursor over the bytes, which remembers the first failed
 * read and gives zeros or empty texts from then on, so a parser can read several fields and test
 * Ok once. Apart from the cursor parser, they build a local result, refuse leftover bytes, and
 * write to the caller's output only on success.
 */
#include "platform/gdi/uiformat.h"

#include "shared/coding.h"

namespace gdi {

namespace {

// Reads little-endian values and counted texts, failing for good at the
// first one that runs past the end.
class Cursor {
 public:
  // Null bytes count as size zero, so the first read fails instead of following the pointer.
  Cursor(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(bytes ? size : 0) {}
  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_at == m_size; }
  size_t At() const { return m_at; }
  uint8_t U8() { return Need(1) ? m_bytes[m_at++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = DecodeFixed16(m_bytes + m_at);
    m_at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = DecodeFixed32(m_bytes + m_at);
    m_at += 4;
    return v;
  }
  std::string Text() {
    // A 16-bit length comes before the characters: 03 00 41 42 43 reads as "ABC". Length zero is a
    // valid empty text, so only Ok tells it from a failure.
    size_t n = U16();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(m_bytes + m_at), n);
    m_at += n;
    return s;
  }

 private:
  bool Need(size_t n) {
    // m_at never passes m_size, so the subtraction cannot wrap, while m_at + n could for a huge n.
    if (!m_ok || n > m_size - m_at) {
      m_ok = false;
      return false;
    }
    return true;
  }
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_at = 0;
  bool m_ok = true;
};

bool ParseMenuLevel(Cursor& in, int depth, std::vector<MenuTemplateItem>* out) {
  // Bounds the recursion, so nested popups in damaged bytes cannot exhaust the stack.
  if (depth > 16) return false;
  uint16_t count = in.U16();
  for (uint16_t i = 0; i < count && in.Ok(); ++i) {
    MenuTemplateItem item;
    item.flags = in.U16();
    item.id = in.U16();
    item.text = in.Text();
    if (!in.Ok()) return false;
    // A popup's items follow its text directly; the next item of this level starts only after all
    // of them.
    if ((item.flags & MF_POPUP) && !ParseMenuLevel(in, depth + 1, &item.items)) return false;
    out->push_back(std::move(item));
  }
  return in.Ok();
}

}  // namespace

bool ParseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplate* out) {
  Cursor in(bytes, size);
  DialogTemplate t;
  t.style = in.U32();
  t.exStyle = in.U32();
  // Positions are signed: the stored value 0xFFF6 becomes -10.
  t.x = static_cast<int16_t>(in.U16());
  t.y = static_cast<int16_t>(in.U16());
  t.cx = static_cast<int16_t>(in.U16());
  t.cy = static_cast<int16_t>(in.U16());
  uint16_t count = in.U16();
  t.caption = in.Text();
  // The count is only a claim; the loop ends at the first failed read, however large it is.
  for (uint16_t i = 0; i < count && in.Ok(); ++i) {
    DialogControl c;
    c.style = in.U32();
    c.exStyle = in.U32();
    c.x = static_cast<int16_t>(in.U16());
    c.y = static_cast<int16_t>(in.U16());
    c.cx = static_cast<int16_t>(in.U16());
    c.cy = static_cast<int16_t>(in.U16());
    c.id = static_cast<int32_t>(in.U32());
    c.className = in.Text();
    c.text = in.Text();
    if (in.Ok()) t.controls.push_back(std::move(c));
  }
  if (!in.Ok() || !in.AtEnd()) return false;
  *out = std::move(t);
  return true;
}

bool ParseMenuTemplate(const uint8_t* bytes, size_t size, std::vector<MenuTemplateItem>* out) {
  Cursor in(bytes, size);
  std::vector<MenuTemplateItem> items;
  if (!ParseMenuLevel(in, 0, &items) || !in.AtEnd()) return false;
  *out = std::move(items);
  return true;
}

bool ParseAccelerators(const uint8_t* bytes, size_t size, std::vector<ACCEL>* out) {
  Cursor in(bytes, size);
  uint16_t count = in.U16();
  std::vector<ACCEL> entries;
  for (uint16_t i = 0; i < count && in.Ok(); ++i) {
    ACCEL a{};
    a.fVirt = in.U8();
    a.key = in.U16();
    a.cmd = in.U16();
    if (in.Ok()) entries.push_back(a);
  }
  if (!in.Ok() || !in.AtEnd()) return false;
  *out = std::move(entries);
  return true;
}

bool ParseCursor(const uint8_t* bytes, size_t size, int* hotX, int* hotY, size_t* picture) {
  // The outputs are written even when reading fails, so use them only if the result is true. With
  // exactly four bytes, picture is 4, the size itself.
  Cursor in(bytes, size);
  *hotX = in.U16();
  *hotY = in.U16();
  *picture = in.At();
  return in.Ok();
}

bool ParseVersionBlock(const uint8_t* bytes, size_t size, VersionBlock* out) {
  Cursor in(bytes, size);
  VersionBlock v;
  // The order here is the stored order: 13 fields of 4 bytes, 52 in all. VerQueryValueA hands out
  // these same bytes as a VS_FIXEDFILEINFO, so it must match that structure.
  uint32_t* fields[] = {
      &v.fixed.dwSignature,     &v.fixed.dwStrucVersion,     &v.fixed.dwFileVersionMS,
      &v.fixed.dwFileVersionLS, &v.fixed.dwProductVersionMS, &v.fixed.dwProductVersionLS,
      &v.fixed.dwFileFlagsMask, &v.fixed.dwFileFlags,        &v.fixed.dwFileOS,
      &v.fixed.dwFileType,      &v.fixed.dwFileSubtype,      &v.fixed.dwFileDateMS,
      &v.fixed.dwFileDateLS};
  for (uint32_t* f : fields) *f = in.U32();
  if (in.Ok() && v.fixed.dwSignature != 0xFEEF04BDu) return false;
  uint16_t count = in.U16();
  for (uint16_t i = 0; i < count && in.Ok(); ++i) {
    std::string key = in.Text();
    std::string value = in.Text();
    if (in.Ok()) v.values.emplace_back(std::move(key), std::move(value));
  }
  if (!in.Ok() || !in.AtEnd()) return false;
  *out = std::move(v);
  return true;
}

}  // namespace gdi
