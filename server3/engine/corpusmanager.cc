/*
 * Ties one caller's connection to its corpus and answers the messages sent through it. Construct
 * fills three transaction slots that share their indexes with the corpora: 0 for the corpus
 * holding the tables, 1 for a shadow's own file, 2 for memory; m_first and m_last mark the ends of
 * the range in use. aeCorpusMethod finds the handler by code, readies the language tables and item
 * layouts, then lets Dispatch run it and turn exceptions into result codes. The handlers of the
 * corpus-level group close the file and read the state set up before them.
 */
#include "server3/engine/corpusmanager.h"

#include <cstring>
#include <exception>

#include "server3/engine/corpus.h"
#include "server3/engine/engine.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/engine/handlers.h"
#include "server3/engine/language.h"
#include "server3/storage/bitems.h"
#include "server3/storage/memtransaction.h"
#include "server3/storage/transaction.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// Buffers of the information block.
constexpr size_t kMonthNameSize = 20;
constexpr size_t kShortMonthNameSize = 4;
// Number of bytes ClientDataGet hands out, so the caller's buffer must hold at least this many.
constexpr size_t kClientDataSize = 212;

TContextMemory<CTaskContext, uint16_t> g_corpusVersion ARBOR_CONTEXT_INIT;
CorpusManager::TestHook g_testHook = nullptr;

// Without a valid task context the version is dropped, and GetCorpusVersion answers 0.
void SetTaskCorpusVersion(uint16_t version) {
  if (g_corpusVersion.Valid()) g_corpusVersion = version;
}

// Refuses a code without a handler.
uint16_t NoHandler(uint16_t code) {
  char text[CException::kTextSize + 1];
  CException::SetErrorString(text, 6, false, kPlaceNoHandler, kMsgNoHandler, code);
  SetEngineText(text);
  return 6;
}

// The cast is unchecked: the message type named by a handler must be the one the caller built for
// that code.
template <typename T>
T* Record(CommonMsg* record) {
  return reinterpret_cast<T*>(record);
}

// Cuts the text to fit and always terminates it: a size of 28 keeps at most 27 characters. The
// size must be at least 1, because size - 1 would wrap at 0.
void CopyText(char* out, const char* text, size_t size) {
  if (!out) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// The corpus-level group. Entries without a handler stay empty.
namespace {
// The position is the low byte of the code, so entries can't be moved or left out: 0xB05 picks
// entry 5.
const CorpusMethod kCorpusEntries[19] = {
    nullptr,                               // 0xB00 commit
    &CorpusManager::CorpusInfo,            // 0xB01
    &CorpusManager::CorpusRollback,        // 0xB02
    nullptr,                               // 0xB03 title edit
    nullptr,                               // 0xB04 update index
    &CorpusManager::CorpusWhoAmI,          // 0xB05
    &CorpusManager::TransactionStart,      // 0xB06
    nullptr,                               // 0xB07 unique id get
    nullptr,                               // 0xB08 unique id set
    &CorpusManager::CorpusCacheRefresh,    // 0xB09
    nullptr,                               // 0xB0A shadow reconcile
    &CorpusManager::ClientDataGet,         // 0xB0B
    nullptr,                               // 0xB0C client data set
    nullptr,                               // 0xB0D shadow commit
    nullptr,                               // 0xB0E id base set
    &CorpusManager::CorpusVersionGet,      // 0xB0F
    &CorpusManager::CorpusFileVersionGet,  // 0xB10
    &CorpusManager::CorpusIDGet,           // 0xB11
    nullptr,                               // 0xB12 dump
};
}  // namespace
// The count must match the table, since the lookup checks the low byte against it: 0xB12 is entry
// 18, the last, and 0xB13 finds no handler.
const CorpusMethodGroup corpusMethods{kCorpusEntries, 19};

// One hook serves every connection in the process, not just one manager.
void CorpusManager::SetTestHook(TestHook hook) { g_testHook = hook; }

uint16_t CorpusManager::GetCorpusVersion() {
  return g_corpusVersion.Valid() ? *&g_corpusVersion : 0;
}

uint16_t CorpusManager::PageFileVersion2CorpusVersion(uint16_t pageFileVersion) {
  switch (pageFileVersion) {
    case 10:
      return kCorpusVersion30;
    case 14:
      return kCorpusVersion31;
    case 15:
      return kCorpusVersion32;
    case 16:
      return kCorpusVersion40;
    // An unlisted file version takes the version already set for the task, so the answer depends
    // on earlier calls.
    default:
      return GetCorpusVersion();
  }
}

// Shifts in four bits per character. For "ab" the value goes from 0x61 to 0x610 + 0x62 = 0x672. An
// empty text gives 0.
uint32_t CorpusManager::Hash(const char* text) {
  uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    h = (h << 4) + *p;
    const uint32_t g = h & 0xF0000000u;
    // Bits that reach the top four places are folded into bits 4 to 7 and then cleared, which
    // keeps the result below 0x10000000.
    if (g) h = (h ^ (g >> 24)) & ~g;
  }
  return h;
}

uint16_t CorpusManager::CRC(const char* text) {
  uint16_t crc = 0;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    // The mixed byte stays in a local, so the caller's text is left unchanged.
    const uint8_t replaced = static_cast<uint8_t>(*p ^ (crc & 0xFF));
    crc = CheckStep(crc, replaced);
  }
  return crc;
}

// Layout of the id: serial in bytes 0 to 7, title hash in 8 to 11, title check value in 12 and 13,
// corpus version in 14 and 15.
void CorpusManager::CorpusID(PageFileManager& file, uint8_t id[16]) {
  std::memset(id, 0, 16);
  std::memcpy(id, file.Serial(), 8);
  const uint16_t version = PageFileVersion2CorpusVersion(file.Version());
  // Up to version 0x30B a serial number below 100 is supplemented by the title; in the other cases
  // bytes 8 to 13 stay zero from the memset.
  if (version <= kCorpusVersion32 && file.Serial32() < 100) {
    char title[128];
    file.getInfo(nullptr, nullptr, nullptr, title);
    EncodeFixed32(id + 8, Hash(title));
    EncodeFixed16(id + 12, CRC(title));
  }
  EncodeFixed16(id + 14, version);
}

// The index is not checked here, so the array must be sized for the highest index the caller's
// list can produce.
uint16_t CorpusManager::LEVELIDLIST(uint32_t levelId, uint16_t index, uint32_t* array) {
  array[index] = levelId;
  return 0;
}

Transaction* CorpusManager::NewPageFileTransaction(Corpus* corpus, bool) {
  auto* t = new PageFileTransaction;
  if (!t) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
  try {
    t->Construct(&corpus->Manager(), m_userName, 0);
  } catch (...) {
    // A transaction whose Construct throws never reaches a slot, so it has to be freed here before
    // the exception goes on.
    delete t;
    throw;
  }
  return t;
}

void CorpusManager::Construct(Corpus* corpus, uint16_t writeAccess, const char* user,
                              uint16_t writeRequested) {
  m_writeAccess = writeAccess;
  m_writeRequested = writeRequested;
  SetUserName(user ? user : "");
  // A shadow with its master takes slots 1 and 0 and starts at m_first = 1; any other corpus takes
  // slot 0 alone. Each filled corpus slot is matched by one AddConnection, which the destructor
  // gives back.
  if (corpus->IsShadow() && corpus->Master()) {
    Corpus* master = corpus->Master();
    m_transactions[1] = NewPageFileTransaction(corpus, writeAccess == 0);
    m_corpora[1] = corpus;
    corpus->AddConnection();
    m_transactions[0] = NewPageFileTransaction(master, true);
    m_corpora[0] = master;
    master->AddConnection();
    m_first = 1;
    corpus->Manager().setNotifyClass(this);
    m_registered[1] = true;
  } else {
    m_transactions[0] = NewPageFileTransaction(corpus, writeAccess == 0);
    m_corpora[0] = corpus;
    corpus->AddConnection();
    m_first = 0;
  }
  m_corpora[0]->Manager().setNotifyClass(this);
  m_registered[0] = true;
  // With a memory transaction, LastTransaction answers slot 2 and handlers read through it;
  // otherwise m_last equals m_first and they read the page file directly.
  if (corpus->Manager().OpenType() < kOpenCreate) {
    auto* memory = new MemTransaction;
    if (!memory) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
    m_transactions[2] = memory;
    m_last = 2;
  } else {
    m_last = m_first;
  }
  m_scratch = new MemTransaction;
  if (!m_scratch) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
  // The scratch transaction gets its own level here, because transactionStart and
  // transactionRollback go through the three slots only.
  m_scratch->startSub();
  // Opens level 1 once the slots are filled, so the connection starts at depth 1.
  transactionStart();
}

CorpusManager::~CorpusManager() {
  // What is still open through this connection goes with it.
  ReleaseDerivedHandles(this);
  // Torn down from the top: memory first, then the shadow, then slot 0. Each page-file transaction
  // is deleted before its corpus loses the connection, as it was built on that corpus's page file.
  delete m_transactions[2];
  m_transactions[2] = nullptr;
  for (int i = 1; i >= 0; --i) {
    delete m_transactions[i];
    m_transactions[i] = nullptr;
    if (m_corpora[i]) {
      if (m_registered[i]) m_corpora[i]->Manager().clearNotifyClass(this);
      m_corpora[i]->RemoveConnection();
    }
  }
  delete m_scratch;
}

void CorpusManager::SetUserName(const char* name) { CopyText(m_userName, name, sizeof m_userName); }

uint16_t CorpusManager::transactionStart() {
  // Starting at m_first leaves a shadow's master without levels, so only the shadow's own file and
  // the memory transaction take part.
  for (int i = m_first; i <= 2; ++i) {
    if (!m_transactions[i]) continue;
    if (i == 2 || m_writeAccess == 1) m_transactions[i]->startSub();
  }
  return ++m_depth;
}

// Levels are given back as they were opened: the memory transaction's
// always, the page files' only with write access.
void CorpusManager::transactionRollback() {
  if (m_depth == 0) return;
  for (int i = 2; i >= m_first; --i) {
    if (!m_transactions[i]) continue;
    if (i == 2 || m_writeAccess == 1) m_transactions[i]->rollBack();
  }
  --m_depth;
}

// At depth 3 this answers 2. At depth 1 the level is undone and a fresh one opened, so the answer
// is 1 again; depth 0 is left alone.
uint16_t CorpusManager::rollback() {
  if (m_depth != 0) {
    transactionRollback();
    if (m_depth == 0) transactionStart();
  }
  return m_depth;
}

// Raising the generation is enough to make the level caches stale, as each compares it with the
// one it last saw. They also start stale, with 0 seen against 1.
void CorpusManager::CleanCache() { ++m_cacheGeneration; }

// A shadow reads its master as well, so both views are renewed together.
void CorpusManager::ResetVersions() {
  m_transactions[m_first]->resetVersion();
  if (m_first != 0) m_transactions[0]->resetVersion();
}

uint16_t CorpusManager::Dispatch(CorpusMethod handler, CommonMsg* record) {
  try {
    // Done on every run, so that a retry after result 7 gets a new view instead of the stale one.
    ResetVersions();
    if (g_testHook) {
      const uint16_t answer = g_testHook(*this, record);
      if (answer != 0xFFFF) return answer;
    }
    // A null handler gets this far only when a test hook is set and has declined with 0xFFFF.
    if (!handler) return NoHandler(record->code);
    return (this->*handler)(record);
  } catch (const CException& e) {
    SetEngineText(e.GetMessage());
    // The exception's type becomes the result, so a thrown type 7 leads to a retry just like a
    // returned 7.
    return e.GetType();
  } catch (const std::exception&) {
    // Storage the standard containers could not get (a damaged length
    // asking for too much among them).
    char text[CException::kTextSize + 1];
    CException::SetErrorString(text, 1, false, kPlaceHandlerMemory, kMsgOutOfMemory);
    SetEngineText(text);
    return 1;
  }
}

uint16_t CorpusManager::aeCorpusMethod(CommonMsg* record) {
  const uint16_t code = record->code;
  CorpusMethod handler = nullptr;
  // Code 0xB05 gives group (0xB05 - 0x300) / 256 = 8 and entry 5, which is CorpusWhoAmI. Testing
  // for 0x300 first keeps the unsigned subtraction from wrapping.
  if (code >= 0x300) {
    const unsigned group = (code - 0x300u) / 256u;
    const unsigned entry = code & 0xFFu;
    const CorpusMethodGroup* methods = group < kMethodGroups ? infoMethods[group] : nullptr;
    if (methods && entry < methods->count) handler = methods->entries[entry];
  }
  if (!handler && !g_testHook) return NoHandler(code);

  Corpus* tables = m_corpora[0];
  try {
    // If this fails, the handler has not run and there is nothing to unlock, so the error is
    // returned at once.
    tables->lockLanguageInfo();
  } catch (const CException& e) {
    SetEngineText(e.GetMessage());
    return e.GetType();
  }
  m_language = tables->LanguageTables();
  m_goWords = tables->GoWordTable();
  const PageFileManager& file = tables->Manager();
  // The options select the stored-item layouts and must be set before a handler reads items.
  // Version 10 with CreatorC 0 gives 0; version 16 with a nonzero CreatorC gives 1 + 2 = 3.
  uint16_t options = file.Version() == 10 ? 0 : 1;
  if (file.CreatorC() != 0) options += 2;
  SetTaskCorpusVersion(PageFileVersion2CorpusVersion(file.Version()));
  BItemDefOptionsSwitch(options);

  // A view that went stale while the handler ran: run it again on a fresh
  // one, a bounded number of times.
  uint16_t result = 0;
  for (int run = 1;; ++run) {
    result = Dispatch(handler, record);
    if (result != 7) break;
    // The twentieth 7 in a row is returned to the caller with its own text; any other result
    // leaves the loop at once.
    if (run >= kRetryLimit) {
      char text[CException::kTextSize + 1];
      CException::SetErrorString(text, 7, false, kPlaceStaleRetries, kMsgChangedOnDisk);
      SetEngineText(text);
      break;
    }
  }
  try {
    // A failure to unlock is swallowed so that it can't replace the handler's result.
    tables->unlockLanguageInfo();
  } catch (...) {
  }
  return result;
}

// Handlers of the corpus-level group.

uint16_t CorpusManager::CorpusInfo(CommonMsg* record) {
  AECORPUSINFOBLOCK* info = Record<AEMSG_CORPUSINFO>(record)->info;
  // The block is optional, and so is each buffer it points to: a null one is skipped and the
  // answer is still 0.
  if (!info) return 0;
  // For a shadow, path, title, serial and revision are its own, while the language tables come
  // from slot 0, the master.
  Corpus* own = OwnCorpus();
  PageFileManager& file = own->Manager();
  if (info->path) CopyText(info->path, file.GetFullPath(), kPathSize);
  if (info->title) file.getInfo(nullptr, nullptr, nullptr, info->title);
  switch (file.OpenType()) {
    case kOpenShared:
    case kOpenCreateShared:
      info->access = 3;
      break;
    case kOpenExclusive:
    case kOpenCreate:
      info->access = 2;
      break;
    default:
      info->access = 1;
      break;
  }
  std::memcpy(info->serial, file.Serial(), 8);
  info->revision = FirstTransaction()->getVersion();
  info->language = m_language ? m_language->LanguageNumber() : 0;
  if (AELANGUAGEDETAILS* d = info->details; d && m_language) {
    if (d->charMap) {
      for (int c = 0; c < 256; ++c) d->charMap[c] = m_language->Lower(static_cast<uint8_t>(c));
    }
    for (uint16_t m = 0; m < 12; ++m) {
      // The caller's arrays count months from 0, the language tables from 1.
      if (d->longMonths && d->longMonths[m])
        m_language->num2longMonth(m + 1, d->longMonths[m], kMonthNameSize);
      if (d->shortMonths && d->shortMonths[m]) {
        m_language->num2shortMonth(m + 1, d->shortMonths[m], kShortMonthNameSize);
      }
    }
    // The call takes whole tables of twenty pictures of 16 bytes; only the first of each is passed
    // on.
    char dates[20][16], times[20][16], longs[20][16], doubles[20][16];
    m_language->getDefPictures(dates, times, longs, doubles);
    if (d->datePicture) std::memcpy(d->datePicture, dates[0], 16);
    if (d->timePicture) std::memcpy(d->timePicture, times[0], 16);
    if (d->longPicture) std::memcpy(d->longPicture, longs[0], 16);
    if (d->doublePicture) std::memcpy(d->doublePicture, doubles[0], 16);
    if (m_goWords) {
      if (d->charTable) {
        // Rows lie 6 bytes apart but 5 are written, so the sixth byte of each row keeps what the
        // caller had there.
        for (int c = 0; c < 256; ++c)
          std::memcpy(d->charTable + 6 * c, m_goWords->IndexRecord(static_cast<uint8_t>(c)), 5);
      }
      if (d->securityName2) m_goWords->Security(1, d->securityName2);
      if (d->securityName1) m_goWords->Security(0, d->securityName1);
      if (d->securityName3) m_goWords->Security(2, d->securityName3);
      if (d->defaultLevelName) m_goWords->Security(3, d->defaultLevelName);
    }
  }
  info->shadow = own->IsShadow() ? 1 : 0;
  if (own->IsShadow() && info->masterPath) {
    // A shadow with no master attached reports its own path here.
    const Corpus* master = own->Master() ? own->Master() : own;
    CopyText(info->masterPath, master->Manager().GetFullPath(), kPathSize);
  }
  return 0;
}

uint16_t CorpusManager::CorpusRollback(CommonMsg* record) {
  Record<AEMSG_DEPTH>(record)->depth = rollback();
  return 0;
}

uint16_t CorpusManager::CorpusWhoAmI(CommonMsg* record) {
  CopyText(Record<AEMSG_WHOAMI>(record)->buffer, m_userName, kUserNameSize);
  return 0;
}

uint16_t CorpusManager::TransactionStart(CommonMsg* record) {
  Record<AEMSG_DEPTH>(record)->depth = transactionStart();
  return 0;
}

uint16_t CorpusManager::CorpusCacheRefresh(CommonMsg*) {
  // Runs from the connection's own corpus down to slot 0, so a shadow's refresh covers its master
  // too.
  for (int i = m_first; i >= 0; --i) {
    if (!m_corpora[i]) continue;
    PageFileManager& file = m_corpora[i]->Manager();
    file.testUserConnections();
    file.cleanCache();
  }
  return 0;
}

uint16_t CorpusManager::ClientDataGet(CommonMsg* record) {
  auto* out = static_cast<uint8_t*>(Record<AEMSG_CORPUSOUT>(record)->out);
  if (!out) return 0;
  // The section is read whole into a local of its full length, because the caller's buffer is only
  // promised to hold the part copied below.
  uint8_t section[kClientSection.length];
  m_corpora[0]->Manager().getClientData(section);
  std::memcpy(out, section, kClientDataSize);
  return 0;
}

uint16_t CorpusManager::CorpusVersionGet(CommonMsg* record) {
  if (auto* out = static_cast<uint32_t*>(Record<AEMSG_CORPUSOUT>(record)->out))
    *out = FirstTransaction()->getVersion();
  return 0;
}

// Answers the version aeCorpusMethod set for the task from the file in slot 0, as 16 bits;
// CorpusVersionGet writes 32 bits, the version of the connection's view.
uint16_t CorpusManager::CorpusFileVersionGet(CommonMsg* record) {
  if (auto* out = static_cast<uint16_t*>(Record<AEMSG_CORPUSOUT>(record)->out))
    *out = GetCorpusVersion();
  return 0;
}

uint16_t CorpusManager::CorpusIDGet(CommonMsg* record) {
  if (auto* out = static_cast<uint8_t*>(Record<AEMSG_CORPUSOUT>(record)->out))
    CorpusID(OwnCorpus()->Manager(), out);
  return 0;
}

}  // namespace v3
