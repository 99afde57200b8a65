#include "server3/service/hitmap.h"

#include <gtest/gtest.h>

#include "server3/service/aifconvert_testutil.h"

namespace {}  // namespace
