// The hit-term list: nodes by field, their terms and match tests, proximity
// groups, and the walk of a query tree that fills the list.
#include "server4/query/hitlist.h"

#include <cmath>
#include <cstring>

#include "server4/objects/languageinfo.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "shared/autodelete.h"

namespace {

// Sign of the comparison of a key of `length` bytes (ending early at a zero
// byte) with a zero-terminated bound, as strcmp orders them.
int CompareKey(const uint8_t* key, unsigned length, const uint8_t* bound) {
  // A key byte past the length reads as zero, so a key that is a prefix of the bound sorts below
  // it: "ab" against "abc" meets 0 and 'c' at index 2 and gives -1. The loop stops at the bound's
  // zero byte at the latest, so the bound must be terminated and not null.
  for (unsigned i = 0;; ++i) {
    const unsigned a = i < length ? key[i] : 0;
    const unsigned b = bound[i];
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

// Whether a value lies between the term's bounds, given the comparisons of
// the value with the low bound (f) and the high bound (g).
bool Within(const CHitTerm* term, int f, int g) {
  // Only the signs of f and g count. With a low bound of 5, the value 5 gives f == 0 and passes
  // only if that bound is inclusive; 6 gives f == 1 and passes either way.
  return f >= 0 && g <= 0 && (term->m_bLowInclusive || f != 0) &&
         (term->m_bHighInclusive || g != 0);
}

template <typename T>
int Order(T a, T b) {
  // Two operands of which neither is less give 0, which Within reads as lying on the bound.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// --- Proximity terms and groups --------------------------------------------

CProxTerm::~CProxTerm() {
  // The chain is deleted iteratively: an or of many words makes a long one.
  CProxTerm* next = m_pAlternatives;
  m_pAlternatives = nullptr;
  while (next) {
    CProxTerm* term = next;
    next = term->m_pAlternatives;
    // The link is cut before the delete, so the destructor of each alternative finds no chain and
    // the recursion stays one level deep.
    term->m_pAlternatives = nullptr;
    delete term;
  }
}

// For numbers the pointer leads into the term itself, in the machine's own byte order, and is good
// only while the term lives. Other values are bytes held elsewhere.
const uint8_t* CProxTerm::Bytes() const {
  switch (m_wValueKind) {
    case kProxValueLong:
      return reinterpret_cast<const uint8_t*>(&m_value.lValue);
    case kProxValueDouble:
      return reinterpret_cast<const uint8_t*>(&m_value.dValue);
    default:
      return m_value.pBytes;
  }
}

// A key fits a position when the term or one of its alternatives has the same length and the same
// bytes. The value kind is not compared. Length zero matches an empty value without touching the
// pointer.
bool CProxTerm::IsKey(const uint8_t* key, unsigned length) const {
  for (const CProxTerm* term = this; term; term = term->m_pAlternatives) {
    const uint8_t* bytes = term->Bytes();
    if (term->m_cbValue == length && (length == 0 || (bytes && memcmp(bytes, key, length) == 0)))
      return true;
  }
  return false;
}

CProximityOperator::CProximityOperator(unsigned distance, int ordered)
    : m_wDistance(static_cast<uint16_t>(distance)), m_bOrdered(ordered ? 1 : 0) {}

CProximityOperator::~CProximityOperator() {
  // m_pNext links positions, and each term deletes its own alternatives, so this loop need not
  // visit them. An open group remains only if the walk broke off between StartNestedOr and
  // EndNestedOr.
  while (m_pTerms) {
    CProxTerm* term = m_pTerms;
    m_pTerms = term->m_pNext;
    delete term;
  }
  delete m_pOpenGroup;
}

// With a group open, the term becomes an alternative behind the group's head and the count of
// positions stays as it is. The term's own alternatives link is overwritten there, so it must not
// bring a chain along. Otherwise the term, with whatever chain it has, is a new position.
void CProximityOperator::AddNode(CProxTerm* term) {
  if (m_pOpenGroup) {
    term->m_pAlternatives = m_pOpenGroup->m_pAlternatives;
    m_pOpenGroup->m_pAlternatives = term;
    return;
  }
  ++m_wGroupCount;
  // An ordered group must keep its terms in query order, so they go to the end; without order the
  // front will do. Adding a, b, c gives a, b, c when ordered and c, b, a when not.
  if (m_bOrdered && m_pTerms) {
    CProxTerm* last = m_pTerms;
    while (last->m_pNext) last = last->m_pNext;
    last->m_pNext = term;
  } else {
    term->m_pNext = m_pTerms;
    m_pTerms = term;
  }
}

void CProximityOperator::AddTerm(tagHEAP* heap, const uint8_t* key) {
  auto* term = new (heap, kHeapZeroFill) CProxTerm;
  // Only the pointer is kept, here and in the wildcard and user forms. The bytes must outlive the
  // group; in the walk of a query tree they belong to the tree's nodes.
  term->m_value.pBytes = key;
  term->m_cbValue = static_cast<uint16_t>(strlen(reinterpret_cast<const char*>(key)));
  AddNode(term);
}

void CProximityOperator::AddWildcardTerm(CCorpus* corpus, const char* text,
                                         const tagNLMATCHPATTERN* pattern) {
  auto* term = new (corpus->GetHeap(), kHeapZeroFill) CProxTerm;
  term->m_wKind = kProxTermWild;
  term->m_pPattern = pattern;
  term->m_pLanguage = corpus->GetLanguageInfo();
  term->m_value.pBytes = reinterpret_cast<const uint8_t*>(text);
  term->m_cbValue = text ? static_cast<uint16_t>(strlen(text)) : 0;
  AddNode(term);
}

void CProximityOperator::AddLong(tagHEAP* heap, int32_t value) {
  auto* term = new (heap, kHeapZeroFill) CProxTerm;
  term->m_value.lValue = value;
  term->m_wValueKind = kProxValueLong;
  term->m_cbValue = sizeof value;
  AddNode(term);
}

void CProximityOperator::AddDouble(tagHEAP* heap, double value) {
  auto* term = new (heap, kHeapZeroFill) CProxTerm;
  term->m_value.dValue = value;
  term->m_wValueKind = kProxValueDouble;
  term->m_cbValue = sizeof value;
  AddNode(term);
}

// The length is given and not measured, so the value may contain zero bytes.
void CProximityOperator::AddUser(tagHEAP* heap, const uint8_t* bytes, unsigned length) {
  auto* term = new (heap, kHeapZeroFill) CProxTerm;
  term->m_value.pBytes = bytes;
  term->m_cbValue = static_cast<uint16_t>(length);
  AddNode(term);
}

// Nested ors flatten into one position: only the outermost opens a group, and inner ones just
// raise the depth. For "a or (b or c)" the second call sets the depth to 1, the first EndNestedOr
// takes it back to 0, and the second closes the group.
void CProximityOperator::StartNestedOr(tagHEAP* heap) {
  if (m_pOpenGroup) {
    ++m_wNestedGroups;
    return;
  }
  // This term is only an anchor for the chain. It carries no value and never becomes a position.
  m_pOpenGroup = new (heap, kHeapZeroFill) CProxTerm;
}

void CProximityOperator::EndNestedOr() {
  if (!m_pOpenGroup) return;
  if (m_wNestedGroups) {
    --m_wNestedGroups;
    return;
  }
  // The chain must be detached before the anchor is deleted, since a term's destructor deletes its
  // alternatives. The open group must also be null before AddNode, or the chain would be filed as
  // an alternative again and lose its links.
  CProxTerm* chain = m_pOpenGroup->m_pAlternatives;
  m_pOpenGroup->m_pAlternatives = nullptr;
  delete m_pOpenGroup;
  m_pOpenGroup = nullptr;
  // An or that contributed no words adds no position. Otherwise the word added last heads the
  // chain and the group count rises by one for all of them.
  if (chain) AddNode(chain);
}

// --- Nodes -------------------------------------------------------------------

CHitListNode::CHitListNode(LanguageInfo* language, const tagCRPID* field, unsigned fieldType,
                           int simple)
    : m_fieldId(*field),
      m_pLanguage(language),
      m_wFieldType(static_cast<uint16_t>(fieldType)),
      m_bSimple(simple ? 1 : 0) {}

CHitListNode::~CHitListNode() { ClearTerms(); }

// From here on the node stands for the field as a whole: its words and proximity groups go, and
// BuildHitTermList adds no more to a simple node.
void CHitListNode::MakeSimple() {
  m_bSimple = 1;
  ClearTerms();
}

void CHitListNode::ClearWordTerms() {
  while (m_pTerms) {
    CHitTerm* term = m_pTerms;
    m_pTerms = term->m_pNext;
    delete term;
  }
}

// This deletes the proximity groups as well, so it must not run while the list's current group may
// belong to this node; ClearWordTerms is the form for that case.
void CHitListNode::ClearTerms() {
  ClearWordTerms();
  while (m_pProximity) {
    CProximityOperator* group = m_pProximity;
    m_pProximity = group->m_pNext;
    delete group;
  }
}

CHitTerm* CHitListNode::NewTerm(tagHEAP* heap, uint16_t kind) {
  // The memory is zero-filled, so the adders set only what differs from zero: a bound left out
  // keeps length 0 and an unset flag means exclusive.
  auto* term = new (heap, kHeapZeroFill) CHitTerm;
  term->m_wKind = kind;
  return term;
}

void CHitListNode::AddFirst(CHitTerm* term) {
  term->m_pNext = m_pTerms;
  m_pTerms = term;
}

// Wildcards and masked numbers go to the end while words and ranges go to the front, so a match
// test reaches the plain comparisons before the pattern ones.
void CHitListNode::AddAtEnd(CHitTerm* term) {
  term->m_pNext = nullptr;
  CHitTerm** link = &m_pTerms;
  while (*link) link = &(*link)->m_pNext;
  *link = term;
}

void CHitListNode::AddTerm(tagHEAP* heap, const uint8_t* key) {
  CHitTerm* term = NewTerm(heap, kHitTermWord);
  term->m_low.pBytes = key;
  term->m_cbLow = static_cast<uint16_t>(strlen(reinterpret_cast<const char*>(key)));
  AddFirst(term);
}

void CHitListNode::AddTermRange(tagHEAP* heap, const uint8_t* low, const uint8_t* high,
                                uint32_t flags) {
  CHitTerm* term = NewTerm(heap, kHitTermRange);
  term->m_low.pBytes = low;
  term->m_high.pBytes = high;
  // A null bound gets length 0, which IsTermMatch takes as open on that side.
  term->m_cbLow = low ? static_cast<uint16_t>(strlen(reinterpret_cast<const char*>(low))) : 0;
  term->m_cbHigh = high ? static_cast<uint16_t>(strlen(reinterpret_cast<const char*>(high))) : 0;
  // The low 16 bits of the flags speak for the low bound and the high 16 bits for the high one:
  // 0x10000 means low exclusive, high inclusive.
  term->m_bLowInclusive = (flags & 0xFFFF) ? 1 : 0;
  term->m_bHighInclusive = (flags >> 16) ? 1 : 0;
  AddFirst(term);
}

void CHitListNode::AddLongRange(tagHEAP* heap, int32_t low, int32_t high, int lowInclusive,
                                int highInclusive) {
  CHitTerm* term = NewTerm(heap, kHitTermRange);
  term->m_low.lValue = low;
  term->m_high.lValue = high;
  term->m_bLowInclusive = lowInclusive ? 1 : 0;
  term->m_bHighInclusive = highInclusive ? 1 : 0;
  AddFirst(term);
}

void CHitListNode::AddDoubleRange(tagHEAP* heap, double low, double high, int lowInclusive,
                                  int highInclusive) {
  CHitTerm* term = NewTerm(heap, kHitTermRange);
  term->m_low.dValue = low;
  term->m_high.dValue = high;
  term->m_bLowInclusive = lowInclusive ? 1 : 0;
  term->m_bHighInclusive = highInclusive ? 1 : 0;
  AddFirst(term);
}

void CHitListNode::AddUserRange(tagHEAP* heap, const uint8_t* low, unsigned lowLength,
                                const uint8_t* high, unsigned highLength, int lowInclusive,
                                int highInclusive) {
  CHitTerm* term = NewTerm(heap, kHitTermRange);
  term->m_low.pBytes = low;
  term->m_high.pBytes = high;
  term->m_cbLow = static_cast<uint16_t>(low ? lowLength : 0);
  term->m_cbHigh = static_cast<uint16_t>(high ? highLength : 0);
  term->m_bLowInclusive = lowInclusive ? 1 : 0;
  term->m_bHighInclusive = highInclusive ? 1 : 0;
  AddFirst(term);
}

void CHitListNode::AddWildcardTerm(CCorpus* corpus, const char* text,
                                   const tagNLMATCHPATTERN* pattern) {
  CHitTerm* term = NewTerm(corpus->GetHeap(), kHitTermWild);
  term->m_pLanguage = m_pLanguage;
  term->m_pPattern = pattern;
  term->m_low.pBytes = reinterpret_cast<const uint8_t*>(text);
  term->m_cbLow = text ? static_cast<uint16_t>(strlen(text)) : 0;
  AddAtEnd(term);
}

// The low and high values are an inclusive range tested before the mask. The pattern value must
// have no bits outside the mask, because IsLongMatch compares it with the masked value.
void CHitListNode::AddWildLong(tagHEAP* heap, int32_t value, int32_t mask, int32_t low,
                               int32_t high) {
  CHitTerm* term = NewTerm(heap, kHitTermPattern);
  term->m_lPatternValue = value;
  term->m_lMask = mask;
  term->m_low.lValue = low;
  term->m_high.lValue = high;
  term->m_bLowInclusive = 1;
  term->m_bHighInclusive = 1;
  AddAtEnd(term);
}

CProximityOperator* CHitListNode::AddProximityOperator(tagHEAP* heap, unsigned distance,
                                                       int ordered) {
  // The node owns the group; the caller gets the pointer only to fill it. Newer groups come first.
  auto* group = new (heap, 0) CProximityOperator(distance, ordered);
  group->m_pNext = m_pProximity;
  m_pProximity = group;
  return group;
}

int CHitListNode::IsTermMatch(const uint8_t* key, unsigned length) const {
  for (const CHitTerm* term = m_pTerms; term; term = term->m_pNext) {
    switch (term->m_wKind) {
      case kHitTermWord:
        if (term->m_cbLow == length &&
            (length == 0 || memcmp(term->m_low.pBytes, key, length) == 0))
          return 1;
        break;
      case kHitTermWild: {
        if (!term->m_pLanguage || !term->m_pPattern) break;
        // The module reads a zero-terminated key.
        uint8_t copy[256];
        // A longer key is cut to its first 255 bytes, leaving room for the terminator, so the
        // pattern sees no more than that.
        const unsigned n = length < sizeof copy - 1 ? length : sizeof copy - 1;
        memcpy(copy, key, n);
        copy[n] = 0;
        int position = 0;
        if (term->m_pLanguage->StrMatch(copy, term->m_pPattern, &position)) return 1;
        break;
      }
      default: {
        // An open side counts as strictly inside: f is 1 or g is -1, which passes even when the
        // bound is marked exclusive. With an exclusive low "b" and no high, the key "b" gives f ==
        // 0 and fails, while "ba" gives 1 and matches.
        const int f = term->m_cbLow ? CompareKey(key, length, term->m_low.pBytes) : 1;
        const int g = term->m_cbHigh ? CompareKey(key, length, term->m_high.pBytes) : -1;
        if (Within(term, f, g)) return 1;
        break;
      }
    }
  }
  return 0;
}

int CHitListNode::IsLongMatch(int32_t value) const {
  for (const CHitTerm* term = m_pTerms; term; term = term->m_pNext) {
    // Word and wildcard terms hold a byte pointer in m_low, not a number, so they are passed over.
    if (term->m_wKind != kHitTermRange && term->m_wKind != kHitTermPattern) continue;
    if (!Within(term, Order(value, term->m_low.lValue), Order(value, term->m_high.lValue)))
      continue;
    // With mask 0xFF00 and pattern value 0x1200, the value 0x1234 masks to 0x1200 and matches;
    // 0x1334 masks to 0x1300 and does not.
    if (term->m_wKind == kHitTermPattern &&
        (value & term->m_lMask) != term->m_lPatternValue)
      continue;
    return 1;
  }
  return 0;
}

int CHitListNode::IsDoubleMatch(double value) const {
  // A value that is not a number compares neither below nor above a bound:
  // it lies in no range.
  if (std::isnan(value)) return 0;
  // The kind is not tested, so the node of a double field must hold double ranges only. A single
  // value is stored as a range with equal inclusive bounds and matches just that value.
  for (const CHitTerm* term = m_pTerms; term; term = term->m_pNext) {
    if (Within(term, Order(value, term->m_low.dValue), Order(value, term->m_high.dValue)))
      return 1;
  }
  return 0;
}

int CHitListNode::IsUserMatch(const uint8_t* bytes, unsigned length) const {
  for (const CHitTerm* term = m_pTerms; term; term = term->m_pNext) {
    const int f = LanguageInfo::Compare(bytes, length, term->m_low.pBytes, term->m_cbLow);
    const int g = LanguageInfo::Compare(bytes, length, term->m_high.pBytes, term->m_cbHigh);
    // Order reduces each comparison result to its sign before the bounds are judged.
    if (Within(term, Order(f, 0), Order(g, 0))) return 1;
  }
  return 0;
}

// --- The list ------------------------------------------------------------------

CHitList::CHitList(const tagCRPID* textFieldId) : m_textFieldId(*textFieldId) {}

CHitList::~CHitList() {
  while (m_pNodes) {
    CHitListNode* node = m_pNodes;
    m_pNodes = node->m_pNext;
    delete node;
  }
  // The text field's node is never linked into m_pNodes, so the loop above does not reach it.
  delete m_pTextFieldNode;
}

CHitListNode* CHitList::FindNode(const tagCRPID* id) const {
  // A null id stands for the text field, as does that field's own id.
  if (!id || SameId(*id, m_textFieldId)) return m_pTextFieldNode;
  for (CHitListNode* node = m_pNodes; node; node = node->m_pNext) {
    if (SameId(node->m_fieldId, *id)) return node;
  }
  return nullptr;
}

// The field must not have a node yet: a second text node would replace the first without deleting
// it, and a second one elsewhere would hide the first from FindNode. FieldNode looks before it
// adds.
void CHitList::AddNode(CHitListNode* node) {
  if (SameId(node->m_fieldId, m_textFieldId)) {
    m_pTextFieldNode = node;
    return;
  }
  node->m_pNext = m_pNodes;
  m_pNodes = node;
}

// --- The list of a query tree --------------------------------------------------

CHitList* CQueryTree::GetHitTermList(CCorpus* corpus) {
  // The list is built once and kept, so later hit counts do not change it. Since the walk starts
  // with all == 0 and skips children without hits, the counts must be in place before the first
  // call. A tree without a root has no list to build.
  if (m_pHitList || !m_pRoot) return m_pHitList;
  // A walk that runs out of memory leaves no half-built list behind.
  TAIAutoDelete<CHitList> list(new (corpus->GetHeap(), 0) CHitList(corpus->GetTextID()));
  m_pRoot->BuildHitTermList(corpus, list.Get(), 0);
  m_pHitList = list.Cancel();
  return m_pHitList;
}

namespace {

// The list's node of the field a node names, made when there is none yet
// (simple when `simple`).
CHitListNode* FieldNode(CCorpus* corpus, CHitList* list, const CQueryTreeNode* node,
                        int simple) {
  CHitListNode* field = list->FindNode(&node->m_id);
  // An existing node is returned as it is; `simple` counts only when the node is made.
  if (field) return field;
  field = new (corpus->GetHeap(), 0)
      CHitListNode(corpus->GetLanguageInfo(), &node->m_id, node->m_wFieldType, simple);
  list->AddNode(field);
  return field;
}

}  // namespace

// Operator nodes pass the walk on to their children and set up proximity groups on the way. Leaves
// file their term under their field, or in the open group if there is one. Pruned nodes add
// nothing, nor does anything below them.
void CQueryTreeNode::BuildHitTermList(CCorpus* corpus, CHitList* list, int all) {
  if (m_wOperator & QNF_PRUNED) return;
  tagHEAP* heap = corpus->GetHeap();
  const unsigned op = GetType();

  if (op <= QNO_CHILDREN) {
    // Inside a proximity group an or of words is one position. A proximity
    // node below another makes a group of its own and then gives the outer
    // group back.
    CProximityOperator* outer = list->GetCurrentProximity();
    const bool alternatives = outer && (op == QNO_MERGE || op == QNO_OR);
    const bool proximity = op == QNO_ORDEREDPROX || op == QNO_WINDOWPROX;
    if (alternatives) outer->StartNestedOr(heap);
    if (proximity) {
      CHitListNode* field = FieldNode(corpus, list, this, 0);
      const unsigned distance = static_cast<const CQueryIntNode*>(this)->m_nValue;
      list->StartProximityNode(
          field->AddProximityOperator(heap, distance, op == QNO_ORDEREDPROX ? 1 : 0));
    }
    TDListIterator<CQueryTreeNode> it(m_children);
    for (CQueryTreeNode* child; (child = it.Current()) != nullptr; ++it) {
      // Unless all nodes are wanted, a child without hits is left out together with its subtree,
      // so its words are not marked.
      if (all || child->m_lHitCount != 0) child->BuildHitTermList(corpus, list, all);
    }
    if (alternatives) outer->EndNestedOr();
    if (proximity) {
      // The list holds just one current group, so the outer one has to be set again, or the
      // siblings that follow would land outside it.
      if (outer) list->StartProximityNode(outer);
      else list->EndProximityNode();
    }
    return;
  }
  // Headings, table-of-contents nodes and wildcard field tests mark nothing.
  if (op < QNO_FIELD || op > QNO_USER) return;

  // This must be asked before FieldNode, which makes the node when it is missing.
  const bool existed = list->FindNode(&m_id) != nullptr;
  CHitListNode* field = FieldNode(corpus, list, this, op == QNO_FIELD ? 1 : 0);
  if (existed && op == QNO_FIELD && (m_wFieldClass == 2 || m_wFieldClass == 3) &&
      !field->m_bSimple) {
    // A proximity group still open may be one of this node's: it stays,
    // only the words go.
    if (list->GetCurrentProximity()) {
      // The flag alone stops further terms. Deleting the groups here would leave the list's
      // current group pointing at freed memory.
      field->m_bSimple = 1;
      field->ClearWordTerms();
    } else {
      field->MakeSimple();
    }
  }
  if (field->m_bSimple) return;

  CProximityOperator* group = list->GetCurrentProximity();
  switch (op) {
    case QNO_TEXTRANGE: {
      const auto* range = static_cast<const CQueryTextRangeNode*>(this);
      // Ranges go to the field even inside a proximity group; only single values and wildcards
      // become positions. Low inclusive with high exclusive packs to 1, both inclusive to 0x10001.
      field->AddTermRange(heap, range->m_szLowKey, range->m_szHighKey,
                          static_cast<uint32_t>(range->m_bLowInclusive ? 1 : 0) |
                              static_cast<uint32_t>(range->m_bHighInclusive ? 1 : 0) << 16);
      break;
    }
    case QNO_LONGRANGE: {
      const auto* range = static_cast<const CQueryLongRangeNode*>(this);
      field->AddLongRange(heap, range->m_lLow, range->m_lHigh, range->m_bLowInclusive,
                          range->m_bHighInclusive);
      break;
    }
    case QNO_DOUBLERANGE: {
      const auto* range = static_cast<const CQueryDoubleRangeNode*>(this);
      field->AddDoubleRange(heap, range->m_dLow, range->m_dHigh, range->m_bLowInclusive,
                            range->m_bHighInclusive);
      break;
    }
    case QNO_USERRANGE: {
      const auto* range = static_cast<const CQueryUserRangeNode*>(this);
      field->AddUserRange(heap, range->m_abLow, range->m_cbLow, range->m_abHigh, range->m_cbHigh,
                          range->m_bLowInclusive, range->m_bHighInclusive);
      break;
    }
    case QNO_TEXT: {
      const uint8_t* key = static_cast<const CQueryTextNode*>(this)->m_szKey;
      if (group) group->AddTerm(heap, key);
      else field->AddTerm(heap, key);
      break;
    }
    case QNO_WILD: {
      const auto* wild = static_cast<const CQueryWildNode*>(this);
      // The term points at the pattern inside the query node, so the node must outlive the list.
      if (group) group->AddWildcardTerm(corpus, wild->m_pszText, &wild->m_pattern);
      else field->AddWildcardTerm(corpus, wild->m_pszText, &wild->m_pattern);
      break;
    }
    case QNO_LONG: {
      const int32_t value = static_cast<const CQueryLongNode*>(this)->m_lValue;
      if (group) group->AddLong(heap, value);
      else field->AddLongRange(heap, value, value, 1, 1);
      break;
    }
    case QNO_LONGWILD: {
      const auto* wild = static_cast<const CQueryLongWildNode*>(this);
      field->AddWildLong(heap, wild->m_lValue, wild->m_lMask, wild->m_lLow, wild->m_lHigh);
      break;
    }
    case QNO_DOUBLE: {
      const double value = static_cast<const CQueryDoubleNode*>(this)->m_dValue;
      if (group) group->AddDouble(heap, value);
      else field->AddDoubleRange(heap, value, value, 1, 1);
      break;
    }
    case QNO_USER: {
      const auto* user = static_cast<const CQueryUserNode*>(this);
      if (group) group->AddUser(heap, user->m_abValue, user->m_cbValue);
      else field->AddUserRange(heap, user->m_abValue, user->m_cbValue, user->m_abValue,
                               user->m_cbValue, 1, 1);
      break;
    }
    default:  // QNO_FIELD: a field test names no term
      break;
  }
}
