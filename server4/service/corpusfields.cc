// Field definitions of a corpus: the text field, fields, highlighters and
// the group items, one item kind (CBField) told apart by class. Each
// definition owns the container at its id (its stored character format,
// present only when one was given) and the container at id + 1 (the set of
// records that hold it). Changes to existing definitions take item locks in
// the corpus lock file first and then read the definition again, so that
// what another user committed meanwhile is what gets changed.
#include <algorithm>
#include <cstring>
#include <memory>

#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/listwalk.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// Creates, edits, renames, deletes, looks up and lists definitions by filling the key members of a
// CBField and retrieving it by id (tree 0) or by class and name (tree 1). The writing methods lock
// through LockDefinitions, check or read again, and then store into the changes transaction, while
// lookups and listings go without those locks. A listing builds a start key, places a ListWalk
// subclass on it with SkipTo and hands the walk to RunListing together with the caller's callback.
// Term listings also share a SecurityFilter with their walk by pointer, so the filter has to be
// constructed before the walk and outlive it.
constexpr uint16_t kSchemaSpace = 2;
constexpr uint16_t kFieldIdCount = 2;  // the definition and its record set
// Counts the closing zero, so a name handed out has at most 127 characters. _FieldTermList also
// uses it for its working copy of a pattern.
constexpr unsigned kNameOutSize = 128;

// Raises code 5, message 4121 for a definition id, naming its kind by word.
[[noreturn]] void ThrowNoId(uint16_t place, const char* word, const tagCRPID* id) {
  CException::Throw(5, false, place, kMsgNoSuchDefinition, word, id->part[0], id->part[1],
                    id->part[2], id->part[3]);
}

using ClassWord = CCorpus::ClassWord;

// A definition bound to `transaction` with the id, class, name (null: the
// empty name), type and flags; its attribute 0.
void BuildField(CBField& field, CTransaction* transaction, const SCrpID& id, uint16_t fieldClass,
                const char* name, uint16_t type, uint16_t flags, LanguageInfo* language) {
  field.SetOwner(transaction);
  field.m_id = id;
  field.m_class = fieldClass;
  field.m_type = type;
  field.m_options = flags;
  // The attribute starts at zero; _FieldCreate puts the caller's value in just before it stores
  // the definition.
  field.m_picture = 0;
  field.SetName(name, language);
  // A null name leaves the display buffer as constructed. A longer name than the buffer holds is
  // cut, with the last byte kept for the zero.
  if (name) {
    const size_t n = std::min<size_t>(std::strlen(name), sizeof field.m_szDisplay - 1);
    std::memcpy(field.m_szDisplay, name, n);
    field.m_szDisplay[n] = 0;
  }
}

// Gives the id of the record set that belongs to a definition id. It increments a copy, so the
// caller's id stays as it was.
SCrpID Next(const tagCRPID& id) {
  SCrpID next(id);
  next.Increment();
  return next;
}

}  // namespace

// Classes without a case of their own, the plain field class among them, get the word for "field".
// If the resource string cannot be loaded the result is an empty string, so callers can put `out`
// into a message either way. A null or zero-sized buffer is left alone.
void CCorpusFields::GetFieldClassString(uint16_t fieldClass, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  unsigned word = kMsgWordField;
  switch (fieldClass) {
    case CCorpus::kFieldClassHighlighter:
      word = kMsgWordHighlighter;
      break;
    case CCorpus::kFieldClassDestination:
      word = kMsgWordDestination;
      break;
    case CCorpus::kFieldClassBookmark:
      word = kMsgWordBookmark;
      break;
    case CCorpus::kFieldClassGroup:
      word = kMsgWordGroup;
      break;
    default:
      break;
  }
  if (!TryGetLanguageResourceString(word, out, size)) out[0] = 0;
}

// Takes modes[i] on items[i] for each i in array order, all within one lock file scope that is
// committed at the end. The items need just the key members that their lock mode goes by, since
// callers lock before the full definition is read. Whatever a caller read before this call may be
// out of date afterwards and has to be retrieved again.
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
  // Comes after the locks are held, so that the caller's next retrieve does not answer from items
  // cached before another user's commit. It runs for memory transactions too.
  FlushCache(1);
}

// Settles the id first (the old master's or a fresh one), then locks the name, checks that it is
// free, and finally writes the containers and the definition in one sub-transaction. The name
// check has to follow the lock, or two users could both find the name free and both add it.
void CCorpusFields::_FieldCreate(const char* name, uint16_t fieldClass, uint16_t type,
                                 uint16_t flags, uint16_t attribute, const tagCRPID* /*preset*/,
                                 tagCRPID* idOut, const void* format, uint16_t formatLength) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  CBField field(corpus.GetChangesTransaction());
  bool inherited = false;
  if (CCorpus* old = corpus.GetOldMaster()) {
    // A copy keeps the ids of the corpus it was made from.
    CACurrentCorpusItems oldCurrent(old->GetItems());
    CBField there(old->GetChangesTransaction());
    // The empty id does no harm here: the first lookup goes by class and name, and the id is what
    // it is meant to find.
    BuildField(there, old->GetChangesTransaction(), SCrpID(), fieldClass, name, type, flags,
               old->GetLanguageInfo());
    // The name tree yields the id, and the id tree then reads the definition stored under it. If
    // either lookup fails, the definition is treated as new and gets an id of its own.
    if (there.RetrieveFast(old->GetItems(), 1) && there.RetrieveFast(old->GetItems(), 0)) {
      // Takes the old master's definition over with its id instead of building one from the
      // arguments. The owner and the found-in mark still refer to the other corpus after that, so
      // both are set anew.
      CCorpusItem::Copy(field, there, 0);
      field.SetOwner(corpus.GetChangesTransaction());
      field.SetFoundIn(nullptr);
      inherited = true;
    }
  }
  if (inherited) {
    CBField probe(corpus.GetChangesTransaction());
    probe.m_id = field.m_id;
    // Needed for an inherited id alone: it was handed out in another corpus, so a definition here
    // may already sit on it. Ids from GetNextUniqueID do not go through this check.
    if (probe.ExistsFast(corpus.GetItems(), 0)) {
      const ClassWord word(fieldClass);
      CException::Throw(4, false, kPlaceFieldIdTaken, kMsgIdTaken,
                        static_cast<const char*>(word.text), field.m_id.part[0], field.m_id.part[1],
                        field.m_id.part[2], field.m_id.part[3]);
    }
  } else {
    // Asks for two ids in one go, so that id + 1 is reserved for the record set. Asking for one
    // would let the next definition's id collide with this one's record set.
    BuildField(field, corpus.GetChangesTransaction(),
               corpus.Levels().GetNextUniqueID(kSchemaSpace, kFieldIdCount), fieldClass, name, type,
               flags, language);
  }

  const uint16_t mode = kLockFieldName;
  const CCorpusItem* locked = &field;
  corpus.LockDefinitions(&mode, &locked, 1);

  {
    CBField probe(corpus.GetChangesTransaction());
    probe.m_class = field.m_class;
    // Copies the finished sort key rather than converting the name again, so the check uses
    // exactly the key that will be added.
    std::memcpy(probe.m_szName, field.m_szName, sizeof probe.m_szName);
    if (probe.ExistsFast(corpus.GetItems(), 1)) {
      const ClassWord word(fieldClass);
      CException::Throw(4, false, kPlaceFieldNameTaken, kMsgNameExists,
                        static_cast<const char*>(word.text), name ? name : "");
    }
  }

  // Groups the two containers and the definition, so that a definition does not get committed here
  // without its record set.
  CASubTransaction level(corpus.GetChangesTransaction());
  const SCrpID id = field.m_id;
  const SCrpID records = Next(id);
  // The record set is created even though no record holds the field yet; it starts out empty.
  corpus.GetItems()->_SimpleContainerNew(&records, nullptr, 0, kPartTumblerSet);
  // Without a format there is no container at the id itself. _FieldEdit, and _FieldInfo when asked
  // for the format, then fail for this definition, because they expect that container to exist.
  if (format) {
    corpus.GetItems()->_SimpleContainerNew(&id, static_cast<const unsigned char*>(format),
                                           formatLength, kPartStyle);
  }
  field.m_picture = attribute;
  field.SetOwner(corpus.GetChangesTransaction());
  // Enters the definition in both trees at once, so that it can be found by id and by name.
  // _FieldRename passes 0 and 1 instead to treat the trees separately.
  field.Add(2);
  level.Commit();
  // Set after the commit, so a creation that raises leaves the caller's id untouched.
  if (idOut) *idOut = id;
}

// Needs a definition that was created with a format, since it overwrites the format container and
// does not create one. The definition is read after locking, so its type, flags and name are the
// current ones when it is written back.
void CCorpusFields::_FieldEdit(const tagCRPID* id, uint16_t attribute, const void* format,
                               uint16_t length) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBField field(corpus.GetChangesTransaction());
  field.m_id = *id;
  const uint16_t mode = kLockField;
  const CCorpusItem* locked = &field;
  corpus.LockDefinitions(&mode, &locked, 1);
  if (!field.RetrieveFast(corpus.GetItems(), 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(CCorpus::kFieldClassField).text, id);
  }
  // A definition found further up the transaction chain is first copied into the changes
  // transaction, because the update below has to find an entry there.
  if (field.GetFoundIn() != corpus.GetChangesTransaction())
    field.CopyToTransaction(corpus.GetChangesTransaction(), 2);
  field.SetOwner(corpus.GetChangesTransaction());
  // Written before the attribute is changed: when there is no format container this raises, and
  // the new attribute is not stored.
  corpus.GetItems()->_SimpleContainerWrite(id, static_cast<const unsigned char*>(format), length,
                                           kPartStyle);
  field.m_picture = attribute;
  field.Update(2);
}

// Reads without taking a lock. The simple values are stored before the format is read, so they are
// already filled in when a missing format container raises.
void CCorpusFields::_FieldInfo(const tagCRPID* id, uint16_t* typeOut, uint16_t* flagsOut,
                               uint16_t* attributeOut, void* formatOut, uint16_t length) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBField field(corpus.GetChangesTransaction());
  field.m_id = *id;
  if (!field.RetrieveFast(corpus.GetItems(), 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(CCorpus::kFieldClassField).text, id);
  }
  if (typeOut) *typeOut = field.m_type;
  if (flagsOut) *flagsOut = field.m_options;
  if (attributeOut) *attributeOut = field.m_picture;
  // The container is touched only on request, which lets callers query a definition that has no
  // format.
  if (formatOut) {
    corpus.GetItems()->_SimpleContainerRead(id, static_cast<unsigned char*>(formatOut), length);
  }
}

// Looks up by class and sort key, so the same name in another class is not found. When it returns
// 0, for want of a transaction or of a match, `idOut` is left unchanged.
int CCorpusFields::_FieldIDGet(const char* name, uint16_t fieldClass, tagCRPID* idOut) {
  CCorpus& corpus = GetCorpus();
  if (!corpus.GetChangesTransaction()) return 0;
  CACurrentCorpusItems current(corpus.GetItems());
  CBField field(corpus.GetChangesTransaction());
  field.m_class = fieldClass;
  field.SetName(name, corpus.GetLanguageInfo());
  if (!field.RetrieveFast(corpus.GetItems(), 1)) return 0;
  if (idOut) *idOut = field.m_id;
  return 1;
}

int CCorpusFields::_FieldNameGet(const tagCRPID* id, char* nameOut, uint16_t* classOut) {
  CCorpus& corpus = GetCorpus();
  if (!corpus.GetChangesTransaction()) return 0;
  CACurrentCorpusItems current(corpus.GetItems());
  CBField field(corpus.GetChangesTransaction());
  field.m_id = *id;
  if (!field.RetrieveFast(corpus.GetItems(), 0)) return 0;
  if (classOut) *classOut = field.m_class;
  if (nameOut) {
    const char* name = field.GetName(corpus.GetLanguageInfo());
    // Bounds the copy to the 128 bytes the caller provides: a name of 200 characters gives 127
    // characters and a zero at index 127.
    const size_t n = strnlen(name, kNameOutSize - 1);
    std::memcpy(nameOut, name, n);
    nameOut[n] = 0;
  }
  return 1;
}

// Moves a definition to a new name key while its id, and with it its containers, stays the same.
// Records that refer to the field by id are therefore not touched.
void CCorpusFields::_FieldRename(const char* oldName, uint16_t fieldClass, const char* newName) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  CBField from(corpus.GetChangesTransaction());
  CBField to(corpus.GetChangesTransaction());
  from.m_class = to.m_class = fieldClass;
  from.SetName(oldName, language);
  to.SetName(newName, language);
  const ClassWord word(fieldClass);
  // This first lookup serves to learn the id, which the lock on the definition needs. Its result
  // is not relied on further; the definition is read again under the locks.
  if (!from.RetrieveFast(corpus.GetItems(), 1)) {
    CException::Throw(5, false, kPlaceFieldNoName, kMsgNoSuchName,
                      static_cast<const char*>(word.text), oldName ? oldName : "");
  }
  // Locks the definition, its old name and its new name together, so that no other user can edit
  // it, or create or rename something to either name, in the meantime.
  const uint16_t modes[] = {kLockField, kLockFieldName, kLockFieldName};
  const CCorpusItem* locked[] = {&from, &from, &to};
  corpus.LockDefinitions(modes, locked, 3);

  // A name that only changes its capitals stays with its own definition.
  CBField taken(corpus.GetChangesTransaction());
  taken.m_class = fieldClass;
  std::memcpy(taken.m_szName, to.m_szName, sizeof taken.m_szName);
  // Finding the new name under the same id is allowed. That is the case when "Title" becomes
  // "TITLE" and both give the same sort key.
  if (taken.RetrieveFast(corpus.GetItems(), 1) && taken.m_id != from.m_id) {
    CException::Throw(4, false, kPlaceFieldRenameTaken, kMsgRenameTaken, oldName ? oldName : "",
                      newName ? newName : "");
  }
  from.SetOwner(corpus.GetChangesTransaction());
  // Another user may have renamed or deleted the definition before the locks were granted. The old
  // name must still lead to an id, and that id to a definition, or the rename ends here.
  if (!from.RetrieveFast(corpus.GetItems(), 1) || !from.RetrieveFast(corpus.GetItems(), 0)) {
    CException::Throw(5, false, kPlaceFieldNoName, kMsgNoSuchName,
                      static_cast<const char*>(word.text), oldName ? oldName : "");
  }
  if (from.GetFoundIn() == corpus.GetMasterTransaction() &&
      corpus.GetMasterTransaction() != corpus.GetMainTransaction()) {
    // The format lives in the master file, which this corpus cannot write:
    // the renamed definition takes a copy of it along.
    CBContainer format(corpus.GetChangesTransaction());
    // The format container has the same id as the definition. The record set at id + 1 is not
    // copied along.
    format.m_id = from.m_id;
    if (format.RetrieveFast(corpus.GetItems(), 0) &&
        format.GetFoundIn() == corpus.GetMasterTransaction() && format.m_hData.page != 0) {
      // Copies the stream into the changes transaction and swaps the handle, so the container
      // stored below refers to pages of this corpus's own file and not to the master's page
      // numbers.
      VHANDLE copy{};
      CReadWriteBlob::copyBlob(corpus.GetMasterTransaction(), corpus.GetChangesTransaction(), &copy,
                               format.m_hData, static_cast<VSTREAM_PARTITION>(format.m_partition),
                               static_cast<VSTREAM_PARTITION>(format.m_partition));
      format.m_hData = copy;
      format.SetOwner(corpus.GetChangesTransaction());
      format.Update(2);
    }
  }
  from.SetOwner(corpus.GetChangesTransaction());
  // The old name key has to be removed before SetName: tree 1 is ordered by class and name, and
  // once the key in `from` has changed the old entry could no longer be addressed. Then the entry
  // under the id is rewritten in tree 0 and the new key is added to tree 1.
  from.Remove(1);
  from.SetName(newName, language);
  from.m_class = fieldClass;
  from.Update(0);
  from.Add(1);
}

// Removes the containers first and the definition last. It opens no sub-transaction of its own, so
// a caller that wants all or nothing has to provide one.
void CCorpusFields::_FieldDelete(const tagCRPID* id) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBField field(corpus.GetChangesTransaction());
  field.m_id = *id;
  const uint16_t mode = kLockField;
  const CCorpusItem* locked = &field;
  corpus.LockDefinitions(&mode, &locked, 1);
  if (!field.RetrieveFast(corpus.GetItems(), 0)) {
    ThrowNoId(kPlaceFieldNoId, ClassWord(CCorpus::kFieldClassField).text, id);
  }
  SCrpID containerId(*id);
  // Visits the format container at the id, then the record set at id + 1. The id advances in the
  // loop header, so `continue` for a missing format still moves on to the record set.
  for (int i = 0; i < 2; ++i, containerId.Increment()) {
    CBContainer container(corpus.GetChangesTransaction());
    container.m_id = containerId;
    if (!container.RetrieveFast(corpus.GetItems(), 0)) continue;
    // Only streams written here are freed; older ones belong to the parent.
    if (container.GetFoundIn() != corpus.GetChangesTransaction()) container.m_hData = VHANDLE{};
    container.SetOwner(corpus.GetChangesTransaction());
    container.Remove(2);
  }
  field.SetOwner(corpus.GetChangesTransaction());
  field.Remove(2);
}

// --- Listings ----------------------------------------------------------------
//
// A listing walks one part of a key tree (the definitions of a class, the
// terms of a field) around a start entry: `before` matching entries ahead of
// it, then onwards in the listing direction while the callback asks for more.

namespace {

using namespace listing;

// Lists the definitions of one class over tree 1, where entries of a class lie next to each other
// in name order. The casts rely on the iterator having been created for CBField items.
class DefinitionWalk : public ListWalk {
 public:
  DefinitionWalk(CInfoItemMergeIterator* iterator, uint16_t fieldClass, LanguageInfo* language,
                 const tagNLMATCHPATTERN* pattern)
      : ListWalk(iterator), m_class(fieldClass), m_pLanguage(language), m_pPattern(pattern) {}

 protected:
  bool Belongs(CCorpusItem* item) override {
    return static_cast<CBField*>(item)->m_class == m_class;
  }
  Check Matches(CCorpusItem* item, bool forward) override {
    // Compares the sort key, not the display name, because the key is what the tree is ordered by
    // and what the pattern's bounds refer to.
    return MatchKey(m_pLanguage, static_cast<CBField*>(item)->m_szName, m_pPattern, forward);
  }
  void Render(CCorpusItem* item, char* out, size_t size) override {
    // Shows the name with its capitals, which the sort key does not keep.
    CopyText(static_cast<CBField*>(item)->GetName(m_pLanguage), out, size);
  }

 private:
  uint16_t m_class;
  LanguageInfo* m_pLanguage;
  // Null when no pattern was given. Otherwise it points to the caller's local pattern, which must
  // outlive the walk.
  const tagNLMATCHPATTERN* m_pPattern;
};

// The security set of a term listing: with a restriction, a term is listed
// only when one of its records lies inside the security set, so that the
// words of hidden records do not show.
class SecurityFilter {
 public:
  // A null set means the corpus has no restriction, and then each term passes.
  explicit SecurityFilter(CCorpus* corpus) : m_pCorpus(corpus), m_pSet(corpus->GetSecuritySet()) {}
  // Hands the set back also when a callback or a lookup raises and the listing is unwound.
  ~SecurityFilter() {
    if (m_pSet) m_pCorpus->ReleaseSecuritySet(m_pSet);
  }
  // A copy would release the same set a second time.
  SecurityFilter(const SecurityFilter&) = delete;
  SecurityFilter& operator=(const SecurityFilter&) = delete;

  // Intersects the term's records with the security set in the scratch transaction and asks
  // whether anything is left. With a security set {3, 7}, a term in records {7, 9} leaves {7} and
  // passes, while a term in {9} leaves nothing and is hidden. A term whose records cannot be
  // retrieved counts as hidden.
  bool Passes(CCorpusItem* term) {
    if (!m_pSet) return true;
    CTransaction* scratch = m_pCorpus->GetScratchTransaction();
    CASubTransaction level(scratch);
    // Declared before `both`, which works on this set, so that it is destroyed after it.
    std::unique_ptr<CSmartSet> records(RecordsOf(term));
    if (!records) return false;
    // The same security set serves every term of the listing, so it is rewound before each use.
    m_pSet->Reset();
    Set both;
    both.setRelease(1);
    both.Construct(scratch, 1, m_pSet, records.get());
    const bool any = both.Order() > 0;
    level.Commit();
    return any;
  }

 private:
  // The term's records merged over the transaction chain; null when the
  // term is not found again.
  CSmartSet* RecordsOf(CCorpusItem* term) {
    CTransaction* changes = m_pCorpus->GetChangesTransaction();
    CTransaction* scratch = m_pCorpus->GetScratchTransaction();
    // Works for all term kinds: copies the term's key into a probe of the same kind, clears where
    // it was found and retrieves it afresh from the changes transaction. The iterator's own item
    // stays unchanged. The caller owns the returned set.
    auto merged = [&](auto& probe) -> CSmartSet* {
      CCorpusItem::Copy(probe, *term, 0);
      probe.SetOwner(changes);
      probe.SetFoundIn(nullptr);
      return probe.Retrieve(0) ? probe.MergeSet(scratch) : nullptr;
    };
    switch (term->GetItemID()) {
      case 5: {
        CBDoubleTerm probe(changes);
        return merged(probe);
      }
      case 6: {
        CBLongTerm probe(changes);
        return merged(probe);
      }
      case 7: {
        CBUserTerm probe(changes);
        return merged(probe);
      }
      default: {
        CBTextTerm probe(changes);
        return merged(probe);
      }
    }
  }

  CCorpus* m_pCorpus;
  CSmartSet* m_pSet;
};

class TextTermWalk : public ListWalk {
 public:
  TextTermWalk(CInfoItemMergeIterator* iterator, const tagCRPID& field, LanguageInfo* language,
               const tagNLMATCHPATTERN* pattern, SecurityFilter* security)
      : ListWalk(iterator),
        m_field(field),
        m_pLanguage(language),
        m_pPattern(pattern),
        m_pSecurity(security) {}

 protected:
  bool Belongs(CCorpusItem* item) override {
    return static_cast<CBTextTerm*>(item)->m_fieldID == m_field;
  }
  Check Matches(CCorpusItem* item, bool forward) override {
    const Check c =
        MatchKey(m_pLanguage, static_cast<CBTextTerm*>(item)->m_szTerm, m_pPattern, forward);
    // The security test runs a set operation per term, so it is left for terms that match the
    // pattern. A hidden term becomes a skip, not a stop, because visible terms may follow; a stop
    // from MatchKey passes through unchanged.
    m_fHidden = c == Check::kMatch && !m_pSecurity->Passes(item);
    return m_fHidden ? Check::kSkip : c;
  }
  void Render(CCorpusItem* item, char* out, size_t size) override {
    // A term is stored as its sort key alone, so the text shown is converted back from the key.
    m_pLanguage->ConvertSortKeyToString(
        reinterpret_cast<const uint8_t*>(static_cast<CBTextTerm*>(item)->m_szTerm), out,
        static_cast<unsigned>(size), 1);
  }

 private:
  SCrpID m_field;
  LanguageInfo* m_pLanguage;
  const tagNLMATCHPATTERN* m_pPattern;
  SecurityFilter* m_pSecurity;

 public:
  // The last entry tested matched but lies outside the security set.
  bool m_fHidden = false;
};

// A value pattern: the 32-bit value split in three parts (bits 16-30, 8-15,
// 0-7: a date's year, month and day, a time's hours, minutes and seconds);
// a part the pattern leaves free is all ones when parsed.
struct ValuePattern {
  bool active = false;
  uint32_t value = 0;
  uint32_t mask = 0;
  int32_t lowest = 0;
  int32_t highest = 0;

  // Derives the comparison mask and the range that matches can fall in. Year 2024, any month, day
  // 5 is parsed as 0x07E8FF05: mask 0x7FFF00FF, value 0x07E80005, lowest 0x07E80005, highest
  // 0x07E8FF05. The range gives a walk its start and its end; the mask decides on the entries in
  // between.
  void Set(uint32_t parsed) {
    static const uint32_t kParts[] = {0x7FFF0000u, 0x0000FF00u, 0x000000FFu};
    active = true;
    mask = 0;
    uint32_t low = 0;
    uint32_t high = 0;
    for (uint32_t part : kParts) {
      if ((parsed & part) == part) {
        high |= part;
      } else {
        mask |= part;
        low |= parsed & part;
        high |= parsed & part;
      }
    }
    value = parsed & mask;
    lowest = static_cast<int32_t>(low);
    highest = static_cast<int32_t>(high & 0x7FFFFFFFu);
  }
  // With the pattern above, 0x07E80305 matches and 0x07E80306 does not, although both lie within
  // the range.
  bool Matches(uint32_t v) const { return (v & mask) == value; }
};

// The first 32 bits a value term is compared by.
uint32_t Leading32(CCorpusItem* item) {
  switch (item->GetItemID()) {
    case 6:
      return static_cast<uint32_t>(static_cast<CBLongTerm*>(item)->m_value);
    case 5: {
      const double v = static_cast<CBDoubleTerm*>(item)->m_value;
      // Values beyond the 32-bit range are clamped, since converting them would be undefined. The
      // negated comparison also catches a NaN. Values within the range lose their fraction: 12.9
      // gives 12.
      if (!(v > -2147483648.0)) return 0x80000000u;
      if (!(v < 2147483647.0)) return 0x7FFFFFFFu;
      return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    default: {
      const CInlineVariableObj& value = static_cast<CBUserTerm*>(item)->m_value;
      uint32_t v = 0;
      // Puts the first byte lowest and reads missing bytes as zero, so the two bytes 01 02 give
      // 0x0201.
      for (unsigned i = 0; i < 4 && i < value.m_length; ++i) {
        v |= static_cast<uint32_t>(value.Bytes()[i]) << (8 * i);
      }
      return v;
    }
  }
}

class ValueTermWalk : public ListWalk {
 public:
  ValueTermWalk(CInfoItemMergeIterator* iterator, const tagCRPID& field, uint16_t type,
                uint16_t picture, LanguageInfo* language, const ValuePattern& pattern,
                SecurityFilter* security)
      : ListWalk(iterator),
        m_field(field),
        m_type(type),
        m_picture(picture),
        m_pLanguage(language),
        m_pattern(pattern),
        m_pSecurity(security) {}

 protected:
  bool Belongs(CCorpusItem* item) override {
    const SCrpID* id = nullptr;
    // Each term kind has its own field id member, so the item id has to select the cast.
    switch (item->GetItemID()) {
      case 5:
        id = &static_cast<CBDoubleTerm*>(item)->m_fieldID;
        break;
      case 6:
        id = &static_cast<CBLongTerm*>(item)->m_fieldID;
        break;
      default:
        id = &static_cast<CBUserTerm*>(item)->m_fieldID;
        break;
    }
    return *id == m_field;
  }
  Check Matches(CCorpusItem* item, bool forward) override {
    const Check c = MatchesValue(item, forward);
    m_fHidden = c == Check::kMatch && !m_pSecurity->Passes(item);
    return m_fHidden ? Check::kSkip : c;
  }
  Check MatchesValue(CCorpusItem* item, bool forward) {
    if (!m_pattern.active) return Check::kMatch;
    const uint32_t v = Leading32(item);
    if (m_pattern.Matches(v)) return Check::kMatch;
    // Long and double terms are walked in value order, so once a value passes the range in the
    // walk's direction no later one can match: going forward with highest 0x07E8FF05, the value
    // 0x07E90101 stops the walk. User values are not ordered by this number, so they are skipped
    // and never stop it.
    if (item->GetItemID() != 7) {
      const auto s = static_cast<int32_t>(v);
      if (forward ? s > m_pattern.highest : s < m_pattern.lowest) return Check::kStop;
    }
    return Check::kSkip;
  }
  void Render(CCorpusItem* item, char* out, size_t size) override {
    // Leaves an empty string in place in case the rendering writes nothing.
    out[0] = 0;
    FIELDVALUE value{};
    switch (item->GetItemID()) {
      case 5:
        value.real = static_cast<CBDoubleTerm*>(item)->m_value;
        break;
      case 6:
        value.value = static_cast<CBLongTerm*>(item)->m_value;
        break;
      default: {
        // A value of the module's own type is shown as its bytes.
        const CInlineVariableObj& v = static_cast<CBUserTerm*>(item)->m_value;
        // Takes the smallest of the stored length, the room in `out` less its zero, and the
        // longest value a term can be given by a listing's start.
        const size_t n = std::min<size_t>({v.m_length, size - 1, kUserValueSize - 2});
        std::memcpy(out, v.Bytes(), n);
        out[n] = 0;
        return;
      }
    }
    m_pLanguage->RenderField(m_type, &value, m_picture, out, static_cast<unsigned>(size));
  }

 private:
  SCrpID m_field;
  uint16_t m_type;
  uint16_t m_picture;
  LanguageInfo* m_pLanguage;
  ValuePattern m_pattern;
  SecurityFilter* m_pSecurity;

 public:
  // The last entry tested matched but lies outside the security set.
  bool m_fHidden = false;
};

// A start term that the security set hides must read as one that does not
// exist: the walk moves on to the next term the caller may see, where a
// missing start term's walk lands.
template <typename Walk>
void PassHiddenStart(Walk& walk) {
  // Steps forward even when the listing itself runs backward. An entry that fails for another
  // reason, such as the pattern, ends the loop and is left for the listing to handle.
  while (walk.Valid()) {
    walk.Test(true);
    if (!walk.m_fHidden) return;
    walk.Step(true);
  }
}

// Sort keys, patterns and rendering all need the language module, so a listing gives up here
// before it touches a null pointer.
LanguageInfo* NeedLanguage(LanguageInfo* language) {
  if (language == nullptr) CException::Throw(1, false, kPlaceFieldListPattern, kMsgNotAvailable);
  return language;
}

}  // namespace

uint16_t CCorpusFields::_FieldList(const char* start, const char* pattern, uint16_t fieldClass,
                                   uint16_t before, int forward, FIELDLISTPROC callback,
                                   intptr_t user, char* errorBuffer) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = NeedLanguage(corpus.GetLanguageInfo());
  if (start == nullptr) start = "";
  tagNLMATCHPATTERN match;
  const bool patterned = HasPattern(pattern);
  // `match` is filled in just for a usable pattern; otherwise the walk gets null and lists the
  // whole class.
  if (patterned) MakePattern(language, pattern, start, &match, kPlaceFieldListPattern);

  CBField key(corpus.GetChangesTransaction());
  key.m_class = fieldClass;
  // Fills the key's name from the start text or the pattern, and tells whether the walk is to
  // approach the key from behind.
  const bool backward = SetStartName(key, start, forward != 0, patterned, match, language);
  DefinitionWalk walk(corpus.GetItems()->CreateIterator(CBField::ObjectID(), 1, 1, 0, kSeqFirst),
                      fieldClass, language, patterned ? &match : nullptr);
  walk.SkipTo(&key, backward);
  return RunListing(walk, *start != 0, before, forward != 0, callback, user, errorBuffer,
                    kPlaceFieldNothingListed);
}

uint16_t CCorpusFields::_TextFieldTermList(const tagCRPID* field, const char* start,
                                           const char* pattern, uint16_t before, int forward,
                                           FIELDLISTPROC callback, intptr_t user,
                                           char* errorBuffer) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = NeedLanguage(corpus.GetLanguageInfo());
  if (start == nullptr) start = "";
  tagNLMATCHPATTERN match;
  const bool patterned = HasPattern(pattern);
  if (patterned) MakePattern(language, pattern, start, &match, kPlaceFieldListPattern);

  CBTextTerm key(corpus.GetChangesTransaction());
  key.m_fieldID = *field;
  bool backward = false;
  // Chooses where to begin: at the start text, else at the pattern's lower or upper bound
  // according to direction, else at the highest key for a backward listing. A forward listing with
  // neither keeps the key as constructed, with just the field id set.
  if (*start) {
    language->ConvertStringToSortKey(start, static_cast<unsigned>(std::strlen(start)), 0,
                                     reinterpret_cast<uint8_t*>(key.m_szTerm), kNameKeySize,
                                     nullptr);
  } else if (patterned) {
    const uint8_t* bound = forward ? match.lowKey : match.highKey;
    const unsigned length = forward ? match.lowLength : match.highLength;
    // A bound longer than the key buffer is cut to leave room for the closing zero.
    std::memcpy(key.m_szTerm, bound, std::min<unsigned>(length, kNameKeySize - 1));
    key.m_szTerm[std::min<unsigned>(length, kNameKeySize - 1)] = 0;
    backward = !forward;
  } else if (!forward) {
    SetHighestKey(key.m_szTerm);
    backward = true;
  }
  SecurityFilter security(&corpus);
  TextTermWalk walk(corpus.GetItems()->CreateIterator(CBTextTerm::ObjectID(), 0, 0, 0, kSeqFirst),
                    *field, language, patterned ? &match : nullptr, &security);
  walk.SkipTo(&key, backward);
  // Without a start text there is no need for this, because the listing skips hidden terms by
  // itself.
  if (*start) PassHiddenStart(walk);
  return RunListing(walk, *start != 0, before, forward != 0, callback, user, errorBuffer,
                    kPlaceFieldNothingListed);
}

uint16_t CCorpusFields::_FieldTermList(const tagCRPID* field, const char* start,
                                       const char* pattern, uint16_t before, int forward,
                                       uint16_t type, uint16_t picture, FIELDLISTPROC callback,
                                       intptr_t user, char* errorBuffer) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = NeedLanguage(corpus.GetLanguageInfo());
  if (start == nullptr) start = "";
  // Dates and times are stored as long terms, so they share the long item kind; types not named
  // here use the user kind.
  const uint16_t kind = type == kFieldDouble ? CBDoubleTerm::ObjectID()
                        : (type == kFieldLong || type == kFieldDate || type == kFieldTime)
                            ? CBLongTerm::ObjectID()
                            : CBUserTerm::ObjectID();

  // A value of the field's type from a text; code 1, message 1004 when the
  // text holds none.
  auto parse = [&](const char* text, FIELDVALUE* value) {
    uint16_t skipped = 0;
    uint16_t length = 0;
    *value = FIELDVALUE{};
    const int16_t failed = language->ParseField(
        type, text, static_cast<unsigned>(std::strlen(text)), 0, value, &skipped, &length);
    // A conversion that succeeds but consumes no characters is refused too, so a text without a
    // value does not pass as zero.
    if (failed || length == 0) {
      CException::Throw(1, false, kPlaceFieldListPattern, kMsgInvalidHandle);
    }
  };

  ValuePattern valuePattern;
  // Patterns work on the 32-bit form of a value, so for fields of the user kind the pattern is not
  // applied.
  if (HasPattern(pattern) && kind != CBUserTerm::ObjectID()) {
    char text[kNameOutSize];
    CopyText(pattern, text, sizeof text);
    // A pattern of nothing but runs lets every value through.
    if (std::strspn(text, "*") != std::strlen(text)) {
      // Works on the local copy, because the wildcards are replaced in place and the caller's
      // pattern is const.
      LanguageInfo::TranslateWildcardsToTokens(text, static_cast<unsigned>(std::strlen(text)));
      FIELDVALUE parsed;
      parse(text, &parsed);
      // A double is cut to its whole part, the same form in which Leading32 delivers stored
      // doubles for the comparison.
      valuePattern.Set(kind == CBDoubleTerm::ObjectID()
                           ? static_cast<uint32_t>(static_cast<int32_t>(parsed.real))
                           : static_cast<uint32_t>(parsed.value));
    }
  }

  FIELDVALUE from{};
  const bool hasStart = *start != 0;
  if (hasStart && kind != CBUserTerm::ObjectID()) {
    parse(start, &from);
    const uint32_t v = kind == CBDoubleTerm::ObjectID()
                           ? static_cast<uint32_t>(static_cast<int32_t>(from.real))
                           : static_cast<uint32_t>(from.value);
    // A start value that the pattern itself excludes is refused with the same error as a text that
    // holds no value.
    if (valuePattern.active && !valuePattern.Matches(v)) {
      CException::Throw(1, false, kPlaceFieldListPattern, kMsgInvalidHandle);
    }
  }

  // With a start value the walk approaches it the same way in both directions; approaching from
  // behind is for a backward listing that begins at an upper end.
  const bool backward = !hasStart && !forward;
  // All three keys are constructed, but one is filled and reached through `key`. They stand at
  // function level so that the pointer is still valid at SkipTo.
  CBLongTerm longKey(corpus.GetChangesTransaction());
  CBDoubleTerm doubleKey(corpus.GetChangesTransaction());
  CBUserTerm userKey(corpus.GetChangesTransaction());
  const CCompressible* key = nullptr;
  if (kind == CBLongTerm::ObjectID()) {
    longKey.m_fieldID = *field;
    if (hasStart) {
      longKey.m_value = from.value;
    } else if (valuePattern.active) {
      longKey.m_value = forward ? valuePattern.lowest : valuePattern.highest;
    } else {
      longKey.m_value = forward ? INT32_MIN : INT32_MAX;
    }
    key = &longKey;
  } else if (kind == CBDoubleTerm::ObjectID()) {
    doubleKey.m_fieldID = *field;
    if (hasStart) {
      doubleKey.m_value = from.real;
    } else if (valuePattern.active) {
      // Stored doubles match by their whole part, so with highest 5 a value of 5.75 still matches
      // yet sorts after 5.0. Starting backward from 6.0 takes such values in.
      doubleKey.m_value = forward ? valuePattern.lowest : valuePattern.highest + 1.0;
    } else {
      doubleKey.m_value = forward ? -1.7976931348623e+308 : 1.7976931348623e+308;
    }
    key = &doubleKey;
  } else {
    userKey.m_fieldID = *field;
    if (hasStart) {
      // A user value has no text form to parse, so the bytes of the start text are the key, cut to
      // what the value can hold.
      const size_t n = std::min<size_t>(std::strlen(start), kUserValueSize - 2);
      userKey.m_value.m_length = static_cast<uint16_t>(n);
      std::memcpy(userKey.m_value.Bytes(), start, n);
    } else if (forward) {
      userKey.m_value.SetNull();
    } else {
      // A value of full length with all bytes 0xFF serves as the upper end from which a backward
      // listing begins.
      userKey.m_value.m_length = kUserValueSize - 2;
      std::memset(userKey.m_value.Bytes(), 0xFF, kUserValueSize - 2);
    }
    key = &userKey;
  }
  SecurityFilter security(&corpus);
  ValueTermWalk walk(corpus.GetItems()->CreateIterator(kind, 0, 0, 0, kSeqFirst), *field, type,
                     picture, language, valuePattern, &security);
  walk.SkipTo(key, backward);
  if (hasStart) PassHiddenStart(walk);
  return RunListing(walk, hasStart, before, forward != 0, callback, user, errorBuffer,
                    kPlaceFieldNothingListed);
}
