// The corpus side of a handler's entries for objects that hold a picture
// file's bytes unchanged: a new object made from a file, an object written
// back into a file (natively or through the graphics filters), an object
// read whole into a memory block, its stored size, and the metafile made
// from its bytes through the import filter of their format.
#pragma once

#include <cstdint>

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/common/display.h"
#include "objhand/corpus/objcopy.h"

namespace obj {

// The corpus class of every object a handler makes.
inline constexpr char kObjectClass[] = "Arbor Objects";
// The object properties: the handler's class, the file the object came
// from, and its size in twips (width then height, 16-bit each).
inline constexpr char kHandlerProperty[] = "HND";
inline constexpr char kFileNameProperty[] = "OFN";
inline constexpr char kSizeProperty[] = "SZE";
// The size of a picture that tells none, in twips.
inline constexpr int16_t kDefaultPictureSize = 360;

// The corpus library's failure code with its error text as the handler's.
int16_t CorpusFailure(uint16_t code);
// A text property of an object (owner kind 1), with its terminating zero.
uint16_t WriteTextProperty(HCRPCORPUS corpus, const tagCRPID* id, const char* name,
                           const char* value);

// An open corpus object, closed when the holder ends.
class OpenObject {
 public:
  OpenObject() = default;
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  ~OpenObject() { Close(); }
  HCRPOBJECT* Out() { return &m_object; }
  HCRPOBJECT Get() const { return m_object; }
  uint16_t Close() {
    const uint16_t code = m_object ? CRP_CLOSEOBJECT(m_object) : 0;
    m_object = nullptr;
    return code;
  }

 private:
  HCRPOBJECT m_object = nullptr;
};

// A file of the Win32 layer, closed when the holder ends.
class OpenFile {
 public:
  explicit OpenFile(win32::HANDLE file) : m_file(file) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (Valid()) win32::CloseFileHandle(m_file);
  }
  bool Valid() const { return m_file != win32::INVALID_HANDLE_VALUE; }
  win32::HANDLE Get() const { return m_file; }

 private:
  win32::HANDLE m_file;
};

// OBJ_LOADFROMFILEA of such a handler: a new object of kObjectClass named
// name (null: the file name), taking id when given, with the file's bytes
// and the properties HND = handlerClass and OFN = file. On a failure after
// the object was made it is destroyed. Progress: 0 first, 100 last.
int16_t LoadObjectFromFile(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                           const char* file, const char* handlerClass, OBJ_PROGRESSPROC progress,
                           uintptr_t user);
// OBJ_STORETOFILEA of such a handler: format null writes the object's bytes
// into file (made anew; deleted again on a failure); a format goes through
// the import filter of the bytes' format and the export filter of format.
int16_t StoreObjectToFile(HCRPCORPUS corpus, const tagCRPID* id, const char* format,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user);

// The stored size property: true with width and height when it holds 4
// bytes.
bool ReadStoredSize(HCRPCORPUS corpus, const tagCRPID* id, int16_t* width, int16_t* height);

// The whole object in a new movable block of its size + 2, with FF 00
// behind the data so that a memory image stream ends where the data ends.
// 0 and the block (the caller's), or a failure with its text.
int16_t ReadObjectIntoBlock(HCRPCORPUS corpus, const tagCRPID* id, HGLOBAL* block);

// Imports the picture in block through filter into view: its metafile, its
// own palette (from the filter's palette escape) and, when the natural
// size is not known, the picture's own (kDefaultPictureSize when the filter
// tells no units per inch). A filter that is no import filter gives no
// metafile and 0. 0, or 1 with the error text.
int16_t ImportPictureFromMemory(HGLOBAL block, HDC dc, const char* filter, MetafileView* view);

// LoadObjectMetafile of such a handler: the object read, its format
// identified (UI string 56), its import filter found (28) and run.
int16_t LoadStoredPictureMetafile(HCRPCORPUS corpus, const tagCRPID* id, HDC dc,
                                  MetafileView* view);

}  // namespace obj
