// What the binding's test handlers (bindhandler.cc) record; the host
// reaches it through TestBind_Calls.
#pragma once

#include <cstdint>
#include <string>

namespace bindtest {
struct Calls {
  int starts = 0;
  int stops = 0;
  int loads = 0;
  int16_t loadAnswer = 0;
  std::string name;
  std::string file;
};
}  // namespace bindtest
