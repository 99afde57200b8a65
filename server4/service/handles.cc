#include "server4/service/handles.h"

#include <cstdint>
#include <new>
#include <vector>

#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

namespace {

// An open-addressing table of handles (null is an empty slot: a null
// handle is never registered), probed linearly from a multiplicative hash
// of the pointer and kept at most half full; removal shifts the entries of
// the probe run back, so no marks of removed entries build up. A handle
// registered for each record and page opened takes no allocation of its
// own.
class LiveHandles {
 public:
  // False when the table cannot grow.
  bool Put(const void* handle, HandleKind kind) {
    Slot* slot = Lookup(handle);
    if (slot) {
      slot->kind = kind;
      return true;
    }
    if ((m_used + 1) * 2 > m_slots.size() && !Grow()) return false;
    Insert(handle, kind);
    return true;
  }
  void Erase(const void* handle) {
    Slot* slot = Lookup(handle);
    if (!slot) return;
    const size_t mask = m_slots.size() - 1;
    size_t hole = static_cast<size_t>(slot - m_slots.data());
    for (size_t next = (hole + 1) & mask; m_slots[next].handle; next = (next + 1) & mask) {
      // An entry whose home is not cyclically within (hole, next] moves
      // back into the hole, so that its probe run stays unbroken.
      const size_t home = Home(m_slots[next].handle);
      const bool between =
          hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (!between) {
        m_slots[hole] = m_slots[next];
        hole = next;
      }
    }
    m_slots[hole] = Slot{};
    --m_used;
  }
  const HandleKind* Find(const void* handle) {
    const Slot* slot = Lookup(handle);
    return slot ? &slot->kind : nullptr;
  }

 private:
  struct Slot {
    const void* handle = nullptr;
    HandleKind kind{};
  };
  size_t Home(const void* handle) const {
    const uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    return static_cast<size_t>((x * 0x9E3779B97F4A7C15ull) >> 32) & (m_slots.size() - 1);
  }
  Slot* Lookup(const void* handle) {
    if (m_slots.empty() || handle == nullptr) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Home(handle); m_slots[i].handle; i = (i + 1) & mask) {
      if (m_slots[i].handle == handle) return &m_slots[i];
    }
    return nullptr;
  }
  void Insert(const void* handle, HandleKind kind) {
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(handle);
    while (m_slots[i].handle) i = (i + 1) & mask;
    m_slots[i] = Slot{handle, kind};
    ++m_used;
  }
  bool Grow() {
    std::vector<Slot> old;
    try {
      old.swap(m_slots);
      m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    } catch (const std::bad_alloc&) {
      m_slots.swap(old);
      return false;
    }
    m_used = 0;
    for (const Slot& slot : old) {
      if (slot.handle) Insert(slot.handle, slot.kind);
    }
    return true;
  }

  std::vector<Slot> m_slots;
  size_t m_used = 0;
};

LiveHandles& Table() {
  static LiveHandles table;
  return table;
}

}  // namespace

bool CHandleTable::Register(const void* handle, HandleKind kind) {
  if (handle == nullptr) return false;
  return Table().Put(handle, kind);
}

void CHandleTable::Unregister(const void* handle) { Table().Erase(handle); }

bool CHandleTable::IsLive(const void* handle, HandleKind kind) {
  const HandleKind* live = Table().Find(handle);
  return live != nullptr && *live == kind;
}

void CHandleTable::Check(const void* handle, HandleKind kind) {
  if (!IsLive(handle, kind)) CException::Throw(1, false, kPlaceHandleCheck, kMsgInvalidHandle);
}
