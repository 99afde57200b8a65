// Tool sessions, the log objects and the main error buffer of the filter
// library, and the language library every message text comes from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"
#include "fltapi/fltmessage.h"
#include "platform/module.h"
#include "shared/heap.h"

namespace flt {

// The main error buffer and its flag. They belong to the calling task: one
// caller never reads the failure text of another (such texts name files).
struct MainError {
  char text[CRPFLT_ERRORBUFFER_SIZE];
  uint16_t set;  // 1 while text holds the last Failure
};
MainError& TaskMainError();
inline constexpr char kDefaultErrRet[] = "Error, No message set";

// Base of the message loggers.
class CLogMessage : public CHeapObject {
 public:
  virtual ~CLogMessage() = default;
  virtual void FormatedMessage(void* filterSession, const tagFLTPOSINFO* position, const char* message,
                               const MsgArg args[2]) = 0;

  // Without a log callback only a Failure is kept, in the main error buffer.
  static void LogMainErrRetOnly(const tagFLTPOSINFO* position, const char* message, const MsgArg args[2]);
  // Keeps body as the text of the last Failure.
  static void SetMainError(const char* body, uint8_t flags, const MsgArg args[2]);
};

// The logger of a session with a log callback.
class CToLogFile : public CLogMessage {
 public:
  CToLogFile(PFN_CRPFLT_LOGCALLBACK callback, uintptr_t context);
  void FormatedMessage(void* filterSession, const tagFLTPOSINFO* position, const char* message,
                       const MsgArg args[2]) override;
  void PlainLine(const char* line) { m_callback(m_context, line, CRPFLT_SEV_PLAIN); }

 private:
  uint16_t m_highestSeverity = 4;
  PFN_CRPFLT_LOGCALLBACK m_callback;
  uintptr_t m_context;
  char m_line[CRPFLT_LOGLINE_SIZE];
  char m_lastFile[250] = {};
};

int16_t MessageLogWriteCode(void* session, TFCODE code, void* data, uintptr_t length);
int16_t WriteCodeNothing(void* instance, TFCODE code, void* data, uintptr_t length);

// True for a session made by CRPFLT_BEGINTOOLSESSION and not yet ended.
bool IsLiveSession(const tagTOOLSESSION* session);

// The language library most recently loaded by a tool session; the stored
// query translator loads its keywords through it.
extern plat::ModuleHandle g_hInstResource;

// Loads the language library "Flt" + locale code + "4s" for *localeId (0:
// none given), then the locale after "-l" in commandLine, then the decimal
// locale in the default value of registryKey under the classes root, then
// the user's default locale, its primary language with sub-language 1, and
// 1033. Only from beside this library or the configured absolute
// directories. The locale that loaded is written back. Null when none
// loads; with errorText, the reason is written there.
plat::ModuleHandle LoadLanguageLibrary(uint32_t* localeId, const char* commandLine, const char* registryKey,
                                       char* errorText, size_t errorSize);

// Message string id of the session's language library into buffer (cut to
// size - 1); an empty text when there is none.
void LoadMessageText(const tagTOOLSESSION* session, uint32_t id, char* buffer, size_t size);
// The text of an error code -901..-919 (string 901 for any other).
void ErrorText(const tagTOOLSESSION* session, int16_t error, char* buffer, size_t size);

// Logs message id of the session's language library.
void FltLogMessage(tagTOOLSESSION* session, uint32_t id, MsgArg value1, MsgArg value2);
// Logs message id with the arguments (name, the text of error).
void LogDefaultMessage(tagTOOLSESSION* session, uint32_t id, const char* name, int16_t error);

}  // namespace flt
