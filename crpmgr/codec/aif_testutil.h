// Random record elements for tests: every one of the 47 types with the
// records it points to, kept so that the elements stay valid while they are
// written, and a deep description of an element to compare what a replay
// delivers with what was written.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "crpmgr/codec/formatrecords.h"
#include "shared/sif/sif.h"

namespace aiftest {

// A type with two machine words. Depending on the type, a word holds a number or the address of a
// record. Copying an Element copies the address alone, so the Maker that produced it must outlive
// the copies.
struct Element {
  uint16_t type = 0;
  uintptr_t data = 0;
  uintptr_t value = 0;
};

// The fields of a format record, as its stored form lists them: what the
// structure's padding holds is no part of the record.
template <typename T>
std::string Fields(const void* p, void (*store)(const T&, uint8_t*), size_t size) {
  if (!p) return " null";
  T record;
  // Copying first means p need not be aligned for T.
  std::memcpy(static_cast<void*>(&record), p, sizeof record);
  // store must stay within size bytes; any it leaves untouched are zero, so equal records give
  // equal text.
  std::string stored(size, '\0');
  store(record, reinterpret_cast<uint8_t*>(stored.data()));
  return " [" + stored + "]";
}

// A deep description: the type, the numbers, and the bytes behind pointers.
inline std::string Describe(uint16_t type, uintptr_t data, uintptr_t value) {
  // The result holds raw bytes, zeros included, so it has to be compared as a std::string, not as
  // a C string.
  std::string out = "type " + std::to_string(type) + ":";
  auto bytes = [&out](const void* p, size_t n) {
    // Null and an empty run stay distinct: " null" against " []".
    if (!p) {
      out += " null";
      return;
    }
    out += " [";
    out.append(static_cast<const char*>(p), n);
    out += "]";
  };
  auto number = [&out](uintptr_t v) { out += " " + std::to_string(v); };
  auto link = [&](uintptr_t p) {
    // A null link ends here as a single 0, without the other fields.
    if (!p) return number(0);
    const auto* l = reinterpret_cast<const tagCRPLINKA*>(p);
    number(l->size);
    out += " ";
    out += l->type;
    number(l->dataLength);
    bytes(l->data, l->dataLength);
    number(l->targetLength);
    bytes(l->target, l->targetLength);
  };
  const void* d = reinterpret_cast<const void*>(data);
  const void* v = reinterpret_cast<const void*>(value);
  switch (type) {
    case RTOK_RECORDID:
    case RTOK_RECORDID2:
    case RTOK_CHARSTYLE:
    case RTOK_PARASTYLE:
    case RTOK_DESTINATION:
    case RTOK_BOOKMARK:
      bytes(d, sizeof(tagCRPID));
      number(value);
      break;
    case RTOK_FIELD:
    case RTOK_HIGHLIGHTER:
      number(data);
      bytes(v, sizeof(tagCRPID));
      break;
    case RTOK_TEXT:
      // The length of a text is the low 16 bits of value. With 0x20005 five bytes are read, while
      // the number after them still shows 131077, so a change in the upper bits is noticed.
      bytes(d, value & 0xFFFF);
      number(value);
      break;
    case RTOK_COMMENT:
    case RTOK_SCRIPT:
    case RTOK_RAWDATA:
      bytes(d, value);
      number(value);
      break;
    case RTOK_CHARFORMAT:
      out += Fields<tagCRPCHARA>(d, &StoreCharFormat, kStoredCharSize);
      number(value);
      break;
    case RTOK_PARAFORMAT:
      out += Fields<tagCRPPARA>(d, &StoreParaFormat, kStoredParaSize);
      number(value);
      break;
    case RTOK_TABLEFORMAT:
      out += Fields<tagCRPTABLE>(d, &StoreTableFormat, kStoredTableSize);
      number(value);
      break;
    case RTOK_CELLFORMAT:
      out += Fields<tagCRPCELL>(d, &StoreCellFormat, kStoredCellSize);
      number(value);
      break;
    case RTOK_LINK:
      link(data);
      bytes(v, sizeof(tagCRPID));
      break;
    case RTOK_NOTE:
      link(data);
      number(value);
      break;
    case RTOK_PICTURE:
      bytes(d, sizeof(tagCRPID));
      out += Fields<tagCRPXPICTURE>(v, &StorePicture, kStoredPictureSize);
      break;
    case RTOK_CONTROL:
      if (d) {
        // The copy gives access to the data pointer and length, so the bytes behind the pointer
        // are described by content.
        tagCRPCONTROLA c;
        std::memcpy(static_cast<void*>(&c), d, sizeof c);
        out += Fields<tagCRPCONTROLA>(d, &StoreControl, kStoredControlSize);
        bytes(c.data, c.dataLength);
      } else {
        number(0);
      }
      number(value);
      break;
    case RTOK_GROUPIDS:
      // value counts identifiers here, not bytes.
      bytes(d, sizeof(tagCRPID) * value);
      number(value);
      break;
    default:
      number(data);
      number(value);
      break;
  }
  return out;
}

// Makes random elements; what they point to lives as long as the maker.
class Maker {
 public:
  // The same seed and the same calls give the same choices, though addresses in the elements may
  // differ between runs.
  explicit Maker(uint32_t seed) : m_random(seed) {}

  // Gives 0 to bound - 1; bound must not be 0.
  uint32_t Next(uint32_t bound) { return static_cast<uint32_t>(m_random() % bound); }

  // A random element of `type` (0 to 46).
  Element Make(uint16_t type) {
    Element e{type, 0, 0};
    switch (type) {
      case RTOK_RECORDID:
      case RTOK_RECORDID2:
      case RTOK_DESTINATION:
      case RTOK_BOOKMARK:
        e.data = Ptr(Id());
        break;
      case RTOK_CHARSTYLE:
      case RTOK_PARASTYLE:
        e.data = Next(4) ? Ptr(Id()) : 0;
        break;
      case RTOK_FIELD:
      case RTOK_HIGHLIGHTER:
        e.data = Next(2);
        e.value = Ptr(Id());
        break;
      case RTOK_TEXT:
      case RTOK_COMMENT:
      case RTOK_SCRIPT:
      case RTOK_RAWDATA: {
        // Texts of 0 bytes, short ones, and long ones over a block's room.
        const uint32_t n = Next(6) == 0 ? 0 : Next(10) == 0 ? 33000 + Next(2000) : 1 + Next(300);
        // The || draws a number for RTOK_TEXT alone: the other three types get letters, while one
        // text in eight gets arbitrary bytes. The longest has 33000 + 1999 = 34999 bytes, which
        // still fits the 16 bits Describe reads.
        std::string& s = Keep(Text(n, type != RTOK_TEXT || Next(8) != 0));
        e.data = reinterpret_cast<uintptr_t>(s.data());
        e.value = n;
        break;
      }
      case RTOK_TABS:
        e.data = Next(3) == 0 ? 0 : 1 + Next(4);
        break;
      case RTOK_CHARFORMAT:
        e.data = Record(sizeof(tagCRPCHARA), kCRPCHARASize);
        break;
      case RTOK_PARAFORMAT:
        e.data = Record(sizeof(tagCRPPARA), kCRPPARASize);
        break;
      case RTOK_TABLEFORMAT:
        e.data = Record(sizeof(tagCRPTABLE), kCRPTABLESize);
        break;
      case RTOK_CELLFORMAT:
        e.data = Record(sizeof(tagCRPCELL), kCRPCELLSize);
        break;
      case RTOK_CELL:
        e.data = m_random();
        break;
      case RTOK_LINK:
        // One link in four leaves both words 0.
        if (Next(4)) {
          e.data = Link();
          e.value = Next(2) ? Ptr(Id()) : 0;
        }
        break;
      case RTOK_NOTE:
        e.data = Link();
        break;
      case RTOK_PICTURE:
        e.data = Ptr(Id());
        e.value = Record(sizeof(tagCRPXPICTURE), kCRPXPICTURESize);
        break;
      case RTOK_CONTROL: {
        // With no size word the record is random throughout. Its length and pointer must be
        // replaced before use, or Describe would follow a random address.
        const uintptr_t p = Record(sizeof(tagCRPCONTROLA), 0);
        auto* c = reinterpret_cast<tagCRPCONTROLA*>(p);
        const std::string& inner = Keep(Text(Next(40), false));
        c->dataLength = static_cast<uint16_t>(inner.size());
        c->data = reinterpret_cast<const uint8_t*>(inner.data());
        e.data = p;
        break;
      }
      case RTOK_GROUPIDS: {
        const uint32_t n = Next(30);
        std::string& s = Keep(std::string(n * sizeof(tagCRPID) + 1, '\0'));
        auto* ids = reinterpret_cast<tagCRPID*>(s.data());
        for (uint32_t i = 0; i < n; ++i) ids[i] = Id();
        e.data = reinterpret_cast<uintptr_t>(ids);
        e.value = n;
        break;
      }
      case RTOK_VALUE3:
      case RTOK_VALUE35:
      case RTOK_GENERATED:
        e.data = m_random();
        break;
      case RTOK_VALUE34:
      case RTOK_VALUE41:
      case RTOK_VALUE46:
        e.data = Next(65536);
        break;
      case RTOK_TOGGLEA:
      case RTOK_TOGGLEB:
      case RTOK_HEADING:
        e.data = Next(2);
        break;
      default:
        break;
    }
    return e;
  }

  // `count` random elements of every type but 0 (the end of a record).
  std::vector<Element> Sequence(size_t count) {
    std::vector<Element> out;
    // 1 + Next(46) gives 1 to 46.
    for (size_t i = 0; i < count; ++i) out.push_back(Make(static_cast<uint16_t>(1 + Next(46))));
    return out;
  }

 private:
  tagCRPID Id() {
    tagCRPID id{};
    // Three shapes: a small number in the first part, random bits in every part, and a fixed
    // pattern of 0x100 and 0x10000, the smallest values that need a second and a third byte.
    switch (Next(3)) {
      case 0:
        id.part[0] = 1 + Next(1000);
        break;
      case 1:
        for (uint32_t& p : id.part) p = static_cast<uint32_t>(m_random());
        break;
      default:
        id.part[0] = 0x100;
        id.part[2] = 0x10000;
        break;
    }
    return id;
  }
  std::string Text(size_t n, bool plain) {
    std::string s(n, ' ');
    // Text that is not plain may contain zeros, so its length must travel with it.
    for (char& c : s) c = static_cast<char>(plain ? 'a' + Next(26) : Next(256));
    return s;
  }
  std::string& Keep(std::string s) {
    // push_back on a deque leaves the earlier strings where they are. A growing vector would move
    // them, and the address of a short string, whose bytes may lie inside the object, would
    // dangle.
    m_kept.push_back(std::move(s));
    return m_kept.back();
  }
  uintptr_t Ptr(const tagCRPID& id) {
    std::string& s = Keep(std::string(reinterpret_cast<const char*>(&id), sizeof id));
    return reinterpret_cast<uintptr_t>(s.data());
  }
  // A record of random bytes behind its size word.
  uintptr_t Record(size_t size, uint16_t sizeWord) {
    std::string& s = Keep(Text(size + 16, false));
    auto* p = reinterpret_cast<unsigned char*>(s.data());
    // Rounds up to a multiple of 16: an address ending in hex 8 moves by 8, an aligned one by 0.
    // The step is at most 15, so the 16 spare bytes leave room for the record.
    p += (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
    if (sizeWord) std::memcpy(p, &sizeWord, 2);
    return reinterpret_cast<uintptr_t>(p);
  }
  uintptr_t Link() {
    const uintptr_t p = Record(sizeof(tagCRPLINKA), 0);
    auto* l = reinterpret_cast<tagCRPLINKA*>(p);
    // Clears the random fill, so the target stays null with length 0 when none is drawn below.
    std::memset(l, 0, sizeof *l);
    l->size = kCRPLINKASize;
    static const char* const kKinds[] = {"Jump", "Popup", "Query", "Web", "My Style"};
    // The longest kind takes 9 bytes with its terminator and must fit the type array.
    std::strcpy(l->type, kKinds[Next(5)]);
    const std::string& one = Keep(Text(Next(40), false));
    l->dataLength = static_cast<uint16_t>(one.size());
    l->data = reinterpret_cast<const uint8_t*>(one.data());
    if (Next(2)) {
      const std::string& two = Keep(Text(Next(60), true));
      l->targetLength = static_cast<uint16_t>(two.size());
      l->target = reinterpret_cast<const uint8_t*>(two.data());
    }
    return p;
  }

  std::mt19937 m_random;
  std::deque<std::string> m_kept;
};

}  // namespace aiftest
