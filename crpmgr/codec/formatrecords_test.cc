/*
 * Compares the stored format records byte for byte with layouts written out by hand as offset,
 * width and value, so that a mistake made alike in a Store function and its Load function still
 * shows. StoredTwice is the common path: it fills a record over garbage, stores it, loads it and
 * stores it again. The later tests go through CAifWriter and AifReplay, to check that padding
 * stays out of whole streams and that records of a wrong length are refused.
 */
#include "crpmgr/codec/formatrecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "crpmgr/codec/aifcodec.h"

namespace {

// A field of a stored layout: its offset, its width in bytes and its value.
struct Field {
  size_t offset;
  // Widths of 1, 2 and 4 are used; the value's low bytes are the ones stored.
  size_t width;
  uint32_t value;
};

// The bytes a layout gives: each field little-endian at its offset, every
// other byte zero.
std::string Expected(size_t size, const std::vector<Field>& fields) {
  // Starting from zeros means that reserved and pad bytes need no entry in a layout: a nonzero
  // byte in such a place makes the comparison fail.
  std::string out(size, '\0');
  for (const Field& f : fields) {
    // Byte i is the value shifted right by 8 * i, so 0xFFFE with width 2 at offset 6 puts FE at 6
    // and FF at 7.
    for (size_t i = 0; i < f.width; ++i) out[f.offset + i] = static_cast<char>(f.value >> (8 * i));
  }
  return out;
}

// The ten bytes of a group A (16, 16, 32, 16 bits) or B (16, 32, 32 bits).
void GroupA(std::vector<Field>& fields, size_t at, const tagCRPGROUPA& g) {
  fields.insert(fields.end(),
                {{at, 2, g.w1}, {at + 2, 2, g.w2}, {at + 4, 4, g.dw}, {at + 8, 2, g.w3}});
}
void GroupB(std::vector<Field>& fields, size_t at, const tagCRPGROUPB& g) {
  fields.insert(fields.end(), {{at, 2, g.w}, {at + 2, 4, g.dw1}, {at + 6, 4, g.dw2}});
}
tagCRPGROUPA MakeA(uint32_t n) {
  // Each field has its own high byte and `n` sits in the low one, so exchanged fields, groups or
  // bytes change the result. MakeA(2) is 0x1102, 0x2202, 0x33445502, 0x6602.
  return {static_cast<uint16_t>(0x1100 + n), static_cast<uint16_t>(0x2200 + n), 0x33445500u + n,
          static_cast<uint16_t>(0x6600 + n)};
}
tagCRPGROUPB MakeB(uint32_t n) {
  // The high bytes differ from those of MakeA, so a group of one kind stored in the place of the
  // other shows as well.
  return {static_cast<uint16_t>(0x7700 + n), 0x8899AA00u + n, 0xBBCCDD00u + n};
}

// Builds a record twice, over padding of two different garbage bytes; both
// must store the same bytes, and those bytes must read back to a record
// that stores them again.
template <typename T, typename Fill>
std::string StoredTwice(Fill fill, void (*store)(const T&, uint8_t*),
                        void (*load)(const uint8_t*, T*), size_t size) {
  std::string stored[2];
  const unsigned char garbage[2] = {0xA5, 0x5A};
  for (int i = 0; i < 2; ++i) {
    T record;
    // Garbage goes in before the fields are set. `fill` must therefore set every stored field: one
    // it forgets would keep 0xA5 in one round and 0x5A in the other, and the two stored forms
    // would differ.
    std::memset(static_cast<void*>(&record), garbage[i], sizeof record);
    fill(record);
    // Eight bytes more than the form needs, to catch a store that writes past its size.
    stored[i].assign(size + 8, '\x77');  // bytes past the form stay untouched
    store(record, reinterpret_cast<uint8_t*>(stored[i].data()));
    EXPECT_EQ(stored[i].substr(size), std::string(8, '\x77'));
    stored[i].resize(size);
  }
  EXPECT_EQ(stored[0], stored[1]) << "the structure's padding reached the stored form";
  T back;
  // Nonzero beforehand, so that a field the load leaves unset would carry 0xEE into the second
  // stored form.
  std::memset(static_cast<void*>(&back), 0xEE, sizeof back);
  load(reinterpret_cast<const uint8_t*>(stored[0].data()), &back);
  std::string again(size, '\0');
  store(back, reinterpret_cast<uint8_t*>(again.data()));
  EXPECT_EQ(again, stored[0]) << "read back differently";
  return stored[0];
}

TEST(FormatRecords, CharacterFormatIsStoredFieldByField) {
  std::vector<Field> fields{{0, 2, 60},           {2, 4, 0x800001FFu}, {46, 1, 0xC1},
                            {47, 1, 0xC2},        {48, 2, 0x1234},     {50, 4, 0x01000000u},
                            {54, 4, 0x01FFFFFFu}, {58, 2, 0xBEEF}};
  // The eight attributes lie at offsets 6 to 13 and alternate between 0 and 1.
  for (uint32_t i = 0; i < 8; ++i) fields.push_back({6 + i, 1, i % 2});
  const char font[] = "Times New Roman";
  // sizeof counts the terminator, so 16 bytes are listed from offset 14. The rest of the name's 32
  // bytes, up to offset 45, is expected to be zero.
  for (size_t i = 0; i < sizeof font; ++i) fields.push_back({14 + i, 1, uint8_t(font[i])});
  auto fill = [&](tagCRPCHARA& c) {
    c.size = 60;
    c.mask = 0x800001FFu;
    for (uint32_t i = 0; i < 8; ++i) c.attributes[i] = i % 2;
    // Needed because strcpy writes nothing after the terminator, while the stored form takes the
    // whole array; without it the garbage there would be stored.
    std::memset(c.fontName, 0, sizeof c.fontName);
    std::strcpy(c.fontName, font);
    c.fontByte1 = 0xC1;
    c.fontByte2 = 0xC2;
    c.value9 = 0x1234;
    c.value10 = 0x01000000u;
    c.value11 = 0x01FFFFFFu;
    c.value12 = 0xBEEF;
  };
  const std::string stored =
      StoredTwice<tagCRPCHARA>(fill, &StoreCharFormat, &LoadCharFormat, kStoredCharSize);
  EXPECT_EQ(stored, Expected(60, fields));
  // Checks the loaded fields themselves, which the repeated store in StoredTwice does not look at
  // directly.
  tagCRPCHARA back;
  LoadCharFormat(reinterpret_cast<const uint8_t*>(stored.data()), &back);
  EXPECT_EQ(back.value11, 0x01FFFFFFu);
  EXPECT_STREQ(back.fontName, font);
}

TEST(FormatRecords, ParagraphFormatIsStoredFieldByField) {
  tagCRPGROUPA groups[4] = {MakeA(1), MakeA(2), MakeA(3), MakeA(4)};
  auto fill = [&](tagCRPPARA& a) {
    a.size = 238;
    a.mask = 0x1FFFF;
    // A negative number, to show that the sign survives as 0xFFFE in the stored field at offset 6.
    a.value1 = -2;
    a.value2 = 0x0202;
    a.value3 = 0x0303;
    a.value4 = 0x0404;
    a.value5 = 0x0505;
    a.value6 = 0x0606;
    a.value8 = 0x0808;
    a.value9 = 0x0909;
    a.value10 = 0x1010;
    a.tabCount = 40;
    for (uint32_t i = 0; i < 40; ++i) {
      // Only position and kind are set, so the zero expected in each slot's fourth byte has to
      // come from the store and not from the record.
      a.tabs[i].position = static_cast<uint16_t>(1000 + i);
      a.tabs[i].kind = static_cast<uint8_t>(i % 4);
    }
    for (int i = 0; i < 4; ++i) a.groups[i] = groups[i];
    a.group15 = MakeB(15);
    a.flag16 = 1;
    a.flag17 = 0xFE;
  };
  std::vector<Field> fields{{0, 2, 238},     {2, 4, 0x1FFFF}, {6, 2, 0xFFFE},  {8, 2, 0x0202},
                            {10, 2, 0x0303}, {12, 2, 0x0404}, {14, 2, 0x0505}, {16, 2, 0x0606},
                            {18, 2, 0x0808}, {20, 2, 0x0909}, {22, 2, 0x1010}, {24, 2, 40},
                            {236, 1, 1},     {237, 1, 0xFE}};
  for (uint32_t i = 0; i < 40; ++i) {
    // Slot i starts at 26 + 4 * i; the last one, i = 39, starts at 182 and ends just before the
    // groups at 186.
    fields.push_back({26 + 4 * i, 2, 1000 + i});
    fields.push_back({28 + 4 * i, 1, i % 4});  // and a reserved zero byte
  }
  // Four groups of ten bytes fill 186 to 225, followed by the last group at 226 and the two flags
  // at 236 and 237.
  for (int i = 0; i < 4; ++i) GroupA(fields, 186 + 10 * i, groups[i]);
  GroupB(fields, 226, MakeB(15));
  EXPECT_EQ(StoredTwice<tagCRPPARA>(fill, &StoreParaFormat, &LoadParaFormat, kStoredParaSize),
            Expected(238, fields));
}

TEST(FormatRecords, TableFormatIsStoredFieldByField) {
  auto fill = [](tagCRPTABLE& t) {
    t.size = 156;
    t.mask = 0x1FFFD;
    t.columns = 31;
    // All 32 widths are set and expected although the column count is 31, because the count does
    // not shorten the record.
    for (uint32_t i = 0; i < 32; ++i) t.widths[i] = static_cast<uint16_t>(0x4000 + i);
    t.tableByte = 0xAB;
    for (uint32_t i = 0; i < 6; ++i) t.values[i] = static_cast<uint16_t>(0x5000 + i);
    for (uint32_t i = 0; i < 6; ++i) t.groups[i] = MakeA(i);
    t.group16 = MakeB(16);
  };
  // Column count and table byte are 16-bit fields: their high bytes are zero.
  std::vector<Field> fields{{0, 2, 156}, {2, 4, 0x1FFFD}, {6, 2, 31}, {72, 2, 0xAB}};
  // The widths take 8 to 71, the table byte's field 72 and 73, and the six values 74 to 85, so the
  // groups begin at 86.
  for (uint32_t i = 0; i < 32; ++i) fields.push_back({8 + 2 * i, 2, 0x4000 + i});
  for (uint32_t i = 0; i < 6; ++i) fields.push_back({74 + 2 * i, 2, 0x5000 + i});
  // The groups of bits 10, 12, 11, 13, 14, 15 in the structure's order.
  for (uint32_t i = 0; i < 6; ++i) GroupA(fields, 86 + 10 * i, MakeA(i));
  GroupB(fields, 146, MakeB(16));
  EXPECT_EQ(StoredTwice<tagCRPTABLE>(fill, &StoreTableFormat, &LoadTableFormat, kStoredTableSize),
            Expected(156, fields));
}

TEST(FormatRecords, CellFormatIsStoredFieldByField) {
  auto fill = [](tagCRPCELL& c) {
    c.size = 62;
    c.mask = 0x73C0A;
    c.value = 0x0102;
    c.cellByte = 0x03;
    for (uint32_t i = 0; i < 4; ++i) c.groups[i] = MakeA(20 + i);
    c.group16 = MakeB(16);
    c.flag17 = 1;
    c.flag18 = 0;
  };
  // Offset 9 is missing on purpose: it is the pad byte before the groups, which Expected leaves
  // zero.
  std::vector<Field> fields{{0, 2, 62},   {2, 4, 0x73C0A}, {6, 2, 0x0102},
                            {8, 1, 0x03}, {60, 1, 1},      {61, 1, 0}};
  for (uint32_t i = 0; i < 4; ++i) GroupA(fields, 10 + 10 * i, MakeA(20 + i));
  GroupB(fields, 50, MakeB(16));
  EXPECT_EQ(StoredTwice<tagCRPCELL>(fill, &StoreCellFormat, &LoadCellFormat, kStoredCellSize),
            Expected(62, fields));
}

// Sets the values that PictureFields below lists by offset; the numbers in the two must be changed
// together.
void FillPictureFields(tagCRPPICTUREFIELDS& f) {
  f.value0 = 0x0A0B;
  f.value1 = 0x0C0D;
  for (uint32_t i = 0; i < 4; ++i) f.groups[i] = MakeA(30 + i);
  f.group = MakeB(34);
}
void PictureFields(std::vector<Field>& fields, size_t at) {
  // `at` is where the shared part begins in the record. Its last group starts 44 bytes in, after
  // two numbers and four groups: 4 + 4 * 10.
  fields.insert(fields.end(), {{at, 2, 0x0A0B}, {at + 2, 2, 0x0C0D}});
  for (uint32_t i = 0; i < 4; ++i) GroupA(fields, at + 4 + 10 * i, MakeA(30 + i));
  GroupB(fields, at + 44, MakeB(34));
}

TEST(FormatRecords, PictureIsStoredFieldByField) {
  auto fill = [](tagCRPXPICTURE& p) {
    p.size = 56;
    FillPictureFields(p.fields);
  };
  std::vector<Field> fields{{0, 2, 56}};
  PictureFields(fields, 2);
  EXPECT_EQ(StoredTwice<tagCRPXPICTURE>(fill, &StorePicture, &LoadPicture, kStoredPictureSize),
            Expected(56, fields));
}

TEST(FormatRecords, ControlIsStoredFieldByFieldWithoutItsDataPointer) {
  // Static, so that the lambda below can name it without a capture.
  static const uint8_t inner[3] = {1, 2, 3};
  auto fill = [](tagCRPCONTROLA& c) {
    c.lead = 0x1357;
    c.value = 0x2468ACE0u;
    c.value2 = 0x1111;
    c.value3 = 0x2222;
    for (uint8_t i = 0; i < 8; ++i) c.bytes[i] = static_cast<uint8_t>(0xF0 + i);
    c.dataLength = 3;
    c.data = inner;
    FillPictureFields(c.fields);
  };
  std::vector<Field> fields{{0, 2, 0x1357},
                            {2, 4, 0x2468ACE0u},
                            {6, 2, 0x1111},
                            {8, 2, 0x2222},
                            {18, 2, 3}};  // 20 to 23: the data pointer's place, zero
  for (uint32_t i = 0; i < 8; ++i) fields.push_back({10 + i, 1, 0xF0 + i});
  // After the data pointer's place, 54 bytes from offset 24 complete the 78.
  PictureFields(fields, 24);
  const std::string stored =
      StoredTwice<tagCRPCONTROLA>(fill, &StoreControl, &LoadControl, kStoredControlSize);
  EXPECT_EQ(stored, Expected(78, fields));
  tagCRPCONTROLA back;
  LoadControl(reinterpret_cast<const uint8_t*>(stored.data()), &back);
  // The length comes back as 3 but the pointer as null, since the three inner bytes are not part
  // of this form.
  EXPECT_EQ(back.data, nullptr);
  EXPECT_EQ(back.dataLength, 3u);
}

bool Append(void* context, const void* bytes, uint16_t count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), count);
  return true;
}

// The bytes of a structure that no field covers: those a record read from
// stored bytes that are all 0xFF leaves zero.
template <typename T>
std::vector<size_t> Padding(void (*load)(const uint8_t*, T*), size_t size) {
  // With every stored byte 0xFF, each byte that belongs to a loaded field becomes nonzero, and
  // what Load cleared and did not set stays zero. A control's data pointer is loaded as null, so
  // its bytes are found here too.
  const std::string ones(size, '\xFF');
  T record;
  load(reinterpret_cast<const uint8_t*>(ones.data()), &record);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  std::vector<size_t> out;
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] == 0) out.push_back(i);
  }
  return out;
}

// Elements written through the stream writer store the same bytes whatever
// the padding of the caller's structures holds.
template <typename T>
void SameStreamOverAnyPadding(uint16_t type, bool recordIsValue, void (*load)(const uint8_t*, T*),
                              size_t size) {
  SCOPED_TRACE(type);
  std::string fields(size, '\0');
  // A pattern of changing bytes (3, 10, 17 and so on), so that the fields hold varied content and
  // the streams are more than zeros.
  for (size_t i = 0; i < size; ++i) fields[i] = static_cast<char>(i * 7 + 3);
  T base;
  load(reinterpret_cast<const uint8_t*>(fields.data()), &base);
  // The pattern gives a length above zero while the load leaves data null. Zero makes it a plain
  // control without data.
  if constexpr (std::is_same_v<T, tagCRPCONTROLA>) base.dataLength = 0;
  const std::vector<size_t> padding = Padding(load, size);
  std::string streams[2];
  const tagCRPID id{{1, 0, 0, 0}};
  for (int i = 0; i < 2; ++i) {
    T record = base;
    // The garbage is set in the copy and not in `base`, since copying a structure need not carry
    // its padding along.
    for (size_t at : padding) reinterpret_cast<uint8_t*>(&record)[at] = i ? 0x5A : 0xA5;
    // The bytes of this pointer were among those just overwritten, and the writer must not be
    // given an address made of garbage.
    if constexpr (std::is_same_v<T, tagCRPCONTROLA>) record.data = nullptr;
    CAifWriter writer(&Append, &streams[i], false);
    std::string error;
    const uintptr_t p = reinterpret_cast<uintptr_t>(&record);
    // A picture is passed as the element's value with an id as its data; the other records are
    // passed as the data with a value of 0.
    ASSERT_TRUE(recordIsValue ? writer.Write(type, reinterpret_cast<uintptr_t>(&id), p, &error)
                              : writer.Write(type, p, 0, &error))
        << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
  }
  // Without any such bytes the two records would be equal from the start and the comparison below
  // would prove nothing.
  EXPECT_FALSE(padding.empty());
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(FormatRecords, ThePaddingOfCallersStructuresNeverReachesAStream) {
  SameStreamOverAnyPadding<tagCRPCHARA>(RTOK_CHARFORMAT, false, &LoadCharFormat, kStoredCharSize);
  SameStreamOverAnyPadding<tagCRPPARA>(RTOK_PARAFORMAT, false, &LoadParaFormat, kStoredParaSize);
  SameStreamOverAnyPadding<tagCRPTABLE>(RTOK_TABLEFORMAT, false, &LoadTableFormat,
                                        kStoredTableSize);
  SameStreamOverAnyPadding<tagCRPCELL>(RTOK_CELLFORMAT, false, &LoadCellFormat, kStoredCellSize);
  // The one type here whose record travels as the value.
  SameStreamOverAnyPadding<tagCRPXPICTURE>(RTOK_PICTURE, true, &LoadPicture, kStoredPictureSize);
  SameStreamOverAnyPadding<tagCRPCONTROLA>(RTOK_CONTROL, false, &LoadControl, kStoredControlSize);
}

// One element's replay block: a special block of the final replay subtype
// holding `encoding`.
std::string ReplayBlock(const std::string& encoding) {
  std::string out;
  out += static_cast<char>(SIF_SPECIALBLOCK);
  out += static_cast<char>(0x7E);
  // Lengths below 128 take one byte. Longer ones take two, high part first, with the top bit set
  // as the mark: a paragraph's encoding of 2 + 8 + 238 = 248 bytes is announced as 0x80 0xF8.
  if (encoding.size() < 128) {
    out += static_cast<char>(encoding.size());
  } else {
    out += static_cast<char>(0x80 | (encoding.size() >> 8));
    out += static_cast<char>(encoding.size() & 0xFF);
  }
  return out + encoding;
}

// Counts the delivered elements without touching their data; returning 1 lets the replay go on.
int16_t Count(void* context, uint16_t, uintptr_t, uintptr_t) {
  ++*static_cast<int*>(context);
  return 1;
}

// A stored element whose format record is a byte short or a byte long is
// refused as damaged, and so is a control whose data length runs past its
// element; the exact forms replay.
TEST(FormatRecords, StoredRecordsOfTheWrongLengthAreRefused) {
  struct Case {
    const char* name;
    uint8_t type;
    // Flags 0x01 say that the data are stored as a record, and the eight zero bytes are then the
    // value as a number. A picture has 0x03, as both its id and its record are stored, with the id
    // first.
    std::string head;  // type, flags and the numbers before the record
    size_t size;
    // Just the control has one: a byte that is 0 when no data follow. The last part of this test
    // puts 1 and the data there.
    std::string tail;  // what follows the record
  };
  const std::string zero8(8, '\0'), id(16, '\x01');
  const Case cases[] = {
      {"character", RTOK_CHARFORMAT, std::string("\x15\x01", 2) + zero8, kStoredCharSize, ""},
      {"paragraph", RTOK_PARAFORMAT, std::string("\x17\x01", 2) + zero8, kStoredParaSize, ""},
      {"table", RTOK_TABLEFORMAT, std::string("\x19\x01", 2) + zero8, kStoredTableSize, ""},
      {"cell", RTOK_CELLFORMAT, std::string("\x1B\x01", 2) + zero8, kStoredCellSize, ""},
      {"picture", RTOK_PICTURE, std::string("\x20\x03", 2) + id, kStoredPictureSize, ""},
      {"control", RTOK_CONTROL, std::string("\x28\x01", 2) + zero8, kStoredControlSize,
       std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact length comes first as the control for the other two: it shows that the head and
    // tail are right, so that the refusals are due to the length.
    for (int delta : {0, -1, 1}) {
      // All zeros, the record's own size word included, so the length is judged by the bytes
      // present and not by that word. For a control one byte short, the tail byte completes the 78
      // and nothing is left to say whether data follow.
      const std::string record(c.size + delta, '\0');
      const std::string stream = ReplayBlock(c.head + record + c.tail);
      int seen = 0;
      std::string error;
      const bool ok = AifReplay(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                &Count, &seen, &error);
      EXPECT_EQ(ok, delta == 0) << delta;
      // A refused element must not reach the procedure at all, not even in part.
      EXPECT_EQ(seen, delta == 0 ? 1 : 0) << delta;
      if (delta) {
        EXPECT_EQ(error, "The stored record elements are damaged.");
      }
    }
  }
  // A control that counts more data bytes than its element holds.
  std::string control(kStoredControlSize, '\0');
  // Offset 18 is the low byte of the control's data length, which thereby becomes 5.
  control[18] = 5;
  // Five bytes match the count and replay; four fall one short and must be refused.
  for (const std::string& data : {std::string(5, 'd'), std::string(4, 'd')}) {
    const std::string stream =
        ReplayBlock(std::string("\x28\x01", 2) + std::string(8, '\0') + control + "\x01" + data);
    int seen = 0;
    std::string error;
    EXPECT_EQ(AifReplay(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &Count,
                        &seen, &error),
              data.size() == 5);
  }
}

}  // namespace
