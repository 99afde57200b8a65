// Opening, creating, copying and destroying corpora, and pass phrases, as a
// host sees them: the library is loaded with dlopen from a folder of its own
// and reached only through the public header's names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace fs = std::filesystem;

namespace {

// SetUp stores the path of the copied CRPENU4s.so under this key as "Default". That happens before
// the server library is loaded, so the option is already there when SRV_INITIALIZE runs.
const char* kModules = "Software\\Arbor\\4s\\Server\\LanguageModules";

// The bytes are taken as they are, line ends and zeros included. A file that cannot be opened
// gives an empty vector and no error, so a test that relies on the content has to check the size
// or prove in another way that the file is there.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Searches bytes, not a C string, so the zero bytes inside a corpus file do not end the search
// early.
bool Holds(const std::vector<char>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Gives every test a scratch folder, a loaded server library and one session of its own. The
// helpers Create and Open wrap the two long entry points. Create marks the test failed when the
// library refuses, while Open returns the code, so that tests can also ask for a refusal.
class Corpora : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      fs::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    WriteOption(3, kModules, "Default", (m_dir + "/CRPENU4s.so").c_str());
    // Waits for a file in use end soon.
    WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "200");
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the library's symbols out of later lookups by others. When the ASSERT
    // fails, the test body is skipped but TearDown still runs, which is why TearDown checks
    // m_server.
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    createSession = Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
    destroySession = Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
    open = Sym<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
    create = Sym<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
    close = Sym<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
    destroy = Sym<PFN_SRV_DESTROYCORPUS>("SRV_DESTROYCORPUS");
    commit = Sym<PFN_SRV_COMMIT>("SRV_COMMIT");
    options = Sym<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");
    changePhrase = Sym<PFN_SRV_CHANGEPASSPHRASE>("SRV_CHANGEPASSPHRASE");
    processPhrase = Sym<PFN_SRV_PROCESSCORPUSPASSPHRASE>("SRV_PROCESSCORPUSPASSPHRASE");
    validatePhrase = Sym<PFN_SRV_VALIDATECORPUSPASSPHRASE>("SRV_VALIDATECORPUSPASSPHRASE");
    addLevel = Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
    readLevelDepth = Sym<PFN_SRV_READLEVELDEPTH>("SRV_READLEVELDEPTH");
    info = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
    // Needed once, so it is no member. The library is initialized before the session is made;
    // TearDown goes the other way round.
    auto init = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
    char error[SRV_ERRORBUFFER_SIZE] = "";
    ASSERT_EQ(init(0x409, error), 0) << error;
    ASSERT_EQ(createSession(0, nullptr, 0, &session, error), 0) << error;
  }
  // Undoes SetUp in reverse: the session goes first, then the library is terminated, then
  // unloaded. After dlclose all the function pointers of the fixture point to nothing. The session
  // is null when SetUp stopped before making one.
  void TearDown() override {
    if (m_server) {
      if (session) destroySession(session);
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
  }
  // Looks a name up in the loaded library and casts it to the function type from the public
  // header. A missing name is recorded as a failure but does not stop SetUp, so the report can
  // list several missing names.
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // A created and committed corpus, left open; null on failure.
  SRVCRP* Create(const std::string& path, const tagCRPCREATEOPTIONSA* o = nullptr,
                 SRVCRP* source = nullptr) {
    // A failed creation returns null before the commit is tried. A failed commit marks the test
    // failed but still returns the handle, so null stands for a failed creation alone, and whoever
    // gets a handle has to close it.
    SRVCRP* corpus = nullptr;
    uint32_t rights = 0, revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    const uint16_t rc =
        create(session, path.c_str(), source, o, 0, &rights, &corpus, &revision, error);
    EXPECT_EQ(rc, 0) << error;
    if (rc != 0) return nullptr;
    // Whoever creates a corpus gets all 32 bits of the rights.
    EXPECT_EQ(rights, 0xFFFFFFFFu);
    EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    return corpus;
  }
  // Sets the handle to a value that is not null before the call. The null expected after a failure
  // therefore proves that the library cleared it, as SRV_OPENCORPUS does before anything else. The
  // rights and the revision are dropped; the error text goes to the caller on request.
  uint16_t Open(const std::string& path, SRVCRP** corpus, const tagCRPOPENOPTIONSA* o = nullptr,
                SRV_LOCATEMASTERPROC locate = nullptr, intptr_t data = 0,
                std::string* text = nullptr) {
    uint32_t rights = 0, revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    *corpus = reinterpret_cast<SRVCRP*>(1);
    const uint16_t rc =
        open(session, path.c_str(), o, 0, locate, data, &rights, corpus, &revision, error);
    if (rc != 0) {
      EXPECT_EQ(*corpus, nullptr) << "no handle after a failed open";
      EXPECT_NE(error[0], 0) << "a failure always has a text";
    }
    if (text) *text = error;
    return rc;
  }
  // The tests use access 0 to read, 2 to write and 3 for exclusive use; masterLevels 1 opens a
  // shadow without its master. The structure starts zeroed and strncpy leaves out the last byte,
  // so the phrase always ends in a zero and a longer one is cut.
  static tagCRPOPENOPTIONSA OpenOptions(uint16_t access, const char* phrase = "",
                                        uint32_t masterLevels = 0) {
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = access;
    o.masterLevels = masterLevels;
    std::strncpy(o.passPhrase, phrase, sizeof o.passPhrase - 1);
    return o;
  }
  // Fills the structure the same way as OpenOptions: zeroed first, the size set, the phrase cut to
  // fit with its final zero kept.
  static tagCRPCREATEOPTIONSA CreateOptions(uint32_t flags, uint16_t encryption = 0,
                                            const char* phrase = "") {
    tagCRPCREATEOPTIONSA o{};
    o.size = sizeof o;
    o.flags = flags;
    o.encryption = encryption;
    std::strncpy(o.passPhrase, phrase, sizeof o.passPhrase - 1);
    return o;
  }

  // Has to stay ahead of m_dir, whose initializer calls it: members are initialized in the order
  // of their declaration. It is destroyed with the fixture, after TearDown has unloaded the
  // library from the folder.
  arbortest::ScratchFolder m_folder{"arbor-corpora"};
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  SRVSESSION* session = nullptr;
  // Filled by SetUp through Sym. Inside the fixture and its tests the members open and close hide
  // the system calls of the same names.
  PFN_SRV_CREATESESSION createSession = nullptr;
  PFN_SRV_DESTROYSESSION destroySession = nullptr;
  PFN_SRV_OPENCORPUS open = nullptr;
  PFN_SRV_CREATECORPUS create = nullptr;
  PFN_SRV_CLOSECORPUS close = nullptr;
  PFN_SRV_DESTROYCORPUS destroy = nullptr;
  PFN_SRV_COMMIT commit = nullptr;
  PFN_SRV_GETOPTIONS options = nullptr;
  PFN_SRV_CHANGEPASSPHRASE changePhrase = nullptr;
  PFN_SRV_PROCESSCORPUSPASSPHRASE processPhrase = nullptr;
  PFN_SRV_VALIDATECORPUSPASSPHRASE validatePhrase = nullptr;
  PFN_SRV_ADDLEVEL addLevel = nullptr;
  PFN_SRV_READLEVELDEPTH readLevelDepth = nullptr;
  PFN_SRV_GETINFO info = nullptr;

  // The top level of the corpus: its name, id and formats.
  struct Level {
    char name[SRV_LEVELNAME_SIZE] = "";
    tagCRPID id{};
    tagCRPSTYLE style{};
    tagCRPPARA para{};
    tagCRPCHARA chara{};
  };
  // Sets the size of each format structure before the call. A failed read is recorded without
  // stopping, and what was filled so far is returned, so a caller that builds on the result has to
  // check for failures first.
  Level TopLevel(SRVCRP* corpus) {
    Level top;
    top.style.size = sizeof top.style;
    top.para.size = sizeof top.para;
    top.chara.size = sizeof top.chara;
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    EXPECT_EQ(readLevelDepth(corpus, 1, top.name, &top.id, &top.style, &top.para, &top.chara,
                             &revision, error),
              0)
        << error;
    return top;
  }
  // Adds a level named `name` above the top level and commits.
  void AddLevel(SRVCRP* corpus, const char* name) {
    Level top = TopLevel(corpus);
    // HasFailure covers the whole test so far, so it catches a failed read in TopLevel, and an
    // earlier failure also stops here. No level is then added from a name and formats that were
    // not read.
    ASSERT_FALSE(HasFailure());
    tagCRPID id{};
    uint16_t depth = 0;
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    // The new level borrows the formats of the present top level, whose name tells the library
    // where it goes. A failed ASSERT leaves this helper but not the test; a test that must stop
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(addLevel(corpus, name, top.name, &top.style, &top.para, &top.chara, 0, &id, &depth,
                       &revision, error),
              0)
        << error;
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }
};

TEST_F(Corpora, ANewCorpusMadeWithoutOptionsClosesAndOpensAgain) {
  const std::string path = Path("NEW.CRP");
  SRVCRP* corpus = Create(path);
  ASSERT_NE(corpus, nullptr);
  tagCRPCREATEOPTIONSA made{};
  tagCRPOPENOPTIONSA how{};
  uint32_t revision = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  ASSERT_EQ(options(corpus, &made, &how, &revision, error), 0) << error;
  // The structures were zeroed and no size was set, so the sizes read back come from the library.
  // They pin the layout of the public structures: a field added or widened shows up here.
  EXPECT_EQ(made.size, 1678);
  EXPECT_EQ(uint32_t{made.flags}, SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS);
  EXPECT_EQ(made.compression, 0);
  EXPECT_EQ(how.size, 1034);
  close(corpus);
  // Without a network and a "UserName" option the user is "Unknown", and
  // the option says so from then on; the machine got the ranking defaults.
  struct Option {
    const char* key;
    const char* name;
    const char* value;
  } const written[] = {
      {"Software\\Arbor\\4s", "UserName", "Unknown"},
      {"Software\\Arbor\\4s\\Server\\Ranking", "PruneHitThreshold", "150000"},
      {"Software\\Arbor\\4s\\Server\\Ranking", "PrunePercentHits", "80.0000"},
      {"Software\\Arbor\\4s\\Server\\Ranking", "LengthNormalization", "On"},
  };
  for (const Option& w : written) {
    // Both are set afresh for each option, because ReadOption gets the size by pointer and a value
    // left from the last turn must not pass for this one.
    char value[64] = "";
    uint32_t size = sizeof value;
    EXPECT_TRUE(ReadOption(3, w.key, w.name, value, &size)) << w.name;
    EXPECT_STREQ(value, w.value) << w.name;
  }

  // Read only, for writing, exclusively; with a locator in front.
  for (uint16_t access : {0, 2, 3}) {
    SCOPED_TRACE(access);
    // Each turn closes the corpus before the next one opens it, as the last access is exclusive.
    // The flags are compared again because they now have to come from the file.
    const tagCRPOPENOPTIONSA o = OpenOptions(access);
    SRVCRP* again = nullptr;
    ASSERT_EQ(Open(path, &again, &o), 0);
    ASSERT_EQ(options(again, &made, nullptr, &revision, error), 0) << error;
    EXPECT_EQ(uint32_t{made.flags}, SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS);
    close(again);
  }
  SRVCRP* located = nullptr;
  // SkipLocator drops everything up to the first closing bracket, so "<.>/x/NEW.CRP" opens
  // "/x/NEW.CRP".
  ASSERT_EQ(Open("<.>" + path, &located), 0);
  close(located);
}

TEST_F(Corpora, CreateOptionsThatDoNotFitTheSourceAreRefused) {
  SRVCRP* master = Create(Path("MASTER.CRP"));
  ASSERT_NE(master, nullptr);
  // The four ways in which flags and source disagree: a shadow or a copy of nothing, both kinds at
  // once, and a source given with flags that ask for neither.
  struct Case {
    uint32_t flags;
    bool withSource;
  } const cases[] = {
      {SRV_CREATE_SHADOW, false},
      {SRV_CREATE_COPY, false},
      {SRV_CREATE_SHADOW | SRV_CREATE_COPY, true},
      {SRV_CREATE_HEADINGS, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const tagCRPCREATEOPTIONSA o = CreateOptions(c.flags);
    // Every case has a path of its own, so a file left behind by one cannot hide or cause a
    // failure in the next.
    const std::string path = Path("BAD" + std::to_string(n++) + ".CRP");
    SRVCRP* corpus = reinterpret_cast<SRVCRP*>(1);
    uint32_t rights = 0, revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    EXPECT_EQ(create(session, path.c_str(), c.withSource ? master : nullptr, &o, 0, &rights,
                     &corpus, &revision, error),
              1);
    EXPECT_EQ(corpus, nullptr);
    // Code 1 also stands for other errors, such as a copy without full access to its source. The
    // text shows that the options themselves were refused.
    EXPECT_NE(std::strstr(error, "create options"), nullptr) << error;
    EXPECT_FALSE(fs::exists(path));
  }
  close(master);
}

TEST_F(Corpora, DamagedFilesOpenWithAClearError) {
  const std::string good = Path("GOOD.CRP");
  SRVCRP* corpus = Create(good);
  ASSERT_NE(corpus, nullptr);
  close(corpus);
  const std::vector<char> bytes = ReadAll(good);
  // The cuts and flips below reach as far as byte 4119 and back to 2048 bytes before the end, so
  // they need a file of some pages. This also catches the empty vector of a failed read.
  ASSERT_GT(bytes.size(), 3u * 4096);

  struct Case {
    const char* name;
    std::vector<char> content;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut in the header", std::vector<char>(bytes.begin(), bytes.begin() + 1000)});
  cases.push_back({"cut after the header",
                   std::vector<char>(bytes.begin(), bytes.begin() + 4096 + 100)});
  cases.push_back({"last page cut", std::vector<char>(bytes.begin(), bytes.end() - 2048)});
  std::vector<char> text(20000, 'x');
  cases.push_back({"not a corpus", text});
  // Flips eight bytes at each place: near the start, further into the first 4096 bytes, shortly
  // after them (4112 to 4119) and near the end. The mask is not zero, so each byte really changes.
  for (size_t at : {size_t{10}, size_t{300}, size_t{4096 + 16}, bytes.size() - 100}) {
    std::vector<char> flipped = bytes;
    for (size_t i = at; i < at + 8 && i < flipped.size(); ++i) flipped[i] ^= 0x5A;
    cases.push_back({"flipped bytes", flipped});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
    const std::string path = Path("DAMAGED" + std::to_string(n++) + ".CRP");
    // The stream is a temporary that ends with this statement, so the file is written out and
    // closed before the library opens it.
    std::ofstream(path, std::ios::binary).write(c.content.data(), c.content.size());
    SRVCRP* opened = nullptr;
    std::string error;
    // No fixed code is expected, as the kind of damage decides it. The test asks that the library
    // returns at all and, through the checks in Open, that a refusal leaves no handle and has a
    // text.
    const uint16_t rc = Open(path, &opened, nullptr, nullptr, 0, &error);
    if (rc == 0) {
      // A flip the checks do not cover (unused bytes) may still open.
      close(opened);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  SRVCRP* missing = nullptr;
  EXPECT_NE(Open(Path("NONE.CRP"), &missing), 0);
  SRVCRP* folder = nullptr;
  EXPECT_NE(Open(m_dir, &folder), 0);
}

TEST_F(Corpora, AnEncipheredCorpusOpensOnlyWithItsPassPhraseAndHoldsNoClearText) {
  const std::string path = Path("SECRET.CRP");
  const char* phrase = "correct horse battery";
  const tagCRPCREATEOPTIONSA made = CreateOptions(SRV_CREATE_HEADINGS, 2, phrase);
  SRVCRP* corpus = Create(path, &made);
  ASSERT_NE(corpus, nullptr);
  const std::string marker = "Quixotic Zebra Chapter";
  tagCRPID id{};
  uint16_t depth = 0;
  uint32_t revision = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  char root[SRV_LEVELNAME_SIZE] = "";
  tagCRPSTYLE style{};
  tagCRPPARA para{};
  tagCRPCHARA chara{};
  style.size = sizeof style;
  para.size = sizeof para;
  chara.size = sizeof chara;
  ASSERT_EQ(readLevelDepth(corpus, 1, root, &id, &style, &para, &chara, &revision, error), 0)
      << error;
  ASSERT_EQ(addLevel(corpus, marker.c_str(), root, &style, &para, &chara, 0, &id, &depth,
                     &revision, error),
            0)
      << error;
  // Without the commit the marker might never reach the file, and the search for clear text below
  // would pass for the wrong reason.
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  close(corpus);
  // An unreadable file would also hold neither text. The opening with the right phrase further
  // down shows that the file is there and is a corpus.
  const std::vector<char> bytes = ReadAll(path);
  EXPECT_FALSE(Holds(bytes, marker));
  EXPECT_FALSE(Holds(bytes, phrase));

  // A phrase that does not fit gives 8, a code of its own that sets it apart from the 1 of other
  // failed opens.
  struct Case {
    const char* phrase;
    uint16_t code;
  } const cases[] = {{"", 8}, {"wrong horse battery", 8}, {"correct horse battery", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    const tagCRPOPENOPTIONSA o = OpenOptions(2, c.phrase);
    SRVCRP* opened = nullptr;
    std::string text;
    EXPECT_EQ(Open(path, &opened, &o, nullptr, 0, &text), c.code);
    if (c.code != 0) {
      EXPECT_NE(text.find("pass phrase"), std::string::npos) << text;
      // A text without characters is found at position 0 of any string, which would fail this
      // check whatever the message says. For such a phrase a control character is searched
      // instead, which no message should hold.
      EXPECT_EQ(text.find(c.phrase[0] ? c.phrase : "\x01"), std::string::npos)
          << "the pass phrase is never in a message";
    } else {
      close(opened);
    }
  }
}

TEST_F(Corpora, APassPhraseIsChangedAndItsBlocksValidate) {
  const std::string path = Path("CHANGE.CRP");
  const tagCRPCREATEOPTIONSA made = CreateOptions(0, 1, "first phrase");
  SRVCRP* corpus = Create(path, &made);
  ASSERT_NE(corpus, nullptr);
  uint32_t revision = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  // A wrong old phrase gives 1 here, not the 8 of a failed open. It also leaves the phrase as it
  // was, or the next call could not succeed with "first phrase".
  EXPECT_EQ(changePhrase(corpus, "not the phrase", "second phrase", &revision, error), 1);
  EXPECT_EQ(changePhrase(corpus, "first phrase", "second phrase", &revision, error), 0) << error;

  unsigned char block[SRV_PASSBLK_SIZE] = {};
  auto* passBlock = reinterpret_cast<tagCRPSECURE_PASSBLK*>(block);
  ASSERT_EQ(processPhrase(corpus, "block phrase", passBlock, error), 0) << error;
  // Reads two 16-bit numbers byte by byte, low byte first, so the check does not depend on the
  // machine's byte order: 512 is the bytes 0 and 2, and the 2 after it is the bytes 2 and 0.
  EXPECT_EQ(block[0] | block[1] << 8, 512);
  EXPECT_EQ(block[2] | block[3] << 8, 2);
  // The result is a yes or no, not an error code: 1 means that the phrase fits the block, while 0
  // is success elsewhere. The block has its own phrase, which need not be that of the corpus.
  EXPECT_EQ(validatePhrase(corpus, "block phrase", passBlock, error), 1);
  EXPECT_EQ(validatePhrase(corpus, "other phrase", passBlock, error), 0);
  close(corpus);

  // The test commits nothing after changing the phrase, yet the file opened again takes the second
  // phrase and refuses the first. The change has to reach the file without SRV_COMMIT.
  struct Case {
    const char* phrase;
    uint16_t code;
  } const cases[] = {{"first phrase", 8}, {"second phrase", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    const tagCRPOPENOPTIONSA o = OpenOptions(0, c.phrase);
    SRVCRP* opened = nullptr;
    EXPECT_EQ(Open(path, &opened, &o), c.code);
    if (opened) close(opened);
  }
}

// The master search of the tests: a path to offer, how often it was asked.
struct Locate {
  std::string offer;  // empty: give up
  int asked = 0;
  uint16_t lastAttempt = 0;
};

// Called by the library during an open when it has not found the master. The data value carries
// the address of the test's Locate, which must outlive the call. Returning 0 offers the path
// written to the buffer; anything else gives up.
uint16_t LocateMaster(intptr_t data, const void*, uint32_t, uint16_t attempt, char* path,
                      uint32_t) {
  auto* l = reinterpret_cast<Locate*>(data);
  ++l->asked;
  l->lastAttempt = attempt;
  if (l->offer.empty()) return 1;
  std::strncpy(path, l->offer.c_str(), SRV_PATH_SIZE - 1);
  return 0;
}

TEST_F(Corpora, AShadowFindsItsMasterWhereItWasOrWhereTheCallerSays) {
  fs::create_directory(Path("a"));
  fs::create_directory(Path("b"));
  const std::string master = Path("a/MASTER.CRP");
  SRVCRP* m = Create(master);
  ASSERT_NE(m, nullptr);
  const tagCRPCREATEOPTIONSA o = CreateOptions(SRV_CREATE_SHADOW);
  SRVCRP* s = Create(Path("b/SHADOW.CRP"), &o, m);
  ASSERT_NE(s, nullptr);
  close(s);
  close(m);

  SRVCRP* shadow = nullptr;
  // No callback is passed, so the master has to be found where it was when the shadow was made.
  ASSERT_EQ(Open(Path("b/SHADOW.CRP"), &shadow), 0);
  close(shadow);

  // Moved away: the caller is asked; giving up ends the search at once.
  fs::rename(master, Path("MOVED.CRP"));
  Locate giveUp;
  std::string text;
  EXPECT_EQ(Open(Path("b/SHADOW.CRP"), &shadow, nullptr, &LocateMaster,
                 reinterpret_cast<intptr_t>(&giveUp), &text),
            1);
  EXPECT_EQ(giveUp.asked, 1);
  EXPECT_NE(text.find("was not found"), std::string::npos) << text;
  // No callback is a caller that gives up.
  EXPECT_EQ(Open(Path("b/SHADOW.CRP"), &shadow), 1);

  Locate found{Path("MOVED.CRP")};
  ASSERT_EQ(Open(Path("b/SHADOW.CRP"), &shadow, nullptr, &LocateMaster,
                 reinterpret_cast<intptr_t>(&found)),
            0);
  EXPECT_EQ(found.asked, 1);
  close(shadow);

  // Beside the shadow under its own name.
  fs::rename(Path("MOVED.CRP"), Path("b/MASTER.CRP"));
  // Would give up if it were asked. The open succeeds and the count stays 0, so the library found
  // the master beside the shadow before turning to the caller.
  Locate none;
  ASSERT_EQ(Open(Path("b/SHADOW.CRP"), &shadow, nullptr, &LocateMaster,
                 reinterpret_cast<intptr_t>(&none)),
            0);
  EXPECT_EQ(none.asked, 0);
  close(shadow);

  // Opened alone, a shadow needs no master.
  fs::rename(Path("b/MASTER.CRP"), Path("GONE.CRP"));
  // The master now has a name that no search would try and there is no callback, so this open
  // succeeds only if masterLevels 1 keeps the library from looking for it.
  const tagCRPOPENOPTIONSA alone = OpenOptions(0, "", 1);
  ASSERT_EQ(Open(Path("b/SHADOW.CRP"), &shadow, &alone), 0);
  close(shadow);
}

TEST_F(Corpora, AShadowKnowsWhenItsMasterMovedOnAndRefusesOneOlderThanItsRecord) {
  const std::string master = Path("MASTER.CRP");
  SRVCRP* m = Create(master);
  ASSERT_NE(m, nullptr);
  // Taken after the commit in Create and before "Chapter" is added. The shadow is made from the
  // later state, so putting these bytes back gives a master older than the one the shadow
  // recorded.
  const std::vector<char> older = ReadAll(master);
  const tagCRPOPENOPTIONSA write = OpenOptions(2);
  close(m);
  ASSERT_EQ(Open(master, &m, &write), 0);
  AddLevel(m, "Chapter");
  const tagCRPCREATEOPTIONSA o = CreateOptions(SRV_CREATE_SHADOW);
  SRVCRP* s = Create(Path("SHADOW.CRP"), &o, m);
  ASSERT_NE(s, nullptr);
  close(s);

  // The rows build on each other and must stay in this order: the master is first unchanged, then
  // gains a level, then is replaced by its older bytes. In the first two rows it stays open for
  // writing while the shadow opens.
  struct Case {
    bool changeMaster;
    bool restoreOlder;
    uint16_t code;
    uint16_t reconcile;
  } const cases[] = {{false, false, 0, 0}, {true, false, 0, 1}, {false, true, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.changeMaster) AddLevel(m, "Section");
    if (c.restoreOlder) {
      close(m);
      // Tells the end of the test that the master is already closed, so it is not closed twice.
      m = nullptr;
      std::ofstream(master, std::ios::binary | std::ios::trunc).write(older.data(), older.size());
    }
    SRVCRP* shadow = nullptr;
    std::string text;
    ASSERT_EQ(Open(Path("SHADOW.CRP"), &shadow, nullptr, nullptr, 0, &text), c.code) << text;
    if (c.code != 0) {
      EXPECT_NE(text.find("older than the shadow"), std::string::npos) << text;
      continue;
    }
    tagSRVINFO got{};
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    ASSERT_EQ(info(shadow, &got, &revision, error), 0) << error;
    EXPECT_EQ(got.reconcileNeeded, c.reconcile);
    close(shadow);
  }
  if (m) close(m);
}

TEST_F(Corpora, OnlyARegularFileOfTheFamilyIsTakenForAMasterAndTheSearchEnds) {
  const std::string master = Path("MASTER.CRP");
  SRVCRP* m = Create(master);
  ASSERT_NE(m, nullptr);
  const tagCRPCREATEOPTIONSA o = CreateOptions(SRV_CREATE_SHADOW);
  fs::create_directory(Path("s"));
  SRVCRP* s = Create(Path("s/SHADOW.CRP"), &o, m);
  ASSERT_NE(s, nullptr);
  close(s);
  close(m);
  SRVCRP* other = Create(Path("OTHER.CRP"));
  ASSERT_NE(other, nullptr);
  close(other);

  // The recorded path still exists but now names a folder, so finding something there must not be
  // enough to take it for the master.
  fs::rename(master, Path("KEPT.CRP"));
  fs::create_directory(master);  // a folder where the master was
  SRVCRP* shadow = nullptr;
  // A corpus of another family, a folder, and a device that is no regular file and whose content
  // never ends, so reading it through would hang.
  struct Case {
    std::string offer;
  } const cases[] = {{Path("OTHER.CRP")}, {m_dir}, {"/dev/zero"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    // The caller keeps offering the same wrong file: the search still ends.
    Locate wrong{c.offer};
    EXPECT_EQ(Open(Path("s/SHADOW.CRP"), &shadow, nullptr, &LocateMaster,
                   reinterpret_cast<intptr_t>(&wrong)),
              1);
    // More than one call shows that a refused offer leads to another question and not to a failure
    // at once. The upper bound shows that the library stops by itself although the caller never
    // gives up.
    EXPECT_GT(wrong.asked, 1);
    EXPECT_LT(wrong.asked, 1000);
  }
}

TEST_F(Corpora, CopiesAndShadowsAreMadeFromAnOpenCorpus) {
  SRVCRP* source = Create(Path("SOURCE.CRP"));
  ASSERT_NE(source, nullptr);
  // A copy takes its source's text field and its own compression (the
  // source has none).
  tagCRPCREATEOPTIONSA copyOptions = CreateOptions(SRV_CREATE_COPY);
  copyOptions.compression = 2;
  SRVCRP* copy = Create(Path("COPY.CRP"), &copyOptions, source);
  ASSERT_NE(copy, nullptr);
  tagCRPCREATEOPTIONSA made{};
  uint32_t revision = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  // The options for the copy named SRV_CREATE_COPY and no text flag, so the flag read back has to
  // come from the source. The compression has to come from the options, as the source has none.
  ASSERT_EQ(options(copy, &made, nullptr, &revision, error), 0) << error;
  EXPECT_EQ(made.flags & SRV_CREATE_TEXTFLAG16, SRV_CREATE_TEXTFLAG16) << "the source's text field";
  EXPECT_EQ(made.compression, 2);
  close(copy);

  // A shadow of a shadow or of a copy in the making is refused; a copy opens.
  const tagCRPCREATEOPTIONSA shadowOptions = CreateOptions(SRV_CREATE_SHADOW);
  SRVCRP* shadow = Create(Path("SHADOW.CRP"), &shadowOptions, source);
  ASSERT_NE(shadow, nullptr);
  SRVCRP* second = reinterpret_cast<SRVCRP*>(1);
  uint32_t rights = 0;
  EXPECT_EQ(create(session, Path("SECOND.CRP").c_str(), shadow, &shadowOptions, 0, &rights,
                   &second, &revision, error),
            1);
  EXPECT_EQ(second, nullptr);
  close(shadow);
  close(source);
  SRVCRP* again = nullptr;
  std::string text;
  // The source is closed by now and no callback is given: unlike a shadow, a copy stands alone.
  EXPECT_EQ(Open(Path("COPY.CRP"), &again, nullptr, nullptr, 0, &text), 0) << text;
  if (again) close(again);
}

TEST_F(Corpora, AnOpenCorpusOrAFileThatIsNoCorpusIsNotDestroyed) {
  const std::string path = Path("DOOMED.CRP");
  SRVCRP* corpus = Create(path);
  ASSERT_NE(corpus, nullptr);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  // Open in this session, under this name and under another spelling.
  EXPECT_EQ(destroy(session, path.c_str(), error), 1);
  EXPECT_NE(std::strstr(error, "cannot be destroyed"), nullptr) << error;
  // Differs from the name the corpus was opened with, so the plain comparison in SRV_DESTROYCORPUS
  // misses it. Both resolve to the same canonical path, and that comparison finds it.
  const std::string spelled = m_dir + "/./DOOMED.CRP";
  EXPECT_EQ(destroy(session, spelled.c_str(), error), 1);
  // Open in another session.
  SRVSESSION* other = nullptr;
  ASSERT_EQ(createSession(0, nullptr, 0, &other, error), 0);
  // The list of this session does not hold the corpus, so the search through it finds nothing. The
  // refusal is left to the exclusive open, which reports a sharing violation while the first
  // session has the file.
  EXPECT_EQ(destroy(other, path.c_str(), error), 1);
  EXPECT_TRUE(fs::exists(path));
  close(corpus);
  EXPECT_EQ(destroy(other, path.c_str(), error), 0) << error;
  EXPECT_FALSE(fs::exists(path));
  destroySession(other);

  const std::string text = Path("NOTES.TXT");
  std::ofstream(text) << std::string(20000, 'n');
  // PageFile::VerifyIsCorpus runs before the file is opened and removed, so a path given by
  // mistake does not cost the user a file.
  EXPECT_NE(destroy(session, text.c_str(), error), 0);
  EXPECT_TRUE(fs::exists(text));
  EXPECT_NE(destroy(session, Path("NONE.CRP").c_str(), error), 0);
}

// Creation never replaces a file: over a committed corpus nobody has open,
// over a file that is no corpus and over an empty one, whether the new
// corpus is a plain one, a shadow or a copy of an open source, the page
// file's failure to make the file, "file exists", reaches the caller, no
// handle is made and
// the file keeps every byte; the old corpus still opens.
TEST_F(Corpora, CreationOverAnExistingFileIsRefusedAndLeavesItAlone) {
  SRVCRP* source = Create(Path("SOURCE.CRP"));
  ASSERT_NE(source, nullptr);
  SRVCRP* old = Create(Path("OLD.CRP"));
  ASSERT_NE(old, nullptr);
  ASSERT_NO_FATAL_FAILURE(AddLevel(old, "Kept"));
  close(old);
  std::ofstream(Path("NOTES.TXT")) << std::string(20000, 'n');
  // The temporary stream creates the file and closes it at once, leaving it with no bytes. Even a
  // file with nothing to lose must not be taken over.
  std::ofstream{Path("EMPTY.CRP")};

  const tagCRPCREATEOPTIONSA shadow = CreateOptions(SRV_CREATE_SHADOW);
  const tagCRPCREATEOPTIONSA copy = CreateOptions(SRV_CREATE_COPY);
  const tagCRPCREATEOPTIONSA enciphered = CreateOptions(SRV_CREATE_HEADINGS, 2, "phrase");
  struct Road {
    const char* what;
    const tagCRPCREATEOPTIONSA* options;
    SRVCRP* source;
  } const roads[] = {
      {"a new corpus", nullptr, nullptr},
      {"an enciphered corpus", &enciphered, nullptr},
      {"a shadow", &shadow, source},
      {"a copy", &copy, source},
  };
  // The page file's failure to open, with the system's "file exists".
  const std::string exists = "System Error: " + std::to_string(EEXIST);
  // All four ways of creating are tried on one target before the next. The bytes are read once per
  // target, so a change made by any of the four is seen.
  for (const char* target : {"OLD.CRP", "NOTES.TXT", "EMPTY.CRP"}) {
    const std::string path = Path(target);
    const std::vector<char> before = ReadAll(path);
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.what) + " over " + target);
      SRVCRP* made = reinterpret_cast<SRVCRP*>(1);
      uint32_t rights = 0, revision = 0;
      char error[SRV_ERRORBUFFER_SIZE] = "";
      EXPECT_EQ(create(session, path.c_str(), road.source, road.options, 0, &rights, &made,
                       &revision, error),
                1);
      EXPECT_EQ(made, nullptr);
      // Three parts of the message are checked: the path, the failure to open, and the system's
      // error number, which is 17 on Linux. Together they tell this refusal from others that also
      // give 1.
      EXPECT_NE(std::strstr(error, path.c_str()), nullptr) << error;
      EXPECT_NE(std::strstr(error, "cannot be opened"), nullptr) << error;
      EXPECT_NE(std::strstr(error, exists.c_str()), nullptr) << error;
      // Compares inside EXPECT_TRUE, so a failure does not print thousands of bytes.
      EXPECT_TRUE(ReadAll(path) == before) << "the file is untouched";
    }
  }
  SRVCRP* again = nullptr;
  std::string text;
  ASSERT_EQ(Open(Path("OLD.CRP"), &again, nullptr, nullptr, 0, &text), 0) << text;
  // AddLevel put "Kept" above the former top level, so reading level 1 must give that name. It
  // shows that the old corpus is not just openable but still has its content.
  EXPECT_STREQ(TopLevel(again).name, "Kept");
  close(again);
  close(source);
}

}  // namespace
