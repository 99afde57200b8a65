// System memory: whole blocks in multiples of 4096 bytes for the engine's
// heaps, and the free-memory figure from which cache limits are computed.
// Blocks belong to the process, not to a thread; every function may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A block of size rounded up to a multiple of 4096 (at least 4096), 16-byte
// aligned, zero-filled when zero is set; null when the system has no memory.
void* SysAlloc(size_t size, bool zero);

// Returns a block of SysAlloc/SysReAlloc; null is ignored.
void SysFree(void* block);

// The rounded size of a block; 0 for null.
size_t SysSize(const void* block);

// A block of the new size holding the first min(old size, new size) bytes of
// the old one, which is given back (the rest zero-filled when zero is set).
// Null, with the old block untouched, when the system has no memory. A null
// block gives a fresh one.
void* SysReAlloc(void* block, size_t size, bool zero);

// Bytes the system reports as available (MemAvailable, else free RAM), or the
// figure set for tests.
uint64_t SysFreeMemory();

// Makes SysFreeMemory report bytes, so that limits computed from it are
// deterministic in tests; 0 goes back to the system's figure.
void SetFreeMemoryOverride(uint64_t bytes);

// Bytes a library may use for its own heaps: three quarters of
// SysFreeMemory, at most 0xFFFFFFFF; or exactly the figure set for tests.
uint32_t SizeMemory();

// Makes SizeMemory report bytes, whatever the free memory; 0 goes back to
// the figure computed from SysFreeMemory.
void SetSizeMemoryOverride(uint32_t bytes);

}  // namespace plat
