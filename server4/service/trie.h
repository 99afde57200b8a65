// CTrie: counts the byte strings of buffers made of anything but letters
// and spaces, in one pool of 32-bit cells addressed by 16-bit indices, so
// that the most frequent of them can be taken for a text-compression
// table.
//
// Cells 0 to 511 are the 256 root nodes, one per byte value b at index
// 2b: cell 2b holds the first child's index in bits 8 to 31, cell 2b + 1
// the count. Every other node takes five cells at its index n: n the byte
// (bits 0 to 7) and the first child (bits 8 to 31), n + 1 the count, n + 2
// the next sibling (0 ends the list), n + 3 the parent, n + 4 the vine: the
// node of the same string without its first byte (for a child of a root
// node, the root node of its own byte). A node's string is the bytes on
// the path from its root node to it. Nodes are never freed.
#pragma once

#include <cstdint>
#include <memory>

class CTrie {
 public:
  // Cells of the root nodes, and of every other node.
  static constexpr unsigned kRootCells = 512;
  static constexpr unsigned kNodeCells = 5;
  // The pool counts as full when this many cells or fewer are free.
  static constexpr unsigned kMargin = 5;
  // The largest pool 16-bit indices address (0xffff stands for no node).
  static constexpr unsigned kMaxCells = 0xffff;
  // Strings are cut at this many bytes.
  static constexpr unsigned kMaxDepth = 20;

  CTrie() = default;
  CTrie(const CTrie&) = delete;
  CTrie& operator=(const CTrie&) = delete;

  // A pool of bytes / 4 cells (0: the largest, kMaxCells; more than that is
  // cut to it), its root nodes cleared. A pool that cannot hold the root
  // nodes and more than the margin: code 1, message 4185; no memory: code
  // 1, message 101. `value` is kept and not used.
  void Construct(unsigned bytes, int value);
  // Counts the strings of `n` bytes. 1 when the pool is full (what was
  // counted stays), else 0.
  int AddBuffer(const unsigned char* bytes, int n);
  // Fills the end of the `size`-byte area with the most frequent strings of
  // 4 bytes or more, the first taken last, with no separator; the bytes in
  // front stay as they were. Counts decay as strings are taken.
  void GetCommon(unsigned char* area, int size);

  // For tests and the table builder: the count of the node of a string
  // (0 when the trie has no such node), cells in use, the capacity.
  uint32_t CountOf(const unsigned char* bytes, int n) const;
  unsigned Used() const { return m_next; }
  // Whether every link of every node made names a node made (parent, first
  // child, sibling, vine) and each vine ends in the node's own byte.
  bool CheckLinks() const;
  unsigned Capacity() const { return m_capacity; }

 private:
  static constexpr uint16_t kNone = 0xffff;

  static bool IsRoot(unsigned node) { return node < kRootCells; }
  uint32_t& Count(unsigned node) { return m_cells[node + 1]; }
  uint32_t FirstChild(unsigned node) const { return m_cells[node] >> 8; }
  void SetFirstChild(unsigned node, uint32_t child) {
    m_cells[node] = (m_cells[node] & 0xff) | (child << 8);
  }
  uint8_t Byte(unsigned node) const {
    return IsRoot(node) ? static_cast<uint8_t>(node / 2) : static_cast<uint8_t>(m_cells[node]);
  }

  // The child `c` of `node`; with no node, the root node of `c`. kNone
  // when there is none.
  unsigned _FindLetter(unsigned node, unsigned char c) const;
  // Adds 1 to the count of the node and of each node down its vines to a
  // root node.
  void _IncrementVine(unsigned node);
  // Decays the node's string: its vine's first, then the counts from the
  // node up to its root node.
  void _SubtractVine(unsigned node);
  // The most frequent string of at most `maxLength` bytes: its length, its
  // last node through `node`.
  int _GetLongestPath(unsigned* node, int maxLength) const;
  // Writes the `length` bytes of the node's string to `buffer` and decays
  // it.
  void _GetString(unsigned char* buffer, unsigned node, int length);

  std::unique_ptr<uint32_t[]> m_cells;
  uint16_t m_current = kNone;
  uint16_t m_depth = 0;
  uint16_t m_next = 0;
  uint16_t m_capacity = 0;
  int m_value = 0;
};
