/*
 * Moves pictures between files and corpus objects and turns a stored object into a metafile.
 * Loading copies a file into a new object and records its handler and file name as properties;
 * storing copies the object back, directly or through an export filter. For a metafile, the object
 * is read into a memory block, its format is identified, and the import filter for that format
 * converts the block into the caller's MetafileView. The int16_t routines return 0 for success,
 * and unfinished objects and files are removed on failure.
 */
#include "objhand/corpus/objectfile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "objhand/common/filterbridge.h"
#include "objhand/common/support.h"
#include "shared/coding.h"

namespace obj {

// Fetches the library's error text at the moment of the call, so it is called before any cleanup
// that goes back to the library. A code above 32767 comes back negative, which is why callers test
// for non-zero and not for a positive result.
int16_t CorpusFailure(uint16_t code) {
  return SetCorpusErrorText(static_cast<int16_t>(code), CRP_GETERRORA());
}

// The terminator is stored as part of the value, hence the + 1. value must not be null.
uint16_t WriteTextProperty(HCRPCORPUS corpus, const tagCRPID* id, const char* name,
                           const char* value) {
  return CRP_WRITEPROPERTYA(corpus, id, CRP_OWNER_OBJECT, name, value, 0,
                            static_cast<uint32_t>(std::strlen(value) + 1));
}

namespace {

// A size in twips into 16-bit width and height: a picture larger than they
// hold (2185 pixels at 96 per inch are already more) is made as large as
// they allow with its own shape, rather than cut to a wrong or negative
// size; a side that was not 0 stays at least 1.
void FitSize(int32_t width, int32_t height, int16_t* outWidth, int16_t* outHeight) {
  // 40000 by 20000 has 40000 as its largest side and becomes 32767 by 16384 (16383.5 rounded).
  // Both sides are scaled by the same original maximum, which keeps the shape.
  const int32_t largest = std::max(std::abs(width), std::abs(height));
  if (largest > INT16_MAX) {
    const auto fit = [largest](int32_t side) {
      const int32_t fitted = MulDivRound(side, INT16_MAX, largest);
      // For 100000 by 1 the short side scales to 0.33 and rounds to 0; it is put back to 1, or to
      // -1 for a negative side.
      return fitted == 0 && side != 0 ? (side < 0 ? -1 : 1) : fitted;
    };
    width = fit(width);
    height = fit(height);
  }
  *outWidth = static_cast<int16_t>(width);
  *outHeight = static_cast<int16_t>(height);
}

int16_t CopyFileIntoNewObject(HCRPCORPUS corpus, const char* name, const tagCRPID* requested,
                              const char* file, const char* handlerClass, ProgressInfo* info) {
  // The file is opened before the object is created, so a missing file leaves no empty object
  // behind.
  OpenFile in(win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, win32::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return SetErrorTextId(kUiOpenFailed, {file});
  // Without a name the object is called after the file's path, and the same name is used to
  // destroy it on failure.
  const char* objectName = name && *name ? name : file;
  tagCRPID id{};
  OpenObject object;
  if (const uint16_t code = CRP_CREATEOBJECTA(corpus, kObjectClass, objectName, CRP_OBJECT_APPEND,
                                              requested, &id, object.Out())) {
    return CorpusFailure(code);
  }
  int16_t result = CopyFileToObject(in.Get(), object.Get(), info);
  if (result == 0) {
    if (const uint16_t code = WriteTextProperty(corpus, &id, kHandlerProperty, handlerClass)) {
      result = CorpusFailure(code);
    } else if (const uint16_t code2 = WriteTextProperty(corpus, &id, kFileNameProperty, file)) {
      result = CorpusFailure(code2);
    }
  }
  if (result == 0) {
    // Closing can fail too, so it is checked here, while the failure can still be reported and the
    // object removed.
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0) {
    object.Close();
    CRP_DESTROYOBJECTA(corpus, kObjectClass, objectName);
  }
  return result;
}

int16_t CopyObjectIntoFile(HCRPCORPUS corpus, const tagCRPID* id, const char* file,
                           ProgressInfo* info) {
  OpenObject object;
  // The object is opened first: CREATE_ALWAYS empties an existing file, which must not happen when
  // there is nothing to copy.
  if (const uint16_t code = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ, object.Out())) {
    return CorpusFailure(code);
  }
  int16_t result;
  {
    // The inner scope ends the file handle's life before the file may be deleted below.
    OpenFile out(win32::CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                                   win32::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return SetErrorTextId(kUiCreateFailed, {file});
    result = CopyObjectDataToFile(object.Get(), out.Get(), info, 0);
  }
  // A partial file is deleted. If the file existed before, its old contents were already lost when
  // it was created anew.
  if (result != 0) unlink(file);
  return result;
}

struct NativeStoreContext {
  HCRPCORPUS corpus;
  const tagCRPID* id;
};

// The callback through which the export filter path gets the object's native bytes as a file. Its
// progress record has no callback, so this copy reports nothing and can't be stopped by the user.
int16_t StoreNatively(void* context, const char* file) {
  auto* c = static_cast<NativeStoreContext*>(context);
  ProgressInfo none;
  return CopyObjectIntoFile(c->corpus, c->id, file, &none);
}

}  // namespace

int16_t LoadObjectFromFile(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                           const char* file, const char* handlerClass, OBJ_PROGRESSPROC progress,
                           uintptr_t user) {
  ProgressInfo info;
  ProgressBegin(progress, user, &info);
  const int16_t result = file ? CopyFileIntoNewObject(corpus, name, id, file, handlerClass, &info)
                              : SetErrorTextId(kUiOpenFailed, {""});
  // 100 is reported after a failure as well, so the host's display always finishes. The callback's
  // answer is ignored here: a stop can no longer undo a finished copy.
  ProgressEnd(&info);
  return result;
}

int16_t StoreObjectToFile(HCRPCORPUS corpus, const tagCRPID* id, const char* format,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  ProgressInfo info;
  ProgressBegin(progress, user, &info);
  int16_t result;
  if (!file) {
    result = SetErrorTextId(kUiCreateFailed, {""});
  } else if (format) {
    // Lives in this stack frame, so the pointer is good only until StoreThroughExportFilter
    // returns. On this path the host sees just 0 and 100.
    NativeStoreContext context{corpus, id};
    result = StoreThroughExportFilter(StoreNatively, &context, format, file);
  } else {
    result = CopyObjectIntoFile(corpus, id, file, &info);
  }
  ProgressEnd(&info);
  return result;
}

// The property must be exactly four bytes, a 16-bit width followed by a 16-bit height. On false,
// width and height are left as they were.
bool ReadStoredSize(HCRPCORPUS corpus, const tagCRPID* id, int16_t* width, int16_t* height) {
  uint8_t size[4] = {};
  uint32_t length = 0;
  if (CRP_READPROPERTYA(corpus, id, CRP_OWNER_OBJECT, kSizeProperty, size, 0, sizeof size,
                        &length) != 0 ||
      length != sizeof size) {
    return false;
  }
  *width = static_cast<int16_t>(DecodeFixed16(size));
  *height = static_cast<int16_t>(DecodeFixed16(size + 2));
  return true;
}

// On success the caller owns the block and frees it with GlobalFree; on failure out stays null.
int16_t ReadObjectIntoBlock(HCRPCORPUS corpus, const tagCRPID* id, HGLOBAL* out) {
  *out = nullptr;
  OpenObject object;
  if (const uint16_t code = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ, object.Out())) {
    return CorpusFailure(code);
  }
  uint32_t size = 0;
  if (const uint16_t code = CRP_GETOBJECTSIZE(object.Get(), &size)) return CorpusFailure(code);
  // The two bytes of the end mark are added to the size, and the sum has to stay within 32 bits.
  if (size > UINT32_MAX - 2) return SetErrorTextId(kUiOutOfMemory);
  // Zeroed, so that an object that reads back shorter than its size leaves
  // no stale bytes behind its end mark for identification to look at.
  HGLOBAL block = GlobalAlloc(GHND, size_t{size} + 2);
  if (!block) return SetErrorTextId(kUiOutOfMemory);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return SetErrorTextId(kUiLockFailed);
  }
  uint32_t got = 0;
  if (const uint16_t code = CRP_READOBJECT(object.Get(), bytes, size, &got)) {
    GlobalUnlock(block);
    GlobalFree(block);
    return CorpusFailure(code);
  }
  // A shorter object than it said: the end mark follows what was read.
  if (got > size) got = size;
  // With 100 bytes read into a block of 102, the mark fills bytes 100 and 101. The limit on got
  // above keeps both inside the block.
  bytes[got] = 0xFF;
  bytes[got + 1] = 0x00;
  GlobalUnlock(block);
  *out = block;
  return 0;
}

// On success the view takes over the new metafile and palette, and its old ones are deleted. If
// the filter fails, the view is not touched.
int16_t ImportPictureFromMemory(HGLOBAL block, HDC dc, const char* filter, MetafileView* view) {
  FilterPictInfo picture;
  std::memset(&picture, 0, sizeof picture);
  HPALETTE palette = nullptr;
  if (RunImportFilterMemory(dc, block, filter, &picture, &palette) != 0) return 1;
  if (view->metafile) DeleteMetaFile(view->metafile);
  view->metafile = picture.hmf;
  // A natural size the view already has is kept; it is worked out only when a side is still 0.
  if (view->naturalWidth == 0 || view->naturalHeight == 0) {
    if (picture.inch != 0 && picture.hmf) {
      // The bounds are in units of which inch make one inch: 960 units at 96 per inch become 960 *
      // 1440 / 96 = 14400 twips.
      FitSize(MulDivRound(picture.right - picture.left, 1440, picture.inch),
              MulDivRound(picture.bottom - picture.top, 1440, picture.inch), &view->naturalWidth,
              &view->naturalHeight);
    } else {
      view->naturalWidth = view->naturalHeight = kDefaultPictureSize;
    }
  }
  // The view moves to the new palette only if it was using its own; one set from elsewhere stays.
  // This must come before the deletion below, or palette would still name a deleted object.
  if (view->palette == view->ownPalette) view->palette = palette;
  if (view->ownPalette) DeleteObject(view->ownPalette);
  view->ownPalette = palette;
  return 0;
}

int16_t LoadStoredPictureMetafile(HCRPCORPUS corpus, const tagCRPID* id, HDC dc,
                                  MetafileView* view) {
  HGLOBAL block = nullptr;
  // Returns before any block exists to free, and leaves the view as it was.
  if (const int16_t result = ReadObjectIntoBlock(corpus, id, &block)) return result;
  char extension[4] = {};
  int16_t result = 0;
  char filter[kFilterPathSize] = {};
  if (!IdentifyGraphicsMemory(block, extension)) {
    result = SetErrorTextId(kUiNotIdentified);
  } else if (GetImportFilterPath(extension, filter, sizeof filter) != 0) {
    result = SetErrorTextId(kUiNoImportFilter, {extension});
  } else {
    result = ImportPictureFromMemory(block, dc, filter, view);
  }
  // The block belongs to this function on each path that reaches here, whether or not the import
  // worked.
  GlobalFree(block);
  // Also runs after a failed identification or import, so the view still has a size that isn't
  // zero.
  if (view->naturalWidth == 0 || view->naturalHeight == 0) {
    view->naturalWidth = view->naturalHeight = kDefaultPictureSize;
  }
  return result;
}

}  // namespace obj
