// The resource store of a corpus over a real corpus file, with the English
// language module and message texts: writing, rewriting and reading data,
// sizes and versions, failed writes, deletion, renames, lookups, listings,
// the public resource operations and object properties.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/service/corpus_testutil.h"
#include "platform/file_fault.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/objects/resource.h"
#include "server4/service/corpus.h"
#include "server4/service/object.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/page/pagecache.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// Drives the resource store through a real corpus and checks what can be read back, often after a
// commit and a fresh open, so that the result comes from the file and not from the state in
// memory. The fixture offers two ways to make a resource, in one step or through a stream, and
// readers for data, size and listings. Errors are checked by code, place and a piece of the
// message. Later cases cover failing closes, locks held by a second user and the properties of
// objects.
constexpr uint16_t kObject = CCorpusResources::kResourceObject;

class CorpusResources : public corpus_test::SharedCorpusTest {
 protected:
  void Commit() { CommitCorpus(*m_corpus); }

  // A new resource holding `data`.
  tagCRPID Add(const char* name, const std::string& data, uint16_t kind = kObject,
               const char* type = "Picture") {
    // Goes through `AddResource`, so the bytes are never compressed; cases that need compression
    // use `Stream` instead.
    tagCRPID id{};
    m_corpus->Resources().AddResource(type, name, kind, data.data(),
                                      static_cast<uint32_t>(data.size()), nullptr, &id);
    return id;
  }

  // A new resource holding `data`, written through its stream.
  tagCRPID Stream(const char* name, const std::string& data, const char* type = "Picture") {
    // The full sequence of create, write and close. The id is known after the create, but the
    // resource can be looked up only after the close.
    CResourceItem item(m_corpus->GetChangesTransaction());
    tagCRPID id{};
    m_corpus->Resources()._ResourceCreate(item, type, name, kObject, 0, 0, nullptr, &id);
    m_corpus->Resources()._ResourceWrite(item, data.data(), static_cast<uint32_t>(data.size()));
    m_corpus->Resources()._ResourceClose(item);
    return id;
  }

  // The whole data of the resource, read in one piece.
  std::string Read(const tagCRPID& id) {
    uint32_t size = 0;
    m_corpus->Resources()._ResourceInfo(&id, &size, nullptr, nullptr);
    // The buffer is 16 bytes longer than the stored size, so a read that returns too much shows
    // up: for 10 stored bytes there is room for 26, and `got` must still be 10. It also gives
    // empty data a buffer to read into.
    std::string out(size + 16, '\0');
    uint32_t got = 0;
    m_corpus->Resources().ReadResource(&id, out.data(), static_cast<uint32_t>(out.size()), &got);
    out.resize(got);
    return out;
  }

  uint32_t SizeOf(const tagCRPID& id, int* compressed = nullptr, uint32_t* version = nullptr) {
    uint32_t size = 0;
    m_corpus->Resources()._ResourceInfo(&id, &size, compressed, version);
    return size;
  }

  // Names listed by _ResourceList, each with its flags ("name/flags").
  std::vector<std::string> List(const char* type, const char* start, const char* pattern,
                                uint16_t before, int forward, uint16_t* result = nullptr,
                                uint16_t kind = kObject) {
    // The callback is a plain function pointer, so the lambda can capture nothing and gets the
    // vector's address through `user`. The vector outlives the call, as `_ResourceList` calls back
    // before it returns. The 1 that the lambda returns keeps the listing going.
    std::vector<std::string> seen;
    char error[512] = {};
    const uint16_t rc = m_corpus->Resources()._ResourceList(
        type, start, pattern, kind, before, forward,
        [](intptr_t user, uint16_t flags, const char* name) -> uint16_t {
          reinterpret_cast<std::vector<std::string>*>(user)->push_back(std::string(name) + "/" +
                                                                       std::to_string(flags));
          return 1;
        },
        reinterpret_cast<intptr_t>(&seen), error);
    if (result) *result = rc;
    // A result of 2 has to come with a message in the error buffer, so this is checked for every
    // listing made through the helper.
    if (rc == 2) {
      EXPECT_STRNE(error, "");
    }
    return seen;
  }

  // The generator is seeded, so each run gets the same bytes. They have no pattern to find, and
  // compression therefore gains nothing on them.
  static std::string Random(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
  // Repeats a phrase of 44 characters and cuts the result to length: for 20000, 455 copies make
  // 20020 characters and the last 20 are dropped. Such text compresses well.
  static std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "the quick brown fox jumps over the lazy dog ";
    s.resize(n);
    return s;
  }
};

// `place` tells apart errors that share a code and a message, such as a name taken here and an id
// taken over from another corpus. Each check prints the whole message when it fails.
void ExpectError(const CException& e, uint16_t code, uint16_t place, const std::string& text) {
  EXPECT_EQ(e.GetType(), code) << e.GetMessage();
  EXPECT_EQ(e.GetPosition(), place) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(text), std::string::npos) << e.GetMessage();
}

TEST_F(CorpusResources, DataAreStoredWithTheirSizeVersionAndCompression) {
  // The cases sit on both sides of the choice to compress: nothing and ten bytes stay as they are,
  // repeated text of 4096 and 20000 bytes shrinks, random bytes of the same 20000 do not. The
  // recorded size is that of the data in each case, compressed or not.
  struct Case {
    const char* name;
    std::string data;
    bool compressed;
  } const cases[] = {
      {"empty", "", false},        {"ten", "0123456789", false},  // too short to gain
      {"text", Text(20000), true}, {"noise", Random(20000, 7), false}, {"edge", Text(4096), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tagCRPID id = Stream(c.name, c.data);
    int compressed = -1;
    uint32_t version = 0;
    EXPECT_EQ(SizeOf(id, &compressed, &version), c.data.size());
    EXPECT_EQ(compressed != 0, c.compressed);
    EXPECT_EQ(version, m_corpus->GetVersion());
    EXPECT_EQ(Read(id), c.data);
    tagCRPID found{};
    ASSERT_TRUE(
        m_corpus->Resources()._ResourceIDGet("picture", c.name, kObject, &found));  // by sort key
    EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  }
  // Until here everything may have come from memory. After the commit and a new open the
  // compressed text has to be read from the file.
  Commit();
  m_corpus = OpenCorpus("tester");
  tagCRPID id{};
  ASSERT_TRUE(m_corpus->Resources()._ResourceIDGet("Picture", "text", kObject, &id));
  EXPECT_EQ(Read(id), Text(20000));
}

TEST_F(CorpusResources, AddResourceStoresTheBytesAsTheyAre) {
  const std::string text = Text(20000);  // a stream would compress it
  const tagCRPID id = Add("Plain", text);
  int compressed = -1;
  uint32_t version = 0;
  EXPECT_EQ(SizeOf(id, &compressed, &version), text.size());
  EXPECT_EQ(compressed, 0);
  EXPECT_EQ(version, m_corpus->GetVersion());
  // The container holds the bytes themselves.
  std::string stored(text.size(), '\0');
  // Reads the container past the resource stream. `Read` alone would not show the difference,
  // because a stream expands compressed data before it hands them back.
  EXPECT_EQ(m_corpus->GetItems()->_SimpleContainerRead(
                &id, reinterpret_cast<unsigned char*>(stored.data()),
                static_cast<unsigned>(stored.size())),
            text.size());
  EXPECT_EQ(stored, text);
  EXPECT_EQ(Read(id), text);
  const tagCRPID empty = Add("Empty", "");
  EXPECT_EQ(SizeOf(empty), 0u);
  EXPECT_EQ(Read(empty), "");
  // PLAIN and Plain have the same sort key, so the second add is refused. The message repeats the
  // spelling the caller used, not the stored one.
  ExpectError(Raised([&] { Add("PLAIN", "x"); }), 4, kPlaceResourceNameTaken,
              "There is already a resource named PLAIN.");
  Commit();
  m_corpus = OpenCorpus("tester");
  EXPECT_EQ(Read(id), text);
}

TEST_F(CorpusResources, ACopyTakesTheIdsOfTheCorpusItWasMadeFrom) {
  const tagCRPID logo = Add("Logo", "source bits");
  Commit();
  // The source corpus stays open beside the new one, because the copy looks up names in it while
  // resources are added.
  m_path = NewCorpus("COPY.CRP");
  std::unique_ptr<CCorpus> source = std::move(m_corpus);
  m_corpus = OpenCorpus("copier");
  // The copy draws its ids after the source's, as a copy made by the
  // corpus does.
  const SCrpID next = source->GetNextUniqueID(2, 1);
  m_corpus->SetNextUniqueID(2, &next);
  // `release` gives the pointer up, so `source` is null from here on and must not be used again.
  m_corpus->SetOldMaster(source.release());

  // The lower-case spelling finds Logo in the source all the same, since the lookup goes by sort
  // key, and the copy takes over its id.
  const tagCRPID copied = Add("logo", "copied bits");
  EXPECT_EQ(std::memcmp(&copied, &logo, sizeof copied), 0);
  EXPECT_EQ(Read(copied), "copied bits");
  // A name the source does not have takes a new id.
  const tagCRPID fresh = Add("Chart", "c");
  EXPECT_NE(std::memcmp(&fresh, &logo, sizeof fresh), 0);
  // The source's id is in use here under another name.
  m_corpus->Resources().RenameResource("Picture", "Logo", kObject, "Emblem");
  ExpectError(Raised([&] { Add("Logo", "again"); }), 4, kPlaceResourceMasterTaken,
              "There is already a resource named Logo.");
}

TEST_F(CorpusResources, AFailedCloseKeepsTheOldData) {
  const tagCRPID id = Add("Logo", "old data");
  CResourceItem item(m_corpus->GetChangesTransaction());
  m_corpus->Resources()._ResourceOpen(item, &id, CCorpusResources::kResourceWrite);
  // 400000 bytes are far more than the few pages of memory left below can hold, and random bytes
  // do not shrink on the way.
  const std::string fresh = Random(400000, 3);
  m_corpus->Resources()._ResourceWrite(item, fresh.data(), static_cast<uint32_t>(fresh.size()));
  // With almost no memory the pages of the new data go to the swap file,
  // and reading one back for the close fails.
  VMPSTATISTICS limits{};
  // The old limit is kept so that it can be put back at the end of the block. The checks that
  // follow read the old data and need the memory again.
  VMPGetStatistics(&limits);
  CException failure;
  bool struck = false;
  {
    plat::FileFaults faults("CrpSwp");
    // The faults are set up for the swap file only. The write above has already succeeded, so the
    // first failing read falls into the close.
    VMPAdjustMemoryUsage(8 * kVMPPageSize, 1);
    faults.FailNth(plat::FileOp::kRead, 1);
    failure = Raised([&] { m_corpus->Resources()._ResourceClose(item); });
    struck = faults.Struck();
    VMPAdjustMemoryUsage(limits.memoryLimit * kVMPPageSize, 0);
  }
  // Without this check the case would pass for nothing if the close never read from the swap file.
  ASSERT_TRUE(struck);
  EXPECT_NE(failure.GetType(), 0);
  // The close drops the stream even when it throws, so the item can be used again. The size of 8
  // below is that of the old data, so neither the item nor the container was changed.
  EXPECT_EQ(item.GetStream(), nullptr);
  EXPECT_EQ(SizeOf(id), 8u);
  EXPECT_EQ(Read(id), "old data");
}

TEST_F(CorpusResources, ANewResourceIsFoundOnlyOnceItsStreamIsClosed) {
  CResourceItem item(m_corpus->GetChangesTransaction());
  tagCRPID id{};
  m_corpus->Resources()._ResourceCreate(item, "Picture", "Logo", kObject, 0, 0, nullptr, &id);
  // The create has handed out an id, but nothing is stored under it or under the name yet; both
  // lookups have to fail until the close.
  EXPECT_FALSE(m_corpus->Resources()._ResourceIDGet("Picture", "Logo", kObject, nullptr));
  EXPECT_FALSE(m_corpus->Resources()._ResourceNameGet(&id, nullptr, nullptr, nullptr));
  // Two writes in a row append, so the data must come out as abcdef and not as the last piece
  // alone.
  m_corpus->Resources()._ResourceWrite(item, "abc", 3);
  m_corpus->Resources()._ResourceWrite(item, "def", 3);
  m_corpus->Resources()._ResourceClose(item);
  EXPECT_EQ(item.GetStream(), nullptr);
  EXPECT_TRUE(m_corpus->Resources()._ResourceIDGet("Picture", "Logo", kObject, nullptr));
  EXPECT_EQ(Read(id), "abcdef");
  // A second of the same kind, type and name is refused, at create time.
  CResourceItem again(m_corpus->GetChangesTransaction());
  // PICTURE and logo have the same keys as the stored Picture and Logo. The refusal comes from the
  // create itself, before any data are written.
  ExpectError(Raised([&] {
                m_corpus->Resources()._ResourceCreate(again, "PICTURE", "logo", kObject, 0, 0,
                                                      nullptr, nullptr);
              }),
              4, kPlaceResourceNameTaken, "resource");
  // Another kind or type may share the name.
  EXPECT_NO_THROW(Add("Logo", "x", CCorpusResources::kResourceCorpusProperty, ""));
  EXPECT_NO_THROW(Add("Logo", "y", kObject, "Sound"));
}

TEST_F(CorpusResources, RewritingReplacesTheDataAndAnEmptyWriteEmptiesThem) {
  const tagCRPID id = Add("Logo", Text(9000));
  Commit();
  // The sizes go down, up, to nothing and up again: 9000, 3, 12000, 0 and 5000 bytes. Each rewrite
  // has to replace the blob and the size, and a reader must not see the rest of a longer
  // predecessor.
  struct Case {
    std::string data;
  } const cases[] = {{"abc"}, {Text(12000)}, {""}, {Random(5000, 3)}};
  for (const Case& c : cases) {
    CResourceItem item(m_corpus->GetChangesTransaction());
    m_corpus->Resources()._ResourceOpen(item, &id, CCorpusResources::kResourceWrite);
    // For the empty case nothing is written at all: opening for a write and closing is enough to
    // empty the resource, because a write stream does not start with the old bytes.
    if (!c.data.empty()) {
      m_corpus->Resources()._ResourceWrite(item, c.data.data(),
                                           static_cast<uint32_t>(c.data.size()));
    }
    m_corpus->Resources()._ResourceClose(item);
    EXPECT_EQ(SizeOf(id), c.data.size());
    EXPECT_EQ(Read(id), c.data);
  }
  Commit();
  m_corpus = OpenCorpus("tester");
  EXPECT_EQ(Read(id), cases[3].data);
}

TEST_F(CorpusResources, AFailedWriteKeepsTheOldData) {
  const tagCRPID id = Add("Logo", "old data");
  CResourceItem item(m_corpus->GetChangesTransaction());
  m_corpus->Resources()._ResourceOpen(item, &id, CCorpusResources::kResourceWrite);
  m_corpus->Resources()._ResourceWrite(item, "new", 3);
  // Marks the stream as failed by hand, which is the state `_ResourceWrite` leaves behind when a
  // write throws. The three bytes already written must be lost with it.
  item.GetStream()->SetError();
  ExpectError(Raised([&] { m_corpus->Resources()._ResourceWrite(item, "more", 4); }), 1,
              kPlaceResourceNotOpen, "");
  // Closing a failed stream raises nothing; it drops the stream and leaves the stored item alone.
  m_corpus->Resources()._ResourceClose(item);
  EXPECT_EQ(Read(id), "old data");
  EXPECT_EQ(SizeOf(id), 8u);
}

TEST_F(CorpusResources, StreamsServeOnlyWhatTheyWereOpenedFor) {
  const tagCRPID id = Add("Logo", "0123456789");
  char buffer[16];
  uint32_t count = sizeof buffer;
  // Modes 0 and 3 are neither read nor write: the open still loads the item but makes no stream,
  // so both operations are refused. 3 also shows that the modes do not combine as bits.
  struct Case {
    unsigned mode;
    bool reads;
    bool writes;
  } const cases[] = {{CCorpusResources::kResourceRead, true, false},
                     {CCorpusResources::kResourceWrite, false, true},
                     {0, false, false},
                     {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new item for each case. In the write case it goes away without a close, because a close
    // would store the single x and the next case would find a size of 1 and not 10.
    CResourceItem item(m_corpus->GetChangesTransaction());
    m_corpus->Resources()._ResourceOpen(item, &id, c.mode);
    EXPECT_EQ(item.GetSize(), 10u);  // the stored size, for every mode
    const CException read =
        Raised([&] { m_corpus->Resources()._ResourceRead(item, buffer, &count); });
    const CException write = Raised([&] { m_corpus->Resources()._ResourceWrite(item, "x", 1); });
    EXPECT_EQ(read.GetType() == 0, c.reads) << read.GetMessage();
    EXPECT_EQ(write.GetType() == 0, c.writes) << write.GetMessage();
    if (!c.reads) ExpectError(read, 1, kPlaceResourceNotOpen, "");
    if (!c.writes) ExpectError(write, 1, kPlaceResourceNotOpen, "");
    // Closing a stream that only read, or none, changes nothing.
    if (c.mode != CCorpusResources::kResourceWrite) m_corpus->Resources()._ResourceClose(item);
  }
  CResourceItem none(m_corpus->GetChangesTransaction());
  ExpectError(Raised([&] { m_corpus->Resources()._ResourceRead(none, buffer, &count); }), 1,
              kPlaceResourceNotOpen, "");
}

TEST_F(CorpusResources, ReadsAtAnOffsetMayGoBackwards) {
  const std::string data = Text(30000);
  const tagCRPID id = Add("Logo", data);
  CResourceItem item(m_corpus->GetChangesTransaction());
  m_corpus->Resources()._ResourceOpen(item, &id, CCorpusResources::kResourceRead);
  // The offsets jump forwards and backwards. At 29990 only 10 of the 100 bytes wanted are left,
  // and 40000 lies behind the end and gives none. The last case reads 15 bytes at 15 and so leaves
  // the position at 30, on which the read after the loop depends.
  struct Case {
    uint32_t offset;
    uint32_t count;
  } const cases[] = {{20000, 100}, {5, 10}, {29990, 100}, {0, 30000}, {40000, 10}, {15, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string out(c.count, '\0');
    uint32_t got = c.count;
    m_corpus->Resources()._ResourceReadAt(item, c.offset, out.data(), &got);
    out.resize(got);
    EXPECT_EQ(out, c.offset < data.size() ? data.substr(c.offset, c.count) : "");
  }
  // Reading on continues from where the last read ended.
  char next[5];
  uint32_t got = sizeof next;
  m_corpus->Resources()._ResourceRead(item, next, &got);
  EXPECT_EQ(std::string(next, got), data.substr(30, 5));
  m_corpus->Resources()._ResourceClose(item);
}

TEST_F(CorpusResources, MissingResourcesAreReportedByTheirIdOrName) {
  // No resource was added here, so the id 77 belongs to nothing. The message shows its four parts
  // joined by dots.
  const tagCRPID missing{{77, 0, 0, 0}};
  CResourceItem item(m_corpus->GetChangesTransaction());
  ExpectError(Raised([&] {
                m_corpus->Resources()._ResourceOpen(item, &missing,
                                                    CCorpusResources::kResourceRead);
              }),
              5, kPlaceResourceNoId, "resource with the id 77.0.0.0");
  ExpectError(Raised([&] { m_corpus->Resources()._ResourceDelete(&missing); }), 5,
              kPlaceResourceNoId, "77");
  ExpectError(
      Raised([&] { m_corpus->Resources()._ResourceInfo(&missing, nullptr, nullptr, nullptr); }), 5,
      kPlaceResourceNoId, "77");
  ExpectError(
      Raised([&] { m_corpus->Resources().RemoveResource("Picture", "Nope", kObject, nullptr); }), 5,
      kPlaceResourceNoName, "resource named Nope");
  ExpectError(
      Raised([&] { m_corpus->Resources()._ResourceRename("Picture", "Nope", kObject, "New"); }), 5,
      kPlaceResourceNoName, "Nope");
  EXPECT_FALSE(m_corpus->Resources()._ResourceIDGet("Picture", "Nope", kObject, nullptr));
  EXPECT_FALSE(m_corpus->Resources()._ResourceNameGet(&missing, nullptr, nullptr, nullptr));
}

TEST_F(CorpusResources, DeletingRemovesTheItemAndItsData) {
  const tagCRPID kept = Add("Kept", "stays");
  const tagCRPID id = Add("Logo", Text(10000));
  // The commit puts the resource into the corpus file first, so the delete has to remove stored
  // data and not just a pending change.
  Commit();
  tagCRPID removed{};
  m_corpus->Resources().RemoveResource("Picture", "Logo", kObject, &removed);
  EXPECT_EQ(std::memcmp(&removed, &id, sizeof id), 0);
  EXPECT_FALSE(m_corpus->Resources()._ResourceIDGet("Picture", "Logo", kObject, nullptr));
  EXPECT_FALSE(m_corpus->Resources()._ResourceNameGet(&id, nullptr, nullptr, nullptr));
  // The name is free again; the new resource has a new id.
  const tagCRPID again = Add("Logo", "new");
  // The name can be used again but the id is not: a link to the deleted resource must not lead to
  // the new one.
  EXPECT_NE(std::memcmp(&again, &id, sizeof id), 0);
  Commit();
  m_corpus = OpenCorpus("tester");
  EXPECT_EQ(Read(again), "new");
  EXPECT_EQ(Read(kept), "stays");
  EXPECT_FALSE(m_corpus->Resources()._ResourceNameGet(&id, nullptr, nullptr, nullptr));
}

TEST_F(CorpusResources, RenamingKeepsTheIdAndTheData) {
  const tagCRPID id = Add("Logo", "data");
  Add("Other", "x");
  m_corpus->Resources().RenameResource("Picture", "Logo", kObject, "Emblem");
  EXPECT_FALSE(m_corpus->Resources()._ResourceIDGet("Picture", "Logo", kObject, nullptr));
  tagCRPID found{};
  ASSERT_TRUE(m_corpus->Resources()._ResourceIDGet("Picture", "Emblem", kObject, &found));
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  EXPECT_EQ(Read(id), "data");
  char type[128], name[128];
  uint16_t kind = 0;
  // `_ResourceNameGet` looks up by the id, so this shows that the record kept under the id has the
  // new name too, and not just the entry in the name tree.
  ASSERT_TRUE(m_corpus->Resources()._ResourceNameGet(&id, type, name, &kind));
  EXPECT_STREQ(name, "Emblem");
  EXPECT_STREQ(type, "picture");  // a type is kept as its sort key
  EXPECT_EQ(kind, kObject);

  // Other belongs to a second resource; emblem is the resource's own name in another spelling.
  // Both are refused, because the check for the new name does not leave out the resource being
  // renamed.
  struct Case {
    const char* to;
  } const taken[] = {{"Other"}, {"OTHER"}, {"emblem"}};  // equal sort keys are taken
  for (const Case& c : taken) {
    SCOPED_TRACE(c.to);
    ExpectError(
        Raised([&] { m_corpus->Resources()._ResourceRename("Picture", "Emblem", kObject, c.to); }),
        4, kPlaceResourceRenameTaken, std::string("Emblem cannot be renamed to ") + c.to);
  }
  Commit();
  m_corpus = OpenCorpus("tester");
  EXPECT_TRUE(m_corpus->Resources()._ResourceIDGet("Picture", "Emblem", kObject, nullptr));
}

TEST_F(CorpusResources, NamesHandedBackAreCutTo127Characters) {
  const std::string longName(200, 'n');
  const tagCRPID id = Add(longName.c_str(), "x", kObject, std::string(150, 't').c_str());
  char type[128], name[128];
  // The buffers are filled with x so that the zero at position 127 can come only from the call;
  // strlen would otherwise run on past 127 characters.
  std::memset(type, 'x', sizeof type);
  std::memset(name, 'x', sizeof name);
  ASSERT_TRUE(m_corpus->Resources()._ResourceNameGet(&id, type, name, nullptr));
  EXPECT_EQ(std::strlen(name), 127u);
  EXPECT_EQ(std::strlen(type), 127u);
}

TEST_F(CorpusResources, ListingWalksOneKindAndTypeInNameOrder) {
  // Added out of order, with Charlie in upper case, so that the order in the listing has to come
  // from the sort keys.
  for (const char* name : {"delta", "alpha", "Charlie", "bravo", "echo"}) Add(name, "x");
  // aardvark and able sort ahead of alpha, so a walk that let in another type or kind would show
  // them at the front.
  Add("aardvark", "x", kObject, "Sound");                         // another type
  Add("able", "x", CCorpusResources::kResourceCorpusProperty, "Picture");  // another kind
  // The number behind a name is the sum of its flags: 1 for the name the listing starts at, 2 for
  // the first and 4 for the last in name order. First and last do not turn with the direction, so
  // a backward listing opens with echo/5, which is 1 + 4, and ends with alpha/2. With a pattern
  // they count among the matching names, and a single hit gets 1 + 2 + 4 = 7.
  struct Case {
    const char* start;
    const char* pattern;
    uint16_t before;
    int forward;
    std::vector<std::string> want;
  } const cases[] = {
      {nullptr, nullptr, 0, 1, {"alpha/3", "bravo/0", "Charlie/0", "delta/0", "echo/4"}},
      {nullptr, nullptr, 0, 0, {"echo/5", "delta/0", "Charlie/0", "bravo/0", "alpha/2"}},
      // Two before the start, but only one lies before it.
      {"bravo", nullptr, 2, 1, {"alpha/2", "bravo/1", "Charlie/0", "delta/0", "echo/4"}},
      {"delta", nullptr, 1, 1, {"Charlie/0", "delta/1", "echo/4"}},
      {"bravo", nullptr, 1, 0, {"Charlie/0", "bravo/1", "alpha/2"}},
      {nullptr, "c*", 0, 1, {"Charlie/7"}},
      {nullptr, "*o", 0, 1, {"bravo/3", "echo/4"}},
      {nullptr, "*o", 0, 0, {"echo/5", "bravo/2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "-") + " " + (c.pattern ? c.pattern : "-"));
    EXPECT_EQ(List("Picture", c.start, c.pattern, c.before, c.forward), c.want);
  }
  uint16_t rc = 0;
  EXPECT_TRUE(List("Nothing", nullptr, nullptr, 0, 1, &rc).empty());
  EXPECT_EQ(rc, 2);
  EXPECT_TRUE(List("Picture", nullptr, "z*", 0, 1, &rc).empty());
  EXPECT_EQ(rc, 2);
  // bravo does not match c*, and a start name that the pattern leaves out is an error rather than
  // an empty listing.
  ExpectError(Raised([&] { List("Picture", "bravo", "c*", 0, 1); }), 1, kPlaceResourceListPattern,
              "");
}

TEST_F(CorpusResources, ChangesOfAResourceWaitForTheUserWhoLockedIt) {
  const tagCRPID id = Add("Logo", "data");
  Commit();
  std::unique_ptr<CCorpus> other = OpenCorpus("other");
  // The delete is not committed, so the second user still finds the resource by id and by name.
  // What stops the changes below is the lock on the id, which this corpus goes on holding.
  m_corpus->Resources()._ResourceDelete(&id);  // locks the id
  struct Case {
    const char* what;
    std::function<void()> change;
  } const cases[] = {
      {"open for writing",
       [&] {
         CResourceItem item(other->GetChangesTransaction());
         other->Resources()._ResourceOpen(item, &id, CCorpusResources::kResourceWrite);
       }},
      {"delete", [&] { other->Resources()._ResourceDelete(&id); }},
      {"rename", [&] { other->Resources()._ResourceRename("Picture", "Logo", kObject, "Emblem"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the fact that an error is raised is checked here, not its code or place.
    EXPECT_NE(Raised(c.change).GetType(), 0);
  }
  // Reading takes no lock.
  uint32_t got = 0;
  char buffer[8];
  other->Resources().ReadResource(&id, buffer, sizeof buffer, &got);
  EXPECT_EQ(std::string(buffer, got), "data");
  other.reset();
}

TEST_F(CorpusResources, WriteResourceCreatesOrReplaces) {
  // There is no Title yet, so this call takes the path that creates the resource; the second call
  // below finds it and takes the path that opens it for writing.
  m_corpus->Resources().WriteResource("", "Title", CCorpusResources::kResourceCorpusProperty,
                                      "first", 5);
  tagCRPID id{};
  ASSERT_TRUE(m_corpus->Resources()._ResourceIDGet(nullptr, "title",
                                                   CCorpusResources::kResourceCorpusProperty, &id));
  m_corpus->Resources().WriteResource(nullptr, "TITLE", CCorpusResources::kResourceCorpusProperty,
                                      "second!", 7);
  tagCRPID same{};
  ASSERT_TRUE(m_corpus->Resources()._ResourceIDGet(
      "", "Title", CCorpusResources::kResourceCorpusProperty, &same));
  // The id must be the same as before: replacing the data is not a delete followed by an add,
  // which would draw a new one.
  EXPECT_EQ(std::memcmp(&same, &id, sizeof id), 0);
  EXPECT_EQ(Read(id), "second!");
  uint16_t rc = 0;
  // One entry shows that the second write made no second resource. It is still spelled Title,
  // although that write said TITLE, because an existing resource is opened by its id and its name
  // is not touched. The flags are 1 + 2 + 4, as the only name is both first and last.
  EXPECT_EQ(List(nullptr, nullptr, nullptr, 0, 1, &rc, CCorpusResources::kResourceCorpusProperty),
            std::vector<std::string>{"Title/7"});
  // A read buffer shorter than the data gets its first bytes.
  char part[3];
  uint32_t got = 0;
  m_corpus->Resources().ReadResource(&id, part, sizeof part, &got);
  EXPECT_EQ(std::string(part, got), "sec");
}

TEST_F(CorpusResources, PropertyTypeNamesAreTheIdInBase36) {
  // Each part is written by itself in base 36 and joined with colons. The values lie at the edges
  // of a digit: 35 is z and 36 is 10, 1295 is zz and 1296 is 100, 46655 is zzz. The largest 32-bit
  // value takes seven digits, 1z141z3.
  struct Case {
    tagCRPID id;
    const char* name;
  } const cases[] = {
      {{{1, 2, 35, 36}}, "1:2:z:10"},
      {{{0, 0, 0, 0}}, "0:0:0:0"},
      {{{0xFFFFFFFFu, 1295, 1296, 46655}}, "1z141z3:zz:100:zzz"},
  };
  for (const Case& c : cases) {
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SrvMgr_ConstructPropertyTypeName(&c.id, buffer), buffer);
    EXPECT_STREQ(buffer, c.name);
    // The last byte was x before the call, so the function sets it to zero even though the name
    // ends much earlier.
    EXPECT_EQ(buffer[127], 0);
  }
}

TEST_F(CorpusResources, DestroyingPropertiesOfAnObjectLeavesOthersAlone) {
  // The two ids differ in the last part alone, which gives the type names 1:2:z:10 and 1:2:z:11. A
  // comparison by anything less than the whole type would also destroy the neighbour's properties.
  const tagCRPID object{{1, 2, 35, 36}};
  const tagCRPID neighbour{{1, 2, 35, 37}};
  char type[128], other[128];
  SrvMgr_ConstructPropertyTypeName(&object, type);
  SrvMgr_ConstructPropertyTypeName(&neighbour, other);
  // The same three names are stored under two objects and for the corpus itself, so that just the
  // type and the kind can tell the nine resources apart.
  for (const char* name : {"Caption", "Author", "Width"}) {
    Add(name, "v", CCorpusResources::kResourceObjectProperty, type);
    Add(name, "w", CCorpusResources::kResourceObjectProperty, other);
    Add(name, "c", CCorpusResources::kResourceCorpusProperty, "");
  }
  Add("Caption", "o", kObject, type);  // same type, another kind
  Commit();
  SrvMgr_DestroyObjectProperties(m_corpus.get(), &object);
  uint16_t rc = 0;
  // All three properties of the object are gone. The lists after this one must still have three
  // names each, and the embedded object with the same type stays because its kind differs.
  EXPECT_TRUE(
      List(type, nullptr, nullptr, 0, 1, &rc, CCorpusResources::kResourceObjectProperty).empty());
  EXPECT_EQ(
      List(other, nullptr, nullptr, 0, 1, &rc, CCorpusResources::kResourceObjectProperty).size(),
      3u);
  EXPECT_EQ(List("", nullptr, nullptr, 0, 1, &rc, CCorpusResources::kResourceCorpusProperty).size(),
            3u);
  EXPECT_TRUE(m_corpus->Resources()._ResourceIDGet(type, "Caption", kObject, nullptr));
  // Nothing to destroy is no error.
  EXPECT_NO_THROW(SrvMgr_DestroyObjectProperties(m_corpus.get(), &object));
}

}  // namespace
