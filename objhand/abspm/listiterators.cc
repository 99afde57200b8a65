// Iterator adapters of the virtual list and combo boxes.
#include "objhand/abspm/listiterators.h"

#include <new>

namespace obj {

namespace {

// Makes the records through which list controls step over a corpus iterator. Forward casts a
// control's two arguments to the types of one client library call, CreateList joins five such
// steps to the iterator its maker opens, and DestroyVirtualList ends iterator and record together.
// The caller owns the record and must detach it from a control before destroying it.
template <uint16_t (*Call)(HCRPITERATOR, char*, tagCRPID*)>
uint16_t Forward(VirtualListIterator* list, uintptr_t name, void* id) {
  return Call(list->iterator, reinterpret_cast<char*>(name), static_cast<tagCRPID*>(id));
}

template <typename Make>
VirtualListIterator* CreateList(Make make) {
  auto* list = new (std::nothrow)
      VirtualListIterator{Forward<CRP_FINDA>, Forward<CRP_FIRSTA>,    Forward<CRP_LASTA>,
                          Forward<CRP_NEXTA>, Forward<CRP_PREVIOUSA>, nullptr};
  if (list == nullptr) return nullptr;
  // A maker that answers 0 but leaves the iterator null counts as a failure too, since the steps
  // would pass that null on.
  if (make(&list->iterator) != 0 || list->iterator == nullptr) {
    delete list;
    return nullptr;
  }
  return list;
}

}  // namespace

VirtualListIterator* CreateDestinationList(HCRPCORPUS corpus) {
  return CreateList(
      [&](HCRPITERATOR* out) { return CRP_CREATEDESTINATIONITERATORA(corpus, "*", out); });
}

VirtualListIterator* CreateObjectList(HCRPCORPUS corpus, const char* objectClass) {
  return CreateList(
      [&](HCRPITERATOR* out) { return CRP_CREATEOBJECTITERATORA(corpus, objectClass, "*", out); });
}

void DestroyVirtualList(VirtualListIterator* list) {
  if (list == nullptr) return;
  CRP_DESTROYITERATOR(list->iterator);
  delete list;
}

}  // namespace obj
