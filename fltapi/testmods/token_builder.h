// Builds tokens with valid payloads from a source of numbers (a seeded
// generator in tests, the fuzzer's bytes in the fuzz target): texts, ids,
// records with their size words and every pointer field, hit lists,
// positions and attribute records. Every pointer points into the builder's
// own storage, which lives as long as the builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/tfcodes.h"
#include "fltapi/payload.h"
#include "fltapi/testmods/convert_tools.h"
#include "shared/sif/sif.h"

namespace convtest {

// Numbers from a fuzzer's bytes, four at a time, low byte first; *at moves
// past what was taken, and once the bytes run out the numbers are 0.
inline std::function<uint32_t()> ByteSource(const uint8_t* data, size_t size, size_t* at) {
  // The lambda copies the pointers, not what they lead to: the bytes and *at must outlive it, and
  // the caller sees *at advance. With the two bytes 01 02, the first call gives 0x0201 and leaves
  // *at at 2, and later calls give 0.
  return [=]() -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < 4 && *at < size; ++i) v |= static_cast<uint32_t>(data[(*at)++]) << (8 * i);
    return v;
  };
}

// Every choice is drawn from m_next in a fixed order, so the same numbers build the same tokens.
// Adding, dropping or reordering a draw changes what an existing seed or fuzzer input produces.
// Storage only grows until the builder is destroyed.
class TokenBuilder {
 public:
  explicit TokenBuilder(std::function<uint32_t()> next) : m_next(std::move(next)) {}

  // A token of code with a payload of the kinds the table gives.
  Token Make(TFCODE code) {
    using flt::DataKind;
    using flt::LengthKind;
    // Some data kinds also decide the length: text runs, comments, hit lists and position records.
    // They set lengthSet, and for the rest the table's length kind fills it in below.
    const flt::TokenPayload p = flt::PayloadOf(code);
    Token t{code, nullptr, 0};
    bool lengthSet = false;
    switch (p.data) {
      case DataKind::kNone: break;
      case DataKind::kOpaque: t.data = Chance(2) ? Blob(Below(16) + 1) : nullptr; break;
      case DataKind::kText: t.data = Chance(10) ? nullptr : Text(); break;
      case DataKind::kTextRun:
      case DataKind::kComment: {
        char* text = Text();
        const size_t n = strlen(text);
        t.data = text;
        // The length never passes the text's end: for a text of 5 characters Below(6) gives 0 to
        // 5. Text runs, but not comments, get a plain 0 in one case of three.
        t.length = p.data == DataKind::kTextRun && Chance(3) ? 0 : Below(static_cast<uint32_t>(n) + 1);
        lengthSet = true;
        break;
      }
      case DataKind::kRecord: t.data = Record(*p.dataRecord); break;
      case DataKind::kHitList: {
        const uint16_t count = static_cast<uint16_t>(Below(5));
        // Room for at least one entry is taken, so an empty list still has a non-null pointer with
        // a count of 0.
        auto* hits = Alloc<tagFLTHITLISTENTRY>(count ? count : 1);
        for (uint16_t i = 0; i < count; ++i) FillRecord(FindRecord("hit-list entry"), &hits[i]);
        t.data = hits;
        t.length = CRPFLT_HITLIST_LENGTH(count, Below(3));
        lengthSet = true;
        break;
      }
      case DataKind::kPosInfo: {
        // Leaves the data null and lengthSet false, so a token without position info takes its
        // length from the table's length kind.
        if (Chance(3)) break;
        auto* pos = Alloc<tagFLTPOSINFO>(1);
        pos->size = CRPFLT_POSINFO_SIZE;
        pos->kind = static_cast<uint16_t>(Below(6));
        pos->fileName = Chance(3) ? nullptr : Text();
        pos->line = m_next();
        pos->column = m_next();
        pos->record = m_next();
        pos->item = m_next();
        pos->text = Chance(3) ? nullptr : Text();
        pos->offset = m_next();
        // Gives 0 to 119, so some records carry a percentage above 100, while the token's length
        // stays within 0 to 100.
        pos->percent = static_cast<uint16_t>(Below(120));
        t.data = pos;
        t.length = Below(101);
        lengthSet = true;
        break;
      }
      case DataKind::kCharAttr: t.data = RawRecord<tagCRPCHARA>(); break;
      case DataKind::kParaAttr: t.data = RawRecord<tagCRPPARA>(); break;
      case DataKind::kTable: t.data = Chance(4) ? nullptr : RawRecord<tagCRPTABLE>(); break;
      case DataKind::kSized: t.data = Chance(4) ? nullptr : Sized(); break;
    }
    if (!lengthSet) {
      switch (p.length) {
        case LengthKind::kNone: t.length = 0; break;
        case LengthKind::kValue: t.length = m_next(); break;
        case LengthKind::kText: t.length = Chance(5) ? 0 : reinterpret_cast<uintptr_t>(Text()); break;
        case LengthKind::kId16: t.length = Chance(3) ? 0 : reinterpret_cast<uintptr_t>(Id()); break;
        case LengthKind::kRecord:
          t.length = Chance(8) ? 0 : reinterpret_cast<uintptr_t>(Record(*p.lengthRecord));
          break;
        case LengthKind::kSized: t.length = Chance(3) ? 0 : reinterpret_cast<uintptr_t>(Sized()); break;
      }
    }
    return t;
  }

  // A code of the table, or now and then one outside it.
  TFCODE Code() {
    if (Chance(16)) return static_cast<TFCODE>(m_next());
    return static_cast<TFCODE>(TF_FIRST_CODE + Below(kTfCodeCount));
  }

  // The result lies in 0 to n - 1, and n of 0 gives 0 without taking a number. Once a ByteSource
  // has run out, Below gives 0 and Chance is true, so texts come out empty, lists end and optional
  // pointers turn null.
  uint32_t Below(uint32_t n) { return n ? m_next() % n : 0; }
  bool Chance(uint32_t oneIn) { return Below(oneIn) == 0; }

 private:
  static const flt::PayloadRecord& FindRecord(const char* name) {
    size_t count = 0;
    const flt::PayloadRecord* records = flt::PayloadRecords(&count);
    for (size_t i = 0; i < count; ++i)
      if (strcmp(records[i].name, name) == 0) return records[i];
    // An unknown name falls back to the first record, so the table must hold at least one.
    return records[0];
  }

  template <typename T>
  T* Alloc(size_t count) {
    // Blocks are made of 64-bit words so that records with pointers in them are aligned. The size
    // is rounded up and one word added: 16 bytes take (16 + 7) / 8 + 1 = 3 words, and a count of 0
    // still takes one. The words start as zero, so a field nobody fills reads as 0 or null.
    m_blocks.emplace_back((sizeof(T) * count + 7) / 8 + 1, 0);
    return reinterpret_cast<T*>(m_blocks.back().data());
  }

  char* Text() {
    static const char kAlphabet[] = "abcXYZ 019-_.\\/:;{}=[]\t\xe9\xff";
    const size_t n = Below(24);
    std::string& s = m_texts.emplace_back();
    // The - 1 keeps the array's closing NUL out of the draw. A text therefore has no NUL inside,
    // and strlen finds its full length of 0 to 23.
    for (size_t i = 0; i < n; ++i) s.push_back(kAlphabet[Below(sizeof kAlphabet - 1)]);
    return s.data();
  }
  uint8_t* Id() {
    auto* id = Alloc<uint8_t>(16);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(m_next());
    return id;
  }
  void* Blob(size_t n) {
    auto* b = Alloc<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(m_next());
    return b;
  }
  void* Sized() {
    // The size, 2 to 41, counts its own two bytes, which are written over the start of the random
    // ones.
    const uint16_t size = static_cast<uint16_t>(2 + Below(40));
    auto* b = static_cast<uint8_t*>(Blob(size));
    memcpy(b, &size, 2);
    return b;
  }
  template <typename T>
  T* RawRecord() {
    // All bytes are random except the leading size word, which is the type's true size. T must
    // therefore begin with a 16-bit size.
    auto* r = static_cast<T*>(Blob(sizeof(T)));
    const uint16_t size = sizeof(T);
    memcpy(r, &size, 2);
    return r;
  }
  // Builds a list of 0 to 3 properties by putting each new one in front, so the last one made
  // comes first. An empty list is null.
  tagFLTOBJECTPROPERTY* Properties() {
    tagFLTOBJECTPROPERTY* first = nullptr;
    for (uint32_t n = Below(4); n > 0; --n) {
      auto* p = Alloc<tagFLTOBJECTPROPERTY>(1);
      p->name = Text();
      p->valueSize = Below(12);
      // A size of 0 still gets a real pointer, and a null pointer may come with a size above 0, so
      // readers meet both cases.
      p->value = Chance(5) ? nullptr : Blob(p->valueSize ? p->valueSize : 1);
      p->next = first;
      first = p;
    }
    return first;
  }

  template <typename T>
  static void Put(uint8_t* base, uint16_t offset, T value) {
    // Writes as many bytes as T has, so the argument's type must match the field. In calls such as
    // Chance(6) ? nullptr : Text() the type is that of the other branch, and a whole pointer is
    // written.
    memcpy(base + offset, &value, sizeof value);
  }

  // Fills the table's fields in order, whatever the size word claims, so the memory must hold the
  // full native record. The order matters, since value bytes and blocks share a count with a
  // neighbouring field.
  void FillRecord(const flt::PayloadRecord& layout, void* record) {
    auto* base = static_cast<uint8_t*>(record);
    if (layout.sizeWord) {
      // Now and then a record shorter than the table's, which lacks fields,
      // or one whose size word claims more than the table's, which is read
      // no further than the table's.
      uint16_t size = layout.sizeWord;
      // With a table size of 40, a short record claims 0 to 39 and a long one 41 to 65535, as 41 +
      // Below(65495) ends at 65535.
      if (Chance(8)) size = static_cast<uint16_t>(Below(layout.sizeWord));
      else if (Chance(16)) size = static_cast<uint16_t>(layout.sizeWord + 1 + Below(0xFFFFu - layout.sizeWord));
      Put(base, 0, size);
    }
    uint32_t valueSize = 0;
    for (uint8_t i = 0; i < layout.fieldCount; ++i) {
      const flt::PayloadField& f = layout.fields[i];
      switch (f.kind) {
        case flt::FieldKind::kU16: Put(base, f.nativeOffset, static_cast<uint16_t>(m_next())); break;
        case flt::FieldKind::kU32:
          // A 32-bit field right after value bytes is their length, so it gets the size drawn for
          // them and not a random number. It keeps that size even when the value pointer is null.
          Put(base, f.nativeOffset, i > 0 && layout.fields[i - 1].kind == flt::FieldKind::kValueBytes
                                        ? valueSize
                                        : m_next());
          break;
        case flt::FieldKind::kText: Put(base, f.nativeOffset, Chance(6) ? nullptr : Text()); break;
        case flt::FieldKind::kId16: Put(base, f.nativeOffset, Chance(2) ? nullptr : Id()); break;
        case flt::FieldKind::kCharAttr:
          Put(base, f.nativeOffset, Chance(3) ? nullptr : RawRecord<tagCRPCHARA>());
          break;
        case flt::FieldKind::kParaAttr:
          Put(base, f.nativeOffset, Chance(3) ? nullptr : RawRecord<tagCRPPARA>());
          break;
        case flt::FieldKind::kPropList: Put(base, f.nativeOffset, Properties()); break;
        case flt::FieldKind::kValueBytes:
          valueSize = Below(16);
          Put(base, f.nativeOffset, Chance(5) ? nullptr : Blob(valueSize ? valueSize : 1));
          break;
        case flt::FieldKind::kName128: {
          char* name = reinterpret_cast<char*>(base + f.nativeOffset);
          const char* text = Text();
          // The text is at most 23 characters and strncpy fills the rest with zeros, so the name
          // is terminated unless the next line overwrites all 128 bytes.
          strncpy(name, text, 127);
          if (Chance(16)) memset(name, 'n', 128);  // no terminator inside
          break;
        }
        case flt::FieldKind::kBlock: {
          uint16_t count = 0;
          if (i > 0) memcpy(&count, base + layout.fields[i - 1].nativeOffset, 2);
          // The count field was filled with a random number one step earlier. It is brought below
          // 48 and written back, so that it matches the bytes really allocated: 1000 becomes 1000
          // % 48 = 40.
          count = static_cast<uint16_t>(count % 48);
          if (i > 0) Put(base, layout.fields[i - 1].nativeOffset, count);
          Put(base, f.nativeOffset, Chance(5) ? nullptr : Blob(count ? count : 1));
          break;
        }
      }
    }
  }

  void* Record(const flt::PayloadRecord& layout) {
    void* record = Alloc<uint8_t>(layout.nativeSize);
    FillRecord(layout, record);
    return record;
  }

  std::function<uint32_t()> m_next;
  // Both are deques, since tokens hold pointers into their elements. A vector would move its
  // strings when it grows, and short texts kept inside the string objects would move with them.
  std::deque<std::string> m_texts;
  std::deque<std::vector<uint64_t>> m_blocks;
};

}  // namespace convtest
