#include "objhand/abspm/spmcmd.h"

#include <algorithm>
#include <cstring>

#include "arborgdi.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/zonelinks.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "shared/coding.h"

namespace obj {

namespace {

bool IsZeroId(const tagCRPID& id) {
  static const tagCRPID zero{};
  return std::memcmp(&id, &zero, sizeof id) == 0;
}

// The owner of the link dialogs: the palette, else the editor itself.
HWND DialogOwner(const SpotmapEditor* editor) {
  return editor->palette ? editor->palette : editor->window;
}

// A link dialog runs a message loop of its own while the edit waits on the
// selected zone. The editor is disabled meanwhile, so that no click
// selects, draws or deletes a zone under the edit (the dialog disables
// only its owner, the palette).
HWND BeginLinkDialog(SpotmapEditor* editor) {
  EnableWindow(editor->window, 0);
  return editor->window;
}
// After the dialog: false when the editor went while it ran (the host
// destroyed the spotmap, or closed the editor's owner), and nothing of it
// may be touched; else the editor is enabled again, with the focus.
bool EndLinkDialog(HWND window, const SpotmapEditor* editor) {
  if (EditorOf(window) != editor) return false;
  EnableWindow(window, 1);
  SetFocus(window);
  return true;
}

void ShowSaveFailure(SpotmapEditor* editor) {
  char format[kUiStringSize];
  LoadResString(kUiSaveFailed, format, sizeof format);
  ShowMessageBox(editor->window, format, kSpotmapCaption, MB_OK | MB_ICONSTOP, {ErrorText()});
}

// Writes zones into the spotmap's corpus object: 0 or the failure with its
// text.
int16_t WriteZones(CSpotmapObject* object, const List& zones) {
  // A corpus of the older format is read only: refused before anything
  // is opened or changed. A handle that is no longer live answers no
  // version at all; opening the object then tells why.
  const uint16_t version = CRP_GETCORPUSVERSION(object->corpus);
  if (version != 0 && version < CRP_VERSION_4) return SetErrorTextId(kUiReadOnlyCorpus);
  if (!Obj_Validate(object)) return CheckFailed("spmcmd", __LINE__, "Obj_Validate(pObject)");
  OpenObject handle;
  if (const uint16_t code =
          CRP_OPENOBJECT(object->corpus, &object->id, CRP_OBJECT_UPDATE, handle.Out())) {
    return CorpusFailure(code);
  }
  CorpusObjectStream stream(handle.Get());
  SpotmapLayout layout = object->spotmap.layout;
  if (const int16_t result = WriteSpotmapZones(&stream, &layout, zones)) return result;
  if (const uint16_t code = handle.Close()) return CorpusFailure(code);
  object->spotmap.layout = layout;
  return 0;
}

// Replaces the selected zone by built and shows it.
void PutZone(SpotmapEditor* editor, SpotZone* built) {
  ReplaceSelectedZone(&editor->edit, built);
  const RECT frame = ZoneFrame(*built);
  InvalidateRect(editor->window, &frame, 1);
}

// The working zone's block replaced by the chosen target's compact id.
void StoreTarget(SpotZone* working, const tagCRPID& target) {
  unsigned char* data = working->Data();
  const unsigned char* end = CRP_COMPRESSID(data, &target);
  working->link.dataLength = static_cast<uint16_t>(end - data);
  working->link.data = data;
}

using TargetDialog = int (*)(HWND, HCRPCORPUS, tagCRPID*, HPALETTE);

void EditTargetLink(SpotmapEditor* editor, const char* kind,
                    int16_t (*build)(SpotZone**, const SpotZone&, bool), TargetDialog dialog) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  SpotZone* working = nullptr;
  if (build(&working, *zone, true) != 0) return;
  tagCRPID target{};
  ReadTargetLink(*zone, kind, &target);
  const HWND window = BeginLinkDialog(editor);
  const int result =
      dialog(DialogOwner(editor), editor->object->corpus, &target, editor->object->view.palette);
  if (!EndLinkDialog(window, editor)) {
    DiscardBuiltZone(working);
    return;
  }
  if (result == 1) {
    StoreTarget(working, target);
    PutZone(editor, working);
  } else {
    DiscardBuiltZone(working);
  }
}

int DataDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE) {
  return RunDataDialog(owner, corpus, target);
}

}  // namespace

bool SaveSpotmap(SpotmapEditor* editor) {
  if (!editor->edit.changed) return true;
  CSpotmapObject* object = editor->object;
  List copy{};
  int16_t failure = 0;
  if (!CopyZoneList(&copy, editor->edit.zones)) {
    failure = SetErrorTextId(kUiOutOfMemory);
  } else {
    for (ListNode* n = copy.head; n; n = n->next) {
      auto* zone = reinterpret_cast<SpotZone*>(n);
      zone->region = MakeZoneRegion(zone->shape, zone->left, zone->top, zone->right, zone->bottom);
    }
    failure = WriteZones(object, copy);
  }
  if (failure) {
    // The spotmap keeps the zones its corpus object holds.
    FreeZoneList(&copy);
    ShowSaveFailure(editor);
    return false;
  }
  FreeZoneList(&object->spotmap.zones);
  object->spotmap.zones = copy;
  editor->edit.changed = false;
  return true;
}

void DeleteSelectedZone(SpotmapEditor* editor) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  char text[kUiStringSize];
  LoadResString(kUiDeleteZone, text, sizeof text);
  if (ShowMessageBox(editor->window, "%s", kSpotmapCaption, MB_YESNO | MB_ICONQUESTION, {text}) !=
      IDYES) {
    return;
  }
  editor->edit.selected = nullptr;
  const RECT frame = ZoneFrame(*zone);
  InvalidateRect(editor->window, &frame, 1);
  ListRemove(&editor->edit.zones, &zone->node);
  FreeZone(zone);
  editor->edit.changed = true;
  UpdateWindow(editor->window);
}

void EditQueryLink(SpotmapEditor* editor) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  // Bad link data counts as no link: the dialog opens empty.
  QueryLinkParts parts;
  ReadQueryLink(*zone, &parts);
  const HWND window = BeginLinkDialog(editor);
  const int result =
      RunQueryLinkDialog(DialogOwner(editor), editor->object->corpus, &parts.corpus, parts.path,
                         parts.query, &parts.length, kMaxQueryText, &parts.flags);
  if (!EndLinkDialog(window, editor)) return;
  InvalidateRect(editor->window, nullptr, 1);
  UpdateWindow(editor->window);
  if (result != 0) return;  // cancelled (3), or failed with its text in the error buffer
  parts.length = std::min<uint16_t>(parts.length, kMaxQueryText);
  parts.path[sizeof parts.path - 1] = '\0';
  const bool other =
      !IsZeroId(parts.corpus) &&
      std::memcmp(&parts.corpus, &editor->object->corpusId, sizeof parts.corpus) != 0;
  SpotZone* built = nullptr;
  if (BuildQueryLink(&built, *zone, parts.corpus, parts.path, parts.query, parts.length,
                     parts.flags, other) == 0) {
    PutZone(editor, built);
  }
}

void EditJumpLink(SpotmapEditor* editor) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  JumpLinkParts parts;
  ReadJumpLink(*zone, &parts);
  const HWND window = BeginLinkDialog(editor);
  const int result = RunJumpDialog(DialogOwner(editor), editor->object->corpus, &parts.destination,
                                   &parts.corpus, parts.path, parts.name);
  if (!EndLinkDialog(window, editor) || result != 1) return;
  parts.path[sizeof parts.path - 1] = parts.name[sizeof parts.name - 1] = '\0';
  SpotZone* built = nullptr;
  if (BuildJumpLink(&built, *zone, parts.destination, parts.corpus, parts.path, parts.name,
                    !IsZeroId(parts.corpus)) == 0) {
    PutZone(editor, built);
  }
}

void EditDataLink(SpotmapEditor* editor) {
  EditTargetLink(editor, kLinkData, BuildDataLink, DataDialog);
}

void EditObjectLink(SpotmapEditor* editor) {
  EditTargetLink(editor, kLinkObject, BuildObjectLink, RunObjectDialog);
}

void EditProgramLink(SpotmapEditor* editor) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  SpotZone* working = nullptr;
  if (BuildProgramLink(&working, *zone, true) != 0) return;
  char* command = reinterpret_cast<char*>(working->Data());
  const HWND window = BeginLinkDialog(editor);
  const int result = RunProgramDialog(DialogOwner(editor), command, kProgramWorkingSize);
  if (!EndLinkDialog(window, editor)) {
    DiscardBuiltZone(working);
    return;
  }
  if (result == 1) {
    command[kProgramWorkingSize - 1] = '\0';
    SpotZone* stored = nullptr;
    if (BuildProgramLink(&stored, *working, false) == 0) PutZone(editor, stored);
  }
  DiscardBuiltZone(working);
}

void RunLinkEditor(SpotmapEditor* editor, int16_t index) {
  switch (index) {
    case kKindJump:
      EditJumpLink(editor);
      break;
    case kKindQuery:
      EditQueryLink(editor);
      break;
    case kKindData:
      EditDataLink(editor);
      break;
    case kKindProgram:
      EditProgramLink(editor);
      break;
    case kKindObject:
      EditObjectLink(editor);
      break;
    case kKindNamedPopup:
    case kKindEndNote:
    case kKindScript:
      break;  // not offered: the zone keeps an empty link
    default:
      if (SpotZone* zone = editor->edit.selected) {
        LoadResString(kUiNoLinkKind, zone->link.type, sizeof zone->link.type);
      }
      break;
  }
}

}  // namespace obj
