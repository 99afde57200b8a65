// Open and save file dialogs answered by the script, and program start
// and shell execution, which record what they were asked to run and never
// run anything.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gdi/user.h"
#include "platform/registry.h"

using namespace gdi;

namespace {

// Accepts both kinds of slash. A path without one starts its name at 0, and a path ending in one
// has an empty name.
size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// Returns 1 with the caller's structure filled in, or 0. The error code is cleared on entry, so
// after a 0 CommDlgExtendedError tells a plain cancel, which leaves it at 0, from a structure of
// the wrong size or a buffer that is too small.
BOOL FileDialog(OPENFILENAMEA* dialog, bool save) {
  LOCKED_UI;
  Ui().commDlgError = 0;
  if (!dialog || dialog->lStructSize != sizeof(OPENFILENAMEA)) {
    Ui().commDlgError = CDERR_STRUCTSIZE;
    return 0;
  }
  // Recorded before an answer is taken, so a cancelled dialog is listed too and the file is the
  // caller's initial text. strnlen stops at nMaxFile in case the buffer has no terminator.
  Ui().fileDialogs.push_back(
      {save, dialog->lpstrTitle ? dialog->lpstrTitle : "",
       dialog->lpstrFile
           ? std::string(dialog->lpstrFile, strnlen(dialog->lpstrFile, dialog->nMaxFile))
           : std::string()});
  for (;;) {
    const ScriptItem* item =
        TakeAnswerItem(ItemKind::FileDialog, save ? "save file dialog" : "open file dialog");
    if (!item) return 0;
    // Copied because the item is popped before its fields are used.
    ScriptItem answer = *item;
    PopAnswerItem();
    if (!answer.flag) return 0;  // cancelled
    std::string path = answer.text;
    size_t name = NameStart(path);
    // The search begins at the name, so a dot in a folder does not count as an extension.
    if (dialog->lpstrDefExt && *dialog->lpstrDefExt && path.find('.', name) == std::string::npos)
      path += std::string(".") + dialog->lpstrDefExt;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if ((dialog->Flags & OFN_FILEMUSTEXIST) && !exists) {
      // The dialog says so and stays open: the script's next answer counts.
      continue;
    }
    if (answer.x > 0) dialog->nFilterIndex = static_cast<uint32_t>(answer.x);
    // The terminator needs a byte as well. On failure the first two bytes of the buffer receive
    // the size needed, capped at 0xFFFF: a path of 300 characters reports 301.
    if (!dialog->lpstrFile || path.size() + 1 > dialog->nMaxFile) {
      Ui().commDlgError = FNERR_BUFFERTOOSMALL;
      if (dialog->lpstrFile && dialog->nMaxFile >= 2) {
        uint16_t needed = static_cast<uint16_t>(std::min<size_t>(path.size() + 1, 0xFFFF));
        std::memcpy(dialog->lpstrFile, &needed, 2);
      }
      return 0;
    }
    std::memcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    dialog->nFileOffset = static_cast<uint16_t>(name);
    size_t dot = path.rfind('.');
    // For "/tmp/a.txt" the name starts at 5 and the extension at 7. Without a dot in the name the
    // offset points at the terminator.
    dialog->nFileExtension =
        static_cast<uint16_t>(dot != std::string::npos && dot >= name ? dot + 1 : path.size());
    if (dialog->lpstrFileTitle && dialog->nMaxFileTitle)
      snprintf(dialog->lpstrFileTitle, dialog->nMaxFileTitle, "%s", path.c_str() + name);
    return 1;
  }
}

// The default value of a key of the registration database, empty when
// there is none.
std::string RegistryText(const std::string& path) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(nullptr, &key) != plat::kRegSuccess) return {};
  char value[1024];
  // Goes in as the room available in value.
  int32_t size = sizeof value;
  std::string out;
  if (plat::RegQueryValue(key, path.c_str(), value, &size) == plat::kRegSuccess) out = value;
  plat::RegCloseKey(key);
  return out;
}

// The command line the file's association starts for the verb: the
// association's command with "%1" replaced by the file (or the file
// behind it); empty when the extension has no association.
std::string AssociatedCommand(const std::string& file, const std::string& verb) {
  size_t name = NameStart(file);
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot < name) return {};
  // Two lookups: the extension with its dot, such as ".txt", names a type, and the type's key
  // holds the command for the verb.
  std::string type = RegistryText(file.substr(dot));
  if (type.empty()) return {};
  std::string command = RegistryText(type + "\\shell\\" + verb + "\\command");
  if (command.empty()) return {};
  // The first "%1" is replaced as it stands, without added quotes; without a placeholder the file
  // is appended in quotes. For a.txt, "edit %1" becomes "edit a.txt" and "edit" becomes "edit
  // "a.txt"".
  size_t at = command.find("%1");
  if (at == std::string::npos) return command + " \"" + file + "\"";
  return command.replace(at, 2, file);
}

// The command is listed even when starts are set to fail, so a test can see the attempt; waiting
// services start just on success. It does not take the UI lock itself, so callers hold it.
bool Record(const std::string& command) {
  Ui().started.push_back(command);
  if (Ui().failStarts) return false;
  StartWaitingServices();
  return true;
}

}  // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* dialog) { return FileDialog(dialog, false); }

BOOL GetSaveFileNameA(OPENFILENAMEA* dialog) { return FileDialog(dialog, true); }

uint32_t CommDlgExtendedError(void) {
  LOCKED_UI;
  return Ui().commDlgError;
}

// Returns 0 once the name is copied, -1 when there is no name, and otherwise the size needed with
// the terminator: "dir/a.txt" with a buffer of 3 gives 6.
int16_t GetFileTitleA(const char* file, char* buffer, uint16_t size) {
  if (!file) return -1;
  std::string path = file;
  std::string name = path.substr(NameStart(path));
  if (name.empty()) return -1;
  if (!buffer || size < name.size() + 1) return static_cast<int16_t>(name.size() + 1);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

uint32_t WinExec(const char* command, uint32_t) {
  LOCKED_UI;
  if (!command) return 2;
  // 33 lies above the 32 that callers of ShellExecute compare with to detect success.
  return Record(command) ? 33 : 2;
}

HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char* parameters,
                        const char* folder, int) {
  LOCKED_UI;
  if (!file || !*file) return reinterpret_cast<HINSTANCE>(2);
  std::string how = verb && *verb ? verb : "open";
  // The command is looked up by the file's extension, so a file without an association ends with
  // 31 and nothing is recorded.
  std::string command = AssociatedCommand(file, how);
  if (command.empty()) return reinterpret_cast<HINSTANCE>(31);  // no association
  if (parameters && *parameters) command += std::string(" ") + parameters;
  // The folder becomes part of the recorded text, where a test can check it.
  if (folder && *folder) command += std::string(" (in ") + folder + ")";
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(Record(command) ? 33 : 2));
}

BOOL ArborUiRegisterFileType(const char* extension, const char* type, const char* description,
                             const char* command) {
  if (!extension || extension[0] != '.' || !type || !*type) return 0;
  plat::RegKey key = nullptr;
  if (plat::RegCreateKey(nullptr, &key) != plat::kRegSuccess) return 0;
  // Writes stop at the first failure, and values already set stay in place. The keys are the ones
  // AssociatedCommand reads for the verb "open"; with a null command that last value is not
  // written.
  bool ok = plat::RegSetValue(key, extension, type) == plat::kRegSuccess &&
            plat::RegSetValue(key, type, description ? description : "") == plat::kRegSuccess;
  if (ok && command)
    ok = plat::RegSetValue(key, (std::string(type) + "\\shell\\open\\command").c_str(), command) ==
         plat::kRegSuccess;
  plat::RegCloseKey(key);
  return ok;
}

int ArborUiStartedCount(void) {
  LOCKED_UI;
  return static_cast<int>(Ui().started.size());
}

BOOL ArborUiStarted(int index, char* command, size_t size) {
  LOCKED_UI;
  if (index < 0 || static_cast<size_t>(index) >= Ui().started.size()) return 0;
  // Without a buffer the result still tells whether the index exists; a short buffer gets a cut
  // but terminated text.
  if (command && size)
    snprintf(command, size, "%s", Ui().started[static_cast<size_t>(index)].c_str());
  return 1;
}

void ArborUiFailStarts(BOOL fail) {
  LOCKED_UI;
  Ui().failStarts = fail != 0;
}

BOOL ArborUiRecordStart(const char* command) {
  LOCKED_UI;
  // A null command returns 0 and leaves the list as it was.
  return command && Record(command);
}

int ArborUiFileDialogCount(void) {
  LOCKED_UI;
  return static_cast<int>(Ui().fileDialogs.size());
}

BOOL ArborUiFileDialogShown(int index, BOOL* save, char* title, size_t titleSize, char* file,
                            size_t fileSize) {
  LOCKED_UI;
  if (index < 0 || static_cast<size_t>(index) >= Ui().fileDialogs.size()) return 0;
  // Each output is optional. The title and file are those the dialog was opened with, not the
  // answer.
  const auto& d = Ui().fileDialogs[static_cast<size_t>(index)];
  if (save) *save = d.save;
  if (title && titleSize) snprintf(title, titleSize, "%s", d.title.c_str());
  if (file && fileSize) snprintf(file, fileSize, "%s", d.file.c_str());
  return 1;
}
