// CObject: an embedded object of a version-3 corpus opened for reading
// through SRV_OPENOBJECT. Objects are resources of the engine; the
// page-layout objects "Header" and "Footer" (once the corpus knows their
// ids) hold record content and read as that content converted into the
// record stream, any other object as its stored bytes. The open corpus
// keeps its open objects and frees them when it closes.
#pragma once

#include <cstdint>

#include "shared/heap.h"

namespace v3 {

class CCorpus;

class CObject : public CHeapObject {
 public:
  // The engine's piece of a plain read, and the room of a layout buffer.
  static constexpr uint32_t kReadPiece = 32768;
  static constexpr uint16_t kLayoutBuffer = 1024;

  CObject() = default;
  // Closes the engine resource when there is one.
  ~CObject();
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  // Keeps the corpus, id and open resource; marks a page layout when the id
  // is the corpus's header or footer id.
  void Construct(CCorpus* corpus, uint32_t id, void* resource);

  CCorpus* Corpus() const { return m_corpus; }
  uint32_t Id() const { return m_id; }
  bool IsPageLayout() const { return m_pageLayout != 0; }

  // The size a caller reads: the converted length of a page layout, else
  // the stored size.
  uint32_t Size();
  // Reads from `offset` (0 only for a page layout) into `buffer`; the
  // number of bytes delivered.
  uint32_t Read(void* buffer, uint32_t size, uint32_t offset);
  // Converts the whole layout into `destination` (null: counts only);
  // a destination that is too small raises code 1, message 1026, with
  // nothing written past `capacity`.
  void ReadPageLayout(void* destination, uint32_t capacity, uint32_t* length);

 private:
  CCorpus* m_corpus = nullptr;
  uint32_t m_id = 0;
  void* m_resource = nullptr;
  uint16_t m_pageLayout = 0;
};

// A live object handle of this server, or code 1 (message 4193).
CObject* LiveObject(const void* handle);
bool IsLiveObject(const void* handle);

}  // namespace v3
