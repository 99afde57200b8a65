// The reconciliation of a shadow corpus over real files: the flags each
// record of the shadow's file is reconciled with, and the shadow record the
// run rewrites. The test reconcile module (built with the server's test
// libraries) serves the runs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/testing/bindir.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/pageview.h"
#include "server4/corpusfile/uniqueid.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/record.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

constexpr char kModules[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";

using corpus_fuzz::ScopedCorpus;

// The flags each record was reconciled with, by its id.
std::map<std::string, uint32_t> g_flags;

std::string Key(const SCrpID& id) {
  return std::to_string(id.part[0]) + "." + std::to_string(id.part[2]) + "." +
         std::to_string(id.part[3]);
}

int RecordingReconcile(CCorpusItem* self, void* data, uint32_t flags, CCorpusItem* parent) {
  g_flags[Key(static_cast<CBRecord*>(self)->m_id)] = flags;
  return CCorpusReconcile::RecordReconcile(self, data, flags, parent);
}

class ShadowReconcile : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    WriteOption(3, kModules, "ENU", (arbortest::BinDir() + "/test_server_reconcile.so").c_str());
    g_flags.clear();
  }
  void TearDown() override {
    CBRecord::SetReconcileOp(&CCorpusReconcile::RecordReconcile);
    DeleteOption(3, kModules, "ENU");
    CorpusTest::TearDown();
  }

  static SCrpID Add(CCorpus* corpus, const tagCRPID* place, const std::string& text) {
    CRecord record(corpus, nullptr, nullptr);
    corpus->Records()._RecordNew(record.m_Item, place, nullptr);
    record.Write(text.data(), static_cast<uint32_t>(text.size()));
    SCrpID id;
    corpus->Records()._RecordClose(record.m_Item, nullptr, &id);
    return id;
  }
  static void Rewrite(CCorpus* corpus, const SCrpID& id, const std::string& text) {
    CRecord record(corpus, nullptr, nullptr);
    corpus->Records()._RecordOpen(record.m_Item, &id);
    record.Write(text.data(), static_cast<uint32_t>(text.size()));
    corpus->Records()._RecordClose(record.m_Item, nullptr, nullptr);
  }
  static void Delete(CCorpus* corpus, const SCrpID& id) {
    CACurrentCorpusItems current(corpus->GetItems());
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = id;
    ASSERT_TRUE(item.Retrieve(0));
    corpus->Records()._RecordDelete(item);
  }
  static void OpenFor(ScopedCorpus& corpus, const std::string& path, uint16_t access) {
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = access;
    corpus->Open(path.c_str(), &o, nullptr, 0);
  }
};

// A record the shadow rewrote that the parent keeps at the same position
// (0x01), one made in the shadow (0x10), one made and then removed in the
// shadow (0x20 alone, still handed to the record), one the shadow removed
// that the parent keeps (0x21); records the shadow never wrote are not
// visited. The shadow record takes the parent's version, path and title
// and keeps the parent's replica id; the parent's version is in the shadow
// record from then on, so the shadow no longer needs reconciling.
TEST_F(ShadowReconcile, RecordsAreReconciledWithTheirFlagsAndTheShadowRecordIsRewritten) {
  const std::string parentPath = Path("PARENT.CRP");
  const std::string shadowPath = Path("SHADOW.CRP");
  SCrpID kept, removed, untouched;
  {
    ScopedCorpus parent;
    parent->Create(parentPath.c_str(), nullptr, nullptr);
    kept = Add(parent.get(), nullptr, "kept");
    removed = Add(parent.get(), &kept, "removed");
    untouched = Add(parent.get(), &removed, "untouched");
    parent->Commit(nullptr, 0, kAccessReadOnly);
    ScopedCorpus shadow;
    tagCRPCREATEOPTIONSA o{};
    o.size = sizeof o;
    o.flags = SRV_CREATE_SHADOW;
    shadow->Create(shadowPath.c_str(), parent.get(), &o);
    shadow->Commit(nullptr, 0, kAccessReadOnly);
  }
  SCrpID made, gone;
  {
    ScopedCorpus shadow;
    OpenFor(shadow, shadowPath, SRV_OPEN_WRITE);
    Rewrite(shadow.get(), kept, "kept, rewritten");
    Delete(shadow.get(), removed);
    made = Add(shadow.get(), &untouched, "made here");
    gone = Add(shadow.get(), &made, "made and removed here");
    shadow->Commit(nullptr, 0, kAccessShared);
    Delete(shadow.get(), gone);
    shadow->Commit(nullptr, 0, kAccessReadOnly);
  }
  {
    // The parent moves on.
    ScopedCorpus parent;
    OpenFor(parent, parentPath, SRV_OPEN_WRITE);
    Rewrite(parent.get(), untouched, "untouched here, rewritten in the parent");
    parent->Commit(nullptr, 0, kAccessReadOnly);
  }

  ScopedCorpus shadow;
  OpenFor(shadow, shadowPath, 0);
  EXPECT_TRUE(shadow->GetReconcileNeeded());
  uint32_t replicaBefore[2] = {};
  shadow->GetMainView()->GetShadowInfo(replicaBefore, nullptr, nullptr, nullptr);
  CTransaction* parentTransaction = shadow->GetMainTransaction()->GetParent();
  const uint32_t parentVersion = parentTransaction->GetVersion();
  char parentTitle[kShadowTextSize] = {};
  parentTransaction->GetTitle(parentTitle);
  // The module is registered under the server's own locale.
  shadow->SetLocale(0x0409);
  CBRecord::SetReconcileOp(&RecordingReconcile);
  const CException failure = arbortest::Raised([&] {
    shadow->PrepareWriteOperation();
    shadow->Reconciler().Reconcile(shadow.handle(), 0, 0, nullptr, 0);
  });
  CBRecord::SetReconcileOp(&CCorpusReconcile::RecordReconcile);
  ASSERT_EQ(failure.GetType(), 0) << failure.GetMessage();
  EXPECT_FALSE(shadow->GetReconcileNeeded());
  EXPECT_EQ(shadow->Reconciler().GetMasterVersion(), 0u);

  const std::map<std::string, uint32_t> expected = {
      {Key(kept), kReconcileSameName},
      {Key(removed), kReconcileSameName | kReconcileDeletedHere},
      {Key(made), kReconcileOnlyHere},
      {Key(gone), kReconcileDeletedHere},
  };
  EXPECT_EQ(g_flags, expected);

  shadow->Commit(nullptr, 0, kAccessReadOnly);
  uint32_t replica[2] = {}, stamp = 0;
  char path[kShadowPathSize] = {}, title[kShadowTextSize] = {};
  ASSERT_TRUE(shadow->GetMainView()->GetShadowInfo(replica, &stamp, path, title));
  EXPECT_EQ(replica[0], replicaBefore[0]);
  EXPECT_EQ(replica[1], replicaBefore[1]);
  EXPECT_EQ(stamp, parentVersion);
  EXPECT_EQ(std::string(path), parentTransaction->GetFilePath());
  EXPECT_STREQ(title, parentTitle);
}

}  // namespace
