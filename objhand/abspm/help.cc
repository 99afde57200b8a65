// The editor's help requests to the corpus viewer.
#include "objhand/abspm/help.h"

#include <sys/stat.h>

#include <cstring>

#include "objhand/common/support.h"
#include "platform/registry.h"

namespace obj {

namespace {

// Sends help requests to the corpus viewer over DDE. ShowHelpTopic picks the corpus and topic,
// SendHelpCommand formats and sends the command, and ConnectHelpServer supplies the conversation,
// starting the viewer through Connect when none answers. The client instance and its one
// conversation are kept in globals between requests. HelpDisconnectProc clears the conversation
// when the viewer ends it, and EndHelp resets both.
constexpr char kService[] = "Arbor HELP";
constexpr char kTopic[] = "System";
constexpr char kHelpFile[] = "ArborHlp.CRP";
constexpr char kOpenCommandKey[] = "Corpus\\shell\\open\\command";
constexpr char kHelpRegistryPath[] = "Software\\Arbor\\4s\\ArborHelp";
constexpr size_t kPathSize = 260;

// Zero means DDE is not initialised yet; the conversation belongs to this instance and must not
// outlive it.
uint32_t g_instance = 0;
HCONV g_conversation = nullptr;

// Needs an initialised g_instance. Tries to connect, starts the registered viewer if that fails,
// then tries once more; null when both attempts fail.
HCONV Connect() {
  HSZ service = DdeCreateStringHandleA(g_instance, kService, CP_WINANSI);
  HSZ topic = DdeCreateStringHandleA(g_instance, kTopic, CP_WINANSI);
  HCONV conversation = DdeConnect(g_instance, service, topic, nullptr);
  if (conversation == nullptr) {
    char program[kPathSize];
    size_t size = sizeof program;
    // The query also succeeds for an empty registry value, hence the separate test for a program
    // name.
    if (GetCorpusOpenCommand(program, &size) && program[0] != '\0') {
      const std::string viewer(program);
      if (StartProgram({viewer, "-ArborHelp", std::string("-C") + kHelpRegistryPath})) {
        conversation = DdeConnect(g_instance, service, topic, nullptr);
      }
    }
  }
  // Freed only here because the second attempt uses the same handles.
  DdeFreeStringHandle(g_instance, service);
  DdeFreeStringHandle(g_instance, topic);
  return conversation;
}

// An insert that could end the command's quoted text or its argument list.
bool SafeInsert(const char* text) { return std::strpbrk(text, "\"|]") == nullptr; }

}  // namespace

bool StartProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return false;
  // The window system records program starts and never runs them; the
  // argument list is recorded as one line for the test to read.
  std::string line;
  // Joined with single blanks and no quoting: {"view", "-x"} becomes "view -x".
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return ArborUiRecordStart(line.c_str()) != 0;
}

HDDEDATA HelpDisconnectProc(uint32_t type, uint32_t, HCONV conversation, HSZ, HSZ, HDDEDATA,
                            uintptr_t, uintptr_t) {
  if (type == XTYP_DISCONNECT && conversation == g_conversation && conversation != nullptr) {
    g_conversation = nullptr;
    // Nothing is disconnected here since the partner has already ended the conversation; the next
    // request finds null and connects afresh.
    return reinterpret_cast<HDDEDATA>(1);
  }
  return nullptr;
}

HCONV ConnectHelpServer() {
  if (g_instance == 0 &&
      DdeInitializeA(&g_instance, HelpDisconnectProc, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
    // Back to zero so that the next request tries to initialise again.
    g_instance = 0;
    return nullptr;
  }
  if (g_conversation != nullptr) {
    // A second conversation on the same service and topic tells whether
    // the first one still stands.
    CONVINFO info{};
    info.cb = sizeof info;
    HCONV probe = nullptr;
    // If the query fails, probe stays null and the old conversation is treated as dead.
    if (DdeQueryConvInfo(g_conversation, QID_SYNC, &info) != 0) {
      probe = DdeConnect(g_instance, info.hszSvcPartner, info.hszTopic, nullptr);
    }
    if (probe != nullptr) {
      DdeDisconnect(probe);
      return g_conversation;
    }
    DdeDisconnect(g_conversation);
    g_conversation = nullptr;
  }
  g_conversation = Connect();
  return g_conversation;
}

bool FormatHelpCommand(const char* corpus, const char* topic, char* buffer) {
  // Emptied first, so a refused command leaves an empty string and not old text.
  buffer[0] = '\0';
  if (corpus == nullptr || topic == nullptr || !SafeInsert(corpus) || !SafeInsert(topic)) {
    return false;
  }
  const std::string command = std::string("[Help(\"") + corpus + "|TRUE|" + topic + "\")]";
  // The fixed parts take 16 characters, so corpus and topic together may have at most 247: 263 in
  // all, plus the terminator, fill the 264 bytes.
  if (command.size() >= kHelpCommandSize) return false;
  std::memcpy(buffer, command.c_str(), command.size() + 1);
  return true;
}

uintptr_t SendHelpCommand(const char* corpus, const char* topic) {
  char command[kHelpCommandSize];
  // Formatting comes before connecting, so a command that may not be sent never starts the viewer.
  if (!FormatHelpCommand(corpus, topic, command)) return 0;
  HCONV conversation = ConnectHelpServer();
  if (conversation == nullptr) return 0;
  uint32_t result = 0;
  HDDEDATA answer =
      DdeClientTransaction(command, static_cast<uint32_t>(std::strlen(command) + 1), conversation,
                           nullptr, CF_TEXT, XTYP_EXECUTE, 1000, &result);
  return reinterpret_cast<uintptr_t>(answer);
}

// On entry size holds the buffer's capacity, on success the length without the terminator. A
// longer value is cut to fit and still counts as success.
bool GetCorpusOpenCommand(char* buffer, size_t* size) {
  if (buffer == nullptr || size == nullptr || *size == 0) return false;
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(kOpenCommandKey, &key) != plat::kRegSuccess) return false;
  char value[kPathSize] = {};
  int32_t length = sizeof value;
  const int code = plat::RegQueryValue(key, nullptr, value, &length);
  plat::RegCloseKey(key);
  if (code != plat::kRegSuccess) return false;
  // The value "view" with its quotes has 6 characters: skipping the first leaves 5, and dropping
  // the last leaves n = 4.
  const char* from = value[0] == '"' ? value + 1 : value;
  size_t n = std::strlen(from);
  if (n > 0 && from[n - 1] == '"') --n;
  if (n >= *size) n = *size - 1;
  std::memcpy(buffer, from, n);
  buffer[n] = '\0';
  *size = n;
  return true;
}

bool FindHelpListFile(char* buffer, size_t* size) {
  char path[kPathSize];
  if (buffer == nullptr || size == nullptr || *size == 0) return false;
  if (!HandlerDirectory(path, sizeof path)) return false;
  // Keeps room for the terminator: the directory may have up to 251 characters, as 251 + 8 = 259
  // is still below 260. The name is joined with no separator added.
  if (std::strlen(path) + std::strlen("Help.CRZ") >= sizeof path) return false;
  std::strcat(path, "Help.CRZ");
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size_t n = std::strlen(path);
  if (n >= *size) n = *size - 1;
  std::memcpy(buffer, path, n);
  buffer[n] = '\0';
  *size = n;
  return true;
}

uintptr_t ShowHelpTopic(HWND, uint16_t helpId) {
  char corpus[kPathSize];
  size_t size = sizeof corpus;
  // Without the file beside the library, the bare corpus name is sent and finding it is left to
  // the viewer.
  if (!FindHelpListFile(corpus, &size) || corpus[0] == '\0') {
    std::strcpy(corpus, kHelpFile);
  }
  // Added in 32 bits so that a large id cannot wrap round to another string. Help id 10016 gives
  // string 35016; ids above 40535 pass 0xFFFF and send nothing.
  const uint32_t id = kHelpTopicBase + static_cast<uint32_t>(helpId);
  if (id > 0xFFFF) return 0;
  char topic[128];
  if (LoadStringA(UiLibrary(), id, topic, sizeof topic) <= 0) return 0;
  return SendHelpCommand(corpus, topic);
}

void EndHelp() {
  // Uninitialising also ends the instance's conversations, so no separate disconnect is needed.
  // The zeroed globals let a later request start over.
  if (g_instance != 0) DdeUninitialize(g_instance);
  g_instance = 0;
  g_conversation = nullptr;
}

}  // namespace obj
