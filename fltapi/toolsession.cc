/*
 * Creates and ends tool sessions and turns message strings into lines for a caller's log callback
 * or into a per-thread error text. A session is entered in a shared, locked set when it is made,
 * and the entry points check a session pointer against that set before using it. Registering a
 * callback attaches a logger and a text writer; write codes then gather text in the writer until a
 * line ends, while formatted messages go straight to the logger. Without a logger, only a Failure
 * is kept, to be read back through CRPFLT_GETERRORA on the same thread.
 */
#include "fltapi/toolsession.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "common/fltwrite.h"
#include "common/tfcodes.h"
#include "fltapi/session.h"
#include "fltapi/winfix.h"
#include "platform/resources.h"
#include "platform/task.h"

namespace flt {

plat::ModuleHandle g_hInstResource = nullptr;

namespace {

thread_local MainError t_mainError;

// The sessions made and not yet ended; given back when the library unloads.
std::unordered_set<const tagTOOLSESSION*>& LiveSessions() {
  // Built on first use; callers must hold g_sessionsLock for as long as they use the returned
  // reference.
  static std::unordered_set<const tagTOOLSESSION*> sessions;
  return sessions;
}
std::mutex g_sessionsLock;

}  // namespace

MainError& TaskMainError() { return t_mainError; }

void CLogMessage::SetMainError(const char* body, uint8_t flags, const MsgArg args[2]) {
  MainError& error = TaskMainError();
  FormatBody(body, flags, args, error.text, sizeof error.text);
  BlankControls(error.text);
  error.set = 1;
}

void CLogMessage::LogMainErrRetOnly(const tagFLTPOSINFO*, const char* message, const MsgArg args[2]) {
  const ParsedMessage parsed = ParseMessage(message);
  if (parsed.severity == CRPFLT_SEV_FAILURE) SetMainError(parsed.body, parsed.flags, args);
}

// Clears the calling thread's error flag, so registering a callback makes CRPFLT_GETERRORA give
// its default text until the next Failure.
CToLogFile::CToLogFile(PFN_CRPFLT_LOGCALLBACK callback, uintptr_t context)
    : m_callback(callback), m_context(context) {
  m_line[0] = '\0';
  TaskMainError().set = 0;
}

void CToLogFile::FormatedMessage(void*, const tagFLTPOSINFO* position, const char* message,
                                 const MsgArg args[2]) {
  const ParsedMessage parsed = ParseMessage(message);
  // A new input file is reported once, before its first message.
  if (position && position->fileName && strcasecmp(position->fileName, m_lastFile) != 0) {
    strncpy(m_lastFile, position->fileName, sizeof m_lastFile - 1);
    m_lastFile[sizeof m_lastFile - 1] = '\0';
    m_callback(m_context, position->fileName, CRPFLT_SEV_NEWFILE);
  }
  // The new-file notice above goes out even when the message is null or is dropped by the severity
  // test below.
  if (!message) return;
  // Larger numbers are less severe: with the limit at 4, a severity of 4 is logged and 5 is
  // dropped.
  if (parsed.severity > m_highestSeverity) return;

  size_t used = 0;
  // Captures used by reference, so each call gives the space left at that moment, terminator
  // included.
  auto room = [&] { return sizeof m_line - used; };
  m_line[0] = '\0';
  if (const char* level = SeverityName(parsed.severity)) {
    const int n = snprintf(m_line, sizeof m_line, "%s %s%d ", level, parsed.prefix, parsed.number);
    // snprintf returns the length the full text would have had, not what it stored. The clamp
    // keeps used on the terminator at most, so room() never falls below 1 for the pieces that
    // follow.
    used = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof m_line ? static_cast<size_t>(n) : sizeof m_line - 1);
  }
  if (position) {
    char where[129];
    GetPosInfoStr(position, where, sizeof where);
    if (where[0]) {
      const int n = snprintf(m_line + used, room(), "%s ", where);
      // Same clamp for the position: with 10 bytes of room and n of 15, used grows by 9 and one
      // byte is left for the terminator.
      if (n > 0) used += static_cast<size_t>(n) < room() ? static_cast<size_t>(n) : room() - 1;
    }
  }
  FormatBody(parsed.body, parsed.flags, args, m_line + used, room());
  BlankControls(m_line);
  m_callback(m_context, m_line, static_cast<int16_t>(parsed.severity));
  // Only the body is formatted again here, so the kept error text lacks the severity, number and
  // position that the log line carries.
  if (parsed.severity == CRPFLT_SEV_FAILURE) SetMainError(parsed.body, parsed.flags, args);
}

namespace {

// The message writer collects text until a line ends.
FltWriteExpandable* Writer(const tagTOOLSESSION* session) {
  return static_cast<FltWriteExpandable*>(session->messageWriter);
}

// Appends bytes; false when the writer could not take them all (its owner's
// error word then holds -904).
bool AppendText(tagTOOLSESSION* session, const char* bytes, size_t count) {
  FltWriteExpandable* writer = Writer(session);
  if (count == 0) return true;
  // One byte stays free for the terminator of the line.
  if (count > FltWrite::kMaxBuffer - 1u - writer->Used()) {
    session->writerError = CRPFLT_ERR_NOMEMORY;
    return false;
  }
  const uint32_t before = writer->Used();
  writer->Write(bytes, static_cast<uint32_t>(count));
  // Success is judged by how far the writer's fill level moved, so a partial write counts as a
  // failure.
  return writer->Used() == before + count;
}

// The pending text, terminated, for the log callback; then the writer is empty.
void HandOnLine(tagTOOLSESSION* session) {
  FltWriteExpandable* writer = Writer(session);
  auto* log = static_cast<CToLogFile*>(session->logObject);
  writer->WriteByte(0);
  // The last byte is 0 only if the terminator fitted; otherwise the text is dropped, since the
  // callback would read past its end. With nothing pending, the terminator alone makes an empty
  // line, which is still delivered.
  if (writer->Used() > 0 && writer->Data()[writer->Used() - 1] == 0) {
    if (log) log->PlainLine(reinterpret_cast<const char*>(writer->Data()));
  }
  writer->Empty();
}

}  // namespace

bool IsLiveSession(const tagTOOLSESSION* session) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  return session && LiveSessions().count(session) > 0;
}

int16_t WriteCodeNothing(void*, TFCODE, void*, uintptr_t) { return CRPFLT_WC_NOTHANDLED; }

// Serves as the session's write-code handler while a log callback is registered; instance is the
// session itself, stored in messageInstance. Text and tabs add to the pending line, the line and
// paragraph codes deliver it, and other codes are left unhandled.
int16_t MessageLogWriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* session = static_cast<tagTOOLSESSION*>(instance);
  if (!IsLiveSession(session) || !session->messageWriter) return CRPFLT_WC_NOTHANDLED;
  FltWriteExpandable* writer = Writer(session);
  switch (code) {
    case TF_RECORD_NEW:
    case TF_END_PARA:
    case TF_END_LINE:
      HandOnLine(session);
      return CRPFLT_WC_HANDLED;
    case TF_NEW_LINE:
      // Unlike the end codes above, this one gives no empty line: after TF_END_LINE the writer is
      // empty, so a following TF_NEW_LINE does nothing.
      if (writer->Used() > 0) HandOnLine(session);
      return CRPFLT_WC_HANDLED;
    case TF_TAB:
    case TF_TABS:
      return AppendText(session, " ", 1) ? CRPFLT_WC_HANDLED : CRPFLT_ERR_NOMEMORY;
    case TF_TEXT: {
      if (!data) return length ? CRPFLT_WC_NODATA : CRPFLT_WC_HANDLED;
      const char* bytes = static_cast<const char*>(data);
      // A length of 0 means the text is null-terminated and is measured here; null data is
      // accepted only with length 0.
      const size_t count = length ? static_cast<size_t>(length) : strlen(bytes);
      return AppendText(session, bytes, count) ? CRPFLT_WC_HANDLED : CRPFLT_ERR_NOMEMORY;
    }
    default:
      return CRPFLT_WC_NOTHANDLED;
  }
}

void LoadMessageText(const tagTOOLSESSION* session, uint32_t id, char* buffer, size_t size) {
  if (!buffer || !size) return;
  // Emptied first, so the caller has a valid string even when no language library is loaded.
  buffer[0] = '\0';
  plat::ModuleHandle language = session ? session->language : g_hInstResource;
  if (language) plat::LoadString(language, id, buffer, size);
}

void ErrorText(const tagTOOLSESSION* session, int16_t error, char* buffer, size_t size) {
  // String ids are the negated error codes: -904 gives 904, while -950 or 0 falls outside the
  // range and gives 901.
  const uint32_t id = error <= -901 && error >= -919 ? static_cast<uint32_t>(-error) : 901;
  LoadMessageText(session, id, buffer, size);
}

void FltLogMessage(tagTOOLSESSION* session, uint32_t id, MsgArg value1, MsgArg value2) {
  const MsgArg args[2] = {value1, value2};
  char message[256];
  if (session && session->logObject) {
    auto* log = static_cast<CToLogFile*>(session->logObject);
    // Pending write-code text is delivered first, so the callback receives lines in the order they
    // were produced.
    if (session->messageWriter && Writer(session)->Used() > 0) HandOnLine(session);
    LoadMessageText(session, id, message, sizeof message);
    log->FormatedMessage(nullptr, nullptr, message, args);
    return;
  }
  LoadMessageText(session, id, message, sizeof message);
  CLogMessage::LogMainErrRetOnly(nullptr, message, args);
}

void LogDefaultMessage(tagTOOLSESSION* session, uint32_t id, const char* name, int16_t error) {
  // Each text has its own buffer, so the second load cannot overwrite the first.
  char text[256];
  ErrorText(session, error, text, sizeof text);
  FltLogMessage(session, id, MsgArg::Text(name ? name : ""), MsgArg::Text(text));
}

namespace {

// Puts the session back to its state without a callback. Pending text is discarded, not delivered.
// The pointers are nulled after the deletes, so it can run again, as it does when a session ends
// after a callback was removed.
void UnregisterLogCallback(tagTOOLSESSION* session) {
  delete static_cast<CToLogFile*>(session->logObject);
  delete Writer(session);
  session->logObject = nullptr;
  session->messageWriter = nullptr;
  session->messageWriteCode = WriteCodeNothing;
  session->messageInstance = nullptr;
  session->logCallback = nullptr;
  session->logContext = 0;
}

// Also used to undo a half-built session in CRPFLT_BEGINTOOLSESSION. The session leaves the set
// first, so IsLiveSession already rejects it while its parts are released. The writer must go
// before the session memory, because it was given a pointer to writerError inside it.
void EndSession(tagTOOLSESSION* session) {
  {
    std::lock_guard<std::mutex> hold(g_sessionsLock);
    LiveSessions().erase(session);
  }
  UnregisterLogCallback(session);
  if (session->language) {
    // A later session may have put its own library in the global; it is cleared only while it
    // still refers to the one being freed.
    if (g_hInstResource == session->language) g_hInstResource = nullptr;
    plat::FreeModule(session->language);
  }
  WINFIX_RegCloseKey(session->toolsRoot);
  HpFree(session);
}

}  // namespace
}  // namespace flt

#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

using flt::MsgArg;

FLT_EXPORT int16_t CRPFLT_LOGMESSAGEA(tagTOOLSESSION* session, tagFLTPOSINFO* position, const char* message,
                                      uintptr_t value1, uintptr_t value2) {
  plat::EntryGuard guard;
  const MsgArg args[2] = {MsgArg::Either(value1), MsgArg::Either(value2)};
  // A null session is allowed and goes to the thread's error text; a non-null pointer that is not
  // in the set is refused before it is read.
  if (session && !flt::IsLiveSession(session)) return CRPFLT_ERR_ARGUMENT;
  if (session && session->logObject)
    static_cast<flt::CToLogFile*>(session->logObject)->FormatedMessage(nullptr, position, message, args);
  else
    flt::CLogMessage::LogMainErrRetOnly(position, message, args);
  return CRPFLT_OK;
}

FLT_EXPORT int16_t CRPFLT_BEGINTOOLSESSION(uintptr_t callerData, CRPFLT_HKEY rootKey, uint32_t localeId,
                                           tagTOOLSESSION** out) {
  plat::EntryGuard guard;
  // The caller's pointer stays null until every step has succeeded, so a failed call leaves
  // nothing to end.
  if (!out) return CRPFLT_ERR_ARGUMENT;
  *out = nullptr;
  // Zero filling leaves each handle and pointer not yet set as null, which lets EndSession clean
  // up after a failure at any later step.
  auto* session = static_cast<tagTOOLSESSION*>(
      HpAlloc(nullptr, sizeof(tagTOOLSESSION), kHeapZeroFill | kHeapReturnNull));
  if (!session) return CRPFLT_ERR_NOMEMORY;
  session->callerData = callerData;
  session->logMessage = CRPFLT_LOGMESSAGEA;
  session->messageWriteCode = flt::WriteCodeNothing;
  session->library = plat::ModuleOfAddress(reinterpret_cast<const void*>(&CRPFLT_BEGINTOOLSESSION));
  // The insert can throw when memory runs out, and that must not cross the C interface. The
  // session is not in the set yet, so it is freed directly instead of through EndSession.
  try {
    std::lock_guard<std::mutex> hold(flt::g_sessionsLock);
    flt::LiveSessions().insert(session);
  } catch (...) {
    HpFree(session);
    return CRPFLT_ERR_NOMEMORY;
  }

  // A copy, because the loader writes back the locale it settled on.
  uint32_t locale = localeId;
  session->language = flt::LoadLanguageLibrary(&locale, nullptr, nullptr, nullptr, 0);
  if (!session->language) {
    const MsgArg none[2];
    // Fixed text, since without a language library there is no string table to load a message
    // from.
    flt::CLogMessage::SetMainError("Language DLL not found", 0, none);
    flt::EndSession(session);
    return CRPFLT_ERR_NOLANGUAGE;
  }
  flt::g_hInstResource = session->language;

  const int32_t rc = rootKey ? WINFIX_RegCreateKeyA(rootKey, "", &session->toolsRoot)
                             : WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Software\\Arbor\\4s\\Tools",
                                                    &session->toolsRoot);
  if (rc != 0) {
    flt::EndSession(session);
    return static_cast<int16_t>(rc);
  }
  *out = session;
  return CRPFLT_OK;
}

FLT_EXPORT void CRPFLT_ENDTOOLSESSION(tagTOOLSESSION* session) {
  plat::EntryGuard guard;
  // Null is ignored, and so is a pointer whose session has already ended.
  if (!flt::IsLiveSession(session)) return;
  // Filter sessions hold their tool session: they end first, so none is
  // left pointing at a freed one. One still inside its own tools keeps the
  // tool session alive.
  if (!flt::CFltSession::EndSessionsOf(session)) return;
  flt::EndSession(session);
}

FLT_EXPORT int16_t CRPFLT_REGISTERLOGCALLBACKA(tagTOOLSESSION* session, PFN_CRPFLT_LOGCALLBACK callback,
                                               uintptr_t context) {
  plat::EntryGuard guard;
  if (!flt::IsLiveSession(session)) return CRPFLT_ERR_ARGUMENT;
  // The old logger goes first in every case, so a null callback simply unregisters, and a new one
  // never shares state with the previous one.
  flt::UnregisterLogCallback(session);
  if (!callback) return CRPFLT_OK;
  session->logCallback = callback;
  session->logContext = context;
  auto* log = new flt::CToLogFile(callback, context);
  if (!log) {
    session->logCallback = nullptr;
    session->logContext = 0;
    return CRPFLT_ERR_NOMEMORY;
  }
  auto* text = new FltWriteExpandable(&session->writerError, FltWrite::FW_MESSAGE);
  if (!text) {
    delete log;
    session->logCallback = nullptr;
    session->logContext = 0;
    return CRPFLT_ERR_NOMEMORY;
  }
  session->logObject = log;
  text->On();
  session->messageWriter = text;
  session->messageWriteCode = flt::MessageLogWriteCode;
  // Passed back as the instance argument, which MessageLogWriteCode casts to a session.
  session->messageInstance = session;
  return CRPFLT_OK;
}

FLT_EXPORT int16_t CRPFLT_REGISTERSTATUSCALLBACKA(tagTOOLSESSION* session, PFN_CRPFLT_STATUSCALLBACK callback,
                                                  uintptr_t context) {
  plat::EntryGuard guard;
  if (!flt::IsLiveSession(session)) return CRPFLT_ERR_ARGUMENT;
  // Replaces whatever was set before; a null callback clears it.
  session->statusCallback = callback;
  session->statusContext = context;
  return CRPFLT_OK;
}

FLT_EXPORT const char* CRPFLT_GETERRORA(void) {
  plat::EntryGuard guard;
  const flt::MainError& error = flt::TaskMainError();
  // Points into the calling thread's own buffer, so the next Failure on that thread overwrites the
  // text; copy it to keep it. Reading does not clear the flag, so repeated calls give the same
  // text.
  return error.set == 1 && error.text[0] ? error.text : flt::kDefaultErrRet;
}
