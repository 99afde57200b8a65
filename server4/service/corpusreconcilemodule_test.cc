// Reconcile modules: the callback table a module gets (lookups, field
// creation, texts in and out, temporary pages, errors as codes and texts)
// and the search that finds and binds a corpus's module.
#include "server4/service/reconcilemodule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/bindir.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/serviceerrors.h"
#include "shared/logdriver.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// Key under which a module is registered: the value name is a locale code such as ENU or FRA, and
// the value is a library name or path.
constexpr char kModulesKey[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";
// A locale number keeps its language in the low ten bits and its sublanguage above them. 0x040C is
// language 0x0C with sublanguage 1, 0x0C0C the same language with sublanguage 3, so the search can
// go from FRC to FRA.
constexpr uint32_t kLocaleFRA = 0x040C;
constexpr uint32_t kLocaleFRC = 0x0C0C;

std::string Module() { return arbortest::BinDir() + "/test_server_reconcile.so"; }

// Every token a read delivers: "6:text" for text tokens, the number for
// the others.
struct Tokens {
  std::vector<std::string> seen;
  bool stop = false;
  // The data word carries the Tokens object that Read passed in. For token 6, value1 points at the
  // text and value2 is its length, so no terminating zero is needed. The entry is stored before
  // the stop flag is looked at, so a stopped read still shows the token it stopped on. Returning 0
  // ends the read, 1 asks for the next token.
  static uint16_t Take(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
    auto* self = reinterpret_cast<Tokens*>(data);
    std::string entry = std::to_string(token);
    if (token == 6) entry += ":" + std::string(reinterpret_cast<const char*>(value1), value2);
    self->seen.push_back(entry);
    return self->stop ? 0 : 1;
  }
};

// Gives each test a callback table wired to an open corpus, so the tests can call the table the
// way a module would.
class ReconcileCallbacks : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    OpenCorpus(3);
    // The order matters: the data needs the open corpus and its changes transaction, and the table
    // needs the data. The table is zeroed first because SetupCallback leaves errorText alone, and
    // ErrorText would otherwise read uninitialised bytes.
    m_data = std::make_unique<ReconcileData>(m_corpus->GetChangesTransaction(), m_corpus.get());
    std::memset(&m_table, 0, sizeof m_table);
    SetupCallback(&m_table, m_data.get());
  }
  void TearDown() override {
    // The data was built on the corpus and its transaction, so it goes before the base fixture
    // tears down.
    m_data.reset();
    FileCorpusTest::TearDown();
  }

  std::string ErrorText() const { return m_table.errorText; }

  // Writes the texts through one write handle each, in order; the result
  // of the last close.
  uint16_t WriteTexts(std::initializer_list<const char*> texts) {
    // An empty list returns 0 with nothing opened. A failed open ends the loop at once with its
    // code.
    uint16_t rc = 0;
    for (const char* text : texts) {
      tagRECONWRITE* handle = nullptr;
      if ((rc = m_table.Reconcile_WriteOpen(&m_table, &handle)) != 0) return rc;
      EXPECT_EQ(m_table.Reconcile_WriteRecord(&m_table, handle, 6, reinterpret_cast<uintptr_t>(text),
                                              std::strlen(text)),
                0);
      // Token 0 carries no value and closes the sequence here. It does not come back on a read:
      // "second text" written this way is read as the single entry "6:second text".
      EXPECT_EQ(m_table.Reconcile_WriteRecord(&m_table, handle, 0, 0, 0), 0);
      rc = m_table.Reconcile_WriteClose(&m_table, handle);
    }
    return rc;
  }

  // Passes the address of a local as the callback's data, which works because the tokens are
  // delivered before ReadRecord returns. With stop set the read must still report 0.
  Tokens Read(SRV_REC_TEXT_TYPE type, bool stop = false) {
    Tokens tokens;
    tokens.stop = stop;
    EXPECT_EQ(m_table.Reconcile_ReadRecord(&m_table, type, &Tokens::Take,
                                           reinterpret_cast<uintptr_t>(&tokens)),
              0);
    return tokens;
  }

  // The table's serverData points at this object, so it must live as long as the table is used.
  std::unique_ptr<ReconcileData> m_data;
  RECONCILECALLBACK m_table;
};

TEST_F(ReconcileCallbacks, SetupFillsTheTableButNotItsErrorText) {
  RECONCILECALLBACK table;
  std::memset(&table, 0, sizeof table);
  // Written before the setup, so a setup that cleared the text would show up in the last
  // comparison.
  std::strcpy(table.errorText, "kept");
  SetupCallback(&table, m_data.get());
  EXPECT_EQ(table.tempPageSize, 4096);
  EXPECT_EQ(table.serverData, m_data.get());
  EXPECT_STREQ(table.errorText, "kept");
  EXPECT_NE(table.Reconcile_UnlockTemp, nullptr);
}

TEST_F(ReconcileCallbacks, TheParentsTextOfARecordItLacksIsOneTextToken) {
  // No references filled: the parent has no such record, and there is
  // neither a base nor a shadow text.
  const Tokens parent = Read(SRV_REC_TEXT_PARENT);
  ASSERT_EQ(parent.seen.size(), 1u);
  EXPECT_EQ(parent.seen[0], std::string("6:") + GetCommonLanguageString(kMsgWordNoParentRecord));
  EXPECT_TRUE(Read(SRV_REC_TEXT_BASE).seen.empty());
  EXPECT_TRUE(Read(SRV_REC_TEXT_SHADOW).seen.empty());
}

TEST_F(ReconcileCallbacks, OfTwoClosedTextsTheSecondIsTheResult) {
  // A result exists once a text has been closed, not from the start.
  EXPECT_FALSE(m_data->HasResult());
  ASSERT_EQ(WriteTexts({"first text", "second text"}), 0);
  ASSERT_TRUE(m_data->HasResult());
  // Points the shadow reference at the result just written, using its handle and level, so the
  // text can be read back through the table itself.
  m_data->SetRef(SRV_REC_TEXT_SHADOW, m_corpus->GetChangesTransaction(), m_data->GetHandle(),
                 kPartRecordText, m_data->GetLevel());
  EXPECT_EQ(Read(SRV_REC_TEXT_SHADOW).seen, std::vector<std::string>{"6:second text"});

  // A stop at the first token ends the read, which still succeeds.
  ASSERT_EQ(WriteTexts({"one"}), 0);
  tagRECONWRITE* handle = nullptr;
  ASSERT_EQ(m_table.Reconcile_WriteOpen(&m_table, &handle), 0);
  // Each word is written as a text token followed by a token 9, so three words make 3 x 2 = 6
  // entries, the first being "6:a".
  for (const char* word : {"a", "b", "c"}) {
    m_table.Reconcile_WriteRecord(&m_table, handle, 6, reinterpret_cast<uintptr_t>(word), 1);
    m_table.Reconcile_WriteRecord(&m_table, handle, 9, 0, 0);
  }
  ASSERT_EQ(m_table.Reconcile_WriteClose(&m_table, handle), 0);
  m_data->SetRef(SRV_REC_TEXT_PARENT, m_corpus->GetChangesTransaction(), m_data->GetHandle(),
                 kPartRecordText, m_data->GetLevel());
  EXPECT_EQ(Read(SRV_REC_TEXT_PARENT).seen.size(), 6u);
  EXPECT_EQ(Read(SRV_REC_TEXT_PARENT, true).seen, std::vector<std::string>{"6:a"});

  // Clearing drops the result as well as the references. The parent read therefore falls from six
  // tokens back to the single text saying there is no such record.
  m_data->ClearRefs();
  EXPECT_FALSE(m_data->HasResult());
  EXPECT_EQ(Read(SRV_REC_TEXT_PARENT).seen.size(), 1u);
}

TEST_F(ReconcileCallbacks, FieldsAreLookedUpAndCreated) {
  // A recognisable id, so the next check can prove that a failed lookup leaves the caller's id as
  // it was. Code 5 is what the table returns for something not found.
  const tagCRPID untouched = {{7, 7, 7, 7}};
  tagCRPID id = untouched;
  EXPECT_EQ(m_table.Reconcile_GetFieldID(&m_table, "Remark", &id), 5);
  EXPECT_EQ(std::memcmp(&id, &untouched, sizeof id), 0);
  EXPECT_NE(ErrorText().find("There is no field named Remark"), std::string::npos) << ErrorText();

  tagCRPCHARA chara = corpus_test::Defined("Arial").chara;
  tagCRPID created{};
  ASSERT_EQ(m_table.Reconcile_CreateField(&m_table, "Remark", &created, &chara), 0) << ErrorText();
  ASSERT_EQ(m_table.Reconcile_GetFieldID(&m_table, "Remark", &id), 0);
  // The lookup by name must give the very id that the creation handed out.
  EXPECT_EQ(std::memcmp(&id, &created, sizeof id), 0);
  uint32_t type = 0, options = 0;
  ASSERT_EQ(m_table.Reconcile_GetFieldInfo(&m_table, &id, &type, &options), 0);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(options, 4u);
  // Its format is the character format given.
  uint8_t format[kAifCharSize] = {};
  // The null arguments are outputs not wanted here. The format comes back in its stored form and
  // has to be converted before its font can be compared with the one given.
  m_corpus->Fields()._FieldInfo(&id, nullptr, nullptr, nullptr, format, sizeof format);
  tagCRPCHARA back{};
  StoredToSrvChar(format, back);
  EXPECT_STREQ(back.font, "Arial");

  tagCRPID again{};
  // A name already taken gives code 4, apart from the 5 for something missing and the 1 for a bad
  // argument.
  EXPECT_EQ(m_table.Reconcile_CreateField(&m_table, "Remark", &again, &chara), 4);
  EXPECT_NE(ErrorText().find("There is already a field named Remark"), std::string::npos)
      << ErrorText();

  // The four numbers of an id are joined by dots in the error text, so {1, 2, 3, 4} reads 1.2.3.4.
  const tagCRPID unknown = {{1, 2, 3, 4}};
  EXPECT_EQ(m_table.Reconcile_GetFieldInfo(&m_table, &unknown, &type, &options), 5);
  EXPECT_NE(ErrorText().find("There is no field with the id 1.2.3.4"), std::string::npos)
      << ErrorText();
}

TEST_F(ReconcileCallbacks, LevelsAreCheckedByTheirStyle) {
  // The all-zero id is accepted as a level in a newly opened corpus. The call only checks that the
  // level exists: it returns 0 yet leaves style.size at 0, so a caller cannot count on the three
  // records after a success.
  const tagCRPID root{};
  tagCRPSTYLE style{};
  tagCRPPARA para{};
  tagCRPCHARA chara{};
  EXPECT_EQ(m_table.Reconcile_GetLevelInfo(&m_table, &root, &style, &para, &chara), 0);
  EXPECT_EQ(style.size, 0) << "the records are not filled";

  const tagCRPID unknown = {{9, 8, 7, 6}};
  EXPECT_EQ(m_table.Reconcile_GetLevelInfo(&m_table, &unknown, &style, &para, &chara), 5);
  EXPECT_NE(ErrorText().find("There is no level with the id 9.8.7.6"), std::string::npos)
      << ErrorText();
}

TEST_F(ReconcileCallbacks, ABadArgumentIsAnErrorCodeNeverACrash) {
  // Readable memory whose address WriteOpen did not return, so the refusal has to come from the
  // handle being unknown.
  char bogus[64] = {};
  auto* stranger = reinterpret_cast<tagRECONWRITE*>(bogus);
  tagCRPID id{};
  uint32_t value = 0;
  tagCRPCHARA chara = corpus_test::Defined().chara;
  // Text type 3 lies just past the types 0, 1 and 2 that the test module reads. The other cases
  // each leave out one pointer or use a handle that was not given out.
  const struct {
    const char* name;
    std::function<uint16_t()> call;
  } cases[] = {
      {"write through a handle never given",
       [&] { return m_table.Reconcile_WriteRecord(&m_table, stranger, 6, 0, 0); }},
      {"close a handle never given", [&] { return m_table.Reconcile_WriteClose(&m_table, stranger); }},
      {"read text type 3",
       [&] { return m_table.Reconcile_ReadRecord(&m_table, 3, &Tokens::Take, 0); }},
      {"read without a callback",
       [&] { return m_table.Reconcile_ReadRecord(&m_table, 1, nullptr, 0); }},
      {"field id of no name", [&] { return m_table.Reconcile_GetFieldID(&m_table, nullptr, &id); }},
      {"field info without outputs",
       [&] { return m_table.Reconcile_GetFieldInfo(&m_table, &id, nullptr, &value); }},
      {"create without a format",
       [&] { return m_table.Reconcile_CreateField(&m_table, "X", &id, nullptr); }},
      {"create without a name",
       [&] { return m_table.Reconcile_CreateField(&m_table, nullptr, &id, &chara); }},
      {"open without an out handle", [&] { return m_table.Reconcile_WriteOpen(&m_table, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each call, so a text found afterwards must come from this case and not from
    // the one before.
    m_table.errorText[0] = 0;
    EXPECT_EQ(c.call(), 1);
    EXPECT_NE(ErrorText(), "");
  }

  // A closed handle is gone: closing it again is refused.
  tagRECONWRITE* handle = nullptr;
  ASSERT_EQ(m_table.Reconcile_WriteOpen(&m_table, &handle), 0);
  ASSERT_EQ(m_table.Reconcile_WriteClose(&m_table, handle), 0);
  EXPECT_EQ(m_table.Reconcile_WriteClose(&m_table, handle), 1);
  // One left open goes with the run's context.
  ASSERT_EQ(m_table.Reconcile_WriteOpen(&m_table, &handle), 0);
}

TEST_F(ReconcileCallbacks, TemporaryPagesAreTheModules) {
  // The calls have a fixed order: allocate, then lock to get an address, unlock, and free once no
  // lock is held.
  tagRECONMEMPAGE* page = nullptr;
  ASSERT_EQ(m_table.Reconcile_AllocateTemp(&m_table, &page), 0);
  void* address = nullptr;
  ASSERT_EQ(m_table.Reconcile_LockTemp(&m_table, page, &address), 0);
  ASSERT_NE(address, nullptr);
  // Fills the whole page, whose size is the tempPageSize the table announces.
  std::memset(address, 0x33, 4096);
  EXPECT_EQ(m_table.Reconcile_UnlockTemp(&m_table, page), 0);
  // The address is asked for again after the unlock instead of reusing the old one. Byte 4095 is
  // the page's last, so finding 0x33 there shows that the contents outlive an unlock up to the
  // very end.
  ASSERT_EQ(m_table.Reconcile_LockTemp(&m_table, page, &address), 0);
  EXPECT_EQ(static_cast<unsigned char*>(address)[4095], 0x33);
  EXPECT_EQ(m_table.Reconcile_UnlockTemp(&m_table, page), 0);
  EXPECT_EQ(m_table.Reconcile_FreeTemp(&m_table, page), 0);
  // A page given back cannot be locked again.
  EXPECT_EQ(m_table.Reconcile_LockTemp(&m_table, page, &address), 1);
  EXPECT_NE(ErrorText(), "");
}

// The module search, with the test module registered in the ways a
// registry can hold it.
class ReconcileModuleSearch : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    OpenCorpus(3);
  }

  // A failed ASSERT here leaves only this helper, not the calling test, though the test is still
  // marked as failed.
  static void Register(const char* code, const std::string& value) {
    ASSERT_TRUE(WriteOption(3, kModulesKey, code, value.c_str()));
  }
  static std::string Registered(const char* code) {
    char value[300] = {};
    uint32_t size = sizeof value;
    if (!ReadOption(3, kModulesKey, code, value, &size)) return "<none>";
    return value;
  }
  // The calls the bound test module recorded.
  std::string Calls() {
    using Fn = const char* (*)();
    // Asks the bound library for its record. If the library lacks the procedure, the placeholder
    // text makes the comparison fail with a readable message instead of a call through null.
    auto calls = reinterpret_cast<Fn>(
        m_corpus->Reconciler().GetReconcileModule().TryFindProcedure("TestRec_Calls"));
    return calls ? calls() : "<not the test module>";
  }
  // The code and the insert of the search's failure ("" when it bound).
  std::string Load() {
    // Type 0 means that nothing was raised. Otherwise the code and message are joined by a space,
    // as in "1 No reconcile module can be bound...", so callers can compare both at once.
    const CException e = Raised([&] { m_corpus->Reconciler().LoadReconcileModule(); });
    if (e.GetType() == 0) return "";
    return std::to_string(e.GetType()) + " " + e.GetMessage();
  }
};

TEST_F(ReconcileModuleSearch, ARegisteredModuleIsBoundByAbsolutePathOrBesideTheServer) {
  // Three forms of one library: a full path, a bare name, and a bare name ending in .DLL that must
  // still reach the .so file.
  for (const std::string& value : {Module(), std::string("test_server_reconcile.so"),
                                   std::string("test_server_reconcile.DLL")}) {
    SCOPED_TRACE(value);
    // Opening the corpus anew drops the binding of the previous turn, so each value starts
    // unbound.
    OpenCorpus(3);
    Register("ENU", value);
    EXPECT_FALSE(m_corpus->Reconciler().ReconcileModuleBound());
    ASSERT_EQ(Load(), "");
    ASSERT_TRUE(m_corpus->Reconciler().ReconcileModuleBound());
    RECONCILECALLBACK table{};
    // Only the page size is set, because the module's record shows it: init with 3, 77 and this
    // table must be noted as "init 3 77 4096". The lines are searched for, not compared whole, as
    // nothing clears the record between turns.
    table.tempPageSize = 4096;
    m_corpus->Reconciler().ReconcileInit(3, 77, &table);
    m_corpus->Reconciler().ReconcileTerminate(&table);
    EXPECT_NE(Calls().find("init 3 77 4096\nterminate table\n"), std::string::npos) << Calls();
    EXPECT_EQ(Registered("ENU"), value);
  }
}

TEST_F(ReconcileModuleSearch, AModuleThatCannotBeUsedFallsBackAndStaysRegistered) {
  // Each relative name is tried from the folder where it would name the
  // module if it were looked for there.
  const std::filesystem::path bin = std::filesystem::absolute(arbortest::BinDir());
  const struct {
    const char* name;
    std::string value;
    std::filesystem::path cwd;
  } cases[] = {
      {"a file that does not exist", bin.string() + "/no_such_reconcile.so", bin},
      {"a path relative to the current folder", "./test_server_reconcile.so", bin},
      {"a relative path with a folder", bin.filename().string() + "/test_server_reconcile.so",
       bin.parent_path()},
      {"a library without the entry points", bin.string() + "/test_server_logdriver.so", bin},
      {"the language module, which has none", "CRPENU4s.so", bin},
  };
  const auto cwd = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCorpus(3);
    Register("ENU", c.value);
    // The folder is changed around the load alone and put back before anything is checked, so a
    // failing case cannot leave later ones in the wrong folder.
    std::filesystem::current_path(c.cwd);
    const std::string failure = Load();
    std::filesystem::current_path(cwd);
    // rfind with position 0 tests for a prefix, so whatever follows the first sentence of the
    // message is left open.
    EXPECT_EQ(failure.rfind("1 No reconcile module can be bound for the locale ENU.", 0), 0u)
        << failure;
    // A failed search leaves nothing behind: no binding, no library still loaded, and the
    // registered value as it was.
    EXPECT_FALSE(m_corpus->Reconciler().ReconcileModuleBound());
    EXPECT_FALSE(m_corpus->Reconciler().GetReconcileModule().IsLoaded());
    EXPECT_EQ(Registered("ENU"), c.value);
  }
}

TEST_F(ReconcileModuleSearch, TheLanguageModuleServesWhenItHasTheEntryPoints) {
  // Set before the corpus is opened below, so that the corpus takes this library as its language
  // module.
  ASSERT_TRUE(WriteOption(3, g_szLanguageModulesPath, "Default",
                          (arbortest::BinDir() + "/test_server_langrec.so").c_str()));
  const struct {
    const char* name;
    const char* value;  // null: nothing registered
  } cases[] = {
      {"nothing registered", nullptr},
      {"a registered file that does not exist", "no_such_reconcile.so"},
      {"the language module registered", "test_server_langrec.DLL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCorpus(3);
    const CSharedLibrary& language = m_corpus->GetLanguageInfo()->GetModule();
    ASSERT_STREQ(language.GetName(), "test_server_langrec.so");
    // Options outlast the reopening of a corpus, so the value of the previous turn has to be
    // removed before the case with nothing registered can mean what it says.
    DeleteOption(3, kModulesKey, "ENU");
    if (c.value) Register("ENU", c.value);
    ASSERT_EQ(Load(), "");
    EXPECT_TRUE(m_corpus->Reconciler().ReconcileModuleBound());
    // Bound but not loaded: the entry points come from the language module, and the reconciler
    // holds no library of its own. This is also true when the registered name is the language
    // module itself. The record of calls must therefore be fetched through the language library.
    EXPECT_FALSE(m_corpus->Reconciler().GetReconcileModule().IsLoaded());
    using Fn = const char* (*)();
    auto calls = reinterpret_cast<Fn>(language.TryFindProcedure("TestRec_Calls"));
    ASSERT_NE(calls, nullptr);
    RECONCILECALLBACK table{};
    m_corpus->Reconciler().ReconcileTerminate(&table);
    EXPECT_NE(std::string(calls()).find("terminate table"), std::string::npos);
    // The registry is read, never rewritten.
    EXPECT_EQ(Registered("ENU"), c.value ? c.value : "<none>");
  }
}

TEST_F(ReconcileModuleSearch, ASublanguageFallsBackOnceToItsLanguagesDefault) {
  // Nothing is registered for either French locale yet. The error names FRA, not FRC, because it
  // reports the last locale tried.
  m_corpus->SetLocale(kLocaleFRC);
  EXPECT_EQ(Load().rfind("1 No reconcile module can be bound for the locale FRA.", 0), 0u);

  // A French (Canada) module that cannot be loaded gives way to the French
  // (France) one.
  Register("FRC", arbortest::BinDir() + "/no_such_reconcile.so");
  Register("FRA", Module());
  // The same corpus that failed above can bind now, so a failed search does not prevent a later
  // one.
  ASSERT_EQ(Load(), "");
  EXPECT_TRUE(m_corpus->Reconciler().ReconcileModuleBound());
  EXPECT_EQ(Registered("FRC"), arbortest::BinDir() + "/no_such_reconcile.so");

  // French (France) itself has nowhere further to go; English is never
  // tried.
  OpenCorpus(3);
  m_corpus->SetLocale(kLocaleFRA);
  Register("FRA", "no_such_reconcile.so");
  Register("ENU", Module());
  EXPECT_EQ(Load().rfind("1 No reconcile module can be bound for the locale FRA.", 0), 0u);
}

TEST_F(ReconcileModuleSearch, TheFallbackIsLoggedThroughTheCorpussLog) {
  auto* driver = new CLogManagerDll;
  ASSERT_EQ(driver->Construct((arbortest::BinDir() + "/test_server_logdriver.so").c_str(), 0x409,
                              nullptr),
            0);
  // The driver joins the list before the corpus opens its log, so that the log finds it there.
  g_LogMgrList.AddAtTail(driver);
  m_corpus->_OpenLog();
  Register("ENU", arbortest::BinDir() + "/no_such_reconcile.so");
  // The load fails as a whole, but the library that could not be loaded is named in the log rather
  // than in the error's first sentence.
  EXPECT_NE(Load(), "");
  using Fn = const char* (*)();
  auto calls = reinterpret_cast<Fn>(driver->Library().TryFindProcedure("TestLog_Calls"));
  ASSERT_NE(calls, nullptr);
  // Copied into a string while the driver's library is still loaded, since the text belongs to
  // that library.
  const std::string log = calls();
  EXPECT_NE(log.find(" 16 The library " + arbortest::BinDir() + "/no_such_reconcile.so cannot be loaded."),
            std::string::npos)
      << log;
  // Undone in reverse: the log is closed while the driver still exists, and the driver leaves the
  // list before it is deleted, so the list holds no dangling pointer.
  m_corpus->_CloseLog();
  g_LogMgrList.Remove(driver);
  delete driver;
}

// The test module, bound through the registry, merging through the table
// as the tests of reconciliation drive it.
class TestReconcileModule : public ReconcileCallbacks {
 protected:
  void SetUp() override {
    ReconcileCallbacks::SetUp();
    ASSERT_TRUE(WriteOption(3, kModulesKey, "ENU", Module().c_str()));
    // Needs the corpus the base fixture opened and the value registered just above. The record is
    // then cleared so that each test starts with an empty one.
    m_corpus->Reconciler().LoadReconcileModule();
    using Fn = void (*)();
    reinterpret_cast<Fn>(
        m_corpus->Reconciler().GetReconcileModule().TryFindProcedure("TestRec_Clear"))();
  }
  std::string Calls() {
    using Fn = const char* (*)();
    return reinterpret_cast<Fn>(
        m_corpus->Reconciler().GetReconcileModule().TryFindProcedure("TestRec_Calls"))();
  }
  // The merged text's tokens, or "<none>" when no text was closed.
  std::vector<std::string> Result() {
    if (!m_data->HasResult()) return {"<none>"};
    // A second ReconcileData does the reading, so the references that m_data holds as the module's
    // input stay untouched.
    ReconcileData read(m_corpus->GetChangesTransaction(), m_corpus.get());
    read.SetRef(SRV_REC_TEXT_SHADOW, m_corpus->GetChangesTransaction(), m_data->GetHandle(),
                kPartRecordText, m_data->GetLevel());
    RECONCILECALLBACK table{};
    SetupCallback(&table, &read);
    Tokens tokens;
    EXPECT_EQ(table.Reconcile_ReadRecord(&table, SRV_REC_TEXT_SHADOW, &Tokens::Take,
                                         reinterpret_cast<uintptr_t>(&tokens)),
              0);
    return tokens.seen;
  }
};

TEST_F(TestReconcileModule, MergesTheShadowsTextAndDoesWhatItIsTold) {
  // The shadow's text: two paragraphs.
  tagRECONWRITE* handle = nullptr;
  ASSERT_EQ(m_table.Reconcile_WriteOpen(&m_table, &handle), 0);
  for (const char* word : {"shadow", "text"}) {
    m_table.Reconcile_WriteRecord(&m_table, handle, 6, reinterpret_cast<uintptr_t>(word),
                                  std::strlen(word));
    m_table.Reconcile_WriteRecord(&m_table, handle, 9, 0, 0);
  }
  ASSERT_EQ(m_table.Reconcile_WriteClose(&m_table, handle), 0);
  // The shadow's text is written as an ordinary result, and its place is kept here. The reference
  // can then be set again in each turn after ClearRefs has made m_data forget it.
  const ReconcileTextRef shadow{m_corpus->GetChangesTransaction(), m_data->GetHandle(),
                                kPartRecordText, m_data->GetLevel()};
  const std::vector<std::string> shadowText = {"6:shadow", "9", "6:text", "9"};
  const std::string missing = GetCommonLanguageString(kMsgWordNoParentRecord);

  const struct {
    uint32_t flags;
    uint16_t rc;
    std::string calls;  // lines expected in the module's record
    std::vector<std::string> result;
  } cases[] = {
      {0, 0, "merge 1 0\n", shadowText},
      {0x0001, 1, "text 5 1\n", {"<none>"}},
      {0x0002, 0,
       "read 0 0 tokens=0 text=\nread 1 0 tokens=4 text=shadowtext\nread 2 0 tokens=1 text=" +
           missing + "\n",
       shadowText},
      {0x0004, 0, "first 0\nmerge 1 0\n", shadowText},
      {0x0008, 0, "read 1 0 tokens=1 text=shadow\n", shadowText},
      {0x0010, 0, "merge 2 0\n", {"6:" + missing}},
      {0x0020, 0, "merge 0 0\n", {}},
      {0x0040, 0, "", {"<none>"}},
      {0x0080, 0,
       "fieldid 5 aaaa.bbbb.cccc.dddd There is no field named Title.",
       shadowText},
      {0x0100, 0, "temp 4096 alloc=0 lock=0 byte=ok unlock=0 free=0\n", shadowText},
      {0x0200, 0, "leaveopen 0\n", shadowText},
      {0x0400, 0, "badhandle 1\n", shadowText},
      {0x0800, 0, "levelinfo 0\n", shadowText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    m_data->ClearRefs();
    m_data->SetRef(SRV_REC_TEXT_SHADOW, shadow.transaction, shadow.handle, shadow.partition,
                   shadow.level);
    m_table.errorText[0] = 0;
    // The 5 comes back in the module's record, as in "text 5 1", where the last number is the code
    // returned.
    EXPECT_EQ(m_corpus->Reconciler().ReconcileText(5, c.flags, &m_table), c.rc);
    if (c.rc) {
      EXPECT_STREQ(m_table.errorText, "told to fail");
    }
    // An empty expected string matches any record, so for 0x0040 the check rests on the result
    // alone.
    EXPECT_NE(Calls().find(c.calls), std::string::npos) << Calls();
    EXPECT_EQ(Result(), c.result);
    using Fn = void (*)();
    // Cleared between turns because "merge 1 0" is expected more than once, and an old line would
    // satisfy a later case.
    reinterpret_cast<Fn>(
        m_corpus->Reconciler().GetReconcileModule().TryFindProcedure("TestRec_Clear"))();
  }
  // The field the module created on the way is a text field.
  tagCRPID id{};
  // The 0x0080 case looked for Title, was told there is no such field, and created it. All cases
  // share one corpus, so the field is still there after the loop.
  EXPECT_TRUE(m_corpus->Fields()._FieldIDGet("Title", CCorpus::kFieldClassField, &id));
}

}  // namespace
