// Copying between files and corpus objects in blocks of 8192 bytes, with
// the progress record through which a handler reports a percentage to the
// host's progress callback and learns that the user wants to stop.
//
// Files are those of the Win32-style file layer; objects are those of the
// corpus client library, opened by the caller (for reading with
// CRP_OPENOBJECT, for writing with CRP_CREATEOBJECTA). Neither routine
// closes the file or the object; what was copied before a failure stays.
#pragma once

#include <cstdint>

#include "crpmgr.h"
#include "fltapi/win32/win32file.h"
#include "objhand.h"

namespace obj {

inline constexpr uint32_t kCopyBlockSize = 8192;

// The progress of one conversion, which may be divided into steps.
struct ProgressInfo {
  OBJ_PROGRESSPROC callback = nullptr;  // may be null
  uintptr_t user = 0;
  int16_t steps = 1;
  int16_t step = 0;  // the current step, from 0
};

// Stores callback and user value, one step, and reports 0.
ProgressInfo* ProgressBegin(OBJ_PROGRESSPROC callback, uintptr_t user, ProgressInfo* info);
// Reports percent of the current step as a percentage of the whole: the
// callback's answer (0: stop), or 1 without a callback.
int16_t ProgressReport(int16_t percent, ProgressInfo* info);
// Reports 100 within the current step.
int16_t ProgressEnd(ProgressInfo* info);

// Appends the file from its current position to the object: every full
// block followed by a progress report (an answer of 0 stops with UI string
// 21), then the last, shorter block (of 0 bytes for a file of a whole
// number of blocks). 0, 1 with a UI text (21 stopped, 60 the file cannot
// be read), or the corpus library's code with its text.
int16_t CopyFileToObject(win32::HANDLE file, HCRPOBJECT object, ProgressInfo* info);
// Writes count bytes of the object from its current position into the
// file (count 0: to the object's end), reporting the bytes done against
// the whole object's size after every block. 0, or 1 with UI string 21
// (stopped), 22 (object read or position failed), 23 (file write failed)
// or 24 (the object ended early, or the file took fewer bytes).
int16_t CopyObjectDataToFile(HCRPOBJECT object, win32::HANDLE file, ProgressInfo* info,
                             uint32_t count);

// Tests: called with the byte count of every append to an object.
using ObjectWriteWatch = void (*)(uint32_t count);
void WatchObjectWritesForTest(ObjectWriteWatch watch);

}  // namespace obj
