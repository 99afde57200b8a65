/*
 * Each operation builds a blank entry for the name, looks it up with LogicalRetrieve and acts on
 * the status that comes back. The saves all end in Save, which replaces the transaction's own
 * entry; strings pass through the byte-value path, and long byte values continue as a blob handle.
 * The retrieves differ in when they turn to the parent: numbers and handles do so from a live
 * entry, byte values when there is no entry.
 */
#include "server4/storage/items/registry.h"

#include <algorithm>
#include <cstring>

#include "server4/storage/items/blob.h"
#include "server4/storage/trans/transaction.h"
#include "shared/exception.h"

const ELEMENTDESCRIPTOR kRegistryElements[] = {
    {kElemString | kElementKey, ARBOR_FIELD_OFFSET(CRegistryRecord, name), kRegistryNameBytes, 0},
    {kElemRuntimeObj, ARBOR_FIELD_OFFSET(CRegistryRecord, value), sizeof(CRuntimeObj), 0},
    {}};
const BITEMDESCRIPTOR kRegistryDescriptor = {kRegistryTree, kRegistryElements};

namespace {

bool IsLive(uint16_t status) { return status == kStatusLive || status == kStatusWritten; }

// An entry of `name`, status 1 and no value.
CRegistryRecord Entry(const char* name) {
  // The name is cut to 127 characters plus the terminator, so two names that agree in their first
  // 127 characters share one entry.
  CRegistryRecord r;
  r.SetNull(kRegistryElements);
  const size_t n = std::min<size_t>(std::strlen(name), kRegistryNameBytes - 1);
  std::memcpy(r.name, name, n);
  r.name[n] = 0;
  return r;
}

uint16_t ValueKind(const CRegistryRecord& r) { return r.value.m_kind & kElementKindMask; }

bool SameBlob(const CRegistryRecord& a, const CRegistryRecord& b) {
  return ValueKind(a) == kRegistryBlob && ValueKind(b) == kRegistryBlob &&
         std::memcmp(a.value.m_value, b.value.m_value, sizeof(VHANDLE)) == 0;
}

// Writes the entry over this transaction's own one, freeing the blob that
// one held when it was written here (unless the new value is that blob).
void Save(CTransaction* t, CRegistryRecord& r) {
  CRegistryRecord old = Entry(r.name);
  // The old entry is looked up in a record of its own, so the new value in r stays intact. Its
  // blob must go before Update overwrites the last handle to it. A merely live entry was not
  // written here, so its blob is left alone.
  if (old.LogicalRetrieve(kRegistryDescriptor, t) == kStatusWritten && !SameBlob(old, r)) {
    old.freeReferences(kRegistryDescriptor, t);
  }
  r.SetObjectStatus(kStatusWritten);
  r.Update(kRegistryDescriptor, t);
}

}  // namespace

void CTransactionRegistry::RegistryLongSave(const char* name, uint32_t value) {
  CRegistryRecord r = Entry(name);
  r.value.m_kind = kRegistryNumber;
  std::memcpy(r.value.m_value, &value, 4);
  Save(m_pTransaction, r);
}

bool RegistryNumberDownChain(CTransaction* head, const char* name, uint32_t* out) {
  // Search is off because the loop itself does the climbing. When no transaction has the number,
  // *out keeps its former value.
  for (CTransaction* t = head; t; t = t->GetParent()) {
    if (CTransactionRegistry(t).RegistryLongRetrieve(name, out, 0)) return true;
  }
  return false;
}

// With search, a live entry hands the question to the parent and takes its answer, even a failure.
// If the child holds a live 9 and the parent 7, search gives 7 and no search gives 9. An absent
// entry gives 0 without asking the parent.
int CTransactionRegistry::RegistryLongRetrieve(const char* name, uint32_t* out, int search) {
  CRegistryRecord r = Entry(name);
  const uint16_t status = r.LogicalRetrieve(kRegistryDescriptor, m_pTransaction);
  if (status == kStatusLive && search && m_pTransaction->GetParent()) {
    return CTransactionRegistry(m_pTransaction->GetParent())
        .RegistryLongRetrieve(name, out, search);
  }
  if (IsLive(status) && ValueKind(r) == kRegistryNumber) {
    std::memcpy(out, r.value.m_value, 4);
    return 1;
  }
  return 0;
}

void CTransactionRegistry::RegistryBinarySave(const char* name, const void* bytes,
                                              uint16_t length) {
  // 511 bytes still fit inline; 512 go to a blob, whose handle then becomes the value.
  if (length > kRegistryInlineMax) {
    CReadWriteBlob blob;
    blob.Construct(m_pTransaction, kPartRegistry);
    blob.Write(bytes, length);
    blob.Flush();
    RegistryVHandleSave(name, blob.getHandle());
    return;
  }
  CRegistryRecord r = Entry(name);
  r.value.m_kind = kRegistryBytes;
  auto* inline_ = reinterpret_cast<CInlineVariableObj*>(r.value.m_value);
  inline_->m_length = length;
  // An empty value may come with a null pointer, which memcpy must not be given.
  if (length) std::memcpy(inline_->Bytes(), bytes, length);
  Save(m_pTransaction, r);
}

uint16_t CTransactionRegistry::RegistryBinaryRetrieve(const char* name, void* buffer,
                                                      uint16_t length, int search) {
  length = std::min<uint16_t>(length, kRegistryReadMax);
  for (unsigned attempt = 0;; ++attempt) {
    CRegistryRecord r = Entry(name);
    const uint16_t status = r.LogicalRetrieve(kRegistryDescriptor, m_pTransaction);
    if (status == kStatusRemoved) return 0;  // removed here: hides the parents' value
    if (!IsLive(status)) {
      // Search is passed on as 0, so the question goes one level up and no further.
      return search && m_pTransaction->GetParent()
                 ? CTransactionRegistry(m_pTransaction->GetParent())
                       .RegistryBinaryRetrieve(name, buffer, length, 0)
                 : 0;
    }
    switch (ValueKind(r)) {
      case kRegistryBytes: {
        const auto* inline_ = reinterpret_cast<const CInlineVariableObj*>(r.value.m_value);
        // The full stored length is returned even when less was copied: 100 bytes read into a
        // buffer of 20 copy 20 and return 100.
        std::memcpy(buffer, inline_->Bytes(), std::min<unsigned>(length, inline_->m_length));
        return inline_->m_length;
      }
      case kRegistryBlob: {
        VHANDLE h;
        std::memcpy(&h, r.value.m_value, sizeof(h));
        try {
          CReadBlob blob;
          blob.Construct(m_pTransaction, h, kPartRegistry);
          // A blob answers with the count read, so a 600-byte value returns at most 512.
          return static_cast<uint16_t>(blob.Read(buffer, length));
        } catch (const CException& e) {
          // Another user changed the corpus: read again over fresh pages,
          // a bounded number of times.
          if (e.GetType() != 7 || attempt >= kRegistryRetries) throw;
        }
        // The next round looks the entry up again too, since its handle may have changed. Attempts
        // 0 to 49 may retry; a failure at attempt 50 is thrown on.
        m_pTransaction->FlushCache();
        break;
      }
      default:
        return 0;
    }
  }
}

// The entry takes over the blob: a later save of a different value in this transaction frees it.
void CTransactionRegistry::RegistryVHandleSave(const char* name, const VHANDLE& handle) {
  CRegistryRecord r = Entry(name);
  r.value.m_kind = kRegistryBlob;
  std::memcpy(r.value.m_value, &handle, sizeof(handle));
  Save(m_pTransaction, r);
}

// Returns the transaction whose entry held the handle, which is the one to open the blob in. When
// nothing is found, the result is null and *out is the null handle.
CTransaction* CTransactionRegistry::RegistryVHandleRetrieve(const char* name, VHANDLE* out,
                                                            int search) {
  CRegistryRecord r = Entry(name);
  const uint16_t status = r.LogicalRetrieve(kRegistryDescriptor, m_pTransaction);
  if (status == kStatusLive && search && m_pTransaction->GetParent()) {
    return CTransactionRegistry(m_pTransaction->GetParent())
        .RegistryVHandleRetrieve(name, out, search);
  }
  if (IsLive(status) && ValueKind(r) == kRegistryBlob) {
    std::memcpy(out, r.value.m_value, sizeof(*out));
    return m_pTransaction;
  }
  *out = g_vhNull;
  return nullptr;
}

void CTransactionRegistry::RegistryStringSave(const char* name, const char* text) {
  const size_t n = std::strlen(text);
  // The terminator is not stored. Without the clamp, a length of 65536 would wrap to 0.
  RegistryBinarySave(name, text, static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)));
}

uint16_t CTransactionRegistry::RegistryStringRetrieve(const char* name, char* buffer, uint16_t size,
                                                      int search) {
  if (size == 0) return 0;
  const uint16_t n = RegistryBinaryRetrieve(name, buffer, static_cast<uint16_t>(size - 1), search);
  // The terminator goes after the bytes really copied, as n may exceed them: 40 characters read
  // with size 32 put it at index 31 and return 40.
  buffer[std::min<unsigned>(n, std::min<unsigned>(size - 1, kRegistryReadMax))] = 0;
  return n;
}

void CTransactionRegistry::RegistryItemRemove(const char* name) {
  CRegistryRecord r = Entry(name);
  const uint16_t status = r.LogicalRetrieve(kRegistryDescriptor, m_pTransaction);
  // With no entry here, a blank one carries the removal, which still hides a parent's value.
  if (status == kStatusAbsent) r = Entry(name);
  r.LogicalRemove(kRegistryDescriptor, m_pTransaction, 1, 1);
}

void CTransactionRegistry::RegistryItemUnshadow(const char* name) {
  CRegistryRecord r = Entry(name);
  const uint16_t status = r.LogicalRetrieve(kRegistryDescriptor, m_pTransaction);
  if (status == kStatusAbsent) return;
  // Taking the entry out leaves no removal mark, so the parent's value shows again. The last
  // argument frees a blob only if this transaction wrote the entry.
  r.Remove(kRegistryDescriptor, m_pTransaction, status == kStatusWritten ? 1 : 0);
}
