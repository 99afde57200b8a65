// The decoders of compiled window system resources over arbitrary bytes.
// The first byte picks the kind (dialog template, menu, accelerators,
// cursor, version block); the rest is the item. A dialog template that
// decodes is also made into a modeless dialog with its controls and
// painted, and a menu into a menu, then both are destroyed again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arborwin.h"
#include "platform/gdi/uiformat.h"
#include "platform/gdi/user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* bytes = data + 1;
  size_t length = size - 1;
  switch (data[0] % 5) {
    case 0: {
      gdi::DialogTemplate t;
      if (!gdi::ParseDialogTemplate(bytes, length, &t)) break;
      // Only templates of a modest size are made into windows (each window
      // keeps a bitmap of its size).
      bool modest = t.controls.size() <= 64 && t.cx >= 0 && t.cx <= 800 && t.cy >= 0 && t.cy <= 600;
      for (const gdi::DialogControl& c : t.controls)
        modest = modest && c.cx >= 0 && c.cx <= 800 && c.cy >= 0 && c.cy <= 600;
      if (!modest) break;
      HWND dialog = CreateDialogIndirectParamA(nullptr, bytes, length, nullptr, nullptr, 0);
      if (dialog) {
        ShowWindow(dialog, SW_SHOWNA);
        ArborUiPump();
        DestroyWindow(dialog);
      }
      break;
    }
    case 1: {
      HMENU menu = gdi::MenuFromBytes(bytes, length);
      if (menu) DestroyMenu(menu);
      break;
    }
    case 2: {
      std::vector<ACCEL> entries;
      gdi::ParseAccelerators(bytes, length, &entries);
      break;
    }
    case 3: {
      int x, y;
      size_t picture;
      gdi::ParseCursor(bytes, length, &x, &y, &picture);
      break;
    }
    default: {
      gdi::VersionBlock block;
      if (!gdi::ParseVersionBlock(bytes, length, &block)) break;
      // The block as VerQueryValueA reads it: its size, then its bytes.
      std::vector<uint8_t> info(4 + length);
      uint32_t n = static_cast<uint32_t>(length);
      std::memcpy(info.data(), &n, 4);
      std::memcpy(info.data() + 4, bytes, length);
      void* value = nullptr;
      uint32_t valueLength = 0;
      VerQueryValueA(info.data(), "\\", &value, &valueLength);
      break;
    }
  }
  ArborUiReset();
  return 0;
}
