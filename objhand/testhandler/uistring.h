// The text of a UI string as the English UI library beside the tests holds
// it, for comparing with the error texts the handlers give. Test code only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module.h"
#include "platform/resources.h"
#include "platform/testing/bindir.h"

namespace objtest {

inline std::string UiString(uint32_t id) {
  plat::ModuleHandle ui = plat::LoadModule((arbortest::BinDir() + "/ObjENU4s.so").c_str());
  char text[256] = {};
  plat::LoadString(ui, id, text, sizeof text);
  plat::FreeModule(ui);
  return text;
}

}  // namespace objtest
