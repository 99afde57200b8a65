// The metafile handler ABWMF4: Windows metafiles kept as objects of class
// "Arbor Objects" whose "HND" is "Metafile". A version-4 corpus stores the
// placeable header and the metafile; an older one a kind word before them
// (0: the 260-byte path of a linked metafile file instead;
// doc/image-objects.md). The metafile is played through the framework's
// metafile display.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "objhand.h"
#include "objhand/common/display.h"
#include "objhand/common/filterbridge.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objcopy.h"
#include "objhand/corpus/objectfile.h"
#include "objhand/images/convert.h"
#include "objhand/images/entries.h"
#include "objhand/images/placeable.h"
#include "platform/export_table.h"
#include "platform/linkedfile.h"
#include "platform/task.h"
#include "shared/coding.h"

namespace obj {
namespace {

constexpr HandlerRegistration kRegistration = {"Metafile", "WMF", "WMF",
                                               "Microsoft Windows Metafile"};
constexpr char kHandlerClass[] = "Metafile";
constexpr size_t kClipboardNameSize = 21;

// Corpora below version 4 put a two-byte kind word in front of the object's data. Code that reads
// an object from its start has to ask this first, or it takes the kind word for the beginning of
// the placeable header.
bool IsOlderCorpus(HCRPCORPUS corpus) { return CRP_GETCORPUSVERSION(corpus) < CRP_VERSION_4; }

// Reads the kind word and leaves the object positioned just after it, where the placeable header
// or the linked path begins. A corpus error comes back as its raw code, and a short read gives 2,
// the result ReadExactly uses for one. The kind is written only on success, so callers set a
// default of their own.
int16_t ReadKind(HCRPOBJECT object, uint16_t* kind) {
  uint8_t word[2];
  uint32_t got = 0;
  if (const uint16_t code = CRP_READOBJECT(object, word, 2, &got))
    return static_cast<int16_t>(code);
  if (got != 2) return 2;
  *kind = DecodeFixed16(word);
  return 0;
}

// Reads exactly count bytes of the object: 0, the corpus failure, or UI
// string 33 with result 2 for a short read.
int16_t ReadExactly(HCRPOBJECT object, void* buffer, uint32_t count) {
  uint32_t got = 0;
  if (const uint16_t code = CRP_READOBJECT(object, buffer, count, &got)) return CorpusFailure(code);
  if (got != count) {
    SetErrorTextId(kUiDamagedMetafile);
    return 2;
  }
  return 0;
}

// The buffer at path must hold kLinkedPathSize + 1 bytes. It is zeroed in full first and at most
// kLinkedPathSize bytes are read into it, so the path is terminated even when it fills the field.
// A shorter read is accepted as long as at least one byte arrives.
bool ReadLinkedPath(HCRPOBJECT object, char* path) {
  uint32_t got = 0;
  std::memset(path, 0, kLinkedPathSize + 1);
  return CRP_READOBJECT(object, path, kLinkedPathSize, &got) == 0 && got > 0;
}

// One metafile object as the caller's handle sees it: the corpus and id needed to reopen the
// stored data, plus the inherited view with sizes, palette and metafile. Loading records only
// identity and size; the metafile itself is made in LoadObjectMetafile, or handed over ready-made
// by OBJ_CREATEFROMCLIPBOARD.
class MetafileObject final : public CMetafileObject {
 public:
  // The id is copied, because the object is reopened by it in later calls, when the caller's
  // tagCRPID may be gone.
  MetafileObject(HCRPCORPUS corpus, const tagCRPID& id) : corpus(corpus), id(id) {}
  int16_t LoadObjectMetafile(HDC) override;

  HCRPCORPUS corpus;
  tagCRPID id;
};

// Turns a handle into a record only after the live list has confirmed it, so a destroyed or
// foreign handle yields null and is not dereferenced. Entry points must go through here before
// they touch the record.
MetafileObject* Live(POBJECT object) {
  return IsLiveObject(object) ? reinterpret_cast<MetafileObject*>(object) : nullptr;
}

int16_t StaleObject() { return SetErrorTextId(kUiBadArgument, {"object"}); }

// A metafile from its bytes, checked against its METAHEADER's size.
int16_t MakeMetafile(const std::vector<uint8_t>& bytes, HMETAFILE* out) {
  const uint32_t size = MetaHeaderBytes(bytes.data(), bytes.size());
  // The METAHEADER may declare fewer bytes than there are, and then just the declared part is
  // used: with 1000 bytes present and 960 declared, 960 go to SetMetaFileBitsEx and the trailing
  // 40 are ignored. A declared size larger than the data is refused, since the call would read
  // past the vector.
  if (size == 0 || size > bytes.size()) return SetErrorTextId(kUiDamagedMetafile);
  *out = SetMetaFileBitsEx(size, bytes.data());
  return *out ? 0 : SetErrorTextId(kUiMetafileRefused);
}

// ReadObjectMetafile: the metafile of the stored object (or of its linked
// file), made once and kept.
int16_t MetafileObject::LoadObjectMetafile(HDC) {
  OpenObject object;
  if (const uint16_t code = CRP_OPENOBJECT(corpus, &id, CRP_OBJECT_READ4, object.Out())) {
    return CorpusFailure(code);
  }
  const bool older = IsOlderCorpus(corpus);
  // A version-4 object has no kind word, so the default of 1 sends it down the same path as an
  // older object that stores its metafile.
  uint16_t kind = 1;
  if (older) {
    if (const int16_t result = ReadKind(object.Get(), &kind)) return result;
  }
  std::vector<uint8_t> bytes;
  if (kind != 0) {
    uint8_t header[kPlaceableSize];
    if (const int16_t result = ReadExactly(object.Get(), header, sizeof header)) return result;
    if (!HasPlaceableKey(header, sizeof header)) return SetErrorTextId(kUiNoPlaceableKey);
    uint32_t size = 0;
    if (const uint16_t code = CRP_GETOBJECTSIZE(object.Get(), &size)) return CorpusFailure(code);
    // The bytes in front of the metafile: the placeable header, and the kind word in an older
    // corpus. With the 22-byte placeable header an older object of 1000 bytes has 24 before it and
    // 976 of metafile. The check that follows comes before the subtraction, so size - before
    // cannot wrap around.
    const uint32_t before = kPlaceableSize + (older ? 2 : 0);
    if (size < before + kMetaHeaderSize) return SetErrorTextId(kUiDamagedMetafile);
    bytes.resize(size - before);
    if (const int16_t result = ReadExactly(object.Get(), bytes.data(), size - before)) {
      return result;
    }
  } else {
    char path[kLinkedPathSize + 1];
    if (!ReadLinkedPath(object.Get(), path)) return SetErrorTextId(kUiLinkedPathUnreadable);
    plat::LinkedFile file;
    // A linked file is opened and read each time this method runs, so the result follows the
    // file's present contents and fails once the file is gone.
    if (!file.Open(path, kLinkedPathSize)) return SetErrorTextId(kUiOpenFailed, {path});
    uint8_t header[kPlaceableSize] = {};
    if (file.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
      return SetErrorTextId(kUiReadShort, {path});
    }
    // A linked file may be a bare metafile. Without the placeable key start stays 0 and the bytes
    // just peeked at are read again as part of the metafile; with it they are skipped.
    const uint64_t start = HasPlaceableKey(header, sizeof header) ? kPlaceableSize : 0;
    // The minimum is tested first, so the subtraction on the right cannot wrap. The upper limit
    // keeps the length within the 32 bits that SetMetaFileBitsEx takes.
    if (file.Size() < start + kMetaHeaderSize || file.Size() - start > UINT32_MAX) {
      return SetErrorTextId(kUiReadShort, {path});
    }
    bytes.resize(file.Size() - start);
    if (file.ReadAt(start, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) {
      return SetErrorTextId(kUiLinkedMetafileUnreadable);
    }
    // MakeMetafile would refuse this too; testing here gives an error text that names the linked
    // file.
    if (MetaHeaderBytes(bytes.data(), bytes.size()) == 0) {
      return SetErrorTextId(kUiBadMetaHeader, {path});
    }
  }
  HMETAFILE metafile = nullptr;
  if (const int16_t result = MakeMetafile(bytes, &metafile)) return result;
  // The old metafile is released only once its replacement exists, so a failed load leaves the
  // view as it was.
  if (view.metafile) DeleteMetaFile(view.metafile);
  view.metafile = metafile;
  return 0;
}

// Gives a new record one size for all three pairs. Later OBJ_SETSIZE moves the display pair alone,
// so the natural size still tells what the object started with.
void SetSize(MetafileObject* record, int16_t width, int16_t height) {
  MetafileView& view = record->view;
  view.displayWidth = view.naturalWidth = view.cacheWidth = width;
  view.displayHeight = view.naturalHeight = view.cacheHeight = height;
}

// The placeable header of a stored object, for its size at load.
int16_t ReadStoredHeader(MetafileObject* record, PlaceableHeader* header) {
  OpenObject object;
  if (const uint16_t code =
          CRP_OPENOBJECT(record->corpus, &record->id, CRP_OBJECT_READ4, object.Out())) {
    return CorpusFailure(code);
  }
  uint16_t kind = 1;
  if (IsOlderCorpus(record->corpus)) {
    if (const int16_t result = ReadKind(object.Get(), &kind)) return result;
  }
  // Both branches fill this one buffer, from the object or from the linked file, so a single key
  // check and a single parse below serve them.
  uint8_t bytes[kPlaceableSize] = {};
  if (kind != 0) {
    if (const int16_t result = ReadExactly(object.Get(), bytes, sizeof bytes)) return result;
  } else {
    char path[kLinkedPathSize + 1];
    if (!ReadLinkedPath(object.Get(), path)) return CorpusFailure(2);
    plat::LinkedFile file;
    if (!file.Open(path, kLinkedPathSize)) return SetErrorTextId(kUiOpenFailed, {path});
    if (file.ReadAt(0, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
      return SetErrorTextId(kUiReadShort, {path});
    }
    // A linked file without a placeable header is valid but states no size, so a header with the
    // default side is made up in its place. A stored object gets no such substitute and fails the
    // key check below.
    if (!HasPlaceableKey(bytes, sizeof bytes))
      MakePlaceableHeader(bytes, kDefaultSide, kDefaultSide);
  }
  if (!HasPlaceableKey(bytes, sizeof bytes)) return SetErrorTextId(kUiNoPlaceableKeyAtLoad);
  *header = ReadPlaceableHeader(bytes);
  return 0;
}

// Writes the handler class, the size and, when file is not null, the source file name. Objects
// made from the clipboard pass null and get no file name. It stops at the first failure and
// returns the raw corpus code, leaving earlier properties written; the callers then destroy the
// whole object.
uint16_t WriteProperties(HCRPCORPUS corpus, const tagCRPID* id, int16_t width, int16_t height,
                         const char* file) {
  if (const uint16_t code = WriteTextProperty(corpus, id, kHandlerProperty, kHandlerClass)) {
    return code;
  }
  if (const uint16_t code = WriteSizeProperty(corpus, id, width, height)) return code;
  return file ? WriteTextProperty(corpus, id, kFileNameProperty, file) : 0;
}

// Writes header, METAHEADER and the rest of a new object's properties; the
// units per inch of 0 are refused (UI string 34).
int16_t FinishObject(HCRPCORPUS corpus, const tagCRPID* id, const uint8_t* header,
                     const char* file) {
  // The size comes from the header in memory, the same bytes the caller has just written, so the
  // size property and the stored header agree.
  const PlaceableHeader placeable = ReadPlaceableHeader(header);
  if (placeable.inch == 0) return SetErrorTextId(kUiNoPlaceableKey);
  int16_t width = 0, height = 0;
  PlaceableTwips(placeable, &width, &height);
  if (const uint16_t code = WriteProperties(corpus, id, width, height, file)) {
    return CorpusFailure(code);
  }
  return 0;
}

// Stores a metafile file directly, without a filter. The source is opened before the object is
// created, so an unreadable path leaves nothing in the corpus. From the creation on, errors
// collect in result and each step runs only while it is 0, so that one clean-up at the end handles
// them all.
int16_t StoreMetafileAsObject(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                              const char* file, ProgressInfo* info) {
  OpenFile in(win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, win32::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return SetErrorTextId(kUiOpenFailed, {file});
  const uint32_t fileSize = win32::GetFileSize(in.Get(), nullptr);
  tagCRPID newId{};
  OpenObject object;
  // A failed creation returns at once and must not reach the clean-up below: that destroys by
  // name, and could remove an object that already had this name.
  if (const uint16_t code = CRP_CREATEOBJECTA(corpus, kObjectClass, name, CRP_OBJECT_WRITE, id,
                                              &newId, object.Out())) {
    return CorpusFailure(code);
  }
  uint8_t header[kPlaceableSize] = {};
  uint8_t meta[kMetaHeaderSize] = {};
  uint32_t got = 0;
  int16_t result = 0;
  uint32_t metaStart = 0;
  if (!win32::ReadFile(in.Get(), header, kPlaceableSize, &got, nullptr) || got != kPlaceableSize) {
    result = SetErrorTextId(kUiReadShort, {file});
  } else if (!HasPlaceableKey(header, sizeof header)) {
    // The file is a bare metafile: its first bytes belong to the METAHEADER, so the file pointer
    // goes back to 0, and the object gets a made-up header of the default size instead.
    MakePlaceableHeader(header, kDefaultSide, kDefaultSide);
    win32::SetFilePointer(in.Get(), 0, nullptr, win32::FILE_BEGIN);
  } else {
    metaStart = kPlaceableSize;
  }
  if (result == 0 && (!win32::ReadFile(in.Get(), meta, kMetaHeaderSize, &got, nullptr) ||
                      got != kMetaHeaderSize)) {
    result = SetErrorTextId(kUiReadShort, {file});
  }
  if (result == 0) {
    const uint32_t bytes = MetaHeaderBytes(meta, sizeof meta);
    // The declared size must fit in what follows the placeable header: a 500-byte file with a
    // 22-byte header may declare at most 478. metaStart is nonzero only after that many bytes were
    // read, so the subtraction does not wrap. A failed GetFileSize is caught here as well.
    if (bytes == 0 || fileSize == win32::INVALID_FILE_SIZE || bytes > fileSize - metaStart) {
      result = SetErrorTextId(kUiBadMetaHeader, {file});
    }
  }
  if (result == 0) {
    if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), header, kPlaceableSize)) {
      result = CorpusFailure(code);
    } else if (const uint16_t code2 = CRP_WRITEOBJECT(object.Get(), meta, kMetaHeaderSize)) {
      result = CorpusFailure(code2);
    } else {
      // Header and METAHEADER are already written, and the file pointer stands just behind the
      // METAHEADER, so the copy goes on with the records. Another read or seek of the file before
      // this point would shift the stored data.
      result = CopyFileToObject(in.Get(), object.Get(), info);
    }
  }
  if (result == 0) result = FinishObject(corpus, &newId, header, file);
  if (result == 0) {
    // Closing can fail too, and such a failure counts as a failed store. It therefore comes before
    // the clean-up, which then removes the object.
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0) {
    object.Close();
    CRP_DESTROYOBJECTA(corpus, kObjectClass, name);
  }
  return result;
}

// Stores a picture of another format by converting it to WMF through an import filter. The file is
// read into memory, its format is recognised from the contents, and the filter's output block is
// stored as placeable header plus metafile, the layout StoreMetafileAsObject writes.
int16_t ImportFileToMetafileObject(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                                   const char* file, ProgressInfo* info) {
  HGLOBAL image = nullptr;
  if (const int16_t result = ReadFileIntoBlock(file, &image)) return result;
  char extension[4] = {};
  char filter[kFilterPathSize];
  int16_t result = 0;
  if (!IdentifyGraphicsMemory(image, extension)) {
    result = SetErrorTextId(kUiNotRecognised);
  } else {
    result = GetImportFilterPath(extension, filter, sizeof filter);
  }
  ConvertedImage converted;
  if (result == 0) {
    info->steps = 3;
    HDC screen = GetDC(nullptr);
    if (ConvertPictureBlock(screen, image, filter, "WMF", info, &converted) != 0) {
      result = SetErrorTextId(kUiConversionFailed, {file});
    }
    ReleaseDC(nullptr, screen);
    ++info->step;
  }
  // The source block is needed no longer, whether or not the conversion worked, and is freed
  // before the early return so that both ways release it.
  GlobalFree(image);
  if (result != 0) return result;
  const size_t length = GlobalSize(converted.block);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(converted.block));
  uint8_t header[kPlaceableSize];
  size_t start = 0;
  if (!bytes) {
    result = SetErrorTextId(kUiLockFailed);
  } else if (HasPlaceableKey(bytes, length)) {
    std::memcpy(header, bytes, kPlaceableSize);
    start = kPlaceableSize;
  } else {
    MakePlaceableHeader(header, converted.width, converted.height);
  }
  if (result == 0) {
    // GlobalSize may report more than was asked for, so the declared size only has to fit within
    // the block. The whole rest of the block is stored, and MakeMetafile later cuts it to the
    // declared size.
    const uint32_t metaBytes = length > start ? MetaHeaderBytes(bytes + start, length - start) : 0;
    if (metaBytes == 0 || metaBytes > length - start || length > UINT32_MAX) {
      result = SetErrorTextId(kUiBadMetaHeader, {file});
    }
  }
  tagCRPID newId{};
  if (id) newId = *id;
  OpenObject object;
  // Set only once the object has been created here. Without it, an error before or during creation
  // would make the clean-up destroy an existing object of the same name.
  bool made = false;
  if (result == 0) {
    if (const uint16_t code = CRP_CREATEOBJECTA(corpus, kObjectClass, name, CRP_OBJECT_WRITE,
                                                nullptr, &newId, object.Out())) {
      result = CorpusFailure(code);
    } else {
      made = true;
    }
  }
  if (result == 0) {
    if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), header, kPlaceableSize)) {
      result = CorpusFailure(code);
    } else {
      result = WriteBufferToObject(bytes + start, static_cast<uint32_t>(length - start),
                                   object.Get(), info);
    }
  }
  if (result == 0) result = FinishObject(corpus, &newId, header, file);
  // The write above reads straight from the locked block, so unlocking and freeing have to wait
  // until here. The header is a local copy and does not depend on it.
  if (bytes) GlobalUnlock(converted.block);
  GlobalFree(converted.block);
  if (result == 0) {
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0 && made) {
    object.Close();
    CRP_DESTROYOBJECTA(corpus, kObjectClass, name);
  }
  return result;
}

// Writes the stored bytes out as a placeable metafile file. In an older corpus ReadKind has
// already consumed the kind word, so the copy starts at the placeable header, as it does in
// version 4.
int16_t StoreNatively(HCRPCORPUS corpus, const tagCRPID* id, const char* file, ProgressInfo* info) {
  OpenObject object;
  if (const uint16_t code = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ, object.Out())) {
    return CorpusFailure(code);
  }
  if (IsOlderCorpus(corpus)) {
    uint16_t kind = 0;
    if (const int16_t result = ReadKind(object.Get(), &kind)) return result;
    // A linked object holds a path and no metafile, so there is nothing to write. This is decided
    // before the file is created, because CREATE_ALWAYS would empty an existing one.
    if (kind == 0) return SetErrorTextId(kUiLinkedStore);
  }
  int16_t result = 0;
  {
    // The inner block closes the file before the unlink below. If the file cannot be created the
    // function returns without unlinking, so a file that could not be opened for writing is not
    // deleted.
    OpenFile out(win32::CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                                   win32::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return SetErrorTextId(kUiCreateFailed, {file});
    result = CopyObjectDataToFile(object.Get(), out.Get(), info, 0);
  }
  // Removes the partial file after a failed copy.
  if (result != 0) unlink(file);
  return result;
}

}  // namespace
}  // namespace obj

OBJ_IMAGE_COMMON_ENTRIES(obj::kRegistration)

#define LIVE_OBJECT(record, handle)                \
  obj::MetafileObject* record = obj::Live(handle); \
  if (!record) return obj::StaleObject()

extern "C" {

// Makes a record for a stored object without building its metafile. *out is cleared first, so the
// caller sees null on every failure after that.
int16_t OBJ_LOAD(CLIENT*, OBJ_HCORPUS corpus, const tagCRPID* id, HDC, POBJECT* out) {
  plat::EntryGuard guard;
  using namespace obj;
  if (out) *out = nullptr;
  if (!corpus || !id || !out) return SetErrorTextId(kUiBadArgument, {"OBJ_LOAD"});
  auto* record = new MetafileObject(static_cast<HCRPCORPUS>(corpus), *id);
  if (!record) return SetErrorTextId(kUiOutOfMemory);
  int16_t width = 0, height = 0;
  // The result is ignored on purpose of the fallback: if either dimension is still 0, the size is
  // worked out from the placeable header. Older corpora always take that way, since their size
  // property is not asked for.
  if (!IsOlderCorpus(record->corpus)) ReadStoredSize(record->corpus, id, &width, &height);
  if (width == 0 || height == 0) {
    PlaceableHeader header;
    if (const int16_t result = ReadStoredHeader(record, &header)) {
      delete record;
      return result;
    }
    PlaceableTwips(header, &width, &height);
  }
  SetSize(record, width, height);
  // Registered last, when the record is complete; until then a failure can simply delete it.
  AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

// A stale handle is ignored, so destroying twice does no harm. The record leaves the live list
// before it is deleted, so that Live never confirms a pointer to freed memory.
void OBJ_DESTROY(POBJECT object) {
  plat::EntryGuard guard;
  obj::MetafileObject* record = obj::Live(object);
  if (!record) return;
  obj::RemoveLiveObject(record);
  delete record;
}

// LIVE_OBJECT returns the stale-object error from the calling function itself, so the lines after
// it can rely on record. Either output pointer may be null when the caller wants one dimension
// only.
int16_t OBJ_GETSIZE(POBJECT object, int16_t* width, int16_t* height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  if (width) *width = record->view.displayWidth;
  if (height) *height = record->view.displayHeight;
  return 0;
}

// Changes the size in the view alone; neither the stored size property nor the placeable header is
// rewritten, so loading the object again brings back the stored size.
int16_t OBJ_SETSIZE(POBJECT object, int16_t width, int16_t height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  record->view.displayWidth = width;
  record->view.displayHeight = height;
  return 0;
}

int16_t OBJ_PAINT(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* rect, int16_t direct) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  // A resolution of 0 is taken as the sign of an unusable device context, which is refused before
  // any playing starts.
  if (!dc || GetDeviceCaps(dc, LOGPIXELSX) == 0) {
    return obj::SetErrorTextId(obj::kUiBadArgument, {"dc"});
  }
  return obj::PlayObjectMetafile(record, dc, x, y, rect, direct != 0);
}

// Returns the palette just set, not the previous one; null means a stale handle, or that null was
// passed in. Only the handle is kept.
HPALETTE OBJ_SETPALETTE(POBJECT object, HPALETTE palette) {
  plat::EntryGuard guard;
  obj::MetafileObject* record = obj::Live(object);
  if (!record) {
    obj::StaleObject();
    return nullptr;
  }
  record->view.palette = palette;
  return palette;
}

int16_t OBJ_COPYTOCLIPBOARD(POBJECT object) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  return obj::CopyMetafileObjectToClipboard(record);
}

// Only kinds 0 and 3 are answered, and only with a nonzero check: kind 0 with check 1 gives 1
// while a metafile picture is on the clipboard, kind 1 gives 0 regardless.
int16_t OBJ_ISCLIPBOARDFORMATSUPPORTED(uint16_t kind, uint16_t check) {
  plat::EntryGuard guard;
  if ((kind != 0 && kind != 3) || check == 0) return 0;
  return IsClipboardFormatAvailable(CF_METAFILEPICT) ? 1 : 0;
}

// Makes a new corpus object and a live record from the clipboard's metafile picture. The clipboard
// data is checked and copied before the object is created, so bad data leaves the corpus
// untouched. *id and *out receive their values only after everything is stored and closed.
int16_t OBJ_CREATEFROMCLIPBOARD(CLIENT*, OBJ_HCORPUS corpus, tagCRPID* id, uint32_t embed, HDC dc,
                                POBJECT* out) {
  plat::EntryGuard guard;
  using namespace obj;
  if (out) *out = nullptr;
  // Only the low 16 bits count: 0x10000 is refused just like 0.
  if ((embed & 0xFFFF) == 0) return SetErrorTextId(kUiNoEmbedding);
  if (!corpus || !out) return SetErrorTextId(kUiBadArgument, {"OBJ_CREATEFROMCLIPBOARD"});
  if (!IsClipboardFormatAvailable(CF_METAFILEPICT)) return SetErrorTextId(kUiNoMetafileOffered);
  auto block = static_cast<HGLOBAL>(GetClipboardData(CF_METAFILEPICT));
  const void* pict = block && GlobalSize(block) >= METAFILEPICT_SIZE ? GlobalLock(block) : nullptr;
  if (!pict) return SetErrorTextId(kUiClipboardDataLocked);
  int32_t mm = 0, x = 0, y = 0;
  HMETAFILE clipboard = nullptr;
  // Mapping mode, extents and handle are copied out here, so the block can be unlocked before any
  // of them is checked.
  ArborGetMetafilePict(pict, &mm, &x, &y, &clipboard);
  GlobalUnlock(block);
  if (!clipboard) return SetErrorTextId(kUiClipboardDataLocked);
  int16_t width = 0, height = 0;
  // Without a device context the resolution is passed as 0, and MetafilePictTwips decides whether
  // the mapping mode can do without it.
  const int px = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  const int py = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (!MetafilePictTwips(mm, x, y, px, py, &width, &height))
    return SetErrorTextId(kUiBadMappingMode);
  // The clipboard's metafile is read, never changed or released.
  const uint32_t size = GetMetaFileBitsEx(clipboard, 0, nullptr);
  // The metafile is taken twice: these bytes go into the corpus, while the copy made below goes to
  // the record, which can then be shown without reading the object back.
  std::vector<uint8_t> bytes(size);
  if (size == 0 || GetMetaFileBitsEx(clipboard, size, bytes.data()) != size) {
    return SetErrorTextId(kUiMetafileBitsFailed);
  }
  const uint32_t stored = MetaHeaderBytes(bytes.data(), bytes.size());
  if (stored == 0 || stored > size) return SetErrorTextId(kUiMetafileBitsFailed);
  // Cleared so that an old errno is not reported as the reason. If the copy fails without setting
  // one, ENOMEM stands in.
  errno = 0;
  HMETAFILE copy = CopyMetaFileA(clipboard, nullptr);
  if (!copy) {
    char system[kUiStringSize];
    SystemErrorText(errno ? errno : ENOMEM, system, sizeof system);
    return SetErrorTextId(kUiMetafileCopyFailed, {system});
  }
  tagCRPID newId{};
  char name[kClipboardNameSize];
  OpenObject object;
  int16_t result = CreateNumberedObject(static_cast<HCRPCORPUS>(corpus), kUiMetafileClipboardName,
                                        sizeof name, CRP_OBJECT_WRITE, &newId, object.Out(), name);
  // No record holds the copy yet, so it has to be deleted here by hand.
  if (result != 0) {
    DeleteMetaFile(copy);
    return result;
  }
  auto* record = new MetafileObject(static_cast<HCRPCORPUS>(corpus), newId);
  if (!record) {
    DeleteMetaFile(copy);
    object.Close();
    CRP_DESTROYOBJECTA(static_cast<HCRPCORPUS>(corpus), kObjectClass, name);
    return SetErrorTextId(kUiOutOfMemory);
  }
  record->view.metafile = copy;
  SetSize(record, width, height);
  uint8_t header[kPlaceableSize];
  // The picture's size in twips goes into the stored header as well as into the size property, so
  // a later OBJ_LOAD can find it in either.
  MakePlaceableHeader(header, width, height);
  if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), header, sizeof header)) {
    result = CorpusFailure(code);
  } else if (const uint16_t code2 = CRP_WRITEOBJECT(object.Get(), bytes.data(), stored)) {
    result = CorpusFailure(code2);
  } else if (const uint16_t code3 =
                 WriteProperties(record->corpus, &newId, width, height, nullptr)) {
    result = CorpusFailure(code3);
  } else if (const uint16_t code4 = object.Close()) {
    result = CorpusFailure(code4);
  }
  if (result != 0) {
    object.Close();
    CRP_DESTROYOBJECTA(record->corpus, kObjectClass, name);
    delete record;
    return result;
  }
  if (id) *id = newId;
  AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

// A null name makes the file path the object's name. The helper is given both ways of storing, the
// direct one and the one through a filter, and they share a signature so that it can call either.
int16_t OBJ_LOADFROMFILEA(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id, const char*,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  using namespace obj;
  if (!corpus || !file) return SetErrorTextId(kUiBadArgument, {"OBJ_LOADFROMFILEA"});
  return LoadFromFileNativelyOrConverted(StoreMetafileAsObject, ImportFileToMetafileObject,
                                         static_cast<HCRPCORPUS>(corpus), name ? name : file, id,
                                         file, progress, user);
}

// StoreNatively is passed as the writer for "WMF"; format goes to the helper unchecked, so a null
// one is its business.
int16_t OBJ_STORETOFILEA(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                         const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  using namespace obj;
  if (!corpus || !id || !file) return SetErrorTextId(kUiBadArgument, {"OBJ_STORETOFILEA"});
  return StoreToFileNativelyOrConverted(StoreNatively, "WMF", static_cast<HCRPCORPUS>(corpus), id,
                                        format, file, progress, user);
}

}  // extern "C"

namespace {

// The entry points by name. A new entry needs a row here to appear in the module's table; the
// count below follows from the array's size.
const plat::ModuleExport kExports[] = {
    OBJ_IMAGE_COMMON_ROWS,
    {"OBJ_LOAD", 0, plat::ExportEntry(&OBJ_LOAD)},
    {"OBJ_DESTROY", 0, plat::ExportEntry(&OBJ_DESTROY)},
    {"OBJ_GETSIZE", 0, plat::ExportEntry(&OBJ_GETSIZE)},
    {"OBJ_SETSIZE", 0, plat::ExportEntry(&OBJ_SETSIZE)},
    {"OBJ_PAINT", 0, plat::ExportEntry(&OBJ_PAINT)},
    {"OBJ_SETPALETTE", 0, plat::ExportEntry(&OBJ_SETPALETTE)},
    {"OBJ_COPYTOCLIPBOARD", 0, plat::ExportEntry(&OBJ_COPYTOCLIPBOARD)},
    {"OBJ_CREATEFROMCLIPBOARD", 0, plat::ExportEntry(&OBJ_CREATEFROMCLIPBOARD)},
    {"OBJ_ISCLIPBOARDFORMATSUPPORTED", 0, plat::ExportEntry(&OBJ_ISCLIPBOARDFORMATSUPPORTED)},
    {"OBJ_LOADFROMFILEA", 0, plat::ExportEntry(&OBJ_LOADFROMFILEA)},
    {"OBJ_STORETOFILEA", 0, plat::ExportEntry(&OBJ_STORETOFILEA)},
};

}  // namespace

// The extern "C" gives the constant external linkage and an unmangled name, and the attribute
// keeps it visible in a build that hides symbols by default. Both are needed for the table to be
// found by name from outside the module.
extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
