// CRecord: a record open for writing, the handle the record entry points
// hand to the caller. A record is created (a new record with a reserved
// position) or opened (a stored record, rewritten); text written to it goes
// to a text writer and replaces the stored text when it is closed. The
// corpus lists its open records and deletes those still open when it
// closes; deleting an open record closes it.
#pragma once

#include <cstdint>

#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "shared/lists.h"

class CLZCompress;
class CSIFBuffer;

// The record item while it is written: the stored record and what only the
// writer needs (never stored).
class CBOpenRecord : public CBRecord {
 public:
  explicit CBOpenRecord(CTransaction* transaction) : CBRecord(transaction) {}
  ~CBOpenRecord();
  CBOpenRecord(const CBOpenRecord&) = delete;
  CBOpenRecord& operator=(const CBOpenRecord&) = delete;

  // Deletes the text writer (what it holds is lost) and clears it.
  void DropWriter();

  uint16_t m_fNew = 0;       // 1 from creation until the item is stored
  uint16_t m_fFixedID = 0;   // 1 when the corpus id may no longer change
  CLZCompress* m_pWriter = nullptr;
  // The text written so far, kept to be checked as the record stream
  // reader reads it before it is stored (corpus heap).
  TDList<CSIFBuffer> m_written;
  uint32_t m_writtenLength = 0;
  // Set when a write failed part way: the writer and the kept copy may no
  // longer hold the same bytes, so the close stores nothing.
  uint16_t m_fWriteFailed = 0;
};

class CRecord : public CCorpusMember {
 public:
  // An open record of `corpus` made through `handle` and `page` (may be
  // null), with an empty record item of the changes transaction.
  CRecord(CCorpus* corpus, CorpusHandle* handle, CPage* page);
  // Closes the record when it still has a text writer (with its new level
  // id, no id out-parameter), then frees the item.
  ~CRecord() override;

  const tagCRPID* GetMemberID() const override { return &m_OpenedID; }

  CBOpenRecord& Item() { return m_Item; }
  CCorpus* GetCorpus() const { return m_Corpus; }
  CorpusHandle* GetHandle() const { return m_Handle; }
  CPage* GetPage() const { return m_Page; }

  // Appends `length` bytes to the text (code 1, message 1026 when the text
  // would pass the longest record text).
  void Write(const void* text, uint32_t length);

  tagCRPID m_OpenedID{};    // zero for a created record not yet closed
  tagCRPID m_NewLevelID{};  // the level id given at close
  CBOpenRecord m_Item;
  CCorpus* m_Corpus;
  CorpusHandle* m_Handle;
  uint16_t m_Created = 0;
  CPage* m_Page;
};
