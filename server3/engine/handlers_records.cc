// The record group of the corpus messages (0x700 to 0x714): records opened,
// read and closed through record handles, and the questions about a record
// found by its tumbler (level, version, persistent id, parent headings) or
// by its persistent id.
#include <cstring>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/storage/btree.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Fields of a record item.
constexpr size_t kRecordLevel = 2;
constexpr size_t kRecordText = 3;
constexpr size_t kRecordVersion = 4;
// A nonzero value makes RecordOpen report status 1 while the call itself succeeds.
constexpr size_t kRecordReconcile = 5;
constexpr size_t kRecordPersistentId = 7;  // 3.1 layout only

// The record item at the message's tumbler, or code 5 / 4144.
void FindOrThrow(const CorpusManager& manager, const void* tumbler, BRecord& item, uint16_t place) {
  if (!recordFind(manager, TumblerFromMessage(tumbler), item))
    ThrowNotFound(5, place, kMsgWordRecord);
}

// The 3.0 layout has 13 fields and no persistent id.
bool HasPersistentId(const TreeItem& item) { return item.fieldCount() > 13; }

// Index 7 exists in a 13-field item as well but is another field there, so the layout is tested
// before reading. Such items yield 0.
uint32_t PersistentId(const TreeItem& item) {
  return HasPersistentId(item) ? static_cast<uint32_t>(item.field(kRecordPersistentId).number) : 0;
}

HNDLRECORD* RecordHandleOf(CommonMsg* record) {
  HNDLRECORD* h = LiveRecordHandle(record->handle);
  if (!h) CException::Throw(1, false, kPlaceRecordHandle, kMsgBadHandle);
  return h;
}

// The walk of the record tree that looks for a persistent id.
class FindTumbler : public BTreeSequenceCallBack {
 public:
  explicit FindTumbler(uint32_t id) : m_id(id) {}
  // Return 1 to go on and 0 to stop. The layout test comes first because PersistentId gives 0 for
  // the 3.0 layout, and a search for id 0 would otherwise match the first such record.
  int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t&) override {
    if (moved == 0) return 0;
    if (HasPersistentId(item) && PersistentId(item) == m_id && !item.IsLogicallyDeleted()) {
      found = true;
      tumbler = item.field(0).tumbler;
      return 0;
    }
    return 1;
  }
  bool found = false;
  CTumbler tumbler;

 private:
  uint32_t m_id;
};

}  // namespace

// `item` is key and result in one; afterwards its layer names the store that supplied the copy,
// which recordOpen depends on.
bool recordFind(const CorpusManager& manager, const CTumbler& tumbler, BRecord& item) {
  item.field(0).tumbler = tumbler;
  return commonFind(ConnectionStores(manager), item) != 0;
}

// Expects `item` as recordFind filled it. Mode 1 settles on the highest store present, even if
// that store has no copy; other modes take the highest store whose own copy has text. Gives null
// when no store qualifies; otherwise the caller receives a new object.
OpenRecord* recordOpen(const CorpusManager& manager, BRecord& item, uint16_t mode) {
  const Stores stores = ConnectionStores(manager);
  const CTumbler tumbler = item.field(0).tumbler;
  const auto level = static_cast<uint32_t>(item.field(kRecordLevel).number);
  // The store whose copy the find took: a text handle is read only through
  // the store that holds it.
  const size_t holder = item.layer();
  for (size_t i = stores.size(); i-- > 0;) {
    Transaction* t = stores[i];
    if (!t) continue;
    // A fresh item for each store, so that nothing from a failed search in one store is carried
    // into the next.
    BRecord copy;
    copy.field(0).tumbler = tumbler;
    copy.setLayer(static_cast<uint16_t>(i));
    const bool found = copy.logicalFind(t) != 0;
    if (mode != 1 && !(found && copy.field(kRecordText).handle.page)) continue;
    const VHandle text = found ? copy.field(kRecordText).handle : item.field(kRecordText).handle;
    // With stores 0 to 2 and the record held by store 0 alone, mode 1 stops at store 2, finds no
    // copy and takes the text handle from `item`; the reader must then be store 0, because the
    // page number has no meaning in store 2. Other modes skip 2 and 1 and open store 0 directly.
    Transaction* reader = found || holder >= stores.size() || !stores[holder] ? t : stores[holder];
    auto* open = new OpenRecord(*reader, text, tumbler, level);
    if (!open) CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
    return open;
  }
  return nullptr;
}

// Looks for the last heading of `level` at or before the record. `parent` is input and output: on
// entry it is the heading found for the level above, and it changes just on success.
bool recordFindParent(const CorpusManager& manager, const CTumbler& record, uint32_t level,
                      CTumbler& parent) {
  BLevelHierarchy key;
  key.field(0).number = static_cast<int32_t>(level);
  key.field(1).tumbler = record;
  CommonIterator ci(key);
  ci.Build(ConnectionStores(manager));
  BPTreeIterator* it = ci.getIterator();
  if (!it) return false;
  TreeItem* item = it->getItem();
  const auto after = [&](TreeItem* i) {
    return !i || i->field(0).number > static_cast<int32_t>(level) ||
           (i->field(0).number == static_cast<int32_t>(level) &&
            CTumbler::Difference(i->field(1).tumbler, record) > 0);
  };
  // The iterator lands on the key or near it. A null item means the key lies past the last
  // heading, which also calls for one step back.
  if (after(item)) {
    if (!it->dec()) return false;
    item = it->getItem();
  }
  // The step back can cross into the headings of the level before, so the level is compared again.
  if (!item || item->IsLogicallyDeleted() || item->field(0).number != static_cast<int32_t>(level))
    return false;
  const CTumbler& found = item->field(1).tumbler;
  // The lower bound keeps out headings that belong to an earlier branch. For record {3, 1} below
  // chapter {3}, the last section before it may be {2, 1}; it precedes {3} and so is no parent.
  if (CTumbler::Difference(found, record) > 0 || CTumbler::Difference(found, parent) < 0)
    return false;
  parent = found;
  return true;
}

uint16_t CorpusManager::RecordOpen(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDOPEN*>(record);
  // Cleared before the search, so a failed open leaves the caller no stale handle.
  m->record = nullptr;
  BRecord item;
  if (!recordFind(*this, TumblerFromMessage(m->tumbler), item)) {
    const std::string word = CommonWord(kMsgWordRecord);
    CException::Throw(1, false, kPlaceRecordOpen, kMsgNoRecord, word.c_str());
  }
  m->version = static_cast<uint32_t>(item.field(kRecordVersion).number);
  m->levelId = static_cast<uint32_t>(item.field(kRecordLevel).number);
  // May be null when no store has text. A handle is made all the same, and the reading methods
  // test for that case.
  OpenRecord* open = recordOpen(*this, item, m->mode);
  m->record = NewRecordHandle(*static_cast<const HNDLCORPUS*>(record->handle), open);
  if (item.field(kRecordReconcile).number) record->status = 1;
  return 0;
}

uint16_t CorpusManager::RecordClose(CommonMsg* record) {
  FreeDerivedHandle(RecordHandleOf(record));
  return 0;
}

uint16_t CorpusManager::RecordRead(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_READ*>(record);
  HNDLRECORD* h = RecordHandleOf(record);
  // `size` is the buffer's capacity on entry and the length read on return. This test precedes the
  // buffer check, so a null buffer is accepted when there is nothing to read.
  if (!h->record || m->size == 0) {
    m->size = 0;
    return 0;
  }
  if (!m->buffer) CException::Throw(1, false, kPlaceRecordHandle, kMsgNotUsable);
  m->size = h->record->Reader().read(v3::GoWords(*this), v3::Language(*this),
                                     static_cast<char*>(m->buffer), m->size);
  return 0;
}

uint16_t CorpusManager::RecordLevelRead(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDLEVELREAD*>(record);
  HNDLRECORD* h = RecordHandleOf(record);
  if (!h->record) CException::Throw(1, false, kPlaceRecordHandle, kMsgNotUsable);
  // Answers from the open record without a search, while RecordLevelGet looks the record up by its
  // tumbler.
  m->levelId = h->record->Level();
  return 0;
}

uint16_t CorpusManager::RecordLevelGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDVALUE*>(record);
  BRecord item;
  FindOrThrow(*this, m->tumbler, item, kPlaceRecordValue);
  m->value = static_cast<uint32_t>(item.field(kRecordLevel).number);
  return 0;
}

uint16_t CorpusManager::RecordVersionGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDVALUE*>(record);
  BRecord item;
  FindOrThrow(*this, m->tumbler, item, kPlaceRecordValue);
  m->value = static_cast<uint32_t>(item.field(kRecordVersion).number);
  return 0;
}

uint16_t CorpusManager::RecordPersistentIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDVALUE*>(record);
  CorpusCacheRefresh(record);
  BRecord item;
  FindOrThrow(*this, m->tumbler, item, kPlaceRecordValue);
  // A record of the 3.0 layout answers 0; that is not reported as a failure.
  m->value = PersistentId(item);
  return 0;
}

// Resolves an id by walking the record trees, from the highest store down, since the id is not the
// trees' key. The cost grows with the number of records.
uint16_t CorpusManager::RecordIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDIDGET*>(record);
  CorpusCacheRefresh(record);
  const Stores stores = ConnectionStores(*this);
  for (size_t i = stores.size(); i-- > 0;) {
    if (!stores[i]) continue;
    BRecord item;
    item.setLayer(static_cast<uint16_t>(i));
    FindTumbler walk(m->persistentId);
    item.sequence(stores[i], kSeqFirst, walk);
    if (walk.found) {
      // A newer store's copy of that record decides whether it is live.
      BRecord live;
      // The walk sees one store at a time, so its hit is just a candidate. If the merged view has
      // the record deleted, or another id at that tumbler, the search goes on in the next lower
      // store.
      if (!recordFind(*this, walk.tumbler, live) || PersistentId(live) != m->persistentId) continue;
      TumblerToMessage(walk.tumbler, m->tumbler);
      return 0;
    }
  }
  ThrowNotFound(5, kPlaceRecordIdGet, kMsgWordRecord);
}

// Reports the headings above a record from the highest level down. A record that is itself a
// heading of a listed level comes last in its own list, because recordFindParent accepts an equal
// tumbler.
uint16_t CorpusManager::RecordParents(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDPARENTS*>(record);
  BRecord item;
  FindOrThrow(*this, m->tumbler, item, kPlaceRecordParents);
  const CTumbler tumbler = item.field(0).tumbler;
  const auto level = static_cast<uint32_t>(item.field(kRecordLevel).number);
  // Has to run before the ids are read, or levels of an older generation would be searched.
  UpdateLevelIdList(*this);
  const uint32_t* ids = LevelIds();
  // The candidates: entries 1 up to the record's own level, or every
  // listed one when its level is not listed.
  int last = 0;
  for (int i = 1; i < kLevelCacheSize && ids[i]; ++i) {
    last = i;
    if (ids[i] == level) break;
  }
  // Declared outside the loop because each heading found is the lower bound for the next level's
  // search; a level without a match leaves it as it was.
  CTumbler parent;
  uint8_t message[AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS)];
  for (int i = 1; i <= last; ++i) {
    if (!recordFindParent(*this, tumbler, ids[i], parent)) continue;
    if (!m->proc) continue;
    // The one buffer is reused for each heading, so the callback must copy the tumbler if it needs
    // it after returning.
    TumblerToMessage(parent, message);
    // A nonzero return from the callback ends the listing, and the message still succeeds.
    if (m->proc(message, ids[i], m->data)) break;
  }
  return 0;
}

namespace {

// The row number is the message code minus 0x700. A code without a handler keeps its null row;
// removing it would shift the later codes to the wrong methods.
const CorpusMethod kRecordEntries[] = {
    &CorpusManager::RecordClose,            // 0x700
    nullptr,                                // 0x701 delete
    &CorpusManager::RecordLevelGet,         // 0x702
    nullptr,                                // 0x703 level set
    nullptr,                                // 0x704 lock
    nullptr,                                // 0x705 new
    &CorpusManager::RecordOpen,             // 0x706
    &CorpusManager::RecordParents,          // 0x707
    &CorpusManager::RecordRead,             // 0x708
    &CorpusManager::RecordVersionGet,       // 0x709
    nullptr,                                // 0x70A write
    nullptr,                                // 0x70B reconcile clear
    &CorpusManager::RecordPersistentIDGet,  // 0x70C
    &CorpusManager::RecordIDGet,            // 0x70D
    &CorpusManager::RecordGroupRead,        // 0x70E
    nullptr,                                // 0x70F group add
    nullptr,                                // 0x710 group remove
    &CorpusManager::RecordLevelRead,        // 0x711
    nullptr,                                // 0x712 level write
    &CorpusManager::RecordGroupReadID,      // 0x713
    nullptr,                                // 0x714
};
static_assert(sizeof kRecordEntries / sizeof kRecordEntries[0] == 21);

}  // namespace

// The count repeats the number asserted above and has to change together with it.
const CorpusMethodGroup recordMethods{kRecordEntries, 21};

}  // namespace v3
