// A DDE broker inside the process: client instances, string handles,
// conversations with the services a test serves, and execute commands the
// services record. Services that appear only when a program is started
// stand in for a viewer that registers its service once it runs.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/gdi/user.h"

using namespace gdi;

namespace {

// Names and topics are matched without regard to case. A service that is not yet running stays in
// the list, so its counts can be read, but DdeConnect treats it as absent.
struct Service {
  std::string name, topic;
  bool running = false;  // false: waiting for the next program start
  // Counts successful DdeConnect calls; ending a conversation does not lower it.
  int connects = 0;
  std::vector<std::string> commands;
};

// String handles belong to one instance: StringOf searches only that instance's map, so a handle
// made by another instance is not found.
struct Instance {
  PFNCALLBACK callback = nullptr;
  uint32_t error = DMLERR_NO_ERROR;
  std::map<uintptr_t, std::string> strings;
};

// Holds an id and copied names rather than pointers, because the services vector moves its
// elements as it grows.
struct Conversation {
  uint32_t instance = 0;
  std::string service, topic;
};

struct Broker {
  std::vector<Service> services;
  std::map<uint32_t, Instance> instances;
  std::map<uintptr_t, Conversation> conversations;
  // Starts at 1 because an id of 0 passed to DdeInitializeA asks for a new instance.
  uint32_t nextInstance = 1;
  // String and conversation handles draw on this one counter, so no value serves as both. It is
  // raised before use: the first handle is 0x5D001.
  uintptr_t nextHandle = 0x5D000;
};

// Never deleted, so code that runs while static objects are being destroyed can still reach it.
Broker& B() {
  static auto* broker = new Broker();
  return *broker;
}

// The result points into the services vector and goes stale once a service is added or removed.
Service* FindService(const std::string& name) {
  for (Service& s : B().services) {
    if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return &s;
  }
  return nullptr;
}

Instance* FindInstance(uint32_t id) {
  auto it = B().instances.find(id);
  return it == B().instances.end() ? nullptr : &it->second;
}

const std::string* StringOf(uint32_t instance, HSZ handle) {
  Instance* i = FindInstance(instance);
  if (!i) return nullptr;
  auto it = i->strings.find(reinterpret_cast<uintptr_t>(handle));
  return it == i->strings.end() ? nullptr : &it->second;
}

// Equal texts still get separate handles, so each handle is freed on its own.
HSZ MakeString(uint32_t instance, const std::string& text) {
  Instance* i = FindInstance(instance);
  if (!i) return nullptr;
  uintptr_t handle = ++B().nextHandle;
  i->strings[handle] = text;
  return reinterpret_cast<HSZ>(handle);
}

// Ends the conversations with a service; each client's callback is told.
void EndConversations(const std::string& service) {
  // The entries leave the map before the first callback runs. A callback may call back into the
  // broker and change the map, which would break an iteration still in progress.
  std::vector<std::pair<uintptr_t, Conversation>> ended;
  for (auto it = B().conversations.begin(); it != B().conversations.end();) {
    if (strcasecmp(it->second.service.c_str(), service.c_str()) == 0) {
      ended.push_back(*it);
      it = B().conversations.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [handle, c] : ended) {
    // Looked up afresh for each conversation, since an earlier callback may have uninitialized
    // this instance.
    Instance* i = FindInstance(c.instance);
    PFNCALLBACK callback = i ? i->callback : nullptr;
    if (!callback) continue;
    Unlocked unlocked;
    callback(XTYP_DISCONNECT, 0, reinterpret_cast<HCONV>(handle), nullptr, nullptr, nullptr, 0, 0);
  }
}

}  // namespace

namespace gdi {

// A program start brings up the services that wait for one.
void StartWaitingServices() {
  for (Service& s : B().services) s.running = true;
}

}  // namespace gdi

uint32_t DdeInitializeA(uint32_t* instance, PFNCALLBACK callback, uint32_t, uint32_t) {
  LOCKED_UI;
  if (!instance) return DMLERR_INVALIDPARAMETER;
  // A nonzero id means the client is already registered: only its callback is replaced, and its
  // strings and conversations stay.
  if (*instance) {
    Instance* i = FindInstance(*instance);
    if (!i) return DMLERR_INVALIDPARAMETER;
    i->callback = callback;
    return DMLERR_NO_ERROR;
  }
  uint32_t id = B().nextInstance++;
  B().instances[id].callback = callback;
  *instance = id;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(uint32_t instance) {
  LOCKED_UI;
  if (!FindInstance(instance)) return 0;
  // The instance's own conversations are dropped without an XTYP_DISCONNECT callback. Taking the
  // iterator from erase keeps the loop off a removed entry.
  for (auto it = B().conversations.begin(); it != B().conversations.end();) {
    it = it->second.instance == instance ? B().conversations.erase(it) : std::next(it);
  }
  B().instances.erase(instance);
  return 1;
}

HSZ DdeCreateStringHandleA(uint32_t instance, const char* text, int) {
  LOCKED_UI;
  if (!text) return nullptr;
  return MakeString(instance, text);
}

BOOL DdeFreeStringHandle(uint32_t instance, HSZ handle) {
  LOCKED_UI;
  Instance* i = FindInstance(instance);
  return i && i->strings.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

uint32_t DdeQueryStringA(uint32_t instance, HSZ handle, char* buffer, uint32_t size, int) {
  LOCKED_UI;
  const std::string* text = StringOf(instance, handle);
  if (!text) return 0;
  // With a null buffer the call only reports the length, which leaves out the terminator.
  if (buffer && size) snprintf(buffer, size, "%s", text->c_str());
  return static_cast<uint32_t>(text->size());
}

HCONV DdeConnect(uint32_t instance, HSZ service, HSZ topic, CONVCONTEXT*) {
  LOCKED_UI;
  Instance* i = FindInstance(instance);
  const std::string* s = StringOf(instance, service);
  const std::string* t = StringOf(instance, topic);
  // Without an instance there is nowhere to record an error, so this case returns null only.
  if (!i) return nullptr;
  Service* found = s ? FindService(*s) : nullptr;
  // A missing service, one still waiting for a program start and a wrong topic all look the same
  // to the client.
  if (!found || !found->running || !t || strcasecmp(found->topic.c_str(), t->c_str()) != 0) {
    i->error = DMLERR_NO_CONV_ESTABLISHED;
    return nullptr;
  }
  ++found->connects;
  uintptr_t handle = ++B().nextHandle;
  B().conversations[handle] = Conversation{instance, found->name, found->topic};
  return reinterpret_cast<HCONV>(handle);
}

BOOL DdeDisconnect(HCONV conversation) {
  LOCKED_UI;
  return B().conversations.erase(reinterpret_cast<uintptr_t>(conversation)) == 1;
}

uint32_t DdeQueryConvInfo(HCONV conversation, uint32_t, CONVINFO* info) {
  LOCKED_UI;
  auto it = B().conversations.find(reinterpret_cast<uintptr_t>(conversation));
  // The caller must fill in cb beforehand. The memset below clears it, so it is set again
  // afterwards.
  if (it == B().conversations.end() || !info || info->cb < sizeof(CONVINFO)) return 0;
  const Conversation& c = it->second;
  std::memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
  // The handles are made in the conversation's own instance, so that instance can read them with
  // DdeQueryStringA.
  info->hszSvcPartner = MakeString(c.instance, c.service);
  info->hszServiceReq = info->hszSvcPartner;
  info->hszTopic = MakeString(c.instance, c.topic);
  info->wStatus = 0x0001;  // connected as a client
  return sizeof *info;
}

HDDEDATA DdeClientTransaction(const void* data, uint32_t length, HCONV conversation, HSZ, uint32_t,
                              uint32_t type, uint32_t, uint32_t* result) {
  LOCKED_UI;
  if (result) *result = 0;
  auto it = B().conversations.find(reinterpret_cast<uintptr_t>(conversation));
  if (it == B().conversations.end()) return nullptr;
  Instance* i = FindInstance(it->second.instance);
  Service* s = FindService(it->second.service);
  // Only execute transactions are served; any other type fails with DMLERR_NOTPROCESSED.
  if (type != XTYP_EXECUTE || !data || !s) {
    if (i) i->error = DMLERR_NOTPROCESSED;
    return nullptr;
  }
  const char* text = static_cast<const char*>(data);
  // Copying ends at the first NUL or at length, so the data needs no terminator. "[Open]" sent
  // with length 7 is stored as 6 characters.
  s->commands.emplace_back(text, strnlen(text, length));
  if (result) *result = DDE_FACK;
  // The 1 only has to be non-null to report success; no data object stands behind it.
  return reinterpret_cast<HDDEDATA>(1);
}

uint32_t DdeGetLastError(uint32_t instance) {
  LOCKED_UI;
  Instance* i = FindInstance(instance);
  if (!i) return DMLERR_INVALIDPARAMETER;
  uint32_t error = i->error;
  // Reading clears the error, so a second call returns DMLERR_NO_ERROR unless something failed in
  // between.
  i->error = DMLERR_NO_ERROR;
  return error;
}

void ArborDdeServe(const char* service, const char* topic, BOOL onStart) {
  LOCKED_UI;
  if (!service || !topic) return;
  // Serving a known name again changes its topic and running state but keeps its connect count and
  // recorded commands.
  Service* s = FindService(service);
  if (!s) {
    B().services.push_back(Service{});
    s = &B().services.back();
  }
  s->name = service;
  s->topic = topic;
  s->running = !onStart;
}

void ArborDdeStop(const char* service) {
  LOCKED_UI;
  if (!service) return;
  std::string name = service;
  // Clients are told while the service is still listed; it is removed only after their callbacks
  // return.
  EndConversations(name);
  auto& list = B().services;
  list.erase(std::remove_if(
                 list.begin(), list.end(),
                 [&](const Service& s) { return strcasecmp(s.name.c_str(), name.c_str()) == 0; }),
             list.end());
}

// The service itself stays as it was, so a client can connect to it again at once.
void ArborDdeDisconnect(const char* service) {
  LOCKED_UI;
  if (service) EndConversations(service);
}

int ArborDdeConnectCount(const char* service) {
  LOCKED_UI;
  Service* s = service ? FindService(service) : nullptr;
  return s ? s->connects : 0;
}

int ArborDdeCommandCount(const char* service) {
  LOCKED_UI;
  Service* s = service ? FindService(service) : nullptr;
  return s ? static_cast<int>(s->commands.size()) : 0;
}

BOOL ArborDdeCommand(const char* service, int index, char* text, size_t size) {
  LOCKED_UI;
  Service* s = service ? FindService(service) : nullptr;
  // Index 0 is the oldest command. A null text or zero size still tells whether the index exists.
  if (!s || index < 0 || static_cast<size_t>(index) >= s->commands.size()) return 0;
  if (text && size) snprintf(text, size, "%s", s->commands[static_cast<size_t>(index)].c_str());
  return 1;
}

namespace gdi {

void ResetDde() {
  // Instances stay: a library makes its own once and keeps it.
  B().services.clear();
  // No callbacks are called here. The handle counter is not reset, so a conversation handle kept
  // from before matches nothing made later.
  B().conversations.clear();
}

}  // namespace gdi
