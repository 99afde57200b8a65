// What the bitmap and metafile handlers share: appending a memory buffer
// to an open object with progress, a picture file read into a memory
// block, the conversion of such a block through a graphics import filter
// and the export filter of the handler's own format, objects named from a
// numbered UI string (objects made from the clipboard), and the messages
// particular to the two handlers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/corpus/objcopy.h"

namespace obj {

// UI strings of the bitmap and metafile handlers.
enum : uint16_t {
  kUiReadShort = 2,
  kUiNotBmp = 25,
  kUiLinkedStore = 29,
  kUiNoBitmapOffered = 30,
  kUiBitmapClipboardName = 31,
  kUiDibRefused = 32,
  kUiDamagedMetafile = 33,
  kUiNoPlaceableKey = 34,
  kUiLinkedPathUnreadable = 35,
  kUiBadMetaHeader = 36,
  kUiLinkedMetafileUnreadable = 37,
  kUiMetafileRefused = 38,
  kUiConversionFailed = 39,
  kUiNoPlaceableKeyAtLoad = 40,
  kUiNoEmbedding = 41,
  kUiNoMetafileOffered = 42,
  kUiClipboardDataLocked = 43,
  kUiMetafileClipboardName = 44,
  kUiBadMappingMode = 46,
  kUiMetafileBitsFailed = 47,
  kUiDamagedBitmap = 61,
  kUiNotBitmapResult = 62,
};

// The path field of a linked object: 260 bytes, zero-terminated within.
inline constexpr uint32_t kLinkedPathSize = 260;

// Appends length bytes to the object in blocks of 8192, reporting the
// share written after each; an answer of 0 stops with UI string 21. 0, 1
// or the corpus library's code with its text.
int16_t WriteBufferToObject(const uint8_t* buffer, uint32_t length, HCRPOBJECT object,
                            ProgressInfo* info);

// The whole file in a new movable block of its size + 2 with FF 00 behind
// its bytes: 0, or 1 with UI string 1, 2 or 12512.
int16_t ReadFileIntoBlock(const char* file, HGLOBAL* block);

// The file image a graphics conversion made, and the picture's size in
// twips as the import filter told it (360 x 360 without units per inch).
struct ConvertedImage {
  HGLOBAL block = nullptr;  // the caller's; GlobalSize is its length
  int16_t width = 0;
  int16_t height = 0;
};

// Imports the picture file held in block through importFilter and exports
// it through the export filter registered for extension ("BMP" into
// memory, "WMF" through a private temporary file). The block is the
// caller's still. Progress: a step after the import. 0, or 1 with a text.
int16_t ConvertPictureBlock(HDC dc, HGLOBAL block, const char* importFilter, const char* extension,
                            ProgressInfo* info, ConvertedImage* out);

// Creates an object of class "Arbor Objects" named by UI string id
// formatted with n = 1, 2, ... up to 65534 (into a name of nameSize bytes
// with its zero), stopping at the first name that is free. The search ends
// at the first answer other than "exists" (4). 0 with the object, its id
// and name, or the corpus failure.
int16_t CreateNumberedObject(HCRPCORPUS corpus, uint16_t id, size_t nameSize, uint16_t mode,
                             tagCRPID* newId, HCRPOBJECT* object, char* name);

// One way of making an object from a file: 0, or a failure with its text,
// leaving no object.
using FileToObject = int16_t (*)(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                                 const char* file, ProgressInfo* info);
// OBJ_LOADFROMFILEA of the bitmap and metafile handlers: the file stored
// as it is (native), or when that fails converted through the filters
// under the same name, whose outcome is then the result. One progress run
// from 0 to 100 covers both.
int16_t LoadFromFileNativelyOrConverted(FileToObject native, FileToObject convert,
                                        HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                                        const char* file, OBJ_PROGRESSPROC progress,
                                        uintptr_t user);

// The progress procedure handed to the graphics filters of a conversion:
// the import filter's percent while it runs, the export filter's after
// `RunningConversion::NextStage`, each reported within the conversion's
// current step when it changed (code and subcode 0). It answers 1 to code
// 3 and 0 to every other code.
int16_t FilterProgressProc(int16_t unused1, int16_t code, int16_t subcode, int16_t importPercent,
                           int16_t exportPercent, int16_t unused2, int16_t unused3, int16_t unused4);
// The conversion FilterProgressProc reports into, one at a time: set for
// the object's life, at the import stage first.
class RunningConversion {
 public:
  explicit RunningConversion(ProgressInfo* info);
  ~RunningConversion();
  RunningConversion(const RunningConversion&) = delete;
  RunningConversion& operator=(const RunningConversion&) = delete;
  // From the import filter to the export filter.
  void NextStage();
};

// One way of writing an object to a file in the handler's own format: 0,
// or a failure with its text, leaving no file.
using ObjectToFile = int16_t (*)(HCRPCORPUS corpus, const tagCRPID* id, const char* file,
                                 ProgressInfo* info);
// OBJ_STORETOFILEA of the bitmap and metafile handlers: the object written
// natively when no format is named or the format is `own` (any case), else
// through the export filter of `format` over a native copy, with one
// progress run.
int16_t StoreToFileNativelyOrConverted(ObjectToFile native, const char* own, HCRPCORPUS corpus,
                                       const tagCRPID* id, const char* format, const char* file,
                                       OBJ_PROGRESSPROC progress, uintptr_t user);

// Pixels at LOGPIXELS into twips (0 when logPixels is 0).
int32_t PixelsToTwips(int32_t pixels, int logPixels);

// Writes the "SZE" property: width then height, 16 bits each.
uint16_t WriteSizeProperty(HCRPCORPUS corpus, const tagCRPID* id, int32_t width, int32_t height);

}  // namespace obj
