/*
 * Turns a record of typed fields into a stored blob and back, and compares and shortens the keys
 * at the front of such blobs. A table of letters drives the work: sizing, writing and reading each
 * pick the stored form by letter, so a changed form has to change in all of them together. The
 * item's layer and the thread's corpus version decide which fields are stored, so a blob must be
 * read under the same two values it was written with. Call sizeBlob first to learn the room
 * writeBlob needs, as that one takes no buffer size.
 */
#include "server3/storage/items.h"

#include <cstring>

#include "server3/storage/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Each thread has its own copy, so SetItemCorpusVersion has to be called on the very thread that
// handles the items, unless 0x30B suits.
thread_local uint16_t t_corpusVersion = 0x30B;

constexpr size_t kTextDefault = 256;

size_t Capacity(const TreeItemDef& d) { return d.capacity ? d.capacity : kTextDefault; }

bool IsText(char letter) { return letter == 'N' || letter == 'P' || letter == 'p'; }
bool IsBlock(char letter) { return letter == 'b' || letter == 'f'; }
bool IsHandle(char letter) {
  return letter == 'R' || letter == 'r' || letter == 'o' || letter == 'v';
}

// A bounded reader over one stored form.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  // p stays at or before end, so the difference is not negative and converts to size_t unchanged.
  void Need(size_t n) const {
    if (static_cast<size_t>(end - p) < n) RaiseItemCorrupt(kPlaceItemCut);
  }
  uint8_t Byte() {
    Need(1);
    return *p++;
  }
  // Decompress checks the end itself, so a cut number raises with its place and not with
  // kPlaceItemCut.
  uint32_t Number() {
    uint32_t v = 0;
    p += Decompress(&v, p, end);
    return v;
  }
  uint16_t Number16() {
    uint16_t v = 0;
    p += Decompress(&v, p, end);
    return v;
  }
  // A zero-terminated text inside the blob, at most `capacity` bytes.
  std::string Text(size_t capacity) {
    const void* zero = std::memchr(p, 0, static_cast<size_t>(end - p));
    if (!zero) RaiseItemCorrupt(kPlaceItemText);
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
    // The terminator does not count: a capacity of 256 admits 256 characters, stored in 257 bytes.
    if (n > capacity) RaiseItemCorrupt(kPlaceItemText);
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n + 1;
    return s;
  }
  std::string Block(size_t capacity) {
    const uint16_t n = Number16();
    if (n > capacity) RaiseItemCorrupt(kPlaceItemBlock);
    Need(n);
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
  // Page 0 is stored as a single zero byte without an offset. Looking at one byte is enough,
  // because a compressed number above 0 does not start with 0x00.
  VHandle Handle() {
    VHandle h;
    Need(1);
    if (*p == 0) {
      ++p;
      return h;
    }
    h.page = Number();
    h.offset = Number16();
    return h;
  }
  double Real() {
    Need(8);
    uint64_t bits = 0;
    // The least significant byte is stored first, whatever the host's byte order; memcpy then
    // moves the bits into the double.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    p += 8;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Skips one key field, answering its stored bytes.
  size_t SkipKey(const TreeItemDef& d) {
    const uint8_t* start = p;
    switch (d.letter) {
      case 'D':
        Need(8);
        p += 8;
        break;
      case 'L':
      case 'S':
        Number();
        break;
      case 'T':
        p += CTumbler::SkipCompressed(p, end);
        break;
      default:
        Text(Capacity(d));
        break;
    }
    return static_cast<size_t>(p - start);
  }
};

uint8_t* PutHandle(uint8_t* out, VHandle h) {
  if (h.page == 0) {
    *out = 0;
    return out + 1;
  }
  out += Compress(h.page, out);
  return out + Compress(h.offset, out);
}

uint16_t HandleSize(VHandle h) {
  return h.page == 0 ? 1 : static_cast<uint16_t>(CompressedSize(h.page) + CompressedSize(h.offset));
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Byte order of two texts as unsigned bytes.
int CompareText(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c) return c < 0 ? -1 : 1;
  return Sign(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

// The value of one stored key field, for comparing.
struct KeyValue {
  int64_t number = 0;
  double real = 0;
  std::string text;
  CTumbler tumbler;
};

KeyValue ReadKey(const TreeItemDef& d, Cursor& c) {
  KeyValue v;
  switch (d.letter) {
    case 'D':
      v.real = c.Real();
      break;
    case 'L':
      // Stored unsigned but ordered as signed: 0xFFFFFFFF becomes -1 and sorts before 0.
      v.number = static_cast<int32_t>(c.Number());
      break;
    case 'S':
      v.number = c.Number16();
      break;
    case 'T':
      c.p += v.tumbler.Decompress(c.p, c.end);
      break;
    default:
      v.text = c.Text(Capacity(d));
      break;
  }
  return v;
}

int CompareKey(const TreeItemDef& d, const KeyValue& a, const KeyValue& b) {
  switch (d.letter) {
    case 'D':
      return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    case 'L':
    case 'S':
      return Sign(a.number, b.number);
    case 'T': {
      // Difference can return a difference of depths, so the result is reduced to its sign.
      const int16_t diff = CTumbler::Difference(a.tumbler, b.tumbler);
      return diff < 0 ? -1 : diff > 0 ? 1 : 0;
    }
    default:
      return CompareText(a.text, b.text);
  }
}

KeyValue KeyOf(const ItemField& f) {
  KeyValue v;
  v.number = f.number;
  v.real = f.real;
  v.text = f.text;
  v.tumbler = f.tumbler;
  return v;
}

void CheckCapacity(const TreeItemDef& d, const ItemField& f) {
  if ((IsText(d.letter) || IsBlock(d.letter)) && f.text.size() > Capacity(d))
    CException::Throw(1, false, kPlaceItemTooLong, kMsgItemFieldTooLong,
                      static_cast<unsigned long>(f.text.size()),
                      static_cast<unsigned long>(Capacity(d)));
  // Reading stops at the first zero, so a zero inside the text would cut it short and shift the
  // fields after it.
  if (IsText(d.letter) && f.text.find('\0') != std::string::npos)
    CException::Throw(1, false, kPlaceItemTooLong, kMsgItemFieldTooLong,
                      static_cast<unsigned long>(f.text.size()),
                      static_cast<unsigned long>(Capacity(d)));
}

}  // namespace

void SetItemCorpusVersion(uint16_t version) { t_corpusVersion = version; }
uint16_t ItemCorpusVersion() { return t_corpusVersion; }

// strchr also finds the terminator of its string, so letter 0 needs a test of its own.
bool IsKeyLetter(char letter) { return std::strchr("DLSNPT", letter) != nullptr && letter != 0; }

bool IsFieldStored(char letter, uint16_t layer) {
  switch (letter) {
    case 'o':
      // Layer 0 holds 'o' up to version 0x30A; under the initial 0x30B it is left out.
      return layer != 0 || t_corpusVersion <= 0x30A;
    case 'v':
    case 'm':
    case 'z':
      return layer == 2;
    default:
      return true;
  }
}

void RaiseItemCorrupt(uint16_t place) { RaiseCorrupt(place, 0); }

TreeItem::TreeItem(const TreeItemDef* definition) { setDefinition(definition); }

// The table ends at the letter 0 and is kept by pointer, so it must outlive the item. A null table
// gives an item without fields.
void TreeItem::setDefinition(const TreeItemDef* definition) {
  m_definition = definition;
  m_count = 0;
  while (definition && definition[m_count].letter) {
    if (m_count == kFieldsMax)
      CException::Throw(1, false, kPlaceItemFields, kMsgItemFieldTooLong, 0ul, 0ul);
    ++m_count;
  }
  Clear();
}

// Resets the fields in use; the layer and the flags keep their values.
void TreeItem::Clear() {
  for (size_t i = 0; i < m_count; ++i) m_fields[i] = ItemField{};
}

// Has to add up exactly the bytes that writeBlob produces. Capacities are not checked here but
// while writing.
uint16_t TreeItem::sizeBlob() const {
  size_t n = 0;
  for (size_t i = 0; i < m_count; ++i) {
    const TreeItemDef& d = m_definition[i];
    const ItemField& f = m_fields[i];
    if (!IsFieldStored(d.letter, m_layer)) continue;
    switch (d.letter) {
      case 'D':
        n += 8;
        break;
      case 'L':
      case 'l':
      case 'm':
        n += CompressedSize(static_cast<uint32_t>(f.number));
        break;
      case 'S':
      case 's':
        // The cut to 16 bits matches writeBlob: 65537 is counted and written as 1.
        n += CompressedSize(static_cast<uint16_t>(f.number));
        break;
      case 'u':
        n += 4;
        break;
      case 'c':
      case 'z':
        n += 1;
        break;
      case 'N':
      case 'P':
      case 'p':
        n += f.text.size() + 1;
        break;
      case 'T':
      case 't':
        n += f.tumbler.CompressedSize();
        break;
      case 'b':
      case 'f':
        n += CompressedSize(static_cast<uint32_t>(f.text.size())) + f.text.size();
        break;
      case 'i':
        n += HandleSize(f.handle) + (m_layer ? HandleSize(f.handle2) : 0);
        break;
      default:
        n += HandleSize(f.handle);
        break;
    }
  }
  // One more byte for the flags, which end the blob in layers other than 0.
  if (m_layer) ++n;
  if (n > 0xFFFF)
    CException::Throw(1, false, kPlaceItemTooLong, kMsgItemFieldTooLong,
                      static_cast<unsigned long>(n), 0xFFFFul);
  return static_cast<uint16_t>(n);
}

// Capacities are checked as each field comes up, so a raise can leave `out` partly filled.
void TreeItem::writeBlob(uint8_t* out) const {
  for (size_t i = 0; i < m_count; ++i) {
    const TreeItemDef& d = m_definition[i];
    const ItemField& f = m_fields[i];
    if (!IsFieldStored(d.letter, m_layer)) continue;
    CheckCapacity(d, f);
    switch (d.letter) {
      case 'D': {
        uint64_t bits;
        std::memcpy(&bits, &f.real, sizeof bits);
        for (int k = 0; k < 8; ++k) *out++ = static_cast<uint8_t>(bits >> (8 * k));
        break;
      }
      case 'L':
      case 'l':
      case 'm':
        out += Compress(static_cast<uint32_t>(f.number), out);
        break;
      case 'S':
      case 's':
        out += Compress(static_cast<uint16_t>(f.number), out);
        break;
      case 'u':
        EncodeFixed32(out, static_cast<uint32_t>(f.number));
        out += 4;
        break;
      case 'c':
      case 'z':
        *out++ = static_cast<uint8_t>(f.number);
        break;
      case 'N':
      case 'P':
      case 'p':
        std::memcpy(out, f.text.data(), f.text.size());
        out += f.text.size();
        *out++ = 0;
        break;
      case 'T':
      case 't':
        out += f.tumbler.Compress(out);
        break;
      case 'b':
      case 'f':
        out += Compress(static_cast<uint32_t>(f.text.size()), out);
        std::memcpy(out, f.text.data(), f.text.size());
        out += f.text.size();
        break;
      case 'i':
        out = PutHandle(out, f.handle);
        if (m_layer) out = PutHandle(out, f.handle2);
        break;
      default:
        out = PutHandle(out, f.handle);
        break;
    }
  }
  if (m_layer) *out = static_cast<uint8_t>(m_flags);
}

// Replaces the fields as it goes, so a raise leaves the earlier ones new and the later ones old.
void TreeItem::readBlob(const uint8_t* blob, size_t size) {
  Cursor c{blob, blob + size};
  for (size_t i = 0; i < m_count; ++i) {
    const TreeItemDef& d = m_definition[i];
    ItemField& f = m_fields[i];
    if (!IsFieldStored(d.letter, m_layer)) {
      // Fields without stored bytes in this layer are reset, so that a reused item does not show
      // values of the previous blob. An 'o' that is not stored keeps its handle.
      if (d.letter == 'v') f.handle = {};
      if (d.letter == 'm' || d.letter == 'z') f.number = 0;
      continue;
    }
    switch (d.letter) {
      case 'D':
        f.real = c.Real();
        break;
      case 'L':
        // Restores the sign lost by writing as uint32_t: -1 is stored as 0xFFFFFFFF. 'l' and 'm'
        // below come back unsigned.
        f.number = static_cast<int32_t>(c.Number());
        break;
      case 'l':
      case 'm':
        f.number = c.Number();
        break;
      case 'S':
      case 's':
        f.number = c.Number16();
        break;
      case 'u':
        // DecodeFixed32 is given no end, so the bound is checked here.
        c.Need(4);
        f.number = DecodeFixed32(c.p);
        c.p += 4;
        break;
      case 'c':
      case 'z':
        f.number = c.Byte();
        break;
      case 'N':
      case 'P':
      case 'p':
        f.text = c.Text(Capacity(d));
        break;
      case 'T':
      case 't':
        c.p += f.tumbler.Decompress(c.p, c.end);
        break;
      case 'b':
      case 'f':
        f.text = c.Block(Capacity(d));
        break;
      case 'i':
        f.handle = c.Handle();
        if (m_layer) f.handle2 = c.Handle();
        break;
      default:
        f.handle = c.Handle();
        break;
    }
  }
  m_flags = m_layer ? c.Byte() : 0;
}

// Compares up to the first letter that is not a key letter, so the keys must lead the definition,
// and a separator from makeSep serves as well as a full blob. A negative result means this item
// comes first.
int16_t TreeItem::compWithBlob(const uint8_t* blob, size_t size) const {
  Cursor c{blob, blob + size};
  for (size_t i = 0; i < m_count && IsKeyLetter(m_definition[i].letter); ++i) {
    const TreeItemDef& d = m_definition[i];
    const int r = CompareKey(d, KeyOf(m_fields[i]), ReadKey(d, c));
    if (r) return static_cast<int16_t>(r);
  }
  return 0;
}

// Takes the letters from this item's definition but ignores its field values. Both cursors advance
// one field per round, which keeps them in step.
int16_t TreeItem::compTwoSeps(const uint8_t* a, size_t sizeA, const uint8_t* b,
                              size_t sizeB) const {
  Cursor ca{a, a + sizeA}, cb{b, b + sizeB};
  for (size_t i = 0; i < m_count && IsKeyLetter(m_definition[i].letter); ++i) {
    const TreeItemDef& d = m_definition[i];
    const KeyValue va = ReadKey(d, ca);
    const int r = CompareKey(d, va, ReadKey(d, cb));
    if (r) return static_cast<int16_t>(r);
  }
  return 0;
}

// For left < right the result sorts after left and not after right. With the texts apple and
// apricot, two characters agree and one more is kept, so the separator is apr. Keys that are not
// texts are copied whole from the right.
uint16_t TreeItem::makeSep(const uint8_t* left, size_t sizeLeft, const uint8_t* right,
                           size_t sizeRight, uint8_t* out) const {
  Cursor cl{left, left + sizeLeft}, cr{right, right + sizeRight};
  size_t n = 0;
  auto put = [&](const uint8_t* bytes, size_t count) {
    // `out` must have room for kSeparatorMax bytes; the test comes before the copy that would pass
    // that limit.
    if (n + count > kSeparatorMax) RaiseItemCorrupt(kPlaceItemSeparator);
    std::memcpy(out + n, bytes, count);
    n += count;
  };
  for (size_t i = 0; i < m_count && IsKeyLetter(m_definition[i].letter); ++i) {
    const TreeItemDef& d = m_definition[i];
    if (IsText(d.letter)) {
      // The right text up to and including its first character that
      // differs from the left one, then the terminator.
      const std::string r = cr.Text(Capacity(d));
      const std::string l = cl.Text(Capacity(d));
      size_t k = 0;
      while (k < r.size() && k < l.size() && r[k] == l[k]) ++k;
      // A right text that ran out is kept whole, as it has no differing character to add.
      if (k < r.size()) ++k;
      const uint8_t zero = 0;
      put(reinterpret_cast<const uint8_t*>(r.data()), k);
      put(&zero, 1);
      continue;
    }
    const uint8_t* start = cr.p;
    const size_t bytes = cr.SkipKey(d);
    // The left value is not used, but its cursor has to reach the same next field.
    cl.SkipKey(d);
    put(start, bytes);
  }
  return static_cast<uint16_t>(n);
}

// Fields are matched by index under this item's letters, so both definitions have to line up.
// Handles in the target are cleared, not copied, and the flags stay as they are.
void TreeItem::copy(const TreeItem& other, bool keyOnly) {
  for (size_t i = 0; i < m_count && i < other.m_count; ++i) {
    const char letter = m_definition[i].letter;
    // A key-only copy ends at the first of these letters instead of passing over it, so the fields
    // from there on keep their old values.
    if (keyOnly && (std::strchr("ciopRrstv", letter) || (m_layer == 2 && letter == 'z'))) return;
    const ItemField& o = other.m_fields[i];
    ItemField& f = m_fields[i];
    if (letter == 'i' || IsHandle(letter)) {
      if (letter == 'o' && !IsFieldStored('o', m_layer)) continue;
      if (letter == 'v' && m_layer != 2) continue;
      f.handle = {};
      f.handle2 = {};
      continue;
    }
    // Outside layer 2 these two are not stored, and the target keeps its own value.
    if ((letter == 'm' || letter == 'z') && m_layer != 2) continue;
    f.number = o.number;
    f.real = o.real;
    f.text = o.text;
    f.tumbler = o.tumbler;
  }
}

void TreeItem::copyShallow(const TreeItem& other) {
  // Adds the flags, which copy leaves alone; handles still come out cleared.
  copy(other, false);
  m_flags = other.m_flags;
}

}  // namespace v3
