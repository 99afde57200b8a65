// The level entry points: adding a level, reading one by name, by depth or
// by id with its formatting, and replacing its formatting. Each runs in the
// frame of a corpus handle; after the corpus changed on disk the caches are
// flushed and the call runs again.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_ADDLEVEL(SRVCRP* corpus, const char* name, const char* beforeName,
                                 tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara,
                                 uint32_t, tagCRPID* id, uint16_t* depth, uint32_t* revision,
                                 char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameDefault, [&](CCorpus* c) {
    c->Levels().AddLevel(name, beforeName, style, para, chara, id, depth, revision);
  });
}

SRV_EXPORT uint16_t SRV_READLEVELNAME(SRVCRP* corpus, const char* name, tagCRPID* id,
                                      uint16_t* depth, tagCRPSTYLE* style, tagCRPPARA* para,
                                      tagCRPCHARA* chara, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  // Also answered while a query calls back: the entry lock keeps the query
  // from running on meanwhile.
  return CorpusFrame(corpus, errorBuffer, kFrameCurrent, [&](CCorpus* c) {
    c->Levels().ReadLevelByName(name, id, depth, style, para, chara, revision);
  });
}

SRV_EXPORT uint16_t SRV_READLEVELDEPTH(SRVCRP* corpus, uint16_t depth, char* name, tagCRPID* id,
                                       tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara,
                                       uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameDefault, [&](CCorpus* c) {
    c->Levels().ReadLevelAtDepth(depth, name, id, style, para, chara, revision);
  });
}

SRV_EXPORT uint16_t SRV_READLEVEL(SRVCRP* corpus, const tagCRPID* id, char* name,
                                  uint16_t* depth, tagCRPSTYLE* style, tagCRPPARA* para,
                                  tagCRPCHARA* chara, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameDefault, [&](CCorpus* c) {
    c->Levels().ReadLevel(id, name, depth, style, para, chara, revision);
  });
}

SRV_EXPORT uint16_t SRV_WRITELEVEL(SRVCRP* corpus, const tagCRPID* id, tagCRPSTYLE* style,
                                   tagCRPPARA* para, tagCRPCHARA* chara, uint32_t* revision,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameDefault,
                     [&](CCorpus* c) { c->Levels().WriteLevel(id, style, para, chara, revision); });
}
