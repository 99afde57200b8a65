// Message and place numbers of the index builder. Plain constants; tests
// compare raised exceptions against them. The general messages (memory,
// files) are the foundation's (shared/errors.h).
#pragma once

#include <cstdint>

#include "shared/errors.h"

// The fast heap, the set array, index items, hash and sort tree (places
// 32300-32349).

// Index temporary files (places 32350-32399).

// The index session (places 32400-32449).

// Building the index sets (places 32450-32499).
