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

class CFieldRecordSource;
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

// Kind 0: a record. Committing it into the parent stamps it with the
// commit's version; two records have the same name when they have the same
// position. Its reconciliation with a parent corpus's copy belongs to the
// record module of the corpus layer, which puts it into the kind's slot.
class CBRecord : public CCorpusItem {
  ARBOR_ITEM_KIND(CBRecord)
  using RECONCILEPROC = int (*)(CCorpusItem* self, void* data, uint32_t flags,
                                CCorpusItem* parentCopy);
  // Sets what the reconcile slot of every record item does (null: nothing,
  // answering 0). May be called from a static initialiser.
  static void SetReconcileOp(RECONCILEPROC reconcile);
  CTumbler m_tumbler;
  SCrpID m_id;
  SCrpID m_levelID;
  VHANDLE m_hText;
  uint16_t m_compressionLevel = 0;
  uint32_t m_version = 0;
  SCrpID m_insertPlaceID;  // not stored
};

// The base of resources, fields and levels: a corpus ID, a name kept as its
// sort key with a capitalisation mask, and the display name. Named kinds
// have an eighth operation after the seven of every item: the renaming that
// makes a name unique (NAMEIDOPS). The forms without a language module take
// the one of the transaction the item is bound to.
class CBNameID : public CCorpusItem {
 public:
  CBNameID(uint16_t kind, CTransaction* transaction);
  // Stores the name (null: the empty name) as the language module's sort
  // key and a capitalisation mask: one byte per group of 7 characters, bit
  // i set for an upper-case character 7g + i, bit 7 when another byte
  // follows; groups after the last capital are dropped. Without a language
  // module the name is kept as given, with the mask 0. A level keeps its
  // name as given (at most 255 characters) and its mask is not changed.
  void SetName(const char* name, class LanguageInfo* language);
  void SetName(const char* name);
  // A ready sort key of at most 255 bytes (longer is cut); the mask stays.
  void SetNormalizedName(const uint8_t* key, unsigned length);
  // The name with its capitals restored, at most 127 characters, in the
  // display name (a level's name as stored).
  const char* GetName(class LanguageInfo* language);
  const char* GetName();
  // Renames the item after a name conflict (language text 9000) or for a
  // deleted item (text 9001), through the kind's _MangleName; the item is
  // not stored. 0: a free name was found.
  int MangleConflictName();
  int MangleDeletedName();
  // Appends `suffix` to the current display name, or counts on its last
  // characters, until no item of the kind has the name; 0 when a free name
  // was found (the last name tried stays in the item).
  int _MangleName(const char* suffix);

  // The kinds' slots, for the kinds that extend them: the name keys as
  // zero-terminated bytes; 1; the reconciliation of fields and resources
  // with the parent's copy (the split flag of the first tree's store); the
  // renaming of fields and resources (the name looked up in the second tree).
  static int NameCompareNames(CCorpusItem* self, void* data, CCorpusItem* other);
  static int NameIsReconcileNeeded(CCorpusItem* self);
  static int NameReconcile(CCorpusItem* self, void* data, uint32_t flags, CCorpusItem* parentCopy);
  static int NameMangleName(CBNameID* self, const char* suffix);

  SCrpID m_id;
  char m_szName[kNameKeySize] = {};
  uint8_t m_capMask[kCapMaskSize] = {};
  char m_szDisplay[kNameKeySize] = {};  // not stored

 protected:
  class LanguageInfo* Language() const;
};

// The operations of a named kind: the seven of every item, then the
// renaming. A CBNameID's ops pointer always points at one of these.
struct NAMEIDOPS {
  CORPUSITEMOPS item;
  int (*mangleName)(CBNameID* self, const char* suffix);
};

// What the named items need from the corpus layer, which registers it at
// load: telling the corpus whose open-corpus handle `data` is that its
// levels were reconciled with the parent's (null: nobody is told).
struct NAMEDITEMHOOKS {
  void (*levelsReconciled)(void* data);
};
void SetNamedItemHooks(const NAMEDITEMHOOKS* hooks);

// The flags a shadow corpus's reconciliation gives each named or record
// item with the parent's copy.
enum : uint32_t {
  kReconcileSameName = 0x01,     // the parent's copy is live with the same name
  kReconcileParentDeleted = 0x02,
  kReconcileRenamed = 0x04,      // the parent's copy is live under another name
  kReconcileNameTaken = 0x08,    // another parent item has this item's name
  kReconcileOnlyHere = 0x10,     // alone: the parent knows neither key nor name
  kReconcileDeletedHere = 0x20,  // the shadow's entry is deleted
  kReconcileOuterLive = 0x40,    // the shadow's entry has status 0
};

// Kind 1: a named, typed resource. Its data is the container with the
// same corpus ID. Names compare by kind, then type key, then name key;
// committing it into the parent stamps it with the commit's version.
class CBResource : public CBNameID {
  ARBOR_ITEM_KIND(CBResource)
  // Binds the transaction, sets id and kind, the name and type (null: the
  // empty name), the two values and the version. The last argument is not
  // used.
  void Construct(CTransaction* transaction, const SCrpID& id, uint16_t kind, const char* type,
                 const char* name, uint32_t value, uint32_t version, uint16_t shortValue,
                 const SCrpID* unused = nullptr);
  // The same with ready sort keys (null: the empty name); the name key is
  // taken up to its zero, the type key up to its zero, each at most 255
  // bytes.
  void ConstructNormalized(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                           const uint8_t* typeKey, const uint8_t* nameKey, uint32_t value,
                           uint32_t version, uint16_t shortValue, const SCrpID* unused = nullptr);
  // Construct and Add into both trees: the result of Add.
  static bool Create(CTransaction* transaction, const SCrpID& id, uint16_t kind, const char* type,
                     const char* name, uint32_t value, uint32_t version, uint16_t shortValue,
                     const SCrpID* unused = nullptr);
  static bool CreateNormalized(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                               const uint8_t* typeKey, const uint8_t* nameKey, uint32_t value,
                               uint32_t version, uint16_t shortValue,
                               const SCrpID* unused = nullptr);
  // The type as its sort key (null: the empty type); a ready key.
  void SetType(const char* type);
  void SetNormalizedType(const uint8_t* key);
  // The type rebuilt from its key, at most 127 characters.
  const char* GetType();
  // The given key against the item's type key: negative when the given key
  // orders first.
  int CompareNormType(const uint8_t* key) const;
  char m_szType[kNameKeySize] = {};
  uint16_t m_kind = 0;
  uint32_t m_version = 0;
  uint32_t m_value = 0;
  uint16_t m_shortValue = 0;
  char m_szDisplayType[128] = {};  // not stored
};

// Kind 2: a field definition.
// Names compare by class first, then by name key.
class CBField : public CBNameID {
  ARBOR_ITEM_KIND(CBField)
  // Binds the transaction, sets id, class, type and options and a picture
  // number of 0; the name (null: the empty name) is stored, and the display
  // name becomes a copy of it when given.
  void Construct(CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                 const char* name, uint16_t type, uint16_t options);
  // The same with a ready sort key of `keyLength` bytes.
  void ConstructNormalized(CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                           const uint8_t* key, unsigned keyLength, uint16_t type,
                           uint16_t options);
  // ConstructNormalized with the key up to its zero, then Add into both
  // trees: the result of Add.
  static bool CreateNormalized(CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                               const uint8_t* key, uint16_t type, uint16_t options);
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
  // The level's slots: the parent's level by name (by non-zero) or id, as
  // `transaction` sees it; the reconciliation with the parent's copy, which
  // first tells the corpus its levels were reconciled; the renaming, with
  // Exists by name as the test.
  static int LevelRetrieveMasterObject(CCorpusItem* self, CTransaction* transaction,
                                       CCorpusItem* source, uint16_t by);
  static int LevelReconcile(CCorpusItem* self, void* data, uint32_t flags,
                            CCorpusItem* parentCopy);
  static int LevelMangleName(CBNameID* self, const char* suffix);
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

// Kinds 5 to 8: index terms of a field with their record sets. A term's
// record set in one transaction holds the records of that transaction that
// contain the value; MergeSet gives the set as the whole chain below the
// transaction the term was found in sees it (the caller owns the result;
// asked for in that transaction itself, the result takes the stored
// streams with it). Committing a term into its parent merges its
// set into the parent's copy (the parent's less `removed`, plus this one);
// a set that becomes empty loses its entry, except in memory transactions
// and replicas, which keep it with a count of 0.
class CBDoubleTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBDoubleTerm)
  void Construct(CTransaction* transaction, const SCrpID& field, double value);
  class CSmartSet* MergeSet(CTransaction* target);
  SCrpID m_fieldID;
  double m_value = 0;
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

class CBLongTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBLongTerm)
  void Construct(CTransaction* transaction, const SCrpID& field, int32_t value);
  class CSmartSet* MergeSet(CTransaction* target);
  SCrpID m_fieldID;
  int32_t m_value = 0;
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

class CBUserTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBUserTerm)
  void Construct(CTransaction* transaction, const SCrpID& field, const unsigned char* value,
                 unsigned length);
  // Copies the value bytes (at most 512; longer is cut) and sets the
  // value's length word.
  void SetValue(const unsigned char* bytes, unsigned length);
  class CSmartSet* MergeSet(CTransaction* target);
  SCrpID m_fieldID;
  CInlineVariableObj m_value;
  uint8_t m_valueBytes[kUserValueSize - 2];
  VHANDLE m_hSet;
  uint32_t m_count = 0;
};

// Sub-sets a reader of a text term wants (m_wanted).
enum : uint8_t {
  kTermWantFrequencies = 0x01,
  kTermWantOffsets = 0x02,
};

class CBTextTerm : public CCorpusItem {
  ARBOR_ITEM_KIND(CBTextTerm)
  // Binds the transaction and sets the field; the word is set apart.
  void Construct(CTransaction* transaction, const SCrpID& field);
  // The word's sort key by the transaction's language module (the word as
  // given without one), at most 255 bytes.
  void SetTerm(const char* word);
  // A ready key of `length` bytes (at most 255 are taken), terminated.
  void SetNormalized(const char* key, unsigned length);
  // The word rebuilt from the key into `out` (128 bytes), at most 127
  // characters, always terminated.
  void GetTerm(char* out);
  class CSmartSet* MergeSet(CTransaction* target);
  SCrpID m_fieldID;
  char m_szTerm[kNameKeySize] = {};
  VHANDLE m_hSet;
  VHANDLE m_hFrequencies;
  VHANDLE m_hOffsets;
  uint32_t m_count = 0;
  uint8_t m_wanted = 0;  // not stored: kTermWant* bits, set before MergeSet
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

// The record set of a field (the container under the id after the field's):
// nonzero with its handle when `transaction` itself holds the container, 0
// when it does not. Raises what the lookup raises.
int FieldRecordSet(CTransaction* transaction, const tagCRPID* field, VHANDLE* handle);
// The same lookup for the record lengths of the local-set layer.
CFieldRecordSource* FieldRecordSets();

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
