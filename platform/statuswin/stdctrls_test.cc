/*
 * Drives the toolbar, tooltip, status bar and progress bar with window messages and checks their
 * answers, their places and, for the progress bar, its pixels. The fixture Controls gives each
 * test a reset window system and an owner window of 300 by 200. The owner's procedure logs
 * WM_COMMAND and WM_NOTIFY in g_heard and answers tip requests with g_tip. Mouse input is injected
 * and then pumped before g_heard is looked at. Both globals outlive a test: SetUp empties g_heard,
 * while g_tip keeps its value until a test sets it.
 */
#include "stdctrls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/coding.h"

namespace {

struct Heard {
  uint32_t message;
  uintptr_t wparam;
  // This and the next two stay zero or null in entries for WM_COMMAND.
  uint32_t code;     // WM_NOTIFY
  uintptr_t idFrom;  // WM_NOTIFY
  HWND from;         // WM_NOTIFY
};
std::vector<Heard> g_heard;
const char* g_tip = "";

intptr_t OwnerProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Logged and still passed on to the default handler, unlike WM_NOTIFY, which is answered here.
  if (message == WM_COMMAND) g_heard.push_back({message, wparam, 0, 0, nullptr});
  if (message == WM_NOTIFY) {
    // The cast relies on the toolbar sending tip requests as its one kind of WM_NOTIFY.
    auto* request = reinterpret_cast<TOOLTIPTEXTA*>(lparam);
    g_heard.push_back(
        {message, wparam, request->hdr.code, request->hdr.idFrom, request->hdr.hwndFrom});
    if (request->hdr.code == TTN_NEEDTEXTA) std::strcpy(request->szText, g_tip);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a clean window system whatever an earlier test left behind.
    ArborUiReset();
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "Controls Owner";
    RegisterClassA(&wc);
    m_owner = CreateWindowExA(0, "Controls Owner", "Owner", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_owner, nullptr);
    // Comes last, so that nothing logged while the owner was being created counts in a test.
    g_heard.clear();
  }
  void TearDown() override {
    // Before UnregisterClassA, because Win32 refuses to remove a class while one of its windows
    // exists.
    ArborUiReset();
    UnregisterClassA("Controls Owner", nullptr);
  }

  HWND MakeToolbar(HWND parent) {
    return CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                           WS_CHILD | WS_VISIBLE | CCS_TOP | CCS_NODIVIDER, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(-1)), nullptr, nullptr);
  }

  HWND m_owner = nullptr;
};

// Button records of a size, each field at its offset.
std::vector<uint8_t> Records(size_t size, const std::vector<std::vector<int>>& buttons) {
  // Filled with 0xEE and not zero, so a field read at the wrong offset shows up as a wrong value.
  // The bytes not set below, padding included, keep it.
  std::vector<uint8_t> out(size * buttons.size(), 0xEE);
  for (size_t i = 0; i < buttons.size(); ++i) {
    uint8_t* r = out.data() + i * size;
    // An image of -1 is stored as 0xFFFF and read back as -1 by the toolbar.
    EncodeFixed16(r + TBBUTTON_IMAGE, static_cast<uint16_t>(buttons[i][0]));
    EncodeFixed16(r + TBBUTTON_COMMAND, static_cast<uint16_t>(buttons[i][1]));
    r[TBBUTTON_STATE] = static_cast<uint8_t>(buttons[i][2]);
    r[TBBUTTON_STYLE] = static_cast<uint8_t>(buttons[i][3]);
  }
  return out;
}

TEST_F(Controls, ToolbarButtonsAreReadAtTheAnnouncedRecordSize) {
  HWND bar = MakeToolbar(m_owner);
  ASSERT_NE(bar, nullptr);
  const std::vector<std::vector<int>> buttons = {
      {-1, 0, TBSTATE_ENABLED, TBSTYLE_SEP},
      {0, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON},
      {1, 101, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK},
      {2, 102, 0, TBSTYLE_BUTTON},
  };
  std::vector<uint8_t> records = Records(TBBUTTON_SIZE, buttons);
  // Before the size is announced, and with a size below a whole record,
  // nothing is read.
  EXPECT_EQ(SendMessageA(bar, TB_ADDBUTTONS, 4, reinterpret_cast<intptr_t>(records.data())), 0);
  // Announces 12 bytes, less than a whole record, so the next add must fail as the one without any
  // announcement did.
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, 12, 0);
  EXPECT_EQ(SendMessageA(bar, TB_ADDBUTTONS, 4, reinterpret_cast<intptr_t>(records.data())), 0);
  // The two refused calls must not have left part of their buttons behind.
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 0);
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, TBBUTTON_SIZE, 0);
  SendMessageA(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(23, 24));
  EXPECT_EQ(SendMessageA(bar, TB_ADDBUTTONS, 4, reinterpret_cast<intptr_t>(records.data())), 1);
  // Longer records announced as such: read at their stride.
  std::vector<uint8_t> wide = Records(
      20, {{3, 103, TBSTATE_ENABLED, TBSTYLE_BUTTON}, {4, 104, TBSTATE_ENABLED, TBSTYLE_BUTTON}});
  // Affects later adds alone; the four buttons already read were copied and stay as they are.
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, 20, 0);
  EXPECT_EQ(SendMessageA(bar, TB_ADDBUTTONS, 2, reinterpret_cast<intptr_t>(wide.data())), 1);
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 6);
  // The separator is index 0 and counts, 100 to 102 are 1 to 3, and the two longer records follow
  // as 4 and 5.
  EXPECT_EQ(SendMessageA(bar, TB_COMMANDTOINDEX, 104, 0), 5);

  // The separator takes 8 pixels and each button 23, so the edges run 8, 8 + 23 = 31, 31 + 23 = 54
  // and so on to 123.
  struct Item {
    int left, right;
  } const items[] = {{0, 8}, {8, 31}, {31, 54}, {54, 77}, {77, 100}, {100, 123}};
  for (int i = 0; i < 6; ++i) {
    RECT r{};
    ASSERT_EQ(SendMessageA(bar, TB_GETITEMRECT, i, reinterpret_cast<intptr_t>(&r)), 1);
    EXPECT_EQ(r.left, items[i].left) << i;
    EXPECT_EQ(r.right, items[i].right) << i;
    EXPECT_EQ(r.bottom - r.top, 24) << i;
  }
  RECT none{};
  // Index 6 is one past the last of the six buttons.
  EXPECT_EQ(SendMessageA(bar, TB_GETITEMRECT, 6, reinterpret_cast<intptr_t>(&none)), 0);
  // At the top of its parent, as wide as it.
  RECT placed{};
  GetClientRect(bar, &placed);
  EXPECT_EQ(placed.right, 300);

  EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONCHECKED, 101, 0), 1);
  EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONENABLED, 102, 0), 0);
  EXPECT_EQ(SendMessageA(bar, TB_ENABLEBUTTON, 102, MAKELPARAM(1, 0)), 1);
  EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONENABLED, 102, 0), 1);
  EXPECT_EQ(SendMessageA(bar, TB_CHECKBUTTON, 101, MAKELPARAM(0, 0)), 1);
  // Clearing the check leaves the other bits alone, so the enabled bit is all that remains.
  EXPECT_EQ(SendMessageA(bar, TB_GETSTATE, 101, 0), TBSTATE_ENABLED);
  EXPECT_EQ(SendMessageA(bar, TB_ENABLEBUTTON, 999, MAKELPARAM(1, 0)), 0) << "no such button";
  EXPECT_EQ(SendMessageA(bar, TB_GETSTATE, 999, 0), -1);

  // The messages it was sent, in order.
  uint32_t messages[64] = {};
  const int n = ArborToolbarMessages(bar, messages, 64);
  std::vector<uint32_t> tb;
  // n is the number of messages sent and may exceed the 64 entries there is room for, hence both
  // limits.
  for (int i = 0; i < n && i < 64; ++i) {
    if (messages[i] == TB_BUTTONSTRUCTSIZE || messages[i] == TB_ADDBUTTONS)
      tb.push_back(messages[i]);
  }
  // The refused adds are listed too, since the toolbar logs a message before handling it.
  EXPECT_EQ(tb, (std::vector<uint32_t>{TB_ADDBUTTONS, TB_BUTTONSTRUCTSIZE, TB_ADDBUTTONS,
                                       TB_BUTTONSTRUCTSIZE, TB_ADDBUTTONS, TB_BUTTONSTRUCTSIZE,
                                       TB_ADDBUTTONS}));
  EXPECT_EQ(ArborToolbarMessages(m_owner, messages, 64), 0) << "no toolbar";
}

TEST_F(Controls, ClicksAndTipRequestsGoToTheWindowTheToolbarWasMadeFor) {
  HWND bar = MakeToolbar(m_owner);
  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPCLASSNAMEA, nullptr, TTS_ALWAYSTIP, 0, 0, 0, 0,
                              m_owner, nullptr, nullptr, nullptr);
  ASSERT_NE(tips, nullptr);
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, TBBUTTON_SIZE, 0);
  SendMessageA(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(23, 24));
  SendMessageA(bar, TB_SETTOOLTIPS, reinterpret_cast<uintptr_t>(tips), 0);
  std::vector<uint8_t> records = Records(TBBUTTON_SIZE, {{0, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON},
                                                         {1, 101, TBSTATE_ENABLED, TBSTYLE_CHECK},
                                                         {2, 102, 0, TBSTYLE_BUTTON},
                                                         {-1, 0, TBSTATE_ENABLED, TBSTYLE_SEP}});
  SendMessageA(bar, TB_ADDBUTTONS, 4, reinterpret_cast<intptr_t>(records.data()));
  // Moved into another window, it still reports to its first parent.
  HWND other = CreateWindowExA(0, "Controls Owner", "Other", WS_POPUP | WS_VISIBLE, 10, 250, 300,
                               40, nullptr, nullptr, nullptr, nullptr);
  // The parent changes but the notify window does not; a toolbar that asked GetParent at click
  // time would report to other, whose messages land in the same log, so the check on
  // ArborToolbarNotifyWindow tells the two apart.
  SetParent(bar, other);
  // Gives the toolbar room in its new parent, 24 pixels of button and 2 more, so that the clicks
  // below fall inside it.
  SetWindowPos(bar, nullptr, 0, 0, 300, 26, SWP_NOZORDER);
  EXPECT_EQ(ArborToolbarNotifyWindow(bar), m_owner);
  g_heard.clear();
  // Press and release at the same point, which is what makes the toolbar send a command. The
  // buttons lie at 0 to 23, 23 to 46 and 46 to 69, so 11, 34 and 57 are their middles.
  const auto click = [&](int x) {
    ArborUiInjectMouse(bar, WM_LBUTTONDOWN, x, 10, MK_LBUTTON);
    ArborUiInjectMouse(bar, WM_LBUTTONUP, x, 10, 0);
    ArborUiPump();
  };
  click(11);  // 100
  click(34);  // 101, a check button: pressed in
  click(57);  // 102, disabled: nothing
  click(80);  // the separator: nothing
  std::vector<uintptr_t> commands;
  for (const Heard& h : g_heard) {
    if (h.message == WM_COMMAND) commands.push_back(h.wparam);
  }
  EXPECT_EQ(commands, (std::vector<uintptr_t>{100, 101}));
  // The check stays after the mouse is released, while the pressed state does not.
  EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONCHECKED, 101, 0), 1);

  // Resting on a button asks for its tip; on a separator the tip goes.
  g_heard.clear();
  g_tip = "Make a zone";
  ArborUiInjectMouse(bar, WM_MOUSEMOVE, 12, 10, 0);
  ArborUiPump();
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].code, TTN_NEEDTEXTA);
  EXPECT_EQ(g_heard[0].idFrom, 100u);
  EXPECT_EQ(g_heard[0].from, tips);
  char text[80] = {};
  GetWindowTextA(tips, text, sizeof text);
  EXPECT_STREQ(text, "Make a zone");
  EXPECT_TRUE(IsWindowVisible(tips));
  // Another point on the same button: the toolbar remembers which one it last asked for and sends
  // no second request.
  ArborUiInjectMouse(bar, WM_MOUSEMOVE, 14, 12, 0);
  ArborUiPump();
  EXPECT_EQ(g_heard.size(), 1u) << "asked once per button";
  // Away from the buttons the toolbar hides the tip and forgets the button, so the next one is
  // asked for anew.
  ArborUiInjectMouse(bar, WM_MOUSEMOVE, 80, 10, 0);
  ArborUiPump();
  EXPECT_FALSE(IsWindowVisible(tips));
  // An empty answer shows nothing.
  g_tip = "";
  // A different button, so the owner is asked again, and the empty text keeps the tip hidden.
  ArborUiInjectMouse(bar, WM_MOUSEMOVE, 34, 10, 0);
  ArborUiPump();
  EXPECT_FALSE(IsWindowVisible(tips));
}

TEST_F(Controls, TheStatusBarLiesAlongItsParentsBottomAndTheProgressBarStaysInRange) {
  HWND status =
      CreateStatusWindowA(static_cast<int32_t>(WS_CHILD | WS_VISIBLE), "", m_owner, 10000);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(GetDlgCtrlID(status), 10000);
  RECT bar{}, parent{};
  // Both rectangles are in screen coordinates, so the bottom edges can be compared directly.
  GetWindowRect(status, &bar);
  GetWindowRect(m_owner, &parent);
  EXPECT_EQ(bar.bottom, parent.bottom);
  EXPECT_EQ(bar.right - bar.left, 300);
  // SBT_NOBORDERS lies above the low byte and must not keep the text from reaching the simple
  // part.
  EXPECT_EQ(SendMessageA(status, SB_SETTEXTA, SB_SIMPLEID | SBT_NOBORDERS,
                         reinterpret_cast<intptr_t>("Ready")),
            1);
  SendMessageA(status, SB_SIMPLE, 1, 0);
  char text[32] = {};
  // The result is the length without the terminator, 5 for "Ready".
  EXPECT_EQ(SendMessageA(status, SB_GETTEXTA, SB_SIMPLEID, reinterpret_cast<intptr_t>(text)), 5);
  EXPECT_STREQ(text, "Ready");

  HWND progress = CreateWindowExA(0, PROGRESSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 12,
                                  m_owner, reinterpret_cast<HMENU>(134), nullptr, nullptr);
  ASSERT_NE(progress, nullptr);
  // The answer is the position before the change, here the initial 0.
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 40, 0), 0);
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 150, 0), 40) << "the old position";
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 100) << "kept in the range";
  // The position of 100 lies outside the new range and is pulled down to 10.
  SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 10);
  // Returns the old 10. The -3 survives the unsigned parameter because the control reads its low
  // 16 bits with their sign.
  EXPECT_EQ(SendMessageA(progress, PBM_DELTAPOS, static_cast<uintptr_t>(-3), 0), 10);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 7);
  // Half filled with the highlight colour.
  SendMessageA(progress, PBM_SETPOS, 5, 0);
  // Paints at once, so the pixels read below belong to the new position.
  UpdateWindow(progress);
  HDC dc = GetDC(progress);
  // Position 5 of 10 on a width of 100 fills up to x 50; x 10 lies well inside the filled part and
  // x 90 well outside.
  EXPECT_EQ(GetPixel(dc, 10, 5), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(dc, 90, 5), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(progress, dc);
}

}  // namespace
