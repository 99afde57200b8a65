/*
 * Finds strings, raw data and typed items in the table a module exports; text is copied out, other
 * items are returned as pointers into the table. A lookup gets the checked table from TableOf and
 * then binary-searches a sorted array, so entries out of order could be missed. Callers cannot
 * tell a rejected table from an absent id.
 */
#include "platform/resources.h"

#include <cerrno>
#include <cstring>

#include "platform/resource_table.h"

namespace plat {
namespace {

// The module's own table, never one of a library it depends on.
const ResourceTable* TableOf(ModuleHandle module) {
  void* symbol = FindOwnSymbol(module, kResourceTableSymbol);
  if (!symbol) return nullptr;
  const auto* table = static_cast<const ResourceTable*>(symbol);
  if (table->magic != kResourceTableMagic || table->version < 1 ||
      table->version > kResourceTableVersion || (table->stringCount && !table->strings) ||
      (table->dataCount && !table->data))
    return nullptr;
  // Tested only from version 2 on, since a version 1 table ends before the item fields.
  if (table->version >= 2 && table->itemCount && !table->items) return nullptr;
  return table;
}

// Narrows to the first id not below the one sought. With ids 10, 20, 30 and id 20, high drops to
// 1, then low rises to 1, which matches.
template <typename Item>
const Item* FindById(const Item* items, uint32_t count, uint32_t id) {
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (items[mid].id < id)
      low = mid + 1;
    else
      high = mid;
  }
  return low < count && items[low].id == id ? &items[low] : nullptr;
}

}  // namespace

int32_t LoadString(ModuleHandle module, uint32_t id, char* buffer, size_t size) {
  if (!buffer && size > 0) {
    errno = EINVAL;
    return -1;
  }
  if (size > 0) buffer[0] = '\0';
  if (!module) {
    errno = EINVAL;
    return -1;
  }
  const ResourceTable* table = TableOf(module);
  const ResourceString* item = table ? FindById(table->strings, table->stringCount, id) : nullptr;
  if (!item || !item->text) {
    errno = ENOENT;
    return -1;
  }
  // Long text is cut to leave room for the zero: length 5 in size 4 copies 3 characters and
  // returns 3.
  size_t copied = 0;
  if (size > 0) {
    copied = item->length < size - 1 ? item->length : size - 1;
    memcpy(buffer, item->text, copied);
    buffer[copied] = '\0';
  }
  errno = 0;
  return static_cast<int32_t>(copied);
}

const void* FindResourceData(ModuleHandle module, uint32_t id, size_t* size) {
  if (size) *size = 0;
  const ResourceTable* table = TableOf(module);
  const ResourceData* item = table ? FindById(table->data, table->dataCount, id) : nullptr;
  if (!item || !item->bytes) return nullptr;
  if (size) *size = item->size;
  return item->bytes;
}

const void* FindTypedResource(ModuleHandle module, uint32_t type, uint32_t id, size_t* size) {
  if (type == 10) return FindResourceData(module, id, size);
  if (size) *size = 0;
  const ResourceTable* table = TableOf(module);
  if (!table || table->version < 2) return nullptr;
  // The same search ordered by type first, with id deciding only within equal types.
  uint32_t low = 0, high = table->itemCount;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const ResourceItem& item = table->items[mid];
    if (item.type < type || (item.type == type && item.id < id))
      low = mid + 1;
    else
      high = mid;
  }
  if (low >= table->itemCount) return nullptr;
  const ResourceItem& item = table->items[low];
  if (item.type != type || item.id != id || !item.bytes) return nullptr;
  if (size) *size = item.size;
  return item.bytes;
}

}  // namespace plat
