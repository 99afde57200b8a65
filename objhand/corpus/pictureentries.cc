// The entries of a picture-holding handler (see pictureentries.h), compiled
// into each such handler library.
#include "objhand/corpus/pictureentries.h"

#include "objhand/common/support.h"
#include "objhand/corpus/objectfile.h"
#include "platform/task.h"

namespace obj {

// The metafile and its sizes go straight into view, read through the corpus and id that OBJ_LOAD
// put in the record, so both must still be valid whenever the picture is made again.
int16_t CPictureObject::LoadObjectMetafile(HDC dc) {
  // Counted before the outcome is known, so a failed attempt counts too.
  ++m_loads;
  return LoadStoredPictureMetafile(m_corpus, &m_id, dc, &view);
}

// The handle is looked up among the live objects before the cast. The cast reverses the one in
// OBJ_LOAD, which hands out the record's own address.
CPictureObject* LivePictureObject(POBJECT object) {
  return IsLiveObject(object) ? reinterpret_cast<CPictureObject*>(object) : nullptr;
}

}  // namespace obj

namespace {

// Runs when the dynamic loader brings the library in, thus ahead of OBJ_START; Unload is its
// counterpart.
__attribute__((constructor)) void Load() { obj::HandlerLibraryLoad(); }
__attribute__((destructor)) void Unload() { obj::HandlerLibraryUnload(); }

// Sets the error text and passes on its code, so that LIVE_OBJECT can return it as the entry's own
// result.
int16_t StaleObject() { return obj::SetErrorTextId(obj::kUiBadArgument, {"object"}); }

}  // namespace

// The entry for one live object, or the entry's failure for a stale one.
#define LIVE_OBJECT(record, handle)                             \
  obj::CPictureObject* record = obj::LivePictureObject(handle); \
  if (!record) return StaleObject()

extern "C" {

int16_t OBJ_START(uint16_t version) {
  plat::EntryGuard guard;
  return obj::HandlerStart(version);
}

void OBJ_STOP(void) {
  plat::EntryGuard guard;
  obj::HandlerStop();
}

int16_t OBJ_LOAD(CLIENT* client, OBJ_HCORPUS corpus, const tagCRPID* id, HDC dc, POBJECT* out) {
  plat::EntryGuard guard;
  if (out) *out = nullptr;
  if (!corpus || !id || !out) return obj::SetErrorTextId(obj::kUiBadArgument, {"OBJ_LOAD"});
  auto* record = new obj::CPictureObject(static_cast<HCRPCORPUS>(corpus), *id, client);
  if (!record) return obj::SetErrorTextId(obj::kUiOutOfMemory);
  obj::MetafileView& view = record->view;
  // The answer is not tested here: a zero width or height afterwards decides whether the picture
  // has to be made.
  obj::ReadStoredSize(static_cast<HCRPCORPUS>(corpus), id, &view.naturalWidth, &view.naturalHeight);
  // Without a stored size the picture is made now to learn its own; a
  // failure shows again when it is painted.
  if (view.naturalWidth == 0 || view.naturalHeight == 0) record->LoadObjectMetafile(dc);
  // Display and cache sizes start out as the natural size, so they must be set after the step that
  // may still learn it. If that step failed they can be 0.
  view.displayWidth = view.cacheWidth = view.naturalWidth;
  view.displayHeight = view.cacheHeight = view.naturalHeight;
  // From here on LivePictureObject accepts the handle; without this every other entry would treat
  // it as stale.
  obj::AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

// A stale handle is ignored without an error text. The record leaves the live list before it is
// deleted, so the list does not keep an address that is already freed.
void OBJ_DESTROY(POBJECT object) {
  plat::EntryGuard guard;
  obj::CPictureObject* record = obj::LivePictureObject(object);
  if (!record) return;
  obj::RemoveLiveObject(record);
  delete record;
}

// Answers the natural size, not the one set through OBJ_SETSIZE. Either pointer may be null.
int16_t OBJ_GETSIZE(POBJECT object, int16_t* width, int16_t* height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  const obj::MetafileView& view = record->view;
  // One missing side discards both: a stored 500 by 0 is answered as 360 by 360.
  const bool none = view.naturalWidth == 0 || view.naturalHeight == 0;
  if (width) *width = none ? obj::kDefaultPictureSize : view.naturalWidth;
  if (height) *height = none ? obj::kDefaultPictureSize : view.naturalHeight;
  return 0;
}

// Only the display size changes; the natural and cache sizes keep their values and nothing is
// painted here.
int16_t OBJ_SETSIZE(POBJECT object, int16_t width, int16_t height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  record->view.displayWidth = width;
  record->view.displayHeight = height;
  return 0;
}

int16_t OBJ_PAINT(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* erase, int16_t direct) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  return obj::PaintMetafileObject(record, dc, x, y, erase, direct != 0);
}

// Gives the picture's own palette even when OBJ_SETPALETTE has chosen another. The view keeps the
// same handle.
int16_t OBJ_GETPALETTE(POBJECT object, HPALETTE* palette) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  if (palette) *palette = record->view.ownPalette;
  return 0;
}

// Null goes back to the picture's own palette. The result is the palette now in use, so it is also
// null when none was given and the picture has none.
HPALETTE OBJ_SETPALETTE(POBJECT object, HPALETTE palette) {
  plat::EntryGuard guard;
  obj::CPictureObject* record = obj::LivePictureObject(object);
  if (!record) {
    // Called for its error text alone, since this entry returns a palette and no code.
    StaleObject();
    return nullptr;
  }
  record->view.palette = palette ? palette : record->view.ownPalette;
  return record->view.palette;
}

int16_t OBJ_COPYTOCLIPBOARD(POBJECT object) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  return obj::CopyMetafileObjectToClipboard(record);
}

int16_t OBJ_LOADFROMFILEA(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id, const char*,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  // The class name comes from the library's own registration; the unnamed text parameter is not
  // used.
  return obj::LoadObjectFromFile(static_cast<HCRPCORPUS>(corpus), name, id, file,
                                 kPictureHandlerRegistration.className, progress, user);
}

int16_t OBJ_STORETOFILEA(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                         const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  return obj::StoreObjectToFile(static_cast<HCRPCORPUS>(corpus), id, format, file, progress, user);
}

const char* OBJ_GETERRORA(void) { return obj::HandlerError(); }

uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::RegisterHandler(kPictureHandlerRegistration));
}

uint16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::UnregisterHandler(kPictureHandlerRegistration.className));
}

int16_t WEP(int16_t) { return 1; }

}  // extern "C"
