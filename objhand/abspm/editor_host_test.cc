// The spotmap editor as a host opens it (OBJ_EXECUTEVERB of ABSPM4.so,
// loaded with dlopen over a real corpus), driven by the window system's
// script as a user would drive it: zones drawn, selected, moved, sized,
// reordered, linked, deleted and saved, the palette's toolbar and
// tooltips, the questions on closing. What each session leaves is read
// back from the corpus object and from a fresh load of the spotmap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "abctrl.h"
#include "arbor_uidriver.h"
#include "arborgdi.h"
#include "crpmgr.h"
#include "objhand.h"
#include "objhand/testhandler/corpushost.h"
#include "objhand/testhandler/pictures.h"
#include "objhand/testhandler/uistring.h"
#include "platform/module.h"
#include "platform/testing/bindir.h"
#include "shared/coding.h"
#include "stdctrls.h"

namespace {

using objtest::UiString;

// Uses one token twice, as the declared function that gives the pointer type and as the text of
// its name, so the type and the name cannot drift apart. decltype does not evaluate its operand,
// so the test needs no link to the function.
#define CRP(name) Crp<decltype(&name)>(#name)

constexpr char kEditor[] = "class:Arbor SpmEdit";
constexpr char kPalette[] = "class:Arbor Tool Palette";
// The slash leads from a window to its child: the toolbar is looked up inside the palette.
constexpr char kToolbar[] = "class:Arbor Tool Palette/class:Arbor Toolbar";

// Commands of the editor.
enum : uint32_t {
  kSave = 57603,
  kClose = 20007,
  kDelete = 20012,
  kRectangle = 20023,
  kRounded = 20024,
  kEllipse = 20025,
  kSelect = 20026,
  kQueryLink = 20029,
  kJumpLink = 20031,
  kObjectLink = 20032,
  kDataLink = 20033,
  kFirst = 20035,
  kLast = 20036,
  kEarlier = 20037,
  kLater = 20038,
  kKindJump = 20040,
  kKindQuery = 20043,
  kKindData = 20044,
  kKindProgram = 20045,
  kKindObject = 20046,
  kKindScript = 20047,
  kProgramLink = 20050,
};

// The test's own picture of a stored zone, compared field by field. The shapes used are 2 for the
// rectangle tool, 3 for the rounded one and 4 for the ellipse.
struct Zone {
  uint8_t shape = 0;
  int16_t left = 0, top = 0, right = 0, bottom = 0;
  std::string kind, data;
  std::string data2 = {};  // data block 2, which no link kind of the editor makes
  bool operator==(const Zone&) const = default;
};

// Lets a failed comparison print zones readably. The data blocks are shown by size, since they may
// hold compact ids and zero bytes.
std::ostream& operator<<(std::ostream& out, const Zone& z) {
  return out << int(z.shape) << " (" << z.left << "," << z.top << "," << z.right << "," << z.bottom
             << ") \"" << z.kind << "\" " << z.data.size() << "+" << z.data2.size() << " bytes";
}

// Builds a record by hand: shape at 0, length at 1, four 16-bit edges from 5, the three block
// lengths at 13, 15 and 17, then the blocks. The length counts what follows its own field, hence
// 14 and not 19: "Program" with the five bytes "calc\0" gives 14 + 7 + 5 = 26 in a record of 31
// bytes.
std::string ZoneRecord(const Zone& z) {
  std::string out(19, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = z.shape;
  EncodeFixed32(p + 1, static_cast<uint32_t>(14 + z.kind.size() + z.data.size() + z.data2.size()));
  const int16_t rect[4] = {z.left, z.top, z.right, z.bottom};
  for (int i = 0; i < 4; ++i) EncodeFixed16(p + 5 + 2 * i, static_cast<uint16_t>(rect[i]));
  EncodeFixed16(p + 13, static_cast<uint16_t>(z.kind.size()));
  EncodeFixed16(p + 15, static_cast<uint16_t>(z.data.size()));
  EncodeFixed16(p + 17, static_cast<uint16_t>(z.data2.size()));
  return out + z.kind + z.data + z.data2;
}

// A 16-byte header, the picture and the zone records, in that order. The header holds the eight
// letters, the picture's length at 8 and the byte count of the records at 12.
std::string StoredSpotmap(const std::string& picture, const std::vector<Zone>& zones) {
  std::string records;
  for (const Zone& z : zones) records += ZoneRecord(z);
  std::string header = "ARBORSPM" + std::string(8, '\0');
  auto* p = reinterpret_cast<unsigned char*>(header.data());
  EncodeFixed32(p + 8, static_cast<uint32_t>(picture.size()));
  EncodeFixed32(p + 12, static_cast<uint32_t>(records.size()));
  return header + picture + records;
}

// A stored spotmap read back: its image length, zone byte count and
// records, with every length checked against the bytes.
struct Stored {
  bool ok = false;
  uint32_t imageLength = 0, zoneBytes = 0;
  std::vector<Zone> zones;
};
// Leaves ok false at the first length that does not fit; the zones read so far stay in the result,
// so callers must look at ok first. Bytes behind the counted records are accepted, because a save
// of fewer zones leaves old ones there.
Stored ParseSpotmap(const std::string& bytes) {
  Stored s;
  if (bytes.size() < 16 || bytes.compare(0, 8, "ARBORSPM") != 0) return s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  s.imageLength = DecodeFixed32(p + 8);
  s.zoneBytes = DecodeFixed32(p + 12);
  // Computed as size_t, so a large image length cannot wrap around in 32 bits and pass the check
  // below.
  size_t at = 16 + size_t{s.imageLength};
  const size_t end = at + s.zoneBytes;
  if (end > bytes.size()) return s;
  while (at < end) {
    // The fixed part must be there in full before its lengths are read.
    if (end - at < 19) return s;
    Zone z;
    z.shape = p[at];
    const uint32_t length = DecodeFixed32(p + at + 1);
    z.left = static_cast<int16_t>(DecodeFixed16(p + at + 5));
    z.top = static_cast<int16_t>(DecodeFixed16(p + at + 7));
    z.right = static_cast<int16_t>(DecodeFixed16(p + at + 9));
    z.bottom = static_cast<int16_t>(DecodeFixed16(p + at + 11));
    const size_t n = DecodeFixed16(p + at + 13), d1 = DecodeFixed16(p + at + 15),
                 d2 = DecodeFixed16(p + at + 17);
    // The record's length must agree with the sum of its three block lengths, and the blocks must
    // end within the counted bytes, before anything is copied.
    if (length != 14 + n + d1 + d2 || end - at < 19 + n + d1 + d2) return s;
    z.kind = bytes.substr(at + 19, n);
    z.data = bytes.substr(at + 19 + n, d1);
    z.data2 = bytes.substr(at + 19 + n + d1, d2);
    s.zones.push_back(z);
    at += 19 + n + d1 + d2;
  }
  s.ok = true;
  return s;
}

// The compact id of an id, as the corpus client library writes it.
std::string Compact(const tagCRPID& id, void* crpmgr) {
  auto compress = reinterpret_cast<PFN_CRP_COMPRESSID>(dlsym(crpmgr, "CRP_COMPRESSID"));
  unsigned char buffer[CRP_COMPACTID_MAX + 1] = {};
  const unsigned char* end = compress(buffer, &id);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(end - buffer));
}

// What the host's callback was handed.
struct Click {
  uint16_t code;
  std::string kind, data;
};
std::vector<Click> g_clicks;
int16_t OnZone(CLIENT*, uint16_t code, void* data, uint16_t, uint16_t) {
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  g_clicks.push_back(
      {code, info->link->type,
       std::string(reinterpret_cast<const char*>(info->link->data), info->link->dataLength)});
  return 0;
}

// The script's calls back into the test.
std::vector<std::function<void()>> g_calls;
// The user pointer carries an index into g_calls and not an address, because the vector moves its
// elements when it grows. For the same reason a running item must not queue another one.
void RunCall(void* user) { g_calls[reinterpret_cast<uintptr_t>(user)](); }

// The editor's windows while it runs.
HWND EditorWindow() { return FindWindowA("Arbor SpmEdit", nullptr); }
HWND PaletteWindow() { return FindWindowA("Arbor Tool Palette", nullptr); }
HWND ToolTipWindow() { return FindWindowA("Arbor ToolTip", nullptr); }

// Item positions of the toolbar: separators 8 wide, buttons 23.
constexpr bool kSeparator[22] = {true,  false, false, true,  false, false, false, false,
                                 true,  false, false, false, false, false, true,  false,
                                 false, false, false, true,  false, true};
// Adds up the widths before the item and goes to the middle of a 23-pixel button. Item 5 has two
// separators and three buttons before it: 2 * 8 + 3 * 23 = 85, so x is 96. The offset of 11 suits
// buttons only; from a separator it would land in the next item.
POINT ItemCentre(int item) {
  int x = 0;
  for (int i = 0; i < item; ++i) x += kSeparator[i] ? 8 : 23;
  return POINT{x + 11, 12};
}

// Starts a corpus, loads the handler and opens a host window for each test. A test builds a
// spotmap, queues its script and then calls Edit, which plays it. Nothing queued runs before that
// call, so what must be seen while the editor is open has to be checked inside Call.
class EditorHost : public objtest::CorpusHostBase {
 protected:
  EditorHost() : CorpusHostBase("spotmap-editor") {}

  void SetUp() override {
    ArborUiReset();
    StartCorpus("editor.crp", {"ImpPNG.so"});
    // A failed ASSERT in a helper leaves that helper alone, so the failure has to be asked for
    // here before going on.
    if (HasFailure()) return;
    m_handler = plat::LoadModule((arbortest::BinDir() + "/ABSPM4.so").c_str());
    ASSERT_NE(m_handler, nullptr) << plat::LastModuleError();
    ASSERT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 0) << Error();
    WNDCLASSA host{};
    host.lpfnWndProc = DefWindowProcA;
    host.lpszClassName = "Spotmap Host";
    RegisterClassA(&host);
    MakeHost();
    objtest::Raster picture = objtest::Pattern(160, 120);
    // A calm picture: sky over a meadow, so that outlines stand out.
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        uint8_t* p = &picture.bgr[(size_t(y) * 160 + x) * 3];
        // The horizon steps with x: the sky reaches down to row 80, 79 or 78 in turns of 16
        // columns. The bytes are stored blue first, so the sky of 235, 215, 170 is read back from
        // the screen as RGB(170, 215, 235).
        const bool meadow = y > 80 - (x / 16) % 3;
        p[0] = meadow ? 60 : 235;
        p[1] = meadow ? 170 : 215;
        p[2] = meadow ? 70 : 170;
      }
    }
    ASSERT_TRUE(objtest::WritePng(Path("map.png"), picture));
    // The file's exact bytes are kept, because the tests compare them with the picture inside the
    // saved spotmap.
    m_png = arbortest::ReadText(Path("map.png"));
    g_clicks.clear();
    g_calls.clear();
  }

  // The object goes before the handler is stopped and unloaded, since its destruction runs code of
  // that module. The null checks serve tests that destroyed the object or the host themselves and
  // a SetUp that ended early.
  void TearDown() override {
    if (m_object) Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(m_object);
    if (m_host) DestroyWindow(m_host);
    UnregisterClassA("Spotmap Host", nullptr);
    if (m_handler) {
      Obj<PFN_OBJ_STOP>("Obj_Stop")();
      plat::FreeModule(m_handler);
    }
    ArborUiReset();
    EndCorpus();
  }

  // The host's window, where the editor opens.
  void MakeHost() {
    m_host = CreateWindowExA(0, "Spotmap Host", "Host", WS_POPUP | WS_VISIBLE, 200, 100, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_host, nullptr);
  }
  // Between the cases of a test: the window system as at the start (the
  // boxes shown, the script, every window) and a new host window.
  void NextCase() {
    ArborUiReset();
    MakeHost();
  }

  // A spotmap object "map" holding the picture and zones, loaded.
  void MakeSpotmap(const std::vector<Zone>& zones, const char* name = "map") {
    if (m_object) Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(m_object);
    m_object = nullptr;
    const std::string file = Path(std::string(name) + ".spm");
    arbortest::WriteText(file, StoredSpotmap(m_png, zones));
    // The result is ignored, since the first case of a test has no such object yet.
    CRP(CRP_DESTROYOBJECTA)(m_corpus, "Arbor Objects", name);  // a case's spotmap before
    ASSERT_EQ(Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA")(m_corpus, name, nullptr, nullptr,
                                                              file.c_str(), nullptr, 0),
              0)
        << Error();
    ASSERT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", name, &m_id), 0) << CrpError();
    HDC dc = GetDC(m_host);
    ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &m_id, dc, &m_object), 0)
        << Error();
    ReleaseDC(m_host, dc);
  }

  std::string ObjectBytes() { return CorpusHostBase::ObjectBytes(m_id); }
  // Reads the zones from the corpus and not from the viewer's memory, so it shows what a save
  // really wrote. The image length is checked on the way.
  std::vector<Zone> StoredZones() {
    const Stored s = ParseSpotmap(ObjectBytes());
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.imageLength, m_png.size()) << "the image is never rewritten";
    return s.zones;
  }

  // Script items (public: the cases' scripts take the fixture).
 public:
  // A button message carries the state after it, so a release is sent with no button held.
  void Mouse(uint32_t message, int x, int y) {
    ArborScriptMouseAt(kEditor, message, x, y, message == WM_LBUTTONUP ? 0 : MK_LBUTTON);
  }
  void Press(int x, int y) { Mouse(WM_LBUTTONDOWN, x, y); }
  void Release(int x, int y) { Mouse(WM_LBUTTONUP, x, y); }
  void MoveTo(int x, int y) { ArborScriptMouseAt(kEditor, WM_MOUSEMOVE, x, y, MK_LBUTTON); }
  // A move without the button, for looking at the cursor before a press.
  void Hover(int x, int y) { ArborScriptMouseAt(kEditor, WM_MOUSEMOVE, x, y, 0); }
  // A press, moves that start and then track the drag, the release.
  void Drag(int x0, int y0, int x1, int y1) {
    // With the select tool the move that starts a drag does not shift the outline yet; a later one
    // has to. On a short way the midpoint may still lie within the drag distance: from (40, 35) to
    // (45, 38) it is (42, 36). The first move to the end then starts the drag and the second, at
    // the same point, brings the outline there.
    Press(x0, y0);
    MoveTo((x0 + x1) / 2, (y0 + y1) / 2);
    MoveTo(x1, y1);
    MoveTo(x1, y1);
    Release(x1, y1);
  }
  void Click(int x, int y) {
    Press(x, y);
    Release(x, y);
  }
  void Command(uint32_t id) { ArborScriptCommand(kEditor, id); }
  // The function runs later, from inside the editor's message loop, so whatever it captures must
  // outlive the script; the tests capture values or the fixture.
  void Call(std::function<void()> fn) {
    g_calls.push_back(std::move(fn));
    ArborScriptCall(RunCall, reinterpret_cast<void*>(g_calls.size() - 1));
  }
  // Queues the answer to a link dialog that the script has just opened. The meaning of value
  // depends on the dialog: 1 is OK for the jump, program, object and data dialogs, while the query
  // dialog takes 0 for an accepted query and 3 for a cancelled one.
  void AnswerDialog(uint16_t templateId, const std::string& text, intptr_t value) {
    if (templateId == 10016) {
      // The program link dialog is a dialog of its own: its edit and OK.
      ArborScriptSetText("#10016/#100", text.c_str());
      ArborScriptCommand("#10016", value == 1 ? IDOK : IDCANCEL);
      return;
    }
    if (templateId == 10014 || templateId == 10005) {
      // The object and data link dialogs: the name picked in their virtual
      // list, then OK or Cancel; an OK that finds nothing to choose keeps
      // the object dialog open, and the user then cancels it.
      const std::string dialog = "#" + std::to_string(templateId);
      // The posted message carries a pointer to this text and is handled much later. A deque does
      // not move its elements when one is added at the end, so the earlier pointers stay good.
      m_names.push_back(text);
      ArborScriptPost((dialog + "/#186").c_str(), VLB_SELECTSTRING, 0,
                      reinterpret_cast<intptr_t>(m_names.back().c_str()));
      ArborScriptCommand(dialog.c_str(), value == 1 ? IDOK : IDCANCEL);
      Call([dialog] {
        // Does nothing when OK has closed the dialog. One that is still open would otherwise hold
        // up the rest of the script.
        if (HWND open = ArborUiFind(dialog.c_str())) PostMessageA(open, WM_COMMAND, IDCANCEL, 0);
      });
      return;
    }
    if (templateId == 10030) {
      // The query link dialog is the control library's.
      ArborScriptAnswer("QUERY_LINKDIALOGA", text.c_str(), value);
      return;
    }
    ArborScriptAnswer(("dialog " + std::to_string(templateId)).c_str(), text.c_str(), value);
  }
  // A picture of the screen as it is at this point of the script.
  void Snapshot(const std::string& step) {
    const std::string dir = arbortest::BinDir() + "/../test-artifacts";
    // The result is ignored, because the folder may exist from an earlier picture.
    mkdir(dir.c_str(), 0755);
    const std::string folder = dir + "/spotmap-editor";
    mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/" + step;
    // The file name is captured by value: the picture is taken when the script reaches this item,
    // long after Snapshot has returned.
    Call([file] {
      EXPECT_TRUE(ArborUiWritePng(EditorWindow(), (file + ".png").c_str())) << file;
      EXPECT_TRUE(ArborUiWritePng(PaletteWindow(), (file + "-palette.png").c_str())) << file;
    });
  }

 protected:
  // Runs the editor over the host until it closes; the script must be
  // played out without a failure.
  int16_t Edit() {
    // Obj_ExecuteVerb is called through its exported name, as a host does; verb 0 opens the editor
    // and returns when it has closed. Tests that expect a script failure or destroy the host call
    // it directly, since the checks below would not hold for them.
    auto verb = reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t)>(
        plat::FindExport(m_handler, "Obj_ExecuteVerb"));
    POBJECT object = m_object;
    const int16_t result = verb(object, m_host, 0, 0, 0);
    char failures[2048] = {};
    ArborUiFailures(failures, sizeof failures);
    EXPECT_EQ(ArborUiFailureCount(), 0) << failures;
    EXPECT_EQ(ArborScriptLeft(), 0) << "the script was not played out";
    EXPECT_EQ(EditorWindow(), nullptr) << "the editor is gone";
    EXPECT_TRUE(IsWindowEnabled(m_host)) << "the owner is enabled again";
    return result;
  }

  // Views while the editor runs.
  static HWND Toolbar() {
    HWND palette = PaletteWindow();
    return palette ? GetWindow(palette, GW_CHILD) : nullptr;
  }
  static bool Enabled(uint32_t command) {
    return SendMessageA(Toolbar(), TB_ISBUTTONENABLED, command, 0) != 0;
  }
  static bool Checked(uint32_t command) {
    return SendMessageA(Toolbar(), TB_ISBUTTONCHECKED, command, 0) != 0;
  }
  // The resource id of the cursor shown now, which names the system's cursors and the library's
  // own move cursor alike.
  static uint32_t CursorId() {
    HINSTANCE instance = nullptr;
    uint32_t id = 0;
    ArborCursorInfo(GetCursor(), &instance, &id);
    return id;
  }

  HWND m_host = nullptr;
  std::deque<std::string> m_names;  // names the script selects, kept while it plays
  std::string m_png;
  tagCRPID m_id{};
  POBJECT m_object = nullptr;
  CLIENT m_client{&OnZone};
};

// Shared by many tests. Its frame reaches 4 pixels further on each side, so (20, 6) lies on the
// top band between two handles, where a press moves the zone, and (30, 25) lies inside.
const Zone kBox{2, 10, 10, 50, 40, "", ""};

// Looks at the registered classes first, then at the open windows from within the run, and last at
// what is left after closing.
TEST_F(EditorHost, TheEditorOpensOverTheViewerAndClosesAtOnceWithoutChanges) {
  MakeSpotmap({});
  WNDCLASSA info{};
  ASSERT_TRUE(GetClassInfoA(nullptr, "Arbor SpmEdit", &info));
  EXPECT_EQ(info.cbWndExtra, static_cast<int32_t>(sizeof(void*))) << "room for a pointer";
  LOGBRUSH brush{};
  ASSERT_EQ(GetObjectA(info.hbrBackground, sizeof brush, &brush), static_cast<int>(sizeof brush));
  EXPECT_EQ(brush.lbColor, GetSysColor(COLOR_WINDOW)) << "the window colour behind the picture";
  ASSERT_TRUE(GetClassInfoA(nullptr, "Arbor Tool Palette", &info));
  // A background may be given as a system colour index plus one in place of a brush handle, and
  // the palette's class does that.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hbrBackground), uintptr_t{COLOR_BTNFACE + 1});
  Call([this] {
    HWND editor = EditorWindow();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_TRUE(static_cast<uint32_t>(GetWindowLongPtrA(editor, GWL_STYLE)) & WS_POPUP);
    EXPECT_EQ(GetWindow(editor, GW_OWNER), m_host);
    EXPECT_EQ(GetActiveWindow(), editor);
    // At the host's client origin, at the picture's display size.
    RECT w{};
    GetWindowRect(editor, &w);
    EXPECT_EQ(w.left, 200);
    EXPECT_EQ(w.top, 100);
    EXPECT_EQ(w.right - w.left, 160);
    EXPECT_EQ(w.bottom - w.top, 120);
    EXPECT_FALSE(IsWindowEnabled(m_host)) << "the owner is disabled while the editor runs";
    EXPECT_NE(GetWindowLongPtrA(editor, 0), 0) << "the state behind the window bytes";
    // The palette sits above the editor, on the screen.
    HWND palette = PaletteWindow();
    ASSERT_NE(palette, nullptr);
    RECT p{};
    GetWindowRect(palette, &p);
    EXPECT_EQ(p.bottom, 100) << "its bottom edge on the editor's top";
    EXPECT_EQ((p.left + p.right) / 2, 280) << "centred over the editor";
    // GetParent gives the owner for a popup window, so this shows who will take the palette along.
    EXPECT_EQ(GetParent(palette), editor) << "owned by the editor";
    HDC dc = GetDC(editor);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(170, 215, 235)) << "the picture painted";
    ReleaseDC(editor, dc);
  });
  Snapshot("open-empty");
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(ArborMessageBoxCount(), 0) << "no question without changes";
  EXPECT_EQ(PaletteWindow(), nullptr) << "the palette went with the editor";

  // A verb other than 0 opens nothing.
  auto verb = reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t)>(
      plat::FindExport(m_handler, "Obj_ExecuteVerb"));
  // The verb's result 1 reports the failure; with no script queued, an editor that opened here
  // would have nothing to close it.
  EXPECT_EQ(verb(m_object, m_host, 0, 0, 1), 1);
  EXPECT_EQ(EditorWindow(), nullptr);
}

// Both cases draw the same rectangle in front of an existing zone and differ in the link kind. The
// script kind opens no dialog, so its zone is stored with an empty type and no data.
TEST_F(EditorHost, ADrawnZoneGoesToTheHeadAndGetsTheLinkOfTheChosenKind) {
  tagCRPID dest{};
  ASSERT_EQ(CRP(CRP_ADDDESTINATIONA)(m_corpus, "harbour", 0, &dest), 0) << CrpError();
  const Zone old{4, 100, 60, 150, 110, "Program", std::string("old\0", 4)};
  struct Case {
    const char* what;
    uint32_t kindCommand;
    bool dialog;
    Zone expected;
  } const cases[] = {
      {"jump, the default kind", 0, true, {2, 10, 10, 50, 40, "Jump", Compact(dest, m_crpmgr)}},
      {"script, never edited", kKindScript, false, {2, 10, 10, 50, 40, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSpotmap({old});
    Command(kRectangle);
    if (c.kindCommand) Command(c.kindCommand);
    // A drawing tool drags from the press on, so the first move already draws the outline out and
    // no move is needed just to start.
    Press(10, 10);
    MoveTo(30, 25);
    Snapshot(std::string("draw-") + (c.dialog ? "jump" : "script"));
    MoveTo(50, 40);
    Release(50, 40);
    if (c.dialog) AnswerDialog(10004, "harbour", 1);
    // The link dialog runs inside the button release, so its answer has to stand in the script
    // before the next command.
    Command(kSave);
    Command(kClose);
    EXPECT_EQ(Edit(), 0);
    EXPECT_EQ(StoredZones(), (std::vector<Zone>{c.expected, old}));
    EXPECT_EQ(ArborMessageBoxCount(), 0);
    NextCase();
  }
}

// WM_CANCELMODE reaches EndZoneDrag without apply, which frees the unlisted zone and clears the
// selection. The release after it must then find no drag to finish.
TEST_F(EditorHost, ACancelledCreationDragLeavesNoZoneAndNoSelection) {
  MakeSpotmap({});
  const std::string before = ObjectBytes();
  Command(kEllipse);
  Press(10, 10);
  MoveTo(40, 30);
  ArborScriptPost(kEditor, WM_CANCELMODE, 0, 0);
  Release(40, 30);
  Call([] {
    EXPECT_FALSE(Enabled(kSave)) << "nothing changed";
    EXPECT_FALSE(Enabled(kFirst)) << "nothing selected";
    EXPECT_EQ(GetCapture(), nullptr);
  });
  // Delete has nothing to ask about: a box here would fail the run.
  Command(kDelete);
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  // Comparing the whole object's bytes shows that the save command had nothing to write.
  EXPECT_EQ(ObjectBytes(), before);
  EXPECT_EQ(ArborMessageBoxCount(), 0);
}

// Sizing puts an edge at the pointer, while moving shifts the whole zone by the distance covered.
// Dragging the corner from (6, 6) to (0, 1) gives left 0 and top 1; moving from (20, 6) to (25,
// 16) adds 5 and 10, so 10, 10, 50, 40 becomes 15, 20, 55, 50.
TEST_F(EditorHost, PressesOnTheSelectedZonesFrameSizeOrMoveItByTheirHitCode) {
  // The zone (10, 10, 50, 40) has the frame (6, 6, 54, 44).
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    uint32_t cursor;  // shown before the press
    Zone expected;
  } const cases[] = {
      {"top-left corner (5)", 6, 6, 0, 1, 32642, {2, 0, 1, 50, 40, "", ""}},
      {"top edge (1)", 30, 6, 31, 0, 32645, {2, 10, 0, 50, 40, "", ""}},
      {"bottom-right corner (10)", 54, 44, 60, 52, 32642, {2, 10, 10, 60, 52, "", ""}},
      {"band between handles: move (16)", 20, 6, 25, 16, 20004, {2, 15, 20, 55, 50, "", ""}},
      {"inside (32): selects and moves", 30, 25, 35, 30, 32512, {2, 15, 15, 55, 45, "", ""}},
      {"across the opposite corner: normalised", 54, 44, 0, 2, 32642, {2, 0, 2, 10, 10, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSpotmap({kBox});
    // The handles work for the selected zone only, so the click has to come first; without it the
    // same presses would move the zone.
    Click(30, 25);  // selects
    Hover(c.x0, c.y0);
    Call([c] { EXPECT_EQ(CursorId(), c.cursor); });
    Drag(c.x0, c.y0, c.x1, c.y1);
    Command(kSave);
    Command(kClose);
    EXPECT_EQ(Edit(), 0);
    EXPECT_EQ(StoredZones(), (std::vector<Zone>{c.expected}));
    NextCase();
  }
}

// The press lies inside the selected back zone, which does not count as a hit on its frame, so the
// search through the list decides and the head wins. The drag adds 5 and 3 to the front zone: 20,
// 20, 60, 50 becomes 25, 23, 65, 53.
TEST_F(EditorHost, InsideAZoneTheFirstZoneInListOrderWhoseFrameHoldsThePointIsTaken) {
  const Zone front{2, 20, 20, 60, 50, "", ""};
  const Zone back{2, 0, 0, 120, 100, "", ""};
  MakeSpotmap({front, back});
  Click(110, 90);  // only the back zone's frame holds it: selected
  // Inside both: the press takes the front zone (first in the list) even
  // though the back zone is selected, and moves it.
  Drag(40, 35, 45, 38);
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{{2, 25, 23, 65, 53, "", ""}, back}));
}

// Each case presses at (20, 6), on the band of the selected zone. The outcome is read twice, from
// the save button, which follows the modified flag, and from the stored zone.
TEST_F(EditorHost, APressArmsADragThatTheTimerOrTheDragDistanceStarts) {
  struct Case {
    const char* what;
    std::function<void(EditorHost*)> script;
    Zone expected;
    bool changed;
  } const cases[] = {
      {"held 200 ms, then moved a pixel",
       [](EditorHost* t) {
         t->Press(20, 6);
         // The wait is exactly the timer's delay. After it a move of one pixel, far below the drag
         // distance, must shift the zone.
         ArborScriptWait(200);
         t->MoveTo(21, 6);
         t->Release(21, 6);
       },
       {2, 11, 10, 51, 40, "", ""},
       true},
      {"moved within the distance and back: nothing",
       [](EditorHost* t) {
         t->Press(20, 6);
         // Two pixels both ways equal the distance and do not exceed it, so the drag stays pending
         // and the release drops it.
         t->MoveTo(22, 8);
         t->MoveTo(20, 6);
         t->Release(20, 6);
       },
       kBox, false},
      {"moved beyond the distance",
       [](EditorHost* t) {
         t->Press(20, 6);
         // Three pixels start the drag without shifting anything. The next move counts from the
         // press at 20, so 24 shifts the zone by 4: left 10 becomes 14.
         t->MoveTo(23, 6);
         t->MoveTo(24, 6);
         t->Release(24, 6);
       },
       {2, 14, 10, 54, 40, "", ""},
       true},
      {"released within 200 ms without moving",
       [](EditorHost* t) {
         t->Press(20, 6);
         ArborScriptWait(150);
         t->Release(20, 6);
       },
       kBox, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The system gives drag distances of 0: 2 pixels are used.
    ArborGdiSetSystemMetric(SM_CXDRAG, 0);
    ArborGdiSetSystemMetric(SM_CYDRAG, 0);
    MakeSpotmap({kBox});
    Click(30, 25);
    c.script(this);
    Call([c] { EXPECT_EQ(Enabled(kSave), c.changed); });
    Command(kSave);
    Command(kClose);
    EXPECT_EQ(Edit(), 0);
    EXPECT_EQ(StoredZones(), (std::vector<Zone>{c.expected}));
    NextCase();
  }
}

// The first Delete is answered with No and leaves the zone selected, so the second one can ask
// again with no further click. Both depend on the click at (150, 10) not having cleared the
// selection.
TEST_F(EditorHost, APressOnEmptySpaceKeepsTheSelectionAndDeleteAsksFirst) {
  const Zone other{3, 80, 60, 120, 100, "", ""};
  MakeSpotmap({kBox, other});
  Click(90, 70);     // the second zone
  Click(150, 10);    // empty space: still selected
  Command(kDelete);  // asked, answered No: kept
  ArborScriptAnswerBox(UiString(11).c_str(), IDNO);
  Command(kDelete);
  ArborScriptAnswerBox(UiString(11).c_str(), IDYES);
  Call([] { EXPECT_FALSE(Enabled(kLater)) << "no selection after the delete"; });
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{kBox}));
  char text[256] = {}, caption[64] = {};
  uint32_t type = 0;
  ASSERT_EQ(ArborMessageBoxCount(), 2);
  ASSERT_TRUE(ArborMessageBoxShown(0, text, sizeof text, caption, sizeof caption, &type));
  EXPECT_STREQ(caption, "Arbor Spotmaps");
  // The low four bits of the type are the set of buttons and the next four the icon, so each is
  // compared on its own.
  EXPECT_EQ(type & 0xF, MB_YESNO);
  EXPECT_EQ(type & 0xF0, MB_ICONQUESTION);
}

// Moves the zone, which sets the modified flag, and then closes once for each answer. Cancel
// leaves the editor open, so that case needs a second close to end the run.
TEST_F(EditorHost, ClosingWithChangesAsksAndYesSavesNoDiscardsCancelStays) {
  std::string question = UiString(16);
  // The expected text is built from the same UI string, with the object's name in place of the
  // format's %s.
  question.replace(question.find("%s"), 2, "map");
  struct Case {
    const char* what;
    std::vector<int> answers;  // to the question, in order
    bool saved;
  } const cases[] = {
      {"yes", {IDYES}, true},
      {"no", {IDNO}, false},
      {"cancel, then no", {IDCANCEL, IDNO}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSpotmap({kBox});
    const std::string before = ObjectBytes();
    Click(30, 25);
    // Ten pixels right and down: 10, 10, 50, 40 becomes 20, 20, 60, 50, the zone expected after
    // Yes.
    Drag(20, 6, 30, 16);
    for (int answer : c.answers) {
      Command(kClose);
      ArborScriptAnswerBox(question.c_str(), answer);
      if (answer == IDCANCEL) {
        Call([] { EXPECT_NE(EditorWindow(), nullptr) << "still open"; });
      }
    }
    EXPECT_EQ(Edit(), 0);
    if (c.saved) {
      EXPECT_EQ(StoredZones(), (std::vector<Zone>{{2, 20, 20, 60, 50, "", ""}}));
    } else {
      EXPECT_EQ(ObjectBytes(), before);
    }
    char caption[64] = {};
    uint32_t type = 0;
    ASSERT_TRUE(ArborMessageBoxShown(0, nullptr, 0, caption, sizeof caption, &type));
    EXPECT_STREQ(caption, "Arbor Spotmaps");
    EXPECT_EQ(type & 0xF, MB_YESNOCANCEL);
    NextCase();
  }
}

// Checks how the toolbar was built, then walks through tool, link kind, selection and order
// changes and reads the button states after each. The states are set in idle time, so they are
// read in a later script item than the command that changes them.
TEST_F(EditorHost, ThePaletteToolbarIsBuiltInOrderAndFollowsTheEditorsState) {
  // The editor at the screen's top-left corner: the palette stays on it.
  MoveWindow(m_host, 0, 0, 400, 300, 1);
  MakeSpotmap({kBox, {2, 60, 60, 100, 100, "", ""}});
  Call([] {
    HWND toolbar = Toolbar();
    ASSERT_NE(toolbar, nullptr);
    uint32_t messages[256] = {};
    const int n = ArborToolbarMessages(toolbar, messages, 256);
    std::vector<uint32_t> sent;
    for (int i = 0; i < n && i < 256; ++i) {
      // State messages come from the idle work in a number that depends on timing, and item
      // rectangles may be asked for at different moments, so both are left out. What remains is
      // the building sequence, whose order is fixed.
      if (messages[i] >= TB_ENABLEBUTTON && messages[i] <= TB_SETTOOLTIPS &&
          messages[i] != TB_GETITEMRECT && messages[i] != TB_ENABLEBUTTON &&
          messages[i] != TB_CHECKBUTTON) {
        sent.push_back(messages[i]);
      }
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{TB_SETBUTTONSIZE, TB_SETBITMAPSIZE, TB_BUTTONSTRUCTSIZE,
                                           TB_SETTOOLTIPS, TB_ADDBITMAP, TB_ADDBUTTONS}));
    EXPECT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 22);
    EXPECT_EQ(ArborToolbarNotifyWindow(toolbar), EditorWindow());
    RECT p{};
    GetWindowRect(PaletteWindow(), &p);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.top, 0);
    EXPECT_FALSE(Enabled(kSave));
    EXPECT_TRUE(Checked(kSelect));
    for (uint32_t tool : {kRectangle, kRounded, kEllipse}) EXPECT_FALSE(Checked(tool));
    EXPECT_TRUE(Checked(kKindJump));
    EXPECT_FALSE(Enabled(kFirst)) << "nothing selected";
  });
  Snapshot("palette");
  // A click on the rectangle tool's button leaves the editor active.
  const POINT rect = ItemCentre(5);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONDOWN, rect.x, rect.y, MK_LBUTTON);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONUP, rect.x, rect.y, 0);
  Call([] {
    EXPECT_EQ(GetActiveWindow(), EditorWindow());
    EXPECT_TRUE(Checked(kRectangle));
    EXPECT_FALSE(Checked(kSelect)) << "one tool pressed in";
  });
  // The query kind's button; then the select tool again.
  const POINT query = ItemCentre(10);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONDOWN, query.x, query.y, MK_LBUTTON);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONUP, query.x, query.y, 0);
  Command(kSelect);
  // The second zone's frame ends at 104, so this press hits nothing.
  Click(110, 110);  // outside both: nothing selected yet
  // Selects the last zone of the list, for which the two commands towards the tail must be
  // disabled and the two towards the head enabled.
  Click(70, 70);    // the second zone: the tail
  Call([] {
    EXPECT_TRUE(Checked(kKindQuery));
    EXPECT_FALSE(Checked(kKindJump));
    EXPECT_TRUE(Enabled(kFirst));
    EXPECT_TRUE(Enabled(kEarlier));
    EXPECT_FALSE(Enabled(kLast)) << "the tail";
    EXPECT_FALSE(Enabled(kLater));
  });
  Command(kFirst);
  Call([] {
    EXPECT_FALSE(Enabled(kFirst)) << "now the head";
    EXPECT_FALSE(Enabled(kEarlier));
    EXPECT_TRUE(Enabled(kLast));
    EXPECT_TRUE(Enabled(kSave)) << "changed";
  });
  // Closing the palette from its system menu closes the editor, asking.
  ArborScriptPost(kPalette, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Moving the zone to the head has set the modified flag, so closing must ask; with no text given
  // the answer does not depend on the wording.
  ArborScriptAnswerBox(nullptr, IDNO);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(ArborMessageBoxCount(), 1);
}

// Sends the tooltip request directly first, where the buffer can be inspected, and then lets the
// mouse rest on a button to see the text in a real tip window.
TEST_F(EditorHost, TooltipsShowTheTextBehindTheFirstLineFeedOnlyWhileTheEditorIsActive) {
  MakeSpotmap({});
  std::string expected = UiString(20023);
  // The string holds two texts separated by a line feed, and the tip is the second. The cut at 79
  // leaves room for the ending zero in a buffer of 80.
  expected = expected.substr(expected.find('\n') + 1).substr(0, 79);
  Call([expected] {
    HWND editor = EditorWindow();
    TOOLTIPTEXTA request{};
    request.hdr.code = TTN_NEEDTEXTA;
    request.hdr.idFrom = kRectangle;
    // Filling the buffer first shows that the handler ends its text itself and does not lean on
    // zeros already there.
    std::memset(request.szText, 'x', sizeof request.szText);
    EXPECT_EQ(SendMessageA(editor, WM_NOTIFY, kRectangle, reinterpret_cast<intptr_t>(&request)), 0);
    EXPECT_EQ(std::string(request.lpszText), expected);
    // Inactive: an empty text.
    SetActiveWindow(PaletteWindow());
    std::memset(request.szText, 'x', sizeof request.szText);
    SendMessageA(editor, WM_NOTIFY, kRectangle, reinterpret_cast<intptr_t>(&request));
    EXPECT_STREQ(request.lpszText, "");
    SetActiveWindow(editor);
    // A tip longer than the buffer is cut to 79 characters.
    std::string version = UiString(20011);
    version = version.substr(version.find('\n') + 1);
    // Makes sure that the string is long enough to test the cut at all.
    ASSERT_GT(version.size(), 79u);
    request.hdr.idFrom = 20011;
    SendMessageA(editor, WM_NOTIFY, 20011, reinterpret_cast<intptr_t>(&request));
    EXPECT_EQ(std::string(request.lpszText), version.substr(0, 79));
  });
  // The mouse resting on the rectangle tool's button shows the tip.
  const POINT rect = ItemCentre(5);
  ArborScriptMouseAt(kToolbar, WM_MOUSEMOVE, rect.x, rect.y, 0);
  Call([expected] {
    HWND tip = ToolTipWindow();
    ASSERT_NE(tip, nullptr);
    char text[128] = {};
    GetWindowTextA(tip, text, sizeof text);
    EXPECT_EQ(std::string(text), expected);
    EXPECT_TRUE(IsWindowVisible(tip));
  });
  Snapshot("tooltip");
  Call([] {
    // Writes into the folder that Snapshot has already made while the script was being queued.
    const std::string file =
        arbortest::BinDir() + "/../test-artifacts/spotmap-editor/tooltip-tip.png";
    EXPECT_TRUE(ArborUiWritePng(ToolTipWindow(), file.c_str()));
  });
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
}

// A zone drawn with the script kind opens no dialog, which keeps this session down to one edit and
// one save.
TEST_F(EditorHost, SaveWritesTheZonesBehindTheUnchangedImageInModeThreeAndDisablesItself) {
  const Zone jump{2, 10, 10, 50, 40, "Jump", "\x05jump"};
  MakeSpotmap({jump});
  Command(kEllipse);
  Command(kKindScript);
  Drag(60, 50, 100, 90);
  Command(kSave);
  Call([] { EXPECT_FALSE(Enabled(kSave)) << "nothing left to save"; });
  Command(kClose);  // saved: no question
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(ArborMessageBoxCount(), 0);
  const std::string bytes = ObjectBytes();
  const Stored stored = ParseSpotmap(bytes);
  ASSERT_TRUE(stored.ok);
  EXPECT_EQ(bytes.compare(16, m_png.size(), m_png), 0) << "the picture's bytes as they were";
  const std::vector<Zone> expected = {{4, 60, 50, 100, 90, "", ""}, jump};
  EXPECT_EQ(stored.zones, expected);
  uint32_t sum = 0;
  // An empty zone takes 19 bytes, and the jump zone 19 + 4 + 5 = 28, so the header must count 47.
  for (const Zone& z : expected) sum += 19 + static_cast<uint32_t>(z.kind.size() + z.data.size());
  EXPECT_EQ(stored.zoneBytes, sum);
  EXPECT_EQ(bytes.size(), 16 + m_png.size() + sum);
  // The viewer's own zones are the saved ones.
  auto event =
      reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t, uint16_t, intptr_t)>(
          plat::FindExport(m_handler, "Obj_EventHandler"));
  // Asks the object that was open all along, without loading again: the point (80, 70) lies in the
  // new ellipse alone, so a hit shows that the save also updated the viewer.
  EXPECT_EQ(event(m_object, m_host, 0, 0, WM_MOUSEMOVE, 0, MAKELPARAM(80, 70)), 1);
}

// The first save comes before any change and has no answer queued behind it, so a box there would
// upset the script.
TEST_F(EditorHost, AFailedSaveTellsAndKeepsTheChangesAndSavingNothingDoesNothing) {
  MakeSpotmap({kBox});
  const std::string before = ObjectBytes();
  // Nothing changed: the save does nothing and asks nothing.
  Command(kSave);
  Click(30, 25);
  Drag(20, 6, 30, 16);
  // The spotmap's object goes from the corpus under the editor.
  Call([this] {
    EXPECT_EQ(CRP(CRP_DESTROYOBJECTA)(m_corpus, "Arbor Objects", "map"), 0) << CrpError();
  });
  Command(kSave);
  // The string's rest is the reason for the failure, so only the part before its placeholder is
  // compared.
  ArborScriptAnswerBox(UiString(10).substr(0, UiString(10).find('%')).c_str(), IDOK);
  Call([] { EXPECT_TRUE(Enabled(kSave)) << "still modified"; });
  Command(kClose);
  ArborScriptAnswerBox(nullptr, IDNO);
  EXPECT_EQ(Edit(), 0);
  uint32_t type = 0;
  ASSERT_EQ(ArborMessageBoxCount(), 2);
  ASSERT_TRUE(ArborMessageBoxShown(0, nullptr, 0, nullptr, 0, &type));
  EXPECT_EQ(type & 0xF0, MB_ICONSTOP);
  // The viewer keeps the zones its object had: the moved zone is not there.
  auto event =
      reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t, uint16_t, intptr_t)>(
          plat::FindExport(m_handler, "Obj_EventHandler"));
  // (12, 12) lies in the zone's old place alone and (58, 48) in its new place alone, so the two
  // results together show that the viewer still has the old zones.
  EXPECT_EQ(event(m_object, m_host, 0, 0, WM_MOUSEMOVE, 0, MAKELPARAM(12, 12)), 1);
  EXPECT_EQ(event(m_object, m_host, 0, 0, WM_MOUSEMOVE, 0, MAKELPARAM(58, 48)), 0);
  (void)before;
}

// The deleted zone's record has 31 bytes and the remaining one 19. The header must count 19 while
// the object stays as long as it was.
TEST_F(EditorHost, ASaveOfFewerZonesKeepsTheObjectsLengthAndAFreshLoadReadsOnlyTheCountedOnes) {
  const Zone other{3, 80, 60, 120, 100, "Program", std::string("calc\0", 5)};
  MakeSpotmap({kBox, other});
  const std::string before = ObjectBytes();
  Click(90, 70);
  Command(kDelete);
  ArborScriptAnswerBox(UiString(11).c_str(), IDYES);
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  const std::string bytes = ObjectBytes();
  const Stored stored = ParseSpotmap(bytes);
  ASSERT_TRUE(stored.ok);
  EXPECT_EQ(stored.zones, (std::vector<Zone>{kBox}));
  // Written in place: the object is as long as before, and what lay behind
  // the shorter records is still there, never read.
  ASSERT_EQ(bytes.size(), before.size());
  const size_t end = 16 + m_png.size() + stored.zoneBytes;
  // The bytes behind the counted records must be the very ones from before the save, which shows
  // that nothing was cut off or cleared.
  EXPECT_EQ(bytes.substr(end), before.substr(end));
  POBJECT fresh = nullptr;
  HDC dc = GetDC(m_host);
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &m_id, dc, &fresh), 0) << Error();
  ReleaseDC(m_host, dc);
  auto event =
      reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t, uint16_t, intptr_t)>(
          plat::FindExport(m_handler, "Obj_EventHandler"));
  // A fresh load must find the kept zone and miss the deleted one, although the object is longer
  // than the records it counts.
  EXPECT_EQ(event(fresh, m_host, 0, 0, WM_MOUSEMOVE, 0, MAKELPARAM(30, 25)), 1);
  EXPECT_EQ(event(fresh, m_host, 0, 0, WM_MOUSEMOVE, 0, MAKELPARAM(100, 80)), 0) << "deleted";
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(fresh);
}

// Both zones start with a second data block. Setting a new link replaces type and data and drops
// the second block, while the zone left alone must come through reading, copying and writing with
// its own intact.
TEST_F(EditorHost, ARelinkedZoneLosesBothDataBlocksAndZonesLeftAloneKeepThemThroughTheSave) {
  const Zone kept{2, 0, 0, 20, 20, "Jump", "\x05jump", "second block"};
  const Zone relinked{3, 40, 0, 90, 30, "Program", std::string("calc\0", 5), "more"};
  MakeSpotmap({kept, relinked});
  Click(50, 15);
  Command(kProgramLink);
  AnswerDialog(10016, "notepad.exe", 1);
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(
      StoredZones(),
      (std::vector<Zone>{{3, 40, 0, 90, 30, "Program", std::string("notepad.exe\0", 12)}, kept}));
}

// The corpus is closed while the editor is open, so the save fails below the handler. The test
// wants that failure's own reason in the box and not the text about a read-only corpus.
TEST_F(EditorHost, ASaveAfterTheHostClosedTheCorpusTellsTheClientLibrarysTextAndKeepsTheChanges) {
  MakeSpotmap({kBox});
  Click(30, 25);
  Drag(20, 6, 30, 16);
  Call([this] { EXPECT_EQ(CRP(CRP_CLOSECORPUS)(m_corpus), 0) << CrpError(); });
  Command(kSave);
  ArborScriptAnswerBox(nullptr, IDOK);
  Call([] { EXPECT_TRUE(Enabled(kSave)) << "still modified"; });
  Command(kClose);
  ArborScriptAnswerBox(nullptr, IDNO);
  EXPECT_EQ(Edit(), 0);
  char text[512] = {};
  ASSERT_EQ(ArborMessageBoxCount(), 2);
  ASSERT_TRUE(ArborMessageBoxShown(0, text, sizeof text, nullptr, 0, nullptr));
  const std::string format = UiString(10);
  EXPECT_EQ(std::string(text).substr(0, format.find('%')), format.substr(0, format.find('%')));
  EXPECT_EQ(std::string(text).find(UiString(63)), std::string::npos)
      << "a closed corpus is no corpus of an older format: " << text;
  // The format without its two placeholder characters is the length of a message with an empty
  // reason, so anything longer contains one.
  EXPECT_GT(std::strlen(text), format.size() - 2) << "the reason is told: " << text;
}

// The menu's state is looked at for the head zone first, then the tail zone is taken through the
// four order commands. The final order c, a, b differs from the initial one, so it also shows that
// the last command was applied.
TEST_F(EditorHost, OrderCommandsMoveTheSelectedZoneAndAreDisabledWhereTheyCannot) {
  const Zone a{2, 0, 0, 20, 20, "", "a"}, b{2, 40, 0, 60, 20, "", "b"},
      c{2, 80, 0, 100, 20, "", "c"};
  MakeSpotmap({a, b, c});
  Click(10, 10);  // a, the head
  ArborScriptPost(kEditor, WM_CONTEXTMENU, 0, MAKELPARAM(60, 60));
  ArborScriptChooseMenu(0);
  Call([] {
    char menu[8192] = {};
    ArborUiLastMenu(menu, sizeof menu);
    const std::string text = menu;
    // Finds an item by its id followed by a space and returns the rest of its line, where the
    // words for its state stand. A missing item gives a text of its own, so it cannot pass for an
    // enabled one by way of an empty string.
    const auto line = [&](uint32_t id) {
      const size_t at = text.find(std::to_string(id) + " ");
      return at == std::string::npos ? std::string("<none>")
                                     : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_NE(line(kFirst).find("grayed"), std::string::npos) << line(kFirst);
    EXPECT_NE(line(kEarlier).find("grayed"), std::string::npos) << line(kEarlier);
    EXPECT_EQ(line(kLast).find("grayed"), std::string::npos) << line(kLast);
    // These commands stay grey whatever is selected. The script kind is among them, though its
    // command still works when sent to the window directly, as other tests do.
    for (uint32_t never : {20030u, 20039u, 20041u, 20042u, 20047u, 20051u}) {
      EXPECT_NE(line(never).find("grayed"), std::string::npos) << line(never);
    }
    EXPECT_NE(line(kKindJump).find("checked"), std::string::npos) << line(kKindJump);
  });
  Click(90, 10);      // c, the tail
  Command(kEarlier);  // a c b
  Command(kFirst);    // c a b
  Command(kLater);    // a c b
  Command(kLater);    // a b c
  Command(kEarlier);  // a c b
  Command(kLast);     // a b c
  Command(kFirst);    // c a b
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{c, a, b}));
}

// Reaches the commands by other ways than a direct WM_COMMAND: the Delete key, the context menu, a
// toolbar button and Ctrl keys, which go through the accelerator table in the editor's own loop.
TEST_F(EditorHost, KeysMenuChoicesAndTheVersionButtonGiveTheirCommands) {
  const Zone other{2, 80, 60, 120, 100, "", ""};
  MakeSpotmap({kBox, other});
  Click(30, 25);
  ArborScriptKey(VK_DELETE, 1);  // the accelerator of Delete: asked first
  ArborScriptAnswerBox(UiString(11).c_str(), IDYES);
  ArborScriptKey(VK_DELETE, 0);
  Click(90, 70);
  // The context menu over the selected zone, its Delete chosen.
  ArborScriptPost(kEditor, WM_CONTEXTMENU, 0, MAKELPARAM(300, 200));
  ArborScriptChooseMenu(kDelete);
  // Answered with No, so the zone is still there to be saved by the key below.
  ArborScriptAnswerBox(UiString(11).c_str(), IDNO);
  // The version button of the palette opens the version dialog.
  const POINT version = ItemCentre(20);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONDOWN, version.x, version.y, MK_LBUTTON);
  ArborScriptMouseAt(kToolbar, WM_LBUTTONUP, version.x, version.y, 0);
  AnswerDialog(20002, "", 1);
  ArborScriptKeyStroke('S', FCONTROL);  // Save
  Call([] { EXPECT_FALSE(Enabled(kSave)) << "saved"; });
  // Close: nothing left to ask; the editor is gone before the keys are up.
  ArborScriptKey(VK_CONTROL, 1);
  ArborScriptKey('W', 1);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{other}));
  // The two questions of the deletes; closing after the save must add none.
  EXPECT_EQ(ArborMessageBoxCount(), 2);
}

// The window procedure asks whether the object is alive before it handles a message, so the mouse
// move is what closes the editor. There is an unsaved change on purpose, to show that no question
// is asked for it.
TEST_F(EditorHost, ASpotmapDestroyedUnderItsEditorClosesTheEditor) {
  MakeSpotmap({kBox});
  Click(30, 25);
  Drag(20, 6, 30, 16);
  Call([this] {
    Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(m_object);
    // Keeps TearDown from destroying the object a second time.
    m_object = nullptr;
  });
  Hover(60, 60);  // the next message finds the record gone
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(ArborMessageBoxCount(), 0) << "nothing to save it into";
}

// The system destroys an owned window together with its owner, so the editor goes without WM_CLOSE
// and its question. The drag is left armed so that its timer is still running at that moment.
TEST_F(EditorHost, TheHostsWindowDestroyedUnderTheEditorEndsItsRunWithTheSpotmapAsSaved) {
  MakeSpotmap({kBox});
  const std::string before = ObjectBytes();
  Click(30, 25);
  Drag(20, 6, 30, 16);  // a change
  Press(30, 30);        // and a drag armed
  Call([this] {
    DestroyWindow(m_host);
    // Cleared for TearDown, and the reason why Edit is not used here: it expects an enabled host
    // window afterwards.
    m_host = nullptr;
  });
  auto verb = reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t)>(
      plat::FindExport(m_handler, "Obj_ExecuteVerb"));
  EXPECT_EQ(verb(m_object, m_host, 0, 0, 0), 0);
  char failures[512] = {};
  ArborUiFailures(failures, sizeof failures);
  EXPECT_EQ(ArborUiFailureCount(), 0) << failures;
  EXPECT_EQ(EditorWindow(), nullptr) << "the owned editor went with its owner";
  EXPECT_EQ(PaletteWindow(), nullptr);
  EXPECT_EQ(ArborMessageBoxCount(), 0) << "no question over a window that is gone";
  EXPECT_EQ(ObjectBytes(), before);
}

// When the script runs out, the window system reports a failure and stops the run with a quit
// message. The editor must then put everything back without asking, and the one failure is
// expected, which Edit would not allow.
TEST_F(EditorHost, AScriptThatRunsOutEndsTheEditorWithoutItsQuestion) {
  MakeSpotmap({kBox});
  const std::string before = ObjectBytes();
  Click(30, 25);
  Drag(20, 6, 30, 16);  // a change, then nothing more
  auto verb = reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t)>(
      plat::FindExport(m_handler, "Obj_ExecuteVerb"));
  EXPECT_EQ(verb(m_object, m_host, 0, 0, 0), 0);
  char failures[512] = {};
  ArborUiFailures(failures, sizeof failures);
  EXPECT_EQ(ArborUiFailureCount(), 1);
  EXPECT_NE(std::string(failures).find("script exhausted"), std::string::npos) << failures;
  EXPECT_EQ(EditorWindow(), nullptr);
  EXPECT_EQ(PaletteWindow(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(m_host));
  EXPECT_EQ(ArborMessageBoxCount(), 0) << "no question asked of nobody";
  EXPECT_EQ(ObjectBytes(), before) << "nothing saved";
  // What the queue holds up to the quit message the run left: no end
  // message of the editor's.
  MSG left{};
  bool closedLeft = false;
  // Reads up to the quit message, which the editor's loop has posted again. An end message found
  // before it would close the next editor as soon as that opened.
  while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE) && left.message != WM_QUIT) {
    closedLeft = closedLeft || (left.message == WM_USER + 1 && !left.hwnd);
  }
  EXPECT_FALSE(closedLeft) << "no end message left behind";
}

// Each case selects the tail zone and edits its link. A changed zone is expected at the head with
// its shape and edges as before; a cancelled or failed edit must leave both the zone and the order
// alone.
TEST_F(EditorHost, LinkEditsReplaceTheZoneAtTheHeadKeepingItsGeometry) {
  tagCRPID report{};
  HCRPOBJECT object = nullptr;
  ASSERT_EQ(CRP(CRP_CREATEOBJECTA)(m_corpus, "Data", "report", CRP_OBJECT_APPEND, nullptr, &report,
                                   &object),
            0)
      << CrpError();
  // Only the object's name and id are needed for the link, so it is closed again at once without
  // contents.
  CRP(CRP_CLOSEOBJECT)(object);
  const Zone jump{2, 0, 0, 20, 20, "Jump", "\x05jump"};
  const Zone program{3, 40, 0, 90, 30, "Program", std::string("calc\0", 5)};
  const std::string longQuery(300, 'q');
  // Bad link data counts as no link: the dialog opens all the same.
  const Zone badQuery{4, 0, 40, 30, 70, "Inter Corpus Query", "\x03\x02"};
  struct Case {
    const char* what;
    Zone zone;  // selected, the tail
    uint32_t command;
    uint16_t dialog;
    std::string answer;
    intptr_t value;
    Zone expected;  // at the head; the same zone when the dialog is cancelled
  } const cases[] = {
      {"a data link over a program link",
       program,
       kDataLink,
       10005,
       "report",
       1,
       {3, 40, 0, 90, 30, "Data", Compact(report, m_crpmgr)}},
      {"a query over 255 characters",
       program,
       kQueryLink,
       10030,
       longQuery,
       0,
       {3, 40, 0, 90, 30, "Query", std::string(1, '\0') + longQuery}},
      {"a program's command line",
       program,
       kProgramLink,
       10016,
       "notepad.exe report.txt",
       1,
       {3, 40, 0, 90, 30, "Program", std::string("notepad.exe report.txt\0", 23)}},
      {"a cancelled query dialog on bad data", badQuery, kQueryLink, 10030, "", 3, badQuery},
      {"an object that is not there", program, kObjectLink, 10014, "none", 1, program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSpotmap({jump, c.zone});
    // Lands inside either zone: (45, 15) for the program zone and (5, 55) for the one with bad
    // data.
    Click(c.zone.left + 5, c.zone.top + 15);
    Command(c.command);
    AnswerDialog(c.dialog, c.answer, c.value);
    Command(kSave);
    Command(kClose);
    EXPECT_EQ(Edit(), 0);
    // The cancelled cases list the unchanged zone as expected, and the order to compare with
    // follows from that.
    const bool changed = !(c.expected == c.zone);
    EXPECT_EQ(StoredZones(),
              changed ? (std::vector<Zone>{c.expected, jump}) : (std::vector<Zone>{jump, c.zone}));
    NextCase();
  }
}

// The enable messages the editor window is sent, through a wrapped
// procedure.
std::vector<uintptr_t> g_enables;
// Kept in globals because a window procedure is a plain function and can capture nothing.
WNDPROC g_editorProc = nullptr;
intptr_t RecordEnables(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_ENABLE) g_enables.push_back(wparam);
  return CallWindowProcA(g_editorProc, window, message, wparam, lparam);
}

// Wraps the editor's procedure to see when it is disabled and enabled. A click during a dialog
// could otherwise change the selection or free the zone that the dialog is about to edit.
TEST_F(EditorHost, TheEditorTakesNoInputWhileALinkDialogRunsAndHasTheFocusAgainAfter) {
  MakeSpotmap({kBox});
  g_enables.clear();
  Click(30, 25);
  // The procedure can be replaced only while the window exists, so it is done from the script.
  Call([] {
    g_editorProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        EditorWindow(), GWLP_WNDPROC, reinterpret_cast<intptr_t>(&RecordEnables)));
  });
  // Every link dialog, cancelled: a click on the editor while one runs
  // would select, draw or delete a zone under the edit.
  struct Case {
    uint32_t command;
    uint16_t dialog;
    intptr_t cancel;
  } const cases[] = {
      {kJumpLink, 10004, 0},    {kDataLink, 10005, 0},  {kObjectLink, 10014, 0},
      {kProgramLink, 10016, 0}, {kQueryLink, 10030, 3},
  };
  for (const Case& c : cases) {
    // Cleared before each dialog, so that the pair compared afterwards belongs to that dialog
    // alone.
    Call([] { g_enables.clear(); });
    Command(c.command);
    AnswerDialog(c.dialog, "", c.cancel);
    Call([c] {
      // Exactly one disable followed by one enable; a missing enable or a second pair would both
      // show.
      EXPECT_EQ(g_enables, (std::vector<uintptr_t>{0, 1}))
          << c.command << ": disabled for the dialog, enabled after";
      EXPECT_TRUE(IsWindowEnabled(EditorWindow())) << c.command;
      EXPECT_EQ(GetFocus(), EditorWindow()) << c.command;
    });
  }
  // A zone drawn with the jump kind opens its dialog the same way.
  Command(kRectangle);
  Call([] { g_enables.clear(); });
  Drag(80, 60, 120, 100);
  AnswerDialog(10004, "", 0);
  Call([] {
    EXPECT_EQ(g_enables, (std::vector<uintptr_t>{0, 1}));
    // Puts the original procedure back before the editor is closed.
    SetWindowLongPtrA(EditorWindow(), GWLP_WNDPROC, reinterpret_cast<intptr_t>(g_editorProc));
  });
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{{2, 80, 60, 120, 100, "", ""}, kBox}))
      << "the drawn zone kept with an empty link; the edited one as it was";
}

// Answers the jump dialog with a name that the corpus does not know. The box tells so, the zone
// keeps its empty link, and the save after it finds nothing to write.
TEST_F(EditorHost, AnUnknownJumpDestinationIsToldAndChangesNothing) {
  MakeSpotmap({kBox});
  Click(30, 25);
  Command(kJumpLink);
  AnswerDialog(10004, "nowhere", 1);
  ArborScriptAnswerBox(nullptr, IDOK);
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{kBox}));
  char text[512] = {};
  ASSERT_EQ(ArborMessageBoxCount(), 1);
  ArborMessageBoxShown(0, text, sizeof text, nullptr, 0, nullptr);
  const std::string format = UiString(12541);
  EXPECT_EQ(std::string(text).substr(0, format.find('%')), format.substr(0, format.find('%')));
  tagCRPID none{};
  // Looks the name up once more, since a lookup that created it on the way would be a change of
  // the corpus.
  EXPECT_NE(CRP(CRP_GETDESTINATIONIDA)(m_corpus, "nowhere", &none), 0) << "no name made";
}

// The log lines of one call name, with the number of the context each was
// made on.
std::vector<std::string> LogContexts(const char* name) {
  std::vector<char> text(ArborGdiLogText(nullptr, 0) + 1);
  ArborGdiLogText(text.data(), text.size());
  std::vector<std::string> out;
  const std::string all = text.data();
  const std::string prefix = std::string(name) + " #";
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0)
      out.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Counts the drawing calls during a drag. Each move may only remove and redraw the outline on one
// held context, and the picture must not be painted again before the release.
TEST_F(EditorHost, ADragDrawsOnlyOutlinesOnItsHeldContextAndRepaintsOnceAtTheRelease) {
  MakeSpotmap({kBox});
  Click(30, 25);
  Press(20, 6);
  MoveTo(26, 6);  // the drag starts
  // The log is cleared after the drag has started, so the first outline and the removed handles
  // are not counted.
  Call([] {
    ArborGdiLogClear();
    ArborGdiLogEnable(1);
  });
  // Static, because the script's functions use it without capturing it.
  static std::vector<std::string> contexts;
  contexts.clear();
  for (int step = 1; step <= 3; ++step) {
    // The steps end at (38, 15), which is 18 and 9 from the press at (20, 6), so the stored zone
    // is 28, 19, 68, 49.
    MoveTo(26 + 4 * step, 6 + 3 * step);
    Call([step] {
      const std::vector<std::string> rectangles = LogContexts("Rectangle");
      EXPECT_EQ(rectangles.size(), 2u) << "the old outline removed, the new one drawn";
      for (const std::string& dc : rectangles) contexts.push_back(dc);
      EXPECT_EQ(ArborGdiLogCount("BitBlt"), 0) << "no repaint while dragging";
      EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 0);
      ArborGdiLogClear();
      if (step == 2) {
        // Snapshot of the outline in the middle of the drag.
      }
    });
    if (step == 2) Snapshot("drag-outline");
  }
  Release(38, 15);
  Call([] {
    // The outline drawn once in place and the zones painted once.
    EXPECT_EQ(ArborGdiLogCount("Rectangle"), 2);
    ArborGdiLogEnable(0);
    for (const std::string& dc : contexts) EXPECT_EQ(dc, contexts.front()) << "one held context";
  });
  Snapshot("drag-released");
  Command(kSave);
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(StoredZones(), (std::vector<Zone>{{2, 28, 19, 68, 49, "", ""}}));
}

// The measured delay of input while the toolbar's states are set in idle
// time: the toolbar's procedure is wrapped; at the first state message
// of an idle pass a message is posted to the host, whose procedure counts
// how many more buttons were set before it came through.
struct IdleProbe {
  WNDPROC toolbar = nullptr;
  WNDPROC host = nullptr;
  bool armed = false;
  bool posted = false;
  HWND hostWindow = nullptr;
  uint32_t lastCommand = 0;
  int buttonsAfterPost = -1;
  int delivered = -1;
} g_probe;

// An enable and a check message for the same command count as one button, which is why the last
// command is remembered and only a different one raises the count.
intptr_t ProbeToolbar(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if ((message == TB_ENABLEBUTTON || message == TB_CHECKBUTTON) && g_probe.armed) {
    if (!g_probe.posted) {
      g_probe.posted = true;
      g_probe.buttonsAfterPost = 0;
      g_probe.lastCommand = static_cast<uint32_t>(wparam);
      PostMessageA(g_probe.hostWindow, WM_APP + 7, 0, 0);
    } else if (wparam != g_probe.lastCommand) {
      g_probe.lastCommand = static_cast<uint32_t>(wparam);
      ++g_probe.buttonsAfterPost;
    }
  }
  return CallWindowProcA(g_probe.toolbar, window, message, wparam, lparam);
}

// Records how far the toolbar had got when the message arrived, then disarms the probe so that
// later idle passes do not disturb the result.
intptr_t ProbeHost(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_APP + 7) {
    g_probe.delivered = g_probe.buttonsAfterPost;
    g_probe.armed = false;
    return 0;
  }
  return CallWindowProcA(g_probe.host, window, message, wparam, lparam);
}

// The editor's loop returns to its queue after each step of toolbar work. A message posted during
// one step must therefore arrive before more than one further button has been set. The host is
// disabled at this time, but that stops input and not posted messages.
TEST_F(EditorHost, InputWaitsAtMostOneButtonWhileCommandStatesAreSetInIdleTime) {
  MakeSpotmap({kBox});
  g_probe = IdleProbe{};
  g_probe.hostWindow = m_host;
  Call([] {
    HWND toolbar = Toolbar();
    g_probe.toolbar = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(toolbar, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&ProbeToolbar)));
    g_probe.host = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        g_probe.hostWindow, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&ProbeHost)));
    g_probe.armed = true;
    // Something to take: the loop comes back from its wait and runs its
    // idle work once the queue is empty again.
    PostMessageA(g_probe.hostWindow, WM_NULL, 0, 0);
  });
  // The idle pass after this item posts the probe and delivers it.
  Call([] {
    EXPECT_TRUE(g_probe.posted);
    EXPECT_GE(g_probe.delivered, 0) << "delivered";
    EXPECT_LE(g_probe.delivered, 1) << "at most one more button set before the message";
    // Both procedures are restored, since the host window lives on after the editor has closed.
    SetWindowLongPtrA(Toolbar(), GWLP_WNDPROC, reinterpret_cast<intptr_t>(g_probe.toolbar));
    SetWindowLongPtrA(g_probe.hostWindow, GWLP_WNDPROC, reinterpret_cast<intptr_t>(g_probe.host));
  });
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
}

// Plays a longer session with the five link kinds that have a dialog, moves, a resize and a
// reorder, and compares the result with a list worked out by hand. After that a fresh load shows
// that the host receives the same links.
TEST_F(EditorHost, AScriptedSessionLeavesTheZonesOfAModelOfItsEditsAndTheirLinks) {
  tagCRPID harbour{}, report{}, photo{};
  ASSERT_EQ(CRP(CRP_ADDDESTINATIONA)(m_corpus, "harbour", 0, &harbour), 0) << CrpError();
  for (auto [cls, name, id] :
       {std::tuple{"Data", "report", &report}, std::tuple{"Arbor Objects", "photo", &photo}}) {
    HCRPOBJECT object = nullptr;
    ASSERT_EQ(CRP(CRP_CREATEOBJECTA)(m_corpus, cls, name, CRP_OBJECT_APPEND, nullptr, id, &object),
              0)
        << CrpError();
    CRP(CRP_CLOSEOBJECT)(object);
  }
  MakeSpotmap({});
  int step = 0;
  const auto snap = [&](const char* what) {
    char name[64];
    // Numbers the pictures in the order of the script, so session-01-open comes first.
    std::snprintf(name, sizeof name, "session-%02d-%s", ++step, what);
    Snapshot(name);
  };
  snap("open");
  // Five zones, each drawn with a tool and given its link.
  struct Draw {
    uint32_t tool, kind;  // kind 0: the one chosen before (jump at first)
    int x0, y0, x1, y1;
    uint16_t dialog;
    const char* answer;
    intptr_t value;
    const char* step;
  } const draws[] = {
      {kRectangle, 0, 10, 10, 50, 40, 10004, "harbour", 1, "jump-rectangle"},
      {kRounded, kKindQuery, 60, 10, 110, 50, 10030, "fox and grapes", 0, "query-rounded"},
      {kEllipse, kKindProgram, 20, 60, 70, 110, 10016, "notepad.exe fables.txt", 1,
       "program-ellipse"},
      {kRectangle, kKindData, 90, 70, 150, 110, 10005, "report", 1, "data-rectangle"},
      {kRounded, kKindObject, 120, 5, 155, 40, 10014, "photo", 1, "object-rounded"},
  };
  for (const Draw& d : draws) {
    Command(d.tool);
    if (d.kind) Command(d.kind);
    Drag(d.x0, d.y0, d.x1, d.y1);
    AnswerDialog(d.dialog, d.answer, d.value);
    snap(d.step);
  }
  // The jump zone moved, the ellipse sized and sent to the back.
  Command(kSelect);
  // Selects the jump zone, so the next drag by 6 and 6 takes 10, 10, 50, 40 to 16, 16, 56, 46.
  Click(30, 25);
  snap("jump-selected");
  Drag(30, 25, 36, 31);
  snap("jump-moved");
  Click(45, 85);
  // (74, 114) is the bottom-right corner of the ellipse's frame. Sizing puts the zone's corner at
  // the pointer, so its right and bottom become 80 and 118.
  Drag(74, 114, 80, 118);
  snap("ellipse-sized");
  Command(kLast);
  Command(kSave);
  snap("saved");
  Command(kClose);
  EXPECT_EQ(Edit(), 0);
  EXPECT_EQ(ArborMessageBoxCount(), 0);

  const Zone object{3, 120, 5, 155, 40, "Object", Compact(photo, m_crpmgr)};
  const Zone data{2, 90, 70, 150, 110, "Data", Compact(report, m_crpmgr)};
  const Zone query{3, 60, 10, 110, 50, "Query", std::string("\0fox and grapes", 15)};
  const Zone jump{2, 16, 16, 56, 46, "Jump", Compact(harbour, m_crpmgr)};
  const Zone program{4, 20, 60, 80, 118, "Program", std::string("notepad.exe fables.txt\0", 23)};
  // New zones go to the head, so the drawing order comes out reversed: object, data, program,
  // query, jump. The command that moves the ellipse last then takes program behind jump.
  const std::vector<Zone> model = {object, data, query, jump, program};
  EXPECT_EQ(StoredZones(), model);

  // A fresh load hands the host each zone's link when it is clicked.
  POBJECT fresh = nullptr;
  HDC dc = GetDC(m_host);
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &m_id, dc, &fresh), 0) << Error();
  ReleaseDC(m_host, dc);
  auto event =
      reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t, uint16_t, intptr_t)>(
          plat::FindExport(m_handler, "Obj_EventHandler"));
  g_clicks.clear();
  for (const Zone& z : model) {
    // The centre of each zone lies outside the four others, so a click there can only report the
    // zone it is meant for.
    const int x = (z.left + z.right) / 2, y = (z.top + z.bottom) / 2;
    EXPECT_EQ(event(fresh, m_host, 0, 0, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)), 1) << z;
  }
  // Ends the test on a wrong count, because the loop below indexes g_clicks by the model's
  // positions.
  ASSERT_EQ(g_clicks.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(g_clicks[i].kind, model[i].kind);
    EXPECT_EQ(g_clicks[i].data, model[i].data);
  }
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(fresh);
}

}  // namespace
