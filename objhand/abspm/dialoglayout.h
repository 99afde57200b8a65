// The layout of resizable dialogs: a table of rules that attach one edge
// of a control to an edge of another control or of the client area (with
// an offset in dialog units), and rules that centre a group of controls.
// Whenever a dialog opens or changes size every control is measured, the
// rules are solved by repeated passes until nothing more can be placed,
// and the changed controls move in one deferred positioning batch.
#pragma once

#include <cstdint>

#include "arborgdi.h"

namespace obj {

// Edges: 0 left, 1 top, 2 right, 3 bottom, 4 width, 5 height; 6 both
// edges of the axis (a group's span in centring rules).
enum LayoutEdge : uint32_t {
  kEdgeLeft = 0,
  kEdgeTop = 1,
  kEdgeRight = 2,
  kEdgeBottom = 3,
  kEdgeWidth = 4,
  kEdgeHeight = 5,
  kEdgeSpan = 6,
};
enum LayoutKind : uint16_t {
  kLayoutStretch = 0,  // set the edge, the size adjusts
  kLayoutMove = 1,     // set the edge, the opposite edge follows
  kLayoutCentreVertically = 2,
  kLayoutCentreHorizontally = 3,
  kLayoutEnd = 4,
};
// The reference id that means the dialog's client area.
inline constexpr int32_t kLayoutClient = 0x10000;

// One rule, in its stored field order. done and pixels are the solver's.
struct LayoutRule {
  uint16_t kind = kLayoutEnd;
  uint32_t edge = 0;      // target edge (kinds 0 and 1)
  int32_t target = 0;     // target id, or the group's first id
  int32_t last = 0;       // the group's last id (kinds 2 and 3)
  uint32_t refEdge = 0;   // reference edge (0-6)
  int32_t reference = 0;  // reference id, kLayoutClient for the client area
  int32_t percent = 100;  // applied when refEdge is width or height
  int16_t offset = 0;     // dialog units
  uint16_t done = 0;
  int16_t pixels = 0;
};

// Rule constructors for tables.
constexpr LayoutRule StretchRule(uint32_t edge, int32_t target, uint32_t refEdge, int32_t reference,
                                 int16_t offset, int32_t percent = 100) {
  return LayoutRule{kLayoutStretch, edge, target, 0, refEdge, reference, percent, offset, 0, 0};
}
constexpr LayoutRule MoveRule(uint32_t edge, int32_t target, uint32_t refEdge, int32_t reference,
                              int16_t offset, int32_t percent = 100) {
  return LayoutRule{kLayoutMove, edge, target, 0, refEdge, reference, percent, offset, 0, 0};
}
constexpr LayoutRule CentreRule(uint16_t kind, int32_t first, int32_t last, uint32_t refEdge,
                                int32_t reference, int16_t offset = 0) {
  return LayoutRule{kind, 0, first, last, refEdge, reference, 100, offset, 0, 0};
}
constexpr LayoutRule EndRule() { return LayoutRule{}; }

// One control (or the client area) while a layout runs.
struct ControlLayoutState {
  int32_t id = 0;  // 0x10000 the client area, 0x10001 ends the array
  int16_t value[6] = {};
  uint16_t unchanged = 1;
  uint16_t known[6] = {};
};
inline constexpr int32_t kLayoutStateEnd = 0x10001;

// Lays out dialog by rules: 1 when every moved control is fully placed,
// 0 otherwise (also when nothing was done). A minimised dialog is left
// alone (1). Controls are moved in one deferred batch; an edge a rule
// table leaves undetermined is told in a message box.
uint16_t ApplyDialogLayout(HWND dialog, LayoutRule* rules);
// Solves rules over state (ended by kLayoutStateEnd): true when every
// rule was applied.
bool SolveLayout(HWND dialog, LayoutRule* rules, ControlLayoutState* state);
// Dialog units to pixels in place (left and right horizontal, top and
// bottom vertical); 1.
int DialogUnitsToPixels(HWND window, RECT* rect);

}  // namespace obj
