// The records through which the dialogs' virtual list and combo boxes walk
// the names of a corpus: five navigation operations (find, first, last,
// next, previous) over one iterator of the corpus client library, each
// forwarding its two arguments (the name buffer and the id) unchanged.
#pragma once

#include <cstdint>

#include "abctrl.h"
#include "crpmgr.h"

namespace obj {

// The record is the control library's, so that its list and combo boxes
// walk it as the handler built it.
using VirtualListIterator = ::VIRTUALLISTITERATOR;
using VirtualListStep = ::VIRTUALLISTSTEP;

// Over the destinations of corpus, or over its objects of one class
// ("Named Popup", "Data", "Arbor Objects"); null when memory or the
// library call fails.
VirtualListIterator* CreateDestinationList(HCRPCORPUS corpus);
VirtualListIterator* CreateObjectList(HCRPCORPUS corpus, const char* objectClass);
// Destroys the library's iterator and frees the record; null is ignored.
void DestroyVirtualList(VirtualListIterator* list);

}  // namespace obj
