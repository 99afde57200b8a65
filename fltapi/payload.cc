/*
 * Describes what the two arguments of a filter token, data and length, hold for each token code,
 * and turns a token into a flat byte string. Field tables list the fields of each record with
 * their place in memory and in the record's form; PayloadOf picks the kinds and record tables for
 * a code, and FlattenToken follows that choice, writing the code, then data, then length. Texts
 * and records described by a table are written by content, while a pointer of unknown meaning
 * leaves just a mark of whether it was null. The output is appended to the caller's string, and
 * the order of the field tables is the order of the bytes in it.
 */
#include "fltapi/payload.h"

#include <cstring>

#include "common/tfcodes.h"
#include "crprecords.h"
#include "shared/sif/sif.h"

namespace flt {

namespace {

// Each field has two offsets. The native one, from offsetof, is where the value is read; form is
// its place in the record's own layout, where a pointer takes 4 bytes, and is what the record's
// size word is compared with.
#define F(rec, field, form, kind) \
  PayloadField { #field, static_cast<uint16_t>(offsetof(rec, field)), form, FieldKind::kind }

// The first field is at 2, behind the 16-bit size word. Fields must stand in rising form order,
// since Record stops at the first one that does not fit. Here four pointers follow each other at
// 2, 6, 10 and 14, so the form ends at 18.
const PayloadField kJumpLink[] = {F(tagFLTJUMPLINK, linkStyle, 2, kText), F(tagFLTJUMPLINK, destination, 6, kText),
                                  F(tagFLTJUMPLINK, corpusId, 10, kId16), F(tagFLTJUMPLINK, corpusPath, 14, kText)};
const PayloadField kObjectLink[] = {
    F(tagFLTOBJECTLINK, linkStyle, 2, kText), F(tagFLTOBJECTLINK, objectName, 6, kText),
    F(tagFLTOBJECTLINK, className, 10, kText), F(tagFLTOBJECTLINK, flag, 14, kU16),
    F(tagFLTOBJECTLINK, corpusId, 16, kId16),  F(tagFLTOBJECTLINK, corpusPath, 20, kText)};
const PayloadField kPopup[] = {F(tagFLTPOPUP, linkStyle, 2, kText), F(tagFLTPOPUP, title, 6, kText),
                               F(tagFLTPOPUP, width, 10, kU16), F(tagFLTPOPUP, height, 12, kU16),
                               F(tagFLTPOPUP, fieldName, 14, kText)};
const PayloadField kProgramLink[] = {F(tagFLTPROGRAMLINK, linkStyle, 2, kText),
                                     F(tagFLTPROGRAMLINK, command, 6, kText)};
const PayloadField kQueryLink[] = {F(tagFLTQUERYLINK, linkStyle, 2, kText), F(tagFLTQUERYLINK, query, 6, kText),
                                   F(tagFLTQUERYLINK, flag, 10, kU16), F(tagFLTQUERYLINK, corpusId, 12, kId16),
                                   F(tagFLTQUERYLINK, corpusPath, 16, kText)};
const PayloadField kEndNote[] = {F(tagFLTENDNOTE, title, 2, kText), F(tagFLTENDNOTE, width, 6, kU16),
                                 F(tagFLTENDNOTE, height, 8, kU16), F(tagFLTENDNOTE, query, 10, kText)};
const PayloadField kNote[] = {F(tagFLTNOTE, title, 2, kText), F(tagFLTNOTE, width, 6, kU16),
                              F(tagFLTNOTE, height, 8, kU16), F(tagFLTNOTE, fieldName, 10, kText)};
const PayloadField kNamedPopup[] = {F(tagFLTNAMEDPOPUP, name, 2, kText), F(tagFLTNAMEDPOPUP, width, 6, kU16),
                                    F(tagFLTNAMEDPOPUP, height, 8, kU16), F(tagFLTNAMEDPOPUP, reserved, 10, kU32)};
const PayloadField kObjectName[] = {F(tagFLTOBJECTNAME, className, 2, kText),
                                    F(tagFLTOBJECTNAME, objectName, 6, kText)};
// properties is the head of a linked list, written entry by entry instead of as one value.
const PayloadField kObjectDef[] = {
    F(tagFLTOBJECTDEF, replace, 2, kU16),        F(tagFLTOBJECTDEF, requestedId, 4, kId16),
    F(tagFLTOBJECTDEF, flags, 8, kU32),          F(tagFLTOBJECTDEF, dataFile, 12, kText),
    F(tagFLTOBJECTDEF, sourceFile, 16, kText),   F(tagFLTOBJECTDEF, ole, 20, kText),
    F(tagFLTOBJECTDEF, handlerClass, 24, kText), F(tagFLTOBJECTDEF, formatName, 28, kText),
    F(tagFLTOBJECTDEF, width, 32, kU16),         F(tagFLTOBJECTDEF, height, 34, kU16),
    F(tagFLTOBJECTDEF, oleVersion, 36, kU16),    F(tagFLTOBJECTDEF, properties, 38, kPropList)};
const PayloadField kCharParaDef[] = {
    F(tagFLTCHARPARADEF, replace, 2, kU16),       F(tagFLTCHARPARADEF, value, 4, kU32),
    F(tagFLTCHARPARADEF, charAttr, 8, kCharAttr), F(tagFLTCHARPARADEF, paraAttr, 12, kParaAttr),
    F(tagFLTCHARPARADEF, basedOnKind, 16, kU16),  F(tagFLTCHARPARADEF, basedOnName, 18, kText)};
const PayloadField kCharDef[] = {F(tagFLTCHARDEF, replace, 2, kU16), F(tagFLTCHARDEF, value, 4, kU32),
                                 F(tagFLTCHARDEF, charAttr, 8, kCharAttr)};
const PayloadField kFieldDef[] = {F(tagFLTFIELDDEF, replace, 2, kU16),       F(tagFLTFIELDDEF, value, 4, kU32),
                                  F(tagFLTFIELDDEF, charAttr, 8, kCharAttr), F(tagFLTFIELDDEF, fieldType, 12, kU16),
                                  F(tagFLTFIELDDEF, indexOptions, 14, kU16), F(tagFLTFIELDDEF, picture, 16, kText)};
// valueSize must stay the entry right after value: the kValueBytes case takes its byte count from
// the next field of the table.
const PayloadField kPropertyDef[] = {
    F(tagFLTPROPERTYDEF, replace, 2, kU16), F(tagFLTPROPERTYDEF, ownerId, 4, kId16),
    F(tagFLTPROPERTYDEF, ownerKind, 8, kU16), F(tagFLTPROPERTYDEF, value, 10, kValueBytes),
    F(tagFLTPROPERTYDEF, valueSize, 14, kU32)};
const PayloadField kHitListEntry[] = {F(tagFLTHITLISTENTRY, value, 2, kU16), F(tagFLTHITLISTENTRY, kind, 4, kU16),
                                      F(tagFLTHITLISTENTRY, fieldName, 6, kText)};
// The link record of the record elements, whole: kind name, data block 1
// (the target) and data block 2 (the link's own content).
const PayloadField kCrpLink[] = {F(tagCRPLINKA, type, 2, kName128), F(tagCRPLINKA, dataLength, 130, kU16),
                                 F(tagCRPLINKA, data, 132, kBlock), F(tagCRPLINKA, targetLength, 136, kU16),
                                 F(tagCRPLINKA, target, 138, kBlock)};
// The first field is at 0 because there is no size word, so Record writes both fields without a
// length check.
const PayloadField kReconcile[] = {F(tagFLTRECONCILE, value16, 0, kU16), F(tagFLTRECONCILE, value32, 2, kU32)};

#undef F

// Taking the array by reference gets the count from its type; a plain pointer would not compile.
// The result is a uint8_t, so a table may have at most 255 fields.
template <size_t N>
constexpr uint8_t Count(const PayloadField (&)[N]) {
  return static_cast<uint8_t>(N);
}

#define R(name, size, rec, fields) \
  PayloadRecord { name, size, static_cast<uint16_t>(sizeof(rec)), fields, Count(fields) }

// The order must match the rows of kRecords, which are picked by these indexes. A new record needs
// its entry here and its row at the same position; a swapped pair would compile and describe the
// wrong record.
enum RecordIndex : int {
  kRJump, kRObjectLink, kRPopup, kRProgram, kRQuery, kREndNote, kRNote, kRNamedPopup, kRObjectName,
  kRObjectDef, kRCharParaDef, kRCharDef, kRFieldDef, kRPropertyDef, kRHitListEntry, kRReconcile, kRCrpLink, kRCount
};

// A size word of 0 marks the one record that has none (the reconcile option).
const PayloadRecord kRecords[kRCount] = {
    R("jump link", CRPFLT_JUMPLINK_SIZE, tagFLTJUMPLINK, kJumpLink),
    R("object link", CRPFLT_OBJECTLINK_SIZE, tagFLTOBJECTLINK, kObjectLink),
    R("popup", CRPFLT_POPUP_SIZE, tagFLTPOPUP, kPopup),
    R("program link", CRPFLT_PROGRAMLINK_SIZE, tagFLTPROGRAMLINK, kProgramLink),
    R("query link", CRPFLT_QUERYLINK_SIZE, tagFLTQUERYLINK, kQueryLink),
    R("end note", CRPFLT_ENDNOTE_SIZE, tagFLTENDNOTE, kEndNote),
    R("note", CRPFLT_NOTE_SIZE, tagFLTNOTE, kNote),
    R("named popup", CRPFLT_NAMEDPOPUP_SIZE, tagFLTNAMEDPOPUP, kNamedPopup),
    R("object name", CRPFLT_OBJECTNAME_SIZE, tagFLTOBJECTNAME, kObjectName),
    R("object definition", CRPFLT_OBJECTDEF_SIZE, tagFLTOBJECTDEF, kObjectDef),
    R("level or paragraph style", CRPFLT_CHARPARADEF_SIZE, tagFLTCHARPARADEF, kCharParaDef),
    R("character style", CRPFLT_CHARDEF_SIZE, tagFLTCHARDEF, kCharDef),
    R("field", CRPFLT_FIELDDEF_SIZE, tagFLTFIELDDEF, kFieldDef),
    R("property", CRPFLT_PROPERTYDEF_SIZE, tagFLTPROPERTYDEF, kPropertyDef),
    R("hit-list entry", CRPFLT_HITLISTENTRY_SIZE, tagFLTHITLISTENTRY, kHitListEntry),
    R("reconcile option", 0, tagFLTRECONCILE, kReconcile),
    R("link record", CRP_LINK_SIZE, tagCRPLINKA, kCrpLink),
};

#undef R

using D = DataKind;
using L = LengthKind;

// -1 means that the argument is not a record and leaves the pointer null. A kind of kRecord must
// come with an index, as FlattenToken follows the pointer without a check. The pointers lead into
// the static table, so the result may be kept and copied.
TokenPayload P(D data, L length, int dataRecord = -1, int lengthRecord = -1) {
  TokenPayload p;
  p.data = data;
  p.length = length;
  p.dataRecord = dataRecord >= 0 ? &kRecords[dataRecord] : nullptr;
  p.lengthRecord = lengthRecord >= 0 ? &kRecords[lengthRecord] : nullptr;
  return p;
}

}  // namespace

// count may be null. The rows come in the order of RecordIndex and belong to the static table, so
// the caller must not free them.
const PayloadRecord* PayloadRecords(size_t* count) {
  if (count) *count = kRCount;
  return kRecords;
}

// Codes with a fixed meaning are answered in the switch, the rename and remove ranges after it,
// and the rest as opaque. There is no failure result: an unknown code also gets a usable
// description.
TokenPayload PayloadOf(unsigned code) {
  switch (code) {
    case 1000: case TF_END_PARA: case TF_END_LINE: case TF_NEW_LINE: case TF_PAGE_BREAK: case TF_TAB:
    case TF_HARD_SPACE: case TF_START_LINK_TEXT: case TF_END_LINK: case TF_END_NAMED_POPUP: case TF_END_NOTE:
    case TF_END_HEADER: case TF_END_FOOTER: case TF_ENDALL_INFO_RES: case TF_END_LIST: case TF_DISABLE:
    case TF_ENABLE: case TF_ROWBRK: case TF_COLBRK: case TF_RESERVED_D2:
      return P(D::kNone, L::kNone);
    case TF_CUSTOM_HEADING: case TF_REMAP_RECORD_NEW: case TF_TABS: case TF_HEADER: case TF_FOOTER:
    case TF_GENERATE: case TF_ABSTRACT: case TF_AUTHOR: case TF_DEFAULT_QUERY: case TF_REMARK: case TF_SUBJECT:
    case TF_END_RESOURCE: case TF_BEGIN_ROW: case TF_RESERVED_D3: case TF_RESERVED_D4:
      return P(D::kNone, L::kValue);
    case TF_RECORD_NEW:
      return P(D::kText, L::kId16);
    case TF_JUMPDEST: case TF_BOOKMARK: case TF_TITLE: case TF_TITLE_PAGE: case TF_DEFINE_GROUP: case TF_GROUP:
    case TF_DEFAULT_PARTITION: case TFX_CUSTOM_LINK:
      return P(D::kText, L::kValue);
    case TF_ADD_LEVEL: case TF_REV_DATE: case TF_LEVEL_STYLE: case TF_INCLUDE_DEF: case TF_INCLUDE_AFF:
    case TFX_EXTENSION: case TF_APPLY_LEVEL: case TF_PARA_STYLE: case TF_CHAR_STYLE: case TF_FIELD: case TF_PEN:
    case TF_END_CHAR_STYLE: case TF_END_FIELD: case TF_END_PEN:
      return P(D::kText, L::kNone);
    case TF_NAMED_POPUP_LINK: case TF_DATA_LINK: case TF_SCRIPT_LINK: case TF_INCLUDE_FILE: case TF_CRP_PATHNAME:
    case TF_COMMAND_LINK: case TF_WWW_URL_LINK:
      return P(D::kText, L::kText);
    case TF_JUMP_LINK: return P(D::kRecord, L::kValue, kRJump);
    case TF_OBJECT_LINK: return P(D::kRecord, L::kNone, kRObjectLink);
    case TF_POPUP_LINK: return P(D::kRecord, L::kNone, kRPopup);
    case TF_PROGRAM_LINK: return P(D::kRecord, L::kNone, kRProgram);
    case TF_QUERY_LINK: return P(D::kRecord, L::kNone, kRQuery);
    case TF_ENDNOTE_LINK: return P(D::kRecord, L::kText, kREndNote);
    case TFX_CRPLINK: return P(D::kRecord, L::kText, kRCrpLink);
    case TF_DEFINE_NAMED_POPUP: return P(D::kRecord, L::kValue, kRNamedPopup);
    case TF_NOTE: return P(D::kRecord, L::kNone, kRNote);
    case TF_COMMENT: return P(D::kComment, L::kValue);
    case TF_STATUS_UPDATE: return P(D::kPosInfo, L::kValue);
    case TF_TEXT: return P(D::kTextRun, L::kValue);
    case TF_CHAR_ATTR_FLAGS: case TF_CHARFORMAT: return P(D::kCharAttr, L::kNone);
    case TF_PARAFORMAT: return P(D::kParaAttr, L::kNone);
    case TF_BEGIN_TABLE: return P(D::kTable, L::kValue);
    case TF_END_TABLE: return P(D::kTable, L::kNone);
    case TF_BEGIN_CELL: case TF_CELLFORMAT: return P(D::kSized, L::kValue);
    // Here the data is a plain text and the record is in length, so the data record is -1.
    case TF_OK_ARBOR_OBJECT: case TF_OK_OLE_OBJECT: case TF_OK_31_OBJECT: case TF_DEFINE_ARBOR_OBJECT:
    case TF_DEFINE_OLE_OBJECT: case TF_DEFINE_31_OBJECT:
      return P(D::kText, L::kRecord, -1, kRObjectDef);
    // A class object is named by two texts, class and object, so data is a record as well as
    // length.
    case TF_OK_CLASS_OBJECT: case TF_DEFINE_CLASS_OBJECT:
      return P(D::kRecord, L::kRecord, kRObjectName, kRObjectDef);
    case TF_DEFINE_LEVEL_STYLE: case TF_DEFINE_PARA_STYLE: return P(D::kText, L::kRecord, -1, kRCharParaDef);
    case TF_DEFINE_CHAR_STYLE: case TF_DEFINE_LINK_STYLE: case TF_DEFINE_PEN:
      return P(D::kText, L::kRecord, -1, kRCharDef);
    case TF_DEFINE_FIELD: return P(D::kText, L::kRecord, -1, kRFieldDef);
    case TF_RENAME_CLASS_OBJECT: return P(D::kRecord, L::kText, kRObjectName);
    case TF_REMOVE_CLASS_OBJECT: return P(D::kRecord, L::kNone, kRObjectName);
    case TF_ARBOR_OBJECT: case TF_OLE_OBJECT: return P(D::kText, L::kSized);
    case TF_31_OBJECT: case TF_CLASS_OBJECT: return P(D::kRecord, L::kSized, kRObjectName);
    case TF_RECONCILE_OPTION: return P(D::kRecord, L::kNone, kRReconcile);
    case TF_DEFINE_PROPERTY: return P(D::kText, L::kRecord, -1, kRPropertyDef);
    case TF_PROPERTY_HITLIST: return P(D::kHitList, L::kValue);
    default:
      break;
  }
  // The tests rely on the codes between the two ends being contiguous. A code listed in the switch
  // has already returned, so a special case there wins over its range.
  if (code >= TF_RENAME_LEVEL && code <= TF_RENAME_31_OBJECT) return P(D::kText, L::kText);
  if (code >= TF_REMOVE_LEVEL && code <= TF_REMOVE_31_OBJECT) return P(D::kText, L::kNone);
  // Required but not fixed further, not fixed, or no code at all.
  return P(D::kOpaque, L::kValue);
}

size_t TextRunLength(const void* data, uintptr_t length) {
  if (!data) return 0;
  // Only the low 16 bits count: 0x10005 gives 5 bytes. When they are 0 the run is taken as a
  // terminated text, searched for its end no further than kMaxFlatText.
  const uint16_t count = static_cast<uint16_t>(length);
  return count ? count : strnlen(static_cast<const char*>(data), kMaxFlatText);
}

namespace {

// The flat form: tags, then little-endian numbers and counted bytes.
class Flat {
 public:
  // The string is not owned and not cleared, so several tokens can be flattened one after the
  // other into it.
  explicit Flat(std::string* out) : m_out(out) {}

  void Tag(char tag) { m_out->push_back(tag); }
  void U16(uint16_t v) { Num(v, 2); }
  void U32(uint32_t v) { Num(v, 4); }
  void U64(uint64_t v) { Num(v, 8); }
  // The 32-bit count goes first, so the bytes may contain nulls and the end is still known.
  void Bytes(const void* p, size_t n) {
    U32(static_cast<uint32_t>(n));
    m_out->append(static_cast<const char*>(p), n);
  }
  // Null and empty stay distinct: null is 'N' alone, "" is 'T' with a count of 0. 'C' says that no
  // terminator was found in the first kMaxFlatText bytes, so the text may go on beyond what is
  // written.
  void Text(const char* text) {
    if (!text) return Tag('N');
    const size_t n = strnlen(text, kMaxFlatText);
    Tag(n == kMaxFlatText ? 'C' : 'T');
    Bytes(text, n);
  }
  // No count is written, as an id has 16 bytes.
  void Id16(const uint8_t* id) {
    if (!id) return Tag('N');
    Tag('I');
    m_out->append(reinterpret_cast<const char*>(id), 16);
  }
  // Takes the record as it lies in memory, sizeof(Rec) bytes, without a field table and without
  // looking at a size word.
  template <typename Rec>
  void Raw(const Rec* rec) {
    if (!rec) return Tag('N');
    Tag('R');
    Bytes(rec, sizeof(Rec));
  }
  // The record's first 16-bit word is its size in bytes, itself included: 14 copies 14 bytes. For
  // 0 or 1 the word alone is written. memcpy avoids asking for an aligned address.
  void Sized(const void* rec) {
    if (!rec) return Tag('N');
    uint16_t size;
    memcpy(&size, rec, 2);
    Tag('S');
    Bytes(rec, size < 2 ? 2 : size);
  }
  // Written field by field, because the two texts have to go in by content. The size word is
  // output but does not decide which fields are read.
  void PosInfo(const tagFLTPOSINFO* pos) {
    if (!pos) return Tag('N');
    Tag('P');
    U16(pos->size);
    U16(pos->kind);
    Text(pos->fileName);
    U32(pos->line);
    U32(pos->column);
    U32(pos->record);
    U32(pos->item);
    Text(pos->text);
    U32(pos->offset);
    U16(pos->percent);
  }
  // Long values are cut to kMaxFlatText without a mark of their own. The callers write the full
  // size beside it, before or after, so a cut can still be recognised.
  void ValueBytes(const void* p, uint32_t size) {
    if (!p) return Tag('N');
    Tag('B');
    Bytes(p, size < kMaxFlatText ? size : kMaxFlatText);
  }
  // Each entry starts with 'E', and the list ends with 'N', so an empty list is just 'N'. After
  // kMaxFlatList entries p is still set if more follow, and the end is 'C' instead; the limit also
  // stops a list that loops back on itself.
  void PropList(const tagFLTOBJECTPROPERTY* p) {
    size_t n = 0;
    for (; p && n < kMaxFlatList; p = p->next, ++n) {
      Tag('E');
      Text(p->name);
      ValueBytes(p->value, p->valueSize);
      U32(p->valueSize);
    }
    Tag(p ? 'C' : 'N');
  }
  // Writes 'R', the size word if the layout has one, then the fields that the record is long
  // enough to hold. A size word of 0 leaves 'R' and the word alone.
  void Record(const PayloadRecord& layout, const void* rec) {
    if (!rec) return Tag('N');
    const auto* base = static_cast<const uint8_t*>(rec);
    uint16_t sizeWord = 0;
    Tag('R');
    if (layout.sizeWord) {
      memcpy(&sizeWord, base, 2);
      U16(sizeWord);
    }
    // A record shorter than the table's size lacks its last fields; a longer
    // one is read no further than the table's.
    const unsigned limit = sizeWord < layout.sizeWord ? sizeWord : layout.sizeWord;
    auto present = [&](const PayloadField& f) {
      // Widths are those of the form, so a pointer counts 4 whatever its native size. A jump link
      // with size word 14 still has corpusId (10 + 4 = 14) but not corpusPath (14 + 4 = 18).
      const unsigned width = f.kind == FieldKind::kU16 ? 2 : f.kind == FieldKind::kName128 ? 128 : 4;
      return !layout.sizeWord || f.formOffset + width <= limit;
    };
    for (uint8_t i = 0; i < layout.fieldCount; ++i) {
      const PayloadField& f = layout.fields[i];
      // Fields are in rising order, so the ones after the first missing field are missing too.
      if (!present(f)) break;
      const uint8_t* at = base + f.nativeOffset;
      switch (f.kind) {
        case FieldKind::kU16: {
          uint16_t v;
          memcpy(&v, at, 2);
          U16(v);
          break;
        }
        case FieldKind::kU32: {
          uint32_t v;
          memcpy(&v, at, 4);
          U32(v);
          break;
        }
        case FieldKind::kText: Text(Ptr<char>(at)); break;
        case FieldKind::kId16: Id16(Ptr<uint8_t>(at)); break;
        case FieldKind::kCharAttr: Raw(Ptr<tagCRPCHARA>(at)); break;
        case FieldKind::kParaAttr: Raw(Ptr<tagCRPPARA>(at)); break;
        case FieldKind::kPropList: PropList(Ptr<tagFLTOBJECTPROPERTY>(at)); break;
        case FieldKind::kValueBytes: {
          // The size is the next field; without it the bytes are not read.
          const bool sized = i + 1 < layout.fieldCount && layout.fields[i + 1].kind == FieldKind::kU32 &&
                             present(layout.fields[i + 1]);
          uint32_t size = 0;
          if (sized) memcpy(&size, base + layout.fields[i + 1].nativeOffset, 4);
          // A property definition with size word 14 has value (10 + 4) but not valueSize (14 + 4 =
          // 18). Its byte count is then unknown, and only whether the pointer is set gets written.
          if (sized) ValueBytes(Ptr<void>(at), size);
          else Tag(Ptr<void>(at) ? 'X' : 'N');
          break;
        }
        // The name is an array inside the record, not a pointer, so at is the text itself. It may
        // fill all 128 bytes without a terminator, which the bounded strnlen allows for.
        case FieldKind::kName128: {
          const char* name = reinterpret_cast<const char*>(at);
          Tag('T');
          Bytes(name, strnlen(name, 128));
          break;
        }
        // The count comes from the field before the block, the reverse of kValueBytes. That field
        // was already found present, or the loop would have ended there.
        case FieldKind::kBlock: {
          uint16_t count = 0;
          if (i > 0 && layout.fields[i - 1].kind == FieldKind::kU16) memcpy(&count, base + layout.fields[i - 1].nativeOffset, 2);
          ValueBytes(Ptr<void>(at), count);
          break;
        }
      }
    }
  }

 private:
  // Copies a pointer out of the record without asking for alignment. It reads the full native
  // pointer size, even though the form counts 4 bytes for it.
  template <typename T>
  static const T* Ptr(const uint8_t* at) {
    const T* p;
    memcpy(&p, at, sizeof p);
    return p;
  }
  // Shifting puts the low byte first whatever the machine's byte order: U16(0x1234) appends 0x34,
  // then 0x12.
  void Num(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) m_out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string* m_out;
};

}  // namespace

// The code comes first, since a reader needs it to know how the rest is laid out; the data part
// and the length part follow, each with its own tags.
void FlattenToken(TFCODE code, const void* data, uintptr_t length, std::string* out) {
  Flat flat(out);
  flat.U16(code);
  const TokenPayload p = PayloadOf(code);
  switch (p.data) {
    case D::kNone:
    // The pointer is not followed, as nothing is known about what it leads to. An unexpected
    // pointer on a token without data still shows as 'X'.
    case D::kOpaque: flat.Tag(data ? 'X' : 'N'); break;
    case D::kText: flat.Text(static_cast<const char*>(data)); break;
    case D::kTextRun:
      if (!data) {
        flat.Tag('N');
      } else {
        flat.Tag('T');
        flat.Bytes(data, TextRunLength(data, length));
      }
      break;
    case D::kComment:
      if (!data) {
        flat.Tag('N');
      } else {
        flat.Tag('T');
        // Unlike a text run, a low word of 0 here means no bytes; no terminator is looked for.
        flat.Bytes(data, static_cast<uint16_t>(length));
      }
      break;
    case D::kRecord: flat.Record(*p.dataRecord, data); break;
    case D::kHitList: {
      if (!data) {
        flat.Tag('N');
        break;
      }
      const auto* entry = static_cast<const tagFLTHITLISTENTRY*>(data);
      const uint16_t count = HitListCount(length);
      flat.Tag('H');
      // The full count is written even when the loop stops at kMaxFlatList, so a shortened list
      // can be told from a whole one.
      flat.U16(count);
      for (uint16_t i = 0; i < count && i < kMaxFlatList; ++i) flat.Record(kRecords[kRHitListEntry], entry + i);
      break;
    }
    case D::kPosInfo: flat.PosInfo(static_cast<const tagFLTPOSINFO*>(data)); break;
    case D::kCharAttr: flat.Raw(static_cast<const tagCRPCHARA*>(data)); break;
    case D::kParaAttr: flat.Raw(static_cast<const tagCRPPARA*>(data)); break;
    case D::kTable: flat.Raw(static_cast<const tagCRPTABLE*>(data)); break;
    case D::kSized: flat.Sized(data); break;
  }
  // length is an integer that for some codes carries an address; lp is used just in the cases
  // below where PayloadOf says so.
  const void* lp = reinterpret_cast<const void*>(length);
  switch (p.length) {
    // The number is written even where the token has no length, so a stray value is not lost. It
    // takes 8 bytes whatever the width of uintptr_t.
    case L::kNone:
    case L::kValue:
      flat.Tag('V');
      flat.U64(length);
      break;
    case L::kText: flat.Text(static_cast<const char*>(lp)); break;
    case L::kId16: flat.Id16(static_cast<const uint8_t*>(lp)); break;
    case L::kRecord: flat.Record(*p.lengthRecord, lp); break;
    case L::kSized: flat.Sized(lp); break;
  }
}

}  // namespace flt
