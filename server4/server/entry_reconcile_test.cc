// Reconciling a shadow corpus as a host does it: the refusals, what the
// reconcile module hears, the reconcile sets pages show, and a shadow
// changed beside its parent, reconciled, committed and checked. The test
// reconcile module takes the shadow's text and records its calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"
#include "shared/options.h"

namespace {

namespace fs = std::filesystem;

constexpr char kModules[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";
constexpr const char* kCodes[] = {"ENU"};

// The text of each record a page reads, in the page's order.
using Texts = hosttest::Streams;

class HostReconcile : public hosttest::ServerHost {
 protected:
  HostReconcile() : ServerHost("arbor-reconcile", "PARENT.CRP") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    const std::string module = m_dir + "/test_server_reconcile.so";
    fs::copy_file(arbortest::BinDir() + "/test_server_reconcile.so", module);
    // Under the code of the locale of the English module's corpora.
    for (const char* code : kCodes) WriteOption(3, kModules, code, module.c_str());
    m_module = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    calls = reinterpret_cast<const char* (*)()>(dlsym(m_module, "TestRec_Calls"));
    clearCalls = reinterpret_cast<void (*)()>(dlsym(m_module, "TestRec_Clear"));
    ASSERT_TRUE(calls && clearCalls);
    clearCalls();
    reconcile = Sym<PFN_SRV_RECONCILESHADOW>("SRV_RECONCILESHADOW");
    reconcileRecord = Sym<PFN_SRV_RECONCILERECORD>("SRV_RECONCILERECORD");
    readFieldName = Sym<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
    getInfo = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
  }
  void TearDown() override {
    for (SRVBINDER* b : m_binders) destroyBinder(b);
    ServerHost::TearDown();
    for (const char* code : kCodes) DeleteOption(3, kModules, code);
    if (m_module) dlclose(m_module);
  }

  std::string Calls() { return calls(); }

  // Opens the corpus at `path` for writing, writes `text` over the
  // record's, commits and closes it.
  void Edit(const std::string& path, const tagCRPID& id, const std::string& text) {
    SRVCRP* c = OpenCorpus(path, SRV_OPEN_WRITE);
    ASSERT_NE(c, nullptr);
    Rewrite(c, id, text);
    Commit(c);
    close(c);
  }
  void Destroy(SRVCRP* c, const tagCRPID& id) {
    uint32_t revision = 0;
    ASSERT_EQ(destroyRecord(c, nullptr, &id, &revision, error), 0) << error;
  }
  bool HasField(SRVCRP* c, const char* name) {
    tagCRPID id{};
    uint32_t revision = 0;
    return readFieldName(c, name, &id, nullptr, nullptr, nullptr, nullptr, &revision, error) == 0;
  }
  uint16_t Reconcile(SRVCRP* c, uint16_t options, uint32_t data = 0) {
    uint32_t revision = 0;
    return reconcile(c, options, data, nullptr, 0, &revision, error);
  }
  SRVPAGE* Page(SRVCRP* c, const char* description) {
    std::vector<SRVPAGE*> pages;
    m_binders.push_back(CreateBinder(c, "", {description}, &pages));
    return pages[0];
  }
  void DropBinders() {
    for (SRVBINDER* b : m_binders) destroyBinder(b);
    m_binders.clear();
  }
  Texts Read(SRVCRP* c) {
    SRVPAGE* page = Page(c, "[include: [universe][fulltext]]");
    const uint32_t n = Counts(page).viewRecords;
    return n ? ReadPage(page, 0, n) : Texts{};
  }

  void* m_module = nullptr;
  const char* (*calls)() = nullptr;
  void (*clearCalls)() = nullptr;
  std::vector<SRVBINDER*> m_binders;
  PFN_SRV_RECONCILESHADOW reconcile = nullptr;
  PFN_SRV_RECONCILERECORD reconcileRecord = nullptr;
  PFN_SRV_READFIELDNAME readFieldName = nullptr;
  PFN_SRV_GETINFO getInfo = nullptr;
  PFN_SRV_CONFIRM confirm = nullptr;
};

// What is refused before anything is reconciled: a corpus that is no shadow
// (after the module's start, which is then ended; a record of it is refused
// before the module hears anything), a corpus whose edits are kept apart
// from its file, and one still being created.
TEST_F(HostReconcile, CorporaThatCannotBeReconciledAreRefused) {
  WriteRecord(corpus, "kept");
  // Being created: the new corpus has not been committed yet.
  EXPECT_EQ(Reconcile(corpus, 1), 1);
  EXPECT_NE(std::strstr(error, "is in use"), nullptr) << error;
  Commit(corpus);
  close(corpus);
  corpus = nullptr;

  struct Case {
    uint16_t access;
    const char* calls;  // what the module heard
    const char* text;   // of the refusal
  } const cases[] = {
      {SRV_OPEN_WRITE, "", "is in use"},
      {0, "init 1 7 4096\nterminate table\n", "not a shadow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    clearCalls();
    SRVCRP* opened = OpenCorpus(Path(), c.access);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Reconcile(opened, 1, 7), 1);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_NE(std::strstr(error, c.text), nullptr) << error;
    // The refusal carries its one meaning.
    EXPECT_EQ(std::strstr(error, "handler"), nullptr) << error;
    // Nothing was stored: there is nothing to commit, and the corpus reads
    // as it did.
    EXPECT_EQ(Read(opened).records.size(), 1u);
    // Nor is one record of it merged: the module is not even started.
    clearCalls();
    SRVPAGE* page = Page(opened, "[include: [universe]]");
    uint32_t revision = 0;
    EXPECT_EQ(reconcileRecord(page, 1, 0, 0, 0, 0, 0, &revision, error), 1);
    EXPECT_EQ(Calls(), "");
    DropBinders();
    close(opened);
  }
}

// Options 0 reconcile the items only: the module is started and ended but
// merges nothing, and the record both sides changed stays marked as needing
// a merge. Merging it through a page moves it to the reconciled set; a
// position at the set's count is refused; writing the record again takes
// it out of the reconciled set.
TEST_F(HostReconcile, MarkedRecordsAreMergedOnRequestAndMoveToTheReconciledSet) {
  const tagCRPID both = WriteRecord(corpus, "both sides change this");
  WriteRecord(corpus, "nobody changes this");
  const std::string shadowPath = MakeShadow();

  Edit(shadowPath, both, "the shadow's words");
  Edit(Path(), both, "the parent's words");

  SRVCRP* shadow = OpenCorpus(shadowPath, 0);
  tagSRVINFO info{};
  uint32_t revision = 0;
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 1);
  // A corpus of the English module: English (United States).
  EXPECT_EQ(uint32_t{info.locale}, 0x0409u);
  ASSERT_EQ(Reconcile(shadow, 0, 3), 0) << error;
  EXPECT_EQ(Calls(), "init 0 3 4096\nterminate table\n");
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 0);

  SRVPAGE* needed = Page(shadow, "[include: [reconcileneeded]]");
  SRVPAGE* reconciled = Page(shadow, "[include: [reconciled]]");
  EXPECT_EQ(Counts(needed).viewRecords, 1u);
  EXPECT_EQ(Counts(reconciled).viewRecords, 0u);

  clearCalls();
  EXPECT_EQ(reconcileRecord(needed, 1, 0, 1, 0, 0, 0, &revision, error), 2);
  EXPECT_EQ(Calls(), "");
  ASSERT_EQ(reconcileRecord(needed, 1, 0, 0, 0, 0, 0, &revision, error), 0) << error;
  EXPECT_EQ(Calls(), "init 1 0 4096\ntext 1 0\nmerge 1 0\nterminate table\n");
  // Pages made now list the sets as they are.
  DropBinders();
  needed = Page(shadow, "[include: [reconcileneeded]]");
  reconciled = Page(shadow, "[include: [reconciled]]");
  EXPECT_EQ(Counts(needed).viewRecords, 0u);
  EXPECT_EQ(Counts(reconciled).viewRecords, 1u);
  EXPECT_EQ(Counts(reconciled).reconciled, 1u);
  EXPECT_EQ(Counts(reconciled).reconcileNeeded, 0u);
  // The merged text is the shadow's, as the module chose.
  const Texts merged = Read(shadow);
  EXPECT_TRUE(merged.Has("the shadow's words")) << ::testing::PrintToString(merged.records);

  // Written again, the record is no longer marked merged.
  Rewrite(shadow, both, "written after the merge");
  DropBinders();
  reconciled = Page(shadow, "[include: [reconciled]]");
  EXPECT_EQ(Counts(reconciled).viewRecords, 0u);
  DropBinders();
  close(shadow);
}

// A module that fails a merge: its code and text come back, and the module
// still hears the end of the run; nothing of the run stays.
TEST_F(HostReconcile, AFailedMergeEndsTheRunAndKeepsNothing) {
  const tagCRPID both = WriteRecord(corpus, "base");
  const std::string shadowPath = MakeShadow();
  Edit(shadowPath, both, "shadow");
  Edit(Path(), both, "parent");

  SRVCRP* shadow = OpenCorpus(shadowPath, 0);
  EXPECT_EQ(Reconcile(shadow, 1, 0x0001), 1);
  EXPECT_NE(std::strstr(error, "told to fail"), nullptr) << error;
  EXPECT_EQ(Calls(), "init 1 1 4096\ntext 1 1\nterminate table\n");
  tagSRVINFO info{};
  uint32_t revision = 0;
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 1);
  SRVPAGE* needed = Page(shadow, "[include: [reconcileneeded]]");
  EXPECT_EQ(Counts(needed).viewRecords, 0u);
  DropBinders();
  close(shadow);
}

// Reconciling needs the shadow for itself: while another user has it open
// the run is refused before the module starts, and the shadow still needs
// reconciling; once alone, it reconciles.
TEST_F(HostReconcile, AShadowOpenElsewhereCannotBeHadForExclusiveUse) {
  const tagCRPID both = WriteRecord(corpus, "base");
  const std::string shadowPath = MakeShadow();
  Edit(Path(), both, "parent");

  SRVCRP* other = OpenCorpus(shadowPath, SRV_OPEN_WRITE);
  SRVCRP* shadow = OpenCorpus(shadowPath, 0);
  clearCalls();
  EXPECT_EQ(Reconcile(shadow, 1), 1);
  EXPECT_NE(std::strstr(error, "cannot be had for exclusive use"), nullptr) << error;
  EXPECT_NE(std::strstr(error, "SHADOW.CRP"), nullptr) << error;
  EXPECT_EQ(Calls(), "");
  tagSRVINFO info{};
  uint32_t revision = 0;
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 1);
  close(other);
  close(shadow);

  shadow = OpenCorpus(shadowPath, 0);
  ASSERT_EQ(Reconcile(shadow, 1), 0) << error;
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 0);
  close(shadow);
}

// A module that writes no text leaves the merged record without one, and
// the record still counts as reconciled; the base text kept for the next
// merge is the parent's text, which a merge that takes the base shows.
TEST_F(HostReconcile, AMergeThatWritesNoTextLeavesTheRecordWithoutText) {
  const tagCRPID both = WriteRecord(corpus, "base words");
  const std::string shadowPath = MakeShadow();
  Edit(shadowPath, both, "the shadow's words");
  Edit(Path(), both, "the parent's words");

  SRVCRP* shadow = OpenCorpus(shadowPath, 0);
  ASSERT_EQ(Reconcile(shadow, 1, 0x0040), 0) << error;
  const Texts none = Read(shadow);
  EXPECT_FALSE(none.Has("words")) << ::testing::PrintToString(none.records);
  DropBinders();
  Commit(shadow);
  close(shadow);
  shadow = OpenCorpus(shadowPath, 0);
  uint32_t revision = 0;
  EXPECT_EQ(confirm(shadow, 0, nullptr, 0, &revision, error), 0) << error;

  SRVPAGE* reconciled = Page(shadow, "[include: [reconciled]]");
  ASSERT_EQ(Counts(reconciled).viewRecords, 1u);
  ASSERT_EQ(reconcileRecord(reconciled, 1, 0x0020, 0, 0, 0, 0, &revision, error), 0) << error;
  DropBinders();
  const Texts based = Read(shadow);
  EXPECT_TRUE(based.Has("the parent's words")) << ::testing::PrintToString(based.records);
  DropBinders();
  close(shadow);
}

// A shadow made from a corpus and changed (records added, rewritten and
// removed, fields added) while its parent changed too, reconciled with
// options 1 and committed: the shadow shows the parent's changes and its
// own, the record both rewrote carries the merged text, the record the
// shadow added where the parent added one moves on, the field whose name
// the parent took too is renamed, and the parent keeps
// what it had (reconciling writes into the shadow only) and confirms.
TEST_F(HostReconcile, AChangedShadowIsReconciledWithItsChangedParent) {
  const tagCRPID first = WriteRecord(corpus, "first record");
  const tagCRPID second = WriteRecord(corpus, "second record", &first);
  const tagCRPID third = WriteRecord(corpus, "third record", &second);
  const std::string shadowPath = MakeShadow();

  SRVCRP* shadow = OpenCorpus(shadowPath, SRV_OPEN_WRITE);
  Rewrite(shadow, second, "second record as the shadow wrote it");
  Destroy(shadow, first);
  WriteRecord(shadow, "added by the shadow", &third);
  AddField("Keywords", 1, 0, shadow);
  AddField("Topics", 1, 0, shadow);
  ASSERT_FALSE(HasFailure());
  uint32_t revision = 0;
  Commit(shadow);
  close(shadow);
  // The shadow's removed record is an entry without text: still sound.
  shadow = OpenCorpus(shadowPath, 0);
  EXPECT_EQ(confirm(shadow, 0, nullptr, 0, &revision, error), 0) << error;
  close(shadow);

  SRVCRP* parent = OpenCorpus(Path(), SRV_OPEN_WRITE);
  Rewrite(parent, second, "second record as the parent wrote it");
  // A field of the name the shadow gave its own: the shadow's is renamed.
  AddField("Topics", 1, 0, parent);
  ASSERT_FALSE(HasFailure());
  // At the end, where the shadow added its own: the shadow's moves on.
  WriteRecord(parent, "added by the parent", &third);
  Commit(parent);
  const Texts parentBefore = Read(parent);
  DropBinders();
  close(parent);

  shadow = OpenCorpus(shadowPath, 0);
  ASSERT_EQ(Reconcile(shadow, 1), 0) << error;
  EXPECT_NE(Calls().find("text 1 0\nmerge 1 0\n"), std::string::npos) << Calls();
  Commit(shadow);
  close(shadow);

  shadow = OpenCorpus(shadowPath, 0);
  tagSRVINFO info{};
  ASSERT_EQ(getInfo(shadow, &info, &revision, error), 0) << error;
  EXPECT_EQ(info.reconcileNeeded, 0);
  const Texts seen = Read(shadow);
  EXPECT_EQ(seen.records.size(), 4u);
  EXPECT_TRUE(seen.Has("second record as the shadow wrote it"));
  EXPECT_TRUE(seen.Has("third record"));
  EXPECT_TRUE(seen.Has("added by the parent"));
  EXPECT_TRUE(seen.Has("added by the shadow"));
  EXPECT_FALSE(seen.Has("first record"));
  EXPECT_TRUE(HasField(shadow, "Keywords"));
  EXPECT_TRUE(HasField(shadow, "Topics"));
  EXPECT_TRUE(HasField(shadow, "Topics conflict 1"));
  SRVPAGE* reconciled = Page(shadow, "[include: [reconciled]]");
  EXPECT_EQ(Counts(reconciled).viewRecords, 1u);
  DropBinders();
  EXPECT_EQ(confirm(shadow, 0, nullptr, 0, &revision, error), 0) << error;
  close(shadow);

  parent = OpenCorpus(Path(), 0);
  const Texts parentAfter = Read(parent);
  EXPECT_EQ(parentAfter.records, parentBefore.records);
  EXPECT_FALSE(HasField(parent, "Keywords"));
  EXPECT_FALSE(HasField(parent, "Topics conflict 1"));
  DropBinders();
  EXPECT_EQ(confirm(parent, 0, nullptr, 0, &revision, error), 0) << error;
  close(parent);
}

}  // namespace
