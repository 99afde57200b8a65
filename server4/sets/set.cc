/*
 * Opens, copies and fills stored record sets. Each result built here takes one path: InitNew opens
 * an empty stream, an inherited CSetCode operation appends members to it, and flush stores them
 * and puts the cursor on the first. The operations move the operands' own cursors, so a caller
 * loses its place in them. Merge runs the same path on a new heap object, reading operands of one
 * transaction and writing into another.
 */
#include "server4/sets/set.h"

#include <new>

#include "server4/sets/seterrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

// --- Streams -------------------------------------------------------------

void Set::InitNew(CTransaction* transaction) {
  m_transaction = transaction;
  m_blob.Construct(transaction, Partition());
  StartStream();
}

void Set::Construct(CTransaction* transaction, const VHANDLE* handle) {
  m_transaction = transaction;
  m_blob.Construct(transaction, handle ? *handle : g_vhNull, Partition());
  StartCursor();
  Reset();
}

void Set::Construct(CTransaction* transaction, const VHANDLE* handle, uint32_t count) {
  Construct(transaction, handle);
  if (count != kUnknownCount) SetKnownCount(count);
}

void Set::Construct(CTransaction* transaction, Set* other) {
  InitNew(transaction);
  const uint32_t count = other->Order();
  if (count != 0) {
    other->m_blob._MoveFirst();
    m_blob.CopyFrom(other->m_blob);
  }
  m_blob.Flush();
  // The copy moved the raw blob beneath the other set's cursor, so that cursor goes back to its
  // first member.
  other->Reset();
  // The bytes were copied as coded and nothing was appended here, so the count has to come from
  // the source.
  SetKnownCount(count);
  Reset();
}

void Set::flush() {
  // EndStream may still write a pending run, so it comes before the blob is flushed and the count
  // is read.
  EndStream();
  const uint32_t count = KnownCount();
  m_blob.Flush();
  Reset();
  SetKnownCount(count);
}

CBasicSet* Set::Duplicate(tagHEAP* heap, CTransaction* transaction) {
  Set* copy = new (heap, 0) Set;
  if (!copy) return nullptr;
  TAIAutoDelete<Set> hold(copy);
  copy->setRelease(1);
  copy->Construct(transaction, this);
  return hold.Cancel();
}

Set* emptySet(CTransaction* transaction) {
  Set* s = new Set;
  // The cast picks the handle overload; a bare nullptr would match Set* as well.
  if (s) s->Construct(transaction, static_cast<const VHANDLE*>(nullptr));
  return s;
}

// --- Results of the algebra ----------------------------------------------

void Set::Construct(CTransaction* transaction, int op, Set* a, Set* b) {
  if (op < 0 || op > 3) CException::Throw(1, false, kPlaceBadSetOperation, kMsgSetBadOperation);
  InitNew(transaction);
  Operation(op, a, b);
  flush();
}

uint32_t Set::Construct(CTransaction* transaction, int op, Set* a, const CTumbler* t) {
  // With one record only union, intersection and difference are defined.
  if (op != 0 && op != 1 && op != 3) {
    CException::Throw(1, false, kPlaceBadTumblerOperation, kMsgSetBadOperation);
  }
  InitNew(transaction);
  uint32_t ordinal = 0;
  if (op == 0) {
    // The ordinal is the number of members of a below t: with members 1, 3, 5 and t = 3, union and
    // difference both report 1.
    ordinal = Union(a, t);
  } else if (op == 1) {
    Intersection(a, t);
  } else {
    ordinal = Difference(a, t);
  }
  flush();
  return ordinal;
}

void Set::Construct(CTransaction* transaction, Set* base, Set* added, Set* removed) {
  InitNew(transaction);
  // A member both added and removed stays in the result.
  Update(base, added, removed);
  flush();
}

void Set::Construct(CTransaction* transaction, Set* source, uint32_t first, uint32_t last) {
  InitNew(transaction);
  Slice(source, first, last);
  flush();
}

void Set::ConstructInRange(CTransaction* transaction, Set* source, const CTumbler* low,
                           const CTumbler* high) {
  InitNew(transaction);
  InRange(source, low, high);
  flush();
}

void Set::ConstructNotInRange(CTransaction* transaction, Set* source, const CTumbler* low,
                              const CTumbler* high) {
  InitNew(transaction);
  // A member equal to low is kept here and by InRange too: from 1 to 5 with low 2 and high 4,
  // InRange gives 2, 3 and this gives 1, 2, 4, 5.
  NotInRange(source, low, high);
  flush();
}

// --- Merges into another transaction ------------------------------------

namespace {

// Operands that stand in for missing ones, deleted on every path.
class CStandIns {
 public:
  explicit CStandIns(CTransaction* t) : m_transaction(t) {}
  ~CStandIns() {
    for (Set* s : m_sets) delete s;
  }
  CStandIns(const CStandIns&) = delete;
  CStandIns& operator=(const CStandIns&) = delete;

  Set* Or(Set* given) {
    if (given) return given;
    Set* s = emptySet(m_transaction);
    m_sets[m_count++] = s;
    return s;
  }

 private:
  CTransaction* m_transaction;
  Set* m_sets[3] = {nullptr, nullptr, nullptr};
  int m_count = 0;
};

Set* NewResult(CTransaction* source, CTransaction* target) {
  Set* s = new Set;
  if (!s) return nullptr;
  s->InitNew(target);
  if (source == target) s->setRelease(1);
  return s;
}

}  // namespace

Set* Set::Merge(CTransaction* source, CTransaction* target, int op, Set* a, Set* b) {
  CStandIns standIns(source);
  a = standIns.Or(a);
  b = standIns.Or(b);
  if (!a || !b) return nullptr;
  TAIAutoDelete<Set> result(NewResult(source, target));
  if (!result.Get()) return nullptr;
  result.Get()->Operation(op, a, b);
  result.Get()->flush();
  return result.Cancel();
}

Set* Set::Merge(CTransaction* source, CTransaction* target, Set* base, Set* added,
                Set* removed) {
  if (!base && !added) return nullptr;
  CStandIns standIns(source);
  TAIAutoDelete<Set> result(NewResult(source, target));
  if (!result.Get()) return nullptr;
  if (base && added && removed) {
    result.Get()->Update(base, added, removed);
  } else if (base && added) {
    result.Get()->Union(base, added);
  } else if (base) {
    Set* r = standIns.Or(removed);
    if (!r) return nullptr;
    result.Get()->Difference(base, r);
  } else {
    Set* r = standIns.Or(removed);
    if (!r) return nullptr;
    result.Get()->Difference(added, r);
  }
  result.Get()->flush();
  return result.Cancel();
}
