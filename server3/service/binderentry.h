// What the entry points of binders and pages share: the frame that holds
// the entry lock, refuses to run while a query calls back (unless told
// otherwise), turns a failure into its code with the text in the caller's
// buffer, and lets no exception out.
#pragma once

#include <cstdint>

#include "platform/task.h"
#include "server3/service/session.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

enum class Guard { kTest, kNone };

using ::CCallerCallback;

template <typename F>
uint16_t RunEntry(char* errorBuffer, Guard guard, F&& body) {
  plat::EntryGuard lock;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    if (guard == Guard::kTest) NotInQuery();
    return body();
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

}  // namespace v3
