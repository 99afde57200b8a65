// COpenSet: a record set that takes single records in any order and hands
// out an ordinary Set when asked. Records added in increasing order cost one
// append; any other change rewrites the working set once. Owns its working
// set; one task at a time; copying is disabled.
#pragma once

#include <cstdint>

#include "server4/sets/set.h"
#include "server4/storage/values/tumbler.h"
#include "shared/heap.h"

class COpenSet : public CHeapObject {
 public:
  COpenSet() = default;
  ~COpenSet() { delete m_set; }
  COpenSet(const COpenSet&) = delete;
  COpenSet& operator=(const COpenSet&) = delete;

  // A new empty working set in the transaction.
  void Construct(CTransaction* transaction);
  // The release flag of the working set's stream (and of those after it).
  void setRelease(int16_t release);
  void Add(const CTumbler* t);
  void Remove(const CTumbler* t);
  // The working set, flushed once; the open set still owns it.
  Set* GetSet();
  void Flush();

 private:
  // A new unflushed working set with the old one's members, t merged in or
  // taken out; the old one is deleted.
  void Rewrite(const CTumbler* t, bool add);

  CTumbler m_last;  // null when unknown
  int16_t m_release = 0;
  Set* m_set = nullptr;
  int16_t m_flushed = 0;
  CTransaction* m_transaction = nullptr;
};
