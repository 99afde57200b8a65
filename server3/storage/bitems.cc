/*
 * Defines the field layouts of the stored item classes, how they are kept in B+ trees through a
 * transaction, and how an item of one layer is merged into another. Each tree's root page is
 * looked up by name for each operation and saved again when an insertion or removal changes it. A
 * merge loads the target item, lets its class combine both items, then stores the result. Record
 * sets are blobs beside the item: they are read as streams, combined, written back, and their new
 * handles stored in the item. A registry filled during static initialization makes items from
 * class ids.
 */
#include "server3/storage/bitems.h"

#include <algorithm>
#include <vector>

#include "server3/storage/blob.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Read when a BRecord is constructed and when a password is stored or checked. A record built
// before a switch keeps the layout it was built with.
uint16_t g_options = 0;

// In these tables each letter gives the kind of one field and {0} ends the list. The code below
// addresses fields by position, so field(3) of a BLevel is its p entry; moving an entry means
// changing those numbers too.
const TreeItemDef kDefField[] = {{'S'}, {'N'}, {'b', 16}, {'l'}, {'l'}, {'s'}, {0}};
const TreeItemDef kDefFieldID[] = {{'L'}, {'i'}, {'p', 128}, {'s'}, {'s'}, {'s'}, {'f', 26}, {0}};
const TreeItemDef kDefLevel[] = {{'T'}, {'L'}, {'i'}, {'p', 128}, {0}};
const TreeItemDef kDefLevelHierarchy[] = {{'L'}, {'T'}, {0}};
const TreeItemDef kDefRecord30[] = {{'T'}, {'i'}, {'l'}, {'r'}, {'l'}, {'s'}, {'m'},
                                    {'v'}, {'v'}, {'v'}, {'z'}, {'m'}, {'m'}, {0}};
// Has two more fields than the 3.0 layout, l and o at positions 7 and 8, which push the later ones
// back by two. BRecord::specificUpdate tells the layouts apart by their 15 and 13 fields.
const TreeItemDef kDefRecord31[] = {{'T'}, {'i'}, {'l'}, {'r'}, {'l'}, {'s'}, {'m'}, {'l'},
                                    {'o'}, {'v'}, {'v'}, {'v'}, {'z'}, {'m'}, {'m'}, {0}};
const TreeItemDef kDefResource[] = {{'S'}, {'N'}, {'b', 16}, {'l'}, {'l'}, {0}};
const TreeItemDef kDefResourceID[] = {{'L'}, {'s'}, {'p', 128}, {'R'}, {'l'}, {'l'}, {'s'}, {0}};
const TreeItemDef kDefTextTerm[] = {{'L'}, {'N'}, {'i'}, {0}};
const TreeItemDef kDefLongTerm[] = {{'L'}, {'L'}, {'i'}, {0}};
const TreeItemDef kDefDoubleTerm[] = {{'L'}, {'D'}, {'i'}, {0}};
const TreeItemDef kDefSecurity[] = {{'S'}, {'N'}, {'b', 16}, {'p', 28}, {'l'}, {'l'}, {'l'}, {0}};
const TreeItemDef kDefRecordIdMap[] = {{'L'}, {'t'}, {0}};

constexpr size_t kPasswordMax = 27;
// The one-byte mask of the stored password form (shared with the fixture
// writer; every build reading the same corpora keeps it).
constexpr uint8_t kPasswordMask = 0xA5;

struct Registration {
  uint16_t id;
  CFactory::Maker maker;
};

std::vector<Registration>& Registry() {
  // A local static is constructed on first use, so the table exists for whichever CFactory object
  // is initialized first.
  static std::vector<Registration> table;
  return table;
}

template <typename T>
BTreeItem* Make() {
  return new T;
}

// Constructing these objects is what registers the makers; the array itself is not read again.
const CFactory g_makers[] = {
    {kIDBField, Make<BField>},           {kIDBFieldID, Make<BFieldID>},
    {kIDBLevel, Make<BLevel>},           {kIDBLevelHierarchy, Make<BLevelHierarchy>},
    {kIDBRecord, Make<BRecord>},         {kIDBResource, Make<BResource>},
    {kIDBResourceID, Make<BResourceID>}, {kIDBDoubleTerm, Make<BDoubleTerm>},
    {kIDBLongTerm, Make<BLongTerm>},     {kIDBTextTerm, Make<BTextTerm>},
    {kIDBSecurity, Make<BSecurity>},     {kIDBRecordPersistentIDMap, Make<BRecordPersistentIDMap>},
};

// The stored form of a password under the option word.
std::string Stored(const std::string& text, uint16_t options) {
  // The stored form is as long as the text. With options set, each byte is combined with the one
  // after it, the last with 0; otherwise each byte is negated, so 65 becomes 191.
  std::string out(text.size(), '\0');
  for (size_t k = 0; k < text.size(); ++k) {
    const auto b = static_cast<uint8_t>(text[k]);
    const uint8_t next = k + 1 < text.size() ? static_cast<uint8_t>(text[k + 1]) : 0;
    out[k] = static_cast<char>(options ? b ^ next ^ kPasswordMask : static_cast<uint8_t>(-b));
  }
  return out;
}

}  // namespace

const TreeItemDef g_defLockString[] = {{'P'}, {'s'}, {0}};
const TreeItemDef g_defLockTumbler[] = {{'T'}, {'s'}, {0}};
const TreeItemDef g_defLockStringID[] = {{'L'}, {'P'}, {'s'}, {0}};
const TreeItemDef g_defLockLevelUse[] = {{'L'}, {'S'}, {'s'}, {0}};

void BItemDefOptionsSwitch(uint16_t options) { g_options = options; }
uint16_t GetBItemOptions() { return g_options; }

// Zero stands for a tree without a root: find, test and remove then answer 0, while add hands the
// zero to Insert and saves the root it gets back.
uint32_t BTreeItem::getRootPage(Transaction* t) {
  uint32_t root = 0;
  return t->getAddress(getYellowName(), &root) ? root : 0;
}

void BTreeItem::setRootPage(Transaction* t, uint32_t root) { t->setAddress(getYellowName(), root); }

uint16_t BTreeItem::find(Transaction* t) {
  uint32_t root = getRootPage(t);
  if (!root) return 0;
  return BPlusTree(&root, t).Find(*this);
}

uint16_t BTreeItem::test(Transaction* t) {
  uint32_t root = getRootPage(t);
  if (!root) return 0;
  return BPlusTree(&root, t).Test(*this);
}

void BTreeItem::add(Transaction* t) {
  const uint32_t before = getRootPage(t);
  uint32_t root = before;
  BPlusTree(&root, t).Insert(*this);
  // The insertion can put a new page at the root; unless it is saved, the name would still lead to
  // the old one.
  if (root != before) setRootPage(t, root);
}

uint16_t BTreeItem::remove(Transaction* t) {
  const uint32_t before = getRootPage(t);
  if (!before) return 0;
  uint32_t root = before;
  const uint16_t removed = BPlusTree(&root, t).Delete(*this);
  if (root != before) setRootPage(t, root);
  return removed;
}

uint16_t BTreeItem::sequence(Transaction* t, uint16_t start, BTreeSequenceCallBack& callback) {
  uint32_t root = getRootPage(t);
  return BPlusTree(&root, t).Sequence(start, *this, callback, 0);
}

uint16_t BTreeItem::logicalFind(Transaction* t) { return find(t) && !IsLogicallyDeleted() ? 1 : 0; }

void BTreeItem::logicalNew(Transaction* t) {
  setFlags(kItemNew);
  // Asks with test because find would load the stored item over the fields about to be added.
  // Having both flags tells later steps that the new item replaces one that was there before.
  if (test(t)) {
    setFlags(kItemNew | kItemDeleted);
    remove(t);
  }
  add(t);
}

uint16_t BTreeItem::logicalDelete(Transaction* t) {
  uint16_t removed = 0;
  if (find(t)) {
    removed = remove(t);
    // The handles are zeroed as their blobs are released, so a deletion mark added below does not
    // point at freed pages.
    if (removed) freeReferences(t);
    // An item that began in this layer, and did not replace an earlier one, can go without a
    // trace. Otherwise a mark takes its place.
    if ((flags() & kItemNew) && !(flags() & kItemDeleted)) return removed;
  }
  setFlags(kItemDeleted);
  // The mark is added even when find met nothing, since the item may exist in a lower layer. Layer
  // 0 keeps no marks.
  if (layer() != 0) add(t);
  return removed;
}

void BTreeItem::freeReferences(Transaction* t) {
  for (size_t i = 0; i < fieldCount(); ++i) {
    ItemField& f = field(i);
    const char letter = definition()[i].letter;
    // Page 0 means that there is no blob. Clearing the handle after the release makes a second
    // call do nothing.
    auto release = [&](VHandle& h, uint16_t partition) {
      if (h.page == 0) return;
      CBlob::Release(t, h, partition);
      h = {};
    };
    // The field's letter decides the partition, which must be the one the blob was written to. An
    // i field has a second set only above layer 0, and v fields are released only in layer 2.
    switch (letter) {
      case 'R':
        release(f.handle, 1);
        break;
      case 'r':
        release(f.handle, 0);
        break;
      case 'i':
        release(f.handle, kPartitionSets);
        if (layer()) release(f.handle2, kPartitionDeleteSets);
        break;
      case 'o':
        if (IsFieldStored('o', layer())) release(f.handle, 3);
        break;
      case 'v':
        if (layer() == 2) release(f.handle, 0);
        break;
      default:
        break;
    }
  }
}

void BTreeItem::copyBlob(Transaction* from, VHandle source, Transaction* to, VHandle* target,
                         uint16_t partition) {
  if (from == to && source == *target) return;  // holds that blob already
  // Copied before the old blob is released, so a copy that raises leaves the target with the blob
  // it had.
  const VHandle copy = CBlob::Copy(from, source, to, partition);
  if (target->page) {
    try {
      CBlob::Release(to, *target, partition);
    } catch (...) {
      // The target keeps its old handle when the release raises, so the copy would belong to
      // nobody and is given back.
      CBlob::Release(to, copy, partition);
      throw;
    }
  }
  *target = copy;
}

uint16_t BTreeItem::generalUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  // The stored item is taken out only once the class's update is done, so
  // an update that raises leaves it in its tree.
  const bool stored = find(target);
  if (!stored) {
    // A key new to the target starts from the other item's fields with no flags; the other's flags
    // are merged in just before storing.
    copyShallow(*other);
    setFlags(0);
  }
  const uint16_t keep = specificUpdate(target, source, other);
  if (stored) remove(target);
  // Zero means that nothing worth storing is left, as for a term whose sets have both become
  // empty; the item then stays out of the tree.
  if (!keep) return 0;
  setFlags(flags() | other->flags());
  add(target);
  return 1;
}

// ---- Record sets -------------------------------------------------------------

namespace {

using Stream = std::vector<uint8_t>;

bool IsEmptySet(const Stream& s) { return !SetCursor(s.data(), s.size()).Reset(); }

// (base - removed) + added.
Stream Combined(const SetServices& sets, const Stream& base, const Stream* added,
                const Stream* removed) {
  // Null stands for no operand. Base {1, 2} with added {3} and removed {1} gives {2, 3}.
  SetCursor b(base.data(), base.size());
  SetCursor a(added ? added->data() : nullptr, added ? added->size() : 0);
  SetCursor r(removed ? removed->data() : nullptr, removed ? removed->size() : 0);
  SetWriter out;
  sets.Combine(b, added ? &a : nullptr, removed ? &r : nullptr, out);
  return out.Flush();
}

Stream OneRecord(const Tumbler& record) {
  SetWriter w;
  w.Append(record);
  return w.Flush();
}

// One of an item's two sets while it is being changed.
struct WorkSet {
  WorkSet(const SetServices& sets, Transaction* t, VHandle h, uint16_t partition)
      : handle(h), partition(partition), before(sets.ReadSet(t, h, partition)), now(before) {}
  VHandle handle;
  uint16_t partition;
  // The constructor copies before into now, so before must stay declared first. Keeping both lets
  // Store see whether anything changed.
  Stream before, now;
  // Written only when changed; a set left empty is freed when dropEmpty.
  void Store(const SetServices& sets, Transaction* t, bool dropEmpty) {
    const bool empty = IsEmptySet(now);
    // Emptiness is tested ahead of the byte comparison, because an absent set and one written
    // without members may differ as streams. Without dropEmpty an empty set keeps the handle it
    // had.
    if (empty && IsEmptySet(before)) {
      if (dropEmpty && handle.page != 0) {
        sets.ReleaseSet(t, handle, partition);
        handle = {};
      }
      return;
    }
    if (now == before) return;
    if (empty && dropEmpty) {
      if (handle.page != 0) sets.ReleaseSet(t, handle, partition);
      handle = {};
    } else {
      // The handle changes with the contents, so callers must copy it back into the item after
      // Store.
      handle = sets.StoreSet(t, partition, handle, now);
    }
  }
};

// Moves the members of `s` into `into` and out of `outOf`: those found in
// `outOf` only leave it, the others join `into`.
void MoveMembers(const SetServices& sets, const Stream& s, WorkSet& into, WorkSet* outOf) {
  if (!outOf) {
    into.now = Combined(sets, into.now, &s, nullptr);
    return;
  }
  // Taken before outOf changes, or the members to be left out could no longer be recognized. With
  // s {1, 2} and outOf {2, 3}, only 1 joins into, and outOf keeps 3.
  const Stream rest = Combined(sets, s, nullptr, &outOf->now);
  outOf->now = Combined(sets, outOf->now, nullptr, &s);
  into.now = Combined(sets, into.now, &rest, nullptr);
}

}  // namespace

std::vector<uint8_t> SetServices::ReadSet(Transaction* t, VHandle h, uint16_t) const {
  // A handle without a page reads as an empty set, so callers need no case of their own for it.
  if (h.page == 0) return {};
  return RecordReader(*t).Read(h);
}

VHandle SetServices::StoreSet(Transaction* t, uint16_t partition, VHandle old,
                              const std::vector<uint8_t>& stream) const {
  CReadWriteBlob w;
  w.Construct(t, partition);
  w.Write(stream.data(), stream.size());
  // The new blob is complete before the old one is released, so an error while writing leaves the
  // old set in place.
  const VHandle h = w.Flush();
  if (old.page) CBlob::Release(t, old, partition);
  return h;
}

void SetServices::ReleaseSet(Transaction* t, VHandle h, uint16_t partition) const {
  CBlob::Release(t, h, partition);
}

ItemField& BSet::sets() {
  // The i field stands at position 1 in some classes and 2 in others, so it is found by its
  // letter.
  for (size_t i = 0; i < fieldCount(); ++i)
    if (definition()[i].letter == 'i') return field(i);
  RaiseItemCorrupt(kPlaceItemUpdate);
}

const SetServices& BSet::Sets() const {
  // The services have to be given to the item before any change to its sets; without them the
  // change raises.
  if (!m_sets) CException::Throw(1, false, kPlaceItemUpdate, kMsgNotInVersion3);
  return *m_sets;
}

// Moves `members` into the item's set (or out of it, into the delete set of a
// higher layer) and stores the item again. False when `dropEmpty` left both
// sets empty, so the item was not stored again.
bool BSet::MoveAndStore(Transaction* t, const std::vector<uint8_t>& members, bool toSet,
                        bool dropEmpty) {
  const SetServices& services = Sets();
  const bool stored = find(t);
  // Handles left in the object from earlier use must not be read as this key's sets, so an item
  // not in the tree starts with none.
  if (!stored) {
    setFlags(0);
    sets().handle = {};
    sets().handle2 = {};
  }
  WorkSet set(services, t, sets().handle, kPartitionSets);
  WorkSet deleted(services, t, layer() ? sets().handle2 : VHandle{}, kPartitionDeleteSets);
  // Layer 0 keeps no delete set: a record not in the set is not noted.
  if (toSet)
    MoveMembers(services, members, set, layer() ? &deleted : nullptr);
  else if (layer())
    MoveMembers(services, members, deleted, &set);
  else
    set.now = Combined(services, set.now, nullptr, &members);
  set.Store(services, t, dropEmpty);
  deleted.Store(services, t, dropEmpty);
  sets().handle = set.handle;
  if (layer()) sets().handle2 = deleted.handle;
  setFlags(flags() | kItemSetsChanged);
  // The item's handles and flags have changed, so its old entry is taken out and the new one added
  // under the same key.
  if (stored) remove(t);
  if (dropEmpty && set.handle.page == 0 && deleted.handle.page == 0) return false;
  BTreeItem::add(t);
  return true;
}

uint16_t BSet::updateSet(Transaction* t, const Tumbler& record, bool add, bool dropEmpty) {
  // Returns 1 when the item has left the tree because both sets are empty, and 0 when it was
  // stored.
  return MoveAndStore(t, OneRecord(record), add, dropEmpty) ? 0 : 1;
}

void BSet::updateSet(Transaction* t, const std::vector<uint8_t>& members, bool toSet) {
  MoveAndStore(t, members, toSet, false);
}

// Merges another item's two sets into this one in memory; storing the item is left to the caller,
// which for a merge is generalUpdate.
void BSet::updateSet(Transaction* target, Transaction* source, VHandle addedAt, VHandle deletedAt) {
  const SetServices& services = Sets();
  const Stream added = services.ReadSet(source, addedAt, kPartitionSets);
  const Stream removed = services.ReadSet(source, deletedAt, kPartitionDeleteSets);
  WorkSet set(services, target, sets().handle, kPartitionSets);
  WorkSet deleted(services, target, layer() ? sets().handle2 : VHandle{}, kPartitionDeleteSets);
  if (layer()) {
    // The two moves run in this order, each seeing what the one before left in the sets.
    MoveMembers(services, added, set, &deleted);
    MoveMembers(services, removed, deleted, &set);
  } else if (set.handle.page == 0) {
    // Layer 0 has no delete set, and an empty set has no members for the deletions to take out, so
    // the added stream is used as it is.
    set.now = added;
  } else {
    const Stream grown = Combined(services, set.now, &added, nullptr);
    set.now = Combined(services, grown, nullptr, &removed);
  }
  set.Store(services, target, true);
  deleted.Store(services, target, true);
  sets().handle = set.handle;
  if (layer()) sets().handle2 = deleted.handle;
  setFlags(flags() | kItemSetsChanged);
}

void BSet::MergeSetsOf(Transaction* target, Transaction* source, BTreeItem* other) {
  // An item that is neither new nor flagged for changed sets has nothing to merge, which saves
  // reading its blobs.
  if (!(other->flags() & (kItemSetsChanged | kItemNew))) return;
  // The cast is unchecked: other must be of a class with sets, as it is when both items are of the
  // same class.
  const ItemField& theirs = static_cast<BSet*>(other)->sets();
  updateSet(target, source, theirs.handle, other->layer() ? theirs.handle2 : VHandle{});
}

// ---- Field values --------------------------------------------------------------

const FieldValueRules& BFieldID::Values() const {
  if (!m_values) CException::Throw(1, false, kPlaceFieldValues, kMsgNotInVersion3);
  return *m_values;
}

std::vector<uint8_t> BFieldID::Format() const {
  // The rest stays zero when the stored text is shorter than the format, and a longer text is cut,
  // so the rules get a block of fixed size.
  std::vector<uint8_t> format(FieldValueRules::kFormatBytes, 0);
  const std::string& stored = field(6).text;
  std::copy_n(stored.begin(), std::min(stored.size(), format.size()), format.begin());
  return format;
}

uint16_t BFieldID::GetLong(const char* text, int32_t* value) const {
  // Types 4 and 5 are parsed as themselves and each other type as 2, so the result is 1 whatever
  // the type. GetDouble instead answers 0 unless the type is 3.
  const uint16_t type = fieldType();
  *value = Values().ParseLong(type == 4 || type == 5 ? type : 2, Format().data(), text);
  return 1;
}

uint16_t BFieldID::GetDouble(const char* text, double* value) const {
  if (fieldType() != 3) return 0;
  *value = Values().ParseDouble(Format().data(), text);
  return 1;
}

void BFieldID::setPicture(const char* picture) {
  const uint16_t type = fieldType();
  // Only types 2 to 5 have a picture; for the others the stored format stays as it is.
  if (type < 2 || type > 5) return;
  const std::vector<uint8_t> format = Values().PictureFormat(type, picture);
  field(6).text.assign(format.begin(),
                       format.begin() + std::min(format.size(), FieldValueRules::kFormatBytes));
}

void BFieldID::getPicture(char* out, size_t size) const {
  if (!size) return;
  // Ends the text at once, so a type without a picture yields an empty string rather than what the
  // buffer held.
  out[0] = 0;
  const uint16_t type = fieldType();
  if (type >= 2 && type <= 5) Values().FormatPicture(type, Format().data(), out, size);
}

// ---- Updates of the classes --------------------------------------------------

uint16_t BFieldID::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  MergeSetsOf(target, source, other);
  // The other item's flags say which fields it changed; those without a flag keep the target's
  // value.
  const uint16_t f = other->flags();
  if (f & kItemNameChanged) {
    field(2).text = other->field(2).text;
    field(3).number = other->field(3).number;
  }
  if (f & 0x10) field(6).text = other->field(6).text;
  return 1;
}

uint16_t BLevel::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  MergeSetsOf(target, source, other);
  if (other->flags() & kItemNameChanged) field(3).text = other->field(3).text;
  return 1;
}

uint16_t BRecord::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  const uint16_t f = other->flags();
  const bool layout31 = fieldCount() > 13;
  MergeSetsOf(target, source, other);
  // In this method kItemNew counts as each of the change flags, so a new record brings all these
  // parts with it.
  if (f & (kItemNameChanged | kItemNew)) field(2).number = other->field(2).number;
  if (f & (0x40 | kItemNew)) field(5).number = other->field(5).number;
  if (f & (0x10 | kItemNew)) {
    // The partitions given to copyBlob, 0 here and 3 for field 8, have to match those
    // freeReferences uses for the letters r and o.
    copyBlob(source, other->field(3).handle, target, &field(3).handle, 0);
    field(6).number = other->field(6).number;
  }
  if (layout31 && (f & (0x80 | kItemNew)))
    copyBlob(source, other->field(8).handle, target, &field(8).handle, 3);
  // Taken over whatever the flags say.
  field(4).number = other->field(4).number;
  return 1;
}

uint16_t BResourceID::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  const uint16_t f = other->flags();
  if (f & (kItemSetsChanged | kItemNew)) {
    // Field 3 is the R field, whose blobs freeReferences releases from partition 1; its number in
    // field 4 travels with it.
    copyBlob(source, other->field(3).handle, target, &field(3).handle, 1);
    field(4).number = other->field(4).number;
  }
  if (f & kItemNameChanged) field(2).text = other->field(2).text;
  field(5).number = other->field(5).number;
  return 1;
}

namespace {

// Shared by the three term classes, which merge their sets without looking at the flags and add up
// their counts. The answer is 0 when no set has a page left, and generalUpdate then drops the
// term.
uint16_t MergeTerm(BSet& term, Transaction* target, Transaction* source, BTreeItem* other) {
  const ItemField& theirs = static_cast<BSet*>(other)->sets();
  term.updateSet(target, source, theirs.handle, other->layer() ? theirs.handle2 : VHandle{});
  term.count += static_cast<BSet*>(other)->count;
  return term.sets().handle.page != 0 || (term.layer() && term.sets().handle2.page != 0) ? 1 : 0;
}

}  // namespace

uint16_t BTextTerm::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  return MergeTerm(*this, target, source, other);
}
uint16_t BLongTerm::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  return MergeTerm(*this, target, source, other);
}
uint16_t BDoubleTerm::specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) {
  return MergeTerm(*this, target, source, other);
}

uint16_t BLevelHierarchy::specificUpdate(Transaction*, Transaction*, BTreeItem* other) {
  // The key fields are already equal, so only the count is merged.
  count += static_cast<BLevelHierarchy*>(other)->count;
  return 1;
}

uint16_t BSecurity::specificUpdate(Transaction*, Transaction*, BTreeItem* other) {
  auto* o = static_cast<BSecurity*>(other);
  m_treeSelector = o->m_treeSelector;
  field(3).text = o->field(3).text;
  for (size_t i = 4; i <= 6; ++i) field(i).number = o->field(i).number;
  return 1;
}

uint16_t BRecordPersistentIDMap::specificUpdate(Transaction*, Transaction*, BTreeItem* other) {
  field(0).number = other->field(0).number;
  field(1).tumbler = other->field(1).tumbler;
  return 1;
}

// Changes only the letters A to Z and a to z; other byte values map to themselves.
const CaseTables& PlainCase() {
  static const CaseTables tables = [] {
    CaseTables c;
    for (int i = 0; i < 256; ++i) {
      c.lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
      c.upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
    return c;
  }();
  return tables;
}

void NameWCaps::setName(const std::string& text) {
  // A longer name is cut without an error. The map needs one bit for each character kept, so
  // kMapBytes has to cover kNameMax.
  const std::string name = text.substr(0, kNameMax);
  const CaseTables& c = Case();
  std::string lower(name.size(), '\0');
  std::string map(kMapBytes, '\0');
  size_t mapLength = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    const auto ch = static_cast<uint8_t>(name[k]);
    lower[k] = static_cast<char>(c.lower[ch]);
    if (c.lower[ch] != ch) {
      // Bit k % 8 of byte k / 8 marks character k as a capital: "McX" is stored as "mcx" with the
      // map byte 1 + 4 = 5.
      map[k / 8] = static_cast<char>(map[k / 8] | (1 << (k % 8)));
      mapLength = k / 8 + 1;
    }
  }
  m_item.field(m_name).text = lower;
  // The map ends with the byte of the last capital, so a name without capitals has an empty map.
  m_item.field(m_map).text = map.substr(0, mapLength);
}

std::string NameWCaps::getName() const {
  std::string name = m_item.field(m_name).text;
  const std::string& map = m_item.field(m_map).text;
  const CaseTables& c = Case();
  // Characters beyond the end of the map were not capitals and stay as stored. The case tables
  // must be those setName used, or the capitals may come back as other characters.
  for (size_t k = 0; k < name.size() && k / 8 < map.size(); ++k)
    if ((static_cast<uint8_t>(map[k / 8]) >> (k % 8)) & 1)
      name[k] = static_cast<char>(c.upper[static_cast<uint8_t>(name[k])]);
  return name;
}

BField::BField() : BTreeItem(kDefField) {}
BFieldID::BFieldID() : BSet(kDefFieldID) {}
BLevel::BLevel() : BSet(kDefLevel) {}
BLevelHierarchy::BLevelHierarchy() : BTreeItem(kDefLevelHierarchy) {}
BRecord::BRecord() : BSet((GetBItemOptions() & 1) ? kDefRecord31 : kDefRecord30) {}
BResource::BResource() : BTreeItem(kDefResource) {}
BResourceID::BResourceID() : BTreeItem(kDefResourceID) {}
BTextTerm::BTextTerm() : BSet(kDefTextTerm) {}
BLongTerm::BLongTerm() : BSet(kDefLongTerm) { field(1).number = INT32_MIN; }
BDoubleTerm::BDoubleTerm() : BSet(kDefDoubleTerm) { field(1).real = -1.7976931348623e308; }
BSecurity::BSecurity() : BTreeItem(kDefSecurity) {}
BRecordPersistentIDMap::BRecordPersistentIDMap() : BTreeItem(kDefRecordIdMap) {}

namespace {

// Compares the levels one after another during a walk and copies a match into the target.
// CurrentItem returns 1 to go on and 0 to stop. A deleted match is kept but does not end the walk,
// so a live one further on replaces it; if none follows, the caller gets the deleted item with its
// flags.
class FindLevel : public BTreeSequenceCallBack {
 public:
  FindLevel(BLevel& target, bool byName, const CaseTables& c)
      : m_target(target), m_byName(byName), m_case(c) {
    // Taken before the walk, because a match overwrites the target's own name.
    m_name = Lower(target.field(3).text);
  }
  int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t&) override {
    if (moved == 0) return 0;
    const bool match = m_byName ? Lower(item.field(3).text) == m_name
                                : item.field(1).number == m_target.field(1).number;
    if (!match) return 1;
    found = true;
    m_target.copyShallow(item);
    // The target takes over the found item's set handles too.
    for (size_t i = 0; i < item.fieldCount(); ++i) {
      m_target.field(i).handle = item.field(i).handle;
      m_target.field(i).handle2 = item.field(i).handle2;
    }
    return (item.flags() & kItemDeleted) ? 1 : 0;
  }
  bool found = false;

 private:
  std::string Lower(std::string s) const {
    for (char& ch : s) ch = static_cast<char>(m_case.lower[static_cast<uint8_t>(ch)]);
    return s;
  }
  BLevel& m_target;
  bool m_byName;
  const CaseTables& m_case;
  std::string m_name;
};

uint16_t WalkLevels(BLevel& target, Transaction* t, bool byName, const CaseTables& c) {
  // The walk loads each entry into an item of its own, so the target still holds what is searched
  // for. It has to be in the target's layer to read the same tree.
  BLevel work;
  work.setLayer(target.layer());
  FindLevel finder(target, byName, c);
  work.sequence(t, kSeqFirst, finder);
  return finder.found ? 1 : 0;
}

}  // namespace

uint16_t BLevel::findName(Transaction* t, const CaseTables* tables) {
  // Without tables from the caller, only the letters A to Z are compared without regard to case.
  return WalkLevels(*this, t, true, tables ? *tables : PlainCase());
}

uint16_t BLevel::findID(Transaction* t) { return WalkLevels(*this, t, false, PlainCase()); }

void BSecurity::setPassword(const std::string& text) {
  const std::string stored = Stored(text, GetBItemOptions());
  // The stored form may not contain a zero byte. With options set, one arises when two
  // neighbouring bytes and the mask cancel out, so a text can be refused though it is short
  // enough.
  if (text.size() > kPasswordMax || stored.find('\0') != std::string::npos)
    CException::Throw(1, false, kPlacePassword, kMsgPasswordUnfit,
                      static_cast<unsigned long>(kPasswordMax));
  field(3).text = stored;
}

void BSecurity::checkPassword(const std::string& text) const {
  const std::string& stored = field(3).text;
  if (stored.empty()) return;
  // Both sides are taken to one past the longest stored form the field
  // holds (28 bytes), so a longer text never passes for a stored one of
  // full length, and the work does not depend on where they differ.
  constexpr size_t kCompared = kPasswordMax + 2;
  const std::string given = Stored(text.substr(0, kCompared), GetBItemOptions());
  // The lengths have to count as well, because below a byte past the end of either side is
  // compared as 0.
  uint8_t diff = given.size() == stored.size() ? 0 : 1;
  for (size_t k = 0; k < kCompared; ++k) {
    const uint8_t a = k < given.size() ? static_cast<uint8_t>(given[k]) : 0;
    const uint8_t b = k < stored.size() ? static_cast<uint8_t>(stored[k]) : 0;
    diff |= static_cast<uint8_t>(a ^ b);
  }
  if (diff) CException::Throw(3, false, kPlacePassword, kMsgWrongPassword);
}

// Makes an empty lock item for the types 16 to 23 and returns null for any other. The caller owns
// the result.
BLockItem* MakeLockItem(uint16_t type) {
  switch (type) {
    case 16:
      return new BLockField;
    case 17:
      return new BLockGroup;
    case 18:
      return new BLockLevel;
    case 19:
      return new BLockRecord;
    case 20:
      return new BLockResource;
    case 21:
      return new BLockMisc;
    case 22:
      return new BLockLevelTumbler;
    case 23:
      return new BLockLevelUse;
    default:
      return nullptr;
  }
}

CFactory::CFactory(uint16_t classId, Maker maker) {
  auto& table = Registry();
  table.push_back({classId, maker});
  // Sorted again after each registration, since Manufacture finds the id by binary search.
  std::sort(table.begin(), table.end(),
            [](const Registration& a, const Registration& b) { return a.id < b.id; });
}

BTreeItem* CFactory::Manufacture(uint16_t classId) {
  const auto& table = Registry();
  const auto it = std::lower_bound(table.begin(), table.end(), classId,
                                   [](const Registration& r, uint16_t id) { return r.id < id; });
  // The search stops at the first id not below the one asked for, which may be a different one,
  // hence the second test. An unknown id gives null; otherwise the caller owns the new item.
  return it != table.end() && it->id == classId ? it->maker() : nullptr;
}

}  // namespace v3
