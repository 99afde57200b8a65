// The spotmap handler library ABSPM4.so: the object handler entries for
// objects whose handler is "Spotmap", a picture file's bytes behind a
// 16-byte header with the zone records after them. Objects are loaded with
// their zones, shown through the metafile of their picture's import filter
// and its cached bitmap, and turn clicks on zones into host callbacks that
// carry the zone's link. OBJ_EXECUTEVERB opens the zone editor (editor.cc).
#include <unistd.h>

#include <cstring>
#include <string>

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/abspm/editor.h"
#include "objhand/abspm/palette.h"
#include "objhand/abspm/spotmaprecord.h"
#include "objhand/common/filterbridge.h"
#include "objhand/common/handler.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objcopy.h"
#include "objhand/corpus/objectfile.h"
#include "platform/export_table.h"
#include "platform/task.h"
#include "shared/coding.h"

namespace {

using obj::CorpusFailure;
using obj::CorpusObjectStream;
using obj::CSpotmapObject;
using obj::OpenFile;
using obj::OpenObject;

// Implements the handler entries a host calls for spotmap objects and publishes them in one export
// table. OBJ_LOAD builds a CSpotmapObject and enters it among the live objects; its address is the
// handle that the other object entries look up there before they touch it. Import and export work
// on a corpus and an id instead and need no loaded object. OBJ_START registers the window classes
// of the editor and its palette, so it has to come before OBJ_EXECUTEVERB.
constexpr char kHandlerClass[] = "Spotmap";
// "The file %s cannot be read from its beginning."
constexpr uint16_t kUiNoRewind = 2;
const obj::HandlerRegistration kRegistration = {kHandlerClass, "SPM", "SPM", "Arbor Spotmap"};

// The handle is a plain address from the host, so it is looked up among the live objects before it
// is used as a record. Null means that it is not there.
CSpotmapObject* LiveSpotmap(POBJECT object) {
  return obj::IsLiveObject(object) ? reinterpret_cast<CSpotmapObject*>(object) : nullptr;
}

int16_t StaleObject() { return obj::SetErrorTextId(obj::kUiBadArgument, {"object"}); }

// Declares record in the calling function and returns from that function when the handle is stale.
// It expands to two statements, so it cannot be the body of an if without braces, and it suits
// only entries that return an error code; OBJ_SETPALETTE and OBJ_EVENTHANDLER make the test by
// hand.
#define LIVE_SPOTMAP(record, handle)            \
  CSpotmapObject* record = LiveSpotmap(handle); \
  if (!record) return StaleObject()

bool RegisterWindowClass(const char* name, WNDPROC procedure, int32_t windowBytes,
                         HBRUSH background) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = procedure;
  wc.cbWndExtra = windowBytes;
  wc.hInstance = obj::FrameworkInstance();
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

void UnregisterWindowClasses() {
  UnregisterClassA(obj::kEditorClass, obj::FrameworkInstance());
  UnregisterClassA(obj::kPaletteClass, obj::FrameworkInstance());
}

// The first start's window classes: 0, or 1 with the error text.
int16_t RegisterWindowClasses() {
  // A class background may be a system colour number plus 1 in place of a brush; the 1 keeps
  // colour 0 apart from a null brush.
  if (!RegisterWindowClass(obj::kPaletteClass, obj::TOOLPALETTE_WINDOWPROC, 0,
                           reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)))) {
    return obj::SetErrorTextId(obj::kUiNoWindowClasses);
  }
  // The editor window keeps the pointer to its state in its window bytes.
  if (!RegisterWindowClass(obj::kEditorClass, obj::SPM_WINDOWPROC, sizeof(void*),
                           CreateSolidBrush(GetSysColor(COLOR_WINDOW)))) {
    // The palette class is already registered at this point and must not outlive the failed start.
    // Unregistering the editor class, which does not exist, merely fails.
    UnregisterWindowClasses();
    return obj::SetErrorTextId(obj::kUiNoWindowClasses);
  }
  return 0;
}

// The file's path with its extension (or none) replaced by "SPM".
std::string SpotmapFileName(const char* file) {
  // The dot is searched from the last slash on, so a dot in a directory name is not taken for an
  // extension: "/a.b/pic.bmp" gives "/a.b/pic.SPM", and "/a.b/pic" gives "/a.b/pic.SPM" too.
  const char* slash = std::strrchr(file, '/');
  const char* dot = std::strrchr(slash ? slash : file, '.');
  return std::string(file, dot ? static_cast<size_t>(dot - file) : std::strlen(file)) + ".SPM";
}

// The stored length includes the terminating zero: "Spotmap" is written as 8 bytes.
uint16_t WriteText(HCRPCORPUS corpus, const tagCRPID* id, const char* name, const char* value) {
  return CRP_WRITEPROPERTYA(corpus, id, CRP_OWNER_OBJECT, name, value, 0,
                            static_cast<uint32_t>(std::strlen(value) + 1));
}

// A new object from the file: a stored spotmap copied as it is, any other
// file behind a new header without zones.
int16_t LoadSpotmapFile(HCRPCORPUS corpus, const char* name, const tagCRPID* requested,
                        const char* file, obj::ProgressInfo* info) {
  OpenFile in(win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, win32::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return obj::SetErrorTextId(obj::kUiOpenFailed, {file});
  // The picture's length must fit the object beside its header: a file of
  // 4 GiB or more is no picture the header's 32-bit length could tell.
  win32::DWORD high = 0;
  const uint32_t size = win32::GetFileSize(in.Get(), &high);
  // With the 16-byte header the largest size let through is 4294967295 - 16 = 4294967279 bytes, so
  // header and picture together still fit 32 bits.
  if (size == win32::INVALID_FILE_SIZE || high != 0 ||
      size > UINT32_MAX - obj::kSpotmapHeaderSize) {
    return obj::SetErrorTextId(obj::kUiReadFailed);
  }
  // Without a name, or with an empty one, the object is named by the file's path. The same name is
  // used again to destroy it after a failure.
  const char* objectName = name && *name ? name : file;
  // A caller's id is copied, so its own is never written to. The id left here after the creation
  // is the one the properties are attached to below.
  tagCRPID id = requested ? *requested : tagCRPID{};
  HCRPOBJECT object = nullptr;
  if (const uint16_t code = CRP_CREATEOBJECTA(corpus, obj::kObjectClass, objectName,
                                              CRP_OBJECT_APPEND, nullptr, &id, &object)) {
    return CorpusFailure(code);
  }
  uint8_t head[8] = {};
  win32::DWORD got = 0;
  int16_t result = 0;
  // Reading the head moves the file position. It is set back to 0 so that the copy below begins
  // with the file's first byte; SetFilePointer returns the new position, so a result other than 0
  // is a failure.
  if (!win32::ReadFile(in.Get(), head, sizeof head, &got, nullptr) ||
      win32::SetFilePointer(in.Get(), 0, nullptr, win32::FILE_BEGIN) != 0) {
    result = obj::SetErrorTextId(kUiNoRewind, {file});
  } else if (got < sizeof head || std::memcmp(head, obj::kSpotmapMagic, sizeof head) != 0) {
    uint8_t header[obj::kSpotmapHeaderSize];
    std::memcpy(header, obj::kSpotmapMagic, sizeof obj::kSpotmapMagic);
    EncodeFixed32(header + 8, size);
    EncodeFixed32(header + 12, 0);
    if (const uint16_t code = CRP_WRITEOBJECT(object, header, sizeof header)) {
      result = CorpusFailure(code);
    }
  }
  // Both kinds of file are copied whole from here; they differ only in whether a header was
  // written first.
  if (result == 0) result = obj::CopyFileToObject(in.Get(), object, info);
  if (result == 0) {
    const std::string ofn = SpotmapFileName(file);
    // The properties are written only once the data is complete. The handler property names this
    // library's class, and the file name property records the source path with the SPM extension.
    if (const uint16_t code = WriteText(corpus, &id, obj::kHandlerProperty, kHandlerClass)) {
      result = CorpusFailure(code);
    } else if (const uint16_t code2 = WriteText(corpus, &id, obj::kFileNameProperty, ofn.c_str())) {
      result = CorpusFailure(code2);
    }
  }
  // The object is closed on failure as well. An error of the close is reported only when nothing
  // failed earlier, so that the first cause is kept.
  const uint16_t closed = CRP_CLOSEOBJECT(object);
  if (result == 0 && closed) result = CorpusFailure(closed);
  // The object was created before its data was known to be good, so a failed import removes it
  // instead of leaving a partial one in the corpus.
  if (result != 0) CRP_DESTROYOBJECTA(corpus, obj::kObjectClass, objectName);
  return result;
}

// Carries the arguments of OBJ_STORETOFILEA through the void pointer of the export filter's
// callback. It owns neither the corpus nor the id, so both must last until
// StoreThroughExportFilter returns.
struct PictureStore {
  HCRPCORPUS corpus;
  const tagCRPID* id;
};

// The native store for a conversion: only the picture, the bytes from 16
// to 16 + image length, which identification and import filters read as
// the picture file it was made from.
int16_t StorePicture(void* context, const char* file) {
  const auto* store = static_cast<const PictureStore*>(context);
  OpenObject object;
  if (const uint16_t code =
          CRP_OPENOBJECT(store->corpus, store->id, CRP_OBJECT_READ, object.Out())) {
    return CorpusFailure(code);
  }
  CorpusObjectStream stream(object.Get());
  obj::SpotmapLayout layout;
  // The header has to be read first, since it yields the picture's offset and length. The output
  // file is created only after the seek, so a bad header or a failed seek neither makes a file nor
  // truncates an existing one.
  if (const int16_t result = obj::ReadSpotmapHeader(&stream, &layout)) return result;
  if (const uint16_t code = stream.Seek(layout.imageOffset)) return CorpusFailure(code);
  OpenFile out(win32::CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                                 win32::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return obj::SetErrorTextId(obj::kUiCreateFailed, {file});
  obj::ProgressInfo none;
  // An empty picture is an empty file (a count of 0 would copy to the end).
  const int16_t result = layout.imageLength ? obj::CopyObjectDataToFile(object.Get(), out.Get(),
                                                                        &none, layout.imageLength)
                                            : 0;
  // A partly written picture must not stay behind, as a filter could take it for a whole one.
  if (result != 0) unlink(file);
  return result;
}

// A missing format means the spotmap's own, so the caller gets the whole object with header and
// zones and not a converted picture.
bool IsNativeFormat(const char* format) {
  return !format || obj::CompareTextNoCase(format, "SPM", 4) == 0;
}

__attribute__((constructor)) void Load() { obj::HandlerLibraryLoad(); }
__attribute__((destructor)) void Unload() { obj::HandlerLibraryUnload(); }

}  // namespace

extern "C" {

int16_t OBJ_START(uint16_t version) {
  plat::EntryGuard guard;
  // Asked before HandlerStart, because the start itself may change the count.
  const bool first = obj::HandlerStartCount() == 0;
  if (const int16_t result = obj::HandlerStart(version)) return result;
  if (first) {
    if (const int16_t result = RegisterWindowClasses()) {
      // Takes back the start just made when the classes cannot be registered, so that a failed
      // OBJ_START needs no matching OBJ_STOP.
      obj::HandlerStop();
      return result;
    }
  }
  return 0;
}

void OBJ_STOP(void) {
  plat::EntryGuard guard;
  // The count is tested first, so a stop without a start does nothing. The window classes go only
  // when HandlerStop returns true.
  if (obj::HandlerStartCount() > 0 && obj::HandlerStop()) UnregisterWindowClasses();
}

int16_t OBJ_LOAD(CLIENT* client, OBJ_HCORPUS corpus, const tagCRPID* id, HDC dc, POBJECT* out) {
  plat::EntryGuard guard;
  // The out pointer is checked and cleared before the other arguments, so each later failure
  // leaves the caller with a null handle. Likewise client must prove readable before its callback
  // field is read.
  OBJ_CHECK(obj::IsValidWritePtr(out, sizeof *out, alignof(POBJECT)));
  *out = nullptr;
  OBJ_CHECK(obj::IsValidReadPtr(client, sizeof *client, alignof(CLIENT)));
  OBJ_CHECK(obj::IsValidCodePtr(reinterpret_cast<const void*>(client->pfnCallBack)));
  OBJ_CHECK(corpus && CRP_VALIDATE(static_cast<HCRPCORPUS>(corpus)) == 0);
  OBJ_CHECK(obj::IsValidReadPtr(id, sizeof *id));
  OBJ_CHECK(dc != nullptr);
  auto* record = new CSpotmapObject(static_cast<HCRPCORPUS>(corpus), *id, client);
  if (!record) return obj::SetErrorTextId(obj::kUiOutOfMemory);
  if (CRP_GETCORPUSID(record->corpus, &record->corpusId) != 0) {
    delete record;
    return obj::SetCorpusErrorText(1, CRP_GETERRORA());
  }
  // Until the record is added to the live objects below, nothing else can find it, so a failure
  // here needs only the delete.
  if (const int16_t result = record->LoadObjectMetafile(dc)) {
    delete record;
    return result;
  }
  obj::MetafileView& view = record->view;
  // Display and cache sizes both start at the picture's natural size.
  view.displayWidth = view.cacheWidth = view.naturalWidth;
  view.displayHeight = view.cacheHeight = view.naturalHeight;
  // Added last, so that a handle becomes live only when its object is completely loaded.
  obj::AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

void OBJ_DESTROY(POBJECT object) {
  plat::EntryGuard guard;
  CSpotmapObject* record = LiveSpotmap(object);
  if (!record) return;
  // Taken off the live objects before it is freed, so that no lookup can return a freed record. A
  // second destroy with the same handle finds nothing and returns.
  obj::RemoveLiveObject(record);
  delete record;
}

int16_t OBJ_GETSIZE(POBJECT object, int16_t* width, int16_t* height) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  // Either pointer may be null when the caller wants only the other dimension.
  if (width) *width = record->view.naturalWidth;
  if (height) *height = record->view.naturalHeight;
  return 0;
}

// A spotmap is shown at its picture's size: zones are in its pixels.
int16_t OBJ_SETSIZE(POBJECT object, int16_t, int16_t) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  (void)record;
  // The requested size is ignored and the view stays as it is; a live object gives 1 and not the 0
  // of success.
  return 1;
}

int16_t OBJ_PAINT(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* erase, int16_t direct) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  return obj::PaintMetafileObject(record, dc, x, y, erase, direct != 0);
}

int16_t OBJ_GETPALETTE(POBJECT object, HPALETTE* palette) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  // Gives the picture's own palette, even while OBJ_SETPALETTE has another one in use.
  if (palette) *palette = record->view.ownPalette;
  return 0;
}

HPALETTE OBJ_SETPALETTE(POBJECT object, HPALETTE palette) {
  plat::EntryGuard guard;
  CSpotmapObject* record = LiveSpotmap(object);
  if (!record) {
    StaleObject();
    return nullptr;
  }
  // Null goes back to the picture's own palette. The return value is the palette now in use, not
  // the previous one.
  record->view.palette = palette ? palette : record->view.ownPalette;
  return record->view.palette;
}

int16_t OBJ_EVENTHANDLER(POBJECT object, HWND window, int16_t x, int16_t y, uint16_t message,
                         uint16_t wparam, intptr_t lparam) {
  plat::EntryGuard guard;
  CSpotmapObject* record = LiveSpotmap(object);
  if (!record) {
    // The error text is set, but its code is dropped: the caller gets 0, not an error number that
    // could pass for a result of HandleZoneMessage.
    StaleObject();
    return 0;
  }
  if (!IsWindow(window)) {
    obj::CheckFailed(__FILE__, __LINE__, "IsWindow(window)");
    return 0;
  }
  return obj::HandleZoneMessage(record->spotmap, record->client, obj::FrameworkInstance(), x, y,
                                message, wparam, lparam);
}

int16_t OBJ_EXECUTEVERB(POBJECT object, HWND window, int16_t x, int16_t y, uint16_t verb) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  OBJ_CHECK(IsWindow(window));
  // Verb 0 is the single verb that OBJ_ENUMVERBSA reports.
  OBJ_CHECK(verb == 0);
  return obj::RunSpotmapEditor(record, window, x, y);
}

int16_t OBJ_ENUMVERBSA(POBJECT object, OBJ_VERBPROC callback, uintptr_t user) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  (void)record;
  OBJ_CHECK(obj::IsValidCodePtr(reinterpret_cast<const void*>(callback)));
  char verb[obj::kUiStringSize];
  obj::LoadResString(obj::kUiVerbName, verb, sizeof verb);
  // Called once, for the one verb. The text lies in a local buffer, so a callback that wants to
  // keep it must copy it.
  callback(user, verb);
  return 0;
}

int16_t OBJ_COPYTOCLIPBOARD(POBJECT object) {
  plat::EntryGuard guard;
  LIVE_SPOTMAP(record, object);
  return obj::CopyMetafileObjectToClipboard(record);
}

// The unnamed string parameter is ignored: whether the file is a stored spotmap or a picture is
// decided from its first bytes in LoadSpotmapFile.
int16_t OBJ_LOADFROMFILEA(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id, const char*,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  obj::ProgressInfo info;
  obj::ProgressBegin(progress, user, &info);
  OBJ_CHECK(corpus && CRP_VALIDATE(static_cast<HCRPCORPUS>(corpus)) == 0);
  OBJ_CHECK(obj::IsValidString(file, 4096));
  const int16_t result = LoadSpotmapFile(static_cast<HCRPCORPUS>(corpus), name, id, file, &info);
  obj::ProgressEnd(&info);
  return result;
}

int16_t OBJ_STORETOFILEA(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                         const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  OBJ_CHECK(corpus && CRP_VALIDATE(static_cast<HCRPCORPUS>(corpus)) == 0);
  OBJ_CHECK(obj::IsValidReadPtr(id, sizeof *id));
  OBJ_CHECK(obj::IsValidString(file, 4096));
  const auto spotmap = static_cast<HCRPCORPUS>(corpus);
  // The native format stores the object as it is and hands the progress callback on. For other
  // formats StorePicture writes the bare picture to a file and the export filter converts that, so
  // the zones are not part of the result.
  if (IsNativeFormat(format)) {
    return obj::StoreObjectToFile(spotmap, id, nullptr, file, progress, user);
  }
  obj::ProgressInfo info;
  obj::ProgressBegin(progress, user, &info);
  PictureStore store{spotmap, id};
  const int16_t result = obj::StoreThroughExportFilter(StorePicture, &store, format, file);
  obj::ProgressEnd(&info);
  return result;
}

const char* OBJ_GETERRORA(void) { return obj::HandlerError(); }

uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::RegisterHandler(kRegistration));
}

uint16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::UnregisterHandler(kHandlerClass));
}

int16_t WEP(int16_t) { return 1; }

}  // extern "C"

namespace {

// clang-format off
const plat::ModuleExport kExports[] = {
  {"OBJ_START", 0, plat::ExportEntry(&OBJ_START)},
  {"OBJ_STOP", 0, plat::ExportEntry(&OBJ_STOP)},
  {"OBJ_LOAD", 0, plat::ExportEntry(&OBJ_LOAD)},
  {"OBJ_DESTROY", 0, plat::ExportEntry(&OBJ_DESTROY)},
  {"OBJ_GETSIZE", 0, plat::ExportEntry(&OBJ_GETSIZE)},
  {"OBJ_SETSIZE", 0, plat::ExportEntry(&OBJ_SETSIZE)},
  {"OBJ_PAINT", 0, plat::ExportEntry(&OBJ_PAINT)},
  {"OBJ_GETPALETTE", 0, plat::ExportEntry(&OBJ_GETPALETTE)},
  {"OBJ_SETPALETTE", 0, plat::ExportEntry(&OBJ_SETPALETTE)},
  {"OBJ_EVENTHANDLER", 0, plat::ExportEntry(&OBJ_EVENTHANDLER)},
  {"OBJ_EXECUTEVERB", 0, plat::ExportEntry(&OBJ_EXECUTEVERB)},
  {"OBJ_ENUMVERBSA", 0, plat::ExportEntry(&OBJ_ENUMVERBSA)},
  {"OBJ_COPYTOCLIPBOARD", 0, plat::ExportEntry(&OBJ_COPYTOCLIPBOARD)},
  {"OBJ_LOADFROMFILEA", 0, plat::ExportEntry(&OBJ_LOADFROMFILEA)},
  {"OBJ_STORETOFILEA", 0, plat::ExportEntry(&OBJ_STORETOFILEA)},
  {"OBJ_GETERRORA", 0, plat::ExportEntry(&OBJ_GETERRORA)},
  {"DLLREGISTERSERVER", 0, plat::ExportEntry(&DLLREGISTERSERVER)},
  {"DLLUNREGISTERSERVER", 0, plat::ExportEntry(&DLLUNREGISTERSERVER)},
  {"WEP", 0, plat::ExportEntry(&WEP)},
};
// clang-format on

}  // namespace

// Written directly on the declaration, extern "C" gives this const object external linkage; a
// const at namespace scope would otherwise be local to its file and could not be found by name.
// The count is computed from the array, so a new entry needs only its row in kExports.
extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
