// The message queue of each thread, sending and dispatching, the default
// window procedure, timers on the virtual clock, key state, and the script
// that stands in for the user whenever a loop waits on an empty queue.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/gdi/user.h"

using namespace gdi;

namespace gdi {

// Runs message loops without a real user or clock. Each thread has a queue and a script: PeekCore
// looks at the queue, then at windows that need painting, then at due timers, and when a wait
// finds nothing, PlayForInput plays the next script item, which injects input, runs a callback or
// moves the virtual clock. Modal requests take their answers with TakeAnswerItem and then
// PopAnswerItem. Fail records a problem and queues WM_QUIT so that loops end. Windows, timers,
// keys and the clock are shared under one lock, which Send gives up while a window procedure runs.
UiState& Ui() {
  static auto* state = new UiState();
  return *state;
}

namespace {

// Ids count up from 1, which leaves 0 free to mean the calling thread in ThreadById. Each state
// sits behind its own pointer, so references to it stay good while other threads are added.
struct Threads {
  std::map<std::thread::id, std::unique_ptr<ThreadState>> byThread;
  uint32_t next = 1;
};
// Allocated once and not deleted, so it can still be used while static objects are destroyed at
// exit.
Threads& TheThreads() {
  static auto* threads = new Threads();
  return *threads;
}

bool IsMouseMessage(uint32_t m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONUP; }
bool IsPress(uint32_t m) {
  return m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
         m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDOWN;
}

// A range of 0 to 0 means no filter; otherwise both ends are included.
bool InRange(uint32_t message, uint32_t first, uint32_t last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// A filter of -1 accepts just messages without a window, and null accepts everything. Any other
// filter accepts the window itself and its descendants: the walk goes up through child windows and
// stops at the first one that is not a child, so an owned top-level window does not match its
// owner. The depth limit bounds the walk.
bool WindowMatches(HWND filter, HWND window) {
  if (filter == reinterpret_cast<HWND>(-1)) return window == nullptr;
  if (!filter) return true;
  if (window == filter) return true;
  for (int depth = 0; window && depth < 256; ++depth) {
    Window* w = FindWindow(window);
    if (!w || !IsChildStyle(w)) return false;
    window = w->parent;
    if (window == filter) return true;
  }
  return false;
}

// Finds (and with remove takes) the next message of the calling thread.
bool PeekCore(MSG* out, HWND filter, uint32_t first, uint32_t last, bool remove) {
  ThreadState& me = Me();
  // Posted messages come before paints and timers. WM_QUIT passes any window or range filter, so a
  // filtered loop can still be ended.
  for (auto it = me.queue.begin(); it != me.queue.end(); ++it) {
    if (it->message == WM_QUIT ||
        (WindowMatches(filter, it->hwnd) && InRange(it->message, first, last))) {
      *out = *it;
      if (remove) me.queue.erase(it);
      return true;
    }
  }
  if (filter == reinterpret_cast<HWND>(-1)) return false;
  if (InRange(WM_PAINT, first, last)) {
    // Paint messages are made up from the update region and not queued, so remove has no effect on
    // them: the same one returns until the region is emptied.
    for (HWND h : WindowsOfThread(me.id)) {
      Window* w = FindWindow(h);
      if (w->update.Empty() || !VisibleChain(h) || !WindowMatches(filter, h)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, Ui().clock, Ui().cursor};
      return true;
    }
  }
  if (InRange(WM_TIMER, first, last)) {
    // Picks the timer that has been due longest; on a tie the earlier one in the list wins.
    Timer* due = nullptr;
    for (Timer& t : Ui().timers) {
      if (t.thread != me.id || t.due > Ui().clock || !WindowMatches(filter, t.window)) continue;
      if (filter && !t.window) continue;
      if (!due || t.due < due->due) due = &t;
    }
    if (due) {
      *out = MSG{due->window, WM_TIMER,   due->id, reinterpret_cast<LPARAM>(due->proc),
                 Ui().clock,  Ui().cursor};
      // Counted from now and not from the missed due time, so late periods fall together: a 100 ms
      // timer due at 100 and taken at 450 fires once and is next due at 550. A look without
      // removal leaves it due.
      if (remove) due->due = Ui().clock + due->elapse;
      return true;
    }
  }
  return false;
}

void PushMessage(ThreadState& thread, HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  // The time and cursor position are stamped here, when the message is queued, and not when it is
  // read.
  thread.queue.push_back(MSG{window, message, wparam, lparam, Ui().clock, Ui().cursor});
}

uint32_t DueTimerBefore(uint32_t thread, uint32_t limit, bool* found) {
  // Gives the earliest due time up to and including limit. When there is none, the result is limit
  // itself and found is false.
  uint32_t best = limit;
  *found = false;
  for (const Timer& t : Ui().timers) {
    if (t.thread != thread || t.due > limit) continue;
    if (!*found || t.due < best) best = t.due;
    *found = true;
  }
  return best;
}

std::string ItemName(const ScriptItem& item) {
  switch (item.kind) {
    case ItemKind::AnswerBox:
      return "the answer of a message box";
    case ItemKind::ChooseMenu:
      return "a menu choice";
    case ItemKind::FileDialog:
      return "the answer of a file dialog";
    case ItemKind::Answer:
      return "an answer of kind \"" + item.path + "\"";
    default:
      return "input";
  }
}

HWND ItemWindow(const ScriptItem& item) {
  // A path is resolved when the item plays, so a script can name a window that does not exist yet
  // when it is written. A handle is checked because its window may be gone by then.
  if (!item.byPath) return FindWindow(item.window) ? item.window : nullptr;
  return ResolvePath(item.path);
}

// Plays an input item (the lock is held; messages are sent as needed).
void PlayInput(const ScriptItem& item) {
  switch (item.kind) {
    case ItemKind::Mouse: {
      HWND window = ItemWindow(item);
      // No window is an error only if the item named one. An item with neither path nor handle
      // uses screen coordinates.
      if (!window && (item.byPath || item.window)) {
        Fail("no window \"" + (item.byPath ? item.path : std::string("(handle)")) +
             "\" for a mouse event");
        return;
      }
      if (item.flag) {  // at the window's centre
        RECT r;
        GetClientRect(window, &r);
        InjectMouse(window, item.message, r.right / 2, r.bottom / 2, item.keys);
        return;
      }
      InjectMouse(window, item.message, item.x, item.y, item.keys);
      return;
    }
    case ItemKind::Key:
      InjectKey(item.x, item.flag);
      return;
    case ItemKind::Chars:
      for (unsigned char c : item.text) InjectChar(c);
      return;
    case ItemKind::SetText: {
      HWND window = ItemWindow(item);
      if (!window) {
        Fail("no window \"" + item.path + "\" to type into");
        return;
      }
      // A combo box is typed into through its edit.
      if (Window* w = FindWindow(window); w && strcasecmp(w->className.c_str(), "COMBOBOX") == 0) {
        // children.front() is taken as the edit; a combo box without children is typed into
        // directly.
        if (!w->children.empty()) window = w->children.front();
      }
      SetFocus(window);
      // Selecting everything makes the typed text replace the old. The selection is sent and so
      // takes effect at once, while the characters are posted and arrive later.
      Send(window, EM_SETSEL, 0, -1);
      // With no characters to replace the selection, the Delete key clears it.
      if (item.text.empty()) {
        InjectKey(VK_DELETE, true);
        InjectKey(VK_DELETE, false);
      }
      for (unsigned char c : item.text) InjectChar(c);
      return;
    }
    case ItemKind::SelectItem: {
      HWND window = ItemWindow(item);
      if (!window || !SelectItemAsUser(window, item.text, item.flag))
        Fail("no item \"" + item.text + "\" in \"" + item.path + "\"");
      return;
    }
    case ItemKind::Post: {
      HWND window = ItemWindow(item);
      if (!window) {
        Fail("no window \"" + item.path + "\" to post to");
        return;
      }
      Post(window, item.message, item.wparam, item.lparam);
      return;
    }
    default:
      return;
  }
}

void AddItem(ScriptItem item) {
  LOCKED_UI;
  // Items go to the script of the calling thread and play when that thread waits.
  Me().script.push_back(std::move(item));
}

ScriptItem PathItem(ItemKind kind, const char* path) {
  ScriptItem item{kind};
  item.byPath = true;
  item.path = path ? path : "";
  return item;
}

void Dispatch(MSG* m) {
  // Messages of a modeless dialog go through its keyboard handling.
  HWND top = nullptr;
  {
    LOCKED_UI;
    // The dialog is looked up under the lock, but IsDialogMessageA runs after it is released,
    // since it may call window procedures.
    top = TopLevelOf(m->hwnd);
    Window* w = FindWindow(top);
    if (!w || !IsDialogWindow(w)) top = nullptr;
  }
  if (top && IsDialogMessageA(top, m)) return;
  TranslateMessage(m);
  DispatchMessageA(m);
}

}  // namespace

// Creates the state on a thread's first call. The map is shared by all threads, so the lock must
// be held.
ThreadState& Me() {
  Threads& t = TheThreads();
  auto& slot = t.byThread[std::this_thread::get_id()];
  if (!slot) {
    slot = std::make_unique<ThreadState>();
    slot->id = t.next++;
  }
  return *slot;
}

ThreadState* ThreadById(uint32_t id) {
  // Id 0 means the calling thread, and creates its state if needed; an unknown id gives null.
  if (id == 0) return &Me();
  for (auto& [key, state] : TheThreads().byThread) {
    if (state->id == id) return state.get();
  }
  return nullptr;
}

// Runs the procedure directly on the calling thread and returns its result, or 0 if the window
// does not exist. The lock is given up for the call, so after any Send the caller must look its
// windows up again: the procedure may have destroyed them.
LRESULT Send(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc;
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w) return 0;
    // A window without a procedure of its own gets the default one.
    proc = w->proc ? w->proc : DefWindowProcA;
  }
  Unlocked unlocked;
  return proc(window, message, wparam, lparam);
}

bool PostToThread(uint32_t thread, HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  ThreadState* t = ThreadById(thread);
  if (!t) return false;
  PushMessage(*t, window, message, wparam, lparam);
  return true;
}

bool Post(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindow(window);
  if (!w) return false;
  // The message goes to the thread that owns the window, whichever thread posts it.
  return PostToThread(w->thread, window, message, wparam, lparam);
}

// Ends the run of the calling thread: the text is kept, the thread is marked failed and WM_QUIT is
// queued for its loop. The hook runs without the lock, so it may call back into the window system.
void Fail(const std::string& text) {
  ThreadState& me = Me();
  Ui().failures.push_back(text);
  me.failed = true;
  PushMessage(me, nullptr, WM_QUIT, 0, 0);
  if (auto hook = Ui().failureHook) {
    Unlocked unlocked;
    hook(text.c_str());
  }
}

namespace {

bool FailedWait() {
  ThreadState& me = Me();
  // A loop that ignores WM_QUIT would wait for ever after a failure. Each such wait is counted,
  // and after 10000 of them the process aborts with all failure texts on stderr.
  if (++me.waitsAfterFailure > 10000) {
    std::string all;
    for (const std::string& f : Ui().failures) all += f + "\n";
    fprintf(stderr, "the window system's loops went on after the run failed:\n%s", all.c_str());
    abort();
  }
  return false;
}

}  // namespace

// Called when a wait finds no message. True means something may have changed and the caller should
// look again; false means the run has failed. The lock must be held.
bool PlayForInput() {
  ThreadState& me = Me();
  if (me.failed) return FailedWait();
  if (me.script.empty()) {
    Fail("script exhausted");
    return false;
  }
  ScriptItem& head = me.script.front();
  switch (head.kind) {
    case ItemKind::Wait: {
      // The end of the wait is fixed the first time it is seen and kept in the item, since one
      // wait can take several calls.
      if (!head.started) {
        head.due = Ui().clock + static_cast<uint32_t>(head.x);
        head.started = true;
      }
      bool found;
      // The clock stops at each timer on the way, so timers fire at their own times: a wait of 250
      // from 0 with a 100 ms timer goes to 100, 200 and then 250. The item is dropped on the call
      // that reaches the end with no later timer before it.
      uint32_t next = DueTimerBefore(me.id, head.due, &found);
      // A timer already due at the current time must not stop the clock: a loop whose filter
      // passes it over would otherwise wait without progress.
      if (found && next > Ui().clock) {
        Ui().clock = next;
        return true;
      }
      Ui().clock = head.due;
      me.script.pop_front();
      return true;
    }
    case ItemKind::Call: {
      // Copied and removed before the callback runs, because the callback may add items or run a
      // loop that plays the script further.
      ScriptItem item = head;
      me.script.pop_front();
      Unlocked unlocked;
      item.call(item.user);
      return true;
    }
    case ItemKind::AnswerBox:
    case ItemKind::ChooseMenu:
    case ItemKind::FileDialog:
    case ItemKind::Answer:
      // An answer must be asked for by a box, menu or dialog. Reaching one in a plain wait means
      // the program did not open what the script expected.
      Fail("the script's next item is " + ItemName(head) + ", but nothing asks for it");
      return false;
    default: {
      // Removed before it plays, because playing sends messages whose handlers may wait and play
      // the next item.
      ScriptItem item = head;
      me.script.pop_front();
      PlayInput(item);
      return true;
    }
  }
}

// Plays what comes before the answer and returns a pointer to the answer, or null after a failure.
// The item stays in the script: the caller reads it, then calls PopAnswerItem, and must not let
// the script move on in between, as the pointer would no longer hold.
const ScriptItem* TakeAnswerItem(ItemKind kind, const std::string& what) {
  ThreadState& me = Me();
  for (;;) {
    if (me.failed) {
      FailedWait();
      return nullptr;
    }
    if (me.script.empty()) {
      Fail("script exhausted: nothing answers " + what);
      return nullptr;
    }
    ScriptItem& head = me.script.front();
    if (head.kind == ItemKind::Wait) {
      // A wait before an answer passes at once, with no stops for timers. If it had already
      // started, just the rest is added: a wait due at 250 with the clock at 200 adds 50.
      Ui().clock += static_cast<uint32_t>(head.started ? head.due - Ui().clock : head.x);
      me.script.pop_front();
      continue;
    }
    if (head.kind == ItemKind::Call) {
      // Removed first, for the same reason as in PlayForInput; the loop then looks at whatever is
      // at the head.
      ScriptItem item = head;
      me.script.pop_front();
      Unlocked unlocked;
      item.call(item.user);
      continue;
    }
    // The release of a key or button whose press closed a window (and
    // moves of the mouse) go on to the queue: they ask for nothing.
    bool release = (head.kind == ItemKind::Key && !head.flag) ||
                   (head.kind == ItemKind::Mouse &&
                    (head.message == WM_LBUTTONUP || head.message == WM_RBUTTONUP ||
                     head.message == WM_MBUTTONUP || head.message == WM_MOUSEMOVE));
    if (release) {
      ScriptItem item = head;
      me.script.pop_front();
      PlayInput(item);
      continue;
    }
    if (head.kind == kind) return &head;
    Fail("unexpected " + what + " (the script's next item is " + ItemName(head) + ")");
    return nullptr;
  }
}

void PopAnswerItem() {
  ThreadState& me = Me();
  if (!me.script.empty()) me.script.pop_front();
}

// Clears what refers to a window by handle: its timers, its messages in the queues of all threads,
// and its place as active, focused or capturing window. Without this a loop could still hand out
// messages for it.
void ForgetWindow(HWND window) {
  auto& timers = Ui().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.window == window; }),
               timers.end());
  for (auto& [key, t] : TheThreads().byThread) {
    auto& q = t->queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == window; }),
            q.end());
    if (t->active == window) t->active = nullptr;
    if (t->focus == window) t->focus = nullptr;
    if (t->capture == window) t->capture = nullptr;
  }
}

// Acts like a mouse event at a client point of window, or at a screen point when window is null.
// The receiver is worked out from the capture or from the point, so it need not be window.
void InjectMouse(HWND window, uint32_t message, int x, int y, uint32_t keys) {
  ThreadState& me = Me();
  POINT pt{x, y};
  if (window) ClientToScreen(window, &pt);
  // Set before any message goes out, because posted messages are stamped with it.
  Ui().cursor = pt;
  int button = 0;
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
      button = VK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
      button = VK_RBUTTON;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      button = VK_MBUTTON;
      break;
    default:
      break;
  }
  if (button) {
    if (IsPress(message)) {
      // The high bit says the button is down and the low bit flips with each press: from 0, press,
      // release, press gives 0x8001, 0x0001, 0x8000.
      Ui().keys[button] = static_cast<int16_t>((Ui().keys[button] ^ 1) | 0x8000);
    } else {
      Ui().keys[button] = static_cast<int16_t>(Ui().keys[button] & 1);
    }
  }
  // With a capture the event goes to the capturing window as a client message wherever the pointer
  // is, and hit-testing, activation and WM_SETCURSOR are skipped.
  HWND capture = FindWindow(me.capture) ? me.capture : nullptr;
  HWND target = capture ? capture : WindowFromPoint(pt);
  if (!target) return;
  intptr_t hit = HTCLIENT;
  if (!capture) {
    hit = Send(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    // A child that calls itself transparent passes the event to its direct parent, which is not
    // asked in turn.
    if (hit == HTTRANSPARENT) {
      Window* w = FindWindow(target);
      if (w && IsChildStyle(w)) target = w->parent;
      hit = HTCLIENT;
    }
  }
  // A press on a disabled window, or inside a disabled parent, beeps; any event there is then
  // dropped.
  if (!EnabledChain(target)) {
    if (IsPress(message)) ++Ui().beeps;
    return;
  }
  bool eat = false;
  if (IsPress(message) && !capture) {
    HWND top = TopLevelOf(target);
    // Activation is asked about only when the press lands in a top-level window that is not
    // already active. The answer settles two things apart: whether to activate, and whether to
    // swallow the press.
    if (top && top != me.active) {
      LRESULT r =
          Send(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(hit, message));
      if (r != MA_NOACTIVATE && r != MA_NOACTIVATEANDEAT) {
        HWND old = me.active;
        (void)old;
        SetActiveWindow(top);
      }
      eat = r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT;
    }
  }
  // The messages just sent may have destroyed the target, so it is checked here and again after
  // WM_SETCURSOR.
  if (!FindWindow(target)) return;
  if (!capture)
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, message));
  if (eat || !FindWindow(target)) return;
  // Buttons are read from the key table, already updated above, so a press reports its own button
  // as down and a release does not. Shift and Ctrl count when they come from either the caller or
  // the table.
  uintptr_t state = keys & (MK_SHIFT | MK_CONTROL);
  if (Ui().keys[VK_LBUTTON] & 0x8000) state |= MK_LBUTTON;
  if (Ui().keys[VK_RBUTTON] & 0x8000) state |= MK_RBUTTON;
  if (Ui().keys[VK_MBUTTON] & 0x8000) state |= MK_MBUTTON;
  if (Ui().keys[VK_SHIFT] & 0x8000) state |= MK_SHIFT;
  if (Ui().keys[VK_CONTROL] & 0x8000) state |= MK_CONTROL;
  if (hit == HTCLIENT) {
    POINT client = pt;
    // Client messages carry client coordinates, which may be negative under capture. The
    // non-client ones below carry screen coordinates and the hit code.
    ScreenToClient(target, &client);
    Post(target, message, state, MAKELPARAM(client.x, client.y));
  } else if (IsMouseMessage(message)) {
    // The non-client messages run in the same order as the client ones, so a shift is enough:
    // WM_LBUTTONDOWN (0x201) becomes 0x201 - 0x200 + 0xA0 = 0xA1, WM_NCLBUTTONDOWN.
    Post(target, message - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(hit),
         MAKELPARAM(pt.x, pt.y));
  }
}

// Updates the key table even when no window takes the key, so later modifier checks stay right.
void InjectKey(int vk, bool down) {
  ThreadState& me = Me();
  vk &= 0xFF;
  int16_t& state = Ui().keys[vk];
  state = down ? static_cast<int16_t>((state ^ 1) | 0x8000) : static_cast<int16_t>(state & 1);
  // Keys go to the focused window, or to the active one if nothing has the focus.
  HWND target = FindWindow(me.focus) ? me.focus : (FindWindow(me.active) ? me.active : nullptr);
  if (!target) return;
  // Alt itself is tested by its code, because on its release the table already shows it as up.
  bool alt = (Ui().keys[VK_MENU] & 0x8000) || vk == VK_MENU;
  bool control = (Ui().keys[VK_CONTROL] & 0x8000) != 0;
  uint32_t message = down ? WM_KEYDOWN : WM_KEYUP;
  // Alt makes a system key, but Ctrl and Alt together do not.
  if (alt && !control) message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  // The repeat count is 1, bit 29 tells that Alt is down, and bits 30 and 31 mark a release.
  // Alt+F4 going down gives 0x20000001.
  LPARAM lparam = 1 | (alt ? 1 << 29 : 0);
  if (!down) lparam |= static_cast<LPARAM>(0xC0000000u);
  Post(target, message, static_cast<WPARAM>(vk), lparam);
}

void InjectChar(int ch) {
  ThreadState& me = Me();
  HWND target = FindWindow(me.focus) ? me.focus : (FindWindow(me.active) ? me.active : nullptr);
  if (!target) return;
  // Posted as a character with no key press behind it, so the key table is unchanged. The cast
  // keeps bytes above 127 positive: -23 becomes 233.
  Post(target, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)), 1);
}

void AdvanceClock(uint32_t ms) { Ui().clock += ms; }

// One turn of a modal loop: handles one message, or plays the script when there is none. False
// tells the loop to end.
bool ModalStep(HWND dialog) {
  MSG m;
  {
    LOCKED_UI;
    if (!PeekCore(&m, nullptr, 0, 0, true)) return PlayForInput() || !Me().failed;
    if (m.message == WM_QUIT) {
      // Put back so that the loop outside the modal one ends too.
      PushMessage(Me(), nullptr, WM_QUIT, m.wParam, 0);
      return false;
    }
    Me().last = m;
  }
  // The lock is released by now, as the dialog handling and the dispatch both run program code. A
  // message the dialog uses up is not dispatched again.
  if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &m)) return true;
  TranslateMessage(&m);
  DispatchMessageA(&m);
  return true;
}

}  // namespace gdi

// ---- Sending and posting ------------------------------------------------------------

intptr_t SendMessageA(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return Send(window, message, wparam, lparam);
}

intptr_t CallWindowProcA(WNDPROC proc, HWND window, uint32_t message, uintptr_t wparam,
                         intptr_t lparam) {
  if (!proc) return 0;
  // The lock is given up for the call, as Send does. No check is made that window exists.
  Unlocked unlocked;
  return proc(window, message, wparam, lparam);
}

BOOL PostMessageA(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  LOCKED_UI;
  // Without a window the message goes into the calling thread's own queue.
  if (!window) return PostToThread(0, nullptr, message, wparam, lparam);
  return Post(window, message, wparam, lparam);
}

BOOL PostThreadMessageA(uint32_t thread, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  LOCKED_UI;
  return PostToThread(thread, nullptr, message, wparam, lparam);
}

void PostQuitMessage(int code) {
  LOCKED_UI;
  // Goes behind what is already queued. Since the queue is read before paints and timers, a loop
  // sees the quit before any paint still pending.
  PushMessage(Me(), nullptr, WM_QUIT, static_cast<WPARAM>(code), 0);
}

BOOL PeekMessageA(MSG* message, HWND window, uint32_t first, uint32_t last, uint32_t remove) {
  LOCKED_UI;
  MSG m;
  // idlePeeks counts empty looks in a row. It goes back to 0 when a message is found or the thread
  // really waits, so a single empty look does not play the script.
  ThreadState& me = Me();
  bool found = PeekCore(&m, window, first, last, (remove & PM_REMOVE) != 0);
  if (!found && !(remove & PM_NOYIELD)) {
    // A loop that looks at an empty queue again without waiting in between
    // (it does idle work, or steps through a long task) lets the user act:
    // one script item is played, as a wait would. A loop that goes on
    // looking after the script has run out fails the run, so that it ends.
    constexpr uint32_t kSpinLimit = 1000000;
    if (++me.idlePeeks >= 2 && (!me.script.empty() || me.failed || me.idlePeeks >= kSpinLimit)) {
      PlayForInput();
      found = PeekCore(&m, window, first, last, (remove & PM_REMOVE) != 0);
    }
  }
  if (!found) return 0;
  me.idlePeeks = 0;
  if (message) *message = m;
  // Just a removed message counts as the last one for GetMessageTime and GetMessagePos.
  if (remove & PM_REMOVE) Me().last = m;
  return 1;
}

BOOL GetMessageA(MSG* message, HWND window, uint32_t first, uint32_t last) {
  LOCKED_UI;
  Me().idlePeeks = 0;
  // A window that does not exist gives -1, which is neither a message nor WM_QUIT; callers must
  // test for it apart from 0.
  if (window && window != reinterpret_cast<HWND>(-1) && !FindWindow(window)) return -1;
  MSG m;
  for (;;) {
    if (PeekCore(&m, window, first, last, true)) break;
    // Playing an item need not produce a message that passes the filter, so the loop looks again
    // until one does or the run fails.
    if (!PlayForInput() && Me().failed) {
      // The run failed: every loop is told to end.
      m = MSG{nullptr, WM_QUIT, 0, 0, Ui().clock, Ui().cursor};
      // Takes the WM_QUIT that Fail queued, if it is still there. Otherwise the one made above
      // stands, so that each later call also returns 0.
      if (!PeekCore(&m, nullptr, WM_QUIT, WM_QUIT, true)) m.message = WM_QUIT;
      break;
    }
  }
  Me().last = m;
  if (message) *message = m;
  return m.message != WM_QUIT;
}

BOOL WaitMessage(void) {
  LOCKED_UI;
  Me().idlePeeks = 0;
  MSG m;
  // Looks without removing, so the message is still there for the call that follows.
  while (!PeekCore(&m, nullptr, 0, 0, false)) {
    if (!PlayForInput() && Me().failed) return 0;
  }
  return 1;
}

BOOL TranslateMessage(const MSG* message) {
  if (!message) return 0;
  // Characters come from key presses alone, not from releases.
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return 0;
  LOCKED_UI;
  int vk = static_cast<int>(message->wParam & 0xFF);
  bool shift = (Ui().keys[VK_SHIFT] & 0x8000) != 0;
  bool control = (Ui().keys[VK_CONTROL] & 0x8000) != 0;
  int ch = -1;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl+C gives 67 - 65 + 1 = 3. Otherwise a letter is lower case unless Shift is down.
    ch = control ? vk - 'A' + 1 : (shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9') {
    static const char shifted[] = ")!@#$%^&*(";
    // The string is indexed by digit, starting with 0: Shift+2 gives '@'.
    ch = shift ? shifted[vk - '0'] : vk;
  } else if (vk == VK_SPACE) {
    ch = ' ';
  } else if (vk == VK_RETURN) {
    ch = '\r';
  } else if (vk == VK_BACK) {
    ch = 8;
  } else if (vk == VK_TAB) {
    ch = 9;
  } else if (vk == VK_ESCAPE) {
    ch = 27;
  }
  // Keys without a character, such as the arrows, and keys for a window that is gone produce
  // nothing.
  if (ch < 0 || !FindWindow(message->hwnd)) return 0;
  Window* w = FindWindow(message->hwnd);
  ThreadState* t = ThreadById(w->thread);
  uint32_t kind = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // Put at the front, so that the character comes right after its key press and before keys
  // already queued: with A and B waiting, 'a' is read before the press of B.
  t->queue.push_front(
      MSG{message->hwnd, kind, static_cast<WPARAM>(ch), message->lParam, Ui().clock, Ui().cursor});
  return 1;
}

intptr_t DispatchMessageA(const MSG* message) {
  if (!message) return 0;
  // The update region before the procedure runs, to be compared with what it leaves.
  PixelSet before;
  {
    LOCKED_UI;
    ++Ui().dispatched;
    if (message->message == WM_PAINT) {
      if (Window* w = FindWindow(message->hwnd)) before = w->update;
    }
  }
  // A timer with its own procedure is called here directly and does not reach the window
  // procedure; it may have no window at all.
  if (message->message == WM_TIMER && message->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(message->lParam);
    proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  // Thread messages have no procedure to go to and are dropped here; a loop must handle them
  // itself.
  if (!message->hwnd) return 0;
  LRESULT r = Send(message->hwnd, message->message, message->wParam, message->lParam);
  if (message->message == WM_PAINT) {
    // A procedure that left the update region as it was (it painted
    // nothing) still leaves the window valid, so that the same WM_PAINT
    // does not come back for ever and a loop reaches the script again.
    LOCKED_UI;
    Window* w = FindWindow(message->hwnd);
    // The procedure may have destroyed the window, so it is looked up again. A region that changed
    // but is not empty stays as it is and brings another WM_PAINT.
    if (w && !before.Empty() && w->update == before) {
      w->update = PixelSet();
      w->erase = false;
    }
  }
  return r;
}

uint32_t GetMessageTime(void) {
  LOCKED_UI;
  return Me().last.time;
}

uint32_t GetMessagePos(void) {
  LOCKED_UI;
  // The pointer position from when the last message was queued, which can differ from where it is
  // now.
  return static_cast<uint32_t>(MAKELPARAM(Me().last.pt.x, Me().last.pt.y));
}

uint32_t GetQueueStatus(uint32_t flags) {
  LOCKED_UI;
  ThreadState& me = Me();
  uint32_t status = 0;
  // Reads the queue without taking anything. Moves are tested before the general mouse range, so
  // what is left there counts as a button.
  for (const MSG& m : me.queue) {
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR ||
        m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP)
      status |= QS_KEY;
    else if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE)
      status |= QS_MOUSEMOVE;
    else if (IsMouseMessage(m.message) || (m.message >= WM_NCLBUTTONDOWN && m.message <= 0xA9))
      status |= QS_MOUSEBUTTON;
    else
      status |= QS_POSTMESSAGE;
  }
  for (HWND h : WindowsOfThread(me.id)) {
    // Paints and timers are not queued, so they are worked out by the same conditions as in
    // PeekCore.
    if (!FindWindow(h)->update.Empty() && VisibleChain(h)) status |= QS_PAINT;
  }
  for (const Timer& t : Ui().timers) {
    if (t.thread == me.id && t.due <= Ui().clock) status |= QS_TIMER;
  }
  return status & flags & 0xFFFF;
}

BOOL GetInputState(void) { return (GetQueueStatus(QS_KEY | QS_MOUSEBUTTON) != 0); }

// ---- The default window procedure ---------------------------------------------------

namespace {

intptr_t HitTest(Window* w, POINT pt) {
  RECT r = ScreenRect(w);
  // The left and top edges belong to the window, the right and bottom ones do not.
  if (pt.x < r.left || pt.y < r.top || pt.x >= r.right || pt.y >= r.bottom) return HTNOWHERE;
  POINT c = ClientOrigin(w);
  int cw = std::max(0, w->width - w->insetLeft - w->insetRight);
  int ch = std::max(0, w->height - w->insetTop - w->insetBottom);
  if (pt.x >= c.x && pt.y >= c.y && pt.x < c.x + cw && pt.y < c.y + ch) return HTCLIENT;
  // The left inset serves as the frame width on all four sides.
  int frame = w->insetLeft;
  bool sizing = (w->style & WS_THICKFRAME) != 0;
  bool left = pt.x < r.left + frame, right = pt.x >= r.right - frame;
  bool top = pt.y < r.top + frame, bottom = pt.y >= r.bottom - frame;
  if (sizing && (left || right || top || bottom)) {
    // Corners are told apart within the top and bottom edges: with a frame of 4, the point (2, 2)
    // from the corner is HTTOPLEFT, and (2, 50) is HTLEFT.
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    return left ? HTLEFT : HTRIGHT;
  }
  if (left || right || top || bottom) return HTBORDER;
  // WS_CAPTION is made of two style bits, so both must be present; testing for a nonzero result
  // would also accept a plain border.
  if ((w->style & WS_CAPTION) == WS_CAPTION && pt.y < c.y) {
    // The boxes are as wide as the space between frame and client area is high. With the window's
    // right edge at 200, a frame of 4 and a height of 20, the close box covers x from 176 to 195.
    int size = c.y - (r.top + frame);
    if ((w->style & WS_SYSMENU) && pt.x >= r.right - frame - size) return HTCLOSE;
    if ((w->style & WS_SYSMENU) && !(w->exStyle & WS_EX_TOOLWINDOW) && pt.x < r.left + frame + size)
      return HTSYSMENU;
    return HTCAPTION;
  }
  return HTNOWHERE;
}

// The system menu of a window, tracked at a screen point; the choice is
// sent as WM_SYSCOMMAND.
void TrackSystemMenu(HWND window, intptr_t screen_point) {
  // TPM_RETURNCMD keeps TrackPopupMenu from posting the choice, so it can be sent with the screen
  // point. The window is checked afterwards, as the menu messages may have destroyed it.
  HMENU menu = GetSystemMenu(window, 0);
  uint32_t id =
      static_cast<uint32_t>(TrackPopupMenu(menu, TPM_RETURNCMD, GET_X_LPARAM(screen_point),
                                           GET_Y_LPARAM(screen_point), 0, window, nullptr));
  if (id && IsWindow(window)) Send(window, WM_SYSCOMMAND, id, screen_point);
}

// A top-level window dragged by its caption: the mouse is captured and the
// window follows it until the button is released (Escape puts it back).
// Other messages are dispatched as they come.
void MoveByCaption(HWND window, POINT start) {
  RECT origin;
  GetWindowRect(window, &origin);
  SetCapture(window);
  MSG msg;
  for (;;) {
    // Takes messages for all windows of the thread, so that others go on painting and their timers
    // run during the drag.
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit was taken from the loop outside, so it is posted again with its code.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // The drag ends when the window is gone or has lost the capture. The message in hand is still
    // dispatched, so it is not lost.
    if (!IsWindow(window) || GetCapture() != window) {
      DispatchMessageA(&msg);
      break;
    }
    bool mine = msg.hwnd == window;
    if (mine && (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP)) {
      // Measured from the starting point each time, so no error adds up: origin (100, 50), start
      // (120, 55) and pointer (150, 65) give (130, 60). The release also moves the window before
      // it ends the drag.
      SetWindowPos(window, nullptr, origin.left + msg.pt.x - start.x,
                   origin.top + msg.pt.y - start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      SetWindowPos(window, nullptr, origin.left, origin.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The capture may belong to another window by now and is then left alone.
  if (GetCapture() == window) ReleaseCapture();
}

HCURSOR SizingCursor(intptr_t hit) {
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
      return LoadCursorA(nullptr, IDC_SIZEWE);
    case HTTOP:
    case HTBOTTOM:
      return LoadCursorA(nullptr, IDC_SIZENS);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      return LoadCursorA(nullptr, IDC_SIZENWSE);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      return LoadCursorA(nullptr, IDC_SIZENESW);
    default:
      return LoadCursorA(nullptr, IDC_ARROW);
  }
}

}  // namespace

// Gives each message its standard effect and often passes it on as another one that the program
// can handle. Sending may destroy the window, so w must not be used after a Send, or a call that
// sends, without being looked up again.
intptr_t DefWindowProcA(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  HWND parent = IsChildStyle(w) ? w->parent : nullptr;
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      // The name can be a resource number in place of a pointer and must not be read as text then.
      // A return of 0 would refuse the creation.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->title = cs->lpszName;
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND: {
      const WindowClass* c = FindClass(w->className.c_str());
      HBRUSH brush = c ? c->info.hbrBackground : nullptr;
      uintptr_t value = reinterpret_cast<uintptr_t>(brush);
      // A class may give a system colour plus 1 in place of a brush: COLOR_WINDOW (5) is passed as
      // 6 and becomes GetSysColorBrush(5). The added 1 keeps colour 0 apart from no brush.
      if (value > 0 && value <= COLOR_ARBOR_COUNT)
        brush = GetSysColorBrush(static_cast<int>(value - 1));
      // Returning 0 tells the caller that the background was not erased.
      if (!brush || !wparam) return 0;
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the pair validates the window; otherwise the same paint would come
      // again.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_GETTEXT: {
      char* buffer = reinterpret_cast<char*>(lparam);
      if (!buffer || wparam == 0) return 0;
      // wparam counts the terminator: "Notes" into 4 bytes gives "Not" and returns 3.
      size_t n = std::min<size_t>(w->title.size(), wparam - 1);
      std::memcpy(buffer, w->title.data(), n);
      buffer[n] = 0;
      return static_cast<intptr_t>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<intptr_t>(w->title.size());
    case WM_SETTEXT:
      w->title = lparam ? reinterpret_cast<const char*>(lparam) : "";
      return 1;
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wparam);
      if (lparam) InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<intptr_t>(w->font);
    case WM_NCHITTEST:
      return HitTest(w, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_SETCURSOR: {
      // The parent is asked first and may settle the cursor with a nonzero result. Its procedure
      // may also destroy this window, so w is looked up again.
      if (parent && Send(parent, WM_SETCURSOR, wparam, lparam)) return 1;
      w = FindWindow(window);
      if (!w) return 0;
      // Sign-extended, as some hit codes are negative.
      intptr_t hit = static_cast<int16_t>(LOWORD(lparam));
      if (hit == HTCLIENT) {
        const WindowClass* c = FindClass(w->className.c_str());
        if (c && c->info.hCursor) SetCursor(c->info.hCursor);
        return 0;
      }
      SetCursor(SizingCursor(hit));
      return 0;
    }
    case WM_MOUSEACTIVATE:
      if (parent) {
        LRESULT r = Send(parent, WM_MOUSEACTIVATE, wparam, lparam);
        // A nonzero answer from the parent wins; otherwise the press activates.
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_NCLBUTTONDOWN:
      if (wparam == HTCLOSE) {
        // Closing goes through WM_SYSCOMMAND and then WM_CLOSE, so a program can step in at either
        // one before the window is destroyed.
        Send(window, WM_SYSCOMMAND, SC_CLOSE, lparam);
        return 0;
      }
      if (wparam == HTSYSMENU) {
        TrackSystemMenu(window, lparam);
        return 0;
      }
      // Children are neither activated nor dragged by their frame.
      if (IsChildStyle(w)) return 0;
      if (!(w->exStyle & WS_EX_NOACTIVATE)) SetActiveWindow(window);
      // Activation runs program code, so the window is checked again. A minimized or maximized
      // window is not dragged.
      if (wparam == HTCAPTION && IsWindow(window) && !IsIconic(window) && !IsZoomed(window))
        MoveByCaption(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_NCRBUTTONUP:
      // A right click on the caption or the frame asks for the context menu,
      // which for a top-level window's caption is its system menu.
      Send(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), lparam);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are not part of it and are masked off before the
      // comparison.
      switch (wparam & 0xFFF0) {
        case SC_CLOSE:
          Send(window, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(window, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(window, SW_SHOWMAXIMIZED);
          return 0;
        case SC_RESTORE:
          ShowWindow(window, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    case WM_SYSKEYDOWN:
      // Posted rather than sent, so the window is not closed while the key message is still being
      // handled.
      if (wparam == 0x73 /* F4 */ && !IsChildStyle(w)) Post(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !(w->style & WS_MINIMIZE)) {
        HWND focus = Me().focus;
        bool inside = false;
        // Keeps the focus where it is if it lies in this window or one of its children. The walk
        // stops at the first window that is not a child, since GetParent would go on from there to
        // the owner.
        for (HWND h = focus; h; h = GetParent(h)) {
          if (h == window) {
            inside = true;
            break;
          }
          Window* f = FindWindow(h);
          if (!f || !IsChildStyle(f)) break;
        }
        if (!inside) SetFocus(window);
      }
      return 0;
    case WM_NCACTIVATE:
      w->ncActive = wparam != 0;
      return 1;
    case WM_CANCELMODE:
      if (Me().capture == window) ReleaseCapture();
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (!pos) return 0;
      // WM_MOVE and WM_SIZE come from here alone in this procedure, so a window that handles
      // WM_WINDOWPOSCHANGED without passing it on does not get them by this way.
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        // For a top-level window parent is null, and the origin is then in screen coordinates.
        MapWindowPoints(window, parent, &origin, 1);
        Send(window, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      // The handler of WM_MOVE may have destroyed the window.
      if (!(pos->flags & SWP_NOSIZE) && FindWindow(window)) {
        RECT r;
        GetClientRect(window, &r);
        uintptr_t kind = IsIconic(window)   ? SIZE_MINIMIZED
                         : IsZoomed(window) ? SIZE_MAXIMIZED
                                            : SIZE_RESTORED;
        Send(window, WM_SIZE, kind, MAKELPARAM(r.right, r.bottom));
      }
      return 0;
    }
    case WM_RBUTTONUP:
      // The low byte is the major version of the platform being presented; below 4 no context menu
      // is asked for. The point is turned from client into screen coordinates, as WM_CONTEXTMENU
      // expects.
      if ((GetVersion() & 0xFF) >= 4) {
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ClientToScreen(window, &pt);
        Send(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(pt.x, pt.y));
      }
      return 0;
    case WM_CONTEXTMENU:
      if (parent) {
        // Passed up from child to parent until a procedure handles it or a top-level window is
        // reached.
        Send(parent, message, wparam, lparam);
      } else if (w->style & WS_SYSMENU) {
        intptr_t hit = HitTest(w, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        // A request from inside the client area opens nothing here.
        if (hit == HTCAPTION || hit == HTSYSMENU) TrackSystemMenu(window, lparam);
      }
      return 0;
    case WM_HELP:
      if (parent) Send(parent, message, wparam, lparam);
      return 1;
    default:
      return 0;
  }
}

// ---- Timers, the clock and keys ----------------------------------------------------

uint32_t GetTickCount(void) {
  LOCKED_UI;
  return Ui().clock;
}

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapse, TIMERPROC proc) {
  LOCKED_UI;
  if (window && !FindWindow(window)) return 0;
  // A timer without a window gets a fresh id and the one passed in is ignored; the caller must
  // keep the result for KillTimer.
  if (!window) id = ++Ui().nextTimerId;
  // With an interval of 0 the timer would be due again at once, and a loop would not get past it
  // to the script.
  elapse = std::max<uint32_t>(elapse, 1);
  auto& timers = Ui().timers;
  for (Timer& t : timers) {
    // The same window and id replace the running timer and start its interval afresh.
    if (t.window == window && t.id == id) {
      t.elapse = elapse;
      t.due = Ui().clock + elapse;
      t.proc = proc;
      // An id of 0 on a window is stored as 0 but reported as 1, because 0 means failure.
      return window ? (id ? id : 1) : id;
    }
  }
  Window* w = FindWindow(window);
  // The timer belongs to the window's thread, which may not be the caller's, and fires in that
  // thread's loop.
  timers.push_back(Timer{window, id, elapse, Ui().clock + elapse, proc, w ? w->thread : Me().id});
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, uintptr_t id) {
  LOCKED_UI;
  auto& timers = Ui().timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == timers.end()) return 0;
  // Timer messages are made when a loop looks for them, so none is left in the queue by the timer
  // itself.
  timers.erase(it);
  return 1;
}

int16_t GetKeyState(int key) {
  LOCKED_UI;
  // The high bit says the key is down; the low bit is the toggle that flips with each press.
  return Ui().keys[key & 0xFF];
}

int16_t GetAsyncKeyState(int key) {
  LOCKED_UI;
  // Leaves out the toggle bit, so the result is nonzero only while the key is down.
  return static_cast<int16_t>(Ui().keys[key & 0xFF] & 0x8000);
}

BOOL GetCursorPos(POINT* point) {
  LOCKED_UI;
  if (!point) return 0;
  *point = Ui().cursor;
  return 1;
}

BOOL SetCursorPos(int x, int y) {
  LOCKED_UI;
  // Changes the stored position and nothing else; no WM_MOUSEMOVE is queued.
  Ui().cursor = {x, y};
  return 1;
}

// ---- The script ---------------------------------------------------------------------

void ArborScriptMouse(HWND window, uint32_t message, int x, int y, uint32_t keys) {
  ScriptItem item{ItemKind::Mouse};
  // The handle is checked when the item plays, so the window has to exist then. The point is in
  // its client area, or on the screen if window is null.
  item.window = window;
  item.message = message;
  item.x = x;
  item.y = y;
  item.keys = keys;
  AddItem(item);
}

void ArborScriptMouseAt(const char* path, uint32_t message, int x, int y, uint32_t keys) {
  ScriptItem item = PathItem(ItemKind::Mouse, path);
  item.message = message;
  item.x = x;
  item.y = y;
  item.keys = keys;
  AddItem(item);
}

void ArborScriptClick(HWND window, int x, int y) {
  ArborScriptMouse(window, WM_LBUTTONDOWN, x, y, 0);
  ArborScriptMouse(window, WM_LBUTTONUP, x, y, 0);
}

void ArborScriptClickOn(const char* path) {
  // The centre is found when the items play.
  for (uint32_t message : {WM_LBUTTONDOWN, WM_LBUTTONUP}) {
    ScriptItem item = PathItem(ItemKind::Mouse, path);
    item.message = message;
    item.flag = true;
    AddItem(item);
  }
}

void ArborScriptDrag(HWND window, int x0, int y0, int x1, int y1) {
  ArborScriptMouse(window, WM_LBUTTONDOWN, x0, y0, 0);
  // One move for every 8 pixels of the longer axis, rounded up, and at least one: a drag by (20,
  // 5) takes (20 + 7) / 8 = 3 steps, at x offsets 6, 13 and 20. The last step lands exactly on the
  // end point.
  int steps = std::max(1, (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 7) / 8);
  for (int i = 1; i <= steps; ++i) {
    ArborScriptMouse(window, WM_MOUSEMOVE, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps,
                     MK_LBUTTON);
  }
  ArborScriptMouse(window, WM_LBUTTONUP, x1, y1, 0);
}

void ArborScriptKey(int vk, BOOL down) {
  ScriptItem item{ItemKind::Key};
  item.x = vk;
  item.flag = down != 0;
  AddItem(item);
}

void ArborScriptKeyStroke(int vk, uint32_t modifiers) {
  // Modifiers go down before the key and come up after it in the reverse order, so they are held
  // for both of its messages.
  if (modifiers & FSHIFT) ArborScriptKey(VK_SHIFT, 1);
  if (modifiers & FCONTROL) ArborScriptKey(VK_CONTROL, 1);
  if (modifiers & FALT) ArborScriptKey(VK_MENU, 1);
  ArborScriptKey(vk, 1);
  ArborScriptKey(vk, 0);
  if (modifiers & FALT) ArborScriptKey(VK_MENU, 0);
  if (modifiers & FCONTROL) ArborScriptKey(VK_CONTROL, 0);
  if (modifiers & FSHIFT) ArborScriptKey(VK_SHIFT, 0);
}

void ArborScriptType(const char* text) {
  // The whole text is one item and becomes one WM_CHAR per byte, with no key presses.
  ScriptItem item{ItemKind::Chars};
  item.text = text ? text : "";
  AddItem(item);
}

void ArborScriptSetText(const char* path, const char* text) {
  ScriptItem item = PathItem(ItemKind::SetText, path);
  item.text = text ? text : "";
  AddItem(item);
}

void ArborScriptSelectItem(const char* path, const char* text, BOOL doubleClick) {
  ScriptItem item = PathItem(ItemKind::SelectItem, path);
  item.text = text ? text : "";
  item.flag = doubleClick != 0;
  AddItem(item);
}

void ArborScriptPost(const char* path, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  ScriptItem item = PathItem(ItemKind::Post, path);
  item.message = message;
  item.wparam = wparam;
  item.lparam = lparam;
  AddItem(item);
}

void ArborScriptCommand(const char* path, uint32_t id) {
  // The id is in the low word and the high word is 0, which is how a menu choice looks to the
  // program.
  ArborScriptPost(path, WM_COMMAND, id & 0xFFFF, 0);
}

void ArborScriptWait(uint32_t ms) {
  ScriptItem item{ItemKind::Wait};
  item.x = static_cast<int>(ms);
  AddItem(item);
}

void ArborScriptCall(void (*fn)(void*), void* user) {
  // A null function adds nothing, so the Call items can be run without a check.
  if (!fn) return;
  ScriptItem item{ItemKind::Call};
  item.call = fn;
  item.user = user;
  AddItem(item);
}

void ArborScriptAnswerBox(const char* textPart, int answer) {
  // Waits at the head of the script until something asks for it through TakeAnswerItem; a loop
  // that waits for input there fails the run.
  ScriptItem item{ItemKind::AnswerBox};
  item.text = textPart ? textPart : "";
  item.x = answer;
  AddItem(item);
}

void ArborScriptChooseMenu(uint32_t id) {
  ScriptItem item{ItemKind::ChooseMenu};
  // An id of 0 closes the menu without choosing.
  item.x = static_cast<int>(id);
  AddItem(item);
}

void ArborScriptChooseMenuText(const char* textPath) {
  ScriptItem item{ItemKind::ChooseMenu};
  item.text = textPath ? textPath : "";
  // The flag marks a text path such as "File/Open", written without '&' and without the shortcut
  // after the tab.
  item.flag = true;
  AddItem(item);
}

void ArborScriptFileDialog(const char* path, uint32_t filterIndex) {
  ScriptItem item{ItemKind::FileDialog};
  // Keeps a null path apart from an empty one, as both are stored as empty text.
  item.flag = path != nullptr;
  item.text = path ? path : "";
  item.x = static_cast<int>(filterIndex);
  AddItem(item);
}

void ArborScriptAnswer(const char* kind, const char* text, intptr_t value) {
  ScriptItem item{ItemKind::Answer};
  // The kind travels in the path field and the value in lparam.
  item.path = kind ? kind : "";
  item.text = text ? text : "";
  item.lparam = value;
  AddItem(item);
}

BOOL ArborUiTakeAnswer(const char* kind, char* text, size_t size, intptr_t* value) {
  LOCKED_UI;
  std::string k = kind ? kind : "";
  const ScriptItem* item = TakeAnswerItem(ItemKind::Answer, "a request of kind \"" + k + "\"");
  if (!item) return 0;
  // A wrong kind fails the run and leaves both outputs untouched.
  if (item->path != k) {
    Fail("the script answers kind \"" + item->path + "\" where \"" + k + "\" is asked for");
    return 0;
  }
  // The outputs are filled before the item is popped, after which item no longer points to it.
  if (text && size) snprintf(text, size, "%s", item->text.c_str());
  if (value) *value = item->lparam;
  PopAnswerItem();
  return 1;
}

int ArborScriptLeft(void) {
  LOCKED_UI;
  return static_cast<int>(Me().script.size());
}

// Plays the calling thread's script to its end and dispatches everything it causes. Returns 1 when
// queue and script are both empty with no failure. The clock moves only through the script, so
// timers due later do not keep the run going.
BOOL ArborUiRun(void) {
  // Dispatches since the script last played: a queue that never empties
  // (a window that invalidates itself while it paints) ends the run.
  int busy = 0;
  for (;;) {
    MSG m;
    bool got;
    {
      LOCKED_UI;
      got = PeekCore(&m, nullptr, 0, 0, true);
      if (got) Me().last = m;
      if (!got) {
        // Tested before PlayForInput, which would count an empty script as a failure; here it is
        // the normal end.
        if (Me().script.empty() || Me().failed) return !Me().failed;
        PlayForInput();
        busy = 0;
        continue;
      }
      if (++busy > 100000) {
        Fail("the queue never empties");
        return 0;
      }
    }
    if (m.message == WM_QUIT) {
      LOCKED_UI;
      // A quit posted by the program does not stop the run, so the rest of the script still plays.
      if (Me().failed) return 0;
      continue;
    }
    Dispatch(&m);
  }
}

void ArborUiPump(void) {
  // Dispatches what is ready now without playing the script. The guard ends the loop if handlers
  // keep making new messages.
  for (int guard = 0; guard < 100000; ++guard) {
    MSG m;
    {
      LOCKED_UI;
      if (!PeekCore(&m, nullptr, 0, 0, true)) return;
      Me().last = m;
    }
    if (m.message == WM_QUIT) {
      LOCKED_UI;
      // Put back for the loop that called, which has to see the quit itself.
      PushMessage(Me(), nullptr, WM_QUIT, m.wParam, 0);
      return;
    }
    Dispatch(&m);
  }
}

void ArborUiInjectMouse(HWND window, uint32_t message, int x, int y, uint32_t keys) {
  LOCKED_UI;
  // Takes effect at once and does not wait for its turn in the script.
  InjectMouse(window, message, x, y, keys);
}

void ArborUiInjectKey(int vk, BOOL down) {
  LOCKED_UI;
  InjectKey(vk, down != 0);
}

void ArborUiInjectChar(int ch) {
  LOCKED_UI;
  InjectChar(ch);
}

void ArborUiAdvanceClock(uint32_t ms) {
  LOCKED_UI;
  AdvanceClock(ms);
}

int ArborUiFailureCount(void) {
  LOCKED_UI;
  return static_cast<int>(Ui().failures.size());
}

size_t ArborUiFailures(char* buffer, size_t size) {
  LOCKED_UI;
  std::string all;
  for (const std::string& f : Ui().failures) all += f + "\n";
  // One line per failure. The full length is returned, so the text can be sized first with a null
  // buffer.
  if (buffer && size) snprintf(buffer, size, "%s", all.c_str());
  return all.size();
}

void ArborUiSetFailureHook(void (*hook)(const char*)) {
  LOCKED_UI;
  // Fail calls the hook after the failure has been recorded; null takes it away.
  Ui().failureHook = hook;
}

int ArborPostedMessageCount(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  ThreadState* t = w ? ThreadById(w->thread) : nullptr;
  if (!t) return 0;
  // Counts queued messages for this window alone; pending paints and timers are not in the queue.
  return static_cast<int>(std::count_if(t->queue.begin(), t->queue.end(),
                                        [&](const MSG& m) { return m.hwnd == window; }));
}

BOOL ArborTakePostedMessage(HWND window, MSG* message) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  ThreadState* t = w ? ThreadById(w->thread) : nullptr;
  if (!t || !message) return 0;
  for (auto it = t->queue.begin(); it != t->queue.end(); ++it) {
    if (it->hwnd == window) {
      *message = *it;
      t->queue.erase(it);
      return 1;
    }
  }
  return 0;
}

uint32_t ArborUiThreadId(void) {
  LOCKED_UI;
  return Me().id;
}

void ArborUiPositionCounts(uint32_t* batches, uint32_t* changes) {
  LOCKED_UI;
  if (batches) *batches = Ui().batches;
  if (changes) *changes = Ui().changes;
}

uint32_t ArborUiDispatchCount(void) {
  LOCKED_UI;
  return Ui().dispatched;
}

int ArborUiBeepCount(void) {
  LOCKED_UI;
  return Ui().beeps;
}

BOOL MessageBeep(uint32_t) {
  LOCKED_UI;
  ++Ui().beeps;
  return 1;
}

namespace gdi {

// The script, failures and records of the run (not the windows): part of
// the display's reset.
void ResetRun() {
  // Queue, script and failure state are cleared for the calling thread only. The clock, the timers
  // and the failure hook are kept.
  ThreadState& me = Me();
  me.queue.clear();
  me.script.clear();
  me.failed = false;
  me.waitsAfterFailure = 0;
  me.last = MSG{};
  UiState& ui = Ui();
  ui.failures.clear();
  ui.batches = ui.changes = ui.dispatched = 0;
  ui.beeps = 0;
  ui.lastMenu.clear();
  ui.fileDialogs.clear();
  ui.started.clear();
  ui.failStarts = false;
  ui.commDlgError = 0;
  std::fill(std::begin(ui.keys), std::end(ui.keys), 0);
  ui.cursor = {0, 0};
  ResetDde();
}

}  // namespace gdi

void ArborUiReset(void) {
  std::vector<HWND> windows;
  {
    LOCKED_UI;
    // Copied, because destroying a window changes the list. The lock is released before
    // DestroyWindow, which runs the window procedures.
    windows = Ui().topLevel;
  }
  for (HWND h : windows) DestroyWindow(h);
  LOCKED_UI;
  std::vector<void*> leftovers;
  ForEachObject([&](void* handle, Object* o) {
    // Handles are collected first and removed afterwards, so that the table does not change while
    // it is being walked.
    if (o->kind == Kind::Menu || o->kind == Kind::Accel || o->kind == Kind::DeferBatch)
      leftovers.push_back(handle);
  });
  for (void* h : leftovers) RemoveObject(h);
  Ui().timers.clear();
  Ui().clock = 0;
  Ui().topLevel.clear();
  // Clears all threads, after the windows are gone, so messages posted during their destruction go
  // as well.
  for (auto& [key, t] : TheThreads().byThread) {
    t->queue.clear();
    t->script.clear();
    t->active = t->focus = t->capture = nullptr;
    t->failed = false;
  }
  ArborGdiReset();
}
