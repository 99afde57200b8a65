/*
 * Turns the set calls into engine messages. Each AESET function fills a zeroed record made by
 * Message, sends it with PostAMessage under its own code, and returns the engine's code. Results
 * held in the record reach the caller's pointers only when that code is 0, except for the query
 * stack of AESETCREATE, which is written back either way. MessageBytesToTumbler stands apart and
 * decodes a record id from message bytes.
 */
#include "server3/service/setstubs.h"

#include "server3/service/querystack.h"

namespace v3 {

namespace {

// The code alone tells apart calls that share a record: adding and removing both send
// AEMSG_SETADD, with 0xA00 and 0xA10. The list has no entry for 0xA0C.
enum : uint16_t {
  kSetAdd = 0xA00,
  kSetChildrenAdd = 0xA01,
  kSetChildrenInfo = 0xA02,
  kSetCreate = 0xA03,
  kSetDescendentsAdd = 0xA04,
  kSetDescendentsRemove = 0xA05,
  kSetDestroy = 0xA06,
  kSetFamilyInfo = 0xA07,
  kSetLevel = 0xA08,
  kSetMatchFind = 0xA09,
  kSetOrder = 0xA0A,
  kSetRecordIdGet = 0xA0B,
  kSetRecordMap = 0xA0D,
  kSetRecordNumberGet = 0xA0E,
  kSetRecordRemove = 0xA0F,
  kSetRemove = 0xA10,
  kSetRecordAdd = 0xA11,
  kSetParts = 0xA12,
  kSetPartHeadings = 0xA13,
  kSetPartRanges = 0xA14,
};

// AESETCREATE casts between the two node types without copying, so these fields must keep equal
// offsets. The last pair matches although its names differ, op here and code in the engine.
static_assert(offsetof(tagQUERYNODE, count) == offsetof(tagaeQueryNode, count) &&
                  offsetof(tagQUERYNODE, textLength) == offsetof(tagaeQueryNode, textLength) &&
                  offsetof(tagQUERYNODE, text) == offsetof(tagaeQueryNode, text) &&
                  offsetof(tagQUERYNODE, value) == offsetof(tagaeQueryNode, value) &&
                  offsetof(tagQUERYNODE, op) == offsetof(tagaeQueryNode, code),
              "a query node begins with the engine's node record");

// T needs a head with a length and a handle. The length is given by the caller and is not
// sizeof(T): AEMSG_SETRECORD goes out as 16 when no value is read back and as 20 when one is.
template <typename T>
T Message(uint16_t length, void* handle) {
  T m{};
  m.head.length = length;
  m.head.handle = handle;
  return m;
}

uint16_t Add(uint16_t code, void* target, void* source, uint32_t first, uint32_t count) {
  auto m = Message<AEMSG_SETADD>(24, target);
  m.source = source;
  m.first = first;
  m.count = count;
  return PostAMessage(code, &m);
}

// Serves children and descendents alike. The number added is copied out on success, and a caller
// that does not want it passes null.
uint16_t Children(uint16_t code, void* target, const void* tumbler, void* filter, uint32_t* added) {
  auto m = Message<AEMSG_SETCHILDRENADD>(24, target);
  m.filter = filter;
  m.tumbler = tumbler;
  const uint16_t result = PostAMessage(code, &m);
  if (result) return result;
  if (added) *added = m.added;
  return 0;
}

// The last argument is a filter for AESETLEVEL and the hits for the three part calls; all of them
// travel in the same field.
uint16_t Level(uint16_t code, void* target, uint32_t level, void* other) {
  auto m = Message<AEMSG_SETLEVEL>(20, target);
  m.other = other;
  m.level = level;
  return PostAMessage(code, &m);
}

}  // namespace

uint16_t AESETADD(void* target, void* source, uint32_t first, uint32_t count) {
  return Add(kSetAdd, target, source, first, count);
}
uint16_t AESETREMOVE(void* target, void* source, uint32_t first, uint32_t count) {
  return Add(kSetRemove, target, source, first, count);
}
uint16_t AESETCHILDRENADD(void* target, const void* tumbler, void* filter, uint32_t* added) {
  return Children(kSetChildrenAdd, target, tumbler, filter, added);
}
uint16_t AESETDESCENDENTSADD(void* target, const void* tumbler, void* filter, uint32_t* added) {
  return Children(kSetDescendentsAdd, target, tumbler, filter, added);
}

// Two sets take part: the first argument becomes the message's handle, while toc goes into the
// record's set field.
uint16_t AESETCHILDRENINFO(void* set, const void* tumbler, void* hits, uint16_t* state, void* toc) {
  auto m = Message<AEMSG_SETCHILDRENINFO>(26, set);
  m.hits = hits;
  m.tumbler = tumbler;
  m.set = toc;
  const uint16_t code = PostAMessage(kSetChildrenInfo, &m);
  if (code) return code;
  if (state) *state = m.state;
  return 0;
}

uint16_t AESETCREATE(HNDLCORPUS* connection, uint32_t level, tagQUERYNODE** stack,
                     AESETQUERYPROC callback, intptr_t data, uint16_t interval, void** set) {
  *set = nullptr;
  auto m = Message<AEMSG_SETCREATE>(34, connection);
  m.level = level;
  m.query = reinterpret_cast<tagaeQueryNode*>(*stack);
  m.proc = callback;
  m.interval = interval;
  m.data = data;
  // Whatever stack pointer the message comes back with is stored in *stack before the code is
  // tested, so the caller sees it after a failure too. In that case *set stays null.
  const uint16_t code = PostAMessage(kSetCreate, &m);
  *stack = reinterpret_cast<tagQUERYNODE*>(m.query);
  if (code) return code;
  *set = m.set;
  return 0;
}

uint16_t AESETDESCENDENTSREMOVE(void* set, const void* tumbler) {
  auto m = Message<AEMSG_SETRECORD>(16, set);
  m.tumbler = tumbler;
  return PostAMessage(kSetDescendentsRemove, &m);
}

uint16_t AESETDESTROY(void* set) {
  // The length of 12 covers the head without the count, which AESETORDER sends as 16 to get it
  // back.
  auto m = Message<AEMSG_SETORDER>(12, set);
  return PostAMessage(kSetDestroy, &m.head);
}

uint16_t AESETFAMILYINFO(void* set, const void* tumbler, uint32_t* count) {
  auto m = Message<AEMSG_SETRECORD>(20, set);
  m.tumbler = tumbler;
  const uint16_t code = PostAMessage(kSetFamilyInfo, &m);
  if (code) return code;
  if (count) *count = m.value;
  return 0;
}

uint16_t AESETLEVEL(void* target, uint32_t level, void* filter) {
  return Level(kSetLevel, target, level, filter);
}

uint16_t AESETMATCHFIND(void* set, uint32_t position, void* other, uint16_t direction,
                        uint32_t* found, uint32_t* otherPosition) {
  auto m = Message<AEMSG_SETMATCHFIND>(30, set);
  m.other = other;
  m.position = position;
  m.direction = direction;
  // This result comes back through a pointer, unlike found, which lies in the record. The local
  // variable gives the engine a valid target when the caller passes null, and keeps the caller's
  // value unchanged on failure.
  uint32_t there = 0;
  m.otherPosition = &there;
  const uint16_t code = PostAMessage(kSetMatchFind, &m);
  if (code) return code;
  if (found) *found = m.found;
  if (otherPosition) *otherPosition = there;
  return 0;
}

namespace {

// Shared by adding and removing one record; both get a position back in the record's value field.
uint16_t SetRecord(uint16_t code, void* set, const void* tumbler, uint32_t* position) {
  auto m = Message<AEMSG_SETRECORD>(20, set);
  m.tumbler = tumbler;
  const uint16_t rc = PostAMessage(code, &m);
  if (rc) return rc;
  if (position) *position = m.value;
  return 0;
}

}  // namespace

uint16_t AESETRECORDADD(void* set, const void* tumbler, uint32_t* position) {
  return SetRecord(kSetRecordAdd, set, tumbler, position);
}

uint16_t AESETRECORDREMOVE(void* set, const void* tumbler, uint32_t* position) {
  return SetRecord(kSetRecordRemove, set, tumbler, position);
}

uint16_t AESETORDER(void* set, uint32_t* count) {
  auto m = Message<AEMSG_SETORDER>(16, set);
  const uint16_t code = PostAMessage(kSetOrder, &m);
  if (code) return code;
  if (count) *count = m.count;
  return 0;
}

uint16_t AESETRECORDIDGET(void* set, uint32_t position, void* tumbler) {
  auto m = Message<AEMSG_SETRECORDIDGET>(20, set);
  m.position = position;
  // The engine receives the caller's own pointer for the record id, so nothing is copied back
  // afterwards.
  m.tumbler = tumbler;
  return PostAMessage(kSetRecordIdGet, &m);
}

uint16_t AESETRECORDMAP(void* set, uint32_t position, void* other, uint32_t* otherPosition,
                        int16_t* locate) {
  auto m = Message<AEMSG_SETRECORDMAP>(26, set);
  m.other = other;
  m.position = position;
  const uint16_t code = PostAMessage(kSetRecordMap, &m);
  if (code) return code;
  if (otherPosition) *otherPosition = m.otherPosition;
  if (locate) *locate = m.result;
  return 0;
}

uint16_t AESETRECORDNUMBERGET(void* set, const void* tumbler, uint32_t* position, int16_t* locate) {
  auto m = Message<AEMSG_SETRECORDNUMBERGET>(24, set);
  // The locate result arrives through this local, while the position is read from the record; both
  // stay out of the caller's variables on failure.
  int16_t result = 0;
  m.tumbler = tumbler;
  m.result = &result;
  const uint16_t code = PostAMessage(kSetRecordNumberGet, &m);
  if (code) return code;
  if (position) *position = m.position;
  if (locate) *locate = result;
  return 0;
}

uint16_t AESETPARTS(void* target, uint32_t level, void* hits) {
  return Level(kSetParts, target, level, hits);
}
uint16_t AESETPARTHEADINGS(void* target, uint32_t level, void* hits) {
  return Level(kSetPartHeadings, target, level, hits);
}
uint16_t AESETPARTRANGES(void* target, uint32_t level, void* hits) {
  return Level(kSetPartRanges, target, level, hits);
}

// The input is a 16-bit depth followed by 32-bit levels, all with the low byte first. The bytes 2
// 0, 5 0 0 0, 0 1 0 0 give depth 2 with levels 5 and 256. Levels beyond the depth stay zero.
void MessageBytesToTumbler(const uint8_t* message, aeRecordID* tumbler) {
  *tumbler = aeRecordID{};
  uint16_t depth = static_cast<uint16_t>(message[0] | message[1] << 8);
  // A greater depth is cut to kRecordLevels, which bounds both the writes to levels and the bytes
  // read; further levels in the message are ignored.
  if (depth > kRecordLevels) depth = kRecordLevels;
  tumbler->depth = depth;
  for (uint16_t i = 0; i < depth; ++i) {
    const uint8_t* p = message + 2 + 4 * i;
    // Each byte is widened to unsigned before the shift, since a byte of 128 or more moved up by
    // 24 would not fit a signed int.
    tumbler->levels[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
}

}  // namespace v3
