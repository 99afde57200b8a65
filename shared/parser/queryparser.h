// CQueryParser: the parser of the server's bracketed query language.
//
// It registers the 33 query keywords on a CParserToolBase and checks the
// structure of a query, reporting operators and texts through Message in
// text order (begin and end events nest as the brackets do). The meaning of
// parameters is left to the caller that overrides Message, normally the query
// builder. One caller at a time; the object owns nothing beyond its base.
#pragma once

#include "shared/parser/parsertool.h"

class CQueryParser : public CParserToolBase {
 public:
  // Operator codes, in the order the keywords are registered.
  enum : uint16_t {
    QP_RANK = 6,
    QP_SUM,
    QP_DOMAIN,
    QP_SCALAR,
    QP_MERGE,
    QP_APPROXPHRASE,
    QP_ORDEREDPROX,
    QP_WINDOWPROX,
    QP_FIELD,
    QP_HIGHLIGHTER,
    QP_GROUP,
    QP_DESTINATION,
    QP_BOOKMARK,
    QP_AND,
    QP_OR,
    QP_XOR,
    QP_NOT,
    QP_HEADINGS,
    QP_RECORDPROX,
    QP_LEVELPROX,
    QP_PARENTS,
    QP_ADDPARENTS,
    QP_CHILDREN,
    QP_TOCHEADINGS,
    QP_TOCNODE,
    QP_LESS,
    QP_GREATER,
    QP_LESSEQUAL,
    QP_GREATEREQUAL,
    QP_PARTITION,
    QP_SELECTED,
    QP_ERROR,
    QP_COMMENT,
    QP_UNKNOWN,  // a bracket whose keyword is not registered
  };

  // Error numbers of the query grammar.
  enum : uint16_t {
    QE_QUERYSET = 12,
    QE_SET = 13,
    QE_BOOLEANSET = 14,
    QE_PROXIMITYSET = 15,
    QE_LOCATIONSET = 16,
    QE_TERMSET = 17,
    QE_FIELDSET = 18,
    QE_SUMAFTERDOMAIN = 19,
    QE_SUM = 20,
    QE_BELIEF = 21,
    QE_RANKEDLOCATIONSET = 22,
    QE_RANKEDTERMSET = 23,
  };

  using QPRODUCTION = void (CQueryParser::*)();

  explicit CQueryParser(unsigned maxParams);

  void Reset() override;
  void Start() override;

  // Copies the keyword of an operator code (6 to 38) into `buffer`, at most
  // size - 1 characters, terminated; returns size - 1.
  static unsigned GetOperatorText(int code, char* buffer, unsigned size);

  // Productions.
  void Query();
  void Partition();
  void Set();
  void RankedSet();
  void OptionalDomainAndSum();
  void Sum();
  void Beliefs();
  void BooleanSet();
  void ProximitySet();
  void ProximitySets();
  void BooleanLocationSet();
  void LocationSets();
  void BooleanTermSet();
  void TermSets();
  void RankedLocationSet();
  void RankedTermSet();
  void FieldSet();
  void ContentsList();
  void BooleanOperands();
  void Scalar();
  void Merge();
  void ApproxPhrase();
  void OrderedOrWindowProximity();
  void FieldOrHighlighter();
  void GroupDestinationOrBookmark();
  void AndXorOrOr();
  void Not();
  void Headings();
  void TocHeadings();
  void TocNode();
  void RecordProximity();
  void LevelProximity();
  void Parents();
  void Children();
  void Compare();

  static const char* const s_operators[QP_UNKNOWN - QP_RANK];
  static const QPRODUCTION s_pfnParseOperator[QP_UNKNOWN];

 protected:
  // The productions that nested parts of a query go through; the ranked
  // context and some operators switch them.
  QPRODUCTION m_pfnOperand = &CQueryParser::Set;
  QPRODUCTION m_pfnContents = &CQueryParser::ContentsList;
  QPRODUCTION m_pfnLocation = &CQueryParser::BooleanLocationSet;
  QPRODUCTION m_pfnTerm = &CQueryParser::BooleanTermSet;

 private:
  void Op(QPRODUCTION body, unsigned count, const PARAMTYPE* kinds, unsigned maxMore);
  void Dispatch();
  // Parses `production` with the operand production switched to `operand`.
  void WithOperand(QPRODUCTION operand, QPRODUCTION production);
  bool IsFieldSetToken() const;
};
