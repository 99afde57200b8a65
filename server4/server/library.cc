// The server library's load and unload: the loading task is set up when the
// library is loaded, and the unloading task's data released when it goes.
#include "platform/module.h"
#include "platform/task.h"
#include "shared/srvsystem.h"

namespace {

bool g_loaded = false;

// Runs after the task and library slots of every module are reserved.
__attribute__((constructor(2000))) void OnLoad() {
  plat::EntryGuard guard;
  g_loaded = LibMain(plat::ModuleOfAddress(reinterpret_cast<const void*>(&OnLoad)));
}

__attribute__((destructor(2000))) void OnUnload() {
  plat::EntryGuard guard;
  WEP();
}

}  // namespace
