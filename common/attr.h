// Attribute records: the character, paragraph and table formats that travel
// through the token stream. They are the record stream's format records
// (tagCRPCHARA, tagCRPPARA, tagCRPTABLE of shared/sif/sif.h), so a completed
// record goes to the corpus unchanged. Each carries its size word and a mask
// of the fields that are set; these functions fill defaults, merge a partial
// record into another and compare two records. Mask bits that carry no field
// travel in the mask: merging adds them and comparing compares them.
#pragma once

#include <cstdint>

#include "shared/sif/sif.h"

inline constexpr unsigned kFltMaxTabs = kSIFMaxTabs;  // 40
inline constexpr const char* kFltDefaultFont = "Times New Roman";

// Clears the record and sets the defaults: size 60, font "Times New Roman"
// with both font bytes 1, size 240, value 10 16777216 and value 11 33554431;
// the mask stays 0.
void FltSetDefaultCharAttr(tagCRPCHARA* chara);
// Clears the record and sets size 238 and value 3 to 1; the mask stays 0.
void FltSetDefaultParaAttr(tagCRPPARA* para);
// Clears the record and sets size 156; the mask stays 0.
void FltSetDefaultTableFormat(tagCRPTABLE* table);

// Copies every field whose mask bit is set in the source and adds the
// source's mask to the destination's. The tab stops (bit 9) travel as a
// whole: the count and all 40 slots.
void FltMergeCharAttr(tagCRPCHARA* destination, const tagCRPCHARA* source);
void FltMergeParaAttr(tagCRPPARA* destination, const tagCRPPARA* source);

// 1 when the masks are identical and every field whose bit is set is equal,
// else 0. Font names compare without regard to case; only the first `count`
// tab stops and column widths count.
int FltIsEqualCharAttr(const tagCRPCHARA* a, const tagCRPCHARA* b);
int FltIsEqualParaAttr(const tagCRPPARA* a, const tagCRPPARA* b);
int FltIsEqualTableFormat(const tagCRPTABLE* a, const tagCRPTABLE* b);

// Stores at most 40 of the given tab stops and their count and sets mask bit
// 9; the slots after them keep what they held.
void FltSetTabs(tagCRPPARA* para, uint16_t count, const tagCRPTABSTOP* stops);
