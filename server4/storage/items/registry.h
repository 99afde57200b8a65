// The corpus registry's stored entry: a name of at most 127 characters (the
// key of tree 16) and a value whose element kind its kind word names: 4 an
// unsigned 32-bit number, 52 up to 511 bytes inline with their length, 23
// the handle of a blob in partition 7 for longer values. The registry
// operations of a transaction (CTransactionRegistry) read and write these
// entries in tree 16 of a transaction; the corpus objects' registry entry
// item has the same stored form.
#pragma once

#include <cstdint>

#include "server4/storage/items/bitem.h"

enum : unsigned {
  kRegistryTree = 16,
  kRegistryNameBytes = 128,
  kRegistryInlineMax = 511,  // longer values go to a blob
  kRegistryReadMax = 512,    // a read takes at most this many bytes
  kRegistryRetries = 50,     // reads again after the corpus changed on disk
};

enum : uint16_t {
  kRegistryNumber = kElemLong,
  kRegistryBytes = kElemInlineVariableObj,
  kRegistryBlob = kElemVHandleFirst + kPartRegistry,
};

struct CRegistryRecord : CBItem {
  char name[kRegistryNameBytes];
  CRuntimeObj value;
};

class CTransaction;

// The corpus registry of a transaction: named numbers, byte values and blob
// handles in tree 16. `search` asks the parents when the transaction does
// not answer.
class CTransactionRegistry {
 public:
  explicit CTransactionRegistry(CTransaction* transaction) : m_pTransaction(transaction) {}

  void RegistryLongSave(const char* name, uint32_t value);
  int RegistryLongRetrieve(const char* name, uint32_t* out, int search);
  void RegistryBinarySave(const char* name, const void* bytes, uint16_t length);
  // The value's length (0 when not found); at most min(length, 512) bytes
  // are copied.
  uint16_t RegistryBinaryRetrieve(const char* name, void* buffer, uint16_t length, int search);
  void RegistryVHandleSave(const char* name, const VHANDLE& handle);
  CTransaction* RegistryVHandleRetrieve(const char* name, VHANDLE* out, int search);
  void RegistryStringSave(const char* name, const char* text);
  uint16_t RegistryStringRetrieve(const char* name, char* buffer, uint16_t size, int search);
  void RegistryItemRemove(const char* name);
  void RegistryItemUnshadow(const char* name);

 private:
  CTransaction* m_pTransaction;
};

// A number of the registry as the chain from `head` down sees it: a
// transaction answers a number only from an entry of its own, so each is
// asked in turn (a corpus open for writing keeps its changes in a memory
// transaction that holds none of the stored numbers). False when none has it.
bool RegistryNumberDownChain(CTransaction* head, const char* name, uint32_t* out);

extern const ELEMENTDESCRIPTOR kRegistryElements[];
extern const BITEMDESCRIPTOR kRegistryDescriptor;
