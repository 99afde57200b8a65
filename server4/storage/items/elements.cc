/*
 * Translates records between their fields in memory and a compact stored form, driven by a
 * descriptor table that ends at an entry whose wType is 0. A stored form is a status word followed
 * by the fields in table order, without tags or field numbers, so it makes sense only with the
 * table that wrote it. Reading measures a field with StoredLength before DecompressField touches
 * it, and writing needs CompressedFieldSize and CompressField to agree for each kind. Keys are
 * compared in stored form without building a record, which requires the key fields to lead the
 * table.
 */
#include "server4/storage/items/elements.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server4/storage/storageerrors.h"
#include "server4/storage/values/bitvector.h"
#include "server4/storage/values/compress.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"

namespace {

uint16_t KindOf(const ELEMENTDESCRIPTOR* e) { return e->wType & kElementKindMask; }
bool IsKey(const ELEMENTDESCRIPTOR* e) { return (e->wType & kElementKey) != 0; }
bool Flagged(const ELEMENTDESCRIPTOR* e) { return (e->wType & (kElementKey | kElementKept)) != 0; }
// Looks at the low three status bits alone. An item whose parent was removed counts as removed
// itself.
bool IsRemoved(uint16_t status) {
  const uint16_t s = status & 7;
  return s == kStatusRemoved || s == kStatusParentRemoved;
}

// Bounded reading: every length is measured against the end of the form
// before a decoder from compress.h (which trusts its input) runs over it.
unsigned NumberLength(const uint8_t* in, const uint8_t* end, unsigned maxBytes) {
  unsigned n = 0;
  for (;;) {
    // Both limits are tested before the byte is read, so a number cut off by the end of the form
    // and one that runs on too long are refused alike. A set top bit means another byte follows:
    // 85 01 hex has length 2, and a lone 05 has length 1.
    if (in + n >= end || n >= maxBytes) ThrowDamagedItem(kPlaceElemField);
    if ((in[n++] & 0x80) == 0) return n;
  }
}

unsigned NumberBytesFor(uint16_t kind) {
  switch (kind) {
    // Each byte carries seven bits of the number, so 16 bits need three bytes.
    case kElemShort: return 3;
    case kElemDLong: return kMaxCompressed64;
    default: return kMaxCompressed32;
  }
}

uint32_t ReadNumber(const uint8_t* in, const uint8_t* end, unsigned* used) {
  *used = NumberLength(in, end, kMaxCompressed32);
  uint32_t value;
  Decompress(value, in);
  return value;
}

// A run-time field is its kind word and a value in the rest of its room;
// kind 53 in the word nests a further run-time field there, so each level
// has two bytes less. True when a value of `kind` fits in `room` bytes (texts
// and byte strings are bounded by the room itself).
bool FitsRuntimeRoom(uint16_t kind, unsigned room);

// Length of one stored field of `kind` at `in`; `capacity` bounds the bytes
// a text or byte string may take in its record, and `runtimeRoom` the bytes
// a run-time field may take.
unsigned StoredLength(uint16_t kind, const uint8_t* in, const uint8_t* end, unsigned capacity,
                      unsigned runtimeRoom = sizeof(CRuntimeObj)) {
  // Needs in <= end, or the difference turns into a huge unsigned count. Callers keep to this by
  // advancing only by lengths that were measured here.
  const unsigned available = static_cast<unsigned>(end - in);
  switch (kind) {
    case kElemNothing:
      return 0;
    case kElemByte:
      if (available < 1) ThrowDamagedItem(kPlaceElemField);
      return 1;
    case kElemShort:
    case kElemLong:
    case kElemSignedLong:
    case kElemDLong:
      return NumberLength(in, end, NumberBytesFor(kind));
    case kElemDouble:
      if (available < 8) ThrowDamagedItem(kPlaceElemField);
      return 8;
    case kElemCrpID: {
      if (available < 1) ThrowDamagedItem(kPlaceElemField);
      // The top bit of the first byte selects a head of eight bytes or one; a compressed number of
      // up to 64 bits follows it.
      const unsigned head = (in[0] & 0x80) ? 8 : 1;
      if (available < head) ThrowDamagedItem(kPlaceElemField);
      return head + NumberLength(in + head, end, kMaxCompressed64);
    }
    case kElemString: {
      const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(in, 0, available));
      if (!zero) ThrowDamagedItem(kPlaceElemField);
      // The length includes the closing zero, so a text of 3 characters measures 4 and needs a
      // capacity of at least 4.
      const unsigned n = static_cast<unsigned>(zero - in) + 1;
      if (n > capacity) ThrowDamagedItem(kPlaceElemCapacity);
      return n;
    }
    case kElemTumbler: {
      // The first byte is the count of numbers that follow. It has to stay below kLevels, and each
      // number is then measured by itself: a count of 2 gives one byte plus two numbers.
      if (available < 1 || in[0] >= CTumbler::kLevels) ThrowDamagedItem(kPlaceElemField);
      unsigned n = 1;
      for (unsigned i = 0; i < in[0]; ++i) n += NumberLength(in + n, end, kMaxCompressed32);
      return n;
    }
    case kElemBitVector:
    case kElemVariableObj:
    case kElemInlineVariableObj: {
      unsigned head;
      const uint32_t bytes = ReadNumber(in, end, &head);
      // Compared by subtraction because head + bytes could wrap for a huge stored count.
      // ReadNumber has already shown that head lies within the form, so available - head can't go
      // below zero.
      if (bytes > available - head) ThrowDamagedItem(kPlaceElemField);
      return head + bytes;
    }
    case kElemRuntimeObj: {
      // The kind word takes two bytes of the room in memory, whatever its compressed length. With
      // a room of 10 the value gets 8: a 64-bit number fits, a kElemCrpID with its 16 bytes is
      // refused. As the room shrinks at each level, nesting in a damaged form can't recurse
      // without end.
      if (runtimeRoom < 2) ThrowDamagedItem(kPlaceElemRuntime);
      unsigned head;
      const uint32_t word = ReadNumber(in, end, &head);
      const uint16_t inner = word & kElementKindMask;
      const unsigned room = runtimeRoom - 2;
      if (!FitsRuntimeRoom(inner, room)) ThrowDamagedItem(kPlaceElemRuntime);
      return head + StoredLength(inner, in + head, end, room, room);
    }
    case kElemArray: {
      unsigned n = 0;
      for (;;) {
        // An array ends with its first byte whose top bit is clear, and that byte counts: 81 82 03
        // hex has length 3. If no such byte turns up within the capacity, the form is refused.
        if (n >= available || n >= capacity) ThrowDamagedItem(kPlaceElemCapacity);
        if ((in[n++] & 0x80) == 0) return n;
      }
    }
    default: {  // a blob handle
      const unsigned n = NumberLength(in, end, kMaxCompressed32);
      // A handle whose page is 0 is stored as that single zero byte, with no second number behind
      // it. CompressField writes it the same way.
      if (in[0] == 0) return n;
      return n + NumberLength(in + n, end, kMaxCompressed32);
    }
  }
}

// Record form of a field of `kind` in `size` bytes.
unsigned CompressedFieldSize(uint16_t kind, const uint8_t* field, unsigned size);
unsigned CompressField(uint16_t kind, const uint8_t* field, unsigned size, uint8_t* out);

// Compares the least space a value of the kind takes in memory with the room: one byte for the end
// of an empty text or array, two for the length of an inline variable object or for a nested kind
// word. Longer contents are bounded elsewhere, by the capacity given to StoredLength or the size
// given to CompressedFieldSize.
bool FitsRuntimeRoom(uint16_t kind, unsigned room) {
  unsigned need;
  switch (kind) {
    // Values whose record form is an object are never run-time values: they
    // would lie unaligned behind the kind word, and a variable object's or
    // bit vector's buffer pointer would be taken from the bytes there.
    case kElemTumbler:
    case kElemBitVector:
    case kElemVariableObj: return false;
    case kElemNothing: need = 0; break;
    case kElemByte:
    case kElemString:
    case kElemArray: need = 1; break;
    case kElemShort:
    case kElemInlineVariableObj:
    case kElemRuntimeObj: need = 2; break;
    case kElemLong:
    case kElemSignedLong: need = 4; break;
    case kElemCrpID: need = 16; break;
    default: need = 8; break;  // 64-bit numbers, doubles and blob handles
  }
  return need <= room;
}

// The kind of the value behind a run-time field's kind word, refused when
// the field's room cannot hold that value.
uint16_t RuntimeValueKind(const uint8_t* field, unsigned room) {
  uint16_t word;
  std::memcpy(&word, field, 2);
  const uint16_t inner = word & kElementKindMask;
  // The test for room < 2 comes first so that room - 2 can't wrap to a large value and let
  // everything pass.
  if (room < 2 || !FitsRuntimeRoom(inner, room - 2)) ThrowDamagedItem(kPlaceElemRuntimeRoom);
  return inner;
}

// Nested run-time values recurse here and not through CompressedFieldSize, which would start again
// with the full sizeof(CRuntimeObj) and lose count of the bytes used by the outer kind words.
unsigned RuntimeFormSize(const uint8_t* field, unsigned room) {
  const uint16_t inner = RuntimeValueKind(field, room);
  uint16_t word;
  std::memcpy(&word, field, 2);
  // The whole word is stored, including bits outside kElementKindMask; only the choice of the
  // value's kind uses the masked part.
  const unsigned n = _CompressedSize(word);
  if (inner == kElemRuntimeObj) return n + RuntimeFormSize(field + 2, room - 2);
  return n + CompressedFieldSize(inner, field + 2, room - 2);
}

// Follows the same path as RuntimeFormSize, and the two have to change together. The room isn't
// checked against the output buffer, which the caller sizes beforehand.
unsigned CompressRuntime(const uint8_t* field, unsigned room, uint8_t* out) {
  const uint16_t inner = RuntimeValueKind(field, room);
  uint16_t word;
  std::memcpy(&word, field, 2);
  const unsigned n = _Compress(word, out);
  if (inner == kElemRuntimeObj) return n + CompressRuntime(field + 2, room - 2, out + n);
  return n + CompressField(inner, field + 2, room - 2, out + n);
}

// Copies the bytes because a field may lie unaligned, for instance behind the two-byte kind word
// of a run-time field.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Gives the exact number of bytes CompressField will write for the same field.
// CompareFieldToStored sizes its buffer by this result, so a kind changed in one switch and not in
// the other would overrun that buffer.
unsigned CompressedFieldSize(uint16_t kind, const uint8_t* field, unsigned size) {
  switch (kind) {
    case kElemNothing: return 0;
    case kElemByte: return 1;
    case kElemShort: return _CompressedSize(Load16(field));
    case kElemLong:
    case kElemSignedLong: return _CompressedSize(Load32(field));
    // A 64-bit field keeps its low half first and its high half four bytes on; CompressField,
    // DecompressField and CompareFieldToStored use the same order.
    case kElemDLong: return _CompressedSize(Load32(field), Load32(field + 4));
    case kElemDouble: return 8;
    case kElemCrpID: {
      SCrpID id;
      std::memcpy(id.part, field, 16);
      return CompressedSize(id);
    }
    case kElemString: {
      // A text that fills its field without a zero keeps size - 1 characters.
      const void* zero = std::memchr(field, 0, size);
      // The result counts the closing zero. In a field of 4 bytes, "ab" gives 3, while "abcd"
      // without a zero gives 4, for "abc" and the zero that CompressField puts in place of the
      // last character.
      return zero ? static_cast<unsigned>(static_cast<const uint8_t*>(zero) - field) + 1 : size;
    }
    case kElemTumbler: return reinterpret_cast<const CTumbler*>(field)->CompressedSize();
    case kElemBitVector: return reinterpret_cast<const CBitVector*>(field)->CompressedSize();
    case kElemVariableObj: return reinterpret_cast<const CVariableObj*>(field)->CompressedSize();
    case kElemInlineVariableObj:
      return reinterpret_cast<const CInlineVariableObj*>(field)->CompressedSize();
    case kElemRuntimeObj: return RuntimeFormSize(field, sizeof(CRuntimeObj));
    case kElemArray: return CompressedSizeArray(field, size);
    default: {
      const uint32_t page = Load32(field);
      if (page == 0) return 1;
      return _CompressedSize(page) + _CompressedSize(Load32(field + 4));
    }
  }
}

// Writes without any bound of its own: out must have room for CompressedFieldSize bytes.
unsigned CompressField(uint16_t kind, const uint8_t* field, unsigned size, uint8_t* out) {
  switch (kind) {
    case kElemNothing: return 0;
    case kElemByte: out[0] = field[0]; return 1;
    case kElemShort: return _Compress(Load16(field), out);
    case kElemLong:
    case kElemSignedLong: return _Compress(Load32(field), out);
    case kElemDLong: return _Compress(Load32(field), Load32(field + 4), out);
    case kElemDouble: std::memcpy(out, field, 8); return 8;
    case kElemCrpID: {
      SCrpID id;
      std::memcpy(id.part, field, 16);
      return Compress(id, out);
    }
    case kElemString: {
      const unsigned n = CompressedFieldSize(kind, field, size);
      // Copies the characters only and then sets the zero itself, which handles terminated and
      // completely filled fields in one way. The field size has to be at least 1, or n - 1 wraps.
      std::memcpy(out, field, n - 1);
      out[n - 1] = 0;
      return n;
    }
    case kElemTumbler: return reinterpret_cast<const CTumbler*>(field)->Compress(out);
    case kElemBitVector: return reinterpret_cast<const CBitVector*>(field)->Compress(out);
    case kElemVariableObj: return reinterpret_cast<const CVariableObj*>(field)->Compress(out);
    case kElemInlineVariableObj:
      return reinterpret_cast<const CInlineVariableObj*>(field)->Compress(out);
    case kElemRuntimeObj: return CompressRuntime(field, sizeof(CRuntimeObj), out);
    case kElemArray: return CompressArray(field, size, out);
    default: {
      const uint32_t page = Load32(field);
      unsigned n = _Compress(page, out);
      if (page != 0) n += _Compress(Load32(field + 4), out + n);
      return n;
    }
  }
}

// Reads one measured field (`length` bytes at `in`) into the record; a
// run-time field has `runtimeRoom` bytes.
void DecompressField(uint16_t kind, uint8_t* field, unsigned size, const uint8_t* in,
                     unsigned length, unsigned runtimeRoom = sizeof(CRuntimeObj)) {
  // Does no checking of plain values: the caller has run StoredLength over the same bytes and
  // kind, so the decoders stay inside the form. Numbers are decoded into a local and copied, since
  // the field may be unaligned.
  switch (kind) {
    case kElemNothing: return;
    case kElemByte: field[0] = in[0]; return;
    case kElemShort: {
      uint16_t v;
      Decompress(v, in);
      std::memcpy(field, &v, 2);
      return;
    }
    case kElemLong:
    case kElemSignedLong: {
      uint32_t v;
      Decompress(v, in);
      std::memcpy(field, &v, 4);
      return;
    }
    case kElemDLong: {
      uint32_t low, high;
      _Decompress(low, high, in);
      std::memcpy(field, &low, 4);
      std::memcpy(field + 4, &high, 4);
      return;
    }
    case kElemDouble: std::memcpy(field, in, 8); return;
    case kElemCrpID: {
      SCrpID id;
      Decompress(id, in);
      std::memcpy(field, id.part, 16);
      return;
    }
    // The measured length includes the zero. Bytes behind it keep their former contents, so code
    // that compares text fields must stop at the zero.
    case kElemString: std::memcpy(field, in, length); return;
    case kElemTumbler: reinterpret_cast<CTumbler*>(field)->Decompress(in); return;
    case kElemBitVector: reinterpret_cast<CBitVector*>(field)->Decompress(in); return;
    case kElemVariableObj: reinterpret_cast<CVariableObj*>(field)->Decompress(in, length); return;
    case kElemInlineVariableObj:
      reinterpret_cast<CInlineVariableObj*>(field)->Decompress(in, length, size);
      return;
    case kElemRuntimeObj: {
      uint16_t word;
      const unsigned head = Decompress(word, in);
      std::memcpy(field, &word, 2);
      // StoredLength has measured the nesting against the room.
      const unsigned room = runtimeRoom - 2;
      // The value gets the remaining room both as its field size and as its run-time room, which
      // keeps a nested level within the bounds measured for it.
      DecompressField(word & kElementKindMask, field + 2, room, in + head, length - head, room);
      return;
    }
    case kElemArray: DecompressArray(field, size, in, length); return;
    default: {
      uint32_t page, second = 0;
      const unsigned n = Decompress(page, in);
      // No second number is stored for page 0, so reading one would take bytes of the next field.
      // The second half of the handle then becomes 0.
      if (page != 0) Decompress(second, in + n);
      std::memcpy(field, &page, 4);
      std::memcpy(field + 4, &second, 4);
      return;
    }
  }
}

// Objects are emptied through their own SetNull, because zeroing their bytes would also wipe a
// buffer pointer they hold.
void NullField(uint16_t kind, uint8_t* field, unsigned size) {
  switch (kind) {
    case kElemNothing: return;
    case kElemTumbler: reinterpret_cast<CTumbler*>(field)->SetNull(); return;
    case kElemBitVector: reinterpret_cast<CBitVector*>(field)->SetNull(); return;
    case kElemVariableObj: reinterpret_cast<CVariableObj*>(field)->SetNull(); return;
    case kElemInlineVariableObj: reinterpret_cast<CInlineVariableObj*>(field)->SetNull(); return;
    case kElemString:
    // One zero byte is enough: it ends a text, and with its top bit clear it also ends an array,
    // so either one has a stored form of length 1.
    case kElemArray: field[0] = 0; return;
    default: std::memset(field, 0, size); return;
  }
}

// Not meant for kElemNothing, which would fall through to the handle test and read four bytes;
// IsNull skips such entries before calling.
bool FieldIsNull(uint16_t kind, const uint8_t* field, unsigned size) {
  switch (kind) {
    case kElemTumbler: return reinterpret_cast<const CTumbler*>(field)->IsNull();
    case kElemBitVector: return reinterpret_cast<const CBitVector*>(field)->Words() == 0;
    case kElemVariableObj: return reinterpret_cast<const CVariableObj*>(field)->IsNull();
    case kElemInlineVariableObj: return reinterpret_cast<const CInlineVariableObj*>(field)->IsNull();
    case kElemString:
    case kElemArray: return field[0] == 0;
    // Only the kind word decides; the value bytes behind it aren't looked at.
    case kElemRuntimeObj: return Load16(field) == 0;
    case kElemDouble: {
      double d;
      std::memcpy(&d, field, 8);
      // Compared as a number and not by bytes, so -0.0 is null as well, although its sign bit is
      // set.
      return d == 0.0;
    }
    default:
      if (kind != kElemByte && kind != kElemShort && kind != kElemLong && kind != kElemSignedLong &&
          kind != kElemDLong && kind != kElemCrpID) {
        return Load32(field) == 0;  // a handle is null by its page
      }
      return std::all_of(field, field + size, [](uint8_t b) { return b == 0; });
  }
}

// A NaN fails both tests and yields 0. That also makes two equal infinities compare as equal,
// since their difference is NaN.
int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Orders by unsigned bytes, and where one string is the beginning of the other the shorter comes
// first: 01 02 sorts before 01 02 00. The result is exactly -1, 0 or 1.
int CompareBytes(const uint8_t* a, unsigned na, const uint8_t* b, unsigned nb) {
  const int r = std::memcmp(a, b, std::min(na, nb));
  if (r != 0) return r < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// Two measured stored key fields of `kind`.
int CompareStored(uint16_t kind, const uint8_t* a, unsigned na, const uint8_t* b, unsigned nb) {
  // Some of these comparisons advance the pointers they are given. Here they move only the local a
  // and b, so callers step on by the lengths they measured.
  switch (kind) {
    case kElemShort:
    case kElemLong:
    case kElemDLong: return _CompareCompressed(a, b);
    // Signed numbers are stored by their bit pattern: -1 is written as FFFFFFFF hex, which the
    // unsigned comparison would put above 1. They need a comparison that knows the sign.
    case kElemSignedLong: return CompCompLong(a, b);
    case kElemCrpID: return CompCompCrpID(a, b);
    case kElemDouble: {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return Sign(x - y);
    }
    case kElemString: {
      // Both texts are known to end within their forms, since StoredLength found the zero.
      const int r = std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case kElemTumbler: return CTumbler::CompareCompressed(a, b);
    case kElemInlineVariableObj:
    case kElemVariableObj: return CInlineVariableObj::CompareCompressed(a, b);
    // The remaining kinds are ordered by the bytes of their stored form. The order is consistent,
    // but for handles, bit vectors and run-time values it needn't follow the numbers inside.
    default: return CompareBytes(a, na, b, nb);
  }
}

// This record's field against a measured stored field.
int CompareFieldToStored(uint16_t kind, const uint8_t* field, unsigned size, const uint8_t* in,
                         unsigned length) {
  // The comparisons may move this copy; the caller's position stays at the start of the field.
  const uint8_t* cursor = in;
  switch (kind) {
    case kElemShort: return CompareToCompressed(Load16(field), cursor);
    case kElemLong: return CompareToCompressed(Load32(field), cursor);
    // The cast selects the signed comparison; without it the call would be the same as for
    // kElemLong.
    case kElemSignedLong: return CompareToCompressed(static_cast<int32_t>(Load32(field)), cursor);
    case kElemDLong: return _CompareToCompressed(Load32(field), Load32(field + 4), cursor);
    case kElemCrpID: {
      SCrpID id;
      std::memcpy(id.part, field, 16);
      return CompareToCompressed(id, cursor);
    }
    case kElemTumbler: return reinterpret_cast<const CTumbler*>(field)->CompareToCompressed(cursor);
    case kElemInlineVariableObj:
      return reinterpret_cast<const CInlineVariableObj*>(field)->CompareToCompressed(cursor);
    case kElemVariableObj:
      return reinterpret_cast<const CVariableObj*>(field)->CompareToCompressed(cursor);
    default: {
      // Texts may be longer than the small buffer; they take one of their size.
      uint8_t small[CRuntimeObj::kValueSize + 16];
      std::vector<uint8_t> large;
      uint8_t* form = small;
      // Kinds without a direct comparison are first brought into stored form and then compared as
      // two stored fields, so both routes give the same order. The size has to be known before
      // writing, as CompressField doesn't check the buffer.
      const unsigned need = CompressedFieldSize(kind, field, size);
      if (need > sizeof(small)) {
        large.resize(need);
        form = large.data();
      }
      const unsigned n = CompressField(kind, field, size, form);
      return CompareStored(kind, form, n, in, length);
    }
  }
}

unsigned StatusLength(const uint8_t* in, const uint8_t* end) {
  // The status is a 16-bit word, hence at most three bytes. It precedes the fields in each form,
  // so readers call this first to find where the fields begin.
  return NumberLength(in, end, 3);
}

}  // namespace

// The checks in this code carry on as if this call doesn't return, so it has to leave by the
// exception. The position tells which kind of check refused the item.
void ThrowDamagedItem(uint16_t position) { CException::Throw(1, false, position, kMsgItemDamaged); }

// A kind that isn't listed counts as a blob handle, just as in the default branches of the field
// switches. A new kind that isn't a handle therefore has to be added here and in each of those
// switches, or its bytes are treated as a page and a second number.
bool IsVHandleKind(uint16_t kind) {
  switch (kind) {
    case kElemNothing:
    case kElemByte:
    case kElemShort:
    case kElemLong:
    case kElemSignedLong:
    case kElemDLong:
    case kElemDouble:
    case kElemCrpID:
    case kElemString:
    case kElemTumbler:
    case kElemBitVector:
    case kElemVariableObj:
    case kElemInlineVariableObj:
    case kElemRuntimeObj:
    case kElemArray:
      return false;
    default:
      return true;
  }
}

VSTREAM_PARTITION ElementPartition(const ELEMENTDESCRIPTOR* table, const ELEMENTDESCRIPTOR* entry,
                                   const void* record) {
  const uint16_t kind = KindOf(entry);
  // For this kind the partition isn't fixed by the table but read from the record, as a 16-bit
  // value in the field of the preceding entry. The test entry > table keeps entry[-1] inside the
  // table; a first entry of this kind ends up as kPartUnknown.
  if (kind == kElemVHandleLast && entry > table) {
    const uint8_t* field = static_cast<const uint8_t*>(record) + entry[-1].wOffset;
    return static_cast<VSTREAM_PARTITION>(Load16(field));
  }
  // The other handle kinds carry their partition in the kind itself: kElemVHandleFirst + 3 means
  // partition 3.
  if (kind >= kElemVHandleFirst && kind < kElemVHandleLast) {
    return static_cast<VSTREAM_PARTITION>(kind - kElemVHandleFirst);
  }
  return kPartUnknown;
}

// --- CVariableObj and CInlineVariableObj ---

unsigned CVariableObj::CompressedSize() const { return _CompressedSize(m_length) + m_length; }

unsigned CVariableObj::Compress(uint8_t* out) const {
  const unsigned n = _Compress(m_length, out);
  // An empty object may have no buffer, so the pointer is used only when there are bytes to copy.
  if (m_length) std::memcpy(out + n, m_pBytes, m_length);
  return n + m_length;
}

unsigned CVariableObj::Decompress(const uint8_t* in, unsigned available) {
  unsigned head;
  const uint32_t length = ReadNumber(in, in + available, &head);
  if (length > available - head) ThrowDamagedItem(kPlaceElemField);
  // The bytes go into the buffer the object already has; none is allocated here. Both checks come
  // before m_length is set, so a refused form leaves the object as it was.
  if (length > m_capacity || (length && !m_pBytes)) ThrowDamagedItem(kPlaceElemCapacity);
  m_length = static_cast<uint16_t>(length);
  if (length) std::memcpy(m_pBytes, in + head, length);
  return head + length;
}

void CVariableObj::CopyFrom(const CVariableObj& other) {
  if (this == &other) return;
  // Copies into this object's own buffer and never takes over the other's pointer. A longer value
  // is cut without an error: 6 bytes into a capacity of 4 leave the first 4.
  m_length = std::min(other.m_length, m_capacity);
  if (m_length) std::memcpy(m_pBytes, other.m_pBytes, m_length);
}

int CVariableObj::CompareToCompressed(const uint8_t*& cursor) const {
  uint32_t length;
  // No end is passed in, so the form must have been measured before. The cursor finishes behind
  // the value whatever the result, ready for the next field.
  cursor += ::Decompress(length, cursor);
  const int r = CompareBytes(m_pBytes, m_length, cursor, length);
  cursor += length;
  return r;
}

int CVariableObj::CompareCompressed(const uint8_t*& a, const uint8_t*& b) {
  // Both variable object classes share one stored form, a compressed length and then the bytes, so
  // a single implementation serves them.
  return CInlineVariableObj::CompareCompressed(a, b);
}

unsigned CVariableObj::CopyCompressed(uint8_t* out, const uint8_t* in) {
  return CInlineVariableObj::CopyCompressed(out, in);
}

unsigned CVariableObj::SkipCompressed(const uint8_t* in) {
  return CInlineVariableObj::SkipCompressed(in);
}

unsigned CInlineVariableObj::CompressedSize() const { return _CompressedSize(m_length) + m_length; }

unsigned CInlineVariableObj::Compress(uint8_t* out) const {
  const unsigned n = _Compress(m_length, out);
  std::memcpy(out + n, Bytes(), m_length);
  return n + m_length;
}

unsigned CInlineVariableObj::Decompress(const uint8_t* in, unsigned available, unsigned fieldSize) {
  unsigned head;
  const uint32_t length = ReadNumber(in, in + available, &head);
  if (length > available - head) ThrowDamagedItem(kPlaceElemField);
  // fieldSize covers the two length bytes as well: a field of 10 holds at most 8 bytes of data.
  // Testing fieldSize < 2 first keeps the subtraction from wrapping.
  if (fieldSize < 2 || length > fieldSize - 2) ThrowDamagedItem(kPlaceElemCapacity);
  m_length = static_cast<uint16_t>(length);
  std::memcpy(Bytes(), in + head, length);
  return head + length;
}

void CInlineVariableObj::CopyFrom(const CInlineVariableObj& other, unsigned fieldSize) {
  if (this == &other) return;
  // fieldSize is the size of the receiving field and must be at least 2. Data that doesn't fit is
  // cut off silently.
  m_length = static_cast<uint16_t>(std::min<unsigned>(other.m_length, fieldSize - 2));
  std::memmove(Bytes(), other.Bytes(), m_length);
}

int CInlineVariableObj::CompareToCompressed(const uint8_t*& cursor) const {
  uint32_t length;
  cursor += ::Decompress(length, cursor);
  const int r = CompareBytes(Bytes(), m_length, cursor, length);
  cursor += length;
  return r;
}

int CInlineVariableObj::CompareCompressed(const uint8_t*& a, const uint8_t*& b) {
  uint32_t na, nb;
  a += ::Decompress(na, a);
  b += ::Decompress(nb, b);
  // Both lengths are read before comparing, and both cursors move past their data even when the
  // values differ.
  const int r = CompareBytes(a, na, b, nb);
  a += na;
  b += nb;
  return r;
}

unsigned CInlineVariableObj::CopyCompressed(uint8_t* out, const uint8_t* in) {
  const unsigned n = SkipCompressed(in);
  std::memcpy(out, in, n);
  return n;
}

unsigned CInlineVariableObj::SkipCompressed(const uint8_t* in) {
  uint32_t length;
  // Returns the bytes of the length and of the data together, trusting the stored length; damaged
  // forms have to be refused before this runs.
  return ::Decompress(length, in) + length;
}

void CRuntimeObj::SetNull() {
  m_kind = 0;
  std::memset(m_value, 0, sizeof(m_value));
}

unsigned CompressedSizeArray(const uint8_t* bytes, unsigned capacity) {
  unsigned n = 0;
  while (n < capacity && (bytes[n] & 0x80)) ++n;
  // Without an end byte in the field the whole capacity counts; CompressArray then makes the last
  // byte the end.
  return n < capacity ? n + 1 : capacity;
}

// With a capacity of 3, the bytes 81 82 83 hex are written as 81 82 03. The stored form therefore
// always ends within the capacity and passes the check on reading. The capacity must be at least
// 1, as the last byte written is changed.
unsigned CompressArray(const uint8_t* bytes, unsigned capacity, uint8_t* out) {
  const unsigned n = CompressedSizeArray(bytes, capacity);
  std::memcpy(out, bytes, n);
  out[n - 1] &= 0x7F;  // a string that fills its field still ends its form
  return n;
}

unsigned DecompressArray(uint8_t* bytes, unsigned capacity, const uint8_t* in, unsigned available) {
  // Measuring again protects direct callers, who may pass more bytes than the array uses. Bytes of
  // the field behind the end byte aren't cleared.
  const unsigned n = StoredLength(kElemArray, in, in + available, capacity);
  std::memcpy(bytes, in, n);
  return n;
}

// --- CCompressible ---

void CCompressible::SetNull(const ELEMENTDESCRIPTOR* table) {
  m_wStatus = kStatusWritten;
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) NullField(KindOf(e), Field(e), e->wSize);
}

// The first entry that isn't kElemNothing decides alone; later fields can hold values in a record
// that counts as null. A table without such an entry gives true.
bool CCompressible::IsNull(const ELEMENTDESCRIPTOR* table) const {
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    if (KindOf(e) == kElemNothing) continue;
    return FieldIsNull(KindOf(e), Field(e), e->wSize);
  }
  return true;
}

namespace {
// The mask in force for writing a record of `status`.
uint16_t WriteMask(uint16_t status, uint16_t mask) {
  // For a removed record a partial mask is narrowed to key and kept fields, the only ones
  // Decompress looks for in such an item. Mask 0 stays 0 and selects every field.
  if (mask != 0 && IsRemoved(status)) return mask & (kElementKey | kElementKept);
  return mask;
}
bool Selected(const ELEMENTDESCRIPTOR* e, uint16_t mask) {
  return mask == 0 || (e->wType & mask) != 0;
}
}  // namespace

// Applies the same mask and walks the same fields as Compress, so the result is exactly the room
// that out needs there.
unsigned CCompressible::CompressedSize(const ELEMENTDESCRIPTOR* table, uint16_t mask) const {
  mask = WriteMask(m_wStatus, mask);
  unsigned n = _CompressedSize(m_wStatus);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    if (Selected(e, mask)) n += CompressedFieldSize(KindOf(e), Field(e), e->wSize);
  }
  return n;
}

unsigned CCompressible::Compress(const ELEMENTDESCRIPTOR* table, uint8_t* out,
                                 uint16_t mask) const {
  mask = WriteMask(m_wStatus, mask);
  // The status goes first because a reader needs it to know whether the unflagged fields follow.
  unsigned n = _Compress(m_wStatus, out);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    if (Selected(e, mask)) n += CompressField(KindOf(e), Field(e), e->wSize, out + n);
  }
  return n;
}

// Returns the bytes used, which may be fewer than length. Fields are overwritten one by one and
// m_wStatus last, so an exception midway leaves a record with some new fields and its old status.
// Fields that a removed item doesn't supply keep their previous contents.
unsigned CCompressible::Decompress(const ELEMENTDESCRIPTOR* table, const uint8_t* in,
                                   unsigned length) {
  const uint8_t* end = in + length;
  unsigned pos = StatusLength(in, end);
  uint16_t status;
  ::Decompress(status, in);
  const bool removed = IsRemoved(status);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    if (removed) {
      // A removed item's form holds its flagged fields (they come first);
      // it may end after any of them.
      if (!Flagged(e) || pos == length) break;
    }
    const uint16_t kind = KindOf(e);
    // Texts and arrays are copied by their measured length, so the size of the field has to bound
    // them here. Variable objects check their own capacity when they decode.
    const unsigned capacity = kind == kElemString || kind == kElemArray ? e->wSize : 0xFFFF;
    const unsigned n = StoredLength(kind, in + pos, end, capacity);
    DecompressField(kind, Field(e), e->wSize, in + pos, n);
    pos += n;
  }
  m_wStatus = status;
  return pos;
}

// Returns the full status word, upper bits included; GetObjectStatus reduces it to the low three
// bits.
uint16_t CCompressible::GetCompressedMask(const uint8_t* stored, unsigned length) {
  StatusLength(stored, stored + length);
  uint16_t status;
  ::Decompress(status, stored);
  return status;
}

uint16_t CCompressible::GetObjectStatus(const uint8_t* stored, unsigned length) {
  return GetCompressedMask(stored, length) & 7;
}

bool CCompressible::LogicalExists(const uint8_t* stored, unsigned length) {
  return !IsRemoved(GetObjectStatus(stored, length));
}

// Tells only whether the keys are equal, true for equal, and gives no order. Key fields may stand
// anywhere in the table here, as others are skipped and don't end the loop.
bool CCompressible::CompareTo(const ELEMENTDESCRIPTOR* table, const CCompressible& other) const {
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    if (!IsKey(e)) continue;
    const uint8_t* a = Field(e);
    const uint8_t* b = other.Field(e);
    switch (KindOf(e)) {
      case kElemString:
        // Stops at the zero, because the bytes behind it can be left over from an earlier, longer
        // text. The size bounds the comparison for a field without a zero.
        if (std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                         e->wSize) != 0) {
          return false;
        }
        break;
      case kElemTumbler:
        if (reinterpret_cast<const CTumbler*>(a)->Compare(*reinterpret_cast<const CTumbler*>(b)))
          return false;
        break;
      case kElemInlineVariableObj: {
        const auto* x = reinterpret_cast<const CInlineVariableObj*>(a);
        const auto* y = reinterpret_cast<const CInlineVariableObj*>(b);
        // Only the bytes in use count; the rest of the field may differ between equal keys.
        if (CompareBytes(x->Bytes(), x->m_length, y->Bytes(), y->m_length) != 0) return false;
        break;
      }
      default:
        if (std::memcmp(a, b, e->wSize) != 0) return false;
    }
  }
  return true;
}

// Masks in use: 0 copies the whole record; 0x8000 the key (a key record);
// 0xC000 key and kept fields (the record of a removed item). A partial copy
// of a live item is a removed-item record, status 2.
void CCompressible::CopyFrom(const ELEMENTDESCRIPTOR* table, const CCompressible& source,
                             uint16_t mask) {
  if (this == &source) return;
  m_wStatus = source.m_wStatus;
  if (IsRemoved(source.m_wStatus)) {
    // A removed source overrides the caller's mask, even 0: it has nothing but key and kept fields
    // to offer, so the others are emptied in the copy.
    mask = kElementKey | kElementKept;
  } else if (mask != 0) {
    // Replaces the low three bits and keeps the rest: status 9, which is 8 + 1, becomes 10, which
    // is 8 + 2.
    m_wStatus = (m_wStatus & ~7u) | kStatusRemoved;
  }
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    uint8_t* to = Field(e);
    const uint8_t* from = source.Field(e);
    const uint16_t kind = KindOf(e);
    if (!Selected(e, mask)) {
      // Owning fields are emptied through their class so no words leak.
      if (kind == kElemBitVector || kind == kElemVariableObj || kind == kElemTumbler) {
        NullField(kind, to, e->wSize);
      } else if (kind != kElemNothing) {
        std::memset(to, 0, e->wSize);
      }
      continue;
    }
    switch (kind) {
      case kElemNothing: break;
      // Objects with a buffer are copied through their class. Copying their bytes would leave two
      // records pointing to the same buffer.
      case kElemBitVector:
        reinterpret_cast<CBitVector*>(to)->CopyFrom(*reinterpret_cast<const CBitVector*>(from));
        break;
      case kElemVariableObj:
        reinterpret_cast<CVariableObj*>(to)->CopyFrom(*reinterpret_cast<const CVariableObj*>(from));
        break;
      case kElemTumbler:
        reinterpret_cast<CTumbler*>(to)->CopyFrom(*reinterpret_cast<const CTumbler*>(from));
        break;
      default: std::memcpy(to, from, e->wSize);
    }
  }
}

// Negative when this record's key sorts before the stored one. The first differing field decides,
// and the status takes no part. The stored form may be a separator or a whole item, since reading
// stops after the keys.
int CCompressible::CompareKeysToSeparator(const ELEMENTDESCRIPTOR* table, const uint8_t* stored,
                                          unsigned length) const {
  const uint8_t* end = stored + length;
  const uint8_t* p = stored + StatusLength(stored, end);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    const uint16_t kind = KindOf(e);
    if (kind == kElemNothing) continue;
    // The key ends at the first entry without the key flag, so a key field placed after it would
    // be ignored.
    if (!IsKey(e)) break;
    // The stored text isn't copied into the record, so the field's size is no limit here; the end
    // of the form still is.
    const unsigned n = StoredLength(kind, p, end, 0xFFFF);
    const int r = CompareFieldToStored(kind, Field(e), e->wSize, p, n);
    if (r != 0) return r < 0 ? -1 : 1;
    p += n;
  }
  return 0;
}

// Orders two stored forms by the same rules as CompareKeysToSeparator. Both have to sort alike, or
// a search with a record and one with a stored key would end in different places.
int CCompressible::CompareSeparators(const ELEMENTDESCRIPTOR* table, const uint8_t* a,
                                     unsigned aLength, const uint8_t* b, unsigned bLength) {
  const uint8_t* aEnd = a + aLength;
  const uint8_t* bEnd = b + bLength;
  a += StatusLength(a, aEnd);
  b += StatusLength(b, bEnd);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    const uint16_t kind = KindOf(e);
    if (kind == kElemNothing) continue;
    if (!IsKey(e)) break;
    const unsigned na = StoredLength(kind, a, aEnd, 0xFFFF);
    const unsigned nb = StoredLength(kind, b, bEnd, 0xFFFF);
    const int r = CompareStored(kind, a, na, b, nb);
    if (r != 0) return r < 0 ? -1 : 1;
    a += na;
    b += nb;
  }
  return 0;
}

// Nonzero only if the key is a single unsigned number, and then the most bytes it can take: 3 for
// a kElemShort. A second key field gives 0, and so does kElemSignedLong, whose order differs from
// the unsigned one. The result is the maxBytes for NumberKey and CompareNumberKeys.
unsigned CCompressible::NumberKeyBytes(const ELEMENTDESCRIPTOR* table) {
  unsigned bytes = 0;
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    const uint16_t kind = KindOf(e);
    if (kind == kElemNothing) continue;
    if (!IsKey(e)) break;
    if (bytes || (kind != kElemShort && kind != kElemLong && kind != kElemDLong)) return 0;
    bytes = NumberBytesFor(kind);
  }
  return bytes;
}

// Returns a pointer into the form itself, valid only as long as the form is. A maxBytes of 0 makes
// NumberLength throw, so tables for which NumberKeyBytes gives 0 must take the general comparison.
const uint8_t* CCompressible::NumberKey(unsigned maxBytes, const uint8_t* form, unsigned length,
                                        unsigned* n) {
  const uint8_t* end = form + length;
  const uint8_t* p = form + StatusLength(form, end);
  *n = NumberLength(p, end, maxBytes);
  return p;
}

int CCompressible::CompareNumberKeys(unsigned maxBytes, const uint8_t* a, unsigned aLength,
                                     const uint8_t* b, unsigned bLength) {
  unsigned na, nb;
  const uint8_t* x = NumberKey(maxBytes, a, aLength, &na);
  const uint8_t* y = NumberKey(maxBytes, b, bLength, &nb);
  return CompareNumbers(x, na, y, nb);
}

// Measures from the start of the form, so the status bytes are included in the result. Callers
// wanting the key alone subtract StatusLength.
unsigned CCompressible::KeyLength(const ELEMENTDESCRIPTOR* table, const uint8_t* in,
                                  unsigned length) {
  const uint8_t* end = in + length;
  unsigned pos = StatusLength(in, end);
  for (const ELEMENTDESCRIPTOR* e = table; e->wType; ++e) {
    const uint16_t kind = KindOf(e);
    if (kind == kElemNothing) continue;
    if (!IsKey(e)) break;
    pos += StoredLength(kind, in + pos, end, 0xFFFF);
  }
  return pos;
}

// The separator is the complete key of the right item under a new status; the left item is only
// measured, so that damage in it is noticed. If the right form has 2 status bytes and 5 key bytes,
// KeyLength gives 7 and the result is 1 + 7 - 2 = 6. out must have room for that many.
unsigned CCompressible::MakeSeparator(const ELEMENTDESCRIPTOR* table, const uint8_t* left,
                                      unsigned leftLength, const uint8_t* right,
                                      unsigned rightLength, uint8_t* out) {
  KeyLength(table, left, leftLength);  // the left form must be whole too
  const unsigned status = StatusLength(right, right + rightLength);
  const unsigned keys = KeyLength(table, right, rightLength);
  // Written as a plain byte, which works because the value is below 80 hex and so is its own
  // one-byte compressed form.
  out[0] = kStatusRemoved;
  std::memcpy(out + 1, right + status, keys - status);
  return 1 + keys - status;
}

// Copies the status unchanged along with the keys and leaves out whatever follows them, so in may
// be a separator or a whole item.
unsigned CCompressible::CopySeparator(const ELEMENTDESCRIPTOR* table, uint8_t* out,
                                      const uint8_t* in, unsigned length) {
  const unsigned n = KeyLength(table, in, length);
  std::memcpy(out, in, n);
  return n;
}
