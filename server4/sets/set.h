// CBasicSet, the interface that binders, pages and query evaluation use for
// every kind of record set, and Set, the plain stored set: a set code stream
// in a blob of the "Tumbler Set" partition of a transaction, with its cursor.
// A Set owns its blob object; the stored stream outlives it unless the
// release flag is set. One task uses a set at a time; copying is disabled.
#pragma once

#include <cstdint>

#include "server4/sets/setcode.h"
#include "server4/storage/items/blob.h"
#include "shared/heap.h"

class CCorpus;
class CHitMap;
class CSIFBuffer;
class CRangeSet;
class CSmartSet;
class CTransaction;
class CTumbler;
template <typename T>
class TDList;

// The query whose hits a set holds, as a set asks it to map the hits of one
// of its members in the member's text (the query layer's trees are such
// queries; the sets, below it, know them by this alone).
class CHitMapQuery {
 public:
  virtual ~CHitMapQuery() = default;

  // The hit map of the member with ordinal `record` of `set` against the
  // query's hit terms; null when the set has no such member.
  virtual CHitMap* BuildHitMap(CSmartSet* set, CCorpus* corpus, uint32_t record,
                               TDList<CSIFBuffer>* text) = 0;
};

class CBasicSet : public CHeapObject {
 public:
  CBasicSet() = default;
  virtual ~CBasicSet() = default;
  CBasicSet(const CBasicSet&) = delete;
  CBasicSet& operator=(const CBasicSet&) = delete;

  // 1 Set, 2 CRangeSet, 3 CSmartSet, 4 and 5 ranked sets; `kind` names the
  // kind the caller can handle.
  virtual int GetType(unsigned kind) = 0;
  virtual uint32_t GetCount() = 0;
  // Members in [low, high).
  virtual uint32_t GetCount(const CTumbler* low, const CTumbler* high) = 0;
  virtual int16_t ReadAt(uint32_t n, CTumbler* out) = 0;
  virtual int FindTumbler(const CTumbler* t, uint32_t* ordinal) = 0;
  virtual int FindExactTumbler(const CTumbler* t, uint32_t* ordinal) = 0;
  virtual uint32_t GetWeight(uint32_t n) = 0;
  // A temporary copy on the heap whose stream is a copy in the transaction;
  // null when the heap has no room.
  virtual CBasicSet* Duplicate(tagHEAP* heap, CTransaction* transaction) = 0;
  virtual CHitMap* CreateHitMap(CCorpus* corpus, uint32_t record, TDList<CSIFBuffer>* text,
                                CHitMapQuery* query) = 0;
  virtual CBasicSet* GetOrderedSet() = 0;
};

class Set : public CBasicSet, public CSetCode {
 public:
  Set() = default;
  ~Set() override = default;

  int GetType(unsigned) override { return 1; }
  uint32_t GetCount() override { return Order(); }
  uint32_t GetCount(const CTumbler* low, const CTumbler* high) override {
    return Count(low, high, nullptr);
  }
  int16_t ReadAt(uint32_t n, CTumbler* out) override { return RTok2FTok(n, out); }
  int FindTumbler(const CTumbler* t, uint32_t* ordinal) override { return FTok2RTok(t, ordinal); }
  int FindExactTumbler(const CTumbler* t, uint32_t* ordinal) override {
    return FTok2RTok(t, ordinal);
  }
  uint32_t GetWeight(uint32_t) override { return 0; }
  CBasicSet* Duplicate(tagHEAP* heap, CTransaction* transaction) override;
  CHitMap* CreateHitMap(CCorpus*, uint32_t, TDList<CSIFBuffer>*, CHitMapQuery*) override {
    return nullptr;
  }
  CBasicSet* GetOrderedSet() override { return this; }

  // --- Streams.
  // A new empty stream in the transaction, ready for appending.
  void InitNew(CTransaction* transaction);
  void Construct(CTransaction* transaction) { InitNew(transaction); }
  // A stored stream (a null handle, or none, gives an empty set), reset.
  void Construct(CTransaction* transaction, const VHANDLE* handle);
  void Construct(CTransaction* transaction, const VHANDLE* handle, uint32_t count);
  // A byte copy of the other set's stream; both end reset.
  void Construct(CTransaction* transaction, Set* other);
  // Ends writing: codes a pending run, fixes the count, stores the bytes and
  // puts the cursor on the first member.
  void flush();
  void WriteFlush() { flush(); }
  void setRelease(int release) { m_blob.setRelease(release); }
  const VHANDLE& getHandle() const { return m_blob.getHandle(); }
  CTransaction* getTransaction() const { return m_transaction; }

  // --- Results of the algebra, each a new stream flushed and reset.
  void Construct(CTransaction* transaction, int op, Set* a, Set* b);
  // Operation 0, 1 or 3 with one tumbler; the ordinal union or difference
  // reported (0 for intersection).
  uint32_t Construct(CTransaction* transaction, int op, Set* a, const CTumbler* t);
  void Construct(CTransaction* transaction, Set* base, Set* added, Set* removed);
  void Construct(CTransaction* transaction, Set* source, uint32_t first, uint32_t last);
  void ConstructInRange(CTransaction* transaction, Set* source, const CTumbler* low,
                        const CTumbler* high);
  void ConstructNotInRange(CTransaction* transaction, Set* source, const CTumbler* low,
                           const CTumbler* high);
  void ConstructHeading(CTransaction* transaction, CRangeSet* ranges);
  void HeadingsWithHitsConstruct(CTransaction* transaction, CRangeSet* ranges, Set* hits);
  void LevelConstruct(CTransaction* transaction, Set* source, CRangeSet* ranges);

  // Results built in `target` from operands in `source`; a missing operand
  // is an empty set. The result is temporary when both are one transaction.
  // Null only when the heap has no room, or for an update without base and
  // added.
  static Set* Merge(CTransaction* source, CTransaction* target, int op, Set* a, Set* b);
  static Set* Merge(CTransaction* source, CTransaction* target, Set* base, Set* added,
                    Set* removed);

 protected:
  void PutByte(uint8_t byte) override { m_blob.Write(byte); }
  void PutBytes(const uint8_t* bytes, uint32_t n) override { m_blob.Write(bytes, n); }
  uint32_t ReadSource(uint8_t* out, uint32_t n) override { return m_blob.Read(out, n); }
  uint32_t BackSource(uint32_t n) override { return m_blob.SeekBackward(n); }
  void RewindSource() override { m_blob._MoveFirst(); }

  // Streams of this kind live in this partition.
  virtual VSTREAM_PARTITION Partition() const { return kPartTumblerSet; }

  CReadWriteBlob m_blob;
  CTransaction* m_transaction = nullptr;
};

// A set on a null handle: empty, storing nothing. Null when out of memory.
Set* emptySet(CTransaction* transaction);
