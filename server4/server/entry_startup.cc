// Entry points that act on neither a session nor a corpus.
#include "absrv4sb.h"
#include "platform/task.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return SrvRegisterServer();
}

SRV_EXPORT uint16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return SrvUnregisterServer();
}

SRV_EXPORT uint16_t SRV_GETSERVERVERSION(void) { return SrvGetServerVersion(); }

SRV_EXPORT uint16_t SRV_INITIALIZE(uint32_t locale, char* errorBuffer) {
  plat::EntryGuard guard;
  return SrvInitialize(locale, errorBuffer);
}

SRV_EXPORT void SRV_TERMINATE(void) {
  plat::EntryGuard guard;
  SrvTerminate();
}

SRV_EXPORT uint16_t SRV_GETFULLSERVERNAME(const char* locator, char* output, char* errorBuffer) {
  plat::EntryGuard guard;
  return SrvGetFullServerName(locator, output, errorBuffer);
}
