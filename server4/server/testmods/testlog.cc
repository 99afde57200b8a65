// A log driver for the tests: it records every call it receives, in order,
// as one line of text that the tests read back through TestLog_Calls, and
// the ids of the records logged, one "a.b.c.d" line each (TestLog_RecordIds).
// Its answers are set through the environment:
//   ARBOR_TESTLOG_INIT    result of Log_Initialize (default 0)
//   ARBOR_TESTLOG_ACCEPT  result of Log_OpenCorpusA (default 0: accept)
//   ARBOR_TESTLOG_FAIL    nonzero: Log_QueryA and Log_RecordA fail
//   ARBOR_TESTLOG_ERROR   the text of Log_GetErrorA
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arbor_logdriver.h"

#define LOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_calls;
std::string g_recordIds;
LOGHANDLE g_nextHandle = 100;

uint16_t EnvNumber(const char* name, uint16_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<uint16_t>(std::atoi(v)) : fallback;
}

void Note(const std::string& line) { g_calls += line + "\n"; }

}  // namespace

LOG_EXPORT uint16_t Log_Initialize(uint32_t locale) {
  Note("init " + std::to_string(locale));
  return EnvNumber("ARBOR_TESTLOG_INIT", 0);
}

LOG_EXPORT void Log_Terminate(void) { Note("terminate"); }

LOG_EXPORT const char* Log_GetErrorA(void) {
  const char* v = std::getenv("ARBOR_TESTLOG_ERROR");
  return v ? v : "test driver error";
}

LOG_EXPORT uint16_t Log_OpenCorpusA(const char* path, const unsigned char*, LOGHANDLE* handle) {
  uint16_t result = EnvNumber("ARBOR_TESTLOG_ACCEPT", 0);
  if (result == 0) *handle = g_nextHandle++;
  Note(std::string("open ") + path + " " + std::to_string(result == 0 ? *handle : 0));
  return result;
}

LOG_EXPORT void Log_CloseCorpus(LOGHANDLE handle) { Note("close " + std::to_string(handle)); }

LOG_EXPORT uint16_t Log_QueryA(LOGHANDLE handle, const char* query) {
  Note("query " + std::to_string(handle) + " " + query);
  return EnvNumber("ARBOR_TESTLOG_FAIL", 0);
}

#ifndef TESTLOG_WITHOUT_RECORD
LOG_EXPORT uint16_t Log_RecordA(LOGHANDLE handle, uint32_t event, const tagCRPID* id, const char* text) {
  char line[48] = "-";
  if (id) snprintf(line, sizeof line, "%x.%x.%x.%x", id->part[0], id->part[1], id->part[2], id->part[3]);
  g_recordIds += std::string(line) + "\n";
  Note("record " + std::to_string(handle) + " " + std::to_string(event) + " " + text);
  return EnvNumber("ARBOR_TESTLOG_FAIL", 0);
}
#endif

// Test access: the calls so far, and forgetting them.
LOG_EXPORT const char* TestLog_Calls(void) { return g_calls.c_str(); }
LOG_EXPORT const char* TestLog_RecordIds(void) { return g_recordIds.c_str(); }
LOG_EXPORT void TestLog_Clear(void) {
  g_calls.clear();
  g_recordIds.clear();
}
