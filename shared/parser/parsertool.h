// CParserToolBase: a small recursive-descent parser for bracketed operator
// text, "[keyword parameters: body]", with a table of registered keywords.
//
// A parser object owns its operator table and parameter buffer (both on the
// default heap) and is used by one caller at a time. It never raises the
// engine's exception itself: every structural error is a small number that
// Parse returns, with the span of the text where it was found. Grammar
// productions are member functions; derived grammars add their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbor_types.h"

// One registered operator keyword (the keyword text is not copied).
struct OPERATORHASH {
  const char* keyword;
  uint16_t code;
  uint16_t embedded;
  OPERATORHASH* next;
};

// A set of parameter kinds.
using PARAMTYPE = uint16_t;
enum : PARAMTYPE {
  PT_ID = 1,
  PT_NUMBER = 2,
  PT_TEXT = 4,
  PT_IDORTEXT = PT_ID | PT_TEXT,
  PT_ANY = PT_ID | PT_NUMBER | PT_TEXT,
};

// One converted parameter, valid only during the Message call that passes it.
struct PARAMINFO {
  uint16_t kind;    // the kind found: PT_ID, PT_NUMBER or PT_TEXT
  uint16_t start;   // index of the parameter in the input
  uint16_t length;  // its length in characters
  union {
    tagCRPID id;
    uint32_t number;
    const char* text;  // the parameter's first character; not terminated
  } value;
};

class CParserToolBase {
 public:
  // Token kinds of the scanner; registered operators have codes from
  // kFirstOperator on.
  enum : uint16_t {
    TK_TEXT = 0,
    TK_PARAMETER = 1,
    TK_CLOSE = 2,
    TK_END = 3,
    TK_RAW = 4,  // the raw content of an embedded operator (messages only)
    TK_SCAN = 5,
    kFirstOperator = 6,
  };

  // Error numbers of the base grammar.
  enum : uint16_t {
    PE_TEXT = 1,
    PE_ID = 2,
    PE_NUMBER = 3,
    PE_IDORNUMBER = 4,
    PE_PARAMTEXT = 5,
    PE_IDORTEXT = 6,
    PE_NUMBERORTEXT = 7,
    PE_PARAMETER = 8,
    PE_CLOSE = 9,
    PE_END = 10,
    PE_MEMORY = 11,
  };

  // Limits of the text positions (16 bits, 65535 standing for "none") and of
  // the bracket nesting that a parse accepts: deeper nesting is refused with
  // PE_MEMORY instead of running the recursion off the stack.
  enum : unsigned {
    kNoPosition = 65535,
    kMaxInput = 65534,
    kMaxDepth = 100,
  };

  using PRODUCTION = void (CParserToolBase::*)();
  // Receives every report of a parser without an overriding Message.
  using MESSAGEPROC = uint16_t (*)(uintptr_t data, CParserToolBase* parser, int code, int phase,
                                   const char* input, unsigned start, unsigned length,
                                   unsigned count, PARAMINFO* params);

  CParserToolBase(unsigned buckets, unsigned maxParams);
  virtual ~CParserToolBase();
  CParserToolBase(const CParserToolBase&) = delete;
  CParserToolBase& operator=(const CParserToolBase&) = delete;

  // Registers a keyword (not copied: it must outlive the parser) under `code`.
  void AddOperator(const char* keyword, int code, int embedded);
  unsigned HashOperator(const char* keyword) const;
  // The function that Message calls, with its data, when no derived class
  // overrides Message (the page-description parser works this way).
  void SetMessageHandler(MESSAGEPROC callback, uintptr_t data) {
    m_pfnCallback = callback;
    m_callbackData = data;
  }

  // Parses a zero-terminated text; returns 0 (and clears any recorded error)
  // or the number of the first error raised.
  virtual int Parse(const char* input);
  virtual void Reset();
  virtual uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                           PARAMINFO* params);
  virtual void Start();
  [[noreturn]] virtual void SyntaxError(int number, unsigned start = kNoPosition,
                                        unsigned length = kNoPosition);

  void SetError(int number, unsigned start, unsigned length);
  [[noreturn]] void ThrowError();

  unsigned ScanToken();
  void ScanParameter(PARAMTYPE kinds, PARAMINFO* info);
  void Match(int kind, int error);
  void Match(PARAMTYPE kinds, PARAMINFO* info);
  void Operator(PRODUCTION production, unsigned count, const PARAMTYPE* kinds, unsigned maxMore,
                PARAMTYPE moreKind);
  void Anything();
  void Text();

  // Copies `count` input characters from `start` into `out` (which holds
  // count + 1 characters), zero-terminated: a backslash is dropped and the
  // character after it copied as it stands; any other character found in
  // `from` becomes the character at the same index of `to`.
  void GetText(unsigned start, unsigned count, char* out, const char* from = nullptr,
               const char* to = nullptr) const;

  // The state a derived grammar and a caller read.
  int GetTokenKind() const { return m_tokenKind; }
  unsigned GetTokenStart() const { return m_tokenStart; }
  unsigned GetTokenLength() const { return m_tokenLength; }
  int GetError() const { return m_error; }
  unsigned GetErrorPosition() const { return m_errorStart; }
  unsigned GetErrorLength() const { return m_errorLength; }
  const char* GetInput() const { return m_input; }
  unsigned GetMaxParams() const { return m_maxParams; }

  // Error numbers for the parameter kinds a caller allowed, indexed by them.
  static const uint16_t s_paramToError[8];

 protected:
  bool IsText() const { return m_tokenKind == TK_TEXT; }
  bool IsCode(int low, int high) const { return m_tokenKind >= low && m_tokenKind <= high; }

 private:
  void ProcessEmbeddedOperator(int code, unsigned bracketStart);
  bool EnsureParams(unsigned count);
  void Enter(unsigned start, unsigned length);
  void Leave() { --m_depth; }

  unsigned m_pos = 0;
  uint16_t m_textMode = 1;
  unsigned m_buckets;
  unsigned m_maxParams;
  unsigned m_nextCode = kFirstOperator;
  OPERATORHASH** m_table = nullptr;
  MESSAGEPROC m_pfnCallback = nullptr;
  uintptr_t m_callbackData = 0;
  const char* m_input = "";
  unsigned m_inputLength = 0;
  int m_tokenKind = TK_SCAN;
  int m_previousKind = TK_SCAN;
  uint16_t m_tokenEmbedded = 0;
  unsigned m_tokenStart = kNoPosition;
  unsigned m_tokenLength = 0;
  int m_error = 0;
  unsigned m_errorStart = 0;
  unsigned m_errorLength = 0;
  PARAMINFO* m_params = nullptr;
  unsigned m_paramCapacity = 0;
  unsigned m_depth = 0;
  // Set when the table or an entry could not be allocated: every parse then
  // fails with PE_MEMORY, since a table with keywords missing would silently
  // read operators as unknown ones.
  bool m_tableFailed = false;
};
