// A shadow corpus edited and reconciled as a host does it, where the edits
// meet other users: definitions the shadow removes and a full confirm of
// what it keeps, a level removal that cannot have the file to itself, a
// handle whose pages another user's commit made stale, and a reconcile
// that fails and is tried again on the same handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "absrv4sb.h"
#include "platform/testing/child.h"
#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"
#include "shared/options.h"

namespace {

namespace fs = std::filesystem;

constexpr char kModules[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";
constexpr char kModuleCode[] = "ENU";

// Another process, made now (so that it has a view of no corpus file this
// one opens later), that does its work when told to and reports whether it
// succeeded.
class LaterProcess {
 public:
  explicit LaterProcess(const std::function<bool()>& work) {
    if (pipe(m_go) != 0 || pipe(m_done) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      ::close(m_go[1]);
      ::close(m_done[0]);
      char token = 0, ok = 'n';
      if (read(m_go[0], &token, 1) == 1) {
        try {
          ok = work() ? 'y' : 'n';
        } catch (...) {
          // Nothing may unwind into the test program's copy in the child.
        }
      }
      if (write(m_done[1], &ok, 1) != 1) _exit(2);
      _exit(0);
    }
    if (m_child < 0) ADD_FAILURE() << "cannot fork";
  }
  ~LaterProcess() {
    for (int fd : {m_go[0], m_go[1], m_done[0], m_done[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (m_child > 0) {
      kill(m_child, SIGKILL);
      waitpid(m_child, nullptr, 0);
    }
  }
  LaterProcess(const LaterProcess&) = delete;
  LaterProcess& operator=(const LaterProcess&) = delete;

  // Has the child work, waits for it to end; whether the work succeeded.
  bool Go() {
    if (m_child <= 0 || write(m_go[1], "g", 1) != 1) return false;
    char ok = 0;
    const bool heard = read(m_done[0], &ok, 1) == 1;
    waitpid(m_child, nullptr, 0);
    m_child = -1;
    return heard && ok == 'y';
  }

 private:
  int m_go[2] = {-1, -1};
  int m_done[2] = {-1, -1};
  pid_t m_child = -1;
};

using ReadPageRecordsFn = uint16_t (*)(SRVPAGE*, uint32_t, uint32_t, int32_t,
                                       uint16_t (*)(intptr_t, const tagCRPID*, const void*,
                                                    uint32_t),
                                       intptr_t, uint32_t*, char*);

// The texts of the records a page reads, joined.
struct Texts {
  std::string all;
  static uint16_t Proc(intptr_t data, const tagCRPID*, const void* bytes, uint32_t count) {
    reinterpret_cast<Texts*>(data)->all.append(static_cast<const char*>(bytes), count);
    reinterpret_cast<Texts*>(data)->all += '|';
    return 0;
  }
  bool Has(const std::string& text) const { return all.find(text) != std::string::npos; }
};

class HostShadowEdits : public hosttest::ServerHost {
 protected:
  HostShadowEdits() : ServerHost("arbor-shadowedits", "PARENT.CRP") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    const std::string module = m_dir + "/test_server_reconcile.so";
    fs::copy_file(arbortest::BinDir() + "/test_server_reconcile.so", module);
    WriteOption(3, kModules, kModuleCode, module.c_str());
    m_module = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    calls = reinterpret_cast<const char* (*)()>(dlsym(m_module, "TestRec_Calls"));
    clearCalls = reinterpret_cast<void (*)()>(dlsym(m_module, "TestRec_Clear"));
    ASSERT_TRUE(calls && clearCalls);
    clearCalls();
    reconcile = Sym<PFN_SRV_RECONCILESHADOW>("SRV_RECONCILESHADOW");
    createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    openRecord = Sym<PFN_SRV_OPENRECORD>("SRV_OPENRECORD");
    writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    getInfo = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
    getOptions = Sym<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
    removeItem = Sym<PFN_SRV_REMOVEITEM>("SRV_REMOVEITEM");
    readStyleName = Sym<PFN_SRV_READSTYLENAME>("SRV_READSTYLENAME");
    readParaStyleName = Sym<PFN_SRV_READPARASTYLENAME>("SRV_READPARASTYLENAME");
    addLevel = Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
    readLevelName = Sym<PFN_SRV_READLEVELNAME>("SRV_READLEVELNAME");
    addField = Sym<PFN_SRV_ADDFIELD>("SRV_ADDFIELD");
    readFieldName = Sym<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
    getItemId = Sym<PFN_SRV_GETITEMID>("SRV_GETITEMID");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    getCount = Sym<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
    readPage = Sym<ReadPageRecordsFn>("SRV_READPAGERECORDS");
  }
  void TearDown() override {
    ServerHost::TearDown();
    DeleteOption(3, kModules, kModuleCode);
    if (m_module) dlclose(m_module);
  }

  SRVCRP* Open(const std::string& path, uint16_t access, SRVSESSION* in = nullptr) {
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = access;
    SRVCRP* c = nullptr;
    uint32_t rights = 0, revision = 0;
    EXPECT_EQ(
        open(in ? in : session, path.c_str(), &o, 0, nullptr, 0, &rights, &c, &revision, error), 0)
        << error;
    return c;
  }
  uint16_t Commit(SRVCRP* c) {
    uint32_t revision = 0;
    return commit(c, nullptr, 0, &revision, error);
  }
  // The record `id` rewritten in the shadow at `shadowPath` to
  // `shadowWords`, then in the parent to "the parent's words", each
  // committed and closed: it needs merging.
  void RewriteOnBothSides(const std::string& shadowPath, const tagCRPID& id,
                          const std::string& shadowWords) {
    SRVCRP* shadow = Open(shadowPath, SRV_OPEN_WRITE);
    Rewrite(shadow, id, shadowWords);
    ASSERT_EQ(Commit(shadow), 0) << error;
    close(shadow);
    SRVCRP* parent = Open(Path(), SRV_OPEN_WRITE);
    Rewrite(parent, id, "the parent's words");
    ASSERT_EQ(Commit(parent), 0) << error;
    close(parent);
  }
  tagCRPID AddRecord(SRVCRP* c, const std::string& text, tagCRPID* level = nullptr) {
    SRVRECORD* record = nullptr;
    uint32_t position = 0, revision = 0;
    EXPECT_EQ(createRecord(c, nullptr, nullptr, nullptr, &position, &record, &revision, error), 0)
        << error;
    EXPECT_EQ(
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
        << error;
    tagCRPID id{};
    closeRecord(record, level, &id);
    return id;
  }
  // Whether `c` has a definition of the item type called `name`.
  bool HasItem(SRVCRP* c, uint16_t type, const char* name) {
    hosttest::LevelFormat f("Courier New");
    uint16_t depth = 0, fieldType = 0, flags = 0, attribute = 0;
    uint32_t revision = 0;
    tagCRPID id{};
    char ignored[SRV_ERRORBUFFER_SIZE];
    switch (type) {
      case SRV_ITEMTYPE_HIGHLIGHTER:
      case SRV_ITEMTYPE_CHARSTYLE:
      case SRV_ITEMTYPE_OTHERSTYLE:
        return readStyleName(c, type, name, &id, &f.chara, &revision, ignored) == 0;
      case SRV_ITEMTYPE_PARASTYLE:
        return readParaStyleName(c, name, &id, &f.style, &f.para, &f.chara, &revision, ignored) ==
               0;
      case SRV_ITEMTYPE_LEVEL:
        return readLevelName(c, name, &id, &depth, &f.style, &f.para, &f.chara, &revision,
                             ignored) == 0;
      case SRV_ITEMTYPE_FIELD:
        return readFieldName(c, name, &id, &fieldType, &flags, nullptr, &attribute, &revision,
                             ignored) == 0;
      default:
        return getItemId(c, type, name, &id, &revision, ignored) == 0;
    }
  }
  uint16_t Remove(SRVCRP* c, uint16_t type, const char* name) {
    tagCRPID id{};
    uint32_t revision = 0;
    error[0] = 0;
    return removeItem(c, type, name, &id, &revision, error);
  }
  uint16_t Confirm(SRVCRP* c) {
    uint32_t revision = 0;
    error[0] = 0;
    return confirm(c, 0, nullptr, 0, &revision, error);
  }
  uint16_t Reconcile(SRVCRP* c, uint16_t options, uint32_t data = 0) {
    uint32_t revision = 0;
    error[0] = 0;
    return reconcile(c, options, data, nullptr, 0, &revision, error);
  }
  uint16_t Access(SRVCRP* c) {
    tagCRPOPENOPTIONSA o{};
    uint32_t revision = 0;
    EXPECT_EQ(getOptions(c, nullptr, &o, &revision, error), 0) << error;
    return o.access;
  }
  uint16_t ReconcileNeeded(SRVCRP* c) {
    tagSRVINFO info{};
    uint32_t revision = 0;
    EXPECT_EQ(getInfo(c, &info, &revision, error), 0) << error;
    return info.reconcileNeeded;
  }
  // The records a page of `description` lists.
  uint32_t Count(SRVCRP* c, const char* description) {
    SRVBINDER* binder = nullptr;
    SRVPAGE* page = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(createBinder(c, "", 1, &description, nullptr, 0, &page, &binder, &revision, error), 0)
        << error;
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
    destroyBinder(binder);
    return counts.viewRecords;
  }
  Texts Read(SRVCRP* c) {
    const char* description = "[include: [universe][fulltext]]";
    SRVBINDER* binder = nullptr;
    SRVPAGE* page = nullptr;
    uint32_t revision = 0;
    Texts texts;
    EXPECT_EQ(createBinder(c, "", 1, &description, nullptr, 0, &page, &binder, &revision, error), 0)
        << error;
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
    if (counts.viewRecords) {
      EXPECT_EQ(readPage(page, 0, counts.viewRecords, 0, &Texts::Proc,
                         reinterpret_cast<intptr_t>(&texts), &revision, error),
                0)
          << error;
    }
    destroyBinder(binder);
    return texts;
  }
  bool ErrorHas(const char* text) const { return std::strstr(error, text) != nullptr; }

  void* m_module = nullptr;
  const char* (*calls)() = nullptr;
  void (*clearCalls)() = nullptr;
  PFN_SRV_RECONCILESHADOW reconcile = nullptr;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_OPENRECORD openRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_GETINFO getInfo = nullptr;
  PFN_SRV_GETOPTIONS getOptions = nullptr;
  PFN_SRV_CONFIRM confirm = nullptr;
  PFN_SRV_REMOVEITEM removeItem = nullptr;
  PFN_SRV_READSTYLENAME readStyleName = nullptr;
  PFN_SRV_READPARASTYLENAME readParaStyleName = nullptr;
  PFN_SRV_ADDLEVEL addLevel = nullptr;
  PFN_SRV_READLEVELNAME readLevelName = nullptr;
  PFN_SRV_ADDFIELD addField = nullptr;
  PFN_SRV_READFIELDNAME readFieldName = nullptr;
  PFN_SRV_GETITEMID getItemId = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  ReadPageRecordsFn readPage = nullptr;
};

constexpr uint16_t kRemovable[] = {
    SRV_ITEMTYPE_HIGHLIGHTER, SRV_ITEMTYPE_CHARSTYLE,   SRV_ITEMTYPE_OTHERSTYLE,
    SRV_ITEMTYPE_PARASTYLE,   SRV_ITEMTYPE_FIELD,       SRV_ITEMTYPE_GROUP,
    SRV_ITEMTYPE_BOOKMARK,    SRV_ITEMTYPE_DESTINATION,
};

// A shadow removes definitions it has from its parent (fields, field-like
// definitions, styles and paragraph styles kept as resources): its file
// then holds entries that hide the parent's. Those are sound: a full
// confirm passes before and after a reconcile, and what was removed stays
// removed in the shadow and present in the parent. A level of a shadow is
// not the shadow's to remove; the refusal changes nothing either.
TEST_F(HostShadowEdits, DefinitionsAShadowRemovedConfirmBeforeAndAfterReconciling) {
  for (uint16_t type : kRemovable) AddItem(corpus, type, "Gone");
  for (uint16_t type : kRemovable) AddItem(corpus, type, "Kept");
  tagCRPID chapter = AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Chapter");
  AddRecord(corpus, "\x07One\x07", &chapter);
  const std::string shadowPath = MakeShadow();

  SRVCRP* shadow = Open(shadowPath, SRV_OPEN_WRITE);
  for (uint16_t type : kRemovable) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Remove(shadow, type, "Gone"), 0) << error;
  }
  EXPECT_EQ(Remove(shadow, SRV_ITEMTYPE_LEVEL, "Chapter"), 1);
  EXPECT_TRUE(ErrorHas("Changing levels cannot be done in a replica corpus")) << error;
  ASSERT_EQ(Commit(shadow), 0) << error;
  close(shadow);

  // The parent changes too, so that there is something to reconcile.
  SRVCRP* parent = Open(Path(), SRV_OPEN_WRITE);
  AddRecord(parent, "added by the parent");
  AddItem(parent, SRV_ITEMTYPE_FIELD, "Later");
  ASSERT_EQ(Commit(parent), 0) << error;
  close(parent);

  shadow = Open(shadowPath, 0);
  EXPECT_EQ(Confirm(shadow), 0) << error;
  ASSERT_EQ(Reconcile(shadow, 1), 0) << error;
  ASSERT_EQ(Commit(shadow), 0) << error;
  close(shadow);

  shadow = Open(shadowPath, 0);
  EXPECT_EQ(ReconcileNeeded(shadow), 0);
  EXPECT_EQ(Confirm(shadow), 0) << error;
  for (uint16_t type : kRemovable) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(HasItem(shadow, type, "Gone"));
    EXPECT_TRUE(HasItem(shadow, type, "Kept"));
  }
  EXPECT_TRUE(HasItem(shadow, SRV_ITEMTYPE_LEVEL, "Chapter"));
  EXPECT_TRUE(HasItem(shadow, SRV_ITEMTYPE_FIELD, "Later"));
  EXPECT_TRUE(Read(shadow).Has("added by the parent"));
  close(shadow);

  parent = Open(Path(), 0);
  for (uint16_t type : kRemovable) EXPECT_TRUE(HasItem(parent, type, "Gone")) << type;
  EXPECT_EQ(Confirm(parent), 0) << error;
  close(parent);
}

// A corpus that is no shadow keeps removal entries of what it removed too:
// definitions and a level removed and committed leave it confirming clean,
// while what stays keeps its containers.
TEST_F(HostShadowEdits, DefinitionsRemovedFromAPlainCorpusConfirm) {
  for (uint16_t type : kRemovable) AddItem(corpus, type, "Gone");
  for (uint16_t type : kRemovable) AddItem(corpus, type, "Kept");
  tagCRPID chapter = AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Chapter");
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Unused");
  AddRecord(corpus, "\x07One\x07", &chapter);
  ASSERT_EQ(Commit(corpus), 0) << error;
  for (uint16_t type : kRemovable) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Remove(corpus, type, "Gone"), 0) << error;
  }
  ASSERT_EQ(Remove(corpus, SRV_ITEMTYPE_LEVEL, "Unused"), 0) << error;
  ASSERT_EQ(Commit(corpus), 0) << error;
  close(corpus);
  corpus = nullptr;

  SRVCRP* plain = Open(Path(), 0);
  EXPECT_EQ(Confirm(plain), 0) << error;
  for (uint16_t type : kRemovable) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(HasItem(plain, type, "Gone"));
    EXPECT_TRUE(HasItem(plain, type, "Kept"));
  }
  EXPECT_FALSE(HasItem(plain, SRV_ITEMTYPE_LEVEL, "Unused"));
  EXPECT_TRUE(HasItem(plain, SRV_ITEMTYPE_LEVEL, "Chapter"));
  close(plain);
}

// A shadow just made holds little of its own: no records (so no universe
// of records either), and the definitions it writes when it is made keep
// their containers in the parent's file. It confirms, as does its parent.
TEST_F(HostShadowEdits, AShadowJustMadeConfirms) {
  for (uint16_t type : kRemovable) AddItem(corpus, type, "Kept");
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Chapter");
  const std::string shadowPath = MakeShadow();
  SRVCRP* shadow = Open(shadowPath, 0);
  EXPECT_EQ(Confirm(shadow), 0) << error;
  close(shadow);
  SRVCRP* parent = Open(Path(), 0);
  EXPECT_EQ(Confirm(parent), 0) << error;
  close(parent);
}

// Removing a level needs the corpus for this user alone: a corpus opened
// read only asks for exclusive access first. While another user has it
// open for writing (another session of this process, or another process)
// that cannot be had: the removal fails with 1/4213 at its own place and
// nothing changes, the level and the handle's read-only access included.
// Once the other user is gone, the same handle removes the level.
TEST_F(HostShadowEdits, ALevelIsNotRemovedWhileAnotherUserHasTheCorpusOpen) {
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Chapter");
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Section");
  ASSERT_EQ(Commit(corpus), 0) << error;
  close(corpus);
  corpus = nullptr;
  SRVSESSION* second = nullptr;
  ASSERT_EQ(createSession(0, nullptr, 0, &second, error), 0) << error;

  SRVCRP* mine = nullptr;
  const auto refused = [&](const char* who) {
    SCOPED_TRACE(who);
    ASSERT_EQ(Access(mine), 1);
    EXPECT_EQ(Remove(mine, SRV_ITEMTYPE_LEVEL, "Chapter"), 1);
    EXPECT_TRUE(ErrorHas("Exclusive access to the corpus")) << error;
    EXPECT_TRUE(ErrorHas("PARENT.CRP")) << error;
    EXPECT_TRUE(ErrorHas("(62,1)")) << error;
    EXPECT_EQ(Access(mine), 1);
    EXPECT_TRUE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Chapter"));
  };

  // Another process (made while this one has nothing of the corpus open,
  // so that it has a view of the file of its own).
  {
    arbortest::ChildHolding child([&] {
      SRVCRP* held = nullptr;
      tagCRPOPENOPTIONSA o{};
      o.size = sizeof o;
      o.access = SRV_OPEN_WRITE;
      uint32_t rights = 0, revision = 0;
      char childError[SRV_ERRORBUFFER_SIZE];
      return open(second, Path().c_str(), &o, 0, nullptr, 0, &rights, &held, &revision,
                  childError) == 0;
    });
    ASSERT_TRUE(child.Took());
    mine = Open(Path(), 0);
    refused("another process");
  }

  // Another session of this process.
  SRVCRP* other = Open(Path(), SRV_OPEN_WRITE, second);
  ASSERT_NE(other, nullptr);
  refused("a second session");
  // The other user still writes, and what it commits is there.
  AddRecord(other, "written by the other user");
  ASSERT_EQ(Commit(other), 0) << error;
  EXPECT_TRUE(HasItem(other, SRV_ITEMTYPE_LEVEL, "Chapter"));
  close(other);
  destroySession(second);

  ASSERT_EQ(Remove(mine, SRV_ITEMTYPE_LEVEL, "Chapter"), 0) << error;
  EXPECT_EQ(Access(mine), SRV_OPEN_EXCLUSIVE);
  ASSERT_EQ(Commit(mine), 0) << error;
  close(mine);
  mine = Open(Path(), 0);
  EXPECT_FALSE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Chapter"));
  EXPECT_TRUE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Section"));
  EXPECT_TRUE(Read(mine).Has("written by the other user"));
  EXPECT_EQ(Confirm(mine), 0) << error;
  close(mine);
}

// A corpus opened read only, its levels and records read, and another
// process adds a field and a record and commits. Removing a level then
// takes exclusive access from the file as it is: the level goes, and what
// the other process added stays.
TEST_F(HostShadowEdits, ALevelRemovedByAStaleHandleKeepsWhatAnotherProcessAdded) {
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Chapter");
  AddItem(corpus, SRV_ITEMTYPE_LEVEL, "Section");
  AddRecord(corpus, "first");
  ASSERT_EQ(Commit(corpus), 0) << error;
  close(corpus);
  corpus = nullptr;
  LaterProcess other([this] {
    SRVCRP* c = nullptr;
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = SRV_OPEN_WRITE;
    uint32_t rights = 0, revision = 0;
    if (open(session, Path().c_str(), &o, 0, nullptr, 0, &rights, &c, &revision, error) != 0) {
      return false;
    }
    AddItem(c, SRV_ITEMTYPE_FIELD, "Topic");
    AddRecord(c, "added by the other process");
    const bool ok = Commit(c) == 0;
    close(c);
    return ok;
  });

  SRVCRP* mine = Open(Path(), 0);
  EXPECT_TRUE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Section"));
  EXPECT_FALSE(HasItem(mine, SRV_ITEMTYPE_FIELD, "Topic"));
  EXPECT_TRUE(Read(mine).Has("first"));
  ASSERT_TRUE(other.Go());

  ASSERT_EQ(Remove(mine, SRV_ITEMTYPE_LEVEL, "Section"), 0) << error;
  ASSERT_EQ(Commit(mine), 0) << error;
  close(mine);
  mine = Open(Path(), 0);
  EXPECT_FALSE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Section"));
  EXPECT_TRUE(HasItem(mine, SRV_ITEMTYPE_LEVEL, "Chapter"));
  EXPECT_TRUE(HasItem(mine, SRV_ITEMTYPE_FIELD, "Topic"));
  const Texts seen = Read(mine);
  EXPECT_TRUE(seen.Has("first")) << seen.all;
  EXPECT_TRUE(seen.Has("added by the other process")) << seen.all;
  EXPECT_EQ(Confirm(mine), 0) << error;
  close(mine);
}

// A reconcile that fails (here the module fails its merge) takes nothing
// of its run with it: not the exclusive access it took for the run either,
// so that the same handle, still opened read only, may try again, and the
// second run reconciles. Once committed, the handle is read only again and
// reconciles the parent's next change too.
TEST_F(HostShadowEdits, AFailedReconcileMayBeTriedAgainOnTheSameHandle) {
  const tagCRPID both = AddRecord(corpus, "base");
  const std::string shadowPath = MakeShadow();
  ASSERT_NO_FATAL_FAILURE(RewriteOnBothSides(shadowPath, both, "the shadow's words"));

  SRVCRP* shadow = Open(shadowPath, 0);
  ASSERT_EQ(Access(shadow), 1);
  EXPECT_EQ(Reconcile(shadow, 1, 0x0001), 1);
  EXPECT_TRUE(ErrorHas("told to fail")) << error;
  EXPECT_EQ(Access(shadow), 1);
  EXPECT_EQ(ReconcileNeeded(shadow), 1);
  EXPECT_EQ(Count(shadow, "[include: [reconcileneeded]]"), 0u);
  // Another user may have the shadow meanwhile: nothing of it is held.
  SRVCRP* other = Open(shadowPath, SRV_OPEN_WRITE);
  ASSERT_NE(other, nullptr);
  close(other);

  clearCalls();
  ASSERT_EQ(Reconcile(shadow, 1), 0) << error;
  EXPECT_EQ(calls(), std::string("init 1 0 4096\ntext 1 0\nmerge 1 0\nterminate table\n"));
  EXPECT_EQ(ReconcileNeeded(shadow), 0);
  EXPECT_EQ(Count(shadow, "[include: [reconciled]]"), 1u);
  // Until it is committed the run's work stays apart from the file: a
  // second run is refused.
  EXPECT_EQ(Reconcile(shadow, 1), 1);
  EXPECT_TRUE(ErrorHas("is in use")) << error;
  ASSERT_EQ(Commit(shadow), 0) << error;
  EXPECT_EQ(Access(shadow), 1);

  SRVCRP* parent = Open(Path(), SRV_OPEN_WRITE);
  Rewrite(parent, both, "the parent's second words");
  ASSERT_EQ(Commit(parent), 0) << error;
  close(parent);
  ASSERT_EQ(Reconcile(shadow, 1), 0) << error;
  ASSERT_EQ(Commit(shadow), 0) << error;
  EXPECT_TRUE(Read(shadow).Has("the shadow's words"));
  EXPECT_EQ(Confirm(shadow), 0) << error;
  close(shadow);
}

// A handle opened read only has read the shadow's pages when another user
// changes the shadow and commits: another session of this process, or
// another process, whose commit this handle hears nothing of. Reconciling
// then works from the shadow as it is on disk, not as the handle read it:
// the record the other user rewrote is merged with the parent's change as
// the other user left it, the record it added is kept, and the commit
// loses nothing of either.
class HostStaleShadow : public HostShadowEdits {
 protected:
  // What the other user does: `both` rewritten, a record added, committed.
  uint16_t OtherUserEdits(SRVSESSION* in, const std::string& path, const tagCRPID& both) {
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = SRV_OPEN_WRITE;
    SRVCRP* c = nullptr;
    uint32_t rights = 0, revision = 0, position = 0;
    char text[SRV_ERRORBUFFER_SIZE];
    uint16_t rc = open(in, path.c_str(), &o, 0, nullptr, 0, &rights, &c, &revision, text);
    if (rc) return rc;
    const std::string words = "the other user's words", added = "added by the other user";
    SRVRECORD* record = nullptr;
    rc = openRecord(c, nullptr, &both, &record, &revision, text);
    if (!rc) rc = writeRecord(record, words.data(), uint32_t(words.size()), &revision, text);
    if (record) closeRecord(record, nullptr, nullptr);
    record = nullptr;
    if (!rc) rc = createRecord(c, nullptr, nullptr, nullptr, &position, &record, &revision, text);
    if (!rc) rc = writeRecord(record, added.data(), uint32_t(added.size()), &revision, text);
    if (record) closeRecord(record, nullptr, nullptr);
    if (!rc) rc = commit(c, nullptr, 0, &revision, text);
    close(c);
    return rc;
  }

  // The scenario. `edit` has the other user make its change; `before` runs
  // once the shadow and the parent have changed the record, before the
  // handle opens the shadow.
  using Step = std::function<void(const std::string& shadowPath, const tagCRPID& both)>;
  void Run(const Step& edit, const Step& before = nullptr) {
    const tagCRPID both = AddRecord(corpus, "base");
    AddRecord(corpus, "untouched");
    const std::string shadowPath = MakeShadow();
    // Both sides change the record, the shadow first: it needs merging.
    ASSERT_NO_FATAL_FAILURE(RewriteOnBothSides(shadowPath, both, "the shadow's first words"));
    if (before) before(shadowPath, both);

    SRVCRP* stale = Open(shadowPath, 0);
    // What the handle reads now is what it has cached.
    EXPECT_EQ(ReconcileNeeded(stale), 1);
    EXPECT_TRUE(Read(stale).Has("the shadow's first words"));
    EXPECT_EQ(Count(stale, "[include: [universe]]"), 2u);
    // The record looked up by its id too: both its trees have been read.
    {
      auto findRecord = Sym<PFN_SRV_FINDRECORDBYID>("SRV_FINDRECORDBYID");
      const char* description = "[include: [universe]]";
      SRVBINDER* binder = nullptr;
      SRVPAGE* page = nullptr;
      uint32_t revision = 0, position = 0;
      int16_t found = 0;
      ASSERT_EQ(
          createBinder(stale, "", 1, &description, nullptr, 0, &page, &binder, &revision, error), 0)
          << error;
      EXPECT_EQ(findRecord(page, &both, &position, &found, &revision, error), 0) << error;
      destroyBinder(binder);
    }

    edit(shadowPath, both);

    clearCalls();
    ASSERT_EQ(Reconcile(stale, 1), 0) << error;
    EXPECT_NE(std::string(calls()).find("text 1 0\nmerge 1 0\n"), std::string::npos) << calls();
    EXPECT_EQ(Count(stale, "[include: [reconciled]]"), 1u);
    ASSERT_EQ(Commit(stale), 0) << error;
    close(stale);

    // The merge took the shadow's text as the other user left it.
    SRVCRP* shadow = Open(shadowPath, 0);
    const Texts seen = Read(shadow);
    EXPECT_TRUE(seen.Has("the other user's words")) << seen.all;
    EXPECT_TRUE(seen.Has("added by the other user")) << seen.all;
    EXPECT_TRUE(seen.Has("untouched")) << seen.all;
    EXPECT_FALSE(seen.Has("first words")) << seen.all;
    EXPECT_EQ(Count(shadow, "[include: [universe]]"), 3u);
    EXPECT_EQ(ReconcileNeeded(shadow), 0);
    EXPECT_EQ(Confirm(shadow), 0) << error;
    close(shadow);
  }
};

// Merging one record through a page, on a handle that has only read since
// another process rewrote that record in the shadow: the change on disk is
// reported (code 7, nothing runs again) and nothing is merged; once the
// handle is refreshed the merge takes the record's text as the other
// process left it.
TEST_F(HostStaleShadow, AMergeThroughAPageReportsTheChangeOnDisk) {
  const tagCRPID both = AddRecord(corpus, "base");
  const std::string shadowPath = MakeShadow();
  ASSERT_NO_FATAL_FAILURE(RewriteOnBothSides(shadowPath, both, "the shadow's first words"));
  // The items reconciled and committed: the record waits for its merge.
  SRVCRP* shadow = Open(shadowPath, 0);
  ASSERT_EQ(Reconcile(shadow, 0), 0) << error;
  ASSERT_EQ(Commit(shadow), 0) << error;
  close(shadow);
  LaterProcess other(
      [this, shadowPath, both] { return OtherUserEdits(session, shadowPath, both) == 0; });

  SRVCRP* stale = Open(shadowPath, 0);
  EXPECT_TRUE(Read(stale).Has("the shadow's first words"));
  const char* description = "[include: [reconcileneeded]]";
  SRVBINDER* binder = nullptr;
  SRVPAGE* page = nullptr;
  uint32_t revision = 0;
  ASSERT_EQ(createBinder(stale, "", 1, &description, nullptr, 0, &page, &binder, &revision, error),
            0)
      << error;
  SRVCOUNTS counts{};
  counts.size = sizeof counts;
  ASSERT_EQ(getCount(page, &counts, &revision, error), 0) << error;
  ASSERT_EQ(counts.viewRecords, 1u);
  ASSERT_TRUE(other.Go());

  auto reconcileRecord = Sym<PFN_SRV_RECONCILERECORD>("SRV_RECONCILERECORD");
  clearCalls();
  EXPECT_EQ(reconcileRecord(page, 1, 0, 0, 0, 0, 0, &revision, error), SRV_ERR_CHANGED) << error;
  EXPECT_TRUE(ErrorHas("changed on disk")) << error;
  EXPECT_EQ(std::string(calls()), "");
  EXPECT_EQ(Access(stale), 1);
  // Refreshed, the handle reads on from the file as it is.
  auto refresh = Sym<PFN_SRV_REFRESHCORPUS>("SRV_REFRESHCORPUS");
  ASSERT_EQ(refresh(stale, &revision, error), 0) << error;
  ASSERT_EQ(reconcileRecord(page, 1, 0, 0, 0, 0, 0, &revision, error), 0) << error;
  EXPECT_EQ(std::string(calls()), "init 1 0 4096\ntext 1 0\nmerge 1 0\nterminate table\n");
  destroyBinder(binder);
  ASSERT_EQ(Commit(stale), 0) << error;
  close(stale);

  shadow = Open(shadowPath, 0);
  const Texts seen = Read(shadow);
  EXPECT_TRUE(seen.Has("the other user's words")) << seen.all;
  EXPECT_TRUE(seen.Has("added by the other user")) << seen.all;
  EXPECT_FALSE(seen.Has("first words")) << seen.all;
  EXPECT_EQ(Confirm(shadow), 0) << error;
  close(shadow);
}

TEST_F(HostStaleShadow, AnotherSessionCommitted) {
  Run([&](const std::string& shadowPath, const tagCRPID& both) {
    SRVSESSION* second = nullptr;
    ASSERT_EQ(createSession(0, nullptr, 0, &second, error), 0) << error;
    EXPECT_EQ(OtherUserEdits(second, shadowPath, both), 0);
    destroySession(second);
  });
}

TEST_F(HostStaleShadow, AnotherProcessCommitted) {
  std::unique_ptr<LaterProcess> other;
  Run([&](const std::string&, const tagCRPID&) { EXPECT_TRUE(other->Go()); },
      [&](const std::string& shadowPath, const tagCRPID& both) {
        other = std::make_unique<LaterProcess>(
            [this, shadowPath, both] { return OtherUserEdits(session, shadowPath, both) == 0; });
      });
}

}  // namespace
