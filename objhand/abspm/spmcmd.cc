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

bool KindIs(const SpotZone& zone, const char* kind) {
  return CompareTextNoCase(zone.link.type, kind, CRP_NAME_SIZE) == 0;
}

bool IsZeroId(const tagCRPID& id) {
  static const tagCRPID zero{};
  return std::memcmp(&id, &zero, sizeof id) == 0;
}

// Reads a zone's data block 1 field by field, never past its end: a field
// that does not fit marks the whole block bad.
class LinkReader {
 public:
  explicit LinkReader(const SpotZone& zone)
      : m_p(zone.link.data),
        m_end(zone.link.data ? zone.link.data + zone.link.dataLength : nullptr) {}
  bool Ok() const { return m_ok; }
  size_t Left() const { return m_ok && m_p ? static_cast<size_t>(m_end - m_p) : 0; }
  void CompactId(tagCRPID* id) {
    *id = tagCRPID{};
    const size_t left = Left();
    if (left == 0) return Fail();
    const size_t length = m_p[0] >= 1 && m_p[0] <= 0x11 ? m_p[0] : m_p[0] == 0x12 ? 17 : 0;
    if (length == 0 || length > left) return Fail();
    unsigned char copy[CRP_COMPACTID_MAX + 1] = {};
    std::memcpy(copy, m_p, length);
    if (!CRP_DECOMPRESSID(copy, id)) return Fail();
    m_p += length;
  }
  uint16_t U16() {
    if (Left() < 2) return Fail(), 0;
    const uint16_t value = DecodeFixed16(m_p);
    m_p += 2;
    return value;
  }
  uint8_t U8() {
    if (Left() < 1) return Fail(), 0;
    return *m_p++;
  }
  // count bytes into a buffer of capacity bytes (one kept for the zero);
  // more than the buffer holds is bad data.
  void Text(char* out, size_t capacity, size_t count) {
    if (count > Left() || count >= capacity) return Fail();
    std::memcpy(out, m_p, count);
    out[count] = '\0';
    m_p += count;
  }

 private:
  void Fail() { m_ok = false; }
  const uint8_t* m_p;
  const uint8_t* m_end;
  bool m_ok = true;
};

// The owner of the link dialogs: the palette, else the editor itself.
HWND DialogOwner(const SpotmapEditor* editor) {
  return editor->palette ? editor->palette : editor->window;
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
  // is opened or changed.
  if (CRP_GETCORPUSVERSION(object->corpus) < CRP_VERSION_4) {
    return SetErrorTextId(kUiReadOnlyCorpus);
  }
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

// The target of a zone that already has this kind, decoded from data
// block 1 (all zero otherwise or when the block is bad).
tagCRPID CurrentTarget(const SpotZone& zone, const char* kind) {
  tagCRPID target{};
  if (!KindIs(zone, kind)) return target;
  LinkReader reader(zone);
  reader.CompactId(&target);
  return reader.Ok() ? target : tagCRPID{};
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
  tagCRPID target = CurrentTarget(*zone, kind);
  if (dialog(DialogOwner(editor), editor->object->corpus, &target, editor->object->view.palette) ==
      1) {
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
  tagCRPID corpusId{};
  char path[kLinkPathSize] = {};
  char query[kMaxQueryText + 1] = {};
  uint16_t length = 0;
  uint8_t flags = 0;
  if (KindIs(*zone, kLinkQuery) && zone->link.data && zone->link.dataLength) {
    flags = zone->link.data[0];
    length = static_cast<uint16_t>(std::min<size_t>(zone->link.dataLength - 1u, kMaxQueryText));
    std::memcpy(query, zone->link.data + 1, length);
  } else if (KindIs(*zone, kLinkInterQuery)) {
    LinkReader reader(*zone);
    reader.CompactId(&corpusId);
    reader.Text(path, sizeof path, reader.U16());
    length = reader.U16();
    reader.Text(query, sizeof query, length);
    flags = reader.U8();
    if (!reader.Ok()) {
      // Bad link data counts as no link.
      corpusId = tagCRPID{};
      path[0] = query[0] = '\0';
      length = 0;
      flags = 0;
    }
  }
  EnableWindow(editor->window, 0);
  const int result = RunQueryLinkDialog(DialogOwner(editor), editor->object->corpus, &corpusId,
                                        path, query, &length, kMaxQueryText, &flags);
  EnableWindow(editor->window, 1);
  SetFocus(editor->window);
  InvalidateRect(editor->window, nullptr, 1);
  UpdateWindow(editor->window);
  if (result != 0) return;  // cancelled (3), or failed with its text in the error buffer
  length = std::min<uint16_t>(length, kMaxQueryText);
  const bool other = !IsZeroId(corpusId) &&
                     std::memcmp(&corpusId, &editor->object->corpusId, sizeof corpusId) != 0;
  SpotZone* built = nullptr;
  if (BuildQueryLink(&built, *zone, corpusId, path, query, length, flags, other) == 0) {
    PutZone(editor, built);
  }
}

void EditJumpLink(SpotmapEditor* editor) {
  SpotZone* zone = editor->edit.selected;
  if (!zone) return;
  tagCRPID destination{};
  tagCRPID corpusId{};
  char path[kLinkPathSize] = {};
  char name[kJumpNameSize] = {};
  if (KindIs(*zone, kLinkJump)) {
    destination = CurrentTarget(*zone, kLinkJump);
  } else if (KindIs(*zone, kLinkInterJump)) {
    LinkReader reader(*zone);
    reader.CompactId(&corpusId);
    reader.Text(path, sizeof path, reader.U16());
    reader.Text(name, sizeof name, reader.U8());
    if (!reader.Ok()) {
      corpusId = tagCRPID{};
      path[0] = name[0] = '\0';
    }
  }
  if (RunJumpDialog(DialogOwner(editor), editor->object->corpus, &destination, &corpusId, path,
                    name) != 1) {
    return;
  }
  path[sizeof path - 1] = name[sizeof name - 1] = '\0';
  SpotZone* built = nullptr;
  if (BuildJumpLink(&built, *zone, destination, corpusId, path, name, !IsZeroId(corpusId)) == 0) {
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
  if (RunProgramDialog(DialogOwner(editor), command, kProgramWorkingSize) == 1) {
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
