// The version-3 engine's message layer and server object.
//
// Callers never reach engine code directly: a client stub packs its
// arguments into a message record (include/absrv3sb.h), PostAMessage hands
// it to the method entry held in the handle, and the answer comes back in
// the same record. Codes below 0x100 are answered by the entry itself,
// codes from 0x100 by the server object, corpus codes (0x2FF and up) by the
// connection's corpus manager. A failed message leaves its text in the
// library-wide engine text, which PostAMessage fetches into the calling
// task's last-error text.
#pragma once

#include <cstdint>

#include "absrv3sb.h"
#include "server3/storage/aslist.h"

namespace v3 {

// Numbers of the engine's messages (the code of an AEMETHOD record).
enum : uint16_t {
  kAeServerList = 0x10,
  kAeLogin = 0x11,
  kAeLogout = 0x12,
  kAeInitUp = 0x20,
  kAeInitDown = 0x21,
  kAeThirty = 0x30,
  kAeLastError = 0x100,
  kAeCorpusClose = 0x110,
  kAeCorpusNew = 0x111,
  kAeCorpusOpen = 0x112,
  kAeShadowNew = 0x120,
  kAeServerInfo = 0x200,
  kAeServerInfoDump = 0x201,
  kAeFirstCorpus = 0x2FF,
  kAeFieldIdGet = 0x401,
  kAeFieldInfo = 0x402,
  kAeFieldList = 0x403,
  kAeFieldNameGet = 0x405,
  kAeFieldTermList = 0x409,
  kAeReferenceList = 0x40A,
  kAeFieldReadValue = 0x40B,
  kAeFieldTermFind = 0x40C,
  kAeLevelIdGet = 0x601,
  kAeLevelList = 0x602,
  kAeLevelNameGet = 0x604,
  kAeLevelGetRange = 0x607,
  kAeRecordClose = 0x700,
  kAeRecordLevelGet = 0x702,
  kAeRecordOpen = 0x706,
  kAeRecordParents = 0x707,
  kAeRecordRead = 0x708,
  kAeRecordVersionGet = 0x709,
  kAeRecordPersistentIdGet = 0x70C,
  kAeRecordIdGet = 0x70D,
  kAeRecordGroupRead = 0x70E,
  kAeRecordLevelRead = 0x711,
  kAeRecordGroupReadId = 0x713,
  kAeResourceClose = 0x800,
  kAeResourceIdGet = 0x802,
  kAeResourceInfo = 0x803,
  kAeResourceList = 0x804,
  kAeResourceNameGet = 0x806,
  kAeResourceOpen = 0x808,
  kAeResourceRead = 0x809,
  kAeResourceSeek = 0x80B,
  kAeResourceVersionGet = 0x80C,
  kAeGlobalPrivGet = 0x900,
  kAeSecurityNameList = 0x903,
  kAeSecurityMembership = 0x908,
  kAeUserChange = 0x90A,
  kAeCorpusInfo = 0xB01,
  kAeCorpusRollback = 0xB02,
  kAeWhoAmI = 0xB05,
  kAeTransactionStart = 0xB06,
  kAeCacheRefresh = 0xB09,
  kAeClientDataGet = 0xB0B,
  kAeCorpusVersionGet = 0xB0F,
  kAeCorpusFileVersionGet = 0xB10,
  kAeCorpusIdGet = 0xB11,
  kAeCorpusDump = 0xB12,
};

// Handles of the message layer.
struct HNDL {
  HNDL* next;
  HNDL* prev;
  AEMETHODPROC method;
};
using HNDLSERVER = HNDL;
class Corpus;
class CorpusManager;
struct HNDLCORPUS : HNDL, ASListElement {
  Corpus* corpus;
  CorpusManager* manager;
};

// The body of the exported AEMETHOD.
uint16_t AEMethod(void* record);
uint16_t PostAMessage(uint16_t code, void* record);
// The calling task's last-error text (1024 bytes).
char* AEGETLASTERROR();
// The library-wide engine text of the last failure.
const char* EngineErrorText();

uint16_t LOADCRPSRVDLL();
void DISCONNECT();
uint16_t AESERVERLOGIN(HNDLSERVER** session, const char* user, const char* password);
uint16_t AESERVERLOGOUT(HNDLSERVER* session);
uint16_t AESERVERINFOGET(HNDLSERVER* session, AESERVERINFO* info);

// The library-wide init count and the task's open-corpus limit.
uint32_t EngineInitCount();
uint16_t OpenCorpusLimit();

// Whether `handle` is a live session handle of the engine.
bool IsLiveServerHandle(const void* handle);

// Writes the library-wide engine text of a failure.
void SetEngineText(const char* text);

// The manager that corpus messages sent to `handle` reach: that of a live
// connection handle or of a live handle made from one (an open record or
// resource); null for anything else.
CorpusManager* CorpusHandleManager(const void* handle);

// A Corpus of the task's list, opened from an open record (the open-corpus
// limit applies), and its close: destroyed once no connection uses it, a
// shadow's master with it when the master has none either.
Corpus* RawCorpusOpen(AEMSG_CORPUSOPEN* record);
void RawCorpusClose(Corpus* corpus);
// The task's open connections and corpora.
uint16_t OpenConnectionCount();
uint16_t OpenCorpusCount();
// Sets the task's open-corpus limit (tests).
void SetOpenCorpusLimit(uint16_t limit);

}  // namespace v3
