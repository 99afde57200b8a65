// The handler interface of a handler whose objects hold a picture file's
// bytes unchanged and are shown through the metafile its import filter
// makes: every entry that reads or writes objects in a corpus, the
// metafile display, its bitmap cache and the clipboard copy.
//
// A handler library compiles pictureentries.cc into itself, defines
// kPictureHandlerRegistration (its class and registration) and lists
// OBJ_PICTURE_EXPORT_ROWS in its export table.
#pragma once

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/common/display.h"
#include "objhand/common/handler.h"
#include "platform/export_table.h"

// The library's own registration, defined by each library.
extern const obj::HandlerRegistration kPictureHandlerRegistration;

namespace obj {

// The record behind a POBJECT: the corpus and id of the stored object and
// what is shown of it.
class CPictureObject final : public CMetafileObject {
 public:
  CPictureObject(HCRPCORPUS corpus, const tagCRPID& id, CLIENT* client)
      : m_corpus(corpus), m_id(id), m_client(client) {}
  int16_t LoadObjectMetafile(HDC dc) override;
  // How often the metafile was made from the stored object.
  int Loads() const { return m_loads; }

 private:
  HCRPCORPUS m_corpus;
  tagCRPID m_id;
  CLIENT* m_client;  // the host's, kept for the life of the object
  int m_loads = 0;
};

// The object behind a handle the host gave back, or null for one that is
// not live (the entry then fails with a text).
CPictureObject* LivePictureObject(POBJECT object);

}  // namespace obj

// The rows of the export table that name these entries.
// clang-format off
#define OBJ_PICTURE_EXPORT_ROWS \
  {"OBJ_START", 0, plat::ExportEntry(&OBJ_START)},\
  {"OBJ_STOP", 0, plat::ExportEntry(&OBJ_STOP)},\
  {"OBJ_LOAD", 0, plat::ExportEntry(&OBJ_LOAD)},\
  {"OBJ_DESTROY", 0, plat::ExportEntry(&OBJ_DESTROY)},\
  {"OBJ_GETSIZE", 0, plat::ExportEntry(&OBJ_GETSIZE)},\
  {"OBJ_SETSIZE", 0, plat::ExportEntry(&OBJ_SETSIZE)},\
  {"OBJ_PAINT", 0, plat::ExportEntry(&OBJ_PAINT)},\
  {"OBJ_GETPALETTE", 0, plat::ExportEntry(&OBJ_GETPALETTE)},\
  {"OBJ_SETPALETTE", 0, plat::ExportEntry(&OBJ_SETPALETTE)},\
  {"OBJ_COPYTOCLIPBOARD", 0, plat::ExportEntry(&OBJ_COPYTOCLIPBOARD)},\
  {"OBJ_LOADFROMFILEA", 0, plat::ExportEntry(&OBJ_LOADFROMFILEA)},\
  {"OBJ_STORETOFILEA", 0, plat::ExportEntry(&OBJ_STORETOFILEA)},\
  {"OBJ_GETERRORA", 0, plat::ExportEntry(&OBJ_GETERRORA)},\
  {"DLLREGISTERSERVER", 0, plat::ExportEntry(&DLLREGISTERSERVER)},\
  {"DLLUNREGISTERSERVER", 0, plat::ExportEntry(&DLLUNREGISTERSERVER)},\
  {"WEP", 0, plat::ExportEntry(&WEP)}
// clang-format on
