// Opening fixture corpora through the engine's message entry (the body of
// AEMETHOD): the open and close messages, the corpus-level messages, the
// dispatcher's refusals and its bounded retry, and the corpus state behind
// a connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engine.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/engine/language.h"
#include "server3/engine/stubs.h"
#include "server3/fixture/audit.h"
#include "server3/fixture/btree.h"
#include "server3/fixture/checkvalue.h"
#include "server3/fixture/items.h"
#include "server3/fixture/minimal.h"
#include "server3/fixture/pagefile.h"
#include "server3/storage/bitems.h"
#include "server3/storage/pagefilemanager.h"
#include "server3/storage/transaction.h"
#include "server3/storage/v3test.h"
#include "shared/options.h"

namespace v3 {
namespace {

using v3fixture::CorpusOptions;
using v3fixture::MinimalCorpus;

// An engine session of the test's task, and corpora opened in it.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AESERVERLOGIN(&session, "Guest", ""), 0); }
  void TearDown() override {
    CorpusManager::SetTestHook(nullptr);
    for (void* c : open) Close(c);
    if (session) AESERVERLOGOUT(session);
  }

  std::string Write(uint16_t version, const CorpusOptions& options = {},
                    const std::string& name = "C.CRP") {
    const std::string path = folder.Path(name);
    MinimalCorpus(version, options)->Write(path);
    return path;
  }

  // Sends 0x112; the new connection handle, or null with *code set.
  void* Open(const std::string& path, const char* user = "Guest", const char* password = "",
             uint16_t* code = nullptr, uint16_t* status = nullptr) {
    AEMSG_CORPUSOPEN m{};
    m.head = {kAeCorpusOpen, AE_REVISION, 62, 0, session};
    m.path = path.c_str();
    m.application = "Lectern";
    m.openMode = 3;
    m.user = user;
    m.password = password;
    const uint16_t result = AEMethod(&m);
    if (code) *code = result;
    if (status) *status = m.head.status;
    if (result == 0) open.push_back(m.newHandle);
    return result == 0 ? m.newHandle : nullptr;
  }
  uint16_t Close(void* connection) {
    AEMSGHEAD m{kAeCorpusClose, AE_REVISION, 12, 0, connection};
    std::erase(open, connection);
    return AEMethod(&m);
  }
  uint16_t Send(uint16_t code, void* connection, void* out = nullptr, uint16_t length = 16) {
    AEMSG_CORPUSOUT m{};
    m.head = {code, AE_REVISION, length, 0, connection};
    m.out = out;
    return AEMethod(&m);
  }
  uint16_t Depth(uint16_t code, void* connection) {
    AEMSG_DEPTH m{};
    m.head = {code, AE_REVISION, 14, 0, connection};
    EXPECT_EQ(AEMethod(&m), 0);
    return m.depth;
  }
  static Corpus* CorpusOf(void* connection) { return static_cast<HNDLCORPUS*>(connection)->corpus; }
  static std::string Text() { return EngineErrorText(); }
  // Whether the engine's text ends in the place and code of a failure.
  static bool Says(uint16_t place, uint16_t code) {
    return Text().find("(" + std::to_string(place) + "," + std::to_string(code) + ")") !=
           std::string::npos;
  }

  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  HNDLSERVER* session = nullptr;
  std::vector<void*> open;
};

// The ELF hash and the check of the corpus id, written from their
// definitions for the expected values.
uint32_t ElfHash(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    if (uint32_t g = h & 0xF0000000u) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}
uint16_t TitleCheck(const std::string& s) {
  // CRC-16 register of the page file (reflected polynomial 0xA001) over each
  // byte xor'ed with the register's low byte.
  uint16_t table[256];
  for (int i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k)
      r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
    table[i] = r;
  }
  uint16_t crc = 0;
  for (unsigned char c : s) {
    const uint8_t b = static_cast<uint8_t>(c ^ (crc & 0xFF));
    crc = static_cast<uint16_t>(table[crc >> 8] ^ (crc << 8) ^ b);
  }
  return crc;
}

TEST_F(Engine, EveryVersionOpensAndAnswersItsCorpusVersionAndId) {
  struct Case {
    uint16_t version;
    bool negated;
    uint32_t serial;
    uint16_t corpusVersion;
    bool hashed;  // bytes 8-13 carry the title's hash and check
  };
  const Case cases[] = {
      {10, false, 0x1D2C3B4A, 0x300, false},
      {10, true, 7, 0x300, true},
      // The page file reads version 14 as 15.
      {14, false, 7, 0x30B, true},
      {14, true, 0x1D2C3B4A, 0x30B, false},
      {15, false, 99, 0x30B, true},
      {15, true, 100, 0x30B, false},
      {16, false, 7, 0x400, false},
      {16, true, 0x1D2C3B4A, 0x400, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "version " << c.version << (c.negated ? " negated" : " masked") << " serial "
                 << c.serial);
    CorpusOptions options;
    options.negated = c.negated;
    options.serial_first = c.serial;
    options.title = "Title " + std::to_string(c.version);
    const std::string path = Write(c.version, options, "C" + std::to_string(n++) + ".CRP");
    uint16_t code = 0;
    void* h = Open(path, "Guest", "", &code);
    ASSERT_NE(h, nullptr) << code << " " << Text();
    uint16_t version = 0;
    ASSERT_EQ(Send(kAeCorpusFileVersionGet, h, &version), 0) << Text();
    EXPECT_EQ(version, c.corpusVersion);
    EXPECT_EQ(CorpusManager::GetCorpusVersion(), c.corpusVersion);
    uint8_t id[16];
    std::memset(id, 0xEE, sizeof id);
    ASSERT_EQ(Send(kAeCorpusIdGet, h, id), 0) << Text();
    uint8_t expected[16] = {};
    for (int i = 0; i < 4; ++i) {
      expected[i] = static_cast<uint8_t>(c.serial >> (8 * i));
      expected[4 + i] = static_cast<uint8_t>(options.serial_second >> (8 * i));
    }
    if (c.hashed) {
      const uint32_t hash = ElfHash(options.title);
      const uint16_t check = TitleCheck(options.title);
      for (int i = 0; i < 4; ++i) expected[8 + i] = static_cast<uint8_t>(hash >> (8 * i));
      expected[12] = static_cast<uint8_t>(check);
      expected[13] = static_cast<uint8_t>(check >> 8);
    }
    expected[14] = static_cast<uint8_t>(c.corpusVersion);
    expected[15] = static_cast<uint8_t>(c.corpusVersion >> 8);
    EXPECT_EQ(std::vector<uint8_t>(id, id + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(Close(h), 0);
  }
  EXPECT_EQ(OpenConnectionCount(), 0);
  EXPECT_EQ(OpenCorpusCount(), 0);
}

TEST_F(Engine, TheInformationBlockFillsWhatItsPointersAsk) {
  CorpusOptions options;
  options.title = "The information";
  options.generation = 41;
  void* h = Open(Write(15, options));
  ASSERT_NE(h, nullptr) << Text();

  // Every pointer null: access, serial, revision, language and shadow flag.
  AECORPUSINFOBLOCK info{};
  info.access = 99;
  info.shadow = 99;
  AEMSG_CORPUSINFO m{};
  m.head = {kAeCorpusInfo, AE_REVISION, 16, 0, h};
  m.info = &info;
  ASSERT_EQ(AEMethod(&m), 0) << Text();
  EXPECT_EQ(info.access, 1) << "the page file is opened for reading";
  EXPECT_EQ(info.serial[0], 0x4A);
  EXPECT_EQ(info.serial[7], 0x5E);
  EXPECT_EQ(info.revision, 41u);
  EXPECT_EQ(info.shadow, 0);

  char path[260] = "", title[128] = "", master[260] = "unchanged";
  char sec1[29] = "", sec2[29] = "", sec3[29] = "", levelName[29] = "";
  uint8_t charMap[256] = {}, charTable[1536];
  std::memset(charTable, 0xAB, sizeof charTable);
  char longNames[12][20] = {}, shortNames[12][4] = {};
  char* longs[12];
  char* shorts[12];
  for (int i = 0; i < 12; ++i) {
    longs[i] = longNames[i];
    shorts[i] = shortNames[i];
  }
  AELANGUAGEDETAILS details{};
  details.charMap = charMap;
  details.charTable = charTable;
  details.longMonths = longs;
  details.shortMonths = shorts;
  details.securityName1 = sec1;
  details.securityName2 = sec2;
  details.securityName3 = sec3;
  details.defaultLevelName = levelName;
  info = {};
  info.path = path;
  info.title = title;
  info.details = &details;
  info.masterPath = master;
  ASSERT_EQ(AEMethod(&m), 0) << Text();
  EXPECT_NE(std::string(path).find("C.CRP"), std::string::npos) << path;
  EXPECT_STREQ(title, "The information");
  EXPECT_STREQ(master, "unchanged") << "no master path for a corpus that is no shadow";
  const auto& texts = v3fixture::DefaultSecurityTexts();
  EXPECT_EQ(sec1, texts[0]);
  EXPECT_EQ(sec2, texts[1]);
  EXPECT_EQ(sec3, texts[2]);
  EXPECT_EQ(levelName, texts[3]);
  EXPECT_EQ(charMap['A'], 'a');
  EXPECT_EQ(charMap['a'], 'a');
  EXPECT_STRNE(longNames[0], "");
  EXPECT_STRNE(shortNames[11], "");
  for (int c = 0; c < 256; ++c)
    ASSERT_EQ(charTable[6 * c + 5], 0xAB) << "the sixth byte of each entry stays";
}

TEST_F(Engine, CorpusLevelMessagesAnswer) {
  CorpusOptions options;
  options.generation = 12;
  void* h = Open(Write(16, options));
  ASSERT_NE(h, nullptr) << Text();

  EXPECT_EQ(Depth(kAeCorpusRollback, h), 1) << "rolled back to 0 and opened again";
  EXPECT_EQ(Depth(kAeTransactionStart, h), 2);
  EXPECT_EQ(Depth(kAeTransactionStart, h), 3);
  EXPECT_EQ(Depth(kAeCorpusRollback, h), 2);
  EXPECT_EQ(Depth(kAeCorpusRollback, h), 1);
  EXPECT_EQ(Depth(kAeCorpusRollback, h), 1);

  uint32_t revision = 0;
  ASSERT_EQ(Send(kAeCorpusVersionGet, h, &revision), 0);
  EXPECT_EQ(revision, 12u);
  uint8_t client[212];
  std::memset(client, 0xFF, sizeof client);
  ASSERT_EQ(Send(kAeClientDataGet, h, client), 0);
  EXPECT_EQ(client[0], 0);
  EXPECT_EQ(client[211], 0);
  EXPECT_EQ(Send(kAeCacheRefresh, h, nullptr, 12), 0);
  EXPECT_EQ(Send(kAeClientDataGet, h, nullptr), 0) << "a null answer pointer is left alone";

  // "Guest" is not a user of the corpus: the default user stood in.
  char who[28] = "x";
  AEMSG_WHOAMI whoami{};
  whoami.head = {kAeWhoAmI, AE_REVISION, 18, 0, h};
  whoami.buffer = who;
  ASSERT_EQ(AEMethod(&whoami), 0);
  EXPECT_EQ(who, v3fixture::DefaultSecurityTexts()[0]);
}

TEST_F(Engine, CodesWithoutAHandlerAreRefusedWithACodeAndAText) {
  void* h = Open(Write(16));
  ASSERT_NE(h, nullptr) << Text();
  // No handler, beyond a group, no table for the group, beyond the groups.
  for (uint16_t code :
       {0xB00, 0xB12, 0xB13, 0xBFF, 0x300, 0x3FF, 0x2FF, 0x404, 0x714, 0x80F, 0xC00, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(Send(code, h), 6);
    EXPECT_TRUE(Says(kPlaceNoHandler, 6)) << Text();
    // Its own message, which speaks of no shadow (the language texts are
    // checked against the error tables apart).
    EXPECT_EQ(Text().find("shadow"), std::string::npos) << Text();
  }
  // The connection is still there.
  uint16_t version = 0;
  EXPECT_EQ(Send(kAeCorpusFileVersionGet, h, &version), 0);
  EXPECT_EQ(version, 0x400);
}

// The callback context is 32 bits: the upper half of the locator's address
// waits here.
uint32_t g_locatorHigh = 0;
int g_runs = 0;
int g_sevens = 0;
uint16_t Stale(CorpusManager&, CommonMsg* record) {
  if (record->code != kAeCorpusFileVersionGet) return 0xFFFF;
  ++g_runs;
  return g_runs <= g_sevens ? 7 : 0xFFFF;
}

TEST_F(Engine, AStaleViewRunsTheHandlerAgainABoundedNumberOfTimes) {
  void* h = Open(Write(14));
  ASSERT_NE(h, nullptr) << Text();
  CorpusManager::SetTestHook(Stale);
  struct Case {
    int sevens;
    uint16_t result;
    int runs;
  };
  for (const Case& c : {Case{3, 0, 4}, Case{19, 0, 20}, Case{20, 7, 20}, Case{1000, 7, 20}}) {
    SCOPED_TRACE(c.sevens);
    g_runs = 0;
    g_sevens = c.sevens;
    uint16_t version = 0;
    EXPECT_EQ(Send(kAeCorpusFileVersionGet, h, &version), c.result);
    EXPECT_EQ(g_runs, c.runs);
    if (c.result == 0) {
      EXPECT_EQ(version, 0x30B);
    } else {
      EXPECT_TRUE(Says(kPlaceStaleRetries, 7)) << Text();
    }
  }
  CorpusManager::SetTestHook(nullptr);
  EXPECT_EQ(CorpusOf(h)->LockCount(), 0) << "the tables are unlocked on every path";
}

TEST_F(Engine, AHandlerThatRunsOutOfMemoryAnswersACodeAndUnlocksTheTables) {
  void* h = Open(Write(16));
  ASSERT_NE(h, nullptr) << Text();
  CorpusManager::SetTestHook(
      [](CorpusManager&, CommonMsg*) -> uint16_t { throw std::bad_alloc(); });
  uint16_t version = 0;
  EXPECT_EQ(Send(kAeCorpusFileVersionGet, h, &version), 1);
  EXPECT_TRUE(Says(kPlaceHandlerMemory, 1)) << Text();
  CorpusManager::SetTestHook(nullptr);
  EXPECT_EQ(CorpusOf(h)->LockCount(), 0) << "the tables stayed locked";
  EXPECT_EQ(Send(kAeCorpusFileVersionGet, h, &version), 0) << Text();
}

// A page stamped after the file's generation is a commit of another user
// under way: the reader waits for it up to the sharing bound, then fails.
TEST_F(Engine, APageOfAnUnfinishedCommitIsWaitedForUpToTheBound) {
  auto corpus = MinimalCorpus(16);
  corpus->File().SetGeneration(0);  // every page is stamped 1
  const std::string path = folder.Path("W.CRP");
  corpus->Write(path);
  const uint32_t before = SetSharingWaitMilliseconds(300);
  const uint64_t start = plat::MonotonicMicroseconds();
  uint16_t code = 0;
  EXPECT_EQ(Open(path, "Guest", "", &code), nullptr);
  const uint64_t waited = plat::MonotonicMicroseconds() - start;
  SetSharingWaitMilliseconds(before);
  EXPECT_NE(code, 0);
  EXPECT_GE(waited, 300u * 1000);
  EXPECT_LT(waited, 5u * 1000 * 1000);
  EXPECT_EQ(OpenCorpusCount(), 0);
}

TEST_F(Engine, UsersAreCheckedAndTheDefaultUserIsASetting) {
  auto corpus = MinimalCorpus(16);
  ASSERT_TRUE(corpus->AddUser("alice", "secret", 0xFFFFFFFFu));
  const std::string path = folder.Path("U.CRP");
  corpus->Write(path);

  uint16_t code = 0, status = 0;
  EXPECT_NE(Open(path, "alice", "SECRET", &code, &status), nullptr) << Text();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Open(path, "alice", "wrong", &code), nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(Says(kPlaceUserRefused, 3)) << Text();
  EXPECT_EQ(OpenConnectionCount(), 1) << "the refused open left nothing open";
  EXPECT_EQ(OpenCorpusCount(), 1);

  // An unknown name opens as the default user, and the open says so.
  EXPECT_NE(Open(path, "Guest", "", &code, &status), nullptr) << Text();
  EXPECT_EQ(status, 0xBFFE);
  WriteOption(3, "Software\\Arbor\\3\\Server", "DefaultUserFallback", "0");
  EXPECT_EQ(Open(path, "Guest", "", &code), nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_NE(Open(path, "alice", "secret", &code), nullptr) << "known users still open";
  EXPECT_EQ(OpenConnectionCount(), 3);
}

TEST_F(Engine, OpeningsAreIndependentAndLimitedPerTask) {
  const std::string path = Write(15);
  void* a = Open(path);
  void* b = Open(path);
  ASSERT_TRUE(a && b) << Text();
  EXPECT_NE(CorpusOf(a), CorpusOf(b)) << "every open builds its own corpus";
  EXPECT_EQ(OpenCorpusCount(), 2);

  const uint16_t limit = OpenCorpusLimit();
  SetOpenCorpusLimit(2);
  uint16_t code = 0;
  EXPECT_EQ(Open(path, "Guest", "", &code), nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Says(kPlaceTooManyCorpora, 1)) << Text();
  EXPECT_EQ(OpenCorpusCount(), 2);
  EXPECT_EQ(OpenConnectionCount(), 2);
  SetOpenCorpusLimit(limit);

  EXPECT_EQ(Close(a), 0);
  EXPECT_EQ(Close(a), 1) << "a closed connection is refused";
  EXPECT_EQ(Send(kAeCorpusFileVersionGet, a), 1);
  EXPECT_EQ(OpenCorpusCount(), 1);
}

TEST_F(Engine, TheLastUnlockedTablesStayLoadedUntilAnotherCorpusIsUnlocked) {
  void* a = Open(Write(16, {}, "A.CRP"));
  void* b = Open(Write(16, {}, "B.CRP"));
  ASSERT_TRUE(a && b) << Text();
  uint16_t version = 0;
  const uint32_t startA = CorpusOf(a)->LanguageReads();
  ASSERT_EQ(Send(kAeCorpusFileVersionGet, a, &version), 0);
  ASSERT_EQ(Send(kAeCorpusFileVersionGet, a, &version), 0);
  EXPECT_EQ(CorpusOf(a)->LanguageReads(), startA + 1) << "the cached corpus is not read again";
  EXPECT_EQ(Corpus::CachedCorpus(), CorpusOf(a));
  ASSERT_EQ(Send(kAeCorpusFileVersionGet, b, &version), 0);
  EXPECT_EQ(Corpus::CachedCorpus(), CorpusOf(b));
  EXPECT_EQ(CorpusOf(a)->LanguageTables(), nullptr) << "b's last unlock released a's tables";
  ASSERT_EQ(Send(kAeCorpusFileVersionGet, a, &version), 0);
  EXPECT_EQ(CorpusOf(a)->LanguageReads(), startA + 2);
}

TEST_F(Engine,
       AShadowWithoutAnOpenMasterOrACorpusWithoutALanguageIsNotMadeAndAMissingFileNamesItsPath) {
  const std::string path = folder.Path("NEW.CRP");
  for (uint16_t code : {kAeCorpusNew, kAeShadowNew}) {
    AEMSG_CORPUSOPEN m{};
    m.head = {code, AE_REVISION, 62, 0, session};
    m.path = path.c_str();
    m.create = 1;
    // A new corpus needs its language module; a shadow the connection of
    // an open master, which a session handle is not.
    EXPECT_EQ(AEMethod(&m), 1);
    if (code == kAeShadowNew) {
      EXPECT_TRUE(Says(kPlaceShadowMaster, 1)) << Text();
    }
    EXPECT_EQ(m.newHandle, nullptr);
    EXPECT_FALSE(plat::FileExists(path.c_str()));
  }
  uint16_t code = 0;
  EXPECT_EQ(Open(path, "Guest", "", &code), nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Says(kPlaceNoFile, 1)) << Text();
}

// The master-location callback of the shadow tests: it offers the paths
// of its list in turn and counts its calls per pass.
struct Locator {
  std::vector<std::string> paths;
  size_t next = 0;
  int firstPass = 0;
  int secondPass = 0;
  bool refreshTitle = false;
};
uint16_t Locate(uint32_t context, aeMasterInfo* info, const char*, uint16_t, char* path, char*) {
  auto* l = reinterpret_cast<Locator*>(static_cast<uintptr_t>(context) |
                                       (uintptr_t{g_locatorHigh} << 32));
  (info ? l->firstPass : l->secondPass)++;
  if (info && l->refreshTitle) info->refreshTitle = 1;
  if (l->next >= l->paths.size()) return 1;
  std::strcpy(path, l->paths[l->next++].c_str());
  return 0;
}

class Shadows : public Engine {
 protected:
  // A shadow recording the master serial 0x55.0x66, revision `recorded`.
  std::string WriteShadow(uint32_t recorded) {
    CorpusOptions o;
    o.serial_first = 0x77;
    o.serial_second = 0x88;
    o.shadow_of = CorpusOptions::Master{0x55, 0x66, recorded, "Master title"};
    auto shadow = MinimalCorpus(16, o);
    const std::string path = folder.Path("SHADOW.CRP");
    shadow->Write(path);
    return path;
  }
  std::string WriteMaster(const std::string& name, uint32_t serial, uint32_t generation) {
    CorpusOptions o;
    o.serial_first = 0x55;
    o.serial_second = serial;
    o.generation = generation;
    return Write(16, o, name);
  }
  // Opens as `user`, by default one the shadow holds itself.
  void* OpenShadow(const std::string& path, Locator& locator, uint16_t* code, uint16_t* status,
                   const char* user = "owner") {
    g_locatorHigh = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator) >> 32);
    AEMSG_CORPUSOPEN m{};
    m.head = {kAeCorpusOpen, AE_REVISION, 62, 0, session};
    m.masterProc = reinterpret_cast<AEMASTERPROC>(&Locate);
    m.masterContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator));
    m.path = path.c_str();
    m.application = "Lectern";
    m.openMode = 3;
    m.user = user;
    m.password = "";
    *code = AEMethod(&m);
    *status = m.head.status;
    if (*code == 0) open.push_back(m.newHandle);
    return *code == 0 ? m.newHandle : nullptr;
  }
};

TEST_F(Shadows, TheMasterIsTheFirstFileOfTheRecordedSerialAndRevision) {
  const std::string shadow = WriteShadow(20);
  const std::string other = WriteMaster("OTHER.CRP", 0x67, 20);  // another serial
  const std::string older = WriteMaster("OLDER.CRP", 0x66, 19);  // below the recorded revision
  const std::string master = WriteMaster("MASTER.CRP", 0x66, 20);
  Locator locator{{other, older, master}};
  uint16_t code = 0, status = 0;
  void* h = OpenShadow(shadow, locator, &code, &status);
  ASSERT_NE(h, nullptr) << code << " " << Text();
  EXPECT_EQ(status, 0) << "the master has not changed";
  EXPECT_EQ(locator.firstPass, 3);
  EXPECT_EQ(locator.secondPass, 0);
  EXPECT_EQ(OpenCorpusCount(), 2) << "the candidates that did not match were closed";
  Corpus* corpus = CorpusOf(h);
  ASSERT_TRUE(corpus->IsShadow());
  ASSERT_NE(corpus->Master(), nullptr);
  char path[260] = "", masterPath[260] = "";
  AECORPUSINFOBLOCK info{};
  info.path = path;
  info.masterPath = masterPath;
  AEMSG_CORPUSINFO m{};
  m.head = {kAeCorpusInfo, AE_REVISION, 16, 0, h};
  m.info = &info;
  ASSERT_EQ(AEMethod(&m), 0) << Text();
  EXPECT_EQ(info.shadow, 1);
  EXPECT_NE(std::string(path).find("SHADOW.CRP"), std::string::npos) << path;
  EXPECT_NE(std::string(masterPath).find("MASTER.CRP"), std::string::npos) << masterPath;
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(OpenCorpusCount(), 0) << "the master went with the shadow's last connection";
}

TEST_F(Shadows, AChangedMasterWarnsAndNoMasterFailsTheOpen) {
  const std::string shadow = WriteShadow(20);
  const std::string newer = WriteMaster("NEWER.CRP", 0x66, 25);
  Locator found{{newer}};
  uint16_t code = 0, status = 0;
  void* h = OpenShadow(shadow, found, &code, &status);
  ASSERT_NE(h, nullptr) << code << " " << Text();
  EXPECT_EQ(status, 0xC000);
  EXPECT_EQ(Close(h), 0);

  // Nothing offered in either pass: the open fails and leaves nothing.
  Locator none;
  EXPECT_EQ(OpenShadow(shadow, none, &code, &status), nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Says(kPlaceNoMaster, 1)) << Text();
  EXPECT_EQ(none.firstPass, 1);
  EXPECT_EQ(none.secondPass, 1);
  EXPECT_EQ(OpenCorpusCount(), 0);
}

// A caller whose locator offers one path whatever it is asked.
std::string g_fixedMasterPath;
int g_fixedMasterCalls = 0;
uint16_t LocateFixed(uint32_t, aeMasterInfo*, const char*, uint16_t, char* path, char*) {
  if (++g_fixedMasterCalls > 50) return 1;
  std::strcpy(path, g_fixedMasterPath.c_str());
  return 0;
}

TEST_F(Shadows, ACandidateMasterThatIsItselfAShadowEndsTheOpen) {
  // The locator names the shadow itself: opening the candidate must not ask
  // the locator again for the candidate's own master.
  g_fixedMasterPath = WriteShadow(20);
  g_fixedMasterCalls = 0;
  AEMSG_CORPUSOPEN m{};
  m.head = {kAeCorpusOpen, AE_REVISION, 62, 0, session};
  m.masterProc = reinterpret_cast<AEMASTERPROC>(&LocateFixed);
  m.path = g_fixedMasterPath.c_str();
  m.application = "Lectern";
  m.openMode = 3;
  m.user = "Guest";
  m.password = "";
  const uint16_t code = AEMethod(&m);
  if (code == 0) open.push_back(m.newHandle);
  EXPECT_NE(code, 0);
  EXPECT_EQ(g_fixedMasterCalls, 1) << "the candidate's open asked the locator again";
}

// A shadow's users are those of its own security tree; the reference user
// must stand in its master. Its default user stands in for a name it does
// not hold, but never for the reference user.
TEST_F(Shadows, TheUsersOfAShadowAreItsOwn) {
  const std::string shadow = WriteShadow(20);
  const std::string master = WriteMaster("MASTER.CRP", 0x66, 20);
  const struct {
    const char* user;
    uint16_t code;
    uint16_t status;
  } cases[] = {
      {"owner", 0, 0},
      {"USERS", 0, 0},
      {"Guest", 0, 0xBFFE},  // the shadow's default user
      {"managers", 3, 0},    // a user of the master only, and its reference user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    Locator locator{{master}};
    uint16_t code = 0, status = 0;
    void* h = OpenShadow(shadow, locator, &code, &status, c.user);
    EXPECT_EQ(code, c.code) << Text();
    if (!h) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Close(h), 0);
  }
  EXPECT_EQ(OpenCorpusCount(), 0);
}

TEST(EngineTask, TheTaskEndClosesWhatItLeftOpen) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  const std::string path = folder.Path("T.CRP");
  MinimalCorpus(16)->Write(path);
  HNDLSERVER* session = nullptr;
  ASSERT_EQ(AESERVERLOGIN(&session, "Guest", ""), 0);
  AEMSG_CORPUSOPEN m{};
  m.head = {kAeCorpusOpen, AE_REVISION, 62, 0, session};
  m.path = path.c_str();
  m.application = "Lectern";
  m.user = "Guest";
  m.password = "";
  ASSERT_EQ(AEMethod(&m), 0) << EngineErrorText();
  EXPECT_EQ(OpenConnectionCount(), 1);
  CTaskContext::Terminate();
  CTaskContext::Init();
  EXPECT_EQ(OpenConnectionCount(), 0);
  EXPECT_EQ(CorpusHandleManager(m.newHandle), nullptr);
  AESERVERLOGOUT(session);
}

}  // namespace
}  // namespace v3

namespace v3 {
namespace {

// A new corpus through message 0x111: its tables from the test language
// module, its built-in fields, users and level; then closed and opened
// again with 0x112.
class Creation : public Engine {
 protected:
  uint16_t Create(const std::string& path, const char* language, HNDLCORPUS** connection) {
    return AECORPUSNEW(session, path.c_str(), "Lectern", 437, language, 0, connection);
  }
};

std::vector<uint8_t> FileOf(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return out;
}

TEST_F(Creation, ANewCorpusHoldsItsTablesFieldsUsersAndLevelAndOpensAgain) {
  const std::string path = folder.Path("NEW.CRP");
  HNDLCORPUS* made = nullptr;
  ASSERT_EQ(Create(path, "asc", &made), 0) << Text();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(plat::FileExists(path.c_str()));
  ASSERT_EQ(AECORPUSCLOSE(made), 0);
  ASSERT_TRUE(plat::FileExists(path.c_str()));

  void* h = Open(path, "owner");
  ASSERT_NE(h, nullptr) << Text();
  auto* c = static_cast<HNDLCORPUS*>(h);
  uint32_t id = 0;
  ASSERT_EQ(AEFIELDIDGET(c, "\x01txt", 1, &id), 0) << Text();
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(AELEVELIDGET(c, "document", &id), 0) << Text();
  EXPECT_EQ(id, 1u);
  for (const char* user : {"users", "owner", "managers"}) {
    uint32_t privileges = 0, groups = 0;
    uint16_t status = 0;
    ASSERT_EQ(AESECURITYGLOBALPRIVGET(c, user, 0, &privileges, &groups, &status), 0)
        << user << Text();
    EXPECT_EQ(privileges, 0xFFFFFFFFu) << user;
  }
  // The tables read back: the go words of the module and its case maps.
  Corpus* corpus = CorpusOf(h);
  LanguageInfoScope scope(corpus);
  ASSERT_NE(corpus->GoWordTable(), nullptr);
  EXPECT_EQ(corpus->GoWordTable()->WordCount(), 4);
  EXPECT_EQ(corpus->GoWordTable()->goword2token(3, "cat"), 4);
  ASSERT_NE(corpus->LanguageTables(), nullptr);
  EXPECT_EQ(corpus->LanguageTables()->Lower('Q'), 'q');
}

// The items of a tree, as the fixture reads them from a file on disk.
std::vector<v3fixture::Bytes> TreeBlobs(const std::string& path, const v3fixture::ItemClass& kind) {
  v3fixture::FileAudit audit(FileOf(path));
  std::vector<v3fixture::Bytes> pages(audit.PageCount());
  for (uint32_t n = 3; n < audit.PageCount(); ++n) pages[n] = audit.Page(n);
  std::vector<v3fixture::Bytes> items;
  const uint32_t root = audit.Address(kind.tree);
  if (root) {
    EXPECT_TRUE(v3fixture::ReadTree(pages, kind.letters, root, &items)) << kind.name;
  }
  return items;
}

TEST_F(Creation, TheBuiltInItemsAreThoseTheFixtureWritesForANewCorpus) {
  const std::string path = folder.Path("NEW.CRP");
  HNDLCORPUS* made = nullptr;
  // The fixture's language is "ASC" exactly (a language code in other
  // capitals is another language to the tables' flag).
  ASSERT_EQ(Create(path, "ASC", &made), 0) << Text();
  ASSERT_EQ(AECORPUSCLOSE(made), 0);
  const std::string expected = Write(16, {}, "FIXTURE.CRP");
  for (const v3fixture::ItemClass* kind :
       {&v3fixture::kBField, &v3fixture::kBFieldID, &v3fixture::kBLevel, &v3fixture::kBSecurity}) {
    SCOPED_TRACE(kind->name);
    EXPECT_EQ(TreeBlobs(path, *kind), TreeBlobs(expected, *kind));
  }
  // Every page of the new file is accounted for: trees, tables and pools
  // are pages of their types, nothing is lost.
  v3fixture::FileAudit audit(FileOf(path));
  for (uint16_t type : {3, 4, 6, 7, 8}) audit.IgnorePages(type);
  EXPECT_EQ(audit.Faults(), std::vector<std::string>{});
  EXPECT_NE(audit.Address(8), 0u);
  EXPECT_NE(audit.Address(9), 0u);

  // The language page and the comp page are those the fixture builds from
  // the same language and go words, byte for byte past their page heads
  // (the comp page's pool heads are page numbers of each file's own).
  v3fixture::FileAudit fixture(FileOf(expected));
  const v3fixture::Bytes language = audit.Page(audit.Address(8)),
                         fixtureLanguage = fixture.Page(fixture.Address(8));
  ASSERT_EQ(language.size(), fixtureLanguage.size());
  for (size_t i = 6; i + 4 < language.size(); ++i)
    ASSERT_EQ(language[i], fixtureLanguage[i]) << "language page byte " << i;
  v3fixture::Bytes comp = audit.Page(audit.Address(9)),
                   fixtureComp = fixture.Page(fixture.Address(9));
  ASSERT_EQ(comp.size(), fixtureComp.size());
  std::fill(comp.begin() + 12, comp.begin() + 20, 0);
  std::fill(fixtureComp.begin() + 12, fixtureComp.begin() + 20, 0);
  EXPECT_TRUE(std::equal(comp.begin() + 6, comp.end() - 4, fixtureComp.begin() + 6))
      << "the comp page";
}

TEST_F(Creation, AnExistingPathIsRefusedAndLeftAsItWas) {
  const std::string path = Write(16, {}, "OLD.CRP");
  const std::vector<uint8_t> before = FileOf(path);
  HNDLCORPUS* made = nullptr;
  EXPECT_EQ(Create(path, "asc", &made), 1);
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(Says(kPlaceCreateExists, 1)) << Text();
  EXPECT_EQ(FileOf(path), before);
}

TEST_F(Creation, AFailedCreationLeavesNoFileAndNoLockFile) {
  // No module "ZZZ": the tables cannot be made.
  const std::string path = folder.Path("FAILED.CRP");
  HNDLCORPUS* made = nullptr;
  EXPECT_EQ(Create(path, "zzz", &made), 1);
  EXPECT_TRUE(Says(kPlaceLanguageTable, 1) || Text().find("AESRV") != std::string::npos) << Text();
  EXPECT_FALSE(plat::FileExists(path.c_str()));
  for (int n = 0; n < 100; ++n) {
    char lock[16];
    std::snprintf(lock, sizeof lock, "FAILED.L%02d", n);
    EXPECT_FALSE(plat::FileExists(folder.Path(lock).c_str())) << lock;
  }
  // Nor a shadow of no open master.
  AEMSG_CORPUSOPEN m{};
  m.head = {kAeShadowNew, AE_REVISION, 62, 0, session};
  m.path = path.c_str();
  EXPECT_EQ(AEMethod(&m), 1);
  EXPECT_FALSE(plat::FileExists(path.c_str()));
}

// A record item of level 1 at `tumbler`, written and committed straight
// into a corpus's file under the user "Owner" (in a shadow's item form for
// a shadow).
void WriteRecord(Corpus* corpus, const CTumbler& tumbler, uint32_t version) {
  PageFileTransaction t;
  t.Construct(&corpus->Manager(), "Owner", 0);
  SubTransaction sub(&t);
  BRecord r;
  r.setLayer(corpus->IsShadow() ? 1 : 0);
  r.field(0).tumbler = tumbler;
  r.field(2).number = 1;
  r.field(4).number = static_cast<int32_t>(version);
  r.add(&t);
  sub.commit();
}

TEST_F(Creation, AShadowOfAnOpenMasterRecordsItAndKeepsTheRecordsWrittenInIt) {
  const std::string masterPath = folder.Path("MASTER.CRP"), shadowPath = folder.Path("SHADOW.CRP");
  HNDLCORPUS* master = nullptr;
  ASSERT_EQ(Create(masterPath, "asc", &master), 0) << Text();
  HNDLCORPUS* shadow = nullptr;
  ASSERT_EQ(AESHADOWNEW(master, "Shadow title", shadowPath.c_str(), "Lectern", &shadow), 0)
      << Text();
  ASSERT_NE(shadow, nullptr);
  Corpus* made = CorpusOf(shadow);
  ASSERT_TRUE(made->IsShadow());
  EXPECT_EQ(made->Master(), CorpusOf(master));
  EXPECT_EQ(OpenCorpusCount(), 2) << "the master is the open one, not a second copy";

  // The shadow records its master: serial number, revision and title.
  uint8_t serial[8] = {};
  uint32_t revision = 0;
  char first[128] = "", title[128] = "", masterTitle[128] = "";
  made->Manager().getInfo(serial, &revision, first, title);
  CorpusOf(master)->Manager().getInfo(nullptr, nullptr, nullptr, masterTitle);
  EXPECT_EQ(std::memcmp(serial, CorpusOf(master)->Manager().Serial(), 8), 0);
  EXPECT_EQ(revision, CorpusOf(master)->Manager().Generation());
  EXPECT_STREQ(first, masterTitle);
  EXPECT_STREQ(title, "Shadow title");

  // Its users are its own (the default user and the owner, in its second
  // security tree); its level and fields are the master's.
  for (const char* user : {"users", "owner"}) {
    uint32_t privileges = 0, groups = 0;
    uint16_t status = 0;
    ASSERT_EQ(AESECURITYGLOBALPRIVGET(shadow, user, 0, &privileges, &groups, &status), 0)
        << user << Text();
    EXPECT_EQ(status, 0) << user;
  }
  uint32_t id = 0;
  EXPECT_EQ(AELEVELIDGET(shadow, "document", &id), 0) << Text();
  EXPECT_EQ(AEFIELDIDGET(shadow, "\x01txt", 1, &id), 0) << Text();
  uint16_t kind = 99;
  AECORPUSINFOBLOCK info{};
  ASSERT_EQ(AECORPUSINFO(shadow, &info), 0) << Text();
  EXPECT_EQ(info.shadow, 1);
  (void)kind;

  // A record written in the shadow is the shadow's alone.
  WriteRecord(made, CTumbler{5}, 3);
  const uint8_t tumbler[] = {1, 0, 5, 0, 0, 0};
  uint32_t version = 0;
  EXPECT_NE(AERECORDVERSIONGET(master, tumbler, &version), 0) << "the master does not hold it";
  ASSERT_EQ(AECORPUSCLOSE(shadow), 0);
  EXPECT_EQ(OpenCorpusCount(), 1) << "the master stays with its own connection";
  ASSERT_EQ(AECORPUSCLOSE(master), 0);
  EXPECT_EQ(OpenCorpusCount(), 0);
  EXPECT_TRUE(TreeBlobs(masterPath, v3fixture::kBRecord31).empty());
  EXPECT_EQ(TreeBlobs(shadowPath, v3fixture::kBRecord31).size(), 1u);
  v3fixture::FileAudit audit(FileOf(shadowPath));
  for (uint16_t type : {3, 4, 6, 7, 8}) audit.IgnorePages(type);
  EXPECT_EQ(audit.Faults(), std::vector<std::string>{});

  // Opened again, its master found through the caller's locator: the
  // record is there, version and all.
  Locator locator{{masterPath}};
  g_locatorHigh = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator) >> 32);
  HNDLCORPUS* again = nullptr;
  ASSERT_EQ(AECORPUSOPEN(session, shadowPath.c_str(), "Lectern", "owner", "", 3,
                         reinterpret_cast<AEMASTERPROC>(&Locate),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator)), &again),
            0)
      << Text();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(locator.firstPass, 1);
  ASSERT_NE(CorpusOf(again)->Master(), nullptr);
  EXPECT_EQ(AERECORDVERSIONGET(again, tumbler, &version), 0) << Text();
  EXPECT_EQ(version, 3u);
  ASSERT_EQ(AECORPUSCLOSE(again), 0);
  // And the master, opened alone, still does not hold it.
  void* alone = Open(masterPath, "owner");
  ASSERT_NE(alone, nullptr) << Text();
  EXPECT_NE(AERECORDVERSIONGET(static_cast<HNDLCORPUS*>(alone), tumbler, &version), 0);
}

TEST_F(Creation, AShadowsStoredUsersAndInformationAreThoseTheFixtureWritesForAShadow) {
  const std::string masterPath = folder.Path("MASTER.CRP"), shadowPath = folder.Path("SHADOW.CRP");
  HNDLCORPUS* master = nullptr;
  ASSERT_EQ(Create(masterPath, "ASC", &master), 0) << Text();
  HNDLCORPUS* shadow = nullptr;
  ASSERT_EQ(AESHADOWNEW(master, "Shadow title", shadowPath.c_str(), "Lectern", &shadow), 0)
      << Text();
  const uint8_t* serial = CorpusOf(master)->Manager().Serial();
  CorpusOptions::Master m;
  m.serial_first = DecodeFixed32(serial);
  m.serial_second = DecodeFixed32(serial + 4);
  m.revision = CorpusOf(master)->Manager().Generation();
  // The fixture's shadow takes the made one's serial number and scrambling,
  // so both information sections read under one mask.
  const uint32_t shadowSerial = DecodeFixed32(CorpusOf(shadow)->Manager().Serial());
  const bool negated = !CorpusOf(shadow)->Manager().Masked();
  EXPECT_TRUE(negated) << "the new-shadow record leaves the masked-mode choice 0";
  ASSERT_EQ(AECORPUSCLOSE(shadow), 0);
  ASSERT_EQ(AECORPUSCLOSE(master), 0);
  CorpusOptions o;
  o.title = "Shadow title";
  o.shadow_of = m;
  o.serial_first = shadowSerial;
  o.negated = negated;
  const std::string expected = Write(16, o, "FIXSHAD.CRP");

  // The two users in the second security tree, each stored as an item new
  // in the shadow's layer; nothing in the first tree.
  const v3fixture::ItemClass selected{"security (second tree)", v3fixture::kBSecurity.letters,
                                      v3fixture::kSecurityTreeSelected};
  const auto users = TreeBlobs(shadowPath, selected);
  EXPECT_EQ(users.size(), 2u);
  EXPECT_EQ(users, TreeBlobs(expected, selected));
  EXPECT_TRUE(TreeBlobs(shadowPath, v3fixture::kBSecurity).empty());

  // The information section records the master as the fixture's does (the
  // lock file's name and counter are each file's own).
  const std::vector<uint8_t> made = FileOf(shadowPath), fixture = FileOf(expected);
  ASSERT_GE(made.size(), 4096u);
  ASSERT_GE(fixture.size(), 4096u);
  std::vector<uint8_t> info(made.begin() + 1510, made.begin() + 1830),
      fixtureInfo(fixture.begin() + 1510, fixture.begin() + 1830);
  const uint16_t mask = negated ? static_cast<uint16_t>(shadowSerial) : 0;
  ASSERT_TRUE(v3fixture::UnscrambleSection(info.data(), info.size(), mask));
  ASSERT_TRUE(v3fixture::UnscrambleSection(fixtureInfo.data(), fixtureInfo.size(), mask));
  for (auto* section : {&info, &fixtureInfo})
    std::fill(section->begin() + 128, section->begin() + 146, 0);
  for (size_t i = 0; i + 2 < info.size(); ++i)
    EXPECT_EQ(info[i], fixtureInfo[i]) << "information byte " << i;
  // The description (unscrambled) names a finished shadow file.
  for (size_t i = 0; i < 264; ++i) EXPECT_EQ(made[i], fixture[i]) << "description byte " << i;
  v3fixture::FileAudit audit(made);
  EXPECT_EQ(audit.Kind(), v3fixture::kKindShadow);
  for (uint16_t type : {3, 4, 6, 7, 8}) audit.IgnorePages(type);
  EXPECT_EQ(audit.Faults(), std::vector<std::string>{});
}

TEST_F(Creation, AShadowRecordsTheRevisionItsMasterHasWhenItIsMade) {
  // Two connections to one master, each with a corpus of its own: the
  // second commits a change the first has not looked at yet.
  const std::string masterPath = Write(16, {}, "MASTER.CRP"),
                    shadowPath = folder.Path("SHADOW.CRP");
  void* first = Open(masterPath, "owner");
  ASSERT_NE(first, nullptr) << Text();
  void* second = Open(masterPath, "owner");
  ASSERT_NE(second, nullptr) << Text();
  WriteRecord(CorpusOf(second), CTumbler{7}, 1);
  HNDLCORPUS* shadow = nullptr;
  ASSERT_EQ(AESHADOWNEW(static_cast<HNDLCORPUS*>(first), "Shadow", shadowPath.c_str(), "Lectern",
                        &shadow),
            0)
      << Text();
  uint32_t recorded = 0, now = 0;
  CorpusOf(shadow)->Manager().getInfo(nullptr, &recorded, nullptr, nullptr);
  ASSERT_EQ(AECORPUSVERSIONGET(static_cast<HNDLCORPUS*>(second), &now), 0) << Text();
  EXPECT_EQ(recorded, now);
  ASSERT_EQ(AECORPUSCLOSE(shadow), 0);

  // Opened again over the unchanged master, nothing says it changed.
  Locator locator{{masterPath}};
  g_locatorHigh = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator) >> 32);
  HNDLCORPUS* again = nullptr;
  EXPECT_EQ(AECORPUSOPEN(session, shadowPath.c_str(), "Lectern", "owner", "", 3,
                         reinterpret_cast<AEMASTERPROC>(&Locate),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&locator)), &again),
            0)
      << Text();
  if (again) {
    ASSERT_EQ(AECORPUSCLOSE(again), 0);
  }
}

TEST_F(Creation, AShadowOutlivesItsMastersOwnConnectionAndTakesTheMasterWithIt) {
  const std::string masterPath = folder.Path("MASTER.CRP"), shadowPath = folder.Path("SHADOW.CRP");
  HNDLCORPUS* master = nullptr;
  ASSERT_EQ(Create(masterPath, "asc", &master), 0) << Text();
  HNDLCORPUS* shadow = nullptr;
  ASSERT_EQ(AESHADOWNEW(master, "Shadow", shadowPath.c_str(), "Lectern", &shadow), 0) << Text();
  ASSERT_EQ(AECORPUSCLOSE(master), 0);
  EXPECT_EQ(OpenCorpusCount(), 2) << "the shadow still reads through its master";
  uint32_t id = 0;
  EXPECT_EQ(AELEVELIDGET(shadow, "document", &id), 0) << Text();
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(AECORPUSCLOSE(shadow), 0);
  EXPECT_EQ(OpenCorpusCount(), 0);
}

TEST_F(Creation, AMasterWithoutItsReferenceUserMakesNoShadow) {
  // The master holds the default user and the owner, not "managers".
  CorpusOptions o;
  o.builtin_users = false;
  auto master = MinimalCorpus(16, o);
  ASSERT_TRUE(master->AddUser("users", "", 0xFFFFFFFFu));
  ASSERT_TRUE(master->AddUser("owner", "", 0xFFFFFFFFu));
  const std::string masterPath = folder.Path("NOREF.CRP");
  master->Write(masterPath);
  void* h = Open(masterPath, "owner");
  ASSERT_NE(h, nullptr) << Text();
  const std::string shadowPath = folder.Path("SHADOW.CRP");
  HNDLCORPUS* shadow = nullptr;
  EXPECT_EQ(
      AESHADOWNEW(static_cast<HNDLCORPUS*>(h), "Refused", shadowPath.c_str(), "Lectern", &shadow),
      3);
  EXPECT_TRUE(Says(kPlaceShadowPrivileges, 3)) << Text();
  EXPECT_EQ(shadow, nullptr);
  EXPECT_FALSE(plat::FileExists(shadowPath.c_str()));
  EXPECT_EQ(OpenCorpusCount(), 1);
}

TEST_F(Creation, AShadowIsMadeOfNoShadowAndNoClosedConnection) {
  const std::string masterPath = folder.Path("MASTER.CRP"), shadowPath = folder.Path("SHADOW.CRP");
  HNDLCORPUS* master = nullptr;
  ASSERT_EQ(Create(masterPath, "asc", &master), 0) << Text();
  HNDLCORPUS* shadow = nullptr;
  ASSERT_EQ(AESHADOWNEW(master, "One", shadowPath.c_str(), "Lectern", &shadow), 0) << Text();
  // A shadow of the shadow: refused, nothing written.
  const std::string second = folder.Path("SECOND.CRP");
  HNDLCORPUS* refused = nullptr;
  EXPECT_EQ(AESHADOWNEW(shadow, "Two", second.c_str(), "Lectern", &refused), 1);
  EXPECT_TRUE(Says(kPlaceShadowMaster, 1)) << Text();
  EXPECT_EQ(refused, nullptr);
  EXPECT_FALSE(plat::FileExists(second.c_str()));
  // A path that exists: refused as for a new corpus, the file unchanged.
  const std::vector<uint8_t> before = FileOf(masterPath);
  EXPECT_EQ(AESHADOWNEW(master, "Three", shadowPath.c_str(), "Lectern", &refused), 1);
  EXPECT_TRUE(Says(kPlaceCreateExists, 1)) << Text();
  ASSERT_EQ(AECORPUSCLOSE(shadow), 0);
  ASSERT_EQ(AECORPUSCLOSE(master), 0);
  // A closed master's connection.
  EXPECT_EQ(AESHADOWNEW(master, "Four", second.c_str(), "Lectern", &refused), 1);
  EXPECT_FALSE(plat::FileExists(second.c_str()));
  EXPECT_EQ(OpenCorpusCount(), 0);
}

}  // namespace
}  // namespace v3
