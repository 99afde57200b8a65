#include "server3/engine/corpus.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/file.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engine.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/engine/language.h"
#include "server3/engine/makecomptable.h"
#include "server3/storage/bitems.h"
#include "server3/storage/transaction.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// The one corpus whose tables stay loaded after their last unlock.
Corpus* g_cachedCorpus = nullptr;

constexpr char kTableUser[] = "Owner";

uint16_t OpenTypeOf(uint16_t openMode) {
  if (!(openMode & 2)) return kOpenRead;
  return (openMode & 1) ? kOpenShared : kOpenExclusive;
}

}  // namespace

Corpus* Corpus::CachedCorpus() { return g_cachedCorpus; }

Corpus::~Corpus() {
  if (m_kind != kKindShadow) {
    try {
      killLanguageInfo();
    } catch (...) {
    }
    delete m_goWords;
    m_goWords = nullptr;
    delete m_tables;
    m_tables = nullptr;
  }
  delete m_language;
  if (g_cachedCorpus == this) g_cachedCorpus = nullptr;
}

void Corpus::Construct(AEMSG_CORPUSOPEN* record) {
  if (record->create) {
    Create(record);
    return;
  }
  uint16_t kind = 0;
  m_manager.Construct(record->path, OpenTypeOf(record->openMode), &kind, nullptr, nullptr,
                      record->application, nullptr, record->masked == 1 ? 1 : 0, 0, 0, 16);
  m_kind = kind;
  Prepare(record);
}

void Corpus::Create(AEMSG_CORPUSOPEN* record) {
  // A path that exists is never written over: the file is made here, only
  // when nothing is there (so that one made meanwhile by another process is
  // neither written over nor removed), and the page file then writes it.
  int fd = -1;
  if (!record->path || !*record->path ||
      plat::OpenFile(record->path, plat::FileAccess::kReadWrite, plat::FileShare::kDenyNone,
                     plat::FileCreate::kCreateNew, false, &fd) != 0)
    CException::Throw(1, false, kPlaceCreateExists, kMsgFileCreate,
                      record->path ? record->path : "");
  plat::CloseFile(fd);
  BItemDefOptionsSwitch(1);
  // A shadow's master is the corpus of the connection the record names (the
  // caller checked it is open and no shadow).
  Corpus* master = record->shadow ? static_cast<HNDLCORPUS*>(record->head.handle)->corpus : nullptr;
  try {
    uint16_t kind = master ? kKindShadow : kKindCorpus, creatorA = 3, creatorB = 11;
    m_manager.Construct(record->path, kOpenCreate, &kind, &creatorA, &creatorB, record->application,
                        record->title, record->masked == 1 ? 1 : 0, 0, 0, 16);
    m_kind = kind;
    std::array<std::string, 4> security;
    if (master) {
      MarkShadowOf(master);
      LanguageInfoScope tables(master);
      for (int i = 0; i < 4; ++i) {
        char text[29] = "";
        master->GoWordTable()->Security(i, text);
        security[i] = text;
      }
    } else {
      CompInfo info;
      WriteTables(record, &info);
      security = info.security;
    }
    Prepare(record);
    CorpusInit(this, security);
    // Made: from here on the file is a corpus like any other, which a roll
    // back of a connection no longer removes.
    m_manager.changeAccess(kOpenExclusive);
  } catch (...) {
    // A creation that fails leaves neither the file nor its lock file.
    try {
      m_manager.clearLock();
    } catch (...) {
    }
    m_manager.close();
    std::remove(record->path);
    throw;
  }
}

void Corpus::WriteTables(AEMSG_CORPUSOPEN* record, CompInfo* info) {
  const char* language = record->languageName ? record->languageName : "";
  ModuleLanguageTables module;
  module.Open(language);
  LanguageInfo lang;
  lang.create(module, language, record->languageNumber, record->languageFlags);
  getCompInfo(module, language, record->languageNumber, info);
  PageFileTransaction t;
  t.Construct(&m_manager, kTableUser, 0);
  SubTransaction sub(&t);
  PageHandle page;
  t.newPage(page);
  lang.WritePage(page.data);
  t.setAddress(kAddressLanguageTables, page.page);
  t.releasePage(page);
  MakeCompTable::createFromDefaultGoWords(t, *info);
  // The built-in fields: the hidden text field, whose record set is the
  // universe, and the fields of kind words 6 to 9 with empty names that an
  // opener looks up by kind word. A field's type is its kind word less 2.
  const struct {
    uint16_t kind;
    const char* name;
    uint16_t flags;
  } kFields[] = {{3, "\x01txt", 1}, {6, "", 0}, {7, "", 0}, {8, "", 0}, {9, "", 0}};
  for (const auto& f : kFields) {
    const uint32_t id = m_manager.getNextUniqueID(1);
    BField name;
    name.field(0).number = f.kind;
    name.name.setName(f.name);
    name.field(3).number = static_cast<int32_t>(id);
    name.field(5).number = f.kind - 2;
    name.add(&t);
    BFieldID field;
    field.field(0).number = static_cast<int32_t>(id);
    field.field(2).text = f.name;
    field.field(3).number = f.kind;
    field.field(4).number = f.kind - 2;
    field.field(5).number = f.flags;
    field.add(&t);
  }
  sub.commit();
}

// The shadow's information section records its master: the master's serial
// number and revision, and as first text the master's title, which the
// locator is shown when the shadow is opened; the shadow's ids of kind 3
// go on from the master's.
void Corpus::MarkShadowOf(Corpus* master) {
  char masterTitle[128] = "", title[128] = "";
  // The revision recorded is the master's last commit, which another
  // connection may have made since the master's cache last looked.
  master->Manager().cleanCache();
  master->Manager().getInfo(nullptr, nullptr, nullptr, masterTitle);
  m_manager.getInfo(nullptr, nullptr, nullptr, title);
  m_manager.setInfo(master->Manager().Serial(), master->Manager().Generation(), masterTitle, title);
  m_manager.setNextUniqueID(3, master->Manager().peekNextUniqueID(3));
  m_master = master;
}

void CorpusInit(Corpus* corpus, const std::array<std::string, 4>& security) {
  const bool shadow = corpus->IsShadow();
  PageFileTransaction t;
  t.Construct(&corpus->Manager(), kTableUser, 0);
  SubTransaction sub(&t);
  // The default user, the owner and (not in a shadow, whose master holds
  // it) the reference user: every global privilege, no membership, an
  // empty password; a shadow's users live in its second security tree.
  for (int text : {1, 0, 2}) {
    if (shadow && text == 2) continue;
    BSecurity user;
    // A shadow's items are stored in the form of the store above its
    // master's.
    user.setTreeSelector(shadow ? 1 : 0);
    user.setLayer(shadow ? 1 : 0);
    // In the shadow's layer each user is new there (its flags byte says so;
    // the master's store holds no such item).
    if (shadow) user.setFlags(kItemNew);
    user.field(0).number = 2;
    user.name.setName(security[text]);
    user.setPassword("");
    user.field(4).number = 0;
    user.field(5).number = static_cast<int32_t>(0xFFFFFFFFu);
    user.add(&t);
  }
  // The first level, named by the fourth text; a shadow has its master's.
  if (!shadow) {
    BLevel level;
    level.field(0).tumbler = CTumbler{1};
    level.field(1).number = 1;
    level.field(3).text = security[3];
    level.add(&t);
  }
  sub.commit();
}

void Corpus::Prepare(AEMSG_CORPUSOPEN* record) {
  if (m_kind == kKindShadow) {
    // A new shadow knows its master already.
    if (!m_master) FindMaster(record);
  } else {
    auto* tables = new PageFileTransaction;
    if (!tables) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
    m_tables = tables;
    tables->Construct(&m_manager, kTableUser, 0);
    tables->getAddress(kAddressLanguageTables, &m_languageAddress);
    tables->getAddress(kAddressGoWords, &m_goWordAddress);
    m_goWords = new CompTable(*tables);
    if (!m_goWords) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
  }
  std::memset(m_application, 0, sizeof m_application);
  if (record->application)
    std::strncpy(m_application, record->application, sizeof m_application - 1);
}

// Asks the caller where the master of this shadow is, first with what the
// shadow recorded of it and then without, until a file with the recorded
// serial number and at least the recorded revision turns up.
void Corpus::FindMaster(AEMSG_CORPUSOPEN* record) {
  uint8_t serial[8];
  uint32_t revision = 0;
  char firstText[128];
  char title[128];
  m_manager.getInfo(serial, &revision, firstText, title);
  aeMasterInfo info{};
  std::memcpy(info.id, serial, 8);
  if (DecodeFixed32(serial) < 100) {
    EncodeFixed32(info.id + 8, CorpusManager::Hash(firstText));
    EncodeFixed16(info.id + 12, CorpusManager::CRC(firstText));
  }
  EncodeFixed16(info.id + 14, CorpusManager::GetCorpusVersion());
  const auto callback = reinterpret_cast<AEMASTERLOCATEPROC>(record->masterProc);
  for (int pass = 0; pass < 2 && !m_master; ++pass) {
    for (uint16_t attempt = 0;; ++attempt) {
      char path[260] = "";
      char text[512] = "";
      const uint16_t answer = callback
                                  ? callback(record->masterContext, pass == 0 ? &info : nullptr,
                                             firstText, attempt, path, text)
                                  : 1;
      if (answer) {
        if (pass == 1) CException::Throw(1, false, kPlaceNoMaster, kMsgNoMaster, firstText);
        break;
      }
      path[sizeof path - 1] = 0;
      AEMSG_CORPUSOPEN copy = *record;
      copy.path = path;
      copy.openMode = 1;
      copy.shadow = 0;
      // A candidate that is itself a shadow is not searched for in turn:
      // its open fails, and a locator that keeps naming it cannot recurse.
      copy.masterProc = nullptr;
      Corpus* candidate = RawCorpusOpen(&copy);
      if (std::memcmp(candidate->Manager().Serial(), serial, 8) == 0 &&
          candidate->Manager().Generation() >= revision) {
        m_master = candidate;
        break;
      }
      RawCorpusClose(candidate);
    }
  }
  if (m_master->Manager().Generation() > revision) record->head.status = 0xC000;
  if (info.refreshTitle) {
    char masterTitle[128];
    m_master->Manager().getInfo(nullptr, nullptr, nullptr, masterTitle);
    m_manager.setInfo(serial, revision, masterTitle, title);
  }
}

CorpusManager* Corpus::establishConnection(uint16_t writeAccess, const char* user,
                                           uint16_t writeRequested) {
  auto* manager = new CorpusManager;
  if (!manager) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
  try {
    manager->Construct(this, writeAccess, user, writeRequested);
  } catch (...) {
    delete manager;
    throw;
  }
  return manager;
}

void Corpus::destroyConnection(CorpusManager* manager) { delete manager; }

void Corpus::lockLanguageInfo() {
  if (g_cachedCorpus == this) {
    g_cachedCorpus = nullptr;
    ++m_lockCount;
    return;
  }
  if (m_lockCount == 0) {
    if (!m_tables || !m_goWords) CException::Throw(1, false, kPlaceTablesMissing, kMsgNoGoWords);
    // A fresh view: the tables may have changed since they were last read.
    m_tables->resetVersion();
    auto* language = new LanguageInfo;
    if (!language) CException::Throw(1, false, kPlaceCorpusMemory, kMsgOutOfMemory);
    try {
      language->ReadFrom(*m_tables);
      m_goWords->lock();
    } catch (...) {
      delete language;
      throw;
    }
    delete m_language;
    m_language = language;
    ++m_languageReads;
  }
  ++m_lockCount;
}

void Corpus::unlockLanguageInfo() {
  if (m_lockCount == 0) return;
  if (--m_lockCount == 0) {
    if (g_cachedCorpus && g_cachedCorpus != this) g_cachedCorpus->killLanguageInfo();
    g_cachedCorpus = this;
  }
}

void Corpus::killLanguageInfo() {
  if (g_cachedCorpus == this || m_lockCount != 0) {
    delete m_language;
    m_language = nullptr;
    if (m_goWords) m_goWords->unlock();
    if (g_cachedCorpus == this) g_cachedCorpus = nullptr;
  }
  m_lockCount = 0;
}

}  // namespace v3
