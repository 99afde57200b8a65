// The query tree's shape: node lifetime, Optimize, MergeRanges, Setup,
// NotSimple, the text of a node, comparison and the cache-key clone.
#include "server4/query/querytree.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "server4/objects/languageinfo.h"
#include "server4/query/hitlist.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/smartset.h"
#include "shared/boundedtext.h"
#include "shared/cstring.h"
#include "shared/parser/queryparser.h"


// Child indexes from the root down to the current node, one per level. CAStackMapper writes them
// and CompareCurrent reads them; being static, the path is shared by all trees.
uint16_t CQueryTreeNode::unMapToCurrent[kQueryMaxDepth] = {};
// May rise above kQueryMaxDepth: deeper levels are counted but not recorded.
uint16_t CQueryTreeNode::unCurrentDepth = 0;
// Not owned here. The tree that owns the set clears this pointer before deleting it.
CRangeSet* CQueryTreeNode::pPartitionSet = nullptr;

namespace {

// Weights multiply down the tree; a product beyond +-16,384 stays there
// instead of wrapping into the other sign.
constexpr int32_t kMaxWeight = 16384;

// 200 times 100 is 20,000 and becomes 16,384; cutting it to 16 bits without the limit could turn a
// larger product negative.
int16_t SaturatedWeight(int32_t product) {
  if (product > kMaxWeight) return kMaxWeight;
  if (product < -kMaxWeight) return -kMaxWeight;
  return static_cast<int16_t>(product);
}

bool IsZero(const tagCRPID& id) {
  return (id.part[0] | id.part[1] | id.part[2] | id.part[3]) == 0;
}

bool SameId(const tagCRPID& a, const tagCRPID& b) {
  return a.part[0] == b.part[0] && a.part[1] == b.part[1] && a.part[2] == b.part[2] &&
         a.part[3] == b.part[3];
}

// Equal texts ignoring case, both null counting as equal.
bool SameTextNoCase(const char* a, const char* b) {
  // If either text is null, the two are equal only when both are.
  if (!a || !b) return a == b;
  CString first;
  first.Assign(a);
  return first.Compare(b, CString::kAll, false) == 0;
}

bool SameTextExact(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// Null comes back both for a null text and for lack of memory, so callers test the source first to
// tell the two apart.
char* DupText(const char* text) {
  if (!text) return nullptr;
  const size_t length = strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

// A node's text, with its names escaped as the query parser reads them.
class Writer : public CBoundedText {
 public:
  using CBoundedText::CBoundedText;
  // The places left, the terminator's included.
  unsigned Places() const { return static_cast<unsigned>(Room()) + 1; }
  // EscapeStrnCpy returns the length without the terminator, which is how far the end moves.
  void Escaped(const char* text, char c) { Advance(EscapeStrnCpy(End(), text, Places(), c)); }
};

// The bytes of a language-module value that take part in a comparison.
size_t UserLength(unsigned length) {
  // A stored length above the array size is cut, so memcmp stays inside the array.
  return length > kQueryUserSize ? size_t{kQueryUserSize} : size_t{length};
}

// Nodes of these operators are CQueryIntNode objects, so this test guards the casts that read
// m_nValue. NewCloneOf relies on it to pick the class.
bool IsIntOperator(unsigned op) {
  return op == QNO_RANK || op == QNO_SCALAR || op == QNO_ORDEREDPROX || op == QNO_WINDOWPROX ||
         op == QNO_RECORDPROX;
}

}  // namespace

// Puts a backslash before c and before each backslash: a]b with ']' becomes a\]b and the result is
// 4. A null source gives an empty string, and with any size above 0 the output is terminated.
unsigned EscapeStrnCpy(char* dst, const char* src, unsigned size, char c) {
  if (!dst || size == 0) return 0;
  unsigned written = 0;
  if (src) {
    for (; *src && size - written > 1; ++src) {
      if (*src == c || *src == '\\') {
        dst[written++] = '\\';
        if (size - written <= 1) break;  // the escaped character does not fit
      }
      dst[written++] = *src;
    }
  }
  dst[written] = 0;
  return written;
}

// --- Nodes.

CQueryTreeNode::~CQueryTreeNode() {
  while (CQueryTreeNode* child = m_children.GetHead()) delete child;
  delete[] m_pszLabel;
  delete[] m_pszFieldName;
  // The node owns its set; TakeHitSet and Copy clear the pointer when they pass the set on.
  delete m_pHitSet;
}

// Takes fieldName over. Passing the pointer already held is allowed and frees nothing.
void CQueryTreeNode::SetField(tagCRPID id, unsigned fieldType, unsigned fieldFlags,
                              unsigned fieldClass, char* fieldName) {
  m_id = id;
  m_wFieldType = static_cast<uint16_t>(fieldType);
  m_wFieldFlags = static_cast<uint16_t>(fieldFlags);
  m_wFieldClass = static_cast<uint16_t>(fieldClass);
  if (fieldName != m_pszFieldName) {
    delete[] m_pszFieldName;
    m_pszFieldName = fieldName;
  }
}

// Owns the label from here on. It must come from new[], and null removes the old one.
void CQueryTreeNode::SetLabel(char* label) {
  if (label == m_pszLabel) return;
  delete[] m_pszLabel;
  m_pszLabel = label;
}

void CQueryTreeNode::SetHitSet(CSmartSet* set) {
  if (set != m_pHitSet) delete m_pHitSet;
  m_pHitSet = set;
  // The mark belonged to the previous set, so a new set starts without it.
  m_fUniverseRestricted = 0;
}

// The caller becomes the owner, and the node is left without a set.
CSmartSet* CQueryTreeNode::TakeHitSet() {
  CSmartSet* set = m_pHitSet;
  m_pHitSet = nullptr;
  m_fUniverseRestricted = 0;
  return set;
}

// Enters one level of the path for as long as the object lives. The depth rises even when the
// index no longer fits, so that the destructor can lower it without knowing.
CQueryTreeNode::CAStackMapper::CAStackMapper(unsigned index) {
  if (unCurrentDepth < kQueryMaxDepth) unMapToCurrent[unCurrentDepth] = static_cast<uint16_t>(index);
  ++unCurrentDepth;
}

CQueryTreeNode::CAStackMapper::~CAStackMapper() {
  if (unCurrentDepth > 0) --unCurrentDepth;
}

CQueryIntNode::~CQueryIntNode() = default;

CQueryTermNode::~CQueryTermNode() { delete[] m_pszText; }

// The old text is freed unless it is the same pointer; deleting first in that case would leave the
// node with freed memory.
void CQueryTermNode::SetText(char* text) {
  if (text == m_pszText) return;
  delete[] m_pszText;
  m_pszText = text;
}

CQueryDomainNode::~CQueryDomainNode() { delete[] m_pszQuery; }

void CQueryDomainNode::SetQuery(char* query) {
  if (query == m_pszQuery) return;
  delete[] m_pszQuery;
  m_pszQuery = query;
}

CQueryTextNode::~CQueryTextNode() = default;
CQueryWildNode::~CQueryWildNode() = default;
CQueryLongNode::~CQueryLongNode() = default;
CQueryLongWildNode::~CQueryLongWildNode() = default;
CQueryDoubleNode::~CQueryDoubleNode() = default;
CQueryUserNode::~CQueryUserNode() = default;

CQueryRangeNode::~CQueryRangeNode() {
  delete[] m_pszLowText;
  delete[] m_pszHighText;
}

void CQueryRangeNode::SetLowText(char* text) {
  if (text == m_pszLowText) return;
  delete[] m_pszLowText;
  m_pszLowText = text;
}

void CQueryRangeNode::SetHighText(char* text) {
  if (text == m_pszHighText) return;
  delete[] m_pszHighText;
  m_pszHighText = text;
}

CQueryTextRangeNode::~CQueryTextRangeNode() = default;
CQueryLongRangeNode::~CQueryLongRangeNode() = default;
CQueryDoubleRangeNode::~CQueryDoubleRangeNode() = default;

CQueryUserRangeNode::CQueryUserRangeNode() : CQueryRangeNode(QNO_USERRANGE) {
  // The same filling that Optimize gives a user range without a high bound.
  memset(m_abHigh, 0xFF, sizeof m_abHigh);
}
CQueryUserRangeNode::~CQueryUserRangeNode() = default;

// --- Text of a node.

unsigned CQueryTreeNode::GetBaseString(char* buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  // A node without a token has no text of its own; length 0 lets a subclass write from the start
  // of the buffer.
  if (m_wToken == kQueryNoToken) return 0;
  Writer out(buffer, size);
  out.Put('[');
  if (m_pszLabel) {
    // A label takes the place of the operator keyword. Its commas are escaped, since a comma
    // starts the next part.
    out.Escaped(m_pszLabel, ',');
  } else {
    char keyword[32];
    CQueryParser::GetOperatorText(m_wToken, keyword, sizeof keyword);
    out.Put(keyword);
  }
  // Two places are needed, one for the closing bracket and one for the terminator.
  if (out.Places() >= 2) {
    switch (m_wToken) {
      case CQueryParser::QP_ORDEREDPROX:
      case CQueryParser::QP_WINDOWPROX:
      case CQueryParser::QP_RECORDPROX:
        // The token alone does not prove the class, so the operator is checked as well before the
        // cast to CQueryIntNode.
        if (out.Places() >= 14 && IsIntOperator(GetType())) {
          char number[8];
          snprintf(number, sizeof number, "%u",
                   static_cast<unsigned>(static_cast<CQueryIntNode*>(this)->m_nValue));
          out.Put(',');
          out.Put(number);
        }
        break;
      case CQueryParser::QP_FIELD:
      case CQueryParser::QP_HIGHLIGHTER:
      case CQueryParser::QP_GROUP:
      case CQueryParser::QP_DESTINATION:
      case CQueryParser::QP_BOOKMARK:
      case CQueryParser::QP_HEADINGS:
      case CQueryParser::QP_LEVELPROX:
      case CQueryParser::QP_TOCHEADINGS:
        if (m_pszFieldName) {
          out.Put(',');
          // A closing bracket within the name is escaped so that it does not end the node's text
          // early: a]b is written as a\]b.
          out.Escaped(m_pszFieldName, ']');
        }
        break;
      default:
        break;
    }
    out.Put(']');
  }
  // Subclasses append their own text at this position.
  return static_cast<unsigned>(out.Length());
}

void CQueryTreeNode::GetString(CCorpus*, char* buffer, unsigned size) {
  GetBaseString(buffer, size);
}

void CQueryTermNode::GetString(CCorpus*, char* buffer, unsigned size) {
  const unsigned length = GetBaseString(buffer, size);
  if (!buffer || size == 0 || !m_pszText) return;
  // For these two tokens the text of the term is left out, and only the bracketed part is written.
  if (m_wToken == CQueryParser::QP_HEADINGS || m_wToken == CQueryParser::QP_TOCHEADINGS) return;
  // Backslash is passed as the character to escape, so nothing else is: a\b becomes a\\b.
  EscapeStrnCpy(buffer + length, m_pszText, size - length, '\\');
}

void CQueryRangeNode::GetCompareString(int token, const char* text, char** cursor,
                                       unsigned* room) {
  // Writes one bound as a bracketed operator and its value, then moves cursor and room by the same
  // amount so the next bound follows directly.
  Writer out(*cursor, *room);
  char keyword[8];
  CQueryParser::GetOperatorText(token, keyword, sizeof keyword);
  out.Put('[');
  out.Put(keyword);
  out.Put(']');
  if (text) out.Escaped(text, '[');
  *cursor = out.End();
  *room -= static_cast<unsigned>(out.Length());
}

void CQueryRangeNode::GetString(CCorpus*, char* buffer, unsigned size) {
  const unsigned length = GetBaseString(buffer, size);
  if (!buffer || size == 0) return;
  char* cursor = buffer + length;
  unsigned room = size - length;
  // A bound without text is open and is not written. The second test reads the room that the first
  // bound left.
  if (m_pszLowText && room > 2) {
    GetCompareString(m_bLowInclusive ? CQueryParser::QP_GREATEREQUAL : CQueryParser::QP_GREATER,
                     m_pszLowText, &cursor, &room);
  }
  if (m_pszHighText && room > 2) {
    GetCompareString(m_bHighInclusive ? CQueryParser::QP_LESSEQUAL : CQueryParser::QP_LESS,
                     m_pszHighText, &cursor, &room);
  }
}

// --- Optimize.

CQueryTreeNode* CQueryTreeNode::Optimize(CQueryTreeNode* parent, CCorpus* corpus) {
  // Works from the bottom up. Below a parent, the node may delete itself and return null after
  // moving its children, so the caller must not touch it afterwards; only at the root does the
  // result name the node to keep. Weights are multiplied in place, so a second run would apply
  // them again.
  const unsigned op = GetType();
  int32_t factor = m_nWeight;
  // A scalar gives its value to its children as weight: weight 2 and value 3 make a factor of 6,
  // and a child of weight 5 ends with 30.
  if (op == QNO_SCALAR) factor = SaturatedWeight(factor * static_cast<CQueryIntNode*>(this)->m_nValue);

  for (CQueryTreeNode* child = m_children.PeekHead(); child;) {
    // Taken first, because the child may delete itself. Children it hoists are put before it, so
    // this loop does not visit them and weight them again.
    CQueryTreeNode* next = NextChild(child);
    // Set before the recursion, since the child passes its own weight on to its children.
    child->m_nWeight = SaturatedWeight(static_cast<int32_t>(child->m_nWeight) * factor);
    child->Optimize(this, corpus);
    child = next;
  }

  enum { kKeep, kHoist, kDelete } action = kKeep;
  // Counted after the loop, as optimizing the children can remove some or bring up several in
  // place of one.
  unsigned n = NumberOfChildren();
  switch (op) {
    case QNO_SCALAR:
      // The value already sits in the weights below, so the node itself is no longer needed.
      action = n >= 1 ? kHoist : kDelete;
      break;
    case QNO_ORDEREDPROX:
    case QNO_WINDOWPROX:
    case QNO_RECORDPROX:
    case QNO_XOR:
      if (n == 1) action = kHoist;
      else if (n == 0) action = kDelete;
      break;
    case QNO_RANK:
    case QNO_NOT:
      // With one child these operators still have an effect, so only an empty node goes.
      if (n == 0) action = kDelete;
      break;
    case QNO_LEVELPROX:
      if (n == 0) action = kDelete;
      else if (n == 1 && IsZero(m_id)) action = kHoist;
      break;
    case QNO_AND:
      // Runs before the count is taken again: two ranges on one field may become one, and the
      // and-node around it can then go.
      MergeRanges();
      n = NumberOfChildren();
      [[fallthrough]];
    case QNO_MERGE:
    case QNO_OR:
      // An and below an and joins its parent: a and (b and c) becomes a and b and c. A label stops
      // this, because Map looks up its options by label and the node's text shows it. An empty
      // node below the same operator has nothing to move and is just removed.
      if (!m_pszLabel && (n == 1 || (parent && parent->GetType() == op))) action = kHoist;
      else if (n == 0) action = kDelete;
      break;
    case QNO_TEXTRANGE: {
      auto* range = static_cast<CQueryTextRangeNode*>(this);
      // An open bound gets the lowest or highest key. This happens before the parent merges its
      // ranges, so Merge can compare the keys without asking whether a bound is missing.
      if (!range->m_pszLowText) range->m_szLowKey[0] = 0;
      if (!range->m_pszHighText) {
        memset(range->m_szHighKey, 0xFF, kQueryKeySize - 1);
        // The last byte stays 0 because the keys are compared with strcmp.
        range->m_szHighKey[kQueryKeySize - 1] = 0;
      }
      break;
    }
    case QNO_USERRANGE: {
      auto* range = static_cast<CQueryUserRangeNode*>(this);
      // As for text ranges, an open bound gets an end value, here with its length.
      if (!range->m_pszLowText) {
        range->m_cbLow = 0;
        range->m_abLow[0] = 0;
      }
      if (!range->m_pszHighText) {
        memset(range->m_abHigh, 0xFF, kQueryUserSize);
        range->m_cbHigh = kQueryUserSize;
      }
      break;
    }
    default:
      break;
  }

  if (action == kKeep) return this;
  // The children take the node's place in their old order: a, [b c], d becomes a, b, c, d.
  if (action == kHoist && parent) {
    while (CQueryTreeNode* child = m_children.GetHead()) parent->m_children.AddBefore(this, child);
  }
  CQueryTreeNode* root = nullptr;
  if (action == kHoist && !parent) {
    // At the root each child becomes a root of its own; the last one is
    // kept (query text only ever gives one here). The children are
    // optimized already, and no rule treats them differently without this
    // node above them; optimizing them again would weight their subtrees
    // twice.
    while (CQueryTreeNode* child = m_children.GetHead()) {
      delete root;
      root = child;
    }
  }
  if (parent) parent->m_children.Remove(this);
  // The destructor deletes any children still attached, so a hoisted node must have been emptied
  // by now.
  delete this;
  return root;
}

// Called for an and-node only, because merging keeps what both ranges allow. The first range of a
// kind takes in each later one with the same operator and field id.
void CQueryTreeNode::MergeRanges() {
  for (CQueryTreeNode* child = m_children.PeekHead(); child; child = NextChild(child)) {
    const unsigned op = child->GetType();
    // Relies on the range operators being consecutive values and all of them using classes derived
    // from CQueryRangeNode.
    if (op < QNO_TEXTRANGE || op > QNO_USERRANGE) continue;
    auto* range = static_cast<CQueryRangeNode*>(child);
    for (CQueryTreeNode* later = NextChild(child); later;) {
      CQueryTreeNode* next = NextChild(later);
      if (later->GetType() == op && SameId(later->m_id, child->m_id)) {
        range->Merge(later);
        m_children.Remove(later);
        delete later;
      }
      later = next;
    }
  }
}

// The text moves over and the pointer in the other node is cleared, so deleting that node does not
// free it. The value is copied by the subclass.
void CQueryRangeNode::TakeLow(CQueryRangeNode* other) {
  SetLowText(other->m_pszLowText);
  other->m_pszLowText = nullptr;
  m_bLowInclusive = other->m_bLowInclusive;
  CopyLowValue(other);
}

void CQueryRangeNode::TakeHigh(CQueryRangeNode* other) {
  SetHighText(other->m_pszHighText);
  other->m_pszHighText = nullptr;
  m_bHighInclusive = other->m_bHighInclusive;
  CopyHighValue(other);
}

void CQueryRangeNode::MergeBounds(CQueryRangeNode* other, int cmpLow, int cmpHigh) {
  // The low bound is the greater one, the high bound the smaller one; on
  // equal bounds an exclusive one wins.
  if (cmpLow < 0) {
    TakeLow(other);
  } else if (cmpLow == 0 && m_bLowInclusive != other->m_bLowInclusive) {
    m_bLowInclusive = 0;
  }
  if (cmpHigh > 0) {
    TakeHigh(other);
  } else if (cmpHigh == 0 && m_bHighInclusive != other->m_bHighInclusive) {
    m_bHighInclusive = 0;
  }
}

namespace {
template <typename T>
int Order3(T a, T b) {
  // Comparing instead of subtracting avoids overflow at the ends of the int32 range.
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

// The keys decide which bound is tighter, not the written texts; a text only moves along with its
// key.
void CQueryTextRangeNode::Merge(CQueryTreeNode* other) {
  if (!other || other->GetType() != QNO_TEXTRANGE) return;
  auto* o = static_cast<CQueryTextRangeNode*>(other);
  MergeBounds(o, strcmp(reinterpret_cast<const char*>(m_szLowKey),
                        reinterpret_cast<const char*>(o->m_szLowKey)),
              strcmp(reinterpret_cast<const char*>(m_szHighKey),
                     reinterpret_cast<const char*>(o->m_szHighKey)));
}
void CQueryTextRangeNode::CopyLowValue(const CQueryRangeNode* other) {
  memcpy(m_szLowKey, static_cast<const CQueryTextRangeNode*>(other)->m_szLowKey, kQueryKeySize);
}
void CQueryTextRangeNode::CopyHighValue(const CQueryRangeNode* other) {
  memcpy(m_szHighKey, static_cast<const CQueryTextRangeNode*>(other)->m_szHighKey,
         kQueryKeySize);
}

void CQueryLongRangeNode::Merge(CQueryTreeNode* other) {
  if (!other || other->GetType() != QNO_LONGRANGE) return;
  auto* o = static_cast<CQueryLongRangeNode*>(other);
  // The order of the arguments matters: MergeBounds expects negative when this node's value is the
  // smaller.
  MergeBounds(o, Order3(m_lLow, o->m_lLow), Order3(m_lHigh, o->m_lHigh));
}
void CQueryLongRangeNode::CopyLowValue(const CQueryRangeNode* other) {
  m_lLow = static_cast<const CQueryLongRangeNode*>(other)->m_lLow;
}
void CQueryLongRangeNode::CopyHighValue(const CQueryRangeNode* other) {
  m_lHigh = static_cast<const CQueryLongRangeNode*>(other)->m_lHigh;
}

void CQueryDoubleRangeNode::Merge(CQueryTreeNode* other) {
  if (!other || other->GetType() != QNO_DOUBLERANGE) return;
  auto* o = static_cast<CQueryDoubleRangeNode*>(other);
  MergeBounds(o, Order3(m_dLow, o->m_dLow), Order3(m_dHigh, o->m_dHigh));
}
void CQueryDoubleRangeNode::CopyLowValue(const CQueryRangeNode* other) {
  m_dLow = static_cast<const CQueryDoubleRangeNode*>(other)->m_dLow;
}
void CQueryDoubleRangeNode::CopyHighValue(const CQueryRangeNode* other) {
  m_dHigh = static_cast<const CQueryDoubleRangeNode*>(other)->m_dHigh;
}

void CQueryUserRangeNode::Merge(CQueryTreeNode* other) {
  if (!other || other->GetType() != QNO_USERRANGE) return;
  auto* o = static_cast<CQueryUserRangeNode*>(other);
  // The lengths take part, since user values are byte strings that may contain zeros.
  MergeBounds(o, LanguageInfo::Compare(m_abLow, m_cbLow, o->m_abLow, o->m_cbLow),
              LanguageInfo::Compare(m_abHigh, m_cbHigh, o->m_abHigh, o->m_cbHigh));
}
void CQueryUserRangeNode::CopyLowValue(const CQueryRangeNode* other) {
  auto* o = static_cast<const CQueryUserRangeNode*>(other);
  // The whole array is copied; m_cbLow tells how many of its bytes count.
  memcpy(m_abLow, o->m_abLow, kQueryUserSize);
  m_cbLow = o->m_cbLow;
}
void CQueryUserRangeNode::CopyHighValue(const CQueryRangeNode* other) {
  auto* o = static_cast<const CQueryUserRangeNode*>(other);
  memcpy(m_abHigh, o->m_abHigh, kQueryUserSize);
  m_cbHigh = o->m_cbHigh;
}

// --- Setup.

unsigned CQueryTreeNode::Setup(CCorpus* corpus, unsigned inheritedFlags) {
  const unsigned op = GetType();
  // own is what this node needs and reports upward, passed is what its children are asked for, and
  // masked is kept from both the node and its children.
  unsigned own = inheritedFlags & kQueryFlagMask;
  unsigned passed = own;
  unsigned masked = 0;
  switch (op) {
    case QNO_RANK:
      // The rank node only asks its children. They return what they were asked for, so the flag
      // comes back up and marks this node and its ancestors too.
      passed |= QNF_FREQUENCIES;
      break;
    case QNO_DOMAIN:
      // Frequencies are neither stored in a domain node nor asked of its children, though the
      // value returned can still carry the flag.
      masked = QNF_FREQUENCIES;
      break;
    case QNO_ORDEREDPROX:
    case QNO_WINDOWPROX:
      own |= QNF_OFFSETS;
      // The node itself needs offsets in any case; its children are asked only when the field has
      // this flag.
      if (m_wFieldFlags & 0x10) passed |= QNF_OFFSETS;
      break;
    case QNO_LEVELPROX:
      own |= QNF_INLEVELPROX;
      passed |= QNF_INLEVELPROX;
      break;
    case QNO_XOR:
    case QNO_NOT:
      // The flag comes from a level node above. The mark goes down to the children and, through
      // the return value, up to that level node.
      if (own & QNF_INLEVELPROX) {
        own |= QNF_NOTSIMPLE;
        passed |= QNF_NOTSIMPLE;
      }
      break;
    default:
      break;
  }
  for (CQueryTreeNode* child = m_children.PeekHead(); child; child = NextChild(child)) {
    own |= child->Setup(corpus, passed & ~masked);
  }
  own &= kQueryFlagMask;
  // New flags are added to those already there, so flags from an earlier run stay.
  m_wOperator = static_cast<uint16_t>((m_wOperator | own) & ~masked);
  // One xor or not below is enough to mark the whole subtree with the id of this level node. With
  // nested level nodes the outer one runs last, so its id replaces the inner one's.
  if (op == QNO_LEVELPROX && (m_wOperator & QNF_NOTSIMPLE)) NotSimple(QNF_NOTSIMPLE, &m_id);
  // The pruned flag stays with the node that has it and does not spread to the parent.
  return own & ~static_cast<unsigned>(QNF_PRUNED);
}

// Marks the node and everything below it. A null id adds the flags but leaves the level ids as
// they are.
void CQueryTreeNode::NotSimple(unsigned flags, const tagCRPID* levelId) {
  m_wOperator = static_cast<uint16_t>(m_wOperator | (flags & kQueryFlagMask));
  if (levelId) m_levelId = *levelId;
  for (CQueryTreeNode* child = m_children.PeekHead(); child; child = NextChild(child)) {
    child->NotSimple(flags, levelId);
  }
}

// --- Comparison.

bool CQueryTreeNode::IsEqual(const CQueryTreeNode* other) const {
  // Compares this node alone; Compare and CompareCurrent handle the children. m_wOperator also
  // holds the flags from Setup, so the same term set up under different flags is not equal.
  if (!other || m_wOperator != other->m_wOperator) return false;
  const unsigned op = GetType();
  if (op > kQueryLastOperator) return false;
  switch (op) {
    case QNO_DOMAIN:
      if (!SameTextNoCase(static_cast<const CQueryDomainNode*>(this)->m_pszQuery,
                          static_cast<const CQueryDomainNode*>(other)->m_pszQuery)) {
        return false;
      }
      break;
    // Rank has a value too but is missing here: two ranks with different values pass this method,
    // and Compare checks the value itself.
    case QNO_SCALAR:
    case QNO_ORDEREDPROX:
    case QNO_WINDOWPROX:
    case QNO_RECORDPROX:
      if (static_cast<const CQueryIntNode*>(this)->m_nValue !=
          static_cast<const CQueryIntNode*>(other)->m_nValue) {
        return false;
      }
      break;
    // Headings are compared by their text, ignoring case.
    case QNO_HEADINGS:
    case QNO_TOCHEADINGS:
      if (!SameTextNoCase(static_cast<const CQueryTermNode*>(this)->m_pszText,
                          static_cast<const CQueryTermNode*>(other)->m_pszText)) {
        return false;
      }
      break;
    case QNO_FIELDWILD:
      // The field name is compared exactly, case included.
      if (!SameTextExact(m_pszFieldName, other->m_pszFieldName)) return false;
      break;
    case QNO_TEXTRANGE: {
      auto* a = static_cast<const CQueryTextRangeNode*>(this);
      auto* b = static_cast<const CQueryTextRangeNode*>(other);
      // Keys and flags decide, not the written bounds, so two spellings that give the same key are
      // equal.
      if (a->m_bLowInclusive != b->m_bLowInclusive || a->m_bHighInclusive != b->m_bHighInclusive ||
          strcmp(reinterpret_cast<const char*>(a->m_szLowKey),
                 reinterpret_cast<const char*>(b->m_szLowKey)) != 0 ||
          strcmp(reinterpret_cast<const char*>(a->m_szHighKey),
                 reinterpret_cast<const char*>(b->m_szHighKey)) != 0) {
        return false;
      }
      break;
    }
    case QNO_LONGRANGE: {
      auto* a = static_cast<const CQueryLongRangeNode*>(this);
      auto* b = static_cast<const CQueryLongRangeNode*>(other);
      if (a->m_bLowInclusive != b->m_bLowInclusive || a->m_bHighInclusive != b->m_bHighInclusive ||
          a->m_lLow != b->m_lLow || a->m_lHigh != b->m_lHigh) {
        return false;
      }
      break;
    }
    case QNO_DOUBLERANGE: {
      auto* a = static_cast<const CQueryDoubleRangeNode*>(this);
      auto* b = static_cast<const CQueryDoubleRangeNode*>(other);
      if (a->m_bLowInclusive != b->m_bLowInclusive || a->m_bHighInclusive != b->m_bHighInclusive ||
          a->m_dLow != b->m_dLow || a->m_dHigh != b->m_dHigh) {
        return false;
      }
      break;
    }
    case QNO_USERRANGE: {
      auto* a = static_cast<const CQueryUserRangeNode*>(this);
      auto* b = static_cast<const CQueryUserRangeNode*>(other);
      // Both lengths are known to be equal before the bytes are compared, so one length serves
      // both sides.
      if (a->m_bLowInclusive != b->m_bLowInclusive || a->m_bHighInclusive != b->m_bHighInclusive ||
          a->m_cbLow != b->m_cbLow || a->m_cbHigh != b->m_cbHigh ||
          memcmp(a->m_abLow, b->m_abLow, UserLength(a->m_cbLow)) != 0 ||
          memcmp(a->m_abHigh, b->m_abHigh,
                 UserLength(a->m_cbHigh)) != 0) {
        return false;
      }
      break;
    }
    case QNO_TEXT:
      if (strcmp(reinterpret_cast<const char*>(static_cast<const CQueryTextNode*>(this)->m_szKey),
                 reinterpret_cast<const char*>(static_cast<const CQueryTextNode*>(other)->m_szKey)) !=
          0) {
        return false;
      }
      break;
    case QNO_WILD:
      // Bounded by the size of the array, so the pattern text need not be terminated.
      if (strncmp(static_cast<const CQueryWildNode*>(this)->m_pattern.text,
                  static_cast<const CQueryWildNode*>(other)->m_pattern.text,
                  sizeof(tagNLMATCHPATTERN::text)) != 0) {
        return false;
      }
      break;
    case QNO_LONG:
      if (static_cast<const CQueryLongNode*>(this)->m_lValue !=
          static_cast<const CQueryLongNode*>(other)->m_lValue) {
        return false;
      }
      break;
    case QNO_LONGWILD: {
      auto* a = static_cast<const CQueryLongWildNode*>(this);
      auto* b = static_cast<const CQueryLongWildNode*>(other);
      // The low and high ends are not compared; MakeValueNode derives both from value and mask.
      if (a->m_lValue != b->m_lValue || a->m_lMask != b->m_lMask) return false;
      break;
    }
    case QNO_DOUBLE:
      if (static_cast<const CQueryDoubleNode*>(this)->m_dValue !=
          static_cast<const CQueryDoubleNode*>(other)->m_dValue) {
        return false;
      }
      break;
    case QNO_USER: {
      auto* a = static_cast<const CQueryUserNode*>(this);
      auto* b = static_cast<const CQueryUserNode*>(other);
      if (a->m_cbValue != b->m_cbValue ||
          memcmp(a->m_abValue, b->m_abValue,
                 UserLength(a->m_cbValue)) != 0) {
        return false;
      }
      break;
    }
    default:
      break;
  }
  // The number of children is compared but not the children, so this is not yet a match of two
  // subtrees.
  return SameId(m_id, other->m_id) && SameId(m_levelId, other->m_levelId) &&
         NumberOfChildren() == other->NumberOfChildren();
}

// Answers 1 for equal and 0 for different, not an order. Children are compared in sequence, so a
// and b does not match b and a.
int CQueryTreeNode::Compare(const CQueryTreeNode* other) const {
  if (!IsEqual(other)) return 0;
  if (GetType() == QNO_RANK && static_cast<const CQueryIntNode*>(this)->m_nValue !=
                                   static_cast<const CQueryIntNode*>(other)->m_nValue) {
    return 0;
  }
  const CQueryTreeNode* b = other->FirstChild();
  // IsEqual has made sure that both sides have the same number of children, so the two lists end
  // together.
  for (const CQueryTreeNode* a = FirstChild(); a && b; a = NextChild(a), b = other->NextChild(b)) {
    if (!a->Compare(b)) return 0;
  }
  return 1;
}

// Follows the recorded path from the root and ignores the siblings beside it; below the end of the
// path everything is compared. With the path {1}, the roots and their second children with all
// below them must match, while the first children may differ.
int CQueryTreeNode::CompareCurrent(const CQueryTreeNode* other, unsigned depth) const {
  if (!IsEqual(other)) return 0;
  const CQueryTreeNode* a = FirstChild();
  const CQueryTreeNode* b = other->FirstChild();
  if (depth < unCurrentDepth && depth < kQueryMaxDepth) {
    for (unsigned i = unMapToCurrent[depth]; i > 0 && a && b; --i) {
      a = NextChild(a);
      b = other->NextChild(b);
    }
    // The path can name a child that these trees do not have, and that counts as no match.
    if (!a || !b) return 0;
    return a->CompareCurrent(b, depth + 1);
  }
  for (; a && b; a = NextChild(a), b = other->NextChild(b)) {
    // The path ends above this level, so each call from here on also compares all of its children.
    if (!a->CompareCurrent(b, depth + 1)) return 0;
  }
  return 1;
}

// --- The cache-key clone.

namespace {

// A new node of the class `op` needs, with its values; null for a domain
// node and when there is no memory.
CQueryTreeNode* NewCloneOf(const CQueryTreeNode* source) {
  const unsigned op = source->GetType();
  switch (op) {
    case QNO_DOMAIN:
      // Copy hands this null on, so a domain node yields no key.
      return nullptr;
    case QNO_HEADINGS:
    case QNO_TOCHEADINGS: {
      // The token is a placeholder: CopyBaseInto replaces it with the source's.
      auto* clone = new CQueryTermNode(static_cast<uint16_t>(op), kQueryNoToken);
      if (!clone) return nullptr;
      const char* text = static_cast<const CQueryTermNode*>(source)->m_pszText;
      // When the text cannot be copied the half-made clone is deleted, so the caller gets a
      // complete one or none.
      if (text && !(clone->m_pszText = DupText(text))) {
        delete clone;
        return nullptr;
      }
      return clone;
    }
    case QNO_TOCNODE:
    case QNO_FIELDWILD:
    case QNO_FIELD:
      // The name of a field-wild node is added later, in Copy.
      return new CQueryTreeNode(static_cast<uint16_t>(op));
    case QNO_TEXTRANGE: {
      auto* s = static_cast<const CQueryTextRangeNode*>(source);
      auto* clone = new CQueryTextRangeNode;
      if (clone) {
        // Keys are copied but not the written bounds; IsEqual reads only keys, and CopyBaseInto
        // adds the inclusive flags.
        memcpy(clone->m_szLowKey, s->m_szLowKey, kQueryKeySize);
        memcpy(clone->m_szHighKey, s->m_szHighKey, kQueryKeySize);
      }
      return clone;
    }
    case QNO_LONGRANGE: {
      auto* s = static_cast<const CQueryLongRangeNode*>(source);
      auto* clone = new CQueryLongRangeNode;
      if (clone) {
        clone->m_lLow = s->m_lLow;
        clone->m_lHigh = s->m_lHigh;
      }
      return clone;
    }
    case QNO_DOUBLERANGE: {
      auto* s = static_cast<const CQueryDoubleRangeNode*>(source);
      auto* clone = new CQueryDoubleRangeNode;
      if (clone) {
        clone->m_dLow = s->m_dLow;
        clone->m_dHigh = s->m_dHigh;
      }
      return clone;
    }
    case QNO_USERRANGE: {
      auto* s = static_cast<const CQueryUserRangeNode*>(source);
      auto* clone = new CQueryUserRangeNode;
      if (clone) {
        memcpy(clone->m_abLow, s->m_abLow, kQueryUserSize);
        clone->m_cbLow = s->m_cbLow;
        memcpy(clone->m_abHigh, s->m_abHigh, kQueryUserSize);
        clone->m_cbHigh = s->m_cbHigh;
      }
      return clone;
    }
    case QNO_TEXT: {
      auto* clone = new CQueryTextNode;
      if (clone) {
        memcpy(clone->m_szKey, static_cast<const CQueryTextNode*>(source)->m_szKey, kQueryKeySize);
        clone->m_wWordFlag = static_cast<const CQueryTextNode*>(source)->m_wWordFlag;
      }
      return clone;
    }
    case QNO_WILD: {
      auto* clone = new CQueryWildNode;
      // The pattern is copied as a whole, while the text it came from is left out.
      if (clone) clone->m_pattern = static_cast<const CQueryWildNode*>(source)->m_pattern;
      return clone;
    }
    case QNO_LONG: {
      auto* clone = new CQueryLongNode;
      if (clone) clone->m_lValue = static_cast<const CQueryLongNode*>(source)->m_lValue;
      return clone;
    }
    case QNO_LONGWILD: {
      auto* s = static_cast<const CQueryLongWildNode*>(source);
      auto* clone = new CQueryLongWildNode;
      if (clone) {
        clone->m_lValue = s->m_lValue;
        clone->m_lLow = s->m_lLow;
        clone->m_lHigh = s->m_lHigh;
        clone->m_lMask = s->m_lMask;
      }
      return clone;
    }
    case QNO_DOUBLE: {
      auto* clone = new CQueryDoubleNode;
      if (clone) clone->m_dValue = static_cast<const CQueryDoubleNode*>(source)->m_dValue;
      return clone;
    }
    case QNO_USER: {
      auto* s = static_cast<const CQueryUserNode*>(source);
      auto* clone = new CQueryUserNode;
      if (clone) {
        memcpy(clone->m_abValue, s->m_abValue, kQueryUserSize);
        clone->m_cbValue = s->m_cbValue;
      }
      return clone;
    }
    default:
      if (IsIntOperator(op)) {
        // These operators need their own class, because IsEqual casts such a node to CQueryIntNode
        // to read the value.
        return new CQueryIntNode(static_cast<uint16_t>(op), kQueryNoToken,
                                 static_cast<const CQueryIntNode*>(source)->m_nValue);
      }
      return new CQueryTreeNode(static_cast<uint16_t>(op));
  }
}

}  // namespace

// Copies what all node classes share. The clone must have been made by NewCloneOf for the same
// operator, or the cast to a range below would be wrong. Children are not copied.
void CQueryTreeNode::CopyBaseInto(CQueryTreeNode* clone) {
  clone->m_wOperator = m_wOperator;
  clone->m_id = m_id;
  clone->m_wFieldType = m_wFieldType;
  clone->m_wFieldFlags = m_wFieldFlags;
  clone->m_wFieldClass = m_wFieldClass;
  clone->m_wToken = m_wToken;
  clone->m_levelId = m_levelId;
  clone->m_nWeight = m_nWeight;
  // The clone does not take over the source's hit count and starts at -1.
  clone->m_lHitCount = -1;
  if (GetType() >= QNO_TEXTRANGE && GetType() <= QNO_USERRANGE) {
    auto* range = static_cast<CQueryRangeNode*>(clone);
    range->m_bLowInclusive = static_cast<CQueryRangeNode*>(this)->m_bLowInclusive;
    range->m_bHighInclusive = static_cast<CQueryRangeNode*>(this)->m_bHighInclusive;
  }
}

// Moves the hit set and the label into the clone, so the source loses both. Use CopyKey where the
// source must stay as it is.
CQueryTreeNode* CQueryTreeNode::Copy() {
  CQueryTreeNode* clone = NewCloneOf(this);
  if (!clone) return nullptr;
  CopyBaseInto(clone);
  // For this operator the name is part of what IsEqual compares, so the clone needs a copy of its
  // own.
  if (GetType() == QNO_FIELDWILD && m_pszFieldName) {
    clone->m_pszFieldName = DupText(m_pszFieldName);
    if (!clone->m_pszFieldName) {
      delete clone;
      return nullptr;
    }
  }
  // The move comes after the last step that can return null, so a failed copy leaves the source
  // with its set and label.
  clone->m_pHitSet = m_pHitSet;
  clone->m_fUniverseRestricted = m_fUniverseRestricted;
  // The pointer itself moves, so the source must drop it below or both nodes would delete the same
  // label.
  clone->m_pszLabel = m_pszLabel;
  m_pHitSet = nullptr;
  m_fUniverseRestricted = 0;
  m_pszLabel = nullptr;
  return clone;
}

CSetCacheNode* CQueryTreeNode::CopyKey() const {
  // A key keeps neither a set nor a label: clone a node that holds none.
  auto* self = const_cast<CQueryTreeNode*>(this);
  CSmartSet* set = self->m_pHitSet;
  const uint16_t restricted = self->m_fUniverseRestricted;
  char* label = self->m_pszLabel;
  self->m_pHitSet = nullptr;
  self->m_pszLabel = nullptr;
  CQueryTreeNode* clone = self->Copy();
  self->m_pHitSet = set;
  // Copy clears this mark in the source, so it has to be restored too.
  self->m_fUniverseRestricted = restricted;
  self->m_pszLabel = label;
  return clone;
}

bool CQueryTreeNode::IsEqualKey(const CSetCacheNode& other) const {
  // A key of another class gives null here and does not match. Only the node itself is compared,
  // as in IsEqual.
  const auto* node = dynamic_cast<const CQueryTreeNode*>(&other);
  return node && IsEqual(node);
}

// --- The tree.

CQueryTree::~CQueryTree() {
  delete m_pRoot;
  if (m_pPartitionSet) {
    // The static pointer is cleared only when it names this tree's set; another tree's set stays
    // in use.
    if (CQueryTreeNode::pPartitionSet == m_pPartitionSet) CQueryTreeNode::pPartitionSet = nullptr;
    delete m_pPartitionSet;
  }
  delete m_pHitList;
  delete[] m_pszError;
}

// The hit-term list points into the nodes: whatever replaces or deletes
// nodes drops it, and the next request builds it from the new shape.
void CQueryTree::DropHitTermList() {
  delete m_pHitList;
  m_pHitList = nullptr;
}

void CQueryTree::SetRoot(CQueryTreeNode* root) {
  // The same root must leave early, as the lines below would delete the node and then store it
  // again.
  if (root == m_pRoot) return;
  DropHitTermList();
  delete m_pRoot;
  m_pRoot = root;
}

void CQueryTree::Optimize(CCorpus* corpus) {
  DropHitTermList();
  // The root may be replaced or vanish altogether, so the result must be stored; it is null when
  // nothing is left to search for.
  if (m_pRoot) m_pRoot = m_pRoot->Optimize(nullptr, corpus);
}

void CQueryTree::Setup(CCorpus* corpus) {
  // The root inherits no flags; each one arises at a node on the way down.
  if (m_pRoot) m_pRoot->Setup(corpus, 0);
}

void CQueryTree::SetPartitionID(const tagCRPID* id) {
  // A null id counts as the zero id, so both clear the partition.
  const tagCRPID zero{};
  const tagCRPID& next = id ? *id : zero;
  // With an unchanged id the set already built stays valid and is kept.
  if (SameId(next, m_partitionId)) return;
  m_partitionId = next;
  if (m_pPartitionSet) {
    if (CQueryTreeNode::pPartitionSet == m_pPartitionSet) CQueryTreeNode::pPartitionSet = nullptr;
    delete m_pPartitionSet;
    m_pPartitionSet = nullptr;
  }
}

// The tree owns the text and frees it with delete[]. ParseWords and ParseUserValues read it after
// a failed callback.
void CQueryTree::SetError(char* text) {
  if (text == m_pszError) return;
  delete[] m_pszError;
  m_pszError = text;
}

// The caller takes the text over and must free it with delete[].
char* CQueryTree::RemoveError() {
  char* text = m_pszError;
  m_pszError = nullptr;
  return text;
}

int CQueryTree::Compare(const CQueryTree* other) const {
  if (!other) return 0;
  // Two empty trees are equal, while an empty one and a filled one are not.
  if (!m_pRoot || !other->m_pRoot) return !m_pRoot && !other->m_pRoot;
  return m_pRoot->Compare(other->m_pRoot);
}

int CQueryTree::CompareCurrent(const CQueryTree* other) const {
  // Unlike in Compare, two empty trees do not match here: without a root there is no current node.
  if (!other || !m_pRoot || !other->m_pRoot) return 0;
  return m_pRoot->CompareCurrent(other->m_pRoot, 0);
}
