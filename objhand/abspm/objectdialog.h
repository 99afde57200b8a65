// The object link dialog: the corpus's objects of class "Arbor Objects"
// in a virtual list, a preview of the one the selection rests on, and
// rename, delete and export as the user's rights allow.
#pragma once

#include "arborgdi.h"
#include "crpmgr.h"

namespace obj {

inline constexpr int kObjectList = 186;
inline constexpr int kObjectPreview = 132;
inline constexpr int kObjectPreviewCheck = 197;
inline constexpr int kObjectImport = 159;
inline constexpr int kObjectExport = 160;
inline constexpr int kObjectRename = 161;
inline constexpr int kObjectDelete = 162;
inline constexpr int kObjectHidden = 163;
// The preview follows the selection once it has rested this long.
inline constexpr uint32_t kPreviewDelayMs = 700;

// 1 with the chosen object's id in *target when the dialog ended with OK,
// else 0. The preview setting is kept for the next opening when it ends
// with OK, its size when it ends otherwise.
int RunObjectLinkDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE palette);

}  // namespace obj
