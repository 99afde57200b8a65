// CPageParser: the parser of page descriptions, the bracketed text that
// says which records a page lists and what a record read from the page
// delivers, e.g. "[include: [universe][tag][fulltext][highlight]]".
//
// It registers the 29 description keywords on a CParserToolBase and checks
// the grammar: the top level holds only include and sort operators, a sort
// holds exactly one relevance, an include holds only include items. Every
// operator is reported to the message handler the caller sets (the page
// sets PageMessageFunc, page.h). Errors are the base grammar's 1 to 11 and
// the three of this grammar below.
#pragma once

#include <cstdint>

#include "shared/parser/parsertool.h"

class CPageParser : public CParserToolBase {
 public:
  // Keyword codes, in the order the keywords are registered.
  enum : uint16_t {
    PP_INCLUDE = 6,
    PP_SORT,
    PP_RELEVANCE,
    PP_UNIVERSE,
    PP_TAGGED,
    PP_NOTTAGGED,
    PP_TOCTAGGED,
    PP_RECONCILENEEDED,
    PP_RECONCILED,
    PP_HITRECORDS,
    PP_HITPARTS,
    PP_HITPARTHEADINGS,
    PP_HITTOC,
    PP_TOC,
    PP_FULLTEXT,
    PP_BRANCHINFO,
    PP_HITCOUNT,
    PP_RELEVANCEWT,
    PP_TAG,
    PP_TOCTAG,
    PP_HEADING,
    PP_FULLHEADING,
    PP_ISRECONCILENEEDED,
    PP_ISRECONCILED,
    PP_FIELD,
    PP_KWIK,
    PP_KWIC,
    PP_PARTITION,
    PP_HIGHLIGHT,
    PP_END,  // one past the last keyword
  };

  // Error numbers of the description grammar.
  enum : uint16_t {
    PPE_DESCRIPTION = 12,  // a top-level item that is neither include nor sort
    PPE_SORT = 13,         // a sort item other than relevance
    PPE_INCLUDE = 14,      // an item an include does not know
  };

  CPageParser();

  void Start() override;

  // The message number of a parser error (1 to 14) for the caller's text.
  static unsigned ErrorToMessage(int error);

  // Productions.
  void Include();
  void Sort();
};
