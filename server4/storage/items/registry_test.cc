// The corpus registry of a transaction chain: numbers, inline and blob byte
// values, texts, removal and unshadowing; and blob handles kept behind
// nested run-time kind words.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/storage/items/blob.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/registry.h"
#include "shared/testing/raises.h"

namespace {

class RegistryTest : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    child = std::make_unique<CMemTransaction>(nullptr);
    child->SetParent(t.get());
    child->StartSubTransaction();
  }
  void TearDown() override {
    child.reset();
    MemFixture::TearDown();
  }
  std::unique_ptr<CMemTransaction> child;
};

std::string Bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(RegistryTest, ByteValuesStayInlineUpTo511AndGoToABlobFrom512) {
  struct Case {
    size_t length;
    bool blob;
  } cases[] = {{0, false}, {1, false}, {511, false}, {512, true}, {600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string value = Bytes(c.length);
    CTransactionRegistry(child.get())
        .RegistryBinarySave("v", value.data(), static_cast<uint16_t>(c.length));
    char buffer[700] = {};
    const uint16_t n =
        CTransactionRegistry(child.get()).RegistryBinaryRetrieve("v", buffer, sizeof(buffer), 0);
    // A read takes at most 512 bytes; a blob answers what it read.
    EXPECT_EQ(n, c.blob ? std::min<size_t>(c.length, 512) : c.length);
    EXPECT_EQ(std::string(buffer, std::min<size_t>(c.length, 512)), value.substr(0, 512));
    VHANDLE h;
    EXPECT_EQ(CTransactionRegistry(child.get()).RegistryVHandleRetrieve("v", &h, 0) != nullptr,
              c.blob);
    EXPECT_EQ(h.page != 0, c.blob);
  }
}

TEST_F(RegistryTest, RetrievesFollowTheBufferRules) {
  const std::string hundred = Bytes(100);
  CTransactionRegistry(child.get()).RegistryBinarySave("b", hundred.data(), 100);
  char small[20];
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", small, sizeof(small), 0),
            100);
  EXPECT_EQ(std::string(small, 20), hundred.substr(0, 20));
  CTransactionRegistry(child.get()).RegistryStringSave("s", Bytes(40).c_str());
  char text[32];
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryStringRetrieve("s", text, sizeof(text), 0),
            40);
  EXPECT_EQ(std::string(text), Bytes(31));
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("none", small, sizeof(small), 1), 0);
  uint32_t number = 5;
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryLongRetrieve("s", &number, 0),
            0);  // not a number
  CTransactionRegistry(child.get()).RegistryLongSave("n", 0xDEADBEEF);
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryLongRetrieve("n", &number, 0), 1);
  EXPECT_EQ(number, 0xDEADBEEFu);
}

TEST_F(RegistryTest, ParentsAnswerAsEachRetrieveSays) {
  CTransactionRegistry(t.get()).RegistryLongSave("n", 7);
  CTransactionRegistry(t.get()).RegistryBinarySave("b", "parent", 6);
  uint32_t number = 0;
  // A number reaches the parent only through a status-0 entry of the child.
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryLongRetrieve("n", &number, 1), 0);
  EXPECT_EQ(CTransactionRegistry(t.get()).RegistryLongRetrieve("n", &number, 1), 1);
  EXPECT_EQ(number, 7u);
  char buffer[16] = {};
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1), 6);
  EXPECT_EQ(std::string(buffer, 6), "parent");
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 0), 0);
  // The child's own value wins; unshadowing shows the parent's again.
  CTransactionRegistry(child.get()).RegistryBinarySave("b", "child!!", 7);
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1), 7);
  CTransactionRegistry(child.get()).RegistryItemUnshadow("b");
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1), 6);
  EXPECT_EQ(std::string(buffer, 6), "parent");
  // Removing hides the parent's value from the child.
  CTransactionRegistry(child.get()).RegistryItemRemove("b");
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1), 0);
  EXPECT_EQ(CTransactionRegistry(t.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1),
            6);
}

TEST_F(RegistryTest, ReplacingABlobValueFreesTheOldBlob) {
  const std::string big = Bytes(3000);
  // Twenty more blobs of 3000 bytes would take pages of their own.
  for (int i = 0; i < 2; ++i)
    CTransactionRegistry(child.get()).RegistryBinarySave("big", big.data(), 3000);
  const uint32_t pages = PagesInUse();
  for (int i = 0; i < 20; ++i)
    CTransactionRegistry(child.get()).RegistryBinarySave("big", big.data(), 3000);
  EXPECT_EQ(PagesInUse(), pages);
  CTransactionRegistry(child.get()).RegistryItemRemove("big");
  EXPECT_LT(PagesInUse(), pages);
}

// A child entry of status 0 (live, not written by the child) sends a
// number or handle read with search to the parent; read without search it
// answers itself. A byte value it holds answers itself either way.
TEST_F(RegistryTest, AStatusZeroChildEntryLeadsToTheParent) {
  CTransactionRegistry(t.get()).RegistryLongSave("n", 7);
  const std::string big = Bytes(600);
  CTransactionRegistry(t.get()).RegistryBinarySave("h", big.data(), 600);
  VHANDLE parentHandle;
  ASSERT_EQ(CTransactionRegistry(t.get()).RegistryVHandleRetrieve("h", &parentHandle, 0), t.get());
  CTransactionRegistry(t.get()).RegistryBinarySave("b", "parent", 6);
  const VHANDLE childHandle{9, 1, 0};
  struct Case {
    const char* name;
    uint16_t kind;
  } cases[] = {{"n", kRegistryNumber}, {"h", kRegistryBlob}, {"b", kRegistryBytes}};
  for (const Case& c : cases) {
    CRegistryRecord r;
    r.SetNull(kRegistryElements);
    std::strcpy(r.name, c.name);
    r.value.m_kind = c.kind;
    if (c.kind == kRegistryNumber) {
      const uint32_t nine = 9;
      std::memcpy(r.value.m_value, &nine, 4);
    } else if (c.kind == kRegistryBlob) {
      std::memcpy(r.value.m_value, &childHandle, sizeof(childHandle));
    } else {
      auto* bytes = reinterpret_cast<CInlineVariableObj*>(r.value.m_value);
      bytes->m_length = 5;
      std::memcpy(bytes->Bytes(), "child", 5);
    }
    r.SetObjectStatus(kStatusLive);
    r.Update(kRegistryDescriptor, child.get());
  }
  uint32_t number = 0;
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryLongRetrieve("n", &number, 1), 1);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryLongRetrieve("n", &number, 0), 1);
  EXPECT_EQ(number, 9u);
  VHANDLE h;
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryVHandleRetrieve("h", &h, 1), t.get());
  EXPECT_EQ(std::memcmp(&h, &parentHandle, sizeof(h)), 0);
  EXPECT_EQ(CTransactionRegistry(child.get()).RegistryVHandleRetrieve("h", &h, 0), child.get());
  EXPECT_EQ(std::memcmp(&h, &childHandle, sizeof(h)), 0);
  char buffer[16] = {};
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("b", buffer, sizeof(buffer), 1), 5);
  EXPECT_EQ(std::string(buffer, 5), "child");
}

// Saving the handle an entry already holds (a caller that rewrote the blob
// in place) keeps the blob: only a replaced one is freed.
TEST_F(RegistryTest, SavingTheSameHandleAgainKeepsItsBlob) {
  const std::string big = Bytes(600);
  CTransactionRegistry(child.get()).RegistryBinarySave("big", big.data(), 600);
  VHANDLE h;
  ASSERT_EQ(CTransactionRegistry(child.get()).RegistryVHandleRetrieve("big", &h, 0), child.get());
  const uint32_t pages = PagesInUse();
  CTransactionRegistry(child.get()).RegistryVHandleSave("big", h);
  EXPECT_EQ(PagesInUse(), pages);
  char buffer[600] = {};
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryBinaryRetrieve("big", buffer, sizeof(buffer), 0),
      512);
  EXPECT_EQ(std::string(buffer, 512), big.substr(0, 512));
}

// A record whose run-time field nests run-time kind words before a blob
// handle: the blob is found, copied and freed with the record.
struct Nested : CBItem {
  uint32_t key;
  CRuntimeObj value;
};
const ELEMENTDESCRIPTOR kNestedElements[] = {
    {kElemLong | kElementKey, ARBOR_FIELD_OFFSET(Nested, key), 4, 0},
    {kElemRuntimeObj, ARBOR_FIELD_OFFSET(Nested, value), sizeof(CRuntimeObj), 0},
    {}};
const BITEMDESCRIPTOR kNestedTree = {201, kNestedElements};

TEST_F(RegistryTest, BlobHandlesBehindNestedKindWordsAreCopiedAndFreed) {
  const int depths[] = {0, 0, 1, 2};  // the first makes the trees
  for (size_t round = 0; round < 4; ++round) {
    const int depth = depths[round];
    SCOPED_TRACE(round);
    const uint32_t before = PagesInUse();
    CReadWriteBlob blob;
    blob.Construct(child.get(), kPartRegistry);
    blob.Write("nested", 6);
    blob.Flush();
    Nested n;
    n.SetNull(kNestedElements);
    n.key = 1;
    uint8_t* field = reinterpret_cast<uint8_t*>(&n.value);
    for (int d = 0; d < depth; ++d, field += 2) {
      const uint16_t word = kElemRuntimeObj;
      std::memcpy(field, &word, 2);
    }
    const uint16_t word = kRegistryBlob;
    std::memcpy(field, &word, 2);
    const VHANDLE h = blob.getHandle();
    std::memcpy(field + 2, &h, sizeof(h));
    n.LogicalAdd(kNestedTree, child.get());
    // The copy into the parent has a blob of its own there.
    Nested copy;
    copy.SetNull(kNestedElements);
    copy.CopyDeepFrom(kNestedTree, t.get(), n, child.get());
    VHANDLE copied;
    std::memcpy(&copied, reinterpret_cast<uint8_t*>(&copy.value) + 2 * depth + 2, sizeof(copied));
    EXPECT_NE(copied.page, h.page);
    CReadBlob read;
    read.Construct(t.get(), copied, kPartRegistry);
    char bytes[8] = {};
    EXPECT_EQ(read.Read(bytes, sizeof(bytes)), 6u);
    EXPECT_STREQ(bytes, "nested");
    // Removing both frees both blobs.
    n.Remove(kNestedTree, child.get(), 1);
    copy.Remove(kNestedTree, t.get(), 1);
    if (round > 0) {
      EXPECT_EQ(PagesInUse(), before);
    }
  }
}

}  // namespace

namespace {

// A run-time value never holds a tumbler, a bit vector or a variable object:
// their record forms are objects that cannot live behind a kind word.
TEST(RuntimeValues, ObjectKindsAreRefusedAtEveryDepth) {
  for (uint16_t kind : {kElemTumbler, kElemBitVector, kElemVariableObj}) {
    for (int depth = 0; depth < 3; ++depth) {
      SCOPED_TRACE(kind * 10 + depth);
      std::vector<uint8_t> form = {kStatusWritten, 0x01};  // key 1
      form.insert(form.end(), depth, kElemRuntimeObj);
      form.push_back(static_cast<uint8_t>(kind));
      form.insert(form.end(), {0x01, 0x05, 0x00, 0x00, 0x00, 0x00});
      Nested n;
      n.SetNull(kNestedElements);
      const CException e = arbortest::Raised(
          [&] { n.Decompress(kNestedTree, form.data(), static_cast<unsigned>(form.size())); });
      EXPECT_EQ(e.GetType(), 1);
      // Nor is such a value written.
      uint8_t* field = reinterpret_cast<uint8_t*>(&n.value);
      for (int d = 0; d < depth; ++d) field[2 * d] = kElemRuntimeObj;
      field[2 * depth] = static_cast<uint8_t>(kind);
      EXPECT_EQ(arbortest::Raised([&] { n.CompressedSize(kNestedElements); }).GetType(), 1);
    }
  }
}

}  // namespace
