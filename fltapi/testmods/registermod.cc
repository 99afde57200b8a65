// A tool library that registers its tools through "ArborTools_RegisterA",
// for the registration tests. Built twice: REGISTER_SET names the set of
// tools each copy registers ("A" or "B").
#include <cstring>

#include "fltapi/testmods/tools_probe.h"

#ifndef REGISTER_SET
#define REGISTER_SET "A"
#endif

namespace {

ToolsProbe g_probe;

}  // namespace

extern "C" __attribute__((visibility("default"))) ToolsProbe* TestTools_Probe() { return &g_probe; }

extern "C" __attribute__((visibility("default"))) int16_t ArborTools_RegisterA(
    tagTOOLSESSION* session, uint16_t flags, const char* moduleFileName, PFN_CRPFLT_REGISTERTOOLSA registerTools) {
  ++g_probe.registerCalls;
  strncpy(g_probe.registerModule, moduleFileName ? moduleFileName : "", sizeof g_probe.registerModule - 1);
  const tagFLTTOOLDESC tools[] = {
      {0, CRPFLT_TYPE_READER, "Set" REGISTER_SET, nullptr, "Reader " REGISTER_SET, "*.s" REGISTER_SET,
       "{Options:Set=" REGISTER_SET "}", nullptr},
      {0, CRPFLT_TYPE_READER, "Set" REGISTER_SET "::Sub", "Ignored", CRPFLT_STRINGID(587), nullptr, nullptr,
       nullptr},
  };
  registerTools(session, flags, moduleFileName, 0, 2, tools);
  return 0;
}
