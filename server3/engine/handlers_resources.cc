// The resource group of the corpus messages (0x800 to 0x80E): resources
// found by name and class or by id, described, listed by pattern, and read
// through resource handles linked into the manager's list of open ones.
#include <cstring>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Fields of a resource id item and of a name index item.
constexpr size_t kResourceIdId = 0;
constexpr size_t kResourceIdClass = 1;
constexpr size_t kResourceIdName = 2;
// This field is used through its handle, which points to the stored data, and not through its
// number.
constexpr size_t kResourceIdData = 3;
constexpr size_t kResourceIdSize = 4;
constexpr size_t kResourceIdVersion = 5;
constexpr size_t kResourceIdCompression = 6;
// The index item has its own numbering: field 0 is the class here but the id in the id item, so
// the two sets must not be mixed.
constexpr size_t kResourceClass = 0;
constexpr size_t kResourceName = 1;
constexpr size_t kResourceId = 3;

// Returns only when the item is filled, so callers need no check of their own. The place tells in
// the error which message asked.
void FindById(const CorpusManager& manager, uint32_t id, BResourceID& item, uint16_t place) {
  if (!resourceFind(manager, id, item)) ThrowNotFound(5, place, kMsgWordResource);
}

// Never returns null. A handle that is not a live resource handle, such as the connection's own, a
// closed one or a record's, ends in error 1.
HNDLRESOURCE* ResourceHandleOf(CommonMsg* record) {
  HNDLRESOURCE* h = LiveResourceHandle(record->handle);
  if (!h) CException::Throw(1, false, kPlaceResourceHandle, kMsgBadHandle);
  return h;
}

// Looks up the name index by class and name together, so the same name under another class is not
// found. On success the item holds the id that leads to the resource itself.
bool FindName(const CorpusManager& manager, const std::string& name, uint16_t resourceClass,
              BResource& item) {
  const CaseTables cases = ConnectionCase(manager);
  item.field(kResourceClass).number = resourceClass;
  // The tables are a local of this function and are needed only while the name is set. The pointer
  // is cleared again before the item goes on to the caller, which would otherwise hold a dangling
  // one.
  item.name.setCase(&cases);
  item.name.setName(name);
  item.name.setCase(nullptr);
  return commonFind(ConnectionStores(manager), item) != 0;
}

}  // namespace

// Works in two steps, from the name index to the id and from the id to the item. It answers false
// if either is missing.
bool resourceFind(const CorpusManager& manager, const std::string& name, uint16_t resourceClass,
                  BResourceID& item) {
  BResource index;
  if (!FindName(manager, name, resourceClass, index)) return false;
  return resourceFind(manager, static_cast<uint32_t>(index.field(kResourceId).number), item);
}

bool resourceFind(const CorpusManager& manager, uint32_t id, BResourceID& item) {
  // Ids are kept as signed numbers, so one above 0x7FFFFFFF is negative here and becomes itself
  // again through the unsigned cast on the way out.
  item.field(kResourceIdId).number = static_cast<int32_t>(id);
  return commonFind(ConnectionStores(manager), item) != 0;
}

// Tries the stores from the last to the first. Mode 0 takes the first copy that has data, while
// mode 2 settles on the first store present, with or without a copy there. Returns null when no
// store serves; otherwise the caller receives a new stream.
SmartResource* resourceOpen(const CorpusManager& manager, BResourceID& item, uint16_t mode) {
  const Stores stores = ConnectionStores(manager);
  // The store whose copy the find took: a data handle is read only through
  // the store that holds it.
  const size_t holder = item.layer();
  // Testing before the decrement lets an unsigned index run down to 0 and stop: three stores are
  // tried as 2, 1, 0, and an empty list not at all.
  for (size_t i = stores.size(); i-- > 0;) {
    Transaction* t = stores[i];
    if (!t) continue;
    BResourceID copy;
    copy.field(kResourceIdId).number = item.field(kResourceIdId).number;
    copy.setLayer(static_cast<uint16_t>(i));
    const bool found = copy.logicalFind(t) != 0;
    if (mode != 2 && !(found && copy.field(kResourceIdData).handle.page)) continue;
    const BResourceID& from = found ? copy : item;
    // A copy found here is read through this store. Without one the data handle comes from `item`
    // and belongs to the store that item was found in. Say three stores, an item from layer 0 and
    // mode 2: store 2 has no copy, so the reader is store 0.
    Transaction* reader = found || holder >= stores.size() || !stores[holder] ? t : stores[holder];
    auto* stream = new SmartResource;
    if (!stream) CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
    // Nothing else holds the stream yet, so a failed construct has to free it before the error
    // goes on.
    try {
      stream->readConstruct(*reader, from.field(kResourceIdData).handle,
                            static_cast<uint32_t>(from.field(kResourceIdSize).number),
                            from.field(kResourceIdCompression).number != 0);
    } catch (...) {
      delete stream;
      throw;
    }
    return stream;
  }
  return nullptr;
}

uint16_t CorpusManager::ResourceIDGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCEIDGET*>(record);
  BResourceID item;
  if (!resourceFind(*this, MessageText(m->name, NameWCaps::kNameMax), m->resourceClass, item))
    ThrowNotFound(5, kPlaceResourceIdGet, kMsgWordResource);
  m->id = static_cast<uint32_t>(item.field(kResourceIdId).number);
  return 0;
}

uint16_t CorpusManager::ResourceInfo(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCEINFO*>(record);
  BResourceID item;
  FindById(*this, m->id, item, kPlaceResourceById);
  m->size = static_cast<uint32_t>(item.field(kResourceIdSize).number);
  m->compression = static_cast<uint16_t>(item.field(kResourceIdCompression).number);
  return 0;
}

uint16_t CorpusManager::ResourceNameGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCENAMEGET*>(record);
  BResourceID item;
  FindById(*this, m->id, item, kPlaceResourceById);
  m->resourceClass = static_cast<uint16_t>(item.field(kResourceIdClass).number);
  // The class is already set at this point, so a caller may pass a null name to ask for the class
  // alone.
  if (m->name) {
    const std::string& name = item.field(kResourceIdName).text;
    // A longer name is cut at kNameMax bytes. With the closing zero the caller's buffer has to
    // hold kNameMax + 1.
    const size_t n = std::min<size_t>(name.size(), NameWCaps::kNameMax);
    std::memcpy(m->name, name.data(), n);
    m->name[n] = 0;
  }
  return 0;
}

uint16_t CorpusManager::ResourceVersionGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCEVERSIONGET*>(record);
  BResourceID item;
  FindById(*this, m->id, item, kPlaceResourceById);
  m->version = static_cast<uint32_t>(item.field(kResourceIdVersion).number);
  return 0;
}

uint16_t CorpusManager::ResourceList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCELIST*>(record);
  const std::string pattern = MessageText(m->pattern);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(*this);
  BNameLister lister;
  lister.Construct(
      BNameLister::kResource, ConnectionListLanguage(*this, cases), 0, pattern, m->resourceClass,
      [m](const std::string& name, int32_t resourceClass, int32_t id, int32_t index) -> int32_t {
        // Without a procedure each name is simply answered with 0.
        if (!m->proc) return 0;
        return m->proc(name.c_str(), static_cast<uint16_t>(resourceClass),
                       static_cast<uint32_t>(id), static_cast<int16_t>(index), m->data);
      });
  BResource start;
  start.field(kResourceClass).number = m->resourceClass;
  std::string key = ListStart(m->start, pattern, forward);
  // FindName leaves folding to setName, but here the key goes straight into the field and is
  // lowered by hand. The cast to uint8_t keeps bytes from 0x80 up from becoming negative indexes
  // where char is signed.
  for (char& c : key) c = static_cast<char>(cases.lower[static_cast<uint8_t>(c)]);
  start.field(kResourceName).text = key;
  // The listing counts on a local copy, and the message gets the remainder only after it has
  // returned, so an error leaves the caller's value as it was.
  int16_t skip = m->skip;
  commonList(ConnectionStores(*this), start, lister, &skip, forward);
  m->skip = skip;
  return 0;
}

uint16_t CorpusManager::ResourceOpen(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCEOPEN*>(record);
  // Cleared first, so a refused open leaves null and not an old handle.
  m->resource = nullptr;
  BResourceID item;
  FindById(*this, m->id, item, kPlaceResourceOpen);
  // The id is looked up before the mode is judged, so an unknown id answers 5 even with a bad
  // mode. Any mode other than 0 and 2 ends in the same refusal as a resource no store can serve.
  SmartResource* stream =
      m->mode == 0 || m->mode == 2 ? resourceOpen(*this, item, m->mode) : nullptr;
  if (!stream) CException::Throw(1, false, kPlaceResourceMode, kMsgResourceNotOpened);
  m->resource = NewResourceHandle(*static_cast<const HNDLCORPUS*>(record->handle), stream);
  m->version = static_cast<uint32_t>(item.field(kResourceIdVersion).number);
  return 0;
}

uint16_t CorpusManager::ResourceRead(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_READ*>(record);
  HNDLRESOURCE* h = ResourceHandleOf(record);
  if (!h->resource || h->resource->IsClosed() || !h->resource->HasReader())
    CException::Throw(1, false, kPlaceResourceRead, kMsgNotUsable);
  // A null buffer is accepted only together with size 0.
  if (!m->buffer && m->size) CException::Throw(1, false, kPlaceResourceRead, kMsgNotUsable);
  // The size goes in as the wanted count and comes back as the count read, which is smaller at the
  // end of the data and 0 after it.
  m->size = h->resource->read(m->buffer, m->size);
  return 0;
}

uint16_t CorpusManager::ResourceSeek(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_RESOURCESEEK*>(record);
  HNDLRESOURCE* h = ResourceHandleOf(record);
  if (!h->resource || h->resource->IsClosed())
    CException::Throw(1, false, kPlaceResourceRead, kMsgNotUsable);
  // The offset goes in as the distance to move and comes back as the new position: 50 with origin
  // 1 at position 100 answers 150.
  m->offset = static_cast<int32_t>(h->resource->seek(m->offset, m->origin));
  return 0;
}

uint16_t CorpusManager::ResourceClose(CommonMsg* record) {
  // The handle is checked before anything is freed, so closing the same one twice gives an error
  // instead of a second free.
  FreeDerivedHandle(ResourceHandleOf(record));
  return 0;
}

namespace {

// The position in the table is the code less 0x800, so the order must not change and a code
// without a handler keeps its null entry.
const CorpusMethod kResourceEntries[] = {
    &CorpusManager::ResourceClose,       // 0x800
    nullptr,                             // 0x801 delete
    &CorpusManager::ResourceIDGet,       // 0x802
    &CorpusManager::ResourceInfo,        // 0x803
    &CorpusManager::ResourceList,        // 0x804
    nullptr,                             // 0x805 lock
    &CorpusManager::ResourceNameGet,     // 0x806
    nullptr,                             // 0x807 new
    &CorpusManager::ResourceOpen,        // 0x808
    &CorpusManager::ResourceRead,        // 0x809
    nullptr,                             // 0x80A rename
    &CorpusManager::ResourceSeek,        // 0x80B
    &CorpusManager::ResourceVersionGet,  // 0x80C
    nullptr,                             // 0x80D write
    nullptr,                             // 0x80E set size
};
// The count 15 is written again in the group below. This stops the build if an entry is added or
// lost without it.
static_assert(sizeof kResourceEntries / sizeof kResourceEntries[0] == 15);

}  // namespace

const CorpusMethodGroup resourceMethods{kResourceEntries, 15};

}  // namespace v3
