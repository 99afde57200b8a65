// The compiled forms of the window system's resources (dialog templates,
// menus, accelerator tables, cursors, the version block), as arbor_rcgen
// writes them and doc/ui-resources.md describes them. The decoders take
// bytes from a library and check every count and length against the
// bytes there are: damaged bytes give false, never a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arborwin.h"

namespace gdi {

struct DialogControl {
  uint32_t style = 0, exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  int32_t id = 0;
  std::string className, text;
};

struct DialogTemplate {
  uint32_t style = 0, exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::vector<DialogControl> controls;
};
bool ParseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplate* out);

struct MenuTemplateItem {
  uint16_t flags = 0, id = 0;
  std::string text;
  std::vector<MenuTemplateItem> items;  // a popup's
};
// Menus nest at most 16 deep.
bool ParseMenuTemplate(const uint8_t* bytes, size_t size, std::vector<MenuTemplateItem>* out);

bool ParseAccelerators(const uint8_t* bytes, size_t size, std::vector<ACCEL>* out);

// A cursor's hot spot and the offset of its picture (a packed DIB; equal
// to size when there is none).
bool ParseCursor(const uint8_t* bytes, size_t size, int* hotX, int* hotY, size_t* picture);

struct VersionBlock {
  VS_FIXEDFILEINFO fixed{};
  std::vector<std::pair<std::string, std::string>> values;
};
bool ParseVersionBlock(const uint8_t* bytes, size_t size, VersionBlock* out);

}  // namespace gdi
