// The resource store of a corpus: typed, named data kept as a resource item
// (kind 1) and a container with the same id whose blob holds the bytes,
// compressed when that pays. Resources are written through a stream that
// the item holds while it is open; the new data replace the old only when
// the stream is closed, so a write that fails leaves the old data.
//
// Changes lock the resource's id or name in the corpus lock file first and
// then read the item again. The work after the locks runs again when the
// corpus file changed on disk meanwhile (code 7), after the caches were
// flushed, a bounded number of times.
#include <algorithm>
#include <cstring>
#include <memory>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/lockitems.h"
#include "server4/objects/objecterrors.h"
#include "server4/objects/resource.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/listwalk.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// Keeps a corpus's resources in its changes transaction. A create or an open puts a stream into
// the caller's item, reads and writes go through that stream, and closing a write stream stores
// the item and its container. So the calls must come in the order create or open, then read or
// write, then close. Deletes, renames, lookups and `AddResource` need no stream and work on the
// stored items directly. A new name is looked for only once it is locked, which keeps one resource
// for each kind, type key and name key.
constexpr uint16_t kResourceIdSpace = 2;
constexpr unsigned kTextOutSize = 128;  // names and types handed back
constexpr uint16_t kLevelCompressed = 1;
// The text of the create options' refusal also says that a resource stream
// is not open for a read or a write, or failed.
constexpr unsigned kMsgStreamNotOpen = kMsgBadCreateFlags;

// The common word that names a resource in messages.
struct ResourceWord {
  char text[128];
  ResourceWord() {
    // When the language module has no text for the word, the word is left empty, so that the
    // exception is still raised with its own code and place.
    if (!TryGetLanguageResourceString(kMsgWordResource, text, sizeof text)) text[0] = 0;
  }
};

[[noreturn]] void ThrowNoId(const tagCRPID* id) {
  const ResourceWord word;
  CException::Throw(5, false, kPlaceResourceNoId, kMsgNoSuchDefinition,
                    static_cast<const char*>(word.text), id->part[0], id->part[1], id->part[2],
                    id->part[3]);
}

[[noreturn]] void ThrowNoName(const char* name) {
  const ResourceWord word;
  CException::Throw(5, false, kPlaceResourceNoName, kMsgNoSuchName,
                    static_cast<const char*>(word.text), name ? name : "");
}

// `place` tells the cases apart, since the message is the same: kPlaceResourceNameTaken for a name
// in use here, kPlaceResourceMasterTaken when an id taken over from the master or from the copied
// corpus cannot be used.
[[noreturn]] void ThrowNameTaken(uint16_t place, const char* name) {
  const ResourceWord word;
  CException::Throw(4, false, place, kMsgNameExists, static_cast<const char*>(word.text),
                    name ? name : "");
}

// An item bound to `transaction` that is found by kind, type and name.
void BuildByName(CBResource& item, CTransaction* transaction, uint16_t kind, const char* type,
                 const char* name, LanguageInfo* language) {
  item.SetOwner(transaction);
  item.m_kind = kind;
  item.SetType(type);
  item.SetName(name, language);
}

// Copies the finished sort keys, so the copy needs no language module and compares equal to `from`
// in the name tree. The id stays behind, since the items filled this way are looked up by name.
void CopyKeys(CBResource& to, const CBResource& from) {
  to.m_kind = from.m_kind;
  std::memcpy(to.m_szType, from.m_szType, sizeof to.m_szType);
  std::memcpy(to.m_szName, from.m_szName, sizeof to.m_szName);
}

// At most 127 characters and a zero into a 128-byte buffer.
void CopyOut(const char* text, char* out) {
  // strnlen stops at 127, so a name of 200 characters gives n = 127 and the zero lands in
  // out[127], the last byte; a name of 4 characters puts it in out[4].
  const size_t n = strnlen(text, kTextOutSize - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

CResource* NewStream() {
  auto* stream = new CResource;
  if (stream == nullptr) CException::Throw(1, false, kPlaceResourceMemory, kMsgOutOfMemory);
  return stream;
}

// A stream that fits the operation: code 1, message 4119 otherwise.
CResource* Usable(CResourceItem& item, bool write) {
  CResource* stream = item.GetStream();
  // A stream opened for reading is refused for a write and the other way round. An item opened
  // with any other mode has no stream and ends here too, as does a stream after SetError.
  if (stream == nullptr || stream->IsError() || (write ? !stream->IsWrite() : !stream->IsRead())) {
    CException::Throw(1, false, kPlaceResourceNotOpen, kMsgStreamNotOpen);
  }
  return stream;
}

}  // namespace

// --- Creating, opening, reading, writing, closing -----------------------------

void CCorpusResources::_ResourceCreate(CResourceItem& item, const char* type, const char* name,
                                       uint16_t kind, int noRatioCheck, int noCompression,
                                       const tagCRPID* preset, tagCRPID* idOut) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  // The item may have been used before: a stream left in it is dropped before the keys change, and
  // what was written to it is not stored, as only `_ResourceClose` does that.
  item.DeleteStream();
  BuildByName(item, corpus.GetChangesTransaction(), kind, type, name, language);
  bool inherited = false;
  if (corpus.GetMasterTransaction() &&
      corpus.GetMasterTransaction() != corpus.GetMainTransaction()) {
    // A shadow keeps the id its master has for the name.
    CBResource there(corpus.GetMasterTransaction());
    CopyKeys(there, item);
    if (there.Retrieve(1)) {
      CBResource byId(corpus.GetChangesTransaction());
      byId.m_id = there.m_id;
      CBResource byName(corpus.GetChangesTransaction());
      CopyKeys(byName, item);
      // Either hit refuses the create. The id may be in use here under another name after a
      // rename, and the name may be in use here with another id; going on would give two resources
      // one id or one name.
      if (byId.Exists(0) || byName.Exists(1)) ThrowNameTaken(kPlaceResourceMasterTaken, name);
      item.m_id = there.m_id;
      inherited = true;
    }
  }
  // The master's id goes first, so a preset is looked at only when the name was not found there. A
  // preset that is in use already is passed over without an error, and the counter supplies the id
  // instead.
  if (!inherited && preset && !SCrpID(*preset).IsNull()) {
    // A requested id is taken when no resource holds it (an object replaced
    // on import keeps its id, so links to it go on resolving); ids handed
    // out later lie beyond it.
    CBResource byId(corpus.GetChangesTransaction());
    byId.m_id = *preset;
    if (!byId.Exists(0)) {
      item.m_id = *preset;
      const SCrpID taken(*preset);
      corpus.SetNextUniqueID(kResourceIdSpace, &taken);
      inherited = true;
    }
  }
  if (!inherited) item.m_id = corpus.GetNextUniqueID(kResourceIdSpace, 1);
  item.m_value = 0;
  item.m_version = 0;
  item.m_shortValue = 0;
  // The id is handed out before the lock and the name check, so `idOut` has been written even when
  // one of these refuses the create.
  if (idOut) *idOut = item.m_id;
  const uint16_t mode = kLockResourceName;
  const CCorpusItem* locked = &item;
  // The name is locked before `_ResourceNew` looks for it; otherwise two users creating the same
  // name could both find it free.
  corpus.LockDefinitions(&mode, &locked, 1);
  _ResourceNew(item, noRatioCheck, noCompression);
}

// Checks that the name is free and gives the item its write stream; nothing is stored under the
// name yet. The item must have its id and keys by now, because the stream is built for `item.m_id`
// and the probe copies the keys. The name has to be locked by the caller, as `_ResourceCreate`
// does.
void CCorpusResources::_ResourceNew(CResourceItem& item, int noRatioCheck, int noCompression) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource probe(corpus.GetChangesTransaction());
  CopyKeys(probe, item);
  if (probe.ExistsFast(corpus.GetItems(), 1)) {
    ThrowNameTaken(kPlaceResourceNameTaken, item.GetName(corpus.GetLanguageInfo()));
  }
  corpus.FlushCache(1);
  CASubTransaction level(corpus.GetChangesTransaction());
  item.SetStream(NewStream());
  try {
    // With both switches 0, as `WriteResource` passes them, the stream gets level 1 and the ratio
    // check; `noCompression` = 1 gives it level 0.
    item.GetStream()->writeConstruct(corpus.GetChangesTransaction(), item.m_id,
                                     noCompression ? 0 : kLevelCompressed, !noRatioCheck,
                                     corpus.GetScratchTransaction());
  } catch (...) {
    // The item holds the stream from the moment it is set, so a failure has to take it out again.
    // Otherwise a later read, write or close would find a stream that was never fully set up.
    item.DeleteStream();
    throw;
  }
  level.Commit();
}

// Loads the item for every mode but makes a stream only for the two known ones. A write stream
// starts empty: the old bytes are not copied into it, so a caller who wants to change a part of
// the data has to read them first and write all of them back.
void CCorpusResources::_ResourceOpen(CResourceItem& item, const tagCRPID* id, unsigned mode) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  item.DeleteStream();
  item.SetOwner(corpus.GetChangesTransaction());
  item.m_id = *id;
  if (mode == kResourceWrite) {
    corpus.PrepareWriteOperation();
    const uint16_t lock = kLockResource;
    const CCorpusItem* locked = &item;
    // The lock comes before the item is loaded, so that the state read below is the one the lock
    // protects. Only a write takes it; a read goes straight to the block.
    corpus.LockDefinitions(&lock, &locked, 1);
  }
  RetryChanged(&corpus, [&] {
    CASubTransaction scratch(corpus.GetScratchTransaction());
    // The block may run more than once, and a run that was broken off may have left a stream and
    // loaded fields in the item. Each run therefore starts again with no stream and with the owner
    // and id set anew.
    item.DeleteStream();
    item.SetOwner(corpus.GetChangesTransaction());
    item.m_id = *id;
    if (!item.RetrieveFast(corpus.GetItems(), 0)) ThrowNoId(id);
    CBContainer container(corpus.GetChangesTransaction());
    container.m_id = *id;
    const bool stored = container.RetrieveFast(corpus.GetItems(), 0);
    if (mode == kResourceRead) {
      item.SetStream(NewStream());
      // The blob handle belongs to the transaction in which the container was found, which for a
      // shadow can be the master, so the stream has to read from there. A resource with no
      // container gets a null handle.
      item.GetStream()->readConstruct(
          stored ? container.GetFoundIn() : corpus.GetChangesTransaction(),
          stored ? &container.m_hData : nullptr, *id, item.IsCompressed() ? kLevelCompressed : 0,
          corpus.GetScratchTransaction());
    } else if (mode == kResourceWrite) {
      CASubTransaction changes(corpus.GetChangesTransaction());
      item.SetStream(NewStream());
      // A rewrite tries compression with the ratio check, whatever switches the resource was
      // created with. The close then sets the item's flag by what the stream ended up using.
      item.GetStream()->writeConstruct(corpus.GetChangesTransaction(), *id, kLevelCompressed, 1,
                                       corpus.GetScratchTransaction());
      changes.Commit();
    }
    scratch.Commit();
  });
}

void CCorpusResources::_ResourceRead(CResourceItem& item, void* buffer, uint32_t* count) {
  CResource* stream = Usable(item, false);
  *count = stream->Read(static_cast<unsigned char*>(buffer), *count);
}

void CCorpusResources::_ResourceReadAt(CResourceItem& item, uint32_t offset, void* buffer,
                                       uint32_t* count) {
  CResource* stream = Usable(item, false);
  *count = stream->ReadAt(offset, static_cast<unsigned char*>(buffer), *count);
}

void CCorpusResources::_ResourceWrite(CResourceItem& item, const void* buffer, uint32_t count) {
  CCorpus& corpus = GetCorpus();
  CResource* stream = Usable(item, true);
  // A write may change both transactions, so both get a level of their own; when the write throws,
  // neither is committed. The level opened last is committed first.
  CASubTransaction changes(corpus.GetChangesTransaction());
  CASubTransaction scratch(corpus.GetScratchTransaction());
  try {
    stream->Write(static_cast<const unsigned char*>(buffer), count);
  } catch (...) {
    // What was written so far cannot be trusted: the close keeps the old
    // data.
    stream->SetError();
    throw;
  }
  scratch.Commit();
  changes.Commit();
}

// Stores a write stream in three steps: flush the last bytes, take the new blob away from the
// stream, then point the item and the container at it in one level. The stream answers for freeing
// the blob until `setRelease(0)` and again after a failure; once the level is committed the blob
// belongs to the container.
void CCorpusResources::_ResourceClose(CResourceItem& item) {
  CCorpus& corpus = GetCorpus();
  CResource* stream = item.GetStream();
  if (stream == nullptr) return;
  // The stream goes however the close ends; a write stream that did not
  // store its data frees its new blob with it.
  struct DropStream {
    CResourceItem& item;
    ~DropStream() { item.DeleteStream(); }
  } drop{item};
  // A failed stream ends here without an exception, since the write that failed has already
  // thrown. The stored item and container have not been touched before this point, so the old data
  // stay.
  if (stream->IsError() || !stream->IsWrite()) return;

  CACurrentCorpusItems current(corpus.GetItems());
  try {
    stream->Flush();
  } catch (...) {
    stream->SetError();
    throw;
  }
  // This must come before the container takes the handle. With the release still on, dropping the
  // stream at the end would free the very blob the container had just been given.
  stream->setRelease(0);
  try {
    RetryChanged(&corpus, [&] {
      CASubTransaction level(corpus.GetChangesTransaction());
      CBContainer container(corpus.GetChangesTransaction());
      container.m_id = item.m_id;
      // Looked up anew on each run, so that the blob released below is the one the container has
      // now and not one from before the corpus file changed.
      const bool had = container.RetrieveFast(corpus.GetItems(), 0);
      // This counts what the caller wrote, not what the blob takes up: 20000 bytes of text that
      // were compressed still give 20000 here.
      item.m_value = stream->GetBytesWritten();
      item.m_version = corpus.GetVersion();
      // The flag is cleared first and set again only when the stream compressed; the other bits
      // stay. Without the clearing, data that did not shrink would be opened as compressed when
      // they replace compressed data.
      item.m_shortValue = static_cast<uint16_t>(
          (item.m_shortValue & ~CResourceItem::kFlagCompressed) |
          (stream->GetCompression() != 0 ? CResourceItem::kFlagCompressed : 0));
      item.SetOwner(corpus.GetChangesTransaction());
      item.Update(2);
      // Only a blob in this corpus's own changes transaction is released. One that was found in
      // the master stays there, and a handle with page 0 has nothing to release.
      if (had && container.GetFoundIn() == corpus.GetChangesTransaction() &&
          container.m_hData.page != 0) {
        CBlob::Release(corpus.GetChangesTransaction(), container.m_hData, kPartResource);
      }
      if (!had) {
        container.m_id = item.m_id;
        container.m_partition = kPartResource;
      }
      stream->GetHandle(container.m_hData);
      // The container may have been read from the master. With the changes transaction as its
      // owner the update goes into this corpus, so a shadow gets data of its own while the master
      // keeps the old ones.
      container.SetOwner(corpus.GetChangesTransaction());
      container.SetObjectStatus(1);
      container.Update(2);
      level.Commit();
    });
  } catch (...) {
    // The level was not committed, so no container refers to the new blob. It goes back to the
    // stream, which frees it when `drop` runs.
    stream->setRelease(1);
    stream->SetError();
    throw;
  }
}

// --- Deleting, renaming, looking up ---------------------------------------------

void CCorpusResources::_ResourceDelete(const tagCRPID* id) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource item(corpus.GetChangesTransaction());
  item.m_id = *id;
  const uint16_t mode = kLockResource;
  const CCorpusItem* locked = &item;
  corpus.LockDefinitions(&mode, &locked, 1);
  RetryChanged(&corpus, [&] {
    CASubTransaction level(corpus.GetChangesTransaction());
    // Owner and id are set on each run, because a run that was broken off may have changed them.
    // The container and the item are removed in one level, so a failure between the two leaves
    // neither removal done.
    item.SetOwner(corpus.GetChangesTransaction());
    item.m_id = *id;
    if (!item.RetrieveFast(corpus.GetItems(), 0)) ThrowNoId(id);
    CBContainer container(corpus.GetChangesTransaction());
    container.m_id = *id;
    if (container.RetrieveFast(corpus.GetItems(), 0)) {
      // Only data written here are freed; older data belong to the parent.
      if (container.GetFoundIn() != corpus.GetChangesTransaction()) container.m_hData = VHANDLE{};
      container.SetOwner(corpus.GetChangesTransaction());
      container.Remove(2);
    }
    item.SetOwner(corpus.GetChangesTransaction());
    item.Remove(2);
    level.Commit();
  });
}

void CCorpusResources::_ResourceRename(const char* type, const char* oldName, uint16_t kind,
                                       const char* newName) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  CBResource from(corpus.GetChangesTransaction());
  CBResource to(corpus.GetChangesTransaction());
  BuildByName(from, corpus.GetChangesTransaction(), kind, type, oldName, language);
  BuildByName(to, corpus.GetChangesTransaction(), kind, type, newName, language);
  // This lookup only finds the id that has to be locked. It runs before the locks, so the block
  // below reads the resource again.
  if (!from.RetrieveFast(corpus.GetItems(), 1)) ThrowNoName(oldName);
  // modes[i] belongs to locked[i], so `from` stands there twice, once locked by id and once by its
  // old name. The lock on the new name keeps others from creating a resource under it meanwhile.
  const uint16_t modes[] = {kLockResource, kLockResourceName, kLockResourceName};
  const CCorpusItem* locked[] = {&from, &from, &to};
  corpus.LockDefinitions(modes, locked, 3);

  RetryChanged(&corpus, [&] {
    CASubTransaction level(corpus.GetChangesTransaction());
    CBResource taken(corpus.GetChangesTransaction());
    CopyKeys(taken, to);
    // Names compare by sort key and the resource itself is not left out, so Emblem can be renamed
    // neither to Other, when that exists, nor to emblem.
    if (taken.ExistsFast(corpus.GetItems(), 1)) {
      CException::Throw(4, false, kPlaceResourceRenameTaken, kMsgRenameTaken,
                        oldName ? oldName : "", newName ? newName : "");
    }
    from.SetOwner(corpus.GetChangesTransaction());
    // Read by the id this time, as that is what was locked. The error still gives the old name,
    // which is all the caller knows of the resource.
    if (!from.RetrieveFast(corpus.GetItems(), 0)) ThrowNoName(oldName);
    if (from.GetFoundIn() == corpus.GetMasterTransaction() &&
        corpus.GetMasterTransaction() != corpus.GetMainTransaction()) {
      // The data live in the master file, which this corpus cannot write:
      // the renamed resource takes a copy of them along.
      CBContainer container(corpus.GetChangesTransaction());
      container.m_id = from.m_id;
      if (container.RetrieveFast(corpus.GetItems(), 0) &&
          container.GetFoundIn() == corpus.GetMasterTransaction() && container.m_hData.page != 0) {
        VHANDLE copy{};
        CReadWriteBlob::copyBlob(corpus.GetMasterTransaction(), corpus.GetChangesTransaction(),
                                 &copy, container.m_hData, kPartResource, kPartResource);
        container.m_hData = copy;
        container.SetOwner(corpus.GetChangesTransaction());
        container.Update(2);
      }
    }
    from.SetOwner(corpus.GetChangesTransaction());
    // The order matters. The entry in tree 1 is found by its name key, so it has to go while the
    // item still has the old name. The record in tree 0 is found by the id and is only updated,
    // and then the new entry is added. For Logo to Emblem: take Logo out of tree 1, rewrite the
    // record, put Emblem into tree 1.
    from.Remove(1);
    from.SetName(newName, language);
    from.Update(0);
    from.Add(1);
    level.Commit();
  });
}

int CCorpusResources::_ResourceIDGet(const char* type, const char* name, uint16_t kind,
                                     tagCRPID* idOut) {
  CCorpus& corpus = GetCorpus();
  // A corpus without a changes transaction has nothing to search, which counts as not found and
  // not as an error.
  if (!corpus.GetChangesTransaction()) return 0;
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource item(corpus.GetChangesTransaction());
  BuildByName(item, corpus.GetChangesTransaction(), kind, type, name, corpus.GetLanguageInfo());
  if (!item.RetrieveFast(corpus.GetItems(), 1)) return 0;
  if (idOut) *idOut = item.m_id;
  return 1;
}

int CCorpusResources::_ResourceNameGet(const tagCRPID* id, char* typeOut, char* nameOut,
                                       uint16_t* kindOut) {
  CCorpus& corpus = GetCorpus();
  if (!corpus.GetChangesTransaction() || id == nullptr) return 0;
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  CBResource item(corpus.GetChangesTransaction());
  item.m_id = *id;
  if (!item.RetrieveFast(corpus.GetItems(), 0)) return 0;
  // The type comes back as its sort key but the name as it was given: a resource added as Picture
  // and Emblem yields picture and Emblem.
  if (typeOut) CopyOut(item.GetType(), typeOut);
  if (nameOut) CopyOut(item.GetName(language), nameOut);
  if (kindOut) *kindOut = item.m_kind;
  return 1;
}

void CCorpusResources::_ResourceInfo(const tagCRPID* id, uint32_t* sizeOut, int* compressedOut,
                                     uint32_t* versionOut) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource item(corpus.GetChangesTransaction());
  item.m_id = *id;
  if (!item.RetrieveFast(corpus.GetItems(), 0)) ThrowNoId(id);
  if (sizeOut) *sizeOut = item.m_value;
  if (compressedOut) *compressedOut = (item.m_shortValue & CResourceItem::kFlagCompressed) != 0;
  if (versionOut) *versionOut = item.m_version;
}

// --- Listing ----------------------------------------------------------------------

namespace {

using namespace listing;

// Narrows an iterator over the name tree to one kind and type key for `RunListing`. The pattern is
// matched against the sort key while the callback gets the name itself, so c* lists Charlie. The
// pattern is not copied and must outlive the walk; null lists every name that belongs.
class ResourceWalk : public ListWalk {
 public:
  ResourceWalk(CInfoItemMergeIterator* iterator, const CBResource& key, LanguageInfo* language,
               const tagNLMATCHPATTERN* pattern)
      : ListWalk(iterator), m_kind(key.m_kind), m_pLanguage(language), m_pPattern(pattern) {
    std::memcpy(m_type, key.m_szType, sizeof m_type);
  }

 protected:
  bool Belongs(CCorpusItem* item) override {
    const auto* r = static_cast<CBResource*>(item);
    return r->m_kind == m_kind && std::strncmp(r->m_szType, m_type, sizeof m_type) == 0;
  }
  Check Matches(CCorpusItem* item, bool forward) override {
    return MatchKey(m_pLanguage, static_cast<CBResource*>(item)->m_szName, m_pPattern, forward);
  }
  void Render(CCorpusItem* item, char* out, size_t size) override {
    CopyText(static_cast<CBResource*>(item)->GetName(m_pLanguage), out, size);
  }

 private:
  uint16_t m_kind;
  char m_type[kNameKeySize];
  LanguageInfo* m_pLanguage;
  const tagNLMATCHPATTERN* m_pPattern;
};

}  // namespace

uint16_t CCorpusResources::_ResourceList(const char* type, const char* start, const char* pattern,
                                         uint16_t kind, uint16_t before, int forward,
                                         RESOURCELISTPROC callback, intptr_t user,
                                         char* errorBuffer) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  if (start == nullptr) start = "";
  const bool patterned = HasPattern(pattern);
  // A pattern is matched through the language module, so without one a patterned listing is
  // refused, while a plain listing goes on.
  if (patterned && language == nullptr) {
    CException::Throw(1, false, kPlaceResourceListPattern, kMsgNotAvailable);
  }
  tagNLMATCHPATTERN match;
  if (patterned) MakePattern(language, pattern, start, &match, kPlaceResourceListPattern);

  CBResource key(corpus.GetChangesTransaction());
  key.m_kind = kind;
  key.SetType(type);
  const bool backward = SetStartName(key, start, forward != 0, patterned, match, language);
  // `match` is filled only for a patterned listing, so the walk gets its address only then. Both
  // are locals of this call, so the pointer stays valid until `RunListing` is done.
  ResourceWalk walk(corpus.GetItems()->CreateIterator(CBResource::ObjectID(), 1, 1, 0, kSeqFirst),
                    key, language, patterned ? &match : nullptr);
  walk.SkipTo(&key, backward);
  return RunListing(walk, *start != 0, before, forward != 0, callback, user, errorBuffer,
                    kPlaceResourceNothingListed);
}

// --- The public resource operations -----------------------------------------------

void CCorpusResources::AddResource(const char* type, const char* name, uint16_t kind,
                                   const void* data, uint32_t size, const tagCRPID* /*preset*/,
                                   tagCRPID* idOut) {
  // Does in one call what create, write and close do together, but with no stream, so nothing is
  // left open when it returns.
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  CBResource item(corpus.GetChangesTransaction());
  BuildByName(item, corpus.GetChangesTransaction(), kind, type, name, language);
  bool inherited = false;
  if (CCorpus* old = corpus.GetOldMaster()) {
    // A copy keeps the ids of the corpus it was made from.
    CACurrentCorpusItems oldCurrent(old->GetItems());
    CBResource there(old->GetChangesTransaction());
    BuildByName(there, old->GetChangesTransaction(), kind, type, name, old->GetLanguageInfo());
    if (there.RetrieveFast(old->GetItems(), 1)) {
      CBResource byId(corpus.GetChangesTransaction());
      byId.m_id = there.m_id;
      // The test is by id. When Logo was copied and then renamed to Emblem, the id is still in use
      // here, and a second Logo cannot take it again.
      if (byId.ExistsFast(corpus.GetItems(), 0)) ThrowNameTaken(kPlaceResourceMasterTaken, name);
      item.m_id = there.m_id;
      inherited = true;
    }
  }
  if (!inherited) item.m_id = corpus.GetNextUniqueID(kResourceIdSpace, 1);
  const uint16_t mode = kLockResourceName;
  const CCorpusItem* locked = &item;
  corpus.LockDefinitions(&mode, &locked, 1);
  {
    CBResource probe(corpus.GetChangesTransaction());
    CopyKeys(probe, item);
    if (probe.ExistsFast(corpus.GetItems(), 1)) ThrowNameTaken(kPlaceResourceNameTaken, name);
  }
  // The bytes are stored as they are, never compressed.
  item.m_value = size;
  item.m_version = corpus.GetVersion();
  item.m_shortValue = 0;
  CASubTransaction level(corpus.GetChangesTransaction());
  // The container and the item are added in one level, so that a failure in the second step does
  // not leave bytes with no item.
  corpus.GetItems()->_SimpleContainerNew(&item.m_id, static_cast<const unsigned char*>(data), size,
                                         kPartResource);
  item.SetOwner(corpus.GetChangesTransaction());
  item.Add(2);
  level.Commit();
  // Set only after the commit, so a failed add leaves the caller's variable as it was.
  if (idOut) *idOut = item.m_id;
}

void CCorpusResources::RemoveResource(const char* type, const char* name, uint16_t kind,
                                      tagCRPID* idOut) {
  tagCRPID id{};
  // The name serves only to find the id; the delete then locks and reads by that id. `idOut` is
  // filled before the delete and so is set even when the delete throws.
  if (!_ResourceIDGet(type, name, kind, &id)) ThrowNoName(name);
  if (idOut) *idOut = id;
  _ResourceDelete(&id);
}

void CCorpusResources::RenameResource(const char* type, const char* oldName, uint16_t kind,
                                      const char* newName) {
  _ResourceRename(type, oldName, kind, newName);
}

void CCorpusResources::ReadResource(const tagCRPID* id, void* buffer, uint32_t size,
                                    uint32_t* countOut) {
  CCorpus& corpus = GetCorpus();
  CResourceItem item(corpus.GetChangesTransaction());
  _ResourceOpen(item, id, kResourceRead);
  // Goes in as the room in the buffer and comes out as the bytes read: with room for 3, the data
  // second! give sec and a count of 3. The stream is new for each call, so reading starts at the
  // first byte.
  uint32_t count = size;
  _ResourceRead(item, buffer, &count);
  if (countOut) *countOut = count;
  _ResourceClose(item);
}

void CCorpusResources::WriteResource(const char* type, const char* name, uint16_t kind,
                                     const void* data, uint32_t size) {
  CCorpus& corpus = GetCorpus();
  CResourceItem item(corpus.GetChangesTransaction());
  tagCRPID id{};
  // An existing resource is opened by its id and so keeps the id and the spelling of its name;
  // only the data change. When the write throws, the close is not reached and the new data are not
  // stored.
  if (_ResourceIDGet(type, name, kind, &id)) {
    _ResourceOpen(item, &id, kResourceWrite);
  } else {
    _ResourceCreate(item, type, name, kind, 0, 0, nullptr, nullptr);
  }
  _ResourceWrite(item, data, size);
  _ResourceClose(item);
}
