// The editor's dialog machinery in the window system: the layout of
// resizable dialogs, dialog objects and their procedure, help requests to
// the viewer, the progress window and the name and pass-phrase prompts,
// with the UI library's strings and templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "arbor_uidriver.h"
#include "objhand/abspm/dialoglayout.h"
#include "objhand/abspm/dialogobject.h"
#include "objhand/abspm/help.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/progress.h"
#include "objhand/common/support.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "stdctrls.h"

namespace obj {
namespace {

// Exercises the dialog code against a scripted window system and checks what the code returns and
// leaves on screen. The fixture gives each of its tests a reset window system, a registry file of
// its own, two resource libraries and a visible owner window. Steps for a modal dialog (text,
// commands, box answers, callbacks) are queued before the call that opens it, because that call
// returns after the dialog has ended. The layout tests work the other way round: they open a
// modeless dialog, resize it, apply a rule table themselves and measure the children. Counters of
// the window system run on through a test, so they are compared as differences or as totals since
// the reset.
constexpr uint16_t kLayoutTemplate = 900;

// Streamed into assertions to show what the script recorded as failed; an assertion evaluates it
// when it fails, so it describes the state after the call under test.
std::string Failures() {
  char text[4096] = {};
  ArborUiFailures(text, sizeof text);
  return text;
}

// GetWindowRect answers in screen coordinates; mapping the rectangle as two points brings it into
// the dialog's client coordinates, where it can be compared with GetClientRect. The id has to be
// that of an existing child, since nothing here checks the handle.
RECT ChildRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Dialog units scale differently along the two axes, so the value goes into both right and bottom
// and the wanted one is picked afterwards. With a horizontal base unit of 8 pixels, 7 units become
// 7 * 8 / 4 = 14 pixels. Expectations go through this so that they hold for whatever font the
// dialog uses.
int Units(HWND dialog, int value, bool vertical = false) {
  RECT r{0, 0, value, value};
  MapDialogRect(dialog, &r);
  return vertical ? r.bottom : r.right;
}

// Handles nothing but the opening, where 1 lets the window system set the first focus. Dialogs
// made with it have no dialog object behind them, so a layout happens when the test applies one.
intptr_t PlainProc(HWND, uint32_t message, uintptr_t, intptr_t) {
  return message == WM_INITDIALOG ? 1 : 0;
}

// Holds what the dialog tests share. A failed ASSERT in SetUp skips the test body, while TearDown
// still runs.
class SpmDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArborUiReset();
    // The file carries the running test's name so that tests do not see each other's registry
    // values, and it is removed first in case an interrupted run left one behind.
    registry = ::testing::TempDir() + "spmdialogs_registry_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(registry.c_str());
    setenv("ARBOR_REGISTRY", registry.c_str(), 1);
    layout = plat::LoadModule((arbortest::BinDir() + "/test_spm_layoutres.so").c_str());
    ASSERT_NE(layout, nullptr) << plat::LastModuleError();
    ui = plat::LoadModule((arbortest::BinDir() + "/ObjENU4s.so").c_str());
    ASSERT_NE(ui, nullptr) << plat::LastModuleError();
    // The code under test takes its strings and templates from this library, so it has to be set
    // before a prompt, message or help topic is asked for.
    SetUiLibrary(ui);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "SpmOwner";
    RegisterClassA(&wc);
    // Owner's place and size are fixed at 500 by 400 from (100, 100), which gives the centring
    // tests a known rectangle to compute from.
    owner = CreateWindowExA(0, "SpmOwner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    // The help conversation outlives a single request, so it is ended here and not carried into
    // the next test. The reset then comes before the class is unregistered, because a class cannot
    // be unregistered while a window of it exists.
    EndHelp();
    ArborUiReset();
    UnregisterClassA("SpmOwner", nullptr);
    // Cleared before the module is freed, so that the code under test does not keep a handle to an
    // unloaded library.
    SetUiLibrary(nullptr);
    plat::FreeModule(ui);
    plat::FreeModule(layout);
    std::remove(registry.c_str());
    unsetenv("ARBOR_REGISTRY");
  }
  HWND Modeless() {
    // An EXPECT is used below because a function that returns a value cannot contain an ASSERT; a
    // failure is recorded and null is returned to the test.
    HWND dialog =
        CreateDialogParamA(layout, MAKEINTRESOURCEA(kLayoutTemplate), owner, PlainProc, 0);
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }
  // Width and height are those of the whole window with its frame, so the tests read the client
  // rectangle again after each call.
  void Resize(HWND dialog, int width, int height) {
    SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  }

  std::string registry;
  plat::ModuleHandle layout = nullptr;
  plat::ModuleHandle ui = nullptr;
  HWND owner = nullptr;
};

// ---- Layout -----------------------------------------------------------

TEST_F(SpmDialogsTest, AStretchedListKeepsItsMarginAtEveryWidthAndItsLeftEdge) {
  HWND dialog = Modeless();
  // The offset is in dialog units and negative means inwards: if 7 units are 14 pixels and the
  // client is 400 wide, the list's right edge lands at 386.
  LayoutRule rules[] = {StretchRule(kEdgeRight, 186, kEdgeRight, kLayoutClient, -7), EndRule()};
  const int left = ChildRect(dialog, 186).left;
  // One table serves all three widths, so the done marks of one run must not keep the rules from
  // being applied in the next.
  for (int width : {300, 420, 520}) {
    Resize(dialog, width, 260);
    uint32_t batches = 0, batchesAfter = 0;
    // The count is cumulative; reading it on both sides of the call isolates the batches of this
    // one layout.
    ArborUiPositionCounts(&batches, nullptr);
    EXPECT_EQ(ApplyDialogLayout(dialog, rules), 1);
    ArborUiPositionCounts(&batchesAfter, nullptr);
    EXPECT_EQ(batchesAfter - batches, 1u) << "one deferred batch per layout";
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT list = ChildRect(dialog, 186);
    EXPECT_EQ(client.right - list.right, Units(dialog, 7)) << width;
    // A stretch rule moves the named edge and leaves the opposite one, so the list grows instead
    // of sliding.
    EXPECT_EQ(list.left, left) << width;
  }
}

TEST_F(SpmDialogsTest, AMovedButtonKeepsItsWidthAndControlsWithoutRulesStay) {
  HWND dialog = Modeless();
  // Both rectangles are taken before the resize, as the state that the unruled edges and controls
  // have to keep.
  const RECT ok = ChildRect(dialog, IDOK);
  const RECT list = ChildRect(dialog, 186);
  // Placing the left edge with a move rule carries the right edge along, which is why the width is
  // compared below; a stretch rule on the same edge would change it.
  LayoutRule rules[] = {MoveRule(kEdgeLeft, IDOK, kEdgeRight, kLayoutClient, -57), EndRule()};
  Resize(dialog, 480, 300);
  ASSERT_EQ(ApplyDialogLayout(dialog, rules), 1);
  RECT client{};
  GetClientRect(dialog, &client);
  const RECT moved = ChildRect(dialog, IDOK);
  EXPECT_EQ(moved.left, client.right - Units(dialog, 57));
  EXPECT_EQ(moved.right - moved.left, ok.right - ok.left);
  EXPECT_EQ(moved.top, ok.top);
  const RECT same = ChildRect(dialog, 186);
  // A byte comparison is enough, since a RECT is four members of one type with no padding between
  // them.
  EXPECT_EQ(std::memcmp(&same, &list, sizeof list), 0);
}

TEST_F(SpmDialogsTest, ARowOfButtonsIsCentredAsARow) {
  HWND dialog = Modeless();
  LayoutRule rules[] = {
      MoveRule(kEdgeLeft, 160, kEdgeRight, 159, 4),
      MoveRule(kEdgeLeft, 161, kEdgeRight, 160, 4),
      CentreRule(kLayoutCentreHorizontally, 159, 161, kEdgeSpan, kLayoutClient),
      EndRule(),
  };
  // The widths come from the template; the rules have to shift the buttons without altering them.
  const RECT one = ChildRect(dialog, 159), two = ChildRect(dialog, 160),
             three = ChildRect(dialog, 161);
  // The first two rules chain 160 to 159 and 161 to 160, and the third centres the span from 159
  // to 161. The 4-unit gaps checked below show that centring shifts the three together and does
  // not pull the chain apart.
  for (int width : {360, 500}) {
    Resize(dialog, width, 280);
    ASSERT_EQ(ApplyDialogLayout(dialog, rules), 1) << Failures();
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT a = ChildRect(dialog, 159), b = ChildRect(dialog, 160), c = ChildRect(dialog, 161);
    EXPECT_EQ(a.right - a.left, one.right - one.left);
    EXPECT_EQ(b.right - b.left, two.right - two.left);
    EXPECT_EQ(c.right - c.left, three.right - three.left);
    EXPECT_EQ(b.left, a.right + Units(dialog, 4));
    EXPECT_EQ(c.left, b.right + Units(dialog, 4));
    const int leftMargin = a.left, rightMargin = client.right - c.right;
    // One pixel of difference is allowed because an odd remainder cannot be halved: a 200 pixel
    // row in a 351 pixel client leaves 151, split into 75 and 76.
    EXPECT_LE(std::abs(leftMargin - rightMargin), 1) << width;
    EXPECT_EQ(a.top, one.top) << "the other axis is left alone";
  }
}

TEST_F(SpmDialogsTest, ARuleWhoseReferenceIsPlacedLaterAppliesInALaterPass) {
  HWND dialog = Modeless();
  // Cancel follows OK, which is placed by the rule after it.
  LayoutRule rules[] = {
      MoveRule(kEdgeTop, IDCANCEL, kEdgeBottom, IDOK, 4),
      MoveRule(kEdgeTop, IDOK, kEdgeTop, kLayoutClient, 20),
      EndRule(),
  };
  // Cancel cannot be placed when its rule is first reached, because OK's final position is still
  // open. OK is settled against the client, and a further pass then finds the bottom edge that
  // Cancel needs.
  ASSERT_EQ(ApplyDialogLayout(dialog, rules), 1);
  EXPECT_EQ(ChildRect(dialog, IDOK).top, Units(dialog, 20, true));
  EXPECT_EQ(ChildRect(dialog, IDCANCEL).top,
            ChildRect(dialog, IDOK).bottom + Units(dialog, 4, true));
  // The marks are written into the caller's own table, which therefore has to be writable; both
  // set means that the early rule was retried and not dropped.
  EXPECT_EQ(rules[0].done, 1);
  EXPECT_EQ(rules[1].done, 1);
}

TEST_F(SpmDialogsTest, MinimisedDialogsAndUnsolvableTablesMoveNothing) {
  HWND dialog = Modeless();
  const RECT list = ChildRect(dialog, 186);
  uint32_t changes = 0, after = 0;
  // A reference that never becomes known: the first control refers to the
  // second, the second to the first.
  LayoutRule circular[] = {
      StretchRule(kEdgeRight, 186, kEdgeLeft, IDOK, -4),
      MoveRule(kEdgeLeft, IDOK, kEdgeRight, 186, 4),
      StretchRule(kEdgeLeft, IDOK, kEdgeRight, 186, 4),
      EndRule(),
  };
  // Not circular by itself: OK's left and right both lost by the move and
  // the stretch, so 186 never finds OK's left.
  ArborUiPositionCounts(nullptr, &changes);
  // 186 waits for OK's left edge, while both rules of OK wait for 186's right edge, so no pass can
  // settle anything. The answer is 0 and no partial result reaches the window.
  EXPECT_EQ(ApplyDialogLayout(dialog, circular), 0);
  ArborUiPositionCounts(nullptr, &after);
  EXPECT_EQ(after, changes) << "nothing moved";
  const RECT same = ChildRect(dialog, 186);
  EXPECT_EQ(std::memcmp(&same, &list, sizeof list), 0);

  LayoutRule rules[] = {StretchRule(kEdgeRight, 186, kEdgeRight, kLayoutClient, -7), EndRule()};
  ShowWindow(dialog, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(dialog));
  // Read again after the minimising, so that a position change counted for that step is not taken
  // for one of the layout.
  ArborUiPositionCounts(nullptr, &changes);
  // The table is solvable, so the unchanged count below comes from the minimised state. The answer
  // is still 1: skipping the layout is not a failure.
  EXPECT_EQ(ApplyDialogLayout(dialog, rules), 1);
  ArborUiPositionCounts(nullptr, &after);
  EXPECT_EQ(after, changes) << "a minimised dialog is not laid out";
}

TEST_F(SpmDialogsTest, FiftyRulesGoThroughOneBatchThatMovesEachTargetOnce) {
  // A dialog of 50 buttons, each placed below the one before it and
  // stretched to the client's right edge: 100 rules, 50 targets.
  HWND dialog = CreateWindowExA(0, "#32770", "many", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 0, 0,
                                400, 900, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  std::vector<LayoutRule> rules;
  for (int id = 1000; id < 1050; ++id) {
    // All the buttons start on top of each other at (5, 5), so the column seen afterwards is the
    // work of the rules alone.
    CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 5, 5, 40, 10, dialog,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    // The first button hangs from the client's top and each later one from the bottom of its
    // predecessor, so one wrong link would shift all that follow.
    if (id == 1000) {
      rules.push_back(MoveRule(kEdgeTop, id, kEdgeTop, kLayoutClient, 2));
    } else {
      rules.push_back(MoveRule(kEdgeTop, id, kEdgeBottom, id - 1, 1));
    }
  }
  // The stretch rules come first and the chain runs backwards through the
  // table, so that solving takes several passes.
  std::vector<LayoutRule> table;
  for (int id = 1000; id < 1050; ++id) {
    table.push_back(StretchRule(kEdgeRight, id, kEdgeRight, kLayoutClient, -4));
  }
  // In reverse order 1049 comes before 1048, on which it depends, and so on down to 1000, the one
  // button whose top refers to the client and can be settled at once.
  table.insert(table.end(), rules.rbegin(), rules.rend());
  table.push_back(EndRule());
  uint32_t batches = 0, changes = 0, batchesAfter = 0, changesAfter = 0;
  ArborUiPositionCounts(&batches, &changes);
  EXPECT_EQ(ApplyDialogLayout(dialog, table.data()), 1);
  ArborUiPositionCounts(&batchesAfter, &changesAfter);
  EXPECT_EQ(batchesAfter - batches, 1u);
  // Each button is the target of two rules, one for its right edge and one for its top; 50 changes
  // instead of 100 mean that both results were merged before moving.
  EXPECT_EQ(changesAfter - changes, 50u);
  RECT client{};
  GetClientRect(dialog, &client);
  // Checking the last link is enough to show that solving reached the end of the chain.
  const RECT last = ChildRect(dialog, 1049), before = ChildRect(dialog, 1048);
  EXPECT_EQ(last.top, before.bottom + Units(dialog, 1, true));
  EXPECT_EQ(last.right, client.right - Units(dialog, 4));
  EXPECT_EQ(last.left, 5);
}

// ---- Dialog objects ------------------------------------------------------

class Probe : public DialogObject {
 public:
  using DialogObject::DialogObject;
  // Records the direction and gives the answer set for it, so a test can refuse the opening and
  // the OK independently.
  int Exchange(int direction) override {
    exchanges.push_back(direction);
    return direction == 0 ? openAnswer : okAnswer;
  }
  // Without a table the base adds neither status bar nor layout, which suits tests that look at
  // messages alone.
  LayoutRule* LayoutTable() override { return withLayout ? rules : nullptr; }
  void OnMeasureItem(void*) override { ++measured; }
  void OnDrawItem(void*) override { ++drawn; }
  void OnTimer(uintptr_t id) override { timers.push_back(id); }
  int OnCommand(int id, HWND, int code) override {
    // Packs id and code into one number that stays unique for codes below 1000: control 159 with
    // code 5 would give 159005.
    commands.push_back(id * 1000 + code);
    return 0;
  }
  int openAnswer = 1, okAnswer = 1;
  bool withLayout = true;
  int measured = 0, drawn = 0;
  std::vector<int> exchanges, commands;
  std::vector<uintptr_t> timers;
  // A member of the probe, because the base class holds a pointer to a rule table and the solver
  // writes its marks there; the table has to live as long as the dialog.
  LayoutRule rules[2] = {StretchRule(kEdgeRight, 186, kEdgeRight, kLayoutClient, -7), EndRule()};
};

struct Seen {
  // Set by the test; the other members are copied by Look while the dialog is open, since its
  // window can no longer be measured after RunModal returns.
  Probe* probe;
  RECT window{};
  RECT list{};
  RECT client{};
  bool statusBar = false;
  int margin = 0;  // 7 dialog units in pixels
};

// Runs as a queued script step inside the modal loop. The 7-unit margin is converted here because
// the conversion needs the live dialog.
void Look(void* user) {
  auto* seen = static_cast<Seen*>(user);
  HWND dialog = seen->probe->Window();
  GetWindowRect(dialog, &seen->window);
  GetClientRect(dialog, &seen->client);
  seen->list = ChildRect(dialog, 186);
  seen->statusBar = GetDlgItem(dialog, kStatusBarId) != nullptr;
  seen->margin = Units(dialog, 7);
}

TEST_F(SpmDialogsTest, ADialogObjectOpensCentredWithItsStatusBarAndLayout) {
  Probe probe(layout, kLayoutTemplate, owner);
  Seen seen{&probe};
  // Look has to be queued ahead of the OK, which ends the dialog.
  ArborScriptCall(Look, &seen);
  ArborScriptCommand("#900", IDOK);
  EXPECT_EQ(probe.RunModal(), 1) << Failures();
  // Direction 0 fills the controls at opening and 1 reads them on OK, each once and in that order.
  EXPECT_EQ(probe.exchanges, (std::vector<int>{0, 1}));
  EXPECT_TRUE(seen.statusBar);
  RECT o{};
  GetWindowRect(owner, &o);
  const int width = seen.window.right - seen.window.left;
  // With the owner at 100 and 500 wide, a dialog 300 wide belongs at 100 + (500 - 300) / 2 = 200.
  // One pixel is allowed for rounding.
  EXPECT_LE(std::abs(seen.window.left - (o.left + (o.right - o.left - width) / 2)), 1);
  EXPECT_EQ(probe.MinWidth(), width) << "no smaller than it opened";
  EXPECT_EQ(seen.client.right - seen.list.right, seen.margin) << "laid out";
}

TEST_F(SpmDialogsTest, AnExchangeRefusedAtOpeningLeavesTheDialogAsTheTemplateMadeIt) {
  Probe probe(layout, kLayoutTemplate, owner);
  // Refusing the exchange still leaves a running dialog, which is why a Cancel has to be queued to
  // end it.
  probe.openAnswer = 0;
  Seen seen{&probe};
  ArborScriptCall(Look, &seen);
  ArborScriptCommand("#900", IDCANCEL);
  EXPECT_EQ(probe.RunModal(), 2) << Failures();
  EXPECT_FALSE(seen.statusBar);
  RECT o{};
  GetWindowRect(owner, &o);
  const int centred = o.left + (o.right - o.left - (seen.window.right - seen.window.left)) / 2;
  // The distance has to exceed 2 pixels, more than rounding could explain.
  EXPECT_GT(std::abs(seen.window.left - centred), 2) << "not centred";
  // The minimum size stays at zero because the opening steps that would record it are skipped.
  EXPECT_EQ(probe.MinWidth(), 0);
}

TEST_F(SpmDialogsTest, AnInitialSizeOpensTheDialogAtItAndLaysItOutForIt) {
  Probe probe(layout, kLayoutTemplate, owner);
  // Set before the window exists, so the size is kept and used at opening; the layout has to
  // follow it, which the margin below proves.
  probe.SetInitialSize(520, 330);
  Seen seen{&probe};
  ArborScriptCall(Look, &seen);
  ArborScriptCommand("#900", IDCANCEL);
  EXPECT_EQ(probe.RunModal(), 2) << Failures();
  EXPECT_EQ(seen.window.right - seen.window.left, 520);
  EXPECT_EQ(seen.window.bottom - seen.window.top, 330);
  EXPECT_EQ(seen.client.right - seen.list.right, seen.margin) << "laid out for that size";
}

TEST_F(SpmDialogsTest, AnExchangeRefusedOnOkKeepsTheDialogOpen) {
  Probe probe(layout, kLayoutTemplate, owner);
  probe.okAnswer = 0;
  // The refused OK must leave the dialog standing for the Cancel behind it. The result 2 shows
  // that the second command was the one that ended it.
  ArborScriptCommand("#900", IDOK);
  ArborScriptCommand("#900", IDCANCEL);
  EXPECT_EQ(probe.RunModal(), 2) << Failures();
  // Cancel adds no entry, so the controls are not read on that way out.
  EXPECT_EQ(probe.exchanges, (std::vector<int>{0, 1}));
}

TEST_F(SpmDialogsTest, TheProcedureAnswersEachMessageAsItsOperationSays) {
  // The window keeps PlainProc as its procedure, and ABDIALOGPROC is called by hand. Its answers
  // can then be read directly, and the probe sees just the messages passed here.
  HWND plain = CreateDialogParamA(layout, MAKEINTRESOURCEA(kLayoutTemplate), owner, PlainProc, 0);
  ASSERT_NE(plain, nullptr);
  // Before WM_INITDIALOG no object is bound.
  EXPECT_EQ(ABDIALOGPROC(plain, WM_DRAWITEM, 0, 0), 0);
  EXPECT_EQ(ABDIALOGPROC(plain, WM_COMMAND, IDOK, 0), 0);
  Probe probe(layout, kLayoutTemplate, owner);
  probe.withLayout = false;
  // The creation parameter in lparam binds the probe to the window; from here on the same messages
  // that were answered with 0 above reach its operations.
  EXPECT_EQ(ABDIALOGPROC(plain, WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(&probe)), 1);
  EXPECT_EQ(probe.Window(), plain);
  EXPECT_EQ(ABDIALOGPROC(plain, WM_DRAWITEM, 0, 0), 1) << "drawn";
  EXPECT_EQ(ABDIALOGPROC(plain, WM_MEASUREITEM, 0, 0), 0) << "not handled";
  EXPECT_EQ(probe.drawn, 1);
  EXPECT_EQ(probe.measured, 1);
  ABDIALOGPROC(plain, WM_COMMAND, MAKEWPARAM(159, BN_CLICKED), 0);
  ABDIALOGPROC(plain, WM_TIMER, 1, 0);
  EXPECT_EQ(probe.commands, (std::vector<int>{159000 + BN_CLICKED}));
  EXPECT_EQ(probe.timers, (std::vector<uintptr_t>{1}));
  MINMAXINFO info{};
  // A marker value in a member that the minimum size does not concern, to show that the structure
  // is amended and not overwritten.
  info.ptMaxTrackSize.x = 77;
  ABDIALOGPROC(plain, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 77) << "the other members stay";
  SetWindowLongPtrA(plain, DWLP_USER, 0);
  DestroyWindow(plain);
}

TEST_F(SpmDialogsTest, DialogMessagesGoThroughTheBoundedFormatter) {
  Probe probe(layout, kLayoutTemplate, owner);
  // About five times the buffer's 1024 bytes, so the insert has to be cut.
  const std::string huge(5000, 'x');
  const size_t n = probe.FormatMessage(12541, {huge.c_str()});
  // Strictly less, because the terminator needs a byte: at most 1023 characters fit, and the
  // returned length is that of the cut text.
  EXPECT_LT(n, kDialogMessageSize);
  EXPECT_EQ(std::strlen(probe.Message()), n);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(probe.Message()).rfind("The destination cannot be found:", 0), 0u);
  // A conversion without an argument prints nothing.
  probe.FormatMessage(12545);
  EXPECT_STREQ(probe.Message(), "Delete the destination ?");
}

TEST(SplitTaggedPath, SplitsThePathBehindATag) {
  struct Case {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"<Local>/data/corpora/Atlas.crp", "", "/data/corpora/", "Atlas", ".crp"},
      {"<Local>C:\\corpora\\Atlas.crp", "C:", "\\corpora\\", "Atlas", ".crp"},
      {"/data/map.v2.crp", "", "/data/", "map.v2", ".crp"},
      {"<never closed/data/Atlas.crp", "", "", "", ""},
      {"Atlas", "", "", "Atlas", ""},
  };
  for (const Case& c : cases) {
    char drive[16], directory[64], name[64], extension[16];
    // One size applies to all the buffers, so the first call passes 16, that of the smallest. The
    // second passes 64 with null for drive and extension, and must leave those two as the first
    // call filled them.
    SplitTaggedPath(c.path, drive, directory, name, extension, 16);
    SplitTaggedPath(c.path, nullptr, directory, name, nullptr, 64);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    // The extension begins at the last dot of the name: map.v2.crp gives map.v2 and .crp.
    EXPECT_STREQ(extension, c.extension) << c.path;
  }
}

// ---- Help ------------------------------------------------------------------

std::string DdeCommand(int index) {
  // Zeroed first, so an index without a command reads as an empty string.
  char text[512] = {};
  ArborDdeCommand("Arbor HELP", index, text, sizeof text);
  return text;
}

std::string Started(int index) {
  char text[512] = {};
  ArborUiStarted(index, text, sizeof text);
  return text;
}

TEST_F(SpmDialogsTest, HelpInADialogAsksTheViewerForTheTopicOfItsTemplate) {
  // With 0 as the last argument the viewer answers from the start, so no program has to be started
  // for it.
  ArborDdeServe("Arbor HELP", "System", 0);
  // The topic follows from the template number alone; the dialog is not opened, so the library
  // need not hold this template.
  Probe probe(layout, 10004, owner);
  HELPINFO info{};
  EXPECT_EQ(probe.OnHelp(&info), 1);
  ASSERT_EQ(ArborDdeCommandCount("Arbor HELP"), 1);
  EXPECT_EQ(DdeCommand(0), "[Help(\"ArborHlp.CRP|TRUE|Spotmap editor\")]");
  // A template without a topic asks nothing.
  EXPECT_EQ(ShowHelpTopic(owner, 777), 0u);
  EXPECT_EQ(ArborDdeCommandCount("Arbor HELP"), 1);
  // A viewer that is already answering makes a start needless.
  EXPECT_EQ(ArborUiStartedCount(), 0);
}

TEST_F(SpmDialogsTest, F1InARunningDialogObjectAsksForItsTopic) {
  ArborDdeServe("Arbor HELP", "System", 0);
  // This dialog really runs, so its template has to come from the UI library.
  Probe probe(ui, 10003, owner);
  probe.withLayout = false;
  // The key goes through the dialog's message loop, where F1 becomes a help request, instead of
  // calling OnHelp directly as the test above does.
  ArborScriptKeyStroke(VK_F1, 0);
  ArborScriptCommand("#10003", IDCANCEL);
  EXPECT_EQ(probe.RunModal(), 2) << Failures();
  ASSERT_EQ(ArborDdeCommandCount("Arbor HELP"), 1);
  EXPECT_EQ(DdeCommand(0), "[Help(\"ArborHlp.CRP|TRUE|Naming destinations and objects\")]");
}

TEST_F(SpmDialogsTest, WithoutAViewerTheRegisteredProgramIsStartedFromItsArgumentsOnce) {
  ArborDdeServe("Arbor HELP", "System", 1);  // appears when a program starts
  plat::RegKey key = nullptr;
  // Lands in the test's own registry file, through the environment variable that SetUp sets.
  ASSERT_EQ(plat::RegCreateKey(nullptr, &key), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(key, "Corpus\\shell\\open\\command", "\"/opt/arbor/viewer\""),
            plat::kRegSuccess);
  plat::RegCloseKey(key);
  EXPECT_NE(ShowHelpTopic(owner, 10004), 0u);
  ASSERT_EQ(ArborUiStartedCount(), 1);
  // The registered command loses its quotes, and the help arguments are appended to the program's
  // path.
  EXPECT_EQ(Started(0), "/opt/arbor/viewer -ArborHelp -CSoftware\\Arbor\\4s\\ArborHelp");
  EXPECT_EQ(ArborDdeConnectCount("Arbor HELP"), 1) << "one reconnect after the start";
  EXPECT_EQ(ArborDdeCommandCount("Arbor HELP"), 1);
  // The conversation stands: the next request neither starts nor connects
  // anew (beyond the probe of the old conversation).
  EXPECT_NE(ShowHelpTopic(owner, 10004), 0u);
  EXPECT_EQ(ArborUiStartedCount(), 1);
  // A total for the whole test: one command from each of the two requests.
  EXPECT_EQ(ArborDdeCommandCount("Arbor HELP"), 2);
}

TEST_F(SpmDialogsTest, NoViewerAndNoRegisteredProgramSendsNothing) {
  // The registry file was removed in SetUp and no viewer is served, so both ways of reaching one
  // are missing.
  EXPECT_EQ(ShowHelpTopic(owner, 10004), 0u);
  EXPECT_EQ(ArborUiStartedCount(), 0);
}

TEST_F(SpmDialogsTest, AViewerThatDisconnectedIsConnectedAgainOnTheNextRequest) {
  ArborDdeServe("Arbor HELP", "System", 0);
  EXPECT_NE(ShowHelpTopic(owner, 10004), 0u);
  // Taken after the first request, so that the later comparison shows a new connection; it asks
  // for more and not for an exact number, because probing may connect too.
  const int connects = ArborDdeConnectCount("Arbor HELP");
  ArborDdeDisconnect("Arbor HELP");
  EXPECT_NE(ShowHelpTopic(owner, 10004), 0u);
  EXPECT_GT(ArborDdeConnectCount("Arbor HELP"), connects);
  EXPECT_EQ(ArborDdeCommandCount("Arbor HELP"), 2);
}

TEST(HelpCommand, IsBoundedAndRefusesInsertsThatCouldEndItsText) {
  char command[kHelpCommandSize];
  EXPECT_TRUE(FormatHelpCommand("/usr/lib/arbor/Help.CRZ", "Spotmap editor", command));
  EXPECT_STREQ(command, "[Help(\"/usr/lib/arbor/Help.CRZ|TRUE|Spotmap editor\")]");
  // A quote would end the quoted text, a bar would add a field and a bracket would close the
  // command. Each is tried in the topic and in the path.
  for (const char* topic : {"a\"b", "a|b", "a]b"}) {
    EXPECT_FALSE(FormatHelpCommand("ArborHlp.CRP", topic, command)) << topic;
    EXPECT_FALSE(FormatHelpCommand(topic, "Spotmap editor", command)) << topic;
    // The buffer is emptied on refusal, so the command built before it cannot be sent by mistake.
    EXPECT_STREQ(command, "");
  }
  // The fixed text with the topic x takes 17 characters and the terminator one, so the longest
  // path is kHelpCommandSize - 18. One character more is refused, not cut.
  const std::string fits(kHelpCommandSize - 1 - std::strlen("[Help(\"|TRUE|x\")]"), 'p');
  EXPECT_TRUE(FormatHelpCommand(fits.c_str(), "x", command));
  EXPECT_EQ(std::strlen(command), kHelpCommandSize - 1);
  EXPECT_FALSE(FormatHelpCommand((fits + "p").c_str(), "x", command)) << "not sent";
}

// ---- Progress --------------------------------------------------------------

struct ProgressRun {
  ProgressWindowRecord* record = nullptr;
  std::vector<int> answers;
  bool ownerDisabled = false;
  bool noCloseItem = false;
};

void PressCancel(void* user) {
  // Called directly by the test, not queued. The two flags are noted while the window still exists
  // and are checked after it has gone.
  auto* run = static_cast<ProgressRun*>(user);
  run->ownerDisabled = !IsWindowEnabled(run->record->owner);
  HMENU menu = GetSystemMenu(run->record->window, 0);
  // GetMenuState answers all ones for an item that is not in the menu, so equality means that
  // Close has been removed.
  run->noCloseItem = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) == 0xFFFFFFFFu;
  // Posted, not sent: the cancel waits in the queue until the next progress step takes messages.
  PostMessageA(run->record->window, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(SpmDialogsTest, CancelInTheProgressWindowStopsTheNextStep) {
  ProgressRun run;
  ASSERT_EQ(OpenProgressWindow(owner, "Importing report.txt", "Import Data", UiLibrary(),
                               kProgressTemplate, kAnimationImport, &run.record),
            1);
  char title[64] = {};
  GetWindowTextA(run.record->window, title, sizeof title);
  EXPECT_STREQ(title, "Import Data");
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_EQ(CurrentProgressWindow(), run.record->window);
  EXPECT_EQ(StepProgressWindow(run.record, 10, "first"), 1);
  char text[64] = {};
  GetDlgItemTextA(run.record->window, kProgressText, text, sizeof text);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(SendDlgItemMessageA(run.record->window, kProgressBar, PBM_GETPOS, 0, 0), 10);
  PressCancel(&run);
  // The step takes the waiting Cancel, closes the window and answers 0, the sign for the caller to
  // stop its work.
  EXPECT_EQ(ProgressStep(run.record, 20), 0);
  EXPECT_EQ(StepProgressWindow(run.record, 30, nullptr), 0) << "every later step";
  EXPECT_TRUE(run.ownerDisabled);
  EXPECT_TRUE(run.noCloseItem);
  // The record outlives its window, which lets later steps and the closing call still report the
  // cancel.
  EXPECT_EQ(run.record->window, nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(CurrentProgressWindow(), nullptr);
  // Answers 1 after a cancel, against 0 for the run that is closed at its end in the next test.
  EXPECT_EQ(CloseProgressWindow(run.record), 1);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST_F(SpmDialogsTest, AProgressWindowClosedAtTheEndFillsTheBarAndEnablesTheOwner) {
  ProgressWindowRecord* record = nullptr;
  ASSERT_EQ(OpenProgressWindow(owner, "Exporting a", "Export Data", UiLibrary(), kProgressTemplate,
                               kAnimationExport, &record),
            1);
  // Copied out beforehand, so that the window can be asked about without reading the record after
  // it has been closed.
  HWND window = record->window;
  EXPECT_EQ(CloseProgressWindow(record), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(IsWindowEnabled(owner));
  // A template the library does not have: no window, no record.
  ProgressWindowRecord* none = reinterpret_cast<ProgressWindowRecord*>(1);
  EXPECT_EQ(OpenProgressWindow(owner, "", "", layout, kProgressTemplate, kAnimationImport, &none),
            0);
  EXPECT_EQ(none, nullptr);
  // A failed opening must not leave the owner disabled, as no progress window would be there to
  // enable it again.
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// ---- Prompts ---------------------------------------------------------------

TEST_F(SpmDialogsTest, TheNamePromptRefusesAnEmptyNameAndNoneInAnyCase) {
  char name[64] = {};
  // Three rounds in one dialog: two refused names, each with a box that has to be answered, and
  // then a good one. A refusal that closed the dialog would leave the later steps without a
  // target.
  ArborScriptSetText("#10003/#100", "(NONE)");
  ArborScriptCommand("#10003", IDOK);
  ArborScriptAnswerBox("Enter a name other than (None).", IDOK);
  ArborScriptSetText("#10003/#100", "   ");
  ArborScriptCommand("#10003", IDOK);
  ArborScriptAnswerBox("Enter a name other than", IDOK);
  ArborScriptSetText("#10003/#100", "Harbour");
  ArborScriptCommand("#10003", IDOK);
  EXPECT_EQ(PromptForName(owner, "Rename Destination", "Port", name, sizeof name), 1) << Failures();
  EXPECT_STREQ(name, "Harbour");
  for (const char* refused : {"", "(none)", "(None)", "(nOnE)"}) {
    EXPECT_FALSE(IsAcceptableName(refused)) << refused;
  }
  // The refused word includes its parentheses; without them it is an ordinary name.
  EXPECT_TRUE(IsAcceptableName("None"));
}

TEST_F(SpmDialogsTest, TheProgramDialogsBrowsePutsThePathInQuotes) {
  // Programs that exist (the browse wants an existing file).
  const std::string program = ::testing::TempDir() + "sea charts";
  // A quote inside the path would end the quoted form early, so this file serves as the case that
  // the browse has to reject.
  const std::string odd = ::testing::TempDir() + "odd\"name";
  std::ofstream(program) << "x";
  std::ofstream(odd) << "x";
  char command[512] = "old.exe";
  // Control 159 is the browse button; the file dialog it opens takes the answer queued next, and
  // OK then accepts the text.
  ArborScriptCommand("#10016", 159);
  ArborScriptFileDialog(program.c_str(), 1);
  ArborScriptCommand("#10016", IDOK);
  EXPECT_EQ(RunProgramLinkDialog(owner, command, sizeof command), 1) << Failures();
  EXPECT_EQ(std::string(command), "\"" + program + "\"");
  // A path holding a quote is not taken; the text stays as it was.
  ArborScriptCommand("#10016", 159);
  ArborScriptFileDialog(odd.c_str(), 1);
  ArborScriptCommand("#10016", IDOK);
  // The command still holds the quoted path from the first run, which the dialog shows at opening
  // and hands back unchanged.
  EXPECT_EQ(RunProgramLinkDialog(owner, command, sizeof command), 1) << Failures();
  EXPECT_EQ(std::string(command), "\"" + program + "\"");
  std::remove(program.c_str());
  std::remove(odd.c_str());
  // Typed text, cut to the buffer; Cancel leaves the buffer alone.
  ArborScriptSetText("#10016/#100", "notepad.exe report.txt");
  ArborScriptCommand("#10016", IDOK);
  // Twelve bytes hold eleven characters and the terminator, exactly notepad.exe; the argument
  // typed behind it is cut off.
  char small[12] = "";
  EXPECT_EQ(RunProgramLinkDialog(owner, small, sizeof small), 1) << Failures();
  EXPECT_STREQ(small, "notepad.exe");
  ArborScriptSetText("#10016/#100", "other");
  ArborScriptCommand("#10016", IDCANCEL);
  EXPECT_EQ(RunProgramLinkDialog(owner, small, sizeof small), 0);
  EXPECT_STREQ(small, "notepad.exe");
}

TEST_F(SpmDialogsTest, ThePassPhrasePromptIsMaskedAndItsTextWipedOnCancel) {
  char phrase[32];
  // Filled with a visible character, so the zeros found later can only have been written by the
  // prompt.
  std::memset(phrase, 'q', sizeof phrase);
  struct Look {
    static void Masked(void* user) {
      HWND edit = ArborUiFind("#10023/#100");
      *static_cast<bool*>(user) =
          edit != nullptr && (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD);
    }
  };
  bool masked = false;
  // Queued before the text and the Cancel, because the edit control has to be inspected while the
  // prompt is open.
  ArborScriptCall(Look::Masked, &masked);
  ArborScriptSetText("#10023/#100", "open sesame");
  ArborScriptCommand("#10023", IDCANCEL);
  EXPECT_EQ(PromptForPassPhrase(UiLibrary(), kPassPhraseTemplate, owner, phrase, sizeof phrase), 0);
  EXPECT_TRUE(masked);
  // All 32 bytes are checked, since a terminator in the first one alone would leave the rest of a
  // phrase in memory.
  for (char c : phrase) EXPECT_EQ(c, '\0');
  // Settles the cancelled run before the second script is queued, so a failure is not blamed on
  // the wrong prompt.
  ASSERT_EQ(ArborUiFailureCount(), 0) << Failures();
  ArborScriptSetText("#10023/#100", "open sesame");
  ArborScriptCommand("#10023", IDOK);
  EXPECT_EQ(PromptForPassPhrase(UiLibrary(), kPassPhraseTemplate, owner, phrase, sizeof phrase), 1)
      << Failures();
  EXPECT_STREQ(phrase, "open sesame");
}

}  // namespace
}  // namespace obj
