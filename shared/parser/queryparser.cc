#include "shared/parser/queryparser.h"

#include <cstring>

namespace {

const PARAMTYPE kNumber[] = {PT_NUMBER};
const PARAMTYPE kText[] = {PT_TEXT};
const PARAMTYPE kIdOrText[] = {PT_IDORTEXT};

}  // namespace

const char* const CQueryParser::s_operators[QP_UNKNOWN - QP_RANK] = {
    "rank",        "sum",        "domain",    "scalar",   "merge",       "approxphrase",
    "orderedprox", "windowprox", "field",     "highlighter", "group",    "destination",
    "bookmark",    "and",        "or",        "xor",      "not",         "headings",
    "recordprox",  "levelprox",  "parents",   "addparents", "children",  "tocheadings",
    "tocnode",     "<",          ">",         "<=",       ">=",          "partition",
    "selected",    "error",      "comment",
};

const CQueryParser::QPRODUCTION CQueryParser::s_pfnParseOperator[QP_UNKNOWN] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &CQueryParser::RankedSet,                   // rank
    nullptr,                                    // sum: only inside a ranked set
    nullptr,                                    // domain: only inside a ranked set
    &CQueryParser::Scalar,                      // scalar
    &CQueryParser::Merge,                       // merge
    &CQueryParser::ApproxPhrase,                // approxphrase
    &CQueryParser::OrderedOrWindowProximity,    // orderedprox
    &CQueryParser::OrderedOrWindowProximity,    // windowprox
    &CQueryParser::FieldOrHighlighter,          // field
    &CQueryParser::FieldOrHighlighter,          // highlighter
    &CQueryParser::GroupDestinationOrBookmark,  // group
    &CQueryParser::GroupDestinationOrBookmark,  // destination
    &CQueryParser::GroupDestinationOrBookmark,  // bookmark
    &CQueryParser::AndXorOrOr,                  // and
    &CQueryParser::AndXorOrOr,                  // or
    &CQueryParser::AndXorOrOr,                  // xor
    &CQueryParser::Not,                         // not
    &CQueryParser::Headings,                    // headings
    &CQueryParser::RecordProximity,             // recordprox
    &CQueryParser::LevelProximity,              // levelprox
    &CQueryParser::Parents,                     // parents
    &CQueryParser::Parents,                     // addparents
    &CQueryParser::Children,                    // children
    &CQueryParser::TocHeadings,                 // tocheadings
    &CQueryParser::TocNode,                     // tocnode
    &CQueryParser::Compare,                     // <
    &CQueryParser::Compare,                     // >
    &CQueryParser::Compare,                     // <=
    &CQueryParser::Compare,                     // >=
    &CQueryParser::Partition,                   // partition
    nullptr,                                    // selected: only at the start of a query
    nullptr,                                    // error: embedded
    nullptr,                                    // comment: embedded
};

CQueryParser::CQueryParser(unsigned maxParams) : CParserToolBase(200, maxParams) {
  for (int code = QP_RANK; code < QP_UNKNOWN; ++code) {
    AddOperator(s_operators[code - QP_RANK], code, code == QP_ERROR || code == QP_COMMENT);
  }
}

void CQueryParser::Reset() {
  m_pfnOperand = &CQueryParser::Set;
  m_pfnContents = &CQueryParser::ContentsList;
  m_pfnLocation = &CQueryParser::BooleanLocationSet;
  m_pfnTerm = &CQueryParser::BooleanTermSet;
  CParserToolBase::Reset();
}

void CQueryParser::Start() { Query(); }

unsigned CQueryParser::GetOperatorText(int code, char* buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  const char* keyword = (code >= QP_RANK && code < QP_UNKNOWN) ? s_operators[code - QP_RANK] : "";
  const size_t length = strnlen(keyword, size - 1);
  memcpy(buffer, keyword, length);
  buffer[length] = 0;
  return size - 1;
}

void CQueryParser::Op(QPRODUCTION body, unsigned count, const PARAMTYPE* kinds,
                      unsigned maxMore) {
  Operator(static_cast<PRODUCTION>(body), count, kinds, maxMore, PT_TEXT);
}

void CQueryParser::Dispatch() {
  const int code = GetTokenKind();
  QPRODUCTION production =
      (code >= 0 && code < QP_UNKNOWN) ? s_pfnParseOperator[code] : nullptr;
  if (!production) SyntaxError(PE_TEXT);
  (this->*production)();
}

void CQueryParser::WithOperand(QPRODUCTION operand, QPRODUCTION production) {
  const QPRODUCTION saved = m_pfnOperand;
  m_pfnOperand = operand;
  (this->*production)();
  m_pfnOperand = saved;
}

void CQueryParser::Query() {
  if (GetTokenKind() == QP_SELECTED) Op(nullptr, 0, nullptr, 0);
  bool partition = false;
  if (GetTokenKind() == QP_PARTITION) {
    Partition();
    partition = true;
  }
  if (GetTokenKind() == QP_RANK || IsCode(QP_APPROXPHRASE, QP_TOCNODE) || IsText()) {
    Set();
  } else {
    SyntaxError(partition ? QE_SET : QE_QUERYSET);
  }
}

void CQueryParser::Partition() { Op(nullptr, 1, kIdOrText, 0); }

void CQueryParser::Set() {
  if (GetTokenKind() == QP_RANK) {
    RankedSet();
  } else if (IsText() || IsCode(QP_APPROXPHRASE, QP_TOCNODE)) {
    BooleanSet();
  } else {
    SyntaxError(QE_SET);
  }
}

void CQueryParser::RankedSet() { Op(&CQueryParser::OptionalDomainAndSum, 1, kNumber, 0); }

void CQueryParser::OptionalDomainAndSum() {
  bool domain = false;
  if (GetTokenKind() == QP_DOMAIN) {
    Op(&CQueryParser::BooleanSet, 0, nullptr, 0);
    domain = true;
  }
  // Everything below the sum is read in the ranked context until the next
  // parse.
  m_pfnContents = &CQueryParser::RankedLocationSet;
  m_pfnLocation = &CQueryParser::RankedLocationSet;
  m_pfnTerm = &CQueryParser::RankedTermSet;
  if (GetTokenKind() != QP_SUM) SyntaxError(domain ? QE_SUMAFTERDOMAIN : QE_SUM);
  Op(&CQueryParser::Sum, 0, nullptr, 1);
}

void CQueryParser::Sum() {
  if (!IsText() && !IsCode(QP_SCALAR, QP_HIGHLIGHTER)) SyntaxError(QE_BELIEF);
  Beliefs();
}

void CQueryParser::Beliefs() {
  do {
    if (IsText()) {
      Text();
    } else if (IsCode(QP_SCALAR, QP_HIGHLIGHTER)) {
      Dispatch();
    } else {
      SyntaxError(QE_BELIEF);
    }
  } while (GetTokenKind() != TK_CLOSE && GetTokenKind() != TK_END);
}

void CQueryParser::BooleanSet() {
  if (IsText()) {
    Text();
  } else if (IsCode(QP_APPROXPHRASE, QP_TOCNODE)) {
    Dispatch();
  } else {
    SyntaxError(QE_BOOLEANSET);
  }
}

void CQueryParser::ProximitySet() {
  if (IsText()) {
    Text();
  } else if (IsCode(QP_APPROXPHRASE, QP_RECORDPROX)) {
    Dispatch();
  } else {
    SyntaxError(QE_PROXIMITYSET);
  }
}

void CQueryParser::ProximitySets() {
  do {
    ProximitySet();
  } while (IsText() || IsCode(QP_APPROXPHRASE, QP_RECORDPROX));
}

void CQueryParser::BooleanLocationSet() {
  if (IsText()) {
    Text();
  } else if (IsCode(QP_APPROXPHRASE, QP_WINDOWPROX) || GetTokenKind() == QP_OR) {
    Dispatch();
  } else {
    SyntaxError(QE_LOCATIONSET);
  }
}

void CQueryParser::LocationSets() {
  do {
    (this->*m_pfnLocation)();
  } while (IsText() || IsCode(QP_MERGE, QP_WINDOWPROX) || GetTokenKind() == QP_OR);
}

void CQueryParser::BooleanTermSet() {
  if (IsText()) {
    Text();
  } else if (GetTokenKind() == QP_OR) {
    Dispatch();
  } else {
    SyntaxError(QE_TERMSET);
  }
}

void CQueryParser::TermSets() {
  do {
    (this->*m_pfnTerm)();
  } while (IsText() || IsCode(QP_MERGE, QP_WINDOWPROX) || GetTokenKind() == QP_OR);
}

void CQueryParser::RankedLocationSet() {
  if (IsText()) {
    Text();
  } else if (IsCode(QP_MERGE, QP_WINDOWPROX)) {
    Dispatch();
  } else {
    SyntaxError(QE_RANKEDLOCATIONSET);
  }
}

void CQueryParser::RankedTermSet() {
  if (IsText()) {
    Text();
  } else if (GetTokenKind() == QP_MERGE) {
    Dispatch();
  } else {
    SyntaxError(QE_RANKEDTERMSET);
  }
}

bool CQueryParser::IsFieldSetToken() const {
  return IsText() || IsCode(QP_MERGE, QP_WINDOWPROX) || IsCode(QP_AND, QP_NOT) ||
         IsCode(QP_LESS, QP_GREATEREQUAL);
}

void CQueryParser::FieldSet() {
  if (IsText()) {
    Text();
  } else if (IsFieldSetToken()) {
    Dispatch();
  } else {
    SyntaxError(QE_FIELDSET);
  }
}

void CQueryParser::ContentsList() {
  if (IsFieldSetToken()) WithOperand(&CQueryParser::FieldSet, &CQueryParser::FieldSet);
}

void CQueryParser::BooleanOperands() {
  do {
    (this->*m_pfnOperand)();
  } while (IsText() || IsCode(QP_APPROXPHRASE, QP_GREATEREQUAL));
}

void CQueryParser::Scalar() { Op(&CQueryParser::Beliefs, 1, kNumber, 1); }

void CQueryParser::Merge() { Op(&CQueryParser::LocationSets, 0, nullptr, 1); }

void CQueryParser::ApproxPhrase() { Op(&CQueryParser::TermSets, 0, nullptr, 1); }

void CQueryParser::OrderedOrWindowProximity() { Op(&CQueryParser::TermSets, 1, kNumber, 1); }

void CQueryParser::FieldOrHighlighter() { Op(m_pfnContents, 1, kIdOrText, 0); }

void CQueryParser::GroupDestinationOrBookmark() { Op(nullptr, 1, kIdOrText, 1); }

void CQueryParser::AndXorOrOr() { Op(&CQueryParser::BooleanOperands, 0, nullptr, 1); }

void CQueryParser::Not() { Op(m_pfnOperand, 0, nullptr, 1); }

void CQueryParser::Headings() {
  const unsigned more = GetMaxParams() ? GetMaxParams() - 1 : 0;
  Op(nullptr, 1, kIdOrText, more);
}

void CQueryParser::TocHeadings() { Headings(); }

void CQueryParser::TocNode() { Headings(); }

void CQueryParser::RecordProximity() {
  const QPRODUCTION saved = m_pfnOperand;
  m_pfnOperand = &CQueryParser::ProximitySet;
  Op(&CQueryParser::ProximitySets, 1, kNumber, 1);
  m_pfnOperand = saved;
}

void CQueryParser::LevelProximity() {
  const QPRODUCTION saved = m_pfnOperand;
  m_pfnOperand = &CQueryParser::ProximitySet;
  Op(&CQueryParser::ProximitySets, 1, kText, 1);
  m_pfnOperand = saved;
}

void CQueryParser::Parents() { Op(&CQueryParser::BooleanSet, 1, kIdOrText, 0); }

void CQueryParser::Children() { Op(&CQueryParser::BooleanSet, 1, kIdOrText, 0); }

void CQueryParser::Compare() { Op(&CQueryParser::Text, 0, nullptr, 1); }
