/*
 * Checks the stored byte forms, the key order and the damage handling of records that are driven
 * by element tables. The form tests fill a record, turn it into bytes with Stored, compare these
 * with the expected bytes, then read them into a second record and store that one again. The order
 * tests set the comparison of stored keys against an order worked out from the values themselves.
 * The damage tests hand cut or overlong forms to the readers and expect an exception of type 1,
 * where type 0 means that none was raised.
 */
#include "server4/storage/items/elements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/values/bitvector.h"
#include "server4/storage/values/compress.h"
#include "server4/storage/values/crpid.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record with one field of every kind, each with a descriptor of its own.
struct AllKinds : CCompressible {
  uint8_t byte;
  uint16_t u16;
  uint32_t u32;
  int32_t s32;
  // Low half first: {1, 1} is the value 4294967297.
  uint32_t d64[2];
  double real;
  SCrpID id;
  VHANDLE blob;
  char text[16];
  CTumbler tumbler;
  CBitVector bits;
  CVariableObj var;
  // Backs `var` once SetBuffer has been called; until then the object's byte pointer is null.
  uint8_t varBuffer[32];
  CInlineVariableObj inl;
  // Must stay directly behind `inl`, whose Bytes() are the bytes after its length word. Together
  // they make the 16 bytes given in the descriptor: 2 for the length and 14 for the value.
  uint8_t inlBytes[14];
  CRuntimeObj runtime;
  uint8_t array[8];
};

// Sets no flags, so a field described this way is neither a key nor kept; tables that need flags
// spell out their entries.
ELEMENTDESCRIPTOR One(uint16_t kind, uint16_t offset, uint16_t size) {
  return ELEMENTDESCRIPTOR{kind, offset, size, 0};
}

// The buffer gets exactly the size CompressedSize reports, so the two methods must agree to the
// byte for the same table and mask.
Bytes Stored(const CCompressible& record, const ELEMENTDESCRIPTOR* table, uint16_t mask = 0) {
  Bytes out(record.CompressedSize(table, mask));
  EXPECT_EQ(record.Compress(table, out.data(), mask), out.size());
  return out;
}

// Holds one record and a table with one entry per field. Tests pick entries by position (2 the
// 32-bit number, 7 the handle, 8 the text, 13 the runtime object), and the case list of the test
// for every kind runs parallel to the table. A new entry therefore belongs just before the
// terminator, or those positions must change with it.
class FieldForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffer is part of the record, so a second AllKinds needs a SetBuffer call of its own
    // before its variable field is read into.
    r.var.SetBuffer(r.varBuffer, sizeof(r.varBuffer));
    table = {
        One(kElemByte, ARBOR_FIELD_OFFSET(AllKinds, byte), 1),
        One(kElemShort, ARBOR_FIELD_OFFSET(AllKinds, u16), 2),
        One(kElemLong, ARBOR_FIELD_OFFSET(AllKinds, u32), 4),
        One(kElemSignedLong, ARBOR_FIELD_OFFSET(AllKinds, s32), 4),
        One(kElemDLong, ARBOR_FIELD_OFFSET(AllKinds, d64), 8),
        One(kElemDouble, ARBOR_FIELD_OFFSET(AllKinds, real), 8),
        One(kElemCrpID, ARBOR_FIELD_OFFSET(AllKinds, id), 16),
        One(kElemVHandleFirst + 1, ARBOR_FIELD_OFFSET(AllKinds, blob), 8),
        One(kElemString, ARBOR_FIELD_OFFSET(AllKinds, text), 16),
        One(kElemTumbler, ARBOR_FIELD_OFFSET(AllKinds, tumbler), sizeof(CTumbler)),
        One(kElemBitVector, ARBOR_FIELD_OFFSET(AllKinds, bits), sizeof(CBitVector)),
        One(kElemVariableObj, ARBOR_FIELD_OFFSET(AllKinds, var), sizeof(CVariableObj)),
        One(kElemInlineVariableObj, ARBOR_FIELD_OFFSET(AllKinds, inl), 16),
        One(kElemRuntimeObj, ARBOR_FIELD_OFFSET(AllKinds, runtime), sizeof(CRuntimeObj)),
        One(kElemArray, ARBOR_FIELD_OFFSET(AllKinds, array), 8),
        ELEMENTDESCRIPTOR{},
    };
  }
  // Leaves out the terminating entry of type 0.
  size_t Fields() const { return table.size() - 1; }
  // A one-field table of entry i.
  std::vector<ELEMENTDESCRIPTOR> Single(size_t i) { return {table[i], ELEMENTDESCRIPTOR{}}; }

  AllKinds r;
  std::vector<ELEMENTDESCRIPTOR> table;
};

TEST_F(FieldForms, NullRecordIsStatusOneAndTheNullForms) {
  r.SetNull(table.data());
  // Status 1, byte 0, numbers 0, double 8 zero bytes, null id 00 00, null
  // handle 00, empty text 00, null tumbler 00, empty bits 00, lengths 00,
  // runtime kind 0, array 00.
  Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The 25 bytes are 1 for the status, 5 for the byte and the four integers, 8 for the double and
  // 11 for the rest. In that rest the id takes two bytes and so does the runtime object, whose
  // kind 0 is followed by one zero byte.
  EXPECT_EQ(Stored(r, table.data()), expected);
  EXPECT_TRUE(r.IsNull(table.data()));
}

// Stores the fields one at a time through one-field tables, so a wrong form is pinned to its kind
// and cannot shift the bytes of its neighbours.
TEST_F(FieldForms, EachKindWritesItsFormAndReadsBack) {
  r.SetNull(table.data());
  r.byte = 0xAB;
  // Stored high group first with bit 7 set on all but the last byte, and a group that is followed
  // by another counts one more than its bits: 0x81 0x2C is (1 + 1) * 128 + 44 = 300.
  r.u16 = 300;
  r.u32 = 5;
  // The bit pattern 0xFFFFFFFF needs five bytes, the longest form of a 32-bit number: 0x8E gives
  // 14, then 15 * 128 + 126 = 2046, and so on up to 4294967295.
  r.s32 = -1;
  r.d64[0] = 1;
  r.d64[1] = 1;
  r.real = 1.5;
  r.id = SCrpID(1, 0, 0, 0);
  r.blob = VHANDLE{5, 3, 0};
  std::strcpy(r.text, "abc");
  r.tumbler.Tumble(2);
  r.bits.Construct(16);
  r.bits.SetBit(0);
  std::memcpy(r.varBuffer, "xy", 2);
  // The length is set by hand because the bytes were put straight into the buffer; a length of 0
  // would store the field as null.
  r.var.m_length = 2;
  r.inl.m_length = 1;
  r.inlBytes[0] = 'q';
  r.runtime.m_kind = kElemLong;
  const uint32_t seven = 7;
  // The value lies in the field as a plain four-byte number, as a record holds it; it is
  // compressed to the single byte 0x07 only in the stored form.
  std::memcpy(r.runtime.m_value, &seven, 4);
  // Bit 7 of 0x81 says that another byte follows and 0x02 ends the string, so the other six bytes
  // of the field are not stored.
  r.array[0] = 0x81;
  r.array[1] = 0x02;

  Bytes wide(kMaxCompressed64);
  // The buffer starts at the longest possible form and is cut to the length that _Compress
  // returns. The expected bytes come from the number codec itself, so this case checks how the
  // record passes its two halves on, not the codec.
  wide.resize(_Compress(1, 1, wide.data()));
  double real = 1.5;
  Bytes realBytes(8);
  std::memcpy(realBytes.data(), &real, 8);
  const struct {
    const char* name;
    Bytes form;
  } cases[] = {
      {"byte", {0xAB}},
      {"u16 300", {0x81, 0x2C}},
      {"u32 5", {0x05}},
      {"s32 -1 as its pattern", {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}},
      {"64-bit", wide},
      {"double", realBytes},
      {"id 1", {0x00, 0x01}},
      {"handle page 5 slot 3", {0x05, 0x03}},
      {"text", {'a', 'b', 'c', 0}},
      {"tumbler", {0x01, 0x02}},
      {"bits", {0x02, 0x01, 0x00}},
      {"variable", {0x02, 'x', 'y'}},
      {"inline", {0x01, 'q'}},
      {"runtime long 7", {0x04, 0x07}},
      {"array ends at bit 7 clear", {0x81, 0x02}},
  };
  // Has to stop the test on failure, since the loop below indexes the cases by table position.
  ASSERT_EQ(std::size(cases), Fields());
  for (size_t i = 0; i < Fields(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto one = Single(i);
    Bytes form = Stored(r, one.data());
    // Stops an empty form here, because the next lines read the status byte and step past it.
    ASSERT_GE(form.size(), 1u);
    EXPECT_EQ(form[0], 0x01);
    EXPECT_EQ(Bytes(form.begin() + 1, form.end()), cases[i].form);
    AllKinds back;
    back.var.SetBuffer(back.varBuffer, sizeof(back.varBuffer));
    // Nulls just the field under test; the one-field table keeps the others from being read.
    back.SetNull(one.data());
    EXPECT_EQ(back.Decompress(one.data(), form.data(), static_cast<unsigned>(form.size())),
              form.size());
    // Compares stored forms rather than memory, as bytes behind a value, such as those after a
    // text's zero, carry no meaning and may differ.
    EXPECT_EQ(Stored(back, one.data()), form);
  }
}

// A runtime object may hold another one: the inner kind word takes the place of the outer value,
// and so on inwards. The value bytes are written in little-endian order, so {0x2C, 0x01} is 300.
// In the last case the word 0x8035 is stored whole as 0x80 0xFF 0x35: 1 * 128 + 127 = 255, then
// 256 * 128 + 53 = 32821.
TEST_F(FieldForms, RuntimeKindWordsOfTheRuntimeKindNestAValue) {
  // Kind words, outermost first, laid out in the field two bytes apart, and
  // the value bytes behind the last one.
  const struct {
    const char* name;
    std::vector<uint16_t> words;
    Bytes value;
    Bytes form;
  } cases[] = {
      {"plain long", {kElemLong}, {7, 0, 0, 0}, {0x04, 0x07}},
      {"nested long", {kElemRuntimeObj, kElemLong}, {7, 0, 0, 0}, {0x35, 0x04, 0x07}},
      {"nested null", {kElemRuntimeObj, 0}, {}, {0x35, 0x00, 0x00}},
      {"nested twice, a text",
       {kElemRuntimeObj, kElemRuntimeObj, kElemString},
       {'a', 'b', 0},
       {0x35, 0x35, 0x30, 'a', 'b', 0}},
      {"flag bits above the kind",
       {kElemRuntimeObj | kElementKey, kElemShort},
       {0x2C, 0x01},
       {0x80, 0xFF, 0x35, 0x03, 0x81, 0x2C}},
  };
  auto one = Single(13);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.runtime.SetNull();
    // Starts at the outermost kind word, so that the following words run on into m_value.
    uint8_t* p = reinterpret_cast<uint8_t*>(&r.runtime);
    for (uint16_t w : c.words) {
      std::memcpy(p, &w, 2);
      p += 2;
    }
    // The nested null case has no value bytes, and an empty vector may give a null pointer, which
    // memcpy must not get.
    if (!c.value.empty()) std::memcpy(p, c.value.data(), c.value.size());
    const Bytes form = Stored(r, one.data());
    ASSERT_GE(form.size(), 1u);
    EXPECT_EQ(Bytes(form.begin() + 1, form.end()), c.form);
    AllKinds back;
    back.runtime.SetNull();
    // The filler makes bytes that Decompress did not write stand out from the expected value.
    std::memset(back.runtime.m_value, 0xEE, sizeof(back.runtime.m_value));
    EXPECT_EQ(back.Decompress(one.data(), form.data(), static_cast<unsigned>(form.size())),
              form.size());
    // Covers the kind words and the value but not the filler behind them: three words and the text
    // "ab" with its zero make 2 * 3 + 3 = 9 bytes.
    const size_t meaningful = 2 * c.words.size() + c.value.size();
    EXPECT_EQ(std::memcmp(&back.runtime, &r.runtime, meaningful), 0);
    EXPECT_EQ(Stored(back, one.data()), form);
  }
}

// Nesting is bounded by the room in the field, for reading and writing alike. What counts is the
// size of the value in the record, not in the stored form: a 32-bit zero is one stored byte but
// needs four bytes of field, so it does not fit in the last two.
TEST_F(FieldForms, RuntimeNestingEndsWithItsField) {
  auto one = Single(13);
  // Each level of nesting takes two bytes of the field's 516: 257 kind words
  // of 53 leave two bytes, room for a kind word without a value.
  const struct {
    const char* name;
    unsigned nested;  // kind words 53 before the last kind word
    uint8_t last;     // the last kind word, one byte in its stored form
    bool fits;
  } cases[] = {
      {"a one-byte value in the last two bytes", 256, kElemByte, true},
      {"a text in the last two bytes", 256, kElemString, true},
      {"a kind word without room for a value", 257, kElemNothing, true},
      {"a four-byte value in two bytes", 256, kElemLong, false},
      {"a handle in no room", 257, kElemVHandleFirst, false},
      {"a kind word past the end", 258, kElemNothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As stored: status, the kind words, then a one-byte value (nothing
    // for kind 1).
    Bytes form = {0x01};
    // With 256 nested words and the last one, 257 * 2 = 514 bytes are used and two are left. With
    // 257 nested words the last one fills the field exactly, and with 258 it would start at byte
    // 516, just past the end.
    form.insert(form.end(), c.nested, 0x35);
    form.push_back(c.last);
    if (c.last != kElemNothing) form.push_back(0x00);
    AllKinds back;
    back.runtime.SetNull();
    const CException e = arbortest::Raised(
        [&] { back.Decompress(one.data(), form.data(), static_cast<unsigned>(form.size())); });
    if (c.fits) {
      EXPECT_EQ(e.GetType(), 0);
      // Storing the record again shows that the innermost levels were read as well.
      EXPECT_EQ(Stored(back, one.data()), form);
    } else {
      EXPECT_EQ(e.GetType(), 1) << "reading";
    }

    // The same words in a record: writing stops at the field's end too.
    r.runtime.SetNull();
    uint8_t* p = reinterpret_cast<uint8_t*>(&r.runtime);
    // The second bound keeps the test inside the field, which has room for 258 words. In the case
    // with 258 nested words all of them are 53 and the last kind word is left out below, so the
    // walk itself has to stop at the end.
    for (unsigned i = 0; i < c.nested && i < sizeof(CRuntimeObj) / 2; ++i) {
      p[2 * i] = kElemRuntimeObj;
      p[2 * i + 1] = 0;
    }
    if (c.nested < sizeof(CRuntimeObj) / 2) p[2 * c.nested] = c.last;
    // Working out the size is enough to provoke the error, since it has to follow the same chain
    // of kind words.
    const CException w = arbortest::Raised([&] { r.CompressedSize(one.data()); });
    EXPECT_EQ(w.GetType(), c.fits ? 0 : 1) << "writing";
  }
}

// Page 0 marks a null handle, so the other members are dropped from the form even when they are
// set.
TEST_F(FieldForms, HandleWithPageZeroIsOneByte) {
  r.blob = VHANDLE{0, 9, 9};
  auto one = Single(7);
  EXPECT_EQ(Stored(r, one.data()), (Bytes{0x01, 0x00}));
}

// The leading entry of kind 1 is passed over and the 32-bit number decides; the text behind it has
// no say although it is set. A table without fields counts as null.
TEST_F(FieldForms, IsNullLooksOnlyAtTheFirstRealField) {
  std::vector<ELEMENTDESCRIPTOR> t = {One(kElemNothing, 0, 0), table[2], table[8], {}};
  r.SetNull(t.data());
  std::strcpy(r.text, "set");
  EXPECT_TRUE(r.IsNull(t.data()));
  r.u32 = 1;
  EXPECT_FALSE(r.IsNull(t.data()));
  const ELEMENTDESCRIPTOR empty[] = {{}};
  EXPECT_TRUE(r.IsNull(empty));
}

// A small item: key (id, text), kept number, plain number.
struct Item : CCompressible {
  SCrpID id;
  // Holds at most 11 characters and the zero.
  char name[12];
  uint32_t kept;
  uint32_t plain;
};
// The id is compared before the name. Both key fields come first, so the key part of a stored item
// is an unbroken run right behind the status.
const ELEMENTDESCRIPTOR kItem[] = {
    {kElemCrpID | kElementKey, ARBOR_FIELD_OFFSET(Item, id), 16, 0},
    {kElemString | kElementKey, ARBOR_FIELD_OFFSET(Item, name), 12, 0},
    {kElemLong | kElementKept, ARBOR_FIELD_OFFSET(Item, kept), 4, 0},
    {kElemLong, ARBOR_FIELD_OFFSET(Item, plain), 4, 0},
    {}};

// Nulling first gives status 1, which is why live items below are stored with a leading 0x01. The
// name is copied unchecked and must fit in 11 characters.
Item MakeItem(uint32_t id, const char* name, uint32_t kept, uint32_t plain) {
  Item i;
  i.SetNull(kItem);
  i.id = SCrpID(id);
  std::strcpy(i.name, name);
  i.kept = kept;
  i.plain = plain;
  return i;
}

// The mask matters twice: in CopyFrom it selects the fields to copy and turns the result into a
// removed record, and in Compress it selects the fields to write.
TEST(RemovedRecords, MaskSelectsFieldsAndReadingLeavesTheRest) {
  Item live = MakeItem(3, "k", 40, 50);
  Item removed;
  removed.CopyFrom(kItem, live, kElementKey);  // a partial copy is a removed record
  EXPECT_EQ(removed.GetStatus(), kStatusRemoved);
  EXPECT_EQ(removed.kept, 0u);

  const struct {
    uint16_t mask;
    Bytes form;
  } cases[] = {
      {kElementKey, {0x02, 0x00, 0x03, 'k', 0}},
      {kElementKey | kElementKept, {0x02, 0x00, 0x03, 'k', 0, 0x00}},
      {0, {0x02, 0x00, 0x03, 'k', 0, 0x00, 0x00}},  // mask 0 still writes all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Bytes form = Stored(removed, kItem, c.mask);
    EXPECT_EQ(form, c.form);
    // Starts from other values so that fields which reading leaves alone can be told from those it
    // sets. In the last case a zero for `plain` is in the form, yet 88 must survive because the
    // status says removed.
    Item back = MakeItem(9, "zz", 77, 88);
    back.Decompress(kItem, form.data(), static_cast<unsigned>(form.size()));
    EXPECT_EQ(back.id, SCrpID(3));
    EXPECT_STREQ(back.name, "k");
    EXPECT_EQ(back.plain, 88u) << "a removed record's plain fields are left alone";
    // A length of 1 will do here, as the status is the first thing in the form and takes a single
    // byte.
    EXPECT_EQ(CCompressible::GetObjectStatus(form.data(), 1), kStatusRemoved);
    EXPECT_FALSE(CCompressible::LogicalExists(form.data(), 1));
  }
  // A live record's mask writes the flagged fields only.
  EXPECT_EQ(Stored(live, kItem, kElementKept), (Bytes{0x01, 40}));
}

// Fields outside a nonzero mask are set to null, not left as they were: `plain` goes from 1 to 0.
// Mask 0 copies the whole record along with its status.
TEST(RemovedRecords, TombstoneCopyKeepsKeyAndKeptFields) {
  Item live = MakeItem(3, "k", 40, 50);
  Item tomb = MakeItem(1, "x", 1, 1);
  tomb.CopyFrom(kItem, live, kElementKey | kElementKept);
  EXPECT_EQ(tomb.GetStatus(), kStatusRemoved);
  EXPECT_EQ(tomb.kept, 40u);
  EXPECT_EQ(tomb.plain, 0u);
  Item whole;
  whole.CopyFrom(kItem, live, 0);
  EXPECT_EQ(whole.GetStatus(), live.GetStatus());
  EXPECT_EQ(whole.plain, 50u);
  // CompareTo looks at the key fields alone, so `plain` needed its own check above.
  EXPECT_TRUE(whole.CompareTo(kItem, live));
}

// The ids are equal, so the names decide. The separator equals the right key, which puts the left
// record strictly below it and the right record level with it.
TEST(Separators, KeepTheRightKeyAndCompareEqualToIt) {
  Item left = MakeItem(3, "apple", 1, 2), right = MakeItem(3, "banana", 3, 4);
  Bytes l = Stored(left, kItem), rr = Stored(right, kItem);
  uint8_t sep[64];
  // The output must have room for the whole right form, here 12 bytes, although the separator
  // takes 10.
  const unsigned n = CCompressible::MakeSeparator(kItem, l.data(), static_cast<unsigned>(l.size()),
                                                  rr.data(), static_cast<unsigned>(rr.size()), sep);
  EXPECT_EQ(Bytes(sep, sep + n), (Bytes{0x02, 0x00, 0x03, 'b', 'a', 'n', 'a', 'n', 'a', 0}));
  EXPECT_EQ(right.CompareKeysToSeparator(kItem, sep, n), 0);
  EXPECT_LT(left.CompareKeysToSeparator(kItem, sep, n), 0);
  // A full record and a separator can be compared directly: the differing status and the fields
  // behind the key play no part.
  EXPECT_EQ(CCompressible::CompareSeparators(kItem, rr.data(), static_cast<unsigned>(rr.size()), sep, n), 0);
  uint8_t copy[64];
  // The result is the length of input walked; it equals the separator's length because both hold
  // the status in one byte and the same key fields.
  EXPECT_EQ(CCompressible::CopySeparator(kItem, copy, rr.data(), static_cast<unsigned>(rr.size())), n);
  EXPECT_EQ(copy[0], 0x01) << "a copied separator keeps the status it had";
}

// Keys of one kind each; the stored forms must order as the values do.
struct Keys : CCompressible {
  uint16_t u16;
  uint32_t u32;
  int32_t s32;
  uint32_t d64[2];
  double real;
  SCrpID id;
  char text[12];
  CTumbler tumbler;
  CInlineVariableObj inl;
  uint8_t inlBytes[10];
};

// Runs random pairs through each key kind and asks for exactly -1, 0 or 1 from the comparisons.
// Signed numbers show why raw bytes will not do: -1 is stored as five bytes from 0x8E on and 0 as
// one byte, yet -1 must come first. The fixed seed repeats the same random numbers on each run.
TEST(KeyOrder, StoredFormsOrderAsTheirValues) {
  const ELEMENTDESCRIPTOR tables[][2] = {
      {{kElemShort | kElementKey, ARBOR_FIELD_OFFSET(Keys, u16), 2, 0}, {}},
      {{kElemLong | kElementKey, ARBOR_FIELD_OFFSET(Keys, u32), 4, 0}, {}},
      {{kElemSignedLong | kElementKey, ARBOR_FIELD_OFFSET(Keys, s32), 4, 0}, {}},
      {{kElemDLong | kElementKey, ARBOR_FIELD_OFFSET(Keys, d64), 8, 0}, {}},
      {{kElemDouble | kElementKey, ARBOR_FIELD_OFFSET(Keys, real), 8, 0}, {}},
      {{kElemCrpID | kElementKey, ARBOR_FIELD_OFFSET(Keys, id), 16, 0}, {}},
      {{kElemString | kElementKey, ARBOR_FIELD_OFFSET(Keys, text), 12, 0}, {}},
      {{kElemTumbler | kElementKey, ARBOR_FIELD_OFFSET(Keys, tumbler), sizeof(CTumbler), 0}, {}},
      {{kElemInlineVariableObj | kElementKey, ARBOR_FIELD_OFFSET(Keys, inl), 12, 0}, {}},
  };
  std::mt19937 rng(7);
  // Shifting by a random amount spreads the numbers over all stored lengths, and the narrow ranges
  // for letters and bytes make shared prefixes likely.
  auto fill = [&](Keys& k) {
    const uint32_t r1 = rng(), r2 = rng();
    const int shift = static_cast<int>(rng() % 32);
    k.u16 = static_cast<uint16_t>(r1 >> (shift % 16));
    k.u32 = r1 >> shift;
    // Shifting after the cast keeps the sign, so negative numbers come up at all sizes, and
    // through `k.s32 / 7.0` negative and fractional doubles as well.
    k.s32 = static_cast<int32_t>(r2) >> shift;
    k.d64[0] = r1;
    k.d64[1] = r2 >> shift;
    k.real = static_cast<double>(k.s32) / 7.0;
    k.id = SCrpID(r1 >> shift, r2 % 3, rng() % 200, rng() % 2);
    // 0 to 10 letters, which with the zero stay within the 12 bytes of the field.
    const unsigned len = rng() % 11;
    for (unsigned i = 0; i < len; ++i) k.text[i] = static_cast<char>('a' + rng() % 3);
    k.text[len] = 0;
    k.tumbler.SetNull();
    for (unsigned d = rng() % 4; d > 0; --d) k.tumbler.Tumble(rng() % 300);
    k.inl.m_length = static_cast<uint16_t>(rng() % 11);
    for (unsigned i = 0; i < k.inl.m_length; ++i) k.inlBytes[i] = static_cast<uint8_t>(rng() % 3);
  };
  // Works out the expected order from the values, without touching stored forms. `kind` is the
  // position in `tables`, so the cases must follow its order.
  auto valueOrder = [](size_t kind, const Keys& a, const Keys& b) -> int {
    auto sgn = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (kind) {
      case 0: return sgn(a.u16, b.u16);
      case 1: return sgn(a.u32, b.u32);
      case 2: return sgn(a.s32, b.s32);
      // The second word is the high half, so it has to be shifted up before the two can be
      // compared as one number.
      case 3: return sgn(uint64_t{a.d64[1]} << 32 | a.d64[0], uint64_t{b.d64[1]} << 32 | b.d64[0]);
      case 4: return sgn(a.real, b.real);
      case 5: return a.id.LessThan(b.id) ? -1 : b.id.LessThan(a.id) ? 1 : 0;
      // strcmp may return any number of the right sign; it is cut to -1, 0 or 1 because the
      // results are compared for equality.
      case 6: { const int r = std::strcmp(a.text, b.text); return r < 0 ? -1 : r > 0; }
      case 7: { const int r = a.tumbler.Compare(b.tumbler); return r < 0 ? -1 : r > 0; }
      default: {
        const int r = std::memcmp(a.inlBytes, b.inlBytes, std::min(a.inl.m_length, b.inl.m_length));
        if (r) return r < 0 ? -1 : 1;
        return sgn(a.inl.m_length, b.inl.m_length);
      }
    }
  };
  for (size_t kind = 0; kind < std::size(tables); ++kind) {
    SCOPED_TRACE(kind);
    // A lone unsigned number key has its own comparison, which must agree.
    const unsigned numberBytes = CCompressible::NumberKeyBytes(tables[kind]);
    // The short form of comparison is for unsigned numbers alone: positions 0, 1 and 3. The signed
    // number at position 2 must give 0, since a longer form does not mean a larger value there.
    EXPECT_EQ(numberBytes != 0, kind == 0 || kind == 1 || kind == 3);
    for (int round = 0; round < 400; ++round) {
      Keys a, b;
      fill(a);
      fill(b);
      // Random pairs of long keys would hardly ever be equal, so one round in five compares a key
      // with its own copy.
      if (round % 5 == 0) b = a;
      const Bytes fa = Stored(a, tables[kind]), fb = Stored(b, tables[kind]);
      const int expected = valueOrder(kind, a, b);
      ASSERT_EQ(CCompressible::CompareSeparators(tables[kind], fa.data(), static_cast<unsigned>(fa.size()),
                                                 fb.data(), static_cast<unsigned>(fb.size())),
                expected);
      ASSERT_EQ(a.CompareKeysToSeparator(tables[kind], fb.data(), static_cast<unsigned>(fb.size())),
                expected);
      if (numberBytes) {
        ASSERT_EQ(CCompressible::CompareNumberKeys(numberBytes, fa.data(),
                                                   static_cast<unsigned>(fa.size()), fb.data(),
                                                   static_cast<unsigned>(fb.size())),
                  expected);
      }
    }
  }
  const ELEMENTDESCRIPTOR twoKeys[] = {{kElemLong | kElementKey, ARBOR_FIELD_OFFSET(Keys, u32), 4, 0},
                                       {kElemShort | kElementKey, ARBOR_FIELD_OFFSET(Keys, u16), 2, 0},
                                       {}};
  // Two number keys give 0 as well, because the short comparison reads a single number behind the
  // status.
  EXPECT_EQ(CCompressible::NumberKeyBytes(twoKeys), 0u);
  // A number that runs off the end of its form, or past its longest, is damage.
  const uint8_t whole[] = {1, 5};
  // Bit 7 of 0x85 announces another byte, but the form ends there.
  const uint8_t cut[] = {1, 0x85};
  // Six bytes in a row announce a successor, while a 32-bit number takes at most five bytes in
  // all.
  const uint8_t overlong[] = {1, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 1};
  const unsigned longBytes = CCompressible::NumberKeyBytes(tables[1]);
  EXPECT_EQ(arbortest::Raised([&] { CCompressible::CompareNumberKeys(longBytes, whole, 2, cut, 2); }).GetType(), 1);
  EXPECT_EQ(arbortest::Raised([&] {
              CCompressible::CompareNumberKeys(longBytes, overlong, sizeof overlong, whole, 2);
            }).GetType(),
            1);
}

// Compares a record in memory with a stored key for texts up to the field's limit of 999
// characters and a zero. Unequal texts differ from the first letter on; the equal pair has to be
// followed to its end.
TEST(KeyOrder, LongTextKeysCompareByTheirText) {
  struct Named : CCompressible {
    char name[1000];
  };
  const ELEMENTDESCRIPTOR table[] = {{kElemString | kElementKey, ARBOR_FIELD_OFFSET(Named, name), 1000, 0}, {}};
  const struct {
    unsigned length;
    char mine, theirs;
    int expected;
  } cases[] = {
      {600, 'a', 'b', -1}, {600, 'b', 'a', 1}, {600, 'c', 'c', 0}, {999, 'a', 'b', -1}, {20, 'a', 'b', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Named mine, theirs;
    mine.SetNull(table);
    theirs.SetNull(table);
    // Clearing the whole field leaves the zero behind the letters that are filled in next.
    std::memset(mine.name, 0, sizeof(mine.name));
    std::memset(theirs.name, 0, sizeof(theirs.name));
    std::memset(mine.name, c.mine, c.length);
    std::memset(theirs.name, c.theirs, c.length);
    const Bytes stored = Stored(theirs, table);
    EXPECT_EQ(mine.CompareKeysToSeparator(table, stored.data(), static_cast<unsigned>(stored.size())),
              c.expected);
  }
}

// Decompress must raise type 1 for each of these forms. The overlong text has 12 letters and a
// zero, 13 bytes for a field of 12, and the overlong number has six bytes where five are the
// limit.
TEST(DamagedForms, ReadersRaiseInsteadOfRunningPastTheEnd) {
  const struct {
    const char* name;
    Bytes form;
  } cases[] = {
      {"empty", {}},
      {"status without end", {0x81}},
      {"id cut short", {0x01, 0x80, 0x00}},
      {"text without zero", {0x01, 0x00, 0x03, 'a', 'b'}},
      {"text longer than its field", {0x01, 0x00, 0x03, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                      'a', 'a', 'a', 'a', 0}},
      {"number runs off", {0x01, 0x00, 0x03, 'a', 0, 0x85}},
      {"number too long", {0x01, 0x00, 0x03, 'a', 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item back;
    EXPECT_EQ(arbortest::Raised([&] {
                back.Decompress(kItem, c.form.data(), static_cast<unsigned>(c.form.size()));
              }).GetType(),
              1);
    Item key = MakeItem(3, "a", 0, 0);
    // Leaves out the first two forms, which end before any key field begins.
    if (c.form.size() > 2) {
      const CException e = arbortest::Raised([&] {
        key.CompareKeysToSeparator(kItem, c.form.data(), static_cast<unsigned>(c.form.size()));
      });
      // A key compare reads only the key fields, a text to its zero: a
      // damaged form behind them may go unseen, but never raises otherwise.
      if (!std::strcmp(c.name, "id cut short") || !std::strcmp(c.name, "text without zero")) {
        EXPECT_EQ(e.GetType(), 1);
      } else {
        EXPECT_TRUE(e.GetType() == 0 || e.GetType() == 1) << e.GetType();
      }
    }
  }
}

// Both kinds store a length and then the bytes, so the same two forms serve for both. The inline
// field of 6 bytes has 4 left after its length word and the variable object's buffer holds 3: a
// length of 3 fits both, exactly so in the buffer, and 5 is too long for either.
TEST(DamagedForms, InlineAndVariableLengthsAreCheckedAgainstTheirField) {
  struct R : CCompressible {
    CInlineVariableObj inl;
    uint8_t bytes[4];
    CVariableObj var;
    uint8_t buffer[3];
  } r;
  r.var.SetBuffer(r.buffer, sizeof(r.buffer));
  const ELEMENTDESCRIPTOR inl[] = {{kElemInlineVariableObj, ARBOR_FIELD_OFFSET(R, inl), 6, 0}, {}};
  const ELEMENTDESCRIPTOR var[] = {{kElemVariableObj, ARBOR_FIELD_OFFSET(R, var), sizeof(CVariableObj), 0}, {}};
  const Bytes fits = {0x01, 0x03, 1, 2, 3};
  const Bytes tooLong = {0x01, 0x05, 1, 2, 3, 4, 5};
  // A value that fits is read into its field whole.
  std::memset(r.bytes, 0xEE, sizeof r.bytes);
  std::memset(r.buffer, 0xEE, sizeof r.buffer);
  r.inl.m_length = 0;
  r.Decompress(inl, fits.data(), static_cast<unsigned>(fits.size()));
  EXPECT_EQ(r.inl.m_length, 3);
  EXPECT_EQ(Bytes(r.inl.Bytes(), r.inl.Bytes() + 3), (Bytes{1, 2, 3}));
  r.Decompress(var, fits.data(), static_cast<unsigned>(fits.size()));
  EXPECT_EQ(r.var.m_length, 3);
  EXPECT_EQ(Bytes(r.buffer, r.buffer + 3), (Bytes{1, 2, 3}));
  // One that does not is refused.
  using arbortest::Raised;
  EXPECT_EQ(Raised([&] {
              r.Decompress(inl, tooLong.data(), static_cast<unsigned>(tooLong.size()));
            }).GetType(),
            1);
  EXPECT_EQ(Raised([&] {
              r.Decompress(var, tooLong.data(), static_cast<unsigned>(tooLong.size()));
            }).GetType(),
            1);
}

}  // namespace
