// Message and place numbers of the server's entry points. The entry points
// raise the lower layers' messages through them; what they answer on their
// own is named here. Plain constants; tests compare results against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgNoAsyncQueries = 105,  // asynchronous queries are not available here
};
