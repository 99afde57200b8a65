// Opening a corpus: the view of the corpus file and its main transaction,
// the master files of a shadow found with the caller's help, the rest of the
// chain, and the settings the corpus registry holds.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "server4/storage/items/registry.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/passphrase.h"
#include "server4/service/textfield.h"
#include "server4/service/username.h"
#include "server4/storage/page/pfcipher.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/exception.h"

namespace {

// How often the master of one level is looked for before the search is
// given up, whatever the caller answers.
constexpr uint16_t kMaxMasterAttempts = 64;

// A master is only ever a regular file (a link to one is followed): a
// device, a pipe or a folder at a recorded or offered path is not opened.
bool IsRegularFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

CPageFileView* ConnectMaster(const char* path, const char* passPhrase) {
  if (!IsRegularFile(path)) {
    CException::Throw(1, true, kPlaceOpenMasterGivenUp, kMsgCannotOpen, path);
  }
  ENCRYPTIONINFO encryption;
  encryption.passPhrase = passPhrase;
  CRPUSERSESSIONRIGHTS rights;
  return CPageFileView::Connect(path, kPfFileTypeCorpus, kCrpOpenReadOnly, 1, nullptr, &rights,
                                &encryption);
}

// The master's file name in the folder of the corpus being opened.
std::string BesideCorpus(const char* corpusPath, const char* masterPath) {
  const char* slash = std::strrchr(masterPath, '/');
  const std::string name = slash ? slash + 1 : masterPath;
  const std::string corpus = corpusPath;
  const size_t end = corpus.rfind('/');
  return end == std::string::npos ? name : corpus.substr(0, end + 1) + name;
}

void PutPath(char* buffer, const std::string& path) {
  const size_t length = std::min(path.size(), size_t{SRV_PATH_SIZE - 1});
  std::memcpy(buffer, path.data(), length);
  buffer[length] = 0;
}

void EncodeIds(unsigned char* out, const uint32_t* first, const uint32_t* second) {
  const uint32_t parts[4] = {first[0], first[1], second[0], second[1]};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(parts[i] >> (8 * b));
  }
}

}  // namespace

void CCorpus::Open(const char* path, const tagCRPOPENOPTIONSA* options,
                   SRV_LOCATEMASTERPROC callback, intptr_t callbackData) {
  tagCRPOPENOPTIONSA defaults{};
  defaults.size = sizeof defaults;
  const tagCRPOPENOPTIONSA& o = options ? *options : defaults;
  SetUCL(path);
  m_fReconcileNeeded = 0;
  if (!m_pScratchTrans) {
    m_pScratchTrans = new CMemTransaction(nullptr);
    if (!m_pScratchTrans) CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    m_pScratchTrans->StartSubTransaction();
  }
  GetUserNameForPath(path, m_userName, sizeof m_userName);
  OpenMain(path, o, callback, callbackData);

  tagCRPID text{};
  if (!Fields()._FieldIDGet(kTextFieldName, kFieldClassText, &text)) {
    CException::Throw(1, false, kPlaceOpenTextField, kMsgNotWellFormed);
  }
  m_textId = text;
  m_version = 1024;
  _OpenLog();
  ReadSettings();
  // Links stored by others, or left stale by a commit that had to wait for
  // a reconcile, are not trusted until regenerated.
  Headings()._ForceSlowSet();
  m_masterLevels = o.masterLevels;

  // The default partition, when the registry names one that is still a
  // level.
  m_defaultPartition = tagCRPID{};
  tagCRPID partition{};
  if (CTransactionRegistry(m_pChangesTrans)
          .RegistryBinaryRetrieve("idp", &partition, sizeof partition, 1) == sizeof partition) {
    m_defaultPartition = partition;
    try {
      char name[256];
      Levels()._LevelNameGet(&partition, name);
    } catch (const CException& e) {
      if (e.GetType() != 5) throw;
      m_defaultPartition = tagCRPID{};
    }
  }
  const char* query = static_cast<const char*>(m_sessionRights.name);
  if (query && *query) SetSecuritySet(query);
}

void CCorpus::OpenMain(const char* path, const tagCRPOPENOPTIONSA& o,
                       SRV_LOCATEMASTERPROC callback, intptr_t callbackData) {
  const CPassPhraseCopy phrase(o.passPhrase, sizeof o.passPhrase);
  ENCRYPTIONINFO encryption;
  encryption.passPhrase = phrase.Text();
  const CRP_OPENTYPE asked = o.access == SRV_OPEN_WRITE       ? kAccessShared
                             : o.access == SRV_OPEN_EXCLUSIVE ? kAccessExclusive
                                                              : kAccessReadOnly;
  CPageFileView* view = CPageFileView::Connect(path, kPfFileTypeCorpus, asked, 1, &m_locale,
                                               &m_sessionRights, &encryption);
  m_rights = m_sessionRights.rights;
  const CRP_OPENTYPE mode = std::min(asked, view->GetAccess());
  const bool writeable = mode >= kAccessShared;
  const bool fixed = o.keepAccess != 0 || view->GetFormatRevision() < kPfFormatRevision;

  auto* main = new CPageFileTransaction;
  if (!main) {
    view->Disconnect(mode);
    CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
  }
  try {
    main->Construct(view, m_pScratchTrans, m_userName, writeable ? 0 : 1, mode, 0);
  } catch (...) {
    // A transaction that failed before it took its access holds the view
    // without a connection, yet lets go of it as a reader: it is given a
    // reader's connection to give back, so that another corpus of the task
    // reading the file keeps its own, and ours is given back here.
    const bool held = main->GetAccess() == mode;
    if (!held) view->Connect(main->GetAccess());
    main->Disconnect();
    delete main;
    if (!held) view->Disconnect(mode);
    throw;
  }
  // From here the main transaction holds the view; the corpus's destruction
  // deletes it with the masters made its parents.
  m_pMainTrans = main;
  m_pMainView = view;
  if (view->IsReplica() && o.masterLevels != 1) {
    OpenMasters(main, &o, callback, callbackData);
    uint32_t stamp = 0;
    view->GetShadowInfo(nullptr, &stamp, nullptr, nullptr);
    const uint32_t masterVersion = main->GetParent()->GetVersion();
    if (masterVersion < stamp) CException::Throw(1, false, kPlaceOpenMasterOlder, kMsgMasterOlder);
    if (masterVersion > stamp) m_fReconcileNeeded = 1;
  }
  main->StartSubTransaction();
  AttachMainTransaction(main, fixed);
}

void CCorpus::OpenMasters(CPageFileTransaction* main, const tagCRPOPENOPTIONSA* options,
                          SRV_LOCATEMASTERPROC callback, intptr_t callbackData) {
  tagCRPOPENOPTIONSA defaults{};
  defaults.size = sizeof defaults;
  const tagCRPOPENOPTIONSA& o = options ? *options : defaults;
  const CPassPhraseCopy given(o.passPhrase, sizeof o.passPhrase);
  uint32_t family[2];
  main->GetPageFile()->GetCorpusFamilyID(family);
  CPageFileTransaction* current = main;
  uint32_t levels = o.masterLevels;
  for (;;) {
    CPageFileView* shadow = current->GetPageFile();
    uint32_t recorded[2] = {};
    char path[SRV_PATH_SIZE] = {};
    shadow->GetShadowInfo(recorded, nullptr, path, nullptr);
    path[SRV_PATH_SIZE - 1] = 0;
    unsigned char ids[16];
    EncodeIds(ids, recorded, family);
    const auto giveUp = [&](uint16_t attempt) {
      return callback == nullptr || callback(callbackData, ids, 0, attempt, path, 0) != 0;
    };

    CPageFileView* found = nullptr;
    bool phraseInUse = false;
    bool phraseTried = false;
    for (uint16_t attempt = 0; found == nullptr; ++attempt) {
      if (attempt >= kMaxMasterAttempts) {
        CException::Throw(1, false, kPlaceOpenMasterGivenUp, kMsgMasterNotFound, path);
      }
      path[SRV_PATH_SIZE - 1] = 0;
      const char* phrase = phraseInUse ? given.Text() : nullptr;
      CPageFileView* view = nullptr;
      uint16_t failure = 0;
      try {
        try {
          view = ConnectMaster(path, phrase);
        } catch (const CException&) {
          PutPath(path, BesideCorpus(GetUCL(), path));
          view = ConnectMaster(path, phrase);
        }
      } catch (const CException& e) {
        failure = e.GetType();
        if (failure == 8 && !given.Empty() && !phraseTried) {
          phraseInUse = phraseTried = true;
          --attempt;  // the same path again, now with the pass phrase
          continue;
        }
        if (failure == 3) throw;
        if (giveUp(attempt)) {
          if (phraseInUse) {
            CException::Throw(1, false, kPlaceOpenMasterPhrase, kMsgMasterPhrase, path);
          }
          if (failure == 8) {
            CException::Throw(1, false, kPlaceOpenMasterNeedsPhrase, kMsgMasterNeedsPhrase, path);
          }
          CException::Throw(1, false, kPlaceOpenMasterGivenUp, kMsgMasterNotFound, path);
        }
        continue;
      }
      // The master must be of the corpus's family, and no file of the chain
      // so far: a shadow that names itself or a file below it would never
      // end.
      uint32_t master[2];
      view->GetCorpusFamilyID(master);
      bool inChain = false;
      for (CTransaction* t = main; t; t = t->GetParent()) {
        if (static_cast<CPageFileTransaction*>(t)->GetPageFile() == view) inChain = true;
      }
      if (master[0] == family[0] && master[1] == family[1] && !inChain) {
        found = view;
        break;
      }
      view->Disconnect(kCrpOpenReadOnly);
      if (giveUp(attempt)) {
        CException::Throw(1, false, kPlaceOpenMasterGivenUp, kMsgMasterNotFound, path);
      }
    }

    auto* parent = new CPageFileTransaction;
    if (!parent) {
      found->Disconnect(kCrpOpenReadOnly);
      CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    }
    try {
      parent->Construct(found, m_pScratchTrans, m_userName, 1, kAccessReadOnly, 0);
    } catch (...) {
      parent->Disconnect();
      delete parent;
      throw;
    }
    current->SetParent(parent);
    current = parent;
    if (!found->IsReplica()) break;
    levels -= 1;
    if (levels == 0) break;
  }
  m_pMasterTrans = current;
}

void CCorpus::ReadSettings() {
  uint32_t value = 0;
  m_compressionLevel =
      RegistryNumberDownChain(m_pChangesTrans, "__Compression", &value) ? uint16_t(value) : 1;
  m_maxTumbler = RegistryNumberDownChain(m_pChangesTrans, "_MaxTumbler", &value) ? uint16_t(value) : 1;
  char heading[8];
  m_fIndexHeadings = CTransactionRegistry(m_pChangesTrans)
                             .RegistryStringRetrieve("_Heading", heading, sizeof heading, 1)
                         ? 1
                         : 0;
}

// --- Pass phrases ----------------------------------------------------------------

void CCorpus::ChangePassPhrase(const char* oldPassPhrase, const char* newPassPhrase) {
  if (GetAccess() < kAccessExclusive && !ChangeAccess(kAccessExclusive)) {
    CException::Throw(1, true, kPlacePassPhraseAccess, kMsgNoWriteAccess, GetUCL());
  }
  if (!m_pMainView) CException::Throw(1, true, kPlacePassPhraseAccess, kMsgNoWriteAccess, GetUCL());
  m_pMainView->ChangeCrpPassPhrase(oldPassPhrase ? oldPassPhrase : "",
                                   newPassPhrase ? newPassPhrase : "");
}

uint16_t CCorpus::ProcessPassPhrase(const char* passPhrase, tagCRPSECURE_PASSBLK* block) {
  PFCipher cipher;
  cipher.Initialize();
  tagCRPSECURE_PASSBLK made;
  const uint16_t result = cipher.CreateCrpPassBlk(passPhrase, &made);
  if (block) *block = made;
  made.Wipe();
  cipher.Terminate();
  return result;
}

uint16_t CCorpus::ValidatePassPhrase(const char* passPhrase, const tagCRPSECURE_PASSBLK* block) {
  PFCipher cipher;
  return static_cast<uint16_t>(cipher.ValidateCrpPassAndPassBlk(block, passPhrase));
}
