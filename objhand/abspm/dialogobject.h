// Dialog objects: the editor's larger dialogs are objects whose virtual
// operations the one dialog procedure ABDIALOGPROC calls for each window
// message. The base opens centred, with a status bar and its layout when
// it has a layout table, keeps a minimum tracking size, lays itself out
// again at each size change, asks for its help topic, and formats its
// messages through the bounded formatter into its own buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arborgdi.h"
#include "objhand/abspm/dialoglayout.h"
#include "objhand/common/textformat.h"

namespace obj {

inline constexpr int kStatusBarId = 10000;
inline constexpr size_t kDialogMessageSize = 1024;
// Sent to a dialog object: run its own message loop; the loop ends after
// the message WM_USER+2 has been taken.
inline constexpr uint32_t kRunDialogLoop = WM_USER + 1;
inline constexpr uint32_t kEndDialogLoop = WM_USER + 2;

class DialogObject {
 public:
  DialogObject(HINSTANCE library, uint16_t templateId, HWND owner);
  virtual ~DialogObject() = default;
  DialogObject(const DialogObject&) = delete;
  DialogObject& operator=(const DialogObject&) = delete;

  // The operations, in slot order.
  // 0: direction 0 into the controls at opening, 1 out of them on OK; 0
  // refuses (at opening: no centring, status bar or layout).
  virtual int Exchange(int direction);
  virtual LayoutRule* LayoutTable();
  virtual int MinimumWidth();
  virtual int MinimumHeight();
  virtual const void* ControlHelpTable();
  virtual const void* HelpPopup();
  virtual int DefaultHelpId();
  virtual intptr_t OnOpen();
  virtual void OnClose();
  virtual int OnCommand(int id, HWND control, int code);
  virtual intptr_t OnNotify(int id, NMHDR* header);
  virtual void OnSize(int type, int width, int height);
  virtual void OnMinMaxInfo(MINMAXINFO* info);
  virtual void OnMeasureItem(void* item);
  virtual void OnDrawItem(void* item);
  virtual intptr_t OnHelp(HELPINFO* info);
  virtual int OnOk();
  virtual void OnCancel();
  virtual void OnTimer(uintptr_t id);
  virtual void OnIdle();

  HWND Window() const { return m_window; }
  uint16_t TemplateId() const { return m_template; }
  HWND Owner() const { return m_owner; }
  const char* Message() const { return m_message; }
  // The size the dialog opens with (0 keeps the template's); resized at
  // once when the window exists.
  void SetInitialSize(int width, int height);
  // The client size of the last WM_SIZE, width in the low half.
  uint32_t Size() const;
  int MinWidth() const { return m_minWidth; }
  int MinHeight() const { return m_minHeight; }

  // The dialog's end value: 1 OK, 2 Cancel, another of a derived dialog,
  // -1 when the window was not made.
  intptr_t RunModal();
  // UI string id formatted with args into the message buffer; its length.
  size_t FormatMessage(uint16_t id, TextArgs args = {});
  // A box owned by the dialog with the message buffer, captioned with the
  // dialog's title; its answer.
  int ShowMessage(uint32_t type);
  int FormatAndShowMessage(uint16_t id, uint32_t type, TextArgs args = {});
  // Removes and dispatches what waits, calling OnIdle when nothing does,
  // until WM_USER+2 has been taken.
  void RunMessageLoop();

 private:
  friend intptr_t ABDIALOGPROC(HWND, uint32_t, uintptr_t, intptr_t);
  HINSTANCE m_library;
  HWND m_owner;
  LayoutRule* m_layout = nullptr;
  const void* m_helpTable = nullptr;
  const void* m_helpPopup = nullptr;
  int m_minWidth = 0, m_minHeight = 0;
  int m_width = 0, m_height = 0;
  int m_initialWidth = 0, m_initialHeight = 0;
  char m_message[kDialogMessageSize] = {};
  uint16_t m_template;
  HWND m_window = nullptr;
};

// The one dialog procedure of dialog objects (the object is the creation
// parameter). Messages before WM_INITDIALOG reach no object and answer 0.
intptr_t ABDIALOGPROC(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Centres the dialog over owner (null: the dialog's owner, else the
// desktop), kept inside the work area, size and Z order unchanged.
void CenterDialog(HWND owner, DialogObject* dialog);

// Splits a path into its parts (a leading "<tag>" skipped; a tag that
// never closes leaves every part empty). Null outputs are not filled;
// each buffer holds size characters.
void SplitTaggedPath(const char* path, char* drive, char* directory, char* name, char* extension,
                     size_t size);

}  // namespace obj
