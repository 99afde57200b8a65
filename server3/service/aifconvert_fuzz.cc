// Feeds arbitrary record content, with a character table, a character map,
// a query's hit description and a selection chosen by the input, to the hit
// map, the excerpt map and the converter. Besides the sanitizers it checks
// that the maps come out in ascending order and that whatever the converter
// writes reads back as a record stream.
//
// Input: selection byte, piece byte, window byte, four bytes seeding the
// character table and map, a count of hit items, each an operator byte, a
// field byte and a length-prefixed text; the rest is the content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server3/service/aifconvert_testutil.h"

namespace {

using namespace aiftest;

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  bool Has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
  uint8_t Byte() { return p < end ? *p++ : 0; }
};

template <typename T>
void CheckAscending(const T* list) {
  for (; list && list->next; list = list->next) {
    if (list->next->position < list->position) abort();
  }
}

void AddHits(tagHEAP* heap, Input& in, v3::tagHITNODE** hits) {
  static const uint32_t kFields[] = {kText, 201, 300, 301, kHidden4, kHidden5, kDestination, 999};
  const unsigned count = in.Byte() % 8;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t op = in.Byte();
    const uint8_t which = in.Byte();
    const unsigned length = in.Byte() % 32;
    std::string text;
    for (unsigned k = 0; k < length && in.p < in.end; ++k) text += static_cast<char>(in.Byte());
    const uint32_t field = kFields[which % 8];
    const uint16_t kind = field == 300 ? 2 : field == 301 ? v3::kHitKindDecimal : v3::kHitKindWords;
    v3::tagHITNODE* node = v3::SrvMgr_FindHitNode(*hits, field);
    if (!node) node = v3::SrvMgr_AddHitNode(heap, hits, field, kind);
    switch ((which >> 3) % 4) {
      case 0:
        if (kind == v3::kHitKindWords) {
          v3::SrvMgr_AddHitTerm(heap, node, static_cast<uint16_t>(128 + op % 8), text.c_str());
        } else {
          v3::SrvMgr_AddHitValue(heap, node, static_cast<uint16_t>(128 + op % 8), op - 128,
                                 op / 7.0);
        }
        break;
      case 1:
        node->presence = 1;
        break;
      default: {
        v3::tagHITPHRASE* phrase = v3::SrvMgr_AddHitPhrase(heap, node, op % 8);
        size_t from = 0;
        for (size_t at = 0; at <= text.size(); ++at) {
          if (at < text.size() && text[at] != ' ') continue;
          if (at > from) {
            const std::string word = text.substr(from, at - from);
            v3::SrvMgr_AddHitPhraseWord(
                heap, phrase, (op & 0x80) ? v3::kHitAnyPlace : v3::kHitEqual, word.c_str());
          }
          from = at + 1;
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  if (!in.Has(8)) return 0;
  const uint8_t selection = in.Byte();
  const unsigned piece = 1 + in.Byte() * 4u;
  const unsigned window = in.Byte() % 16;
  uint32_t seed = 1;
  for (int i = 0; i < 4; ++i) seed = seed * 131 + in.Byte();

  CTestCorpus corpus;
  corpus.SetField(200, v3::kFieldClassSelectable);
  corpus.SetField(201, 1);
  corpus.SetField(202, v3::kFieldClassHighlighter);
  corpus.SetField(300, 2, 2);
  corpus.SetField(301, 3, v3::kHitKindDecimal);
  corpus.SetResource(7, "Arial");
  if (seed & 1) {
    // A table and map drawn from the seed in place of the plain ones.
    for (unsigned i = 0; i < v3::kAifCharTableSize; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      corpus.Table()[i] = static_cast<uint8_t>(seed);
    }
    for (unsigned i = 0; i < 256; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      corpus.Map()[i] = static_cast<uint8_t>(seed);
    }
  }

  v3::tagHITNODE* hits = nullptr;
  AddHits(corpus.Heap(), in, &hits);
  const Bytes content(in.p, in.end);
  CContent buffers(content, piece);

  v3::tagHITMAP* map = nullptr;
  v3::tagKWICMAP* excerpts = nullptr;
  try {
    v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
    CheckAscending(map);
    v3::SrvMgr_CreateKwicMap(&corpus, buffers.List(), map, window, &excerpts);
    CheckAscending(excerpts);
  } catch (const CException&) {
    if (map && !excerpts) {
      // The excerpt scan met the damage the hit scan passed: both read the
      // same content, so both must have failed.
      abort();
    }
  }

  const std::vector<tagCRPID> fields{{{200, 0, 0, 0}}, {{201, 0, 0, 0}}};
  v3::tagSRVSELECT select = selection % 4 == 0   ? Whole()
                            : selection % 4 == 1 ? Heading()
                                                 : Fields(fields);
  const Converted out =
      Convert(corpus, content, select, map, selection % 4 == 3 ? excerpts : nullptr, piece);
  if (!out.failed && siftest::Decode(out.bytes).failed) abort();

  v3::SrvMgr_DestroyKwicMap(excerpts);
  v3::SrvMgr_DestroyHitMap(map);
  v3::DestroyHitList(hits);
  return 0;
}
