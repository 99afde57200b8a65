// The record behind a spotmap's object handle, and the corpus object as the
// zone reader and writer see it: what the handler's entries (spotmap.cc)
// and the editor (editor.cc, spmcmd.cc) share.
#pragma once

#include <cstdint>

#include "crpmgr.h"
#include "objhand/abspm/spotmapobject.h"
#include "objhand/common/display.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objectfile.h"

namespace obj {

// An open corpus object as the zone reader and writer see it.
class CorpusObjectStream final : public ObjectStream {
 public:
  explicit CorpusObjectStream(HCRPOBJECT object) : m_object(object) {}
  uint16_t Seek(uint32_t offset) override {
    const int32_t first = offset > INT32_MAX ? INT32_MAX : static_cast<int32_t>(offset);
    const uint16_t code = CRP_SEEKOBJECT(m_object, first, CRP_SEEK_SET, nullptr);
    return code ? code : Skip(offset - static_cast<uint32_t>(first));
  }
  uint16_t Skip(uint32_t count) override {
    while (count) {
      const int32_t step = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
      if (const uint16_t code = CRP_SEEKOBJECT(m_object, step, CRP_SEEK_CUR, nullptr)) return code;
      count -= static_cast<uint32_t>(step);
    }
    return 0;
  }
  uint16_t Read(void* buffer, uint32_t count, uint32_t* got) override {
    return CRP_READOBJECT(m_object, buffer, count, got);
  }
  uint16_t Write(const void* buffer, uint32_t count) override {
    return CRP_WRITEOBJECT(m_object, buffer, count);
  }
  uint16_t Size(uint32_t* size) override { return CRP_GETOBJECTSIZE(m_object, size); }
  const char* ErrorText() override { return CRP_GETERRORA(); }

 private:
  HCRPOBJECT m_object;
};

// The record behind a spotmap's object handle.
class CSpotmapObject final : public CMetafileObject {
 public:
  CSpotmapObject(HCRPCORPUS corpus, const tagCRPID& id, CLIENT* client)
      : corpus(corpus), client(client), id(id) {}
  ~CSpotmapObject() override { FreeZoneList(&spotmap.zones); }

  int16_t LoadObjectMetafile(HDC dc) override {
    OpenObject object;
    if (const uint16_t code = CRP_OPENOBJECT(corpus, &id, CRP_OBJECT_READ, object.Out())) {
      return CorpusFailure(code);
    }
    CorpusObjectStream stream(object.Get());
    return LoadSpotmapFromStream(&stream, dc, &spotmap, &view);
  }

  HCRPCORPUS corpus;
  tagCRPID corpusId{};  // links into this corpus are told from others by it
  CLIENT* client;       // the host's, kept for the life of the object
  tagCRPID id;
  SpotmapState spotmap;
};

}  // namespace obj
