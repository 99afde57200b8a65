/*
 * Parses page descriptions by recursive descent over a keyword table. The constructor registers
 * the words, then Start reads the top level and hands Include or Sort to Operator as the
 * production for what stands inside the brackets. Grammar errors go through SyntaxError with a
 * PPE_ number, which ErrorToMessage turns into a message number.
 */
#include "server4/query/pageparser.h"

#include "server4/query/queryerrors.h"

namespace {

// Registered in code order from CPageParser::PP_INCLUDE on.
const char* const kKeywords[] = {
    "include",         "sort",           "relevance",   "universe",         "tagged",
    "nottagged",       "toctagged",      "reconcileneeded", "reconciled",   "hitrecords",
    "hitparts",        "hitpartheadings", "hittoc",     "toc",              "fulltext",
    "branchinfo",      "hitcount",       "relevancewt", "tag",              "toctag",
    "heading",         "fullheading",    "isreconcileneeded", "isreconciled", "field",
    "kwik",            "kwic",           "partition",   "highlight",
};
// Checks the count only, 35 - 6 = 29: two swapped words would still compile and take each other's
// codes.
static_assert(sizeof kKeywords / sizeof kKeywords[0] ==
              CPageParser::PP_END - CPageParser::PP_INCLUDE);

const PARAMTYPE kNumber[] = {PT_NUMBER};
// A field is named by its id; the kind admits text so that a name reaches
// the message handler, which refuses it.
const PARAMTYPE kIdOrText[] = {PT_IDORTEXT};

}  // namespace

CPageParser::CPageParser() : CParserToolBase(100, 0) {
  for (int code = PP_INCLUDE; code < PP_END; ++code) {
    AddOperator(kKeywords[code - PP_INCLUDE], code, 0);
  }
}

unsigned CPageParser::ErrorToMessage(int error) {
  // Base errors map by offset, so the messages from kMsgQueryText on must keep the order of the
  // PE_ codes.
  if (error >= PE_TEXT && error <= PE_END) return kMsgQueryText + static_cast<unsigned>(error - PE_TEXT);
  switch (error) {
    case PPE_DESCRIPTION:
      return kMsgPageDescription;
    case PPE_SORT:
      return kMsgPageSort;
    case PPE_INCLUDE:
      return kMsgPageInclude;
    default:
      // Any number not listed, 0 included, ends up here.
      return kMsgQueryNoMemory;
  }
}

void CPageParser::Start() {
  while (GetTokenKind() != TK_END) {
    if (GetTokenKind() == PP_INCLUDE) {
      Operator(static_cast<PRODUCTION>(&CPageParser::Include), 0, nullptr, 0, 0);
    } else if (GetTokenKind() == PP_SORT) {
      Operator(static_cast<PRODUCTION>(&CPageParser::Sort), 0, nullptr, 0, 0);
    } else {
      SyntaxError(PPE_DESCRIPTION);
    }
  }
}

void CPageParser::Sort() {
  // An empty sort fails here too, since its token is not relevance.
  if (GetTokenKind() != PP_RELEVANCE) SyntaxError(PPE_SORT);
  Operator(nullptr, 0, nullptr, 0, 0);
}

void CPageParser::Include() {
  // An include left open ends at the end of the text: the operator's own
  // closing match reports it.
  while (GetTokenKind() != TK_CLOSE && GetTokenKind() != TK_END) {
    const int code = GetTokenKind();
    // The ranges rely on the enum order: codes 9 to 17 and 20 to 29 take no parameter, while 18
    // and 19 between them take a number.
    if (IsCode(PP_UNIVERSE, PP_HITPARTHEADINGS) || IsCode(PP_FULLTEXT, PP_ISRECONCILED) ||
        code == PP_PARTITION || code == PP_HIGHLIGHT) {
      Operator(nullptr, 0, nullptr, 0, 0);
    } else if (code == PP_HITTOC || code == PP_TOC || code == PP_KWIK || code == PP_KWIC) {
      Operator(nullptr, 1, kNumber, 0, 0);
    } else if (code == PP_FIELD) {
      Operator(nullptr, 1, kIdOrText, 0, 0);
    } else {
      // Include, sort and relevance land here as well, so includes cannot nest.
      SyntaxError(PPE_INCLUDE);
    }
  }
}
