// Help of the editor's dialogs: a DDE execute command to the corpus
// viewer's "Arbor HELP" service naming a topic of the help corpus. When no
// viewer answers, the program registered for opening corpus files is
// started with the help switch (from an argument list, never through a
// shell) and asked once more. Every failure is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arborgdi.h"

namespace obj {

inline constexpr size_t kHelpCommandSize = 264;
inline constexpr uint16_t kHelpTopicBase = 25000;

// The request for help context id (UI string 25000 + id); the
// transaction's result, 0 when nothing was sent.
uintptr_t ShowHelpTopic(HWND window, uint16_t helpId);
// "[Help(\"<corpus>|TRUE|<topic>\")]" to the viewer. Not sent (0) when an
// insert holds '"', '|' or ']' or the command would pass 264 bytes.
uintptr_t SendHelpCommand(const char* corpus, const char* topic);
// Formats the command into buffer (kHelpCommandSize): false when it may
// not be sent.
bool FormatHelpCommand(const char* corpus, const char* topic, char* buffer);
// The live conversation, connecting (and starting the viewer) when none.
HCONV ConnectHelpServer();
// The registered open command of corpus files without its enclosing
// quotes: true when the value was read.
bool GetCorpusOpenCommand(char* buffer, size_t* size);
// The full path of "Help.CRZ" beside the handler library when it exists.
bool FindHelpListFile(char* buffer, size_t* size);
// The callback of the help client instance: forgets a conversation the
// viewer ends.
HDDEDATA HelpDisconnectProc(uint32_t type, uint32_t format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                            HDDEDATA data, uintptr_t data1, uintptr_t data2);
// Starts a program from its argument list (the program first), never
// through a shell; true when it started.
bool StartProgram(const std::vector<std::string>& arguments);
// Ends the help client (at the library's last stop).
void EndHelp();

}  // namespace obj
