// Reading a page's records: the selection pass that copies a record's
// stored text (all of it, its heading, chosen fields or keyword-in-context
// excerpts) into a record stream with the query's hits marked, and the
// collector of full heading paths (the plain heading is recordtext.h's).
// CPage::ReadRecord (page.h) drives them for each select of a page
// description.
//
// Positions are those of the record parser: every text character and every
// word-break code (0 to 8) of the stored text counts one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "arbor_types.h"
#include "shared/lists.h"

class CHitMap;
class CSIFBuffer;
class CWriteSIF;

// A caller's record callback: the client data, the record's id, a piece of
// the record's stream and its byte count; the result is not used.
using PAGERECORDPROC = uint16_t (*)(intptr_t data, const tagCRPID* record, const void* bytes,
                                    uint32_t count);

// What one selection pass copies.
struct tagSRVSELECT {
  uint16_t flags = 0;         // bit 0: the whole text
  uint16_t heading = 0;       // the heading only
  uint16_t kwicCount = 0;     // words of context around a hit (excerpts)
  uint16_t fieldCount = 0;    // the text inside these fields only
  const tagCRPID* fields = nullptr;
};

enum : uint16_t { kSelectWholeText = 0x0001 };

// One selection pass over the record's text into `out`, then the writer's
// buffer goes to its owner (FlushSif). `hits` places byte-11 marks around
// each hit, `excerpts` limits the output to the excerpts and places byte-12
// marks around them; either may be null. A text that ends inside a block
// raises code 1, message 1026.
void SelectSif(TDList<CSIFBuffer>* text, const tagSRVSELECT* select, CHitMap* hits,
               CHitMap* excerpts, CWriteSIF* out);

// One record's stream to a caller's record callback, in pieces as the
// stream writer fills its buffer; every call of the callback is a caller's
// callback (a guarded entry point called inside it is refused). The record
// stream's own types stay behind this class, out of reach of the code that
// sees the public header's records of the same names.
class CRecordStream {
 public:
  CRecordStream(PAGERECORDPROC callback, intptr_t data, const tagCRPID* record);
  // Hands the last buffer to the callback (without raising).
  ~CRecordStream();
  CRecordStream(const CRecordStream&) = delete;
  CRecordStream& operator=(const CRecordStream&) = delete;

  // One record token.
  void Token(unsigned type, uintptr_t value1 = 0, uintptr_t value2 = 0);
  void Char(uint8_t byte);
  void Block(const void* bytes, size_t count);
  // Every stored byte of the text, unchanged.
  void CopyText(TDList<CSIFBuffer>* text);
  // A selection pass (SelectSif) into this stream.
  void Select(TDList<CSIFBuffer>* text, const tagSRVSELECT* select, CHitMap* hits,
              CHitMap* excerpts);
  // Hands the buffered bytes to the callback.
  void Flush();
  // The bytes handed to the callback so far.
  uint32_t Total() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// The record tokens a page read writes.
enum : unsigned {
  kTokenExcerptEnd = 1,
  kTokenRecordID = 2,
  kTokenVersion = 3,
  kTokenHighlight = 4,
  kTokenLevel = 15,
  kTokenField = 18,
  kTokenBranchInfo = 34,
  kTokenHitCount = 35,
  kTokenTagged = 38,
  kTokenRelevance = 41,
  kTokenReconcileNeeded = 42,
  kTokenFullHeading = 43,
  kTokenReconciled = 45,
  kTokenTocTag = 46,
};

// The parent walk's callback that joins heading texts with " \ " into the
// 256-byte buffer `data` (terminated; the caller starts it empty): at most
// 255 characters, and no further heading once 252 are used. 0 ends the walk.
int16_t SrvMgr_ListFullParents(intptr_t data, const tagCRPID* record, const tagCRPID* level,
                               const char* text, uint16_t length);
