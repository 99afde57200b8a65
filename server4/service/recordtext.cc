// Record text in buffer lists: filling them, the heading of a record, and
// the check that a host's text reads as a record stream.
#include "server4/service/recordtext.h"

#include <algorithm>
#include <cstring>

#include "server4/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/sif/readsif.h"
#include "shared/sif/sifblock.h"

namespace {

CSIFBuffer* NewBuffer(TDList<CSIFBuffer>& list, tagHEAP* heap) {
  auto* buffer = heap ? new (heap, 0) CSIFBuffer : new CSIFBuffer;
  if (!buffer) CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
  list.AddAtTail(buffer);
  return buffer;
}

// A byte cursor over a buffer list that never reads past the data: at the
// end every read fails.
class Cursor {
 public:
  explicit Cursor(TDList<CSIFBuffer>& list) : m_it(list) {}

  bool Next(uint8_t* byte) {
    for (;;) {
      CSIFBuffer* buffer = m_it.Current();
      if (!buffer) return false;
      if (m_at < buffer->Used()) {
        *byte = buffer->m_data[m_at++];
        return true;
      }
      ++m_it;
      m_at = 0;
    }
  }
  bool Skip(unsigned count) {
    uint8_t byte;
    for (unsigned i = 0; i < count; ++i) {
      if (!Next(&byte)) return false;
    }
    return true;
  }
  // A block length: one byte, or two when the first has bit 7 set (15 bits).
  bool Length(unsigned* length) {
    return sif::ReadLength([&](uint8_t* byte) { return Next(byte); }, length);
  }

 private:
  TDListIterator<CSIFBuffer> m_it;
  unsigned m_at = 0;
};

uint16_t AcceptToken(uintptr_t, uint16_t, uintptr_t, uintptr_t) { return 1; }

}  // namespace

void AppendSIFBytes(TDList<CSIFBuffer>& list, const void* bytes, uint32_t length, tagHEAP* heap) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    CSIFBuffer* tail = list.PeekTail();
    if (!tail || tail->m_length >= CSIFBuffer::kCapacity) tail = NewBuffer(list, heap);
    const unsigned room = CSIFBuffer::kCapacity - tail->m_length;
    const unsigned n = std::min<uint32_t>(room, length);
    std::memcpy(tail->m_data + tail->m_length, from, n);
    tail->m_length = static_cast<uint16_t>(tail->m_length + n);
    from += n;
    length -= n;
  }
}

void AppendSIFPiece(TDList<CSIFBuffer>& list, const void* bytes, unsigned length, tagHEAP* heap) {
  CSIFBuffer* buffer = NewBuffer(list, heap);
  const unsigned n = std::min<unsigned>(length, CSIFBuffer::kCapacity);
  if (n) std::memcpy(buffer->m_data, bytes, n);
  buffer->m_length = static_cast<uint16_t>(n);
}

void SIFBytes(TDList<CSIFBuffer>& list, std::vector<uint8_t>* out) {
  for (TDListIterator<CSIFBuffer> it(list); CSIFBuffer* buffer = it.Current(); ++it) {
    out->insert(out->end(), buffer->m_data, buffer->m_data + buffer->Used());
  }
}

void FreeSIFBuffers(TDList<CSIFBuffer>& list) {
  while (CSIFBuffer* buffer = list.GetHead()) delete buffer;
}

unsigned SelectHeading(TDList<CSIFBuffer>& text, char* buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  Cursor in(text);
  unsigned used = 0;
  bool inside = false;
  auto put = [&](char c) {
    if (used + 1 < size) buffer[used++] = c;
  };
  uint8_t code;
  while (in.Next(&code)) {
    if (inside && used + 1 >= size) break;
    if (code >= SIF_FIRSTTEXT) {
      if (inside) put(static_cast<char>(code));
      continue;
    }
    bool ok = true;
    unsigned length = 0;
    uint8_t sub = 0;
    switch (code) {
      case SIF_HEADING:
        if (inside) goto done;
        inside = true;
        break;
      case SIF_TABLEEND:
      case SIF_ROWBREAK:
      case SIF_CELLBREAK:
      case SIF_TAB:
      case SIF_PARAEND:
      case SIF_LINEEND:
      case SIF_PAGEBREAK:
      case SIF_HARDSPACE:
        if (inside) put(' ');
        break;
      case SIF_MARK1:
      case SIF_TOGGLEA:
      case SIF_TOGGLEB:
      case 9:
      case 13:
      case 15:
        // Codes the reader ignores.
        break;
      case SIF_CONTAINER:
        // Only its header: the content is read in place.
        ok = in.Next(&sub) && in.Length(&length);
        break;
      case SIF_ESCAPE:
        ok = in.Skip(1);
        break;
      case SIF_FIELDBLOCK:
        ok = in.Next(&sub) && in.Next(&code) && in.Skip(code);
        break;
      case SIF_CHARBLOCK:
      case SIF_PARABLOCK:
      case SIF_LINKBLOCK:
      case SIF_SPECIALBLOCK:
      case SIF_TABLEBLOCK:
      case SIF_GROUPBLOCK: {
        const uint8_t block = code;
        ok = in.Next(&sub) && in.Length(&length) && in.Skip(length);
        if (ok && inside &&
            (block == SIF_SPECIALBLOCK || (block == SIF_TABLEBLOCK && sub == 0))) {
          put(' ');
        }
        break;
      }
      default:
        // Reserved blocks are skipped whole; an out-of-line block ends the
        // inline text, and the heading with it.
        if (code > SIF_CONTAINER) {
          ok = in.Next(&sub) && in.Length(&length) && in.Skip(length);
          break;
        }
        goto done;
    }
    if (!ok) break;
  }
done:
  buffer[used] = 0;
  return used + 1;
}

void CheckRecordText(TDList<CSIFBuffer>& text) {
  // The reader raises code 1, message 1026 on damage; its tokens are not
  // wanted.
  CReadSIF reader(&AcceptToken, 0, &text);
  (void)reader;
}
