// The object link dialog over the objects of a real corpus, driven by the
// window system's script.
#include "objhand/abspm/objectdialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abctrl.h"
#include "arbor_uidriver.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/common/support.h"
#include "objhand/testhandler/corpushost.h"
#include "platform/testing/bindir.h"

namespace obj {
namespace {

// Drives the dialogs with scripts against a corpus of four objects. A test first queues its key
// presses, commands, waits and checks, then calls the dialog, which works them off while it is
// modal. What the script finds comes back through locals captured by reference, and the checks
// after the call look at the result, the target and the failures the driver counted. The popup
// tests reuse the same fixture for template 10018.
std::vector<std::function<void()>> g_calls;
// The pointer carries an index, not an address, because the vector may move its elements as later
// calls are added.
void RunCall(void* index) { g_calls[reinterpret_cast<size_t>(index)](); }

class ObjectDialogTest : public objtest::CorpusHostBase {
 protected:
  ObjectDialogTest() : CorpusHostBase("objectdialog") {}
  void SetUp() override {
    StartCorpus("objects.crp", {});
    ArborUiReset();
    // Functions of an earlier test hold references to locals that are gone by now.
    g_calls.clear();
    ui = plat::LoadModule((arbortest::BinDir() + "/ObjENU4s.so").c_str());
    ASSERT_NE(ui, nullptr);
    SetUiLibrary(ui);
    // The ids keep the order of creation, while the list shows names in order: gamma is ids[2] but
    // the last row, delta ids[3] but the third.
    for (const char* name : {"alpha", "beta", "gamma", "delta"}) ids.push_back(Make(name));
  }
  void TearDown() override {
    // Unset before the module is freed, so that no handle to an unloaded library stays behind.
    SetUiLibrary(nullptr);
    plat::FreeModule(ui);
    ArborUiReset();
    EndCorpus();
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. The object is
  // closed at once, as the tests work with its name and id alone.
  tagCRPID Make(const char* name) {
    tagCRPID id{};
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(CRP_CREATEOBJECTA(m_corpus, "Arbor Objects", name, 8, nullptr, &id, &object), 0)
        << CrpError();
    EXPECT_EQ(CRP_CLOSEOBJECT(object), 0);
    return id;
  }
  // Queues fn among the other script steps. Its captures must live until the dialog call has
  // returned.
  static void Call(std::function<void()> fn) {
    g_calls.push_back(std::move(fn));
    ArborScriptCall(RunCall, reinterpret_cast<void*>(g_calls.size() - 1));
  }
  static void Key(int key) { ArborScriptPost("#10014/#186", WM_KEYDOWN, key, 0); }
  static HWND Item(int id) { return ArborUiFind(("#10014/#" + std::to_string(id)).c_str()); }
  // A negative answer means no selection and becomes "(none)", so that tests can compare it like a
  // name.
  static std::string Selected() {
    char name[VLIST_NAME_SIZE] = {};
    if (SendMessageA(Item(kObjectList), VLB_GETSELTEXT, sizeof name,
                     reinterpret_cast<intptr_t>(name)) < 0)
      return "(none)";
    return name;
  }
  static bool SameId(const tagCRPID& a, const tagCRPID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
  std::string Failures() {
    char text[2048] = {};
    ArborUiFailures(text, sizeof text);
    return text;
  }
  plat::ModuleHandle ui = nullptr;
  std::vector<tagCRPID> ids;  // alpha, beta, gamma, delta
};

TEST_F(ObjectDialogTest, ThePreviewLoadsOnlyWhereTheSelectionRests) {
  tagCRPID target = ids[1];  // beta, selected at opening
  int loadsWhileMoving = -1;
  Call([&] { EXPECT_EQ(Selected(), "beta"); });
  // Quickly down the list: each step well within the delay.
  for (int i = 0; i < 2; ++i) {
    Key(VK_DOWN);
    // Two steps lead from beta over delta to gamma, at about 0 and 300 ms; the check that follows
    // comes at about 600 ms.
    ArborScriptWait(300);
  }
  Call([&] {
    // The timer of the opening was restarted by each step: nothing loaded.
    loadsWhileMoving = ArborPreviewLoads(Item(kObjectPreview));
    EXPECT_FALSE(ArborPreviewShown(Item(kObjectPreview), nullptr));
  });
  // The last step's timer is due at about 1000 ms, and this wait ends at about 1300.
  ArborScriptWait(kPreviewDelayMs);
  Call([&] {
    tagCRPID shown{};
    // One load in all, though the timer was started three times: at the opening and by both steps.
    EXPECT_EQ(ArborPreviewLoads(Item(kObjectPreview)), 1);
    ASSERT_TRUE(ArborPreviewShown(Item(kObjectPreview), &shown));
    EXPECT_EQ(Selected(), "gamma");  // in name order: alpha beta delta gamma
    EXPECT_TRUE(SameId(shown, ids[2]));
    // The dialog as a user sees it, kept as a test artifact.
    const std::string dir = arbortest::BinDir() + "/../test-artifacts";
    mkdir(dir.c_str(), 0755);
    EXPECT_TRUE(ArborUiWritePng(ArborUiFind("#10014"), (dir + "/object-link-dialog.png").c_str()));
  });
  // A step clears the preview at once.
  Key(VK_UP);
  Call([&] { EXPECT_FALSE(ArborPreviewShown(Item(kObjectPreview), nullptr)); });
  // Follows the step up without a wait, so delta is chosen before its preview could load: the
  // result depends on the selection, not on the picture.
  ArborScriptCommand("#10014", IDOK);
  EXPECT_EQ(RunObjectDialog(nullptr, m_corpus, &target, nullptr), 1) << Failures();
  EXPECT_EQ(loadsWhileMoving, 0);
  EXPECT_TRUE(SameId(target, ids[3]));  // delta
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

// Expects the setting to be on at the start and leaves it off. It outlives the dialog, so a test
// in the same process that needs the preview has to run before this one.
TEST_F(ObjectDialogTest, ThePreviewSettingIsKeptOnlyWhenTheDialogEndsWithOk) {
  tagCRPID target{};
  // CheckDlgButton changes the box without notifying its parent, so the click's command is sent
  // separately; the dialog reads the box when that arrives.
  auto untick = [] {
    CheckDlgButton(ArborUiFind("#10014"), kObjectPreviewCheck, BST_UNCHECKED);
    SendMessageA(ArborUiFind("#10014"), WM_COMMAND, kObjectPreviewCheck, 0);
  };
  auto ticked = [](bool* out) {
    *out = IsDlgButtonChecked(ArborUiFind("#10014"), kObjectPreviewCheck) == BST_CHECKED;
  };
  // The first and third start at the opposite of what is expected, so a step that never ran would
  // show.
  bool first = false, second = true, third = true;
  Call([&] { ticked(&first); });
  Call(untick);
  ArborScriptCommand("#10014", IDCANCEL);
  EXPECT_EQ(RunObjectDialog(nullptr, m_corpus, &target, nullptr), 0);
  Call([&] { ticked(&second); });
  Call(untick);
  // The target is still zero, so nothing is selected at opening and OK would be refused; Home
  // chooses alpha.
  Key(VK_HOME);
  // Goes 100 ms past the delay, by which time a preview still switched on would have loaded.
  ArborScriptWait(kPreviewDelayMs + 100);
  Call([&] { EXPECT_FALSE(ArborPreviewShown(Item(kObjectPreview), nullptr)); });
  ArborScriptCommand("#10014", IDOK);
  EXPECT_EQ(RunObjectDialog(nullptr, m_corpus, &target, nullptr), 1);
  EXPECT_TRUE(SameId(target, ids[0]));
  Call([&] { ticked(&third); });
  ArborScriptCommand("#10014", IDCANCEL);
  EXPECT_EQ(RunObjectDialog(nullptr, m_corpus, &target, nullptr), 0);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);  // the cancel did not keep the change
  EXPECT_FALSE(third);  // the OK did
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST_F(ObjectDialogTest, RenameAndDeleteChangeTheCorpusAndTheList) {
  tagCRPID target = ids[0];  // alpha
  // A refused name keeps the prompt open; then a new name.
  ArborScriptCommand("#10014", kObjectRename);
  // Lower case on purpose: the prompt refuses "(None)" in any case. The next steps confirm it,
  // answer the refusal box and type another name into the same prompt.
  ArborScriptSetText("#10003/#100", "(none)");
  ArborScriptCommand("#10003", IDOK);
  ArborScriptAnswerBox(nullptr, IDOK);
  ArborScriptSetText("#10003/#100", "omega");
  ArborScriptCommand("#10003", IDOK);
  // Shows that the list was rebuilt and the renamed object selected by its new name.
  Call([&] { EXPECT_EQ(Selected(), "omega"); });
  // Delete answered No, then Yes.
  ArborScriptCommand("#10014", kObjectDelete);
  ArborScriptAnswerBox("omega", IDNO);
  ArborScriptCommand("#10014", kObjectDelete);
  ArborScriptAnswerBox("omega", IDYES);
  Call([&] {
    EXPECT_EQ(Selected(), "(none)");
    EXPECT_FALSE(IsWindowEnabled(Item(IDOK)));
    EXPECT_FALSE(IsWindowEnabled(Item(kObjectRename)));
    EXPECT_FALSE(IsWindowEnabled(Item(kObjectExport)));
  });
  ArborScriptCommand("#10014", IDCANCEL);
  EXPECT_EQ(RunObjectDialog(nullptr, m_corpus, &target, nullptr), 0) << Failures();
  tagCRPID id{};
  // Alpha is gone through the rename and omega through the delete; beta shows that the others were
  // left alone.
  EXPECT_NE(CRP_GETOBJECTIDA(m_corpus, "Arbor Objects", "alpha", &id), 0);
  EXPECT_NE(CRP_GETOBJECTIDA(m_corpus, "Arbor Objects", "omega", &id), 0);
  EXPECT_EQ(CRP_GETOBJECTIDA(m_corpus, "Arbor Objects", "beta", &id), 0);
  EXPECT_TRUE(SameId(target, ids[0]));  // a cancel leaves the target
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

}  // namespace
}  // namespace obj

namespace obj {
namespace {

// Adds nothing to the fixture; it gives the popup tests a suite name of their own.
class PopupDialogTest : public ObjectDialogTest {};

TEST_F(PopupDialogTest, ANewNameMakesAPopupAndAnExistingOneIsChosen) {
  struct Case {
    const char* typed;
    int result;
  } const cases[] = {
      {"Harbour notes", 1},  // new: made
      {"harbour NOTES", 2},  // the same name in another case: chosen
      {"", 0},               // no name
  };
  tagCRPID made{};
  // The order matters: the second case finds the popup that the first one made, and its id is
  // carried over in made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ArborUiReset();
    tagCRPID id{};
    ArborScriptSetText("#10018/#175", c.typed);
    ArborScriptCommand("#10018", IDOK);
    EXPECT_EQ(RunNamedPopupDialog(nullptr, m_corpus, &id), c.result) << Failures();
    if (c.result == 1) made = id;
    if (c.result == 2) {
      EXPECT_TRUE(SameId(id, made));
    }
    EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
  }
  // The popup's window size: 225 by 150 pixels at the screen's resolution,
  // in twips rounded up (2700 by 1800 at 120 dpi).
  HDC screen = GetDC(nullptr);
  const int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  uint8_t size[4] = {};
  uint32_t length = 0;
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &made, 1, "SZE", size, 0, sizeof size, &length), 0);
  EXPECT_EQ(length, 4u);
  // The size is stored low byte first. 225 pixels times 1440 twips per inch is 324000, and adding
  // dpi - 1 before dividing rounds up: at 110 dpi, 324109 / 110 gives 2946 where 324000 / 110
  // would give 2945.
  EXPECT_EQ(size[0] | size[1] << 8, (323999 + dpiX) / dpiX);
  EXPECT_EQ(size[2] | size[3] << 8, (215999 + dpiY) / dpiY);
}

TEST_F(PopupDialogTest, TheTargetIsShownAndStepsGoThroughThePopups) {
  tagCRPID first{}, second{};
  ASSERT_EQ(CreateNamedPopup(nullptr, m_corpus, "Beach", &first), 1);
  ASSERT_EQ(CreateNamedPopup(nullptr, m_corpus, "Cliff", &second), 1);
  tagCRPID id = first;
  std::string shown;
  // The text is copied out while the dialog runs, since the edit is gone once the call returns.
  Call([&] {
    char text[64] = {};
    GetWindowTextA(ArborUiFind("#10018/#175"), text, sizeof text);
    shown = text;
  });
  // Down in the edit steps to the next popup by name, from Beach to Cliff; OK then answers 2,
  // since that popup already exists.
  ArborScriptPost("#10018/#175", WM_KEYDOWN, VK_DOWN, 0);
  ArborScriptCommand("#10018", IDOK);
  EXPECT_EQ(RunNamedPopupDialog(nullptr, m_corpus, &id), 2) << Failures();
  EXPECT_EQ(shown, "Beach");
  EXPECT_TRUE(SameId(id, second));
}

}  // namespace
}  // namespace obj
