#include "objhand/corpus/objcopy.h"

#include <algorithm>

#include "objhand/common/support.h"

namespace obj {

namespace {

ObjectWriteWatch g_watch = nullptr;

int16_t CorpusFailure(uint16_t code) {
  return SetCorpusErrorText(static_cast<int16_t>(code), CRP_GETERRORA());
}

uint16_t Append(HCRPOBJECT object, const void* buffer, uint32_t count) {
  if (g_watch) g_watch(count);
  return CRP_WRITEOBJECT(object, buffer, count);
}

// The percentage of done against the object's size; a size of 0 (or one
// that could not be learnt) counts as done only at the end.
int16_t Percent(uint32_t done, uint32_t size, uint32_t count) {
  if (size == 0) return done >= count ? 100 : 0;
  const int64_t percent = static_cast<int64_t>(done) * 100 / size;
  return static_cast<int16_t>(percent > 100 ? 100 : percent);
}

}  // namespace

ProgressInfo* ProgressBegin(OBJ_PROGRESSPROC callback, uintptr_t user, ProgressInfo* info) {
  info->callback = callback;
  info->user = user;
  info->steps = 1;
  info->step = 0;
  ProgressReport(0, info);
  return info;
}

int16_t ProgressReport(int16_t percent, ProgressInfo* info) {
  if (!info || !info->callback) return 1;
  const int16_t steps = info->steps > 0 ? info->steps : 1;
  const int32_t value = MulDivRound(100, info->step, steps) + percent / steps;
  return info->callback(info->user, static_cast<int16_t>(value));
}

int16_t ProgressEnd(ProgressInfo* info) { return ProgressReport(100, info); }

int16_t CopyFileToObject(win32::HANDLE file, HCRPOBJECT object, ProgressInfo* info) {
  uint8_t buffer[kCopyBlockSize];
  win32::DWORD high = 0;
  const uint32_t size = win32::GetFileSize(file, &high);
  // An object holds at most 4 GiB less one byte: a longer file is refused
  // before anything is appended.
  if (size != win32::INVALID_FILE_SIZE && high != 0) return SetErrorTextId(kUiReadFailed);
  uint32_t total = 0;
  win32::DWORD got = 0;
  bool read = win32::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0;
  while (read && got == sizeof buffer) {
    if (const uint16_t code = Append(object, buffer, got)) return CorpusFailure(code);
    total += got;
    // Worked in 64 bits, so that files of 2 GiB and more report 0 to 100 too.
    const int64_t percent =
        size == win32::INVALID_FILE_SIZE || size == 0 ? 0 : std::min<int64_t>(uint64_t{total} * 100 / size, 100);
    if (ProgressReport(static_cast<int16_t>(percent), info) == 0) {
      return SetErrorTextId(kUiStopped);
    }
    read = win32::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0;
  }
  // A read that fails is no end of the file: nothing more is appended.
  if (!read) return SetErrorTextId(kUiReadFailed);
  if (const uint16_t code = Append(object, buffer, got)) return CorpusFailure(code);
  return 0;
}

int16_t CopyObjectDataToFile(HCRPOBJECT object, win32::HANDLE file, ProgressInfo* info,
                             uint32_t count) {
  uint8_t buffer[kCopyBlockSize];
  uint32_t size = 0;
  if (CRP_GETOBJECTSIZE(object, &size) != 0) size = 0;
  if (count == 0) {
    uint32_t position = 0;
    if (const uint16_t code = CRP_SEEKOBJECT(object, 0, CRP_SEEK_CUR, &position)) {
      char text[kUiStringSize];
      LoadResString(kUiObjectReadFailed, text, sizeof text);
      return SetCorpusErrorText(static_cast<int16_t>(code), text);
    }
    count = position < size ? size - position : 0;
  }
  uint32_t done = 0;
  while (done < count) {
    const uint32_t chunk = count - done < kCopyBlockSize ? count - done : kCopyBlockSize;
    uint32_t got = 0;
    if (CRP_READOBJECT(object, buffer, chunk, &got) != 0 || got > chunk) {
      return SetErrorTextId(kUiObjectReadFailed);
    }
    win32::DWORD written = 0;
    if (got > 0 && !win32::WriteFile(file, buffer, got, &written, nullptr)) {
      return SetErrorTextId(kUiWriteFailed);
    }
    // An object that ends before count bytes is an incomplete file too.
    if (written < chunk) return SetErrorTextId(kUiWriteIncomplete);
    done += written;
    if (ProgressReport(Percent(done, size, count), info) == 0) return SetErrorTextId(kUiStopped);
  }
  return 0;
}

void WatchObjectWritesForTest(ObjectWriteWatch watch) { g_watch = watch; }

}  // namespace obj
