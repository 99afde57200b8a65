// Query translation: the version-3 query language turned into the stack of
// query nodes that the engine evaluates with the set-create message.
//
// A stack is a singly linked list in postfix order (operands before the
// operator that joins them). Its leading fields, from `next` to `count`, are
// the record the engine reads and writes back; the rest serve the service
// side (the query map and highlighting). Nodes and the texts they own come
// from the library's default heap and are freed with
// SrvMgr_DestroyQueryStack.
//
// The language, loosest binding first: and-lists (juxtaposed operands, `&`
// or the localised "and" word), exclusive-or lists (`~`, "xor"), or-lists
// (`|`, "or"); primaries are words, quoted words ('a''b' is a'b),
// comparisons (=, <>, <, <=, >, >= and a word), `^` or "not" and a primary,
// parentheses, phrases ("x y z" with an optional /N for ordered or @N for
// unordered proximity) and bracket scopes ([level name], [field name: q],
// [group name: q], ...). The bracket keywords and the operator words are
// common words of the task's language library. A term that ends in `%` is
// widened to its stem family, one that ends in `$` to its synonyms
// (expansion.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "absrv3sb.h"

namespace v3 {

class CCorpus;

// Node kinds. The level kinds take the level id in `value`.
enum : uint16_t {
  QN_ERROR = 0,
  QN_AND = 32,
  QN_OR = 33,
  QN_XOR = 34,  // records in exactly one operand
  QN_LEVEL_AND = 37,
  QN_LEVEL_OR = 38,
  QN_LEVEL_XOR = 39,
  QN_NOT = 64,  // every record without the operand
  QN_LEVEL_CONVERT = 65,
  QN_PROX_UNORDERED = 96,  // value: distance | node count << 16
  QN_PROX_ORDERED = 97,    // distance 0 for a plain phrase
  QN_TERM = 128,           // value: field id; text: the term, or a word list
  QN_EQ = 129,
  QN_LT = 130,
  QN_LE = 131,
  QN_NE = 132,
  QN_GT = 133,
  QN_GE = 134,
  QN_LEVEL = 135,    // value: level id
  QN_GROUP = 136,    // text: the group name
  QN_FIELD = 137,    // value: field id
  QN_ANY = 139,      // a non-word placeholder inside a phrase
  QN_HEADING = 256,  // value: level id; text: the heading
};

// Bytes of a node's name, its terminating zero included.
inline constexpr size_t kQueryNameSize = 128;
// Bytes of a token kept from the query text: a longer word is cut.
inline constexpr size_t kQueryTokenMax = 127;
// Bytes of an error node's text buffer.
inline constexpr size_t kQueryErrorSize = 256;

struct tagQUERYNODE {
  tagQUERYNODE* next;  // null at the end
  uint16_t op;         // node kind
  uint32_t value;      // level id, field id or proximity value, by kind
  // The node's text, or the whole query text for kinds without a text of
  // their own. Owned (and freed with the stack) for kinds 0, 128 to 134,
  // 136, 139 and 256.
  char* text;
  // Bytes of the text with its terminating zero (without it for an error
  // node); 0 for a node without a text of its own. A word list (an
  // expanded term) is words each followed by a zero, and this is its total.
  uint16_t textLength;
  // -1 from the translator; the engine writes back the records (or level
  // parts) of the node's result.
  uint32_t count;
  char name[kQueryNameSize];  // the level, field or group that scopes the node
  const char* source;         // the node's token in the caller's query text
  uint16_t sourceLength;      // at most kQueryTokenMax
};

// The engine reads a stack through its leading fields.
static_assert(offsetof(tagQUERYNODE, next) == offsetof(tagaeQueryNode, next));
static_assert(offsetof(tagQUERYNODE, op) == offsetof(tagaeQueryNode, code));
static_assert(offsetof(tagQUERYNODE, value) == offsetof(tagaeQueryNode, value));
static_assert(offsetof(tagQUERYNODE, text) == offsetof(tagaeQueryNode, text));
static_assert(offsetof(tagQUERYNODE, textLength) == offsetof(tagaeQueryNode, textLength));
static_assert(offsetof(tagQUERYNODE, count) == offsetof(tagaeQueryNode, count));
inline tagaeQueryNode* EngineStack(tagQUERYNODE* stack) {
  return reinterpret_cast<tagaeQueryNode*>(stack);
}

// Whether the node owns its text.
bool QueryNodeOwnsText(uint16_t op);

// The stack of `text` over `corpus`. Never null: a text without a node, or
// a parse error, gives (or ends in) a QN_ERROR node whose text says what
// is wrong. `partition` receives 16 bytes: zero, or with a leading header
// ([partition level]) the level's id in the first 4. A failure of the
// engine other than a name not found raises, with the nodes built freed.
tagQUERYNODE* SrvMgr_CreateQueryStack(CCorpus* corpus, const char* text, ::tagCRPID* partition);
// Frees every node and the texts the nodes own; null is ignored.
uint16_t SrvMgr_DestroyQueryStack(tagQUERYNODE* stack);

// Calls `callback` once per node, in order, until it answers 0: kind 0 for
// an error node, 1 an operand, 2 an operator; the arity (2, 1 or 0); the
// node's text in query form; its count.
void SrvMgr_EnumQueryMap(CCorpus* corpus, tagQUERYNODE* stack, SRV3_QUERYMAPPROC callback,
                         intptr_t clientData);

// Writes `term` in query form into `out` (`size` bytes): as it is, or in
// single quotes with every quote doubled when it holds a byte that the
// query language would read otherwise, or when `force` is set. Raises code
// 1, message 101 when `out` is too small.
void QuoteQueryTerm(const char* term, char* out, size_t size, bool force);

}  // namespace v3
