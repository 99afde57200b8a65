/*
 * Moves picture data between files, memory blocks and corpus objects, and turns one picture format
 * into another by running an import filter and then an export filter. Loading tries the handler's
 * native routine first and calls the conversion routine only when that fails; storing chooses
 * between the native writer and an export filter by the format name. Progress from the filters
 * reaches the caller through file-level globals, which a RunningConversion sets and clears, so
 * conversions must not overlap. Results of 0 mean success, and other values are passed up
 * unchanged.
 */
#include "objhand/images/convert.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "objhand/common/filterbridge.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objectfile.h"
#include "shared/coding.h"

namespace obj {

int16_t WriteBufferToObject(const uint8_t* buffer, uint32_t length, HCRPOBJECT object,
                            ProgressInfo* info) {
  uint32_t written = 0;
  // A length of 0 skips the loop, so nothing is written or reported and the percent division never
  // sees a zero divisor.
  while (written < length) {
    // The last block is whatever remains: 20000 bytes go out as 8192, 8192 and 3616, reported as
    // 40, 81 and 100 percent.
    const uint32_t chunk = length - written < kCopyBlockSize ? length - written : kCopyBlockSize;
    if (const uint16_t code = CRP_WRITEOBJECT(object, buffer + written, chunk)) {
      return CorpusFailure(code);
    }
    written += chunk;
    // The product is formed in 64 bits because written * 100 would overflow 32 bits from about 43
    // MB on.
    const auto percent = static_cast<int16_t>(uint64_t{written} * 100 / length);
    if (ProgressReport(percent, info) == 0) return SetErrorTextId(kUiStopped);
  }
  return 0;
}

int16_t ReadFileIntoBlock(const char* file, HGLOBAL* out) {
  *out = nullptr;
  OpenFile in(win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, win32::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return SetErrorTextId(kUiOpenFailed, {file});
  const uint32_t size = win32::GetFileSize(in.Get(), nullptr);
  // The upper limit keeps size + 2 within 32 bits, leaving room for the two bytes of the end mark.
  if (size == win32::INVALID_FILE_SIZE || size > UINT32_MAX - 2) {
    return SetErrorTextId(kUiReadShort, {file});
  }
  HGLOBAL block = GlobalAlloc(GHND, size_t{size} + 2);
  if (!block) return SetErrorTextId(kUiOutOfMemory);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return SetErrorTextId(kUiLockFailed);
  }
  uint32_t got = 0;
  // A read that succeeds but delivers fewer bytes than the file size counts as a failure too.
  const bool ok = win32::ReadFile(in.Get(), bytes, size, &got, nullptr) && got == size;
  bytes[size] = 0xFF;
  bytes[size + 1] = 0x00;
  GlobalUnlock(block);
  // The block is unlocked before it can be freed here, and *out stays null on every failure, so
  // the caller has nothing to release.
  if (!ok) {
    GlobalFree(block);
    return SetErrorTextId(kUiReadShort, {file});
  }
  *out = block;
  return 0;
}

namespace {

// The export's file image taken from a private temporary file: the export
// filters write files, and one of a private folder cannot be read or
// replaced by anyone else while it exists.
class PrivateTempFile {
 public:
  // The file goes first, since rmdir removes only an empty folder. Either name is empty if Make
  // did not get that far.
  ~PrivateTempFile() {
    if (!m_file.empty()) unlink(m_file.c_str());
    if (!m_folder.empty()) rmdir(m_folder.c_str());
  }
  bool Make() {
    const char* base = getenv("TMPDIR");
    std::string folder = std::string(base && *base == '/' ? base : "/tmp") + "/arbor-XXXXXX";
    if (!mkdtemp(folder.data())) return false;
    // Recorded before the file is created, so that the destructor removes the folder even when
    // mkstemps fails.
    m_folder = folder;
    std::string file = folder + "/~~XXXXXX.BMP";
    // The 4 is the length of the ".BMP" suffix, which mkstemps leaves in place while it replaces
    // the six X characters before it.
    const int fd = mkstemps(file.data(), 4);
    if (fd < 0) return false;
    close(fd);
    m_file = file;
    return true;
  }
  const char* Name() const { return m_file.c_str(); }

 private:
  std::string m_folder;
  std::string m_file;
};

}  // namespace

namespace {

// The running conversion, read by FilterProgressProc: one at a time.
ProgressInfo* g_conversion = nullptr;
// The last percent seen; -1 lies outside the clamped range 0 to 100, so the first value of a stage
// always counts as a change.
int16_t g_lastPercent = -1;
int g_stage = 0;  // 0 while the import filter runs, 1 while the export filter runs

}  // namespace

int16_t FilterProgressProc(int16_t, int16_t code, int16_t subcode, int16_t importPercent,
                           int16_t exportPercent, int16_t, int16_t, int16_t) {
  if (code == 3) return 1;
  int16_t percent = g_stage == 1 ? exportPercent : importPercent;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (code == 0 && subcode == 0 && percent != g_lastPercent && g_conversion) {
    ProgressReport(percent, g_conversion);
  }
  g_lastPercent = percent;
  return 0;
}

RunningConversion::RunningConversion(ProgressInfo* info) {
  g_conversion = info;
  g_lastPercent = -1;
  g_stage = 0;
}

RunningConversion::~RunningConversion() {
  // The ProgressInfo belongs to the caller and may be gone after this, so a late callback must
  // find null and report nothing.
  g_conversion = nullptr;
  g_stage = 0;
}

void RunningConversion::NextStage() {
  // Forgetting the import's last percent lets the export's first value through even if the two are
  // equal.
  g_lastPercent = -1;
  g_stage = 1;
}

int16_t ConvertPictureBlock(HDC dc, HGLOBAL block, const char* importFilter, const char* extension,
                            ProgressInfo* info, ConvertedImage* out) {
  *out = ConvertedImage{};
  RunningConversion running(info);
  FilterPictInfo picture;
  std::memset(&picture, 0, sizeof picture);
  if (const int16_t result =
          RunImportFilterMemory(dc, block, importFilter, &picture, nullptr, FilterProgressProc)) {
    return result;
  }
  // A filter that is no import filter gives no picture: the conversion
  // cannot go on from nothing.
  const HMETAFILE metafile = picture.hmf;
  if (!metafile) return SetErrorTextId(kUiImportFailed);
  ++info->step;
  running.NextStage();
  ProgressReport(0, info);
  if (picture.inch != 0) {
    // Converts the extent from the picture's units to twips, 1440 to the inch: 2000 units at 1000
    // per inch give 2880.
    out->width = static_cast<int16_t>(LongMulDiv(picture.right - picture.left, 1440, picture.inch));
    out->height =
        static_cast<int16_t>(LongMulDiv(picture.bottom - picture.top, 1440, picture.inch));
  }
  // Also catches an extent that comes out as 0 after the conversion; then both sides take the
  // default, not just the empty one.
  if (picture.inch == 0 || out->width == 0 || out->height == 0) {
    out->width = out->height = kDefaultPictureSize;
  }
  char exportFilter[kFilterPathSize];
  int16_t result = GetExportFilterPath(extension, exportFilter, sizeof exportFilter);
  const bool inMemory = std::strcmp(extension, "BMP") == 0;
  // Must live until the end of the function: its destructor deletes the exported file, which is
  // read back further down.
  PrivateTempFile temporary;
  if (result == 0 && !inMemory && !temporary.Make()) result = SetErrorTextId(kUiNoTempFile);
  if (result == 0) {
    result = RunExportFilter(dc, inMemory ? "" : temporary.Name(), exportFilter, &picture,
                             FilterProgressProc);
  }
  const auto answered = reinterpret_cast<HGLOBAL>(picture.hmf);
  // The filter hands back a memory result by overwriting picture.hmf, so an unchanged handle means
  // it produced no block.
  const bool gotBlock = answered && picture.hmf != metafile;
  if (result == 0 && inMemory) {
    if (gotBlock) {
      out->block = answered;
    } else {
      result = SetErrorTextId(kUiExportFailed);
    }
  } else if (gotBlock) {
    // Reached when the export failed or wrote to a file; a block returned then has no taker and is
    // released here.
    GlobalFree(answered);
  }
  if (result == 0 && !inMemory) result = ReadFileIntoBlock(temporary.Name(), &out->block);
  // From the import onwards the paths all run through here instead of returning early, so the
  // metafile is deleted whatever the outcome.
  DeleteMetaFile(metafile);
  if (result == 0 && out->block) {
    // The block holds the file's bytes and the end mark: only the bytes
    // are the image.
    if (!inMemory) {
      const size_t size = GlobalSize(out->block);
      // Takes off the two bytes ReadFileIntoBlock added: a 1000-byte file arrives as 1002 and is
      // cut back to 1000.
      HGLOBAL trimmed = size >= 2 ? GlobalReAlloc(out->block, size - 2, GMEM_MOVEABLE) : nullptr;
      if (trimmed) out->block = trimmed;
    }
  }
  return result;
}

int16_t CreateNumberedObject(HCRPCORPUS corpus, uint16_t id, size_t nameSize, uint16_t mode,
                             tagCRPID* newId, HCRPOBJECT* object, char* name) {
  char format[kUiStringSize];
  LoadResString(id, format, sizeof format);
  // Starting with the "exists" code gets the loop going; if every number is taken, the same code
  // remains and is returned as the failure.
  uint16_t code = CRP_ERR_EXISTS;
  for (uint32_t n = 1; n <= 65534 && code == CRP_ERR_EXISTS; ++n) {
    FormatText(name, nameSize, format, {n});
    code = CRP_CREATEOBJECTA(corpus, kObjectClass, name, mode, nullptr, newId, object);
  }
  return code ? CorpusFailure(code) : 0;
}

namespace {

// Carries the arguments of the native writer through the filter call's untyped context pointer. It
// only borrows the id, which must outlive the call.
struct NativeCopy {
  ObjectToFile native;
  HCRPCORPUS corpus;
  const tagCRPID* id;
};

// The native copy an export filter converts, written without progress.
int16_t StoreNativelyForFilter(void* context, const char* file) {
  auto* c = static_cast<NativeCopy*>(context);
  ProgressInfo none;
  return c->native(c->corpus, c->id, file, &none);
}

}  // namespace

int16_t StoreToFileNativelyOrConverted(ObjectToFile native, const char* own, HCRPCORPUS corpus,
                                       const tagCRPID* id, const char* format, const char* file,
                                       OBJ_PROGRESSPROC progress, uintptr_t user) {
  ProgressInfo info;
  ProgressBegin(progress, user, &info);
  int16_t result;
  if (format && *format && CompareTextNoCase(format, own, 4) != 0) {
    NativeCopy context{native, corpus, id};
    result = StoreThroughExportFilter(StoreNativelyForFilter, &context, format, file);
  } else {
    result = native(corpus, id, file, &info);
  }
  // Runs after success and failure alike, closing the run that ProgressBegin opened.
  ProgressEnd(&info);
  return result;
}

int16_t LoadFromFileNativelyOrConverted(FileToObject native, FileToObject convert,
                                        HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                                        const char* file, OBJ_PROGRESSPROC progress,
                                        uintptr_t user) {
  ProgressInfo info;
  ProgressBegin(progress, user, &info);
  int16_t result = native(corpus, name, id, file, &info);
  if (result != 0) {
    // The conversion starts its steps afresh; the native attempt's failure
    // text gives way to the conversion's outcome.
    info.steps = 1;
    info.step = 0;
    result = convert(corpus, name, id, file, &info);
  }
  ProgressEnd(&info);
  return result;
}

int32_t PixelsToTwips(int32_t pixels, int logPixels) {
  // For example, 96 pixels at 96 per inch make 1440 twips, and 48 make 720.
  return logPixels ? LongMulDiv(pixels, 1440, logPixels) : 0;
}

uint16_t WriteSizeProperty(HCRPCORPUS corpus, const tagCRPID* id, int32_t width, int32_t height) {
  uint8_t size[4];
  // Only the low 16 bits are stored, so values beyond that range do not survive.
  EncodeFixed16(size, static_cast<uint16_t>(width));
  EncodeFixed16(size + 2, static_cast<uint16_t>(height));
  return CRP_WRITEPROPERTYA(corpus, id, CRP_OWNER_OBJECT, kSizeProperty, size, 0, sizeof size);
}

}  // namespace obj
