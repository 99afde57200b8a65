/*
 * Describes to the storage code how item kinds 0 to 14 are laid out in their key trees, and
 * supplies their factories, name conversion and some of their constructors. Element tables list a
 * tree's stored fields by type, offset and size, sm_Trees gathers the tables of a kind, and
 * ARBOR_KIND_COMMON joins them with the factory in a default descriptor. The static objects at the
 * end register the _DescriptorInit functions, which copy those defaults into
 * g_DefaultInfoItemDescriptor at the slot of their kind number. The tables are stored layout as
 * well as code: a changed type, size or order changes how existing entries are read.
 */
#include "server4/objects/itemkinds.h"

#include <algorithm>
#include <cstring>

#include "server4/objects/languageinfo.h"
#include "server4/objects/lockitems.h"

// The library-wide table lives beside the registrations that fill it, so
// that every user of the table brings them along.
INFOITEMDESCRIPTOR g_DefaultInfoItemDescriptor[kItemKinds];

#define F(type, member) ARBOR_FIELD_OFFSET(type, member)

namespace {
// A key element takes part in the tree's order. In kinds 0 to 2 the kept elements of one tree are
// exactly the key elements of the other, so an entry in either tree leads to its partner.
constexpr uint16_t kKey = kElementKey;
constexpr uint16_t kKept = kElementKept;
// Handle types run in step with the partitions: the type is kElemVHandleFirst plus the partition
// number, so the table itself tells which partition a handle belongs to.
constexpr uint16_t kHandle(VSTREAM_PARTITION p) {
  return static_cast<uint16_t>(kElemVHandleFirst + p);
}
constexpr uint16_t kIdSize = 16;
constexpr uint16_t kTumblerSize = sizeof(CTumbler);
constexpr uint16_t kHandleSize = 8;
}  // namespace

// Each kind's trees, fields in stored order; then its default descriptor, its
// constructors and its factory.
#define ARBOR_KIND_COMMON(X, KIND, TREES, REMOVE, MERGE, SLOTS)                              \
  const uint16_t X::sm_ID = KIND;                                                           \
  const INFOITEMDESCRIPTOR X::sm_DefaultInfoItemDescriptor = {                              \
      X::sm_Trees, &X::Manufacture, KIND, TREES, sizeof(X), REMOVE, MERGE, SLOTS};           \
  CCorpusItem* X::Manufacture(CTransaction* transaction) { return new X(transaction); }     \
  void X::_DescriptorInit(tagCONTEXT*) { g_DefaultInfoItemDescriptor[KIND] = sm_DefaultInfoItemDescriptor; }

// --- kind 0 ---
namespace {
// This tree is a way from id to position. Text handle, level and version are stored in the tree by
// position, so a lookup by id goes on through the tumbler to get them.
const ELEMENTDESCRIPTOR kRecordByID[] = {
    {kElemCrpID | kKey, F(CBRecord, m_id), kIdSize, 0},
    {kElemTumbler | kKept, F(CBRecord, m_tumbler), kTumblerSize, 0},
    {}};
const ELEMENTDESCRIPTOR kRecordByPosition[] = {
    {kElemTumbler | kKey, F(CBRecord, m_tumbler), kTumblerSize, 0},
    {kElemCrpID | kKept, F(CBRecord, m_id), kIdSize, 0},
    {kElemCrpID, F(CBRecord, m_levelID), kIdSize, 0},
    {kHandle(kPartRecordText), F(CBRecord, m_hText), kHandleSize, 0},
    {kElemShort, F(CBRecord, m_compressionLevel), 2, 0},
    {kElemLong, F(CBRecord, m_version), 4, 0},
    {}};
}  // namespace
// A tree's index in this array is the number passed as walked or wanted to an iterator, here 0 by
// id and 1 by position. The row with a null table ends the list and is not in the tree count given
// to ARBOR_KIND_COMMON.
const BITEMDESCRIPTOR CBRecord::sm_Trees[] = {
    {kTreeRecordByID, kRecordByID}, {kTreeRecordByPosition, kRecordByPosition}, {0, nullptr}};
ARBOR_KIND_COMMON(CBRecord, 0, 2, 3, 2, 0)

// --- CBNameID, kinds 1 to 3 (their operations: nameditems.cc) ---
void CBNameID::SetName(const char* name, LanguageInfo* language) {
  // A null name counts as empty. With no language the bytes go in as they are, cut to kNameKeySize
  // - 1, and the mask stays zero; with one, m_szName gets a sort key and the capitals are noted in
  // m_capMask for GetName to put back.
  if (name == nullptr) name = "";
  const size_t length = std::strlen(name);
  std::memset(m_capMask, 0, sizeof m_capMask);
  if (language == nullptr) {
    const size_t n = std::min<size_t>(length, kNameKeySize - 1);
    std::memcpy(m_szName, name, n);
    m_szName[n] = 0;
    return;
  }
  language->ConvertStringToSortKey(name, static_cast<unsigned>(length), 0,
                                   reinterpret_cast<uint8_t*>(m_szName), kNameKeySize, nullptr);
  // The mask covers what the display name can hold back (133 characters).
  unsigned kept = 1;
  // Seven characters go to a byte, the first in the lowest bit, and the high bit says that another
  // byte follows. AbC sets bits 0 and 2 and ends as 0x05; ten characters with a capital just at
  // the ninth end as 0x80, 0x02.
  for (unsigned g = 0; g < kCapMaskSize && g * 7 < length; ++g) {
    uint8_t bits = 0;
    for (unsigned i = 0; i < 7 && g * 7 + i < length; ++i) {
      if (language->IsUpper(static_cast<uint8_t>(name[g * 7 + i]))) bits |= 1u << i;
    }
    m_capMask[g] = static_cast<uint8_t>(bits | 0x80);
    if (bits) kept = g + 1;
  }
  // Bytes after the last one holding a capital are dropped, and that last byte loses its high bit,
  // which is where GetName stops. As kept is at least 1, a name without capitals, or an empty one,
  // ends as a mask of zeros.
  std::memset(m_capMask + kept, 0, sizeof m_capMask - kept);
  m_capMask[kept - 1] &= 0x7f;
}

// For a caller that already has the sort key: the bytes are not converted, a key longer than
// kNameKeySize - 1 is cut, and m_capMask is left as it stands.
void CBNameID::SetNormalizedName(const uint8_t* key, unsigned length) {
  const unsigned n = std::min(length, kNameKeySize - 1);
  std::memcpy(m_szName, key, n);
  m_szName[n] = 0;
}

// The result lies in the item's own m_szDisplay, so the next call overwrites it and it ends with
// the item. Pass a language exactly when SetName had one, as m_szName holds plain bytes in one
// case and a sort key in the other.
const char* CBNameID::GetName(LanguageInfo* language) {
  constexpr unsigned kDisplay = 128;  // 127 characters and a zero
  if (language == nullptr) {
    const size_t n = strnlen(m_szName, kDisplay - 1);
    std::memcpy(m_szDisplay, m_szName, n);
    m_szDisplay[n] = 0;
    return m_szDisplay;
  }
  language->ConvertSortKeyToString(reinterpret_cast<const uint8_t*>(m_szName), m_szDisplay,
                                   kDisplay, 1);
  char* c = m_szDisplay;
  // Reads the mask as SetName writes it: with 0x80, 0x02 seven characters pass unchanged, then the
  // second of the next group, the ninth, is raised. The end of the text stops the raising even if
  // mask bits remain.
  for (unsigned g = 0; g < kCapMaskSize; ++g) {
    const uint8_t byte = m_capMask[g];
    for (unsigned i = 0; i < 7 && *c; ++i, ++c) {
      if (byte & (1u << i)) *c = static_cast<char>(language->ToUpper(static_cast<uint8_t>(*c)));
    }
    if (!(byte & 0x80)) break;
  }
  return m_szDisplay;
}

namespace {
const ELEMENTDESCRIPTOR kResourceByID[] = {
    {kElemCrpID | kKey, F(CBResource, m_id), kIdSize, 0},
    {kElemString | kKept, F(CBResource, m_szType), kNameKeySize, 0},
    {kElemString | kKept, F(CBResource, m_szName), kNameKeySize, 0},
    {kElemShort | kKept, F(CBResource, m_kind), 2, 0},
    {kElemLong, F(CBResource, m_version), 4, 0},
    {kElemLong, F(CBResource, m_value), 4, 0},
    {kElemShort, F(CBResource, m_shortValue), 2, 0},
    {kElemArray, F(CBResource, m_capMask), kCapMaskSize, 0},
    {}};
// Kind leads the key, then type, then name, so the names of one type lie together. Version and
// values are not stored here; a walk by name that needs them asks for tree 0 as the wanted tree.
const ELEMENTDESCRIPTOR kResourceByName[] = {
    {kElemShort | kKey, F(CBResource, m_kind), 2, 0},
    {kElemString | kKey, F(CBResource, m_szType), kNameKeySize, 0},
    {kElemString | kKey, F(CBResource, m_szName), kNameKeySize, 0},
    {kElemCrpID | kKept, F(CBResource, m_id), kIdSize, 0},
    {kElemArray, F(CBResource, m_capMask), kCapMaskSize, 0},
    {}};
const ELEMENTDESCRIPTOR kFieldByID[] = {
    {kElemCrpID | kKey, F(CBField, m_id), kIdSize, 0},
    {kElemString | kKept, F(CBField, m_szName), kNameKeySize, 0},
    {kElemShort | kKept, F(CBField, m_class), 2, 0},
    {kElemShort, F(CBField, m_type), 2, 0},
    {kElemShort, F(CBField, m_options), 2, 0},
    {kElemShort, F(CBField, m_picture), 2, 0},
    {kElemArray, F(CBField, m_capMask), kCapMaskSize, 0},
    {}};
// The class comes first, so equal names in different classes are distinct keys. Options and
// picture are stored just in the tree by id.
const ELEMENTDESCRIPTOR kFieldByName[] = {
    {kElemShort | kKey, F(CBField, m_class), 2, 0},
    {kElemString | kKey, F(CBField, m_szName), kNameKeySize, 0},
    {kElemCrpID | kKept, F(CBField, m_id), kIdSize, 0},
    {kElemShort, F(CBField, m_type), 2, 0},
    {kElemArray, F(CBField, m_capMask), kCapMaskSize, 0},
    {}};
const ELEMENTDESCRIPTOR kLevelElements[] = {
    {kElemTumbler | kKey, F(CBLevel, m_tumbler), kTumblerSize, 0},
    {kElemCrpID, F(CBLevel, m_id), kIdSize, 0},
    {kElemString, F(CBLevel, m_szName), kNameKeySize, 0},
    {}};
}  // namespace

const BITEMDESCRIPTOR CBResource::sm_Trees[] = {
    {kTreeResourceByID, kResourceByID}, {kTreeResourceByName, kResourceByName}, {0, nullptr}};
ARBOR_KIND_COMMON(CBResource, 1, 2, 3, 0, 5)

const BITEMDESCRIPTOR CBField::sm_Trees[] = {
    {kTreeFieldByID, kFieldByID}, {kTreeFieldByName, kFieldByName}, {0, nullptr}};
ARBOR_KIND_COMMON(CBField, 2, 2, 3, 0, 30)

const BITEMDESCRIPTOR CBLevel::sm_Trees[] = {{kTreeLevel, kLevelElements}, {0, nullptr}};
ARBOR_KIND_COMMON(CBLevel, 3, 1, 1, 0, 10)

// --- kind 4 ---
namespace {
const ELEMENTDESCRIPTOR kHeadingElements[] = {
    {kElemTumbler | kKey, F(CBHeading, m_tumbler), kTumblerSize, 0},
    {kElemCrpID, F(CBHeading, m_recordID), kIdSize, 0},
    {kElemCrpID, F(CBHeading, m_levelID), kIdSize, 0},
    {kElemTumbler, F(CBHeading, m_parent), kTumblerSize, 0},
    {kElemTumbler, F(CBHeading, m_rangeEnd), kTumblerSize, 0},
    {}};
// The tumbler is part of the key because headings can share a level; it keeps them distinct and in
// position order within it. Record, parent and range end have to be read from tree 0.
const ELEMENTDESCRIPTOR kHeadingByLevel[] = {
    {kElemCrpID | kKey, F(CBHeading, m_levelID), kIdSize, 0},
    {kElemTumbler | kKey, F(CBHeading, m_tumbler), kTumblerSize, 0},
    {}};
}  // namespace
const BITEMDESCRIPTOR CBHeading::sm_Trees[] = {
    {kTreeHeading, kHeadingElements}, {kTreeHeadingByLevel, kHeadingByLevel}, {0, nullptr}};
ARBOR_KIND_COMMON(CBHeading, 4, 2, 3, 0, 0)
CBHeading::CBHeading() : CBHeading(nullptr) {}
// The kind passed to CCorpusItem has to be the one given to ARBOR_KIND_COMMON, here 4, so that
// item and descriptor agree.
CBHeading::CBHeading(CTransaction* t) : CCorpusItem(4, t) {}

void CBHeading::Construct(const CTumbler* tumbler, const SCrpID* record, const SCrpID* level,
                          CTransaction* transaction) {
  m_tumbler.CopyFrom(*tumbler);
  m_recordID = *record;
  m_levelID = *level;
  m_pOwner = transaction;
}

// --- kinds 5 to 8 ---
namespace {
// In the four term kinds the field id leads the key, so the terms of one field lie together,
// ordered by value; the set handle and the count follow outside the key.
const ELEMENTDESCRIPTOR kDoubleTermElements[] = {
    {kElemCrpID | kKey, F(CBDoubleTerm, m_fieldID), kIdSize, 0},
    {kElemDouble | kKey, F(CBDoubleTerm, m_value), 8, 0},
    {kHandle(kPartTumblerSet), F(CBDoubleTerm, m_hSet), kHandleSize, 0},
    {kElemLong, F(CBDoubleTerm, m_count), 4, 0},
    {}};
const ELEMENTDESCRIPTOR kLongTermElements[] = {
    {kElemCrpID | kKey, F(CBLongTerm, m_fieldID), kIdSize, 0},
    {kElemSignedLong | kKey, F(CBLongTerm, m_value), 4, 0},
    {kHandle(kPartTumblerSet), F(CBLongTerm, m_hSet), kHandleSize, 0},
    {kElemLong, F(CBLongTerm, m_count), 4, 0},
    {}};
const ELEMENTDESCRIPTOR kUserTermElements[] = {
    {kElemCrpID | kKey, F(CBUserTerm, m_fieldID), kIdSize, 0},
    {kElemInlineVariableObj | kKey, F(CBUserTerm, m_value), kUserValueSize, 0},
    {kHandle(kPartTumblerSet), F(CBUserTerm, m_hSet), kHandleSize, 0},
    {kElemLong, F(CBUserTerm, m_count), 4, 0},
    {}};
// Text terms carry two handles more than the other term kinds, for frequencies and offsets, and
// the three handles are in three different partitions.
const ELEMENTDESCRIPTOR kTextTermElements[] = {
    {kElemCrpID | kKey, F(CBTextTerm, m_fieldID), kIdSize, 0},
    {kElemString | kKey, F(CBTextTerm, m_szTerm), kNameKeySize, 0},
    {kHandle(kPartTumblerSet), F(CBTextTerm, m_hSet), kHandleSize, 0},
    {kHandle(kPartFrequencySet), F(CBTextTerm, m_hFrequencies), kHandleSize, 0},
    {kHandle(kPartOffsetData), F(CBTextTerm, m_hOffsets), kHandleSize, 0},
    {kElemLong, F(CBTextTerm, m_count), 4, 0},
    {}};
}  // namespace

const BITEMDESCRIPTOR CBDoubleTerm::sm_Trees[] = {{kTreeDoubleTerm, kDoubleTermElements},
                                                  {0, nullptr}};
ARBOR_KIND_COMMON(CBDoubleTerm, 5, 1, 1, 1, 0)

const BITEMDESCRIPTOR CBLongTerm::sm_Trees[] = {{kTreeLongTerm, kLongTermElements}, {0, nullptr}};
ARBOR_KIND_COMMON(CBLongTerm, 6, 1, 1, 1, 0)

const BITEMDESCRIPTOR CBUserTerm::sm_Trees[] = {{kTreeUserTerm, kUserTermElements}, {0, nullptr}};
ARBOR_KIND_COMMON(CBUserTerm, 7, 1, 1, 1, 0)

const BITEMDESCRIPTOR CBTextTerm::sm_Trees[] = {{kTreeTextTerm, kTextTermElements}, {0, nullptr}};
ARBOR_KIND_COMMON(CBTextTerm, 8, 1, 1, 1, 0)

// --- kind 9 ---
namespace {
// The whole entry is key: headings are ordered by level, then path, then text, and two that agree
// in these three have the same key.
const ELEMENTDESCRIPTOR kCachedHeadingElements[] = {
    {kElemCrpID | kKey, F(CBCachedHeading, m_levelID), kIdSize, 0},
    {kElemString | kKey, F(CBCachedHeading, m_szPath), kHeadingPathSize, 0},
    {kElemString | kKey, F(CBCachedHeading, m_szKey), kHeadingKeySize, 0},
    {}};
}  // namespace
const BITEMDESCRIPTOR CBCachedHeading::sm_Trees[] = {{kTreeCachedHeading, kCachedHeadingElements},
                                                     {0, nullptr}};
ARBOR_KIND_COMMON(CBCachedHeading, 9, 1, 1, 1, 0)
CBCachedHeading::CBCachedHeading() : CBCachedHeading(nullptr) {}
CBCachedHeading::CBCachedHeading(CTransaction* t) : CCorpusItem(9, t) {}

// Neither path nor text may be null, as both are measured with strlen. The path is copied as bytes
// with or without a language, while the text becomes a sort key when there is one. Plain copies
// that are too long are cut to leave room for the zero.
void CBCachedHeading::Construct(CTransaction* transaction, const SCrpID& level, const char* path,
                                const char* text, LanguageInfo* language) {
  m_pOwner = transaction;
  m_levelID = level;
  const size_t n = std::min<size_t>(std::strlen(path), kHeadingPathSize - 1);
  std::memcpy(m_szPath, path, n);
  m_szPath[n] = 0;
  const size_t length = std::strlen(text);
  if (language) {
    language->ConvertStringToSortKey(text, static_cast<unsigned>(length), 1,
                                     reinterpret_cast<uint8_t*>(m_szKey), kHeadingKeySize,
                                     nullptr);
  } else {
    const size_t k = std::min<size_t>(length, kHeadingKeySize - 1);
    std::memcpy(m_szKey, text, k);
    m_szKey[k] = 0;
  }
}

// The caller's buffer needs room for kHeadingKeySize bytes even for a short heading, since without
// a language the entire array is copied. The language must be given or left out as it was in
// Construct.
void CBCachedHeading::GetHeading(char* out, LanguageInfo* language) const {
  if (language) {
    language->ConvertSortKeyToString(reinterpret_cast<const uint8_t*>(m_szKey), out,
                                     kHeadingKeySize, 1);
  } else {
    std::memcpy(out, m_szKey, kHeadingKeySize);
  }
}

// --- kind 10 ---
namespace {
// The handle is not tied to a fixed partition through kHandle; the partition number is stored in
// the entry as m_partition, ahead of it.
const ELEMENTDESCRIPTOR kContainerElements[] = {
    {kElemCrpID | kKey, F(CBContainer, m_id), kIdSize, 0},
    {kElemLong, F(CBContainer, m_partition), 4, 0},
    {kElemVHandleLast, F(CBContainer, m_hData), kHandleSize, 0},
    {}};
}  // namespace
const BITEMDESCRIPTOR CBContainer::sm_Trees[] = {{kTreeContainer, kContainerElements},
                                                 {0, nullptr}};
ARBOR_KIND_COMMON(CBContainer, 10, 1, 1, 1, 0)
CBContainer::CBContainer() : CBContainer(nullptr) {}

// --- kinds 11 to 13 ---
namespace {
// The old text is kept in kPartOldText, apart from the kPartRecordText of CBRecord, and is found
// by the record's id, not its position.
const ELEMENTDESCRIPTOR kOldRecordElements[] = {
    {kElemCrpID | kKey, F(CBOldRecord, m_recordID), kIdSize, 0},
    {kHandle(kPartOldText), F(CBOldRecord, m_hText), kHandleSize, 0},
    {kElemShort, F(CBOldRecord, m_compressionLevel), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kShadowPositionElements[] = {
    {kElemCrpID | kKey, F(CBShadowRecordPosition, m_recordID), kIdSize, 0},
    {kElemCrpID, F(CBShadowRecordPosition, m_insertPlaceID), kIdSize, 0},
    {}};
// Keyed by position, with its own text handle, compression level and level id, so these can be
// read without the record's entry. The handle is in the same partition as CBRecord's text.
const ELEMENTDESCRIPTOR kUnindexElements[] = {
    {kElemTumbler | kKey, F(CBUnindexRecord, m_tumbler), kTumblerSize, 0},
    {kHandle(kPartRecordText), F(CBUnindexRecord, m_hText), kHandleSize, 0},
    {kElemShort, F(CBUnindexRecord, m_compressionLevel), 2, 0},
    {kElemCrpID, F(CBUnindexRecord, m_levelID), kIdSize, 0},
    {kElemLong, F(CBUnindexRecord, m_flag), 4, 0},
    {}};
}  // namespace

const BITEMDESCRIPTOR CBOldRecord::sm_Trees[] = {{kTreeOldRecord, kOldRecordElements},
                                                 {0, nullptr}};
ARBOR_KIND_COMMON(CBOldRecord, 11, 1, 1, 0, 0)
CBOldRecord::CBOldRecord() : CBOldRecord(nullptr) {}
// The handle starts zeroed, so an item not yet read holds no stray value there.
CBOldRecord::CBOldRecord(CTransaction* t) : CCorpusItem(11, t), m_hText{} {}

const BITEMDESCRIPTOR CBShadowRecordPosition::sm_Trees[] = {
    {kTreeShadowRecordPosition, kShadowPositionElements}, {0, nullptr}};
ARBOR_KIND_COMMON(CBShadowRecordPosition, 12, 1, 1, 0, 0)
CBShadowRecordPosition::CBShadowRecordPosition() : CBShadowRecordPosition(nullptr) {}
CBShadowRecordPosition::CBShadowRecordPosition(CTransaction* t) : CCorpusItem(12, t) {}

const BITEMDESCRIPTOR CBUnindexRecord::sm_Trees[] = {{kTreeUnindexRecord, kUnindexElements},
                                                     {0, nullptr}};
ARBOR_KIND_COMMON(CBUnindexRecord, 13, 1, 1, 0, 0)
CBUnindexRecord::CBUnindexRecord() : CBUnindexRecord(nullptr) {}
CBUnindexRecord::CBUnindexRecord(CTransaction* t) : CCorpusItem(13, t), m_hText{} {}

// --- kind 14 ---
namespace {
const ELEMENTDESCRIPTOR kRegistryElements[] = {
    {kElemString | kKey, F(CBRegistryEntry, m_szName), kRegistryNameSize, 0},
    {kElemRuntimeObj, F(CBRegistryEntry, m_value), sizeof(CRuntimeObj), 0},
    {}};
}  // namespace
const BITEMDESCRIPTOR CBRegistryEntry::sm_Trees[] = {{kTreeRegistry, kRegistryElements},
                                                     {0, nullptr}};
ARBOR_KIND_COMMON(CBRegistryEntry, 14, 1, 1, 1, 20)
CBRegistryEntry::CBRegistryEntry() : CBRegistryEntry(nullptr) {}
CBRegistryEntry::CBRegistryEntry(CTransaction* t) : CCorpusItem(14, t) {
  m_szName[0] = 0;
  m_value.SetNull();
}

// Sets owner and name and leaves m_value alone, which is null in a fresh entry. The name must not
// be null and goes in as plain bytes, without a sort key; names that agree in their first
// kRegistryNameSize - 1 bytes become the same key, since the rest is cut off.
void CBRegistryEntry::Construct(CTransaction* transaction, const char* name) {
  m_pOwner = transaction;
  const size_t n = std::min<size_t>(std::strlen(name), kRegistryNameSize - 1);
  std::memcpy(m_szName, name, n);
  m_szName[n] = 0;
}

// --- installing the descriptors ---
//
// The library-wide table is filled when the library-wide context is set up,
// before any corpus exists, in this order of kinds.
namespace {
// Objects in one file are constructed from top to bottom, so the order of lines is the order of
// registration. These inits write just the slot of their own kind and do not depend on one
// another. A new kind needs a line here and one in itemforms::InstallDescriptors, or its slot
// stays unfilled.
TContextSwitch<CGlobalContext> s_init14 ARBOR_CONTEXT_INIT(nullptr, &CBRegistryEntry::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init10 ARBOR_CONTEXT_INIT(nullptr, &CBContainer::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init2 ARBOR_CONTEXT_INIT(nullptr, &CBField::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init3 ARBOR_CONTEXT_INIT(nullptr, &CBLevel::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init4 ARBOR_CONTEXT_INIT(nullptr, &CBHeading::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init0 ARBOR_CONTEXT_INIT(nullptr, &CBRecord::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init13 ARBOR_CONTEXT_INIT(nullptr, &CBUnindexRecord::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init11 ARBOR_CONTEXT_INIT(nullptr, &CBOldRecord::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init12 ARBOR_CONTEXT_INIT(nullptr, &CBShadowRecordPosition::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init1 ARBOR_CONTEXT_INIT(nullptr, &CBResource::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init5 ARBOR_CONTEXT_INIT(nullptr, &CBDoubleTerm::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init6 ARBOR_CONTEXT_INIT(nullptr, &CBLongTerm::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init7 ARBOR_CONTEXT_INIT(nullptr, &CBUserTerm::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init8 ARBOR_CONTEXT_INIT(nullptr, &CBTextTerm::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init9 ARBOR_CONTEXT_INIT(nullptr, &CBCachedHeading::_DescriptorInit, nullptr);
}  // namespace

// The lock kinds, after them, in this order.
namespace {
// These lines stay ahead of the lock map's, which is registered last and is the one entry here
// with a terminate function to go with its init.
TContextSwitch<CGlobalContext> s_init15 ARBOR_CONTEXT_INIT(nullptr, &CBLockField::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init16 ARBOR_CONTEXT_INIT(nullptr, &CBLockFieldName::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init19 ARBOR_CONTEXT_INIT(nullptr, &CBLockResource::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init20 ARBOR_CONTEXT_INIT(nullptr, &CBLockResourceName::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init17 ARBOR_CONTEXT_INIT(nullptr, &CBLockLevel::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init18 ARBOR_CONTEXT_INIT(nullptr, &CBLockLevelName::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init22 ARBOR_CONTEXT_INIT(nullptr, &CBLockMisc::_DescriptorInit, nullptr);
TContextSwitch<CGlobalContext> s_init21 ARBOR_CONTEXT_INIT(nullptr, &CBLockRecord::_DescriptorInit, nullptr);
// Then the lock map, which names them.
TContextSwitch<CGlobalContext> s_initLockMap ARBOR_CONTEXT_INIT(
    nullptr, &CBLockItem::_LockMapInit, &CBLockItem::_LockMapTerminate);
}  // namespace
