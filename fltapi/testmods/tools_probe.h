// What the tool test libraries record of the calls they receive; a test
// reads it through each library's exported probe.
#pragma once

#include <cstdint>

#include "crpflt.h"

struct ToolsProbe {
  int initCalls;
  int cleanupCalls;
  uint16_t lastVersion;
  uint16_t lastInfoSize;
  const void* lastSession;
  const char* lastToolName;       // the name Init received (copied)
  char toolName[128];
  PFN_CRPFLT_WRITECODE lastNext;  // chain filters: the receiver given
  void* lastNextInstance;
  int isMyFileCalls;
  char lastIsMyFile[256];  // the file name IsMyFile received
  int registerCalls;
  char registerModule[512];  // the module file name the registration received
};

using PFN_ToolsProbe = ToolsProbe* (*)();
