// Commit, roll back, refresh, information, options, control files and
// logging as a host sees them: the library is loaded with dlopen from a
// folder of its own and reached only through the public header's names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace fs = std::filesystem;

namespace {

// Runs the server library as a host program would, from loading it to closing it, and checks what
// each entry point returns, writes into the caller's buffers and leaves in the corpus file. The
// Host fixture prepares a folder with copies of the library and its language module and registers
// that module in the options; Start then loads the library, looks up its functions by name and
// opens a session. Most tests go on to make a corpus with Create, reopen it with the access they
// need and work through the returned handle. Handles must be closed before TearDown ends the
// session, stops the server and unloads it, in that order.
const char* kModules = "Software\\Arbor\\4s\\Server\\LanguageModules";
const char* kDrivers = "SOFTWARE\\Arbor\\4s\\Server\\LogDrivers";
// 2026-07-04 15:05:09 UTC: the revision date every commit and creation of
// these tests stores.
const char* kFixedTime = "1783177509";
// The same moment as kFixedTime written as local time, so it only matches while the time zone is
// UTC, which SetUp arranges.
const char* kFixedStamp = "7/04/26 3:05:09 PM";

// Shared ground for the tests. The function pointers below stay null until Start has run, so a
// test calls Start before Create or OpenCorpus.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stamps checked below are in local time; without a fixed zone the expected text would
    // depend on the machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // Set before the library is loaded, so even the first commit in a test stores the known date.
    setenv("ARBOR_FIXED_TIME", kFixedTime, 1);
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      fs::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    // Both names lead to the copy in the test's folder, so the module loaded is the one that
    // belongs to the library under test.
    for (const char* id : {"Default", "ENU"}) {
      ASSERT_TRUE(WriteOption(3, kModules, id, (m_dir + "/CRPENU4s.so").c_str()));
    }
  }
  void TearDown() override {
    // A session exists only if Start got that far, and then destroySession is set as well. It has
    // to go while the server is still running and its code still loaded.
    if (m_session) destroySession(m_session);
    if (m_server) {
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
    // Released after the server is done. m_calls and m_clear point into this library and are not
    // usable from here on.
    if (m_log) dlclose(m_log);
    // Options are stored outside the fixture, so entries left behind would give later tests a log
    // driver. The names are removed after each test, whether or not it wrote them.
    for (const char* name : {"a-first", "b-second"}) DeleteOption(3, kDrivers, name);
    unsetenv("ARBOR_FIXED_TIME");
    unsetenv("ARBOR_TESTLOG_FAIL");
    unsetenv("ARBOR_TESTLOG_ERROR");
  }

  // Loads and starts the library, with a session.
  void Start() {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the test reaches them
    // only through dlsym on this handle.
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    destroySession = Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
    createCorpus = Sym<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
    openCorpus = Sym<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
    closeCorpus = Sym<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
    commit = Sym<PFN_SRV_COMMIT>("SRV_COMMIT");
    rollback = Sym<PFN_SRV_ROLLBACK>("SRV_ROLLBACK");
    refresh = Sym<PFN_SRV_REFRESHCORPUS>("SRV_REFRESHCORPUS");
    updateIndex = Sym<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
    getInfo = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
    setInfo = Sym<PFN_SRV_SETINFO>("SRV_SETINFO");
    getOptions = Sym<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");
    getPaths = Sym<PFN_SRV_GETCONTROLFILEPATHS>("SRV_GETCONTROLFILEPATHS");
    setPaths = Sym<PFN_SRV_SETCONTROLFILEPATHS>("SRV_SETCONTROLFILEPATHS");
    fileVersion = Sym<PFN_SRV_GETFILEVERSION>("SRV_GETFILEVERSION");
    logRecord = Sym<PFN_SRV_LOGRECORD>("SRV_LOGRECORD");
    char error[SRV_ERRORBUFFER_SIZE] = "";
    ASSERT_EQ(Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE")(0x409, error), 0) << error;
    ASSERT_EQ(Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION")(0, nullptr, 0, &m_session, error), 0)
        << error;
  }
  // Looks up an exported function and casts it to the pointer type F. A missing name is recorded
  // as a failure but null is still returned, so calling the result directly relies on the export
  // being there.
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  std::string Path(const char* name = "TEST.CRP") const { return m_dir + "/" + name; }

  // A new corpus with the default options, committed and closed again.
  void Create(const std::string& path) {
    char error[SRV_ERRORBUFFER_SIZE] = "";
    SRVCRP* corpus = nullptr;
    uint32_t rights = 0, revision = 0;
    ASSERT_EQ(createCorpus(m_session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus,
                           &revision, error),
              0)
        << error;
    // A new corpus is made for good by its first commit.
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    closeCorpus(corpus);
  }
  // Opens a corpus with the given access; the zeroed options leave keepAccess at 0. Because it
  // returns a value it can only use EXPECT, not ASSERT, so callers check the handle for null
  // themselves.
  SRVCRP* OpenCorpus(const std::string& path, uint16_t access) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    SRVCRP* corpus = nullptr;
    uint32_t rights = 0, revision = 0;
    EXPECT_EQ(openCorpus(m_session, path.c_str(), &options, 0, nullptr, 0, &rights, &corpus,
                         &revision, error),
              0)
        << error;
    return corpus;
  }

  // The test log driver, as the server loads it.
  void LoadTestDriver() {
    // The loader keeps one copy of a library per process. When the server later loads the same
    // path it gets this same copy, so the calls the server makes show up in what m_calls returns
    // here.
    m_log = dlopen((arbortest::BinDir() + "/test_server_logdriver.so").c_str(),
                   RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_log, nullptr) << dlerror();
    m_calls = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_Calls"));
    m_clear = reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"));
    m_clear();
  }

  // Must stay ahead of m_dir: members are initialized in the order they are declared, and m_dir is
  // taken from this one.
  arbortest::ScratchFolder m_folder{"arbor-commit"};
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  void* m_log = nullptr;
  const char* (*m_calls)() = nullptr;
  void (*m_clear)() = nullptr;
  SRVSESSION* m_session = nullptr;
  PFN_SRV_DESTROYSESSION destroySession = nullptr;
  PFN_SRV_CREATECORPUS createCorpus = nullptr;
  PFN_SRV_OPENCORPUS openCorpus = nullptr;
  PFN_SRV_CLOSECORPUS closeCorpus = nullptr;
  PFN_SRV_COMMIT commit = nullptr;
  PFN_SRV_ROLLBACK rollback = nullptr;
  PFN_SRV_REFRESHCORPUS refresh = nullptr;
  PFN_SRV_UPDATEINDEX updateIndex = nullptr;
  PFN_SRV_GETINFO getInfo = nullptr;
  PFN_SRV_SETINFO setInfo = nullptr;
  PFN_SRV_GETOPTIONS getOptions = nullptr;
  PFN_SRV_GETCONTROLFILEPATHS getPaths = nullptr;
  PFN_SRV_SETCONTROLFILEPATHS setPaths = nullptr;
  PFN_SRV_GETFILEVERSION fileVersion = nullptr;
  PFN_SRV_LOGRECORD logRecord = nullptr;
};

// Reads a 16-bit little-endian value at a byte offset, whatever its alignment. The bytes 00 04
// give 0x00 | 0x04 << 8 = 1024. Used to check the layout a host relies on, apart from the field
// names in the header.
uint16_t Word(const void* record, size_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Compares the returned structures both by field and by raw byte offset, first for a corpus open
// for writing, then for the same one open read only.
TEST_F(Host, OptionsAndInformationDescribeTheCorpus) {
  Start();
  const std::string path = Path();
  Create(path);
  SRVCRP* corpus = OpenCorpus(path, SRV_OPEN_WRITE);
  ASSERT_NE(corpus, nullptr);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;

  tagCRPCREATEOPTIONSA create;
  tagCRPOPENOPTIONSA open;
  // A fill that is neither zero nor a likely value shows which bytes the call wrote and which it
  // left alone.
  std::memset(&create, 0xEE, sizeof create);
  std::memset(&open, 0xEE, sizeof open);
  ASSERT_EQ(getOptions(corpus, &create, &open, &revision, error), 0) << error;
  EXPECT_EQ(create.size, 1678);
  // The braces make a temporary copy, so the macro binds its reference to that and not to the
  // structure's field.
  EXPECT_EQ(uint32_t{create.flags}, 10u);  // the text field's flags word 21 gives flag 2; headings 8
  EXPECT_EQ(create.compression, 0);
  EXPECT_EQ(create.encryption, 0);
  EXPECT_EQ(create.parentLinkId[sizeof create.parentLinkId - 1], 0);
  EXPECT_EQ(create.passPhrase[0], 0);
  // Past the link's terminator the reserved bytes stay as the caller left
  // them: nothing of the server's own memory reaches the caller.
  const auto* createBytes = reinterpret_cast<const unsigned char*>(&create);
  // Bytes 141 to 651, 511 in all. ASSERT stops at the first one that changed instead of reporting
  // each.
  for (size_t at = 141; at < 652; ++at) {
    ASSERT_EQ(createBytes[at], 0xEE) << "byte " << at;
  }
  EXPECT_EQ(open.size, 1034);
  EXPECT_EQ(open.access, SRV_OPEN_WRITE);
  EXPECT_EQ(open.keepAccess, 0);
  EXPECT_EQ(uint32_t{open.masterLevels}, 0u);
  EXPECT_EQ(open.passPhrase[0], 0);
  EXPECT_EQ(open.passPhrase[SRV_PASSPHRASE_SIZE - 1], 0);

  tagSRVINFO info;
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(getInfo(corpus, &info, &revision, error), 0) << error;
  // The fixed offsets pin the record's layout: two texts of 512 bytes at 40 and 552 (40 + 512),
  // then the date at 1064 (552 + 512), then words from 1192 (1064 + 128). Moving a field breaks
  // these checks even if the header and the library still agree with each other.
  EXPECT_EQ(Word(&info, 6), 1024);
  // Two untouched fill bytes read as one word: 0xEE | 0xEE00.
  EXPECT_EQ(Word(&info, 0), 0xEEEE) << "the caller's bytes are the caller's";
  EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 40, path.c_str());
  EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 552, "");
  EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 1064, kFixedStamp);
  EXPECT_EQ(Word(&info, 1192), 1);  // writable
  EXPECT_EQ(Word(&info, 1194), 0);
  EXPECT_EQ(Word(&info, 1198), 1);  // full access
  // The locale and code page are those the language module reports.
  char library[SRV_LIBRARYNAME_SIZE] = "";
  uint32_t locale = 0;
  uint16_t codePage = 0;
  ASSERT_EQ(Sym<PFN_SRV_GETLANGUAGEMODULEINFO>("SRV_GETLANGUAGEMODULEINFO")(
                m_session, "ENU", library, &locale, &codePage, error),
            0)
      << error;
  EXPECT_EQ(uint32_t{info.locale}, locale);
  EXPECT_EQ(info.codePage, codePage);
  EXPECT_NE(std::strstr(info.languageModule, "CRPENU4s.so"), nullptr) << info.languageModule;
  const tagCRPID none{};
  EXPECT_EQ(std::memcmp(&info.defaultPartition, &none, sizeof none), 0);
  closeCorpus(corpus);

  // Read only, the same corpus says so.
  corpus = OpenCorpus(path, 0);
  ASSERT_NE(corpus, nullptr);
  // Null for the creation options asks for the open options alone. The access reported for a
  // read-only corpus is 1, although it was opened with 0.
  ASSERT_EQ(getOptions(corpus, nullptr, &open, &revision, error), 0) << error;
  EXPECT_EQ(open.access, 1);
  closeCorpus(corpus);
}

// One call of the progress callback. CollectProgress fills it by position, so the order of the
// fields matters.
struct Progress {
  uint16_t percent;
  std::string stage;
};

// Progress callback: data carries the address of the caller's vector, which must outlive the
// commit. The stage text is copied into a string, so the entry does not depend on the server's
// buffer after the call returns. The commits that get the answer 1 run through to the end.
uint16_t CollectProgress(intptr_t data, uint16_t percent, const char* stage) {
  reinterpret_cast<std::vector<Progress>*>(data)->push_back({percent, stage});
  return 1;
}

// Commits three times: on a read-only handle, after a real change, and again with nothing new.
// Only the middle one may call back.
TEST_F(Host, CommitReportsItsStagesAndLeavesTheCorpusReadOnly) {
  Start();
  const std::string path = Path();
  Create(path);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t before = 0, revision = 0;
  std::vector<Progress> progress;

  // Read only: nothing to write, nobody called.
  SRVCRP* corpus = OpenCorpus(path, 0);
  ASSERT_NE(corpus, nullptr);
  ASSERT_EQ(commit(corpus, CollectProgress, reinterpret_cast<intptr_t>(&progress), &before, error),
            0)
      << error;
  EXPECT_TRUE(progress.empty());
  EXPECT_GT(before, 0u);
  closeCorpus(corpus);

  corpus = OpenCorpus(path, SRV_OPEN_WRITE);
  ASSERT_NE(corpus, nullptr);
  const tagCRPID partition{{5, 0, 0, 0}};
  // Gives the commit something to write; without a change it would return with no progress and the
  // same revision.
  ASSERT_EQ(setInfo(corpus, &partition, &revision, error), 0) << error;
  ASSERT_EQ(commit(corpus, CollectProgress, reinterpret_cast<intptr_t>(&progress), &revision,
                   error),
            0)
      << error;
  EXPECT_GT(revision, before);
  // At least one stage has to lie between "Starting" and "Done".
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().stage, "Starting");
  EXPECT_EQ(progress.front().percent, 0);
  EXPECT_EQ(progress.back().stage, "Done");
  EXPECT_EQ(progress.back().percent, 100);
  unsigned caches = 0, finished = 0;
  uint16_t highest = 0;
  for (const Progress& p : progress) {
    // The percentage may stand still but not fall: 40, 40, 55 passes, 40, 35 fails.
    EXPECT_GE(p.percent, highest) << p.stage << " went back";
    highest = p.percent;
    // A comparison adds 1 when true and 0 when false, which counts the reports of each stage.
    caches += p.stage == "Commit-03";
    finished += p.stage == "Commit-04";
  }
  EXPECT_EQ(caches, 22u);
  EXPECT_EQ(finished, 1u);

  // After the commit the corpus is read only until the next change.
  tagCRPOPENOPTIONSA open;
  ASSERT_EQ(getOptions(corpus, nullptr, &open, &revision, error), 0) << error;
  EXPECT_EQ(open.access, 1);
  // Drops the reports of the commit before, so that an empty list proves this one made no calls.
  progress.clear();
  ASSERT_EQ(commit(corpus, CollectProgress, reinterpret_cast<intptr_t>(&progress), &revision,
                   error),
            0)
      << error;
  EXPECT_TRUE(progress.empty());
  // With nothing changed, updating the index of a read-only corpus succeeds as well.
  EXPECT_EQ(updateIndex(corpus, nullptr, 0, &revision, error), 0) << error;
  closeCorpus(corpus);
}

// Access 0 opens a corpus for reading. Unless the access is kept, the
// first change asks for write access and gets it; with keepAccess the change
// is refused (code 1, message 4116 naming the file) and nothing is written.
TEST_F(Host, AReadOnlyOpenWritesOnlyWhenItsAccessMayChange) {
  Start();
  const std::string path = Path();
  Create(path);
  // The corpus's revision as a new open reads it.
  auto revisionOnDisk = [&] {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    SRVCRP* corpus = nullptr;
    uint32_t rights = 0, revision = 0;
    EXPECT_EQ(openCorpus(m_session, path.c_str(), &options, 0, nullptr, 0, &rights, &corpus,
                         &revision, error),
              0)
        << error;
    if (corpus) closeCorpus(corpus);
    return revision;
  };
  // The pass that may write comes first and raises the revision, which is why the number to
  // compare with is read anew in each pass.
  for (uint16_t keep : {0, 1}) {
    SCOPED_TRACE(keep);
    const uint32_t before = revisionOnDisk();
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = 0;
    options.keepAccess = keep;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    SRVCRP* corpus = nullptr;
    uint32_t rights = 0, revision = 0;
    ASSERT_EQ(openCorpus(m_session, path.c_str(), &options, 0, nullptr, 0, &rights, &corpus,
                         &revision, error),
              0)
        << error;
    const tagCRPID partition{{5, 0, 0, 0}};
    const uint16_t rc = setInfo(corpus, &partition, &revision, error);
    if (keep) {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(std::strstr(error, "cannot be written"), nullptr) << error;
      EXPECT_NE(std::strstr(error, path.c_str()), nullptr) << error;
    } else {
      EXPECT_EQ(rc, 0) << error;
    }
    // Succeeds in both passes: after a refused change there is nothing to write, and that is no
    // error.
    EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    closeCorpus(corpus);
    if (keep) {
      EXPECT_EQ(revisionOnDisk(), before);
    } else {
      EXPECT_GT(revisionOnDisk(), before);
    }
  }
}

// One file open through two handles of a session: the writer drops a change, then makes it again
// and commits, and the reader catches up by refreshing.
TEST_F(Host, RollBackAndRefresh) {
  Start();
  const std::string path = Path();
  Create(path);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0, written = 0;
  SRVCRP* writer = OpenCorpus(path, SRV_OPEN_WRITE);
  SRVCRP* reader = OpenCorpus(path, 0);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);

  const tagCRPID level{{5, 0, 0, 0}};
  const tagCRPID none{};
  tagSRVINFO info;
  ASSERT_EQ(setInfo(writer, &level, &revision, error), 0) << error;
  // The handle that made the change sees it before any commit, so the next steps can show that the
  // rollback takes it away.
  ASSERT_EQ(getInfo(writer, &info, &revision, error), 0) << error;
  EXPECT_EQ(std::memcmp(&info.defaultPartition, &level, sizeof level), 0);
  ASSERT_EQ(rollback(writer, &revision, error), 0) << error;
  ASSERT_EQ(getInfo(writer, &info, &revision, error), 0) << error;
  EXPECT_EQ(std::memcmp(&info.defaultPartition, &none, sizeof none), 0);
  tagCRPOPENOPTIONSA open;
  ASSERT_EQ(getOptions(writer, nullptr, &open, &revision, error), 0) << error;
  EXPECT_EQ(open.access, 1) << "a rolled-back corpus is read only again";
  ASSERT_EQ(rollback(writer, &revision, error), 0) << error;  // read only: nothing to do

  // The reader sees the writer's commit once it refreshes.
  ASSERT_EQ(setInfo(writer, &level, &revision, error), 0) << error;
  ASSERT_EQ(commit(writer, nullptr, 0, &written, error), 0) << error;
  uint32_t seen = 0;
  ASSERT_EQ(refresh(reader, &seen, error), 0) << error;
  // The revision is what shows that the reader has the new commit; the date checked below is the
  // same fixed one for each commit in these tests.
  EXPECT_EQ(seen, written);
  ASSERT_EQ(getInfo(reader, &info, &revision, error), 0) << error;
  EXPECT_STREQ(info.revisionDate, kFixedStamp);
  closeCorpus(reader);
  closeCorpus(writer);
}

// Runs through accepted and refused pairs of names on one open corpus. The cases build on each
// other, since a refused pair must leave the control name set by the last accepted one.
TEST_F(Host, ControlFileBasesAreBareNamesThatFitTheirMasks) {
  Start();
  const std::string path = Path();
  Create(path);
  SRVCRP* corpus = OpenCorpus(path, SRV_OPEN_EXCLUSIVE);
  ASSERT_NE(corpus, nullptr);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;
  char control[SRV_CONTROLMASK_SIZE + 1], lock[SRV_CONTROLMASK_SIZE + 1];

  struct Case {
    const char* control;
    const char* lock;
    uint16_t code;
    const char* text;  // part of the error text
  } const cases[] = {
      {"JOURNAL", "LOCKS", 0, ""},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", 0, ""},  // 20 + 4 characters
      {"abcdefghijklmnopqrstu", "LOCKS", 1, "The control-file mask abcdefghijklmnopqrstu.??? is refused"},
      {"JOURNAL", "abcdefghijklmnopqrstu", 1, "The lock-file mask abcdefghijklmnopqrstu.LCK is refused"},
      {"../JOURNAL", "LOCKS", 1, "control-file mask"},
      {"JOURNAL", "/tmp/LOCKS", 1, "lock-file mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + c.lock);
    char before[SRV_CONTROLMASK_SIZE + 1];
    // Keeps the control name in force before the call; lock serves only as a place for the second
    // result here.
    ASSERT_EQ(getPaths(corpus, before, lock, &revision, error), 0) << error;
    EXPECT_EQ(setPaths(corpus, c.control, c.lock, &revision, error), c.code) << error;
    if (c.code) {
      EXPECT_NE(std::strstr(error, c.text), nullptr) << error;
    }
    ASSERT_EQ(getPaths(corpus, control, lock, &revision, error), 0) << error;
    if (c.code == 0) {
      EXPECT_STREQ(control, c.control);
      EXPECT_STREQ(lock, c.lock);
    } else {
      // A refused lock name must not let its valid partner through: JOURNAL with the 21-letter
      // lock name leaves the 20-letter control name of the second case in place.
      EXPECT_STREQ(control, before);
    }
  }
  closeCorpus(corpus);
}

// The return value carries either the version or an error code, so each case checks the number
// together with the error text.
TEST_F(Host, FileVersionTellsCorporaFromOtherFiles) {
  Start();
  const std::string path = Path();
  Create(path);
  const std::string text = Path("NOTES.TXT");
  // The stream is a temporary and closes at the end of this statement, so the whole text is in the
  // file before it is examined.
  std::ofstream(text) << std::string(4096, 'n');
  struct Case {
    std::string path;
    uint16_t result;
    const char* message;  // part of the error text
  } const cases[] = {
      {path, SRV_VERSION_4, ""},
      {"<.>" + path, SRV_VERSION_4, ""},
      {text, 1, "is not a corpus file"},
      {Path("MISSING.CRP"), 1, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char error[SRV_ERRORBUFFER_SIZE] = "";
    EXPECT_EQ(fileVersion(0, c.path.c_str(), error), c.result) << error;
    EXPECT_NE(std::strstr(error, c.message), nullptr) << error;
  }
  // A corpus that is open answers alike.
  SRVCRP* corpus = OpenCorpus(path, SRV_OPEN_WRITE);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  EXPECT_EQ(fileVersion(0, path.c_str(), error), SRV_VERSION_4) << error;
  closeCorpus(corpus);
}

// Follows a corpus from open to close through the calls the test driver records, then makes the
// driver fail.
TEST_F(Host, LogEntriesReachOnlyTheLastDriverThatAccepts) {
  LoadTestDriver();
  // The one test driver listed twice: its two attachments have handles of
  // their own.
  const std::string driver = arbortest::BinDir() + "/test_server_logdriver.so";
  // Written before Start and before any corpus is opened, so both entries are in place whenever
  // the server looks for drivers.
  ASSERT_TRUE(WriteOption(3, kDrivers, "a-first", driver.c_str()));
  ASSERT_TRUE(WriteOption(3, kDrivers, "b-second", driver.c_str()));
  Start();
  const std::string path = Path();
  Create(path);
  // Creating the corpus may have left calls of its own; the count of five below holds only for
  // what follows.
  m_clear();
  SRVCRP* corpus = OpenCorpus(path, 0);
  ASSERT_NE(corpus, nullptr);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;
  const tagCRPID record{{1, 2, 3, 4}};
  ASSERT_EQ(logRecord(corpus, 9, &record, &revision, error), 0) << error;
  closeCorpus(corpus);
  // The first driver's handle is closed as soon as the second one takes the
  // corpus; entries go to the second alone.
  std::vector<std::string> lines;
  std::string calls = m_calls();
  // Splits the record into lines. Each entry ends in a newline; text after the last one would be
  // left out.
  for (size_t at = 0, end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(calls.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 5u) << calls;
  const std::string opened = "open " + path + " ";
  // Searching backward from position 0 can only match at the start, so this tests for a prefix. It
  // is an ASSERT because the substr below would throw on a line shorter than the prefix.
  ASSERT_EQ(lines[0].rfind(opened, 0), 0u) << calls;
  ASSERT_EQ(lines[1].rfind(opened, 0), 0u) << calls;
  // What follows the path is the handle the driver gave out, such as X in "open <path> X". Its
  // value differs from run to run, so the later lines are compared with the text taken from here.
  const std::string first = lines[0].substr(opened.size()), second = lines[1].substr(opened.size());
  EXPECT_NE(first, second);
  EXPECT_EQ(lines[2], "close " + first);
  EXPECT_EQ(lines[3], "record " + second + " 9 [include: [fulltext]]");
  EXPECT_EQ(lines[4], "close " + second);

  // A driver's failure is the caller's error, in the driver's words.
  setenv("ARBOR_TESTLOG_FAIL", "1", 1);
  setenv("ARBOR_TESTLOG_ERROR", "the log is full", 1);
  corpus = OpenCorpus(path, 0);
  EXPECT_EQ(logRecord(corpus, 4, &record, &revision, error), 3);
  EXPECT_NE(std::strstr(error, "the log is full"), nullptr) << error;
  closeCorpus(corpus);
}

// Logging without a registered driver succeeds and still reports the corpus's revision. This
// relies on the driver options of other tests having been deleted by TearDown.
TEST_F(Host, WithoutADriverNothingIsLogged) {
  Start();
  const std::string path = Path();
  Create(path);
  SRVCRP* corpus = OpenCorpus(path, 0);
  ASSERT_NE(corpus, nullptr);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;
  const tagCRPID record{{1, 2, 3, 4}};
  EXPECT_EQ(logRecord(corpus, 9, &record, &revision, error), 0) << error;
  EXPECT_GT(revision, 0u);
  closeCorpus(corpus);
}

}  // namespace
