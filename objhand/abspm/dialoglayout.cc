// The layout engine of resizable dialogs: measure, solve by passes, move in
// one batch.
#include "objhand/abspm/dialoglayout.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "objhand/common/textformat.h"

namespace obj {

namespace {

// Works out new pixel positions for a dialog's controls from a rule table and moves only the
// controls the rules touch. ApplyDialogLayout measures the client area and the child windows into
// a state array, SolveLayout clears what the rules will set and applies them until a pass achieves
// nothing, and the results go out as one batch. The known flags carry the progress, telling a rule
// whether its reference can be used yet. Centring a group calls SolveLayout again on a copy of the
// state.
bool IsVertical(uint32_t edge) {
  return edge == kEdgeTop || edge == kEdgeBottom || edge == kEdgeHeight;
}
// The value that changes with edge under a stretch: the size of its axis
// (and for a size, its trailing edge).
uint32_t Partner(uint32_t edge) {
  switch (edge) {
    case kEdgeLeft:
    case kEdgeRight:
      return kEdgeWidth;
    case kEdgeTop:
    case kEdgeBottom:
      return kEdgeHeight;
    case kEdgeWidth:
      return kEdgeRight;
    default:
      return kEdgeBottom;
  }
}
// The value that follows edge under a move.
uint32_t Opposite(uint32_t edge) {
  switch (edge) {
    case kEdgeLeft:
      return kEdgeRight;
    case kEdgeRight:
      return kEdgeLeft;
    case kEdgeTop:
      return kEdgeBottom;
    case kEdgeBottom:
      return kEdgeTop;
    default:
      return Partner(edge);
  }
}

// Needs two of an axis's three values and never overwrites a known one: left 10 and width 50 give
// right 60. With fewer than two known, the axis stays as it is.
void DeriveEdges(ControlLayoutState* s) {
  int16_t* v = s->value;
  uint16_t* k = s->known;
  if (!k[kEdgeLeft] && k[kEdgeRight] && k[kEdgeWidth]) {
    v[kEdgeLeft] = static_cast<int16_t>(v[kEdgeRight] - v[kEdgeWidth]);
    k[kEdgeLeft] = 1;
  }
  if (!k[kEdgeTop] && k[kEdgeBottom] && k[kEdgeHeight]) {
    v[kEdgeTop] = static_cast<int16_t>(v[kEdgeBottom] - v[kEdgeHeight]);
    k[kEdgeTop] = 1;
  }
  if (!k[kEdgeRight] && k[kEdgeLeft] && k[kEdgeWidth]) {
    v[kEdgeRight] = static_cast<int16_t>(v[kEdgeLeft] + v[kEdgeWidth]);
    k[kEdgeRight] = 1;
  }
  if (!k[kEdgeBottom] && k[kEdgeTop] && k[kEdgeHeight]) {
    v[kEdgeBottom] = static_cast<int16_t>(v[kEdgeTop] + v[kEdgeHeight]);
    k[kEdgeBottom] = 1;
  }
  if (!k[kEdgeWidth] && k[kEdgeLeft] && k[kEdgeRight]) {
    v[kEdgeWidth] = static_cast<int16_t>(v[kEdgeRight] - v[kEdgeLeft]);
    k[kEdgeWidth] = 1;
  }
  if (!k[kEdgeHeight] && k[kEdgeTop] && k[kEdgeBottom]) {
    v[kEdgeHeight] = static_cast<int16_t>(v[kEdgeBottom] - v[kEdgeTop]);
    k[kEdgeHeight] = 1;
  }
}

ControlLayoutState* FindState(ControlLayoutState* state, int32_t id) {
  for (ControlLayoutState* s = state; s->id != kLayoutStateEnd; ++s) {
    if (s->id == id) {
      // Derived on lookup, so a value completed by an earlier rule counts as known here. Where ids
      // repeat, only the first entry is found.
      DeriveEdges(s);
      return s;
    }
  }
  return nullptr;
}

bool InGroup(int32_t id, const LayoutRule& rule) {
  return id != kLayoutClient && id >= rule.target && id <= rule.last;
}

// A false answer leaves done at 0, so SolveLayout tries again in its next pass; the reference may
// not be placed yet, or the rule may never apply.
bool ApplyLayoutRule(HWND dialog, LayoutRule* rules, LayoutRule* rule, ControlLayoutState* state) {
  const ControlLayoutState* found = FindState(state, rule->reference);
  if (found == nullptr) return false;
  if (rule->refEdge <= kEdgeHeight) {
    if (!found->known[rule->refEdge]) return false;
  } else if (rule->refEdge == kEdgeSpan) {
    const bool across = rule->kind == kLayoutCentreHorizontally;
    const uint32_t a = across ? kEdgeLeft : kEdgeTop;
    const uint32_t b = across ? kEdgeRight : kEdgeBottom;
    if (!found->known[a] || !found->known[b]) return false;
  }
  // A copy, so that scaling by percent doesn't alter the reference control itself; 33 percent of a
  // width of 300 gives 99.
  ControlLayoutState ref = *found;
  if (rule->refEdge == kEdgeWidth || rule->refEdge == kEdgeHeight) {
    const int32_t scaled = static_cast<int32_t>(ref.value[rule->refEdge]) * rule->percent / 100;
    ref.value[rule->refEdge] = static_cast<int16_t>(scaled);
  }
  if (rule->kind == kLayoutStretch || rule->kind == kLayoutMove) {
    ControlLayoutState* target = FindState(state, rule->target);
    if (target == nullptr || rule->edge > kEdgeHeight || rule->refEdge > kEdgeHeight) return false;
    target->value[rule->edge] = static_cast<int16_t>(ref.value[rule->refEdge] + rule->pixels);
    target->known[rule->edge] = 1;
    DeriveEdges(target);
    rule->done = 1;
    return true;
  }
  if (rule->kind != kLayoutCentreVertically && rule->kind != kLayoutCentreHorizontally) {
    return false;
  }
  const bool across = rule->kind == kLayoutCentreHorizontally;
  const uint32_t lead = across ? kEdgeLeft : kEdgeTop;
  const uint32_t trail = across ? kEdgeRight : kEdgeBottom;
  const uint32_t size = across ? kEdgeWidth : kEdgeHeight;
  size_t count = 0;
  for (ControlLayoutState* s = state; s->id != kLayoutStateEnd; ++s, ++count) {
    if (InGroup(s->id, *rule)) {
      DeriveEdges(s);
      // A member whose size is set by another rule has no known size until that rule is done, so
      // centring waits for it.
      if (!s->known[size]) return false;
    }
  }
  // The rules that place the members along the axis, solved on a copy in
  // which everything else counts as known.
  std::vector<LayoutRule> members;
  for (LayoutRule* r = rules; r->kind != kLayoutEnd; ++r) {
    if ((r->kind == kLayoutStretch || r->kind == kLayoutMove) && InGroup(r->target, *rule) &&
        (r->edge == lead || r->edge == trail)) {
      members.push_back(*r);
    }
  }
  members.push_back(EndRule());
  std::vector<ControlLayoutState> copy(state, state + count + 1);
  for (size_t i = 0; i < count; ++i) {
    for (uint16_t& k : copy[i].known) k = 1;
  }
  // This nested solve can't nest further, because members holds only stretch and move rules. It
  // changes done and pixels in the copies, not in the caller's table.
  if (!SolveLayout(dialog, members.data(), copy.data())) return false;
  bool any = false;
  int32_t first = 0, end = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!InGroup(copy[i].id, *rule)) continue;
    if (!any || copy[i].value[lead] < first) first = copy[i].value[lead];
    if (!any || copy[i].value[trail] > end) end = copy[i].value[trail];
    any = true;
  }
  if (!any) return false;
  const int32_t refSize = ref.value[trail] - ref.value[lead];
  // Half the spare room, counted from the reference's leading edge: with a reference of 0 to 400,
  // a group of 10 to 110 and no offset, the shift is 150 + 0 - 10 = 140 and the group lands on 150
  // to 250. One shift for all members keeps their spacing.
  const int32_t shift = (refSize - (end - first)) / 2 + ref.value[lead] - first + rule->pixels;
  for (size_t i = 0; i < count; ++i) {
    if (!InGroup(copy[i].id, *rule)) continue;
    state[i].value[lead] = static_cast<int16_t>(copy[i].value[lead] + shift);
    state[i].value[trail] = static_cast<int16_t>(copy[i].value[trail] + shift);
    state[i].known[lead] = state[i].known[trail] = 1;
    DeriveEdges(&state[i]);
  }
  rule->done = 1;
  return true;
}

const char* const kEdgeNames[6] = {"left", "top", "right", "bottom", "width", "height"};

// Tells each value of a moved control that no rule determined; false then.
bool CheckLayoutState(const ControlLayoutState& s) {
  bool whole = true;
  for (int edge = 0; edge < 6; ++edge) {
    if (s.known[edge]) continue;
    whole = false;
    char text[128];
    FormatText(text, sizeof text, "Layout couldn't find %s of id=%d", {kEdgeNames[edge], s.id});
    char caption[129] = {};
    const ssize_t n = readlink("/proc/self/exe", caption, sizeof caption - 1);
    // readlink adds no terminator and returns -1 on failure, so the length ends the caption and a
    // failure leaves it empty.
    caption[n > 0 ? n : 0] = '\0';
    MessageBoxA(GetActiveWindow(), text, caption, MB_OK);
  }
  return whole;
}

}  // namespace

int DialogUnitsToPixels(HWND window, RECT* rect) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  // MapDialogRect works only on dialog windows, whose class is #32770; any other window is
  // measured by its font below.
  if (std::strcmp(name, "#32770") == 0) {
    MapDialogRect(window, rect);
    return 1;
  }
  HDC dc = GetDC(window);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE extent{};
  GetTextExtentPoint32A(dc, "abcd", 4, &extent);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(window, dc);
  // A quarter of the width of four letters, rounded: 26 pixels give (13 + 1) / 2 = 7. Four
  // horizontal units make one such width, so 8 units become 14 pixels; eight vertical units make
  // one text height.
  const int32_t across = (extent.cx / 2 + 1) / 2;
  const int32_t down = extent.cy;
  rect->left = rect->left * across / 4;
  rect->right = rect->right * across / 4;
  rect->top = rect->top * down / 8;
  rect->bottom = rect->bottom * down / 8;
  return 1;
}

bool SolveLayout(HWND dialog, LayoutRule* rules, ControlLayoutState* state) {
  // Every rule clears its values before the first one is applied; otherwise a rule could read an
  // old edge that a later rule is about to move.
  for (LayoutRule* r = rules; r->kind != kLayoutEnd; ++r) {
    if (r->kind == kLayoutStretch || r->kind == kLayoutMove) {
      ControlLayoutState* s = FindState(state, r->target);
      // A rule whose target isn't in the array is passed over here but can never be done, so the
      // whole solve ends false.
      if (s == nullptr || r->edge > kEdgeHeight) continue;
      s->unchanged = 0;
      s->known[r->edge] = 0;
      // Two of the axis's three values are now unknown, so the old position can't be derived back.
      // With left 10, right 60 and a new left of 20, a stretch keeps the right edge and gives
      // width 40, while a move keeps width 50 and gives right 70.
      s->known[r->kind == kLayoutStretch ? Partner(r->edge) : Opposite(r->edge)] = 0;
    } else if (r->kind == kLayoutCentreVertically || r->kind == kLayoutCentreHorizontally) {
      const bool across = r->kind == kLayoutCentreHorizontally;
      for (ControlLayoutState* s = state; s->id != kLayoutStateEnd; ++s) {
        if (!InGroup(s->id, *r)) continue;
        s->unchanged = 0;
        s->known[across ? kEdgeLeft : kEdgeTop] = 0;
        s->known[across ? kEdgeRight : kEdgeBottom] = 0;
      }
    }
  }
  for (LayoutRule* r = rules; r->kind != kLayoutEnd; ++r) {
    RECT units{0, 0, r->offset, r->offset};
    DialogUnitsToPixels(dialog, &units);
    const bool vertical =
        ((r->kind == kLayoutStretch || r->kind == kLayoutMove) && IsVertical(r->edge)) ||
        r->kind == kLayoutCentreVertically;
    r->pixels = static_cast<int16_t>(vertical ? units.bottom : units.right);
    r->done = 0;
  }
  // A rule listed before the one it depends on is picked up in a later pass. Each further pass
  // needs a newly done rule, so the loop ends even when rules wait on each other.
  for (;;) {
    bool applied = false;
    for (LayoutRule* r = rules; r->kind != kLayoutEnd; ++r) {
      if (!r->done && ApplyLayoutRule(dialog, rules, r, state)) applied = true;
    }
    if (!applied) break;
  }
  for (LayoutRule* r = rules; r->kind != kLayoutEnd; ++r) {
    if (!r->done) return false;
  }
  return true;
}

uint16_t ApplyDialogLayout(HWND dialog, LayoutRule* rules) {
  if (IsIconic(dialog)) return 1;
  std::vector<ControlLayoutState> state;
  std::vector<HWND> windows;
  auto add = [&](HWND window, int32_t id, const RECT& r) {
    ControlLayoutState s;
    s.id = id;
    s.value[kEdgeLeft] = static_cast<int16_t>(r.left);
    s.value[kEdgeTop] = static_cast<int16_t>(r.top);
    s.value[kEdgeRight] = static_cast<int16_t>(r.right);
    s.value[kEdgeBottom] = static_cast<int16_t>(r.bottom);
    for (int e = 0; e < 4; ++e) s.known[e] = 1;
    DeriveEdges(&s);
    state.push_back(s);
    windows.push_back(window);
  };
  try {
    RECT client{};
    GetClientRect(dialog, &client);
    // Entry 0 is the client area and has no window. state and windows share their indexes, which
    // is why the moving loop starts at 1.
    add(nullptr, kLayoutClient, client);
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(child, &r);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      // The 16-bit cast keeps control ids within -32768 to 32767, clear of kLayoutClient and
      // kLayoutStateEnd.
      add(child, static_cast<int16_t>(GetDlgCtrlID(child)), r);
    }
    if (windows.size() < 2) return 0;
    ControlLayoutState end;
    end.id = kLayoutStateEnd;
    state.push_back(end);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!SolveLayout(dialog, rules, state.data())) return 0;
  uint16_t result = 1;
  const bool oldSystem = (GetVersion() & 0xFF) <= 3;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(windows.size()));
  for (size_t i = 1; i < windows.size(); ++i) {
    const ControlLayoutState& s = state[i];
    if (s.unchanged) continue;
    if (!CheckLayoutState(s)) result = 0;
    int height = s.value[kEdgeHeight];
    if (oldSystem) {
      char name[16] = {};
      GetClassNameA(windows[i], name, sizeof name);
      const auto style = static_cast<uint32_t>(GetWindowLongA(windows[i], GWL_STYLE));
      // The height set for a drop-down combo box includes its list, while a closed one is measured
      // without it; a measured 24 therefore asks for 120.
      if (strcasecmp(name, "combobox") == 0 && (style & 3u) != 0) height *= 5;
    }
    if (batch != nullptr) {
      // DeferWindowPos may return a different handle, or null on failure, so its result replaces
      // the old one and null ends the use of the batch.
      batch = DeferWindowPos(batch, windows[i], nullptr, s.value[kEdgeLeft], s.value[kEdgeTop],
                             s.value[kEdgeWidth], height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (batch != nullptr) EndDeferWindowPos(batch);
  if (oldSystem) InvalidateRect(dialog, nullptr, 1);
  return result;
}

}  // namespace obj
