// The entry points that would change a corpus: this server reads only, so
// each raises at once with its code and a text naming it, which reaches the
// caller's error buffer. None reads its arguments or waits for a running
// query.
#include <cstdint>

#include "absrv3sb.h"
#include "platform/task.h"
#include "server3/service/serviceerrors.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {
namespace {

struct Refusal {
  uint16_t code;
  unsigned message;
  const char* name;  // the insert; null for none
  uint16_t place;
};

uint16_t Refuse(const Refusal& r, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    if (r.name) CException::Throw(r.code, false, r.place, r.message, r.name);
    CException::Throw(r.code, false, r.place, r.message);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
}

constexpr Refusal kCreateCorpus{6, kMsgNoCreation, nullptr, 68};
constexpr Refusal kCommit{6, kMsgReadOnlyServer, "Srv_Commit", 545};
constexpr Refusal kRollback{6, kMsgReadOnlyServer, "Srv_Rollback", 592};
constexpr Refusal kUpdateIndex{6, kMsgReadOnlyServer, "Srv_UpdateIndex", 641};
constexpr Refusal kChangePassPhrase{6, kMsgReadOnlyServer, "Srv_ChangePassPhrase", 679};
constexpr Refusal kProcessPassPhrase{6, kMsgReadOnlyServer, "Srv_ProcessCorpusPassPhrase", 693};
constexpr Refusal kValidatePassPhrase{6, kMsgReadOnlyServer, "Srv_ValidateCorpusPassPhrase", 708};
constexpr Refusal kConfirm{6, kMsgReadOnlyServer, "Srv_Confirm", 877};
constexpr Refusal kOptimize{6, kMsgReadOnlyServer, "Srv_Optimize", 902};
constexpr Refusal kReconcileShadow{6, kMsgReadOnlyServer, "Srv_ReconcileShadow", 26};
constexpr Refusal kReconcileRecord{6, kMsgReadOnlyServer, "Srv_ReconcileRecord", 41};
constexpr Refusal kRemoveProperty{5, kMsgReadOnlyServer, "Srv_RemoveProperty", 37};
constexpr Refusal kWriteProperty{6, kMsgReadOnlyServer, "Srv_WriteProperty", 274};
constexpr Refusal kGetControlFilePaths{6, kMsgReadOnlyServer, "Srv_GetControlFilePaths", 259};
constexpr Refusal kSetControlFilePaths{6, kMsgReadOnlyServer, "Srv_SetControlFilePaths", 287};
constexpr Refusal kRemoveItem{6, kMsgReadOnlyServer, "Srv_RemoveItem", 38};
constexpr Refusal kRenameItem{6, kMsgReadOnlyServer, "Srv_RenameItem", 177};
constexpr Refusal kCreateRecord{1, kMsgReadOnlyServer, "Srv_CreateRecord", 43};
constexpr Refusal kDestroyRecord{6, kMsgReadOnlyServer, "Srv_DestroyRecord", 72};
constexpr Refusal kOpenRecord{6, kMsgReadOnlyServer, "Srv_OpenRecord", 98};
constexpr Refusal kWriteRecord{6, kMsgReadOnlyServer, "Srv_WriteRecord", 135};
constexpr Refusal kSetRecordLevel{6, kMsgReadOnlyServer, "Srv_SetRecordLevel", 136};
constexpr Refusal kSetRecordGroups{6, kMsgReadOnlyServer, "Srv_SetRecordGroups", 137};
constexpr Refusal kTagChildren{6, kMsgNotInVersion3, nullptr, 844};
constexpr Refusal kCreateObject{6, kMsgReadOnlyServer, "Srv_CreateObject", 53};
constexpr Refusal kDestroyObject{6, kMsgReadOnlyServer, "Srv_DestroyObject", 157};
constexpr Refusal kRenameObject{6, kMsgReadOnlyServer, "Srv_RenameObject", 231};
constexpr Refusal kWriteObject{6, kMsgReadOnlyServer, "Srv_WriteObject", 528};
constexpr Refusal kSetObjectSize{6, kMsgReadOnlyServer, "Srv_SetObjectSize", kPlaceSetObjectSize};
constexpr Refusal kAddParaStyle{6, kMsgReadOnlyServer, "Srv_AddParaStyle", 178};
constexpr Refusal kWriteParaStyle{6, kMsgReadOnlyServer, "Srv_WriteParaStyle", 350};
constexpr Refusal kAddLevel{6, kMsgReadOnlyServer, "Srv_AddLevel", 46};
constexpr Refusal kWriteLevel{6, kMsgReadOnlyServer, "Srv_WriteLevel", 338};
constexpr Refusal kAddItem{6, kMsgReadOnlyServer, "Srv_AddItem", 39};
constexpr Refusal kAddField{6, kMsgReadOnlyServer, "Srv_AddField", 47};
constexpr Refusal kWriteField{6, kMsgReadOnlyServer, "Srv_WriteField", 251};
constexpr Refusal kAddStyle{6, kMsgReadOnlyServer, "Srv_AddStyle", 233};
constexpr Refusal kWriteStyle{6, kMsgReadOnlyServer, "Srv_WriteStyle", 457};

}  // namespace
}  // namespace v3

using namespace v3;

SRV_EXPORT uint16_t SRV_CREATECORPUS(HSRV3SESSION, const char*, HSRV3CORPUS, const void*, uint32_t,
                                     uint32_t*, HSRV3CORPUS*, uint32_t*, char* e) {
  return Refuse(kCreateCorpus, e);
}
SRV_EXPORT uint16_t SRV_COMMIT(HSRV3CORPUS, SRV3_PROGRESSPROC, intptr_t, uint32_t*, char* e) {
  return Refuse(kCommit, e);
}
SRV_EXPORT uint16_t SRV_ROLLBACK(HSRV3CORPUS, uint32_t*, char* e) { return Refuse(kRollback, e); }
SRV_EXPORT uint16_t SRV_UPDATEINDEX(HSRV3CORPUS, SRV3_PROGRESSPROC, intptr_t, uint32_t*, char* e) {
  return Refuse(kUpdateIndex, e);
}
SRV_EXPORT uint16_t SRV_CHANGEPASSPHRASE(HSRV3CORPUS, const char*, const char*, uint32_t*,
                                         char* e) {
  return Refuse(kChangePassPhrase, e);
}
SRV_EXPORT uint16_t SRV_PROCESSCORPUSPASSPHRASE(HSRV3CORPUS, const char*, void*, char* e) {
  return Refuse(kProcessPassPhrase, e);
}
SRV_EXPORT uint16_t SRV_VALIDATECORPUSPASSPHRASE(HSRV3CORPUS, const char*, const void*, char* e) {
  return Refuse(kValidatePassPhrase, e);
}
SRV_EXPORT uint16_t SRV_CONFIRM(HSRV3CORPUS, uint16_t, SRV3_PROGRESSPROC, intptr_t, uint32_t*,
                                char* e) {
  return Refuse(kConfirm, e);
}
SRV_EXPORT uint16_t SRV_OPTIMIZE(HSRV3CORPUS, const char*, void*, SRV3_PROGRESSPROC, intptr_t,
                                 uint32_t*, char* e) {
  return Refuse(kOptimize, e);
}
SRV_EXPORT uint16_t SRV_RECONCILESHADOW(HSRV3CORPUS, const void*, uint32_t, SRV3_PROGRESSPROC,
                                        intptr_t, uint32_t*, char* e) {
  return Refuse(kReconcileShadow, e);
}
SRV_EXPORT uint16_t SRV_RECONCILERECORD(HSRV3PAGE, const void*, uint32_t, uint32_t, uint32_t,
                                        uint32_t, uint32_t, uint32_t*, char* e) {
  return Refuse(kReconcileRecord, e);
}
SRV_EXPORT uint16_t SRV_REMOVEPROPERTY(HSRV3CORPUS, const tagCRPID*, uint16_t, const char*,
                                       uint32_t*, char* e) {
  return Refuse(kRemoveProperty, e);
}
SRV_EXPORT uint16_t SRV_WRITEPROPERTY(HSRV3CORPUS, const tagCRPID*, uint16_t, const char*,
                                      const void*, uint32_t, uint32_t*, char* e) {
  return Refuse(kWriteProperty, e);
}
SRV_EXPORT uint16_t SRV_GETCONTROLFILEPATHS(HSRV3CORPUS, char*, char*, uint32_t*, char* e) {
  return Refuse(kGetControlFilePaths, e);
}
SRV_EXPORT uint16_t SRV_SETCONTROLFILEPATHS(HSRV3CORPUS, const char*, const char*, uint32_t*,
                                            char* e) {
  return Refuse(kSetControlFilePaths, e);
}
SRV_EXPORT uint16_t SRV_REMOVEITEM(HSRV3CORPUS, uint16_t, const char*, tagCRPID*, uint32_t*,
                                   char* e) {
  return Refuse(kRemoveItem, e);
}
SRV_EXPORT uint16_t SRV_RENAMEITEM(HSRV3CORPUS, uint16_t, const char*, const char*, uint32_t*,
                                   char* e) {
  return Refuse(kRenameItem, e);
}
SRV_EXPORT uint16_t SRV_CREATERECORD(HSRV3CORPUS, HSRV3PAGE, const tagCRPID*, const tagCRPID*,
                                     uint32_t*, void**, uint32_t*, char* e) {
  return Refuse(kCreateRecord, e);
}
SRV_EXPORT uint16_t SRV_DESTROYRECORD(HSRV3CORPUS, HSRV3PAGE, const tagCRPID*, uint32_t*, char* e) {
  return Refuse(kDestroyRecord, e);
}
SRV_EXPORT uint16_t SRV_OPENRECORD(HSRV3CORPUS, HSRV3PAGE, const tagCRPID*, void**, uint32_t*,
                                   char* e) {
  return Refuse(kOpenRecord, e);
}
SRV_EXPORT uint16_t SRV_WRITERECORD(void*, const void*, uint32_t, uint32_t*, char* e) {
  return Refuse(kWriteRecord, e);
}
// Not exported.
extern "C" uint16_t SRV_SETRECORDLEVEL(void*, const tagCRPID*, uint32_t*, char* e) {
  return Refuse(kSetRecordLevel, e);
}
extern "C" uint16_t SRV_SETRECORDGROUPS(void*, const tagCRPID*, uint16_t, uint32_t*, char* e) {
  return Refuse(kSetRecordGroups, e);
}
SRV_EXPORT uint16_t SRV_TAGCHILDREN(HSRV3PAGE, uint32_t, uint16_t, uint32_t*, char* e) {
  return Refuse(kTagChildren, e);
}
SRV_EXPORT uint16_t SRV_CREATEOBJECT(HSRV3CORPUS, const char*, const char*, const tagCRPID*,
                                     tagCRPID*, void**, uint32_t*, char* e) {
  return Refuse(kCreateObject, e);
}
SRV_EXPORT uint16_t SRV_DESTROYOBJECT(HSRV3CORPUS, const char*, const char*, uint32_t*, char* e) {
  return Refuse(kDestroyObject, e);
}
SRV_EXPORT uint16_t SRV_RENAMEOBJECT(HSRV3CORPUS, const char*, const char*, const char*, uint32_t*,
                                     char* e) {
  return Refuse(kRenameObject, e);
}
SRV_EXPORT uint16_t SRV_WRITEOBJECT(void*, const void*, uint32_t, uint32_t*, char* e) {
  return Refuse(kWriteObject, e);
}
// Not exported.
extern "C" uint16_t SRV_SETOBJECTSIZE(void*, uint32_t, uint32_t*, char* e) {
  return Refuse(kSetObjectSize, e);
}
SRV_EXPORT uint16_t SRV_ADDPARASTYLE(HSRV3CORPUS, const char*, void*, void*, void*, const tagCRPID*,
                                     tagCRPID*, uint32_t*, char* e) {
  return Refuse(kAddParaStyle, e);
}
SRV_EXPORT uint16_t SRV_WRITEPARASTYLE(HSRV3CORPUS, const tagCRPID*, void*, void*, void*, uint32_t*,
                                       char* e) {
  return Refuse(kWriteParaStyle, e);
}
SRV_EXPORT uint16_t SRV_ADDLEVEL(HSRV3CORPUS, const char*, const char*, void*, void*, void*,
                                 uint32_t, tagCRPID*, uint16_t*, uint32_t*, char* e) {
  return Refuse(kAddLevel, e);
}
SRV_EXPORT uint16_t SRV_WRITELEVEL(HSRV3CORPUS, const tagCRPID*, void*, void*, void*, uint32_t*,
                                   char* e) {
  return Refuse(kWriteLevel, e);
}
SRV_EXPORT uint16_t SRV_ADDITEM(HSRV3CORPUS, uint16_t, const char*, const tagCRPID*, tagCRPID*,
                                uint32_t*, char* e) {
  return Refuse(kAddItem, e);
}
SRV_EXPORT uint16_t SRV_ADDFIELD(HSRV3CORPUS, const char*, uint16_t, uint16_t, void*, uint16_t,
                                 const tagCRPID*, tagCRPID*, uint32_t*, char* e) {
  return Refuse(kAddField, e);
}
SRV_EXPORT uint16_t SRV_WRITEFIELD(HSRV3CORPUS, const tagCRPID*, void*, uint16_t, uint32_t*,
                                   char* e) {
  return Refuse(kWriteField, e);
}
SRV_EXPORT uint16_t SRV_ADDSTYLE(HSRV3CORPUS, uint16_t, const char*, void*, const tagCRPID*,
                                 tagCRPID*, uint32_t*, char* e) {
  return Refuse(kAddStyle, e);
}
SRV_EXPORT uint16_t SRV_WRITESTYLE(HSRV3CORPUS, uint16_t, const tagCRPID*, void*, uint32_t*,
                                   char* e) {
  return Refuse(kWriteStyle, e);
}
