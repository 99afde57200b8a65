/*
 * Checks page descriptions by recursive descent and reports their operators to the message
 * function. Start enters Description, which takes include and sort groups until the text ends;
 * these hand the base's Operator a production for their body, and Items goes through the bracketed
 * items of an include. Items that need an operand go to OperandItem instead, which sends their
 * opening and closing messages itself. PageErrorMessage turns the error a parse stops at into a
 * message number.
 */
#include "server3/service/pagedesc.h"

#include "server3/service/serviceerrors.h"

namespace v3 {

namespace {

// The order must match the PD_ codes, since a keyword's code is PD_INCLUDE plus its index: "toc"
// at index 13 gets 6 + 13 = 19. The assertion below checks the count, not the order.
const char* const kKeywords[] = {
    "include",
    "sort",
    "relevance",
    "universe",
    "tagged",
    "nottagged",
    "toctagged",
    "reconcileneeded",
    "reconciled",
    "hitrecords",
    "hitparts",
    "hitpartheadings",
    "hittoc",
    "toc",
    "fulltext",
    "branchinfo",
    "hitcount",
    "relevancewt",
    "tag",
    "toctag",
    "heading",
    "fullheading",
    "isreconcileneeded",
    "isreconciled",
    "field",
    "kwik",
    "kwic",
    "partition",
    "highlight",
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 29);

// A number of at most 10 digits that fits 32 bits.
bool ReadNumber(const char* text, unsigned length, uint32_t* number) {
  // Ten digits stay far below the 64-bit limit, so the sum cannot wrap before the range check,
  // which then refuses 4294967296.
  if (length == 0 || length > 10) return false;
  uint64_t value = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal parts separated by periods, as the shared parser reads an
// identifier: an id when reading reached the fourth part.
bool ReadId(const char* text, unsigned length, tagCRPID* id) {
  *id = tagCRPID{};
  unsigned part = 0, digits = 0;
  for (unsigned i = 0; i < length; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit >= 0) {
      if (++digits > 8) break;
      id->part[part] = (id->part[part] << 4) | static_cast<uint32_t>(digit);
    } else if (text[i] == '.') {
      if (digits == 0 || part == 3) break;
      ++part;
      digits = 0;
    } else {
      break;
    }
  }
  return part == 3;
}

// Relies on the item codes being contiguous; include, sort and relevance lie below the range.
bool IsItem(int code) {
  return code >= CPageParser::PD_UNIVERSE && code <= CPageParser::PD_HIGHLIGHT;
}

bool TakesNumber(int code) {
  return code == CPageParser::PD_HITTOC || code == CPageParser::PD_TOC ||
         code == CPageParser::PD_KWIK || code == CPageParser::PD_KWIC;
}

}  // namespace

CPageParser::CPageParser() : CParserToolBase(100, 1) {
  for (int i = 0; i < 29; ++i) AddOperator(kKeywords[i], PD_INCLUDE + i, 0);
}

void CPageParser::Start() { Description(); }

void CPageParser::Description() {
  while (GetTokenKind() != TK_END) {
    if (GetTokenKind() == PD_INCLUDE) {
      Include();
    } else if (GetTokenKind() == PD_SORT) {
      Sort();
    } else {
      // Relies on SyntaxError not returning: no token is consumed here, so the loop would
      // otherwise never advance.
      SyntaxError(PDE_DESCRIPTION);
    }
  }
}

void CPageParser::Include() {
  Operator(static_cast<PRODUCTION>(&CPageParser::Items), 0, nullptr, 0, PT_TEXT);
}

void CPageParser::Sort() {
  Operator(static_cast<PRODUCTION>(&CPageParser::SortBody), 0, nullptr, 0, PT_TEXT);
}

void CPageParser::SortBody() {
  if (GetTokenKind() != PD_RELEVANCE) SyntaxError(PDE_SORT);
  Operator(nullptr, 0, nullptr, 0, PT_TEXT);
}

void CPageParser::Items() {
  // Stopping at the end of the text as well lets a missing bracket be reported as such, not as an
  // unknown item.
  while (GetTokenKind() != TK_CLOSE && GetTokenKind() != TK_END) {
    const int code = GetTokenKind();
    if (!IsItem(code)) SyntaxError(PDE_ITEM);
    if (TakesNumber(code)) {
      OperandItem(PT_NUMBER);
    } else if (code == PD_FIELD) {
      OperandItem(PT_IDORTEXT);
    } else {
      Operator(nullptr, 0, nullptr, 0, PT_TEXT);
    }
  }
}

// An item with one operand, written after a blank ("[toc 2]") or after a
// colon ("[toc: 2]"), which the shared scanner hands over as a text.
void CPageParser::OperandItem(PARAMTYPE kind) {
  // Both are saved before ScanToken replaces the current token.
  const int code = GetTokenKind();
  const unsigned bracket = GetTokenStart();
  ScanToken();
  PARAMINFO operand{};
  if (GetTokenKind() == TK_PARAMETER) {
    Match(kind, &operand);
  } else {
    const uint16_t error = kind == PT_NUMBER ? PE_NUMBER : PE_IDORTEXT;
    if (GetTokenKind() != TK_TEXT) SyntaxError(error);
    const char* text = GetInput() + GetTokenStart();
    // Trailing blanks are not part of the operand, so "[toc: 2 ]" still reads as 2.
    unsigned length = GetTokenLength();
    while (length > 0 && text[length - 1] == ' ') --length;
    operand.start = static_cast<uint16_t>(GetTokenStart());
    operand.length = static_cast<uint16_t>(length);
    uint32_t number = 0;
    if (kind == PT_NUMBER) {
      if (!ReadNumber(text, length, &number)) SyntaxError(error);
      operand.kind = PT_NUMBER;
      operand.value.number = number;
    } else if (ReadId(text, length, &operand.value.id)) {
      operand.kind = PT_ID;
    } else {
      if (length == 0) SyntaxError(error);
      operand.kind = PT_TEXT;
      // Points into the input with no terminator after the operand, so a receiver must use the
      // length too.
      operand.value.text = text;
    }
    ScanToken();
  }
  // Sent only after the operand has been read, so a bad operand stops the parse with no opening
  // reported for its item.
  Message(code, 0, bracket, GetTokenStart() - bracket, 1, &operand);
  if (GetTokenKind() == TK_CLOSE) Message(code, 1, GetTokenStart(), GetTokenLength(), 0, nullptr);
  Match(TK_CLOSE, PE_CLOSE);
}

unsigned PageErrorMessage(int error) {
  switch (error) {
    case CParserToolBase::PE_MEMORY:
      return kMsgDescriptionMemory;
    case CPageParser::PDE_DESCRIPTION:
      return kMsgDescriptionTop;
    case CPageParser::PDE_SORT:
      return kMsgDescriptionSort;
    case CPageParser::PDE_ITEM:
      return kMsgDescriptionItem;
    default:
      // Base errors 1 to 10 map to consecutive messages: 3 gives kMsgDescriptionText + 2.
      return error >= 1 && error <= 10 ? kMsgDescriptionText + static_cast<unsigned>(error - 1)
                                       : kMsgDescriptionItem;
  }
}

}  // namespace v3
