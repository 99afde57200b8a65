// The selection pass over a record's stored text, and the record stream a
// page read writes to.
#include "server4/query/pagerecords.h"

#include <algorithm>
#include <cstring>

#include "server4/query/hitmap.h"
#include "server4/service/parsesif.h"
#include "server4/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/sif/readsif.h"
#include "shared/sif/sif.h"
#include "shared/sif/sifblock.h"
#include "shared/sif/writesif.h"
#include "shared/srvsystem.h"

namespace {

// The position a map gives when it has no further node.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The stored-text codes the pass acts on.
constexpr uint8_t kHeadingMark = 7;
constexpr uint8_t kItemEnd = 10;
constexpr uint8_t kHitMark = 11;
constexpr uint8_t kExcerptMark = 12;
constexpr uint8_t kAttribute = 14;
constexpr uint8_t kFieldMarker = 16;
constexpr uint8_t kFirstBlock = 17;
constexpr uint8_t kSpecialBlock = 20;
constexpr uint8_t kTableBlock = 21;
constexpr uint8_t kLastBlock = 22;
constexpr uint8_t kBlockMarker = 23;
// From here up a byte is a text character; anything lower is a code that Run handles one at a
// time.
constexpr uint8_t kFirstText = 32;

// Used where the stored bytes contradict themselves: a field id that does not decompress, or a
// block marker shorter than its kind needs.
[[noreturn]] void Damaged() {
  CException::Throw(1, false, kPlaceRecordTextDamaged, kMsgRecordStreamDamaged);
}

// A walk over the boundaries of a map: each node gives its start, then its
// end. Inactive without a map or once the nodes are used up.
class CBoundaries {
 public:
  void Construct(CHitMap* map) {
    m_pMap = map;
    if (!map) return;
    map->GetFirstHitPos(&m_start, &m_end);
    if (m_start == kNone) m_pMap = nullptr;
    m_atEnd = false;
  }
  bool Active() const { return m_pMap != nullptr; }
  uint32_t Next() const { return m_atEnd ? m_end : m_start; }
  // For nodes 5 to 8 and 12 to 14, Next gives 5, 8, 12 and 14 in turn, and then the walk is
  // inactive. Callers test Active before they use Next or Advance.
  void Advance() {
    if (!m_atEnd) {
      m_atEnd = true;
      return;
    }
    m_pMap->GetNextHitPos(&m_start, &m_end);
    m_atEnd = false;
    if (m_start == kNone) m_pMap = nullptr;
  }

 private:
  CHitMap* m_pMap = nullptr;
  uint32_t m_start = kNone;
  uint32_t m_end = kNone;
  bool m_atEnd = false;
};

// The state of one selection pass.
class CFifState {
 public:
  // The kinds of selection exclude each other: the whole text wins over the heading, and the
  // heading over fields. Only the whole text starts with the output on; the others wait for
  // UpdateOutput.
  CFifState(const tagSRVSELECT* select, CHitMap* hits, CHitMap* excerpts, CWriteSIF* out)
      : m_fCopyAll(select->flags & kSelectWholeText ? 1 : 0),
        m_fHeadingMode(m_fCopyAll ? 0 : select->heading),
        m_fOutputOn(m_fCopyAll),
        m_fieldCount(m_fCopyAll || m_fHeadingMode ? 0 : select->fieldCount),
        m_pFields(select->fields),
        m_pOut(out) {
    m_hits.Construct(hits);
    m_excerpts.Construct(excerpts);
    // Inserted marks change a block's size, so block lengths are not kept.
    m_fMarks = m_hits.Active() || m_excerpts.Active();
  }

  void Run(TDList<CSIFBuffer>* text);

 private:
  // Stores the byte even while the output is off; Flush then discards it.
  void Put(uint8_t byte) {
    if (m_used == sizeof m_pending) Flush();
    m_pending[m_used++] = byte;
  }
  // The same as Put for each byte (pending bytes are dropped while the
  // output is off).
  void PutRun(const uint8_t* bytes, unsigned count) {
    if (!m_fOutputOn) return;
    while (count > 0) {
      if (m_used == sizeof m_pending) Flush();
      const unsigned piece = std::min<unsigned>(count, sizeof m_pending - m_used);
      memcpy(m_pending + m_used, bytes, piece);
      m_used += piece;
      bytes += piece;
      count -= piece;
    }
  }
  // Pending bytes belong to the output state they were stored under. Flush therefore has to run
  // before m_fOutputOn changes, or selected text would be lost and unselected text let through.
  void Flush() {
    if (m_used && m_fOutputOn) m_pOut->WriteBlock(m_pending, m_used);
    m_used = 0;
  }
  // Goes past the pending buffer and ignores the output state, so the pending bytes must be
  // flushed first to keep the stream in order.
  void Direct(uint8_t byte) { m_pOut->WriteChar(byte); }
  void UpdateOutput(bool hitClosed = false);
  bool IsSelected(const tagCRPID& id) const;
  unsigned BlockLength(CSIFStream& in, uint8_t* header, unsigned* headerLength);

  // Set while an item end is still owed. It starts set, so a selection that finds nothing still
  // ends its item; switching the output off clears it, because the end token was written instead.
  uint16_t m_fSeparatorPending = 1;
  // The constructor sets the next three members from this one, so it has to stay declared before
  // them.
  uint16_t m_fCopyAll;
  uint16_t m_fHeadingMode;
  uint16_t m_fOutputOn;
  uint16_t m_fieldCount;
  const tagCRPID* m_pFields;
  CBoundaries m_hits;
  uint16_t m_fInsideHit = 0;
  CBoundaries m_excerpts;
  uint16_t m_fInsideExcerpt = 0;
  uint16_t m_fInsideHeading = 0;
  uint16_t m_fHeadingDone = 0;
  uint16_t m_fOutOfLine = 0;  // past a block marker
  uint32_t m_position = 0;
  // A count, not a flag, so the output stays on until the last of several nested selected fields
  // is closed.
  uint16_t m_openFields = 0;
  CWriteSIF* m_pOut;
  bool m_fMarks = false;
  uint8_t m_pending[512];
  unsigned m_used = 0;
};

bool CFifState::IsSelected(const tagCRPID& id) const {
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (memcmp(&m_pFields[i], &id, sizeof id) == 0) return true;
  }
  return false;
}

// Switches the output when the reasons for it change: inside the heading in heading mode, inside
// an excerpt, or inside a selected field. It does nothing while they stay the same, so it can be
// called after every change.
void CFifState::UpdateOutput(bool hitClosed) {
  if (m_fCopyAll) return;
  const bool wanted =
      (m_fHeadingMode && m_fInsideHeading) || m_fInsideExcerpt || m_openFields > 0;
  if (wanted && !m_fOutputOn) {
    // The hit's opening mark fell where nothing was written, so a token tells the reader that the
    // output starts inside a hit.
    if (m_fInsideHit) m_pOut->WriteAif(kTokenHighlight, 1, 0);
    m_fSeparatorPending = 1;
    m_fOutputOn = 1;
  } else if (!wanted && m_fOutputOn) {
    // Left out when the caller has just written the closing hit mark, so that the hit is not ended
    // twice.
    if (m_fInsideHit && !hitClosed) m_pOut->WriteAif(kTokenHighlight, 0, 0);
    m_fSeparatorPending = 0;
    m_pOut->WriteAif(kTokenExcerptEnd, 0, 0);
    m_fOutputOn = 0;
  }
}

// Reads a block's sub-code and length (one byte, or two when the first has
// bit 7 set) into `header` after the code.
unsigned CFifState::BlockLength(CSIFStream& in, uint8_t* header, unsigned* headerLength) {
  // The caller has already put the code in header[0]. The header length comes back as 3 or 4 so
  // that a full copy can repeat the header byte for byte.
  header[1] = in.ReadByte();
  header[2] = in.ReadByte();
  unsigned length = header[2];
  *headerLength = 3;
  if (sif::LengthHasSecondByte(header[2])) {
    header[3] = in.ReadByte();
    length = sif::LengthOf(header[2], header[3]);
    *headerLength = 4;
  }
  return length;
}

void CFifState::Run(TDList<CSIFBuffer>* text) {
  CSIFStream in;
  in.Construct(text);
  uint8_t block[0x8000];
  for (;;) {
    // 1. An excerpt boundary.
    while (m_excerpts.Active() && m_position == m_excerpts.Next()) {
      // Excerpts are handled before hits, so a hit that starts together with its excerpt is marked
      // inside it: at a shared position the output gets 12, then 11.
      Flush();
      m_fInsideExcerpt = !m_fInsideExcerpt;
      bool hitClosed = false;
      // An excerpt that closes within a hit closes the hit's mark too. With a hit from 8 to 12 and
      // an excerpt ending at 10, m_fInsideHit stays set, and an excerpt opening at 11 would start
      // with the highlight token.
      if (!m_fInsideExcerpt && m_fInsideHit) {
        if (m_fOutputOn) Direct(kHitMark);
        hitClosed = true;
        // The hit ends at this same position, so its boundary is used up here; otherwise step 2
        // would toggle the state again and open a hit that is not there.
        if (m_hits.Active() && m_hits.Next() == m_position) {
          m_fInsideHit = 0;
          m_hits.Advance();
        }
      }
      Direct(kExcerptMark);
      UpdateOutput(hitClosed);
      m_excerpts.Advance();
    }
    // 2. A hit boundary.
    while (m_hits.Active() && m_position == m_hits.Next()) {
      // Runs before the test for the end of the text, so a hit that ends after the last character
      // still gets its closing mark. The mark joins the pending bytes and so keeps its place among
      // the characters.
      m_fInsideHit = !m_fInsideHit;
      if (m_fOutputOn) Put(kHitMark);
      m_hits.Advance();
    }
    // 3. The next byte.
    if (in.AtEnd()) break;
    const uint8_t c = in.ReadByte();
    // 4. Text runs go to the output as they stand: the characters after
    // this one in the same buffer, up to the next boundary, in one piece.
    if (c >= kFirstText) {
      ++m_position;
      Put(c);
      unsigned room = in.Contiguous();
      // Boundaries are matched by equality, so a run must stop exactly on one. At position 6 with
      // the next boundary at 10, at most 4 more characters are taken; a longer run would step over
      // the boundary and it would never match.
      if (m_hits.Active()) room = std::min<uint32_t>(room, m_hits.Next() - m_position);
      if (m_excerpts.Active()) room = std::min<uint32_t>(room, m_excerpts.Next() - m_position);
      const uint8_t* run = in.Position();
      unsigned n = 0;
      while (n < room && run[n] >= kFirstText) ++n;
      if (n) {
        PutRun(run, n);
        // Only moves the stream on; the bytes were copied from its buffer just before.
        in.ReadBlock(nullptr, n);
        m_position += n;
      }
      continue;
    }
    // A heading byte after the heading is nothing to the parser in the
    // inline text, so it counts no position there; in the notes it is a
    // break like any other.
    const bool ignoredHeading = c == kHeadingMark && m_fHeadingDone && !m_fOutOfLine;
    if (ParseSif::IsSIFBreakTerm(c) && !ignoredHeading) ++m_position;
    // From here on codes are written directly and may switch the output, so the text before them
    // has to go out first.
    Flush();
    if (c <= 6 || c == 8) {
      if (m_fCopyAll) {
        Direct(c);
      } else if (m_fOutputOn) {
        // A break becomes a blank, so the words on either side of it do not run together in a
        // selection.
        Direct(' ');
      }
    } else if (c == kItemEnd || c == kHitMark || c == kExcerptMark) {
      Direct(c);
    } else if (c == kHeadingMark) {
      // Only the first pair of heading marks counts; later ones are dropped, even when the whole
      // text is copied.
      if (m_fHeadingDone) continue;
      m_fInsideHeading = !m_fInsideHeading;
      // Written before the output is switched, so both marks enclose the heading and the end token
      // follows the second one.
      if (m_fCopyAll || m_fHeadingMode) Direct(kHeadingMark);
      UpdateOutput();
      if (!m_fInsideHeading) m_fHeadingDone = 1;
    } else if (c == kAttribute) {
      // Read even if it is not copied; otherwise the attribute's value would be taken for the next
      // character or code.
      const uint8_t attribute = in.ReadByte();
      if (m_fCopyAll) {
        Direct(c);
        Direct(attribute);
      }
    } else if (c == kFieldMarker) {
      // The braces fix the order of the two reads: first the sub-code (0 opens a field, 1 closes
      // it), then the length.
      uint8_t header[3] = {c, in.ReadByte(), in.ReadByte()};
      const unsigned length = header[2];
      in.ReadBlock(block, length);
      if (!m_fCopyAll && header[1] <= 1) {
        tagCRPID id{};
        if (!Srv_DecompressID(block, block + length, &id)) Damaged();
        if (IsSelected(id)) {
          if (header[1] == 1) {
            // A close without an open leaves the count at 0 instead of wrapping it to 65535.
            if (m_openFields > 0) --m_openFields;
          } else {
            ++m_openFields;
          }
          // Comes before UpdateOutput, so an opening token precedes the field's text and a closing
          // one precedes the end token.
          m_pOut->WriteAif(kTokenField, header[1] == 0 ? 1 : 0, reinterpret_cast<uintptr_t>(&id));
          UpdateOutput();
          continue;
        }
      }
      // Markers of other fields go through the pending buffer, so they appear only where the
      // output is on.
      for (uint8_t b : header) Put(b);
      for (unsigned i = 0; i < length; ++i) Put(block[i]);
      Flush();
    } else if (c >= kFirstBlock && c <= kLastBlock) {
      uint8_t header[4] = {c};
      unsigned headerLength = 0;
      const unsigned length = BlockLength(in, header, &headerLength);
      // The content is read in every mode to bring the stream to the next code; a selection then
      // drops it, leaving a blank for two kinds of block.
      in.ReadBlock(block, length);
      if (m_fCopyAll) {
        m_pOut->WriteBlock(header, headerLength);
        m_pOut->WriteBlock(block, length);
      } else if (m_fOutputOn &&
                 (c == kSpecialBlock || (c == kTableBlock && header[1] == 0))) {
        Direct(' ');
      }
    } else if (c == kBlockMarker) {
      // Selections cover only the text before the first block marker. An output still on here has
      // its item end pending, and the code after the loop writes it.
      if (!m_fCopyAll) {
        if (m_fInsideExcerpt) {
          m_fInsideExcerpt = 0;
          Direct(kExcerptMark);
        }
        break;
      }
      // In a full copy the item end goes before the first block marker, once.
      if (m_fSeparatorPending) {
        Direct(kItemEnd);
        m_fSeparatorPending = 0;
      }
      m_fOutOfLine = 1;
      ++m_position;
      const uint8_t sub = in.ReadByte();
      const unsigned size = in.ReadByte();
      // Only the bytes needed are kept: a marker of sub-code 0 and size 6 is written with size 4
      // and its last two bytes are skipped. A smaller size than needed is damage.
      const unsigned needed = sub == 0 ? 4 : 2;
      if (size < needed) Damaged();
      uint8_t marker[4];
      in.ReadBlock(marker, needed);
      in.ReadBlock(nullptr, size - needed);
      if (sub == 0) {
        // These bytes hold the length, which no longer fits once marks are inserted, so both are
        // set to 0xFF.
        if (m_fMarks) marker[2] = marker[3] = 0xFF;
        const uint8_t head[] = {kBlockMarker, 0, 4};
        m_pOut->WriteBlock(head, sizeof head);
        m_pOut->WriteBlock(marker, 4);
      } else {
        const uint8_t head[] = {kBlockMarker, 1, 2};
        m_pOut->WriteBlock(head, sizeof head);
        m_pOut->WriteBlock(marker, 2);
      }
    } else {
      // Reached by the codes not handled above: 9, 13, 15 and 24 to 31.
      break;  // a code that ends the selectable text
    }
  }
  Flush();
  // A heading selection whose heading never opened or never closed also gets its item end.
  if (m_fSeparatorPending || (m_fHeadingMode && !m_fHeadingDone)) Direct(kItemEnd);
}

}  // namespace

void SelectSif(TDList<CSIFBuffer>* text, const tagSRVSELECT* select, CHitMap* hits,
               CHitMap* excerpts, CWriteSIF* out) {
  CFifState state(select, hits, excerpts, out);
  state.Run(text);
  // Not reached if Run raises; what was written by then stays in the writer's buffer.
  out->FlushSif();
}

// ---------------------------------------------------------------------------

namespace {

// The caller's record callback behind the stream writer; its result is not
// used.
struct CRecordSink {
  PAGERECORDPROC callback;
  intptr_t data;

  static uint16_t Write(uintptr_t self, const tagCRPID* record, const void* bytes,
                        uint32_t count) {
    const auto* sink = reinterpret_cast<const CRecordSink*>(self);
    if (sink->callback) {
      // Lives exactly as long as the call below, which marks that stretch as a caller's callback.
      CCallerCallback calling;
      sink->callback(sink->data, record, bytes, count);
    }
    return 1;
  }
};

}  // namespace

struct CRecordStream::Impl {
  // The writer holds the addresses of sink and id, so both are declared before it and an Impl must
  // stay where it was built; the owning pointer sees to that. The id is a copy, so the stream does
  // not depend on the caller's variable.
  Impl(PAGERECORDPROC callback, intptr_t data, const tagCRPID* record)
      : sink{callback, data},
        id(*record),
        writer(&CRecordSink::Write, reinterpret_cast<uintptr_t>(&sink), &id) {
    out.Construct(&writer, nullptr, 1);
  }

  CRecordSink sink;
  tagCRPID id;
  WRITESRVSIF writer;
  CWriteSIF out;  // destroyed first: its last buffer still reaches the sink
};

CRecordStream::CRecordStream(PAGERECORDPROC callback, intptr_t data, const tagCRPID* record)
    : m_pImpl(std::make_unique<Impl>(callback, data, record)) {}

// Defined here because Impl is a complete type only in this file, and unique_ptr needs that to
// delete it.
CRecordStream::~CRecordStream() = default;

void CRecordStream::Token(unsigned type, uintptr_t value1, uintptr_t value2) {
  m_pImpl->out.WriteAif(type, value1, value2);
}
void CRecordStream::Char(uint8_t byte) { m_pImpl->out.WriteChar(byte); }
void CRecordStream::Block(const void* bytes, size_t count) { m_pImpl->out.WriteBlock(bytes, count); }
void CRecordStream::CopyText(TDList<CSIFBuffer>* text) {
  for (TDListIterator<CSIFBuffer> b(*text); CSIFBuffer* buffer = b.Current(); ++b) {
    // Copies only the used part of each buffer; an empty list writes nothing.
    m_pImpl->out.WriteBlock(buffer->m_data, buffer->Used());
  }
}
void CRecordStream::Select(TDList<CSIFBuffer>* text, const tagSRVSELECT* select, CHitMap* hits,
                           CHitMap* excerpts) {
  SelectSif(text, select, hits, excerpts, &m_pImpl->out);
}
void CRecordStream::Flush() { m_pImpl->out.FlushSif(); }
// Bytes still in the buffer are not included, so call Flush first for the full size.
uint32_t CRecordStream::Total() const { return m_pImpl->writer.m_total; }
