// The plain forms of the editor's dialogs. Each asks the window system for
// the user's answer to the dialog of its template ("dialog <template>"): a
// value (the dialog's end value) and a text (what was typed or chosen),
// and turns the text into the dialog's result.
#include "objhand/abspm/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "abctrl.h"
#include "arbor_uidriver.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/objectdialog.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"

namespace obj {

namespace {

constexpr uint16_t kUiDestinationNotFound = 12541;
constexpr char kCaption[] = "Arbor Spotmaps";

struct Answer {
  bool given = false;
  intptr_t value = 0;
  std::string text;
};

Answer Ask(uint16_t templateId, size_t capacity) {
  char kind[32];
  std::snprintf(kind, sizeof kind, "dialog %u", templateId);
  std::string text(capacity + 1, '\0');
  Answer answer;
  answer.given = ArborUiTakeAnswer(kind, text.data(), text.size(), &answer.value) != 0;
  text.resize(std::strlen(text.c_str()));
  answer.text = text;
  return answer;
}

void Copy(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

int RunJumpDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* destination, tagCRPID* corpusId,
                  char* path, char* name) {
  const Answer answer = Ask(kJumpDialogTemplate, kLinkPathSize + kJumpNameSize);
  if (!answer.given || answer.value != 1) return 0;
  // "<destination>" in this corpus, or "<corpus path>|<destination>".
  const size_t bar = answer.text.find('|');
  const std::string wanted = bar == std::string::npos ? answer.text : answer.text.substr(bar + 1);
  if (wanted.empty()) return 0;
  auto notFound = [&]() {
    char text[kUiStringSize];
    LoadResString(kUiDestinationNotFound, text, sizeof text);
    ShowMessageBox(owner, text, kCaption, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
    return -1;
  };
  if (bar == std::string::npos) {
    tagCRPID id{};
    if (CRP_GETDESTINATIONIDA(corpus, wanted.c_str(), &id) != 0) return notFound();
    *destination = id;
    *corpusId = tagCRPID{};
    path[0] = name[0] = '\0';
    return 1;
  }
  // Another corpus: opened after its pass phrase when it has one, looked
  // for in the configured corpus folders when its path does not resolve.
  const std::string other = answer.text.substr(0, bar);
  HCRPSESSION session = nullptr;
  HCRPCORPUS opened = nullptr;
  std::string openedPath;
  if (CRP_GETSESSION(corpus, &session) != 0 ||
      OpenLinkedCorpus(owner, session, other.c_str(), &opened, &openedPath) != 0) {
    return -1;
  }
  tagCRPID identity{}, own{};
  if (CRP_GETCORPUSID(opened, &identity) != 0 || CRP_GETCORPUSID(corpus, &own) != 0) {
    CRP_CLOSECORPUS(opened);
    return -1;
  }
  // The spotmap's own corpus reached by its path is a plain jump.
  const bool same = std::memcmp(&identity, &own, sizeof own) == 0;
  HCRPCORPUS target = same ? corpus : opened;
  tagCRPID id{};
  char found[CRP_NAME_SIZE] = {};
  if (CRP_GETDESTINATIONIDA(target, wanted.c_str(), &id) != 0 ||
      CRP_GETDESTINATIONNAMEA(target, &id, found) != 0) {
    const int result = notFound();
    CRP_CLOSECORPUS(opened);
    return result;
  }
  CRP_CLOSECORPUS(opened);
  if (same) {
    *destination = id;
    *corpusId = tagCRPID{};
    path[0] = name[0] = '\0';
    return 1;
  }
  *destination = tagCRPID{};
  *corpusId = identity;
  Copy(path, kLinkPathSize, openedPath);
  Copy(name, kJumpNameSize, found);
  return 1;
}

int RunQueryLinkDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* corpusId, char* path, char* query,
                       uint16_t* length, uint16_t capacity, uint8_t* flags) {
  const uint16_t result =
      QUERY_LINKDIALOGA(owner, corpus, 0, corpusId, path, query, length, capacity, flags);
  // A failure other than a cancel leaves the control library's text in
  // the handler's error buffer; nothing is shown.
  if (result != 0 && result != 3) SetErrorText("%s", {ABCTRL_GETERRORA()});
  return result;
}

int RunProgramDialog(HWND owner, char* command, uint16_t size) {
  return RunProgramLinkDialog(owner, command, size);
}

int RunObjectDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE palette) {
  return RunObjectLinkDialog(owner, corpus, target, palette);
}

void ShowVersionDialog(HWND) { Ask(kVersionDialogTemplate, 0); }

}  // namespace obj
