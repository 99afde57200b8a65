// The conversion of version-3 record content into the record stream, the
// collector of notes and popups, the delivery of a record's groups and the
// index parser's stack of open fields.
#include "server3/service/aifconvert.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server3/engine/engine.h"
#include "server3/engine/handlers.h"
#include "server3/engine/stubs.h"
#include "server3/service/hitmap.h"
#include "server3/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/sif/sifblock.h"

namespace v3 {

namespace {

// Ends the conversion by exception and does not return, so the callers carry on without a check.
// The place number tells which reader found the damage.
[[noreturn]] void Damaged(uint16_t place) {
  CException::Throw(1, false, place, kMsgRecordStreamDamaged);
}

// A block of the corpus heap, freed at the end of its scope.
class CHeapBlock {
 public:
  // A zero size is raised to one, so an element with an empty body still gets a block of its own.
  CHeapBlock(tagHEAP* heap, size_t size)
      : m_p(static_cast<uint8_t*>(HpAlloc(heap, size ? size : 1, 0))) {}
  ~CHeapBlock() { HpFree(m_p); }
  // The destructor frees the block, so a copy would free it a second time.
  CHeapBlock(const CHeapBlock&) = delete;
  CHeapBlock& operator=(const CHeapBlock&) = delete;
  uint8_t* Get() const { return m_p; }

 private:
  uint8_t* m_p;
};

// The record callback of a note's writer: no record functions.
tagCRPRECORDFUNC* const kNoRecordFunctions = nullptr;

}  // namespace

// The link data of a link element, built on the corpus heap.
class CLinkData {
 public:
  explicit CLinkData(tagHEAP* heap) : m_pHeap(heap) {}
  ~CLinkData() { HpFree(m_p); }
  CLinkData(const CLinkData&) = delete;
  CLinkData& operator=(const CLinkData&) = delete;

  // Appends n bytes and returns where they start, for the caller to fill. The pointer holds only
  // until the next call, because growing may move the block. The capacity starts at 256 and
  // doubles until the bytes fit: with 250 bytes held and 300 wanted it goes from 256 through 512
  // to 1024. Room(0) on an empty object allocates nothing and returns null.
  uint8_t* Room(size_t n) {
    if (m_length + n > m_capacity) {
      size_t capacity = m_capacity ? m_capacity * 2 : 256;
      while (capacity < m_length + n) capacity *= 2;
      m_p = static_cast<uint8_t*>(HpReAlloc(m_p, m_pHeap, capacity, 0));
      m_capacity = capacity;
    }
    uint8_t* at = m_p + m_length;
    m_length += n;
    return at;
  }
  void Byte(uint8_t b) { *Room(1) = b; }
  // Writes the low byte first, whatever the byte order of the machine.
  void Word(uint16_t w) {
    uint8_t* at = Room(2);
    at[0] = static_cast<uint8_t>(w);
    at[1] = static_cast<uint8_t>(w >> 8);
  }
  void Bytes(const void* bytes, size_t n) {
    if (n) memcpy(Room(n), bytes, n);
  }
  // Appends the id in its packed form, whose length varies. The end pointer from Srv_CompressID
  // gives the number of bytes to keep.
  void ID(uint32_t first) {
    const ::tagCRPID id{{first, 0, 0, 0}};
    uint8_t packed[kSIFMaxIDBytes];
    const uint8_t* end = Srv_CompressID(packed, &id);
    Bytes(packed, static_cast<size_t>(end - packed));
  }
  const uint8_t* Data() const { return m_p; }
  size_t Length() const { return m_length; }

 private:
  tagHEAP* m_pHeap;
  uint8_t* m_p = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
};

// ---------------------------------------------------------------------------
// CAifStream

void CAifStream::Construct(CAifCorpus* corpus, TDList<CAeAifBuffer>& list) {
  m_pCorpus = corpus;
  // The last buffer's next pointer leads to this sentinel and not to null, so Fault and Peek
  // compare with it to find the end. The stream copies nothing, so the list must outlive the
  // reading.
  m_pSentinel = list.Sentinel();
  m_pBuffer = list.PeekHead();
  if (m_pBuffer) {
    m_pPos = m_pBuffer->m_data;
    // The count is capped at the capacity, so that a wrong m_used cannot put the end of reading
    // beyond the data array.
    const unsigned used = m_pBuffer->m_used < CAeAifBuffer::kCapacity ? m_pBuffer->m_used
                                                                     : CAeAifBuffer::kCapacity;
    m_pEnd = m_pPos + used;
  } else {
    m_pPos = m_pEnd = nullptr;
  }
}

// Moves on to the next buffer that holds bytes, passing over empty ones. When it returns, at least
// one byte can be read; when the list has run out it throws.
void CAifStream::Fault() {
  while (m_pBuffer && m_pBuffer->m_pNext != m_pSentinel) {
    m_pBuffer = static_cast<const CAeAifBuffer*>(m_pBuffer->m_pNext);
    const unsigned used = m_pBuffer->m_used < CAeAifBuffer::kCapacity ? m_pBuffer->m_used
                                                                     : CAeAifBuffer::kCapacity;
    m_pPos = m_pBuffer->m_data;
    m_pEnd = m_pPos + used;
    if (used) return;
  }
  Damaged(kPlaceContentEnded);
}

// Looks at the next byte without consuming it. Later buffers are searched through a local pointer,
// so the reading position stays where it is, and the end of the content gives -1 where Fault would
// throw.
int CAifStream::Peek() {
  if (m_pPos < m_pEnd) return *m_pPos;
  for (const CAeAifBuffer* b = m_pBuffer; b && b->m_pNext != m_pSentinel;) {
    b = static_cast<const CAeAifBuffer*>(b->m_pNext);
    if (b->m_used) return b->m_data[0];
  }
  return -1;
}

// Reads n bytes, lowest first: 34 12 (hex) with n = 2 gives 0x1234. Bytes after the fourth are
// consumed but dropped, so the stream stays in step with the stated length. With n = 0 nothing is
// read and the id is 0.
uint32_t CAifStream::ReadID(unsigned n) {
  uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t b = ReadByte();
    if (i < 4) value |= static_cast<uint32_t>(b) << (8 * i);
  }
  return value;
}

// Copies n bytes, in pieces where they run across buffers. A null dest skips the bytes, which is
// how the converter steps over bodies it does not want. Returns the place after the last byte
// written, or null when skipping.
void* CAifStream::ReadBlock(void* dest, unsigned n) {
  auto* out = static_cast<uint8_t*>(dest);
  while (n) {
    // After Fault there is at least one byte, so each round makes progress and the loop ends.
    if (m_pPos >= m_pEnd) Fault();
    unsigned piece = static_cast<unsigned>(m_pEnd - m_pPos);
    if (piece > n) piece = n;
    if (out) {
      memcpy(out, m_pPos, piece);
      out += piece;
    }
    m_pPos += piece;
    n -= piece;
  }
  return out;
}

uint16_t CAifStream::ReadWord() {
  // The low byte is read in a statement of its own because C++ does not fix the order in which the
  // operands of | are evaluated.
  const uint8_t low = ReadByte();
  return static_cast<uint16_t>(low | ReadByte() << 8);
}

uint32_t CAifStream::ReadLong() {
  // Read first for the same reason as in ReadWord: the low word comes first in the stream.
  const uint32_t low = ReadWord();
  return low | static_cast<uint32_t>(ReadWord()) << 16;
}

unsigned CAifStream::ReadLength() {
  unsigned length = 0;
  sif::ReadLength(
      [&](uint8_t* byte) {
        *byte = ReadByte();
        return true;
      },
      &length);
  return length;
}

// ---------------------------------------------------------------------------
// CAifConvert

CAifConvert::~CAifConvert() { FreeFields(); }

// The pointer is cleared along with the count, so the calls at the start and end of Convert and in
// the destructor do not free one block twice.
void CAifConvert::FreeFields() {
  HpFree(m_pFields);
  m_pFields = nullptr;
  m_fieldCount = 0;
}

// Sets up all the state of one conversion, runs ReadAifCodes over the list and closes what is
// still open. Nothing is carried over from an earlier call, so one object can convert several
// records. If reading throws, the field table stays until the next Convert or the destructor frees
// it.
void CAifConvert::Convert(CAifCorpus* corpus, CWriteSIF* writer, TDList<CAeAifBuffer>& list,
                          const tagSRVSELECT* select, const tagHITMAP* hits,
                          const tagKWICMAP* excerpts) {
  m_pWriter = writer;
  Construct(corpus, list);
  m_pNoteFunctions = kNoRecordFunctions;
  m_pHit = hits;
  m_pExcerpt = excerpts;
  memset(&m_chara, 0, sizeof m_chara);
  m_chara.size = kCRPCHARASize;
  FreeFields();

  // Without a selection, or with the whole flag, everything is written and UpdateSelect never
  // turns output off. Otherwise output starts off and is turned on by the selected heading, the
  // selected fields and the excerpts.
  m_whole = (!select || (select->flags & kSelectWhole)) ? 1 : 0;
  m_headingSelected = 0;
  if (!m_whole) {
    m_headingSelected = select->heading ? 1 : 0;
    if (select->fieldCount && select->fields) {
      m_pFields = static_cast<SelectedField*>(
          HpAlloc(corpus->Heap(), sizeof(SelectedField) * select->fieldCount, 0));
      m_fieldCount = select->fieldCount;
      for (unsigned i = 0; i < m_fieldCount; ++i) {
        m_pFields[i].id = select->fields[i].part[0];
        m_pFields[i].nesting = 0;
      }
    }
  }
  m_output = m_lastOutput = m_whole;
  m_inHit = m_inExcerpt = m_inHeading = m_headingDone = m_noteDepth = 0;
  m_position = 0;
  // The sum of the nesting counts of all selected fields; output stays on while it is not zero.
  m_openFields = 0;
  m_textLength = 0;

  ReadAifCodes();
  FreeFields();
  // UpdateSelect writes this mark when a selected stretch ends. Here it closes a stretch still
  // open at the end of the content, and it also stands for a selected heading that was never
  // completed.
  if (m_output || (m_headingSelected && !m_headingDone)) m_pWriter->WriteAif(RTOK_MARK1, 0, 0);
}

// Writes the gathered text, or drops it when output is off. It has to run before a token is
// written or the output state changes, so that the text keeps its place and is judged by the state
// in which it was read.
void CAifConvert::FlushText() {
  if (!m_textLength) return;
  if (m_output) {
    m_pWriter->WriteAif(RTOK_TEXT, reinterpret_cast<uintptr_t>(m_text), m_textLength);
  }
  m_textLength = 0;
}

// Works out again whether output is on and writes the marks for a change. Callers change their
// flag or count first and then call this; when nothing changes, nothing is written.
void CAifConvert::UpdateSelect() {
  const bool on = m_whole || (m_headingSelected && m_inHeading) || m_inExcerpt || m_openFields;
  if (on && !m_output) {
    // Output that starts in the middle of a hit opens the hit mark here, since the toggle at the
    // hit's own start was not written. The branch below closes the mark in the same way before
    // output stops.
    if (m_inHit) m_pWriter->WriteAif(RTOK_TOGGLEA, 0, 0);
    m_output = 1;
  } else if (!on && m_output) {
    if (m_inHit) m_pWriter->WriteAif(RTOK_TOGGLEA, 0, 0);
    m_output = 0;
    m_pWriter->WriteAif(RTOK_MARK1, 0, 0);
  }
  m_lastOutput = m_output;
}

// The main loop: applies the toggles due at the current position, then reads one code and handles
// it or hands it to a reader. It returns at AIF_END, or at AIF_NOTEEND inside a note. ReadNote
// calls it again for the content of a note, with the position and both toggle lists shared, so
// they run on through notes.
void CAifConvert::ReadAifCodes() {
  for (;;) {
    // A toggle takes effect before the byte at its position; one whose
    // position was passed inside an element's head takes effect here.
    while (m_pExcerpt && m_pExcerpt->position <= m_position) {
      // The text before the toggle belongs to the old state and has to go out before the flag
      // flips.
      FlushText();
      m_inExcerpt ^= 1;
      const bool ended = !m_inExcerpt;
      // An excerpt that ends inside a hit closes the hit mark first, ahead of SIF_TOGGLEB. If the
      // hit ends at this same position, its toggle is used up here, so the loop below does not
      // write a second one.
      if (ended && m_inHit) {
        if (m_output) m_pWriter->WriteChar(SIF_TOGGLEA);
        if (m_pHit && m_pHit->position <= m_position) {
          m_inHit = 0;
          m_pHit = m_pHit->next;
        }
      }
      // Inside a note just the flag flips. m_pWriter is then the note's own writer, so the excerpt
      // toggle and any change of output are left out.
      if (m_noteDepth == 0) {
        m_pWriter->WriteChar(SIF_TOGGLEB);
        if (ended && m_inHit) {
          // The hit mark was closed above, so the flag is hidden from UpdateSelect, which would
          // otherwise write the toggle again when it turns output off. The hit itself goes on, so
          // the flag is set again afterwards.
          m_inHit = 0;
          UpdateSelect();
          m_inHit = 1;
        } else {
          UpdateSelect();
        }
      }
      m_pExcerpt = m_pExcerpt->next;
    }
    // Only the head of the list is compared, so the positions must ascend. For the text abc with
    // toggles at 1 and 2, a is written, then a toggle, b, another toggle and c.
    while (m_pHit && m_pHit->position <= m_position) {
      FlushText();
      m_inHit ^= 1;
      if (m_output) m_pWriter->WriteChar(SIF_TOGGLEA);
      m_pHit = m_pHit->next;
    }

    // Counts the codes this loop reads, not the bytes: an element adds one here however long its
    // body is. The positions in the hit and excerpt lists must be counted in the same way.
    ++m_position;
    const uint8_t code = ReadByte();
    if (code >= AIF_FIRSTTEXT) {
      // A full buffer is written out before the next byte is stored, so the index stays within the
      // run length.
      if (m_textLength == kAifTextRun) FlushText();
      m_text[m_textLength++] = code;
      continue;
    }
    FlushText();
    switch (code) {
      case AIF_HEADING:
        // The same code opens and closes the heading. Codes inside notes, and any that follow the
        // first complete heading, are ignored.
        if (m_noteDepth || m_headingDone) break;
        m_inHeading ^= 1;
        if (m_whole || m_headingSelected) {
          // The heading token goes out ahead of UpdateSelect, so at the end of a selected heading
          // it precedes the mark that ends the stretch.
          m_pWriter->WriteAif(RTOK_HEADING, m_inHeading, 0);
          UpdateSelect();
        }
        if (!m_inHeading) m_headingDone = 1;
        break;
      case AIF_TAB:
        if (m_output) m_pWriter->WriteAif(RTOK_TABS, 1, 0);
        break;
      case AIF_PARAEND:
        if (m_output) m_pWriter->WriteAif(RTOK_PARAEND, 0, 0);
        break;
      case AIF_LINEEND:
        if (m_output) m_pWriter->WriteAif(RTOK_LINEEND, 0, 0);
        break;
      case AIF_NOTEEND:
        // Inside a note this ends the inner run of the loop and returns to ReadNote. At the top
        // level reading goes on, and the page break is written just for a whole record.
        if (m_noteDepth) {
          if (m_output) m_pWriter->WriteAif(RTOK_PAGEBREAK, 0, 0);
          return;
        }
        if (m_whole) m_pWriter->WriteAif(RTOK_PAGEBREAK, 0, 0);
        break;
      case AIF_END:
        return;
      case AIF_FIELD:
        ReadAifField();
        break;
      case AIF_CHAR:
        ReadAifChar();
        break;
      case AIF_PARA:
        ReadAifPara();
        break;
      case AIF_LINK:
        ReadAifLink();
        break;
      case AIF_SPECIAL:
        ReadAifSpecial();
        break;
      default:
        // Codes above AIF_FIELD have a head of sub code and length, so an unknown one can be
        // skipped as a unit. Other unknown codes are single bytes.
        if (code > AIF_FIELD) {
          ReadByte();
          ReadBlock(nullptr, ReadLength());
        }
        break;
    }
  }
}

// Skips the part of a body its reader did not use, so that the next code is read at the element's
// end: with length 4 and 2 bytes used, 2 are skipped.
void CAifConvert::EndBody(unsigned length, unsigned used) {
  if (length > used) ReadBlock(nullptr, length - used);
}

// Must come before the fixed part of a body is read. It keeps the reader from running into the
// next element, and differences such as length - 9 from wrapping round.
void CAifConvert::NeedLength(unsigned length, unsigned minimum, uint16_t place) {
  if (length < minimum) Damaged(place);
}

// The first three bytes fill bits 0 to 23, lowest first, and the fourth sets bit 24 when it is
// zero. The bytes 10 20 30 00 (hex) give 0x01302010; with any other fourth byte the result is
// 0x00302010.
uint32_t CAifConvert::ReadColour() {
  uint8_t c[4];
  ReadBlock(c, 4);
  return c[0] | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
         static_cast<uint32_t>(c[3] == 0 ? 1 : 0) << 24;
}

// Unlike the other elements, a field has no length: its head is a flag, the number of id bytes and
// the id. A zero flag opens the field and any other closes it.
void CAifConvert::ReadAifField() {
  const uint8_t flag = ReadByte();
  const uint32_t id = ReadID(ReadByte());
  const uint32_t destination = m_pCorpus->BuiltInField(kFieldClassDestination);
  const uint32_t bookmark = m_pCorpus->BuiltInField(kFieldClassBookmark);
  // Zero is ruled out because BuiltInField can answer 0, which a zero id would then match.
  if (id && (id == destination || id == bookmark)) {
    // The content is a decimal number up to the closing element; only its
    // first digits are kept.
    uint32_t number = 0;
    unsigned digits = 0;
    bool inNumber = true;
    // The bytes are read directly, so they do not advance m_position. After the first byte that is
    // not a digit the rest is passed over: 12a3 gives 12.
    for (uint8_t b; (b = ReadByte()) != AIF_FIELD;) {
      if (!inNumber) continue;
      if (b < '0' || b > '9' || digits == kAifDigits) {
        inNumber = false;
        continue;
      }
      number = number * 10 + static_cast<uint32_t>(b - '0');
      ++digits;
    }
    // The loop consumed just the code of the closing element; its flag and id are still to be
    // read.
    ReadByte();
    ReadID(ReadByte());
    // This test comes after the reading because the content must be consumed even when it is not
    // wanted.
    if (!m_whole) return;
    const ::tagCRPID target{{number, 0, 0, 0}};
    m_pWriter->WriteAif(id == destination ? RTOK_DESTINATION : RTOK_BOOKMARK,
                        reinterpret_cast<uintptr_t>(&target), reinterpret_cast<uintptr_t>(&target));
    return;
  }
  int fieldClass = 0;
  // A field the corpus does not know loses its marks, while the content between them is converted
  // as usual.
  if (!m_pCorpus->FieldClass(id, &fieldClass)) return;
  const ::tagCRPID field{{id, 0, 0, 0}};
  const bool start = flag == 0;
  if (m_whole) {
    m_pWriter->WriteAif(fieldClass == static_cast<int>(kFieldClassHighlighter) ? RTOK_HIGHLIGHTER
                                                                                : RTOK_FIELD,
                        start ? 1 : 0, reinterpret_cast<uintptr_t>(&field));
    return;
  }
  if (fieldClass != static_cast<int>(kFieldClassSelectable)) return;
  // Starts and ends of one selected field may nest, and tokens are written for the outermost pair
  // alone. For start, start, end, end the nesting goes 1, 2, 1, 0, with a token at the first and
  // the last. An end without a start changes nothing.
  for (unsigned i = 0; i < m_fieldCount; ++i) {
    SelectedField& entry = m_pFields[i];
    if (entry.id != id) continue;
    if (start) {
      ++entry.nesting;
      ++m_openFields;
      if (entry.nesting == 1) m_pWriter->WriteAif(RTOK_FIELD, 1, reinterpret_cast<uintptr_t>(&field));
    } else if (entry.nesting) {
      --entry.nesting;
      if (m_openFields) --m_openFields;
      if (entry.nesting == 0) m_pWriter->WriteAif(RTOK_FIELD, 0, reinterpret_cast<uintptr_t>(&field));
    }
    // Called after the token, so a field's start comes before its output is turned on and its end
    // before the closing mark.
    UpdateSelect();
    return;
  }
}

// Character formats add up in m_chara, which lasts from one element to the next. Each change
// writes the whole record, with the mask telling which values are in force.
void CAifConvert::ReadAifChar() {
  const uint8_t sub = ReadByte();
  const unsigned length = ReadLength();
  if (!m_whole) {
    ReadBlock(nullptr, length);
    return;
  }
  if (sub == AIF_CHAR_STYLE) {
    // The whole body is the id, so the length is its byte count. An empty body passes a null id to
    // the writer.
    const uint32_t style = ReadID(length);
    const ::tagCRPID id{{style, 0, 0, 0}};
    m_pWriter->WriteAif(RTOK_CHARSTYLE, length ? reinterpret_cast<uintptr_t>(&id) : 0, 0);
    return;
  }
  if (sub == AIF_CHAR_COMMENT) {
    // The block's destructor frees it even if reading the body throws.
    CHeapBlock block(m_pCorpus->Heap(), length);
    ReadBlock(block.Get(), length);
    m_pWriter->WriteAif(RTOK_COMMENT, reinterpret_cast<uintptr_t>(block.Get()), length);
    return;
  }
  // Also keeps the shift below from being negative when sub is 0.
  if (sub < 1 || sub > AIF_CHAR_VALUE12) {
    ReadBlock(nullptr, length);
    return;
  }
  const uint32_t bit = 1u << (sub - 1);
  // An empty body takes the setting out of force: its bit is cleared and the old value stays
  // behind unused.
  if (length == 0) {
    m_chara.mask &= ~bit;
  } else {
    unsigned used = 0;
    // Sub codes 1 to 8 are on/off attributes: sub code 3 sets attributes[2] and mask bit 0x4. The
    // length is not zero here, so the byte is there to read.
    if (sub <= 8) {
      m_chara.attributes[sub - 1] = ReadByte() != 0;
      used = 1;
    } else if (sub == AIF_CHAR_FONT) {
      // The last two bytes are the font's own values and those before them are its id, so a length
      // of 6 means an id of 4 bytes.
      NeedLength(length, 2, kPlaceContentChar);
      const uint32_t font = ReadID(length - 2);
      char name[32] = {};
      // An unknown font is still written, with an empty name.
      if (!m_pCorpus->GetFontName(font, name)) name[0] = 0;
      name[31] = 0;
      memcpy(m_chara.fontName, name, sizeof m_chara.fontName);
      m_chara.fontByte1 = ReadByte();
      m_chara.fontByte2 = ReadByte();
      used = length;
    } else if (sub == AIF_CHAR_VALUE9 || sub == AIF_CHAR_VALUE12) {
      NeedLength(length, 2, kPlaceContentChar);
      const uint16_t value = ReadWord();
      (sub == AIF_CHAR_VALUE9 ? m_chara.value9 : m_chara.value12) = value;
      used = 2;
    } else {
      NeedLength(length, 4, kPlaceContentChar);
      const uint32_t colour = ReadColour();
      (sub == AIF_CHAR_COLOUR1 ? m_chara.value10 : m_chara.value11) = colour;
      used = 4;
    }
    EndBody(length, used);
    m_chara.mask |= bit;
  }
  m_pWriter->WriteAif(RTOK_CHARFORMAT, reinterpret_cast<uintptr_t>(&m_chara), 0);
}

void CAifConvert::ReadAifPara() {
  const uint8_t sub = ReadByte();
  const unsigned length = ReadLength();
  // Taken before the test for a whole record, and the length is not used to skip. The note's
  // content must be read code by code, because its positions count towards the hits and excerpts
  // after it.
  if (sub == AIF_PARA_NOTE) {
    ReadNote(kNote);
    return;
  }
  if (!m_whole) {
    ReadBlock(nullptr, length);
    return;
  }
  if (sub == AIF_PARA_STYLE) {
    const uint32_t style = ReadID(length);
    const ::tagCRPID id{{style, 0, 0, 0}};
    m_pWriter->WriteAif(RTOK_PARASTYLE, length ? reinterpret_cast<uintptr_t>(&id) : 0, 0);
    return;
  }
  // Starts empty for each element, unlike m_chara, so the mask names just what this element sets.
  tagCRPPARA para{};
  para.size = kCRPPARASize;
  unsigned used = 0;
  switch (sub) {
    case 1:
      NeedLength(length, 1, kPlaceContentPara);
      para.value1 = ReadByte();
      para.mask = 0x1;
      used = 1;
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      NeedLength(length, 2, kPlaceContentPara);
      // The sub code picks both the field and the bit: 4 takes index 2, which is value4, and mask
      // 0x8.
      uint16_t* const values[] = {&para.value2, &para.value3, &para.value4, &para.value5,
                                  &para.value6};
      *values[sub - 2] = ReadWord();
      para.mask = 1u << (sub - 1);
      used = 2;
      break;
    }
    case AIF_PARA_INDENTS:
      NeedLength(length, 6, kPlaceContentPara);
      para.value8 = ReadWord();
      para.value9 = ReadWord();
      para.value10 = ReadWord();
      para.mask = 0x40 | 0x80 | 0x100;
      used = 6;
      break;
    case AIF_PARA_TABS: {
      // Tabs past the record's forty are read and dropped.
      const unsigned count = length / 3;
      para.tabCount = static_cast<uint16_t>(count < kSIFMaxTabs ? count : kSIFMaxTabs);
      for (unsigned i = 0; i < count; ++i) {
        const uint16_t position = ReadWord();
        const uint8_t kind = ReadByte();
        if (i < kSIFMaxTabs) {
          para.tabs[i].position = position;
          para.tabs[i].kind = kind;
        }
      }
      para.mask = 0x200;
      used = count * 3;
      break;
    }
    case AIF_PARA_BORDERS: {
      NeedLength(length, 24, kPlaceContentPara);
      // The body is stored by kind of value, not by border: the four w2 words, one colour shared
      // by all four, the four w1 words and four shading bytes, which makes 8 + 4 + 8 + 4 = 24. The
      // loops must stay in this order.
      for (auto& border : para.groups) border.w2 = ReadWord();
      const uint32_t colour = ReadColour();
      for (auto& border : para.groups) border.dw = colour;
      for (auto& border : para.groups) {
        border.w1 = ReadWord();
        border.w3 = 0;
      }
      uint8_t shading[4];
      ReadBlock(shading, 4);
      para.group15.dw1 = shading[0] | static_cast<uint32_t>(shading[1]) << 8 |
                         static_cast<uint32_t>(shading[2]) << 16;
      para.group15.w = shading[3] != 0 ? 1 : 0;
      para.group15.dw2 = 0;
      para.mask = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000;
      used = 24;
      break;
    }
    case AIF_PARA_SHADING:
      NeedLength(length, 10, kPlaceContentPara);
      para.group15.w = ReadWord();
      para.group15.dw1 = ReadLong();
      para.group15.dw2 = ReadLong();
      para.mask = 0x4000;
      used = 10;
      break;
    case AIF_PARA_FLAG16:
    case AIF_PARA_FLAG17:
      NeedLength(length, 1, kPlaceContentPara);
      (sub == AIF_PARA_FLAG16 ? para.flag16 : para.flag17) = ReadByte();
      para.mask = sub == AIF_PARA_FLAG16 ? 0x8000 : 0x10000;
      used = 1;
      break;
    default:
      ReadBlock(nullptr, length);
      return;
  }
  EndBody(length, used);
  m_pWriter->WriteAif(RTOK_PARAFORMAT, reinterpret_cast<uintptr_t>(&para), 0);
}

// Appends the part the inter corpus links share: the packed id, the name's length as a word and
// the name without its closing zero. If the name cannot be had, the length is 0.
void CAifConvert::CorpusPart(CLinkData& data, uint32_t corpus) {
  data.ID(corpus);
  char name[256] = {};
  if (!m_pCorpus->GetResourceName(corpus, name, sizeof name)) name[0] = 0;
  name[sizeof name - 1] = 0;
  const size_t n = strlen(name);
  data.Word(static_cast<uint16_t>(n));
  data.Bytes(name, n);
}

void CAifConvert::ReadAifLink() {
  const uint8_t sub = ReadByte();
  const unsigned length = ReadLength();
  // Handled before the whole-record test for the same reason as a note in ReadAifPara.
  if (sub == AIF_LINK_POPUP) {
    ReadNote(kPopup);
    return;
  }
  if (!m_whole) {
    ReadBlock(nullptr, length);
    return;
  }
  if (sub == AIF_LINK_END) {
    ReadBlock(nullptr, length);
    m_pWriter->WriteAif(RTOK_LINK, 0, 0);
    return;
  }
  NeedLength(length, 4, kPlaceContentLink);
  tagCRPLINKA link{};
  link.size = kCRPLINKASize;
  ::tagCRPID id{};
  id.part[0] = ReadLong();
  CLinkData data(m_pCorpus->Heap());
  // Stays null for an unknown sub code; the body is then skipped and no link is written.
  const char* kind = nullptr;
  unsigned used = 4;
  switch (sub) {
    case AIF_LINK_JUMP: {
      NeedLength(length, 8, kPlaceContentLink);
      const uint32_t corpus = ReadLong();
      if (corpus == 0) {
        NeedLength(length, 12, kPlaceContentLink);
        kind = "Jump";
        data.ID(ReadLong());
        used = 12;
      } else {
        // The target name and its closing byte; a name keeps at most the
        // 255 bytes its length byte can count.
        NeedLength(length, 9, kPlaceContentLink);
        kind = "Inter Corpus Jump";
        CorpusPart(data, corpus);
        // Nine bytes are not name: the id, the corpus number and the closing byte. For a length of
        // 300 the name has 291 bytes, 255 are kept and used is 263, so EndBody skips 37, the
        // closing byte among them.
        const unsigned name = length - 9;
        const unsigned kept = name < 255 ? name : 255;
        data.Byte(static_cast<uint8_t>(kept));
        ReadBlock(data.Room(kept), kept);
        used = 8 + kept;
      }
      break;
    }
    case AIF_LINK_QUERY: {
      NeedLength(length, 9, kPlaceContentLink);
      const uint32_t corpus = ReadLong();
      const uint8_t flag = ReadByte();
      const unsigned text = length - 9;
      // The two forms order their data differently: the local one puts the flag before the text,
      // the other puts it after a counted text.
      if (corpus == 0) {
        kind = "Query";
        data.Byte(flag);
        ReadBlock(data.Room(text), text);
      } else {
        kind = "Inter Corpus Query";
        CorpusPart(data, corpus);
        data.Word(static_cast<uint16_t>(text));
        ReadBlock(data.Room(text), text);
        data.Byte(flag);
      }
      used = length;
      break;
    }
    case AIF_LINK_OBJECT: {
      NeedLength(length, 9, kPlaceContentLink);
      const uint32_t corpus = ReadLong();
      if (corpus == 0) {
        NeedLength(length, 17, kPlaceContentLink);
        kind = "Object";
        ReadLong();
        data.ID(ReadLong());
        data.Byte(ReadByte());
        used = 17;
      } else {
        kind = "Inter Corpus Object";
        CorpusPart(data, corpus);
        // Two zero-ended texts inside the body, then the closing byte.
        unsigned left = length - 8;
        for (int text = 0; text < 2; ++text) {
          uint8_t buffer[255];
          unsigned n = 0;
          for (;;) {
            // The last byte of the body is the closing byte, so a text that has not ended before
            // it is damaged.
            if (left <= 1) Damaged(kPlaceContentLink);
            --left;
            const uint8_t b = ReadByte();
            if (!b) break;
            // Bytes past 255 are read but dropped, since the text's length is stored in a single
            // byte.
            if (n < sizeof buffer) buffer[n++] = b;
          }
          data.Byte(static_cast<uint8_t>(n));
          data.Bytes(buffer, n);
        }
        data.Byte(ReadByte());
        // At this point left still counts the closing byte, hence the 1. For a length of 20 with
        // the texts ab and c, left goes from 12 to 7 and used is 14, which is 8 + 5 + 1.
        used = length - left + 1;
      }
      break;
    }
    case AIF_LINK_PROGRAM: {
      NeedLength(length, 5, kPlaceContentLink);
      kind = "Program";
      const unsigned text = length - 5;
      ReadBlock(data.Room(text), text);
      ReadByte();
      used = length;
      break;
    }
    default:
      break;
  }
  EndBody(length, used);
  if (!kind) return;
  strncpy(link.type, kind, sizeof link.type - 1);
  link.dataLength = static_cast<uint16_t>(data.Length());
  // Points into the memory of data, so the link must be written before data goes out of scope.
  link.data = data.Data();
  m_pWriter->WriteAif(RTOK_LINK, reinterpret_cast<uintptr_t>(&link), reinterpret_cast<uintptr_t>(&id));
}

// Converts the content of a note or popup into a buffer of its own, then writes that buffer to the
// outer writer as the target of one link record. ReadAifCodes does the inner reading with
// m_pWriter switched to the nested writer.
void CAifConvert::ReadNote(NOTE_TYPE type) {
  // Notes can hold notes, and each level is a recursion through ReadAifCodes, so this bounds the
  // stack used.
  if (m_noteDepth >= kAifNoteDepth) Damaged(kPlaceContentNotes);
  CPopup popup(m_pCorpus);
  CWriteSIF* const outer = m_pWriter;
  {
    CWriteSIF nested;
    nested.Construct(&popup, m_pNoteFunctions, 1);
    ++m_noteDepth;
    m_pWriter = &nested;
    // Acts when an exception leaves the block: it puts back the outer writer before the nested one
    // is destroyed, and lowers the depth. On the normal path both are done by hand further down,
    // and the destructor finds nothing to do.
    struct Restore {
      CAifConvert* self;
      CWriteSIF* outer;
      ~Restore() {
        if (self->m_pWriter != outer) {
          self->m_pWriter = outer;
          --self->m_noteDepth;
        }
      }
    } restore{this, outer};

    ::tagCRPID id{};
    if (type == kPopup) id.part[0] = ReadLong();
    uint8_t linkData[4];
    ReadBlock(linkData, 4);
    unsigned count = 0;
    // Only the outermost note has this extra head of two bytes, a count and as many bytes. It
    // counts as one position. A tail of the same size, count + 3, follows the content: 7 bytes
    // each for a count of 4.
    if (m_noteDepth == 1) {
      ReadBlock(nullptr, 2);
      count = ReadByte();
      ReadBlock(nullptr, count);
      ++m_position;
    }
    // The note starts with no character setting in force, and the text around it gets its own
    // settings back afterwards.
    const tagCRPCHARA saved = m_chara;
    m_chara.mask = 0;
    ReadAifCodes();
    m_chara = saved;
    if (m_noteDepth == 1) {
      ReadBlock(nullptr, count + 3);
      ++m_position;
    }
    // Has to come before the popup's start and length are used, or bytes still held by the nested
    // writer would be missing.
    nested.FlushSif();
    m_pWriter = outer;
    --m_noteDepth;

    // For a partial selection the note was read just to advance the stream and the positions, and
    // its collected content is dropped.
    if (m_whole) {
      tagCRPLINKA link{};
      link.size = kCRPLINKASize;
      strncpy(link.type, "Popup", sizeof link.type - 1);
      link.dataLength = 4;
      link.data = linkData;
      link.target = popup.m_pStart;
      link.targetLength = static_cast<uint16_t>(popup.Length());
      if (type == kNote) {
        outer->WriteAif(RTOK_NOTE, reinterpret_cast<uintptr_t>(&link), 0);
      } else {
        outer->WriteAif(RTOK_LINK, reinterpret_cast<uintptr_t>(&link),
                        reinterpret_cast<uintptr_t>(&id));
      }
    }
  }
}

void CAifConvert::ReadAifSpecial() {
  const uint8_t sub = ReadByte();
  const unsigned length = ReadLength();
  // Tests the current output and not m_whole, so pictures inside a selected field, heading or
  // excerpt are written too.
  if (!m_output) {
    ReadBlock(nullptr, length);
    return;
  }
  if (sub == AIF_SPECIAL_GENERATED) {
    NeedLength(length, 1, kPlaceContentSpecial);
    const uint8_t g = ReadByte();
    EndBody(length, 1);
    m_pWriter->WriteAif(RTOK_GENERATED, g, 0);
    return;
  }
  if (sub != AIF_SPECIAL_PICTURE) {
    ReadBlock(nullptr, length);
    return;
  }
  // The fixed part adds up to 36 bytes: two longs, the first of them dropped, two words, then 24
  // bytes laid out as for paragraph borders.
  NeedLength(length, 36, kPlaceContentSpecial);
  tagCRPXPICTURE picture{};
  picture.size = kCRPXPICTURESize;
  ::tagCRPID id{};
  ReadLong();
  id.part[0] = ReadLong();
  tagCRPPICTUREFIELDS& f = picture.fields;
  f.value0 = ReadWord();
  f.value1 = ReadWord();
  for (auto& frame : f.groups) frame.w2 = ReadWord();
  const uint32_t colour = ReadColour();
  for (auto& frame : f.groups) frame.dw = colour;
  for (auto& frame : f.groups) {
    frame.w1 = ReadWord();
    frame.w3 = 0;
  }
  uint8_t shading[4];
  ReadBlock(shading, 4);
  f.group.dw1 = shading[0] | static_cast<uint32_t>(shading[1]) << 8 |
                static_cast<uint32_t>(shading[2]) << 16;
  f.group.w = shading[3] != 0 ? 1 : 0;
  f.group.dw2 = 0;
  EndBody(length, 36);
  m_pWriter->WriteAif(RTOK_PICTURE, reinterpret_cast<uintptr_t>(&id),
                      reinterpret_cast<uintptr_t>(&picture));
}

// ---------------------------------------------------------------------------
// CPopup

CPopup::CPopup(CAifCorpus* corpus) : tagCRPWRITE{&CPopup::Write}, m_pCorpus(corpus) {}

CPopup::~CPopup() { HpFree(m_pStart); }

// The writer knows just the tagCRPWRITE base, from which the cast gets back to the popup. One
// resize may not be enough for a large n, hence the loop: it takes up to 16 rounds for 65535
// bytes.
uint16_t CPopup::Write(tagCRPWRITE* self, const void* data, uint16_t n) {
  auto* me = static_cast<CPopup*>(self);
  while (static_cast<size_t>(me->m_pLimit - me->m_pEnd) < n) me->Resize();
  if (n) memcpy(me->m_pEnd, data, n);
  me->m_pEnd += n;
  return 1;
}

// Grows by a fixed step and sets all three pointers again, because the block may have moved. The
// length is taken first, while the old pointers still hold.
void CPopup::Resize() {
  const size_t used = Length();
  const size_t capacity = static_cast<size_t>(m_pLimit - m_pStart) + 4098;
  auto* block = static_cast<uint8_t*>(HpReAlloc(m_pStart, m_pCorpus->Heap(), capacity, 0));
  m_pStart = block;
  m_pEnd = block + used;
  m_pLimit = block + capacity;
}

// ---------------------------------------------------------------------------
// Groups

namespace {

struct GroupTable {
  CWriteSIF* writer;
  ::tagCRPID ids[5];
  unsigned count;
};

// Gathers ids in batches of five and writes a batch when the next id arrives. The last batch, full
// or not, is left to SrvMgr_SendGroups: 12 groups are written as 5, 5 and 2, and the last 2 go out
// there.
uint16_t CollectGroup(void* data, uint32_t group) {
  auto* table = static_cast<GroupTable*>(data);
  if (table->count == 5) {
    table->writer->WriteAif(RTOK_GROUPIDS, reinterpret_cast<uintptr_t>(table->ids), 5);
    table->count = 0;
  }
  table->ids[table->count++] = ::tagCRPID{{group, 0, 0, 0}};
  return 0;
}

}  // namespace

void SrvMgr_SendGroups(CAifCorpus* corpus, CWriteSIF* writer, void* record) {
  GroupTable table{writer, {}, 0};
  // Batches written before an error stay in the writer's stream; the exception does not take them
  // back.
  if (const uint16_t code = corpus->ReadGroupIDs(record, &CollectGroup, &table)) {
    CException::ThrowText(code, false, kPlaceContentGroups, AEGETLASTERROR());
  }
  if (table.count) writer->WriteAif(RTOK_GROUPIDS, reinterpret_cast<uintptr_t>(table.ids), table.count);
}

// ---------------------------------------------------------------------------
// CAifEngineCorpus

CAifEngineCorpus::CAifEngineCorpus(HNDLCORPUS* connection, tagHEAP* heap, const uint8_t* table,
                                   const uint8_t* map, const uint32_t fields[5])
    : m_pConnection(connection),
      m_pHeap(heap ? heap : HpDefaultHeap()),
      m_pTable(table),
      m_pMap(map) {
  // The five ids are copied, but the table and the map are held by pointer and must outlive this
  // object.
  memcpy(m_fields, fields, sizeof m_fields);
}

CAifEngineCorpus::CAifEngineCorpus(HNDLCORPUS* connection, tagHEAP* heap)
    : m_pConnection(connection), m_pHeap(heap ? heap : HpDefaultHeap()), m_pTable(m_table), m_pMap(m_map) {
  AELANGUAGEDETAILS details{};
  // The engine fills this object's own arrays, to which m_pMap and m_pTable already point.
  details.charMap = m_map;
  details.charTable = m_table;
  AECORPUSINFOBLOCK info{};
  info.details = &details;
  if (const uint16_t code = AECORPUSINFO(connection, &info)) {
    CException::ThrowText(code, false, kPlaceContentCorpus, AEGETLASTERROR());
  }
  // The main text field by its name, the others (kind words 6 to 9) by
  // their empty names.
  static const uint16_t kTypes[5] = {1, 4, 5, 6, 7};
  // The order of kTypes fixes the order of m_fields, on which BuiltInField relies. Any failure
  // throws, so a constructed object has all five lookups behind it.
  for (int i = 0; i < 5; ++i) {
    if (const uint16_t code = AEFIELDIDGET(connection, i == 0 ? "\x01txt" : "", kTypes[i], &m_fields[i])) {
      CException::ThrowText(code, false, kPlaceContentCorpus, AEGETLASTERROR());
    }
  }
}

uint32_t CAifEngineCorpus::BuiltInField(unsigned fieldClass) {
  switch (fieldClass) {
    case kFieldClassText:
      return m_fields[0];
    case kFieldClassHidden4:
      return m_fields[1];
    case kFieldClassHidden5:
      return m_fields[2];
    case kFieldClassDestination:
      return m_fields[3];
    case kFieldClassBookmark:
      return m_fields[4];
    default:
      return 0;
  }
}

// The class is the engine's kind word less 2, so kind 6 gives class 4. On failure *fieldClass is
// left as it was.
bool CAifEngineCorpus::FieldClass(uint32_t field, int* fieldClass) {
  uint16_t kind = 0;
  if (AEFIELDNAMEGET(m_pConnection, field, nullptr, &kind) != 0) return false;
  *fieldClass = static_cast<int>(kind) - 2;
  return true;
}

bool CAifEngineCorpus::FieldReadValue(uint32_t field, const char* text, tagAIFVALUE* value) {
  AEFIELDVALUE block{};
  if (AEFIELDREADVALUE(m_pConnection, field, text, &block) != 0) return false;
  value->type = block.type;
  // Only the member that matches the type is read from the block; the other result is set to 0.
  value->integer = block.type == kHitKindDecimal ? 0 : block.value.number;
  value->decimal = block.type == kHitKindDecimal ? block.value.decimal : 0;
  return true;
}

bool CAifEngineCorpus::GetResourceName(uint32_t resource, char* name, size_t size) {
  // With a size of 0, size - 1 would wrap round to a huge count.
  if (!size) return false;
  // The engine writes into a buffer of its full name size, because the caller's may be smaller.
  // The copy is cut to fit and is zero-ended: GetFontName keeps at most 31 characters.
  char buffer[AE_NAME_SIZE] = {};
  if (AERESOURCENAMEGET(m_pConnection, resource, buffer, nullptr) != 0) return false;
  buffer[AE_NAME_SIZE - 1] = 0;
  strncpy(name, buffer, size - 1);
  name[size - 1] = 0;
  return true;
}

bool CAifEngineCorpus::GetFontName(uint32_t font, char name[32]) { return GetResourceName(font, name, 32); }

void CAifEngineCorpus::StrLower(char* text) {
  // The cast to uint8_t keeps bytes above 127 from becoming negative indexes where char is signed.
  for (; *text; ++text) *text = static_cast<char>(m_pMap[static_cast<uint8_t>(*text)]);
}

uint16_t CAifEngineCorpus::ReadGroupIDs(void* record, GROUPIDPROC proc, void* data) {
  return AERECORDGROUPREADID(record, proc, data);
}

// ---------------------------------------------------------------------------
// CAifBuffers

void CAifBuffers::Clear() {
  while (CAeAifBuffer* buffer = m_list.GetHead()) delete buffer;
  m_version = m_level = 0;
}

// Fills the list that CAifConvert reads from. The old content goes first, so a failed read leaves
// an empty list with version and level 0.
void CAifBuffers::Read(HNDLCORPUS* connection, const void* tumbler, tagHEAP* heap) {
  Clear();
  RecordContent content;
  if (const uint16_t code = ReadRecordContent(connection, tumbler, content)) {
    CException::ThrowText(code, false, kPlaceContentRead, AEGETLASTERROR());
  }
  m_version = content.version;
  m_level = content.level;
  if (!heap) heap = HpDefaultHeap();
  CAeAifBuffer* last = nullptr;
  auto add = [&] {
    last = new (heap, 0) CAeAifBuffer;
    m_list.AddAtTail(last);
  };
  for (const auto& piece : content.pieces) {
    size_t at = 0;
    while (at < piece.size()) {
      // Each buffer is filled up before the next is added, so the boundaries between the pieces do
      // not show in the list.
      if (!last || last->m_used == CAeAifBuffer::kCapacity) add();
      size_t n = std::min<size_t>(piece.size() - at, CAeAifBuffer::kCapacity - last->m_used);
      memcpy(last->m_data + last->m_used, piece.data() + at, n);
      last->m_used = static_cast<uint16_t>(last->m_used + n);
      at += n;
    }
  }
  // The end code needs a byte of its own, so a full last buffer, or a record without content, gets
  // one more buffer. This code is what stops ReadAifCodes at the end of the record.
  if (!last || last->m_used == CAeAifBuffer::kCapacity) add();
  last->m_data[last->m_used++] = AIF_END;
}

// ---------------------------------------------------------------------------
// CFieldStack

void CFieldStack::Push(uint32_t id, uint16_t value) {
  Node* node = new (HpDefaultHeap(), 0) Node;
  node->id = id;
  node->value = value;
  // The newest entry goes to the head, so Find meets the innermost open field first when an id is
  // open more than once.
  m_list.AddAtHead(node);
}

void CFieldStack::Clear() {
  while (Node* node = m_list.GetHead()) delete node;
}

CFieldStack::Node* CFieldStack::Find(uint32_t id) const {
  for (TDListIterator<Node> it(m_list); Node* node = it.Current(); ++it) {
    if (node->id == id) return node;
  }
  return nullptr;
}

// Takes out the innermost entry with this id, wherever it stands, so fields may close in another
// order than they were opened. Returns 1 and the stored value, or 0 and a value of 0 if the id is
// not open; value may be null.
int CFieldStack::Remove(uint32_t id, uint16_t* value) {
  Node* node = Find(id);
  if (!node) {
    if (value) *value = 0;
    return 0;
  }
  if (value) *value = node->value;
  m_list.Remove(node);
  delete node;
  return 1;
}

}  // namespace v3
