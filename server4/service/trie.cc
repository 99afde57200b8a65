// The substring trie: counting, decay and the most frequent strings.
#include "server4/service/trie.h"

#include <cstring>
#include <new>

#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

namespace {

// Explicit ASCII ranges keep the result independent of the locale. Tabs, digits and bytes from
// 0x80 up do not end a string.
bool EndsString(unsigned char c) {
  return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void CTrie::Construct(unsigned bytes, int value) {
  // The division drops a remainder, so 3 bytes give 0 cells and are refused, whereas 0 bytes ask
  // for the largest pool. The smallest size accepted is 518 cells, or 2072 bytes.
  unsigned cells = bytes / 4;
  if (bytes == 0 || cells > kMaxCells) cells = kMaxCells;
  // Below this the pool is full before its first node.
  if (cells <= kRootCells + kMargin) {
    CException::Throw(1, false, kPlaceTrieTooSmall, kMsgTriePoolTooSmall, bytes,
                      static_cast<unsigned>((kRootCells + kMargin + 1) * 4));
  }
  m_cells.reset(new (std::nothrow) uint32_t[cells]);
  if (!m_cells) CException::Throw(1, false, kPlaceTrieMemory, kMsgOutOfMemory);
  // Only the root cells need clearing, because AddBuffer writes all five cells of a node when it
  // makes one.
  std::memset(m_cells.get(), 0, kRootCells * sizeof(uint32_t));
  m_capacity = static_cast<uint16_t>(cells);
  m_next = kRootCells;
  m_current = kNone;
  m_depth = 0;
  m_value = value;
}

unsigned CTrie::_FindLetter(unsigned node, unsigned char c) const {
  if (node == kNone) return 2u * c;
  // Index 0 can end the sibling list because it is a root node, and a root node is never anyone's
  // child.
  for (unsigned child = FirstChild(node); child != 0; child = m_cells[child + 2]) {
    if (Byte(child) == c) return child;
  }
  return kNone;
}

void CTrie::_IncrementVine(unsigned node) {
  for (;;) {
    ++Count(node);
    if (IsRoot(node)) return;
    node = m_cells[node + 4];
  }
}

// The current node and depth survive the call, so a string may continue from one buffer into the
// next. They are reset by a letter, a space or a string that cannot be extended.
int CTrie::AddBuffer(const unsigned char* bytes, int n) {
  if (!m_cells) return 1;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (EndsString(c)) {
      m_current = kNone;
      m_depth = 0;
      continue;
    }
    const unsigned found = _FindLetter(m_current, c);
    if (found != kNone) {
      _IncrementVine(found);
      // At depth 20 a matching byte still counts the 21-byte string, but the walk then moves to
      // that node's vine, which is 20 bytes long. Nodes of 21 bytes are therefore never extended.
      if (++m_depth <= kMaxDepth) {
        m_current = static_cast<uint16_t>(found);
      } else {
        m_depth = kMaxDepth;
        m_current = static_cast<uint16_t>(m_cells[found + 4]);
      }
      continue;
    }
    unsigned p = m_current;
    // A string must have been counted 3 times before it gets a child. In a new trie "12" counts
    // "1" once, finds no child for "2", counts "1" again and starts over; "2" itself is not
    // counted.
    if (Count(p) < 3) {
      _IncrementVine(p);
      m_current = kNone;
      m_depth = 0;
      continue;
    }
    // The string p + c is new, and so may be the strings of p's vines + c
    // down to the first that exists: one node each, every one's vine the
    // next. They are made only when all fit, so that no vine ever names a
    // node that was never made.
    unsigned chain = 0;
    unsigned existing = kNone;
    // With p at "12" and c being "3", where "23" is missing too, the loop counts two nodes, "123"
    // and "23", and ends at the root node of "3".
    for (unsigned q = p;; q = m_cells[q + 4]) {
      ++chain;
      if (IsRoot(q)) {
        existing = 2u * c;
        break;
      }
      existing = _FindLetter(m_cells[q + 4], c);
      if (existing != kNone) break;
    }
    // Two new nodes need 10 cells, and 10 free still count as full; 11 suffice. Returning here has
    // changed no count or link.
    if (static_cast<unsigned>(m_capacity - m_next) <= chain * kNodeCells) return 1;
    for (unsigned made = 0; made < chain; ++made) {
      const unsigned node = m_next;
      m_next = static_cast<uint16_t>(m_next + kNodeCells);
      const bool last = made + 1 == chain;
      m_cells[node] = c;
      m_cells[node + 1] = 1;
      m_cells[node + 2] = FirstChild(p);
      m_cells[node + 3] = p;
      // Names the node the next turn will make, which is why the room for the whole chain was
      // checked beforehand.
      m_cells[node + 4] = last ? existing : m_next;
      SetFirstChild(p, node);
      if (!last) p = m_cells[p + 4];
    }
    // The new nodes start at 1, so adding to the existing suffixes counts every suffix of the new
    // string once.
    _IncrementVine(existing);
    m_current = kNone;
    m_depth = 0;
  }
  return 0;
}

void CTrie::_SubtractVine(unsigned node) {
  // The vines first, from the shortest string up; each vine is one byte
  // shorter, so the chain ends at a root node within the depth limit + 1.
  unsigned chain[kMaxDepth + 2];
  unsigned n = 0;
  for (unsigned v = node; n < kMaxDepth + 2; v = m_cells[v + 4]) {
    chain[n++] = v;
    if (IsRoot(v)) break;
  }
  while (n-- > 0) {
    for (unsigned a = chain[n];; a = m_cells[a + 3]) {
      uint64_t children = 0;
      for (unsigned child = FirstChild(a); child != 0; child = m_cells[child + 2]) {
        children += Count(child);
      }
      // The product is 64 bits wide, so a large count cannot overflow. The result is capped by the
      // children's sum: 44 decays to 40, but to 30 if the children total 30, and a node without
      // children drops to 0.
      const uint64_t decayed = Count(a) * 10ull / 11;  // count / 1.1, truncated
      Count(a) = static_cast<uint32_t>(decayed < children ? decayed : children);
      if (IsRoot(a)) break;
    }
  }
}

// Greedy: takes the root node with the highest count, then the highest child at each step, until
// there is no child or the length is reached. On a tie the lower byte wins among root nodes and
// the most recently made node among children.
int CTrie::_GetLongestPath(unsigned* node, int maxLength) const {
  unsigned best = 0;
  for (unsigned root = 2; root < kRootCells; root += 2) {
    if (m_cells[root + 1] > m_cells[best + 1]) best = root;
  }
  int length = 1;
  while (length < maxLength && FirstChild(best) != 0) {
    unsigned next = FirstChild(best);
    for (unsigned child = m_cells[next + 2]; child != 0; child = m_cells[child + 2]) {
      if (m_cells[child + 1] > m_cells[next + 1]) next = child;
    }
    best = next;
    ++length;
  }
  *node = best;
  return length;
}

void CTrie::_GetString(unsigned char* buffer, unsigned node, int length) {
  unsigned a = node;
  // Parents lead from the last byte to the first, so the buffer is filled backwards; length must
  // match the node's depth.
  for (int i = length - 1; i >= 0; --i) {
    buffer[i] = Byte(a);
    if (IsRoot(a)) break;
    a = m_cells[a + 3];
  }
  _SubtractVine(node);
}

void CTrie::GetCommon(unsigned char* area, int size) {
  if (!m_cells || size <= 0) return;
  constexpr int kLongest = 50;
  unsigned char scratch[kLongest];
  int free = size;
  for (int i = 0; i < size; ++i) {
    unsigned node;
    const int length = _GetLongestPath(&node, kLongest);
    if (length >= 4) {
      if (length > free) return;
      _GetString(area + free - length, node, length);
      free -= length;
    } else {
      // Strings too short to keep are still taken into scratch, because the decay this brings lets
      // other strings come up in later turns. With 20 bytes, a first string of five lands at
      // offset 15 and a next one of four at 11.
      _GetString(scratch, node, length);
    }
  }
}

uint32_t CTrie::CountOf(const unsigned char* bytes, int n) const {
  if (!m_cells || n <= 0) return 0;
  unsigned node = kNone;
  for (int i = 0; i < n; ++i) {
    node = _FindLetter(node, bytes[i]);
    if (node == kNone) return 0;
  }
  return m_cells[node + 1];
}

bool CTrie::CheckLinks() const {
  if (!m_cells) return true;
  auto made = [&](uint32_t node) {
    // A root index must be even; any other must be 512 plus a multiple of 5 and below m_next, so
    // 517 can be a node and 518 cannot.
    return IsRoot(node) ? node % 2 == 0
                        : node < m_next && (node - kRootCells) % kNodeCells == 0;
  };
  for (unsigned root = 0; root < kRootCells; root += 2) {
    const uint32_t child = FirstChild(root);
    if (child != 0 && (IsRoot(child) || !made(child))) return false;
  }
  for (unsigned node = kRootCells; node + kNodeCells <= m_next; node += kNodeCells) {
    const uint32_t child = FirstChild(node);
    const uint32_t sibling = m_cells[node + 2];
    const uint32_t parent = m_cells[node + 3];
    const uint32_t vine = m_cells[node + 4];
    if (child != 0 && (IsRoot(child) || !made(child))) return false;
    if (sibling != 0 && (IsRoot(sibling) || !made(sibling))) return false;
    if (!made(parent) || !made(vine) || Byte(vine) != Byte(node)) return false;
  }
  return true;
}
