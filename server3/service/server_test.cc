// The version-3 server as a host sees it: each test copies the library (and
// the language or dictionary library it wants) into a folder of its own and
// loads it from there, so that every test starts a fresh library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "absrv3sb.h"

namespace fs = std::filesystem;

namespace {

std::string BinDir() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return d ? d : ".";
}

std::string Calls() {
  const char* c = std::getenv("ARBOR_DICTSTUB_CALLS");
  return c ? c : "";
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/arbor-v3srv-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    setenv("ARBOR_REGISTRY", (m_dir + "/registry").c_str(), 1);
    setenv("TEMP", m_dir.c_str(), 1);
    unsetenv("ARBOR_DICTSTUB_CALLS");
    fs::copy_file(BinDir() + "/ABSRV3SB.so", m_dir + "/ABSRV3SB.so");
  }
  void TearDown() override {
    if (m_v3) dlclose(m_v3);
    if (m_v4) dlclose(m_v4);
    fs::remove_all(m_dir);
    unsetenv("ARBOR_REGISTRY");
    unsetenv("ARBOR_DICTSTUB_CALLS");
  }
  // The dictionary stand-in takes the place of the language library.
  void UseStub() { fs::copy_file(BinDir() + "/test_server3_dictstub.so", m_dir + "/CRPENU4s.so"); }
  void UseEnglish() { fs::copy_file(BinDir() + "/CRPENU4s.so", m_dir + "/CRPENU4s.so"); }
  void Load() {
    m_v3 = dlopen((m_dir + "/ABSRV3SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_v3, nullptr) << dlerror();
    init = Sym<PFN_SRV3_INITIALIZE>("SRV_INITIALIZE");
    terminate = Sym<PFN_SRV3_TERMINATE>("SRV_TERMINATE");
    create = Sym<PFN_SRV3_CREATESESSION>("SRV_CREATESESSION");
    destroy = Sym<PFN_SRV3_DESTROYSESSION>("SRV_DESTROYSESSION");
    method = Sym<PFN_AEMETHOD>("AEMETHOD");
  }
  // The engine's session through AEMETHOD alone (init count up, login).
  void* EngineLogin() {
    AEMSGHEAD up{0x20, AE_REVISION, 8, 0, nullptr};
    EXPECT_EQ(method(&up), 0);
    AEMSG_LOGIN login{};
    login.head = {0x11, AE_REVISION, 30, 0, nullptr};
    login.server = "LOCAL";
    login.user = "OWNER";
    login.password = "";
    login.one = 1;
    login.method = reinterpret_cast<AEMETHODPROC>(method);
    EXPECT_EQ(method(&login), 0);
    return login.head.handle;
  }
  void EngineLogout(void* session) {
    AEMSGHEAD out{0x12, AE_REVISION, 12, 0, session};
    EXPECT_EQ(method(&out), 0);
    AEMSGHEAD down{0x21, AE_REVISION, 8, 0, nullptr};
    EXPECT_EQ(method(&down), 0);
  }
  // Message 0x111 (a new corpus in the test language "ASC") or 0x112 at
  // `path`: the code and the new connection.
  std::pair<uint16_t, void*> CorpusMessage(void* session, uint16_t code, const std::string& path,
                                           uint16_t openMode) {
    AEMSG_CORPUSOPEN m{};
    m.head = {code, AE_REVISION, 62, 0, session};
    m.path = path.c_str();
    m.application = "Lectern";
    m.openMode = openMode;
    m.user = "OWNER";
    m.password = "";
    m.create = code == 0x111 ? 1 : 0;
    m.languageNumber = 437;
    m.languageName = "asc";
    const uint16_t rc = method(&m);
    return std::make_pair(rc, m.newHandle);
  }
  uint16_t CloseConnection(void* connection) {
    AEMSGHEAD m{0x110, AE_REVISION, 12, 0, connection};
    return method(&m);
  }
  template <typename T>
  T Sym(const char* name) {
    void* p = dlsym(m_v3, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<T>(p);
  }

  std::string m_dir;
  void* m_v3 = nullptr;
  void* m_v4 = nullptr;
  PFN_SRV3_INITIALIZE init = nullptr;
  PFN_SRV3_TERMINATE terminate = nullptr;
  PFN_SRV3_CREATESESSION create = nullptr;
  PFN_SRV3_DESTROYSESSION destroy = nullptr;
  PFN_AEMETHOD method = nullptr;
};

// A host that loads the server and talks to its engine through AEMETHOD
// alone: logs in, creates a corpus in the test language (module "ASC"
// beside the server), closes it, opens it again and asks its file version;
// creating it again is refused and leaves the file as it was.
TEST_F(Host, AHostCreatesACorpusThroughTheEngineAndOpensItAgain) {
  fs::copy_file(BinDir() + "/AESRVASC.so", m_dir + "/AESRVASC.so");
  UseEnglish();
  Load();
  ASSERT_NE(method, nullptr);
  void* session = EngineLogin();
  ASSERT_NE(session, nullptr);
  const std::string path = m_dir + "/MADE.CRP";
  auto corpusMessage = [&](uint16_t code, uint16_t openMode) {
    return CorpusMessage(session, code, path, openMode);
  };
  auto close = [&](void* connection) { return CloseConnection(connection); };
  auto [made, connection] = corpusMessage(0x111, 2);
  ASSERT_EQ(made, 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(close(connection), 0);
  const auto before = fs::file_size(path);
  EXPECT_EQ(corpusMessage(0x111, 2).first, 1) << "the path exists now";
  EXPECT_EQ(fs::file_size(path), before);
  auto [opened, again] = corpusMessage(0x112, 1);
  ASSERT_EQ(opened, 0);
  AEMSG_CORPUSOUT version{};
  uint16_t fileVersion = 0;
  version.head = {0xB10, AE_REVISION, 16, 0, again};
  version.out = &fileVersion;
  EXPECT_EQ(method(&version), 0);
  EXPECT_EQ(fileVersion, 0x400) << "the corpus version of a version-16 file";
  EXPECT_EQ(close(again), 0);
  EngineLogout(session);

  // The server's own entry points open it as any corpus (read only).
  const auto open = Sym<PFN_SRV3_OPENCORPUS>("SRV_OPENCORPUS");
  const auto closeCorpus = Sym<PFN_SRV3_CLOSECORPUS>("SRV_CLOSECORPUS");
  ASSERT_EQ(init(0x409, nullptr), 0);
  char error[512] = "";
  HSRV3SESSION s = nullptr;
  ASSERT_EQ(create(0, nullptr, 0, &s, error), 0) << error;
  HSRV3CORPUS corpus = nullptr;
  uint32_t access = 0, revision = 0;
  EXPECT_EQ(open(s, path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision, error), 0)
      << error;
  EXPECT_NE(corpus, nullptr);
  if (corpus) closeCorpus(corpus);
  destroy(s);
  terminate();
}

// A corpus the engine created, opened through the server's own entry
// points: its file version, its schema (one level, "document") and an empty
// universe; its write entry points still refuse.
TEST_F(Host, ACorpusTheEngineMadeOpensThroughTheServerWithItsVersionSchemaAndAnEmptyUniverse) {
  fs::copy_file(BinDir() + "/AESRVASC.so", m_dir + "/AESRVASC.so");
  UseEnglish();
  Load();
  ASSERT_NE(method, nullptr);
  void* engine = EngineLogin();
  const std::string path = m_dir + "/MADE.CRP";
  auto [made, connection] = CorpusMessage(engine, 0x111, path, 2);
  ASSERT_EQ(made, 0);
  // A shadow of it, made through its open connection.
  const std::string shadowPath = m_dir + "/SHADOW.CRP";
  AEMSG_CORPUSOPEN shadow{};
  shadow.head = {0x120, AE_REVISION, 62, 0, connection};
  shadow.path = shadowPath.c_str();
  shadow.title = "A shadow";
  shadow.openMode = 2;
  shadow.user = "OWNER";
  shadow.password = "";
  shadow.create = 1;
  shadow.shadow = 1;
  ASSERT_EQ(method(&shadow), 0);
  ASSERT_NE(shadow.newHandle, nullptr);
  EXPECT_EQ(CloseConnection(shadow.newHandle), 0);
  EXPECT_TRUE(fs::exists(shadowPath));
  EXPECT_EQ(CloseConnection(connection), 0);
  EngineLogout(engine);

  const auto open = Sym<PFN_SRV3_OPENCORPUS>("SRV_OPENCORPUS");
  const auto closeCorpus = Sym<PFN_SRV3_CLOSECORPUS>("SRV_CLOSECORPUS");
  const auto fileVersion = Sym<PFN_SRV3_GETFILEVERSION>("SRV_GETFILEVERSION");
  const auto levelAtDepth = Sym<PFN_SRV3_READLEVELDEPTH>("SRV_READLEVELDEPTH");
  const auto createBinder = Sym<PFN_SRV3_CREATEBINDER>("SRV_CREATEBINDER");
  const auto destroyBinder = Sym<PFN_SRV3_DESTROYBINDER>("SRV_DESTROYBINDER");
  const auto count = Sym<PFN_SRV3_GETCOUNT>("SRV_GETCOUNT");
  const auto createRecord = Sym<decltype(&SRV_CREATERECORD)>("SRV_CREATERECORD");
  const auto commit = Sym<decltype(&SRV_COMMIT)>("SRV_COMMIT");
  ASSERT_EQ(init(0x409, nullptr), 0);
  char error[512] = "";
  HSRV3SESSION s = nullptr;
  ASSERT_EQ(create(0, nullptr, 0, &s, error), 0) << error;
  EXPECT_EQ(fileVersion(0, path.c_str(), error), 0x400) << error;
  HSRV3CORPUS corpus = nullptr;
  uint32_t access = 0, revision = 0;
  ASSERT_EQ(open(s, path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision, error), 0)
      << error;
  char level[SRV3_NAME_SIZE] = "";
  tagCRPID id{};
  std::vector<uint8_t> style(SRV3_STYLE_SIZE), para(SRV3_PARA_SIZE), chr(SRV3_CHARA_SIZE);
  style[0] = SRV3_STYLE_SIZE;
  para[0] = SRV3_PARA_SIZE;
  chr[0] = SRV3_CHARA_SIZE;
  // The first level is named and numbered, but a new corpus holds no
  // stored definition (no style resource) for it.
  EXPECT_EQ(
      levelAtDepth(corpus, 1, level, &id, style.data(), para.data(), chr.data(), nullptr, error), 5)
      << error;
  EXPECT_STREQ(level, "document");
  EXPECT_EQ(id.part[0], 1u);
  EXPECT_NE(
      levelAtDepth(corpus, 2, level, &id, style.data(), para.data(), chr.data(), nullptr, error), 0)
      << "one level only";

  // The universe of a new corpus holds no record.
  const char* descriptions[] = {"[include: [universe]]"};
  HSRV3PAGE page = nullptr;
  HSRV3BINDER binder = nullptr;
  ASSERT_EQ(createBinder(corpus, "", 1, descriptions, nullptr, 0, &page, &binder, nullptr, error),
            0)
      << error;
  SRV3COUNTS counts{};
  counts.size = sizeof counts;
  ASSERT_EQ(count(page, &counts, nullptr, error), 0) << error;
  EXPECT_EQ(counts.viewRecords, 0u);
  EXPECT_EQ(counts.hits, 0u);
  destroyBinder(binder);
  // Writing through the server's table stays refused.
  tagCRPID place{}, fresh{};
  void* record = nullptr;
  EXPECT_EQ(createRecord(corpus, nullptr, &place, &fresh, nullptr, &record, nullptr, error), 1);
  EXPECT_EQ(commit(corpus, nullptr, 0, nullptr, error), 6);
  closeCorpus(corpus);
  destroy(s);
  terminate();
}

TEST_F(Host, StartUpNestsAndOnlyTheLastTerminateClosesTheDictionary) {
  UseStub();
  Load();
  terminate();  // nothing started: nothing happens
  ASSERT_EQ(init(0x409, nullptr), 0);
  ASSERT_EQ(init(0x409, nullptr), 0);
  char error[512] = "";
  HSRV3SESSION s = nullptr;
  ASSERT_EQ(create(0, nullptr, 7, &s, error), 0) << error;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Calls(), "init;");
  HSRV3SESSION second = nullptr;
  ASSERT_EQ(create(0, nullptr, 7, &second, error), 0) << error;
  EXPECT_EQ(Calls(), "init;") << "the dictionary is opened once per started task";
  destroy(second);
  destroy(s);
  destroy(nullptr);
  terminate();
  EXPECT_EQ(Calls(), "init;");
  terminate();
  EXPECT_EQ(Calls(), "init;term;");
  terminate();
  EXPECT_EQ(Calls(), "init;term;");
  // Started again, the next session opens the dictionary again.
  ASSERT_EQ(init(0x409, nullptr), 0);
  ASSERT_EQ(create(0, nullptr, 0, &s, error), 0) << error;
  EXPECT_EQ(Calls(), "init;term;init;");
  destroy(s);
  terminate();
}

TEST_F(Host, SessionsNeedAStartedTaskAndOthersHandlesAreRefused) {
  UseEnglish();
  Load();
  char error[512] = "";
  HSRV3SESSION s = reinterpret_cast<HSRV3SESSION>(1);
  EXPECT_EQ(create(0, nullptr, 0, &s, error), 1);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(init(0x409, nullptr), 0);
  ASSERT_EQ(create(0, nullptr, 0, &s, error), 0) << error;
  auto validate = Sym<PFN_SRV3_VALIDATESESSION>("SRV_VALIDATESESSION");
  EXPECT_EQ(validate(nullptr), 1);
  auto onVolume = Sym<PFN_SRV3_ENUMCORPUSESONVOLUME>("SRV_ENUMCORPUSESONVOLUME");
  EXPECT_EQ(onVolume(s, "/tmp", nullptr, 0, error), 0);
  int stranger = 0;
  EXPECT_EQ(onVolume(reinterpret_cast<HSRV3SESSION>(&stranger), "/tmp", nullptr, 0, error), 1);
  EXPECT_NE(std::string(error).find("not an open handle"), std::string::npos) << error;
  auto languages = Sym<PFN_SRV3_ENUMLANGUAGEMODULES>("SRV_ENUMLANGUAGEMODULES");
  EXPECT_EQ(languages(s, nullptr, 0, error), 6);
  EXPECT_NE(std::string(error).find("version-3 server"), std::string::npos) << error;
  auto info = Sym<PFN_SRV3_GETLANGUAGEMODULEINFO>("SRV_GETLANGUAGEMODULEINFO");
  EXPECT_EQ(info(s, "x", nullptr, nullptr, nullptr, error), 6);
  destroy(reinterpret_cast<HSRV3SESSION>(&stranger));  // ignored
  destroy(s);
  terminate();
}

TEST_F(Host, MessageRecordsAnswerWithCodesAndTexts) {
  UseEnglish();
  Load();
  ASSERT_EQ(init(0x409, nullptr), 0);

  // A record of another revision is refused before its status is touched.
  AEMSGHEAD wrong{};
  wrong.code = 0x200;
  wrong.revision = 13;
  wrong.length = 16;
  wrong.status = 77;
  EXPECT_EQ(method(&wrong), 1);
  EXPECT_EQ(wrong.status, 77);
  EXPECT_EQ(method(nullptr), 1);

  AEMSG_LASTERROR last{};
  last.head = {0x100, AE_REVISION, 18, 5, nullptr};
  ASSERT_EQ(method(&last), 0);
  ASSERT_NE(last.text, nullptr);
  EXPECT_NE(std::string(last.text).find("revision"), std::string::npos) << last.text;
  EXPECT_EQ(last.head.status, 0);

  // Login, server information, the answer 0 of 0x201, logout.
  AEMSG_LOGIN login{};
  login.head = {0x11, AE_REVISION, 30, 0, nullptr};
  login.server = "LOCAL";
  login.user = "Guest";
  login.password = "";
  login.one = 1;
  login.method = method;
  ASSERT_EQ(method(&login), 0);
  ASSERT_NE(login.head.handle, nullptr);
  char name[16] = "";
  AESERVERINFO info{};
  info.name = name;
  AEMSG_SERVERINFO query{};
  query.head = {0x200, AE_REVISION, 16, 0, login.head.handle};
  query.info = &info;
  ASSERT_EQ(method(&query), 0);
  EXPECT_STREQ(name, "LOCAL");
  EXPECT_EQ(info.one, 1);
  EXPECT_EQ(info.three, 3);
  EXPECT_EQ(info.seventeen, 17);
  EXPECT_GT(info.memoryUsed, 0u);
  AEMSGHEAD dump{0x201, AE_REVISION, 12, 0, login.head.handle};
  EXPECT_EQ(method(&dump), 0);

  // Opening a file that is not there: code 1 and the path in the text.
  AEMSG_CORPUSOPEN open{};
  open.head = {0x112, AE_REVISION, 62, 0, login.head.handle};
  const std::string missing = m_dir + "/NOWHERE.CRP";
  open.path = missing.c_str();
  open.openMode = 1;
  EXPECT_EQ(method(&open), 1);
  char text[600] = "";
  AEMSG_LASTERROR copy{};
  copy.head = {0x100, AE_REVISION, 18, 0, login.head.handle};
  copy.text = text;
  ASSERT_EQ(method(&copy), 0);
  EXPECT_NE(std::string(text).find(missing), std::string::npos) << text;

  // A record shorter than its message, a corpus code without a connection.
  AEMSG_CORPUSOPEN shortOpen = open;
  shortOpen.head.length = 30;
  EXPECT_EQ(method(&shortOpen), 1);
  AEMSGHEAD corpus{0x601, AE_REVISION, 20, 0, login.head.handle};
  EXPECT_EQ(method(&corpus), 1);

  AEMSGHEAD logout{0x12, AE_REVISION, 12, 0, login.head.handle};
  EXPECT_EQ(method(&logout), 0);
  AEMSGHEAD again{0x12, AE_REVISION, 12, 0, login.head.handle};
  EXPECT_EQ(method(&again), 1) << "a handle that was freed is refused";
  terminate();
}

TEST_F(Host, BothServersLoadIntoOneHostAndWorkSideBySide) {
  UseEnglish();
  fs::copy_file(BinDir() + "/ABSRV4SB.so", m_dir + "/ABSRV4SB.so");
  Load();
  m_v4 = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m_v4, nullptr) << dlerror();
  auto init4 = reinterpret_cast<uint16_t (*)(uint32_t, char*)>(dlsym(m_v4, "SRV_INITIALIZE"));
  auto term4 = reinterpret_cast<void (*)()>(dlsym(m_v4, "SRV_TERMINATE"));
  auto version4 = reinterpret_cast<uint16_t (*)()>(dlsym(m_v4, "SRV_GETSERVERVERSION"));
  ASSERT_TRUE(init4 && term4 && version4);
  EXPECT_NE(reinterpret_cast<void*>(init4), reinterpret_cast<void*>(init));
  char error[512] = "";
  ASSERT_EQ(init4(0x409, error), 0) << error;
  ASSERT_EQ(init(0x409, nullptr), 0);
  EXPECT_EQ(version4(), 1024);
  HSRV3SESSION s = nullptr;
  ASSERT_EQ(create(0, nullptr, 0, &s, error), 0) << error;
  // Only the entry points are exported.
  for (const char* hidden : {"PostAMessage", "AEGETLASTERROR", "LOADCRPSRVDLL",
                             "_ZN2v38PageFile9ConstructEPKctPtS3_S3_S2_S2_tjtt"}) {
    EXPECT_EQ(dlsym(m_v3, hidden), nullptr) << hidden;
  }
  term4();
  // The version-3 server keeps working after the other one shut down.
  HSRV3SESSION second = nullptr;
  EXPECT_EQ(create(0, nullptr, 0, &second, error), 0) << error;
  destroy(second);
  destroy(s);
  terminate();
}

}  // namespace
