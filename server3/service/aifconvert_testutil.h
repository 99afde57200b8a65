// Helpers of the record-content tests and fuzz target: a corpus answered
// from tables, content bytes built from elements, buffer lists holding them,
// and a conversion run whose record stream is read back as tokens. Test
// code only; nothing here is thread-safe.
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server3/service/aifconvert.h"
#include "server3/service/hitmap.h"
#include "shared/sif/sif_testutil.h"

namespace aiftest {

using siftest::B;
using siftest::Bytes;
using siftest::S;
using siftest::U16;
using siftest::U32;
using siftest::operator+;

// Ids of the built-in fields of the test corpus.
enum : uint32_t {
  kText = 100,
  kHidden4 = 104,
  kHidden5 = 105,
  kDestination = 106,
  kBookmark = 107,
};

// Character classes of the test table: word characters, blanks and
// punctuation, codes.
enum : uint8_t { kClassWord = 1, kClassOther = 2 };

class CTestCorpus : public v3::CAifCorpus {
 public:
  CTestCorpus() : m_heap(HpCreate(0, 0)) {
    for (unsigned c = 0; c < 256; ++c) {
      uint8_t* slot = &m_table[c * v3::kAifCharTableSlot];
      const bool word = isalnum(static_cast<int>(c)) || c >= 0xC0;
      slot[0] = word ? kClassWord : kClassOther;
      // A word character belongs to a word whatever stands before it.
      if (word) slot[1] = kClassWord | kClassOther;
      m_map[c] = static_cast<uint8_t>(c < 128 ? tolower(static_cast<int>(c)) : c);
    }
    // An apostrophe joins two word characters.
    uint8_t* apostrophe = &m_table['\'' * v3::kAifCharTableSlot];
    apostrophe[2] = kClassWord;
    apostrophe[3] = kClassWord;
    for (uint32_t id : {kText, kHidden4, kHidden5, kDestination, kBookmark}) {
      m_classes[id] = static_cast<int>(id - 100);
    }
    m_classes[kText] = 1;
  }
  ~CTestCorpus() override { HpDestroy(m_heap); }
  CTestCorpus(const CTestCorpus&) = delete;
  CTestCorpus& operator=(const CTestCorpus&) = delete;

  tagHEAP* Heap() override { return m_heap; }
  const uint8_t* CharacterTable() override { return m_table; }
  const uint8_t* CharacterMap() override { return m_map; }
  uint32_t BuiltInField(unsigned fieldClass) override {
    switch (fieldClass) {
      case 1:
        return kText;
      case 4:
        return kHidden4;
      case 5:
        return kHidden5;
      case 6:
        return kDestination;
      case 7:
        return kBookmark;
      default:
        return 0;
    }
  }
  bool FieldClass(uint32_t field, int* fieldClass) override {
    auto it = m_classes.find(field);
    if (it == m_classes.end()) return false;
    *fieldClass = it->second;
    return true;
  }
  bool FieldReadValue(uint32_t field, const char* text, v3::tagAIFVALUE* value) override {
    auto it = m_types.find(field);
    if (it == m_types.end()) return false;
    value->type = it->second;
    if (it->second == v3::kHitKindDecimal) {
      value->decimal = strtod(text, nullptr);
    } else {
      value->integer = static_cast<int32_t>(strtol(text, nullptr, 10));
    }
    return true;
  }
  bool GetFontName(uint32_t font, char name[32]) override {
    auto it = m_resources.find(font);
    if (it == m_resources.end()) return false;
    strncpy(name, it->second.c_str(), 31);
    name[31] = 0;
    return true;
  }
  bool GetResourceName(uint32_t resource, char* name, size_t size) override {
    auto it = m_resources.find(resource);
    if (it == m_resources.end() || size == 0) return false;
    strncpy(name, it->second.c_str(), size - 1);
    name[size - 1] = 0;
    return true;
  }
  void StrLower(char* text) override {
    for (; *text; ++text) *text = static_cast<char>(m_map[static_cast<uint8_t>(*text)]);
  }
  uint16_t ReadGroupIDs(void*, GROUPIDPROC proc, void* data) override {
    if (groupFailure) return groupFailure;
    for (uint32_t g : groups) {
      if (proc(data, g)) break;
    }
    return 0;
  }

  // What the tests set up.
  void SetField(uint32_t id, int fieldClass, uint16_t valueType = 0) {
    m_classes[id] = fieldClass;
    if (valueType) m_types[id] = valueType;
  }
  void SetResource(uint32_t id, const std::string& name) { m_resources[id] = name; }
  uint8_t* Table() { return m_table; }
  uint8_t* Map() { return m_map; }

  std::vector<uint32_t> groups;
  uint16_t groupFailure = 0;

 private:
  tagHEAP* m_heap;
  uint8_t m_table[v3::kAifCharTableSize] = {};
  uint8_t m_map[256] = {};
  std::map<uint32_t, int> m_classes;
  std::map<uint32_t, uint16_t> m_types;
  std::map<uint32_t, std::string> m_resources;
};

// A body length: one byte below 128, else 15 bits high byte first.
inline Bytes Length(unsigned n) {
  if (n < 128) return B({static_cast<int>(n)});
  return B({static_cast<int>(0x80 | (n >> 8)), static_cast<int>(n & 0xFF)});
}
// An element: code, sub-code, length and body.
inline Bytes El(int code, int sub, const Bytes& body) {
  return B({code, sub}) + Length(static_cast<unsigned>(body.size())) + body;
}
// A field element with a four-byte id: 0 starts the field, 1 ends it.
inline Bytes Fld(int flag, uint32_t id) { return B({v3::AIF_FIELD, flag, 4}) + U32(id); }
// A colour: red, green, blue and the byte that is 0 for a set colour.
inline Bytes Colour(int r, int g, int b, int x) { return B({r, g, b, x}); }
inline Bytes End() { return B({v3::AIF_END}); }

// Content in buffers of `piece` bytes (at most 1024).
class CContent {
 public:
  explicit CContent(const Bytes& bytes, unsigned piece = v3::CAeAifBuffer::kCapacity) {
    if (piece == 0 || piece > v3::CAeAifBuffer::kCapacity) piece = v3::CAeAifBuffer::kCapacity;
    for (size_t at = 0; at < bytes.size() || at == 0; at += piece) {
      auto* buffer = new v3::CAeAifBuffer;
      const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
      if (n) memcpy(buffer->m_data, bytes.data() + at, n);
      buffer->m_used = static_cast<uint16_t>(n);
      m_list.AddAtTail(buffer);
      if (bytes.empty()) break;
    }
  }
  ~CContent() {
    while (v3::CAeAifBuffer* buffer = m_list.GetHead()) delete buffer;
  }
  CContent(const CContent&) = delete;
  CContent& operator=(const CContent&) = delete;
  TDList<v3::CAeAifBuffer>& List() { return m_list; }

 private:
  TDList<v3::CAeAifBuffer> m_list;
};

inline v3::tagSRVSELECT Whole() {
  v3::tagSRVSELECT s{};
  s.flags = v3::kSelectWhole;
  return s;
}
inline v3::tagSRVSELECT Heading() {
  v3::tagSRVSELECT s{};
  s.heading = 1;
  return s;
}
// A selection of fields; the ids must outlive it.
inline v3::tagSRVSELECT Fields(const std::vector<tagCRPID>& ids) {
  v3::tagSRVSELECT s{};
  s.fieldCount = static_cast<uint16_t>(ids.size());
  s.fields = ids.data();
  return s;
}

// The record stream a conversion writes, or the failure it raised.
struct Converted {
  Bytes bytes;
  bool failed = false;
  uint16_t code = 0;
  uint16_t place = 0;
};

inline Converted Convert(CTestCorpus& corpus, const Bytes& content, const v3::tagSRVSELECT& select,
                         const v3::tagHITMAP* hits = nullptr,
                         const v3::tagKWICMAP* excerpts = nullptr, unsigned piece = 1024) {
  Converted out;
  CContent buffers(content, piece);
  siftest::CCollector collector;
  try {
    CWriteSIF writer;
    writer.Construct(&collector, nullptr, 1);
    v3::CAifConvert convert;
    convert.Convert(&corpus, &writer, buffers.List(), &select, hits, excerpts);
    writer.FlushSif();
  } catch (const CException& e) {
    out.failed = true;
    out.code = e.GetType();
    out.place = e.GetPosition();
  }
  out.bytes = collector.bytes;
  return out;
}

// The tokens of a conversion as text, neighbouring texts joined.
inline std::vector<std::string> Tokens(CTestCorpus& corpus, const Bytes& content,
                                       const v3::tagSRVSELECT& select,
                                       const v3::tagHITMAP* hits = nullptr,
                                       const v3::tagKWICMAP* excerpts = nullptr) {
  const Converted c = Convert(corpus, content, select, hits, excerpts);
  if (c.failed) return {"failed " + std::to_string(c.code) + "/" + std::to_string(c.place)};
  const siftest::Decoded d = siftest::Decode(c.bytes);
  if (d.failed) return {"unreadable"};
  return siftest::JoinedTexts(d.tokens);
}

// A toggle list on the corpus heap from positions; freed by the destroy
// function of its kind.
template <typename T>
T* MakeToggles(CTestCorpus& corpus, const std::vector<uint32_t>& positions) {
  T* head = nullptr;
  T** tail = &head;
  for (uint32_t p : positions) {
    auto* node = static_cast<T*>(HpAlloc(corpus.Heap(), sizeof(T), 0));
    node->next = nullptr;
    node->position = p;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

template <typename T>
std::vector<uint32_t> Positions(const T* list) {
  std::vector<uint32_t> out;
  for (; list; list = list->next) out.push_back(list->position);
  return out;
}

}  // namespace aiftest
