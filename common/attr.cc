/*
 * Fills, merges and compares the character, paragraph and table format records, steered by each
 * record's mask: a field takes part in a merge or a comparison only when its bit is set. The
 * defaults leave the mask at 0, so merging a fresh record changes nothing and its default values
 * stay outside comparisons. Merging and comparing paragraphs go through the same member table and
 * bit constants, which keeps the two in step. No state is kept between calls.
 */
#include "common/attr.h"

#include <cstring>
#include <iterator>

namespace {

inline bool Has(uint32_t mask, unsigned bit) { return (mask & (1u << bit)) != 0; }

// Compares member by member, so padding bytes, if there are any, cannot make equal groups differ.
bool SameGroup(const tagCRPGROUPA& a, const tagCRPGROUPA& b) {
  return a.w1 == b.w1 && a.w2 == b.w2 && a.dw == b.dw && a.w3 == b.w3;
}
bool SameGroup(const tagCRPGROUPB& a, const tagCRPGROUPB& b) {
  return a.w == b.w && a.dw1 == b.dw1 && a.dw2 == b.dw2;
}

// The 16-bit value fields of the paragraph record by mask bit (bits 0 to 8;
// g_sifParaSubtypes gives their subtypes, after which tagCRPPARA names them).
int16_t tagCRPPARA::*const kParaValue1 = &tagCRPPARA::value1;
// Entry i belongs to mask bit i + 1: value2 is bit 1 and value8, at index 5, is bit 6. Reordering
// the entries would silently move fields to other bits. value1 stands apart because it is signed,
// and a pointer to an int16_t member cannot sit in this array.
uint16_t tagCRPPARA::*const kParaValues[] = {
    &tagCRPPARA::value2, &tagCRPPARA::value3, &tagCRPPARA::value4, &tagCRPPARA::value5,
    &tagCRPPARA::value6, &tagCRPPARA::value8, &tagCRPPARA::value9, &tagCRPPARA::value10};
constexpr unsigned kParaTabsBit = 9;
constexpr unsigned kParaGroupBits = 10;  // bits 10 to 13: groups[0..3]
constexpr unsigned kParaGroup15Bit = 14;
constexpr unsigned kParaFlag16Bit = 15;
constexpr unsigned kParaFlag17Bit = 16;

// Compares font names without regard to case over the 32 bytes of the field.
bool SameFont(const char* a, const char* b) {
  return SifCompareNoCase(a, b, sizeof(tagCRPCHARA::fontName)) == 0;
}

}  // namespace

void FltSetDefaultCharAttr(tagCRPCHARA* c) {
  *c = tagCRPCHARA{};
  c->size = kCRPCHARASize;
  std::strcpy(c->fontName, kFltDefaultFont);
  c->fontByte1 = 1;
  c->fontByte2 = 1;
  c->value9 = 240;
  c->value10 = 16777216u;  // bytes 00 00 00 01
  c->value11 = 33554431u;  // bytes FF FF FF 01
}

void FltSetDefaultParaAttr(tagCRPPARA* p) {
  *p = tagCRPPARA{};
  p->size = kCRPPARASize;
  p->value3 = 1;
}

void FltSetDefaultTableFormat(tagCRPTABLE* t) {
  *t = tagCRPTABLE{};
  t->size = kCRPTABLESize;
}

void FltMergeCharAttr(tagCRPCHARA* d, const tagCRPCHARA* s) {
  const uint32_t m = s->mask;
  d->mask |= m;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (Has(m, bit)) d->attributes[bit] = s->attributes[bit];
  }
  if (Has(m, 8)) {
    // The whole field is copied, bytes after the terminator included, and the two font bytes go
    // with it because bit 8 covers all three.
    std::memcpy(d->fontName, s->fontName, sizeof d->fontName);
    d->fontByte1 = s->fontByte1;
    d->fontByte2 = s->fontByte2;
  }
  if (Has(m, 9)) d->value9 = s->value9;
  if (Has(m, 10)) d->value10 = s->value10;
  if (Has(m, 11)) d->value11 = s->value11;
  if (Has(m, 12)) d->value12 = s->value12;
}

void FltMergeParaAttr(tagCRPPARA* d, const tagCRPPARA* s) {
  const uint32_t m = s->mask;
  d->mask |= m;
  if (Has(m, 0)) d->*kParaValue1 = s->*kParaValue1;
  for (unsigned i = 0; i < std::size(kParaValues); ++i) {
    if (Has(m, i + 1)) d->*kParaValues[i] = s->*kParaValues[i];
  }
  if (Has(m, kParaTabsBit)) {
    d->tabCount = s->tabCount;
    std::memcpy(d->tabs, s->tabs, sizeof d->tabs);
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (Has(m, kParaGroupBits + i)) d->groups[i] = s->groups[i];
  }
  if (Has(m, kParaGroup15Bit)) d->group15 = s->group15;
  if (Has(m, kParaFlag16Bit)) d->flag16 = s->flag16;
  if (Has(m, kParaFlag17Bit)) d->flag17 = s->flag17;
}

int FltIsEqualCharAttr(const tagCRPCHARA* a, const tagCRPCHARA* b) {
  const uint32_t m = a->mask;
  // Past this point one mask speaks for both records. A field set on one side only makes them
  // unequal even if the values agree.
  if (m != b->mask) return 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (Has(m, bit) && a->attributes[bit] != b->attributes[bit]) return 0;
  }
  if (Has(m, 8) && (!SameFont(a->fontName, b->fontName) || a->fontByte1 != b->fontByte1 ||
                    a->fontByte2 != b->fontByte2)) {
    return 0;
  }
  if (Has(m, 9) && a->value9 != b->value9) return 0;
  if (Has(m, 10) && a->value10 != b->value10) return 0;
  if (Has(m, 11) && a->value11 != b->value11) return 0;
  if (Has(m, 12) && a->value12 != b->value12) return 0;
  return 1;
}

int FltIsEqualParaAttr(const tagCRPPARA* a, const tagCRPPARA* b) {
  const uint32_t m = a->mask;
  if (m != b->mask) return 0;
  if (Has(m, 0) && a->*kParaValue1 != b->*kParaValue1) return 0;
  for (unsigned i = 0; i < std::size(kParaValues); ++i) {
    if (Has(m, i + 1) && a->*kParaValues[i] != b->*kParaValues[i]) return 0;
  }
  if (Has(m, kParaTabsBit)) {
    if (a->tabCount != b->tabCount) return 0;
    // A count beyond the slots compares the slots there are.
    const unsigned n = a->tabCount < kFltMaxTabs ? a->tabCount : kFltMaxTabs;
    for (unsigned i = 0; i < n; ++i) {
      if (a->tabs[i].position != b->tabs[i].position || a->tabs[i].kind != b->tabs[i].kind) {
        return 0;
      }
    }
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (Has(m, kParaGroupBits + i) && !SameGroup(a->groups[i], b->groups[i])) return 0;
  }
  if (Has(m, kParaGroup15Bit) && !SameGroup(a->group15, b->group15)) return 0;
  if (Has(m, kParaFlag16Bit) && a->flag16 != b->flag16) return 0;
  if (Has(m, kParaFlag17Bit) && a->flag17 != b->flag17) return 0;
  return 1;
}

int FltIsEqualTableFormat(const tagCRPTABLE* a, const tagCRPTABLE* b) {
  const uint32_t m = a->mask;
  if (m != b->mask) return 0;
  if (Has(m, 0)) {
    if (a->columns != b->columns) return 0;
    // columns is a number from the record and may exceed the width slots, so the loop bound is
    // capped to stay inside the array.
    const unsigned n = a->columns < kSIFMaxColumns ? a->columns : kSIFMaxColumns;
    for (unsigned i = 0; i < n; ++i) {
      if (a->widths[i] != b->widths[i]) return 0;
    }
  }
  // Bits 1 and 3 have no comparison of their own here; they count only through the equality of the
  // masks.
  if (Has(m, 2) && a->tableByte != b->tableByte) return 0;
  for (unsigned i = 0; i < 6; ++i) {
    if (Has(m, 4 + i) && a->values[i] != b->values[i]) return 0;
  }
  // The six groups A follow each other in the order of their bits in
  // g_sifTableGroupBits (10, 12, 11, 13, 14, 15).
  for (unsigned i = 0; i < 6; ++i) {
    // The lookup matters for the middle pair: groups[1] answers to bit 12 and groups[2] to bit 11,
    // so plain 10 + i would swap them.
    if (Has(m, g_sifTableGroupBits[i]) && !SameGroup(a->groups[i], b->groups[i])) return 0;
  }
  if (Has(m, 16) && !SameGroup(a->group16, b->group16)) return 0;
  return 1;
}

void FltSetTabs(tagCRPPARA* p, uint16_t count, const tagCRPTABSTOP* stops) {
  const unsigned n = count > kFltMaxTabs ? kFltMaxTabs : count;
  p->mask |= 1u << kParaTabsBit;
  p->tabCount = static_cast<uint16_t>(n);
  // A zero count still sets bit 9, which lets a later merge replace the destination's stops with
  // an empty list. With null stops the count and the bit change but no slot does.
  if (n && stops) std::memcpy(p->tabs, stops, n * sizeof(tagCRPTABSTOP));
}
