// Index items, their hash and order, the item hash and the sort tree.
#include "server4/index/indexitems.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server4/index/fastheap.h"
#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles.h"
#include "shared/exception.h"

namespace {

// The part of an ID as its four stored bytes (low byte first) compare.
inline uint32_t ByteOrder(uint32_t part) { return __builtin_bswap32(part); }

// The parts are compared from part[0] up, each as its stored bytes, so numeric order does not
// hold: 256 is stored 00 01 00 00 and 1 is stored 01 00 00 00, which puts 256 before 1.
int CompareIDs(const tagCRPID& a, const tagCRPID& b) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t x = ByteOrder(a.part[i]);
    const uint32_t y = ByteOrder(b.part[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The lengths decide only when the shared prefix is equal, so "ab" against "abc" gives 2 - 3 = -1.
// Both lengths are 16-bit, so the difference cannot overflow an int.
int CompareBytes(const void* a, uint16_t aLength, const void* b, uint16_t bLength) {
  const int c = std::memcmp(a, b, std::min(aLength, bLength));
  if (c != 0) return c;
  return int{aLength} - int{bLength};
}

// The hash step for one byte of the value.
inline uint32_t HashByte(uint32_t h, uint8_t byte) {
  h = (h << 4) + byte;
  // The top four bits are folded into bits 4 to 7 and then cleared, so each step returns a value
  // below 2^28. With h = 0x0ABCDEF1 and byte 0x23 the sum is 0xABCDEF33, g is 0xA0000000, and the
  // result is 0x0BCDEF93.
  const uint32_t g = h & 0xF0000000u;
  h ^= g >> 24;
  return h & ~g;
}

uint32_t HashBytes(uint32_t h, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) h = HashByte(h, p[i]);
  return h;
}

uint32_t HashWord(uint32_t h, uint32_t word) {
  // Low byte first: 0x01020304 is fed in as 04, 03, 02, 01.
  for (int i = 0; i < 4; ++i) h = HashByte(h, static_cast<uint8_t>(word >> (8 * i)));
  return h;
}

// Being noreturn lets RecordPlace end its default case without a return value.
[[noreturn]] void UnknownKind(uint16_t type) {
  CException::Throw(1, false, kPlaceIndexItemType, kMsgIndexItemKind, unsigned{type});
}

}  // namespace

template <typename P>
VHANDLE SPredictPlace<P>::GetHandle() const {
  VHANDLE handle;
  std::memcpy(&handle, bytes, sizeof handle);
  return handle;
}

template <typename P>
void SPredictPlace<P>::SetHandle(const VHANDLE& handle) {
  // This overwrites the start of the predictor's own storage, so Predict() must not be used on
  // this place afterwards.
  std::memcpy(bytes, &handle, sizeof handle);
}

// The member bodies are defined in this source file, so the instantiations other files link
// against have to be made here, one for each predictor type the items use.
template struct SPredictPlace<CBoolSetPredict>;
template struct SPredictPlace<CFreqSetPredict>;
template struct SPredictPlace<CLocSetPredict>;

// --- CIndexItem

void CIndexItem::Construct(uint16_t type, const tagCRPID& id, uint32_t ordinal) {
  m_id = id;
  m_ulOrdinal = ordinal;
  SetType(type);  // ComputeHash reads the type
  ComputeHash();
}

void CIndexItem::ComputeHash() {
  const uint16_t type = GetType();
  // Only parts 0 and 3 enter the seed. Items whose IDs differ in parts 1 or 2 alone get the same
  // hash and are told apart by Compare.
  uint32_t h = (m_id.part[0] ^ m_id.part[3]) ^ 0xAAAA0000u;
  switch (type) {
    case kIndexTerm: {
      const auto* t = static_cast<const CIndexTerm*>(this);
      h = HashBytes(h, t->m_pKey, t->m_uKeyLength);
      break;
    }
    case kIndexLong:
      h = HashWord(h, static_cast<uint32_t>(static_cast<const CIndexLong*>(this)->m_lValue));
      break;
    case kIndexDouble: {
      uint64_t bits;
      std::memcpy(&bits, &static_cast<const CIndexDouble*>(this)->m_dValue, sizeof bits);
      h = HashWord(h, static_cast<uint32_t>(bits));
      h = HashWord(h, static_cast<uint32_t>(bits >> 32));
      break;
    }
    case kIndexUser: {
      const auto* u = static_cast<const CIndexUser*>(this);
      h = HashBytes(h, u->m_value, u->m_uLength);
      break;
    }
    // There is no value to add, so part 0 is mixed in a second time, now through the byte steps.
    default:  // fields and levels
      h = HashWord(h, m_id.part[0]);
      break;
  }
  // The type replaces the top three bits of the hash; a long (type 2) gets 0x40000000 there. The
  // mask matters for an empty key or user value, where no byte step has cleared the seed's high
  // bits.
  m_ulHash = (h & ~kTypeMask) | (static_cast<uint32_t>(type & 7) << kTypeShift);
}

int CIndexItem::Compare(CHashItem* a, CHashItem* b) {
  return Compare(static_cast<const CIndexItem*>(a), static_cast<const CIndexItem*>(b));
}

int CIndexItem::Compare(const CIndexItem* a, const CIndexItem* b) {
  const int ids = CompareIDs(a->m_id, b->m_id);
  if (ids != 0) return ids;
  const uint16_t type = a->GetType();
  // Past this line both items have the same type, which is what makes the downcasts of b below
  // valid.
  if (type != b->GetType()) return int{type} - int{b->GetType()};
  switch (type) {
    case kIndexTerm: {
      const auto* x = static_cast<const CIndexTerm*>(a);
      const auto* y = static_cast<const CIndexTerm*>(b);
      return CompareBytes(x->m_pKey, x->m_uKeyLength, y->m_pKey, y->m_uKeyLength);
    }
    case kIndexLong: {
      const int32_t x = static_cast<const CIndexLong*>(a)->m_lValue;
      const int32_t y = static_cast<const CIndexLong*>(b)->m_lValue;
      // Compared rather than subtracted, because the difference of two int32 values can overflow,
      // as with -2147483648 and 1.
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case kIndexDouble: {
      const double x = static_cast<const CIndexDouble*>(a)->m_dValue;
      const double y = static_cast<const CIndexDouble*>(b)->m_dValue;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case kIndexUser: {
      const auto* x = static_cast<const CIndexUser*>(a);
      const auto* y = static_cast<const CIndexUser*>(b);
      return CompareBytes(x->m_value, x->m_uLength, y->m_value, y->m_uLength);
    }
    default:
      return 0;
  }
}

// Compare looks at the ID before the type, while this puts the type first. A term of a high field
// therefore sorts before a long of a low one, and the term file receives all terms, then all
// longs, and so on.
int CIndexItem::SortCompare(const CIndexItem* a, const CIndexItem* b) {
  const int types = int{a->GetType()} - int{b->GetType()};
  return types != 0 ? types : Compare(a, b);
}

size_t CIndexItem::SizeOfKind(uint16_t type) {
  switch (type) {
    case kIndexTerm:
      return sizeof(CIndexTerm);
    case kIndexLong:
      return sizeof(CIndexLong);
    case kIndexDouble:
      return sizeof(CIndexDouble);
    case kIndexUser:
      return sizeof(CIndexUser);
    case kIndexField:
    case kIndexLevel:
      return sizeof(CIndexID);
    default:
      return 0;
  }
}

size_t CIndexItem::SizeOf(uint16_t type, int16_t depth) {
  const size_t kind = SizeOfKind(type);
  if (kind == 0) return 0;
  // A depth below 1 still gets room for one level. At depth 3 the item is followed by 12 bytes.
  return kind + sizeof(uint32_t) * static_cast<size_t>(std::max<int16_t>(depth, 1));
}

unsigned char* CIndexItem::RecordPlace() {
  return const_cast<unsigned char*>(static_cast<const CIndexItem*>(this)->RecordPlace());
}

// The record-set place lies at a different offset in each kind, so the type bits must be intact:
// once Write has cleared them, this throws.
const unsigned char* CIndexItem::RecordPlace() const {
  switch (GetType()) {
    case kIndexTerm:
      return static_cast<const CIndexTerm*>(this)->m_record.bytes;
    case kIndexLong:
      return static_cast<const CIndexLong*>(this)->m_record.bytes;
    case kIndexDouble:
      return static_cast<const CIndexDouble*>(this)->m_record.bytes;
    case kIndexUser:
      return static_cast<const CIndexUser*>(this)->m_record.bytes;
    case kIndexField:
    case kIndexLevel:
      return static_cast<const CIndexID*>(this)->m_record.bytes;
    default:
      UnknownKind(GetType());
  }
}

// Valid only between InitPredictors and SetRecordSet, which puts a handle into the same bytes.
CBoolSetPredict* CIndexItem::RecordPredict() {
  return std::launder(reinterpret_cast<CBoolSetPredict*>(RecordPlace()));
}

VHANDLE CIndexItem::GetRecordSet() const {
  VHANDLE handle;
  std::memcpy(&handle, RecordPlace(), sizeof handle);
  return handle;
}

void CIndexItem::SetRecordSet(const VHANDLE& handle) {
  std::memcpy(RecordPlace(), &handle, sizeof handle);
}

uint32_t* CIndexItem::RecordCount() {
  switch (GetType()) {
    case kIndexTerm:
      return &static_cast<CIndexTerm*>(this)->m_ulRecords;
    case kIndexLong:
      return &static_cast<CIndexLong*>(this)->m_ulRecords;
    case kIndexDouble:
      return &static_cast<CIndexDouble*>(this)->m_ulRecords;
    case kIndexUser:
      return &static_cast<CIndexUser*>(this)->m_ulRecords;
    default:
      return nullptr;
  }
}

uint32_t CIndexItem::GetRecordCount() const {
  const uint32_t* count = const_cast<CIndexItem*>(this)->RecordCount();
  return count ? *count : 0;
}

// The type must already be in the hash word, since RecordPlace and TumblerRoom both find their
// addresses from it. The record predictor is given the address just past the item, so a probe on
// the stack, which has no such room, must not come here.
void CIndexItem::InitPredictors() {
  if (GetType() == kIndexTerm) {
    auto* t = static_cast<CIndexTerm*>(this);
    new (t->m_offset.bytes) CLocSetPredict();
    new (t->m_freq.bytes) CFreqSetPredict();
  }
  new (RecordPlace()) CBoolSetPredict(TumblerRoom());
}

CIndexItem* CIndexItem::New(CFastHeap* heap, const CIndexItem& probe, int16_t depth,
                            uint32_t ordinal, const char* key) {
  const uint16_t type = probe.GetType();
  const size_t size = SizeOf(type, depth);
  // An unknown type is refused before anything is taken from the heap.
  if (size == 0) UnknownKind(type);
  void* place = heap->AllocAlign(size);
  CIndexItem* item;
  switch (type) {
    case kIndexTerm: {
      auto* t = new (place) CIndexTerm;
      t->Construct(static_cast<const CIndexTerm&>(probe), key, ordinal);
      // Returns at once because CIndexTerm::Construct has already done the shared steps at the end
      // of this function.
      return t;
    }
    case kIndexLong: {
      auto* l = new (place) CIndexLong;
      l->m_lValue = static_cast<const CIndexLong&>(probe).m_lValue;
      item = l;
      break;
    }
    case kIndexDouble: {
      auto* d = new (place) CIndexDouble;
      d->m_dValue = static_cast<const CIndexDouble&>(probe).m_dValue;
      item = d;
      break;
    }
    case kIndexUser: {
      auto* u = new (place) CIndexUser;
      const auto& p = static_cast<const CIndexUser&>(probe);
      u->m_uLength = p.m_uLength;
      // The length fits m_value because CIndexUser::Construct cut the probe's value to
      // kMaxUserLength.
      std::memcpy(u->m_value, p.m_value, p.m_uLength);
      item = u;
      break;
    }
    default:
      item = new (place) CIndexID;
      break;
  }
  // The hash is copied, not computed again, and brings the type with it. It has to be set before
  // InitPredictors, which reads the type.
  item->m_ulHash = probe.m_ulHash;
  item->m_id = probe.m_id;
  item->m_ulOrdinal = ordinal;
  item->InitPredictors();
  return item;
}

// --- The kinds

void CIndexTerm::Construct(const char* key, uint16_t length, const tagCRPID& field,
                           uint32_t ordinal) {
  // Only the pointer is kept, so the key's bytes must outlive the probe's use. The predictors are
  // left unconstructed, as in the other kinds' probe forms.
  m_pKey = key;
  m_uKeyLength = length;
  m_uFrequency = 0;
  m_ulRecords = 0;
  CIndexItem::Construct(kIndexTerm, field, ordinal);
}

void CIndexTerm::Construct(const CIndexTerm& probe, const char* key, uint32_t ordinal) {
  m_ulHash = probe.m_ulHash;
  m_id = probe.m_id;
  m_ulOrdinal = ordinal;
  m_pKey = key;
  m_uKeyLength = probe.m_uKeyLength;
  m_uFrequency = 0;
  m_ulRecords = 0;
  InitPredictors();
}

void CIndexLong::Construct(int32_t value, const tagCRPID& field, uint32_t ordinal) {
  m_lValue = value;
  m_ulRecords = 0;
  CIndexItem::Construct(kIndexLong, field, ordinal);
}

void CIndexDouble::Construct(double value, const tagCRPID& field, uint32_t ordinal) {
  m_dValue = value;
  m_ulRecords = 0;
  CIndexItem::Construct(kIndexDouble, field, ordinal);
}

void CIndexUser::Construct(const void* bytes, uint16_t length, const tagCRPID& field,
                           uint32_t ordinal) {
  // The cut comes before the hash is computed, so two values that agree in their first 512 bytes
  // and are both at least that long become the same item.
  m_uLength = std::min(length, kMaxUserLength);
  if (m_uLength) std::memcpy(m_value, bytes, m_uLength);
  m_ulRecords = 0;
  CIndexItem::Construct(kIndexUser, field, ordinal);
}

void CIndexID::Construct(const tagCRPID& id, uint16_t type, uint32_t ordinal) {
  if (type != kIndexField && type != kIndexLevel) UnknownKind(type);
  CIndexItem::Construct(type, id, ordinal);
}

// --- CIndexTree

CIndexTree::CIndexTree() { Construct(nullptr); }

void CIndexTree::Construct(CTermFile* file) {
  m_pTermFile = file;
  // The null node's links lead back to itself, so Add can look at the children of m_pX even after
  // stepping onto the null node.
  m_z.m_pPrev = m_z.m_pNext = &m_z;
  m_z.m_ulOrdinal = 0;
  m_head.m_pPrev = m_head.m_pNext = &m_z;
  m_head.m_ulOrdinal = 0;
  m_pX = m_pP = m_pG = m_pGG = &m_head;
  m_ulCount = 0;
}

CIndexItem* CIndexTree::Root() const { return Right(&m_head); }

void CIndexTree::SetRed(CIndexItem* node, bool red) {
  if (red) {
    // The mark shares the word with the ordinal, whose lower 31 bits stay as they are.
    node->m_ulOrdinal |= CIndexItem::kRedMark;
  } else {
    node->m_ulOrdinal &= ~CIndexItem::kRedMark;
  }
}

bool CIndexTree::GoesLeft(const CIndexItem* item, const CIndexItem* node) const {
  // The head holds no key, and every item counts as right of it, so the root is always its right
  // child. Equal items go right as well.
  return node != &m_head && CIndexItem::SortCompare(item, node) < 0;
}

// Lifts the grandchild on the item's path above the child and hangs it under node, keeping the
// in-order sequence. The path is found by comparing item again, not by looking at links, and the
// colours are left to _Split.
CIndexItem* CIndexTree::Rotate(CIndexItem* item, CIndexItem* node) {
  CIndexItem* child = GoesLeft(item, node) ? Left(node) : Right(node);
  CIndexItem* grandchild;
  if (GoesLeft(item, child)) {
    grandchild = Left(child);
    child->m_pPrev = grandchild->m_pNext;
    grandchild->m_pNext = child;
  } else {
    grandchild = Right(child);
    child->m_pNext = grandchild->m_pPrev;
    grandchild->m_pPrev = child;
  }
  if (GoesLeft(item, node)) {
    node->m_pPrev = grandchild;
  } else {
    node->m_pNext = grandchild;
  }
  return grandchild;
}

void CIndexTree::_Split(CIndexItem* item) {
  // A black node with two red children turns red and its children black, which leaves the number
  // of black nodes on each path unchanged. For a new leaf both children are the null node, so this
  // simply colours the leaf red.
  SetRed(m_pX, true);
  SetRed(Left(m_pX), false);
  SetRed(Right(m_pX), false);
  if (IsRed(m_pP)) {
    SetRed(m_pG, true);
    // When the path bends between grandparent and parent, a first rotation straightens it, so that
    // the next one can lift the middle node to the top.
    if (GoesLeft(item, m_pG) != GoesLeft(item, m_pP)) m_pP = Rotate(item, m_pG);
    // Adding 1, 2, 3 in order reaches this with 1 as grandparent and 2 as red parent: 2 is lifted
    // under the head, turns black, and has 1 and 3 as red children.
    m_pX = Rotate(item, m_pGG);
    SetRed(m_pX, false);
  }
  SetRed(Root(), false);
}

void CIndexTree::Add(CIndexItem* item) {
  m_pX = m_pP = m_pG = &m_head;
  while (m_pX != &m_z) {
    m_pGG = m_pG;
    m_pG = m_pP;
    m_pP = m_pX;
    m_pX = GoesLeft(item, m_pX) ? Left(m_pX) : Right(m_pX);
    // Splitting such nodes on the way down means the new leaf can be attached without climbing
    // back up to repair colours.
    if (IsRed(Left(m_pX)) && IsRed(Right(m_pX))) _Split(item);
  }
  // The links the item had in a hash chain are lost here, so a caller walking a chain must read
  // the next item first.
  item->m_pPrev = item->m_pNext = &m_z;
  m_pX = item;
  if (GoesLeft(item, m_pP)) {
    m_pP->m_pPrev = item;
  } else {
    m_pP->m_pNext = item;
  }
  _Split(item);
  SetRed(Root(), false);
  // The null node is always black, whatever the walk did to it.
  SetRed(&m_z, false);
  ++m_ulCount;
}

void CIndexTree::Write(CIndexItem* item) {
  CTermFile* file = m_pTermFile;
  switch (item->GetType()) {
    case kIndexTerm: {
      auto* t = static_cast<CIndexTerm*>(item);
      // The places are read as handles, so the sets of the pass must have been reserved before the
      // tree is written.
      const VHANDLE offsets = t->GetOffsetSet();
      file->WriteTerm(t->m_pKey, t->m_uKeyLength, t->m_id, t->m_ulRecords, t->GetRecordSet(),
                      t->GetFreqSet(), offsets == g_vhNull ? nullptr : &offsets);
      break;
    }
    case kIndexLong: {
      auto* l = static_cast<CIndexLong*>(item);
      file->WriteLong(l->m_lValue, l->m_id, l->m_ulRecords, l->GetRecordSet());
      break;
    }
    case kIndexDouble: {
      auto* d = static_cast<CIndexDouble*>(item);
      file->WriteDouble(d->m_dValue, d->m_id, d->m_ulRecords, d->GetRecordSet());
      break;
    }
    case kIndexUser: {
      auto* u = static_cast<CIndexUser*>(item);
      file->WriteUser(u->m_value, u->m_uLength, u->m_id, u->m_ulRecords, u->GetRecordSet());
      break;
    }
    case kIndexField:
      file->WriteField(item->m_id, item->GetRecordSet());
      break;
    case kIndexLevel:
      file->WriteLevel(item->m_id, item->GetRecordSet());
      break;
    default:
      UnknownKind(item->GetType());
  }
  // This must stay last: with the type bits gone GetType returns 0, and the item can no longer be
  // compared or have its record set looked up.
  item->m_ulHash &= ~CIndexItem::kTypeMask;
  SetRed(item, false);
}

namespace {

// In-order walk without a stack: each left subtree's last node points back
// to its successor through its right link while the subtree is walked, and
// the link is put back before moving on.
template <typename F>
void Threaded(CIndexItem* node, CIndexItem* z, F&& visit) {
  auto left = [](CIndexItem* n) { return static_cast<CIndexItem*>(n->m_pPrev); };
  auto right = [](CIndexItem* n) { return static_cast<CIndexItem*>(n->m_pNext); };
  CIndexItem* current = node;
  while (current != z) {
    // Nothing lies to the left, so the item is next in order. Its right link is then either a real
    // child or the temporary link back to its successor.
    if (left(current) == z) {
      CIndexItem* next = right(current);
      visit(current);
      current = next;
      continue;
    }
    // Finds the in-order predecessor, the rightmost node of the left subtree. Its right link tells
    // whether this is the first arrival at current (null node) or the return after the left side
    // is done (current itself). With root 2 over 1 and 3, node 1 points to 2 while it is visited,
    // and is reset before 2 is visited.
    CIndexItem* before = left(current);
    while (right(before) != z && right(before) != current) before = right(before);
    if (right(before) == z) {
      before->m_pNext = current;
      current = left(current);
    } else {
      before->m_pNext = z;
      CIndexItem* next = right(current);
      visit(current);
      current = next;
    }
  }
}

}  // namespace

void CIndexTree::Traverse(CIndexItem* node) {
  Threaded(node, &m_z, [this](CIndexItem* item) { Write(item); });
}

void CIndexTree::TraverseAll() {
  Traverse(Root());
  // Empties the tree but keeps its file; the items themselves stay in the heap.
  Construct(m_pTermFile);
}

void CIndexTree::TraverseAll(VisitProc visit, void* user) {
  Threaded(Root(), &m_z, [&](CIndexItem* item) {
    // The visitor sees the plain ordinal, without the red mark. Unlike Write, this leaves the type
    // bits in place.
    SetRed(item, false);
    visit(item, user);
  });
  Construct(m_pTermFile);
}

void CIndexTree::Walk(VisitProc visit, void* user) {
  // Colours are not touched, so a visitor that reads m_ulOrdinal may find the red mark in its top
  // bit.
  Threaded(Root(), &m_z, [&](CIndexItem* item) { visit(item, user); });
}

uint32_t CIndexTree::Depth() const {
  uint32_t deepest = 0;
  std::vector<std::pair<const CIndexItem*, uint32_t>> pending;
  // The root counts as depth 1, so an empty tree gives 0 and a root with two leaves gives 2.
  if (!IsNull(Root())) pending.emplace_back(Root(), 1);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (!IsNull(Left(node))) pending.emplace_back(Left(node), depth + 1);
    if (!IsNull(Right(node))) pending.emplace_back(Right(node), depth + 1);
  }
  return deepest;
}

namespace {

// The black height of the subtree, or -1 when it breaks a rule.
int BlackHeight(const CIndexItem* node, const CIndexItem* z) {
  if (node == z) return 1;
  auto red = [](const CIndexItem* n) { return (n->m_ulOrdinal & CIndexItem::kRedMark) != 0; };
  const auto* left = static_cast<const CIndexItem*>(node->m_pPrev);
  const auto* right = static_cast<const CIndexItem*>(node->m_pNext);
  if (red(node) && (red(left) || red(right))) return -1;
  const int l = BlackHeight(left, z);
  const int r = BlackHeight(right, z);
  // A failure on either side is caught: a negative left height directly, a negative right height
  // because it differs from the left one. A black root over two red leaves gets 1 from each and
  // returns 2.
  if (l < 0 || l != r) return -1;
  return l + (red(node) ? 0 : 1);
}

}  // namespace

// An empty tree passes, as the null node is black and has height 1.
bool CIndexTree::IsBalanced() const { return !IsRed(Root()) && BlackHeight(Root(), &m_z) > 0; }

// --- CIndexHash

CIndexHash::~CIndexHash() { Forget(); }

void CIndexHash::Construct(CFastHeap* heap, uint32_t buckets) {
  Forget();
  m_tree.Construct(nullptr);
  // Widened before multiplying, so the byte count is not computed in 32 bits.
  const size_t bytes = size_t{buckets} * sizeof(CHashItem*);
  void* table = heap->AllocLarge(bytes);
  CHash::Construct(table, bytes, &CIndexItem::Compare);
}

void CIndexHash::Grow(CFastHeap* heap) {
  const size_t bytes = size_t{BucketCount()} * 4 * sizeof(CHashItem*);
  // The new table is obtained before any item is detached, so a refusal leaves the hash fully
  // usable. From 16128 buckets the request is for 64512.
  void* table = bytes != 0 ? heap->TryAllocLarge(bytes) : nullptr;
  if (!table) return;
  // The items must be collected into one list while the old table is still known, that is, before
  // Forget.
  CHashItem* item = DetachList();
  Forget();
  CHash::Construct(table, bytes, &CIndexItem::Compare);
  while (item) {
    // Read before Add, which links the item into its new chain.
    CHashItem* next = static_cast<CHashItem*>(item->m_pNext);
    Add(item);
    item = next;
  }
}

void CIndexHash::Clear() {
  Forget();
  // The tree is reset too, so that none of its links lead into a heap about to be emptied.
  m_tree.Construct(nullptr);
}

void CIndexHash::FillTree() {
  const uint32_t count = BucketCount();
  for (uint32_t sweep = 0; sweep < 10; ++sweep) {
    // Each sweep takes every tenth bucket, and a bucket belongs to the sweep equal to its number
    // modulo 10, so each is emptied exactly once. With 25 buckets, sweep 0 takes 0, 10 and 20, and
    // sweep 5 takes 5 and 15.
    for (uint32_t bucket = sweep; bucket < count; bucket += 10) {
      CHashItem* item = Bucket(bucket);
      while (item) {
        // Read first, because the tree's Add overwrites this same link.
        CHashItem* next = static_cast<CHashItem*>(item->m_pNext);
        m_tree.Add(static_cast<CIndexItem*>(item));
        item = next;
      }
    }
  }
  // The buckets still point at items whose links now belong to the tree, so they are detached
  // before the hash can be used again.
  DetachAll();
}

void CIndexHash::Sort(CTermFile* file) {
  // The file has to be set before the tree is filled, since Construct also empties the tree.
  m_tree.Construct(file);
  FillTree();
  m_tree.TraverseAll();
}

void CIndexHash::Sort(CIndexTree::VisitProc visit, void* user) {
  m_tree.Construct(nullptr);
  FillTree();
  m_tree.TraverseAll(visit, user);
}
