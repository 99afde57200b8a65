// A reconcile module for the tests. Its merge takes the shadow's text: it
// copies the tokens of text type 1 into one write handle and closes it. What
// else it does is chosen by flags: the `data` value of the run OR'ed with
// the number in ARBOR_TESTRECONCILE_FLAGS (decimal, or hexadecimal with 0x):
//   0x0001  SrvRec_ReconcileText fails: it returns the code in
//           ARBOR_TESTRECONCILE_CODE (default 1) with the text "told to fail"
//   0x0002  reads each text type 0, 1 and 2 first and records what came
//   0x0004  writes and closes a first text ("first") before the merge
//   0x0008  reads type 1 with a record callback that returns 0 at once
//   0x0010  the merge takes the parent's text (type 2) instead
//   0x0020  the merge takes the base text (type 0) instead
//   0x0040  writes no text at all
//   0x0080  looks the field named by ARBOR_TESTRECONCILE_FIELD (default
//           "Title") up, and creates it when there is none
//   0x0100  borrows a temporary page, fills it and gives it back
//   0x0200  leaves a second write handle open
//   0x0400  writes through a handle the server never gave
//   0x0800  looks the level with the null id up
// Every call and every answer of the server is recorded, one line each,
// readable through TestRec_Calls and forgotten through TestRec_Clear.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absrvrec.h"

#define REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : uint32_t {
  kFail = 0x0001,
  kReadAll = 0x0002,
  kTwoWrites = 0x0004,
  kStopFirst = 0x0008,
  kTakeParent = 0x0010,
  kTakeBase = 0x0020,
  kNoWrite = 0x0040,
  kFieldCalls = 0x0080,
  kTempPage = 0x0100,
  kLeaveOpen = 0x0200,
  kBadHandle = 0x0400,
  kLevelInfo = 0x0800,
};

std::string g_calls;

void Note(const std::string& line) { g_calls += line + "\n"; }

uint32_t Flags(uint32_t data) {
  const char* v = std::getenv("ARBOR_TESTRECONCILE_FLAGS");
  return data | (v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : 0u);
}

std::string Text(RECONCILECALLBACK* table) {
  return std::string(table->errorText, strnlen(table->errorText, SRV_REC_ERROR_SIZE));
}

std::string Id(const tagCRPID& id) {
  char line[48];
  std::snprintf(line, sizeof line, "%x.%x.%x.%x", id.part[0], id.part[1], id.part[2], id.part[3]);
  return line;
}

// What a read delivered: the token count and the bytes of its text tokens.
struct Collected {
  unsigned tokens = 0;
  std::string text;
  bool stop = false;
};

uint16_t Collect(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
  auto* c = reinterpret_cast<Collected*>(data);
  ++c->tokens;
  if (token == 6 && value1) c->text.append(reinterpret_cast<const char*>(value1), value2);
  return c->stop ? 0 : 1;
}

void Read(RECONCILECALLBACK* table, SRV_REC_TEXT_TYPE type, bool stop) {
  Collected c;
  c.stop = stop;
  const uint16_t rc = table->Reconcile_ReadRecord(table, type, &Collect, reinterpret_cast<uintptr_t>(&c));
  Note("read " + std::to_string(type) + " " + std::to_string(rc) + " tokens=" +
       std::to_string(c.tokens) + " text=" + c.text);
}

// Copies every token it gets into a write handle.
struct Copy {
  RECONCILECALLBACK* table;
  tagRECONWRITE* handle;
  uint16_t failed;
};

uint16_t CopyToken(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
  auto* copy = reinterpret_cast<Copy*>(data);
  const uint16_t rc = copy->table->Reconcile_WriteRecord(copy->table, copy->handle, token, value1, value2);
  if (rc) copy->failed = rc;
  return rc ? 0 : 1;
}

uint16_t WriteText(RECONCILECALLBACK* table, const char* text) {
  tagRECONWRITE* handle = nullptr;
  uint16_t rc = table->Reconcile_WriteOpen(table, &handle);
  if (rc) return rc;
  rc = table->Reconcile_WriteRecord(table, handle, 6, reinterpret_cast<uintptr_t>(text), std::strlen(text));
  const uint16_t closed = table->Reconcile_WriteClose(table, handle);
  return rc ? rc : closed;
}

void FieldCalls(RECONCILECALLBACK* table) {
  const char* env = std::getenv("ARBOR_TESTRECONCILE_FIELD");
  const char* name = env ? env : "Title";
  tagCRPID id = {{0xAAAAu, 0xBBBBu, 0xCCCCu, 0xDDDDu}};
  uint16_t rc = table->Reconcile_GetFieldID(table, name, &id);
  Note("fieldid " + std::to_string(rc) + " " + Id(id) + (rc ? " " + Text(table) : ""));
  if (rc == 5) {
    tagCRPCHARA chara;
    std::memset(&chara, 0, sizeof chara);
    chara.size = SRV_CHARA_SIZE;
    chara.mask = SRV_ALL_ATTRIBUTES;
    std::strcpy(chara.font, "Arial");
    rc = table->Reconcile_CreateField(table, name, &id, &chara);
    Note("createfield " + std::to_string(rc) + " " + (rc ? Text(table) : Id(id)));
    if (rc) return;
  } else if (rc) {
    return;
  }
  uint32_t type = 0, options = 0;
  rc = table->Reconcile_GetFieldInfo(table, &id, &type, &options);
  Note("fieldinfo " + std::to_string(rc) + " " + std::to_string(type) + " " + std::to_string(options));
}

void TempPage(RECONCILECALLBACK* table) {
  tagRECONMEMPAGE* page = nullptr;
  uint16_t rc = table->Reconcile_AllocateTemp(table, &page);
  std::string line = "temp " + std::to_string(table->tempPageSize) + " alloc=" + std::to_string(rc);
  if (rc == 0) {
    void* address = nullptr;
    rc = table->Reconcile_LockTemp(table, page, &address);
    line += " lock=" + std::to_string(rc);
    if (rc == 0 && address) {
      std::memset(address, 0x5A, table->tempPageSize);
      line += std::string(" byte=") +
              (static_cast<unsigned char*>(address)[table->tempPageSize - 1] == 0x5A ? "ok" : "bad");
      line += " unlock=" + std::to_string(table->Reconcile_UnlockTemp(table, page));
    }
    line += " free=" + std::to_string(table->Reconcile_FreeTemp(table, page));
  }
  Note(line);
}

}  // namespace

REC_EXPORT void SrvRec_ReconcileInit(uint16_t options, uint32_t data, RECONCILECALLBACK* table) {
  Note("init " + std::to_string(options) + " " + std::to_string(data) + " " +
       std::to_string(table ? table->tempPageSize : 0));
}

REC_EXPORT uint16_t SrvRec_ReconcileText(uint16_t options, uint32_t data, RECONCILECALLBACK* table) {
  const uint32_t flags = Flags(data);
  Note("text " + std::to_string(options) + " " + std::to_string(data));
  if (flags & kFail) {
    const char* env = std::getenv("ARBOR_TESTRECONCILE_CODE");
    std::snprintf(table->errorText, SRV_REC_ERROR_SIZE, "told to fail");
    return env ? static_cast<uint16_t>(std::atoi(env)) : 1;
  }
  if (flags & kReadAll) {
    for (SRV_REC_TEXT_TYPE type = 0; type <= 2; ++type) Read(table, type, false);
  }
  if (flags & kStopFirst) Read(table, SRV_REC_TEXT_SHADOW, true);
  if (flags & kFieldCalls) FieldCalls(table);
  if (flags & kTempPage) TempPage(table);
  if (flags & kLevelInfo) {
    const tagCRPID root = {{0, 0, 0, 0}};
    tagCRPSTYLE style;
    tagCRPPARA para;
    tagCRPCHARA chara;
    const uint16_t rc = table->Reconcile_GetLevelInfo(table, &root, &style, &para, &chara);
    Note("levelinfo " + std::to_string(rc) + (rc ? " " + Text(table) : ""));
  }
  if (flags & kBadHandle) {
    char bogus[64] = {};
    const uint16_t rc = table->Reconcile_WriteRecord(table, reinterpret_cast<tagRECONWRITE*>(bogus), 6,
                                                     reinterpret_cast<uintptr_t>("x"), 1);
    Note("badhandle " + std::to_string(rc));
  }
  if (flags & kLeaveOpen) {
    tagRECONWRITE* handle = nullptr;
    Note("leaveopen " + std::to_string(table->Reconcile_WriteOpen(table, &handle)));
  }
  if (flags & kTwoWrites) {
    const uint16_t rc = WriteText(table, "first");
    Note("first " + std::to_string(rc));
    if (rc) return rc;
  }
  if (flags & kNoWrite) return 0;

  const SRV_REC_TEXT_TYPE from = (flags & kTakeParent)  ? SRV_REC_TEXT_PARENT
                                 : (flags & kTakeBase) ? SRV_REC_TEXT_BASE
                                                       : SRV_REC_TEXT_SHADOW;
  Copy copy{table, nullptr, 0};
  uint16_t rc = table->Reconcile_WriteOpen(table, &copy.handle);
  if (rc) return rc;
  rc = table->Reconcile_ReadRecord(table, from, &CopyToken, reinterpret_cast<uintptr_t>(&copy));
  const uint16_t closed = table->Reconcile_WriteClose(table, copy.handle);
  Note("merge " + std::to_string(from) + " " + std::to_string(rc ? rc : copy.failed ? copy.failed : closed));
  if (rc) return rc;
  if (copy.failed) return copy.failed;
  return closed;
}

REC_EXPORT void SrvRec_ReconcileTerminate(RECONCILECALLBACK* table) {
  Note(std::string("terminate ") + (table ? "table" : "null"));
}

// Test access: the calls so far, and forgetting them.
REC_EXPORT const char* TestRec_Calls(void) { return g_calls.c_str(); }
REC_EXPORT void TestRec_Clear(void) { g_calls.clear(); }
