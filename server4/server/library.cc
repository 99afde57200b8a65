// The server library's load and unload: the loading task is set up when the
// library is loaded, and the unloading task's data released when it goes.
#include "platform/module.h"
#include "platform/task.h"
#include "shared/srvsystem.h"

namespace {

// Runs after the task and library slots of every module are reserved. A load
// cannot be refused from here: when the loading task could not be set up,
// its first SRV_INITIALIZE tries again and returns 11 when that fails too.
__attribute__((constructor(2000))) void OnLoad() {
  plat::EntryGuard guard;
  LibMain(plat::ModuleOfAddress(reinterpret_cast<const void*>(&OnLoad)));
}

__attribute__((destructor(2000))) void OnUnload() {
  plat::EntryGuard guard;
  WEP();
}

}  // namespace
