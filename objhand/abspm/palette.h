// The spotmap editor's tool palette: a small floating tool window over the
// editor holding one toolbar of 22 items (save, close, the four tools, the
// link kinds new zones get, the four order moves, the version dialog) with
// tooltips. The palette never takes activation: clicks on it leave the
// editor active, and closing it closes the editor.
#pragma once

#include <cstdint>

#include "arborgdi.h"
#include "objhand/abspm/editor.h"

namespace obj {

inline constexpr int kToolbarItems = 22;
inline constexpr uint16_t kToolbarBitmap = 20001;
inline constexpr int kToolbarImages = 24;
// The toolbar's button records as the toolbar reads them: 22 records of 14
// bytes (image, command, state, style, 2 reserved bytes, item data, string
// index), little-endian.
inline constexpr size_t kToolbarRecordSize = 14;
void ToolbarButtonRecords(uint8_t records[kToolbarItems * kToolbarRecordSize]);
// The command of each item (0 for separators), in toolbar order.
uint16_t ToolbarCommand(int item);

// The palette's window procedure, registered with its class.
intptr_t TOOLPALETTE_WINDOWPROC(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Makes palette, tooltip window and toolbar for editor, the palette's
// bottom edge centred on anchor (screen coordinates), kept on the screen.
// The palette, or null when one of them could not be made.
HWND CreateToolPalette(HWND editor, POINT anchor);
// The palette's toolbar (its top child), or null.
HWND PaletteToolbar(HWND palette);

// The editor's idle work: sets each toolbar button's state by the
// editor's rules, stopping after any button once a message waits. 1 when
// it stopped for a message, 0 when every button was set.
int UpdateToolbarCommands(SpotmapEditor* editor);

// The tooltip text of a WM_NOTIFY the editor receives: for a text request
// the request's buffer is cleared and, while the editor is active, filled
// with the text behind the first line feed of the UI string of the
// command (at most 79 characters). 0.
intptr_t ToolbarTooltipText(SpotmapEditor* editor, intptr_t lparam);

}  // namespace obj
