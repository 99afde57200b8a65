// Field definitions of a corpus: the text field, fields, highlighters and
// the group items, one item kind (CBField) told apart by class. Each
// definition owns the container at its id (its stored character format,
// present only when one was given) and the container at id + 1 (the set of
// records that hold it). Changes to existing definitions take item locks in
// the corpus lock file first and then read the definition again, so that
// what another user committed meanwhile is what gets changed.
#include <algorithm>
#include <cstring>

#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

constexpr UNIQUE_ID_SPACE kSchemaSpace = 2;
constexpr uint16_t kFieldIdCount = 2;  // the definition and its record set
constexpr unsigned kNameOutSize = 128;

// Raises code 5, message 4121 for a definition id, naming its kind by word.
[[noreturn]] void ThrowNoId(uint16_t place, const char* word, const tagCRPID* id) {
  CException::Throw(5, false, place, kMsgNoSuchDefinition, word, id->part[0], id->part[1],
                    id->part[2], id->part[3]);
}

struct ClassWord {
  char text[128];
  explicit ClassWord(uint16_t fieldClass) {
    CCorpus::GetFieldClassString(fieldClass, text, sizeof text);
  }
};

// A definition bound to `transaction` with the id, class, name (null: the
// empty name), type and flags; its attribute 0.
void BuildField(CBField& field, CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                const char* name, uint16_t type, uint16_t flags, LanguageInfo* language) {
  field.SetOwner(transaction);
  field.m_id = id;
  field.m_class = fieldClass;
  field.m_type = type;
  field.m_options = flags;
  field.m_picture = 0;
  field.SetName(name, language);
  if (name) {
    const size_t n = std::min<size_t>(std::strlen(name), sizeof field.m_szDisplay - 1);
    std::memcpy(field.m_szDisplay, name, n);
    field.m_szDisplay[n] = 0;
  }
}

SCrpID Next(const tagCRPID& id) {
  SCrpID next(id);
  next.Increment();
  return next;
}

}  // namespace

void CCorpus::GetFieldClassString(uint16_t fieldClass, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  unsigned word = kMsgWordField;
  switch (fieldClass) {
    case kFieldClassHighlighter:
      word = kMsgWordHighlighter;
      break;
    case kFieldClassDestination:
      word = kMsgWordDestination;
      break;
    case kFieldClassBookmark:
      word = kMsgWordBookmark;
      break;
    case kFieldClassGroup:
      word = kMsgWordGroup;
      break;
    default:
      break;
  }
  if (!TryGetLanguageResourceString(word, out, size)) out[0] = 0;
}

SCrpID CCorpus::NextSchemaID(uint16_t count) {
  auto* main = dynamic_cast<CPageFileTransaction*>(m_pMainTrans);
  if (main == nullptr || main->GetPageFile() == nullptr) {
    CException::Throw(1, false, kPlaceFieldNoIds, kMsgNotAvailable);
  }
  return main->GetPageFile()->GetNextUniqueID(kSchemaSpace, count);
}

void CCorpus::LockDefinitions(const uint16_t* modes, const CCorpusItem* const* items,
                              unsigned count) {
  // A corpus over memory transactions has no lock file and no other user.
  if (auto* main = dynamic_cast<CPageFileTransaction*>(m_pMainTrans)) {
    CALockFileScope scope;
    scope.Construct(main);
    for (unsigned i = 0; i < count; ++i) {
      scope.Lock(static_cast<LOCK>(modes[i]), items[i], m_userName);
    }
    scope.Commit();
  }
  FlushCache(1);
}

void CCorpus::_FieldCreate(const char* name, uint16_t fieldClass, uint16_t type, uint16_t flags,
                           uint16_t attribute, const tagCRPID* /*preset*/, tagCRPID* idOut,
                           const void* format, uint16_t formatLength) {
  CACurrentCorpusItems current(&m_items);
  LanguageInfo* language = GetLanguageInfo();
  CBField field(m_pChangesTrans);
  bool inherited = false;
  if (CCorpus* old = m_pOldMaster) {
    // A copy keeps the ids of the corpus it was made from.
    CACurrentCorpusItems oldCurrent(&old->m_items);
    CBField there(old->m_pChangesTrans);
    BuildField(there, old->m_pChangesTrans, SCrpID(), fieldClass, name, type, flags,
               old->GetLanguageInfo());
    if (there.RetrieveFast(&old->m_items, 1) && there.RetrieveFast(&old->m_items, 0)) {
      CCorpusItem::Copy(field, there, 0);
      field.SetOwner(m_pChangesTrans);
      field.SetFoundIn(nullptr);
      inherited = true;
    }
  }
  if (inherited) {
    CBField probe(m_pChangesTrans);
    probe.m_id = field.m_id;
    if (probe.ExistsFast(&m_items, 0)) {
      const ClassWord word(fieldClass);
      CException::Throw(4, false, kPlaceFieldIdTaken, kMsgIdTaken,
                        static_cast<const char*>(word.text), field.m_id.part[0],
                        field.m_id.part[1], field.m_id.part[2], field.m_id.part[3]);
    }
  } else {
    BuildField(field, m_pChangesTrans, NextSchemaID(kFieldIdCount), fieldClass, name, type,
               flags, language);
  }

  const uint16_t mode = kLockFieldName;
  const CCorpusItem* locked = &field;
  LockDefinitions(&mode, &locked, 1);

  {
    CBField probe(m_pChangesTrans);
    probe.m_class = field.m_class;
    std::memcpy(probe.m_szName, field.m_szName, sizeof probe.m_szName);
    if (probe.ExistsFast(&m_items, 1)) {
      const ClassWord word(fieldClass);
      CException::Throw(4, false, kPlaceFieldNameTaken, kMsgNameExists,
                        static_cast<const char*>(word.text), name ? name : "");
    }
  }

  CASubTransaction level(m_pChangesTrans);
  const SCrpID id = field.m_id;
  const SCrpID records = Next(id);
  m_items._SimpleContainerNew(&records, nullptr, 0, kPartTumblerSet);
  if (format) {
    m_items._SimpleContainerNew(&id, static_cast<const unsigned char*>(format), formatLength,
                                kPartStyle);
  }
  field.m_picture = attribute;
  field.SetOwner(m_pChangesTrans);
  field.Add(2);
  level.Commit();
  if (idOut) *idOut = id;
}

void CCorpus::_FieldEdit(const tagCRPID* id, uint16_t attribute, const void* format,
                         uint16_t length) {
  CACurrentCorpusItems current(&m_items);
  CBField field(m_pChangesTrans);
  field.m_id = *id;
  const uint16_t mode = kLockField;
  const CCorpusItem* locked = &field;
  LockDefinitions(&mode, &locked, 1);
  if (!field.RetrieveFast(&m_items, 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(kFieldClassField).text, id);
  }
  if (field.GetFoundIn() != m_pChangesTrans) field.CopyToTransaction(m_pChangesTrans, 2);
  field.SetOwner(m_pChangesTrans);
  m_items._SimpleContainerWrite(id, static_cast<const unsigned char*>(format), length,
                                kPartStyle);
  field.m_picture = attribute;
  field.Update(2);
}

void CCorpus::_FieldInfo(const tagCRPID* id, uint16_t* typeOut, uint16_t* flagsOut,
                         uint16_t* attributeOut, void* formatOut, uint16_t length) {
  CACurrentCorpusItems current(&m_items);
  CBField field(m_pChangesTrans);
  field.m_id = *id;
  if (!field.RetrieveFast(&m_items, 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(kFieldClassField).text, id);
  }
  if (typeOut) *typeOut = field.m_type;
  if (flagsOut) *flagsOut = field.m_options;
  if (attributeOut) *attributeOut = field.m_picture;
  if (formatOut) {
    m_items._SimpleContainerRead(id, static_cast<unsigned char*>(formatOut), length);
  }
}

int CCorpus::_FieldIDGet(const char* name, uint16_t fieldClass, tagCRPID* idOut) {
  if (!m_pChangesTrans) return 0;
  CACurrentCorpusItems current(&m_items);
  CBField field(m_pChangesTrans);
  field.m_class = fieldClass;
  field.SetName(name, GetLanguageInfo());
  if (!field.RetrieveFast(&m_items, 1)) return 0;
  if (idOut) *idOut = field.m_id;
  return 1;
}

int CCorpus::_FieldNameGet(const tagCRPID* id, char* nameOut, uint16_t* classOut) {
  if (!m_pChangesTrans) return 0;
  CACurrentCorpusItems current(&m_items);
  CBField field(m_pChangesTrans);
  field.m_id = *id;
  if (!field.RetrieveFast(&m_items, 0)) return 0;
  if (classOut) *classOut = field.m_class;
  if (nameOut) {
    const char* name = field.GetName(GetLanguageInfo());
    const size_t n = strnlen(name, kNameOutSize - 1);
    std::memcpy(nameOut, name, n);
    nameOut[n] = 0;
  }
  return 1;
}

void CCorpus::_FieldRename(const char* oldName, uint16_t fieldClass, const char* newName) {
  CACurrentCorpusItems current(&m_items);
  LanguageInfo* language = GetLanguageInfo();
  CBField from(m_pChangesTrans);
  CBField to(m_pChangesTrans);
  from.m_class = to.m_class = fieldClass;
  from.SetName(oldName, language);
  to.SetName(newName, language);
  const ClassWord word(fieldClass);
  if (!from.RetrieveFast(&m_items, 1)) {
    CException::Throw(5, false, kPlaceFieldNoName, kMsgNoSuchName,
                      static_cast<const char*>(word.text), oldName ? oldName : "");
  }
  const uint16_t modes[] = {kLockField, kLockFieldName, kLockFieldName};
  const CCorpusItem* locked[] = {&from, &from, &to};
  LockDefinitions(modes, locked, 3);

  // A name that only changes its capitals stays with its own definition.
  CBField taken(m_pChangesTrans);
  taken.m_class = fieldClass;
  std::memcpy(taken.m_szName, to.m_szName, sizeof taken.m_szName);
  if (taken.RetrieveFast(&m_items, 1) && taken.m_id != from.m_id) {
    CException::Throw(4, false, kPlaceFieldRenameTaken, kMsgRenameTaken, oldName ? oldName : "",
                      newName ? newName : "");
  }
  from.SetOwner(m_pChangesTrans);
  if (!from.RetrieveFast(&m_items, 1) || !from.RetrieveFast(&m_items, 0)) {
    CException::Throw(5, false, kPlaceFieldNoName, kMsgNoSuchName,
                      static_cast<const char*>(word.text), oldName ? oldName : "");
  }
  if (from.GetFoundIn() == m_pMasterTrans && m_pMasterTrans != m_pMainTrans) {
    // The format lives in the master file, which this corpus cannot write:
    // the renamed definition takes a copy of it along.
    CBContainer format(m_pChangesTrans);
    format.m_id = from.m_id;
    if (format.RetrieveFast(&m_items, 0) && format.GetFoundIn() == m_pMasterTrans &&
        format.m_hData.page != 0) {
      VHANDLE copy{};
      CReadWriteBlob::copyBlob(m_pMasterTrans, m_pChangesTrans, &copy, format.m_hData,
                               static_cast<VSTREAM_PARTITION>(format.m_partition),
                               static_cast<VSTREAM_PARTITION>(format.m_partition));
      format.m_hData = copy;
      format.SetOwner(m_pChangesTrans);
      format.Update(2);
    }
  }
  from.SetOwner(m_pChangesTrans);
  from.Remove(1);
  from.SetName(newName, language);
  from.m_class = fieldClass;
  from.Update(0);
  from.Add(1);
}

void CCorpus::_FieldDelete(const tagCRPID* id) {
  CACurrentCorpusItems current(&m_items);
  CBField field(m_pChangesTrans);
  field.m_id = *id;
  const uint16_t mode = kLockField;
  const CCorpusItem* locked = &field;
  LockDefinitions(&mode, &locked, 1);
  if (!field.RetrieveFast(&m_items, 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(kFieldClassField).text, id);
  }
  SCrpID containerId(*id);
  for (int i = 0; i < 2; ++i, containerId.Increment()) {
    CBContainer container(m_pChangesTrans);
    container.m_id = containerId;
    if (!container.RetrieveFast(&m_items, 0)) continue;
    // Only streams written here are freed; older ones belong to the parent.
    if (container.GetFoundIn() != m_pChangesTrans) container.m_hData = VHANDLE{};
    container.SetOwner(m_pChangesTrans);
    container.Remove(2);
  }
  field.SetOwner(m_pChangesTrans);
  field.Remove(2);
}
