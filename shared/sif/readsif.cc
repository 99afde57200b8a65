#include "shared/sif/readsif.h"

#include <cstring>

#include "shared/coding.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/sif/sifblock.h"

namespace {

[[noreturn]] void Damaged(uint16_t place) {
  CException::Throw(1, false, place, kMsgRecordStreamDamaged);
}

// A bounded view of one block's data: every read past its end is an error,
// never a read of whatever follows.
class CBlockCursor {
 public:
  CBlockCursor(const uint8_t* data, unsigned length) : m_p(data), m_end(data + length) {}

  unsigned Left() const { return static_cast<unsigned>(m_end - m_p); }
  const uint8_t* Bytes(unsigned n) {
    if (Left() < n) Damaged(kPlaceSifBlockData);
    const uint8_t* p = m_p;
    m_p += n;
    return p;
  }
  uint8_t U8() { return *Bytes(1); }
  uint16_t U16() { return DecodeFixed16(Bytes(2)); }
  uint32_t U32() { return DecodeFixed32(Bytes(4)); }
  void ID(tagCRPID* id) {
    const uint8_t* next = Srv_DecompressID(m_p, m_end, id);
    if (!next) Damaged(kPlaceSifBadID);
    m_p = next;
  }
  void GroupA(tagCRPGROUPA* g) {
    g->w1 = U16();
    g->w2 = U16();
    g->dw = U32();
    g->w3 = U16();
  }
  void GroupB(tagCRPGROUPB* g) {
    g->w = U16();
    g->dw1 = U32();
    g->dw2 = U32();
  }
  void PictureFields(uint8_t flag, tagCRPPICTUREFIELDS* f) {
    if (flag & 0x01) f->value0 = U16();
    if (flag & 0x02) f->value1 = U16();
    for (int i = 0; i < 4; ++i) {
      if (flag & (0x04 << i)) GroupA(&f->groups[i]);
    }
    if (flag & 0x40) GroupB(&f->group);
  }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

// A heap block freed when it goes out of scope.
class CHeapBlock {
 public:
  // No block at all for a size of 0.
  explicit CHeapBlock(size_t size)
      : m_p(size ? static_cast<uint8_t*>(HpAlloc(nullptr, size, 0)) : nullptr) {}
  ~CHeapBlock() { HpFree(m_p); }
  CHeapBlock(const CHeapBlock&) = delete;
  CHeapBlock& operator=(const CHeapBlock&) = delete;
  uint8_t* Get() const { return m_p; }

 private:
  uint8_t* m_p;
};

unsigned ReadLengthFrom(CSIFStream& s) {
  unsigned length = 0;
  sif::ReadLength(
      [&](uint8_t* byte) {
        *byte = static_cast<uint8_t>(s.ReadByte());
        return true;
      },
      &length);
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSIFStream

void CSIFStream::Construct(TDList<CSIFBuffer>* list) {
  m_pList = list;
  m_pBuffer = list ? list->PeekHead() : nullptr;
  if (m_pBuffer) {
    m_pPos = m_pBuffer->m_data;
    m_pEnd = m_pPos + m_pBuffer->Used();
  } else {
    m_pPos = m_pEnd = nullptr;
  }
}

bool CSIFStream::Settle() {
  while (m_pPos == m_pEnd) {
    if (!m_pBuffer || m_pBuffer->m_pNext == m_pList->Sentinel()) return false;
    m_pBuffer = static_cast<CSIFBuffer*>(m_pBuffer->m_pNext);
    m_pPos = m_pBuffer->m_data;
    m_pEnd = m_pPos + m_pBuffer->Used();
  }
  return true;
}

void CSIFStream::Fault() {
  if (!m_pBuffer || m_pBuffer->m_pNext == m_pList->Sentinel()) Damaged(kPlaceSifPastEnd);
  m_pBuffer = static_cast<CSIFBuffer*>(m_pBuffer->m_pNext);
  m_pPos = m_pBuffer->m_data;
  m_pEnd = m_pPos + m_pBuffer->Used();
}

bool CSIFStream::AtEnd() { return !Settle(); }

int CSIFStream::Peek() { return Settle() ? *m_pPos : -1; }

uint8_t CSIFStream::ReadByte() {
  while (m_pPos == m_pEnd) Fault();
  return *m_pPos++;
}

const uint8_t* CSIFStream::ReadBlock(void* target, unsigned count) {
  auto* out = static_cast<uint8_t*>(target);
  while (count > 0) {
    while (m_pPos == m_pEnd) Fault();
    unsigned piece = Contiguous();
    if (piece > count) piece = count;
    if (out) {
      memcpy(out, m_pPos, piece);
      out += piece;
    }
    m_pPos += piece;
    count -= piece;
  }
  return m_pPos;
}

const uint8_t* CSIFStream::ReadID(tagCRPID* id) {
  uint8_t bytes[kSIFMaxIDBytes];
  unsigned n = 0;
  const unsigned flag = bytes[n++] = ReadByte();
  for (int i = 0; i < 4; ++i) {
    switch ((flag >> (2 * i)) & 3) {
      case 1:
        ReadBlock(bytes + n, 4);
        n += 4;
        break;
      case 2:
        for (int k = 0; k < 3; ++k) {
          const uint8_t b = bytes[n++] = ReadByte();
          if ((b & 0x80) == 0) break;
        }
        break;
      default:
        break;
    }
  }
  if (!Srv_DecompressID(bytes, bytes + n, id)) Damaged(kPlaceSifStreamID);
  return m_pPos;
}

// ---------------------------------------------------------------------------
// CReadSIF

// The data of one typed block: in place when it lies in one buffer, else
// copied out (to the stack when small).
class CReadSIF::CBlockData {
 public:
  CBlockData(CSIFStream& stream, unsigned length) : m_length(length) {
    if (stream.AtEnd() ? length == 0 : stream.Contiguous() >= length) {
      m_pData = stream.Position();
      stream.ReadBlock(nullptr, length);
    } else if (length <= sizeof m_local) {
      stream.ReadBlock(m_local, length);
      m_pData = m_local;
    } else {
      m_pHeap = static_cast<uint8_t*>(HpAlloc(nullptr, length, 0));
      try {
        stream.ReadBlock(m_pHeap, length);
      } catch (...) {
        HpFree(m_pHeap);  // no destructor runs for an unfinished constructor
        throw;
      }
      m_pData = m_pHeap;
    }
  }
  ~CBlockData() { HpFree(m_pHeap); }
  CBlockData(const CBlockData&) = delete;
  CBlockData& operator=(const CBlockData&) = delete;

  const uint8_t* Data() const { return m_pData; }
  unsigned Length() const { return m_length; }
  CBlockCursor Cursor() const { return CBlockCursor(m_pData, m_length); }

 private:
  unsigned m_length;
  const uint8_t* m_pData = nullptr;
  uint8_t* m_pHeap = nullptr;
  uint8_t m_local[256];
};

CReadSIF::CReadSIF(RECORDPROC callback, uintptr_t data, TDList<CSIFBuffer>* list)
    : m_pfnCallback(callback), m_data(data) {
  m_stream.Construct(list);
  m_blocks.Construct(list);
  m_chara.size = kCRPCHARASize;
  m_para.size = kCRPPARASize;
  try {
    Decode();
  } catch (...) {
    FreeHeld();
    throw;
  }
}

CReadSIF::~CReadSIF() { FreeHeld(); }

void CReadSIF::FreeHeld() {
  HpFree(m_pHeld);
  m_pHeld = nullptr;
}

bool CReadSIF::Deliver(uint16_t token, uintptr_t value1, uintptr_t value2) {
  if (!m_pfnCallback || m_pfnCallback(m_data, token, value1, value2) == 0) m_stop = true;
  return !m_stop;
}

void CReadSIF::FlushText() {
  if (m_textLength == 0) return;
  const unsigned length = m_textLength;
  m_textLength = 0;
  Deliver(RTOK_TEXT, reinterpret_cast<uintptr_t>(m_text), length);
}

void CReadSIF::DeliverParagraph() {
  if (m_para.mask == 0) return;
  Deliver(RTOK_PARAFORMAT, reinterpret_cast<uintptr_t>(&m_para));
  m_para = tagCRPPARA{};
  m_para.size = kCRPPARASize;
}

void CReadSIF::Decode() {
  while (!m_stop) {
    const int c = m_stream.Peek();
    if (c < 0) break;
    if (c >= SIF_FIRSTTEXT) {
      m_text[m_textLength++] = m_stream.ReadByte();
      if (m_textLength == kSIFTextPiece) FlushText();
      continue;
    }
    FlushText();
    if (m_stop) break;
    m_stream.ReadByte();
    Code(static_cast<uint8_t>(c));
  }
  if (!m_stop) FlushText();
  if (!m_stop) DeliverParagraph();
}

unsigned CReadSIF::ReadLength() { return ReadLengthFrom(m_stream); }

void CReadSIF::Code(uint8_t code) {
  switch (code) {
    case SIF_TABLEEND:
      DeliverParagraph();
      Deliver(RTOK_TABLEEND);
      break;
    case SIF_ROWBREAK:
      DeliverParagraph();
      Deliver(RTOK_ROWBREAK);
      break;
    case SIF_CELLBREAK:
      DeliverParagraph();
      Deliver(RTOK_CELLBREAK);
      break;
    case SIF_PARAEND:
      DeliverParagraph();
      Deliver(RTOK_PARAEND);
      break;
    case SIF_TAB:
      // One token per tab, carrying a count of one: handed back to a writer
      // it writes its tab again.
      Deliver(RTOK_TABS, 1);
      break;
    case SIF_LINEEND:
      Deliver(RTOK_LINEEND);
      break;
    case SIF_PAGEBREAK:
      Deliver(RTOK_PAGEBREAK);
      break;
    case SIF_HARDSPACE:
      Deliver(RTOK_HARDSPACE);
      break;
    case SIF_MARK1:
      Deliver(RTOK_MARK1);
      break;
    case SIF_HEADING:
      if (m_headingClosed) break;
      m_heading ^= 1;
      if (m_heading == 0) m_headingClosed = 1;
      Deliver(RTOK_HEADING, m_heading);
      break;
    case SIF_TOGGLEA:
      m_toggleA ^= 1;
      Deliver(RTOK_TOGGLEA, m_toggleA);
      break;
    case SIF_TOGGLEB:
      m_toggleB ^= 1;
      Deliver(RTOK_TOGGLEB, m_toggleB);
      break;
    case SIF_ESCAPE:
      Escape(m_stream.ReadByte());
      break;
    case SIF_OUTOFLINE:
      DeliverParagraph();
      SkipOutOfLine();
      break;
    case SIF_CONTAINER:
      // Only the header: the content is ordinary stream, read in place.
      m_stream.ReadByte();
      ReadLength();
      break;
    case SIF_FIELDBLOCK:
    case SIF_CHARBLOCK:
    case SIF_PARABLOCK:
    case SIF_LINKBLOCK:
    case SIF_SPECIALBLOCK:
    case SIF_TABLEBLOCK:
    case SIF_GROUPBLOCK: {
      const uint8_t subtype = m_stream.ReadByte();
      const unsigned length = ReadLength();
      const CBlockData data(m_stream, length);
      switch (code) {
        case SIF_FIELDBLOCK:
          FieldBlock(subtype, data);
          break;
        case SIF_CHARBLOCK:
          CharacterBlock(subtype, data);
          break;
        case SIF_PARABLOCK:
          ParagraphBlock(subtype, data);
          break;
        case SIF_LINKBLOCK:
          LinkBlock(subtype, data);
          break;
        case SIF_SPECIALBLOCK:
          SpecialBlock(subtype, data);
          break;
        case SIF_TABLEBLOCK:
          TableBlock(subtype, data);
          break;
        default:
          GroupBlock(data);
          break;
      }
      break;
    }
    default:
      if (code > SIF_CONTAINER) {
        // Reserved typed blocks are skipped whole.
        m_stream.ReadByte();
        m_stream.ReadBlock(nullptr, ReadLength());
      }
      break;
  }
}

void CReadSIF::Escape(uint8_t sub) {
  if (sub >= 1 && sub <= 24) {
    const unsigned k = (sub - 1) / 3;
    const uint32_t bit = 1u << k;
    switch ((sub - 1) % 3) {
      case 0:
        m_chara.mask |= bit;
        m_chara.attributes[k] = 1;
        break;
      case 1:
        m_chara.mask |= bit;
        m_chara.attributes[k] = 0;
        break;
      default:
        m_chara.mask &= ~bit;
        m_chara.attributes[k] = 0;
        break;
    }
    Deliver(RTOK_CHARFORMAT, reinterpret_cast<uintptr_t>(&m_chara));
  } else if (sub == SIF_ESC_MARK25) {
    Deliver(RTOK_MARK25);
  } else if (sub == SIF_ESC_MARK31) {
    Deliver(RTOK_MARK31);
  } else if (sub == SIF_ESC_MARK32) {
    Deliver(RTOK_MARK32);
  }
}

void CReadSIF::SkipOutOfLine() {
  const uint8_t subtype = m_stream.ReadByte();
  const unsigned length = ReadLength();
  if (subtype != SIF_MARKER_START || length != 4) {
    // Not a start marker (a stray end marker, say): a block like any other.
    m_stream.ReadBlock(nullptr, length);
    return;
  }
  uint8_t marker[4];
  m_stream.ReadBlock(marker, 4);
  const unsigned id = DecodeFixed16(marker);
  const unsigned total = DecodeFixed16(marker + 2);
  if (total == kSIFUnknownLength) {
    const unsigned found = FindBlockEnd(m_stream, id);
    if (found == 0) Damaged(kPlaceSifEndMarker);
    m_stream.ReadBlock(nullptr, found);
    return;
  }
  if (total < kSIFEndMarkerBytes) Damaged(kPlaceSifBlockLength);
  m_stream.ReadBlock(nullptr, total - kSIFEndMarkerBytes);
  uint8_t end[kSIFEndMarkerBytes];
  m_stream.ReadBlock(end, kSIFEndMarkerBytes);
  if (end[0] != SIF_OUTOFLINE || end[1] != SIF_MARKER_END) Damaged(kPlaceSifEndMarker);
}

unsigned CReadSIF::FindBlockEnd(const CSIFStream& from, unsigned id) {
  CSIFStream s = from;
  unsigned count = 0;
  unsigned depth = 0;
  // Reads one byte into `b`; false at the end of the data.
  auto next = [&s, &count](unsigned& b) {
    const int c = s.Peek();
    if (c < 0) return false;
    s.ReadByte();
    ++count;
    b = static_cast<unsigned>(c);
    return true;
  };
  for (;;) {
    const int c = s.Peek();
    if (c < 0) return 0;
    if (id == 0 && c == SIF_OUTOFLINE) return count;
    unsigned code = 0;
    next(code);
    if (code == SIF_ESCAPE) {
      unsigned sub;
      if (!next(sub)) return 0;
      continue;
    }
    if (code < SIF_FIELDBLOCK || code >= SIF_FIRSTTEXT) continue;
    unsigned subtype, length;
    if (!next(subtype)) return 0;
    const bool whole = sif::ReadLength(
        [&](uint8_t* byte) {
          unsigned value = 0;
          if (!next(value)) return false;
          *byte = static_cast<uint8_t>(value);
          return true;
        },
        &length);
    if (!whole) return 0;
    if (code == SIF_CONTAINER) continue;  // its content is ordinary stream
    for (unsigned i = 0; i < length; ++i) {
      unsigned skipped;
      if (!next(skipped)) return 0;
    }
    if (code != SIF_OUTOFLINE) continue;
    if (subtype == SIF_MARKER_START) {
      ++depth;
    } else if (subtype == SIF_MARKER_END) {
      if (depth == 0) return count;
      --depth;
    }
  }
}

const uint8_t* CReadSIF::SkipToSIFBlock(unsigned id, unsigned* length) {
  *length = 0;
  if (id == 0) return nullptr;
  FreeHeld();
  if (m_blocks.Peek() != SIF_OUTOFLINE) {
    const unsigned skip = FindBlockEnd(m_blocks, 0);
    if (skip) {
      m_blocks.ReadBlock(nullptr, skip);
    } else {
      // No block follows at all: later requests need not scan again.
      while (!m_blocks.AtEnd()) m_blocks.ReadBlock(nullptr, m_blocks.Contiguous());
    }
  }
  if (m_blocks.Peek() != SIF_OUTOFLINE) return nullptr;
  // The marker is read on a copy so that a block of another id stays put.
  CSIFStream s = m_blocks;
  s.ReadByte();
  const uint8_t subtype = s.ReadByte();
  if (subtype != SIF_MARKER_START || ReadLengthFrom(s) != 4) return nullptr;
  uint8_t marker[4];
  s.ReadBlock(marker, 4);
  if (DecodeFixed16(marker) != id) return nullptr;
  unsigned total = DecodeFixed16(marker + 2);
  if (total == kSIFUnknownLength) {
    total = FindBlockEnd(s, id);
    if (total == 0) Damaged(kPlaceSifEndMarker);
  }
  if (total < kSIFEndMarkerBytes) Damaged(kPlaceSifBlockLength);
  const unsigned content = total - kSIFEndMarkerBytes;
  // A link carries the length of its target in 16 bits.
  if (content > 0xFFFF) Damaged(kPlaceSifBlockTooLong);
  const uint8_t* answer;
  if (!s.AtEnd() && s.Contiguous() >= total) {
    answer = s.Position();
    s.ReadBlock(nullptr, content);
  } else {
    m_pHeld = static_cast<uint8_t*>(HpAlloc(nullptr, content ? content : 1, 0));
    s.ReadBlock(m_pHeld, content);
    answer = m_pHeld;
  }
  uint8_t end[kSIFEndMarkerBytes];
  s.ReadBlock(end, kSIFEndMarkerBytes);
  if (end[0] != SIF_OUTOFLINE || end[1] != SIF_MARKER_END) Damaged(kPlaceSifEndMarker);
  m_blocks = s;
  *length = content;
  return answer;
}

void CReadSIF::FieldBlock(uint8_t subtype, const CBlockData& data) {
  if (subtype > SIF_FIELD_DESTINATION || subtype == 5) return;
  CBlockCursor c = data.Cursor();
  tagCRPID id;
  c.ID(&id);
  const auto p = reinterpret_cast<uintptr_t>(&id);
  switch (subtype) {
    case SIF_FIELD_START:
      Deliver(RTOK_FIELD, 1, p);
      break;
    case SIF_FIELD_END:
      Deliver(RTOK_FIELD, 0, p);
      break;
    case SIF_HIGHLIGHT_START:
      Deliver(RTOK_HIGHLIGHTER, 1, p);
      break;
    case SIF_HIGHLIGHT_END:
      Deliver(RTOK_HIGHLIGHTER, 0, p);
      break;
    case SIF_FIELD_BOOKMARK:
      Deliver(RTOK_BOOKMARK, p, p);
      break;
    default:
      Deliver(RTOK_DESTINATION, p, p);
      break;
  }
}

void CReadSIF::CharacterBlock(uint8_t subtype, const CBlockData& data) {
  CBlockCursor c = data.Cursor();
  const bool removed = data.Length() == 0;
  switch (subtype) {
    case SIF_CHAR_STYLE: {
      if (removed) {
        Deliver(RTOK_CHARSTYLE, 0);
        return;
      }
      tagCRPID id;
      c.ID(&id);
      Deliver(RTOK_CHARSTYLE, reinterpret_cast<uintptr_t>(&id));
      return;
    }
    case SIF_CHAR_FONT:
      if (removed) {
        m_chara.mask &= ~(1u << 8);
        memset(m_chara.fontName, 0, sizeof m_chara.fontName);
        m_chara.fontByte1 = m_chara.fontByte2 = 0;
      } else {
        if (data.Length() < 2) Damaged(kPlaceSifBlockData);
        const unsigned length = data.Length() - 2;
        const uint8_t* name = c.Bytes(length);
        const unsigned kept =
            length < sizeof m_chara.fontName - 1 ? length : sizeof m_chara.fontName - 1;
        memset(m_chara.fontName, 0, sizeof m_chara.fontName);
        memcpy(m_chara.fontName, name, kept);
        m_chara.fontByte1 = c.U8();
        m_chara.fontByte2 = c.U8();
        m_chara.mask |= 1u << 8;
      }
      break;
    case SIF_CHAR_VALUE9:
      m_chara.value9 = removed ? 0 : c.U16();
      break;
    case SIF_CHAR_VALUE10:
      m_chara.value10 = removed ? 0 : c.U32();
      break;
    case SIF_CHAR_VALUE11:
      m_chara.value11 = removed ? 0 : c.U32();
      break;
    case SIF_CHAR_VALUE12:
      m_chara.value12 = removed ? 0 : c.U16();
      break;
    case SIF_CHAR_COMMENT:
      Deliver(RTOK_COMMENT, reinterpret_cast<uintptr_t>(data.Data()), data.Length());
      return;
    default:
      return;
  }
  if (subtype >= SIF_CHAR_VALUE9) {
    const uint32_t bit = 1u << (subtype + 7);
    if (removed) {
      m_chara.mask &= ~bit;
    } else {
      m_chara.mask |= bit;
    }
  }
  Deliver(RTOK_CHARFORMAT, reinterpret_cast<uintptr_t>(&m_chara));
}

void CReadSIF::ParagraphBlock(uint8_t subtype, const CBlockData& data) {
  CBlockCursor c = data.Cursor();
  tagCRPPARA& p = m_para;
  switch (subtype) {
    case SIF_PARA_STYLE: {
      tagCRPID id;
      c.ID(&id);
      Deliver(RTOK_PARASTYLE, reinterpret_cast<uintptr_t>(&id));
      return;
    }
    case 1:
      p.value1 = static_cast<int8_t>(c.U8());
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      uint16_t* values[] = {&p.value2, &p.value3, &p.value4, &p.value5, &p.value6};
      *values[subtype - 2] = c.U16();
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    }
    case SIF_PARA_TABS: {
      const unsigned count = data.Length() / 3;
      p.tabCount = static_cast<uint16_t>(count < kSIFMaxTabs ? count : kSIFMaxTabs);
      for (unsigned i = 0; i < p.tabCount; ++i) {
        p.tabs[i].position = c.U16();
        p.tabs[i].kind = c.U8();
      }
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    }
    case 8:
    case 9:
    case 10: {
      uint16_t* values[] = {&p.value8, &p.value9, &p.value10};
      *values[subtype - 8] = c.U16();
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    }
    case 11:
    case 12:
    case 13:
    case 14:
      c.GroupA(&p.groups[subtype - 11]);
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    case 15:
      c.GroupB(&p.group15);
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    case 16:
      p.flag16 = c.U8() ? 1 : 0;
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    case 17:
      p.flag17 = c.U8() ? 1 : 0;
      p.mask |= 1u << SifParaMaskBit(subtype);
      return;
    default:
      return;
  }
}

void CReadSIF::LinkBlock(uint8_t subtype, const CBlockData& data) {
  if (subtype == SIF_LINK_END) {
    Deliver(RTOK_LINK, 0, 0);
    return;
  }
  if (subtype != SIF_LINK_START && subtype != SIF_LINK_NOTE) return;
  CBlockCursor c = data.Cursor();
  tagCRPID target{};
  if (subtype == SIF_LINK_START) c.ID(&target);
  char type[sizeof tagCRPLINKA{}.type] = {};
  const uint8_t form = c.U8();
  if (form == kSIFLinkTypeIndexed) {
    const uint8_t index = c.U8();
    if (index >= kSIFLinkTypes) Damaged(kPlaceSifLinkType);
    strcpy(type, g_sifLinkTypes[index]);
  } else if (form == kSIFLinkTypePopup) {
    strcpy(type, g_sifLinkTypes[6]);
  } else if (form < 0x80) {
    memcpy(type, c.Bytes(form), form);
  } else {
    Damaged(kPlaceSifLinkType);
  }
  const unsigned block = c.U16();
  const unsigned dataLength = c.U16();
  const uint8_t* linkData = c.Bytes(dataLength);

  CHeapBlock holder(sizeof(tagCRPLINKA) + dataLength);
  auto* link = reinterpret_cast<tagCRPLINKA*>(holder.Get());
  *link = tagCRPLINKA{};
  link->size = kCRPLINKASize;
  memcpy(link->type, type, sizeof type);
  link->dataLength = static_cast<uint16_t>(dataLength);
  uint8_t* copy = holder.Get() + sizeof(tagCRPLINKA);
  if (dataLength) memcpy(copy, linkData, dataLength);
  link->data = copy;
  unsigned targetLength = 0;
  link->target = SkipToSIFBlock(block, &targetLength);
  link->targetLength = static_cast<uint16_t>(targetLength);
  if (subtype == SIF_LINK_START) {
    Deliver(RTOK_LINK, reinterpret_cast<uintptr_t>(link),
            SifIsNullID(&target) ? 0 : reinterpret_cast<uintptr_t>(&target));
  } else {
    Deliver(RTOK_NOTE, reinterpret_cast<uintptr_t>(link), 0);
  }
}

void CReadSIF::SpecialBlock(uint8_t subtype, const CBlockData& data) {
  CBlockCursor c = data.Cursor();
  tagCRPID id;
  const auto idValue = reinterpret_cast<uintptr_t>(&id);
  switch (subtype) {
    case SIF_SPECIAL_PICTURE: {
      c.ID(&id);
      tagCRPXPICTURE picture{};
      picture.size = kCRPXPICTURESize;
      c.PictureFields(c.U8(), &picture.fields);
      Deliver(RTOK_PICTURE, idValue, reinterpret_cast<uintptr_t>(&picture));
      break;
    }
    case SIF_SPECIAL_GENERATED:
      Deliver(RTOK_GENERATED, c.U8(), 0);
      break;
    case SIF_SPECIAL_SCRIPT:
      Deliver(RTOK_SCRIPT, reinterpret_cast<uintptr_t>(data.Data()), data.Length());
      break;
    case SIF_SPECIAL_RECORDID:
      c.ID(&id);
      Deliver(RTOK_RECORDID, idValue);
      break;
    case SIF_SPECIAL_RECORDID2:
      c.ID(&id);
      Deliver(RTOK_RECORDID2, idValue);
      break;
    case SIF_SPECIAL_GROUPID:
      c.ID(&id);
      Deliver(RTOK_GROUPIDS, idValue, 1);
      break;
    case SIF_SPECIAL_VALUE3:
      Deliver(RTOK_VALUE3, c.U32());
      break;
    case SIF_SPECIAL_VALUE35:
      Deliver(RTOK_VALUE35, c.U32());
      break;
    case SIF_SPECIAL_VALUE34:
      Deliver(RTOK_VALUE34, c.U16());
      break;
    case SIF_SPECIAL_VALUE41:
      Deliver(RTOK_VALUE41, c.U32());
      break;
    case SIF_SPECIAL_VALUE46:
      Deliver(RTOK_VALUE46, c.U16());
      break;
    case SIF_SPECIAL_RAW:
      Deliver(RTOK_RAWDATA, reinterpret_cast<uintptr_t>(data.Data()), data.Length());
      break;
    default:
      break;  // object controls and unknown subtypes are skipped
  }
}

void CReadSIF::TableBlock(uint8_t subtype, const CBlockData& data) {
  CBlockCursor c = data.Cursor();
  switch (subtype) {
    case SIF_TABLE_START:
      Deliver(RTOK_TABLESTART);
      break;
    case SIF_TABLE_FORMAT: {
      tagCRPTABLE t{};
      t.size = kCRPTABLESize;
      t.mask = c.U32();
      if (t.mask & 1) {
        const unsigned columns = c.U8();
        for (unsigned i = 0; i < columns; ++i) {
          const uint16_t width = c.U16();
          if (i < kSIFMaxColumns) t.widths[i] = width;
        }
        t.columns = static_cast<uint8_t>(columns < kSIFMaxColumns ? columns : kSIFMaxColumns);
      }
      if (t.mask & (1u << 2)) t.tableByte = c.U8();
      for (int i = 0; i < 6; ++i) {
        if (t.mask & (1u << (4 + i))) t.values[i] = c.U16();
      }
      for (int i = 0; i < 6; ++i) {
        if (t.mask & (1u << g_sifTableGroupBits[i])) c.GroupA(&t.groups[i]);
      }
      if (t.mask & (1u << 16)) c.GroupB(&t.group16);
      Deliver(RTOK_TABLEFORMAT, reinterpret_cast<uintptr_t>(&t));
      break;
    }
    case SIF_TABLE_CELL: {
      const uint32_t a = c.U16() & 0xFF;
      const uint32_t b = c.U16() & 0xFF;
      const uint32_t f1 = c.U8() ? 2 : 0;
      const uint32_t f0 = c.U8() ? 1 : 0;
      Deliver(RTOK_CELL, (a << 24) | (b << 16) | f1 | f0);
      break;
    }
    case SIF_TABLE_CELLFORMAT: {
      tagCRPCELL cell{};
      cell.size = kCRPCELLSize;
      cell.mask = c.U32();
      if (cell.mask & (1u << 1)) cell.value = c.U16();
      if (cell.mask & (1u << 3)) cell.cellByte = c.U8();
      for (int i = 0; i < 4; ++i) {
        if (cell.mask & (1u << g_sifCellGroupBits[i])) c.GroupA(&cell.groups[i]);
      }
      if (cell.mask & (1u << 16)) c.GroupB(&cell.group16);
      if (cell.mask & (1u << 17)) cell.flag17 = c.U8() ? 1 : 0;
      if (cell.mask & (1u << 18)) cell.flag18 = c.U8() ? 1 : 0;
      Deliver(RTOK_CELLFORMAT, reinterpret_cast<uintptr_t>(&cell));
      break;
    }
    default:
      break;
  }
}

void CReadSIF::GroupBlock(const CBlockData& data) {
  // Every id takes at least one byte, so the block's length bounds the count.
  enum { kLocal = kSIFGroupBlockBytes };
  tagCRPID local[kLocal];
  CHeapBlock heap(data.Length() > kLocal ? data.Length() * sizeof(tagCRPID) : 0);
  tagCRPID* ids = data.Length() > kLocal ? reinterpret_cast<tagCRPID*>(heap.Get()) : local;
  CBlockCursor c = data.Cursor();
  unsigned count = 0;
  while (c.Left() > 0) c.ID(&ids[count++]);
  // Each group block is one token, an empty one too.
  Deliver(RTOK_GROUPIDS, reinterpret_cast<uintptr_t>(ids), count);
}
