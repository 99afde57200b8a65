// Version-3 corpora through the SRV_ entry points, as a host sees them: the
// library is copied into a folder of the test's own with the English
// language library and loaded with dlopen; the corpora are written by the
// fixture writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "absrv3sb.h"
#include "platform/testing/loaded.h"
#include "server3/fixture/minimal.h"
#include "server3/service/host_testutil.h"
#include "shared/options.h"

namespace fs = std::filesystem;

namespace {

using v3fixture::CorpusOptions;
using v3fixture::MinimalCorpus;

// Both option keys of the default partition test are built under this one.
const char kServerKey[] = "Software\\Arbor\\3\\Server";

// Adds to the host fixture the entries for destroying, refreshing and reading options, and helpers
// that write a corpus and open it. Each Open overwrites access, revision and the error text, so a
// test has to look at them before it opens again.
class Corpora : public v3host::Host {
 protected:
  Corpora() : Host("arbor-v3crp") {}
  void SetUp() override {
    // The entries below are bound through the library the base loads, so a fatal failure there has
    // to stop this function as well.
    ASSERT_NO_FATAL_FAILURE(Host::SetUp());
    Bind(&destroy, "SRV_DESTROYCORPUS");
    Bind(&refresh, "SRV_REFRESHCORPUS");
    Bind(&options, "SRV_GETOPTIONS");
  }
  // F appears only in the result, so it cannot be deduced and the caller names it. The type has to
  // be the entry's real one, since a symbol looked up by name carries no signature to check
  // against.
  template <typename F>
  F Entry(const char* name) {
    F f = nullptr;
    m_lib->Bind(&f, name);
    return f;
  }

  // Takes the corpus over and frees it on return; only the file stays. A test that writes several
  // passes its own names, because the default would be the same file each time.
  std::string Write(std::unique_ptr<v3fixture::FixtureCorpus> corpus,
                    const std::string& name = "C.CRP") {
    const std::string path = Path(name);
    corpus->Write(path);
    return path;
  }
  // Opens; the code, with the handle, access flags and revision kept.
  uint16_t Open(const std::string& path, HSRV3CORPUS* out = nullptr) {
    // Starts as null and is copied out whatever the code, so a test can check that a failed
    // opening hands out no handle.
    HSRV3CORPUS corpus = nullptr;
    const uint16_t code =
        open(session, path.c_str(), nullptr, 77, nullptr, 0, &access, &corpus, &revision, error);
    if (out) *out = corpus;
    return code;
  }
  PFN_SRV3_DESTROYCORPUS destroy = nullptr;
  PFN_SRV3_REFRESHCORPUS refresh = nullptr;
  PFN_SRV3_GETOPTIONS options = nullptr;
  uint32_t access = 0;
  uint32_t revision = 0;
};

TEST_F(Corpora, EveryVersionOpensReadsItsOptionsRefreshesAndCloses) {
  int n = 0;
  for (uint16_t version : {10, 14, 15, 16}) {
    for (bool negated : {false, true}) {
      SCOPED_TRACE(testing::Message() << version << (negated ? " negated" : " masked"));
      CorpusOptions o;
      o.negated = negated;
      // Ties the expected revision to the version, 40 for version 10 and 46 for version 16, so a
      // fixed answer or one from another version's corpus would show.
      o.generation = 30 + version;
      // The counter runs over both loops, giving V0.CRP to V7.CRP, one file for each pair of
      // version and form.
      const std::string path = Write(MinimalCorpus(version, o), "V" + std::to_string(n++) + ".CRP");
      HSRV3CORPUS corpus = nullptr;
      // Cleared so that values left by the round before cannot satisfy the checks below.
      access = revision = 0;
      ASSERT_EQ(Open(path, &corpus), 0) << error;
      ASSERT_NE(corpus, nullptr);
      EXPECT_EQ(access, 0x01070000u) << "the corpus's default user stood in for the built-in one";
      EXPECT_EQ(revision, 30u + version);

      uint8_t create[1678], openOptions[1034];
      // Filled with 0xFF so that a byte the entry leaves alone differs from the zeros expected
      // below.
      std::memset(create, 0xFF, sizeof create);
      std::memset(openOptions, 0xFF, sizeof openOptions);
      uint32_t again = 0;
      ASSERT_EQ(options(corpus, create, openOptions, &again, error), 0) << error;
      // The block starts with its own size, low byte first: 1678 is 0x068E, stored as 8E 06. The
      // zero expected in the last byte shows that the block is written to its end.
      EXPECT_EQ(create[0] | create[1] << 8, 1678);
      EXPECT_EQ(create[1677], 0);
      // The same layout for the shorter block: 1034 is 0x040A, stored as 0A 04.
      EXPECT_EQ(openOptions[0] | openOptions[1] << 8, 1034);
      EXPECT_EQ(openOptions[2], 0) << "no shadow";
      EXPECT_EQ(openOptions[6], 1);
      EXPECT_EQ(openOptions[8], 1);
      EXPECT_EQ(openOptions[1033], 0);
      EXPECT_EQ(again, 30u + version);

      uint32_t refreshed = 0;
      EXPECT_EQ(refresh(corpus, &refreshed, error), 0) << error;
      // Nothing was written in between, so the refresh has to report the revision the opening
      // gave.
      EXPECT_EQ(refreshed, 30u + version);
      close(corpus);
      // The value is still the old pointer, so the entry has to recognise it as closed rather than
      // use what it points to.
      EXPECT_EQ(refresh(corpus, &refreshed, error), 1) << "a closed corpus is no handle";
    }
  }
}

TEST_F(Corpora, ALocatorPrefixIsSkippedAndAPathWithoutOneIsTakenWhole) {
  const std::string path = Write(MinimalCorpus(16));
  // The locator to open and the code expected. A prefix counts only at the very start and ends at
  // the first '>', so the second case leaves a path that begins with "b>", and the last keeps its
  // leading x and everything after it.
  struct Case {
    std::string given;
    uint16_t code;
  };
  const Case cases[] = {
      {"<LOCAL>" + path, 0},
      {"<a>b>" + path, 1},  // only up to the first '>'
      {path, 0},
      {"<" + path, 1},  // no '>': the whole text is the path
      {"x<LOCAL>" + path, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    HSRV3CORPUS corpus = nullptr;
    EXPECT_EQ(Open(c.given, &corpus), c.code) << error;
    if (c.code) {
      EXPECT_EQ(corpus, nullptr);
      EXPECT_TRUE(Says("There is no corpus file")) << error;
    }
    // In the failing cases this closes a null handle.
    close(corpus);
  }
}

TEST_F(Corpora, AccessFlagsFollowTheBuiltinUsersPrivileges) {
  // The user's own privileges, those of the group, and the access flags expected from the two
  // together.
  struct Case {
    uint32_t own;
    uint32_t group;
    uint32_t flags;
  };
  // 0x01000000 is set in every case. Privilege 2 adds 0x00030000 and 4 adds 0x00040000, so 6 gives
  // 0x01070000. The group's privileges count like the user's own, and 1 and 8 add nothing: in the
  // last case 9 merged with 4 is 13, of which only the 4 shows.
  const Case cases[] = {
      {0, 0, 0x01000000u}, {2, 0, 0x01030000u}, {4, 0, 0x01040000u},
      {6, 0, 0x01070000u}, {0, 2, 0x01030000u}, {1 | 8, 4, 0x01040000u},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own << " " << c.group);
    auto corpus = MinimalCorpus(15);
    // Both additions are asserted, because without them the flags would be compared with
    // privileges the corpus does not hold.
    ASSERT_TRUE(corpus->AddSecurityGroup("readers", c.group, 1));
    ASSERT_TRUE(corpus->AddUser("Guest", "", c.own, 1));
    HSRV3CORPUS h = nullptr;
    ASSERT_EQ(Open(Write(std::move(corpus), "A" + std::to_string(n++) + ".CRP"), &h), 0) << error;
    EXPECT_EQ(access, c.flags);
    close(h);
  }
}

TEST_F(Corpora, TheDefaultPartitionIsADepthUnderTheTitlesOwnKey) {
  CorpusOptions o;
  // The backslash is the point of the test: pasted into a key path as it stands, it would split
  // the title into two components.
  o.title = "Law\\Cases";
  auto corpus = MinimalCorpus(16, o);
  // Brings the corpus to two levels, so that 2 is the deepest valid depth and 3 the first invalid
  // one.
  corpus->AddLevel({2}, 2, "Chapter");
  const std::string path = Write(std::move(corpus));
  HSRV3CORPUS h = nullptr;
  // With no option written the corpus opens, which gives the later results something to be
  // compared with.
  EXPECT_EQ(Open(path, &h), 0) << error;
  close(h);

  // The title is one key component: the key its backslash would make is
  // not read ...
  const std::string nested = std::string(kServerKey) + "\\31CRP\\Law\\Cases";
  // The title's backslash is written as %5C, which keeps the title a single component.
  const std::string own = std::string(kServerKey) + "\\31CRP\\Law%5CCases";
  // Depth 9 does not exist here, so reading this key would make the opening fail; that it succeeds
  // proves the key is not read.
  ASSERT_TRUE(WriteOption(3, nested.c_str(), "DefaultPartition", "9"));
  EXPECT_EQ(Open(path, &h), 0) << error;
  close(h);
  // ... its own key is; a depth the levels have opens, a deeper one fails.
  ASSERT_TRUE(WriteOption(3, own.c_str(), "DefaultPartition", "2"));
  // Depth 2 equals the number of levels, so the lookup takes the first entry of the list.
  EXPECT_EQ(Open(path, &h), 0) << error;
  close(h);
  // One more than the corpus has: the lookup reloads the level list, still finds two levels and
  // raises, which fails the whole opening.
  ASSERT_TRUE(WriteOption(3, own.c_str(), "DefaultPartition", "3"));
  EXPECT_EQ(Open(path, &h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Says("no level at depth 3")) << error;
  // The second number of the pair is the code the entry returned.
  EXPECT_TRUE(Says("(1543,1)")) << error;
}

TEST_F(Corpora, EveryWriteEntryRefusesWithItsCodeAndName) {
  // One row for each entry: its exported name, the code it must return, a piece of the text it
  // must leave, and the call itself.
  struct Case {
    const char* entry;
    uint16_t code;
    const char* text;
    // Takes the bare symbol and the error buffer. Each lambda casts the symbol to the type of the
    // declared entry, so the compiler checks the arguments against the header. Handles are passed
    // as null, so the refusal has to come before a handle is looked at.
    std::function<uint16_t(void*, char*)> call;
  };
  using P = void*;
  const Case cases[] = {
      {"SRV_CREATECORPUS", 6, "(68,6)",
       [](P f, char* e) {
         // This row looks for the number pair instead of the entry's name, as the one for
         // SRV_TAGCHILDREN does; the pair ends in the code returned.
         return reinterpret_cast<decltype(&SRV_CREATECORPUS)>(f)(nullptr, "x", nullptr, nullptr, 0,
                                                                 nullptr, nullptr, nullptr, e);
       }},
      {"SRV_COMMIT", 6, "Srv_Commit",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_COMMIT)>(f)(nullptr, nullptr, 0, nullptr, e);
       }},
      {"SRV_ROLLBACK", 6, "Srv_Rollback",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ROLLBACK)>(f)(nullptr, nullptr, e);
       }},
      {"SRV_UPDATEINDEX", 6, "Srv_UpdateIndex",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_UPDATEINDEX)>(f)(nullptr, nullptr, 0, nullptr, e);
       }},
      {"SRV_CHANGEPASSPHRASE", 6, "Srv_ChangePassPhrase",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_CHANGEPASSPHRASE)>(f)(nullptr, "a", "b", nullptr, e);
       }},
      {"SRV_PROCESSCORPUSPASSPHRASE", 6, "Srv_ProcessCorpusPassPhrase",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_PROCESSCORPUSPASSPHRASE)>(f)(nullptr, "a", nullptr,
                                                                            e);
       }},
      {"SRV_VALIDATECORPUSPASSPHRASE", 6, "Srv_ValidateCorpusPassPhrase",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_VALIDATECORPUSPASSPHRASE)>(f)(nullptr, "a", nullptr,
                                                                             e);
       }},
      {"SRV_CONFIRM", 6, "Srv_Confirm",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_CONFIRM)>(f)(nullptr, 0, nullptr, 0, nullptr, e);
       }},
      {"SRV_OPTIMIZE", 6, "Srv_Optimize",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_OPTIMIZE)>(f)(nullptr, "x", nullptr, nullptr, 0,
                                                             nullptr, e);
       }},
      {"SRV_RECONCILESHADOW", 6, "Srv_ReconcileShadow",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_RECONCILESHADOW)>(f)(nullptr, nullptr, 0, nullptr, 0,
                                                                    nullptr, e);
       }},
      {"SRV_RECONCILERECORD", 6, "Srv_ReconcileRecord",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_RECONCILERECORD)>(f)(nullptr, nullptr, 0, 0, 0, 0, 0,
                                                                    nullptr, e);
       }},
      {"SRV_REMOVEPROPERTY", 5, "Srv_RemoveProperty",
       [](P f, char* e) {
         // Expects 5, where the other rows expect 6 except for SRV_CREATERECORD.
         return reinterpret_cast<decltype(&SRV_REMOVEPROPERTY)>(f)(nullptr, nullptr, 0, "p",
                                                                   nullptr, e);
       }},
      {"SRV_WRITEPROPERTY", 6, "Srv_WriteProperty",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITEPROPERTY)>(f)(nullptr, nullptr, 0, "p", nullptr,
                                                                  0, nullptr, e);
       }},
      {"SRV_GETCONTROLFILEPATHS", 6, "Srv_GetControlFilePaths",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_GETCONTROLFILEPATHS)>(f)(nullptr, nullptr, nullptr,
                                                                        nullptr, e);
       }},
      {"SRV_SETCONTROLFILEPATHS", 6, "Srv_SetControlFilePaths",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_SETCONTROLFILEPATHS)>(f)(nullptr, "a", "b", nullptr,
                                                                        e);
       }},
      {"SRV_REMOVEITEM", 6, "Srv_RemoveItem",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_REMOVEITEM)>(f)(nullptr, 1, "n", nullptr, nullptr,
                                                               e);
       }},
      {"SRV_RENAMEITEM", 6, "Srv_RenameItem",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_RENAMEITEM)>(f)(nullptr, 1, "a", "b", nullptr, e);
       }},
      {"SRV_CREATERECORD", 1, "Srv_CreateRecord",
       [](P f, char* e) {
         // The only row that expects 1.
         return reinterpret_cast<decltype(&SRV_CREATERECORD)>(f)(nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, e);
       }},
      {"SRV_DESTROYRECORD", 6, "Srv_DestroyRecord",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_DESTROYRECORD)>(f)(nullptr, nullptr, nullptr,
                                                                  nullptr, e);
       }},
      {"SRV_OPENRECORD", 6, "Srv_OpenRecord",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_OPENRECORD)>(f)(nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, e);
       }},
      {"SRV_WRITERECORD", 6, "Srv_WriteRecord",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITERECORD)>(f)(nullptr, "t", 1, nullptr, e);
       }},
      {"SRV_TAGCHILDREN", 6, "(844,6)",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_TAGCHILDREN)>(f)(nullptr, 0, 1, nullptr, e);
       }},
      {"SRV_CREATEOBJECT", 6, "Srv_CreateObject",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_CREATEOBJECT)>(f)(nullptr, "t", "n", nullptr,
                                                                 nullptr, nullptr, nullptr, e);
       }},
      {"SRV_DESTROYOBJECT", 6, "Srv_DestroyObject",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_DESTROYOBJECT)>(f)(nullptr, "t", "n", nullptr, e);
       }},
      {"SRV_RENAMEOBJECT", 6, "Srv_RenameObject",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_RENAMEOBJECT)>(f)(nullptr, "t", "a", "b", nullptr,
                                                                 e);
       }},
      {"SRV_WRITEOBJECT", 6, "Srv_WriteObject",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITEOBJECT)>(f)(nullptr, "b", 1, nullptr, e);
       }},
      {"SRV_ADDPARASTYLE", 6, "Srv_AddParaStyle",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ADDPARASTYLE)>(f)(
             nullptr, "n", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e);
       }},
      {"SRV_WRITEPARASTYLE", 6, "Srv_WriteParaStyle",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITEPARASTYLE)>(f)(nullptr, nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr, e);
       }},
      {"SRV_ADDLEVEL", 6, "Srv_AddLevel",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ADDLEVEL)>(f)(
             nullptr, "n", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, e);
       }},
      {"SRV_WRITELEVEL", 6, "Srv_WriteLevel",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITELEVEL)>(f)(nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, e);
       }},
      {"SRV_ADDITEM", 6, "Srv_AddItem",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ADDITEM)>(f)(nullptr, 1, "n", nullptr, nullptr,
                                                            nullptr, e);
       }},
      {"SRV_ADDFIELD", 6, "Srv_AddField",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ADDFIELD)>(f)(nullptr, "n", 1, 0, nullptr, 0,
                                                             nullptr, nullptr, nullptr, e);
       }},
      {"SRV_WRITEFIELD", 6, "Srv_WriteField",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITEFIELD)>(f)(nullptr, nullptr, nullptr, 0,
                                                               nullptr, e);
       }},
      {"SRV_ADDSTYLE", 6, "Srv_AddStyle",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_ADDSTYLE)>(f)(nullptr, 1, "n", nullptr, nullptr,
                                                             nullptr, nullptr, e);
       }},
      {"SRV_WRITESTYLE", 6, "Srv_WriteStyle",
       [](P f, char* e) {
         return reinterpret_cast<decltype(&SRV_WRITESTYLE)>(f)(nullptr, 1, nullptr, nullptr,
                                                               nullptr, e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Kept as a bare pointer because the type differs from row to row; a missing export stops the
    // test before the call is made.
    void* f = dlsym(m_lib->handle, c.entry);
    ASSERT_NE(f, nullptr);
    // Overwrites the text of the row before, so a match can only come from what this call writes.
    std::memset(error, 'x', sizeof error);
    EXPECT_EQ(c.call(f, error), c.code);
    EXPECT_TRUE(Says(c.text)) << error;
    EXPECT_TRUE(Says("(")) << error;
  }
  std::memset(error, 0, sizeof error);
  auto commit = Entry<decltype(&SRV_COMMIT)>("SRV_COMMIT");
  EXPECT_EQ(commit(nullptr, nullptr, 0, nullptr, error), 6);
  // The rows check fragments; the full wording and the number pair are checked together on this
  // one entry.
  EXPECT_TRUE(Says("Srv_Commit is not available")) << error;
  EXPECT_TRUE(Says("(545,6)")) << error;
  // These names must not be found in the library from outside, so the lookup has to give null.
  for (const char* hidden : {"SRV_GETCLIENTPARAM", "SRV_SETRECORDLEVEL", "SRV_SETRECORDGROUPS"}) {
    EXPECT_EQ(dlsym(m_lib->handle, hidden), nullptr) << hidden << " is not exported";
  }
}

TEST_F(Corpora, DestroyingACorpusChecksWhatThePathIsAndWhoUsesIt) {
  const std::string path = Write(MinimalCorpus(16));
  HSRV3CORPUS h = nullptr;
  ASSERT_EQ(Open(path, &h), 0) << error;
  // Still open in this same session, which is refused with a number pair of its own; the other
  // session below is told that the corpus is in use.
  EXPECT_EQ(destroy(session, path.c_str(), error), 1);
  EXPECT_TRUE(Says("(222,1)")) << error;
  // The message has to quote the locator as it was passed, prefix included, not the path that
  // remains once the prefix is skipped.
  EXPECT_EQ(destroy(session, ("<LOCAL>" + path).c_str(), error), 1);
  EXPECT_TRUE(Says("<LOCAL>" + path)) << "the path as given: " << error;

  // Open in another session: a live user is registered.
  HSRV3SESSION other = nullptr;
  ASSERT_EQ(createSession(0, nullptr, 0, &other, error), 0) << error;
  EXPECT_EQ(destroy(other, path.c_str(), error), 1);
  EXPECT_TRUE(Says("in use")) << error;
  // The refusals above must have left the file alone.
  EXPECT_TRUE(fs::exists(path));
  close(h);
  // The call refused a moment ago succeeds once the corpus is closed, so the open handle was the
  // only obstacle.
  EXPECT_EQ(destroy(other, path.c_str(), error), 0) << error;
  EXPECT_FALSE(fs::exists(path));
  destroySession(other);

  // Only corpus files are deleted.
  const std::string text = Path("NOTES.TXT");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // entry looks at it.
  std::ofstream(text) << "not a corpus";
  EXPECT_EQ(destroy(session, text.c_str(), error), 1);
  EXPECT_TRUE(fs::exists(text));
  // A missing file is a failure too, not something already done.
  EXPECT_EQ(destroy(session, Path("MISSING.CRP").c_str(), error), 1);
}

TEST_F(Corpora, ASessionClosesItsCorporaAndListsThemByVolume) {
  const std::string path = Write(MinimalCorpus(14));
  HSRV3CORPUS h = nullptr;
  ASSERT_EQ(Open(path, &h), 0) << error;
  auto onVolume = Entry<PFN_SRV3_ENUMCORPUSESONVOLUME>("SRV_ENUMCORPUSESONVOLUME");
  // The callback is a lambda without captures, so that it converts to a plain function pointer,
  // and it can reach only statics. They keep their values between runs of the test, hence the
  // resets below.
  static HSRV3CORPUS seen;
  static int calls;
  seen = nullptr;
  calls = 0;
  EXPECT_EQ(onVolume(
                session, m_dir.c_str(),
                [](uint32_t context, void* corpus) {
                  // The 5 passed to the entry below has to come back unchanged.
                  EXPECT_EQ(context, 5u);
                  seen = static_cast<HSRV3CORPUS>(corpus);
                  ++calls;
                },
                5, error),
            0)
      << error;
  // The corpus file lies in the folder asked about, so it is reported once, with the same handle
  // the opening gave.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, h);
  destroySession(session);
  // Cleared so that the member does not keep a destroyed handle until the new session is stored in
  // it.
  session = nullptr;
  uint32_t revision = 0;
  // The corpus was never closed by hand, so its handle is refused only because the end of the
  // session took the corpus along.
  EXPECT_EQ(refresh(h, &revision, error), 1) << "the session's corpora went with it";
  ASSERT_EQ(createSession(0, nullptr, 0, &session, error), 0) << error;
  // Deleting is refused while a corpus is in use, so success here shows that the old session's end
  // really released the file.
  EXPECT_EQ(destroy(session, path.c_str(), error), 0) << error;
}

TEST_F(Corpora, RecordEntriesWithoutAPageRefuse) {
  auto version = Entry<decltype(&SRV_GETRECORDVERSION)>("SRV_GETRECORDVERSION");
  tagCRPID id{{1, 0, 0, 0}};
  uint32_t v = 0, r = 0;
  // Its address serves as a page handle that is not null but was never handed out, so the entry
  // has to refuse it by looking it up, not by testing for null.
  int stranger = 0;
  EXPECT_EQ(version(reinterpret_cast<HSRV3PAGE>(&stranger), &id, &v, &r, error), 1);
  EXPECT_TRUE(Says("not an open handle")) << error;
  auto closeRecord = Entry<decltype(&SRV_CLOSERECORD)>("SRV_CLOSERECORD");
  closeRecord(nullptr, nullptr, nullptr);  // nothing can be open: nothing happens
  EXPECT_EQ(Entry<decltype(&SRV_VALIDATE)>("SRV_VALIDATE")(nullptr), 1);
  // Unlike the entries checked above, this one answers 0 even for a null page.
  EXPECT_EQ(Entry<decltype(&SRV_LOGRECORD)>("SRV_LOGRECORD")(nullptr, 1, &id, nullptr, error), 0);
}

}  // namespace
