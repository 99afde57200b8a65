#include "server4/corpusfile/pageview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "shared/coding.h"
#include "shared/testing/raises.h"

namespace {

using namespace corpusfile_test;
using arbortest::Raised;
using arbortest::RaisedAt;

using PageFileView = CorpusTest;

TEST_F(PageFileView, ACommittedCreationOpensSealed) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  EXPECT_EQ(view->GetAccess(), kCrpOpenShared);
  EXPECT_FALSE(view->IsNewlyCreated());
  CORPUSINFO info{};
  view->getInfo(&info);
  EXPECT_STREQ(info.title, "A title");
  EXPECT_EQ(view->Disconnect(kCrpOpenShared), 1);
}

}  // namespace

namespace {

// Connections of one task share its view; exclusive views refuse what
// would need more.
TEST_F(PageFileView, ConnectionsShareTheTaskView) {
  const std::string path = NewCorpus();
  CPageFileView* a = Open(path);
  CPageFileView* b = Open(path);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ConnectionCount(kCrpOpenShared), 2);
  EXPECT_EQ(a->Disconnect(kCrpOpenShared), 0);
  EXPECT_EQ(a->Disconnect(kCrpOpenShared), 1);
  EXPECT_EQ(CPageFileView::_FindPageFile(path.c_str(), 0), nullptr) << "the last one deleted it";

  struct Case {
    const char* name;
    CRP_OPENTYPE held, asked;
    int place;  // 0: connected
  };
  const Case cases[] = {
      {"shared beside exclusive", kCrpOpenExclusiveRecorded, kCrpOpenShared, kPlaceViewExclusive},
      {"read-only beside exclusive", kCrpOpenExclusiveRecorded, kCrpOpenReadOnly, 0},
      {"read-only beside no journal", kCrpOpenCreate, kCrpOpenReadOnly, kPlaceViewExclusive},
      {"shared beside read-only raises", kCrpOpenReadOnly, kCrpOpenShared, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPageFileView* view = Open(path, c.held);
    ASSERT_EQ(view->GetAccess(), c.held);
    EXPECT_EQ(RaisedAt([&] { Open(path, c.asked); }), c.place);
    if (c.place == 0) {
      EXPECT_GE(view->GetAccess(), c.asked);
      EXPECT_EQ(view->Disconnect(c.asked), 0);
    }
    EXPECT_EQ(view->Disconnect(c.held), 1);
  }
}

// Open type 2 is exclusive writing recorded as 3: the view's users are
// kept as bits, not as byte locks the exclusive descriptor would refuse.
TEST_F(PageFileView, OpenTypeTwoIsRecordedAsThree) {
  const std::string path = NewCorpus();
  for (const bool raised : {false, true}) {
    SCOPED_TRACE(raised ? "raised to 2" : "opened as 2");
    CPageFileView* view = Open(path, raised ? kCrpOpenShared : kCrpOpenExclusive);
    if (raised) {
      EXPECT_EQ(Open(path, kCrpOpenExclusive), view);
    }
    EXPECT_EQ(view->GetAccess(), kCrpOpenExclusiveRecorded);
    uint16_t user = 0;
    EXPECT_EQ(RaisedAt([&] { user = view->registerUser("alice"); }), 0);
    EXPECT_EQ(user, 2);
    EXPECT_TRUE(view->IsUserConnected(user));
    EXPECT_EQ(view->testUserConnections(0), 1) << "the live user is not taken for dead";
    EXPECT_TRUE(view->IsUserConnected(user));
    view->unRegisterUser(user);
    if (raised) {
      EXPECT_EQ(view->Disconnect(kCrpOpenExclusive), 0);
      EXPECT_EQ(view->Disconnect(kCrpOpenShared), 1);
    } else {
      EXPECT_EQ(view->Disconnect(kCrpOpenExclusiveRecorded), 1);
    }
  }
}

TEST_F(PageFileView, CreatingAnOpenFileIsRefused) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const CException e = Raised([&] {
    CPageFileView::Create(path.c_str(), kPfFileTypeCorpus, "again", "", nullptr, nullptr, nullptr,
                          nullptr);
  });
  EXPECT_EQ(e.GetPosition(), kPlaceViewCreateOpen);
  EXPECT_NE(std::strstr(e.GetMessage(), path.c_str()), nullptr) << e.GetMessage();
  EXPECT_EQ(Open(path), view) << "the open view is untouched";
  CORPUSINFO info{};
  view->getInfo(&info);
  EXPECT_STREQ(info.title, "A title");
  view->Disconnect(kCrpOpenShared);
  view->Disconnect(kCrpOpenShared);
}

// A view is found by the file it has open, whatever the path's spelling.
TEST_F(PageFileView, ViewsAreFoundByTheFileNotItsName) {
  const std::string path = NewCorpus();
  const std::string link = Path("other-name.crp");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  const std::string dotted = m_folder.Dir() + "/./TEST.CRP";
  CPageFileView* view = Open(path);
  EXPECT_EQ(Open(link), view);
  EXPECT_EQ(Open(dotted), view);
  EXPECT_EQ(CPageFileView::_FindPageFile(Path("test.crp").c_str(), 0), nullptr)
      << "another spelling of the name is another file";
  for (int i = 0; i < 3; ++i) view->Disconnect(kCrpOpenShared);
}

// A creation that was never committed leaves no file; a sealed corpus
// without stream 3 opens read-only.
TEST_F(PageFileView, UnfinishedCorpora) {
  const std::string path = Path("NEW.CRP");
  CPageFileView* view = CPageFileView::Create(path.c_str(), kPfFileTypeCorpus, "new", "", nullptr,
                                              nullptr, nullptr, nullptr);
  EXPECT_TRUE(view->IsNewlyCreated());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(view->Disconnect(kCrpOpenCreate), 1);
  EXPECT_FALSE(std::filesystem::exists(path));

  const std::string sealed = NewCorpus();
  {
    PageFile f;
    f.Construct(sealed.c_str(), kCrpOpenExclusive, kPfFileTypeCorpus, nullptr, nullptr, nullptr,
                nullptr);
    unsigned char trans[kPfTransDataSize];
    f.getTransData(trans);
    for (uint32_t i = 0; i < kPfStreamEntries; ++i) {
      unsigned char* entry = trans + kPfStreamTableInTransData + kPfStreamEntrySize * i;
      if (DecodeFixed16(entry + kPfStreamName) == kStreamUniverse) std::memset(entry, 0, kPfStreamEntrySize);
    }
    f.SetTransData(trans);
  }
  CPageFileView* opened = Open(sealed, kCrpOpenShared);
  EXPECT_EQ(opened->GetAccess(), kCrpOpenReadOnly);
  opened->Disconnect(kCrpOpenReadOnly);
}

// Block pages: the file grows by the pages asked for, shrinks when its last
// pages are freed, and chains freed pages in its middle so that the next
// single page is the highest of the block.
TEST_F(PageFileView, BlockPagesAndTheFreeList) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const uint32_t size = view->GetFileSizeInPages();
  EXPECT_EQ(view->AllocateBlockPages(1), size);
  EXPECT_EQ(view->GetFileSizeInPages(), size + 1);
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t{size + 1} * 4096);
  const uint32_t block = view->AllocateBlockPages(4);
  EXPECT_EQ(block, size + 1);
  EXPECT_EQ(view->GetFileSizeInPages(), size + 5);

  view->DeleteBlockPages(size + 3, 2);  // the last two: the file shrinks
  EXPECT_EQ(view->GetFileSizeInPages(), size + 3);
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t{size + 3} * 4096);

  view->DeleteBlockPages(size, 2);  // in the middle: chained from the last
  EXPECT_EQ(view->GetFileSizeInPages(), size + 3);
  const auto file = pagestore_test::FileBytes(path);
  EXPECT_EQ(DecodeFixed32(file.data() + kPfFileDataOffset + kFileDataFreeList), size + 1);
  EXPECT_EQ(DecodeFixed16(file.data() + (size + 1) * 4096), kFreePageKind);
  EXPECT_EQ(DecodeFixed32(file.data() + (size + 1) * 4096 + kFreePageNext), size);
  EXPECT_EQ(DecodeFixed32(file.data() + size * 4096 + kFreePageNext), 0u);
  EXPECT_EQ(view->AllocateBlockPages(1), size + 1);
  EXPECT_EQ(view->AllocateBlockPages(1), size);
  EXPECT_EQ(view->AllocateBlockPages(1), size + 3) << "the list is empty again";
  view->Disconnect(kCrpOpenShared);
}

// Freed pages are chained on the disk before FileData names them as the
// list's head: a machine stopping between the two keeps the old list.
TEST_F(PageFileView, FreedPagesAreSyncedBeforeTheListNamesThem) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const uint32_t block = view->AllocateBlockPages(3);
  view->AllocateBlockPages(1);  // the block is not the file's end
  std::vector<plat::FileEvent> events;
  {
    plat::FileFaults seam(path);
    view->DeleteBlockPages(block, 3);
    events = seam.Events();
  }
  view->Disconnect(kCrpOpenShared);
  size_t lastPage = 0, sync = 0, head = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const plat::FileEvent& e = events[i];
    if (e.op == plat::FileOp::kWrite && e.offset >= uint64_t{block} * 4096) lastPage = i + 1;
    if (e.op == plat::FileOp::kSync && lastPage && !sync) sync = i + 1;
    if (e.op == plat::FileOp::kWrite && e.offset < 4096 && e.offset + e.length > kPfFileDataOffset &&
        e.offset < kPfFileDataOffset + kPfFileDataSize) {
      head = i + 1;
    }
  }
  ASSERT_NE(lastPage, 0u) << "the freed pages were written";
  ASSERT_NE(sync, 0u) << "a sync follows the freed pages";
  EXPECT_LT(lastPage, sync);
  EXPECT_LT(sync, head) << "FileData names the pages only after they are on the disk";
}

// The control files lie in the corpus's folder, named from the masks of
// FileData; a mask that is not a bare name pattern gives way to the
// default, and a name too long for the lock-file mask gets a short one.
TEST_F(PageFileView, ControlFileNames) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  char lockMask[kLockMaskSize] = {}, controlMask[kControlMaskSize] = {};
  view->GetControlFileMasks(lockMask, controlMask);
  EXPECT_STREQ(lockMask, ".LCK");
  EXPECT_STREQ(controlMask, ".???");

  struct Case {
    const char* lockMask;
    const char* controlMask;
    std::string lockName, rollbackName;
  };
  const Case cases[] = {
      {".LCK", ".???", "TEST.LCK", "TEST.???"},
      {"TEST.L42", ".R??", "TEST.L42", "TEST.R??"},
      {"../elsewhere.LCK", "/tmp/x.???", "TEST.LCK", "TEST.???"},
      {"sub/name.LCK", "..", "TEST.LCK", "TEST.???"},
      {"", ".\x01??", "TEST.LCK", "TEST.???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lockMask);
    view->SetControlFileMasks(c.lockMask, c.controlMask, nullptr);
    char lock[4096], rollback[4096];
    view->LockFilePath(lock, sizeof lock);
    view->RollbackMaskPath(rollback, sizeof rollback);
    EXPECT_EQ(std::string(lock), Path(c.lockName));
    EXPECT_EQ(std::string(rollback), Path(c.rollbackName));
  }
  view->SetControlFileMasks(".LCK", ".???", nullptr);
  view->Disconnect(kCrpOpenShared);

  // Names are not cut; names too long for the mask get the short form,
  // different for different names, the same for every opener.
  std::vector<std::string> names;
  for (const char* corpus : {"reports2020a.crp", "reports2020b.crp",
                             "a-corpus-name-longer-than-the-mask.crp",
                             "a-corpus-name-longer-than-the-mask-too.crp"}) {
    const std::string p = NewCorpus(corpus);
    CPageFileView* v = Open(p);
    char lock[4096];
    v->LockFilePath(lock, sizeof lock);
    const std::string name = std::string(lock).substr(m_folder.Dir().size() + 1);
    EXPECT_LE(name.size(), kLockMaskSize) << name;
    names.push_back(name);
    v->Disconnect(kCrpOpenShared);
  }
  EXPECT_EQ(names[0], "reports2020a.LCK");
  EXPECT_EQ(names[1], "reports2020b.LCK");
  EXPECT_EQ(names[2].substr(0, 11), "a-corpus-na");
  EXPECT_NE(names[2], names[3]);
  EXPECT_EQ(names[2].substr(names[2].size() - 4), ".LCK");
  CPageFileView* again = Open(Path("a-corpus-name-longer-than-the-mask.crp"));
  char lock[4096];
  again->LockFilePath(lock, sizeof lock);
  EXPECT_EQ(std::string(lock), Path(names[2]));
  again->Disconnect(kCrpOpenShared);
}

}  // namespace
