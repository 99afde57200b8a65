/*
 * Checks the index items (terms, longs, doubles, user values, fields and levels), the hash that
 * finds them, the tree that keeps them sorted and the term file a sort can write. The fixture's
 * helpers build a probe on the stack and have CIndexItem::New turn it into an item in the
 * fixture's heap. The tests add such items to a hash or tree, then compare what a walk or the term
 * file gives back with std::sort under SortCompare or with a fixed list. The heap is constructed
 * before each test and reset after it, so an item pointer means nothing beyond its test.
 */
#include "server4/index/indexitems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server4/index/fastheap.h"
#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles.h"
#include "shared/testing/raises.h"

namespace {

tagCRPID ID(uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
  return tagCRPID{{p0, p1, p2, p3}};
}

// Probes of each kind, built on the stack as the session does.
struct Probes {
  CIndexTerm term;
  CIndexLong number;
  CIndexDouble real;
  CIndexUser user;
  CIndexID id;
};

class IndexItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { heap.Construct(0); }
  void TearDown() override { heap.Reset(); }

  // The key text is copied into the heap because the probe only points at the caller's string,
  // often a temporary, while the item's key is read long afterwards. No terminator is added, so
  // the key must be read with its length.
  CIndexItem* Term(const std::string& key, const tagCRPID& field, uint32_t ordinal = 0) {
    CIndexTerm probe;
    probe.Construct(key.data(), static_cast<uint16_t>(key.size()), field, 0);
    auto* text = static_cast<char*>(heap.AllocBytes(key.size()));
    std::memcpy(text, key.data(), key.size());
    return CIndexItem::New(&heap, probe, kDepth, ordinal, text);
  }
  CIndexItem* Long(int32_t value, const tagCRPID& field, uint32_t ordinal = 0) {
    CIndexLong probe;
    probe.Construct(value, field, 0);
    return CIndexItem::New(&heap, probe, kDepth, ordinal);
  }
  CIndexItem* Double(double value, const tagCRPID& field, uint32_t ordinal = 0) {
    CIndexDouble probe;
    probe.Construct(value, field, 0);
    return CIndexItem::New(&heap, probe, kDepth, ordinal);
  }
  CIndexItem* User(const std::string& bytes, const tagCRPID& field, uint32_t ordinal = 0) {
    CIndexUser probe;
    probe.Construct(bytes.data(), static_cast<uint16_t>(bytes.size()), field, 0);
    return CIndexItem::New(&heap, probe, kDepth, ordinal);
  }
  CIndexItem* Id(const tagCRPID& id, uint16_t type, uint32_t ordinal = 0) {
    CIndexID probe;
    probe.Construct(id, type, 0);
    return CIndexItem::New(&heap, probe, kDepth, ordinal);
  }

  // The depth every item here is made for, and so the number of values its record predictor must
  // have room for. A level passed to the predictor is a depth less one: 0 to 3.
  static constexpr int16_t kDepth = 4;
  CFastHeap heap;
};

TEST_F(IndexItemsTest, HashWordCarriesTheType) {
  // The hash of a field item with ID 1.0.0.2: (1 ^ 2) ^ 0xAAAA0000 and the
  // bytes 01 00 00 00, type 5 in the top bits.
  CIndexID field;
  field.Construct(ID(1, 0, 0, 2), kIndexField, 0);
  // The leading 0xA0000000 is type 5 shifted left by 29 bits; the rest, 0x0009BA00, comes from the
  // ID and is what a level of the same ID shares.
  EXPECT_EQ(field.m_ulHash, 0xA009BA00u);
  EXPECT_EQ(field.GetType(), kIndexField);

  // A level of the same ID differs only in the type bits: the hash never
  // matches them.
  CIndexID level;
  level.Construct(ID(1, 0, 0, 2), kIndexLevel, 0);
  EXPECT_EQ(level.m_ulHash & ~CIndexItem::kTypeMask, field.m_ulHash & ~CIndexItem::kTypeMask);
  EXPECT_NE(level.m_ulHash, field.m_ulHash);

  // A term and a level under the same ID 7 sit in one hash, and each probe must find its own kind.
  // A field probe of that ID finds nothing, nor does a key that differs in one byte.
  CIndexHash hash;
  hash.Construct(&heap, CIndexHash::kSmallBuckets);
  CIndexItem* t = Term("abc", ID(7));
  CIndexItem* l = Id(ID(7), kIndexLevel);
  hash.Add(t);
  hash.Add(l);
  CIndexTerm probe;
  probe.Construct("abc", 3, ID(7), 0);
  EXPECT_EQ(hash.Find(&probe), t);
  CIndexID levelProbe;
  levelProbe.Construct(ID(7), kIndexLevel, 0);
  EXPECT_EQ(hash.Find(&levelProbe), l);
  CIndexID fieldProbe;
  fieldProbe.Construct(ID(7), kIndexField, 0);
  EXPECT_EQ(hash.Find(&fieldProbe), nullptr);
  CIndexTerm other;
  other.Construct("abd", 3, ID(7), 0);
  EXPECT_EQ(hash.Find(&other), nullptr);
}

TEST_F(IndexItemsTest, CompareOrder) {
  // The sign is what Compare(a, b) must give. In the unsigned case 0xE9 is 233 against 122 for
  // 'z', so a comes later; as a signed char it would be -23 and come first. In the low-byte case
  // 0x100 is stored as 00 01 00 00 and 0x1 as 01 00 00 00, so 0x100 comes first.
  const struct {
    const char* what;
    CIndexItem* a;
    CIndexItem* b;
    int sign;
  } cases[] = {
      {"shorter prefix key first", Term("abc", ID(1)), Term("abcd", ID(1)), -1},
      {"key bytes unsigned", Term("a\xe9", ID(1)), Term("az", ID(1)), 1},
      {"equal keys", Term("same", ID(1)), Term("same", ID(1)), 0},
      {"field ID before key", Term("z", ID(1)), Term("a", ID(2)), -1},
      // ID bytes in stored order: part 0's low byte first.
      {"ID bytes low first", Term("a", ID(0x100)), Term("a", ID(0x1)), -1},
      {"ID part 3 after part 0", Term("a", ID(1, 0, 0, 0)), Term("a", ID(0, 0, 0, 1)), 1},
      {"longs signed", Long(-1, ID(1)), Long(1, ID(1)), -1},
      {"longs extreme", Long(INT32_MIN, ID(1)), Long(INT32_MAX, ID(1)), -1},
      {"doubles numerically", Double(-2.5, ID(1)), Double(0.25, ID(1)), -1},
      {"doubles equal", Double(3.0, ID(1)), Double(3.0, ID(1)), 0},
      {"user bytes", User(std::string("\x01\x02", 2), ID(1)),
       User(std::string("\x01\x03", 2), ID(1)), -1},
      {"user shorter first", User("ab", ID(1)), User("abc", ID(1)), -1},
      {"fields equal by ID", Id(ID(4), kIndexField), Id(ID(4), kIndexField), 0},
      {"fields by ID", Id(ID(5), kIndexField), Id(ID(4), kIndexField), 1},
  };
  for (const auto& c : cases) {
    // Both directions are tried, and just the sign is compared, since the size of a result carries
    // no meaning: a result of -7 becomes 0 - 1 = -1.
    const int forward = CIndexItem::Compare(c.a, c.b);
    const int backward = CIndexItem::Compare(c.b, c.a);
    EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << c.what;
    EXPECT_EQ((backward > 0) - (backward < 0), -c.sign) << c.what;
    if (c.sign == 0) {
      // Items that compare equal must hash alike. Otherwise a probe would search another bucket,
      // miss the item and let a second copy into the hash.
      EXPECT_EQ(c.a->m_ulHash, c.b->m_ulHash) << c.what;
    }
  }
  // The sort order puts the type first: a term after a long of a lower ID
  // is still before it.
  EXPECT_LT(CIndexItem::SortCompare(Term("x", ID(9)), Long(0, ID(1))), 0);
  // A field is type 5 and a level type 6, so the field comes first although its ID 9 is above the
  // level's ID 1.
  EXPECT_LT(CIndexItem::SortCompare(Id(ID(9), kIndexField), Id(ID(1), kIndexLevel)), 0);
}

TEST_F(IndexItemsTest, UserValuesKeepAtMost512Bytes) {
  const std::string value(600, 'q');
  CIndexUser probe;
  probe.Construct(value.data(), static_cast<uint16_t>(value.size()), ID(1), 0);
  // The cut from 600 to 512 happens in the probe already, so the item made from it, its hash and
  // its comparisons work with the shortened value.
  EXPECT_EQ(probe.m_uLength, 512);
  auto* item = static_cast<CIndexUser*>(CIndexItem::New(&heap, probe, kDepth, 3));
  EXPECT_EQ(item->m_uLength, 512);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item->m_value), 512), value.substr(0, 512));
  // Equal to another value of the same first 512 bytes.
  CIndexUser shorter;
  shorter.Construct(value.data(), 512, ID(1), 0);
  EXPECT_EQ(CIndexItem::Compare(item, &shorter), 0);
  EXPECT_EQ(item->m_ulHash, shorter.m_ulHash);
}

TEST_F(IndexItemsTest, UnknownKindIsRefused) {
  CIndexID probe;
  // Type 7 lies beyond the last kind, 6. The term type of the next check is a real kind but not
  // one an ID probe may carry, and it is refused at the same place.
  EXPECT_EQ(arbortest::RaisedAt([&] { probe.Construct(ID(1), 7, 0); }), kPlaceIndexItemType);
  EXPECT_EQ(arbortest::RaisedAt([&] { probe.Construct(ID(1), kIndexTerm, 0); }),
            kPlaceIndexItemType);
  EXPECT_EQ(CIndexItem::SizeOf(0, 1), 0u);
}

TEST_F(IndexItemsTest, HeapItemsKeepTheirPredictorsAndThenTheirHandles) {
  // Items one after another in the heap: the record position room of one
  // never reaches into the next.
  std::vector<CIndexItem*> items = {Term("alpha", ID(1), 0),   Long(5, ID(2), 1),
                                    Double(1.5, ID(3), 2),     User("u", ID(4), 3),
                                    Id(ID(5), kIndexField, 4), Id(ID(6), kIndexLevel, 5)};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->m_ulOrdinal, i);
    EXPECT_EQ(items[i]->GetRecordCount(), 0u);
    // Types 1 to 4 (term, long, double, user value) have a record count; fields and levels, 5 and
    // 6, give a null pointer instead.
    EXPECT_EQ(items[i]->RecordCount() != nullptr, items[i]->GetType() <= kIndexUser);
  }
  // One value for each of the four levels, all close to the top of the 32-bit range, so that the
  // append below reaches the deepest place a predictor has.
  const uint32_t deep[kDepth] = {0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFF2u, 0xFFFFFFF3u};
  for (CIndexItem* item : items) {
    CBoolSetPredict* p = item->RecordPredict();
    const uint32_t first[1] = {1};
    p->Append(first, 0);
    // A predictor remembers the last record appended: the deep tumbler differs from the one-value
    // record before its own append and equals it afterwards.
    EXPECT_TRUE(p->NotEqual(deep, kDepth - 1));
    p->Append(deep, kDepth - 1);
    EXPECT_FALSE(p->NotEqual(deep, kDepth - 1));
  }
  // Every item's own fields are untouched by the others' predictors.
  auto* term = static_cast<CIndexTerm*>(items[0]);
  EXPECT_EQ(std::string(term->m_pKey, term->m_uKeyLength), "alpha");
  EXPECT_EQ(static_cast<CIndexLong*>(items[1])->m_lValue, 5);
  EXPECT_EQ(static_cast<CIndexDouble*>(items[2])->m_dValue, 1.5);
  EXPECT_EQ(static_cast<CIndexUser*>(items[3])->m_value[0], 'u');
  for (size_t i = 0; i < items.size(); ++i) {
    // The items were listed in the order of their type numbers, 1 for the term to 6 for the level,
    // so the index gives the expected type. Reordering the list would break this check.
    EXPECT_EQ(items[i]->GetType(), i + 1) << i;
    EXPECT_EQ(items[i]->m_ulOrdinal, i);
  }

  // The term's three predictors, then the handles in their places.
  term->FreqPredict()->Append(2);
  // Position 3 with the flag 1, which the session passes for the first position of a new record.
  term->OffsetPredict()->Append(3, 1);
  // Sizes are read before any handle is set, because a handle is stored over the predictor that
  // yields the size.
  const uint32_t predictedRecords = term->RecordPredict()->GetSize();
  EXPECT_GT(predictedRecords, 0u);
  EXPECT_GT(term->FreqPredict()->GetSize(), 0u);
  EXPECT_EQ(term->OffsetPredict()->GetSize(), 1u);
  term->SetFreqSet(VHANDLE{11, 1, 0});
  term->SetOffsetSet(VHANDLE{12, 2, 0});
  term->SetRecordSet(VHANDLE{13, 3, 0});
  EXPECT_EQ(term->GetFreqSet(), (VHANDLE{11, 1, 0}));
  EXPECT_EQ(term->GetOffsetSet(), (VHANDLE{12, 2, 0}));
  EXPECT_EQ(term->GetRecordSet(), (VHANDLE{13, 3, 0}));
  // Pages 100 to 105 differ from item to item, so a handle that spilled into its neighbour would
  // show up when all are read back in the next loop.
  for (CIndexItem* item : items) item->SetRecordSet(VHANDLE{item->m_ulOrdinal + 100, 7, 0});
  for (CIndexItem* item : items) {
    EXPECT_EQ(item->GetRecordSet(), (VHANDLE{item->m_ulOrdinal + 100, 7, 0}));
  }
  EXPECT_EQ(std::string(term->m_pKey, term->m_uKeyLength), "alpha");
}

// --- The hash sorted into the tree

void Visit(CIndexItem* item, void* user) {
  // The user pointer is the vector to fill; its order is the order in which the walk calls back.
  static_cast<std::vector<CIndexItem*>*>(user)->push_back(item);
}

TEST_F(IndexItemsTest, SortYieldsEveryItemOnceInOrder) {
  CIndexHash hash;
  hash.Construct(&heap, CIndexHash::kBuckets);
  // The fixed seed repeats the same data in the same build, so a failure can be run again.
  std::mt19937 random(18);
  std::vector<CIndexItem*> made;
  uint32_t ordinal = 0;
  // The finished item serves as its own probe. A duplicate stays in the heap unused, and its
  // ordinal is spent, so ordinals in the hash can have gaps.
  auto add = [&](CIndexItem* probeLike) {
    if (hash.Find(probeLike)) return;  // the same thing twice: one item
    hash.Add(probeLike);
    made.push_back(probeLike);
  };
  for (int i = 0; i < 4000; ++i) {
    // Only ten IDs are possible, 0 to 4 in part 0 and 0 or 1 in part 3, so that many items share
    // an ID and the order has to be settled by their values.
    const tagCRPID field = ID(random() % 5, 0, 0, random() % 2);
    switch (random() % 6) {
      case 0: {
        std::string key(1 + random() % 6, 'a');
        for (char& ch : key) ch = static_cast<char>('a' + random() % 4);
        add(Term(key, field, ordinal++));
        break;
      }
      case 1:
        add(Long(static_cast<int32_t>(random() % 41) - 20, field, ordinal++));
        break;
      case 2:
        // Quarter steps from -5 to 5, which binary doubles hold exactly, so equal draws are equal
        // values.
        add(Double((static_cast<int>(random() % 41) - 20) / 4.0, field, ordinal++));
        break;
      case 3:
        // The bytes are 0, 1 or 2; a value of zero bytes must still be told from a longer one by
        // its length.
        add(User(std::string(1 + random() % 3, static_cast<char>(random() % 3)), field, ordinal++));
        break;
      // Draws 4 and 5 both land here. Ten IDs and two types allow 20 distinct items, so most of
      // these draws are duplicates.
      default:
        add(Id(field, random() % 2 ? kIndexField : kIndexLevel, ordinal++));
        break;
    }
  }
  std::vector<CIndexItem*> visited;
  hash.Sort(&Visit, &visited);
  ASSERT_EQ(visited.size(), made.size());
  for (size_t i = 1; i < visited.size(); ++i) {
    // Strictly less, not less or equal: this also shows that no item was visited twice.
    ASSERT_LT(CIndexItem::SortCompare(visited[i - 1], visited[i]), 0) << i;
  }
  std::vector<CIndexItem*> sortedMade = made;
  std::sort(sortedMade.begin(), sortedMade.end(),
            [](CIndexItem* a, CIndexItem* b) { return CIndexItem::SortCompare(a, b) < 0; });
  // The pointers themselves are compared. As no two items in the hash compare equal, just one
  // sorted order exists and std::sort must arrive at it.
  EXPECT_EQ(visited, sortedMade);
  // The red marks are gone from the ordinals; the hash is empty.
  for (CIndexItem* item : visited) EXPECT_EQ(item->m_ulOrdinal & CIndexItem::kRedMark, 0u);
  for (uint32_t b = 0; b < hash.BucketCount(); ++b) ASSERT_EQ(hash.Bucket(b), nullptr);
  // Each type forms one section, in type order.
  for (size_t i = 1; i < visited.size(); ++i) {
    ASSERT_LE(visited[i - 1]->GetType(), visited[i]->GetType());
  }
}

TEST_F(IndexItemsTest, GrownHashFindsEveryItemAndSortsTheSame) {
  CIndexHash hash;
  hash.Construct(&heap, CIndexHash::kSmallBuckets);
  std::vector<CIndexItem*> made;
  // Keys k0 to k999 under each of three IDs: i = 2345 makes k345 under ID 3. No pair repeats, so
  // the items are added without a look-up first.
  for (int i = 0; i < 3000; ++i) {
    made.push_back(Term("k" + std::to_string(i % 1000), ID(1 + i / 1000), i));
    hash.Add(made.back());
  }
  // Walks the chains, checks that each item lies in the bucket its hash gives for the present
  // bucket count, and returns the number of items met.
  const auto chained = [&] {
    size_t n = 0;
    for (uint32_t b = 0; b < hash.BucketCount(); ++b) {
      for (CHashItem* item = hash.Bucket(b); item; item = static_cast<CHashItem*>(item->m_pNext)) {
        EXPECT_EQ(item->m_ulHash % hash.BucketCount(), b);
        ++n;
      }
    }
    return n;
  };
  // Compares pointers, so a look-up must return the very item that was added, not just one with an
  // equal key.
  const auto findsAll = [&] {
    for (int i = 0; i < 3000; ++i) {
      const std::string key = "k" + std::to_string(i % 1000);
      CIndexTerm probe;
      probe.Construct(key.data(), static_cast<uint16_t>(key.size()), ID(1 + i / 1000), 0);
      if (hash.Find(&probe) != made[i]) return false;
    }
    return true;
  };
  // Each growth multiplies the buckets by four. A bucket is the hash modulo the count, so items
  // have to be moved to new chains.
  hash.Grow(&heap);
  EXPECT_EQ(hash.BucketCount(), 4 * CIndexHash::kSmallBuckets);
  hash.Grow(&heap);
  EXPECT_EQ(hash.BucketCount(), 16 * CIndexHash::kSmallBuckets);
  EXPECT_EQ(chained(), made.size());
  EXPECT_TRUE(findsAll());

  std::vector<CIndexItem*> visited;
  hash.Sort(&Visit, &visited);
  std::vector<CIndexItem*> sortedMade = made;
  std::sort(sortedMade.begin(), sortedMade.end(),
            [](CIndexItem* a, CIndexItem* b) { return CIndexItem::SortCompare(a, b) < 0; });
  EXPECT_EQ(visited, sortedMade);
}

TEST_F(IndexItemsTest, SortWritesTheTermFileInItsOwnOrder) {
  CIndexHash hash;
  hash.Construct(&heap, CIndexHash::kSmallBuckets);
  // Made out of order; handles tell the items apart once read back.
  std::vector<CIndexItem*> items = {
      Id(ID(3), kIndexLevel), Id(ID(2), kIndexField), User("zz", ID(1)),      Double(-0.5, ID(1)),
      Long(1, ID(1)),         Long(-1, ID(1)),        Term("abcd", ID(1)),    Term("abc", ID(1)),
      Term("b", ID(2)),       Term("a", ID(2)),       Id(ID(2), kIndexLevel), Double(2.0, ID(1))};
  // Identifies an item by its place in the list; it is written into every handle and count so that
  // all of them can be checked from the record set's page alone.
  uint32_t n = 0;
  for (CIndexItem* item : items) {
    item->SetRecordSet(VHANDLE{1000 + n, 1, 0});
    if (item->GetType() == kIndexTerm) {
      auto* t = static_cast<CIndexTerm*>(item);
      t->SetFreqSet(VHANDLE{2000 + n, 2, 0});
      // Every other term has no offset set (a null handle).
      t->SetOffsetSet(n % 2 ? VHANDLE{3000 + n, 3, 0} : g_vhNull);
      t->m_ulRecords = 10 + n;
    } else if (uint32_t* count = item->RecordCount()) {
      *count = 10 + n;
    }
    ++n;
    hash.Add(item);
  }
  // The expected order and record sets are taken before the sort, because writing to the file
  // strips the type bits that SortCompare looks at first.
  std::vector<CIndexItem*> expected = items;
  std::sort(expected.begin(), expected.end(),
            [](CIndexItem* a, CIndexItem* b) { return CIndexItem::SortCompare(a, b) < 0; });
  std::vector<VHANDLE> expectedSets;
  for (CIndexItem* item : expected) expectedSets.push_back(item->GetRecordSet());

  CTermFile file;
  hash.Sort(&file);
  // Written items lose their type bits.
  for (CIndexItem* item : items) EXPECT_EQ(item->GetType(), 0);
  file.Reset();
  // Items are copied out so that neighbours can still be compared after the file has moved on.
  std::vector<CTermFileItem> read;
  while (CTermFileItem* item = file.ReadItem()) read.push_back(*item);
  ASSERT_EQ(read.size(), expected.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const CTermFileItem& r = read[i];
    EXPECT_EQ(r.recordSet, expectedSets[i]) << i;
    // Recovers the item's place in the list: page 1007 gives 7, the term "abc", whose frequency
    // set is then on page 2007, its offset set on 3007 and its count 17.
    const uint32_t n = expectedSets[i].page - 1000;
    if (i > 0) {
      EXPECT_LT(CTermFileItem::Compare(&read[i - 1], &r), 0) << i;
    }
    if (r.type == CTermFileItem::kTerms) {
      EXPECT_EQ(r.freqSet, (VHANDLE{2000 + n, 2, 0}));
      EXPECT_EQ(r.hasOffsetSet, n % 2 == 1) << i;
      if (r.hasOffsetSet) {
        EXPECT_EQ(r.offsetSet, (VHANDLE{3000 + n, 3, 0}));
      }
    }
    // Fields and levels were given no count, so there is none to compare.
    if (r.type != CTermFileItem::kLevels && r.type != CTermFileItem::kFields) {
      EXPECT_EQ(r.count, 10 + n) << i;
    }
  }
  // Terms, longs, doubles, user values, fields, levels; within each by ID
  // and value.
  const std::vector<std::string> order = {"t1:abc", "t1:abcd", "t2:a", "t2:b", "l-1", "l1",
                                          "d-0.5",  "d2",      "uzz",  "f2",   "v2",  "v3"};
  std::vector<std::string> got;
  // Builds one label an item, with a letter for its section. The ID is part of the label for
  // terms, fields and levels; the longs, doubles and the user value all have ID 1.
  for (const CTermFileItem& r : read) {
    switch (r.type) {
      case CTermFileItem::kTerms:
        got.push_back("t" + std::to_string(r.id.part[0]) + ":" + r.GetKey());
        break;
      case CTermFileItem::kLongs:
        got.push_back("l" + std::to_string(r.GetLong()));
        break;
      case CTermFileItem::kDoubles:
        // Only one double is negative, so its label is fixed here rather than formatted;
        // std::to_string would give -0.500000.
        got.push_back(r.GetDouble() < 0 ? "d-0.5" : "d" + std::to_string(int(r.GetDouble())));
        break;
      case CTermFileItem::kUsers:
        got.push_back("u" + std::string(reinterpret_cast<const char*>(r.value), r.valueLength));
        break;
      case CTermFileItem::kFields:
        got.push_back("f" + std::to_string(r.id.part[0]));
        break;
      default:
        got.push_back("v" + std::to_string(r.id.part[0]));
        break;
    }
  }
  EXPECT_EQ(got, order);
}

TEST_F(IndexItemsTest, LongestKeysAndUserValuesGoThroughTheTermFileWhole) {
  // Keys of 255 and 512 bytes and a user value of 512, each between small
  // neighbours in the heap: every byte arrives, and no neighbour is touched.
  std::string key255(255, 'k'), key512(512, 'm'), user512(512, '\0');
  // The pattern runs through all 256 byte values and includes zeros: at i = 73 it gives 73 * 7 + 1
  // = 512, whose low byte is 0. A copy that stopped at a zero byte would lose the rest.
  for (size_t i = 0; i < user512.size(); ++i) user512[i] = static_cast<char>(i * 7 + 1);
  // The last byte of each key differs from the others, so losing or repeating a byte at the end is
  // noticed.
  key255.back() = 'z';
  key512.back() = 'y';
  CIndexHash hash;
  hash.Construct(&heap, CIndexHash::kSmallBuckets);
  // Items are allocated in list order, which puts a long on either side of each large item.
  const std::vector<CIndexItem*> items = {
      Long(1, ID(1)), Term(key255, ID(1)),  Long(2, ID(1)), Term(key512, ID(1)),
      Long(3, ID(1)), User(user512, ID(1)), Long(4, ID(1))};
  for (CIndexItem* item : items) {
    item->SetRecordSet(VHANDLE{100, 1, 0});
    if (item->GetType() == kIndexTerm) {
      static_cast<CIndexTerm*>(item)->SetFreqSet(VHANDLE{200, 2, 0});
      static_cast<CIndexTerm*>(item)->SetOffsetSet(VHANDLE{300, 3, 0});
    }
    hash.Add(item);
  }
  CTermFile file;
  hash.Sort(&file);
  file.Reset();
  std::vector<std::string> keys, users;
  std::vector<int32_t> longs;
  while (CTermFileItem* r = file.ReadItem()) {
    if (r->type == CTermFileItem::kTerms) keys.emplace_back(r->GetKey(), r->valueLength);
    if (r->type == CTermFileItem::kUsers) {
      users.emplace_back(reinterpret_cast<const char*>(r->value), r->valueLength);
    }
    if (r->type == CTermFileItem::kLongs) longs.push_back(r->GetLong());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{key255, key512}));
  EXPECT_EQ(users, (std::vector<std::string>{user512}));
  // The longs come back as 1 to 4 only if no large neighbour was written over them.
  EXPECT_EQ(longs, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(IndexItemsTest, TreeStaysBalancedInAnyInsertionOrder) {
  const uint32_t count = 50000;
  // The height bound of a red-black tree, 2 * log2(n + 1): about 31.2 for 50000 items.
  const double limit = 2 * std::log2(count + 1.0);
  // Order 0 is ascending, 1 descending and 2 shuffled. The sorted ones would turn a tree without
  // rebalancing into a chain 50000 deep.
  for (int order = 0; order < 3; ++order) {
    std::vector<int32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(i);
    if (order == 1) std::reverse(values.begin(), values.end());
    if (order == 2) std::shuffle(values.begin(), values.end(), std::mt19937(5));
    CIndexTree tree;
    for (int32_t v : values) tree.Add(Long(v, ID(1)));
    EXPECT_EQ(tree.Count(), count);
    EXPECT_TRUE(tree.IsBalanced()) << order;
    EXPECT_LE(tree.Depth(), limit) << order;
    std::vector<CIndexItem*> visited;
    tree.Walk(&Visit, &visited);
    ASSERT_EQ(visited.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(static_cast<CIndexLong*>(visited[i])->m_lValue, static_cast<int32_t>(i));
    }
    // Walking leaves the tree as it was.
    EXPECT_TRUE(tree.IsBalanced());
    // Gives back the 50000 items of this round before the next. The tree still points at them, so
    // it must not be used after this.
    heap.Reset();
    heap.Construct(0);
  }
}

}  // namespace
