// What a call raises, for tests: the CException itself, to check its code,
// message place and text, or a default one (code 0, place 0) when the call
// raised nothing. Test code only.
#pragma once

#include <gtest/gtest.h>

#include "shared/exception.h"

namespace arbortest {

template <typename F>
CException Raised(F&& f) {
  try {
    f();
  } catch (const CException& e) {
    return e;
  }
  return CException();
}

// The message place of the error `f` raised, checked to be of code 1 (the
// engine's own errors), or 0 when it raised nothing: a table of cases
// compares it with the place each case expects.
template <typename F>
int RaisedAt(F&& f) {
  const CException e = Raised(f);
  if (e.GetType() != 0) {
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
  }
  return e.GetPosition();
}

}  // namespace arbortest
