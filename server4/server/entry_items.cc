// Removing and renaming the named definitions of a corpus: fields and the
// definitions kept like fields (highlighters, groups, bookmarks,
// destinations), the styles and paragraph styles kept as resources, and
// levels. One item type, numbered as the schema entry points and
// SRV_ITERATE number them, picks the kind. Each call works in a level of the
// main transaction and one of the changes transaction, so that a failure
// leaves nothing of it behind; after the corpus changed on disk the caches
// are flushed and the call runs again.
#include <cstring>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/itemkinds.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/trans/transaction.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/message.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What an item type stands for.
struct ItemKind {
  enum Store : uint8_t { kNone, kField, kResource, kLevel } store;
  uint16_t fieldClass;     // kField
  uint16_t resourceKind;   // kResource
  uint16_t missingPlace;   // kField: where a missing name is reported
};

ItemKind KindOf(uint16_t type) {
  switch (type) {
    case SRV_ITEMTYPE_HIGHLIGHTER:
      return {ItemKind::kField, CCorpus::kFieldClassHighlighter, 0, kPlaceRemoveNoHighlighter};
    case SRV_ITEMTYPE_CHARSTYLE:
      return {ItemKind::kResource, 0, CCorpusStyles::kResourceCharStyle, 0};
    case SRV_ITEMTYPE_OTHERSTYLE:
      return {ItemKind::kResource, 0, CCorpusStyles::kResourceOtherStyle, 0};
    case SRV_ITEMTYPE_PARASTYLE:
      return {ItemKind::kResource, 0, CCorpusStyles::kResourceParaStyle, 0};
    case SRV_ITEMTYPE_LEVEL:
      return {ItemKind::kLevel, 0, 0, 0};
    case SRV_ITEMTYPE_FIELD:
      return {ItemKind::kField, CCorpus::kFieldClassField, 0, kPlaceRemoveNoField};
    case SRV_ITEMTYPE_GROUP:
      return {ItemKind::kField, CCorpus::kFieldClassGroup, 0, kPlaceRemoveNoGroup};
    case SRV_ITEMTYPE_BOOKMARK:
      return {ItemKind::kField, CCorpus::kFieldClassBookmark, 0, kPlaceRemoveNoBookmark};
    case SRV_ITEMTYPE_DESTINATION:
      return {ItemKind::kField, CCorpus::kFieldClassDestination, 0, kPlaceRemoveNoDestination};
    default:
      return {ItemKind::kNone, 0, 0, 0};
  }
}

// A caller's name, read no further than the longest name a definition
// keeps.
class CItemName {
 public:
  explicit CItemName(const char* name) {
    if (!name) CException::Throw(1, false, kPlaceItemsArgument, kMsgInvalidHandle);
    const size_t n = strnlen(name, sizeof m_text - 1);
    std::memcpy(m_text, name, n);
    m_text[n] = 0;
  }
  operator const char*() const { return m_text; }

 private:
  char m_text[kNameKeySize];
};

[[noreturn]] void ThrowLevelOfReplica(uint16_t place) {
  CException::Throw(1, false, place, kMsgReplica, GetCommonLanguageString(kMsgWordLevelReplica));
}

// Nothing is removed or renamed while a query of the task calls back.
void RefuseInQuery() {
  if (frame_detail::InQuery()) CException::Throw(3, false, kPlaceItemsInQuery, kMsgInCallback);
}

bool IsReplica(const CCorpus* corpus) {
  const CTransaction* main = corpus->GetMainTransaction();
  return main && main->IsReplica();
}

}  // namespace

SRV_EXPORT uint16_t SRV_REMOVEITEM(SRVCRP* corpus, uint16_t type, const char* name, tagCRPID* id,
                                   uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameCurrent, [&](CCorpus* c) {
    RefuseInQuery();
    const ItemKind kind = KindOf(type);
    if (kind.store != ItemKind::kNone) {
      // The removal hands back the id it removed.
      if (!id) CException::Throw(1, false, kPlaceItemsArgument, kMsgInvalidHandle);
      *id = tagCRPID{};
    }
    if (kind.store == ItemKind::kLevel) {
      if (IsReplica(c)) ThrowLevelOfReplica(kPlaceRemoveLevelReplica);
      if (c->GetAccess() < kAccessExclusive && !c->ChangeAccess(kAccessExclusive)) {
        CTransaction* main = c->GetMainTransaction();
        const char* path = main ? main->GetFilePath() : nullptr;
        CException::Throw(1, true, kPlaceRemoveLevelAccess, kMsgNoExclusiveAccess,
                          path ? path : "");
      }
    } else {
      c->PrepareWriteOperation();
    }
    tagCRPID removed{};
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    switch (kind.store) {
      case ItemKind::kField: {
        const CItemName item(name);
        if (!c->_FieldIDGet(item, kind.fieldClass, &removed)) {
          const CCorpus::ClassWord word(kind.fieldClass);
          CException::Throw(5, false, kind.missingPlace, kMsgNoSuchName,
                            static_cast<const char*>(word.text), static_cast<const char*>(item));
        }
        c->_FieldDelete(&removed);
        break;
      }
      case ItemKind::kResource:
        c->Resources().RemoveResource("", CItemName(name), kind.resourceKind, &removed);
        break;
      case ItemKind::kLevel:
        removed = c->_LevelIDGet(CItemName(name));
        try {
          c->_LevelDelete(&removed);
          c->RefreshLevelCacheNoLock();
        } catch (...) {
          // The levels come back with the roll back: the cache follows.
          c->UpdateLevelCacheID();
          throw;
        }
        break;
      case ItemKind::kNone:
        break;
    }
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
    if (kind.store != ItemKind::kNone) *id = removed;
  });
}

SRV_EXPORT uint16_t SRV_RENAMEITEM(SRVCRP* corpus, uint16_t type, const char* oldName,
                                   const char* newName, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameCurrent, [&](CCorpus* c) {
    RefuseInQuery();
    const ItemKind kind = KindOf(type);
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    switch (kind.store) {
      case ItemKind::kField:
        c->_FieldRename(CItemName(oldName), kind.fieldClass, CItemName(newName));
        break;
      case ItemKind::kResource:
        c->Resources().RenameResource("", CItemName(oldName), kind.resourceKind,
                                      CItemName(newName));
        break;
      case ItemKind::kLevel:
        if (IsReplica(c)) ThrowLevelOfReplica(kPlaceRenameLevelReplica);
        c->_LevelRename(CItemName(oldName), CItemName(newName));
        break;
      case ItemKind::kNone:
        break;
    }
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}
