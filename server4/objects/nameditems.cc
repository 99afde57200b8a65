// Named items: fields, levels and resources. Their names compare as sort
// keys, collide with other items' names when a shadow corpus is reconciled
// with its parent, and are then made unique by counting on their last
// characters.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "shared/message.h"

namespace {

constexpr unsigned kDisplayMax = 127;  // characters GetName gives back
// Characters a renamed name may have: no more than GetName gives back, so
// that the item is found again by the name it shows.
constexpr unsigned kMangleMax = kDisplayMax;
// One byte of the name buffer is kept for the terminating zero.
constexpr unsigned kLevelNameMax = kNameKeySize - 1;
constexpr unsigned kTypeDisplaySize = 128;
// After the tries on the name's last characters, a number is appended;
// this many numbers are tried before the renaming gives up.
constexpr unsigned long kMaxAppendedNumber = 1000000;

// Borrowed, not owned: SetNamedItemHooks stores only the pointer, so the table must outlive its
// use here. Null means that there are no hooks.
const NAMEDITEMHOOKS* g_pNamedItemHooks = nullptr;

// At most `max` characters of `text` into `out`, terminated.
void CopyBounded(char* out, const char* text, size_t max) {
  // `out` needs room for max + 1 bytes, so callers pass a buffer's size less one. The buffers must
  // not overlap, as memcpy is used.
  const size_t n = strnlen(text, max);
  std::memcpy(out, text, n);
  out[n] = 0;
}

int CompareKeys(const char* a, const char* b) {
  return std::strcmp(a, b);  // compares as unsigned bytes
}

const char* CommonText(unsigned id) {
  // Without a text for the id the suffix becomes empty, and Mangle then tries the name unchanged
  // before it starts counting.
  const char* text = GetCommonLanguageString(id);
  return text ? text : "";
}

// The changes transaction of the current corpus; the item's own without one.
CTransaction* Changes(CCorpusItem* item) {
  CCorpusItems* items = CurrentCorpusItems();
  CTransaction* t = items ? items->GetTransaction() : nullptr;
  return t ? t : item->GetOwner();
}

// Sets the object status, keeping the status word's other bits.
void SetObjectStatusBits(CCorpusItem* item, uint16_t status) {
  // The object status is the low three bits, so `status` must not exceed 7. A status word of 0x1A
  // set to 3 keeps 0x18 and becomes 0x1B.
  item->SetObjectStatus(static_cast<uint16_t>((item->GetStatus() & ~7u) | status));
}

// Writes the item into the trees of selector t with object status 3, so that
// the parent transaction's entry under its key stops counting; the item's
// status is put back when `restore`.
void Hide(CCorpusItem* item, uint16_t t, int* split, bool restore) {
  // The whole word is saved, so restoring brings back the other bits too. Callers restore when the
  // item goes on under a new name and do not when it is to stay removed.
  const uint16_t status = item->GetStatus();
  SetObjectStatusBits(item, kStatusParentRemoved);
  item->Store(t, split);
  if (restore) item->SetObjectStatus(status);
}

// The renaming shared by every named kind; `taken` says whether another
// item of the kind has the name the item now holds.
template <typename Taken>
int Mangle(CBNameID* self, const char* suffix, Taken taken) {
  // Works in place on m_szDisplay, which the caller must have filled through GetName. Each
  // candidate goes through SetName before taken() is asked, because the lookup uses the stored
  // name and not the display text.
  char* name = self->m_szDisplay;
  size_t length = strnlen(name, kNameKeySize - 1);
  name[length] = 0;
  const size_t extra = std::strlen(suffix);
  // A suffix that would take the name past 127 characters is left out altogether, and the counting
  // starts on the bare name. The extra byte copied is the suffix's zero.
  if (length + extra <= kMangleMax) {
    std::memcpy(name + length, suffix, extra + 1);
    length += extra;
    self->SetName(name);
    if (!taken()) return 0;
  }
  char base[kNameKeySize];
  // Kept because the counting overwrites characters from the right. If the suffix was added, it is
  // part of this copy.
  std::memcpy(base, name, length + 1);
  // Counting in place: a digit goes up by one, anything else becomes '1';
  // a '9' that was tried turns into '0' and the count moves one place left.
  for (size_t pos = length; pos-- > 0;) {
    for (;;) {
      char& c = name[pos];
      c = (c >= '0' && c <= '9') ? static_cast<char>(c + 1) : '1';
      self->SetName(name);
      if (!taken()) return 0;
      if (c == '9') {
        c = '0';
        break;
      }
    }
  }
  // Every such name is taken: append a number to the name as it was before
  // the counting, cut so that the whole stays within the display name.
  for (unsigned long n = 1; n <= kMaxAppendedNumber; ++n) {
    char digits[24];
    const int d = std::snprintf(digits, sizeof digits, "%lu", n);
    // For a name of 127 characters and n = 10, d is 2 and keep is 125, so the result has 127
    // characters again; a name of 20 characters is kept whole.
    const size_t keep = std::min(length, static_cast<size_t>(kDisplayMax) - d);
    std::memcpy(name, base, keep);
    std::memcpy(name + keep, digits, static_cast<size_t>(d) + 1);
    self->SetName(name);
    if (!taken()) return 0;
  }
  // Non-zero reports that no free name was found. The item then holds the last candidate tried,
  // not the name it came with.
  return 1;
}

// Kind, then type, then name: two resources clash only when all three agree, so the same name
// under another type is no conflict.
int ResourceCompareNames(CCorpusItem* self, void*, CCorpusItem* other) {
  auto* a = static_cast<CBResource*>(self);
  auto* b = static_cast<CBResource*>(other);
  if (a->m_kind != b->m_kind) return static_cast<int>(a->m_kind) - static_cast<int>(b->m_kind);
  if (const int c = CompareKeys(a->m_szType, b->m_szType)) return c;
  return CompareKeys(a->m_szName, b->m_szName);
}

void ResourceCommit(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t version,
                    CCorpusItem* scratch, Set* removed) {
  // Set before the base commit, so that the item is committed with the version passed in and not
  // the one it had.
  static_cast<CBResource*>(self)->m_version = version;
  CCorpusItem::BaseCommit(self, tree, parent, version, scratch, removed);
}

int FieldCompareNames(CCorpusItem* self, void* data, CCorpusItem* other) {
  auto* a = static_cast<CBField*>(self);
  auto* b = static_cast<CBField*>(other);
  // Fields of different classes do not clash, whatever their names; only within one class does the
  // name decide.
  if (a->m_class != b->m_class) return static_cast<int>(a->m_class) - static_cast<int>(b->m_class);
  return CBNameID::NameCompareNames(self, data, other);
}

// The common table: a copy of the corpus item operations with the naming parts replaced. The
// tables for resources, fields and levels start from this one, so a change here reaches each kind
// that does not override the entry.
NAMEIDOPS NameOps() {
  NAMEIDOPS ops{g_CorpusItemOps, &CBNameID::NameMangleName};
  ops.item.isReconcileNeeded = &CBNameID::NameIsReconcileNeeded;
  ops.item.reconcile = &CBNameID::NameReconcile;
  ops.item.compareNames = &CBNameID::NameCompareNames;
  return ops;
}
const NAMEIDOPS kNameOps = NameOps();

NAMEIDOPS ResourceOps() {
  NAMEIDOPS ops = NameOps();
  ops.item.commit = &ResourceCommit;
  ops.item.compareNames = &ResourceCompareNames;
  return ops;
}
const NAMEIDOPS kResourceOps = ResourceOps();

NAMEIDOPS FieldOps() {
  NAMEIDOPS ops = NameOps();
  ops.item.compareNames = &FieldCompareNames;
  return ops;
}
const NAMEIDOPS kFieldOps = FieldOps();

NAMEIDOPS LevelOps() {
  NAMEIDOPS ops = NameOps();
  // Levels need their own reconcile because it stores with selector 0 only, where NameReconcile
  // also stores with selector 1. They keep the inherited compareNames.
  ops.item.reconcile = &CBLevel::LevelReconcile;
  ops.item.retrieveMasterObject = &CBLevel::LevelRetrieveMasterObject;
  ops.mangleName = &CBLevel::LevelMangleName;
  return ops;
}
const NAMEIDOPS kLevelOps = LevelOps();

}  // namespace

void SetNamedItemHooks(const NAMEDITEMHOOKS* hooks) { g_pNamedItemHooks = hooks; }

// --- CBNameID ---

CBNameID::CBNameID(uint16_t kind, CTransaction* t) : CCorpusItem(kind, t) {
  // A derived constructor's body runs after this one and puts its own table in place, so this
  // table stays only for a kind that sets none.
  SetOps(&kNameOps.item);
}

LanguageInfo* CBNameID::Language() const {
  // Null for an item without an owner; SetType and GetType then fall back to plain bounded copies.
  return m_pOwner ? m_pOwner->GetLanguageInfo() : nullptr;
}

void CBNameID::SetName(const char* name) {
  // A level keeps its name as given, cut to the buffer, and not as a sort key. Code that copies
  // level names can therefore use CopyBounded, as LevelReconcile does.
  if (GetItemID() == CBLevel::sm_ID) {
    CopyBounded(m_szName, name ? name : "", kLevelNameMax);
    return;
  }
  SetName(name, Language());
}

const char* CBNameID::GetName() {
  // The text returned for a level lies in the item's own m_szDisplay, so the next call overwrites
  // it and it ends with the item. A stored name of more than 127 characters comes back cut.
  if (GetItemID() == CBLevel::sm_ID) {
    CopyBounded(m_szDisplay, m_szName, kDisplayMax);
    return m_szDisplay;
  }
  return GetName(Language());
}

int CBNameID::_MangleName(const char* suffix) {
  // The cast relies on `item` being the first member of NAMEIDOPS and on the constructors passing
  // the `item` of a whole NAMEIDOPS to SetOps. A kind given a bare item table would have no
  // mangleName behind it.
  return reinterpret_cast<const NAMEIDOPS*>(m_pOps)->mangleName(this, suffix ? suffix : "");
}

int CBNameID::MangleConflictName() {
  // Called for its effect: it fills m_szDisplay, which Mangle then edits.
  GetName();
  return _MangleName(CommonText(kMsgWordConflict));
}

int CBNameID::MangleDeletedName() {
  GetName();
  const char* text = CommonText(kMsgWordDeleted);
  const size_t extra = std::strlen(text);
  const size_t length = std::strlen(m_szDisplay);
  // The name is shortened beforehand, so that the word fits where a conflict suffix would be
  // dropped: with a word of 10 characters, a name of 125 is cut to 117 and the two make 127. A
  // word of 127 or more empties the name, which keeps the subtraction from wrapping.
  if (length + extra > kMangleMax) {
    m_szDisplay[extra >= kMangleMax ? 0 : kMangleMax - extra] = 0;
  }
  return _MangleName(text);
}

int CBNameID::NameCompareNames(CCorpusItem* self, void*, CCorpusItem* other) {
  return CompareKeys(static_cast<CBNameID*>(self)->m_szName,
                     static_cast<CBNameID*>(other)->m_szName);
}

int CBNameID::NameIsReconcileNeeded(CCorpusItem*) { return 1; }

int CBNameID::NameMangleName(CBNameID* self, const char* suffix) {
  // Selector 1 looks up by name, so this asks whether the candidate just set is in use.
  return Mangle(self, suffix, [self] { return self->Exists(1); });
}

// Settles an item against its parent copy and writes the outcome to the changes transaction. The
// flags are tested in a fixed order and the first match wins: renamed, parent deleted, name taken,
// outer live. The result is `split`, which the Hide or Store call that is given its address may
// set.
int CBNameID::NameReconcile(CCorpusItem* item, void*, uint32_t flags, CCorpusItem* parentCopy) {
  auto* self = static_cast<CBNameID*>(item);
  auto* parent = static_cast<CBNameID*>(parentCopy);
  CTransaction* changes = Changes(self);
  // Read before the owner changes, because the branches that rename the item set it again before
  // they look names up.
  CTransaction* found = self->GetFoundIn();
  self->SetOwner(changes);
  // The flags are compared as a whole, so kReconcileOnlyHere together with another flag goes on.
  // The owner has been changed even when nothing else is done.
  if (flags == 0 || flags == kReconcileOnlyHere) return 0;
  int split = 0;
  bool modified = false;
  if (flags & kReconcileRenamed) {
    // Must come before the name is overwritten, since Hide writes under the key the item holds at
    // that moment. The status is put back because the item lives on under the parent's name.
    Hide(self, 1, nullptr, true);
    self->SetNormalizedName(reinterpret_cast<const uint8_t*>(parent->m_szName),
                            static_cast<unsigned>(strnlen(parent->m_szName, kNameKeySize - 1)));
    std::memcpy(self->m_capMask, parent->m_capMask, kCapMaskSize);
    modified = true;
  } else if (flags & kReconcileParentDeleted) {
    if (flags & kReconcileOuterLive) {
      // The status is not restored here, so the stores at the end write the item as removed as
      // well.
      Hide(self, 0, &split, false);
      Hide(self, 1, nullptr, false);
    } else {
      self->SetFoundIn(found);
      self->MangleDeletedName();
      // Set after the renaming and before the final stores, which write it. An item also deleted
      // here gets its new name but stays removed.
      SetObjectStatusBits(self, (flags & kReconcileDeletedHere) ? kStatusRemoved : kStatusWritten);
    }
    modified = true;
  } else if (flags & kReconcileNameTaken) {
    // As with a rename, the clashing name is hidden while the item still holds it;
    // MangleConflictName then replaces it.
    Hide(self, 1, nullptr, true);
    self->SetFoundIn(found);
    self->MangleConflictName();
    modified = true;
  } else if (flags & kReconcileOuterLive) {
    // Here the parent copy is written and not this item, so `modified` stays false and the result
    // is 0.
    parent->CopyToTransaction(changes, 2);
  }
  if (modified) {
    self->SetOwner(changes);
    // The address is passed only while split is still 0, so that this store cannot overwrite a
    // value that Hide has set.
    self->Store(0, split ? nullptr : &split);
    self->Store(1);
  }
  return split;
}

// --- CBResource ---

CBResource::CBResource() : CBResource(nullptr) {}
CBResource::CBResource(CTransaction* t) : CBNameID(1, t) { SetOps(&kResourceOps.item); }

void CBResource::Construct(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                           const char* type, const char* name, uint32_t value, uint32_t version,
                           uint16_t shortValue, const SCrpID*) {
  // The owner must be set first, because SetName and SetType take the language for their
  // conversion from it.
  m_pOwner = transaction;
  m_id = id;
  m_kind = kind;
  SetName(name ? name : "");
  SetType(type ? type : "");
  m_value = value;
  m_version = version;
  m_shortValue = shortValue;
}

void CBResource::ConstructNormalized(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                                     const uint8_t* typeKey, const uint8_t* nameKey,
                                     uint32_t value, uint32_t version, uint16_t shortValue,
                                     const SCrpID*) {
  m_pOwner = transaction;
  m_id = id;
  m_kind = kind;
  if (nameKey) {
    // The bound stops at the buffer size for a key without a zero. A null key goes through SetName
    // with an empty text, so that no earlier name is left in the item.
    SetNormalizedName(nameKey, static_cast<unsigned>(
                                   strnlen(reinterpret_cast<const char*>(nameKey), kNameKeySize)));
  } else {
    SetName("");
  }
  if (typeKey) {
    SetNormalizedType(typeKey);
  } else {
    SetType("");
  }
  m_value = value;
  m_version = version;
  m_shortValue = shortValue;
}

bool CBResource::Create(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                        const char* type, const char* name, uint32_t value, uint32_t version,
                        uint16_t shortValue, const SCrpID* unused) {
  // The resource lives on the stack just long enough to be added; the caller gets only the result
  // of Add.
  CBResource resource(transaction);
  resource.Construct(transaction, id, kind, type, name, value, version, shortValue, unused);
  return resource.Add(2);
}

bool CBResource::CreateNormalized(CTransaction* transaction, const SCrpID& id, uint16_t kind,
                                  const uint8_t* typeKey, const uint8_t* nameKey, uint32_t value,
                                  uint32_t version, uint16_t shortValue, const SCrpID* unused) {
  CBResource resource(transaction);
  resource.ConstructNormalized(transaction, id, kind, typeKey, nameKey, value, version,
                               shortValue, unused);
  return resource.Add(2);
}

void CBResource::SetType(const char* type) {
  if (type == nullptr) type = "";
  LanguageInfo* language = Language();
  // With a language the type is stored as a sort key, without one as plain text. GetType asks for
  // the language again, so an item must be read under the same condition as it was written.
  if (language) {
    language->ConvertStringToSortKey(type, static_cast<unsigned>(std::strlen(type)), 0,
                                     reinterpret_cast<uint8_t*>(m_szType), kNameKeySize, nullptr);
  } else {
    CopyBounded(m_szType, type, kNameKeySize - 1);
  }
}

void CBResource::SetNormalizedType(const uint8_t* key) {
  // A ready key ends at its zero; a key without one is cut to the buffer.
  CopyBounded(m_szType, reinterpret_cast<const char*>(key), kNameKeySize - 1);
}

const char* CBResource::GetType() {
  LanguageInfo* language = Language();
  if (language) {
    language->ConvertSortKeyToString(reinterpret_cast<const uint8_t*>(m_szType), m_szDisplayType,
                                     kTypeDisplaySize, 1);
    // Ends the text in the last byte whatever the conversion wrote, so it has at most 127
    // characters.
    m_szDisplayType[kTypeDisplaySize - 1] = 0;
  } else {
    CopyBounded(m_szDisplayType, m_szType, kTypeDisplaySize - 1);
  }
  return m_szDisplayType;
}

int CBResource::CompareNormType(const uint8_t* key) const {
  // The key passed in is the left side, so the result is negative when it sorts before the item's
  // type.
  return CompareKeys(reinterpret_cast<const char*>(key), m_szType);
}

// --- CBField ---

CBField::CBField() : CBField(nullptr) {}
CBField::CBField(CTransaction* t) : CBNameID(2, t) { SetOps(&kFieldOps.item); }

void CBField::Construct(CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                        const char* name, uint16_t type, uint16_t options) {
  m_pOwner = transaction;
  m_id = id;
  m_class = fieldClass;
  m_type = type;
  m_options = options;
  m_picture = 0;
  SetName(name ? name : "");
  // m_szDisplay gets the caller's spelling, so it can be read before a GetName call refills it
  // from the stored name.
  if (name) CopyBounded(m_szDisplay, name, kNameKeySize - 1);
}

void CBField::ConstructNormalized(CTransaction* transaction, const SCrpID& id,
                                  uint16_t fieldClass, const uint8_t* key, unsigned keyLength,
                                  uint16_t type, uint16_t options) {
  m_pOwner = transaction;
  m_id = id;
  m_class = fieldClass;
  m_type = type;
  m_options = options;
  m_picture = 0;
  if (key) {
    SetNormalizedName(key, keyLength);
  } else {
    SetName("");
  }
}

bool CBField::CreateNormalized(CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                               const uint8_t* key, uint16_t type, uint16_t options) {
  CBField field(transaction);
  // A null key gives length 0, which is not used, because ConstructNormalized then sets an empty
  // name.
  const unsigned length =
      key ? static_cast<unsigned>(strnlen(reinterpret_cast<const char*>(key), kNameKeySize)) : 0;
  field.ConstructNormalized(transaction, id, fieldClass, key, length, type, options);
  return field.Add(2);
}

// --- CBLevel ---

CBLevel::CBLevel() : CBLevel(nullptr) {}
CBLevel::CBLevel(CTransaction* t) : CBNameID(3, t) { SetOps(&kLevelOps.item); }

int CBLevel::LevelRetrieveMasterObject(CCorpusItem* item, CTransaction* transaction,
                                       CCorpusItem* source, uint16_t by) {
  auto* self = static_cast<CBLevel*>(item);
  auto* other = static_cast<CBLevel*>(source);
  // `by` chooses the key: by name when it is not zero, by id when it is 0. Only that key is copied
  // from the source; the rest of the item is left to Retrieve, which must run after the owner is
  // set to the transaction to search.
  if (by) {
    CopyBounded(self->m_szName, other->m_szName, kLevelNameMax);
  } else {
    self->m_id = other->m_id;
  }
  self->SetOwner(transaction);
  return self->Retrieve(by);
}

int CBLevel::LevelMangleName(CBNameID* item, const char* suffix) {
  auto* self = static_cast<CBLevel*>(item);
  return Mangle(self, suffix, [self] { return self->Exists(1) != 0; });
}

// Takes the cases in the order of NameReconcile but stores only with selector 0, so the old name
// is not hidden before a rename.
int CBLevel::LevelReconcile(CCorpusItem* item, void* data, uint32_t flags,
                            CCorpusItem* parentCopy) {
  auto* self = static_cast<CBLevel*>(item);
  auto* parent = static_cast<CBLevel*>(parentCopy);
  CTransaction* changes = Changes(self);
  CTransaction* found = self->GetFoundIn();
  self->SetOwner(changes);
  if (flags == 0 || flags == kReconcileOnlyHere) return 0;
  // Comes after the early return, so the hook hears only of levels with something to settle. Both
  // the table and this entry may be null; `data` is handed on untouched.
  if (g_pNamedItemHooks && g_pNamedItemHooks->levelsReconciled) {
    g_pNamedItemHooks->levelsReconciled(data);
  }
  int split = 0;
  bool modified = false;
  if (flags & kReconcileRenamed) {
    // Both names are plain text, so a bounded copy does what needs SetNormalizedName for the other
    // kinds.
    CopyBounded(self->m_szName, parent->m_szName, kLevelNameMax);
    std::memcpy(self->m_capMask, parent->m_capMask, kCapMaskSize);
    modified = true;
  } else if (flags & kReconcileParentDeleted) {
    if (flags & kReconcileOuterLive) {
      // The status stays at removed, and the store at the end writes the level with it once more.
      Hide(self, 0, &split, false);
    } else {
      self->SetFoundIn(found);
      self->MangleDeletedName();
      // Follows the renaming, so that the store below writes the new name together with the status
      // chosen here.
      SetObjectStatusBits(self, (flags & kReconcileDeletedHere) ? kStatusRemoved : kStatusWritten);
    }
    modified = true;
  } else if (flags & kReconcileNameTaken) {
    self->SetFoundIn(found);
    self->MangleConflictName();
    modified = true;
  } else if (flags & kReconcileOuterLive) {
    parent->CopyToTransaction(changes, 0);
  }
  if (modified) {
    self->SetOwner(changes);
    // As in NameReconcile, a split already reported by Hide is kept and this store is given no
    // address to write to.
    self->Store(0, split ? nullptr : &split);
  }
  return split;
}
