// Test and fuzzing helpers: every item kind made on the stack by number, so
// that a stored form can be read into an item of any kind without a corpus.
// Not linked into the libraries.
#pragma once

#include <cstdint>

#include "server4/objects/itemkinds.h"
#include "server4/objects/lockitems.h"

namespace itemforms {

// Fills the library-wide descriptor table as the library start does.
inline void InstallDescriptors() {
  static const ContextCallback inits[kItemKinds] = {
      &CBRecord::_DescriptorInit,        &CBResource::_DescriptorInit,
      &CBField::_DescriptorInit,         &CBLevel::_DescriptorInit,
      &CBHeading::_DescriptorInit,       &CBDoubleTerm::_DescriptorInit,
      &CBLongTerm::_DescriptorInit,      &CBUserTerm::_DescriptorInit,
      &CBTextTerm::_DescriptorInit,      &CBCachedHeading::_DescriptorInit,
      &CBContainer::_DescriptorInit,     &CBOldRecord::_DescriptorInit,
      &CBShadowRecordPosition::_DescriptorInit, &CBUnindexRecord::_DescriptorInit,
      &CBRegistryEntry::_DescriptorInit, &CBLockField::_DescriptorInit,
      &CBLockFieldName::_DescriptorInit, &CBLockLevel::_DescriptorInit,
      &CBLockLevelName::_DescriptorInit, &CBLockResource::_DescriptorInit,
      &CBLockResourceName::_DescriptorInit, &CBLockRecord::_DescriptorInit,
      &CBLockMisc::_DescriptorInit,
  };
  for (ContextCallback init : inits) init(nullptr);
}

// Calls `f(item)` with a fresh item of `kind` (0 to 22) on the stack.
template <typename F>
void WithItem(uint16_t kind, F&& f) {
  switch (kind) {
#define ARBOR_KIND_CASE(n, X) \
  case n: {                   \
    X item;                   \
    f(item);                  \
    return;                   \
  }
    ARBOR_KIND_CASE(0, CBRecord)
    ARBOR_KIND_CASE(1, CBResource)
    ARBOR_KIND_CASE(2, CBField)
    ARBOR_KIND_CASE(3, CBLevel)
    ARBOR_KIND_CASE(4, CBHeading)
    ARBOR_KIND_CASE(5, CBDoubleTerm)
    ARBOR_KIND_CASE(6, CBLongTerm)
    ARBOR_KIND_CASE(7, CBUserTerm)
    ARBOR_KIND_CASE(8, CBTextTerm)
    ARBOR_KIND_CASE(9, CBCachedHeading)
    ARBOR_KIND_CASE(10, CBContainer)
    ARBOR_KIND_CASE(11, CBOldRecord)
    ARBOR_KIND_CASE(12, CBShadowRecordPosition)
    ARBOR_KIND_CASE(13, CBUnindexRecord)
    ARBOR_KIND_CASE(14, CBRegistryEntry)
    ARBOR_KIND_CASE(15, CBLockField)
    ARBOR_KIND_CASE(16, CBLockFieldName)
    ARBOR_KIND_CASE(17, CBLockLevel)
    ARBOR_KIND_CASE(18, CBLockLevelName)
    ARBOR_KIND_CASE(19, CBLockResource)
    ARBOR_KIND_CASE(20, CBLockResourceName)
    ARBOR_KIND_CASE(21, CBLockRecord)
    ARBOR_KIND_CASE(22, CBLockMisc)
#undef ARBOR_KIND_CASE
    default:
      return;
  }
}

}  // namespace itemforms
