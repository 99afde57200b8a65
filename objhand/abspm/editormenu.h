// The spotmap editor's context menu (two sub-menus: over a selected zone,
// over anything else) and its keyboard accelerators.
#pragma once

#include <cstdint>

#include "arborgdi.h"

namespace obj {

// The title of the context menu's sub-menu of tools and link kinds.
inline constexpr uint16_t kUiNewZonesMenu = 20100;

// A menu whose sub-menu 0 is shown over a selected zone and 1 otherwise;
// null when it cannot be made. The caller destroys it.
HMENU MakeEditorMenu();
// The editor's accelerator table; the caller destroys it.
HACCEL MakeEditorAccelerators();

}  // namespace obj
