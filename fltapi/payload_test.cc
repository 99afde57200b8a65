// The payload table and the flat copy of a token.
#include "fltapi/payload.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/tfcodes.h"
#include "shared/sif/sif.h"

namespace {

std::string Flat(TFCODE code, const void* data, uintptr_t length) {
  std::string out;
  flt::FlattenToken(code, data, length, &out);
  return out;
}

uintptr_t Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Payload, TheTableKeepsEachRecordsFieldsInOrderWithinItsSizeWord) {
  size_t count = 0;
  const flt::PayloadRecord* records = flt::PayloadRecords(&count);
  ASSERT_EQ(count, 17u);
  for (size_t r = 0; r < count; ++r) {
    const flt::PayloadRecord& rec = records[r];
    SCOPED_TRACE(rec.name);
    unsigned form = rec.sizeWord ? 2 : 0;
    unsigned native = rec.sizeWord ? 2 : 0;
    for (uint8_t i = 0; i < rec.fieldCount; ++i) {
      const flt::PayloadField& f = rec.fields[i];
      const unsigned width = f.kind == flt::FieldKind::kU16 ? 2 : f.kind == flt::FieldKind::kName128 ? 128 : 4;
      // Each field begins where the one before it ended, in both forms.
      EXPECT_EQ(f.formOffset, form) << f.name;
      EXPECT_GE(f.nativeOffset, native) << f.name;
      form = f.formOffset + width;
      native = f.nativeOffset + 1;
    }
    if (rec.sizeWord) {
      EXPECT_EQ(form, rec.sizeWord);
    }
    EXPECT_LE(native, rec.nativeSize);
  }
  EXPECT_EQ(records[15].sizeWord, 0);  // the reconcile option has none
  EXPECT_EQ(records[16].sizeWord, 142);  // the link record keeps its size word
}

TEST(Payload, TextRunsTabsAndHitListsReadTheirLengths) {
  char abc[] = "abcdef";
  abc[3] = '\0';
  EXPECT_EQ(flt::TextRunLength(abc, 0), 3u);
  EXPECT_EQ(flt::TextRunLength(abc, 2), 2u);
  EXPECT_EQ(flt::TextRunLength(abc, 0x10002), 2u);  // only the low 16 bits count
  EXPECT_EQ(flt::TextRunLength(nullptr, 5), 0u);
  EXPECT_NE(Flat(TF_TEXT, abc, 0).find(std::string("\x03\0\0\0abc", 7)), std::string::npos);
  EXPECT_EQ(Flat(TF_TEXT, abc, 0).find("abcdef"), std::string::npos);
  EXPECT_EQ(flt::TabCount(4), 4);

  tagFLTHITLISTENTRY hits[3] = {{10, 1, 0, "one"}, {10, 2, 3, "two"}, {10, 3, 3, "three"}};
  const uintptr_t length = 0x00010003;
  EXPECT_EQ(flt::HitListCount(length), 3);
  EXPECT_EQ(flt::HitListMode(length), 1);
  EXPECT_EQ(CRPFLT_HITLIST_LENGTH(3, 1), length);
  const std::string flat = Flat(TF_PROPERTY_HITLIST, hits, length);
  EXPECT_NE(flat.find("three"), std::string::npos);
  EXPECT_EQ(Flat(TF_PROPERTY_HITLIST, hits, 0x00010002).find("three"), std::string::npos);
}

TEST(Payload, AFlatCopyFollowsPointersNotAddresses) {
  char style1[] = "Jump", style2[] = "Jump";
  char dest[] = "Target";
  uint8_t id1[16], id2[16];
  for (int i = 0; i < 16; ++i) id1[i] = id2[i] = static_cast<uint8_t>(i * 7);
  tagFLTJUMPLINK a = {CRPFLT_JUMPLINK_SIZE, style1, dest, id1, nullptr};
  tagFLTJUMPLINK b = {CRPFLT_JUMPLINK_SIZE, style2, dest, id2, nullptr};
  EXPECT_EQ(Flat(TF_JUMP_LINK, &a, 9), Flat(TF_JUMP_LINK, &b, 9));
  style2[0] = 'B';
  EXPECT_NE(Flat(TF_JUMP_LINK, &a, 9), Flat(TF_JUMP_LINK, &b, 9));
  style2[0] = 'J';
  id2[15] ^= 1;
  EXPECT_NE(Flat(TF_JUMP_LINK, &a, 9), Flat(TF_JUMP_LINK, &b, 9));
  id2[15] ^= 1;
  b.corpusPath = "";
  EXPECT_NE(Flat(TF_JUMP_LINK, &a, 9), Flat(TF_JUMP_LINK, &b, 9));  // null and empty differ
  b.corpusPath = nullptr;
  EXPECT_NE(Flat(TF_JUMP_LINK, &a, 9), Flat(TF_JUMP_LINK, &b, 10));
  // The length of a link style token is a second text.
  EXPECT_EQ(Flat(TF_DATA_LINK, "obj", Ptr(style1)), Flat(TF_DATA_LINK, "obj", Ptr("Jump")));
  EXPECT_NE(Flat(TF_DATA_LINK, "obj", Ptr(style1)), Flat(TF_DATA_LINK, "obj", Ptr("Other")));
  // A record without level name but with an id.
  const std::string record = Flat(TF_RECORD_NEW, nullptr, Ptr(id1));
  EXPECT_EQ(record.size(), 2u + 1 + 1 + 16);
}

TEST(Payload, ARecordShorterThanItsSizeLacksItsLastFields) {
  tagCRPPARA para1 = {}, para2 = {};
  para2.value1 = 5;
  tagFLTCHARPARADEF def = {CRPFLT_CHARPARADEF_SIZE, 1, 7, nullptr, &para1, 2, "Base"};
  const std::string whole = Flat(TF_DEFINE_PARA_STYLE, "Style", Ptr(&def));
  def.paraAttr = &para2;
  EXPECT_NE(Flat(TF_DEFINE_PARA_STYLE, "Style", Ptr(&def)), whole);
  def.size = 12;  // no paragraph format, no based-on fields
  const std::string shortForm = Flat(TF_DEFINE_PARA_STYLE, "Style", Ptr(&def));
  def.paraAttr = &para1;
  def.basedOnName = "Other";
  EXPECT_EQ(Flat(TF_DEFINE_PARA_STYLE, "Style", Ptr(&def)), shortForm);
  EXPECT_LT(shortForm.size(), whole.size());
  // A size word of 0 reads no field at all.
  def.size = 0;
  EXPECT_EQ(Flat(TF_DEFINE_PARA_STYLE, "Style", Ptr(&def)).size(), 2u + 1 + 4 + 5 + 1 + 2);
}

TEST(Payload, ObjectPropertiesAndValuesAreCopiedWithinTheirSizesAndBounds) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  tagFLTOBJECTPROPERTY second = {"B", bytes, 2, nullptr};
  tagFLTOBJECTPROPERTY first = {"A", bytes, 4, &second};
  tagFLTOBJECTDEF def = {};
  def.size = CRPFLT_OBJECTDEF_SIZE;
  def.flags = CRPFLT_OBJ_LINKED | CRPFLT_OBJ_ICON;
  def.properties = &first;
  const std::string flat = Flat(TF_DEFINE_OLE_OBJECT, "Pic", Ptr(&def));
  EXPECT_NE(flat.find(std::string("\x01\x02\x03\x04", 4)), std::string::npos);
  // A list that runs round in a circle is cut, not walked for ever.
  second.next = &first;
  const std::string cut = Flat(TF_DEFINE_OLE_OBJECT, "Pic", Ptr(&def));
  EXPECT_EQ(cut.back(), 'C');
  second.next = nullptr;
  // The property value of a definition is read by its size field.
  tagFLTPROPERTYDEF prop = {CRPFLT_PROPERTYDEF_SIZE, 1, nullptr, 0, bytes, 3};
  const std::string three = Flat(TF_DEFINE_PROPERTY, "P", Ptr(&prop));
  prop.valueSize = 4;
  EXPECT_NE(Flat(TF_DEFINE_PROPERTY, "P", Ptr(&prop)), three);
  EXPECT_EQ(three.find(std::string("\x01\x02\x03\x04", 4)), std::string::npos);
}

TEST(Payload, CodesOutsideTheTableAndUnfixedPayloadsAreOpaque) {
  for (unsigned code : {0u, 999u, 1003u, 1114u, 1149u, 65535u}) {
    const flt::TokenPayload p = flt::PayloadOf(code);
    EXPECT_EQ(p.data, flt::DataKind::kOpaque) << code;
    EXPECT_EQ(p.length, flt::LengthKind::kValue) << code;
  }
  // An opaque pointer is never followed: only whether it is null counts.
  int a = 1, b = 2;
  EXPECT_EQ(Flat(1003, &a, 5), Flat(1003, &b, 5));
  EXPECT_NE(Flat(1003, &a, 5), Flat(1003, nullptr, 5));
}

}  // namespace
