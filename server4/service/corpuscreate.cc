// Creating a corpus: a new one, a shadow over an open corpus, a copy of one,
// and the empty target of a whole-corpus copy; what every new corpus holds
// from the start; the copy of a corpus registry.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/rankoptions.h"
#include "server4/service/commitstamp.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/passphrase.h"
#include "server4/service/textfield.h"
#include "server4/service/username.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/registry.h"
#include "server4/objects/objecterrors.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// Registry entry in which a corpus keeps its link text; shadows and copies read theirs from the
// source's entry.
const char kLanguageIdName[] = "plid";
constexpr uint16_t kLinkTextSize = 128;
constexpr uint16_t kSchemaSpace = 2;
constexpr uint16_t kRootLevelWord = 8195;
constexpr uint16_t kWordLevel = 8192;
// Stream that holds the handle of an empty tumbler-set blob. CreateRoot stores a real blob there,
// while a shadow and the target of CreateCopy get the null handle.
constexpr YELLOW_STREAM kStreamEmptyBlob = 3;
// The text field's own flags, and the create flags that add to them.
constexpr uint16_t kTextFieldFlags = 5;
constexpr uint16_t kTextFlag16 = 16;
constexpr uint16_t kTextFlag32 = 32;

// Makes another corpus the task's current context while the scope lasts,
// through a handle of its own: items made meanwhile bind to that corpus.
class CATemporaryContext {
 public:
  // The old context is saved before anything else and the global is switched only once the handle
  // is registered, so a failed registration throws with the current context unchanged.
  explicit CATemporaryContext(CCorpus* corpus)
      : m_saved(g_hCurrentContext), m_handle(SessionHandle(corpus->GetSession(), nullptr), corpus) {
    if (!CHandleTable::Register(&m_handle, HandleKind::kCorpus)) {
      CException::Throw(1, false, kPlaceCreateMemory, kMsgOutOfMemory);
    }
    g_hCurrentContext = &m_handle;
  }
  // Restores the old context before the handle is unregistered, so the global never names a handle
  // the table no longer knows.
  ~CATemporaryContext() {
    g_hCurrentContext = m_saved;
    CHandleTable::Unregister(&m_handle);
  }
  // Not copyable: a second object would restore the context and unregister a second time.
  CATemporaryContext(const CATemporaryContext&) = delete;
  CATemporaryContext& operator=(const CATemporaryContext&) = delete;

 private:
  void* m_saved;
  CorpusHandle m_handle;
};

// Maps a requested compression to one of the three stored levels: 0 and 2 stay as they are,
// everything else becomes 1, so a request of 7 is stored as 1.
uint16_t StoredCompression(uint16_t asked) { return asked == 0 || asked == 2 ? asked : 1; }

void ThrowNoMemory() { CException::Throw(1, false, kPlaceCreateMemory, kMsgOutOfMemory); }

}  // namespace

// Checks the flags against the source, makes the page file, puts the main transaction on it,
// writes the settings each new corpus has, and ends in CreateShadowSchema or CreateRoot. A null
// source means a plain new corpus; null options mean the defaults below. Members for the
// transaction and view are set only after the transaction is constructed, so the earlier failure
// paths release local pointers themselves.
void CCorpus::Create(const char* path, CCorpus* source, const tagCRPCREATEOPTIONSA* options) {
  tagCRPCREATEOPTIONSA defaults{};
  defaults.size = sizeof defaults;
  defaults.flags = SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS;
  const tagCRPCREATEOPTIONSA& o = options ? *options : defaults;
  uint32_t flags = o.flags;
  const bool shadow = (flags & SRV_CREATE_SHADOW) != 0;
  const bool copy = (flags & SRV_CREATE_COPY) != 0;
  if (source) {
    // A source that is itself still being created is refused before its contents are read.
    if (source->GetAccess() >= kAccessCreating) {
      CException::Throw(1, false, kPlaceCreateSourceBeingMade, kMsgSourceBeingMade,
                        source->GetUCL());
    }
    // With a source exactly one of the two flags must be set: both or neither makes the values
    // equal and throws. Without a source neither is allowed.
    if (shadow == copy) CException::Throw(1, false, kPlaceCreateFlags, kMsgBadCreateFlags);
  } else if (shadow || copy) {
    CException::Throw(1, false, kPlaceCreateFlags, kMsgBadCreateFlags);
  }
  // A shadow sees everything its master holds: of a corpus whose user sees
  // only part of it, only with the full-access right.
  if (shadow && !source->HasFullAccess()) {
    const char* query = static_cast<const char*>(source->GetSessionRights().name);
    // The refusal needs a non-empty name in the session rights; a source opened without a name
    // passes even when HasFullAccess is false.
    if (query && *query) {
      CException::Throw(1, false, kPlaceShadowRestricted, kMsgNoFullAccess);
    }
  }
  if (copy) {
    tagCRPID text{};
    uint16_t attribute = 0;
    {
      // The lookup of the text field must run in the source's context; the inner scope gives the
      // caller's context back before the new file is made.
      CATemporaryContext context(source);
      if (!source->_FieldIDGet(kTextFieldName, kFieldClassText, &text)) {
        CException::Throw(1, false, kPlaceCreateFlags, kMsgBadCreateFlags);
      }
      source->_FieldInfo(&text, nullptr, nullptr, &attribute, nullptr, 0);
    }
    // A copy ignores the caller's text flags and takes them from the source's text field. An
    // attribute of 21 (5 + 16) sets the first flag and clears the second, and CreateRoot then
    // arrives at 21 again.
    flags &= ~uint32_t{SRV_CREATE_TEXTFLAG16 | SRV_CREATE_TEXTFLAG32};
    if (attribute & kTextFlag16) flags |= SRV_CREATE_TEXTFLAG16;
    if (attribute & kTextFlag32) flags |= SRV_CREATE_TEXTFLAG32;
  }
  SetUCL(path);

  const CPassPhraseCopy phrase(o.passPhrase, sizeof o.passPhrase);
  ENCRYPTIONINFO encryption;
  char linkText[kLinkTextSize] = {};
  CPageFileView* sourceView = nullptr;
  if (source) {
    CPageFileView* main = source->GetMainView();
    // The source must have a main view that is not a replica; the message word is looked up only
    // for this error.
    if (!main || main->IsReplica()) {
      char word[64] = {};
      TryGetLanguageResourceString(kMsgWordShadowOrCopy, word, sizeof word);
      CException::Throw(1, false, kPlaceCreateSourceReplica, kMsgReplica, word);
    }
    if (!CTransactionRegistry(source->GetMainTransaction())
             .RegistryStringRetrieve(kLanguageIdName, linkText, sizeof linkText, 0)) {
      CException::Throw(1, false, kPlaceCreateParentLink, kMsgNoLanguageModule, source->GetUCL());
    }
    if (shadow) {
      // The shadow gets a read-only connection of its own to the master's file rather than
      // borrowing the source's view. Until the master transaction is built on it, the failure
      // paths below must disconnect it.
      sourceView = CPageFileView::Connect(main->GetPath(), kPfFileTypeCorpus, kCrpOpenReadOnly, 1,
                                          nullptr, nullptr, nullptr);
    }
  } else {
    std::memcpy(linkText, o.parentLinkId, sizeof o.parentLinkId);
    // The option bytes need not end in a zero, so the last byte is forced to one.
    linkText[kLinkTextSize - 1] = 0;
  }
  // A shadow takes neither encryption mode nor pass phrase from the options. For the others, modes
  // 1 to 3 need a phrase; any other mode goes on without one.
  if (!shadow) {
    if (o.encryption >= 1 && o.encryption <= 3 && phrase.Empty()) {
      CException::Throw(1, false, kPlaceCreateNoPassPhrase, kMsgNoPassPhrase);
    }
    encryption.mode = o.encryption;
    encryption.passPhrase = phrase.Text();
  }

  CPageFileView* view = nullptr;
  try {
    // A scratch transaction that already exists is kept, so its subtransaction is started only
    // when it is made here.
    if (!m_pScratchTrans) {
      m_pScratchTrans = new CMemTransaction(nullptr);
      if (!m_pScratchTrans) ThrowNoMemory();
      m_pScratchTrans->StartSubTransaction();
    }
    GetUserNameForPath(path, m_userName, sizeof m_userName);
    // A copy is of its source's family from the start: the family id seeds
    // the check values of the header and of every page.
    CPageFileView* parent = shadow ? sourceView : copy ? source->GetMainView() : nullptr;
    view = CPageFileView::Create(path, shadow ? kPfFileTypeShadow : kPfFileTypeCorpus, "",
                                 linkText, parent, &m_locale, &m_sessionRights, &encryption);
  } catch (...) {
    if (sourceView) sourceView->Disconnect(kCrpOpenReadOnly);
    throw;
  }
  m_rights = m_sessionRights.rights;
  // Below shared access the transaction is constructed with 1 instead of 0, so it follows the
  // access the view really got, not the one asked for.
  const bool writeable = view->GetAccess() >= kAccessShared;

  auto* main = new CPageFileTransaction;
  if (!main) {
    view->Disconnect(kCrpOpenCreate);
    if (sourceView) sourceView->Disconnect(kCrpOpenReadOnly);
    ThrowNoMemory();
  }
  try {
    main->Construct(view, m_pScratchTrans, m_userName, writeable ? 0 : 1, kCrpOpenCreate, 0);
  } catch (...) {
    // Must be read before Disconnect. An access of kCrpOpenCreate shows that the transaction has
    // taken the view over and lets it go itself; otherwise the view is disconnected here, so it is
    // released once in either case.
    const bool held = main->GetAccess() == kCrpOpenCreate;
    main->Disconnect();
    delete main;
    if (!held) view->Disconnect(kCrpOpenCreate);
    if (sourceView) sourceView->Disconnect(kCrpOpenReadOnly);
    throw;
  }
  m_pMainTrans = main;
  m_pMainView = view;
  if (shadow) {
    auto* master = new CPageFileTransaction;
    if (!master) {
      sourceView->Disconnect(kCrpOpenReadOnly);
      ThrowNoMemory();
    }
    try {
      master->Construct(sourceView, m_pScratchTrans, m_userName, 1, kAccessReadOnly, 0);
    } catch (...) {
      master->Disconnect();
      delete master;
      throw;
    }
    // The new file has no schema yet; CreateShadowSchema can find the root level and text field
    // only because this parent is set first.
    main->SetParent(master);
  }
  main->StartSubTransaction();
  AttachMainTransaction(main, false);
  m_version = 1024;
  SetTitle(path);
  _OpenLog();

  // The member and its registry entry are written together and must stay equal; the same goes for
  // the compression level below.
  m_maxTumbler = 1;
  CTransactionRegistry(main).RegistryLongSave("_MaxTumbler", 1);
  m_compressionLevel = StoredCompression(o.compression);
  CTransactionRegistry(main).RegistryLongSave("__Compression", m_compressionLevel);
  m_fIndexHeadings = (flags & SRV_CREATE_HEADINGS) ? 1 : 0;
  // The entry is written only when headings are indexed; otherwise this step leaves none, rather
  // than storing a "0".
  if (m_fIndexHeadings) CTransactionRegistry(main).RegistryStringSave("_Heading", "1");
  CRankOptions().WriteOptions(main);

  if (shadow) {
    CreateShadowSchema(source);
  } else {
    CreateRoot(o, copy ? source : nullptr, flags);
  }
  m_defaultPartition = tagCRPID{};
}

// Reads the root level and the text field through the master transaction and writes them into the
// shadow's own, so both exist there with the master's definitions. It relies on Create having set
// the parent transaction.
void CCorpus::CreateShadowSchema(CCorpus* /*source*/) {
  CTransaction* main = m_pMainTrans;
  // The master's root level and text field, as this corpus's chain sees
  // them through the master transaction, copied into the shadow.
  CBLevel root(m_pMainTrans);
  // The zero id stands for the root level, here as in CreateRoot.
  root.Construct(m_pMainTrans, SCrpID{}, nullptr, nullptr);
  if (!root.Retrieve(0)) {
    char word[32] = {};
    TryGetLanguageResourceString(kWordLevel, word, sizeof word);
    CException::Throw(5, false, kPlaceCreateRootLevel, kMsgNoSuchDefinition, word, 0u, 0u, 0u, 0u);
  }
  root.CopyToTransaction(main, 0);
  tagCRPID text{};
  // A master without a text field cannot be shadowed: the lookup failing means the corpus is not
  // well formed.
  if (!_FieldIDGet(kTextFieldName, kFieldClassText, &text)) {
    CException::Throw(1, false, kPlaceOpenTextField, kMsgNotWellFormed);
  }
  CBField field(m_pMainTrans);
  field.m_id = text;
  if (field.Retrieve(0)) field.CopyToTransaction(main, 2);
  m_textId = text;
  SCrpID records{};
  // The id starts at zero and is incremented before use, so the record set gets the first id after
  // zero, as the first set in CreateRoot does.
  records.Increment();
  m_items._SimpleContainerNew(&records, nullptr, 0, kPartTumblerSet);
  main->SetStream(kStreamEmptyBlob, g_vhNull);
  char stamp[128];
  FormatCommitStamp(stamp, sizeof stamp);
  CTransactionRegistry(main).RegistryStringSave(g_szRevisionDate, stamp);
}

// Builds the schema from nothing: root level, its containers, the empty blob and the text field.
// For a copy it first opens the source's file again as the old master and, once the schema stands,
// brings over the registry and the counters.
void CCorpus::CreateRoot(const tagCRPCREATEOPTIONSA& o, CCorpus* source, uint32_t flags) {
  CTransaction* main = m_pMainTrans;
  if (source) {
    tagHEAP* heap = HpCreate(0, 0);
    if (!heap) ThrowNoMemory();
    auto* old = new CCorpus(m_pSession, heap, 0);
    if (!old) {
      // Until the corpus object exists nothing else knows the heap, so it is destroyed here.
      HpDestroy(heap);
      ThrowNoMemory();
    }
    // Handed over before Open, so the object is already held by this corpus if opening throws.
    SetOldMaster(old);
    old->SetQueryLayer(m_pQueryLayer);
    tagCRPOPENOPTIONSA open{};
    open.size = sizeof open;
    old->Open(source->GetMainView()->GetPath(), &open, nullptr, 0);
  }

  // Called for its effect alone: it draws two ids from the schema space before the level and the
  // field are created.
  GetNextUniqueID(kSchemaSpace, 2);
  // The root level's style block, and its record sets (its records, and
  // the headings that end its ranges), which the level sets read.
  const tagCRPID root{};
  m_items._SimpleContainerNew(&root, nullptr, 0, kPartStyle);
  SCrpID sets{};
  for (int i = 0; i < 2; ++i) {
    // Counting up before use gives the two sets the first and second ids after zero; zero itself
    // is the root's style block.
    sets.Increment();
    m_items._SimpleContainerNew(&sets, nullptr, 0, kPartTumblerSet);
  }
  CTumbler position;
  position.SetMax();
  char name[64] = {};
  TryGetLanguageResourceString(kRootLevelWord, name, sizeof name);
  CBLevel::Create(main, SCrpID{}, &position, name);
  _LevelWriteRootFormats(&root);

  CReadWriteBlob empty;
  empty.Construct(main, kPartTumblerSet);
  // Nothing is written before the flush: the blob is stored empty so that it has a handle to put
  // in the stream.
  empty.Flush();
  main->SetStream(kStreamEmptyBlob, empty.getHandle());

  // Starts from 5 and adds the chosen bits: the default options give 5 + 16 = 21, both flags give
  // 53.
  uint16_t textFlags = kTextFieldFlags;
  if (flags & SRV_CREATE_TEXTFLAG16) textFlags |= kTextFlag16;
  if (flags & SRV_CREATE_TEXTFLAG32) textFlags |= kTextFlag32;
  tagCRPID text{};
  _FieldCreate(kTextFieldName, kFieldClassText, 1, textFlags, 0, nullptr, &text, nullptr, 0);
  m_textId = text;

  char stamp[128];
  FormatCommitStamp(stamp, sizeof stamp);
  CTransactionRegistry(main).RegistryStringSave(g_szRevisionDate, stamp);

  if (source) {
    CCorpus* old = GetOldMaster();
    _CopyRegistry(old, this, nullptr);
    // The copy keeps the compression it was asked for, whatever the
    // registry copy brought.
    CTransactionRegistry(main).RegistryLongSave("__Compression", StoredCompression(o.compression));
    // Runs last, so the source's counters replace whatever the steps above used up.
    TakeOverCounters(old);
  }
}

// Makes this corpus continue the source's numbering: new ids start where the source's next ones
// would, clear of those it has handed out. It also takes the file id and a version one higher, so
// 1030 becomes 1031. The main transaction and view must be in place, and the transaction must be a
// page-file one, as the cast does not check.
void CCorpus::TakeOverCounters(CCorpus* source) {
  CPageFileView* from = source->GetMainView();
  for (UNIQUE_ID_SPACE space = 1; space <= 3; ++space) {
    // Peeking reads the next id without drawing it, so the source's counters do not move.
    const SCrpID next = from->PeekNextUniqueID(space);
    SetNextUniqueID(space, &next);
  }
  static_cast<CPageFileTransaction*>(m_pMainTrans)
      ->SetVersion(source->GetMainTransaction()->GetVersion() + 1);
  unsigned char id[kPfIdSize];
  from->GetID(id);
  m_pMainView->SetID(id);
}

// Makes just the file, its transaction and the counters; unlike Create it writes no root level,
// text field or registry entries. The source must be open with a main transaction and a main view,
// which are used without a check.
void CCorpus::CreateCopy(CCorpus* source, const char* path, int newEncryption,
                         uint16_t encryptionKind, const char* passPhrase) {
  SetUCL(path);
  char linkText[kLinkTextSize] = {};
  if (!CTransactionRegistry(source->GetMainTransaction())
           .RegistryStringRetrieve(kLanguageIdName, linkText, sizeof linkText, 0)) {
    CException::Throw(1, false, kPlaceCopyParentLink, kMsgNoLanguageModule, "");
  }
  if (!m_pScratchTrans) {
    m_pScratchTrans = new CMemTransaction(nullptr);
    if (!m_pScratchTrans) ThrowNoMemory();
    m_pScratchTrans->StartSubTransaction();
  }
  GetUserNameForPath(path, m_userName, sizeof m_userName);

  const CPassPhraseCopy phrase(passPhrase, SRV_PASSPHRASE_SIZE);
  ENCRYPTIONINFO encryption;
  // The source's pass-phrase block goes with the scope, also when the
  // file cannot be made.
  struct CAWipePassBlk {
    tagCRPSECURE_PASSBLK& block;
    ~CAWipePassBlk() { block.Wipe(); }
  } wipe{encryption.parentPassBlk};
  CPageFileView* from = source->GetMainView();
  // Zero keeps the source's protection: its header security data is copied and the phrase passed
  // in is not used. Otherwise the copy gets its own mode, with the same rule as in Create that
  // modes 1 to 3 need a phrase.
  if (newEncryption == 0) {
    from->CopyCrpSecureCrpHdrData(&encryption);
    encryption.parentRelation = 1;
    encryption.inheritMode = 1;
  } else {
    if (encryptionKind >= 1 && encryptionKind <= 3 && phrase.Empty()) {
      CException::Throw(1, false, kPlaceCopyNoPassPhrase, kMsgNoPassPhrase);
    }
    encryption.mode = encryptionKind;
    encryption.passPhrase = phrase.Text();
  }
  CPageFileView* view = CPageFileView::Create(path, kPfFileTypeCorpus, "", linkText, from,
                                              &m_locale, &m_sessionRights, &encryption);
  m_rights = m_sessionRights.rights;
  const bool writeable = view->GetAccess() >= kAccessShared;
  auto* main = new CPageFileTransaction;
  if (!main) {
    view->Disconnect(kCrpOpenCreate);
    ThrowNoMemory();
  }
  try {
    main->Construct(view, m_pScratchTrans, m_userName, writeable ? 0 : 1, kCrpOpenCreate, 0);
  } catch (...) {
    // As in Create, the access read before Disconnect tells whether the transaction or this
    // handler must release the view.
    const bool held = main->GetAccess() == kCrpOpenCreate;
    main->Disconnect();
    delete main;
    if (!held) view->Disconnect(kCrpOpenCreate);
    throw;
  }
  m_pMainTrans = main;
  m_pMainView = view;
  main->StartSubTransaction();
  AttachMainTransaction(main, false);
  main->SetStream(kStreamEmptyBlob, g_vhNull);
  // Needs m_pMainTrans and m_pMainView, so it comes after both are set.
  TakeOverCounters(source);
}

// Walks the source's registry entries and saves each under the same name in the destination, by
// the kind of its value. Null params mean default progress settings and no compression entry
// written here, which leaves that to the caller.
void CCorpus::_CopyRegistry(CCorpus* source, CCorpus* destination, OptimizeParam* params) {
  OptimizeParam none;
  OptimizeParam& p = params ? *params : none;
  constexpr char kTag[] = "OPT-RG";
  constexpr int kStage = 1;
  CTransaction* from = source->GetMainTransaction();
  CTransaction* to = destination->GetMainTransaction();
  _Status(kTag, _GetPercentDone(p.progressRow, kStage, 0), p, 0);
  // The iterator is given no corpus, so the context must name the source until the loop ends.
  CATemporaryContext context(source);
  for (TCorpusItemIterator<CBRegistryEntry> it(0, 0, 0, kSeqFirst);
       CBRegistryEntry* entry = it.Current(); ++it) {
    const uint16_t status = entry->GetObjectStatusWord();
    // Entries in any other state are not carried over.
    if (status != kStatusLive && status != kStatusWritten) continue;
    char name[kRegistryNameSize];
    std::memcpy(name, entry->m_szName, sizeof name);
    // The stored name may fill its whole field, so the local copy is always ended.
    name[sizeof name - 1] = 0;
    // Half is reported for each entry, whatever its place in the walk; only the start and the end
    // give 0 and 1.
    _Status(kTag, _GetPercentDone(p.progressRow, kStage, 0.5), p, 1);
    // The level describes how the destination stores its own data, so the source's must not
    // overwrite it. The comparison ignores case.
    if (strcasecmp(name, "__Compression") == 0) continue;
    switch (entry->m_value.m_kind & kElementKindMask) {
      case kRegistryNumber: {
        uint32_t value = 0;
        // The number is fetched again by name, and nothing is saved if that lookup fails.
        if (CTransactionRegistry(from).RegistryLongRetrieve(name, &value, 1))
          CTransactionRegistry(to).RegistryLongSave(name, value);
        break;
      }
      case kRegistryBytes: {
        const auto* bytes = reinterpret_cast<const CInlineVariableObj*>(entry->m_value.m_value);
        CTransactionRegistry(to).RegistryBinarySave(name, bytes->Bytes(), bytes->m_length);
        break;
      }
      case kRegistryBlob: {
        VHANDLE handle;
        // The value field is raw bytes, so the handle is copied out rather than read through a
        // cast pointer.
        std::memcpy(&handle, entry->m_value.m_value, sizeof handle);
        VHANDLE copied = g_vhNull;
        // A handle belongs to the transaction that holds the blob, so the contents are copied and
        // the new handle is saved. The blob is read from the transaction the entry was found in,
        // or the source's main one if none is recorded.
        CReadWriteBlob::copyBlob(entry->GetFoundIn() ? entry->GetFoundIn() : from, to, &copied,
                                 handle, kPartRegistry, kPartRegistry);
        CTransactionRegistry(to).RegistryVHandleSave(name, copied);
        break;
      }
      // Values of other kinds are passed over without an error.
      default:
        break;
    }
  }
  // An optimized copy holds its new level whether or not the source had
  // the value.
  if (params) CTransactionRegistry(to).RegistryLongSave("__Compression", p.newLevel);
  _Status(kTag, _GetPercentDone(p.progressRow, kStage, 1), p, 2);
}
