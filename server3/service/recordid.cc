/*
 * Converts between a record's position and its 16-byte id, and keeps recent pairs so that repeated
 * lookups skip the conversion. Both cache lookups search the list first; on a miss they decode or
 * encode, throw if that fails, and store the new pair through Remember, so a failed conversion is
 * never cached. Two independent helpers for opening a corpus follow: one builds the access flags,
 * the other the registry path.
 */
#include "server3/service/recordid.h"

#include <cstring>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/service/serviceerrors.h"
#include "shared/exception.h"

namespace v3 {

namespace {

uint8_t* Bytes(::tagCRPID* id) { return reinterpret_cast<uint8_t*>(id); }
const uint8_t* Bytes(const ::tagCRPID* id) { return reinterpret_cast<const uint8_t*>(id); }

bool SameId(const ::tagCRPID& a, const ::tagCRPID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The compressed form of v (at most 5 bytes), last byte last; its length.
int Pack(uint64_t v, uint8_t out[5]) {
  // Digits come out lowest first and are reversed at the end. The minus 1 gives each value a
  // single form: 128 leaves digit 0, then 128 / 128 - 1 = 0, giving 80 00. The largest input,
  // 2^32, fills exactly five bytes.
  uint8_t reversed[5];
  int n = 0;
  reversed[n++] = static_cast<uint8_t>(v % 128);
  while (v >= 128) {
    v = v / 128 - 1;
    reversed[n++] = static_cast<uint8_t>((v % 128) | 0x80);
  }
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

int SrvMgr_EncodeTumbler(const aeRecordID* tumbler, ::tagCRPID* id) {
  if (tumbler->depth > kRecordLevels) return 0;
  uint8_t* out = Bytes(id);
  int used = 0;
  // The extra pass at i == depth packs the ending 0. Level values are packed plus 1, so a level of
  // 0 cannot be mistaken for it.
  for (uint16_t i = 0; i <= tumbler->depth; ++i) {
    uint8_t number[5];
    const int n =
        i < tumbler->depth ? Pack(uint64_t{tumbler->levels[i]} + 1, number) : Pack(0, number);
    if (used + n >= 16) return 0;
    std::memcpy(out + used, number, static_cast<size_t>(n));
    used += n;
  }
  return 1;
}

int SrvMgr_DecodeTumbler(const ::tagCRPID* id, aeRecordID* tumbler) {
  const uint8_t* in = Bytes(id);
  tumbler->depth = 0;
  size_t at = 0;
  while (at < 16) {
    uint64_t n = in[at] & 0x7Fu;
    while (in[at] & 0x80) {
      if (++at >= 16) return 0;
      // Adding 1 before the shift undoes Pack's minus 1: 80 00 gives (0 + 1) * 128 + 0 = 128,
      // which is level 127. Checking the limit after each byte also keeps n far from overflowing
      // 64 bits.
      n = (n + 1) * 128 + (in[at] & 0x7Fu);
      if (n > 0x100000000ull) return 0;  // a level would pass 32 bits
    }
    ++at;
    if (n == 0) return 1;
    if (n > 0x100000000ull || tumbler->depth >= kRecordLevels) return 0;
    tumbler->levels[tumbler->depth++] = static_cast<uint32_t>(n - 1);
  }
  return 0;
}

int SrvMgr_TumblerCmp(const aeRecordID* a, const aeRecordID* b) {
  // Level 0 is read whatever the depth, so it must hold a defined value even in a position of
  // depth 0.
  if (a->levels[0] != b->levels[0]) return a->levels[0] < b->levels[0] ? -1 : 1;
  if (a->depth == 1 && b->depth == 1) return 0;
  const uint16_t depth = a->depth < b->depth ? a->depth : b->depth;
  for (uint16_t i = 1; i < depth; ++i) {
    if (a->levels[i] != b->levels[i]) return a->levels[i] < b->levels[i] ? -1 : 1;
  }
  // Reached when the shared levels are equal: the shorter position sorts first, and the result can
  // be larger than 1.
  return a->depth - b->depth;
}

void TumblerToMessageBytes(const aeRecordID& tumbler, uint8_t* out) {
  const uint16_t depth = tumbler.depth > kRecordLevels ? kRecordLevels : tumbler.depth;
  out[0] = static_cast<uint8_t>(depth);
  out[1] = static_cast<uint8_t>(depth >> 8);
  for (uint16_t i = 0; i < depth; ++i) {
    for (int k = 0; k < 4; ++k)
      out[2 + 4 * i + k] = static_cast<uint8_t>(tumbler.levels[i] >> (8 * k));
  }
}

void CRecordID::Construct(const aeRecordID* where, const ::tagCRPID* which) {
  id = *which;
  tumbler.depth = where->depth > kRecordLevels ? kRecordLevels : where->depth;
  // Entries are reused, so levels left from an earlier, deeper position are cleared.
  std::memset(tumbler.levels, 0, sizeof tumbler.levels);
  std::memcpy(tumbler.levels, where->levels, sizeof(uint32_t) * tumbler.depth);
}

void RecordIDCache::Remember(const aeRecordID& tumbler, const ::tagCRPID& id) {
  if (m_entries.size() >= kLimit) {
    // The oldest entry is used again.
    m_entries.splice(m_entries.end(), m_entries, m_entries.begin());
  } else {
    m_entries.emplace_back();
  }
  m_entries.back().Construct(&tumbler, &id);
}

void RecordIDCache::GetRecordTumbler(const ::tagCRPID* id, aeRecordID* tumbler) {
  for (const CRecordID& e : m_entries) {
    if (SameId(e.id, *id)) {
      *tumbler = e.tumbler;
      // A hit does not move the entry, so the list stays in the order of insertion.
      return;
    }
  }
  const uint8_t* b = Bytes(id);
  // These bytes would decode to the valid position {0}, so they have to be caught before decoding.
  bool reserved = b[0] == 1 && b[1] == 0;
  for (int i = 2; i < 16 && reserved; ++i) reserved = b[i] == 0;
  aeRecordID decoded;
  if (reserved || !SrvMgr_DecodeTumbler(id, &decoded)) {
    const std::string record = CommonWord(kCommonTextRecord);
    CException::Throw(
        5, false, kPlaceNoSuchRecordId, kMsgNoSuchId, record.c_str(),
        static_cast<unsigned long>(id->part[0]), static_cast<unsigned long>(id->part[1]),
        static_cast<unsigned long>(id->part[2]), static_cast<unsigned long>(id->part[3]));
  }
  Remember(decoded, *id);
  *tumbler = decoded;
}

void RecordIDCache::GetRecordID(const aeRecordID* tumbler, ::tagCRPID* id) {
  for (const CRecordID& e : m_entries) {
    if (e.tumbler.depth == tumbler->depth && SrvMgr_TumblerCmp(&e.tumbler, tumbler) == 0) {
      *id = e.id;
      return;
    }
  }
  // Encoding writes only the bytes it needs; without this, old contents of the caller's buffer
  // would stay in the tail and count in SameId.
  std::memset(Bytes(id) + 4, 0, 12);
  // Few levels can fail too: three levels of 0xFFFFFFFF take 15 bytes and leave no room for the
  // ending 0.
  if (!SrvMgr_EncodeTumbler(tumbler, id))
    CException::Throw(1, false, kPlaceRecordTooDeep, kMsgRecordTooDeep);
  Remember(*tumbler, *id);
}

void RecordIDCache::RemoveTumblerFromCache(const ::tagCRPID* id) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (SameId(it->id, *id)) {
      m_entries.erase(it);
      // The erased iterator is no longer valid, so the loop must end here.
      return;
    }
  }
}

uint32_t AccessFlags(uint16_t code, uint16_t status, uint32_t privileges) {
  constexpr uint32_t kAlways = 0x01000000u;
  if (code != 0) return kAlways;
  if (status == 1) return 0x01070000u;
  uint32_t flags = kAlways;
  if (privileges & 2) flags |= 0x00030000u;
  if (privileges & 4) flags |= 0x00040000u;
  return flags;
}

void CorpusKeyPath(const char* title, char* out, size_t size) {
  static const char kPrefix[] = "Software\\Arbor\\3\\Server\\31CRP\\";
  if (size == 0) return;
  size_t o = 0;
  for (const char* p = kPrefix; *p && o + 1 < size; ++p) out[o++] = *p;
  for (const char* p = title; *p; ++p) {
    // Escaping '%' as well keeps titles distinct: a backslash becomes %5C, while a literal "%5C"
    // becomes "%255C".
    const char* escaped = *p == '%' ? "%25" : *p == '\\' ? "%5C" : nullptr;
    const size_t n = escaped ? 3 : 1;
    // An escape is written whole or not at all, and the path ends at the first character that does
    // not fit with its closing 0.
    if (o + n + 1 > size) break;
    if (escaped) {
      std::memcpy(out + o, escaped, 3);
    } else {
      out[o] = *p;
    }
    o += n;
  }
  out[o] = 0;
}

}  // namespace v3
