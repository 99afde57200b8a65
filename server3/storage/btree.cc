#include "server3/storage/btree.h"

#include <algorithm>
#include <set>

#include "server3/storage/pagefile.h"
#include "server3/storage/records.h"
#include "server3/storage/storageerrors.h"

namespace v3 {
namespace {

constexpr size_t kPageBytes = 4096;

// Entry ranges from a table of 16-bit offsets each `stride` bytes apart:
// entry 0 ends at 4096 and each next one where the one before begins.
void Ranges(const uint8_t* page, uint32_t number, size_t table, size_t stride, size_t count,
            size_t tableEnd, TreePage& out) {
  size_t end = kPageBytes;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = Get16(page + table + i * stride);
    if (at < tableEnd || at > end) RaiseCorrupt(kPlaceTreeOffset, number);
    out.ranges.emplace_back(static_cast<uint16_t>(at), static_cast<uint16_t>(end));
    end = at;
  }
}

}  // namespace

TreePage ParseTreePage(const uint8_t* page, uint32_t number) {
  TreePage p;
  p.type = Get16(page + 6);
  const size_t count = Get16(page + kTreeCount);
  if (p.type == kPageLeaf) {
    const size_t tableEnd = kLeafOffsets + 2 * count;
    if (tableEnd > kPageBytes) RaiseCorrupt(kPlaceTreeCount, number);
    p.prev = Get32(page + kLeafPrev);
    p.next = Get32(page + kLeafNext);
    Ranges(page, number, kLeafOffsets, 2, count, tableEnd, p);
  } else if (p.type == kPageNode) {
    const size_t tableEnd = kNodeEntries + 6 * count;
    if (count == 0 || tableEnd > kPageBytes) RaiseCorrupt(kPlaceTreeCount, number);
    for (size_t i = 0; i < count; ++i) p.children.push_back(Get32(page + kNodeEntries + 6 * i));
    // The last entry's offset word carries no separator.
    Ranges(page, number, kNodeEntries + 4, 6, count - 1, tableEnd, p);
  } else {
    RaiseCorrupt(kPlaceTreeType, number);
  }
  return p;
}

TreeReader::TreeReader(Transaction& transaction) : m_transaction(transaction) {
  uint32_t count = 0;
  if (m_transaction.getAddress(kAddressPageCount, &count)) m_pageCount = count;
}

uint32_t TreeReader::Root(uint16_t name) {
  uint32_t root = 0;
  return m_transaction.getAddress(name, &root) ? root : 0;
}

TreePage TreeReader::Load(uint32_t page, std::vector<uint8_t>* image) {
  if (page == 0 || page >= m_pageCount) RaiseCorrupt(kPlaceTreeChild, page);
  PageHandle h;
  h.page = page;
  m_transaction.getPage(0, h);
  try {
    TreePage p = ParseTreePage(h.data, page);
    // A leaf of a tree always holds an item: the last one's deletion
    // deletes the leaf.
    if (p.type == kPageLeaf && p.ranges.empty()) RaiseCorrupt(kPlaceTreeCount, page);
    if (image) image->assign(h.data, h.data + kPageBytes);
    m_transaction.releasePage(h);
    return p;
  } catch (...) {
    m_transaction.releasePage(h);
    throw;
  }
}

void TreeReader::Collect(uint32_t page, unsigned depth, std::vector<uint32_t>& leaves,
                         std::vector<uint32_t>& path) {
  if (std::find(path.begin(), path.end(), page) != path.end()) RaiseCorrupt(kPlaceTreeCycle, page);
  const TreePage p = Load(page, nullptr);
  if (p.type == kPageLeaf) {
    leaves.push_back(page);
    return;
  }
  if (depth >= kTreeDepthMax) RaiseCorrupt(kPlaceTreeDeep, page);
  path.push_back(page);
  for (uint32_t child : p.children) Collect(child, depth + 1, leaves, path);
  path.pop_back();
}

void TreeReader::Walk(uint32_t root, const Visit& visit) {
  if (root == 0) return;
  std::vector<uint32_t> leaves, path;
  Collect(root, 0, leaves, path);
  // A page reached twice (two nodes sharing a child) is as corrupt as a cycle.
  if (std::set<uint32_t>(leaves.begin(), leaves.end()).size() != leaves.size())
    RaiseCorrupt(kPlaceTreeCycle, root);
  std::vector<uint8_t> image;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const TreePage p = Load(leaves[i], &image);
    const uint32_t prev = i ? leaves[i - 1] : 0;
    const uint32_t next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
    if (p.prev != prev || p.next != next) RaiseCorrupt(kPlaceTreeChain, leaves[i]);
    for (const auto& [begin, end] : p.ranges)
      if (!visit(image.data() + begin, static_cast<size_t>(end - begin))) return;
  }
}

std::optional<std::vector<uint8_t>> TreeReader::Find(uint32_t root, const Compare& compare) {
  if (root == 0) return std::nullopt;
  std::vector<uint32_t> path;
  std::vector<uint8_t> image;
  uint32_t page = root;
  for (;;) {
    if (std::find(path.begin(), path.end(), page) != path.end()) RaiseCorrupt(kPlaceTreeCycle, page);
    const TreePage p = Load(page, &image);
    if (p.type == kPageLeaf) {
      // The first item whose key is not below the searched one.
      size_t low = 0, high = p.ranges.size();
      while (low < high) {
        const size_t mid = (low + high) / 2;
        const auto& r = p.ranges[mid];
        if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) > 0)
          low = mid + 1;
        else
          high = mid;
      }
      if (low < p.ranges.size()) {
        const auto& r = p.ranges[low];
        if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) == 0)
          return std::vector<uint8_t>(image.begin() + r.first, image.begin() + r.second);
      }
      return std::nullopt;
    }
    if (path.size() >= kTreeDepthMax) RaiseCorrupt(kPlaceTreeDeep, page);
    path.push_back(page);
    // The number of separators not greater than the key: equal keys go right.
    size_t low = 0, high = p.ranges.size();
    while (low < high) {
      const size_t mid = (low + high) / 2;
      const auto& r = p.ranges[mid];
      if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) >= 0)
        low = mid + 1;
      else
        high = mid;
    }
    page = p.children[low];
  }
}

}  // namespace v3
