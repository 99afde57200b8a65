// Resources of a library through the window system (menus, accelerators,
// bitmaps, icons, the version block), dialogs from its templates with their
// controls and keyboard handling, popup menus, message boxes and file
// dialogs answered by the script, and program start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arbor_uidriver.h"
#include "platform/gdi/testing.h"
#include "platform/module.h"
#include "platform/testing/bindir.h"

namespace {

// Fixture that gives the tests a visible owner window and a loaded resource library, whose menus,
// pictures and dialog templates they name by number. Input is queued with the ArborScript calls
// first and the code that consumes it runs afterwards, because a modal dialog, menu or message box
// holds its caller until it ends.
class DialogTest : public gditest::DisplayTest {
 protected:
  // The base SetUp runs first, and the driver is reset before the owner is made, so failures
  // recorded by an earlier test do not count in this one.
  void SetUp() override {
    gditest::DisplayTest::SetUp();
    ArborUiReset();
    path = arbortest::BinDir() + "/test_gdi_uires.so";
    module = plat::LoadModule(path.c_str());
    ASSERT_NE(module, nullptr) << plat::LastModuleError();
    WNDCLASSA wc{};
    wc.lpszClassName = "Owner";
    ASSERT_TRUE(RegisterClassA(&wc));
    owner = CreateWindowExA(0, "Owner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
  }
  // Takes things down in the reverse of SetUp's order: class, library, then the base display.
  // GoogleTest runs this even when an ASSERT stopped SetUp early, so the module handed to
  // FreeModule can still be null.
  void TearDown() override {
    ArborUiReset();
    UnregisterClassA("Owner", nullptr);
    plat::FreeModule(module);
    gditest::DisplayTest::TearDown();
  }
  // Copies the driver's failure text into a string that can be compared or streamed after an
  // assertion. Its entries end in a newline, which the exact comparisons below include.
  std::string Failures() {
    char text[2048];
    ArborUiFailures(text, sizeof text);
    return text;
  }

 public:
  // These are public because script callbacks reach the fixture through a plain DialogTest
  // pointer. A test body's class derives from DialogTest, and C++ refuses it protected members
  // through a pointer to the base.
  std::string path;
  plat::ModuleHandle module = nullptr;
  HWND owner = nullptr;
};

TEST_F(DialogTest, MenusAcceleratorsPicturesAndVersionsComeFromTheLibrary) {
  HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(200));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  HMENU zone = GetSubMenu(menu, 0);
  // The three positions are Delete, a separator and the Order sub-menu. Items 301 and 302 belong
  // to Order and do not count here.
  ASSERT_EQ(GetMenuItemCount(zone), 3);
  EXPECT_EQ(GetMenuItemID(zone, 0), 300u);
  EXPECT_EQ(GetMenuItemID(zone, 1), 0u) << "a separator";
  EXPECT_EQ(GetMenuItemID(zone, 2), 0xFFFFFFFFu) << "a sub-menu";
  char text[32];
  GetMenuStringA(zone, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "&Delete\tDel");
  // Item 302 lies two levels down, in Order inside the zone menu, so the search by command has to
  // descend through nested menus.
  EXPECT_EQ(GetMenuState(menu, 302, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED) << "found in a sub-menu";
  EXPECT_EQ(GetMenuState(menu, 303, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // EnableMenuItem returns the state from before the call, so this line checks the old gray flag
  // while clearing it. The next line reads the new state.
  EXPECT_EQ(EnableMenuItem(menu, 302, MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, 302, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // An unknown command gives -1, which cannot be confused with a previous state of unchecked (0).
  EXPECT_EQ(CheckMenuItem(menu, 9999, MF_CHECKED), 0xFFFFFFFFu);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(zone)) << "sub-menus go with their menu";
  EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(201)), nullptr);
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(200)), nullptr);

  // The string "#200" names the same integer id as MAKEINTRESOURCEA(200), so this covers the
  // textual form of a resource number.
  HACCEL table = LoadAcceleratorsA(module, "#200");
  ASSERT_NE(table, nullptr);
  ACCEL entries[4];
  // The buffer has room for four entries and the table holds three. The result is the number
  // copied, not the capacity.
  ASSERT_EQ(CopyAcceleratorTableA(table, entries, 4), 3);
  EXPECT_EQ(entries[1].key, 'S');
  EXPECT_EQ(entries[1].cmd, 57603);
  EXPECT_EQ(entries[1].fVirt, FVIRTKEY | FCONTROL);
  // Control+S becomes the command; S alone does not.
  std::vector<uint32_t> commands;
  // A lambda used as a window procedure cannot capture, so it reaches the local vector through
  // this static pointer.
  static std::vector<uint32_t>* seen;
  seen = &commands;
  WNDCLASSA wc{};
  wc.lpszClassName = "Commands";
  wc.lpfnWndProc = [](HWND w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    // The whole wparam is kept, not just the command in its low word, so the comparison below also
    // checks the high word.
    if (m == WM_COMMAND) seen->push_back(static_cast<uint32_t>(wp));
    return DefWindowProcA(w, m, wp, lp);
  };
  RegisterClassA(&wc);
  HWND target = CreateWindowExA(0, "Commands", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                nullptr, nullptr, nullptr);
  ArborScriptKeyStroke('S', 0);
  ArborScriptKeyStroke('S', FCONTROL);
  MSG m;
  // Both conditions are needed: the script may be used up while messages of its last key stroke
  // are still queued. PM_NOREMOVE leaves the message found for GetMessageA to take.
  while (ArborScriptLeft() > 0 || PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!GetMessageA(&m, nullptr, 0, 0)) break;
    // A translated message must not be dispatched as well, or the key would act both as a command
    // and as ordinary input.
    if (!TranslateAcceleratorA(target, table, &m)) DispatchMessageA(&m);
  }
  // The high word 1 marks a command from an accelerator: 57603 is 0xE103, so the wparam is
  // 0x1E103. The vector holds a single element, which shows that the plain S gave no command.
  EXPECT_EQ(commands, std::vector<uint32_t>{MAKEWPARAM(57603, 1)});
  DestroyAcceleratorTable(table);
  DestroyWindow(target);
  UnregisterClassA("Commands", nullptr);

  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(400));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info;
  GetObjectA(bitmap, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmHeight, 2);
  // The two pixels are opposite corners of the 4 by 2 picture, so a flipped row order or swapped
  // red and blue would show up here.
  EXPECT_EQ(ArborGdiBitmapPixel(bitmap, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(ArborGdiBitmapPixel(bitmap, 3, 1), RGB(0, 255, 255));
  DeleteObject(bitmap);
  EXPECT_NE(LoadIconA(module, MAKEINTRESOURCEA(401)), nullptr);
  EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(499)), nullptr);
  HRSRC cursor = FindResourceA(module, MAKEINTRESOURCEA(402), RT_CURSOR);
  ASSERT_NE(cursor, nullptr);
  // Two 16-bit hot spot coordinates precede the other 64 bytes. They are little-endian, so bytes 0
  // and 2 are the low halves of x = 3 and y = 5.
  EXPECT_EQ(SizeofResource(module, cursor), 4u + 64u);
  const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, cursor)));
  EXPECT_EQ(bytes[0], 3) << "the hot spot first";
  EXPECT_EQ(bytes[2], 5);

  uint32_t size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  // VerQueryValueA returns pointers into this block, so it must stay alive and unresized while the
  // values are read.
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half packs two 16-bit numbers: 0x00040001 is 4 and 1, 0x00000007 is 0 and 7, which makes
  // version 4.1.0.7.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000007u);
  // The middle part of the path is the language 0409 followed by the code page 04E4, which is
  // 1252. Both must match a string table in the block.
  ASSERT_TRUE(
      VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\CompanyName", &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Arbor");
  // The length counts the terminating null: five letters and one more.
  EXPECT_EQ(length, 6u);
  EXPECT_FALSE(
      VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\Missing", &value, &length));
  EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent/lib.so", nullptr), 0u);
}

// The dialog procedure of the "Find zone" template (100): OK takes the
// texts and the check box, then ends with 7.
struct FindZone {
  // Filled from edits 11 and 12 when OK is pressed. Cancelling leaves the earlier values in place.
  std::string name, password;
  uint32_t whole = 0;
  // A count rather than a flag, so that a second WM_INITDIALOG in one run would be noticed.
  int initialised = 0;
  int helpFor = 0;  // the control WM_HELP named
};
// Points at the FindZone of the running test. It is set from the creation parameter in
// WM_INITDIALOG, so OK and WM_HELP may not reach FindZoneProc before that message.
FindZone* g_find;

// Returns 1 for messages it has dealt with and 0 to leave the rest to the dialog manager.
intptr_t FindZoneProc(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_INITDIALOG:
      g_find = reinterpret_cast<FindZone*>(lparam);
      ++g_find->initialised;
      // The limit applies to edit 11 alone. The scripted "zone number one" therefore reads back as
      // "zone num", which is eight characters with the space.
      SendDlgItemMessageA(dialog, 11, EM_LIMITTEXT, 8, 0);
      // Returning 1 asks the dialog manager to place the focus itself, which is why AtStart
      // expects it on control 11.
      return 1;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        char text[64];
        // One buffer serves both edits, so the first text has to be copied into the struct before
        // the second is read.
        GetDlgItemTextA(dialog, 11, text, sizeof text);
        g_find->name = text;
        GetDlgItemTextA(dialog, 12, text, sizeof text);
        g_find->password = text;
        g_find->whole = IsDlgButtonChecked(dialog, 13);
        // This value becomes the result of DialogBoxParamA. Because 7 is not IDOK, the test can
        // tell that the result came from here and not from the button's id.
        EndDialog(dialog, 7);
        return 1;
      }
      // Escape arrives here too, as a command with the id IDCANCEL.
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      return 0;
    case WM_HELP:
      g_find->helpFor = reinterpret_cast<const HELPINFO*>(lparam)->iCtrlId;
      return 1;
    default:
      return 0;
  }
}

// The steps are queued before DialogBoxParamA because the call returns only after the dialog has
// ended. They run inside its message loop, so the checks on the open dialog sit in callbacks.
TEST_F(DialogTest, AModalDialogFromATemplateRunsOnTheScriptAndGivesItsResult) {
  FindZone find;
  struct Look {
    static void AtStart(void* user) {
      auto* self = static_cast<DialogTest*>(user);
      HWND dialog = ArborUiFind("#100");
      // ASSERT_NE leaves just this callback when it fails; the modal loop and the steps queued
      // after it go on.
      ASSERT_NE(dialog, nullptr);
      EXPECT_FALSE(IsWindowEnabled(self->owner)) << "the owner is disabled while it runs";
      EXPECT_EQ(GetActiveWindow(), dialog);
      EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11)) << "the first tab stop";
      char caption[32];
      GetWindowTextA(dialog, caption, sizeof caption);
      EXPECT_STREQ(caption, "Find zone");
      // Dialog units: 2 pixels each way with the fixed font; the template's
      // origin is in the owner's client area.
      RECT client, edit;
      GetClientRect(dialog, &client);
      // At 2 pixels a unit, 240 by 120 pixels means a template of 120 by 60 units. The edit's
      // offset of 72 is 36 units and its width of 160 is 80.
      EXPECT_EQ(client.right, 240);
      EXPECT_EQ(client.bottom, 120);
      GetWindowRect(GetDlgItem(dialog, 11), &edit);
      POINT origin{0, 0};
      // GetWindowRect gives screen coordinates, so the dialog's client origin is taken off to get
      // the position inside the dialog.
      ClientToScreen(dialog, &origin);
      EXPECT_EQ(edit.left - origin.x, 72);
      EXPECT_EQ(edit.right - edit.left, 160);
      // The same factor of 2 must apply to a rectangle mapped by hand: left 4 becomes 8 and bottom
      // 20 becomes 40.
      RECT units{4, 8, 10, 20};
      MapDialogRect(dialog, &units);
      EXPECT_EQ(units.left, 8);
      EXPECT_EQ(units.bottom, 40);
      EXPECT_EQ(SendDlgItemMessageA(dialog, 12, EM_GETPASSWORDCHAR, 0, 0), '*');
    }
    static void Typed(void* user) {
      HWND dialog = ArborUiFind("#100");
      auto* self = static_cast<DialogTest*>(user);
      std::string shot = ::testing::TempDir() + "/dialog_test_find.png";
      EXPECT_TRUE(ArborUiWritePng(dialog, shot.c_str()));
      remove(shot.c_str());
      // The password edit shows stars where the text is.
      HWND password = GetDlgItem(dialog, 12);
      int marked = 0;
      // This needs just one pixel in the text colour, so it shows that something was drawn but not
      // what. The shape of the stars is compared in the password test further down.
      for (int y = 0; y < 20; ++y) {
        for (int x = 2; x < 40; ++x)
          marked += ArborUiPixel(password, x, y) == GetSysColor(COLOR_WINDOWTEXT);
      }
      EXPECT_GT(marked, 0);
      (void)self;
    }
  };
  // The order matters. F1 is sent while edit 11 has the focus, Tab then moves to the password edit
  // for the typing, and Typed looks at it before Return closes the dialog.
  ArborScriptCall(Look::AtStart, this);
  ArborScriptSetText("#100/#11", "zone number one");  // cut at the limit of 8
  ArborScriptKeyStroke(VK_F1, 0);
  ArborScriptKeyStroke(VK_TAB, 0);
  ArborScriptType("secret");
  ArborScriptCall(Look::Typed, this);
  ArborScriptClickOn("#100/#13");
  ArborScriptKeyStroke(VK_RETURN, 0);  // the default button
  intptr_t result = DialogBoxParamA(module, MAKEINTRESOURCEA(100), owner, FindZoneProc,
                                    reinterpret_cast<intptr_t>(&find));
  EXPECT_EQ(result, 7) << Failures();
  EXPECT_EQ(find.initialised, 1);
  EXPECT_EQ(find.helpFor, 11) << "F1 reached the dialog from its edit";
  EXPECT_EQ(find.name, "zone num");
  EXPECT_EQ(find.password, "secret") << "the text read back is the one typed";
  EXPECT_EQ(find.whole, static_cast<uint32_t>(BST_CHECKED));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(ArborUiFind("#100"), nullptr) << "the dialog is gone";
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();

  // Escape cancels; a missing template gives -1 and leaves the owner alone.
  ArborScriptKeyStroke(VK_ESCAPE, 0);
  EXPECT_EQ(DialogBoxParamA(module, MAKEINTRESOURCEA(100), owner, FindZoneProc,
                            reinterpret_cast<intptr_t>(&find)),
            IDCANCEL);
  // The parameter is 0 here, and FindZoneProc would write through it in WM_INITDIALOG. The -1 thus
  // has to come before a dialog is created.
  EXPECT_EQ(DialogBoxParamA(module, MAKEINTRESOURCEA(199), owner, FindZoneProc, 0), -1);
  EXPECT_TRUE(IsWindowEnabled(owner));
  // A dialog whose script runs out ends instead of waiting forever.
  EXPECT_EQ(DialogBoxParamA(module, MAKEINTRESOURCEA(100), owner, FindZoneProc,
                            reinterpret_cast<intptr_t>(&find)),
            -1);
  // The exact match also shows that neither the Escape run nor the missing template added a
  // failure.
  EXPECT_EQ(Failures(), "script exhausted\n");
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(ArborUiFind("#100"), nullptr);
}

// Uses two edits of equal size, one plain and one with ES_PASSWORD, so that clipboard contents and
// drawn pixels can be compared between them.
TEST_F(DialogTest, APasswordEditShowsStarsAndNeverCopiesItsText) {
  // For a child window the menu argument carries the control id, which the script path "owner/#1"
  // then names below the owner's caption.
  HWND plain = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 100, 20,
                               owner, reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND secret = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 0, 30, 100, 20,
                                owner, reinterpret_cast<HMENU>(2), nullptr, nullptr);
  ASSERT_TRUE(plain && secret);
  ArborScriptSetText("owner/#1", "visible");
  ArborScriptSetText("owner/#2", "hunter2");
  ASSERT_TRUE(ArborUiRun()) << Failures();
  char text[32];
  GetWindowTextA(secret, text, sizeof text);
  EXPECT_STREQ(text, "hunter2");
  EXPECT_EQ(SendMessageA(secret, EM_GETPASSWORDCHAR, 0, 0), '*');
  // The range 0 to -1 selects the whole text. Copying from the plain edit first puts a known value
  // on the clipboard, so a later copy of the password would be seen to replace it.
  SendMessageA(plain, EM_SETSEL, 0, -1);
  SendMessageA(plain, WM_COPY, 0, 0);
  ArborUiClipboardText(text, sizeof text);
  EXPECT_STREQ(text, "visible");
  SendMessageA(secret, EM_SETSEL, 0, -1);
  SendMessageA(secret, WM_COPY, 0, 0);
  SendMessageA(secret, WM_CUT, 0, 0);
  ArborUiClipboardText(text, sizeof text);
  EXPECT_STREQ(text, "visible") << "the password went nowhere";
  GetWindowTextA(secret, text, sizeof text);
  EXPECT_STREQ(text, "hunter2") << "and a cut left it";
  // What is drawn is one star per character: the same pixels as an edit
  // that holds "*******".
  SetWindowTextA(plain, "*******");
  SetFocus(owner);  // no caret or selection in either
  // Lets pending repaints happen before the pixels are read, since both edits have just changed.
  ArborUiPump();
  for (int x = 2; x < 60; ++x) {
    for (int y = 0; y < 18; ++y) {
      // ASSERT stops at the first differing pixel, where EXPECT could report over a thousand of
      // them.
      ASSERT_EQ(ArborUiPixel(secret, x, y), ArborUiPixel(plain, x, y)) << x << "," << y;
    }
  }
}

// Set before the dialog is created and cleared before it is destroyed, so that late notifications
// do not reach a vector local to the test. ListsProc skips recording while this is null.
std::vector<std::string>* g_notes;

// Fills the list box and combo box with the same items and records commands as "id/code".
// LBN_SELCHANGE is 1, so a new selection in list 20 is noted as "20/1".
intptr_t ListsProc(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t) {
  if (message == WM_INITDIALOG) {
    for (const char* item : {"alpha", "beta", "gamma"}) {
      SendDlgItemMessageA(dialog, 20, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
      SendDlgItemMessageA(dialog, 21, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item));
    }
    // Starts the group of 22 and 23 on button 22, so that the Down key has a change to make.
    CheckRadioButton(dialog, 22, 23, 22);
    return 1;
  }
  if (message == WM_COMMAND && g_notes)
    g_notes->push_back(std::to_string(LOWORD(wparam)) + "/" + std::to_string(HIWORD(wparam)));
  return 0;
}

// The dialog is modeless, so creation returns at once and the test drives the script itself with
// ArborUiRun.
TEST_F(DialogTest, ListsCombosAndRadioButtonsTellTheirDialog) {
  std::vector<std::string> notes;
  g_notes = &notes;
  HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(101), owner, ListsProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog)) << "the template is not WS_VISIBLE";
  ShowWindow(dialog, SW_SHOW);
  EXPECT_TRUE(IsWindowEnabled(owner)) << "a modeless dialog leaves its owner alone";
  ArborScriptSelectItem("#101/#20", "beta", 0);
  ArborScriptSelectItem("#101/#20", "gam", 1);  // by its start; a double click
  ArborScriptSelectItem("#101/#21", "alpha", 0);
  ArborScriptCall([](void*) { SetFocus(GetDlgItem(ArborUiFind("#101"), 22)); }, nullptr);
  ArborScriptKeyStroke(VK_DOWN, 0);  // along the radio group
  ASSERT_TRUE(ArborUiRun()) << Failures();
  // "gam" was chosen after "beta", so the selection ends on gamma, which has index 2 counting from
  // 0.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 20, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 21, CB_GETCURSEL, 0, 0), 0);
  char text[16];
  GetDlgItemTextA(dialog, 21, text, sizeof text);
  EXPECT_STREQ(text, "alpha");
  // The drop-down combo box is as high as its field while closed, and as
  // the template asked (40 units) while its list is down.
  HWND combo = GetDlgItem(dialog, 21);
  RECT r;
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, 22);
  SendMessageA(combo, CB_SHOWDROPDOWN, 1, 0);
  GetWindowRect(combo, &r);
  // 40 units at 2 pixels each.
  EXPECT_EQ(r.bottom - r.top, 80);
  // GW_CHILD gives the child at the top of the z-order, so the combo box must have been raised
  // when its list opened.
  EXPECT_EQ(GetWindow(dialog, GW_CHILD), combo) << "over the controls below it";
  SendMessageA(combo, CB_SHOWDROPDOWN, 0, 0);
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, 22);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 22), 0u);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 23), 1u);
  // Looks for a note anywhere in the record, because other notifications may come between the
  // expected ones.
  auto has = [&](const std::string& note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
  };
  EXPECT_TRUE(has("20/" + std::to_string(LBN_SELCHANGE)));
  EXPECT_TRUE(has("20/" + std::to_string(LBN_DBLCLK)));
  EXPECT_TRUE(has("21/" + std::to_string(CBN_SELCHANGE)));
  EXPECT_TRUE(has("21/" + std::to_string(CBN_SELENDOK)));
  EXPECT_TRUE(has("23/" + std::to_string(BN_CLICKED)));
  // No such item: the run fails with its name.
  ArborScriptSelectItem("#101/#20", "delta", 0);
  EXPECT_FALSE(ArborUiRun());
  EXPECT_NE(Failures().find("no item \"delta\""), std::string::npos);
  // Must come before DestroyWindow, which may still send commands to ListsProc.
  g_notes = nullptr;
  DestroyWindow(dialog);
}

TEST_F(DialogTest, PopupMenusTakeTheirChoiceFromTheScript) {
  // Static so that the captureless window procedure can use it, and cleared because it keeps its
  // contents when the test is repeated in one process.
  static std::vector<std::string> opened;
  opened.clear();
  WNDCLASSA wc{};
  wc.lpszClassName = "Menus";
  wc.lpfnWndProc = [](HWND w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    // WM_INITMENUPOPUP carries the menu about to open in wparam. Its item count is enough to tell
    // the zone menu (3) from Order (2).
    if (m == WM_INITMENUPOPUP)
      opened.push_back(std::to_string(GetMenuItemCount(reinterpret_cast<HMENU>(wp))));
    return DefWindowProcA(w, m, wp, lp);
  };
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "Menus", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                           nullptr, nullptr);
  HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(200));
  HMENU zone = GetSubMenu(menu, 0);
  // The path is written without the ampersands that mark access keys: it matches "&Order" and then
  // "To &front".
  ArborScriptChooseMenuText("Order/To front");
  // With TPM_RETURNCMD the chosen id is the return value and 0 means no choice. Without the flag,
  // as further down, the call reports success and the choice arrives as WM_COMMAND.
  EXPECT_EQ(TrackPopupMenu(zone, TPM_RETURNCMD, 10, 10, 0, w, nullptr), 301);
  EXPECT_EQ(opened, (std::vector<std::string>{"3", "2"})) << "the menu, then the sub-menu";
  char shown[256];
  ArborUiLastMenu(shown, sizeof shown);
  EXPECT_EQ(std::string(shown),
            "300 \"&Delete\tDel\"\n0 separator\n-1 \"&Order\" popup\n  301 \"To &front\"\n"
            "  302 \"To &back\" grayed\n");
  ArborScriptChooseMenu(302);  // grayed: no choice
  EXPECT_EQ(TrackPopupMenu(zone, TPM_RETURNCMD, 10, 10, 0, w, nullptr), 0);
  ArborScriptChooseMenu(300);  // posted as a command
  EXPECT_TRUE(TrackPopupMenu(zone, 0, 10, 10, 0, w, nullptr));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, w, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(m.wParam, 300u);
  // The system menu's Close closes the window.
  ArborScriptChooseMenu(SC_CLOSE);
  EXPECT_EQ(TrackPopupMenu(GetSystemMenu(w, 0), TPM_RETURNCMD, 0, 0, 0, w, nullptr), SC_CLOSE);
  // TPM_RETURNCMD just reported the choice, so the test sends the system command itself.
  // DefWindowProcA then closes the window.
  SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(w));
  // A menu nobody answers fails the run.
  EXPECT_EQ(TrackPopupMenu(zone, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
  // One line and no more: choosing the grayed item earlier gave no result but did not count as a
  // failure.
  EXPECT_EQ(Failures(), "script exhausted: nothing answers popup menu\n");
  DestroyMenu(menu);
  UnregisterClassA("Menus", nullptr);
}

TEST_F(DialogTest, BoxesAndFileDialogsAreAnsweredAndProgramsOnlyRecorded) {
  // The box is a window while it waits: its caption, text and buttons.
  ArborScriptCall(
      [](void*) {
        HWND box = ArborUiFind("Arbor Spotmaps");
        ASSERT_NE(box, nullptr);
        EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
        EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
        EXPECT_EQ(GetDlgItem(box, IDOK), nullptr);
        EXPECT_NE(GetActiveWindow(), box) << "it does not take activation";
        EXPECT_NE(ArborUiFind("Arbor Spotmaps/The spotmap has unsaved changes"), nullptr);
      },
      nullptr);
  // Queued after the callback above, so the callback sees the box while it still waits. The text
  // given is a part of the message, not all of it.
  ArborScriptAnswerBox("unsaved", IDNO);
  EXPECT_EQ(MessageBoxA(owner, "The spotmap has unsaved changes", "Arbor Spotmaps",
                        MB_YESNOCANCEL | MB_ICONWARNING),
            IDNO);
  EXPECT_EQ(ArborUiFind("Arbor Spotmaps"), nullptr) << "gone with its answer";
  EXPECT_EQ(GetActiveWindow(), owner);
  ArborScriptAnswerBox("other text", IDYES);
  // A box with a different text is still answered, so the code under test goes on, but the
  // mismatch is recorded as a failure.
  EXPECT_EQ(MessageBoxA(owner, "Delete?", "", MB_YESNO), IDYES);
  EXPECT_NE(Failures().find("does not hold \"other text\""), std::string::npos);
  ArborUiReset();
  // With a null text no message is expected, so the failure is about the button alone: MB_OK
  // offers no IDYES, which is 6.
  ArborScriptAnswerBox(nullptr, IDYES);
  MessageBoxA(owner, "Saved.", "", MB_OK);
  EXPECT_NE(Failures().find("has no button for the answer 6"), std::string::npos);
  ArborUiReset();
  EXPECT_EQ(MessageBoxA(nullptr, "Nobody expects this", "", MB_OK), 0);
  EXPECT_EQ(ArborMessageBoxUnexpected(), 1);
  EXPECT_EQ(Failures(), "script exhausted: nothing answers message box \"Nobody expects this\"\n");
  ArborUiReset();

  // Doubles as the initial file name that the dialog shows, which is checked near the end through
  // ArborUiFileDialogShown.
  char file[260] = "start.bmp";
  char title[64] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  ofn.lpstrDefExt = "bmp";
  ofn.lpstrTitle = "Export";
  ArborScriptFileDialog("/tmp/pictures/report", 2);
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file, "/tmp/pictures/report.bmp") << "the default extension added";
  EXPECT_STREQ(title, "report.bmp");
  // The offset of the name within the path: "/tmp/pictures/" is 14 characters.
  EXPECT_EQ(ofn.nFileOffset, 14);
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  ArborScriptFileDialog(nullptr, 0);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // Failure with an extended error of 0 means the user cancelled; a real error has a nonzero code.
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancelled";
  // "/a/long/name.txt" needs 17 bytes with its null, so 8 is too small and the call must report
  // it.
  ofn.nMaxFile = 8;
  ArborScriptFileDialog("/a/long/name.txt", 0);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The cancelled and the failed dialog count as well as the successful one.
  ASSERT_EQ(ArborUiFileDialogCount(), 3);
  BOOL save = 0;
  char shownTitle[32], shownFile[64];
  ArborUiFileDialogShown(0, &save, shownTitle, sizeof shownTitle, shownFile, sizeof shownFile);
  EXPECT_TRUE(save);
  EXPECT_STREQ(shownTitle, "Export");
  EXPECT_STREQ(shownFile, "start.bmp");

  EXPECT_EQ(WinExec("viewer -ArborHelp", SW_SHOW), 33u);
  // Shell execution goes through the file associations of the scratch
  // registry.
  std::string registry = ::testing::TempDir() + "/dialog_test_registry";
  remove(registry.c_str());
  // The variable has to be set before the file type is registered, so that both the registration
  // and the later lookups use the scratch file.
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  ASSERT_TRUE(ArborUiRegisterFileType(".txt", "txtfile", "Text Document", "editor \"%1\""));
  // The instance handle ShellExecuteA returns is really a status number: values above 32 mean
  // success.
  auto shell = [&](const char* file) {
    return reinterpret_cast<uintptr_t>(
        ShellExecuteA(owner, nullptr, file, nullptr, "/cache", SW_SHOW));
  };
  EXPECT_EQ(shell("/cache/report.txt"), 33u);
  EXPECT_EQ(shell("/cache/report.xyz"), 31u) << "no association";
  ArborUiFailStarts(1);
  // The failure asked for above turns this start into error 2, file not found.
  EXPECT_EQ(WinExec("other", SW_SHOW), 2u);
  ASSERT_EQ(ArborUiStartedCount(), 3);
  char command[64];
  ArborUiStarted(0, command, sizeof command);
  EXPECT_STREQ(command, "viewer -ArborHelp");
  ArborUiStarted(1, command, sizeof command);
  // The "%1" of the registered command has been replaced by the document's path, and the working
  // directory is appended in brackets.
  EXPECT_STREQ(command, "editor \"/cache/report.txt\" (in /cache)");
  unsetenv("ARBOR_REGISTRY");
  remove(registry.c_str());
  // Counts from the last reset: cancelled dialogs, a short buffer and failed starts are results
  // for the caller, not failures of the script.
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

}  // namespace

namespace {

// A global because the DDE callback is a plain function. The test zeroes it just before the
// service stops, so only that disconnect is counted.
int g_disconnects = 0;

HDDEDATA HelpCallback(uint32_t type, uint32_t, HCONV, HSZ, HSZ, HDDEDATA, uintptr_t, uintptr_t) {
  if (type == XTYP_DISCONNECT) ++g_disconnects;
  return nullptr;
}

// Runs without the fixture, as it needs no window or library, and so resets the driver itself at
// both ends.
TEST(DdeBroker, CommandsReachTheServiceAndAStartedViewerBringsItUp) {
  ArborUiReset();
  uint32_t instance = 0;
  ASSERT_EQ(DdeInitializeA(&instance, HelpCallback, APPCMD_CLIENTONLY, 0), 0u);
  HSZ service = DdeCreateStringHandleA(instance, "Arbor HELP", CP_WINANSI);
  HSZ topic = DdeCreateStringHandleA(instance, "System", CP_WINANSI);
  // Nothing serves it until a program starts.
  ArborDdeServe("Arbor HELP", "System", 1);
  EXPECT_EQ(DdeConnect(instance, service, topic, nullptr), nullptr);
  EXPECT_EQ(DdeGetLastError(instance), static_cast<uint32_t>(DMLERR_NO_CONV_ESTABLISHED));
  EXPECT_GT(WinExec("viewer -ArborHelp -CSoftware\\Arbor\\4s\\ArborHelp", SW_SHOWNORMAL), 31u);
  // The same call failed before WinExec, so the program start is what made the service available.
  HCONV conversation = DdeConnect(instance, service, topic, nullptr);
  ASSERT_NE(conversation, nullptr);
  const char command[] = "[Help(\"ArborHlp.CRP|TRUE|Jump links\")]";
  uint32_t result = 0;
  // The size includes the terminating null, and 1000 is the timeout in milliseconds of this
  // synchronous call. The reply's flags go to result.
  EXPECT_NE(DdeClientTransaction(command, sizeof command, conversation, nullptr, CF_TEXT,
                                 XTYP_EXECUTE, 1000, &result),
            nullptr);
  EXPECT_EQ(result, DDE_FACK);
  // The service was registered as "Arbor HELP"; asking in lower case checks that names are
  // compared without regard to case.
  ASSERT_EQ(ArborDdeCommandCount("arbor help"), 1);
  char text[128];
  ArborDdeCommand("Arbor HELP", 0, text, sizeof text);
  EXPECT_STREQ(text, command);
  // The conversation's names, as a client tests it.
  CONVINFO info{};
  // The structure's size must be filled in before the query, as usual for Win32 structures with
  // such a field.
  info.cb = sizeof info;
  ASSERT_NE(DdeQueryConvInfo(conversation, QID_SYNC, &info), 0u);
  DdeQueryStringA(instance, info.hszTopic, text, sizeof text, CP_WINANSI);
  EXPECT_STREQ(text, "System");
  // The viewer goes away: the client is told and the next connect fails.
  g_disconnects = 0;
  ArborDdeStop("Arbor HELP");
  EXPECT_EQ(g_disconnects, 1);
  // The old conversation handle is used on purpose: after the disconnect a transaction must fail
  // rather than reach a stopped service.
  EXPECT_EQ(DdeClientTransaction(command, sizeof command, conversation, nullptr, CF_TEXT,
                                 XTYP_EXECUTE, 1000, &result),
            nullptr);
  EXPECT_EQ(DdeConnect(instance, service, topic, nullptr), nullptr);
  EXPECT_TRUE(DdeUninitialize(instance));
  ArborUiReset();
}

}  // namespace
