// Resources of a loaded module: numbered strings and numbered raw data that
// the module carries in its exported resource table (see resource_table.h).
// Stateless; any thread. Returned pointers live as long as the module stays
// loaded. A module without the table has no resources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module.h"

namespace plat {

// Copies string id of module into buffer, cut to size-1 characters and
// terminated; returns the number of characters copied, with errno 0. -1 when
// the module has no such string: the buffer is then emptied (size > 0) and
// errno is ENOENT (EINVAL for a null module or a null buffer with size > 0).
int32_t LoadString(ModuleHandle module, uint32_t id, char* buffer, size_t size);

// Raw data item id of module and its size in bytes (size may be null); null,
// with *size 0, when the module has none.
const void* FindResourceData(ModuleHandle module, uint32_t id, size_t* size);

// Typed item id of the type (ResourceType, resource_table.h) and its size;
// null, with *size 0, when the module has none. Items of type 10 are the
// raw data items.
const void* FindTypedResource(ModuleHandle module, uint32_t type, uint32_t id, size_t* size);

}  // namespace plat
