// The item kinds 0 to 14 of a corpus: records, resources, fields, levels,
// headings, the four kinds of index term, cached headings, containers, old
// record texts, shadow record positions, records waiting to be unindexed and
// registry entries. Each class is one kind: its number `sm_ID`, its key
// trees with the exact fields stored in each, its default descriptor
// `sm_DefaultInfoItemDescriptor`, two constructors that clear the members
// the kind needs cleared, and its factory `Manufacture`. The kinds' own
// operations are added to these classes where the work on them is built.
//
// Stored fields are plain members; their offsets from the start of the item
// are in the kind's element tables (itemkinds.cc), so the classes have no
// virtual functions.
#pragma once

#include <cstdint>

#include "server4/objects/corpusitem.h"
#include "server4/storage/items/elements.h"
#include "server4/storage/values/crpid.h"
#include "server4/storage/values/tumbler.h"
#include "shared/context.h"

class CTumbler;

// Names of the kinds' key trees, as the transactions keep their roots.
enum : YELLOW_NAME {
  kTreeRecordByPosition = 1,
  kTreeRecordByID = 2,
  kTreeLevel = 3,
  kTreeHeadingByLevel = 4,
  kTreeHeading = 5,
  kTreeFieldByName = 6,
  kTreeFieldByID = 7,
  kTreeResourceByName = 8,
  kTreeResourceByID = 9,
  kTreeTextTerm = 10,
  kTreeLongTerm = 11,
  kTreeDoubleTerm = 12,
  kTreeContainer = 13,
  kTreeOldRecord = 14,
  kTreeUnindexRecord = 15,
  kTreeRegistry = 16,
  kTreeShadowRecordPosition = 17,
  kTreeUserTerm = 18,
  kTreeCachedHeading = 19,
};

enum : unsigned {
  kNameKeySize = 256,    // sort keys of names and types
  kCapMaskSize = 19,     // capitalisation mask of a name
  kHeadingPathSize = 768,
  kHeadingKeySize = 128,
  kRegistryNameSize = 128,
  kUserValueSize = 514,  // a user term's value: length word and 512 bytes
};

// Declares the members every kind class has.
#define ARBOR_ITEM_KIND(X)                                             \
 public:                                                              \
  static const uint16_t sm_ID;                                        \
  static const INFOITEMDESCRIPTOR sm_DefaultInfoItemDescriptor;       \
  static const BITEMDESCRIPTOR sm_Trees[];                            \
  X();                                                                \
  explicit X(CTransaction* transaction);                              \
  static CCorpusItem* Manufacture(CTransaction* transaction);         \
  static void _DescriptorInit(tagCONTEXT* context);                   \
  static uint16_t ObjectID() { return sm_ID; }

// Kind 0: a record.
class CBRecord : public CCorpusItem {
  ARBOR_ITEM_KIND(CBRecord)
  CTumbler m_tumbler;
  SCrpID m_id;
  SCrpID m_levelID;
  VHANDLE m_hText;
  uint16_t m_compressionLevel = 0;
  uint32_t m_version = 0;
  SCrpID m_insertPlaceID;  // not stored
};

// The base of resources, fields and levels: a corpus ID, a name kept as its
// sort key with a capitalisation mask, and the display name.
class CBNameID : public CCorpusItem {
 public:
  CBNameID(uint16_t kind, CTransaction* transaction);
  // Stores the name (null: the empty name) as the language module's sort
  // key and a capitalisation mask: one byte per group of 7 characters, bit
  // i set for an upper-case character 7g + i, bit 7 when another byte
  // follows; groups after the last capital are dropped. Without a language
  // module the name is kept as given, with the mask 0.
  void SetName(const char* name, class LanguageInfo* language);
  // A ready sort key of at most 255 bytes (longer is cut); the mask stays.
  void SetNormalizedName(const uint8_t* key, unsigned length);
  // The name with its capitals restored, at most 127 characters, in the
  // display name.
  const char* GetName(class LanguageInfo* language);
  SCrpID m_id;
  char m_szName[kNameKeySize] = {};
  uint8_t m_capMask[kCapMaskSize] = {};
  char m_szDisplay[kNameKeySize] = {};  // not stored
};

// Kind 1: a named, typed resource.
class CBResource : public CBNameID {
  ARBOR_ITEM_KIND(CBResource)
  char m_szType[kNameKeySize] = {};
  uint16_t m_kind = 0;
  uint32_t m_version = 0;
  uint32_t m_value = 0;
  uint16_t m_shortValue = 0;
};

// Kind 2: a field definition.
class CBField : public CBNameID {
  ARBOR_ITEM_KIND(CBField)
  uint16_t m_class = 0;
  uint16_t m_type = 0;
  uint16_t m_options = 0;
  uint16_t m_picture = 0;
};

// Kind 3: a level definition; its name is stored as given.
class CBLevel : public CBNameID {
  ARBOR_ITEM_KIND(CBLevel)
  // Binds the transaction and sets the id; copies the position and the name
  // (at most 255 characters) when given. The style id is not used.
  void Construct(CTransaction* transaction, const SCrpID& id, const CTumbler* position,
                 const char* name, const SCrpID* style = nullptr);
  // Constructs a level and adds it to its tree; the result of Add (true
  // when it replaced a level at that position).
  static bool Create(CTransaction* transaction, const SCrpID& id, const CTumbler* position,
                     const char* name, const SCrpID* style = nullptr);
  // Lookups over the levels as the item's transaction sees them: by 1 the
  // name (equal when the language module's sort keys are), by 0 the id; any
  // other value finds nothing. Exists passes over removed levels; Retrieve
  // also over hidden ones, and at a match takes the level's position, its
  // transaction and status, and by id its name too.
  uint16_t Exists(unsigned by);
  uint16_t Retrieve(unsigned by);
  CTumbler m_tumbler;
};

// Kind 4: a heading.
class CBHeading : public CCorpusItem {
  ARBOR_ITEM_KIND(CBHeading)
  void Construct(const CTumbler* tumbler, const SCrpID* record, const SCrpID* level,
                 CTransaction* transaction);
  CTumbler m_tumbler;
  SCrpID m_recordID;
  SCrpID m_levelID;
  CTumbler m_parent;
  CTumbler m_rangeEnd;
  uint32_t m_word = 0;  // not stored
};

// Kinds 5 to 8: index terms of a field with their record sets.
class CBDoubleTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBDoubleTerm)
  SCrpID m_fieldID;
  double m_value = 0;
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

class CBLongTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBLongTerm)
  SCrpID m_fieldID;
  int32_t m_value = 0;
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

class CBUserTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBUserTerm)
  SCrpID m_fieldID;
  CInlineVariableObj m_value;
  uint8_t m_valueBytes[kUserValueSize - 2];
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

class CBTextTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBTextTerm)
  SCrpID m_fieldID;
  char m_szTerm[kNameKeySize] = {};
  VHANDLE m_hSet;
  VHANDLE m_hFrequencies;
  VHANDLE m_hOffsets;
  uint32_t m_count = 0;
};

// Kind 9: an entry of the alphabetical heading cache.
class CBCachedHeading : public CCorpusItem {
  ARBOR_ITEM_KIND(CBCachedHeading)
  // The path is cut to 767 characters; the text is kept as its sort key
  // (of at most 127 characters of text) made by `language`, or as given
  // when there is no language module.
  void Construct(CTransaction* transaction, const SCrpID& level, const char* path,
                 const char* text, class LanguageInfo* language);
  // The heading text rebuilt from its sort key, at most 128 bytes.
  void GetHeading(char* out, class LanguageInfo* language) const;
  SCrpID m_levelID;
  char m_szPath[kHeadingPathSize] = {};
  char m_szKey[kHeadingKeySize] = {};
};

// Kind 10: a container of one stream of data or one record set.
class CBContainer : public CCorpusItem {
  ARBOR_ITEM_KIND(CBContainer)
  void Construct(CTransaction* transaction, const SCrpID& id, VSTREAM_PARTITION partition,
                 const void* data, unsigned long length);
  // The container's record set as the chain below the transaction it was
  // found in sees it: each older copy less the records the younger
  // transaction holds itself, plus the younger one's set. The caller owns
  // the result (null when memory runs out).
  class CSmartSet* MergeSet(CTransaction* target);
  SCrpID m_id;
  uint32_t m_partition = 0;
  VHANDLE m_hData;
};

// Kind 11: in a shadow corpus, a record's text as the parent had it.
class CBOldRecord : public CCorpusItem {
  ARBOR_ITEM_KIND(CBOldRecord)
  SCrpID m_recordID;
  VHANDLE m_hText;
  uint16_t m_compressionLevel = 0;
};

// Kind 12: in a shadow corpus, where a record created here was inserted.
class CBShadowRecordPosition : public CCorpusItem {
  ARBOR_ITEM_KIND(CBShadowRecordPosition)
  SCrpID m_recordID;
  SCrpID m_insertPlaceID;
};

// Kind 13: a record whose old text waits to be removed from the index.
class CBUnindexRecord : public CCorpusItem {
  ARBOR_ITEM_KIND(CBUnindexRecord)
  CTumbler m_tumbler;
  VHANDLE m_hText;
  uint16_t m_compressionLevel = 0;
  SCrpID m_levelID;
  uint32_t m_flag = 0;
};

// Kind 14: one named value of the corpus registry: its name (at most 127
// characters) and a value of the element kind its kind word names.
class CBRegistryEntry : public CCorpusItem {
  ARBOR_ITEM_KIND(CBRegistryEntry)
  void Construct(CTransaction* transaction, const char* name);
  char m_szName[kRegistryNameSize];
  CRuntimeObj m_value;
};
