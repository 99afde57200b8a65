/*
 * Drives the list box, the combo box, the preview and the two query dialogs through window
 * messages and exported calls, and checks both what they return and what they send to their owner.
 * A sorted list in memory stands behind the iterator record, so the controls do their real
 * stepping against it. The fixture makes an owner window for each test, and its procedure collects
 * the notifications in g_heard. A bound Names object is only borrowed by the control, so it has to
 * live as long as the binding is used.
 */
#include "abctrl.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arbor_uidriver.h"

namespace {

// A sorted list of names behind the iterator record, as the corpus client
// library's iterators walk them: a cursor, each name's id its index + 1.
struct Names {
  // Has to stay the first member: Of turns a pointer to the record back into the Names around it.
  VIRTUALLISTITERATOR record{};
  std::vector<std::string> names;
  int cursor = -1;
};

Names* Of(VIRTUALLISTITERATOR* list) { return reinterpret_cast<Names*>(list); }

// Moves the cursor and writes name and id; index 2 gives an id whose first byte is 3. An index
// outside the list returns 5, which the controls take as a failed step, and leaves the cursor
// where it was.
uint16_t Put(Names* n, int at, uintptr_t name, void* id) {
  if (at < 0 || at >= static_cast<int>(n->names.size())) return 5;
  n->cursor = at;
  std::snprintf(reinterpret_cast<char*>(name), VLIST_NAME_SIZE, "%s",
                n->names[static_cast<size_t>(at)].c_str());
  std::memset(id, 0, VLIST_ID_SIZE);
  static_cast<uint8_t*>(id)[0] = static_cast<uint8_t>(at + 1);
  return 0;
}
// Gives the first name at or after the wanted one, ignoring case, so Del finds Delta and still
// succeeds; the names have to be sorted in that order. The buffer is both key and result, and is
// overwritten only once the search is done.
uint16_t FindStep(VIRTUALLISTITERATOR* l, uintptr_t name, void* id) {
  Names* n = Of(l);
  const char* wanted = reinterpret_cast<const char*>(name);
  for (size_t i = 0; i < n->names.size(); ++i)
    if (strcasecmp(n->names[i].c_str(), wanted) >= 0) return Put(n, static_cast<int>(i), name, id);
  return 5;
}
uint16_t FirstStep(VIRTUALLISTITERATOR* l, uintptr_t name, void* id) {
  return Put(Of(l), 0, name, id);
}
uint16_t LastStep(VIRTUALLISTITERATOR* l, uintptr_t name, void* id) {
  return Put(Of(l), static_cast<int>(Of(l)->names.size()) - 1, name, id);
}
// Goes by the cursor and not by the name passed in, which is why a control has to find its entry
// first.
uint16_t NextStep(VIRTUALLISTITERATOR* l, uintptr_t name, void* id) {
  return Put(Of(l), Of(l)->cursor + 1, name, id);
}
uint16_t PreviousStep(VIRTUALLISTITERATOR* l, uintptr_t name, void* id) {
  return Put(Of(l), Of(l)->cursor - 1, name, id);
}

Names MakeNames(std::vector<std::string> names) {
  Names n;
  // The functions go in by the record's field order; as their signatures are alike, two in the
  // wrong places would still compile. The record holds no pointer to n, so n can be returned by
  // value.
  n.record = {FindStep, FirstStep, LastStep, NextStep, PreviousStep, nullptr};
  n.names = std::move(names);
  return n;
}

struct Heard {
  int id;
  int code;
};
std::vector<Heard> g_heard;

// Keeps the control id and notification code in the order the messages arrive, and still lets the
// default procedure answer.
intptr_t OwnerProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_COMMAND) g_heard.push_back({LOWORD(wparam), HIWORD(wparam)});
  return DefWindowProcA(window, message, wparam, lparam);
}

class VirtualControls : public ::testing::Test {
 protected:
  void SetUp() override {
    ArborUiReset();
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "Controls Owner";
    RegisterClassA(&wc);
    m_owner = CreateWindowExA(0, "Controls Owner", "Owner", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_owner, nullptr);
    g_heard.clear();
  }
  void TearDown() override {
    ArborUiReset();
    UnregisterClassA("Controls Owner", nullptr);
  }
  // For a child window the menu argument carries the control id, which comes back in the
  // notifications. The height decides the rows: 48 shows three.
  HWND Make(const char* cls, int id, int height) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 120, height, m_owner,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  static std::string Selected(HWND list) {
    char text[VLIST_NAME_SIZE] = {};
    if (SendMessageA(list, VLB_GETSELTEXT, sizeof text, reinterpret_cast<intptr_t>(text)) < 0)
      return "(none)";
    return text;
  }
  static std::string Top(HWND list) {
    char text[VLIST_NAME_SIZE] = {};
    SendMessageA(list, VLB_GETTOPTEXT, sizeof text, reinterpret_cast<intptr_t>(text));
    return text;
  }
  HWND m_owner = nullptr;
};

TEST_F(VirtualControls, VirtualListReadsOnlyTheRowsItShows) {
  std::vector<std::string> many;
  // All the numbers have four digits, so the order of the text is the order of the numbers, as
  // FindStep needs.
  for (int i = 0; i < 200; ++i) many.push_back("name" + std::to_string(1000 + i));
  Names names = MakeNames(many);
  HWND list = Make(VLISTBOXCLASSNAMEA, 186, 4 * 16);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SendMessageA(list, VLB_GETVISIBLECOUNT, 0, 0), 4);
  VLISTBOX_SETITERATOR(list, &names.record);
  // Paints now, so the rows are read before the count is taken: 1 + 1 + 3 = 5 steps, within the 8
  // allowed and far below the 200 names.
  UpdateWindow(list);
  // One first step at binding, a find and three next steps to paint.
  EXPECT_LE(ArborVirtualListSteps(list), 8);
  EXPECT_EQ(Top(list), "name1000");
  EXPECT_EQ(Selected(list), "(none)");
}

TEST_F(VirtualControls, VirtualListSelectsByNameKeyAndClick) {
  Names names = MakeNames({"Alpha", "Beta", "Delta", "Gamma", "Omega", "Zeta"});
  HWND list = Make(VLISTBOXCLASSNAMEA, 186, 3 * 16);
  VLISTBOX_SETITERATOR(list, &names.record);
  // By name, without regard to case and without a notification; a name
  // that is not in the list changes nothing.
  EXPECT_EQ(SendMessageA(list, VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>("delta")), 0);
  EXPECT_EQ(Selected(list), "Delta");
  // The find lands on Delta and succeeds; the control then compares the full name and refuses.
  EXPECT_EQ(SendMessageA(list, VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>("Del")), LB_ERR);
  EXPECT_EQ(Selected(list), "Delta");
  uint8_t id[VLIST_ID_SIZE] = {};
  EXPECT_EQ(SendMessageA(list, VLB_GETSELID, 0, reinterpret_cast<intptr_t>(id)), 0);
  EXPECT_EQ(id[0], 3);
  EXPECT_TRUE(g_heard.empty());
  // A selection below the rows shown scrolls it to the top.
  SendMessageA(list, VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>("Omega"));
  EXPECT_EQ(Top(list), "Omega");

  // Keys step through the list and notify; past the end nothing moves.
  SetFocus(list);
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Selected(list), "Zeta");
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Selected(list), "Zeta");
  SendMessageA(list, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(Selected(list), "Alpha");
  EXPECT_EQ(Top(list), "Alpha");
  SendMessageA(list, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Selected(list), "Alpha");
  SendMessageA(list, WM_KEYDOWN, VK_END, 0);
  SendMessageA(list, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Selected(list), "Omega");
  // Down to Zeta, Home, End and Up to Omega make four; the second Down at Zeta and the Up at Alpha
  // fail and stay silent.
  ASSERT_EQ(g_heard.size(), 4u);
  for (const Heard& h : g_heard) {
    EXPECT_EQ(h.id, 186);
    EXPECT_EQ(h.code, LBN_SELCHANGE);
  }

  // A click on the second row shown, then a double click on it.
  g_heard.clear();
  SendMessageA(list, WM_KEYDOWN, VK_HOME, 0);
  g_heard.clear();
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 20));
  EXPECT_EQ(Selected(list), "Beta");
  SendMessageA(list, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 20));
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[0].code, LBN_SELCHANGE);
  EXPECT_EQ(g_heard[1].code, LBN_DBLCLK);
  // A click below the last row selects nothing new.
  g_heard.clear();
  // 60 / 16 = 3, one past the rows 0 to 2.
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 60));
  EXPECT_EQ(Selected(list), "Beta");
  EXPECT_TRUE(g_heard.empty());
}

TEST_F(VirtualControls, VirtualListKeepsASelectionMadeBeforeBinding) {
  Names names = MakeNames({"Alpha", "Beta", "Gamma"});
  Names other = MakeNames({"Alpha", "Delta"});
  HWND list = Make(VLISTBOXCLASSNAMEA, 186, 48);
  // Accepted with no list to check it against; the binding below finds it and takes the spelling
  // Gamma.
  EXPECT_EQ(SendMessageA(list, VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>("gamma")), 0);
  EXPECT_EQ(Selected(list), "(none)");  // nothing to read it from yet
  VLISTBOX_SETITERATOR(list, &names.record);
  EXPECT_EQ(Selected(list), "Gamma");
  // Bound to a list without that name: no selection; unbound: empty.
  VLISTBOX_SETITERATOR(list, &other.record);
  EXPECT_EQ(Selected(list), "(none)");
  VLISTBOX_SETITERATOR(list, nullptr);
  EXPECT_EQ(Top(list), "");
  EXPECT_EQ(SendMessageA(list, VLB_SELECTSTRING, 0, 0), 0);
}

TEST_F(VirtualControls, VirtualComboTypesStepsAndLimitsItsText) {
  Names names = MakeNames({"Index", "Intro", "Outro"});
  HWND combo = Make(VCOMBOBOXCLASSNAMEA, 175, 20);
  VCOMBOBOX_SETITERATOR(combo, &names.record);
  VCOMBOBOX_LIMITTEXT(combo, 4);
  auto text = [&] {
    char buffer[VLIST_NAME_SIZE] = {};
    GetWindowTextA(combo, buffer, sizeof buffer);
    return std::string(buffer);
  };
  // Typed as a user does: each character notifies; the limit holds.
  SetFocus(combo);
  for (char c : std::string("Outros")) SendMessageA(combo, WM_CHAR, static_cast<uint8_t>(c), 0);
  EXPECT_EQ(text(), "Outr");
  // Six characters were sent; the last two found four already there and were refused without a
  // notification.
  EXPECT_EQ(g_heard.size(), 4u);
  SendMessageA(combo, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(text(), "Out");
  for (const Heard& h : g_heard) EXPECT_EQ(h.code, CBN_EDITCHANGE);
  // Everything selected: the next character replaces it; Delete clears.
  SendMessageA(combo, EM_SETSEL, 0, -1);
  SendMessageA(combo, WM_CHAR, 'I', 0);
  EXPECT_EQ(text(), "I");
  SendMessageA(combo, EM_SETSEL, 0, -1);
  SendMessageA(combo, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(text(), "");
  // Down from an empty text gives the first name, then the next one.
  g_heard.clear();
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(text(), "Inde");  // cut to the limit
  VCOMBOBOX_LIMITTEXT(combo, 0);
  // The text is still Inde, which finds Index; the step after it is Intro.
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(text(), "Intro");
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[1].code, CBN_SELCHANGE);
  // Selecting a name sets the text as the list spells it.
  EXPECT_EQ(VCOMBOBOX_SELECTSTRING(combo, "OUTRO"), 0);
  EXPECT_EQ(text(), "Outro");
  // The find gives Outro, the first name after it, and the comparison refuses that.
  EXPECT_EQ(VCOMBOBOX_SELECTSTRING(combo, "Nowhere"), CB_ERR);
  EXPECT_EQ(text(), "Outro");
  g_heard.clear();
  SendMessageA(combo, WM_LBUTTONDBLCLK, 0, 0);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].code, CBN_DBLCLK);
}

TEST_F(VirtualControls, ScriptTypesIntoTheVirtualCombo) {
  Names names = MakeNames({"Intro"});
  HWND combo = Make(VCOMBOBOXCLASSNAMEA, 175, 20);
  VCOMBOBOX_SETITERATOR(combo, &names.record);
  SetWindowTextA(combo, "old");
  ArborScriptSetText("Owner/#175", "Fresh");
  (void)ArborUiRun();
  char buffer[32] = {};
  GetWindowTextA(combo, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Fresh");
}

TEST_F(VirtualControls, PreviewKeepsWhatItShowsAndCountsLoads) {
  HWND preview = Make(OBJECTPREVIEWCLASSNAMEA, 132, 100);
  tagCRPID id{};
  std::memset(&id, 7, sizeof id);
  // Any non-null value will do, because the preview tests the handle and never follows it.
  auto* corpus = reinterpret_cast<HCRPCORPUS>(uintptr_t{0x1000});
  EXPECT_FALSE(ArborPreviewShown(preview, nullptr));
  // An id without a corpus shows nothing.
  OBJECT_SETOBJECTID(preview, &id);
  EXPECT_FALSE(ArborPreviewShown(preview, nullptr));
  OBJECT_SETFITWINDOW(preview, 1);
  OBJECT_SETCORPUS(preview, corpus, &id);
  tagCRPID shown{};
  EXPECT_TRUE(ArborPreviewShown(preview, &shown));
  EXPECT_EQ(std::memcmp(&shown, &id, sizeof id), 0);
  OBJECT_SETOBJECTID(preview, nullptr);
  EXPECT_FALSE(ArborPreviewShown(preview, nullptr));
  // Only the OBJECT_SETCORPUS call had both a corpus and an id; the early id and the later null do
  // not count.
  EXPECT_EQ(ArborPreviewLoads(preview), 1);
  EXPECT_EQ(ArborPreviewLoads(m_owner), 0);  // not a preview
}

TEST_F(VirtualControls, QueryDialogsTakeTheScriptsAnswer) {
  // text and value are the script's answer; the rest is expected. A non-zero value has to come
  // back as the result and leave path and query as they were set below.
  struct Case {
    const char* text;
    intptr_t value;
    uint16_t result;
    const char* query;
    const char* path;
  } const cases[] = {
      {"plain words", 0, 0, "plain words", ""},
      {"/data/other.crp|in other", 0, 0, "in other", "/data/other.crp"},
      {"ignored", 3, 3, "before", "before.crp"},
      {"ignored", 7, 7, "before", "before.crp"},
  };
  for (const Case& c : cases) {
    ArborUiReset();
    ArborScriptAnswer("QUERY_LINKDIALOGA", c.text, c.value);
    tagCRPID identity{};
    // Filled with ones so that a cleared identity can be told from an untouched one.
    std::memset(&identity, 1, sizeof identity);
    char path[512] = "before.crp";
    char query[64] = "before";
    uint16_t length = 6;
    uint8_t flags = 9;
    EXPECT_EQ(QUERY_LINKDIALOGA(nullptr, nullptr, 0, &identity, path, query, &length, sizeof query,
                                &flags),
              c.result)
        << c.text;
    EXPECT_STREQ(query, c.query) << c.text;
    EXPECT_STREQ(path, c.path) << c.text;
    EXPECT_EQ(length, std::strlen(c.query)) << c.text;
    EXPECT_EQ(flags, 9);
    // Only an accepted query in this corpus clears the identity.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&identity)[0] == 0,
              c.value == 0 && std::strlen(c.path) == 0)
        << c.text;
  }
  // A query longer than the buffer is cut to its capacity, unterminated.
  ArborUiReset();
  ArborScriptAnswer("QUERY_LINKDIALOGA", std::string(300, 'q').c_str(), 0);
  tagCRPID identity{};
  char path[512] = "";
  // One byte larger than the capacity passed. The contents are not compared as a string, since a
  // full query has no terminator.
  char query[256];
  uint16_t length = 0;
  uint8_t flags = 0;
  EXPECT_EQ(QUERY_LINKDIALOGA(nullptr, nullptr, 0, &identity, path, query, &length, 255, &flags),
            0);
  EXPECT_EQ(length, 255);

  // The end note's query dialog.
  ArborUiReset();
  ArborScriptAnswer("QUERY_DIALOGA", "note text", 0);
  // Answers of one kind are taken in the order given: the first call gets note text, the second
  // the refusal.
  ArborScriptAnswer("QUERY_DIALOGA", "dropped", 3);
  char text[16] = "old";
  uint16_t result = 99;
  EXPECT_EQ(QUERY_DIALOGA(nullptr, nullptr, 0, 0, text, sizeof text, 0, 0, &result, 0, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(text, "note text");
  EXPECT_EQ(QUERY_DIALOGA(nullptr, nullptr, 0, 0, text, sizeof text, 0, 0, &result, 0, 0), 3);
  EXPECT_STREQ(text, "note text");
  // No answer in the script: cancelled, with the reason kept.
  EXPECT_EQ(QUERY_DIALOGA(nullptr, nullptr, 0, 0, text, sizeof text, 0, 0, &result, 0, 0), 3);
  EXPECT_NE(std::string(ABCTRL_GETERRORA()), "");
  ArborUiReset();
}

}  // namespace
