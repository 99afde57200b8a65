// Confirming a corpus: reads the corpus file from end to end and proves that
// its storage hangs together. The fast check reads the header sections and
// every page (each passes its check value as it is read); the full check
// then walks each item kind's key trees, counts the items of both trees of a
// kind, tests every stream an item, a container or the header names block by
// block, and the containers levels, fields and resources own, and last takes
// a census of the pages. Progress and, when the registry asks for it, a
// report go to the caller's callback.
//
// The file may be damaged in any way, so nothing read from it is trusted:
// page numbers are compared with the pages the file holds before they are
// read or used as an index, walks remember what they passed and stop where
// they come back, a key tree is iterated only once its pages were found to
// form a tree with its leaves chained in order, and a stream is decompressed
// only once its blocks were walked without a fault.
#include "server4/service/corpusconfirm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <strings.h>
#include <unordered_set>

#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/bptree.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/page/pagecache.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace {

constexpr char kOptionKey[] = "SOFTWARE\\Arbor\\4s\\Server";
constexpr char kOptionReport[] = "Confirm Report";
constexpr uint32_t kFirstDataPage = 2;
constexpr uint16_t kNoPercent = 0xFFFF;

const char* const kTreeTypeNames[] = {
    "Record",      "Resource",  "Field",     "Level",     "Heading",
    "Double Term", "Long Term", "User Term", "Text Term", nullptr,
    "Container",   nullptr,     nullptr,     nullptr,     "Registry"};
const char* const kStreamTypeNames[] = {
    "Record Text",   "Resource",    "Tumbler Set", "Old Text", "Frequency Set",
    "Offset Data",   "Delete Set",  "Registry",    "Fast Resource", "Style",
    "Compression",   "UNKNOWN",     "Count"};

// Calls the callback: percent start + (end - start) x fraction, or 65535
// for report lines (start -1). A zero answer cancels the run.
void Progress(COMPLETIONPROC callback, intptr_t data, int start, int end, double fraction,
              const char* text) {
  if (!callback) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const unsigned percent =
      start < 0 ? kNoPercent : static_cast<unsigned>(start + (end - start) * fraction);
  if (callback(data, percent, text) == 0) {
    CException::Throw(1, false, kPlaceConfirmCancelled, kMsgConfirmCancelled);
  }
}

void Progress(ConfirmInfo* info, int start, int end, double fraction, const char* text) {
  Progress(info->callback, info->callbackData, start, end, fraction, text);
}

// Records a failed check: at once without a report, else the first detail
// is kept and the run goes on.
void SetError(ConfirmInfo* info, uint16_t detail) {
  info->error = 1;
  ++info->faults;
  if (!info->report) {
    CException::Throw(1, false, kPlaceConfirmFailed, kMsgConfirmFailed, unsigned{detail});
  }
  if (!info->firstErrorDetail) info->firstErrorDetail = detail;
}

bool InFile(const ConfirmInfo* info, uint32_t page) {
  return page >= kFirstDataPage && page < info->pageCount;
}

// Whether `transaction` is one `main` reads through: the parent corpus of a
// shadow and its ancestors. What was found there lies in another file, whose
// pages are that file's to confirm, not this one's.
bool InAnotherFile(const CTransaction* main, const CTransaction* transaction) {
  for (const CTransaction* t = main->GetParent(); t; t = t->GetParent()) {
    if (t == transaction) return true;
  }
  return false;
}

// The view of the corpus file under a main transaction (null for a memory
// transaction).
CPageFileView* ViewOf(CTransaction* transaction) {
  auto* file = dynamic_cast<CPageFileTransaction*>(transaction);
  return file ? file->GetPageFile() : nullptr;
}

// The pages the file holds from its size.
uint32_t RealPageCount(CPageFileView* view) {
  const uint64_t pages = view->GetSize().Value() / kPfPageSize;
  return pages > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pages);
}

// Pages read straight from the file, not through the page cache, into an
// owner of their own.
class CDirectPages {
 public:
  explicit CDirectPages(PageFile* file) : m_pFile(file) {
    m_owner = _VMPCreateOwner(kVMPFlagsPrivate, 16);
  }
  ~CDirectPages() { VMPDestroyOwner(m_owner); }
  CDirectPages(const CDirectPages&) = delete;
  CDirectPages& operator=(const CDirectPages&) = delete;

  // Reads and checks the page; the caller releases it.
  void Get(uint32_t page, PAGEHANDLE* handle) {
    *handle = PAGEHANDLE{0, page, nullptr, m_owner};
    m_pFile->getPage(0, handle, nullptr);
  }
  void Release(PAGEHANDLE* handle) { m_pFile->releasePage(handle); }

 private:
  PageFile* m_pFile;
  uint16_t m_owner;
};

// Whether a page's head and slot table lie inside it, so that its slots
// may be read.
bool StreamLayoutFits(const CVPage& page) {
  const unsigned count = page.SlotCount();
  const unsigned low = page.LowOffset();
  if (kVPageHeader + 2 * count > low || low > kVPageSize) return false;
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t word = page.Slot(i);
    if (!(word & kVSlotInUse)) continue;
    const unsigned offset = word & kVSlotOffsetMask;
    if (offset != 0 && offset < low) return false;
  }
  return true;
}

// One block of a stream as found on its page.
struct StreamBlock {
  bool usable = false;      // an in-use slot of a page of the partition
  bool continuation = false;
  bool hasNext = false;
  VHANDLE back{};
  VHANDLE next{};
  unsigned length = 0;      // data bytes, links left out
};

StreamBlock ReadBlock(uint8_t* bytes, uint32_t number, uint16_t slot,
                      VSTREAM_PARTITION partition) {
  StreamBlock block;
  CVPage page(bytes, number);
  if (page.Kind() != unsigned{partition} + kVPageKindFirst || !StreamLayoutFits(page)) return block;
  if (slot >= page.SlotCount()) return block;
  const uint16_t word = page.Slot(slot);
  if ((word & (kVSlotInUse | kVSlotDeleted)) != kVSlotInUse) return block;
  const unsigned links = ((word & kVSlotPrevLink) ? kVLinkSize : 0) +
                         ((word & kVSlotNextLink) ? kVLinkSize : 0);
  const unsigned fragment = page.FragmentLength(slot);
  if (fragment < links) return block;
  block.usable = true;
  block.length = fragment - links;
  block.continuation = (word & kVSlotPrevLink) != 0;
  if (block.continuation) page.GetLink(slot, false, &block.back);
  block.hasNext = page.GetLink(slot, true, &block.next);
  return block;
}

// The pages of one key tree, walked from its root: each page reached once,
// within the file, at most the deepest path a tree may have; the leaves in
// key order with their neighbour links.
class CTreeWalk {
 public:
  CTreeWalk(CTransaction* transaction, ConfirmInfo* info) : m_pTrans(transaction), m_pInfo(info) {}

  // False when the pages do not form a tree whose leaves are chained in
  // order; `*detail` then says which.
  bool Walk(uint32_t root, uint8_t* map, uint8_t nodeMark, uint16_t* detail) {
    m_map = map;
    m_nodeMark = nodeMark;
    m_seen.assign(m_pInfo->pageCount, false);
    m_ok = true;
    if (root) Visit(root, 0);
    if (!m_ok) {
      *detail = kDetailTreeDamaged;
      return false;
    }
    for (size_t i = 0; i < m_leaves.size(); ++i) {
      const uint32_t prev = i ? m_leaves[i - 1].page : 0;
      const uint32_t next = i + 1 < m_leaves.size() ? m_leaves[i + 1].page : 0;
      if (m_leaves[i].prev != prev || m_leaves[i].next != next) {
        *detail = kDetailLeafChain;
        return false;
      }
    }
    return true;
  }
  uint32_t Entries() const { return m_entries; }

 private:
  struct Leaf {
    uint32_t page, prev, next;
  };

  void Visit(uint32_t page, unsigned depth) {
    if (!m_ok) return;
    if (!InFile(m_pInfo, page) || depth > kBPMaxPath || m_seen[page]) {
      m_ok = false;
      return;
    }
    m_seen[page] = true;
    CAPageLock lock;
    lock.Construct(m_pTrans, page, 0);
    CBPPage any(lock.Address(), page);
    if (any.Kind() == kBPLeafKind) {
      CBPLeaf leaf(lock.Address(), page);
      if (kBPLeafHeader + 2u * leaf.Count() > kBPPageSize) {
        m_ok = false;
        return;
      }
      m_leaves.push_back(Leaf{page, leaf.Prev(), leaf.Next()});
      m_entries += leaf.Count();
      if (m_map) m_map[page] = static_cast<uint8_t>(m_nodeMark | kConfirmLeafBit);
      return;
    }
    if (any.Kind() != kBPNodeKind) {
      m_ok = false;
      return;
    }
    CBPNode node(lock.Address(), page);
    const unsigned count = node.Count();
    if (count == 0 || kBPNodeHeader + kBPNodeEntry * count > kBPPageSize) {
      m_ok = false;
      return;
    }
    if (m_map) m_map[page] = m_nodeMark;
    std::vector<uint32_t> children(count);
    for (unsigned k = 0; k < count; ++k) children[k] = node.Child(k);
    lock.Release();
    for (uint32_t child : children) Visit(child, depth + 1);
  }

  CTransaction* m_pTrans;
  ConfirmInfo* m_pInfo;
  uint8_t* m_map = nullptr;
  uint8_t m_nodeMark = 0;
  std::vector<bool> m_seen;
  std::vector<Leaf> m_leaves;
  uint32_t m_entries = 0;
  bool m_ok = true;
};

uint64_t TreeBit(YELLOW_NAME name) { return name < 64 ? uint64_t{1} << name : 0; }

// Walks the tree under `name`, marking its pages when `mark`; a tree that
// does not hold together is recorded. Returns its leaf entries.
uint32_t CheckTree(CTransaction* main, ConfirmInfo* info, YELLOW_NAME name, unsigned kind,
                   bool mark) {
  CTreeWalk walk(main, info);
  uint16_t detail = 0;
  const bool sound = walk.Walk(main->GetAddress(name), mark ? info->pageMap.data() : nullptr,
                               static_cast<uint8_t>(kind * 16 + kConfirmPageTree), &detail);
  if (!(info->walkedTrees & TreeBit(name))) {
    info->walkedTrees |= TreeBit(name);
    if (sound) {
      info->soundTrees |= TreeBit(name);
    } else {
      SetError(info, detail);
    }
  }
  return sound ? walk.Entries() : 0;
}

bool TreeSound(const ConfirmInfo* info, YELLOW_NAME name) {
  return (info->soundTrees & TreeBit(name)) != 0;
}

// The index of the kind's tree kept under `name`.
uint16_t TreeIndex(const CCorpusItem& item, YELLOW_NAME name) {
  for (uint16_t i = 0; i < item.TreeCount(); ++i) {
    if (item.Tree(i).name == name) return i;
  }
  return 0;
}

// A term's record set is required while it counts records: a shadow keeps
// a term its own records no longer hold as an empty entry without streams,
// hiding its parent's.
template <class T>
uint16_t SetRequiredOf(const T& term) {
  return term.m_count != 0 ? 1 : 0;
}

// Iterates the items of one tree of the main transaction, calling `each`
// with every item and reporting every `every`-th at start + span x count / T.
// Removal entries (object status 2 or 3) are passed over: what they keep is
// a removed item's key, left behind by every removal, in a plain corpus as
// in a shadow, and by a key that changed. They are no items: the two trees
// of a kind need not hold the same of them (a new record at a removed one's
// position overwrites its removal entry in the by-position tree only), and
// they have neither the streams nor the fields of an item to test.
template <class T, class F>
uint32_t ForEachItem(CTransaction* main, ConfirmInfo* info, YELLOW_NAME name, uint32_t total,
                     unsigned every, double start, double span, int bandStart, int bandEnd,
                     const char* label, F each) {
  if (!TreeSound(info, name)) return 0;
  T item(main);
  const uint16_t tree = TreeIndex(item, name);
  CInfoItemIterator it;
  it.Construct(&item, tree, tree, 0, kSeqFirst);
  uint32_t count = 0;
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    each(static_cast<T*>(current));
    ++count;
    if (count % every == 0) {
      Progress(info, bandStart, bandEnd, start + span * (total ? double(count) / total : 1.0), label);
    }
  }
  return count;
}

}  // namespace

const char* ConfirmTreeTypeName(unsigned kind) {
  const char* name = kind < std::size(kTreeTypeNames) ? kTreeTypeNames[kind] : nullptr;
  return name ? name : "Unknown Btree Type";
}

const char* ConfirmStreamTypeName(unsigned partition) {
  return partition < std::size(kStreamTypeNames) ? kStreamTypeNames[partition]
                                                 : "Unknown VRTL Type";
}

void CCorpusConfirm::Confirm(uint16_t fast, COMPLETIONPROC callback, intptr_t data) {
  CCorpus& corpus = GetCorpus();
  corpus.CheckInService();
  CTransaction* main = corpus.GetMainTransaction();
  if (!main || corpus.GetChangesTransaction() != main || main->GetAccess() >= kAccessCreating) {
    CException::Throw(1, false, kPlaceConfirmRefused, kMsgSourceBeingMade, corpus.GetUCL());
  }
  if (!ViewOf(main)) {
    CException::Throw(6, false, kPlaceConfirmNoFile, kMsgNotAvailable);
  }

  // Exclusive access for the run, so that no other user changes the pages
  // being read; given back on every way out.
  const CRP_OPENTYPE saved = main->GetAccess();
  struct RestoreAccess {
    CTransaction* main;
    CRP_OPENTYPE saved;
    bool done = false;
    void Now() {
      done = true;
      if (main->GetAccess() != saved) main->ChangeAccess(saved);
    }
    ~RestoreAccess() {
      // On the way out of a failure the run's own error is the one to
      // report; giving the access back only rolls back the empty level the
      // change started.
      if (done) return;
      try {
        Now();
      } catch (...) {
      }
    }
  } restore{main, saved};
  if (saved < kAccessExclusive) main->ChangeAccess(kAccessExclusive);
  if (main->GetAccess() < kAccessExclusive) {
    const char* path = main->GetFilePath();
    CException::Throw(1, false, kPlaceConfirmExclusive, kMsgNoExclusiveAccess, path ? path : "");
  }

  std::unique_ptr<CASubTransaction> sub;
  if (corpus.GetScratchTransaction())
    sub = std::make_unique<CASubTransaction>(corpus.GetScratchTransaction());

  _ConfirmFast(fast, callback, data);
  if (fast) {
    sub.reset();
    restore.Now();
    return;
  }

  auto info = std::make_unique<ConfirmInfo>();
  CPageFileView* view = ViewOf(main);
  const uint32_t headerCount = view->GetFileSizeInPages();
  const uint32_t realCount = RealPageCount(view);
  info->pageCount = std::min(headerCount, realCount);
  info->pageMap.assign(info->pageCount, 0);
  info->corpus = &corpus;

  char value[16] = {};
  uint32_t size = sizeof value;
  if (ReadOption(3, kOptionKey, kOptionReport, value, &size)) {
    info->report = 1;
    value[sizeof value - 1] = 0;
    if (strcasecmp(value, "Compress") == 0) info->compress = 1;
  }
  info->callback = callback;
  info->callbackData = data;

  if (headerCount > realCount) SetError(info.get(), kDetailPageCount);
  // Containers are looked up from the first item checks on: their tree is
  // proved before any search goes down it.
  CheckTree(main, info.get(), kTreeContainer, CBContainer::sm_ID, false);

  _ConfirmRecord(info.get());
  _ConfirmLevel(info.get());
  _ConfirmHeading(info.get());
  _ConfirmField(info.get());
  _ConfirmResource(info.get());
  _ConfirmTextTerm(info.get());
  _ConfirmLongTerm(info.get());
  _ConfirmDoubleTerm(info.get());
  _ConfirmUserTerm(info.get());
  _ConfirmContainer(info.get());
  _ConfirmFreePageList(info.get());
  _ConfirmRegistry(info.get());
  _ConfirmPages(info.get());

  Progress(info.get(), 99, 99, 0, "Cleaning");
  if (info->report) _ConfirmReport(info.get());
  Progress(info.get(), 100, 100, 0, "Confirm complete");
  if (info->error) {
    CException::Throw(1, false, kPlaceConfirmFailed, kMsgConfirmFailed,
                      unsigned{info->firstErrorDetail});
  }
  if (sub) sub->Commit();
  restore.Now();
}

void CCorpusConfirm::_ConfirmFast(uint16_t fast, COMPLETIONPROC callback, intptr_t data) {
  CCorpus& corpus = GetCorpus();
  const int end = fast ? 100 : 19;
  constexpr char kLabel[] = "Reading pages";
  Progress(callback, data, 0, end, 0, kLabel);
  CPageFileView* view = ViewOf(corpus.GetMainTransaction());
  PageFile* file = view;
  unsigned char buffer[kPfPageSize];
  file->getDesc(buffer);
  file->getTransData(buffer);
  file->GetTitle(buffer);
  file->GetFileType(buffer);
  file->GetID(buffer);
  file->GetUniqueID(buffer);
  file->getInfo(buffer);
  file->GetFileData(buffer);
  // Pages past the end of the file are not waited for: a file cut short
  // fails the fast check here, and the full one as a detail of its own.
  const uint32_t headerCount = view->GetFileSizeInPages();
  const uint32_t count = std::min(headerCount, RealPageCount(view));
  if (fast && headerCount > count) {
    CException::Throw(1, false, kPlaceConfirmFailed, kMsgConfirmFailed,
                      unsigned{kDetailPageCount});
  }
  CDirectPages pages(view);
  for (uint32_t p = kFirstDataPage; p < count; ++p) {
    PAGEHANDLE handle;
    pages.Get(p, &handle);
    pages.Release(&handle);
    Progress(callback, data, 0, end, double(p) / count, kLabel);
  }
  Progress(callback, data, 0, end, 1, kLabel);
}

void CCorpusConfirm::_TestVRTLBlock(VHANDLE handle, CTransaction* transaction, ConfirmInfo* info,
                                    uint16_t required, VSTREAM_PARTITION partition) {
  CCorpus& corpus = GetCorpus();
  if (handle.page == 0) {
    if (required) SetError(info, kDetailStreamNull);
    return;
  }
  // A shadow shares what it has not changed with its parent: the parent's
  // streams are there, in the parent's file.
  if (InAnotherFile(corpus.GetMainTransaction(), transaction)) return;
  const unsigned p = partition & 15;
  ++info->streamCounts[p];
  const uint8_t mark = static_cast<uint8_t>(p * 16 + kConfirmPageStream);
  if (!InFile(info, handle.page)) {
    SetError(info, kDetailStreamOutside);
    return;
  }
  std::unordered_set<uint64_t> passed;
  VHANDLE at = handle;
  VHANDLE before{};
  for (bool first = true;; first = false) {
    if (!first) {
      if (!InFile(info, at.page)) {
        SetError(info, kDetailNextUnusable);
        return;
      }
    }
    if (!passed.insert(uint64_t{at.page} << 16 | at.slot).second) {
      SetError(info, kDetailChainLoop);
      return;
    }
    CAPageLock lock;
    lock.Construct(transaction, at.page, 0);
    const StreamBlock block = ReadBlock(lock.Address(), at.page, at.slot, partition);
    lock.Release();
    uint8_t& byte = info->pageMap[at.page];
    if (!block.usable) {
      // A page of something else is that, not a block that cannot be read.
      if (byte != 0 && byte != mark) SetError(info, kDetailStreamClaimed);
      SetError(info, first ? kDetailStreamLock : kDetailNextUnusable);
      return;
    }
    if (!first) {
      if (!block.continuation) {
        SetError(info, kDetailNotContinuation);
      } else {
        if (block.back.page != before.page) SetError(info, kDetailBackPage);
        if (block.back.slot != before.slot) SetError(info, kDetailBackSlot);
      }
    }
    info->streamDataBytes[p] += block.length;
    if (byte == 0) {
      byte = mark;
    } else if (byte != mark) {
      SetError(info, kDetailStreamClaimed);
    }
    if (block.length > kVPageSize) SetError(info, kDetailBlockLength);
    if (!block.hasNext) return;
    before = at;
    at = block.next;
  }
}

void CCorpusConfirm::_TestContainer(const SCrpID* id, CTransaction* transaction, ConfirmInfo* info,
                                    uint16_t required, VSTREAM_PARTITION partition) {
  if (!TreeSound(info, kTreeContainer)) return;  // recorded when the tree was walked
  CBContainer container(transaction);
  container.m_id = *id;
  if (!container.Retrieve(0)) {
    if (required) SetError(info, kDetailContainerMissing);
    return;
  }
  const uint32_t stored = container.m_partition;
  if (stored != partition) SetError(info, kDetailContainerPartition);
  CTransaction* found = container.GetFoundIn() ? container.GetFoundIn() : transaction;
  _TestVRTLBlock(container.m_hData, found, info, required,
                 static_cast<VSTREAM_PARTITION>(stored < kPartitionCount ? stored : unsigned{kPartUnknown}));
}

namespace {

// The items the main transaction shows by the tree under `name`, those of
// the transactions below it included.
template <class T>
uint32_t ShownCount(CCorpusItems* items, CTransaction* main, YELLOW_NAME name) {
  CACurrentCorpusItems current(items);
  T probe(main);
  const uint16_t tree = TreeIndex(probe, name);
  TCorpusItemIterator<T> it(tree, tree, 0, kSeqFirst);
  uint32_t count = 0;
  for (; it.Current(); ++it) ++count;
  return count;
}

// The two-tree kinds: mark both trees, walk the first and then the second
// with their per-item tests, and compare the counts when both trees are
// sound. A transaction over a parent (a shadow over its master) holds only
// what it changed, and a change may touch one tree alone (a heading whose
// links were regenerated is written by position only): its trees are
// compared by the items it shows, its parent's included.
template <class T, class F, class G>
void ConfirmTwoTrees(CTransaction* main, CCorpusItems* items, ConfirmInfo* info,
                     YELLOW_NAME firstTree, YELLOW_NAME secondTree, unsigned firstEvery,
                     unsigned secondEvery, uint16_t countDetail, int from, int to,
                     const char* label, F eachFirst, G eachSecond) {
  Progress(info, from, to, 0, label);
  const uint32_t total = CheckTree(main, info, firstTree, T::sm_ID, true);
  CheckTree(main, info, secondTree, T::sm_ID, true);
  Progress(info, from, to, 0.2, label);
  const uint32_t first = ForEachItem<T>(main, info, firstTree, total, firstEvery, 0.2, 0.4, from,
                                        to, label, eachFirst);
  Progress(info, from, to, 0.6, label);
  const uint32_t second = ForEachItem<T>(main, info, secondTree, total, secondEvery, 0.6, 0.4,
                                         from, to, label, eachSecond);
  if (TreeSound(info, firstTree) && TreeSound(info, secondTree)) {
    const bool differ = main->GetParent() ? ShownCount<T>(items, main, firstTree) !=
                                                ShownCount<T>(items, main, secondTree)
                                          : first != second;
    if (differ) SetError(info, countDetail);
  }
  info->itemCounts[T::sm_ID] = first;
  Progress(info, from, to, 1, label);
}

}  // namespace

void CCorpusConfirm::_ConfirmRecord(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmTwoTrees<CBRecord>(
      main, corpus.GetItems(), info, kTreeRecordByID, kTreeRecordByPosition, 4096, 2048,
      kDetailRecordCounts, 19, 43, "Record", [](CBRecord*) {},
      [&](CBRecord* record) {
        CTransaction* found = record->GetFoundIn() ? record->GetFoundIn() : main;
        const uint32_t faults = info->faults;
        _TestVRTLBlock(record->m_hText, found, info, 1, kPartRecordText);
        const bool walked = info->faults == faults;
        if (info->compress && walked && record->m_hText.page != 0) {
          const bool seeded = record->m_compressionLevel == 2;
          CLZUnCompress text;
          text.Construct(found, kPartRecordText, record->m_hText, record->m_compressionLevel,
                         seeded ? corpus.GetTextCompSeed() : nullptr,
                         seeded ? corpus.GetTextCompSeedSize() : 0, corpus.GetScratchTransaction());
          info->uncompressedTextBytes += text.SeekForward(0x80000000u);
        }
      });
}

void CCorpusConfirm::_ConfirmLevel(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  constexpr char kLabel[] = "Level";
  constexpr int kFrom = 43, kTo = 44;
  CTransaction* main = corpus.GetMainTransaction();
  Progress(info, kFrom, kTo, 0, kLabel);
  const uint32_t total = CheckTree(main, info, kTreeLevel, CBLevel::sm_ID, true);
  Progress(info, kFrom, kTo, 0.2, kLabel);
  ForEachItem<CBLevel>(main, info, kTreeLevel, total, 1, 0.2, 0.8, kFrom, kTo, kLabel,
                       [&](CBLevel* level) {
                         CTransaction* found = level->GetFoundIn() ? level->GetFoundIn() : main;
                         SCrpID id = level->m_id;
                         _TestContainer(&id, found, info, 1, kPartStyle);
                         id.Increment();
                         _TestContainer(&id, found, info, 0, kPartTumblerSet);
                         id.Increment();
                         _TestContainer(&id, found, info, 0, kPartTumblerSet);
                         ++info->itemCounts[CBLevel::sm_ID];
                       });
  Progress(info, kFrom, kTo, 1, kLabel);
}

void CCorpusConfirm::_ConfirmHeading(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  // Over a master the stored links of the headings are not kept up: a
  // shadow's commit leaves them as they are (only changes kept apart, an
  // index update's, regenerate them as they move into its file, and not
  // while it needs reconciling), and readers work them out from the
  // headings. Only a corpus of its own keeps every heading's links.
  const bool links = corpus.GetMainTransaction()->GetParent() == nullptr;
  ConfirmTwoTrees<CBHeading>(
      corpus.GetMainTransaction(), corpus.GetItems(), info, kTreeHeading, kTreeHeadingByLevel, 256,
      256, kDetailHeadingCounts, 44, 46, "Heading",
      [&](CBHeading* heading) {
        if (links && heading->m_parent.Compare(heading->m_rangeEnd) >= 0) {
          SetError(info, kDetailHeadingParent);
        }
      },
      [](CBHeading*) {});
}

void CCorpusConfirm::_ConfirmField(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmTwoTrees<CBField>(
      main, corpus.GetItems(), info, kTreeFieldByID, kTreeFieldByName, 256, 256, kDetailFieldCounts,
      46, 60, "Field",
      [&](CBField* field) {
        CTransaction* found = field->GetFoundIn() ? field->GetFoundIn() : main;
        SCrpID id = field->m_id;
        _TestContainer(&id, found, info, 0, kPartStyle);
        id.Increment();
        _TestContainer(&id, found, info, 0, kPartTumblerSet);
      },
      [](CBField*) {});
}

void CCorpusConfirm::_ConfirmResource(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmTwoTrees<CBResource>(
      main, corpus.GetItems(), info, kTreeResourceByID, kTreeResourceByName, 256, 256,
      kDetailResourceCounts, 60, 61, "Resource",
      [&](CBResource* resource) {
        CTransaction* found = resource->GetFoundIn() ? resource->GetFoundIn() : main;
        SCrpID id = resource->m_id;
        _TestContainer(&id, found, info, 1, kPartResource);
      },
      [](CBResource*) {});
}

namespace {

// The one-tree kinds: mark, iterate with the per-item test, count.
template <class T, class F>
void ConfirmOneTree(CTransaction* main, ConfirmInfo* info, YELLOW_NAME name, int from, int to,
                    const char* label, F each) {
  Progress(info, from, to, 0, label);
  const uint32_t total = CheckTree(main, info, name, T::sm_ID, true);
  Progress(info, from, to, 0.2, label);
  info->itemCounts[T::sm_ID] =
      ForEachItem<T>(main, info, name, total, 256, 0.2, 0.8, from, to, label, each);
  Progress(info, from, to, 1, label);
}

}  // namespace

void CCorpusConfirm::_ConfirmTextTerm(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmOneTree<CBTextTerm>(main, info, kTreeTextTerm, 61, 81, "Text term", [&](CBTextTerm* t) {
    CTransaction* found = t->GetFoundIn() ? t->GetFoundIn() : main;
    const uint16_t required = SetRequiredOf(*t);
    _TestVRTLBlock(t->m_hSet, found, info, required, kPartTumblerSet);
    _TestVRTLBlock(t->m_hFrequencies, found, info, required, kPartFrequencySet);
    if (t->m_hOffsets.page != 0) _TestVRTLBlock(t->m_hOffsets, found, info, 1, kPartOffsetData);
  });
}

void CCorpusConfirm::_ConfirmLongTerm(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmOneTree<CBLongTerm>(main, info, kTreeLongTerm, 81, 82, "Long term", [&](CBLongTerm* t) {
    _TestVRTLBlock(t->m_hSet, t->GetFoundIn() ? t->GetFoundIn() : main, info, SetRequiredOf(*t),
                   kPartTumblerSet);
  });
}

void CCorpusConfirm::_ConfirmDoubleTerm(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmOneTree<CBDoubleTerm>(main, info, kTreeDoubleTerm, 82, 83, "Double term",
                               [&](CBDoubleTerm* t) {
                                 _TestVRTLBlock(t->m_hSet, t->GetFoundIn() ? t->GetFoundIn() : main,
                                                info, SetRequiredOf(*t), kPartTumblerSet);
                               });
}

void CCorpusConfirm::_ConfirmUserTerm(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  ConfirmOneTree<CBUserTerm>(main, info, kTreeUserTerm, 83, 84, "User term", [&](CBUserTerm* t) {
    _TestVRTLBlock(t->m_hSet, t->GetFoundIn() ? t->GetFoundIn() : main, info, SetRequiredOf(*t),
                   kPartTumblerSet);
  });
}

void CCorpusConfirm::_ConfirmContainer(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  ConfirmOneTree<CBContainer>(corpus.GetMainTransaction(), info, kTreeContainer, 84, 85,
                              "Container", [](CBContainer*) {});
}

void CCorpusConfirm::_ConfirmRegistry(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  ConfirmOneTree<CBRegistryEntry>(corpus.GetMainTransaction(), info, kTreeRegistry, 86, 90,
                                  "Registry", [](CBRegistryEntry*) {});
}

void CCorpusConfirm::_ConfirmFreePageList(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  constexpr char kLabel[] = "Free page list";
  Progress(info, 85, 86, 0, kLabel);
  CTransaction* main = corpus.GetMainTransaction();
  const uint32_t listPage = main->GetAddress(kVFreeListName);
  if (listPage) {
    if (InFile(info, listPage)) {
      info->pageMap[listPage] = kConfirmPageFreeList;
    } else {
      SetError(info, kDetailFreeList);
    }
  }
  unsigned char data[kPfFileDataSize];
  ViewOf(main)->GetFileData(data);
  uint32_t page = DecodeFixed32(data + 4);
  std::vector<bool> passed(info->pageCount, false);
  while (page != 0) {
    if (!InFile(info, page) || passed[page]) {
      SetError(info, kDetailFreeList);
      break;
    }
    passed[page] = true;
    info->pageMap[page] = kConfirmPageFreeList;
    CAPageLock lock;
    lock.Construct(main, page, 0);
    page = DecodeFixed32(lock.Address() + 8);
  }
  Progress(info, 85, 86, 1, kLabel);
}

void CCorpusConfirm::_ConfirmPages(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  constexpr char kLabel[] = "Pages";
  constexpr int kFrom = 90, kTo = 100;
  Progress(info, kFrom, kTo, 0, kLabel);
  CTransaction* main = corpus.GetMainTransaction();
  CPageFileView* view = ViewOf(main);
  unsigned char trans[kPfTransDataSize];
  view->getTransData(trans);
  for (unsigned i = 0; i < kPfStreamEntries; ++i) {
    const unsigned char* entry = trans + kPfStreamTableInTransData + i * kPfStreamEntrySize;
    const uint16_t name = DecodeFixed16(entry + kPfStreamName);
    if (name == 0) continue;
    const VHANDLE handle{DecodeFixed32(entry + kPfStreamPage), DecodeFixed16(entry + kPfStreamSlot),
                         0};
    VSTREAM_PARTITION partition = kPartTumblerSet;
    uint16_t required = 0;
    if (name == 1) {
      partition = kPartCompression;
    } else if (name == 2) {
      partition = kPartUnknown;
      required = 1;
    } else if (name == 3) {
      // A shadow that holds no records of its own has no universe of its
      // own either: its records are its parent's.
      required = main->GetParent() ? 0 : 1;
    } else if (name == 11) {
      partition = kPartFastResource;
    }
    _TestVRTLBlock(handle, main, info, required, partition);
  }

  CDirectPages pages(view);
  for (uint32_t p = kFirstDataPage; p < info->pageCount; ++p) {
    if (p % 128 == 0) Progress(info, kFrom, kTo, double(p) / info->pageCount, kLabel);
    const uint8_t byte = info->pageMap[p];
    const unsigned kind = byte >> 4;
    if ((byte & kConfirmClassMask) == kConfirmPageTree) {
      PAGEHANDLE handle;
      pages.Get(p, &handle);
      CBPPage page(handle.pAddress, p);
      const unsigned free = page.Free();
      const unsigned count = page.Count();
      pages.Release(&handle);
      info->treeFreeBytes[kind] += free;
      if (byte & kConfirmLeafBit) {
        const unsigned used = free + 8 + 2 * (count + 1);
        info->treeEntryBytes[kind] += used < kBPPageSize ? kBPPageSize - used : 0;
      }
    } else if ((byte & kConfirmClassMask) == kConfirmPageStream) {
      PAGEHANDLE handle;
      pages.Get(p, &handle);
      CVPage page(handle.pAddress, p);
      // Only pages whose blocks were read are marked, but the file may have
      // changed under a copy in the page cache: the layout is checked again.
      const unsigned free = StreamLayoutFits(page) ? page.FreeSpace() : 0;
      pages.Release(&handle);
      info->streamFreeBytes[kind] += free;
    }
  }
  Progress(info, kFrom, kTo, 1, kLabel);
}

void CCorpusConfirm::_ConfirmReport(ConfirmInfo* info) {
  CCorpus& corpus = GetCorpus();
  if (!info->callback) return;
  char line[160];
  auto send = [&](const char* text) { Progress(info, -1, -1, 0, text); };
  auto sendf = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    send(line);
  };
  const std::string equals(52, '='), dashes(52, '-');

  uint32_t treePages = 0, nodes = 0, leaves = 0, streamPages = 0, freePages = 0, unknown = 0;
  uint32_t treeByKind[16] = {}, streamByPartition[16] = {};
  const bool replica = corpus.GetMainTransaction()->IsReplica();
  for (uint32_t p = kFirstDataPage; p < info->pageCount; ++p) {
    const uint8_t byte = info->pageMap[p];
    switch (byte & kConfirmClassMask) {
      case kConfirmPageTree:
        ++treePages;
        ++treeByKind[byte >> 4];
        if (byte & kConfirmLeafBit) {
          ++leaves;
        } else {
          ++nodes;
        }
        break;
      case kConfirmPageStream:
        ++streamPages;
        ++streamByPartition[byte >> 4];
        break;
      case kConfirmPageFreeList:
        ++freePages;
        break;
      default:
        ++unknown;
        if (!replica) send("Unknown page");
        break;
    }
  }

  send("Page Information");
  send(equals.c_str());
  sendf("Total Number of pages: %lu", static_cast<unsigned long>(info->pageCount));
  send("");
  sendf("Btree pages: %lu", static_cast<unsigned long>(treePages));
  send(dashes.c_str());
  sendf("Node pages: %lu", static_cast<unsigned long>(nodes));
  sendf("Leaf pages: %lu", static_cast<unsigned long>(leaves));
  send("");
  for (unsigned k = 0; k < 16; ++k) {
    if (treeByKind[k]) {
      sendf("Btree %-14s: %lu", ConfirmTreeTypeName(k), static_cast<unsigned long>(treeByKind[k]));
    }
  }
  send("");
  sendf("VRTL pages: %lu", static_cast<unsigned long>(streamPages));
  send(dashes.c_str());
  for (unsigned k = 0; k < 16; ++k) {
    if (streamByPartition[k]) {
      sendf("VRTL %-15s: %lu", ConfirmStreamTypeName(k),
            static_cast<unsigned long>(streamByPartition[k]));
    }
  }
  send("");
  sendf("Free pages: %lu", static_cast<unsigned long>(freePages));
  send(dashes.c_str());
  sendf("Unknown pages: %lu", static_cast<unsigned long>(unknown));
  send(dashes.c_str());
  send("");

  send("Item Info     | Number | Pages |Avg.Size| Overhead |   Free   |Avg.Cost");
  send("==============|========|=======|========|==========|==========|========");
  constexpr char kRow[] = "%-14s|%8lu|%7lu|%8.2f|%10lu|%10lu|%8.2f";
  auto row = [&](const char* name, uint32_t n, uint32_t pages, uint32_t data, uint32_t free) {
    const uint64_t bytes = uint64_t{pages} * kPfPageSize;
    const uint64_t used = uint64_t{free} + data;
    sendf(kRow, name, static_cast<unsigned long>(n), static_cast<unsigned long>(pages),
          double(data) / n, static_cast<unsigned long>(bytes > used ? bytes - used : 0),
          static_cast<unsigned long>(free), double(bytes) / n);
  };
  for (unsigned k = 0; k < 16; ++k) {
    if (info->itemCounts[k]) {
      row(ConfirmTreeTypeName(k), info->itemCounts[k], treeByKind[k], info->treeEntryBytes[k],
          info->treeFreeBytes[k]);
    }
  }
  send("--------------|--------|-------|--------|----------|----------|--------");
  for (unsigned k = 0; k < 16; ++k) {
    if (info->streamCounts[k]) {
      row(ConfirmStreamTypeName(k), info->streamCounts[k], streamByPartition[k],
          info->streamDataBytes[k], info->streamFreeBytes[k]);
    }
  }
  send("");
  if (info->compress) {
    const uint32_t stored = info->streamDataBytes[kPartRecordText];
    const uint32_t plain = info->uncompressedTextBytes;
    send(dashes.c_str());
    sendf("Text Compression: %lu / %lu = %4.2f", static_cast<unsigned long>(stored),
          static_cast<unsigned long>(plain), plain ? double(stored) / plain : 0.0);
    send("");
  }
}
