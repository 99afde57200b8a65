// The paragraph-style, highlighter and style entry points: adding one,
// reading it by name or by id with its formatting, and replacing its
// formatting. Each runs in the frame of a corpus handle; after the corpus
// changed on disk the caches are flushed and the call runs again.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_ADDPARASTYLE(SRVCRP* corpus, const char* name, tagCRPSTYLE* style,
                                     tagCRPPARA* para, tagCRPCHARA* chr, const tagCRPID*,
                                     tagCRPID* idOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->Styles().AddParaStyle(name, style, para, chr, idOut, revision);
  });
}

SRV_EXPORT uint16_t SRV_READPARASTYLENAME(SRVCRP* corpus, const char* name, tagCRPID* idOut,
                                          tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chr,
                                          uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->Styles().ReadParaStyleByName(name, idOut, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READPARASTYLE(SRVCRP* corpus, const tagCRPID* id, char* nameOut,
                                      tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chr,
                                      uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->Styles().ReadParaStyle(id, nameOut, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_WRITEPARASTYLE(SRVCRP* corpus, const tagCRPID* id, tagCRPSTYLE* style,
                                       tagCRPPARA* para, tagCRPCHARA* chr, uint32_t* revision,
                                       char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->Styles().WriteParaStyle(id, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_ADDSTYLE(SRVCRP* corpus, uint16_t kind, const char* name,
                                 tagCRPCHARA* chr, const tagCRPID*, tagCRPID* idOut,
                                 uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer,
                     [&](CCorpus* c) { c->Styles().AddStyle(kind, name, chr, idOut, revision); });
}

SRV_EXPORT uint16_t SRV_READSTYLENAME(SRVCRP* corpus, uint16_t kind, const char* name,
                                      tagCRPID* idOut, tagCRPCHARA* chr, uint32_t* revision,
                                      char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->Styles().ReadStyleByName(kind, name, idOut, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READSTYLE(SRVCRP* corpus, uint16_t kind, const tagCRPID* id,
                                  char* nameOut, tagCRPCHARA* chr, uint32_t* revision,
                                  char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer,
                     [&](CCorpus* c) { c->Styles().ReadStyle(kind, id, nameOut, chr, revision); });
}

SRV_EXPORT uint16_t SRV_WRITESTYLE(SRVCRP* corpus, uint16_t kind, const tagCRPID* id,
                                   tagCRPCHARA* chr, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer,
                     [&](CCorpus* c) { c->Styles().WriteStyle(kind, id, chr, revision); });
}
