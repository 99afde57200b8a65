/*
 * Turns tokens, given one at a time to WriteAif, into the bytes of a stream. Helpers build blocks
 * in local arrays and pass them through WriteTyped and WriteBlock into a buffer, which WriteFlush
 * hands to the caller's write function. State kept for the record decides what is needed, so that
 * an unchanged character format, for example, writes nothing. Link targets are collected apart in
 * m_pPending and follow the main stream when the record ends, on FlushSif or in the destructor.
 * Construct has to supply the writer before the first flush. WRITESRVSIF is such a writer, built
 * on a plain callback.
 */
#include "shared/sif/writesif.h"

#include <cstring>

#include "shared/coding.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

[[noreturn]] void CannotWrite(uint16_t place) {
  CException::Throw(1, false, place, kMsgCallerRefused);
}

// Paragraph block subtype of each mask bit of the paragraph record, in the
// order the blocks are written.
unsigned char* PutGroupA(unsigned char* out, const tagCRPGROUPA& g) {
  // The members go out one by one as 2 + 2 + 4 + 2 = 10 bytes, and the result is the next free
  // place. The arrays in TableFormat and CellFormat have to allow for 10 bytes per group.
  out = PutFixed16(out, g.w1);
  out = PutFixed16(out, g.w2);
  out = PutFixed32(out, g.dw);
  return PutFixed16(out, g.w3);
}

unsigned char* PutGroupB(unsigned char* out, const tagCRPGROUPB& g) {
  out = PutFixed16(out, g.w);
  out = PutFixed32(out, g.dw1);
  return PutFixed32(out, g.dw2);
}

bool IsZero(const tagCRPGROUPA& g) { return (g.w1 | g.w2 | g.dw | g.w3) == 0; }
bool IsZero(const tagCRPGROUPB& g) { return (g.w | g.dw1 | g.dw2) == 0; }

// The flag byte of the fields that are not zero, then those fields.
unsigned char* PutPictureFields(unsigned char* out, const tagCRPPICTUREFIELDS& f) {
  // The flag byte's place is kept free first, and its bits are set as fields turn up. With only
  // value0 and groups[1] nonzero it ends as 0x01 | 0x08 = 0x09, followed by 2 + 10 bytes. A reader
  // cannot tell a zero field from a missing one.
  unsigned char* flag = out++;
  *flag = 0;
  if (f.value0) {
    *flag |= 0x01;
    out = PutFixed16(out, f.value0);
  }
  if (f.value1) {
    *flag |= 0x02;
    out = PutFixed16(out, f.value1);
  }
  for (int i = 0; i < 4; ++i) {
    if (!IsZero(f.groups[i])) {
      *flag |= static_cast<unsigned char>(0x04 << i);
      out = PutGroupA(out, f.groups[i]);
    }
  }
  if (!IsZero(f.group)) {
    *flag |= 0x40;
    out = PutGroupB(out, f.group);
  }
  return out;
}

}  // namespace

CWriteSIF::CWriteSIF() = default;

CWriteSIF::~CWriteSIF() {
  // Whatever is still buffered goes out; a writer that refuses it now has no
  // one to tell, since destructors must not throw. Owners who need to know
  // call FlushSif first.
  if (m_pWriter && !m_writeFailed) {
    try {
      WritePending();
      WriteFlush();
    } catch (...) {
    }
  }
  HpFree(m_pPending);
  ForgetIDs(m_fields);
  ForgetIDs(m_highlighters);
  FreeIDs(m_fields);
  FreeIDs(m_highlighters);
}

// Keeps both pointers without copying, and the destructor may still write, so the writer has to
// outlive this object. Blocks pending from an earlier stream are freed unwritten: call FlushSif
// first if they matter.
void CWriteSIF::Construct(tagCRPWRITE* writer, tagCRPRECORDFUNC* recordFunctions, int full) {
  m_pWriter = writer;
  m_pRecordFunctions = recordFunctions;
  m_chara = tagCRPCHARA{};
  m_headingCount = 0;
  HpFree(m_pPending);
  m_pPending = nullptr;
  m_pendingLength = 0;
  m_inTable = m_linkOpen = m_styleOpen = m_writeFailed = 0;
  m_nextBlock = 1;
  // Without full, the record ids, numbered values, RTOK_MARK tokens, toggles and raw data are left
  // out of the stream; text, formats, tables and links are written either way.
  m_full = full ? 1 : 0;
}

void CWriteSIF::FlushSif() {
  // The out-of-line blocks go into the buffer behind the main stream, so this order matters.
  // Format state, open marks and the block number stay as they are.
  WritePending();
  WriteFlush();
}

// ---------------------------------------------------------------------------
// Output

void CWriteSIF::WriteChar(uint8_t byte) {
  if (m_used == kBufferSize) WriteFlush();
  m_buffer[m_used++] = byte;
}

void CWriteSIF::WriteBlock(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (m_used == kBufferSize) WriteFlush();
    // Takes what fits, then flushes and goes on: with 10 bytes free and 25 to write, 10 go in, the
    // buffer is sent and 15 follow.
    size_t piece = kBufferSize - m_used;
    if (piece > count) piece = count;
    memcpy(m_buffer + m_used, p, piece);
    m_used += static_cast<unsigned>(piece);
    p += piece;
    count -= piece;
  }
}

void CWriteSIF::WriteFlush() {
  if (m_used == 0) return;
  if (!m_pWriter || !m_pWriter->pfnWrite) CannotWrite(kPlaceSifNoWriter);
  // A return of 0 means refused. The count is passed in 16 bits, so kBufferSize must not exceed
  // 65535.
  if (m_pWriter->pfnWrite(m_pWriter, m_buffer, static_cast<uint16_t>(m_used)) == 0) {
    // The bytes stay buffered; the destructor will not try them again.
    m_writeFailed = 1;
    CannotWrite(kPlaceSifWriteRefused);
  }
  m_used = 0;
}

void CWriteSIF::WritePending() {
  if (m_pendingLength == 0) return;
  // Copies the blocks into the buffer before freeing them; if a flush on the way throws, the area
  // stays owned by this object and the destructor frees it.
  WriteBlock(m_pPending, m_pendingLength);
  HpFree(m_pPending);
  m_pPending = nullptr;
  m_pendingLength = 0;
}

void CWriteSIF::WriteTypedHeader(uint8_t code, uint8_t subtype, unsigned length) {
  unsigned char header[4] = {code, subtype};
  WriteBlock(header, static_cast<size_t>(SifPutLength(header + 2, length) - header));
}

void CWriteSIF::WriteTyped(uint8_t code, uint8_t subtype, const void* data, unsigned length) {
  WriteTypedHeader(code, subtype, length);
  // A zero length leaves just the header, which is how a style, a font or a link is ended; data
  // may then be null.
  if (length) WriteBlock(data, length);
}

void CWriteSIF::WriteIDBlock(uint8_t code, uint8_t subtype, const tagCRPID* id) {
  unsigned char bytes[kSIFMaxIDBytes];
  WriteTyped(code, subtype, bytes, static_cast<unsigned>(Srv_CompressID(bytes, id) - bytes));
}

void CWriteSIF::WriteEscape(uint8_t sub) {
  WriteChar(SIF_ESCAPE);
  WriteChar(sub);
}

void CWriteSIF::AddOutOfLine(const uint8_t* content, unsigned length) {
  // For a 10-byte target the area grows by 7 + 10 + 5 = 22 bytes: three marker bytes, number and
  // count in front, three marker bytes and number behind.
  const size_t grown = m_pendingLength + length + kSIFStartMarkerBytes + kSIFEndMarkerBytes;
  // A failed allocation raises and leaves the pending blocks as they were.
  auto* area = static_cast<uint8_t*>(HpReAlloc(m_pPending, nullptr, grown, 0));
  m_pPending = area;
  unsigned char* out = area + m_pendingLength;
  *out++ = SIF_OUTOFLINE;
  *out++ = SIF_MARKER_START;
  *out++ = 4;
  out = PutFixed16(out, m_nextBlock);
  // The count covers the content and the end marker, 15 for a 10-byte target. It has only 16 bits,
  // so Link refuses longer targets before calling.
  out = PutFixed16(out, static_cast<uint16_t>(length + kSIFEndMarkerBytes));
  if (length) memcpy(out, content, length);
  out += length;
  *out++ = SIF_OUTOFLINE;
  *out++ = SIF_MARKER_END;
  *out++ = 2;
  EncodeFixed16(out, m_nextBlock);
  m_pendingLength = grown;
}

void CWriteSIF::ResetRecord() {
  // No end marks are written for what is still open; the next record simply starts with nothing
  // open, no format and block number 1.
  ForgetIDs(m_fields);
  ForgetIDs(m_highlighters);
  m_chara = tagCRPCHARA{};
  m_headingCount = 0;
  m_inTable = m_linkOpen = m_styleOpen = 0;
  m_nextBlock = 1;
}

// ---------------------------------------------------------------------------
// Tokens

void CWriteSIF::WriteAif(unsigned type, uintptr_t value1, uintptr_t value2) {
  const auto* id = reinterpret_cast<const tagCRPID*>(value1);
  switch (type) {
    case RTOK_END:
      // Without an end function the token has no effect at all: nothing is flushed and the state
      // runs on. With one, the whole record, link targets included, has reached the writer before
      // the function is called.
      if (m_pRecordFunctions && m_pRecordFunctions->pfnEndRecord) {
        WritePending();
        WriteFlush();
        m_pRecordFunctions->pfnEndRecord(m_pRecordFunctions);
        ResetRecord();
      }
      break;
    case RTOK_MARK1:
      if (m_full) WriteChar(SIF_MARK1);
      break;
    case RTOK_RECORDID:
      if (!id) break;
      if (m_pRecordFunctions && m_pRecordFunctions->pfnRecordID) {
        m_pRecordFunctions->pfnRecordID(m_pRecordFunctions, id);
      }
      if (m_full) WriteIDBlock(SIF_SPECIALBLOCK, SIF_SPECIAL_RECORDID, id);
      break;
    case RTOK_VALUE3:
      if (m_full) Value(SIF_SPECIAL_VALUE3, static_cast<uint32_t>(value1), 4);
      break;
    case RTOK_TOGGLEA:
      if (m_full) WriteChar(SIF_TOGGLEA);
      break;
    case RTOK_TOGGLEB:
      if (m_full) WriteChar(SIF_TOGGLEB);
      break;
    case RTOK_TEXT:
      Text(reinterpret_cast<const uint8_t*>(value1), static_cast<uint16_t>(value2));
      break;
    case RTOK_TABS:
      for (uint32_t n = static_cast<uint32_t>(value1); n > 0; --n) WriteChar(SIF_TAB);
      break;
    case RTOK_LINEEND:
      WriteChar(SIF_LINEEND);
      break;
    case RTOK_PARAEND:
      WriteChar(SIF_PARAEND);
      break;
    case RTOK_PAGEBREAK:
      WriteChar(SIF_PAGEBREAK);
      break;
    case RTOK_HARDSPACE:
      WriteChar(SIF_HARDSPACE);
      break;
    case RTOK_CELLBREAK:
      if (m_inTable) WriteChar(SIF_CELLBREAK);
      break;
    case RTOK_ROWBREAK:
      if (m_inTable) WriteChar(SIF_ROWBREAK);
      break;
    case RTOK_TABLEEND:
      if (m_inTable) {
        WriteChar(SIF_TABLEEND);
        m_inTable = 0;
      }
      break;
    case RTOK_COMMENT:
      // An overlong comment is dropped without an error, while Raw throws when its data is too
      // long. A null pointer passes only with a length of 0, which writes an empty block.
      if (value2 <= kSIFMaxLength && (value1 || value2 == 0)) {
        WriteTyped(SIF_CHARBLOCK, SIF_CHAR_COMMENT, reinterpret_cast<const void*>(value1),
                   static_cast<unsigned>(value2));
      }
      break;
    case RTOK_RECORDID2:
      if (!id) break;
      if (m_pRecordFunctions && m_pRecordFunctions->pfnSecondRecordID) {
        m_pRecordFunctions->pfnSecondRecordID(m_pRecordFunctions, id);
      }
      if (m_full) WriteIDBlock(SIF_SPECIALBLOCK, SIF_SPECIAL_RECORDID2, id);
      break;
    case RTOK_HEADING:
      // One heading per record: the count goes 0, 1, 2 and then blocks further codes. The values
      // 1, 1, 0, 1 write a code for the first and the third only.
      if ((m_headingCount == 0 && value1) || (m_headingCount == 1 && !value1)) {
        WriteChar(SIF_HEADING);
        ++m_headingCount;
      }
      break;
    case RTOK_GROUPIDS:
      GroupIDs(id, value2);
      break;
    case RTOK_FIELD:
      // Here the id comes in value2, as value1 says whether to open or close. Separate lists let
      // one id be open as a field and as a highlighter at once.
      Mark(m_fields, SIF_FIELD_START, value1, reinterpret_cast<const tagCRPID*>(value2));
      break;
    case RTOK_HIGHLIGHTER:
      Mark(m_highlighters, SIF_HIGHLIGHT_START, value1, reinterpret_cast<const tagCRPID*>(value2));
      break;
    case RTOK_CHARSTYLE:
      if (id) {
        WriteIDBlock(SIF_CHARBLOCK, SIF_CHAR_STYLE, id);
        m_styleOpen = 1;
      } else if (m_styleOpen) {
        WriteTyped(SIF_CHARBLOCK, SIF_CHAR_STYLE, nullptr, 0);
        m_styleOpen = 0;
      }
      break;
    case RTOK_CHARFORMAT:
      if (value1) CharacterFormat(reinterpret_cast<const tagCRPCHARA*>(value1));
      break;
    case RTOK_PARASTYLE:
      if (id) WriteIDBlock(SIF_PARABLOCK, SIF_PARA_STYLE, id);
      break;
    case RTOK_PARAFORMAT:
      if (value1) ParagraphFormat(reinterpret_cast<const tagCRPPARA*>(value1));
      break;
    case RTOK_TABLESTART:
      // Tables do not nest: a second start inside a table is ignored and the first end closes it.
      // Cell and row tokens outside a table are dropped too.
      if (!m_inTable) {
        WriteTyped(SIF_TABLEBLOCK, SIF_TABLE_START, nullptr, 0);
        m_inTable = 1;
      }
      break;
    case RTOK_TABLEFORMAT:
      if (m_inTable && value1) TableFormat(reinterpret_cast<const tagCRPTABLE*>(value1));
      break;
    case RTOK_CELL:
      if (m_inTable) Cell(static_cast<uint32_t>(value1));
      break;
    case RTOK_CELLFORMAT:
      if (m_inTable && value1) CellFormat(reinterpret_cast<const tagCRPCELL*>(value1));
      break;
    case RTOK_LINK:
      if (value1) {
        Link(reinterpret_cast<const tagCRPLINKA*>(value1),
             reinterpret_cast<const tagCRPID*>(value2), false);
      } else if (m_linkOpen) {
        WriteTyped(SIF_LINKBLOCK, SIF_LINK_END, nullptr, 0);
        m_linkOpen = 0;
      }
      break;
    case RTOK_NOTE:
      if (value1) Link(reinterpret_cast<const tagCRPLINKA*>(value1), nullptr, true);
      break;
    case RTOK_DESTINATION:
      if (id) WriteIDBlock(SIF_FIELDBLOCK, SIF_FIELD_DESTINATION, id);
      break;
    case RTOK_BOOKMARK:
      if (id) WriteIDBlock(SIF_FIELDBLOCK, SIF_FIELD_BOOKMARK, id);
      break;
    case RTOK_PICTURE:
      Picture(id, reinterpret_cast<const tagCRPXPICTURE*>(value2));
      break;
    case RTOK_GENERATED: {
      const uint8_t byte = static_cast<uint8_t>(value1);
      WriteTyped(SIF_SPECIALBLOCK, SIF_SPECIAL_GENERATED, &byte, 1);
      break;
    }
    case RTOK_VALUE34:
      if (m_full) Value(SIF_SPECIAL_VALUE34, static_cast<uint16_t>(value1), 2);
      break;
    case RTOK_VALUE46:
      if (m_full) Value(SIF_SPECIAL_VALUE46, static_cast<uint16_t>(value1), 2);
      break;
    case RTOK_VALUE35:
      if (m_full) Value(SIF_SPECIAL_VALUE35, static_cast<uint32_t>(value1), 4);
      break;
    case RTOK_VALUE41:
      if (m_full) Value(SIF_SPECIAL_VALUE41, static_cast<uint32_t>(value1), 4);
      break;
    case RTOK_MARK25:
      if (m_full) WriteEscape(SIF_ESC_MARK25);
      break;
    case RTOK_MARK32:
      if (m_full) WriteEscape(SIF_ESC_MARK32);
      break;
    case RTOK_MARK31:
      if (m_full) WriteEscape(SIF_ESC_MARK31);
      break;
    case RTOK_SCRIPT:
      Raw(SIF_SPECIAL_SCRIPT, reinterpret_cast<const void*>(value1),
          static_cast<uint16_t>(value2));
      break;
    case RTOK_CONTROL:
      if (value1) Control(reinterpret_cast<const tagCRPCONTROLA*>(value1));
      break;
    case RTOK_RAWDATA:
      if (m_full) Raw(SIF_SPECIAL_RAW, reinterpret_cast<const void*>(value1), value2);
      break;
    default:
      break;  // tokens 36, 44 and 47 on write nothing
  }
}

void CWriteSIF::Text(const uint8_t* bytes, uint16_t count) {
  if (!bytes) return;
  // Bytes below 0x20 are the stream's codes: taken as text they would inject
  // structure, so they are written as blanks.
  for (unsigned i = 0; i < count;) {
    // Fills the free part of the buffer in one go. Each input byte gives one output byte, so the
    // length is kept; a tab in the text, 0x09, becomes a blank, and real tabs have to come as
    // RTOK_TABS.
    if (m_used == kBufferSize) WriteFlush();
    while (i < count && m_used < kBufferSize) {
      const uint8_t b = bytes[i++];
      m_buffer[m_used++] = b < SIF_FIRSTTEXT ? ' ' : b;
    }
  }
}

void CWriteSIF::Value(uint8_t subtype, uint32_t value, unsigned bytes) {
  unsigned char data[4];
  if (bytes == 2) {
    EncodeFixed16(data, static_cast<uint16_t>(value));
  } else {
    EncodeFixed32(data, value);
  }
  WriteTyped(SIF_SPECIALBLOCK, subtype, data, bytes);
}

void CWriteSIF::Raw(uint8_t subtype, const void* bytes, uintptr_t count) {
  if (count > kSIFMaxLength) {
    CannotWrite(subtype == SIF_SPECIAL_SCRIPT ? kPlaceSifScriptTooLong : kPlaceSifRawTooLong);
  }
  if (!bytes && count) return;
  WriteTyped(SIF_SPECIALBLOCK, subtype, bytes, static_cast<unsigned>(count));
}

void CWriteSIF::Mark(TDList<CWriteIDs>& list, uint8_t openSubtype, uintptr_t open,
                     const tagCRPID* id) {
  // An all-zero slot means free, so a null id could not be told from an empty place and is
  // ignored.
  if (!id || SifIsNullID(id)) return;
  tagCRPID* found = nullptr;
  tagCRPID* free = nullptr;
  // One pass finds both the slot that holds the id and the first free one. After opening A and B
  // and closing A, opening C takes the slot A had.
  for (TDListIterator<CWriteIDs> it(list); CWriteIDs* node = it.Current(); ++it) {
    for (tagCRPID& slot : node->m_ids) {
      if (!found && memcmp(&slot, id, sizeof slot) == 0) found = &slot;
      if (!free && SifIsNullID(&slot)) free = &slot;
    }
  }
  if (open) {
    if (found) return;
    if (!free) {
      auto* node = new CWriteIDs;
      if (!node) CException::Throw(1, false, kPlaceSifIDNode, kMsgOutOfMemory);
      list.AddAtTail(node);
      free = &node->m_ids[0];
    }
    *free = *id;
    WriteIDBlock(SIF_FIELDBLOCK, openSubtype, id);
  } else if (found) {
    *found = tagCRPID{};
    // The end subtype has to be the start subtype plus 1, for fields as for highlighters. A close
    // without its open never gets here.
    WriteIDBlock(SIF_FIELDBLOCK, static_cast<uint8_t>(openSubtype + 1), id);
  }
}

void CWriteSIF::ForgetIDs(TDList<CWriteIDs>& list) {
  for (TDListIterator<CWriteIDs> it(list); CWriteIDs* node = it.Current(); ++it) {
    for (tagCRPID& slot : node->m_ids) slot = tagCRPID{};
  }
}

// Works only because deleting a node takes it off the list, so that GetHead gives the next one.
void CWriteSIF::FreeIDs(TDList<CWriteIDs>& list) {
  while (CWriteIDs* node = list.GetHead()) delete node;
}

// Writes the difference between the wanted format and m_chara, the format the stream has at this
// point, and brings m_chara up to date. A format equal to the last one writes nothing.
void CWriteSIF::CharacterFormat(const tagCRPCHARA* r) {
  tagCRPCHARA& s = m_chara;
  for (unsigned k = 0; k < 8; ++k) {
    const uint32_t bit = 1u << k;
    const bool has = (r->mask & bit) != 0;
    const uint8_t on = r->attributes[k] ? 1 : 0;
    if (has != ((s.mask & bit) != 0) || (has && on != s.attributes[k])) {
      if (has) {
        // Three codes per attribute: on, off and absent. Attribute 0 uses 1, 2 and 3, attribute 7
        // uses 22, 23 and 24.
        WriteEscape(static_cast<uint8_t>(3 * k + (on ? 1 : 2)));
        s.mask |= bit;
        s.attributes[k] = on;
      } else {
        WriteEscape(static_cast<uint8_t>(3 * k + 3));
        s.mask &= ~bit;
        s.attributes[k] = 0;
      }
    }
  }

  // Font names are compared, and written, to the 31 characters a record holds.
  const size_t kName = sizeof s.fontName - 1;
  const uint32_t font = 1u << 8;
  const bool hasFont = (r->mask & font) != 0;
  // Name and both bytes form one block, so a change in one writes all three. Arial against ARIAL
  // with equal bytes counts as unchanged, and m_chara keeps the earlier spelling.
  if (hasFont != ((s.mask & font) != 0) ||
      (hasFont && (SifCompareNoCase(r->fontName, s.fontName, kName) != 0 ||
                   r->fontByte1 != s.fontByte1 || r->fontByte2 != s.fontByte2))) {
    if (hasFont) {
      const size_t n = strnlen(r->fontName, kName);
      memset(s.fontName, 0, sizeof s.fontName);
      memcpy(s.fontName, r->fontName, n);
      s.fontByte1 = r->fontByte1;
      s.fontByte2 = r->fontByte2;
      s.mask |= font;
      WriteTypedHeader(SIF_CHARBLOCK, SIF_CHAR_FONT, static_cast<unsigned>(n + 2));
      WriteBlock(s.fontName, n);
      WriteChar(s.fontByte1);
      WriteChar(s.fontByte2);
    } else {
      s.mask &= ~font;
      WriteTyped(SIF_CHARBLOCK, SIF_CHAR_FONT, nullptr, 0);
    }
  }

  // Values 9 to 12: 16, 32, 32 and 16 bits, character block subtypes 2 to 5.
  const uint32_t wanted[] = {r->value9, r->value10, r->value11, r->value12};
  // The four values differ in width, so they are copied to 32-bit arrays to share one loop; the
  // results go back into m_chara after it.
  uint32_t current[] = {s.value9, s.value10, s.value11, s.value12};
  for (unsigned i = 0; i < 4; ++i) {
    const uint32_t bit = 1u << (9 + i);
    const bool has = (r->mask & bit) != 0;
    // Unchanged means absent in both, or present in both with the same value. A present 0 differs
    // from absent and is written.
    if (has == ((s.mask & bit) != 0) && (!has || wanted[i] == current[i])) continue;
    const uint8_t subtype = static_cast<uint8_t>(SIF_CHAR_VALUE9 + i);
    if (has) {
      s.mask |= bit;
      current[i] = wanted[i];
      unsigned char data[4];
      const bool wide = i == 1 || i == 2;
      if (wide) {
        EncodeFixed32(data, wanted[i]);
      } else {
        EncodeFixed16(data, static_cast<uint16_t>(wanted[i]));
      }
      WriteTyped(SIF_CHARBLOCK, subtype, data, wide ? 4 : 2);
    } else {
      s.mask &= ~bit;
      current[i] = 0;
      WriteTyped(SIF_CHARBLOCK, subtype, nullptr, 0);
    }
  }
  s.value9 = static_cast<uint16_t>(current[0]);
  s.value10 = current[1];
  s.value11 = current[2];
  s.value12 = static_cast<uint16_t>(current[3]);
}

void CWriteSIF::ParagraphFormat(const tagCRPPARA* p) {
  for (unsigned bit = 0; bit < kSIFParaFields; ++bit) {
    if ((p->mask & (1u << bit)) == 0) continue;
    // Unlike character formats, nothing is compared with earlier ones: each field in the mask gets
    // a block of its own. The subtype table may give only the numbers handled below, because the
    // default case uses subtype - 11 as an index into groups.
    const uint8_t subtype = g_sifParaSubtypes[bit];
    unsigned char data[3 * kSIFMaxTabs];
    unsigned char* out = data;
    switch (subtype) {
      case 1:
        *out++ = static_cast<unsigned char>(p->value1);
        break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: {
        const uint16_t values[] = {p->value2, p->value3, p->value4, p->value5, p->value6};
        out = PutFixed16(out, values[subtype - 2]);
        break;
      }
      case 8:
      case 9:
      case 10: {
        const uint16_t values[] = {p->value8, p->value9, p->value10};
        out = PutFixed16(out, values[subtype - 8]);
        break;
      }
      case SIF_PARA_TABS: {
        const unsigned count = p->tabCount < kSIFMaxTabs ? p->tabCount : kSIFMaxTabs;
        for (unsigned i = 0; i < count; ++i) {
          out = PutFixed16(out, p->tabs[i].position);
          *out++ = p->tabs[i].kind;
        }
        break;
      }
      case 15:
        out = PutGroupB(out, p->group15);
        break;
      case 16:
        *out++ = p->flag16 ? 1 : 0;
        break;
      case 17:
        *out++ = p->flag17 ? 1 : 0;
        break;
      default:  // 11 to 14
        out = PutGroupA(out, p->groups[subtype - 11]);
        break;
    }
    WriteTyped(SIF_PARABLOCK, subtype, data, static_cast<unsigned>(out - data));
  }
}

void CWriteSIF::TableFormat(const tagCRPTABLE* t) {
  unsigned char data[160];
  // The mask goes first and the fields follow in a fixed order, so a reader needs it to know what
  // is there. The largest case takes 4 + 65 + 1 + 12 + 60 + 10 = 152 of the 160 bytes.
  unsigned char* out = PutFixed32(data, t->mask);
  if (t->mask & 1) {
    // The record holds 32 widths: no more can be written.
    const unsigned columns = t->columns < kSIFMaxColumns ? t->columns : kSIFMaxColumns;
    *out++ = static_cast<unsigned char>(columns);
    for (unsigned i = 0; i < columns; ++i) out = PutFixed16(out, t->widths[i]);
  }
  if (t->mask & (1u << 2)) *out++ = t->tableByte;
  for (int i = 0; i < 6; ++i) {
    if (t->mask & (1u << (4 + i))) out = PutFixed16(out, t->values[i]);
  }
  for (int i = 0; i < 6; ++i) {
    if (t->mask & (1u << g_sifTableGroupBits[i])) out = PutGroupA(out, t->groups[i]);
  }
  if (t->mask & (1u << 16)) out = PutGroupB(out, t->group16);
  WriteTyped(SIF_TABLEBLOCK, SIF_TABLE_FORMAT, data, static_cast<unsigned>(out - data));
}

void CWriteSIF::Cell(uint32_t value) {
  unsigned char data[6];
  // 0x05030002 gives 5 and 3 as 16-bit numbers, then 1 for bit 1 and 0 for bit 0. Bits 2 to 15 are
  // dropped.
  EncodeFixed16(data, static_cast<uint16_t>(value >> 24));
  EncodeFixed16(data + 2, static_cast<uint16_t>((value >> 16) & 0xFF));
  data[4] = (value & 2) ? 1 : 0;
  data[5] = (value & 1) ? 1 : 0;
  WriteTyped(SIF_TABLEBLOCK, SIF_TABLE_CELL, data, sizeof data);
}

void CWriteSIF::CellFormat(const tagCRPCELL* cell) {
  // At most 4 + 2 + 1 + 40 + 10 + 2 = 59 bytes are used, so a new field has to be checked against
  // the 64.
  unsigned char data[64];
  unsigned char* out = PutFixed32(data, cell->mask);
  if (cell->mask & (1u << 1)) out = PutFixed16(out, cell->value);
  if (cell->mask & (1u << 3)) *out++ = cell->cellByte;
  for (int i = 0; i < 4; ++i) {
    if (cell->mask & (1u << g_sifCellGroupBits[i])) out = PutGroupA(out, cell->groups[i]);
  }
  if (cell->mask & (1u << 16)) out = PutGroupB(out, cell->group16);
  if (cell->mask & (1u << 17)) *out++ = cell->flag17 ? 1 : 0;
  if (cell->mask & (1u << 18)) *out++ = cell->flag18 ? 1 : 0;
  WriteTyped(SIF_TABLEBLOCK, SIF_TABLE_CELLFORMAT, data, static_cast<unsigned>(out - data));
}

void CWriteSIF::Link(const tagCRPLINKA* link, const tagCRPID* target, bool note) {
  unsigned char header[kSIFMaxIDBytes + 2 + 128 + 4];
  unsigned char* out = header;
  if (!note) {
    const tagCRPID none{};
    out = Srv_CompressID(out, target ? target : &none);
  }
  const int index = note ? -1 : SifLinkTypeIndex(link->type);
  // The type takes one of three forms, told apart by the first byte: the popup code, the index
  // code with an index, or a name length with the name. The two codes must therefore differ from
  // any name length.
  if (note && SifCompareNoCase(link->type, g_sifLinkTypes[6], sizeof link->type) == 0) {
    *out++ = kSIFLinkTypePopup;
  } else if (index >= 0) {
    *out++ = kSIFLinkTypeIndexed;
    *out++ = static_cast<unsigned char>(index);
  } else {
    const size_t n = strnlen(link->type, sizeof link->type - 1);
    *out++ = static_cast<unsigned char>(n);
    memcpy(out, link->type, n);
    out += n;
  }
  const bool hasTarget = link->target != nullptr;
  // Block ids are 16-bit and 0 means none: a record has room for 65535.
  if (hasTarget && m_nextBlock == 0) CannotWrite(kPlaceSifTooManyBlocks);
  out = PutFixed16(out, hasTarget ? m_nextBlock : 0);
  const uint16_t dataLength = link->data ? link->dataLength : 0;
  out = PutFixed16(out, dataLength);
  const size_t length = static_cast<size_t>(out - header) + dataLength;
  // Refused before anything is written, so that the stream stays whole.
  if (length > kSIFMaxLength) CannotWrite(kPlaceSifLinkTooLong);
  if (hasTarget && link->targetLength + kSIFEndMarkerBytes >= kSIFUnknownLength) {
    CannotWrite(kPlaceSifTargetTooLong);
  }
  WriteTypedHeader(SIF_LINKBLOCK, note ? SIF_LINK_NOTE : SIF_LINK_START,
                   static_cast<unsigned>(length));
  WriteBlock(header, static_cast<size_t>(out - header));
  if (dataLength) WriteBlock(link->data, dataLength);
  if (hasTarget) {
    AddOutOfLine(link->target, link->targetLength);
    // Counted up only once the target is stored. After 65535 this wraps to 0, which the check
    // above turns into a refusal for the next target.
    ++m_nextBlock;
  }
  if (!note) m_linkOpen = 1;
}

void CWriteSIF::Picture(const tagCRPID* object, const tagCRPXPICTURE* picture) {
  const tagCRPID none{};
  const tagCRPPICTUREFIELDS empty{};
  unsigned char data[kSIFMaxIDBytes + 1 + sizeof(tagCRPPICTUREFIELDS) + 16];
  unsigned char* out = Srv_CompressID(data, object ? object : &none);
  out = PutPictureFields(out, picture ? picture->fields : empty);
  WriteTyped(SIF_SPECIALBLOCK, SIF_SPECIAL_PICTURE, data, static_cast<unsigned>(out - data));
}

void CWriteSIF::Control(const tagCRPCONTROLA* control) {
  unsigned char header[1 + sizeof(tagCRPPICTUREFIELDS) + 32];
  unsigned char* out = PutPictureFields(header, control->fields);
  out = PutFixed32(out, control->value);
  out = PutFixed16(out, control->value2);
  out = PutFixed16(out, control->value3);
  memcpy(out, control->bytes, sizeof control->bytes);
  out += sizeof control->bytes;
  const uint16_t dataLength = control->data ? control->dataLength : 0;
  out = PutFixed16(out, dataLength);
  const size_t length = static_cast<size_t>(out - header) + dataLength;
  // The object control block has a one-byte length.
  if (length > kSIFMaxShortLength) CannotWrite(kPlaceSifControlTooLong);
  WriteTypedHeader(SIF_SPECIALBLOCK, SIF_SPECIAL_CONTROL, static_cast<unsigned>(length));
  WriteBlock(header, static_cast<size_t>(out - header));
  if (dataLength) WriteBlock(control->data, dataLength);
}

void CWriteSIF::GroupIDs(const tagCRPID* ids, uintptr_t count) {
  if (!ids) return;
  unsigned char block[kSIFGroupBlockBytes];
  unsigned used = 0;
  for (uintptr_t i = 0; i < count; ++i) {
    // An id takes up to 17 bytes: a new one joins the block only while at
    // least 18 bytes are free.
    if (kSIFGroupBlockBytes - used < kSIFMaxIDBytes + 1) {
      // The id that might not fit starts the next block, so no id is split between two.
      WriteTyped(SIF_GROUPBLOCK, 0, block, used);
      used = 0;
    }
    used = static_cast<unsigned>(Srv_CompressID(block + used, &ids[i]) - block);
  }
  if (used) WriteTyped(SIF_GROUPBLOCK, 0, block, used);
}

// ---------------------------------------------------------------------------

WRITESRVSIF::WRITESRVSIF(CALLBACK callback, uintptr_t data, const tagCRPID* record)
    : tagCRPWRITE{&WRITESRVSIF::Write}, m_pfnCallback(callback), m_data(data), m_pRecord(record) {}

uint16_t WRITESRVSIF::Write(tagCRPWRITE* self, const void* bytes, uint16_t count) {
  // Holds because the constructor installs this function only in WRITESRVSIF objects.
  auto* me = static_cast<WRITESRVSIF*>(self);
  // Bytes are counted before the callback is asked, so refused ones are included.
  me->m_total += count;
  // WriteFlush takes the 0 as a refusal and throws, so a missing callback stops the writing.
  if (!me->m_pfnCallback) return 0;
  return me->m_pfnCallback(me->m_data, me->m_pRecord, bytes, count);
}
