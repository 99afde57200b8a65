#include "server4/service/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Handles registered, some removed, some registered again under another
// kind: the table answers for each exactly what was last done to it,
// across the table's growth and the shifts its removals make. The handles
// are the addresses of neighbouring bytes, whose hashes crowd together.
TEST(HandleTable, AnswersWhatWasLastDoneToEachHandle) {
  static char bytes[5000];
  std::vector<int> state(sizeof bytes, 0);  // 0: not live, else the kind
  const auto kindOf = [](int i) { return static_cast<HandleKind>(1 + i % 6); };
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(CHandleTable::Register(&bytes[i], kindOf(i)));
    state[i] = 1 + i % 6;
  }
  for (int i = 0; i < 5000; i += 3) {
    CHandleTable::Unregister(&bytes[i]);
    state[i] = 0;
  }
  for (int i = 0; i < 5000; i += 7) {
    ASSERT_TRUE(CHandleTable::Register(&bytes[i], kindOf(i + 1)));
    state[i] = 1 + (i + 1) % 6;
  }
  CHandleTable::Unregister(&bytes[1]);  // twice: the second does nothing
  CHandleTable::Unregister(&bytes[1]);
  state[1] = 0;
  for (int i = 0; i < 5000; ++i) {
    for (int kind = 1; kind <= 6; ++kind) {
      ASSERT_EQ(CHandleTable::IsLive(&bytes[i], static_cast<HandleKind>(kind)), state[i] == kind)
          << i << " " << kind;
    }
  }
  EXPECT_FALSE(CHandleTable::Register(nullptr, HandleKind::kRecord));
  EXPECT_FALSE(CHandleTable::IsLive(nullptr, HandleKind::kRecord));
  for (int i = 0; i < 5000; ++i) CHandleTable::Unregister(&bytes[i]);
  for (int i = 0; i < 5000; ++i) ASSERT_FALSE(CHandleTable::IsLive(&bytes[i], kindOf(i)));
}

}  // namespace
