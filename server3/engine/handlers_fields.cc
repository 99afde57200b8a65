// The field group of the corpus messages (0x400 to 0x40C), which serves
// groups too (kind word 1; a field's kind word is its type + 2): fields
// and groups found by name or id, described, listed by pattern, a value
// parsed for a field, a term looked up; and the groups of an open record
// (0x70E, 0x713). The group-set codes (0x500 to 0x502) have no handler.
#include <cstring>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/itemservices.h"
#include "server3/storage/streams.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Fields of a field id item and of a name index item.
constexpr size_t kFieldIdId = 0;
constexpr size_t kFieldIdName = 2;
constexpr size_t kFieldIdKind = 3;
// The name index (BField) is found by kind and name and holds the id; the id item (BFieldID) is
// found by that id and holds the name, kind word, flags and record set. A lookup by name therefore
// takes two steps.
constexpr size_t kFieldIdFlags = 5;
constexpr size_t kFieldKind = 0;
constexpr size_t kFieldName = 1;
constexpr size_t kFieldId = 3;

// The picture a field's format gives back.
constexpr size_t kPictureSize = AE_PICTURE_SIZE;

// Looks up by id for the message handlers. Failure raises code 5 with the caller's place, so a
// handler that gets past this call has a filled item.
void FindById(const CorpusManager& manager, uint32_t id, BFieldID& item, uint16_t place) {
  if (!fieldFind(manager, id, item)) ThrowNotFound(5, place, kMsgWordField);
}

// Writes at most kNameMax bytes and a closing zero, so `out` must have room for kNameMax + 1. A
// longer name is cut.
void CopyName(const std::string& name, char* out) {
  const size_t n = std::min<size_t>(name.size(), NameWCaps::kNameMax);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

// The groups of the open record a message is sent to, each given to
// `visit` until it answers non-zero.
template <typename Visit>
void ReadGroups(CorpusManager& manager, CommonMsg* record, Visit visit) {
  // Looks the handle up as a record handle: a message sent to the connection itself gets null here
  // and is refused with code 1.
  HNDLRECORD* h = LiveRecordHandle(record->handle);
  if (!h) CException::Throw(1, false, kPlaceRecordGroups, kMsgBadHandle);
  BRecord item;
  // A record without text in any store still opens, with a null `record`, and is refused here. The
  // item is found again by tumbler on each call, because the open object keeps only the text
  // reader, tumbler and level.
  if (!h->record || !recordFind(manager, h->record->Tumbler(), item))
    CException::Throw(1, false, kPlaceRecordGroups, kMsgNotUsable);
  // A record's item set holds group ids as one-level tumblers. No set means no groups, which is
  // not a failure: `visit` is simply not called.
  const std::optional<SetStream> groups = termSetGet(manager, item);
  if (!groups) return;
  SetCursor cursor(groups->data(), groups->size());
  for (bool on = cursor.Reset(); on; on = cursor.SeekForward(1)) {
    if (visit(cursor.Components()[0])) return;
  }
}

}  // namespace

// The kind word is part of the key, so a group (1) and a text field (3) of the same name are
// separate entries.
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind, BField& item) {
  const CaseTables cases = ConnectionCase(manager);
  item.field(kFieldKind).number = kind;
  // The case tables must be in place before setName uses them. They are a local of this function
  // while the item belongs to the caller, so the pointer is taken out again before the search.
  item.name.setCase(&cases);
  item.name.setName(name);
  item.name.setCase(nullptr);
  return commonFind(ConnectionStores(manager), item) != 0;
}

bool fieldFind(const CorpusManager& manager, uint32_t id, BFieldID& item) {
  item.field(kFieldIdId).number = static_cast<int32_t>(id);
  return commonFind(ConnectionStores(manager), item) != 0;
}

// Goes from the name index to the id and from there to the id item, and answers false when either
// step finds nothing.
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind,
               BFieldID& item) {
  BField index;
  if (!fieldFind(manager, name, kind, index)) return false;
  return fieldFind(manager, static_cast<uint32_t>(index.field(kFieldId).number), item);
}

// One lookup has no walk to interrupt, so the progress object is left unused.
OptionalSet fieldSetGet(const CorpusManager& manager, uint32_t id, AsyncQueryInfo*) {
  BFieldID item;
  if (!fieldFind(manager, id, item)) return std::nullopt;
  return termSetGet(manager, item);
}

OptionalSet fieldSetGet(const CorpusManager& manager, const std::string& name, uint16_t kind,
                        AsyncQueryInfo* progress) {
  // Without a wildcard the name is a single lookup, and `progress` is not polled.
  if (name.find_first_of("?*") == std::string::npos) {
    BFieldID item;
    if (!fieldFind(manager, name, kind, item)) return std::nullopt;
    return termSetGet(manager, item);
  }
  const CaseTables cases = ConnectionCase(manager);
  BNameLister lister;
  // The lister only serves as a matcher here, through ItemTest; the callback it must be given has
  // nothing to report and answers 0.
  lister.Construct(BNameLister::kField, ConnectionListLanguage(manager, cases), 0, name, kind,
                   [](const std::string&, int32_t, int32_t, int32_t) { return 0; });
  BField walk;
  CommonIterator ci(walk);
  // The walk starts at the first entry of the whole index, whatever its kind, and leaves it to
  // ItemTest to tell which entries match.
  ci.Build(ConnectionStores(manager), kSeqFirst);
  BPTreeIterator* it = ci.getIterator();
  OptionalSet all;
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* item = it->getItem();
    if (!item || ProgressStopped(progress)) break;
    if (item->IsLogicallyDeleted()) continue;
    const int32_t t = lister.ItemTest(*item);
    // Zero is a match, kListSkip or a positive answer passes over one entry, and any other
    // negative answer ends the walk.
    if (t < 0 && t != BTreeLister::kListSkip) break;
    if (t != 0) continue;
    // A matching field without a set adds nothing. The first set found is moved in and later ones
    // are united with it, so the result is none only when no match had a set.
    if (OptionalSet set =
            fieldSetGet(manager, static_cast<uint32_t>(item->field(kFieldId).number), progress))
      all = all ? SetUnion(*all, *set) : std::move(set);
  }
  return all;
}

OptionalSet univSetGet(const CorpusManager& manager, AsyncQueryInfo* progress) {
  // Kind word 3 is a text field (type 1 + 2). The name begins with the byte 1; the hex escape ends
  // at the t, which is no hex digit.
  return fieldSetGet(manager, std::string("\x01txt"), 3, progress);
}

SetStream groupIDSetGet(const CorpusManager& manager) {
  BFieldID walk;
  CommonIterator ci(walk);
  ci.Build(ConnectionStores(manager), kSeqFirst);
  BPTreeIterator* it = ci.getIterator();
  SetWriter out;
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* item = it->getItem();
    if (!item) break;
    // Kind word 1 marks a group, so fields are passed over along with deleted items.
    if (item->IsLogicallyDeleted() || item->field(kFieldIdKind).number != 1) continue;
    const auto id = static_cast<uint32_t>(item->field(kFieldIdId).number);
    out.Append(&id, 1);
  }
  return out.Flush();
}

// The name is cut at kNameMax instead of MessageText's default limit. The message's id is written
// only on success, since ThrowNotFound does not return.
uint16_t CorpusManager::FieldIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDIDGET*>(record);
  BFieldID item;
  if (!fieldFind(*this, MessageText(m->name, NameWCaps::kNameMax), m->kind, item))
    ThrowNotFound(5, kPlaceFieldIdGet, kMsgWordField);
  m->id = static_cast<uint32_t>(item.field(kFieldIdId).number);
  return 0;
}

uint16_t CorpusManager::FieldInfo(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDINFO*>(record);
  BFieldID item;
  FindById(*this, m->id, item, kPlaceFieldInfo);
  m->type = item.fieldType();
  m->flags = static_cast<uint16_t>(item.field(kFieldIdFlags).number);
  // The picture is optional, and its buffer must hold kPictureSize bytes. Language raises code 1
  // for a manager without tables, so a caller asking only for type and flags does not depend on
  // them.
  if (m->picture) {
    const LanguageFieldValues values(v3::Language(*this));
    item.useValues(&values);
    item.getPicture(m->picture, kPictureSize);
  }
  return 0;
}

uint16_t CorpusManager::FieldNameGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDNAMEGET*>(record);
  BFieldID item;
  FindById(*this, m->id, item, kPlaceFieldNameGet);
  m->kind = static_cast<uint16_t>(item.field(kFieldIdKind).number);
  // A null name asks for the kind word alone.
  if (m->name) CopyName(item.field(kFieldIdName).text, m->name);
  return 0;
}

uint16_t CorpusManager::FieldList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDLIST*>(record);
  const std::string pattern = MessageText(m->pattern);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(*this);
  BNameLister lister;
  lister.Construct(
      BNameLister::kField, ConnectionListLanguage(*this, cases), 0, pattern, m->kind,
      [m](const std::string& name, int32_t type, int32_t id, int32_t index) -> int32_t {
        // A null procedure lets the walk run without reporting anything.
        if (!m->proc) return 0;
        return m->proc(name.c_str(), static_cast<int16_t>(type), static_cast<uint32_t>(id),
                       static_cast<int16_t>(index), m->data);
      },
      m->typeFilter);
  BField start;
  start.field(kFieldKind).number = m->kind;
  // The start key is the kind, then the start text. Listing "e*" backward starts from "e" padded
  // with 0xFF bytes, which sorts after "editors", so that name is still met.
  std::string key = ListStart(m->start, pattern, forward);
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  for (char& c : key) c = static_cast<char>(cases.lower[static_cast<uint8_t>(c)]);
  start.field(kFieldName).text = key;
  // commonList works on a copy, and whatever it leaves there goes back to the caller.
  int16_t skip = m->skip;
  commonList(ConnectionStores(*this), start, lister, &skip, forward);
  m->skip = skip;
  return 0;
}

uint16_t CorpusManager::FieldReadValue(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDREADVALUE*>(record);
  BFieldID item;
  FindById(*this, m->id, item, kPlaceFieldReadValue);
  // Checked after the id, so an unknown field with a null value answers 5, not 1.
  if (!m->value) CException::Throw(1, false, kPlaceFieldReadValue, kMsgNotUsable);
  const uint16_t type = item.fieldType();
  // Set before parsing, so the caller learns the type even when, as for a text field, no value is
  // written.
  m->value->type = type;
  const LanguageFieldValues values(v3::Language(*this));
  item.useValues(&values);
  const char* text = m->text ? m->text : "";
  if (type == 3) {
    double v = 0;
    item.GetDouble(text, &v);
    m->value->value.decimal = v;
  } else if (type >= 2 && type <= 5) {
    int32_t v = 0;
    item.GetLong(text, &v);
    m->value->value.number = v;
  }
  return 0;
}

uint16_t CorpusManager::FieldTermFind(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_FIELDTERMFIND*>(record);
  BFieldID item;
  FindById(*this, m->id, item, kPlaceFieldTermFind);
  // The three failures here share code 5; only the place tells an unknown field, a field that is
  // not text and a missing term apart.
  if (item.fieldType() != 1) ThrowNotFound(5, kPlaceFieldTermFindText, kMsgWordTextField);
  BTextTerm term;
  term.field(0).number = static_cast<int32_t>(m->id);
  // Terms are stored in index form, so the text must be converted first: under the plain language
  // "Cat" is searched as "cat".
  term.field(1).text = IndexForm(*this, MessageText(m->term, 256));
  if (!commonFind(ConnectionStores(*this), term))
    ThrowNotFound(5, kPlaceFieldTermFindTerm, kMsgWordTerm);
  return 0;
}

uint16_t CorpusManager::RecordGroupRead(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RECORDGROUPREAD*>(record);
  const auto proc = reinterpret_cast<AEGROUPREADPROC>(m->proc);
  ReadGroups(*this, record, [&](uint32_t id) -> bool {
    BFieldID group;
    // A group id without an item is skipped and the reading goes on; only a non-zero answer from
    // the procedure ends it.
    if (!fieldFind(*this, id, group) || !proc) return false;
    return proc(m->data, group.field(kFieldIdName).text.c_str(), id) != 0;
  });
  return 0;
}

uint16_t CorpusManager::RecordGroupReadID(CommonMsg* record) {
  // Both group messages share one structure with an untyped procedure. The message code decides
  // its signature, so the caller must pair the two correctly.
  auto* m = reinterpret_cast<AEMSG_RECORDGROUPREAD*>(record);
  const auto proc = reinterpret_cast<AEGROUPREADIDPROC>(m->proc);
  // No item is looked up, so an id whose group is gone is still reported here, unlike in
  // RecordGroupRead.
  ReadGroups(*this, record, [&](uint32_t id) -> bool { return proc && proc(m->data, id) != 0; });
  return 0;
}

namespace {

// The position is the code less 0x400, so 0x40B is entry 11. Entries must keep their places, and a
// code without a handler needs its nullptr.
const CorpusMethod kFieldEntries[] = {
    nullptr,                         // 0x400 delete
    &CorpusManager::FieldIDGet,      // 0x401
    &CorpusManager::FieldInfo,       // 0x402
    &CorpusManager::FieldList,       // 0x403
    nullptr,                         // 0x404 lock
    &CorpusManager::FieldNameGet,    // 0x405
    nullptr,                         // 0x406 new
    nullptr,                         // 0x407 picture edit
    nullptr,                         // 0x408 rename
    &CorpusManager::FieldTermList,   // 0x409
    &CorpusManager::ReferenceList,   // 0x40A
    &CorpusManager::FieldReadValue,  // 0x40B
    &CorpusManager::FieldTermFind,   // 0x40C
};
// Ties the table to the count given to fieldMethods below, so adding or dropping an entry alone
// does not compile.
static_assert(sizeof kFieldEntries / sizeof kFieldEntries[0] == 13);

// Group sets: add, remove, delete; none has a handler.
const CorpusMethod kGroupEntries[] = {nullptr, nullptr, nullptr};

}  // namespace

const CorpusMethodGroup fieldMethods{kFieldEntries, 13};
const CorpusMethodGroup groupMethods{kGroupEntries, 3};

}  // namespace v3
