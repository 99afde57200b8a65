// Tree items: stored forms byte for byte, round trips through the
// independent fixture writer's encoder for every item class, key order and
// separators against the fixture's, and damaged stored forms refused.
#include "server3/storage/items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server3/fixture/items.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;
using Bytes = std::vector<uint8_t>;

// A definition from a string of letters (texts and blocks hold 256 bytes).
std::vector<TreeItemDef> Def(const std::string& letters) {
  // The terminating entry with letter 0 is what ends a definition, and a capacity of 0 selects the
  // default of 256 bytes. A TreeItem keeps only a pointer to its definition, so the callers hold
  // this vector in a local that outlives the item.
  std::vector<TreeItemDef> d;
  for (char c : letters) d.push_back({c, 0});
  d.push_back({0, 0});
  return d;
}

// writeBlob relies on its destination having sizeBlob() bytes, so the vector gets its size first.
Bytes Blob(const TreeItem& item) {
  Bytes b(item.sizeBlob());
  item.writeBlob(b.data());
  return b;
}

TEST(ItemForms, FieldsAreStoredAsTheirLettersSay) {
  const struct {
    const char* name;
    const char* letters;
    uint16_t layer;
    std::vector<int64_t> numbers;  // per field: number, or page for handles
    Bytes stored;
  } kCases[] = {
      {"null handle", "r", 0, {0}, {0x00}},
      {"page 300 slot 5", "r", 0, {300}, {0x81, 0x2C, 0x05}},
      {"-1 as a signed key", "L", 0, {-1}, {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}},
      {"unsigned 32-bit, low byte first", "u", 0, {0x01020304}, {0x04, 0x03, 0x02, 0x01}},
      {"16-bit numbers compressed", "Ss", 0, {127, 128}, {0x7F, 0x80, 0x00}},
      {"a byte", "c", 0, {0xAB}, {0xAB}},
      {"layer 0: no m, z, v, delete set or flags", "imzv", 0, {300, 7, 9, 300}, {0x81, 0x2C, 0x05}},
      {"layer 1: the delete set and the flags byte",
       "imzv",
       1,
       {300, 7, 9, 300},
       {0x81, 0x2C, 0x05, 0x81, 0x2C, 0x05, 0x03}},
      {"layer 2: every field",
       "imzv",
       2,
       {300, 7, 9, 300},
       {0x81, 0x2C, 0x05, 0x81, 0x2C, 0x05, 0x07, 0x09, 0x81, 0x2C, 0x05, 0x03}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto def = Def(c.letters);
    TreeItem item(def.data());
    item.setLayer(c.layer);
    // Sets kItemNew and kItemDeleted in every case. The expected bytes end in 0x03 at layers 1 and
    // 2 and lack that byte at layer 0, which shows that the layer alone decides whether flags are
    // stored.
    item.setFlags(3);
    for (size_t i = 0; i < item.fieldCount(); ++i) {
      const char l = c.letters[i];
      if (l == 'r' || l == 'i' || l == 'v') {
        // A page of 0 in the table leaves the handle null, which is stored as the single byte
        // 0x00.
        if (c.numbers[i]) item.field(i).handle = {static_cast<uint32_t>(c.numbers[i]), 5};
        // The delete set gets the same handle as the record set, so from layer 1 up the same three
        // bytes appear twice in a row.
        if (l == 'i' && c.numbers[i])
          item.field(i).handle2 = {static_cast<uint32_t>(c.numbers[i]), 5};
      } else {
        item.field(i).number = c.numbers[i];
      }
    }
    EXPECT_EQ(Blob(item), c.stored);
    EXPECT_EQ(item.sizeBlob(), c.stored.size());
  }
}

TEST(ItemForms, OldRecordTextIsStoredAtLayerZeroOnlyInOldCorpora) {
  const auto def = Def("o");
  TreeItem item(def.data());
  item.field(0).handle = {300, 5};
  const struct {
    uint16_t version;
    uint16_t layer;
    size_t size;
  } kCases[] = {{0x300, 0, 3}, {0x30A, 0, 3}, {0x30B, 0, 0}, {0x400, 0, 0}, {0x30B, 1, 4}};
  // The handle takes 3 bytes where it is stored. At layer 1 it is stored even for 0x30B, and the
  // flags byte brings the size to 4.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " layer " << c.layer);
    SetItemCorpusVersion(c.version);
    item.setLayer(c.layer);
    EXPECT_EQ(item.sizeBlob(), c.size);
  }
  // The version belongs to the calling task and outlasts this test. Setting it here keeps later
  // tests independent of which case comes last in the table.
  SetItemCorpusVersion(0x30B);
}

TEST(ItemForms, DecodingKeepsWhatTheBlobDoesNotCarry) {
  const auto def = Def("imzv");
  TreeItem item(def.data());
  item.field(0).handle2 = {77, 1};  // a delete set from a higher layer
  item.field(1).number = 5;
  item.field(2).number = 6;
  item.field(3).handle = {9, 9};
  // Only the record set is present, as at layer 0. The other fields were given nonzero values
  // above, so the checks can tell a field that was reset from one that was left alone.
  const Bytes stored = {0x81, 0x2C, 0x05};
  item.readBlob(stored.data(), stored.size());
  EXPECT_EQ(item.field(0).handle, (VHandle{300, 5}));
  EXPECT_EQ(item.field(0).handle2, (VHandle{77, 1}));
  EXPECT_EQ(item.field(1).number, 0);
  EXPECT_EQ(item.field(2).number, 0);
  EXPECT_EQ(item.field(3).handle, VHandle{});
  EXPECT_EQ(item.flags(), 0);
}

// Read as an unsigned 32-bit number, -1 would be the largest key, so the comparison has to respect
// the sign.
TEST(ItemForms, SignedKeysSortMinusOneBeforeZero) {
  const auto def = Def("L");
  TreeItem minus(def.data()), zero(def.data());
  minus.field(0).number = -1;
  const Bytes z = Blob(zero), m = Blob(minus);
  EXPECT_LT(minus.compWithBlob(z.data(), z.size()), 0);
  EXPECT_GT(zero.compWithBlob(m.data(), m.size()), 0);
  // Both operands are passed as blobs, zero first, hence the positive result; `minus` only
  // supplies the definition.
  EXPECT_GT(minus.compTwoSeps(z.data(), z.size(), m.data(), m.size()), 0);
}

// Random values for a field of the fixture's item.
v3fixture::FieldValue RandomField(char letter, std::mt19937& rng, uint16_t layer) {
  // The generator yields 32 bits, so the result lies from 0 to below - 1, and n(3) is nonzero
  // about two times in three.
  auto n = [&](uint64_t below) { return static_cast<int64_t>(rng() % below); };
  auto text = [&](size_t most) {
    // The length runs from 0 to `most` inclusive, so empty texts occur as well.
    std::string s(static_cast<size_t>(n(most + 1)), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + n(4));  // shared prefixes
    return s;
  };
  // About one handle in four is null. The others have a page of at least 1, so they cannot be
  // mistaken for null.
  auto handle = [&]() -> v3fixture::VHandle {
    if (n(4) == 0) return {};
    return {static_cast<uint32_t>(1 + n(200000)), static_cast<uint16_t>(n(4096))};
  };
  switch (letter) {
    case 'D':
      // Gives -100 to 149.875 in steps of 1/8, which a double holds exactly, so no rounding blurs
      // the comparison.
      return v3fixture::Real(static_cast<double>(n(2000)) / 8 - 100);
    case 'L':
      // Two thirds of the values lie from -150 to 149, which makes both signs and near neighbours
      // common; the rest span the whole signed 32-bit range.
      return v3fixture::Num('L', n(3) ? n(300) - 150 : static_cast<int32_t>(rng()));
    case 'S':
    case 's':
      // Small values below 200 fall on both sides of 128, where the stored form grows from one
      // byte to two.
      return v3fixture::Num(letter, n(3) ? n(200) : n(65536));
    case 'l':
    case 'm':
      // Below layer 2 an `m` is not stored and decodes as 0, so 0 is the only value that survives
      // a round trip there. The same holds for `z` below.
      return v3fixture::Num(letter, layer == 2 || letter == 'l' ? rng() : 0);
    case 'u':
      return v3fixture::Num(letter, rng());
    case 'c':
    case 'z':
      return v3fixture::Num(letter, layer == 2 || letter == 'c' ? n(256) : 0);
    case 'N':
    case 'P':
    case 'p':
      return v3fixture::Text(letter, text(letter == 'p' ? 27 : 12));
    case 'T':
    case 't': {
      std::vector<uint32_t> levels(static_cast<size_t>(1 + n(4)));
      // Mixes small levels with ones up to 2^30 - 1, so that compressed levels of different
      // lengths meet in one tumbler.
      for (auto& v : levels) v = static_cast<uint32_t>(n(3) ? n(20) : n(1u << 30));
      levels[0] += 1;  // not the null position
      return v3fixture::Tum(letter, levels);
    }
    case 'b':
    case 'f': {
      // Blocks have 0 to 16 bytes of any value, zero bytes included, so their length cannot be
      // found from a terminator.
      v3fixture::Bytes b(static_cast<size_t>(n(17)));
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      return v3fixture::Block(letter, b);
    }
    case 'i':
      // Layer 0 stores no delete set, so it stays null there.
      return v3fixture::Handle('i', handle(), layer ? handle() : v3fixture::VHandle{});
    default:
      return v3fixture::Handle(letter,
                               layer == 2 || letter != 'v' ? handle() : v3fixture::VHandle{});
  }
}

// Our item with the fixture item's values.
void Fill(TreeItem& item, const v3fixture::Item& f) {
  for (size_t i = 0; i < f.fields.size(); ++i) {
    const auto& v = f.fields[i];
    ItemField& out = item.field(i);
    // Narrowing to 32 bits and widening again gives the sign-extended number that an `L` field
    // holds: 0xFFFFFFFF becomes -1.
    out.number = v.letter == 'L' ? static_cast<int32_t>(v.number) : v.number;
    out.real = v.real;
    out.text =
        v.letter == 'b' || v.letter == 'f' ? std::string(v.block.begin(), v.block.end()) : v.text;
    // An empty level list leaves the tumbler null. Otherwise the stored form is built by hand, a
    // count byte followed by the compressed levels, and CTumbler decodes it.
    if (!v.tumbler.empty()) {
      CTumbler t;
      Bytes stored{static_cast<uint8_t>(v.tumbler.size())};
      for (uint32_t level : v.tumbler) {
        uint8_t buffer[5];
        // Compress answers how many bytes it wrote, and that many are appended; the buffer is
        // refilled for each level.
        stored.insert(stored.end(), buffer, buffer + Compress(level, buffer));
      }
      t.Decompress(stored.data(), stored.data() + stored.size());
      out.tumbler = t;
    }
    out.handle = {v.handle.page, v.handle.offset};
    out.handle2 = {v.handle2.page, v.handle2.offset};
  }
}

// The item comparisons promise only a sign, so their results are reduced to -1, 0 or 1 before
// being tested for equality.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(ItemForms, EveryItemClassRoundTripsThroughTheFixtureWriter) {
  const v3fixture::ItemClass kClasses[] = {
      v3fixture::kBField,          v3fixture::kBFieldID,      v3fixture::kBLevel,
      v3fixture::kBLevelHierarchy, v3fixture::kBRecord30,     v3fixture::kBRecord31,
      v3fixture::kBResource,       v3fixture::kBResourceID,   v3fixture::kBTextTerm,
      v3fixture::kBLongTerm,       v3fixture::kBDoubleTerm,   v3fixture::kBSecurity,
      v3fixture::kBRecordIdMap,    v3fixture::kBLockField,    v3fixture::kBLockGroup,
      v3fixture::kBLockRecord,     v3fixture::kBLockLevelUse,
  };
  // A fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 rng(26);
  for (const auto& cls : kClasses) {
    for (uint16_t layer : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << cls.name << " at layer " << layer);
      const auto def = Def(cls.letters);
      std::vector<v3fixture::Item> items(40);
      std::vector<Bytes> blobs;
      for (auto& f : items) {
        f.layer = layer;
        // Draws each combination of kItemNew and kItemDeleted. Layer 0 stores no flags, so a
        // nonzero value there would fail the check after decoding.
        f.flags = static_cast<uint8_t>(layer ? rng() % 4 : 0);
        for (const char* l = cls.letters; *l; ++l) f.fields.push_back(RandomField(*l, rng, layer));
        TreeItem ours(def.data());
        ours.setLayer(layer);
        ours.setFlags(f.flags);
        Fill(ours, f);
        const Bytes theirs = v3fixture::EncodeItem(f);
        ASSERT_EQ(Blob(ours), theirs);
        // Decoded from the fixture's bytes, it encodes to them again.
        TreeItem back(def.data());
        back.setLayer(layer);
        back.readBlob(theirs.data(), theirs.size());
        ASSERT_EQ(Blob(back), theirs);
        EXPECT_EQ(back.flags(), f.flags);
        blobs.push_back(theirs);
      }
      // Neighbours are in random order, so the expected sign goes both ways. The comparison from a
      // decoded item and the one from two blobs must agree with the fixture and so with each
      // other.
      for (size_t i = 0; i + 1 < blobs.size(); ++i) {
        TreeItem a(def.data());
        a.setLayer(layer);
        a.readBlob(blobs[i].data(), blobs[i].size());
        const int expected = v3fixture::CompareKeys(cls.letters, blobs[i], blobs[i + 1]);
        EXPECT_EQ(Sign(a.compWithBlob(blobs[i + 1].data(), blobs[i + 1].size())), expected);
        EXPECT_EQ(Sign(a.compTwoSeps(blobs[i].data(), blobs[i].size(), blobs[i + 1].data(),
                                     blobs[i + 1].size())),
                  expected);
        // makeSep requires the right blob to sort after the left one, so equal and descending
        // pairs are left out.
        if (expected < 0) {
          uint8_t sep[kSeparatorMax];
          const uint16_t n = a.makeSep(blobs[i].data(), blobs[i].size(), blobs[i + 1].data(),
                                       blobs[i + 1].size(), sep);
          EXPECT_EQ(Bytes(sep, sep + n),
                    v3fixture::MakeSeparator(cls.letters, blobs[i], blobs[i + 1]));
          // A separator must sort strictly after the left key and no later than the right one; it
          // may equal the right key.
          EXPECT_LT(a.compTwoSeps(blobs[i].data(), blobs[i].size(), sep, n), 0);
          EXPECT_GE(a.compTwoSeps(blobs[i + 1].data(), blobs[i + 1].size(), sep, n), 0);
        }
      }
    }
  }
}

// The separator is the right text cut after its first differing letter: "apple" and "apricot"
// share "ap", which gives "apr". For "ab" and "abc" the left terminator differs from 'c', so the
// whole of "abc" is needed.
TEST(ItemForms, TextSeparatorsEndAtTheFirstDifference) {
  const auto def = Def("N");
  TreeItem item(def.data());
  const struct {
    const char* left;
    const char* right;
    const char* separator;
  } kCases[] = {
      {"abc", "abd", "abd"}, {"ab", "abc", "abc"}, {"abc", "b", "b"}, {"apple", "apricot", "apr"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.right);
    // The extra byte takes in the terminator, which is part of a stored text.
    const Bytes l(c.left, c.left + std::strlen(c.left) + 1),
        r(c.right, c.right + std::strlen(c.right) + 1);
    uint8_t sep[kSeparatorMax];
    const uint16_t n = item.makeSep(l.data(), l.size(), r.data(), r.size(), sep);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sep), n), std::string(c.separator) + '\0');
  }
}

TEST(ItemForms, DamagedStoredFormsAreCorrupt) {
  const auto def = Def("LNbTi");
  std::vector<TreeItemDef> small = Def("LNbTi");
  // Both limits are one below the values stored further down: "name" has 4 bytes and "xyz" has 3.
  small[1].capacity = 3;
  small[2].capacity = 2;
  TreeItem item(def.data());
  // Layer 1 adds the delete set and the flags byte, so the cuts reach these too; the longest one
  // drops just the flags.
  item.setLayer(1);
  item.field(0).number = -7;
  item.field(1).text = "name";
  item.field(2).text = "xyz";
  item.field(3).tumbler = CTumbler{1, 200, 3};
  item.field(4).handle = {300, 5};
  const Bytes whole = Blob(item);
  // Every cut of the blob ends inside a field.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    TreeItem back(def.data());
    back.setLayer(1);
    EXPECT_EQ(Raised([&] { back.readBlob(whole.data(), n); }).GetType(), 1);
  }
  TreeItem back(def.data());
  back.setLayer(1);
  // The uncut blob decodes, which ties the failures above to the missing bytes.
  back.readBlob(whole.data(), whole.size());
  EXPECT_EQ(back.field(1).text, "name");
  // Lengths beyond what the member holds.
  TreeItem narrow(small.data());
  narrow.setLayer(1);
  const CException e = Raised([&] { narrow.readBlob(whole.data(), whole.size()); });
  EXPECT_EQ(e.GetType(), 1);
  // The text precedes the block in the definition, so its limit is the one reported, although the
  // block is too long as well.
  EXPECT_EQ(e.GetPosition(), kPlaceItemText);
  // Nothing is stored that could not be read back.
  TreeItem wide(small.data());
  wide.field(1).text = "long";
  // Sizing the item is expected to succeed despite the overlong text; the refusal comes from
  // writeBlob.
  Bytes out(wide.sizeBlob());
  EXPECT_EQ(Raised([&] { wide.writeBlob(out.data()); }).GetPosition(), kPlaceItemTooLong);
}

TEST(ItemForms, CopiesTakeValuesButNeverShareBlobs) {
  const auto def = Def("TLipm");
  TreeItem a(def.data()), b(def.data());
  a.setLayer(2);
  b.setLayer(2);
  a.setFlags(kItemNew);
  a.field(0).tumbler = CTumbler{4, 2};
  a.field(1).number = 9;
  a.field(2).handle = {3, 20};
  a.field(3).text = "x";
  a.field(4).number = 11;
  b.field(2).handle = {8, 8};
  b.copyKey(a);
  EXPECT_EQ(b.field(0).tumbler, a.field(0).tumbler);
  EXPECT_EQ(b.field(1).number, 9);
  EXPECT_EQ(b.field(2).handle, (VHandle{8, 8}));  // the key copy stops at the set
  EXPECT_EQ(b.field(3).text, "");
  b.copyShallow(a);
  // The full copy clears b's own handle and does not take a's {3, 20}, so the two items never
  // refer to one stored set.
  EXPECT_EQ(b.field(2).handle, VHandle{});
  EXPECT_EQ(b.field(3).text, "x");
  EXPECT_EQ(b.field(4).number, 11);
  EXPECT_EQ(b.flags(), kItemNew);
}

}  // namespace
}  // namespace v3
