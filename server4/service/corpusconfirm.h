// Confirming a corpus: the state of one full check and the detail numbers a
// failed check reports (the insert of message 4192). A full check reads the
// header and every page, walks each item kind's key trees, tests every
// stream and container the items and the header name, and takes a census of
// the pages; the page map says which check claimed each page.
//
// Everything read from the file is outside input here: page numbers are
// compared with the number of pages the file really holds before they are
// used, every chain and tree walk stops at a page it reached before, and a
// key tree whose pages do not form a tree is not iterated.
//
// Needs of the corpus: its main, changes and scratch transactions, its items,
// the path it was opened by, the options and the text-compression table
// record texts are read with, and the access change the check runs under.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/progress.h"

class CCorpus;
class CTransaction;
struct SCrpID;
struct VHANDLE;
enum VSTREAM_PARTITION : uint16_t;

// Page map byte: bits 0-1 the class, bit 3 a leaf, bits 4-7 the item kind
// (tree pages) or the partition (stream pages).
enum : uint8_t {
  kConfirmPageFree = 0,
  kConfirmPageTree = 1,
  kConfirmPageStream = 2,
  kConfirmPageFreeList = 3,
  kConfirmClassMask = 3,
  kConfirmLeafBit = 8,
};

enum : uint16_t {
  kDetailRecordCounts = 440,     // the record trees hold different numbers
  kDetailHeadingParent = 522,    // a heading's parent does not sort before its range end
  kDetailHeadingCounts = 557,
  kDetailFieldCounts = 628,
  kDetailResourceCounts = 696,
  kDetailStreamNull = 1300,      // a required stream has a null handle
  kDetailPageCount = 1301,       // the header counts more pages than the file holds
  kDetailStreamOutside = 1320,   // a stream's first block lies outside the file
  kDetailStreamLock = 1321,      // the first block cannot be read as a block of its partition
  kDetailStreamClaimed = 1340,   // a block on a page the map gives to something else
  kDetailBlockLength = 1351,     // a block longer than a page
  kDetailNextUnusable = 1366,    // a following block lies outside the file or cannot be read
  kDetailBackPage = 1367,        // a following block's back link names another page
  kDetailChainLoop = 1368,       // a chain comes back to a block it passed
  kDetailBackSlot = 1373,        // ... another slot
  kDetailNotContinuation = 1379,
  kDetailTreeDamaged = 1390,     // a key tree's pages do not form a tree
  kDetailLeafChain = 1391,       // its leaves are not chained in key order
  kDetailContainerMissing = 1405,
  kDetailContainerPartition = 1413,
  kDetailFreeList = 1420,        // the free page list leaves the file or runs in a circle
};

// The state of one full check, cleared at the start.
struct ConfirmInfo {
  COMPLETIONPROC callback = nullptr;
  intptr_t callbackData = 0;
  uint32_t pageCount = 0;        // pages the check reads: the header's count, at most the file's
  std::vector<uint8_t> pageMap;  // one byte per page
  uint32_t itemCounts[16] = {};
  uint32_t streamCounts[16] = {};
  uint32_t treeFreeBytes[16] = {};
  uint32_t treeEntryBytes[16] = {};
  uint32_t streamFreeBytes[16] = {};
  uint32_t streamDataBytes[16] = {};
  uint16_t error = 0;
  uint32_t faults = 0;           // failed checks so far
  uint16_t firstErrorDetail = 0;
  uint16_t report = 0;
  uint16_t compress = 0;
  uint32_t uncompressedTextBytes = 0;
  CCorpus* corpus = nullptr;
  // Key trees (by named address, below 64) whose pages were found to form
  // a tree; only these are iterated or searched.
  uint64_t soundTrees = 0;
  uint64_t walkedTrees = 0;
};

// The names the report gives item kinds and partitions.
const char* ConfirmTreeTypeName(unsigned kind);
const char* ConfirmStreamTypeName(unsigned partition);

// Confirming the corpus file (corpusconfirm.cc). The corpus owns one and
// hands it itself at construction; it lives and dies with the corpus.
class CCorpusConfirm {
 public:
  explicit CCorpusConfirm(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusConfirm(const CCorpusConfirm&) = delete;
  CCorpusConfirm& operator=(const CCorpusConfirm&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Reads the corpus file from end to end and proves that its storage hangs
  // together (see above). A nonzero `fast` asks for the header and
  // page check values alone. Progress and the report go to `callback` (may
  // be null; a zero answer cancels: code 1, message 4195). A failed check is
  // code 1, message 4192 with its detail number; a corpus whose edits are
  // kept apart from its main transaction, or that is being created, is
  // refused (4199); exclusive access that cannot be had is 1/4213. Only
  // reads; the access mode is set back on the way out.
  void Confirm(uint16_t fast, COMPLETIONPROC callback, intptr_t data);

 private:
  void _ConfirmFast(uint16_t fast, COMPLETIONPROC callback, intptr_t data);
  void _ConfirmRecord(ConfirmInfo* info);
  void _ConfirmLevel(ConfirmInfo* info);
  void _ConfirmHeading(ConfirmInfo* info);
  void _ConfirmField(ConfirmInfo* info);
  void _ConfirmResource(ConfirmInfo* info);
  void _ConfirmTextTerm(ConfirmInfo* info);
  void _ConfirmLongTerm(ConfirmInfo* info);
  void _ConfirmDoubleTerm(ConfirmInfo* info);
  void _ConfirmUserTerm(ConfirmInfo* info);
  void _ConfirmContainer(ConfirmInfo* info);
  void _ConfirmRegistry(ConfirmInfo* info);
  void _ConfirmFreePageList(ConfirmInfo* info);
  void _ConfirmPages(ConfirmInfo* info);
  void _ConfirmReport(ConfirmInfo* info);
  void _TestVRTLBlock(VHANDLE handle, CTransaction* transaction, ConfirmInfo* info,
                      uint16_t required, VSTREAM_PARTITION partition);
  void _TestContainer(const SCrpID* id, CTransaction* transaction, ConfirmInfo* info,
                      uint16_t required, VSTREAM_PARTITION partition);

  CCorpus& m_corpus;
};
