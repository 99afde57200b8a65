// The stored bytes of a fixed script of changes, through the entry points as
// a host calls them. The script reaches as much of the stored format as a
// short run can: a corpus with levels, fields of every type, highlighters,
// groups, paragraph, character and other styles, a resource and an embedded
// object with properties; records of rich text at several levels (headings,
// fields, highlights, styles), committed; an index update; a record
// rewritten, one deleted, a level and a field renamed; a second index
// update; a shadow of it with an edit of its own; an optimised copy; the
// parent changed beside its shadow (the same record rewritten, a record, a
// style, a field and a property added); and the shadow reconciled with it,
// a record deleted in the shadow and the shadow's index brought up to date.
// Every file the script leaves in its folder (the corpus, the shadow, the
// copy and any file beside them) is then compared byte for byte with the
// golden files in server4/server/testdata/corpusbytes/. A change to the
// engine that should store nothing different must leave this test green.
//
// Regenerating the golden files, after a change that is meant to change
// what is stored:
//   ARBOR_CORPUSBYTES_REGENERATE=1 bin/server_test --gtest_filter='CorpusBytes*'
// writes the files the script left into the source tree's testdata folder
// (and removes golden files the script no longer leaves); commit them with
// the change that explains them.
//
// What would make two runs differ, and how the test fixes it (through the
// platform's test variables, which reach the library the fixture loads):
//   - the wall clock (commit stamps, revision and record dates, in local
//     time): ARBOR_FIXED_TIME, with TZ=UTC;
//   - the system's random source (the file family and replica ids, the
//     secrets, the page cipher's seed, the names tried for lock files):
//     ARBOR_FIXED_RANDOM, a fixed stream;
//   - the tick count, which a new file's family id mixes in:
//     ARBOR_FIXED_TICKS, a count that moves on by one at each reading;
//   - the folder the script runs in: a corpus file holds its own path and
//     a shadow its source's, so the script runs in the fixed folder
//     /tmp/arbor-corpusbytes (runs at once take turns through a lock file
//     beside it); the registry file stays in the test's scratch folder.
// The account name a writer registers under is cleared from the file when
// it closes, and no lock file outlives the script, so neither needs fixing.
// No byte range is masked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"
#include "server4/server/recordstream_testutil.h"
#include "shared/options.h"

namespace {

constexpr const char* kFixedTime = "1262304000";  // 2010-01-01 00:00 UTC
constexpr const char* kFixedRandom = "corpusbytes";
constexpr const char* kFixedTicks = "1000";
constexpr uint64_t kPage = 4096;
constexpr const char* kFolder = "/tmp/arbor-corpusbytes";
constexpr char kReconcileModules[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";

// The record tokens the script writes (the stream's numbers; the stream's
// own header cannot be included beside the public one).
enum : unsigned {
  kParaEnd = 9,
  kHeading = 16,
  kHighlighter = 19,
  kCharStyle = 20,
  kParaStyle = 22,
};

// The variables the script runs under, set before the library loads and put
// back after.
class FixedEnvironment {
 public:
  FixedEnvironment() {
    Set("ARBOR_FIXED_TIME", kFixedTime);
    Set("ARBOR_FIXED_RANDOM", kFixedRandom);
    Set("ARBOR_FIXED_TICKS", kFixedTicks);
    Set("TZ", "UTC");
    tzset();
  }
  ~FixedEnvironment() {
    for (auto& [name, old] : m_saved) {
      if (old.first) {
        setenv(name.c_str(), old.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
  }

 private:
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    m_saved[name] = {old != nullptr, old ? old : ""};
    setenv(name, value, 1);
  }
  std::map<std::string, std::pair<bool, std::string>> m_saved;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The regular files directly in `dir`, by name, without the libraries the
// fixture copied there.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Where `got` first differs from `want`, as text for a failure; empty when
// they are equal.
std::string FirstDifference(const std::string& name, const std::string& want,
                            const std::string& got) {
  if (want == got) return {};
  const size_t n = std::min(want.size(), got.size());
  size_t at = 0;
  while (at < n && want[at] == got[at]) ++at;
  std::ostringstream out;
  out << name << ": " << got.size() << " bytes, golden " << want.size() << "; first difference at "
      << "offset " << at << " (0x" << std::hex << at << std::dec << "), page " << at / kPage
      << " offset " << at % kPage;
  if (at < n) {
    out << ": byte 0x" << std::hex << (static_cast<unsigned>(got[at]) & 0xFF) << ", golden 0x"
        << (static_cast<unsigned>(want[at]) & 0xFF) << std::dec;
  }
  return out.str();
}

class CorpusBytes : public hosttest::ServerHost {
 protected:
  // The corpus files name themselves and their sources by path, so the
  // script runs in one fixed folder; runs at once (other build trees on
  // the machine) take turns through a lock beside it.
  CorpusBytes() : ServerHost("corpusbytes", "BYTES.CRP") {
    m_lock = ::open((std::string(kFolder) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lock < 0 || flock(m_lock, LOCK_EX) != 0) {
      ADD_FAILURE() << "cannot lock " << kFolder << ".lock";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(kFolder, ignored);
    if (!std::filesystem::create_directory(kFolder, ignored)) {
      ADD_FAILURE() << "cannot make " << kFolder;
    }
    m_dir = kFolder;
  }
  ~CorpusBytes() override {
    std::error_code ignored;
    std::filesystem::remove_all(kFolder, ignored);
    if (m_lock >= 0) ::close(m_lock);  // releases the lock
  }

  void SetUp() override {
    ServerHost::SetUp();
    updateIndex = Sym<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
    renameItem = Sym<PFN_SRV_RENAMEITEM>("SRV_RENAMEITEM");
    createObject = Sym<PFN_SRV_CREATEOBJECT>("SRV_CREATEOBJECT");
    writeObject = Sym<PFN_SRV_WRITEOBJECT>("SRV_WRITEOBJECT");
    closeObject = Sym<PFN_SRV_CLOSEOBJECT>("SRV_CLOSEOBJECT");
    writeProperty = Sym<PFN_SRV_WRITEPROPERTY>("SRV_WRITEPROPERTY");
    optimize = Sym<PFN_SRV_OPTIMIZE>("SRV_OPTIMIZE");
    reconcile = Sym<PFN_SRV_RECONCILESHADOW>("SRV_RECONCILESHADOW");
    // The shadow's reconciliation binds the test reconcile module, copied
    // beside the corpus (the comparison leaves libraries out).
    const std::string module = m_dir + "/test_server_reconcile.so";
    std::filesystem::copy_file(arbortest::BinDir() + "/test_server_reconcile.so", module);
    WriteOption(3, kReconcileModules, "ENU", module.c_str());
  }
  void TearDown() override {
    ServerHost::TearDown();
    DeleteOption(3, kReconcileModules, "ENU");
  }

  void UpdateIndex(SRVCRP* c) {
    uint32_t revision = 0;
    ASSERT_EQ(updateIndex(c, nullptr, 0, &revision, error), 0) << error;
  }
  void Rename(uint16_t type, const char* from, const char* to) {
    uint32_t revision = 0;
    ASSERT_EQ(renameItem(corpus, type, from, to, &revision, error), 0) << error;
  }
  tagCRPID MakeObject(const char* type, const char* name, const std::string& data) {
    tagCRPID id{};
    SRVOBJ* object = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(createObject(corpus, type, name, nullptr, &id, &object, &revision, error), 0)
        << error;
    if (!object) return id;
    EXPECT_EQ(
        writeObject(object, data.data(), static_cast<uint32_t>(data.size()), &revision, error), 0)
        << error;
    closeObject(object);
    return id;
  }
  void Property(const tagCRPID* object, uint16_t scope, const char* name,
                const std::string& value) {
    uint32_t revision = 0;
    EXPECT_EQ(writeProperty(corpus, object, scope, name, value.data(),
                            static_cast<uint32_t>(value.size()), &revision, error),
              0)
        << error;
  }

  // The script; leaves every file in the scratch folder.
  void RunScript() {
    uint16_t depth = 0;
    tagCRPID chapter = AddLevel("Chapter", "Root", "Times New Roman", &depth);
    tagCRPID section = AddLevel("Section", "Root", "Arial", &depth);
    const tagCRPID note = AddField("Note", SRV_FIELD_TEXT, 0);
    const tagCRPID count = AddField("Count", SRV_FIELD_LONG, 0);
    AddField("Weight", SRV_FIELD_DOUBLE, 0);
    AddField("Issued", SRV_FIELD_DATE, 0);
    AddField("Hour", SRV_FIELD_TIME, 0);
    const tagCRPID marker = AddItem(corpus, SRV_ITEMTYPE_HIGHLIGHTER, "Marker");
    AddItem(corpus, SRV_ITEMTYPE_HIGHLIGHTER, "Underline");
    AddItem(corpus, SRV_ITEMTYPE_GROUP, "Reviewed");
    AddItem(corpus, SRV_ITEMTYPE_GROUP, "Drafts");
    const tagCRPID quote = AddItem(corpus, SRV_ITEMTYPE_PARASTYLE, "Quote");
    const tagCRPID strong = AddItem(corpus, SRV_ITEMTYPE_CHARSTYLE, "Strong");
    AddItem(corpus, SRV_ITEMTYPE_OTHERSTYLE, "Jump");
    AddItem(corpus, SRV_ITEMTYPE_BOOKMARK, "Start");
    AddItem(corpus, SRV_ITEMTYPE_DESTINATION, "Appendix");
    MakeObject("Icon", "Arbor", std::string("\x00\x01\x02\x03icon bytes", 14));
    const tagCRPID picture = MakeObject("Picture", "Logo", std::string(600, '\x5A') + "logo end");
    Property(&picture, SRV_PROPERTY_OBJECT, "Caption", "The tree of the title page");
    Property(&picture, SRV_PROPERTY_OBJECT, "Width", "320");
    Property(nullptr, SRV_PROPERTY_CORPUS, "Publisher", "Arbor Press");

    using recordstream::FieldMarker;
    using recordstream::Token;
    const auto id = [](const tagCRPID& i) { return reinterpret_cast<uintptr_t>(&i); };
    Append("The first chapter of the cedar book", &chapter);
    Append(Token(kHeading, 1) + "Cedar and pine" + Token(kHeading, 0) + Token(kParaEnd) +
               "A forest of " + Token(kHighlighter, 1, id(marker)) + "tall cedar trees" +
               Token(kHighlighter, 0, id(marker)) + " by the water.",
           &section);
    Append(FieldMarker(0, note) + "a note on oak" + FieldMarker(1, note) + " and " +
               FieldMarker(0, count) + "42" + FieldMarker(1, count) + " rings of birch.",
           &section);
    Append(Token(kParaStyle, id(quote)) + "Quoted words " + Token(kCharStyle, id(strong)) +
               "of willow" + Token(kCharStyle, 0) + Token(kParaEnd) + "and maple.",
           &chapter);
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += "word" + std::to_string(i) + " cedar ";
    Append(longText, &section);
    Append("A plain record of ash and elm without a level");
    ASSERT_NO_FATAL_FAILURE(Commit());

    ASSERT_NO_FATAL_FAILURE(UpdateIndex(corpus));
    ASSERT_NO_FATAL_FAILURE(Commit());

    ASSERT_NO_FATAL_FAILURE(Rewrite(corpus, m_records[0], "The first chapter, rewritten: yew"));
    uint32_t revision = 0;
    ASSERT_EQ(destroyRecord(corpus, nullptr, &m_records[5], &revision, error), 0) << error;
    ASSERT_NO_FATAL_FAILURE(Rename(SRV_ITEMTYPE_LEVEL, "Section", "Part"));
    ASSERT_NO_FATAL_FAILURE(Rename(SRV_ITEMTYPE_FIELD, "Note", "Remark"));
    ASSERT_NO_FATAL_FAILURE(Commit());
    ASSERT_NO_FATAL_FAILURE(UpdateIndex(corpus));
    ASSERT_NO_FATAL_FAILURE(Commit());

    ASSERT_EQ(
        optimize(corpus, (m_dir + "/OPTIM.CRP").c_str(), nullptr, nullptr, 0, &revision, error), 0)
        << error;

    const std::string shadowPath = MakeShadow();
    SRVCRP* shadow = OpenCorpus(shadowPath, SRV_OPEN_WRITE);
    ASSERT_NE(shadow, nullptr);
    ASSERT_NO_FATAL_FAILURE(Rewrite(shadow, m_records[2], "The shadow's own words on linden"));
    ASSERT_NO_FATAL_FAILURE(Commit(shadow));
    close(shadow);

    // The parent changes beside its shadow: the record the shadow rewrote,
    // a new record, a style, a field and a property.
    corpus = OpenCorpus(Path(), SRV_OPEN_WRITE);
    ASSERT_NE(corpus, nullptr);
    ASSERT_NO_FATAL_FAILURE(Rewrite(corpus, m_records[2], "The parent's own words on hazel"));
    WriteRecord(corpus, "A record the parent added beside its shadow: rowan", &m_records[4]);
    AddItem(corpus, SRV_ITEMTYPE_PARASTYLE, "Verse");
    AddField("Origin", SRV_FIELD_TEXT, 0);
    Property(nullptr, SRV_PROPERTY_CORPUS, "Publisher", "Arbor Press, second printing");
    ASSERT_NO_FATAL_FAILURE(Commit());
    close(corpus);
    corpus = nullptr;

    // The shadow is reconciled with it (the record both rewrote is marked
    // as needing a merge), then deletes a record and brings its index up to
    // date.
    shadow = OpenCorpus(shadowPath, 0);
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(reconcile(shadow, 0, 0, nullptr, 0, &revision, error), 0) << error;
    ASSERT_NO_FATAL_FAILURE(Commit(shadow));
    ASSERT_EQ(destroyRecord(shadow, nullptr, &m_records[3], &revision, error), 0) << error;
    ASSERT_NO_FATAL_FAILURE(Commit(shadow));
    ASSERT_NO_FATAL_FAILURE(UpdateIndex(shadow));
    ASSERT_NO_FATAL_FAILURE(Commit(shadow));
    close(shadow);
  }

  PFN_SRV_UPDATEINDEX updateIndex = nullptr;
  PFN_SRV_RENAMEITEM renameItem = nullptr;
  PFN_SRV_CREATEOBJECT createObject = nullptr;
  PFN_SRV_WRITEOBJECT writeObject = nullptr;
  PFN_SRV_CLOSEOBJECT closeObject = nullptr;
  PFN_SRV_WRITEPROPERTY writeProperty = nullptr;
  PFN_SRV_OPTIMIZE optimize = nullptr;
  PFN_SRV_RECONCILESHADOW reconcile = nullptr;
  // Set before SetUp loads the library, put back after TearDown.
  FixedEnvironment m_environment;
  int m_lock = -1;
};

TEST_F(CorpusBytes, EveryStoredByteIsTheGoldenFilesByte) {
  ASSERT_NO_FATAL_FAILURE(RunScript());
  close(corpus);
  corpus = nullptr;
  const std::string golden = std::string(ARBOR_SOURCE_DIR) + "/server4/server/testdata/corpusbytes";
  const std::vector<std::string> made = FilesIn(m_dir);
  ASSERT_FALSE(made.empty());
  // No file may hold the scratch folder's name: it differs from run to run.
  for (const std::string& name : made) {
    EXPECT_EQ(ReadAll(m_dir + "/" + name).find(m_folder.Dir()), std::string::npos)
        << name << " holds the path of the scratch folder";
  }

  if (const char* regenerate = getenv("ARBOR_CORPUSBYTES_REGENERATE");
      regenerate && *regenerate && std::strcmp(regenerate, "0") != 0) {
    std::filesystem::create_directories(golden);
    for (const std::string& name : FilesIn(golden)) std::filesystem::remove(golden + "/" + name);
    for (const std::string& name : made) {
      std::filesystem::copy_file(m_dir + "/" + name, golden + "/" + name);
    }
    GTEST_SKIP() << "golden files written to " << golden;
  }

  EXPECT_EQ(made, FilesIn(golden)) << "the files the script leaves are not the golden files";
  for (const std::string& name : made) {
    const std::string want = ReadAll(golden + "/" + name);
    const std::string got = ReadAll(m_dir + "/" + name);
    EXPECT_EQ(FirstDifference(name, want, got), "");
  }
}

}  // namespace
