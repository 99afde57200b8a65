// Page descriptions: the text by which a caller says which records a page
// shows and what is delivered for each. A description is a sequence of
// include groups, each a bracketed list of items:
//
//   [include: [universe][tag][fulltext][highlight]]
//   [sort: [relevance]][include: [hitrecords][kwic: 5]][include: [toc: 2]]
//
// Keywords are matched without regard to case. CPageParser checks the
// structure and reports each operator that opens, with its operands, to
// the message function set on it (CPage::Apply through PageMessageFunc).
#pragma once

#include <cstdint>

#include "shared/parser/parsertool.h"

namespace v3 {

class CPage;

// The default description of a page given none.
inline constexpr char kDefaultPageDescription[] = "[include: [universe][tag][fulltext][highlight]]";

class CPageParser : public CParserToolBase {
 public:
  // Keyword codes, in the order they are registered.
  enum : uint16_t {
    PD_INCLUDE = 6,
    PD_SORT,
    PD_RELEVANCE,
    PD_UNIVERSE,
    PD_TAGGED,
    PD_NOTTAGGED,
    PD_TOCTAGGED,
    PD_RECONCILENEEDED,
    PD_RECONCILED,
    PD_HITRECORDS,
    PD_HITPARTS,
    PD_HITPARTHEADINGS,
    PD_HITTOC,
    PD_TOC,
    PD_FULLTEXT,
    PD_BRANCHINFO,
    PD_HITCOUNT,
    PD_RELEVANCEWT,
    PD_TAG,
    PD_TOCTAG,
    PD_HEADING,
    PD_FULLHEADING,
    PD_ISRECONCILENEEDED,
    PD_ISRECONCILED,
    PD_FIELD,
    PD_KWIK,
    PD_KWIC,
    PD_PARTITION,
    PD_HIGHLIGHT,
  };

  // Errors of the description grammar (the base's are 1 to 11).
  enum : uint16_t {
    PDE_DESCRIPTION = 12,  // neither include nor sort at the top
    PDE_SORT = 13,         // a sort without relevance
    PDE_ITEM = 14,         // an unknown item inside an include
  };

  CPageParser();
  void Start() override;

  // Productions.
  void Description();
  void Include();
  void Sort();
  void SortBody();
  void Items();
  void OperandItem(PARAMTYPE kind);
};

// The message function CPage installs, with the page as its data.
uint16_t PageMessageFunc(uintptr_t page, CParserToolBase* parser, int code, int phase,
                         const char* input, unsigned start, unsigned length, unsigned count,
                         PARAMINFO* params);

// The message number of a description's parse error.
unsigned PageErrorMessage(int error);

}  // namespace v3
