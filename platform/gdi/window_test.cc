// The window system: what creating, destroying, activating, focusing,
// positioning and painting windows leave, the queue and its filters, and
// the script that answers every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arbor_uidriver.h"
#include "platform/gdi/testing.h"

namespace {

// Every message a recording window receives, as "<name>:<message>".
std::vector<std::string>& Log() {
  // One list shared by the recording windows of a test. It outlives the test, so SetUp empties it,
  // and tests clear it again just before the step whose messages they compare.
  static std::vector<std::string> log;
  return log;
}

// Gives null for a message not listed, and Recorder then writes no entry. The tests compare whole
// lists, so naming one more message here adds entries that their expected lists must also hold.
const char* Name(uint32_t m) {
  switch (m) {
    case WM_NCCREATE:
      return "NCCREATE";
    case WM_CREATE:
      return "CREATE";
    case WM_SIZE:
      return "SIZE";
    case WM_MOVE:
      return "MOVE";
    case WM_SHOWWINDOW:
      return "SHOWWINDOW";
    case WM_NCACTIVATE:
      return "NCACTIVATE";
    case WM_ACTIVATE:
      return "ACTIVATE";
    case WM_SETFOCUS:
      return "SETFOCUS";
    case WM_KILLFOCUS:
      return "KILLFOCUS";
    case WM_DESTROY:
      return "DESTROY";
    case WM_NCDESTROY:
      return "NCDESTROY";
    case WM_ENABLE:
      return "ENABLE";
    case WM_CAPTURECHANGED:
      return "CAPTURECHANGED";
    case WM_WINDOWPOSCHANGING:
      return "POSCHANGING";
    case WM_WINDOWPOSCHANGED:
      return "POSCHANGED";
    case WM_ERASEBKGND:
      return "ERASEBKGND";
    case WM_PAINT:
      return "PAINT";
    case WM_LBUTTONDOWN:
      return "LBUTTONDOWN";
    case WM_LBUTTONUP:
      return "LBUTTONUP";
    case WM_MOUSEMOVE:
      return "MOUSEMOVE";
    case WM_MOUSEACTIVATE:
      return "MOUSEACTIVATE";
    case WM_KEYDOWN:
      return "KEYDOWN";
    case WM_KEYUP:
      return "KEYUP";
    case WM_CHAR:
      return "CHAR";
    case WM_TIMER:
      return "TIMER";
    case WM_COMMAND:
      return "COMMAND";
    case WM_CLOSE:
      return "CLOSE";
    case WM_CANCELMODE:
      return "CANCELMODE";
    default:
      return nullptr;
  }
}

// Records first, then reacts, then hands the message to the default procedure. The window's title
// selects some reactions: "palette" refuses activation by the mouse and "drag" takes the capture,
// so a test turns them on by what it calls its window.
intptr_t Recorder(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (const char* name = Name(message)) {
    char text[64];
    GetWindowTextA(window, text, sizeof text);
    std::string entry = std::string(text) + ":" + name;
    // For these messages the low word tells the cases apart: the activation state, the character,
    // the timer or the key. A typed capital A is logged as "main:CHAR 65".
    if (message == WM_ACTIVATE || message == WM_NCACTIVATE || message == WM_CHAR ||
        message == WM_TIMER || message == WM_KEYDOWN)
      entry += " " + std::to_string(LOWORD(wparam));
    if (message == WM_TIMER) entry += " at " + std::to_string(GetTickCount());
    // Relies on WM_MOUSEMOVE, WM_LBUTTONDOWN and WM_LBUTTONUP being consecutive numbers. The
    // macros keep the sign, so a point left of or above the client area is logged as negative.
    if (message >= WM_MOUSEMOVE && message <= WM_LBUTTONUP)
      entry +=
          " " + std::to_string(GET_X_LPARAM(lparam)) + "," + std::to_string(GET_Y_LPARAM(lparam));
    // The entry goes in before the message is handled, so messages sent during the handling follow
    // it: "one:POSCHANGED" stands before the "one:MOVE" that the default procedure sends from it.
    Log().push_back(entry);
  }
  // A test asks for a refused creation by passing -1 as the creation parameter. WM_CREATE answered
  // with -1 makes CreateWindowExA give up and return null.
  if (message == WM_CREATE) {
    auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    if (cs->lpCreateParams == reinterpret_cast<void*>(-1)) return -1;
  }
  // MA_NOACTIVATE still lets the press through; it just leaves the activation where it is.
  if (message == WM_MOUSEACTIVATE) {
    char text[64];
    GetWindowTextA(window, text, sizeof text);
    if (std::string(text) == "palette") return MA_NOACTIVATE;
  }
  if (message == WM_GETMINMAXINFO) {
    // Never smaller than it is made (the "min" window, 150 x 100).
    reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {150, 100};
  }
  // Without the capture, the moves past the window's border would go to whatever window lies under
  // the mouse.
  if (message == WM_LBUTTONDOWN) {
    char text[64];
    GetWindowTextA(window, text, sizeof text);
    if (std::string(text) == "drag") SetCapture(window);
  }
  // ReleaseCapture takes no window and ends the thread's capture whoever holds it, so the test for
  // this window keeps a release here from ending another window's capture.
  if (message == WM_LBUTTONUP && GetCapture() == window) ReleaseCapture();
  if (message == WM_WINDOWPOSCHANGING) {
    // A window that is never narrower than 20.
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    // The structure may be changed while this message is handled, and the changed size is the one
    // applied: a width of 5 becomes 20. With SWP_NOSIZE set, cx carries no request and is left
    // alone.
    if (!(pos->flags & SWP_NOSIZE) && pos->cx < 20) pos->cx = 20;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Gives each test a reset driver, an empty log and a freshly registered "Recorder" class, so
// window handles and messages do not carry over from one test to the next.
class WindowTest : public gditest::DisplayTest {
 protected:
  void SetUp() override {
    gditest::DisplayTest::SetUp();
    ArborUiReset();
    Log().clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Recorder;
    // Room for two pointers; with pointers of 8 bytes the valid offsets are 0 and 8, and 16 is the
    // first one outside.
    wc.cbWndExtra = 2 * sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_CROSS);
    // A system colour given as a class brush is its index plus one, so that colour 0 is not taken
    // for a null brush. The painting test counts on this background being white.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "Recorder";
    ASSERT_TRUE(RegisterClassA(&wc));
  }
  // Undoes SetUp in reverse. Tests may end with windows still open, and a class cannot be
  // unregistered while a window of it exists, so the driver is reset before the class goes.
  void TearDown() override {
    ArborUiReset();
    UnregisterClassA("Recorder", nullptr);
    gditest::DisplayTest::TearDown();
  }
  // The id travels in the menu argument, which CreateWindowExA reads as the child id when the
  // style has WS_CHILD. For a WS_POPUP window the parent given becomes its owner. The param
  // reaches Recorder as lpCreateParams.
  HWND Make(const char* title, uint32_t style, int x, int y, int w, int h, HWND parent = nullptr,
            intptr_t id = 0, void* param = nullptr) {
    return CreateWindowExA(0, "Recorder", title, style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(id), nullptr, param);
  }
  std::string Failures() {
    char text[1024];
    ArborUiFailures(text, sizeof text);
    return text;
  }
};

// Creates a visible captioned window, checks its messages in order, then checks the same frame
// arithmetic in both directions, and ends with a creation that is refused.
TEST_F(WindowTest, CreationSendsItsMessagesAndLeavesTheFrameAroundTheClientArea) {
  HWND w = Make("main", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 20, 200, 100);
  ASSERT_NE(w, nullptr);
  // The title is the default procedure's to store, at WM_NCCREATE.
  std::vector<std::string> expected = {":NCCREATE",       "main:CREATE",     "main:SIZE",
                                       "main:MOVE",       "main:SHOWWINDOW", "main:NCACTIVATE 1",
                                       "main:ACTIVATE 1", "main:SETFOCUS"};
  EXPECT_EQ(Log(), expected);
  RECT window, client;
  GetWindowRect(w, &window);
  GetClientRect(w, &client);
  EXPECT_EQ(window.left, 10);
  EXPECT_EQ(window.right, 210);
  // A caption window without a sizing frame has a dialog frame of 3.
  EXPECT_EQ(client.right, 200 - 6);
  // The 6 is the frame of 3 above and below; the caption height is taken off as well.
  EXPECT_EQ(client.bottom, 100 - 6 - GetSystemMetrics(SM_CYCAPTION));
  RECT adjusted = client;
  // The way back from client to window size. The rectangle grows outwards from 0,0 and so gets a
  // negative left and top, which is why its width and height are compared and not its corners.
  AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0);
  EXPECT_EQ(adjusted.right - adjusted.left, 200);
  EXPECT_EQ(adjusted.bottom - adjusted.top, 100);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // The client area starts inside the frame: 10 + 3 across, and 20 + 3 plus the caption down.
  EXPECT_EQ(origin.x, 13);
  EXPECT_EQ(origin.y, 23 + GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetFocus(), w);
  // The extra bytes hold pointer-width values at 0 and 8.
  int local = 0;
  SetWindowLongPtrA(w, 8, reinterpret_cast<intptr_t>(&local));
  EXPECT_EQ(GetWindowLongPtrA(w, 8), reinterpret_cast<intptr_t>(&local));
  EXPECT_EQ(GetWindowLongPtrA(w, 0), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, 16), 0) << "beyond the extra bytes";

  // WM_CREATE answering -1 fails the creation and leaves no window.
  int windows = ArborGdiLiveCount(11);
  Log().clear();
  EXPECT_EQ(Make("refused", WS_POPUP, 0, 0, 10, 10, nullptr, 0, reinterpret_cast<void*>(-1)),
            nullptr);
  EXPECT_EQ(ArborGdiLiveCount(11), windows);
  // A refused window still hears WM_NCDESTROY, as its last message, so a procedure can free there
  // what it set up at WM_NCCREATE. The title had been stored by then.
  EXPECT_EQ(Log().back(), "refused:NCDESTROY");
}

// Builds an owner, a main window owned by it, and under main both a child and an owned popup, then
// destroys main and reads the order from the log.
TEST_F(WindowTest, DestructionGoesToOwnedWindowsFirstThenParentBeforeChildren) {
  HWND owner = Make("owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND main = Make("main", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, owner);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, main, 7);
  HWND popup = Make("popup", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, main);
  ASSERT_TRUE(owner && main && child && popup);
  EXPECT_EQ(GetParent(child), main);
  EXPECT_EQ(GetParent(popup), main) << "a popup's parent is its owner";
  EXPECT_EQ(GetWindow(popup, GW_OWNER), main);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  // Puts the activation and the focus inside the part about to be destroyed, so that both have to
  // move to the owner.
  SetActiveWindow(main);
  SetFocus(child);
  Log().clear();
  ASSERT_TRUE(DestroyWindow(main));
  std::vector<std::string> destroyed;
  for (const std::string& e : Log()) {
    // Matches WM_DESTROY and WM_NCDESTROY alike and drops the activation and focus messages that
    // come between them.
    if (e.find("DESTROY") != std::string::npos) destroyed.push_back(e);
  }
  std::vector<std::string> expected = {"popup:DESTROY", "popup:NCDESTROY", "main:DESTROY",
                                       "child:DESTROY", "child:NCDESTROY", "main:NCDESTROY"};
  // The popup is gone completely before main hears anything. Main then gets WM_DESTROY before its
  // child does, and WM_NCDESTROY after it, so a parent's WM_DESTROY still finds its children.
  EXPECT_EQ(destroyed, expected);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_EQ(GetActiveWindow(), owner) << "activation goes back to the owner";
  EXPECT_EQ(GetFocus(), owner);
  EXPECT_FALSE(DestroyWindow(main)) << "a stale handle";
}

// Follows two popups and a child field through a change of focus, disabling, hiding and a change
// of capture. Each part starts from the state the one before it left.
TEST_F(WindowTest, ActivationFocusAndEnablingFollowTheirRules) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  HWND field = Make("field", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, a, 3);
  EXPECT_EQ(GetActiveWindow(), b) << "the last window shown";
  Log().clear();
  // Focus into an inactive window activates it first.
  // (The activation gives a the focus on the way, so a had it last.)
  EXPECT_EQ(SetFocus(field), a);
  std::vector<std::string> expected = {"b:NCACTIVATE 0", "b:ACTIVATE 0",  "a:NCACTIVATE 1",
                                       "a:ACTIVATE 1",   "b:KILLFOCUS",   "a:SETFOCUS",
                                       "a:KILLFOCUS",    "field:SETFOCUS"};
  // The focus moves twice: from b to a as part of the activation, then from a to the field that
  // was asked for.
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), field);
  EXPECT_EQ(GetTopWindow(nullptr), a) << "activation brings the window to the top";

  // Disabling a window ends its mode, takes the focus out of it, and it
  // cannot be activated.
  Log().clear();
  // The result tells whether the window was disabled before the call, not whether the call worked:
  // false here, and true when it is enabled again below.
  EXPECT_FALSE(EnableWindow(a, 0));
  EXPECT_EQ(Log().front(), "a:CANCELMODE");
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(a));
  EXPECT_EQ(SetActiveWindow(a), nullptr);
  EXPECT_TRUE(EnableWindow(a, 1)) << "it was disabled";

  // Hiding the active window activates the next one.
  SetActiveWindow(a);
  ShowWindow(a, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), b);
  // The field keeps its own WS_VISIBLE style; IsWindowVisible also asks its parents.
  EXPECT_FALSE(IsWindowVisible(field)) << "a child of a hidden window";

  // Capture: a second window taking it tells the first.
  SetCapture(b);
  // Cleared after b has the capture, so the first entry comes from a taking it.
  Log().clear();
  SetCapture(a);
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log()[0], "b:CAPTURECHANGED");
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
}

// Checks that a batch does nothing until it ends, that two changes to one window count as one, and
// that a stale window spoils the batch.
TEST_F(WindowTest, DeferredPositioningAppliesItsChangesInOneBatch) {
  HWND parent = Make("parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200);
  HWND one = Make("one", WS_CHILD | WS_VISIBLE, 0, 0, 30, 30, parent, 1);
  HWND two = Make("two", WS_CHILD | WS_VISIBLE, 0, 0, 30, 30, parent, 2);
  uint32_t batches, changes;
  // These are running totals, so the test compares differences across the batch.
  ArborUiPositionCounts(&batches, &changes);
  HDWP batch = BeginDeferWindowPos(2);
  // The handle is taken anew from each call, because DeferWindowPos may return a different one, or
  // null on failure.
  batch = DeferWindowPos(batch, one, nullptr, 10, 10, 50, 50, SWP_NOZORDER);
  batch = DeferWindowPos(batch, two, nullptr, 70, 10, 5, 40, SWP_NOZORDER);
  batch = DeferWindowPos(batch, one, nullptr, 12, 14, 60, 50, SWP_NOZORDER);  // the last counts
  ASSERT_NE(batch, nullptr);
  RECT r;
  GetWindowRect(one, &r);
  EXPECT_EQ(r.left, 0) << "nothing moves before the batch ends";
  ASSERT_TRUE(EndDeferWindowPos(batch));
  uint32_t batchesAfter, changesAfter;
  ArborUiPositionCounts(&batchesAfter, &changesAfter);
  EXPECT_EQ(batchesAfter - batches, 1u);
  // Three calls but two windows: the second request for "one" replaces its first.
  EXPECT_EQ(changesAfter - changes, 2u);
  // The parent has no frame and sits at the screen's origin, so screen coordinates equal the
  // positions asked for.
  GetWindowRect(one, &r);
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 14);
  EXPECT_EQ(r.right - r.left, 60);
  GetClientRect(two, &r);
  EXPECT_EQ(r.right, 20) << "WM_WINDOWPOSCHANGING widened it";
  EXPECT_EQ(r.bottom, 40);
  // A stale window ends the batch.
  HDWP stale = BeginDeferWindowPos(1);
  DestroyWindow(two);
  EXPECT_EQ(DeferWindowPos(stale, two, nullptr, 0, 0, 1, 1, 0), nullptr);
  // The failed DeferWindowPos has already ended this batch, so there is nothing left to apply.
  EXPECT_FALSE(EndDeferWindowPos(stale));
  // One by one: MoveWindow sends WM_SIZE and WM_MOVE through the default.
  Log().clear();
  MoveWindow(one, 1, 2, 40, 30, 1);
  std::vector<std::string> expected = {"one:POSCHANGING", "one:POSCHANGED", "one:MOVE", "one:SIZE"};
  // Here WM_MOVE comes before WM_SIZE, the reverse of the order at creation.
  EXPECT_EQ(Log(), expected);
  POINT p{0, 0};
  MapWindowPoints(one, parent, &p, 1);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
}

// Invalidates two overlapping rectangles and fills the whole client area, then reads pixels to see
// where the drawing was let through.
TEST_F(WindowTest, PaintingTakesTheUpdateRegionAndDrawsOnlyInsideIt) {
  HWND w = Make("canvas", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
  ArborUiPump();  // the first paint
  Log().clear();
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "nothing to paint";
  RECT part{5, 5, 15, 10};
  InvalidateRect(w, &part, 0);
  RECT more{10, 8, 20, 12};
  InvalidateRect(w, &more, 1);
  RECT bounds;
  // The region is the union of both rectangles and its bounds run from 5,5 to 20,12. Asking for
  // them does not validate anything, so the paint message is still due.
  ASSERT_TRUE(GetUpdateRect(w, &bounds, 0));
  EXPECT_EQ(bounds.left, 5);
  EXPECT_EQ(bounds.bottom, 12);
  // Removing WM_PAINT from the queue does not empty the update region; BeginPaint does that.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<uint32_t>(WM_PAINT));
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  // BeginPaint sends the erase message because the second InvalidateRect asked for it. There is no
  // PAINT entry, since the message was taken from the queue but not dispatched to Recorder.
  EXPECT_EQ(Log(), std::vector<std::string>{"canvas:ERASEBKGND"}) << "erasing was asked for once";
  EXPECT_EQ(ps.rcPaint.left, 5);
  EXPECT_EQ(ps.rcPaint.right, 20);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 40, 30};
  FillRect(dc, &all, red);
  DeleteObject(red);
  EndPaint(w, &ps);
  EXPECT_EQ(ArborUiPixel(w, 6, 6), RGB(255, 0, 0));
  EXPECT_EQ(ArborUiPixel(w, 19, 11), RGB(255, 0, 0));
  EXPECT_EQ(ArborUiPixel(w, 2, 2), RGB(255, 255, 255)) << "outside the region";
  // The point 6,11 lies inside the bounds, but below the first rectangle, which ends at y 10, and
  // left of the second, which starts at x 10. So the clipping follows the region and not its
  // bounds.
  EXPECT_EQ(ArborUiPixel(w, 6, 11), RGB(255, 255, 255)) << "outside both rectangles";
  EXPECT_FALSE(GetUpdateRect(w, &bounds, 0));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(WindowTest, AWindowThatIgnoresPaintingIsNotPaintedForEver) {
  WNDCLASSA wc{};
  wc.lpszClassName = "Lazy";
  // Answers WM_PAINT without BeginPaint, so the procedure itself leaves the update region as it
  // was.
  wc.lpfnWndProc = [](HWND w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    return m == WM_PAINT ? 0 : DefWindowProcA(w, m, wp, lp);
  };
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND w = CreateWindowExA(0, "Lazy", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  uint32_t before = ArborUiDispatchCount();
  ArborUiPump();
  // One dispatch and the pump returns; if the region stayed, WM_PAINT would come up again and
  // again.
  EXPECT_EQ(ArborUiDispatchCount() - before, 1u);
  RECT r;
  EXPECT_FALSE(GetUpdateRect(w, &r, 0));
  DestroyWindow(w);
  UnregisterClassA("Lazy", nullptr);
}

// Posts three messages and takes them out through a window filter, a range filter and no filter,
// then checks the quit message and a stale window.
TEST_F(WindowTest, TheQueueGivesMessagesInOrderThroughItsFilters) {
  HWND w = Make("q", WS_POPUP, 0, 0, 10, 10);
  PostMessageA(w, WM_USER + 1, 1, 0);
  PostMessageA(nullptr, WM_USER + 2, 2, 0);  // to the thread
  PostThreadMessageA(0, WM_USER + 3, 3, 0);
  MSG m;
  // A window of -1 selects messages posted without a window, so the first in the queue is passed
  // over. PM_NOREMOVE leaves the one found in its place.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<uint32_t>(WM_USER + 2)) << "only those without a window";
  // The range takes the third message from behind the other two, which keep their order for the
  // waits below.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<uint32_t>(WM_USER + 1));
  EXPECT_EQ(m.hwnd, w);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<uint32_t>(WM_USER + 2));
  EXPECT_EQ(m.hwnd, nullptr);
  PostQuitMessage(5);
  // GetMessageA returns 0 for WM_QUIT, with the exit code in wParam.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x1234), 0, 0), -1) << "a stale window";
  EXPECT_EQ(ArborUiFailureCount(), 0);
}

// Lines up a click, a keystroke and a wait of 500, and lets ArborUiRun play them while a timer of
// 200 is running.
TEST_F(WindowTest, TheScriptGivesInputAtClientPointsAndMovesTheClockToTimers) {
  HWND w = Make("main", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, 50, 20, 40, 40, w, 9);
  ArborUiPump();
  SetTimer(w, 120, 200, nullptr);
  ArborScriptClick(w, 60, 30);  // on the child, at (10, 10) of it
  ArborScriptKeyStroke('A', FSHIFT);
  ArborScriptWait(500);
  // The script calls above only line up input; the log is cleared here so that it holds just what
  // the run delivers.
  Log().clear();
  ASSERT_TRUE(ArborUiRun()) << Failures();
  std::vector<std::string> input;
  for (const std::string& e : Log()) {
    if (e.find("BUTTON") != std::string::npos || e.find("CHAR") != std::string::npos ||
        e.find("TIMER") != std::string::npos)
      input.push_back(e);
  }
  std::vector<std::string> expected = {"child:LBUTTONDOWN 10,10", "child:LBUTTONUP 10,10",
                                       "main:CHAR 65", "main:TIMER 120 at 200",
                                       "main:TIMER 120 at 400"};
  // The character goes to main, which has the focus; the click on the child did not move it. In a
  // wait of 500 the timer falls due at 200 and 400, and 600 lies beyond its end.
  EXPECT_EQ(input, expected);
  EXPECT_EQ(GetTickCount(), 500u) << "the wait ran to its end";
  POINT cursor;
  GetCursorPos(&cursor);
  // The window is at 100,100 without a frame, so the click at 60,30 leaves the cursor at 160,130.
  EXPECT_EQ(cursor.x, 160);
  EXPECT_EQ(cursor.y, 130);
  MSG m;
  // With nothing left, a wait fails the run instead of hanging; the loop
  // ends and later waits return at once.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  // The repeating timer is still set here, yet it does not keep a wait going once the script is
  // used up.
  EXPECT_EQ(ArborUiFailureCount(), 1);
  EXPECT_EQ(Failures(), "script exhausted\n");
  EXPECT_FALSE(WaitMessage());
  (void)child;
}

TEST_F(WindowTest, APressOnAWindowThatRefusesActivationLeavesTheActiveWindow) {
  HWND editor = Make("editor", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND palette = Make("palette", WS_POPUP | WS_VISIBLE, 300, 0, 50, 50, editor);
  // The palette was shown last and is therefore active, so the activation is first put back on the
  // editor.
  SetActiveWindow(editor);
  ArborUiPump();
  ArborScriptClick(palette, 5, 5);
  Log().clear();
  ASSERT_TRUE(ArborUiRun()) << Failures();
  EXPECT_EQ(GetActiveWindow(), editor);
  EXPECT_EQ(Log()[0], "palette:MOUSEACTIVATE");
  // The press follows the question directly: no activation message comes between them.
  EXPECT_EQ(Log()[1], "palette:LBUTTONDOWN 5,5");
  // The class cursor is set over the client area.
  HINSTANCE instance;
  uint32_t id;
  ASSERT_TRUE(ArborCursorInfo(GetCursor(), &instance, &id));
  // This is the number of IDC_CROSS, the cursor SetUp gave the class.
  EXPECT_EQ(id, 32515u);
  // A press on a disabled window is lost.
  EnableWindow(editor, 0);
  int beeps = ArborUiBeepCount();
  ArborScriptClick(editor, 5, 5);
  ArborUiPump();
  // Drops the messages that disabling the editor sent, so an empty log afterwards speaks for the
  // press alone.
  Log().clear();
  ASSERT_TRUE(ArborUiRun()) << Failures();
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(ArborUiBeepCount(), beeps + 1);
}

// Moves a captioned tool window by mouse, cancels a second move, and closes the window through its
// menu, with the default procedure doing the work behind Recorder.
TEST_F(WindowTest, AToolWindowIsDraggedByItsCaptionAndClosedFromItsSystemMenu) {
  HWND editor = Make("editor", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND palette = CreateWindowExA(WS_EX_TOOLWINDOW, "Recorder", "palette",
                                 WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 300, 40, 80, 40,
                                 editor, nullptr, nullptr, nullptr);
  ASSERT_NE(palette, nullptr);
  SetActiveWindow(editor);
  ArborUiPump();
  // The caption lies above the client area: client y -7 is on it, away
  // from the close box at its right end. The drag is given in screen
  // coordinates, since the window moves under the mouse.
  POINT grip{20, -7};
  ClientToScreen(palette, &grip);
  // With a null window the point is in screen coordinates; with a window, as in the right click
  // below, it is in that window's client coordinates.
  ArborScriptMouse(nullptr, WM_LBUTTONDOWN, grip.x, grip.y, 0);
  ArborScriptMouse(nullptr, WM_MOUSEMOVE, grip.x + 15, grip.y + 5, MK_LBUTTON);
  ArborScriptMouse(nullptr, WM_MOUSEMOVE, grip.x + 30, grip.y + 20, MK_LBUTTON);
  ArborScriptMouse(nullptr, WM_LBUTTONUP, grip.x + 30, grip.y + 20, 0);
  ASSERT_TRUE(ArborUiRun()) << Failures();
  RECT r;
  GetWindowRect(palette, &r);
  // The moves add up to 30,20 from the grip, so 300,40 becomes 330,60.
  EXPECT_EQ(r.left, 330);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.right - r.left, 80);
  EXPECT_EQ(GetCapture(), nullptr);
  // Escape during the drag puts the window back.
  grip = {20, -7};
  // Converted again because the window has moved since.
  ClientToScreen(palette, &grip);
  ArborScriptMouse(nullptr, WM_LBUTTONDOWN, grip.x, grip.y, 0);
  ArborScriptMouse(nullptr, WM_MOUSEMOVE, grip.x + 40, grip.y + 37, MK_LBUTTON);
  ArborScriptKeyStroke(VK_ESCAPE, 0);
  // The button goes up after Escape has ended the drag, and must not move the window any more.
  ArborScriptMouse(nullptr, WM_LBUTTONUP, grip.x + 40, grip.y + 37, 0);
  ASSERT_TRUE(ArborUiRun()) << Failures();
  GetWindowRect(palette, &r);
  EXPECT_EQ(r.left, 330);
  EXPECT_EQ(r.top, 60);
  // A right click on the caption shows the system menu; Close closes.
  Log().clear();
  ArborScriptMouse(palette, WM_RBUTTONDOWN, 20, -7, 0);
  ArborScriptMouse(palette, WM_RBUTTONUP, 20, -7, 0);
  // Lined up before the run, because the menu waits for its choice while the run is still going
  // on.
  ArborScriptChooseMenu(SC_CLOSE);
  ASSERT_TRUE(ArborUiRun()) << Failures();
  EXPECT_FALSE(IsWindow(palette));
  EXPECT_TRUE(IsWindow(editor));
  // Searched for rather than compared by position, since the clicks and the menu leave other
  // entries around it.
  EXPECT_NE(std::find(Log().begin(), Log().end(), "palette:CLOSE"), Log().end());
}

// Covers programs that poll with PeekMessageA and do not block: the script must still reach them,
// and must still end the run when it is used up.
TEST_F(WindowTest, ALoopThatLooksWithoutWaitingStillGetsTheScriptAndEnds) {
  HWND w = Make("busy", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  ArborUiPump();
  ArborScriptClick(w, 5, 5);
  ArborScriptPost("busy", WM_USER + 2, 0, 0);
  MSG m;
  // A look that does not yield, and the first look at an empty queue,
  // leave the script alone: the caller does its idle work first.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(ArborScriptLeft(), 3);  // the press, the release and the post
  // A loop that runs idle work between looks, never waiting, as a
  // dialog's own loop or a progress window does.
  Log().clear();
  int idle = 0;
  bool ended = false;
  // The limit on turns makes a script that does not arrive fail the test instead of hanging it.
  for (int turns = 0; turns < 100 && !ended; ++turns) {
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) break;
      DispatchMessageA(&m);
      ended = m.message == WM_USER + 2;
    } else {
      ++idle;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_GE(idle, 2);
  EXPECT_EQ(ArborScriptLeft(), 0);
  std::vector<std::string> expected = {"busy:LBUTTONDOWN 5,5", "busy:LBUTTONUP 5,5"};
  // The posted WM_USER + 2 leaves no entry because Name does not list it; the loop sees it in m
  // instead.
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
  // Looking on after the script has run out ends the run instead of
  // spinning for ever.
  bool quit = false;
  for (int turns = 0; turns < 2000000 && !quit; ++turns) {
    quit = PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message == WM_QUIT;
  }
  EXPECT_TRUE(quit);
  EXPECT_NE(Failures().find("script exhausted"), std::string::npos) << Failures();
}

// The script holds the answer to a message box, but the program waits for plain input, so the two
// are out of step. The wait returns 0 and the failure names the answer left over.
TEST_F(WindowTest, AnAnswerWhereInputIsAwaitedFailsTheRun) {
  ArborScriptAnswerBox(nullptr, IDOK);
  MSG m;
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_NE(Failures().find("the answer of a message box, but nothing asks for it"),
            std::string::npos)
      << Failures();
}

TEST_F(WindowTest, ADragKeepsTheCaptureAndAResizeByTheFrameKeepsTheMinimum) {
  HWND w = Make("drag", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Make("other", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  // "other" was shown last; this brings "drag" back to the front before the drag starts.
  SetActiveWindow(w);
  ArborUiPump();
  ArborScriptDrag(w, 10, 10, 250, 30);  // out over the other window
  Log().clear();
  ASSERT_TRUE(ArborUiRun()) << Failures();
  std::vector<std::string> moves;
  for (const std::string& e : Log()) {
    if (e.find("MOUSEMOVE") != std::string::npos || e.find("BUTTON") != std::string::npos)
      moves.push_back(e);
  }
  // The drag is 240 across and 20 down. At 8 pixels a step that is at least 30 moves, and the
  // press and release make 32.
  ASSERT_GE(moves.size(), 32u) << "steps of at most 8 pixels";
  EXPECT_EQ(moves.front(), "drag:LBUTTONDOWN 10,10");
  // The coordinates stay relative to "drag", whose width is 100, though the mouse is over the
  // other window by then.
  EXPECT_EQ(moves[moves.size() - 2], "drag:MOUSEMOVE 250,30") << "the capture keeps the moves";
  EXPECT_EQ(moves.back(), "drag:LBUTTONUP 250,30");
  EXPECT_EQ(GetCapture(), nullptr);
  // The drag distances may be set, to 0 as well.
  ArborGdiSetSystemMetric(SM_CXDRAG, 0);
  // A metric set to 0 must read as 0 and not as unset; the vertical distance keeps its own value.
  EXPECT_EQ(GetSystemMetrics(SM_CXDRAG), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CYDRAG), 4);

  HWND min = Make("min", WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 0, 0, 150, 100);
  ArborUiResizeByUser(min, 40, 300);
  RECT r;
  GetWindowRect(min, &r);
  // Asked for 40 x 300: the width is held at the minimum of 150, while 300 is above the minimum
  // height of 100 and is taken as it is.
  EXPECT_EQ(r.right - r.left, 150) << "WM_GETMINMAXINFO holds it";
  EXPECT_EQ(r.bottom - r.top, 300);
}

// Moves the clock by hand and looks for WM_TIMER alone, so nothing depends on real time.
TEST_F(WindowTest, TimersRestartWhenSetAgainAndStopWhenKilled) {
  HWND w = Make("t", WS_POPUP, 0, 0, 10, 10);
  SetTimer(w, 1, 100, nullptr);
  ArborUiAdvanceClock(60);
  SetTimer(w, 1, 100, nullptr);  // due at 160 now
  ArborUiAdvanceClock(60);
  MSG m;
  // The clock is at 120: the first setting would have been due at 100, but setting the timer again
  // replaced it. The next 40 bring the clock to 160.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  ArborUiAdvanceClock(40);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_TRUE(KillTimer(w, 1));
  // The second call finds no such timer and says so.
  EXPECT_FALSE(KillTimer(w, 1));
  ArborUiAdvanceClock(1000);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

// Checks the driver's text, its window paths, its window information and its pictures against one
// captioned window with a child.
TEST_F(WindowTest, TheDriverDescribesWindowsAndDrawsThemWithTheirFrames) {
  HWND w = Make("Spots", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10, 120, 80);
  Make("inner", WS_CHILD | WS_VISIBLE, 4, 4, 20, 10, w, 5);
  ArborUiPump();
  char text[512];
  ArborUiDescribe(text, sizeof text);
  // Rectangles are given in screen coordinates as left, top, right, bottom. The child's left is 10
  // + 3 + 4 = 17; its top of 35 is 10 + 3 + 4 plus a caption of 18, so this text depends on that
  // height.
  EXPECT_EQ(std::string(text),
            "Recorder \"Spots\" (10,10,130,90) active focus\n"
            "  Recorder \"inner\" #5 (17,35,37,45)\n");
  EXPECT_EQ(ArborUiFind("Spots/#5"), GetWindow(w, GW_CHILD));
  // A path goes from window to child, by title, by "#" and id, or by class; the class name matches
  // here in spite of its different case.
  EXPECT_EQ(ArborUiFind("class:recorder/inner"), GetWindow(w, GW_CHILD));
  EXPECT_EQ(ArborUiFind("Spots/#6"), nullptr);
  ARBOR_WINDOWINFO info;
  ASSERT_TRUE(ArborUiWindowInfo(w, &info));
  EXPECT_TRUE(info.active);
  EXPECT_EQ(info.client_rect.top, 13 + GetSystemMetrics(SM_CYCAPTION));
  // The caption is drawn in the active colour above the client area.
  EXPECT_EQ(ArborUiPixel(w, 70, -5), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(ArborUiPixel(w, 60, 40), GetSysColor(COLOR_WINDOW));
  std::string path = ::testing::TempDir() + "/window_test_spots.png";
  EXPECT_TRUE(ArborUiWritePng(w, path.c_str()));
  // Writes over the file of the window's own picture, so the bytes read below are those of the
  // screen picture.
  EXPECT_TRUE(ArborUiWriteScreenPng(path.c_str()));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[8] = {};
  EXPECT_EQ(fread(head, 1, 8, f), 8u);
  fclose(f);
  // A PNG file starts with a byte that is not text, followed by the letters PNG.
  EXPECT_EQ(head[1], 'P');
  remove(path.c_str());
}

}  // namespace
