/*
 * Converts spot zone links between their packed byte blocks and usable parts. The builders size
 * the block first, get a fresh zone through NewZone, then write the fields in place, so a failure
 * leaves the output pointer null and the source untouched. The readers go the other way and report
 * malformed blocks by returning false with emptied parts. A built zone shares its source's region
 * handle, so it must end in either ReplaceSelectedZone, which moves the region over, or
 * DiscardBuiltZone, which lets go of it.
 */
#include "objhand/abspm/zonelinks.h"

#include <algorithm>
#include <cstring>

#include "shared/coding.h"

namespace obj {

namespace {

// Kinds compare without regard to case, so "inter corpus JUMP" is read as an Inter Corpus Jump.
bool SameKind(const SpotZone& zone, const char* kind) {
  return CompareTextNoCase(zone.link.type, kind, CRP_NAME_SIZE) == 0;
}

// A new zone over source's place with a data block of length bytes.
int16_t NewZone(SpotZone** out, const SpotZone& source, const char* kind, size_t length) {
  *out = nullptr;
  // The block length is kept in 16 bits; without this check a length of 65536 would be cast to 0
  // below.
  if (length > UINT16_MAX) return SetErrorTextId(kUiBadArgument, {kind});
  SpotZone* zone = AllocZone(length);
  if (!zone) return SetErrorTextId(kUiOutOfMemory);
  InitZone(zone, source.shape, source.left, source.top, source.right, source.bottom, source.region,
           kind, static_cast<uint16_t>(length));
  *out = zone;
  return 0;
}

// Encodes into a scratch buffer just to measure, because the block must be sized before the id can
// be written into it.
size_t CompactLength(const tagCRPID& id) {
  unsigned char buffer[CRP_COMPACTID_MAX + 8];
  return static_cast<size_t>(CRP_COMPRESSID(buffer, &id) - buffer);
}

// The source's data block 1 of the same kind copied into the new block,
// at most its length.
void CopySameKind(SpotZone* zone, const SpotZone& source) {
  // The new zone's kind must already be set. A source of another kind has a different layout, so
  // the block then stays as allocated.
  if (!SameKind(source, zone->link.type) || !source.link.data) return;
  std::memcpy(zone->Data(), source.link.data,
              std::min(source.link.dataLength, zone->link.dataLength));
}

// For kinds whose block has one size: a longer source block is cut to size, and a shorter one
// leaves the tail as allocated.
int16_t BuildFixed(SpotZone** out, const SpotZone& source, const char* kind, uint16_t size) {
  if (const int16_t result = NewZone(out, source, kind, size)) return result;
  CopySameKind(*out, source);
  return 0;
}

// The text a Program or Script link holds: up to its terminator or the end
// of its block.
size_t LinkTextLength(const SpotZone& zone) {
  if (!zone.link.data) return 0;
  // The search is bounded by the block, so text without a terminator is still measured correctly.
  const void* end = std::memchr(zone.link.data, 0, zone.link.dataLength);
  return end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - zone.link.data)
             : zone.link.dataLength;
}

// Makes the block for kinds that hold a single zero-terminated text. A source of another kind
// contributes no text, only its place.
int16_t BuildText(SpotZone** out, const SpotZone& source, const char* kind, uint16_t working,
                  bool workingForm) {
  const bool same = SameKind(source, kind);
  const size_t text = same ? LinkTextLength(source) : 0;
  // The stored form shrinks to fit: "abc" in a 1025-byte Program block becomes 4 bytes. With no
  // text of the same kind to store, the working size is used even for the stored form.
  const size_t size = !workingForm && same ? text + 1 : working;
  if (const int16_t result = NewZone(out, source, kind, size)) return result;
  // The last byte is left out of the copy so the zero from the fresh block ends the text; a
  // Program's working form thus keeps at most 1024 characters.
  if (text) std::memcpy((*out)->Data(), source.link.data, std::min(text, size - 1));
  return 0;
}

// The title and text of an End Note's data block, within the block.
struct EndNoteParts {
  // Both pointers lead into the source's block, so they are valid only as long as that zone lives.
  const char* title = "";
  size_t titleLength = 0;
  const char* text = "";
  size_t textLength = 0;
};

EndNoteParts ReadEndNote(const SpotZone& zone) {
  EndNoteParts parts;
  const uint8_t* data = zone.link.data;
  const size_t length = data ? zone.link.dataLength : 0;
  // Four bytes of width and height and one byte of title field size come first; a shorter block
  // has no title or text.
  if (length < 5) return parts;
  // The field size comes from the data, so it is cut to the bytes that really follow it.
  const size_t field = std::min<size_t>(data[4], length - 5);
  const auto text = [](const uint8_t* p, size_t n, const char** out, size_t* outLength) {
    *out = reinterpret_cast<const char*>(p);
    const void* end = std::memchr(p, 0, n);
    *outLength = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : n;
  };
  text(data + 5, field, &parts.title, &parts.titleLength);
  // The text starts after the whole title field, not after the title's terminator, which lets one
  // reader serve both the padded and the compact form.
  text(data + 5 + field, length - 5 - field, &parts.text, &parts.textLength);
  return parts;
}

}  // namespace

void InitZone(SpotZone* zone, uint8_t shape, int16_t left, int16_t top, int16_t right,
              int16_t bottom, HRGN region, const char* kind, uint16_t length) {
  zone->shape = shape;
  zone->left = left;
  zone->top = top;
  zone->right = right;
  zone->bottom = bottom;
  // The handle is copied, not duplicated, so two zones may name the same region until one of them
  // gives it up.
  zone->region = region;
  zone->link.size = CRP_LINK_SIZE;
  std::memset(zone->link.type, 0, sizeof zone->link.type);
  std::strncpy(zone->link.type, kind, kMaxZoneKindLength);
  zone->link.dataLength = length;
  // Data lies in the node's own allocation. An empty block is marked by null, which the readers
  // test for.
  zone->link.data = length ? zone->Data() : nullptr;
  zone->link.targetLength = 0;
  zone->link.target = nullptr;
}

int16_t BuildJumpLink(SpotZone** out, const SpotZone& source, const tagCRPID& destination,
                      const tagCRPID& corpus, const char* path, const char* name,
                      bool otherCorpus) {
  // Within the same corpus only the destination is stored; corpus, path and name are ignored.
  if (!otherCorpus) {
    if (const int16_t result = NewZone(out, source, kLinkJump, CompactLength(destination))) {
      return result;
    }
    CRP_COMPRESSID((*out)->Data(), &destination);
    return 0;
  }
  path = path ? path : "";
  name = name ? name : "";
  const size_t p = std::strlen(path);
  const size_t n = std::strlen(name);
  // These limits come from the 16-bit and 8-bit length fields. A path near the limit can still be
  // refused by NewZone, because the whole block must fit in 65535 bytes too.
  if (p > UINT16_MAX || n > UINT8_MAX) return SetErrorTextId(kUiBadArgument, {kLinkInterJump});
  // Neither string is stored with a terminator: path "ab" and name "x" take 2 + 2 + 1 + 1 = 6
  // bytes after the corpus id.
  if (const int16_t result =
          NewZone(out, source, kLinkInterJump, CompactLength(corpus) + 2 + p + 1 + n)) {
    return result;
  }
  unsigned char* at = CRP_COMPRESSID((*out)->Data(), &corpus);
  at = PutFixed16(at, static_cast<uint16_t>(p));
  std::memcpy(at, path, p);
  at += p;
  *at++ = static_cast<uint8_t>(n);
  std::memcpy(at, name, n);
  return 0;
}

int16_t BuildQueryLink(SpotZone** out, const SpotZone& source, const tagCRPID& corpus,
                       const char* path, const char* query, uint16_t queryLength, uint8_t flags,
                       bool otherCorpus) {
  // A null query counts as empty whatever length was passed, so the size and the copies below
  // agree.
  if (!query) queryLength = 0;
  if (!otherCorpus) {
    if (queryLength > kMaxQueryText) return SetErrorTextId(kUiBadArgument, {kLinkQuery});
    if (const int16_t result = NewZone(out, source, kLinkQuery, size_t{queryLength} + 1)) {
      return result;
    }
    (*out)->Data()[0] = flags;
    // No length is stored here; the reader takes it as the block length less the flags byte.
    if (queryLength) std::memcpy((*out)->Data() + 1, query, queryLength);
    return 0;
  }
  path = path ? path : "";
  const size_t p = std::strlen(path);
  if (p > UINT16_MAX) return SetErrorTextId(kUiBadArgument, {kLinkInterQuery});
  if (const int16_t result = NewZone(out, source, kLinkInterQuery,
                                     CompactLength(corpus) + 2 + p + 2 + queryLength + 1)) {
    return result;
  }
  unsigned char* at = CRP_COMPRESSID((*out)->Data(), &corpus);
  at = PutFixed16(at, static_cast<uint16_t>(p));
  std::memcpy(at, path, p);
  at = PutFixed16(at + p, queryLength);
  if (queryLength) std::memcpy(at, query, queryLength);
  // The pointer still stands at the start of the query, so this index is the byte just behind it,
  // the last of the block.
  at[queryLength] = flags;
  return 0;
}

// The working flag is ignored, since editing and stored form are the same size for this kind; Data
// and Object do likewise.
int16_t BuildNamedPopupLink(SpotZone** out, const SpotZone& source, bool) {
  return BuildFixed(out, source, kLinkNamedPopup, kNamedPopupWorkingSize);
}

int16_t BuildDataLink(SpotZone** out, const SpotZone& source, bool) {
  return BuildFixed(out, source, kLinkData, kDataWorkingSize);
}

int16_t BuildObjectLink(SpotZone** out, const SpotZone& source, bool) {
  return BuildFixed(out, source, kLinkObject, kObjectWorkingSize);
}

int16_t BuildProgramLink(SpotZone** out, const SpotZone& source, bool working) {
  return BuildText(out, source, kLinkProgram, kProgramWorkingSize, working);
}

int16_t BuildScriptLink(SpotZone** out, const SpotZone& source, bool working) {
  return BuildText(out, source, kLinkScript, kScriptWorkingSize, working);
}

// Works in twips, 1440 to the inch: 225 * 1440 = 324000 and 150 * 1440 = 216000, divided by the
// pixels per inch and rounded up. At 96 per inch this gives 3375 by 2250.
void EndNoteDefaultSize(uint16_t* width, uint16_t* height) {
  int x = 0, y = 0;
  if (HDC screen = GetDC(nullptr)) {
    x = GetDeviceCaps(screen, LOGPIXELSX);
    y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  if (x <= 0) x = 120;
  if (y <= 0) y = 120;
  *width = static_cast<uint16_t>((324000 + x - 1) / x);
  *height = static_cast<uint16_t>((216000 + y - 1) / y);
}

int16_t BuildEndNoteLink(SpotZone** out, const SpotZone& source, bool working) {
  const bool same = SameKind(source, kLinkEndNote);
  EndNoteParts parts = same ? ReadEndNote(source) : EndNoteParts{};
  uint16_t width = 0, height = 0;
  EndNoteDefaultSize(&width, &height);
  // A source of another kind gets the roomy editing form even when the stored form was asked for,
  // as there is nothing to compact.
  if (working || !same) {
    if (const int16_t result = NewZone(out, source, kLinkEndNote, kEndNoteWorkingSize)) {
      return result;
    }
    uint8_t* data = (*out)->Data();
    PutFixed16(PutFixed16(data, width), height);
    data[4] = kEndNoteTitleField;
    // Title and text are each cut one byte short of their field, leaving a zero as terminator; the
    // text field starts at 5 + 128 = 133.
    std::memcpy(data + 5, parts.title, std::min<size_t>(parts.titleLength, kEndNoteTitleField - 1));
    std::memcpy(data + 5 + kEndNoteTitleField, parts.text,
                std::min<size_t>(parts.textLength, kEndNoteTextField - 1));
    return 0;
  }
  // The title field size, terminator included, has to fit in one byte.
  parts.titleLength = std::min<size_t>(parts.titleLength, UINT8_MAX - 1);
  // The 7 is four size bytes, the field size byte and two terminators. Title "Hi" with text "Note"
  // takes 2 + 4 + 7 = 13 bytes.
  const size_t length = parts.titleLength + parts.textLength + 7;
  if (const int16_t result = NewZone(out, source, kLinkEndNote, length)) return result;
  uint8_t* data = (*out)->Data();
  PutFixed16(PutFixed16(data, width), height);
  data[4] = static_cast<uint8_t>(parts.titleLength + 1);
  std::memcpy(data + 5, parts.title, parts.titleLength);
  // Offset 6 is the five leading bytes plus the title's terminator.
  std::memcpy(data + 6 + parts.titleLength, parts.text, parts.textLength);
  return 0;
}

namespace {

// Reads a zone's data block 1 field by field, never past its end: a field
// that does not fit marks the whole block bad.
class LinkReader {
 public:
  explicit LinkReader(const SpotZone& zone)
      : m_p(zone.link.data),
        m_end(zone.link.data ? zone.link.data + zone.link.dataLength : nullptr) {}
  bool Ok() const { return m_ok; }
  // Nothing is left once a read has failed, so later reads fail or yield empty values, and callers
  // need to check Ok only once, at the end.
  size_t Left() const { return m_ok && m_p ? static_cast<size_t>(m_end - m_p) : 0; }
  void CompactId(tagCRPID* id) {
    *id = tagCRPID{};
    const size_t left = Left();
    if (left == 0) return Fail();
    // The first byte gives the length (doc/compact-ids.md).
    const size_t length = m_p[0] >= 1 && m_p[0] <= 0x11 ? m_p[0] : m_p[0] == 0x12 ? 17 : 0;
    if (length == 0 || length > left) return Fail();
    // CRP_DECOMPRESSID is given no length, so it works on a zero-padded copy instead of the zone's
    // block.
    unsigned char copy[CRP_COMPACTID_MAX + 1] = {};
    std::memcpy(copy, m_p, length);
    if (!CRP_DECOMPRESSID(copy, id)) return Fail();
    m_p += length;
  }
  uint16_t U16() {
    if (Left() < 2) return Fail(), 0;
    const uint16_t value = DecodeFixed16(m_p);
    m_p += 2;
    return value;
  }
  uint8_t U8() {
    if (Left() < 1) return Fail(), 0;
    return *m_p++;
  }
  // count bytes into a buffer of capacity bytes, one kept for the zero.
  void Text(char* out, size_t capacity, size_t count) {
    // A text that does not fit is refused, not cut, and the buffer is left as it was.
    if (count > Left() || count >= capacity) return Fail();
    if (count) {
      std::memcpy(out, m_p, count);
      m_p += count;
    }
    out[count] = '\0';
  }

 private:
  void Fail() { m_ok = false; }
  const uint8_t* m_p;
  const uint8_t* m_end;
  bool m_ok = true;
};

}  // namespace

bool ReadQueryLink(const SpotZone& zone, QueryLinkParts* parts) {
  *parts = QueryLinkParts{};
  if (SameKind(zone, kLinkQuery)) {
    // An empty Query block is a valid link without text, unlike an empty block of the other kinds
    // read here.
    if (!zone.link.data || zone.link.dataLength == 0) return true;
    parts->flags = zone.link.data[0];
    // A block of 6 bytes gives flags and 5 characters. Longer text is cut to the buffer here, and
    // the cleared parts supply the terminator.
    parts->length =
        static_cast<uint16_t>(std::min<size_t>(zone.link.dataLength - 1u, kMaxQueryText));
    std::memcpy(parts->query, zone.link.data + 1, parts->length);
    return true;
  }
  if (!SameKind(zone, kLinkInterQuery)) return true;
  LinkReader reader(zone);
  reader.CompactId(&parts->corpus);
  reader.Text(parts->path, sizeof parts->path, reader.U16());
  // The length is kept before it is checked against the block; a bad one is wiped with the other
  // parts below.
  parts->length = reader.U16();
  reader.Text(parts->query, sizeof parts->query, parts->length);
  parts->flags = reader.U8();
  if (reader.Ok()) return true;
  *parts = QueryLinkParts{};
  return false;
}

bool ReadJumpLink(const SpotZone& zone, JumpLinkParts* parts) {
  *parts = JumpLinkParts{};
  // A plain jump is just one compact id, so the shared target reader does the work and empties the
  // destination on failure.
  if (SameKind(zone, kLinkJump)) return ReadTargetLink(zone, kLinkJump, &parts->destination);
  if (!SameKind(zone, kLinkInterJump)) return true;
  LinkReader reader(zone);
  reader.CompactId(&parts->corpus);
  reader.Text(parts->path, sizeof parts->path, reader.U16());
  reader.Text(parts->name, sizeof parts->name, reader.U8());
  if (reader.Ok()) return true;
  *parts = JumpLinkParts{};
  return false;
}

bool ReadTargetLink(const SpotZone& zone, const char* kind, tagCRPID* target) {
  *target = tagCRPID{};
  if (!SameKind(zone, kind)) return true;
  LinkReader reader(zone);
  reader.CompactId(target);
  if (reader.Ok()) return true;
  *target = tagCRPID{};
  return false;
}

void DiscardBuiltZone(SpotZone* zone) {
  if (!zone) return;
  // Must come before FreeZone, as the source still uses this handle.
  zone->region = nullptr;
  FreeZone(zone);
}

// Takes ownership of zone, which must not be the selected zone itself, since that one is freed
// first. With nothing selected it simply adds the zone.
void ReplaceSelectedZone(ZoneEdit* edit, SpotZone* zone) {
  if (SpotZone* old = edit->selected) {
    ListRemove(&edit->zones, &old->node);
    // A region the new zone took over is its own now.
    if (old->region == zone->region) old->region = nullptr;
    FreeZone(old);
  }
  edit->selected = zone;
  ListInsert(&edit->zones, nullptr, &zone->node);
  edit->changed = true;
}

}  // namespace obj
