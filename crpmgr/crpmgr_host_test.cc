// The corpus client library as a host sees it: CRPMGR4S.so is loaded with
// dlopen from a folder of its own beside the version-4 server, which it
// finds through the server's registry entry, and every call goes through
// the public header's names, on real corpora.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crpmgr.h"
#include "crpmgr/codec/aif_testutil.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "server3/fixture/minimal.h"
#include "server3/fixture/periphery.h"
#include "shared/options.h"
#include "shared/sif/readsif.h"

namespace {

using aiftest::Describe;
using aiftest::Element;

// Drives the client library through its exported names on corpora written to a scratch folder, and
// checks results, error texts and what is read back. The fixture loads the library, starts it and
// opens a session with a new corpus; a test changes that corpus, usually calls Reopen so that
// later reads come from the committed file, and compares. Replays reach the tests through
// callbacks that turn each element into text. TearDown undoes the steps in reverse, so a test that
// destroys the session itself must set it to null.
class ClientHost : public ::testing::Test {
 protected:
  // The steps build on each other: files, registry entries, library, start, session, corpus. An
  // assertion that fails leaves the later members null, and TearDown, which still runs, goes by
  // that.
  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so", "CRPMGR4S.so"}) {
      std::filesystem::copy_file(arbortest::BinDir() + "/" + name, m_scratch.Path(name));
    }
    // Both entries must be written before CRP_STARTUP, which reads the server's entry when it
    // loads it. They hold full paths, so no search for the server takes place.
    WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                m_scratch.Path("CRPENU4s.so").c_str());
    WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
                m_scratch.Path("ABSRV4SB.so").c_str());
    m_library = dlopen(m_scratch.Path("CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    // Bound before any library call, since each later assertion prints the library's text through
    // it.
    error = Sym<PFN_CRP_GETERRORA>("CRP_GETERRORA");
    ASSERT_EQ(Sym<PFN_CRP_STARTUP>("CRP_STARTUP")(0x409), 0) << error();
    ASSERT_EQ(Sym<PFN_CRP_CREATESESSION>("CRP_CREATESESSION")(&session), 0) << error();
    ASSERT_EQ(Sym<PFN_CRP_CREATECORPUSA>("CRP_CREATECORPUSA")(session, Path().c_str(), nullptr,
                                                               &corpus),
              0)
        << error();
  }
  // Destroying the session also closes the corpora still open in it, so tests need not close
  // theirs. The library is unloaded last because the functions called here lie in it.
  void TearDown() override {
    if (!m_library) return;
    if (session) Sym<PFN_CRP_DESTROYSESSION>("CRP_DESTROYSESSION")(session);
    Sym<PFN_CRP_SHUTDOWN>("CRP_SHUTDOWN")();
    dlclose(m_library);
  }
  // Looks a name up in the loaded library and gives it the type the caller states. It uses EXPECT
  // because ASSERT cannot stand in a function that returns a value. The type is not checked
  // against the function, so a wrong F goes unnoticed here.
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_library, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Path(const char* name = "client.crp") const { return m_scratch.Path(name); }

  // Commits, closes and opens the corpus again for writing.
  void Reopen() {
    // The commit comes first because it is refused with a record still open, which would show up
    // here. These assertions leave only Reopen itself, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(Sym<PFN_CRP_COMMIT>("CRP_COMMIT")(corpus), 0) << error();
    ASSERT_EQ(Sym<PFN_CRP_CLOSECORPUS>("CRP_CLOSECORPUS")(corpus), 0) << error();
    // The old handle is dead after the close, and with null in its place a failed open leaves no
    // stale handle behind.
    corpus = nullptr;
    ASSERT_EQ(Sym<PFN_CRP_OPENCORPUSA>("CRP_OPENCORPUSA")(session, Path().c_str(), nullptr,
                                                           &corpus),
              0)
        << error();
  }

  // A new object of `name` holding `data`; its id.
  tagCRPID MakeObject(const char* name, const std::string& data, const tagCRPID* requested = nullptr) {
    tagCRPID id{};
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(Sym<PFN_CRP_CREATEOBJECTA>("CRP_CREATEOBJECTA")(corpus, "Arbor Objects", name,
                                                               CRP_OBJECT_APPEND, requested, &id,
                                                               &object),
              0)
        << error();
    EXPECT_EQ(Sym<PFN_CRP_WRITEOBJECT>("CRP_WRITEOBJECT")(object, data.data(),
                                                           static_cast<uint32_t>(data.size())),
              0)
        << error();
    EXPECT_EQ(Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object), 0) << error();
    // This is the id the library gave, which need not be the requested one: a held id is replaced
    // by another.
    return id;
  }
  // The whole data of an object read in mode 1.
  std::string ObjectData(const tagCRPID& id) {
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(Sym<PFN_CRP_OPENOBJECT>("CRP_OPENOBJECT")(corpus, &id, CRP_OBJECT_READ, &object), 0)
        << error();
    std::string out;
    char buffer[1000];
    uint32_t got = 0;
    // Reads until a call delivers nothing. An object of 5002 bytes takes five reads of 1000, one
    // of 2 and a last one of 0.
    do {
      EXPECT_EQ(Sym<PFN_CRP_READOBJECT>("CRP_READOBJECT")(object, buffer, sizeof buffer, &got), 0);
      out.append(buffer, got);
    } while (got);
    Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object);
    return out;
  }

  arbortest::ScratchFolder m_scratch{"arbor-crpmgr"};
  // Null until the library is loaded, which tells TearDown that there is nothing to undo.
  void* m_library = nullptr;
  PFN_CRP_GETERRORA error = nullptr;
  HCRPSESSION session = nullptr;
  // The corpus most tests work on. Reopen replaces the handle, so a copy taken before it is no
  // longer valid.
  HCRPCORPUS corpus = nullptr;
};

// What a replay delivers, described deeply.
struct Seen {
  std::vector<std::string> elements;
  static int16_t Proc(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
    // The element is turned into text at once, so the comparison later does not depend on the
    // pointers handed to the callback.
    static_cast<Seen*>(context)->elements.push_back(Describe(type, data, value));
    return 1;
  }
};

// The two sources of stored AIF bytes.
uint16_t ReadMemory(tagCRPREAD* source, void* buffer, uint16_t count) {
  // Gives at most what is left and advances the source. With 5000 bytes left and 4096 asked for,
  // it gives 4096 and then 904, and then 0 for the end. The result fits 16 bits because it is no
  // larger than `count`.
  const uint32_t n = std::min<uint32_t>(count, source->source.memory.remaining);
  std::memcpy(buffer, source->source.memory.next, n);
  source->source.memory.next += n;
  source->source.memory.remaining -= n;
  return static_cast<uint16_t>(n);
}

// The source record carries the object but no function, so the library's read entry is kept here.
// It must be set before ReadObjectSource is used.
PFN_CRP_READOBJECT g_readObject = nullptr;
// A failed read gives 0, the same answer as the end of the data, so an error shows up as missing
// elements in the comparison.
uint16_t ReadObjectSource(tagCRPREAD* source, void* buffer, uint16_t count) {
  uint32_t got = 0;
  return g_readObject(source->source.object, buffer, count, &got) == 0 ? static_cast<uint16_t>(got)
                                                                       : 0;
}

// Set before a writer is begun, for the same reason as g_readObject.
PFN_CRP_WRITEOBJECT g_writeObject = nullptr;
// The result is turned round: the library's 0 for success becomes 1 for the writer, and any
// failure becomes 0. The object handle travels in the writer's `data`.
uint16_t WriteToObject(tagCRPWRITE* writer, const void* data, uint16_t length) {
  return g_writeObject(static_cast<HCRPOBJECT>(writer->data), data, length) == 0 ? 1 : 0;
}

// Puts the expected elements through the same Describe as the replayed ones, so that both sides
// compare as text and not by the addresses they hold.
std::vector<std::string> Described(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(Describe(e.type, e.data, e.value));
  return out;
}

// The server registers its bare file name. A host that loads the client
// library by its full path reaches the server beside it without any search
// path of the loader; a server that lies only in the current folder is not
// loaded.
TEST(ServerLookup, TheRegisteredBareNameIsFoundBesideTheLibraryNeverInTheCurrentFolder) {
  // Unset for the test because configured module directories are also searched, and a server found
  // there would hide what is tested. It is put back at the end.
  const char* modulePath = getenv("ARBOR_MODULE_PATH");
  // Copied before the variable is removed, since the pointer from getenv need not stay valid after
  // that. Later the pointer is only tested for null.
  const std::string savedModulePath = modulePath ? modulePath : "";
  unsetenv("ARBOR_MODULE_PATH");
  arbortest::ScratchFolder scratch{"arbor-crpmgr-lookup"};
  namespace fs = std::filesystem;
  // Three folders part the cases: "beside" has the client with its server, "alone" has the client
  // without one, and "current", the working folder during the starts, has only a server.
  fs::create_directories(scratch.Path("beside"));
  fs::create_directories(scratch.Path("alone"));
  fs::create_directories(scratch.Path("current"));
  for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so", "CRPMGR4S.so"}) {
    fs::copy_file(arbortest::BinDir() + "/" + name, scratch.Path("beside") + "/" + name);
  }
  fs::copy_file(arbortest::BinDir() + "/CRPMGR4S.so", scratch.Path("alone") + "/CRPMGR4S.so");
  fs::copy_file(arbortest::BinDir() + "/ABSRV4SB.so", scratch.Path("current") + "/ABSRV4SB.so");
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (scratch.Path("beside") + "/CRPENU4s.so").c_str());

  // The server's own registration writes the entry the library reads.
  void* server = dlopen((scratch.Path("beside") + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(server, nullptr) << dlerror();
  using Register = uint16_t (*)();
  // Registering writes the bare file name under the key the client reads, so the lookup below runs
  // on a real registration and not on a path made up by the test.
  ASSERT_EQ(reinterpret_cast<Register>(dlsym(server, "DLLREGISTERSERVER"))(), 0);
  char registered[256] = "";
  uint32_t size = sizeof registered;
  ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
                         registered, &size));
  EXPECT_STREQ(registered, "ABSRV4SB.so");
  // Closed before the client is loaded, so that the client has to find and load the server itself.
  dlclose(server);

  const fs::path before = fs::current_path();
  // From here on a server file lies in the current folder, so a lookup that went there would make
  // the "alone" case start.
  fs::current_path(scratch.Path("current"));
  struct Case {
    const char* folder;
    bool starts;
  };
  // The two copies of the client lie at different paths and are loaded as separate modules, so the
  // start of the first leaves no server loaded in the second.
  for (const Case& c : {Case{"beside", true}, Case{"alone", false}}) {
    SCOPED_TRACE(c.folder);
    void* library =
        dlopen((scratch.Path(c.folder) + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto startup = reinterpret_cast<PFN_CRP_STARTUP>(dlsym(library, "CRP_STARTUP"));
    auto shutdown = reinterpret_cast<PFN_CRP_SHUTDOWN>(dlsym(library, "CRP_SHUTDOWN"));
    auto error = reinterpret_cast<PFN_CRP_GETERRORA>(dlsym(library, "CRP_GETERRORA"));
    if (c.starts) {
      ASSERT_EQ(startup(0x409), 0) << error();
      auto createSession =
          reinterpret_cast<PFN_CRP_CREATESESSION>(dlsym(library, "CRP_CREATESESSION"));
      auto createCorpus =
          reinterpret_cast<PFN_CRP_CREATECORPUSA>(dlsym(library, "CRP_CREATECORPUSA"));
      HCRPSESSION session = nullptr;
      HCRPCORPUS corpus = nullptr;
      ASSERT_EQ(createSession(&session), 0) << error();
      // Creating a corpus shows that the server found this way works, beyond merely having been
      // loaded.
      EXPECT_EQ(createCorpus(session, scratch.Path("found.crp").c_str(), nullptr, &corpus), 0)
          << error();
      // The order is corpus, session, shutdown, each before what it rests on goes away.
      reinterpret_cast<PFN_CRP_CLOSECORPUS>(dlsym(library, "CRP_CLOSECORPUS"))(corpus);
      reinterpret_cast<PFN_CRP_DESTROYSESSION>(dlsym(library, "CRP_DESTROYSESSION"))(session);
      shutdown();
    } else {
      // The start must fail and the text must name the file, as in "The corpus server ABSRV4SB.so
      // cannot be loaded", followed by the loader's reason.
      EXPECT_NE(startup(0x409), 0);
      EXPECT_NE(std::string(error()).find("ABSRV4SB.so"), std::string::npos) << error();
    }
    dlclose(library);
  }
  // The current folder belongs to the whole process, so later tests need it back.
  fs::current_path(before);
  // Restored only when it was set before; otherwise it stays unset as it was found.
  if (modulePath) setenv("ARBOR_MODULE_PATH", savedModulePath.c_str(), 1);
}

// Goes through the kinds of answer a caller must tell apart: success, a name already there, a name
// not found, and a plain failure. The ones that fail are expected to leave text behind.
TEST_F(ClientHost, ResultsAreZeroFourFiveOrAFailureWithText) {
  tagCRPID id{};
  auto addGroup = Sym<PFN_CRP_ADDGROUPA>("CRP_ADDGROUPA");
  EXPECT_EQ(addGroup(corpus, "Fables", 0, &id), 0) << error();
  // The same group name a second time is a result of its own, not the general failure 1.
  EXPECT_EQ(addGroup(corpus, "Fables", 0, &id), CRP_ERR_EXISTS);
  // The functions that find an id by name share one signature, so PFN_CRP_GETIDA serves for
  // groups, fields, levels and the rest.
  EXPECT_EQ(Sym<PFN_CRP_GETIDA>("CRP_GETGROUPIDA")(corpus, "Missing", &id), CRP_ERR_NOTFOUND);
  EXPECT_STRNE(error(), "");
  // A handle that is no corpus, and a corpus that is no file.
  int local = 0;
  // The address of a local variable was never handed out as a handle. It is looked up in the table
  // and not followed, so the call answers 1 instead of reading the integer as a corpus.
  EXPECT_EQ(Sym<PFN_CRP_VALIDATE>("CRP_VALIDATE")(reinterpret_cast<HCRPCORPUS>(&local)), 1);
  EXPECT_NE(std::string(error()).find("not valid"), std::string::npos);
  HCRPCORPUS other = nullptr;
  const uint16_t rc = Sym<PFN_CRP_OPENCORPUSA>("CRP_OPENCORPUSA")(
      session, Path("none.crp").c_str(), nullptr, &other);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, CRP_ERR_EXISTS);
  EXPECT_STRNE(error(), "");
  // The open sets the result to null before it tries the file, so a failed open leaves no handle
  // to use by mistake.
  EXPECT_EQ(other, nullptr);
}

// Asks a new corpus about itself, then follows its modified mark and its id through two commits
// and reopenings.
TEST_F(ClientHost, ACorpusTellsItsIdentityVersionOptionsRightsAndChanges) {
  tagCRPID first{}, again{};
  auto getID = Sym<PFN_CRP_GETCORPUSID>("CRP_GETCORPUSID");
  auto modified = Sym<PFN_CRP_ISMODIFIED>("CRP_ISMODIFIED");
  ASSERT_EQ(getID(corpus, &first), 0) << error();
  EXPECT_EQ(Sym<PFN_CRP_GETCORPUSVERSION>("CRP_GETCORPUSVERSION")(corpus), CRP_VERSION_4);
  // Only the export bit is compared, since the rights word can hold other bits as well.
  EXPECT_EQ(Sym<PFN_CRP_GETSECURITY>("CRP_GETSECURITY")(corpus) & CRP_RIGHT_EXPORT,
            CRP_RIGHT_EXPORT);
  // Starts at a value the call does not write, so a flag left untouched would fail the check for
  // 1.
  uint16_t flag = 9;
  EXPECT_EQ(Sym<PFN_CRP_ISOPENEDASOWNER>("CRP_ISOPENEDASOWNER")(corpus, &flag), 0);
  EXPECT_EQ(flag, 1);
  tagCRPCREATEOPTIONSA options{};
  // The caller must state the size first; a record left at 0 would be refused.
  options.size = CRP_OPTIONS_SIZE;
  EXPECT_EQ(Sym<PFN_CRP_GETOPTIONSA>("CRP_GETOPTIONSA")(corpus, &options), 0) << error();
  EXPECT_EQ(options.size, CRP_OPTIONS_SIZE);
  options.size = 12;
  // A size of 12 is turned away with 1 before the server sees the record.
  EXPECT_EQ(Sym<PFN_CRP_GETOPTIONSA>("CRP_GETOPTIONSA")(corpus, &options), 1);
  HCRPSESSION owner = nullptr;
  EXPECT_EQ(Sym<PFN_CRP_GETSESSION>("CRP_GETSESSION")(corpus, &owner), 0);
  // The same handle comes back, not a second one for the same session, so the two can be compared
  // directly.
  EXPECT_EQ(owner, session);

  // Needed here because a newly created corpus counts as modified; after the commit and the new
  // open the mark starts at 0, and the group added below must raise it.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(modified(corpus, &flag), 0);
  EXPECT_EQ(flag, 0);
  tagCRPID group{};
  ASSERT_EQ(Sym<PFN_CRP_ADDGROUPA>("CRP_ADDGROUPA")(corpus, "G", 0, &group), 0) << error();
  EXPECT_EQ(modified(corpus, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_EQ(getID(corpus, &again), 0);
  // All 16 bytes must match after the reopenings, so the id belongs to the file and not to the
  // handle.
  EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
  char date[CRP_NAME_SIZE] = "";
  const uint16_t rc = Sym<PFN_CRP_GETREVDATEA>("CRP_GETREVDATEA")(corpus, date);
  // Both answers are right: a corpus without a revision date reports not found instead of giving
  // an empty success.
  EXPECT_TRUE(rc == 0 || rc == CRP_ERR_NOTFOUND) << error();
  EXPECT_EQ(Sym<PFN_CRP_VALIDATE>("CRP_VALIDATE")(corpus), 0);

  // Another corpus has another identity.
  HCRPCORPUS second = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATECORPUSA>("CRP_CREATECORPUSA")(session, Path("second.crp").c_str(),
                                                             nullptr, &second),
            0)
      << error();
  tagCRPID secondID{};
  ASSERT_EQ(getID(second, &secondID), 0);
  // Two corpora made in the same session must still differ in their ids.
  EXPECT_NE(std::memcmp(&first, &secondID, sizeof first), 0);
}

// Makes a corpus with a pass phrase and opens it three times with the same block, changing only
// the phrase in between.
TEST_F(ClientHost, AProtectedCorpusAnswersEightUntilTheOpenBlockCarriesItsPassPhrase) {
  tagCRPCREATEOPTIONSA options{};
  options.size = CRP_OPTIONS_SIZE;
  options.flags = 10;
  options.encryption = 1;
  std::strcpy(options.passPhrase, "open sesame");
  HCRPCORPUS locked = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATECORPUSA>("CRP_CREATECORPUSA")(session, Path("locked.crp").c_str(),
                                                             &options, &locked),
            0)
      << error();
  // Committed before the close, so that the opens below find a finished file on disk.
  ASSERT_EQ(Sym<PFN_CRP_COMMIT>("CRP_COMMIT")(locked), 0) << error();
  ASSERT_EQ(Sym<PFN_CRP_CLOSECORPUS>("CRP_CLOSECORPUS")(locked), 0);
  auto open = Sym<PFN_CRP_OPENCORPUSA>("CRP_OPENCORPUSA");
  tagCRPOPENOPTIONSA block{};
  block.size = CRP_OPENBLOCK_SIZE;
  block.access = 2;
  // The block has the right size and no phrase, so the refusal is about the phrase. A missing
  // phrase and the wrong one below give the same code.
  EXPECT_EQ(open(session, Path("locked.crp").c_str(), &block, &locked), CRP_ERR_PASSPHRASE);
  std::strcpy(block.passPhrase, "wrong");
  EXPECT_EQ(open(session, Path("locked.crp").c_str(), &block, &locked), CRP_ERR_PASSPHRASE);
  std::strcpy(block.passPhrase, "open sesame");
  // The refused opens leave the session usable. This corpus stays open and is closed with the
  // session in TearDown.
  EXPECT_EQ(open(session, Path("locked.crp").c_str(), &block, &locked), 0) << error();
}

// Sends the same elements down two ways, through a stored AIF object and through records, and
// expects them back in order. The object is replayed twice, from the open object and from memory,
// so both kinds of source are covered.
TEST_F(ClientHost, RandomElementsRoundTripThroughObjectsAndRecords) {
  // The source and writer callbacks work through these two globals, so they are set before
  // anything is written or replayed.
  g_readObject = Sym<PFN_CRP_READOBJECT>("CRP_READOBJECT");
  g_writeObject = Sym<PFN_CRP_WRITEOBJECT>("CRP_WRITEOBJECT");
  auto beginAif = Sym<PFN_CRP_BEGINWRITEAIF>("CRP_BEGINWRITEAIF");
  auto writeAif = Sym<PFN_CRP_WRITEAIF>("CRP_WRITEAIF");
  auto endAif = Sym<PFN_CRP_ENDWRITEAIF>("CRP_ENDWRITEAIF");
  auto readAif = Sym<PFN_CRP_READAIF>("CRP_READAIF");
  auto createRecord = Sym<PFN_CRP_CREATERECORD>("CRP_CREATERECORD");
  auto writeRecord = Sym<PFN_CRP_WRITERECORDA>("CRP_WRITERECORDA");
  auto closeRecord = Sym<PFN_CRP_CLOSERECORD>("CRP_CLOSERECORD");
  auto readRecords = Sym<PFN_CRP_READRECORDSA>("CRP_READRECORDSA");

  aiftest::Maker maker(11);
  std::vector<std::vector<Element>> records;
  for (int r = 0; r < 4; ++r) {
    // A random sequence need not contain every type, so the loop below appends one element of each
    // type from 1 to CRPAIF_COUNT - 1. Type 0 is left out because it ends a record and is written
    // separately.
    std::vector<Element> elements = maker.Sequence(120);
    for (uint16_t type = 1; type < CRPAIF_COUNT; ++type) elements.push_back(maker.Make(type));
    records.push_back(elements);
  }

  // Into an AIF object, every record ended by element 0.
  tagCRPID objectID{};
  HCRPOBJECT object = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATEOBJECTA>("CRP_CREATEOBJECTA")(corpus, "Arbor Objects", "aif", 8,
                                                             nullptr, &objectID, &object),
            0)
      << error();
  // Pairs the callback with the object it writes to; WriteToObject gets the handle back from
  // `data`. It is kept in scope until endAif has run.
  tagCRPWRITE writer{&WriteToObject, object};
  HCRPAIFWRITER aif = nullptr;
  ASSERT_EQ(beginAif(&writer, &aif), 0) << error();
  // The expected replay of the object: the elements of all four records in one list, with the end
  // element after each record.
  std::vector<Element> all;
  for (const auto& elements : records) {
    for (const Element& e : elements) ASSERT_EQ(writeAif(aif, e.type, e.data, e.value), 0) << error();
    ASSERT_EQ(writeAif(aif, CRPAIF_END, 0, 0), 0) << error();
    all.insert(all.end(), elements.begin(), elements.end());
    all.push_back(Element{CRPAIF_END, 0, 0});
  }
  // The writer is ended while its object is still open, since its output goes through that object.
  ASSERT_EQ(endAif(aif), 0) << error();
  ASSERT_EQ(Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object), 0) << error();

  // Through records, then the corpus's records as stored bytes.
  tagCRPID last{};
  // `last` takes the id of each closed record into the creation of the next one. The listing
  // further down relies on the records coming back in the order they were written.
  for (const auto& elements : records) {
    HCRPRECORD record = nullptr;
    ASSERT_EQ(createRecord(corpus, &last, 0, 0, &record), 0) << error();
    for (const Element& e : elements) {
      ASSERT_EQ(writeRecord(record, e.type, e.data, e.value), 0) << error();
    }
    ASSERT_EQ(closeRecord(record, &last), 0) << error();
  }
  ASSERT_NO_FATAL_FAILURE(Reopen());

  // The object replayed over an object source and over a memory source.
  HCRPOBJECT reading = nullptr;
  // The source hands out this open object, so it is closed only after the replay has finished.
  ASSERT_EQ(Sym<PFN_CRP_OPENOBJECT>("CRP_OPENOBJECT")(corpus, &objectID, 4, &reading), 0);
  tagCRPREAD source{};
  source.read = &ReadObjectSource;
  source.source.object = reading;
  Seen fromObject;
  ASSERT_EQ(readAif(&source, &Seen::Proc, &fromObject), 0) << error();
  Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(reading);
  EXPECT_EQ(fromObject.elements, Described(all));

  // The same stored bytes, fetched whole, now feed the memory source. Both replays must equal the
  // same expected list, so a difference points at the source and not at the stored data.
  const std::string stored = ObjectData(objectID);
  tagCRPREAD memory{};
  memory.read = &ReadMemory;
  memory.source.memory.next = reinterpret_cast<const unsigned char*>(stored.data());
  // Counts the bytes still to be read and goes down with each call of ReadMemory, so a source
  // serves for one replay and has to be filled again for another.
  memory.source.memory.remaining = static_cast<uint32_t>(stored.size());
  Seen fromMemory;
  ASSERT_EQ(readAif(&memory, &Seen::Proc, &fromMemory), 0) << error();
  EXPECT_EQ(fromMemory.elements, Described(all));

  // Each record as the server hands it out: its id, version and level,
  // then every element written, unchanged and in order, but for the level:
  // the record's own, which it carries once, from the server.
  struct Records {
    // The reading function travels in the context, because a static callback cannot reach the
    // test's local variables.
    PFN_CRP_READAIF readAif;
    std::vector<std::vector<std::string>> replayed;
    static int16_t Proc(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
      auto* self = static_cast<Records*>(context);
      tagCRPREAD m{};
      m.read = &ReadMemory;
      m.source.memory.next = static_cast<const unsigned char*>(bytes);
      // Limits the replay to this one record, so each record gets its own list of elements.
      m.source.memory.remaining = length;
      Seen seen;
      EXPECT_EQ(self->readAif(&m, &Seen::Proc, &seen), 0);
      self->replayed.push_back(seen.elements);
      return 1;
    }
  } listed{readAif, {}};
  // Without a binder the whole corpus is listed, so the count below must equal the number of
  // records written.
  ASSERT_EQ(readRecords(corpus, nullptr, &Records::Proc, &listed), 0) << error();
  ASSERT_EQ(listed.replayed.size(), records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(r);
    const auto& seen = listed.replayed[r];
    // Stops the test before the fixed positions below are read from a list that is too short.
    ASSERT_GE(seen.size(), 3u);
    // rfind with position 0 finds the text only at the very start, so it is a prefix test: the
    // description must begin with the type number, whatever its value is.
    EXPECT_EQ(seen[0].rfind("type 2:", 0), 0u);
    EXPECT_EQ(seen[2].rfind("type 15:", 0), 0u);
    std::vector<Element> content;
    for (const Element& e : records[r]) {
      if (e.type != CRPAIF_LEVEL) content.push_back(e);
    }
    // The first three entries come from the server, so the comparison starts at the fourth. Level
    // elements were taken out of the expected side, since a record's level is listed once, among
    // those three.
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()), Described(content));
  }
}

// Writes one record element by element and looks at it from the server's side: its stream is read
// by the server's own token reader and its words are found by a query.
TEST_F(ClientHost, ARecordWrittenHereIsAnOrdinaryRecordOfTheServer) {
  tagCRPID field{};
  tagCRPCHARA chara{};
  chara.size = kCRPCHARASize;
  // The field must exist first, because the field elements below carry its id.
  ASSERT_EQ(Sym<PFN_CRP_ADDFIELDA>("CRP_ADDFIELDA")(corpus, "Author", 1, 1, &chara, 0, 0, &field),
            0)
      << error();
  const std::string heading = "The Fox", before = "Written by ", author = "Aesop";
  // For text the second number is the length. Headings and fields come in pairs, with 1 to open
  // and 0 to close, and both field elements point at the id held in `field`, which has to outlive
  // the writing loop.
  const std::vector<Element> elements = {
      {CRPAIF_HEADING, 1, 0},
      {CRPAIF_TEXT, reinterpret_cast<uintptr_t>(heading.data()), heading.size()},
      {CRPAIF_HEADING, 0, 0},
      {CRPAIF_TEXT, reinterpret_cast<uintptr_t>(before.data()), before.size()},
      {CRPAIF_FIELD, 1, reinterpret_cast<uintptr_t>(&field)},
      {CRPAIF_TEXT, reinterpret_cast<uintptr_t>(author.data()), author.size()},
      {CRPAIF_FIELD, 0, reinterpret_cast<uintptr_t>(&field)},
      {CRPAIF_TABS, 0, 0},
      {CRPAIF_PARAEND, 0, 0},
  };
  HCRPRECORD record = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATERECORD>("CRP_CREATERECORD")(corpus, nullptr, 0, 0, &record), 0)
      << error();
  for (const Element& e : elements) {
    ASSERT_EQ(Sym<PFN_CRP_WRITERECORDA>("CRP_WRITERECORDA")(record, e.type, e.data, e.value), 0);
  }
  tagCRPID id{};
  ASSERT_EQ(Sym<PFN_CRP_CLOSERECORD>("CRP_CLOSERECORD")(record, &id), 0) << error();
  ASSERT_NO_FATAL_FAILURE(Reopen());

  struct Pages {
    // Collects the bytes of all delivered records one after another. With a single record in the
    // corpus that is just this record's stream.
    std::string bytes;
    static int16_t Proc(void* context, const tagCRPID*, const void* b, uint32_t n) {
      static_cast<Pages*>(context)->bytes.append(static_cast<const char*>(b), n);
      return 1;
    }
  } page;
  ASSERT_EQ(Sym<PFN_CRP_READRECORDSA>("CRP_READRECORDSA")(corpus, nullptr, &Pages::Proc, &page), 0)
      << error();
  // The server's own reader of record streams finds the record's tokens.
  struct Tokens {
    std::vector<std::string> seen;
    static uint16_t Proc(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
      auto* self = reinterpret_cast<Tokens*>(data);
      // These tokens are left out so that the expected list below holds nothing but the record's
      // content.
      if (token == RTOK_RECORDID || token == RTOK_VALUE3 || token == RTOK_RECORDID2) return 1;
      // Text is kept in full, with its length in the low 16 bits of the second value; any other
      // token is noted by its number alone.
      self->seen.push_back(token == RTOK_TEXT
                               ? "text " + std::string(reinterpret_cast<const char*>(value1),
                                                       value2 & 0xFFFF)
                               : std::to_string(token));
      return 1;
    }
  } tokens;
  TDList<CSIFBuffer> list;
  // The reader takes a list of buffers, so the bytes are cut into pieces of at most kCapacity, the
  // last one shorter. The buffers are allocated here and deleted once the reader is done.
  for (size_t at = 0; at < page.bytes.size(); at += CSIFBuffer::kCapacity) {
    auto* buffer = new CSIFBuffer;
    const size_t n = std::min<size_t>(CSIFBuffer::kCapacity, page.bytes.size() - at);
    std::memcpy(buffer->m_data, page.bytes.data() + at, n);
    buffer->m_length = static_cast<uint16_t>(n);
    list.AddAtTail(buffer);
  }
  { CReadSIF reader(&Tokens::Proc, reinterpret_cast<uintptr_t>(&tokens), &list); }
  while (CSIFBuffer* buffer = list.GetHead()) delete buffer;
  // The nine elements written give nine entries in the same order: 16 on either side of the
  // heading text, 18 on either side of the field's text, then 7 and 9 for the tabs and the end of
  // the paragraph.
  EXPECT_EQ(tokens.seen, (std::vector<std::string>{"16", "text The Fox", "16", "text Written by ",
                                                   "18", "text Aesop", "18", "7", "9"}));
  // A query of the server finds the text in the field (whose words are
  // indexed with the field).
  HCRPBINDER binder = nullptr;
  // The query is in small letters and the text has a capital, so the match must not depend on
  // case.
  ASSERT_EQ(Sym<PFN_CRP_CREATEBINDERA>("CRP_CREATEBINDERA")(corpus, "[field, Author: aesop]", 0, 0,
                                                            nullptr, 0, nullptr, nullptr, &binder),
            0)
      << error();
  Pages hits;
  ASSERT_EQ(Sym<PFN_CRP_READRECORDSA>("CRP_READRECORDSA")(corpus, binder, &Pages::Proc, &hits), 0)
      << error();
  // The hit is looked for in the record's bytes, so the query has to deliver the record itself and
  // not just succeed.
  EXPECT_NE(hits.bytes.find("Aesop"), std::string::npos);
  EXPECT_EQ(Sym<PFN_CRP_DESTROYBINDER>("CRP_DESTROYBINDER")(binder), 0);
}

// Three records, two of them with "apple", tell a list of hits from a list of everything. Each
// case makes a binder, lists through it and compares the texts.
TEST_F(ClientHost, ABinderWithTheDefaultPageListsOnlyTheQuerysHits) {
  const char* texts[] = {"apple pie", "pear tart", "apple crumble"};
  for (const char* text : texts) {
    HCRPRECORD record = nullptr;
    ASSERT_EQ(Sym<PFN_CRP_CREATERECORD>("CRP_CREATERECORD")(corpus, nullptr, 0, 0, &record), 0)
        << error();
    ASSERT_EQ(Sym<PFN_CRP_WRITERECORDA>("CRP_WRITERECORDA")(
                  record, CRPAIF_TEXT, reinterpret_cast<uintptr_t>(text), strlen(text)),
              0);
    ASSERT_EQ(Sym<PFN_CRP_WRITERECORDA>("CRP_WRITERECORDA")(record, CRPAIF_PARAEND, 0, 0), 0);
    tagCRPID id{};
    ASSERT_EQ(Sym<PFN_CRP_CLOSERECORD>("CRP_CLOSERECORD")(record, &id), 0) << error();
  }
  // The records are committed and the corpus opened again before the first query is put to it.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  struct Listed {
    PFN_CRP_READAIF readAif;
    std::vector<std::string> texts;
    // Appends to the newest text, so pieces of one record join into one string. It needs the entry
    // that Record adds before it starts the replay.
    static int16_t Element(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
      if (type == CRPAIF_TEXT)
        static_cast<Listed*>(context)->texts.back().append(reinterpret_cast<const char*>(data),
                                                           value & 0xFFFF);
      return 1;
    }
    static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
      auto* self = static_cast<Listed*>(context);
      // Comes before the replay because Element writes to the last entry. A record without text
      // still leaves an empty string and is counted.
      self->texts.emplace_back();
      tagCRPREAD m{};
      m.read = &ReadMemory;
      m.source.memory.next = static_cast<const unsigned char*>(bytes);
      m.source.memory.remaining = length;
      EXPECT_EQ(self->readAif(&m, &Listed::Element, self), 0);
      return 1;
    }
  };
  // A query's binder with the default page (null or empty) lists its hits,
  // each record whole; without a query every record is listed.
  struct Case {
    // `query` and `description` go to CRP_CREATEBINDERA as they are. In the table "plum" must give
    // an empty list and not all records, and the last case shows that a page description of its
    // own lifts the limit to the hits.
    const char* query;
    const char* description;
    std::vector<std::string> texts;
  } const cases[] = {
      {"apple", nullptr, {"apple pie", "apple crumble"}},
      {"apple", "", {"apple pie", "apple crumble"}},
      {"pear", nullptr, {"pear tart"}},
      {"plum", nullptr, {}},
      {nullptr, nullptr, {"apple pie", "pear tart", "apple crumble"}},
      {"", nullptr, {"apple pie", "pear tart", "apple crumble"}},
      {"apple", "[include: [universe][fulltext]]", {"apple pie", "pear tart", "apple crumble"}},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be made into a string, so it is spelled out for the trace.
    SCOPED_TRACE(std::string(c.query ? c.query : "(null)") + " / " +
                 (c.description ? c.description : "(null)"));
    HCRPBINDER binder = nullptr;
    ASSERT_EQ(Sym<PFN_CRP_CREATEBINDERA>("CRP_CREATEBINDERA")(corpus, c.query, 0, 0, nullptr, 0,
                                                              c.description, nullptr, &binder),
              0)
        << error();
    // Made anew for each case, so texts of one binder cannot count for the next.
    Listed listed{Sym<PFN_CRP_READAIF>("CRP_READAIF"), {}};
    EXPECT_EQ(
        Sym<PFN_CRP_READRECORDSA>("CRP_READRECORDSA")(corpus, binder, &Listed::Record, &listed), 0)
        << error();
    // Compares the order too: hits come in the order in which the records were written.
    EXPECT_EQ(listed.texts, c.texts);
    EXPECT_EQ(Sym<PFN_CRP_DESTROYBINDER>("CRP_DESTROYBINDER")(binder), 0);
  }
}

// Fills a corpus with random records and an object, lets go of it in the client, and has the
// server check the file.
TEST_F(ClientHost, ACorpusWrittenHereConfirmsClean) {
  aiftest::Maker maker(3);
  tagCRPID last{};
  for (int r = 0; r < 5; ++r) {
    const std::vector<Element> elements = maker.Sequence(150);
    HCRPRECORD record = nullptr;
    ASSERT_EQ(Sym<PFN_CRP_CREATERECORD>("CRP_CREATERECORD")(corpus, &last, 0, 0, &record), 0)
        << error();
    for (const Element& e : elements) {
      ASSERT_EQ(Sym<PFN_CRP_WRITERECORDA>("CRP_WRITERECORDA")(record, e.type, e.data, e.value), 0)
          << error();
    }
    ASSERT_EQ(Sym<PFN_CRP_CLOSERECORD>("CRP_CLOSERECORD")(record, &last), 0) << error();
  }
  // Gives the check some object data to go through besides the records.
  MakeObject("Picture", std::string(3000, 'p'));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  // Corpus and session are given up first, so the client no longer holds the file when the server
  // opens it directly.
  ASSERT_EQ(Sym<PFN_CRP_CLOSECORPUS>("CRP_CLOSECORPUS")(corpus), 0);
  corpus = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_DESTROYSESSION>("CRP_DESTROYSESSION")(session), 0);
  // Tells TearDown that the session is already gone; otherwise it would destroy the same handle
  // again.
  session = nullptr;

  // The server's own check, on the file opened exclusively through it.
  void* server = dlopen(m_scratch.Path("ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  // The client still has this file loaded and started, so dlopen gives back the same module. That
  // is why no initialisation is called here.
  ASSERT_NE(server, nullptr);
  using CreateSession = uint16_t (*)(uint32_t, void*, uint32_t, void**, char*);
  using DestroySession = void (*)(void*);
  using Open = uint16_t (*)(void*, const char*, const tagCRPOPENOPTIONSA*, uintptr_t, void*,
                            intptr_t, uint32_t*, void**, uint32_t*, char*);
  using Confirm = uint16_t (*)(void*, uint16_t, void*, intptr_t, uint32_t*, char*);
  char text[512] = "";
  // A session and a corpus of the server itself, held as plain pointers; the client's tables know
  // nothing of them.
  void* own = nullptr;
  void* opened = nullptr;
  uint32_t rights = 0, revision = 0;
  ASSERT_EQ(reinterpret_cast<CreateSession>(dlsym(server, "SRV_CREATESESSION"))(0, nullptr, 0,
                                                                              &own, text),
            0)
      << text;
  tagCRPOPENOPTIONSA block{};
  block.size = CRP_OPENBLOCK_SIZE;
  block.access = 0;  // read only: a corpus open for changes is not checked
  ASSERT_EQ(reinterpret_cast<Open>(dlsym(server, "SRV_OPENCORPUS"))(
                own, Path().c_str(), &block, 0, nullptr, 0, &rights, &opened, &revision, text),
            0)
      << text;
  // A result of 0 means that the server found nothing to object to; otherwise its text is printed.
  EXPECT_EQ(reinterpret_cast<Confirm>(dlsym(server, "SRV_CONFIRM"))(opened, 0, nullptr, 0,
                                                                    &revision, text),
            0)
      << text;
  reinterpret_cast<DestroySession>(dlsym(server, "SRV_DESTROYSESSION"))(own);
  dlclose(server);
}

// Takes one object through rewriting, growing, refused writes and seeks, then checks requested
// ids, names, listing and removal.
TEST_F(ClientHost, ObjectsRewriteInModeThreeTakeRequestedIdsAndReadBehindThePosition) {
  std::string data(5000, '\0');
  // Byte p is the letter p % 26 places after 'a', so a read from a wrong place shows: position 10
  // begins with "k" and position 1010 with "w".
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const tagCRPID id = MakeObject("Spotmap", data);
  // The same class and name again: 4.
  HCRPOBJECT dup = nullptr;
  tagCRPID dupID{};
  // Class and name are given in other letters than before, so the clash also shows that case does
  // not count.
  EXPECT_EQ(Sym<PFN_CRP_CREATEOBJECTA>("CRP_CREATEOBJECTA")(corpus, "arbor objects", "SPOTMAP",
                                                             8, nullptr, &dupID, &dup),
            CRP_ERR_EXISTS);
  ASSERT_NO_FATAL_FAILURE(Reopen());

  // Mode 3: the first 16 bytes and the tail rewritten, never shorter.
  auto open = Sym<PFN_CRP_OPENOBJECT>("CRP_OPENOBJECT");
  auto seek = Sym<PFN_CRP_SEEKOBJECT>("CRP_SEEKOBJECT");
  auto write = Sym<PFN_CRP_WRITEOBJECT>("CRP_WRITEOBJECT");
  auto read = Sym<PFN_CRP_READOBJECT>("CRP_READOBJECT");
  auto size = Sym<PFN_CRP_GETOBJECTSIZE>("CRP_GETOBJECTSIZE");
  HCRPOBJECT object = nullptr;
  ASSERT_EQ(open(corpus, &id, CRP_OBJECT_UPDATE, &object), 0) << error();
  const std::string head(16, 'H'), tail = "TAIL";
  // Replaces bytes 0 to 15 and leaves the rest, so opening for update must not empty the object.
  ASSERT_EQ(write(object, head.data(), 16), 0);
  uint32_t at = 0;
  ASSERT_EQ(seek(object, 4998, CRP_SEEK_SET, &at), 0);
  EXPECT_EQ(at, 4998u);
  // Four bytes from 4998 overwrite the last two and add two more, so the size becomes 5002.
  ASSERT_EQ(write(object, tail.data(), 4), 0);
  uint32_t n = 0;
  ASSERT_EQ(size(object, &n), 0);
  EXPECT_EQ(n, 5002u);
  // A short rewrite in the middle leaves the size alone.
  ASSERT_EQ(seek(object, 100, CRP_SEEK_SET, nullptr), 0);
  ASSERT_EQ(write(object, "mid", 3), 0);
  ASSERT_EQ(size(object, &n), 0);
  EXPECT_EQ(n, 5002u);
  // Reading in mode 3 sees what was written.
  char buffer[16];
  uint32_t got = 0;
  // The write left the position at 103, so it is set back to the start before reading.
  ASSERT_EQ(seek(object, 0, CRP_SEEK_SET, nullptr), 0);
  ASSERT_EQ(read(object, buffer, 16, &got), 0);
  EXPECT_EQ(std::string(buffer, got), head);
  ASSERT_EQ(Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object), 0) << error();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  std::string expected = data;
  // Repeats the same edits on the string: 16 bytes at the front, 3 at 100, then "TA" over the last
  // two bytes and "IL" behind them.
  expected.replace(0, 16, head);
  expected.replace(100, 3, "mid");
  expected.replace(4998, 2, "TA");
  expected += "IL";
  EXPECT_EQ(ObjectData(id), expected);

  // A write far past the end is refused before any memory is taken for it:
  // mode 3 holds the object until its close, and it may not grow past its
  // limit whatever position is sought. The object stays as it was.
  ASSERT_EQ(open(corpus, &id, CRP_OBJECT_UPDATE, &object), 0) << error();
  // Each pair ends above the limit. 0xFFFFFFFF + 1 and 0xFFFFFFF0 + 16 come to 0 in 32 bits, so a
  // plain sum would seem small. MAX - 3 with 4 bytes ends just one byte too far, and the last pair
  // starts inside the object with too large a count.
  struct Far {
    uint32_t position;
    uint32_t count;
  } const far[] = {{0xFFFFFFFFu, 1},
                   {0xFFFFFFF0u, 16},
                   {CRP_OBJECT_UPDATE_MAX, 1},
                   {CRP_OBJECT_UPDATE_MAX - 3, 4},
                   {5000, CRP_OBJECT_UPDATE_MAX}};
  for (const Far& f : far) {
    SCOPED_TRACE(f.position);
    // Seeks move by at most 2 GB at a time.
    ASSERT_EQ(seek(object, 0, CRP_SEEK_SET, &at), 0) << error();
    // The offset is signed, so a large position takes several steps: 0xFFFFFFFF is reached by
    // 0x7FFFFFFF twice and then 1.
    for (uint32_t left = f.position; left > 0;) {
      const uint32_t step = std::min<uint32_t>(left, 0x7FFFFFFF);
      ASSERT_EQ(seek(object, static_cast<int32_t>(step), CRP_SEEK_CUR, &at), 0) << error();
      left -= step;
    }
    ASSERT_EQ(at, f.position);
    // `head` holds just 16 bytes, so the pair with the huge count depends on the refusal coming
    // before any data is read.
    EXPECT_EQ(write(object, head.data(), f.count), CRP_ERR_TOOLARGE);
    EXPECT_NE(std::string(error()).find("mode 3"), std::string::npos) << error();
    ASSERT_EQ(size(object, &n), 0);
    // Neither the seek nor the refused write may change the size, so it is still 5002 after each
    // pair.
    EXPECT_EQ(n, 5002u);
  }
  ASSERT_EQ(Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object), 0) << error();
  // Read again after the close, because in mode 3 that is when the held object would be stored.
  EXPECT_EQ(ObjectData(id), expected);

  // Reads behind the position, in mode 4.
  ASSERT_EQ(open(corpus, &id, CRP_OBJECT_READ4, &object), 0);
  // The cases run in order on one open object. Reading 10 bytes at 4000 leaves the position at
  // 4010, from where -3000 gives 1010; after the next read it is 1020, and -1010 gives 10.
  struct Case {
    int32_t offset;
    uint16_t origin;
    uint32_t position;
  } const cases[] = {{4000, CRP_SEEK_SET, 4000}, {-3000, CRP_SEEK_CUR, 1010}, {-1010, CRP_SEEK_CUR, 10},
                     {4990, CRP_SEEK_SET, 4990}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(seek(object, c.offset, c.origin, &at), 0) << error();
    EXPECT_EQ(at, c.position);
    ASSERT_EQ(read(object, buffer, 10, &got), 0);
    EXPECT_EQ(std::string(buffer, got), expected.substr(c.position, 10));
  }
  // A position before the start is refused, while one past the end, as in the next line, is
  // allowed and reads as 0 bytes.
  EXPECT_EQ(seek(object, -1, CRP_SEEK_SET, &at), 1);
  ASSERT_EQ(seek(object, 9000, CRP_SEEK_SET, &at), 0);
  ASSERT_EQ(read(object, buffer, 10, &got), 0);
  EXPECT_EQ(got, 0u);
  // The object was opened for reading, so the write is refused with 1.
  EXPECT_EQ(write(object, "x", 1), 1);
  Sym<PFN_CRP_CLOSEOBJECT>("CRP_CLOSEOBJECT")(object);

  // A requested id is taken when free; a held one is not.
  const tagCRPID wanted{{id.part[0] + 500, id.part[1], id.part[2], id.part[3]}};
  const tagCRPID taken = MakeObject("Replaced", "r", &wanted);
  EXPECT_EQ(std::memcmp(&taken, &wanted, sizeof taken), 0);
  const tagCRPID other = MakeObject("Other", "o", &id);
  // The id belongs to the first object, so the new one must be given another instead of replacing
  // it.
  EXPECT_NE(std::memcmp(&other, &id, sizeof other), 0);

  // Class, name, id; rename and destroy.
  char text[CRP_NAME_SIZE];
  ASSERT_EQ(Sym<PFN_CRP_GETOBJECTCLASSA>("CRP_GETOBJECTCLASSA")(corpus, &taken, text), 0);
  // Compared without regard to case, since only the name is expected back in the exact letters.
  EXPECT_STRCASEEQ(text, "Arbor Objects");
  ASSERT_EQ(Sym<PFN_CRP_GETOBJECTNAMEA>("CRP_GETOBJECTNAMEA")(corpus, &taken, text), 0);
  EXPECT_STREQ(text, "Replaced");
  EXPECT_EQ(Sym<PFN_CRP_RENAMEOBJECTA>("CRP_RENAMEOBJECTA")(corpus, "Arbor Objects", "Replaced",
                                                             "Renamed"),
            0)
      << error();
  tagCRPID found{};
  ASSERT_EQ(Sym<PFN_CRP_GETOBJECTIDA>("CRP_GETOBJECTIDA")(corpus, "Arbor Objects", "Renamed",
                                                           &found),
            0);
  // The id stays the same over the renaming, so whoever holds it still reaches the object.
  EXPECT_EQ(std::memcmp(&found, &taken, sizeof found), 0);
  // The objects of the class, with their ids.
  HCRPITERATOR it = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATEOBJECTITERATORA>("CRP_CREATEOBJECTITERATORA")(corpus, "Arbor Objects",
                                                                             "*", &it),
            0)
      << error();
  std::vector<std::string> names;
  tagCRPID listed{};
  // The functions that move an iterator share one signature. The loop runs until a call returns
  // something other than 0, which is how the end of the list shows.
  for (uint16_t rc = Sym<PFN_CRP_MOVEA>("CRP_FIRSTA")(it, text, &listed); rc == 0;
       rc = Sym<PFN_CRP_MOVEA>("CRP_NEXTA")(it, text, &listed)) {
    names.push_back(text);
    if (names.back() == "Renamed") {
      EXPECT_EQ(std::memcmp(&listed, &taken, sizeof listed), 0);
    }
  }
  // The names come sorted and not in order of creation, which was Spotmap, Replaced, Other. The
  // old name is gone from the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Other", "Renamed", "Spotmap"}));
  Sym<PFN_CRP_DESTROYITERATOR>("CRP_DESTROYITERATOR")(it);
  auto destroy = Sym<PFN_CRP_DESTROYOBJECTA>("CRP_DESTROYOBJECTA");
  EXPECT_EQ(destroy(corpus, "Arbor Objects", "Renamed"), 0) << error();
  // Destroying it again reports not found, so the first call really removed the name.
  EXPECT_EQ(destroy(corpus, "Arbor Objects", "Renamed"), CRP_ERR_NOTFOUND);
}

// Writes properties to the corpus and to an object, reads them back after a commit, whole and from
// an offset, then lists and destroys them.
TEST_F(ClientHost, PropertiesOfTheCorpusAndOfObjects) {
  const tagCRPID object = MakeObject("Picture", "bits");
  auto write = Sym<PFN_CRP_WRITEPROPERTYA>("CRP_WRITEPROPERTYA");
  auto read = Sym<PFN_CRP_READPROPERTYA>("CRP_READPROPERTYA");
  auto size = Sym<PFN_CRP_GETPROPERTYSIZEA>("CRP_GETPROPERTYSIZEA");
  // The corpus as owner needs no id, hence the null. The length of 7 takes in the closing zero of
  // "Fables", so the text reads back as a complete string.
  ASSERT_EQ(write(corpus, nullptr, CRP_OWNER_CORPUS, "TTL", "Fables", 0, 7), 0) << error();
  const uint16_t sze[2] = {1440, 720};
  // Two numbers of 16 bits make 4 bytes, so the write at offset 4 that follows joins on without a
  // gap.
  ASSERT_EQ(write(corpus, &object, CRP_OWNER_OBJECT, "SZE", sze, 0, 4), 0) << error();
  // Written at an offset: the value grows.
  ASSERT_EQ(write(corpus, &object, CRP_OWNER_OBJECT, "SZE", "zz", 4, 2), 0) << error();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  char buffer[32] = "";
  uint32_t length = 0, n = 0;
  ASSERT_EQ(read(corpus, nullptr, CRP_OWNER_CORPUS, "TTL", buffer, 0, sizeof buffer, &length), 0);
  EXPECT_STREQ(buffer, "Fables");
  EXPECT_EQ(length, 7u);
  ASSERT_EQ(size(corpus, &object, CRP_OWNER_OBJECT, "SZE", &n), 0);
  // 4 bytes from the first write and 2 from the second.
  EXPECT_EQ(n, 6u);
  uint16_t back[2] = {};
  ASSERT_EQ(read(corpus, &object, CRP_OWNER_OBJECT, "SZE", back, 0, 4, &length), 0);
  EXPECT_EQ(back[0], 1440);
  EXPECT_EQ(back[1], 720);
  // Ten bytes are asked for from offset 4 of a value of 6, and the 2 that exist are delivered with
  // `length` telling how many. The buffer is not terminated, so the length is needed to read it.
  ASSERT_EQ(read(corpus, &object, CRP_OWNER_OBJECT, "SZE", buffer, 4, 10, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "zz");

  HCRPITERATOR it = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATEPROPERTYITERATORA>("CRP_CREATEPROPERTYITERATORA")(
                corpus, &object, CRP_OWNER_OBJECT, "*", &it),
            0)
      << error();
  char name[CRP_NAME_SIZE];
  // A caller that wants the names alone may pass null for the id.
  ASSERT_EQ(Sym<PFN_CRP_MOVEA>("CRP_FIRSTA")(it, name, nullptr), 0) << error();
  EXPECT_STREQ(name, "SZE");
  // The object has a single property, so the second step already reaches the end.
  EXPECT_EQ(Sym<PFN_CRP_MOVEA>("CRP_NEXTA")(it, name, nullptr), CRP_ERR_NOTFOUND);
  Sym<PFN_CRP_DESTROYITERATOR>("CRP_DESTROYITERATOR")(it);

  auto destroy = Sym<PFN_CRP_DESTROYPROPERTYA>("CRP_DESTROYPROPERTYA");
  EXPECT_EQ(destroy(corpus, &object, CRP_OWNER_OBJECT, "SZE"), 0) << error();
  EXPECT_EQ(size(corpus, &object, CRP_OWNER_OBJECT, "SZE", &n), CRP_ERR_NOTFOUND);
  EXPECT_EQ(read(corpus, nullptr, 2, "TTL", buffer, 0, 4, &length), 1);
}

// Checks levels by themselves first, then puts eight other kinds of definition through the same
// steps, since their functions differ only in name and in how an item is added.
TEST_F(ClientHost, DefinitionsOfEveryKindAreAddedFoundReadRenamedAndRemoved) {
  tagCRPSTYLE style{};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA para{};
  para.size = kCRPPARASize;
  // Sets every bit, as for the character format below, so that no value of the record is left out
  // by its mask.
  para.mask = 0xFFFFFFFF;
  para.value2 = 7;
  para.tabCount = 1;
  para.tabs[0] = {720, 1};
  tagCRPCHARA chara{};
  chara.size = kCRPCHARASize;
  chara.mask = 0xFFFFFFFF;
  std::strcpy(chara.fontName, "Arial");
  chara.value9 = 240;
  chara.value10 = 0x10203040;

  tagCRPID normal{}, zero{};
  char name[CRP_NAME_SIZE];
  ASSERT_EQ(Sym<PFN_CRP_GETNAMEA>("CRP_GETLEVELNAMEA")(corpus, &zero, name), 0) << error();
  ASSERT_EQ(Sym<PFN_CRP_GETIDA>("CRP_GETLEVELIDA")(corpus, name, &normal), 0) << error();
  // Kept because `name` is overwritten again and again; the last check compares the end of the
  // level list with it.
  const std::string normalName = name;

  tagCRPID level{};
  ASSERT_EQ(Sym<PFN_CRP_ADDLEVELA>("CRP_ADDLEVELA")(corpus, "Chapter", nullptr, &style, &para,
                                                     &chara, 0, 0, &level),
            0)
      << error();
  // The same name again is refused even though all the other arguments are the same.
  EXPECT_EQ(Sym<PFN_CRP_ADDLEVELA>("CRP_ADDLEVELA")(corpus, "Chapter", nullptr, &style, &para,
                                                     &chara, 0, 0, &level),
            CRP_ERR_EXISTS);
  uint16_t depth = 0;
  ASSERT_EQ(Sym<PFN_CRP_GETLEVELDEPTH>("CRP_GETLEVELDEPTH")(corpus, &level, &depth), 0);
  tagCRPID byDepth{};
  // Depth and id must lead to each other: the depth asked for the new level has to give back that
  // level's id.
  ASSERT_EQ(Sym<PFN_CRP_GETLEVELBYDEPTH>("CRP_GETLEVELBYDEPTH")(corpus, depth, &byDepth), 0);
  EXPECT_EQ(std::memcmp(&byDepth, &level, sizeof level), 0);
  tagCRPPARA paraBack{};
  tagCRPCHARA charaBack{};
  tagCRPSTYLE styleBack{};
  ASSERT_EQ(Sym<PFN_CRP_READSTYLEDEFA>("CRP_READLEVELA")(corpus, &level, &styleBack, &paraBack,
                                                          &charaBack),
            0)
      << error();
  // One value from each area is enough to show that paragraph, tabs, font and colour-like numbers
  // are read back into their own places.
  EXPECT_EQ(paraBack.value2, 7);
  EXPECT_EQ(paraBack.tabs[0].position, 720);
  EXPECT_STREQ(charaBack.fontName, "Arial");
  EXPECT_EQ(charaBack.value10, 0x10203040u);

  // Default partition: none, then the new level.
  tagCRPID partition{};
  EXPECT_EQ(Sym<PFN_CRP_GETDEFPARTITIONID>("CRP_GETDEFPARTITIONID")(corpus, &partition),
            CRP_ERR_NOTFOUND);
  ASSERT_EQ(Sym<PFN_CRP_SETDEFPARTITIONID>("CRP_SETDEFPARTITIONID")(corpus, &level), 0) << error();
  ASSERT_EQ(Sym<PFN_CRP_GETDEFPARTITIONID>("CRP_GETDEFPARTITIONID")(corpus, &partition), 0);
  EXPECT_EQ(std::memcmp(&partition, &level, sizeof level), 0);

  // `name` is the part that changes in the exported names, and `add` picks the signature of the
  // adding function.
  struct Kind {
    const char* name;  // the names' infix
    int add;           // 0 char format, 1 item, 2 paragraph style, 3 field
  } const kinds[] = {{"PARASTYLE", 2}, {"CHARSTYLE", 0}, {"LINKSTYLE", 0}, {"HIGHLIGHTER", 0},
                     {"FIELD", 3},     {"GROUP", 1},     {"DESTINATION", 1}, {"BOOKMARK", 1}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string infix = k.name;
    // Puts the exported name together: "GET", FIELD and "IDA" give CRP_GETFIELDIDA. The result has
    // no type, so each use casts it to the signature it expects.
    auto sym = [&](const char* head, const char* tail) {
      return dlsym(m_library, (std::string("CRP_") + head + infix + tail).c_str());
    };
    tagCRPID a{}, b{};
    // Beta is added before Alpha, so a list in order of creation would fail the sorted check
    // below.
    for (const char* item : {"Beta", "Alpha"}) {
      uint16_t rc = 1;
      tagCRPID* out = item[0] == 'A' ? &a : &b;
      // Only the adding differs between the kinds. Formats, style records and the field's extra
      // numbers call for four different signatures.
      switch (k.add) {
        case 0:
          rc = reinterpret_cast<PFN_CRP_ADDCHARDEFA>(sym("ADD", "A"))(corpus, item, &chara, 0, out);
          break;
        case 1:
          rc = reinterpret_cast<PFN_CRP_ADDITEMA>(sym("ADD", "A"))(corpus, item, 0, out);
          break;
        case 2:
          rc = reinterpret_cast<PFN_CRP_ADDPARASTYLEA>(sym("ADD", "A"))(corpus, item, &style,
                                                                        &para, &chara, 0, out);
          break;
        default:
          rc = reinterpret_cast<PFN_CRP_ADDFIELDA>(sym("ADD", "A"))(corpus, item, 1, 1, &chara, 0,
                                                                    0, out);
          break;
      }
      ASSERT_EQ(rc, 0) << error();
    }
    tagCRPID found{};
    // Small letters find "Alpha", so names are looked up without regard to case.
    ASSERT_EQ(reinterpret_cast<PFN_CRP_GETIDA>(sym("GET", "IDA"))(corpus, "alpha", &found), 0);
    EXPECT_EQ(std::memcmp(&found, &a, sizeof a), 0);
    ASSERT_EQ(reinterpret_cast<PFN_CRP_GETNAMEA>(sym("GET", "NAMEA"))(corpus, &b, name), 0);
    EXPECT_STREQ(name, "Beta");
    EXPECT_EQ(reinterpret_cast<PFN_CRP_GETIDA>(sym("GET", "IDA"))(corpus, "Gamma", &found),
              CRP_ERR_NOTFOUND);

    HCRPITERATOR it = nullptr;
    ASSERT_EQ(reinterpret_cast<PFN_CRP_CREATEITERATORA>(sym("CREATE", "ITERATORA"))(corpus, "*",
                                                                                    &it),
              0)
        << error();
    std::vector<std::string> names;
    tagCRPID id{};
    for (uint16_t rc = Sym<PFN_CRP_MOVEA>("CRP_FIRSTA")(it, name, &id); rc == 0;
         rc = Sym<PFN_CRP_MOVEA>("CRP_NEXTA")(it, name, &id)) {
      names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
    // Walks from the end: the last name is Beta with its id, and the step before it is Alpha.
    ASSERT_EQ(Sym<PFN_CRP_MOVEA>("CRP_LASTA")(it, name, &id), 0);
    EXPECT_EQ(std::memcmp(&id, &b, sizeof b), 0);
    ASSERT_EQ(Sym<PFN_CRP_MOVEA>("CRP_PREVIOUSA")(it, name, &id), 0);
    EXPECT_STREQ(name, "Alpha");
    // `name` goes in as the text to look for and comes out as the name found: "b" goes in and
    // "Beta" comes back.
    std::strcpy(name, "b");
    ASSERT_EQ(Sym<PFN_CRP_MOVEA>("CRP_FINDA")(it, name, &id), 0);
    EXPECT_STREQ(name, "Beta");
    EXPECT_EQ(Sym<PFN_CRP_DESTROYITERATOR>("CRP_DESTROYITERATOR")(it), 0);

    ASSERT_EQ(reinterpret_cast<PFN_CRP_RENAMEA>(sym("RENAME", "A"))(corpus, "Beta", "Delta"), 0)
        << error();
    ASSERT_EQ(reinterpret_cast<PFN_CRP_GETIDA>(sym("GET", "IDA"))(corpus, "Delta", &found), 0);
    // A new name, the same id, so what refers to the definition by id is not affected.
    EXPECT_EQ(std::memcmp(&found, &b, sizeof b), 0);
    // Beta, now called Delta, is removed while Alpha stays in every kind; the check of character
    // styles after the loop needs it.
    ASSERT_EQ(reinterpret_cast<PFN_CRP_REMOVEA>(sym("REMOVE", "A"))(corpus, "Delta"), 0)
        << error();
    EXPECT_EQ(reinterpret_cast<PFN_CRP_GETIDA>(sym("GET", "IDA"))(corpus, "Delta", &found),
              CRP_ERR_NOTFOUND);
  }

  // Character formats go round.
  tagCRPID charStyle{};
  ASSERT_EQ(Sym<PFN_CRP_GETIDA>("CRP_GETCHARSTYLEIDA")(corpus, "Alpha", &charStyle), 0);
  // Changed after the style was added, so reading 99 back shows the written format and not the one
  // it was created with.
  chara.value11 = 99;
  ASSERT_EQ(Sym<PFN_CRP_WRITECHARDEFA>("CRP_WRITECHARSTYLEA")(corpus, &charStyle, &chara), 0)
      << error();
  tagCRPCHARA styleChara{};
  ASSERT_EQ(Sym<PFN_CRP_READCHARDEFA>("CRP_READCHARSTYLEA")(corpus, &charStyle, &styleChara), 0);
  EXPECT_EQ(styleChara.value11, 99u);
  EXPECT_STREQ(styleChara.fontName, "Arial");

  // Levels list top first, the normal level last.
  HCRPITERATOR levels = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_CREATEITERATORA>("CRP_CREATELEVELITERATORA")(corpus, "*", &levels), 0);
  ASSERT_EQ(Sym<PFN_CRP_MOVEA>("CRP_LASTA")(levels, name, nullptr), 0);
  EXPECT_EQ(name, normalName);
  Sym<PFN_CRP_DESTROYITERATOR>("CRP_DESTROYITERATOR")(levels);
}

// Makes a corpus in the older format, opens it like any other and reads its records, then makes
// sure that changes are refused.
TEST_F(ClientHost, ACorpusOfTheOlderFormatIsReadThroughTheVersionThreeServer) {
  // The fixture provides only the version-4 server, so this one is added and registered here. It
  // must be in place before the open, which is when the client first loads it.
  std::filesystem::copy_file(arbortest::BinDir() + "/ABSRV3SB.so", m_scratch.Path("ABSRV3SB.so"));
  WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 3 Corpus Server",
              m_scratch.Path("ABSRV3SB.so").c_str());
  auto older = v3fixture::MinimalCorpus(15);  // corpus version 0x30B
  older->AddLevel({2}, 101, "Chapter");
  v3fixture::RecordOptions at;
  at.level = 101;
  older->AddRecordContent({1}, v3fixture::Content().Heading("Alpha").Text("fish first").End(), at);
  older->AddRecordContent({2}, v3fixture::Content().Heading("Beta").Text("a cat").End(), at);
  older->Write(Path("older.crp"));

  HCRPCORPUS c = nullptr;
  // A missing open block normally asks for writing. For this format the block is not passed on,
  // and the corpus opens for reading all the same.
  ASSERT_EQ(Sym<PFN_CRP_OPENCORPUSA>("CRP_OPENCORPUSA")(session, Path("older.crp").c_str(),
                                                         nullptr, &c),
            0)
      << error();
  EXPECT_LT(Sym<PFN_CRP_GETCORPUSVERSION>("CRP_GETCORPUSVERSION")(c), CRP_VERSION_4);
  // Its records, replayed from the version-3 server's record streams.
  struct Texts {
    PFN_CRP_READAIF readAif;
    std::string all;
    static int16_t Element(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
      if (type == CRPAIF_TEXT) {
        static_cast<Texts*>(context)->all.append(reinterpret_cast<const char*>(data), value & 0xFFFF);
      }
      return 1;
    }
    static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
      auto* self = static_cast<Texts*>(context);
      tagCRPREAD m{};
      m.read = &ReadMemory;
      m.source.memory.next = static_cast<const unsigned char*>(bytes);
      m.source.memory.remaining = length;
      EXPECT_EQ(self->readAif(&m, &Texts::Element, self), 0);
      // Marks the end of a record, so a searched text cannot come about from the end of one record
      // and the start of the next.
      self->all += "|";
      return 1;
    }
  } texts{Sym<PFN_CRP_READAIF>("CRP_READAIF"), {}};
  ASSERT_EQ(Sym<PFN_CRP_READRECORDSA>("CRP_READRECORDSA")(c, nullptr, &Texts::Record, &texts), 0)
      << error();
  EXPECT_NE(texts.all.find("fish first"), std::string::npos) << texts.all;
  EXPECT_NE(texts.all.find("a cat"), std::string::npos) << texts.all;
  // It is never written.
  tagCRPID group{};
  EXPECT_EQ(Sym<PFN_CRP_ADDGROUPA>("CRP_ADDGROUPA")(c, "G", 0, &group), 1);
  // This is the wording of MayChange, so the refusal is about the format and not about missing
  // rights, all of which such a corpus reports.
  EXPECT_NE(std::string(error()).find("older format"), std::string::npos);
  HCRPRECORD record = nullptr;
  EXPECT_EQ(Sym<PFN_CRP_CREATERECORD>("CRP_CREATERECORD")(c, nullptr, 0, 0, &record), 1);
  EXPECT_EQ(Sym<PFN_CRP_CLOSECORPUS>("CRP_CLOSECORPUS")(c), 0);
}

// Looks a level up by name and by id in an older corpus, where ids are small numbers and not the
// 16-byte ids of version 4.
TEST_F(ClientHost, TheLevelsOfACorpusOfTheOlderFormatAreFoundByNameAndById) {
  std::filesystem::copy_file(arbortest::BinDir() + "/ABSRV3SB.so", m_scratch.Path("ABSRV3SB.so"));
  WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 3 Corpus Server",
              m_scratch.Path("ABSRV3SB.so").c_str());
  // Chapter (101) has a stored level definition.
  v3fixture::PeripheryCorpus(15)->Write(Path("periphery.crp"));
  HCRPCORPUS c = nullptr;
  ASSERT_EQ(Sym<PFN_CRP_OPENCORPUSA>("CRP_OPENCORPUSA")(session, Path("periphery.crp").c_str(),
                                                         nullptr, &c),
            0)
      << error();
  ASSERT_LT(Sym<PFN_CRP_GETCORPUSVERSION>("CRP_GETCORPUSVERSION")(c), CRP_VERSION_4);
  auto getId = Sym<PFN_CRP_GETIDA>("CRP_GETLEVELIDA");
  auto getName = Sym<PFN_CRP_GETNAMEA>("CRP_GETLEVELNAMEA");
  tagCRPID chapter{};
  ASSERT_EQ(getId(c, "Chapter", &chapter), 0) << error();
  // The level's number fills the first part and the other parts stay 0, so ids of both formats fit
  // the same record.
  EXPECT_EQ(chapter.part[0], 101u);
  EXPECT_EQ(chapter.part[1] | chapter.part[2] | chapter.part[3], 0u);
  char name[CRP_NAME_SIZE] = "";
  // The id just received is handed back, so the two directions must agree on its form.
  ASSERT_EQ(getName(c, &chapter, name), 0) << error();
  EXPECT_STREQ(name, "Chapter");
  tagCRPID missing{};
  // A name that does not exist gives the same answer here as in a corpus of version 4.
  EXPECT_EQ(getId(c, "No Such Level", &missing), CRP_ERR_NOTFOUND);
  EXPECT_EQ(Sym<PFN_CRP_CLOSECORPUS>("CRP_CLOSECORPUS")(c), 0);
}

// A compact id is kept inside texts that end at a zero byte, so its form must contain none. Each
// id is encoded, measured and decoded again.
TEST_F(ClientHost, CompactIdsHoldNoZeroByteAndDecodeBack) {
  auto compress = Sym<PFN_CRP_COMPRESSID>("CRP_COMPRESSID");
  auto decompress = Sym<PFN_CRP_DECOMPRESSID>("CRP_DECOMPRESSID");
  // Chosen for their zero bytes: all zero, zeros above or below a single set byte, zeros between
  // set parts, and an id with no zero byte at all.
  const tagCRPID ids[] = {{{0, 0, 0, 0}},       {{1, 0, 0, 0}},          {{300, 0, 0, 0}},
                          {{0x100, 0, 0, 0}},   {{0x1000000, 0, 0, 0}},  {{0, 0x100, 0, 0x10000}},
                          {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}};
  for (const tagCRPID& id : ids) {
    unsigned char text[20];
    // Clearing the buffer puts zeros behind the encoded form, so strlen below measures exactly
    // that form if it has no zero byte of its own.
    std::memset(text, 0, sizeof text);
    unsigned char* end = compress(text, &id);
    const size_t n = static_cast<size_t>(end - text);
    ASSERT_GE(n, 1u);
    // An id has 16 bytes, so the longest form is one byte more, and the buffer of 20 keeps at
    // least three zeros behind it.
    ASSERT_LE(n, 17u);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), n);  // no zero byte inside
    // Filled with 7s, so a part that the decoder did not write would show, even where the right
    // value is 0.
    tagCRPID back{{7, 7, 7, 7}};
    // Decoding returns the place behind the form, the same one encoding gave, so a reader can go
    // on from there in the text.
    EXPECT_EQ(decompress(text, &back), end);
    EXPECT_EQ(std::memcmp(&back, &id, sizeof id), 0);
  }
  // A form cut short by a text's end is refused.
  const unsigned char cut[] = {0x05, 3, 0};
  tagCRPID back{};
  // Null is the sign of failure here, as the function has no result code to return.
  EXPECT_EQ(decompress(cut, &back), nullptr);
}

}  // namespace
