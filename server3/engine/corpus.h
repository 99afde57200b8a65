// Corpus: the engine's state of one opened corpus file. It shares the file
// through its page-file manager, keeps the language tables and the go-word
// table stored in the file (read on demand through a table transaction under
// the user "Owner"), finds the master of a shadow with the caller's help,
// and counts the connections (CorpusManager) that use it.
//
//   Corpus* corpus = new Corpus;
//   corpus->Construct(&openRecord);          // opens the file
//   CorpusManager* m = corpus->establishConnection(0, "Guest", 0);
//   ...
//   corpus->destroyConnection(m);
//   delete corpus;                           // once no connection is left
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "absrv3sb.h"
#include "server3/storage/aslist.h"
#include "server3/storage/pagefilemanager.h"
#include "shared/heap.h"

namespace v3 {

class CompTable;
class CorpusManager;
struct CompInfo;
class LanguageInfo;
class PageFileTransaction;

// Named root addresses of the tables a corpus keeps.
inline constexpr uint16_t kAddressLanguageTables = 8;
inline constexpr uint16_t kAddressGoWords = 9;

// What the master-location callback is handed for a shadow: the master's id
// as the shadow recorded it (serial number, hash and check of the shadow's
// first information text, corpus version) and, at offset 116, a word the
// callback sets to ask that the shadow's text follow the master's title.
struct aeMasterInfo {
  uint8_t id[16];
  uint8_t reserved[100];
  uint16_t refreshTitle;
};

// The caller's master-location callback: 0 asks the engine to try the path
// written into `path` (260 bytes); anything else gives up this pass.
using AEMASTERLOCATEPROC = uint16_t (*)(uint32_t context, aeMasterInfo* info, const char* firstText,
                                        uint16_t attempt, char* path, char* text);

class Corpus : public CHeapObject, public ASListElement {
 public:
  Corpus() = default;
  virtual ~Corpus();
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  // Opens (or creates, when the record asks for it) the file of the record;
  // failures are raised as CException. Creation refuses a path that exists
  // (code 1, message 4126); a creation that fails removes the file and its
  // lock file. A new shadow's record holds the connection of its master.
  void Construct(AEMSG_CORPUSOPEN* record);

  // A new connection to this corpus, constructed.
  CorpusManager* establishConnection(uint16_t writeAccess, const char* user,
                                     uint16_t writeRequested);
  void destroyConnection(CorpusManager* manager);

  // Nested access to the language and go-word tables. The tables of the
  // last corpus unlocked stay loaded until another corpus's tables are
  // unlocked for the last time or this corpus ends.
  void lockLanguageInfo();
  void unlockLanguageInfo();
  void killLanguageInfo();

  PageFileManager& Manager() { return m_manager; }
  const PageFileManager& Manager() const { return m_manager; }
  uint16_t Kind() const { return m_kind; }
  bool IsShadow() const { return m_kind == kKindShadow; }
  Corpus* Master() const { return m_master; }
  const char* ApplicationName() const { return m_application; }
  uint16_t ConnectionCount() const { return m_connections; }
  void AddConnection() { ++m_connections; }
  void RemoveConnection() {
    if (m_connections) --m_connections;
  }
  // Valid while the tables are locked.
  LanguageInfo* LanguageTables() const { return m_language; }
  CompTable* GoWordTable() const { return m_goWords; }
  uint16_t LockCount() const { return m_lockCount; }
  // How often the language page was read (the cached corpus skips it).
  uint32_t LanguageReads() const { return m_languageReads; }

  // The corpus whose tables stay loaded after their last unlock.
  static Corpus* CachedCorpus();

 private:
  void FindMaster(AEMSG_CORPUSOPEN* record);
  void Create(AEMSG_CORPUSOPEN* record);
  void MarkShadowOf(Corpus* master);
  // The language-tables page, the comp table and the built-in fields of a
  // new corpus, from the record's language module.
  void WriteTables(AEMSG_CORPUSOPEN* record, CompInfo* info);
  // The table transaction and the go-word table of a corpus that is no
  // shadow (a shadow's master is found), and the application name.
  void Prepare(AEMSG_CORPUSOPEN* record);

  PageFileManager m_manager;
  char m_application[20] = {};
  uint16_t m_kind = 0;
  uint16_t m_connections = 0;
  Corpus* m_master = nullptr;
  LanguageInfo* m_language = nullptr;
  uint32_t m_languageAddress = 0;
  uint16_t m_lockCount = 0;
  uint32_t m_goWordAddress = 0;
  CompTable* m_goWords = nullptr;
  PageFileTransaction* m_tables = nullptr;
  uint32_t m_languageReads = 0;
};

// The built-in items of a new corpus from its four security texts: the
// users named by the second, first and third (every global privilege, no
// membership, an empty password) and the first level ([1], id 1, named by
// the fourth); a new shadow gets the first two users only, in its second
// security tree.
void CorpusInit(Corpus* corpus, const std::array<std::string, 4>& security);

// Scope holder: unlocks a corpus's tables at its end.
class LanguageInfoScope {
 public:
  explicit LanguageInfoScope(Corpus* corpus) : m_corpus(corpus) { m_corpus->lockLanguageInfo(); }
  ~LanguageInfoScope() {
    try {
      m_corpus->unlockLanguageInfo();
    } catch (...) {
    }
  }
  LanguageInfoScope(const LanguageInfoScope&) = delete;
  LanguageInfoScope& operator=(const LanguageInfoScope&) = delete;

 private:
  Corpus* m_corpus;
};

}  // namespace v3
