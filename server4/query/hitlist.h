// CHitList: the terms of a query laid out by field, for highlighting. The
// record reader parses a found record again and tests every word and field
// value against the node of its field (CHitListNode): words by sort key,
// wildcard patterns, text, number and user-type ranges, number patterns.
// Each node also holds the proximity groups (CProximityOperator) of the
// query's phrases and proximity operators, whose terms (CProxTerm) stand for
// the operator's children in order, alternatives of one child hanging off
// one term.
//
// Ownership: the query tree owns its list (CQueryTree::GetHitTermList builds
// it once); the list owns its nodes, a node its terms and operators, an
// operator its terms. Everything lives on the corpus heap. Terms do not copy
// the query's data: keys, patterns, texts and value bytes point into the
// tree's nodes, which outlive the list. The list is filled once by the tree
// walk and only read afterwards, by the task that works on the corpus.
#pragma once

#include <cstdint>

#include "arbor_types.h"
#include "nl_api.h"
#include "shared/heap.h"

class CCorpus;
class LanguageInfo;

// The value of a term's bound or of a proximity term: a 32-bit integer, a
// double, or the address of key, text or value bytes (the query's, not
// copied).
union HITVALUE {
  int32_t lValue;
  double dValue;
  const uint8_t* pBytes;
};

// Kinds of CHitTerm.
enum : uint16_t {
  kHitTermWord = 0,      // a sort key, matched whole
  kHitTermRange = 1,     // a range of keys, numbers or user-type values
  kHitTermWild = 2,      // a word with wildcards, matched through the language module
  kHitTermPattern = 3,   // a number pattern: bounds, a mask and the masked value
};

// One term of a node.
class CHitTerm : public CHeapObject {
 public:
  CHitTerm() = default;
  CHitTerm(const CHitTerm&) = delete;
  CHitTerm& operator=(const CHitTerm&) = delete;

  CHitTerm* m_pNext = nullptr;
  uint16_t m_wKind = kHitTermWord;
  uint16_t m_bLowInclusive = 0;
  uint16_t m_bHighInclusive = 0;
  // Byte lengths of the bounds of a text or user-type range (0: no bound),
  // the length of a word.
  uint16_t m_cbLow = 0;
  uint16_t m_cbHigh = 0;
  // A wildcard word: the module that made its pattern, and the pattern.
  LanguageInfo* m_pLanguage = nullptr;
  const tagNLMATCHPATTERN* m_pPattern = nullptr;
  // A number pattern: the value its unmasked bits must have, and the mask.
  int32_t m_lPatternValue = 0;
  int32_t m_lMask = 0;
  // Words and wildcard words: the sort key or the text in m_low.
  HITVALUE m_low = {};
  HITVALUE m_high = {};
};

// Kinds of CProxTerm.
enum : uint16_t {
  kProxTermValue = 0,  // a word (sort key) or a value
  kProxTermWild = 2,   // a word with wildcards
};

// How a CProxTerm holds its value.
enum : uint16_t {
  kProxValueBytes = 0,   // m_value.pBytes: a sort key or user-type bytes
  kProxValueLong = 1,    // m_value.lValue
  kProxValueDouble = 2,  // m_value.dValue
};

// One position of a proximity group: a word or value, or a wildcard word,
// with the further words that may stand at the same position.
class CProxTerm : public CHeapObject {
 public:
  CProxTerm() = default;
  // Deletes the terms of its alternatives chain.
  ~CProxTerm();
  CProxTerm(const CProxTerm&) = delete;
  CProxTerm& operator=(const CProxTerm&) = delete;

  // The bytes a word comparison looks at: the key or user bytes, or the
  // number itself (m_cbValue bytes either way).
  const uint8_t* Bytes() const;
  // Whether the term, or one of its alternatives, is the key of `length`
  // bytes (a byte comparison, whatever the alternatives' kinds).
  bool IsKey(const uint8_t* key, unsigned length) const;

  uint16_t m_wKind = kProxTermValue;
  const tagNLMATCHPATTERN* m_pPattern = nullptr;
  LanguageInfo* m_pLanguage = nullptr;
  CProxTerm* m_pNext = nullptr;
  CProxTerm* m_pAlternatives = nullptr;
  uint16_t m_cbValue = 0;
  HITVALUE m_value = {};
  uint16_t m_wValueKind = kProxValueBytes;
};

// One proximity group of a node: its terms in query order when ordered,
// the last added first otherwise.
class CProximityOperator : public CHeapObject {
 public:
  CProximityOperator(unsigned distance, int ordered);
  // Deletes every term with its alternatives, then an open group.
  ~CProximityOperator();
  CProximityOperator(const CProximityOperator&) = delete;
  CProximityOperator& operator=(const CProximityOperator&) = delete;

  // A new term, added with AddNode. `key` is zero-terminated.
  void AddTerm(tagHEAP* heap, const uint8_t* key);
  void AddWildcardTerm(CCorpus* corpus, const char* text, const tagNLMATCHPATTERN* pattern);
  void AddLong(tagHEAP* heap, int32_t value);
  void AddDouble(tagHEAP* heap, double value);
  void AddUser(tagHEAP* heap, const uint8_t* bytes, unsigned length);

  // Adds a term: into the open alternative group when there is one (put
  // first in it), else as a new position (appended when ordered, else put
  // first) counted in m_wGroupCount.
  void AddNode(CProxTerm* term);
  // Opens a group of alternatives that stand for one position. A group
  // opened while one is open joins it: alternatives of alternatives are
  // alternatives of the same position.
  void StartNestedOr(tagHEAP* heap);
  // Closes the group opened last; when that closes the outermost one, its
  // first alternative becomes one position (AddNode), the others hanging off
  // it. A group that received no term adds nothing.
  void EndNestedOr();

  uint16_t m_wDistance;
  uint16_t m_bOrdered;
  CProximityOperator* m_pNext = nullptr;
  uint16_t m_wGroupCount = 0;
  CProxTerm* m_pOpenGroup = nullptr;
  CProxTerm* m_pTerms = nullptr;
  // Groups opened inside the open group and not yet closed.
  uint16_t m_wNestedGroups = 0;
};

// The terms of one field.
class CHitListNode : public CHeapObject {
 public:
  CHitListNode(LanguageInfo* language, const tagCRPID* field, unsigned fieldType, int simple);
  // Clears the terms.
  ~CHitListNode();
  CHitListNode(const CHitListNode&) = delete;
  CHitListNode& operator=(const CHitListNode&) = delete;

  // Every occurrence of the field becomes a hit: sets the simple flag and
  // clears the terms and operators.
  void MakeSimple();

  // A word: `key` zero-terminated. Put first.
  void AddTerm(tagHEAP* heap, const uint8_t* key);
  // A range of keys (null: no bound); `flags` holds the low bound's
  // inclusive flag in its low word, the high bound's in its high word.
  void AddTermRange(tagHEAP* heap, const uint8_t* low, const uint8_t* high, uint32_t flags);
  void AddLongRange(tagHEAP* heap, int32_t low, int32_t high, int lowInclusive,
                    int highInclusive);
  void AddDoubleRange(tagHEAP* heap, double low, double high, int lowInclusive,
                      int highInclusive);
  void AddUserRange(tagHEAP* heap, const uint8_t* low, unsigned lowLength, const uint8_t* high,
                    unsigned highLength, int lowInclusive, int highInclusive);
  // A wildcard word (with the node's language module), put last.
  void AddWildcardTerm(CCorpus* corpus, const char* text, const tagNLMATCHPATTERN* pattern);
  // A number pattern: values from low to high whose bits under `mask` equal
  // those of `value`. Put last.
  void AddWildLong(tagHEAP* heap, int32_t value, int32_t mask, int32_t low, int32_t high);
  void AddAtEnd(CHitTerm* term);
  // A new proximity group, put first among the node's groups.
  CProximityOperator* AddProximityOperator(tagHEAP* heap, unsigned distance, int ordered);
  // Deletes every term and every proximity group (not the query data they
  // point at).
  void ClearTerms();
  // Deletes the terms only, keeping the proximity groups.
  void ClearWordTerms();

  // Nonzero when any term accepts the value.
  int IsTermMatch(const uint8_t* key, unsigned length) const;
  int IsLongMatch(int32_t value) const;
  int IsDoubleMatch(double value) const;
  int IsUserMatch(const uint8_t* bytes, unsigned length) const;

  tagCRPID m_fieldId;
  CHitListNode* m_pNext = nullptr;
  LanguageInfo* m_pLanguage;
  uint16_t m_wFieldType;
  uint16_t m_bSimple;
  CHitTerm* m_pTerms = nullptr;
  CProximityOperator* m_pProximity = nullptr;

 private:
  CHitTerm* NewTerm(tagHEAP* heap, uint16_t kind);
  void AddFirst(CHitTerm* term);
};

class CHitList : public CHeapObject {
 public:
  explicit CHitList(const tagCRPID* textFieldId);
  // Clears and deletes every chain node, then the text-field node.
  ~CHitList();
  CHitList(const CHitList&) = delete;
  CHitList& operator=(const CHitList&) = delete;

  // A null id or the text field's id: the text-field node; otherwise the
  // chain node of that field; null when there is none.
  CHitListNode* FindNode(const tagCRPID* id) const;
  CHitListNode* GetDefaultTextFieldNode() const { return m_pTextFieldNode; }
  // Takes the node: the text field's becomes the text-field node, any other
  // goes to the head of the chain. The caller adds a field once.
  void AddNode(CHitListNode* node);

  // The group receiving words while the tree walk is inside a proximity node.
  void StartProximityNode(CProximityOperator* group) { m_pCurrentProximity = group; }
  CProximityOperator* GetCurrentProximity() const { return m_pCurrentProximity; }
  void EndProximityNode() { m_pCurrentProximity = nullptr; }

  tagCRPID m_textFieldId;
  CHitListNode* m_pTextFieldNode = nullptr;
  CHitListNode* m_pNodes = nullptr;
  CProximityOperator* m_pCurrentProximity = nullptr;
};
