// CReadSIF: decodes the record stream of one record, held in a list of
// buffers, into record tokens handed one by one to a callback.
//
// A reader lives for one decoding, done inside its constructor. It does not
// own the buffer list; it owns the blocks it copies out of it and frees them
// itself. Values that point to data are valid only during the callback that
// receives them. A stream that ends inside a block or is otherwise malformed
// raises code 1, message 1026; the reader never reads outside the buffers'
// data nor writes outside its token records. One caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/heap.h"
#include "shared/lists.h"
#include "shared/sif/sif.h"

// One piece of a record stream. Every buffer of a list but the last is
// normally full; a reader trusts no more than min(length, capacity, 1024).
class CSIFBuffer : public CBNode, public CHeapObject {
 public:
  static constexpr unsigned kCapacity = 1024;
  CSIFBuffer() = default;

  uint16_t m_length = 0;
  uint16_t m_capacity = kCapacity;
  uint8_t m_data[kCapacity];

  unsigned Used() const {
    const unsigned limit = m_capacity < kCapacity ? m_capacity : kCapacity;
    return m_length < limit ? m_length : limit;
  }
};

// A byte cursor over a buffer list. Copies are independent cursors over the
// same list (the list is not owned).
class CSIFStream {
 public:
  CSIFStream() = default;
  void Construct(TDList<CSIFBuffer>* list);

  // True when no byte remains in this buffer or any later one.
  bool AtEnd();
  // The next byte without moving, or -1 at the end.
  int Peek();
  uint8_t ReadByte();
  // Moves to the next buffer; at the last one raises error 1026, the error of
  // reading past the end of the stream.
  void Fault();
  // Copies `count` bytes to `target` across buffer ends (a null target skips
  // them); returns the position after them.
  const uint8_t* ReadBlock(void* target, unsigned count);
  // Reads a compressed id.
  const uint8_t* ReadID(tagCRPID* id);
  // The bytes left in the current buffer from the position.
  unsigned Contiguous() const { return static_cast<unsigned>(m_pEnd - m_pPos); }
  const uint8_t* Position() const { return m_pPos; }

 private:
  // Moves past exhausted buffers; false when none with data is left.
  bool Settle();

  TDList<CSIFBuffer>* m_pList = nullptr;
  CSIFBuffer* m_pBuffer = nullptr;
  const uint8_t* m_pPos = nullptr;
  const uint8_t* m_pEnd = nullptr;
};

class CReadSIF {
 public:
  // Receives the caller's data, the token number and the two values; 0 stops
  // the decoding.
  using RECORDPROC = uint16_t (*)(uintptr_t data, uint16_t token, uintptr_t value1,
                                  uintptr_t value2);

  CReadSIF(RECORDPROC callback, uintptr_t data, TDList<CSIFBuffer>* list);
  ~CReadSIF();
  CReadSIF(const CReadSIF&) = delete;
  CReadSIF& operator=(const CReadSIF&) = delete;

  int Valid() const { return 1; }

  // Counts bytes forward from `from` (which does not move). With id 0: the
  // bytes before the first out-of-line marker. With an id: the bytes up to
  // and including the end marker that closes the block being read. Reaching
  // the end of the data gives 0.
  static unsigned FindBlockEnd(const CSIFStream& from, unsigned id);
  // The content of the out-of-line block `id`, which must be the next block
  // at the block cursor; null with length 0 when it is not. Valid until the
  // next call or the reader's end.
  const uint8_t* SkipToSIFBlock(unsigned id, unsigned* length);

 private:
  class CBlockData;

  void Decode();
  bool Deliver(uint16_t token, uintptr_t value1 = 0, uintptr_t value2 = 0);
  void FlushText();
  void DeliverParagraph();
  void Code(uint8_t code);
  void Escape(uint8_t sub);
  unsigned ReadLength();
  void SkipOutOfLine();
  void FieldBlock(uint8_t subtype, const CBlockData& data);
  void CharacterBlock(uint8_t subtype, const CBlockData& data);
  void ParagraphBlock(uint8_t subtype, const CBlockData& data);
  void LinkBlock(uint8_t subtype, const CBlockData& data);
  void SpecialBlock(uint8_t subtype, const CBlockData& data);
  void TableBlock(uint8_t subtype, const CBlockData& data);
  void GroupBlock(const CBlockData& data);
  void FreeHeld();

  CSIFStream m_stream;
  CSIFStream m_blocks;
  tagCRPCHARA m_chara{};
  tagCRPPARA m_para{};
  uint16_t m_headingClosed = 0;
  uint16_t m_heading = 0;
  uint16_t m_toggleA = 0;
  uint16_t m_toggleB = 0;
  uint8_t* m_pHeld = nullptr;
  RECORDPROC m_pfnCallback;
  uintptr_t m_data;
  bool m_stop = false;
  unsigned m_textLength = 0;
  uint8_t m_text[kSIFTextPiece];
};
