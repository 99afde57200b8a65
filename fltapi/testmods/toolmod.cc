// A tool library for the tool protocol's tests: readers, a writer and a
// chain filter under several postfixes, each recording what it receives.
//   FromFltRtf     a reader; IsMyFile answers 1
//   FromFltMaybe   IsMyFile answers 2
//   FromFltNo      IsMyFile answers 0
//   FromFltRefuse  Init fills in a cleanup and answers -907
//   ToFltRec       a writer
//   ChainFltId     a chain filter that passes every token on
#include <cstring>

#include "fltapi/testmods/tools_probe.h"

// C linkage keeps the names unmangled and default visibility exports them, so that a loader can
// find each entry by its plain name.
#define TOOL extern "C" __attribute__((visibility("default")))

namespace {

// Shared by all tools of this library, so the counts add up across postfixes.
ToolsProbe g_probe;

// Copies the tool name, since the caller's buffer may be gone when a test looks. At most 127
// characters are kept, and the last byte stays the zero it has from static storage.
void Record(uint16_t version, tagFLTSESSION* session, const char* toolName, uint16_t size) {
  ++g_probe.initCalls;
  g_probe.lastVersion = version;
  g_probe.lastSession = session;
  g_probe.lastInfoSize = size;
  strncpy(g_probe.toolName, toolName ? toolName : "", sizeof g_probe.toolName - 1);
  g_probe.lastToolName = g_probe.toolName;
}

int16_t Cleanup(void*) {
  ++g_probe.cleanupCalls;
  return 0;
}
int16_t Parse(void*, void*, PFN_CRPFLT_WRITECODE, void*) { return 0; }
int16_t Open(void*, void*) { return 0; }
int16_t Close(void*) { return 0; }
int16_t Write(void*, TFCODE, void*, uintptr_t) { return 0; }

// There is one receiver for the whole library: a later ChainFltId_Init replaces the one an earlier
// call stored.
struct Chain {
  PFN_CRPFLT_WRITECODE next;
  void* nextInstance;
} g_chain;
// Hands the token on unchanged and returns the receiver's answer as its own. Without a receiver
// the token counts as not handled.
int16_t Pass(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* chain = static_cast<Chain*>(instance);
  return chain->next ? chain->next(chain->nextInstance, code, data, length) : CRPFLT_WC_NOTHANDLED;
}

// The common Init of the reader postfixes. The probe itself serves as the instance, so Cleanup has
// nothing to free and only counts.
int16_t ReaderInit(uint16_t version, tagFLTSESSION* session, const char* toolName, tagFLTREADERINFO* info) {
  Record(version, session, toolName, info->size);
  info->instance = &g_probe;
  info->cleanup = Cleanup;
  info->parse = Parse;
  return 0;
}

// Records the call and returns the answer fixed by the postfix; the file itself is not looked at.
int16_t IsMyFile(const char* fileName, int16_t answer) {
  ++g_probe.isMyFileCalls;
  strncpy(g_probe.lastIsMyFile, fileName ? fileName : "", sizeof g_probe.lastIsMyFile - 1);
  return answer;
}

}  // namespace

TOOL ToolsProbe* TestTools_Probe() { return &g_probe; }

TOOL int16_t FromFltRtf_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD*, const char* toolName,
                             tagFLTREADERINFO* info) {
  return ReaderInit(version, session, toolName, info);
}
TOOL int16_t FromFltRtf_IsMyFile(tagTOOLSESSION*, tagFLTOPTREAD*, const char* fileName) {
  return IsMyFile(fileName, 1);
}
TOOL int16_t FromFltMaybe_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD*, const char* toolName,
                               tagFLTREADERINFO* info) {
  return ReaderInit(version, session, toolName, info);
}
TOOL int16_t FromFltMaybe_IsMyFile(tagTOOLSESSION*, tagFLTOPTREAD*, const char* fileName) {
  return IsMyFile(fileName, 2);
}
TOOL int16_t FromFltNo_IsMyFile(tagTOOLSESSION*, tagFLTOPTREAD*, const char* fileName) {
  return IsMyFile(fileName, 0);
}
TOOL int16_t FromFltRefuse_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD*,
                                const char* toolName, tagFLTREADERINFO* info) {
  // Fills in info completely, cleanup included, before refusing. flt::InitTool clears info on a
  // nonzero answer and calls no cleanup, so cleanupCalls should stay as it was.
  ReaderInit(version, session, toolName, info);
  return -907;
}
TOOL int16_t ToFltRec_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD*, const char* toolName,
                           tagFLTWRITERINFO* info) {
  Record(version, session, toolName, info->size);
  info->instance = &g_probe;
  info->cleanup = Cleanup;
  info->open = Open;
  info->writeCode = Write;
  info->close = Close;
  return 0;
}
TOOL int16_t ChainFltId_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD*, const char* toolName,
                             PFN_CRPFLT_WRITECODE next, void* nextInstance, tagFLTCHAININFO* info) {
  Record(version, session, toolName, info->size);
  g_probe.lastNext = next;
  g_probe.lastNextInstance = nextInstance;
  // The receiver is kept twice: in the probe for the test to compare, and in g_chain for Pass to
  // call.
  g_chain = {next, nextInstance};
  info->instance = &g_chain;
  info->cleanup = Cleanup;
  info->writeCode = Pass;
  return 0;
}
