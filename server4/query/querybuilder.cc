/*
 * Builds a query tree in one pass over the text: BuildTree has the language module filter it, the
 * parser reports the start and end of operators to Message, and Finish hands the tree over.
 * BeginOperator creates nodes and AddNode links them below m_pCurrentParent, with m_parentStack
 * holding the way back for EndOperator. Lookups leave a field, level or record in
 * m_currentFieldId, and AddNode stamps it on the node, so a lookup comes before AddNode and
 * ResetField after it. Until Finish, tree and root are owned separately and Abandon frees both.
 */
#include "server4/query/querybuilder.h"

#include <cstring>
#include <new>

#include "server4/query/corpusqueries.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

// The characters GetText turns into the wildcard tokens.
const char kWildcards[] = "?*";
// Goes with kWildcards character by character, so both strings must keep the same length and
// order. The codes differ from 1, which separates the elements of a heading path below.
const char kWildcardTokens[] = "\2\3";

// The value of m_nLastWord before an operand has produced a word.
constexpr uint16_t kNoWord = 0xFFFF;
// Parser code of a node without a keyword of its own.
constexpr uint16_t kNoKeyword = 5;

// Clamps instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
uint16_t Saturate16(uint32_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

}  // namespace

// Indexed directly by error code: the parser's 1 to 23, then the BE_ values in enum order. A new
// code needs its entry at the same position, since a short table is silently filled with zeros,
// and ProcessError reports a zero entry as kMsgQueryNotHere.
const uint16_t CQueryBuilder::s_unErrorToID[kErrorCount] = {
    0,
    kMsgQueryText,
    kMsgQueryId,
    kMsgQueryNumber,
    kMsgQueryIdOrNumber,
    kMsgQueryParamText,
    kMsgQueryIdOrText,
    kMsgQueryNumberOrText,
    kMsgQueryParameter,
    kMsgQueryClose,
    kMsgQueryEnd,
    kMsgQueryNoMemory,  // 11
    kMsgQuerySet,       // 12
    kMsgQuerySetAfterPartition,
    kMsgQueryBooleanSet,
    kMsgQueryProximitySet,
    kMsgQueryLocationSet,
    kMsgQueryTermSet,
    kMsgQueryFieldSet,
    kMsgQuerySumAfterDomain,
    kMsgQuerySum,
    kMsgQueryBelief,
    kMsgQueryRankedLocationSet,
    kMsgQueryRankedTermSet,  // 23
    0,                       // 24: the error operator's own text
    kMsgQueryNoField,        // 25
    kMsgQueryNoHighlighter,
    kMsgQueryNoGroup,
    kMsgQueryNoBookmark,
    kMsgQueryNoDestination,
    kMsgQueryNoLevel,
    kMsgQueryNoPath,         // 31
    kMsgQueryWildValue,
    kMsgQueryWildField,
    kMsgQueryWildItem,
    kMsgQueryWildPath,       // 35
    kMsgQueryPathTooDeep,
    kMsgQueryNotHere,
    kMsgQueryFieldId,        // 38
    kMsgQueryHighlighterId,
    kMsgQueryGroupId,
    kMsgQueryLevelId,
    kMsgQueryBookmarkId,
    kMsgQueryDestinationId,
    kMsgQueryNoTocRecord,    // 44
    kMsgQueryNotDate,
    kMsgQueryNotTime,
    kMsgQueryNotLong,
    kMsgQueryNotDouble,
    kMsgQueryNoUserValue,    // 49
    kMsgQueryProximityField,
    kMsgQueryRankedField,    // 51
};

CQueryBuilder::CQueryBuilder() : CQueryParser(255) {}

// After a successful Finish the tree and root pointers are null, so this leaves the returned tree
// alone. After an exception it frees whatever was half built.
CQueryBuilder::~CQueryBuilder() { Abandon(); }

// --- Heap texts and nodes -----------------------------------------------------------

char* CQueryBuilder::NewText(size_t size) {
  // The non-throwing form lets a failed allocation leave as a CException, like the builder's other
  // failures, and not as std::bad_alloc.
  auto* text = new (std::nothrow) char[size];
  if (!text) CException::Throw(1, false, kPlaceQueryTextMemory, kMsgOutOfMemory);
  return text;
}

// A length of 0 still gives an owned, empty text, not null.
char* CQueryBuilder::HeapCopy(const char* text, size_t length) {
  auto* copy = NewText(length + 1);
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void CQueryBuilder::FreeText(char*& text) {
  delete[] text;
  text = nullptr;
}

// The reference to a base pointer cannot bind to m_pPendingRange, which has a derived type.
// Callers therefore move that member into a local first, which also clears it before the delete.
void CQueryBuilder::DeleteNode(CQueryTreeNode*& node) {
  delete node;
  node = nullptr;
}

// The pending range and the root are deleted on their own because neither belongs to m_pTree yet:
// a range is linked at the end of its comparison, and the root is passed on in Finish. Every owned
// pointer is nulled, so a second call does nothing.
void CQueryBuilder::Abandon() {
  if (m_pPendingRange) {
    CQueryTreeNode* range = m_pPendingRange;
    m_pPendingRange = nullptr;
    DeleteNode(range);
  }
  DeleteNode(m_pRoot);
  m_pCurrentParent = nullptr;
  m_pDomainNode = nullptr;
  m_nStackDepth = 0;
  FreeText(m_pszScratchText);
  FreeText(m_pszScratchBuffer);
  FreeText(m_pszPendingLabel);
  delete m_pTree;
  m_pTree = nullptr;
}

char* CQueryBuilder::GetText(unsigned position, unsigned length) {
  auto* text = NewText(size_t{length} + 1);
  GetText(position, length, text);
  return text;
}

void CQueryBuilder::GetText(unsigned position, unsigned length, char* buffer) {
  CParserToolBase::GetText(position, length, buffer, kWildcards, kWildcardTokens);
}

CQueryTreeNode* CQueryBuilder::NewNode(uint16_t op) {
  return new (m_pCorpus->GetHeap(), 0) CQueryTreeNode(op);
}

// The operand is saturated to 16 bits. The token given here is a placeholder, as BeginOperator
// sets m_wToken before it links the node.
CQueryTreeNode* CQueryBuilder::NewIntNode(uint16_t op, uint32_t value) {
  return new (m_pCorpus->GetHeap(), 0) CQueryIntNode(op, kQueryNoToken, Saturate16(value));
}

// Dates and times share the long range node. A type not listed gets the user-type node, so a new
// built-in type needs a case of its own here.
CQueryRangeNode* CQueryBuilder::NewRangeNode(uint16_t fieldType) {
  tagHEAP* heap = m_pCorpus->GetHeap();
  switch (fieldType) {
    case kFieldText:
      return new (heap, 0) CQueryTextRangeNode();
    case kFieldLong:
    case kFieldDate:
    case kFieldTime:
      return new (heap, 0) CQueryLongRangeNode();
    case kFieldDouble:
      return new (heap, 0) CQueryDoubleRangeNode();
    default:
      return new (heap, 0) CQueryUserRangeNode();
  }
}

// --- Building ------------------------------------------------------------------------

void CQueryBuilder::Begin(CCorpus* corpus) {
  // Drops what an earlier build left, so one builder can be used again.
  Abandon();
  m_pCorpus = corpus;
  try {
    m_pTree = new (corpus->GetHeap(), kHeapReturnNull) CQueryTree();
  } catch (const CException&) {
    // The corpus heap is exhausted: the tree itself may live elsewhere.
    m_pTree = new CQueryTree();
    if (!m_pTree) CException::Throw(1, false, kPlaceQueryTreeMemory, kMsgOutOfMemory);
  }
  // Must follow the assignment of m_pCorpus, from which Reset reads the default field and its
  // type.
  Reset();
}

// Needs a tree from Begin. Ownership of the nodes passes to the tree with SetRoot, and clearing
// m_pRoot and m_pTree keeps Abandon from deleting them again. The root may be null, for instance
// when nothing was parsed. The caller owns the result.
CQueryTree* CQueryBuilder::Finish() {
  if (m_pPendingRange) {
    CQueryTreeNode* range = m_pPendingRange;
    m_pPendingRange = nullptr;
    DeleteNode(range);
  }
  FreeText(m_pszScratchText);
  FreeText(m_pszScratchBuffer);
  FreeText(m_pszPendingLabel);
  CQueryTree* tree = m_pTree;
  tree->SetRoot(m_pRoot);
  m_pRoot = nullptr;
  m_pCurrentParent = nullptr;
  m_pDomainNode = nullptr;
  m_nStackDepth = 0;
  // Asked for here, after the parse, because a partition operator anywhere in the text takes
  // precedence over the default.
  if (!m_fPartitionGiven) m_pCorpus->GetDefaultPartition(&m_partitionId);
  tree->SetPartitionID(&m_partitionId);
  tree->SetSortTop(m_nSortTop);
  m_pTree = nullptr;
  return tree;
}

// Once BuildTree returns, the builder no longer owns the tree, so a failure in either later step
// has to delete it here. A tree that carries a syntax error passes through both steps as well.
CQueryTree* CQueryBuilder::CreateTree(CCorpus* corpus, const char* text) {
  CQueryTree* tree = BuildTree(corpus, text);
  try {
    tree->Optimize(corpus);
    tree->Setup(corpus);
  } catch (...) {
    delete tree;
    throw;
  }
  return tree;
}

// A non-zero result from the module is a refusal whose text becomes the tree's error. Syntax
// errors also end up in the tree, while exceptions drop the build and pass to the caller. The
// filtered text is released on both ways out.
CQueryTree* CQueryBuilder::BuildTree(CCorpus* corpus, const char* text) {
  Begin(corpus);
  LanguageInfo* language = corpus->GetLanguageInfo();
  char* filtered = nullptr;
  try {
    char refusal[CException::kTextSize] = {};
    const char* query = text ? text : "";
    if (language->GetFilteredQuery(query, &filtered, refusal, sizeof refusal - 1) != 0) {
      // Ends the text even if the module filled the buffer to its last byte.
      refusal[sizeof refusal - 1] = 0;
      m_pTree->SetError(HeapCopy(refusal, strlen(refusal)));
      // A text the module still gave is read; its errors do not replace
      // the module's.
      query = filtered;
    } else if (filtered) {
      query = filtered;
    }
    // The query is null when the module refused it and gave no text; the parse is then skipped and
    // the tree has no root. An error already in the tree, from the module or from a callback, is
    // kept in preference to the parser's own.
    if (query && Parse(query) != 0 && !m_pTree->IsError()) ProcessError(nullptr);
  } catch (...) {
    language->FreeFilteredQuery(filtered);
    Abandon();
    throw;
  }
  CQueryTree* tree = Finish();
  language->FreeFilteredQuery(filtered);
  return tree;
}

// Puts the parse state back to the default field and an empty tree position. It leaves m_pTree
// alone, so Begin can create the tree first.
void CQueryBuilder::Reset() {
  m_defaultFieldId = *m_pCorpus->GetTextID();
  m_currentFieldId = m_defaultFieldId;
  m_partitionId = tagCRPID{};
  m_fPartitionGiven = 0;
  m_nSortTop = 0;
  // Nodes of an earlier parse of this builder belong to nobody else.
  DeleteNode(m_pRoot);
  m_pCurrentParent = nullptr;
  m_nStackDepth = 0;
  if (m_pPendingRange) {
    CQueryTreeNode* range = m_pPendingRange;
    m_pPendingRange = nullptr;
    DeleteNode(range);
  }
  FreeText(m_pszScratchText);
  FreeText(m_pszScratchBuffer);
  FreeText(m_pszPendingLabel);
  m_pDomainNode = nullptr;
  m_domainStart = 0;
  m_nTermAdded = 0;
  m_fUpperBound = m_fFieldContext = m_fWildName = 0;
  m_nProximity = 0;
  m_pPhraseNode = nullptr;
  m_nLastWord = kNoWord;
  m_fAlternatives = 0;
  m_operandStart = 0;
  m_fCallbackSyntaxError = 0;
  m_wFieldClass = 0;
  m_szFieldName[0] = 0;
  // Looks up m_defaultFieldId, so it has to come after that is set above.
  ReadDefaultFieldInfo();
  CQueryParser::Reset();
}

// Type and flags are preset so that both hold known values whatever the lookup fills in.
void CQueryBuilder::ReadDefaultFieldInfo() {
  m_wFieldType = kFieldText;
  m_wFieldFlags = 0;
  m_pCorpus->Fields()._FieldInfo(&m_defaultFieldId, &m_wFieldType, &m_wFieldFlags, nullptr, nullptr,
                                 0);
}

// Restores id and name but not type and flags; after a field or highlighter, EndOperator also
// calls ReadDefaultFieldInfo for those.
void CQueryBuilder::ResetField() {
  m_currentFieldId = m_defaultFieldId;
  m_szFieldName[0] = 0;
}

bool CQueryBuilder::IsRanked() const {
  // The sum of a ranked query switches the productions below it.
  return m_pfnContents == &CQueryParser::RankedLocationSet;
}

// Takes over the node even when it refuses it. A "not" accepts one child, an "xor" two, and types
// from QNO_HEADINGS up accept none, so the order of the QNO_ values matters here. The node is
// stamped with the current field whether it is a term or an operator, which is how level and
// record ids reach their nodes.
void CQueryBuilder::AddNode(CQueryTreeNode* node, int push, unsigned position) {
  if (m_pCurrentParent) {
    const uint16_t op = m_pCurrentParent->GetType();
    const uint32_t children = m_pCurrentParent->NumberOfChildren();
    if ((op == QNO_NOT && children >= 1) || (op == QNO_XOR && children >= 2) ||
        op >= QNO_HEADINGS) {
      // The node never joined the tree: it is the builder's to drop.
      delete node;
      // Has to leave by an exception, as the node is already deleted and the code below would use
      // it.
      SyntaxError(PE_CLOSE, position, GetTokenLength());
    }
  }
  // Each node gets its own copy, because m_szFieldName is overwritten by the next lookup.
  char* name = m_szFieldName[0] ? HeapCopy(m_szFieldName, strlen(m_szFieldName)) : nullptr;
  node->SetField(m_currentFieldId, m_wFieldType, m_wFieldFlags, m_wFieldClass, name);
  if (m_pCurrentParent) {
    m_pCurrentParent->m_children.Add(node);
  } else {
    // The first node becomes the current parent even without a push. If it is pushed, it is itself
    // the entry saved: for an "and" holding an "or" the stack is [and], then [and, and], and after
    // both pops the current parent is still the "and". The root therefore stays the parent for
    // whatever follows.
    m_pRoot = node;
    m_pCurrentParent = node;
  }
  if (push) {
    // May raise at the depth limit. The node is already linked by then, so Abandon frees it with
    // the rest.
    PushParent();
    m_pCurrentParent = node;
  }
}

void CQueryBuilder::PushParent() {
  if (m_nStackDepth >= kMaxDepth) {
    CException::Throw(1, false, kPlaceQueryNestedTooDeeply, kMsgQueryNestedTooDeeply);
  }
  m_parentStack[m_nStackDepth++] = m_pCurrentParent;
}

// With an empty stack the current parent stays as it is.
void CQueryBuilder::PopParent() {
  if (m_nStackDepth > 0) m_pCurrentParent = m_parentStack[--m_nStackDepth];
}

// Uses the base class's GetText, so '?' and '*' in a label remain plain characters and do not
// become wildcard tokens.
void CQueryBuilder::SetLabel(CQueryTreeNode* node, const PARAMINFO* param) {
  char* label = NewText(size_t{param->length} + 1);
  CParserToolBase::GetText(param->start, param->length, label);
  node->SetLabel(label);
}

// --- Names ---------------------------------------------------------------------------

void CQueryBuilder::GetFieldIDAndName(const PARAMINFO* param, uint16_t fieldClass,
                                      uint16_t errorUnknown, uint16_t errorWrongClass) {
  // Accepts a name or an id and leaves both in the members. A name with wildcards cannot be
  // resolved to one field: its id becomes null, m_fWildName is set, and the tokens are turned back
  // into '?' and '*' for the node. BeginOperator then refuses terms inside it, and without terms
  // EndOperator makes a QNO_FIELDWILD node.
  m_fWildName = 0;
  if (param->kind == PT_TEXT) {
    // Keeps one byte for the terminator: a name of 200 characters is read as its first 127.
    const unsigned length = param->length < kNameSize - 1 ? param->length : kNameSize - 1;
    GetText(param->start, length, m_szFieldName);
    const unsigned n = static_cast<unsigned>(strlen(m_szFieldName));
    m_fWildName = LanguageInfo::HasWildcardTokens(m_szFieldName, n) ? 1 : 0;
    if (m_fWildName) {
      LanguageInfo::TranslateTokensToWildcards(m_szFieldName, n);
      m_currentFieldId = tagCRPID{};
    } else if (!m_pCorpus->Fields()._FieldIDGet(m_szFieldName, fieldClass, &m_currentFieldId)) {
      SyntaxError(errorUnknown, param->start, param->length);
    }
  } else {
    m_currentFieldId = param->value.id;
    uint16_t actual = 0;
    // An id that exists but belongs to another class is refused just like an unknown one.
    if (!m_pCorpus->Fields()._FieldNameGet(&m_currentFieldId, m_szFieldName, &actual) ||
        actual != fieldClass) {
      SyntaxError(errorWrongClass, param->start, param->length);
    }
  }
  m_wFieldClass = fieldClass;
}

// Stores the level in the members used for fields, so AddNode records it on the operator's node.
// Callers have to see that ResetField runs afterwards, or later nodes would carry the level.
// Exceptions of type 5 become syntax errors at the parameter; others pass on unchanged.
void CQueryBuilder::GetLevelIDAndName(const PARAMINFO* param) {
  if (param->kind == PT_TEXT) {
    const unsigned length = param->length < kNameSize - 1 ? param->length : kNameSize - 1;
    CParserToolBase::GetText(param->start, length, m_szFieldName);
    try {
      m_currentFieldId = m_pCorpus->Levels()._LevelIDGet(m_szFieldName);
    } catch (const CException& e) {
      if (e.GetType() != 5) throw;
      SyntaxError(BE_NOLEVEL, param->start, param->length);
    }
  } else {
    m_currentFieldId = param->value.id;
    // Level names run to 255 characters; the query's own name buffer keeps
    // the first 127.
    char name[256];
    try {
      m_pCorpus->Levels()._LevelNameGet(&m_currentFieldId, name);
    } catch (const CException& e) {
      if (e.GetType() != 5) throw;
      SyntaxError(BE_LEVELID, param->start, param->length);
    }
    const size_t n = strnlen(name, kNameSize - 1);
    std::memcpy(m_szFieldName, name, n);
    m_szFieldName[n] = 0;
  }
}

// Joins params[1] onwards into one text with the character 1 between the elements. It needs a
// count of at least 2, since count - 2 is unsigned, and the level already in m_currentFieldId.
// Unlike ResolveTocNode it lets wildcards through, as tokens.
char* CQueryBuilder::BuildHeadingPath(unsigned count, const PARAMINFO* params) {
  unsigned total = 0;
  for (unsigned i = 1; i < count; ++i) total += params[i].length + 1u;
  uint16_t depth = 0;
  m_pCorpus->Levels().GetDepthOfLevel(&m_currentFieldId, &depth);
  // The first heading stands at the level itself and each further one goes a level deeper. With
  // two headings (count 3) and a level at depth 1 this gives 1 + 1 = 2, which must be below the
  // maximum depth.
  const uint16_t below = static_cast<uint16_t>((count - 2) + depth);
  if (below >= m_pCorpus->Levels().GetMaxLevelDepth()) {
    SyntaxError(BE_PATHTOODEEP, params[1].start, total);
  }
  LanguageInfo* language = m_pCorpus->GetLanguageInfo();
  auto* path = NewText(size_t{total} + 1);
  unsigned used = 0;
  char* heading = nullptr;
  try {
    for (unsigned i = 1; i < count; ++i) {
      heading = NewText(size_t{params[i].length} + 1);
      GetText(params[i].start, params[i].length, heading);
      const unsigned n = static_cast<unsigned>(strlen(heading));
      // Every element keeps room for its separator, whatever the module
      // makes of the text.
      const unsigned room = total - used;
      if (n > 0 && room > 1) {
        language->ParsePhrase(heading, n, 4, path + used, room);
        used += static_cast<unsigned>(strnlen(path + used, room - 1));
      }
      FreeText(heading);
      // Written for an empty heading too, so elements keep their places: "a", "" and "b", if the
      // module leaves them unchanged, give a, 1, 1, b.
      if (used < total) path[used++] = 1;
    }
  } catch (...) {
    // Declared outside the loop so it can be freed here; FreeText nulls it after each element, so
    // it is not freed twice.
    delete[] heading;
    delete[] path;
    throw;
  }
  // The last separator becomes the end of the text.
  path[used > 0 ? used - 1 : 0] = 0;
  return path;
}

// Leaves the id of one record in m_currentFieldId, taken from an id or found through a path of
// headings. An id must name a record that has a position and that the corpus's security allows;
// each of these failures gives the same error.
void CQueryBuilder::ResolveTocNode(unsigned count, const PARAMINFO* params) {
  if (params[0].kind == PT_ID) {
    m_currentFieldId = params[0].value.id;
    CTumbler position;
    bool found = !IsNullId(m_currentFieldId);
    if (found) {
      try {
        m_pCorpus->Records()._RecordTumblerGet(&m_currentFieldId, position, nullptr);
      } catch (const CException& e) {
        if (e.GetType() != 5) throw;
        found = false;
      }
    }
    // With a security set, a record outside it is no record to the caller.
    if (!found || position.IsNull() || !m_pCorpus->SecurityAllows(position)) {
      SyntaxError(BE_TOCRECORD, params[0].start, params[0].length);
    }
    return;
  }
  unsigned total = 0;
  for (unsigned i = 0; i < count; ++i) total += params[i].length + 1u;
  // For "ab" and "cde" the total is 3 + 4 = 7: the loop writes a, b, 1, c, d, e, 1, and the last 1
  // is then replaced by the terminator. The extra byte holds the terminator GetText writes after
  // an element.
  auto* path = NewText(size_t{total} + 1);
  unsigned used = 0;
  for (unsigned i = 0; i < count; ++i) {
    GetText(params[i].start, params[i].length, path + used);
    const unsigned n = static_cast<unsigned>(strlen(path + used));
    if (LanguageInfo::HasWildcardTokens(path + used, n)) {
      // Freed before SyntaxError, which does not come back here. A path must lead to one record,
      // so wildcards are refused.
      delete[] path;
      SyntaxError(BE_WILDPATH, params[i].start, params[i].length);
    }
    used += n;
    path[used++] = 1;
  }
  path[used - 1] = 0;
  // Covers the query text from the first heading to the end of the last, including what stands
  // between them: starts at 10 and 20 with a last length of 5 give 15.
  const unsigned span = params[count - 1].start + params[count - 1].length - params[0].start;
  tagCRPID id{};
  try {
    m_pCorpus->Headings()._GetPathID(path, id);
  } catch (const CException& e) {
    delete[] path;
    if (e.GetType() != 5) throw;
    SyntaxError(BE_NOPATH, params[0].start, span);
  }
  delete[] path;
  // A lookup that returns normally but leaves a null id counts as a path not found.
  if (IsNullId(id)) SyntaxError(BE_NOPATH, params[0].start, span);
  m_currentFieldId = id;
}

// --- Errors --------------------------------------------------------------------------

void CQueryBuilder::ProcessError(const char* text) {
  if (text) {
    m_pTree->SetError(HeapCopy(text, strlen(text)));
    return;
  }
  const int code = GetError();
  const unsigned position = GetErrorPosition();
  const unsigned length = GetErrorLength();
  const char* input = GetInput();
  const size_t inputLength = strlen(input);
  // Keeps the copies below inside the input even if the recorded position lies past its end.
  const size_t start = position < inputLength ? position : inputLength;
  char message[CException::kTextSize + 1] = {};
  size_t embedded = 0;
  if (code == BE_EMBEDDED) {
    const size_t limit = CException::kTextSize;
    embedded = length < limit ? length : limit;
    // The message is the query's own text, cut to the size of the buffer and to the end of the
    // input.
    if (embedded > inputLength - start) embedded = inputLength - start;
  }
  if (embedded > 0) {
    std::memcpy(message, input + start, embedded);
    message[embedded] = 0;
  } else if (code == BE_EMBEDDED) {
    // An error operator without a text still reports an error.
    CException::SetErrorString(message, 1, false, kPlaceQueryError, kMsgQueryNotHere, position);
  } else {
    // The range check comes before the table access, so an unexpected code gets the general
    // message and no read outside the table.
    const uint16_t id = code > 0 && code < kErrorCount && s_unErrorToID[code]
                            ? s_unErrorToID[code]
                            : uint16_t{kMsgQueryNotHere};
    // Depends on these codes being consecutive in the enum; their messages take the name as an
    // extra argument.
    if (code >= BE_NOFIELD && code <= BE_NOPATH) {
      char name[kNameSize];
      size_t n = length < kNameSize - 1 ? length : kNameSize - 1;
      // A length of 9 at position 10 of a text of 14 characters gives a name of 4.
      if (n > inputLength - start) n = inputLength - start;
      std::memcpy(name, input + start, n);
      name[n] = 0;
      CException::SetErrorString(message, 1, false, kPlaceQueryError, id, name, position);
    } else {
      CException::SetErrorString(message, 1, false, kPlaceQueryError, id, position);
    }
  }
  m_pTree->SetError(HeapCopy(message, strlen(message)));
}

// --- Messages of the parser ----------------------------------------------------------

uint16_t CQueryBuilder::Message(int code, int phase, unsigned start, unsigned length,
                                unsigned count, PARAMINFO* params) {
  // Phase 0 is the start of an operator or a text operand; any other phase is treated as the end.
  if (phase == 0) return BeginOperator(code, start, length, count, params);
  EndOperator(code, start, length);
  return 0;
}

// Most cases choose a node and leave the token, linking, field reset and label to the shared steps
// after the switch. Cases that return early have no node of their own or, like fields and
// comparisons, get it in EndOperator. Each code that pushes here needs a matching PopParent there.
uint16_t CQueryBuilder::BeginOperator(int code, unsigned start, unsigned length, unsigned count,
                                      PARAMINFO* params) {
  CQueryTreeNode* node = nullptr;
  int push = 1;
  // Counts the parameters a case has consumed; the first one left over is the node's label. A
  // level operator with two parameters takes the level from params[0] and the label from
  // params[1].
  unsigned used = 0;
  uint16_t token = static_cast<uint16_t>(code);
  switch (code) {
    case TK_TEXT:
      if (m_fWildName) {
        SyntaxError(m_wFieldClass == 2 ? BE_WILDFIELD : BE_WILDITEM);
      }
      node = ParseText(start, length);
      token = m_fFieldContext ? uint16_t{QP_FIELD} : kNoKeyword;
      push = 0;
      break;
    case TK_RAW:
      // Only records the error; it is raised when QP_ERROR ends.
      SetError(BE_EMBEDDED, start, length);
      return 0;
    case QP_RANK:
      // Kept twice: in the rank node and, through Finish, as the tree's sort top.
      m_nSortTop = Saturate16(params[0].value.number);
      node = NewIntNode(QNO_RANK, params[0].value.number);
      token = QP_SUM;
      used = 1;
      break;
    case QP_SUM:
    case QP_ERROR:
    case QP_COMMENT:
      // Without a node the current parent stays, so the operands of a sum link directly to the
      // node above it.
      return 0;
    case QP_DOMAIN:
      node = new (m_pCorpus->GetHeap(), 0) CQueryDomainNode();
      break;
    case QP_SCALAR:
      node = NewIntNode(QNO_SCALAR, params[0].value.number);
      used = 1;
      break;
    case QP_MERGE:
      node = NewNode(QNO_MERGE);
      break;
    case QP_APPROXPHRASE:
      // Becomes a proximity node only in a text field with this flag and outside other proximity
      // operators; otherwise the words are simply joined with "and". Only the first form raises
      // m_nProximity, and m_pPhraseNode tells EndOperator which form was made.
      if (m_wFieldType == kFieldText && (m_wFieldFlags & 0x10) && m_nProximity == 0) {
        node = NewIntNode(QNO_ORDEREDPROX, 0);
        ++m_nProximity;
      } else {
        node = NewNode(QNO_AND);
      }
      break;
    case QP_ORDEREDPROX:
    case QP_WINDOWPROX:
      if (m_wFieldType != kFieldText) SyntaxError(BE_PROXIMITYFIELD, start, length);
      node = NewIntNode(code == QP_ORDEREDPROX ? QNO_ORDEREDPROX : QNO_WINDOWPROX,
                        params[0].value.number);
      used = 1;
      ++m_nProximity;
      break;
    case QP_FIELD:
      GetFieldIDAndName(&params[0], 2, BE_NOFIELD, BE_FIELDID);
      // A name with wildcards has no id to look up, so type and flags keep their previous values.
      if (!m_fWildName) {
        try {
          m_pCorpus->Fields()._FieldInfo(&m_currentFieldId, &m_wFieldType, &m_wFieldFlags, nullptr,
                                         nullptr, 0);
        } catch (const CException& e) {
          if (e.GetType() != 5) throw;
          SyntaxError(BE_FIELDID, params[0].start, params[0].length);
        }
      }
      if (IsRanked() && m_wFieldType != kFieldText) {
        SyntaxError(BE_RANKEDFIELD, params[0].start, params[0].length);
      }
      // Until the field ends, this keeps ResetField below from running after each term, so the
      // terms all carry the field.
      m_fFieldContext = 1;
      // If this is still 0 at the end of the item, EndOperator adds a node for the item itself.
      m_nTermAdded = 0;
      return 0;
    case QP_HIGHLIGHTER:
      GetFieldIDAndName(&params[0], 3, BE_NOHIGHLIGHTER, BE_HIGHLIGHTERID);
      // No lookup is made for highlighters; the terms inside are read as text, and EndOperator
      // brings the default field's values back.
      m_wFieldType = kFieldText;
      m_wFieldFlags = 5;
      m_fFieldContext = 1;
      m_nTermAdded = 0;
      return 0;
    case QP_GROUP:
    case QP_DESTINATION:
    case QP_BOOKMARK:
      if (code == QP_GROUP) GetFieldIDAndName(&params[0], 6, BE_NOGROUP, BE_GROUPID);
      if (code == QP_DESTINATION) {
        GetFieldIDAndName(&params[0], 4, BE_NODESTINATION, BE_DESTINATIONID);
      }
      if (code == QP_BOOKMARK) GetFieldIDAndName(&params[0], 5, BE_NOBOOKMARK, BE_BOOKMARKID);
      m_nTermAdded = 0;
      // The item's node is made at its end; it keeps the label.
      FreeText(m_pszPendingLabel);
      if (count > 1) {
        m_pszPendingLabel =
            NewText(size_t{params[1].length} + 1);
        CParserToolBase::GetText(params[1].start, params[1].length, m_pszPendingLabel);
      }
      return 0;
    case QP_AND:
    case QP_OR:
    case QP_XOR:
    case QP_NOT:
      // Holds as long as both enums list and, or, xor and not consecutively in the same order.
      node = NewNode(static_cast<uint16_t>(QNO_AND + (code - QP_AND)));
      break;
    case QP_HEADINGS:
    case QP_TOCHEADINGS: {
      // The level and the headings use up the parameters, so none is left for a label.
      used = count;
      GetLevelIDAndName(&params[0]);
      auto* term = new (m_pCorpus->GetHeap(), 0) CQueryTermNode(
          code == QP_HEADINGS ? QNO_HEADINGS : QNO_TOCHEADINGS, static_cast<uint16_t>(code));
      // The term is not in the tree yet, so a bad path has to free it here.
      try {
        if (count >= 2) term->SetText(BuildHeadingPath(count, params));
      } catch (...) {
        delete term;
        throw;
      }
      node = term;
      push = 0;
      break;
    }
    case QP_RECORDPROX:
      node = NewIntNode(QNO_RECORDPROX, params[0].value.number);
      used = 1;
      break;
    case QP_LEVELPROX:
      GetLevelIDAndName(&params[0]);
      node = NewNode(QNO_LEVELPROX);
      used = 1;
      break;
    case QP_PARENTS:
    case QP_ADDPARENTS:
    case QP_CHILDREN:
      GetLevelIDAndName(&params[0]);
      node = NewNode(code == QP_PARENTS      ? QNO_PARENTS
                     : code == QP_ADDPARENTS ? QNO_ADDPARENTS
                                             : QNO_CHILDREN);
      used = 1;
      break;
    case QP_TOCNODE:
      used = count;
      // Resolved before the node is created, so a syntax error leaves nothing to free.
      ResolveTocNode(count, params);
      node = NewNode(QNO_TOCNODE);
      push = 0;
      break;
    case QP_LESS:
    case QP_GREATER:
    case QP_LESSEQUAL:
    case QP_GREATEREQUAL: {
      if (m_pPendingRange) {
        CQueryTreeNode* old = m_pPendingRange;
        m_pPendingRange = nullptr;
        DeleteNode(old);
      }
      CQueryRangeNode* range = NewRangeNode(m_wFieldType);
      // Stored before the label is made, so Abandon frees the range if that fails. Text operands
      // that follow set its bound.
      m_pPendingRange = range;
      m_fUpperBound = (code == QP_LESS || code == QP_LESSEQUAL) ? 1 : 0;
      // The side without a bound stays inclusive: "less" gives low 1 and high 0, "greater" gives
      // low 0 and high 1.
      range->m_bLowInclusive = code == QP_GREATER ? 0 : 1;
      range->m_bHighInclusive = code == QP_LESS ? 0 : 1;
      if (count > 0) SetLabel(range, &params[0]);
      return 0;
    }
    case QP_PARTITION:
      GetLevelIDAndName(&params[0]);
      // The partition is looked up as a level, so its id is copied and the field members are reset
      // at once; otherwise the next node would carry it.
      m_partitionId = m_currentFieldId;
      m_fPartitionGiven = 1;
      ResetField();
      return 0;
    case QP_SELECTED:
      m_pTree->SetSelected(1);
      return 0;
    default:
      return 0;
  }
  // Also the normal way out for a text operand that added its nodes itself or set a comparison
  // bound.
  if (!node) return 0;
  node->m_wToken = token;
  AddNode(node, push, start);
  // Pointers into the tree are kept only once the node is in it.
  if (code == QP_DOMAIN) {
    m_pDomainNode = static_cast<CQueryDomainNode*>(node);
    m_domainStart = start + length;
  } else if (code == QP_APPROXPHRASE && node->GetType() == QNO_ORDEREDPROX) {
    m_pPhraseNode = node;
  }
  // Clears a level or record id after its node took it. Inside a field the id must stay for the
  // next term.
  if (!m_fFieldContext) ResetField();
  if (count > used) SetLabel(node, &params[used]);
  return 0;
}

// Closes what BeginOperator opened, and makes the nodes that could not be decided on until their
// contents had been read.
void CQueryBuilder::EndOperator(int code, unsigned start, unsigned /*length*/) {
  switch (code) {
    case QP_DOMAIN:
      if (m_pDomainNode) {
        // The domain's text without the blanks around it.
        const char* input = GetInput();
        unsigned from = m_domainStart;
        // For a domain text from 10 to 16 holding two blanks, "ab" and two blanks, the loops move
        // from to 12 and end to 14, leaving 2 characters. Blanks alone give an empty text.
        unsigned end = start > from ? start : from;
        while (from < end && input[from] == ' ') ++from;
        while (end > from && input[end - 1] == ' ') --end;
        m_pDomainNode->SetQuery(GetText(from, end - from));
        m_pDomainNode = nullptr;
      }
      PopParent();
      break;
    case QP_APPROXPHRASE:
      // True only for the phrase that raised the proximity count; one that became an "and" leaves
      // the count alone.
      if (m_pPhraseNode && m_pPhraseNode == m_pCurrentParent) {
        m_pPhraseNode = nullptr;
        if (m_nProximity) --m_nProximity;
      }
      PopParent();
      break;
    case QP_ORDEREDPROX:
    case QP_WINDOWPROX:
      if (m_nProximity) --m_nProximity;
      PopParent();
      break;
    case QP_FIELD:
    case QP_HIGHLIGHTER:
    case QP_GROUP:
    case QP_DESTINATION:
    case QP_BOOKMARK:
      // An item without terms stands for the item itself. Its node is added before ResetField,
      // while id and name are still those of the item.
      if (m_nTermAdded == 0) {
        CQueryTreeNode* node = NewNode(m_fWildName ? QNO_FIELDWILD : QNO_FIELD);
        node->m_wToken = static_cast<uint16_t>(code);
        if (m_pszPendingLabel) {
          node->SetLabel(m_pszPendingLabel);
          // The node owns the label now; clearing the member keeps FreeText below from deleting
          // it.
          m_pszPendingLabel = nullptr;
        }
        AddNode(node, 0, start);
      }
      FreeText(m_pszPendingLabel);
      m_fWildName = 0;
      ResetField();
      // Groups, destinations and bookmarks do not change type and flags, so these are read again
      // only after a field or highlighter.
      if (m_fFieldContext) {
        ReadDefaultFieldInfo();
        m_fFieldContext = 0;
      }
      break;
    case QP_LESS:
    case QP_GREATER:
    case QP_LESSEQUAL:
    case QP_GREATEREQUAL: {
      CQueryRangeNode* range = m_pPendingRange;
      // Cleared before AddNode, which deletes a refused node; Abandon would otherwise delete the
      // range a second time.
      m_pPendingRange = nullptr;
      // A comparison that received no bound restricts nothing and is dropped without a node.
      if (range && (range->m_pszLowText || range->m_pszHighText)) {
        range->m_wToken = QP_FIELD;
        AddNode(range, 0, start);
      } else {
        delete range;
      }
      break;
    }
    case QP_ERROR:
      // Raises the error recorded for the operator's text. It must not return, or control would
      // run on into PopParent below.
      ThrowError();
    case QP_RANK:
    case QP_SCALAR:
    case QP_MERGE:
    case QP_AND:
    case QP_OR:
    case QP_XOR:
    case QP_NOT:
    case QP_RECORDPROX:
    case QP_LEVELPROX:
    case QP_PARENTS:
    case QP_ADDPARENTS:
    case QP_CHILDREN:
      // Matches the push made in BeginOperator. A code missing from this list would leave later
      // nodes below the wrong parent.
      PopParent();
      break;
    default:
      break;
  }
}

// --- The corpus's entry -------------------------------------------------------------

CQueryTree* CCorpusQueries::CreateQueryTree(const char* text) {
  // The builder lasts for this one call; the caller owns the returned tree and finds a syntax
  // error in it.
  CQueryBuilder builder;
  return builder.CreateTree(m_pCorpus, text);
}
