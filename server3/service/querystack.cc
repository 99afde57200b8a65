/*
 * Turns the text of a query into a linked stack of nodes in postfix order, turns such a stack back
 * into readable entries for a callback, and quotes terms so that they can stand in a query text. A
 * tokenizer, told by a mask which bytes end a word, feeds a recursive-descent parser that pushes
 * nodes at the head of a list; the list is reversed at the end and then expanded. A syntax error
 * becomes a last node of its own, while an engine failure leaves as an exception. Nodes keep
 * pointers into the query text, so the text must outlive the stack.
 */
#include "server3/service/querystack.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server3/engine/stubs.h"
#include "server3/service/corpus.h"
#include "server3/service/expansion.h"
#include "server3/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/message.h"

namespace v3 {

namespace {

// Classes of the bytes of a query text, and the tokenizer's two mode bits.
enum : uint16_t {
  kClassBlank = 0x0001,
  kClassBracket = 0x0002,
  kClassParen = 0x0004,
  kClassCompare = 0x0008,
  kClassBoolean = 0x0010,
  kClassPhrase = 0x0020,
  kClassSlash = 0x0040,
  kClassComma = 0x0080,
  kClassColon = 0x0100,
  kClassAt = 0x0200,
  kClassWild = 0x0400,
  kClassEnd = 0x2000,
  // No byte of the class table carries the two mode bits, so they never match in a class test;
  // Next looks for them in the mask itself.
  kModeLanguage = 0x4000,
  kModeOperatorWords = 0x8000,
};

// The masks a token is read with.
enum : uint16_t {
  // A mask is the sum of the classes that end a word, plus the modes: 0xA03F is operator words,
  // end, phrase, boolean, compare, paren, bracket and blank. Colon, comma, slash and @ are absent,
  // so a/b is one word here.
  kMaskNormal = 0xA03F,
  kMaskBuiltinScope = 0xA13F,  // also `:`
  kMaskAfterPhrase = 0xA27F,   // also `@` and `/`
  // Without the blank class a name runs over inner blanks and keeps trailing ones; it ends at a
  // bracket, slash, comma or colon.
  kMaskName = 0x21C2,          // names hold blanks and most punctuation
  kMaskKeyword = 0x21C3,
  kMaskPhrase = 0x603F,  // words broken by the corpus language
  kMaskQuoteName = 0x25C2,
  kMaskQuoteText = 0xA43F,
};

// Bytes left at 0 belong to no class and so never end a word, among them the bytes from 128 up.
// The single quote is one of them: Next handles it by itself, at the start of a token.
constexpr std::array<uint16_t, 256> MakeClasses() {
  std::array<uint16_t, 256> c{};
  c[0] = kClassEnd;
  for (int b = 1; b <= 32; ++b) c[b] = kClassBlank;
  c['"'] = kClassPhrase;
  c['$'] = c['%'] = c['*'] = c['?'] = kClassWild;
  c['&'] = c['^'] = c['|'] = c['~'] = kClassBoolean;
  c['('] = c[')'] = kClassParen;
  c[','] = kClassComma;
  c['/'] = kClassSlash;
  c[':'] = kClassColon;
  c['<'] = c['='] = c['>'] = kClassCompare;
  c['@'] = kClassAt;
  c['['] = c[']'] = kClassBracket;
  return c;
}
constexpr std::array<uint16_t, 256> kClasses = MakeClasses();

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
uint16_t ClassOf(char c) { return kClasses[static_cast<uint8_t>(c)]; }

// Parse errors (the texts are kMsgQueryEmpty + code).
enum : uint16_t {
  kErrEmpty = 0,
  kErrPastEnd = 1,
  kErrLevelName = 2,
  kErrFieldName = 3,
  kErrName = 4,
  kErrGroupName = 5,
  kErrDestination = 6,
  kErrBookmark = 7,
  kErrHeading = 8,
  kErrNameEnd = 19,
  kErrClose = 21,
  kErrWord = 22,
  kErrOpenPhrase = 23,
  kErrDistance = 24,
  kErrNoLevel = 36,
  kErrNoField = 37,
  kErrNoNamed = 38,
  kErrLevelZero = 39,
  kErrNoDeeper = 40,
  kErrLevelScope = 41,
  kErrAfterHeadings = 42,
  kErrKeyword = 43,
  kErrOperand = 44,
  kErrHeaderWord = 45,
  kErrTooDeep = 47,
};

// Brackets, parentheses and negations nest at most this deep: a deeper
// query is a syntax error rather than a deeper stack.
constexpr int kMaxNesting = 64;

// The engine's answer for a name it does not know.
constexpr uint16_t kEngineNotFound = 5;

// Resource classes of the built-in fields of kinds 6 and 7.
constexpr uint16_t kDestinationClass = '!';
constexpr uint16_t kBookmarkClass = '"';

// NonWord arises only under kModeLanguage, as a single byte inside a phrase that the language does
// not count as part of a word.
enum class Tok {
  Word,
  Open,
  Close,
  Phrase,
  Slash,
  At,
  Colon,
  Comma,
  And,
  Or,
  Xor,
  Not,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  OpenParen,
  CloseParen,
  NonWord,
  End,
};

// The parser tests only for None, to choose the error for a missing operand. Whether operators
// take their level form depends on m_inLevel, not on this.
enum class Scope { None, Level, Field, Group };

// The internal unwinding of a parse error.
struct ParseFailure {
  // Thrown by Fail and caught in Translate. The text to insert into the message travels
  // separately, in m_errorInsert.
  uint16_t code;
};

struct Keyword {
  // The number of a language string, so the keywords follow the server's language.
  unsigned word;
  enum Kind { Level, Field, Named, Notes, Popups, Group, Destination, Bookmark, Headings } kind;
};
// In the order they are tried: the first a word abbreviates wins.
constexpr Keyword kKeywords[] = {
    {kMsgQueryKeyLevel, Keyword::Level},
    {kMsgQueryKeyField, Keyword::Field},
    {kMsgQueryKeyName, Keyword::Named},
    {kMsgQueryKeyNotes, Keyword::Notes},
    {kMsgQueryKeyPopups, Keyword::Popups},
    {kMsgQueryKeyGroup, Keyword::Group},
    {kMsgQueryKeyDestination, Keyword::Destination},
    {kMsgQueryKeyBookmark, Keyword::Bookmark},
    {kMsgQueryKeyHeadings, Keyword::Headings},
};

// A name too long for the field is cut, and the result is terminated in either case. The output
// must have room for kQueryNameSize bytes.
void CopyName(char* out, const char* name) {
  const size_t n = std::min(std::strlen(name), kQueryNameSize - 1);
  std::memmove(out, name, n);
  out[n] = 0;
}

// The copy belongs to the caller until it is hung on a node whose kind owns its text.
char* CopyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(HpAlloc(nullptr, length + 1, 0));
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// ---------------------------------------------------------------------------
// Engine messages of the translation

void Raise(uint16_t code, uint16_t place) {
  CException::ThrowText(code, false, place, AEGETLASTERROR());
}

// False when the engine knows no level of that name.
bool LevelIdGet(HNDLCORPUS* connection, const char* name, uint32_t* id) {
  const uint16_t code = AELEVELIDGET(connection, name, id);
  // An unknown name is an answer, not a failure: the parser reports it as a syntax error at the
  // right place. Other codes throw an exception that Translate does not catch.
  if (code == kEngineNotFound) return false;
  if (code) Raise(code, kPlaceQueryLevelId);
  return true;
}

void LevelNameGet(HNDLCORPUS* connection, uint32_t id, char* name) {
  char buffer[AE_NAME_SIZE] = {};
  if (const uint16_t code = AELEVELNAMEGET(connection, id, buffer))
    Raise(code, kPlaceQueryLevelName);
  // The last byte is forced to zero so that CopyName finds an end even if the name fills the
  // buffer.
  buffer[AE_NAME_SIZE - 1] = 0;
  CopyName(name, buffer);
}

bool FieldIdGet(HNDLCORPUS* connection, const char* name, uint16_t type, uint32_t* id) {
  const uint16_t code = AEFIELDIDGET(connection, name, type, id);
  if (code == kEngineNotFound) return false;
  if (code) Raise(code, kPlaceQueryFieldId);
  return true;
}

void FieldInfo(HNDLCORPUS* connection, uint32_t id) {
  // No output is asked for; the call serves to fail here when the field's information cannot be
  // read.
  if (const uint16_t code = AEFIELDINFO(connection, id, nullptr, nullptr, nullptr))
    Raise(code, kPlaceQueryFieldInfo);
}

// 0 when the resource cannot be had.
uint32_t ResourceIdGet(HNDLCORPUS* connection, const char* name, uint16_t resourceClass) {
  // An unknown name and an engine failure give the same 0, without an exception; ResourceScope
  // then emits the text "0".
  uint32_t id = 0;
  return AERESOURCEIDGET(connection, name, resourceClass, &id) == 0 ? id : 0;
}

// ---------------------------------------------------------------------------
// The translator: a tokenizer over the query text and a recursive-descent
// parser that pushes each node it emits at the head of its list.

class QueryTranslator {
 public:
  QueryTranslator(CCorpus* corpus, const char* text)
      : m_corpus(corpus), m_text(text ? text : ""), m_pos(m_text), m_start(m_text) {
    // Terms outside any field scope belong to the corpus's field 0.
    m_fieldId = corpus->FieldId(0);
  }
  // Frees the nodes gathered so far when an exception leaves Translate. After a normal return the
  // list is empty and nothing is freed.
  ~QueryTranslator() { SrvMgr_DestroyQueryStack(m_head); }
  QueryTranslator(const QueryTranslator&) = delete;
  QueryTranslator& operator=(const QueryTranslator&) = delete;

  // The stack in emission order, expanded; the translator keeps nothing.
  tagQUERYNODE* Translate(::tagCRPID* partition);

 private:
  // Tokens.
  void Next(uint16_t mask);
  bool WordByte(const char* at) const;
  bool IsOperatorWord(unsigned word) const;
  bool Abbreviates(unsigned word) const;
  size_t TokenLength() const { return static_cast<size_t>(m_pos - m_start); }
  // The word as a name (quotes removed) or as a term (quotes removed and,
  // inside them, the wildcard bytes escaped), cut to kQueryTokenMax bytes.
  void WordText(char* out, bool term) const;

  // Grammar.
  void Header();
  // Gives the number of operands joined at this level, from which LevelScope tells whether a
  // conversion node is needed.
  int AndList(Tok stop);
  void XorList();
  void OrList();
  void Primary();
  void Phrase();
  void BracketScope();
  void LevelScope(bool headingsOnly);
  void FieldScope(bool named);
  void BuiltinScope(unsigned word, int field);
  void GroupScope();
  void ResourceScope(unsigned word, int field, uint16_t resourceClass, uint16_t error);
  [[noreturn]] void Fail(uint16_t code, const char* insert = nullptr);

  // Nodes.
  tagQUERYNODE* Push(uint16_t op, uint32_t value);
  void Operator(uint16_t op, uint16_t levelOp);
  void Term(uint16_t op, const char* text);
  void ErrorNode(uint16_t code, const char* insert);

  CCorpus* m_corpus;
  const char* m_text;
  const char* m_pos;    // where the next token is read
  const char* m_start;  // where the current token begins
  Tok m_tok = Tok::End;
  // The current word began with a single quote, so WordText must strip and undouble quotes.
  bool m_quoted = false;
  // Set once the End token has been handed out; a further Next then fails instead of reading
  // beyond the terminator.
  bool m_endRead = false;
  int m_depth = 0;

  Scope m_scope = Scope::None;
  // While set, the operators emitted by Operator carry m_levelId and m_levelName.
  bool m_inLevel = false;
  uint32_t m_levelId = 0;
  char m_levelName[kQueryNameSize] = "";
  uint32_t m_fieldId = 0;
  char m_fieldName[kQueryNameSize] = "";
  char m_groupName[kQueryNameSize] = "";
  // Stays 0 when the query has no partition header.
  uint32_t m_partitionLevel = 0;
  uint16_t m_error = 0;
  char m_errorInsert[kQueryNameSize] = "";

  tagQUERYNODE* m_head = nullptr;  // the latest node first
};

// The scope state that a bracket saves on entry and restores on exit.
class ScopeSave {
 public:
  // Keeps references to the translator's own fields and restores them in the destructor, so the
  // outer scope returns on each early return and when a parse error unwinds. The translator must
  // outlive it.
  ScopeSave(Scope& scope, bool& inLevel, uint32_t& levelId, char* levelName, uint32_t& fieldId,
            char* fieldName, char* groupName)
      : m_scopeRef(scope),
        m_inLevelRef(inLevel),
        m_levelIdRef(levelId),
        m_levelNameRef(levelName),
        m_fieldIdRef(fieldId),
        m_fieldNameRef(fieldName),
        m_groupNameRef(groupName),
        m_scope(scope),
        m_inLevel(inLevel),
        m_levelId(levelId),
        m_fieldId(fieldId) {
    std::memcpy(m_levelName, levelName, kQueryNameSize);
    std::memcpy(m_fieldName, fieldName, kQueryNameSize);
    std::memcpy(m_groupName, groupName, kQueryNameSize);
  }
  ~ScopeSave() {
    m_scopeRef = m_scope;
    m_inLevelRef = m_inLevel;
    m_levelIdRef = m_levelId;
    m_fieldIdRef = m_fieldId;
    std::memcpy(m_levelNameRef, m_levelName, kQueryNameSize);
    std::memcpy(m_fieldNameRef, m_fieldName, kQueryNameSize);
    std::memcpy(m_groupNameRef, m_groupName, kQueryNameSize);
  }
  ScopeSave(const ScopeSave&) = delete;
  ScopeSave& operator=(const ScopeSave&) = delete;

 private:
  Scope& m_scopeRef;
  bool& m_inLevelRef;
  uint32_t& m_levelIdRef;
  char* m_levelNameRef;
  uint32_t& m_fieldIdRef;
  char* m_fieldNameRef;
  char* m_groupNameRef;
  Scope m_scope;
  bool m_inLevel;
  uint32_t m_levelId;
  uint32_t m_fieldId;
  char m_levelName[kQueryNameSize];
  char m_fieldName[kQueryNameSize];
  char m_groupName[kQueryNameSize];
};

// Names the translator's members directly and so works only inside its methods.
#define SAVE_SCOPE(name) \
  ScopeSave name(m_scope, m_inLevel, m_levelId, m_levelName, m_fieldId, m_fieldName, m_groupName)

// The language's word test for the byte at `at`, from the classes of the
// bytes before and after it and the byte's own four context masks.
bool QueryTranslator::WordByte(const char* at) const {
  const uint8_t* table = m_corpus->CharacterTable();
  // Each byte has a row of 6 in the table: entry 0 holds its classes, entries 1 to 4 its context
  // masks. At the start of the text the row of byte 0 stands in for the missing neighbour.
  const uint8_t* self = table + 6 * static_cast<uint8_t>(*at);
  const uint8_t previous = table[6 * static_cast<uint8_t>(at > m_text ? at[-1] : 0)];
  const uint8_t next = table[6 * static_cast<uint8_t>(at[1])];
  // The byte counts as part of a word if the previous byte alone suffices, if the next alone
  // suffices, or if both fit the second pair of masks together.
  return (previous & self[1]) || (next & self[4]) || ((previous & self[2]) && (next & self[3]));
}

bool QueryTranslator::IsOperatorWord(unsigned word) const {
  const char* text = GetCommonLanguageString(word);
  const size_t n = std::strlen(text);
  // The whole token must match, unlike a keyword, which may be shortened. An empty language string
  // matches nothing.
  if (n == 0 || n != TokenLength()) return false;
  const uint8_t* lower = m_corpus->CharacterMap();
  for (size_t i = 0; i < n; ++i) {
    if (lower[static_cast<uint8_t>(m_start[i])] != lower[static_cast<uint8_t>(text[i])])
      return false;
  }
  return true;
}

// True when the token, with quotes removed and case folded, is a non-empty beginning of the
// keyword. Several keywords can share a beginning, so the order of the calls decides.
bool QueryTranslator::Abbreviates(unsigned word) const {
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  const size_t n = std::strlen(name);
  const char* text = GetCommonLanguageString(word);
  if (n == 0 || n > std::strlen(text)) return false;
  const uint8_t* lower = m_corpus->CharacterMap();
  for (size_t i = 0; i < n; ++i) {
    if (lower[static_cast<uint8_t>(name[i])] != lower[static_cast<uint8_t>(text[i])]) return false;
  }
  return true;
}

// Skips blanks and reads one token, leaving its bytes between m_start and m_pos. The order of the
// tests matters: quoted words come before the mask is consulted, then the phrase mark, language
// mode, punctuation and at last plain words.
void QueryTranslator::Next(uint16_t mask) {
  if (m_endRead) Fail(kErrPastEnd);
  while (ClassOf(*m_pos) == kClassBlank) ++m_pos;
  m_start = m_pos;
  m_quoted = false;
  const char c = *m_pos;
  if (c == 0) {
    m_tok = Tok::End;
    m_endRead = true;
    return;
  }
  if (c == '\'') {
    // A lone quote or an empty pair at the very end is the end.
    if (m_pos[1] == 0 || (m_pos[1] == '\'' && m_pos[2] == 0)) {
      m_pos += std::strlen(m_pos);
      m_tok = Tok::End;
      m_endRead = true;
      return;
    }
    // A doubled quote stays inside the word, so 'it''s' is one token. A word without a closing
    // quote runs to the end of the text.
    const char* p = m_pos + 1;
    while (*p) {
      if (*p == '\'') {
        if (p[1] != '\'') {
          ++p;
          break;
        }
        p += 2;
      } else {
        ++p;
      }
    }
    m_pos = p;
    m_tok = Tok::Word;
    m_quoted = true;
    return;
  }
  // Tested before the language mode, since the mark that closes a phrase is read under that mode.
  // Names are read without this class, so there the mark is an ordinary byte.
  if (c == '"' && (mask & kClassPhrase)) {
    ++m_pos;
    m_tok = Tok::Phrase;
    return;
  }
  if (mask & kModeLanguage) {
    if (!WordByte(m_pos)) {
      ++m_pos;
      m_tok = Tok::NonWord;
      return;
    }
    do ++m_pos;
    while (*m_pos && WordByte(m_pos));
    m_tok = Tok::Word;
    return;
  }
  if (ClassOf(c) & mask) {
    const char n = m_pos[1];
    struct Single {
      char c;
      Tok tok;
    };
    static constexpr Single kSingles[] = {
        {'[', Tok::Open},  {']', Tok::Close}, {'/', Tok::Slash},     {'@', Tok::At},
        {':', Tok::Colon}, {',', Tok::Comma}, {'&', Tok::And},       {'|', Tok::Or},
        {'~', Tok::Xor},   {'^', Tok::Not},   {'(', Tok::OpenParen}, {')', Tok::CloseParen},
        {'=', Tok::Eq},
    };
    // The two-byte comparisons go first; otherwise <= would come out as < followed by =.
    if (c == '<' && (n == '=' || n == '>')) {
      m_pos += 2;
      m_tok = n == '=' ? Tok::Le : Tok::Ne;
      return;
    }
    if (c == '>' && n == '=') {
      m_pos += 2;
      m_tok = Tok::Ge;
      return;
    }
    if (c == '<' || c == '>') {
      ++m_pos;
      m_tok = c == '<' ? Tok::Lt : Tok::Gt;
      return;
    }
    for (const Single& s : kSingles) {
      if (s.c == c) {
        ++m_pos;
        m_tok = s.tok;
        return;
      }
    }
  }
  // A word runs to the first byte of a class in the mask.
  do ++m_pos;
  while (!(ClassOf(*m_pos) & mask) && *m_pos);
  m_tok = Tok::Word;
  // Operator words are recognized only where the mask asks for it, so a field may be named "and".
  // A quoted 'and' returned earlier and remains a word.
  if (mask & kModeOperatorWords) {
    static constexpr std::pair<unsigned, Tok> kWords[] = {{kMsgQueryAnd, Tok::And},
                                                          {kMsgQueryOr, Tok::Or},
                                                          {kMsgQueryXor, Tok::Xor},
                                                          {kMsgQueryNot, Tok::Not}};
    for (const auto& [word, tok] : kWords) {
      if (IsOperatorWord(word)) {
        m_tok = tok;
        return;
      }
    }
  }
}

// Reads the current token, so it must be called before the next Next. The output needs
// kQueryTokenMax + 1 bytes.
void QueryTranslator::WordText(char* out, bool term) const {
  size_t n = 0;
  auto put = [&](char c) {
    // Bytes beyond the limit are dropped without an error.
    if (n < kQueryTokenMax) out[n++] = c;
  };
  if (!m_quoted) {
    for (const char* p = m_start; p < m_pos; ++p) put(*p);
  } else {
    const char* p = m_start + 1;
    while (p < m_pos) {
      if (*p == '\'') {
        if (p + 1 < m_pos && p[1] == '\'') {
          put('\'');
          p += 2;
          continue;
        }
        break;  // the closing quote
      }
      // Quoting makes wildcards literal: 'a*b' gives a\*b as a term but a*b as a name. In an
      // unquoted word the * is copied as it is and keeps its effect.
      if (term && (ClassOf(*p) & kClassWild)) {
        if (n + 2 > kQueryTokenMax) break;  // an escape is never cut from its byte
        put('\\');
      }
      put(*p++);
    }
  }
  out[n] = 0;
}

void QueryTranslator::Fail(uint16_t code, const char* insert) {
  m_error = code;
  // Copied before the throw, because the insert is usually a local buffer of the method that
  // unwinding is about to leave.
  CopyName(m_errorInsert, insert ? insert : "");
  throw ParseFailure{code};
}

// Puts a zero-filled node at the head of the list, which owns it from then on.
tagQUERYNODE* QueryTranslator::Push(uint16_t op, uint32_t value) {
  auto* node = static_cast<tagQUERYNODE*>(HpAlloc(nullptr, sizeof(tagQUERYNODE), kHeapZeroFill));
  node->op = op;
  node->value = value;
  // A borrowed pointer that must not be freed. For a kind that owns its text the caller has to
  // replace it at once, or destroying the stack would free the query text.
  node->text = const_cast<char*>(m_text);
  // Stands for a count that has not been written yet.
  node->count = 0xFFFFFFFFu;
  node->source = m_text;
  node->next = m_head;
  m_head = node;
  return node;
}

// Inside a level scope the operator takes its level form and names the level. Negations, phrases
// and headings call Push directly and so keep the plain form there.
void QueryTranslator::Operator(uint16_t op, uint16_t levelOp) {
  if (m_inLevel) {
    tagQUERYNODE* node = Push(levelOp, m_levelId);
    CopyName(node->name, m_levelName);
  } else {
    Push(op, 0);
  }
}

// A term or comparison (or a placeholder, or a heading with its own value
// and name set by the caller) on the current token.
void QueryTranslator::Term(uint16_t op, const char* text) {
  const size_t n = std::strlen(text);
  // Copied before the node exists: if the allocation throws, no owning node is left in the list
  // with borrowed text.
  char* copy = CopyText(text, n);
  tagQUERYNODE* node;
  try {
    node = Push(op, m_fieldId);
  } catch (...) {
    HpFree(copy);
    throw;
  }
  node->text = copy;
  // The length includes the terminating zero.
  node->textLength = static_cast<uint16_t>(n + 1);
  CopyName(node->name, m_fieldName);
  // The source is the token as written, with its quotes, so the map can show the user's own words.
  // It is not terminated there, hence the length.
  node->source = m_start;
  node->sourceLength = static_cast<uint16_t>(std::min(TokenLength(), kQueryTokenMax));
}

void QueryTranslator::ErrorNode(uint16_t code, const char* insert) {
  auto* text = static_cast<char*>(HpAlloc(nullptr, kQueryErrorSize, kHeapZeroFill));
  // The formatter takes its arguments as an array; the single one is the offending name, or an
  // empty text.
  const uintptr_t args[] = {reinterpret_cast<uintptr_t>(insert ? insert : "")};
  const char* format = GetCommonLanguageString(kMsgQueryEmpty + code);
  FormatMessage(kFormatArgumentArray, format, 0, 0, text, kQueryErrorSize, args, 1);
  text[kQueryErrorSize - 1] = 0;
  tagQUERYNODE* node;
  try {
    node = Push(QN_ERROR, 0);
  } catch (...) {
    HpFree(text);
    throw;
  }
  node->text = text;
  // Here the length leaves out the terminator, unlike in Term.
  node->textLength = static_cast<uint16_t>(std::strlen(text));
  node->source = m_start;
  node->sourceLength = static_cast<uint16_t>(std::min(TokenLength(), kQueryTokenMax));
}

tagQUERYNODE* QueryTranslator::Translate(::tagCRPID* partition) {
  try {
    Next(kMaskNormal);
    if (m_tok == Tok::Open) Header();
    if (m_tok != Tok::End) AndList(Tok::End);
  } catch (const ParseFailure& failure) {
    // Nodes emitted before the error stay in front of it: cat "x gives the terms cat and x and
    // then the error.
    ErrorNode(failure.code, m_errorInsert);
  }
  // Covers an empty text as well as one that holds nothing but a partition header, so the result
  // has at least one node before expansion.
  if (!m_head) ErrorNode(kErrEmpty, nullptr);
  // Into emission order.
  tagQUERYNODE* ordered = nullptr;
  // The text cat | dog was pushed as cat, dog, | and lies in the list as |, dog, cat; turning it
  // round gives the operands before their operator.
  while (m_head) {
    tagQUERYNODE* node = m_head;
    m_head = node->next;
    node->next = ordered;
    ordered = node;
  }
  // Back under m_head, so that the destructor still frees the nodes if the expansion throws; the
  // stack is read from m_head afterwards.
  m_head = ordered;
  QueryExpand(m_head, m_corpus);
  if (partition) {
    *partition = ::tagCRPID{};
    partition->part[0] = m_partitionLevel;
  }
  tagQUERYNODE* stack = m_head;
  m_head = nullptr;
  return stack;
}

// [partition level] before the query names the level that partitions it.
void QueryTranslator::Header() {
  const char* after = m_pos;
  Next(kMaskKeyword);
  if (m_tok != Tok::Word) Fail(kErrHeaderWord);
  // Tried before kKeywords, so at the very start of a query an abbreviation that fits both means
  // the partition.
  if (!Abbreviates(kMsgQueryKeyPartition)) {
    // Another keyword: the bracket is the query's.
    m_pos = after;
    // Restores the tokenizer to the moment after the bracket was read, and BracketScope then reads
    // the keyword again.
    m_start = after - 1;
    m_tok = Tok::Open;
    m_quoted = false;
    return;
  }
  Next(kMaskName);
  if (m_tok != Tok::Word) Fail(kErrLevelName);
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  uint32_t id = 0;
  if (!LevelIdGet(m_corpus->Connection(), name, &id)) Fail(kErrNoLevel, name);
  m_partitionLevel = id;
  Next(kMaskNormal);
  if (m_tok != Tok::Close) Fail(kErrClose);
  Next(kMaskNormal);
}

// Reads operands up to the stop token or the end. Looser operators call tighter ones, so a b | c
// emits a, b, c, |, & with the "or" done first.
int QueryTranslator::AndList(Tok stop) {
  XorList();
  int operands = 1;
  while (m_tok != Tok::End && m_tok != stop) {
    // The operator may be missing: in cat sat the second word itself starts the next operand.
    if (m_tok == Tok::And) Next(kMaskNormal);
    XorList();
    Operator(QN_AND, QN_LEVEL_AND);
    ++operands;
  }
  return operands;
}

// Binds tighter than "and" and looser than "or", and groups from the left: a ~ b ~ c gives a, b,
// ~, c, ~.
void QueryTranslator::XorList() {
  OrList();
  while (m_tok == Tok::Xor) {
    Next(kMaskNormal);
    OrList();
    Operator(QN_XOR, QN_LEVEL_XOR);
  }
}

void QueryTranslator::OrList() {
  Primary();
  while (m_tok == Tok::Or) {
    Next(kMaskNormal);
    Primary();
    Operator(QN_OR, QN_LEVEL_OR);
  }
}

// Expects the operand's first token in m_tok and leaves the token after the operand there. The
// parser's other methods keep to the same rule.
void QueryTranslator::Primary() {
  // Counts the calls in progress and counts down again when an error unwinds.
  struct Depth {
    explicit Depth(int& d) : depth(++d) {}
    ~Depth() { --depth; }
    int& depth;
  } depth(m_depth);
  // The outermost operand counts as 1, so a word inside 63 parentheses is read and one inside 64
  // is refused.
  if (m_depth > kMaxNesting) Fail(kErrTooDeep);
  // A stray closing bracket or parenthesis is passed over.
  while (m_tok == Tok::Close || m_tok == Tok::CloseParen) Next(kMaskNormal);
  char text[kQueryTokenMax + 1];
  switch (m_tok) {
    case Tok::Word:
      WordText(text, true);
      Term(QN_TERM, text);
      Next(kMaskNormal);
      return;
    case Tok::Eq:
    case Tok::Ne:
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: {
      // Saved because the next token overwrites m_tok. The node's source is the word alone; the
      // map puts the comparison sign back in front.
      const Tok comparison = m_tok;
      Next(kMaskNormal);
      if (m_tok != Tok::Word) Fail(kErrWord);
      const uint16_t op = comparison == Tok::Eq   ? QN_EQ
                          : comparison == Tok::Ne ? QN_NE
                          : comparison == Tok::Lt ? QN_LT
                          : comparison == Tok::Le ? QN_LE
                          : comparison == Tok::Gt ? QN_GT
                                                  : QN_GE;
      WordText(text, true);
      Term(op, text);
      Next(kMaskNormal);
      return;
    }
    case Tok::Phrase:
      Phrase();
      return;
    case Tok::Not:
      Next(kMaskNormal);
      // Takes a single operand, so ^cat dog negates cat alone: cat, ^, dog, &.
      Primary();
      Push(QN_NOT, 0);
      return;
    case Tok::OpenParen:
      Next(kMaskNormal);
      AndList(Tok::CloseParen);
      // A parenthesis still open at the end of the text is accepted as closed.
      if (m_tok == Tok::CloseParen) Next(kMaskNormal);
      return;
    case Tok::Open:
      BracketScope();
      return;
    default:
      Fail(m_scope == Scope::None ? kErrOperand : kErrClose);
  }
}

// Entered with the opening mark already consumed. Emits the words joined by plain "and" nodes,
// then a proximity node that covers the whole chain.
void QueryTranslator::Phrase() {
  uint32_t nodes = 0;
  char text[kQueryTokenMax + 1];
  for (;;) {
    Next(kMaskPhrase);
    if (m_tok == Tok::Phrase) break;
    if (m_tok == Tok::End) Fail(kErrOpenPhrase);
    if (m_tok == Tok::Word) {
      WordText(text, true);
      Term(QN_TERM, text);
    } else {
      // A byte that belongs to no word becomes a placeholder node and counts as a place in the
      // phrase.
      const char one[2] = {*m_start, 0};
      Term(QN_ANY, one);
    }
    // From the second node on, each is joined to those before it: three words give a, b, &, c, &,
    // which is 2 * 3 - 1 = 5 nodes.
    if (++nodes >= 2) Push(QN_AND, 0);
  }
  if (nodes == 0) Fail(kErrWord);
  // The chain's node count is 16 bits wide; a longer chain says the most
  // it can (the engine reads only its last operands).
  const uint32_t chain = std::min<uint32_t>(2u * nodes - 1u, 0xFFFFu);
  Next(kMaskAfterPhrase);
  if (m_tok == Tok::Slash || m_tok == Tok::At) {
    const uint16_t op = m_tok == Tok::Slash ? QN_PROX_ORDERED : QN_PROX_UNORDERED;
    Next(kMaskNormal);
    // At most 9 digits, so that atol stays within a 32-bit long.
    if (m_tok != Tok::Word || TokenLength() > 9) Fail(kErrDistance);
    WordText(text, false);
    const int16_t distance = static_cast<int16_t>(std::atol(text));
    // atol gives 0 for a word that does not start with a number, which is refused here too.
    if (distance <= 0) Fail(kErrDistance);
    // The distance goes into the low 16 bits and the chain length into the high ones: "cat sat"/3
    // has a chain of 3 nodes and gives 3 + 3 * 65536 = 196611.
    Push(op, static_cast<uint32_t>(distance) | chain << 16);
    Next(kMaskNormal);
    return;
  }
  // Distance 0 marks a plain phrase; an explicit distance is at least 1, so the two cannot be
  // confused.
  Push(QN_PROX_ORDERED, chain << 16);
}

void QueryTranslator::BracketScope() {
  Next(kMaskKeyword);
  if (m_tok != Tok::Word) Fail(kErrKeyword);
  const Keyword* keyword = nullptr;
  for (const Keyword& k : kKeywords) {
    if (Abbreviates(k.word)) {
      keyword = &k;
      break;
    }
  }
  if (!keyword) Fail(kErrKeyword);
  // Lives to the end of this method, so the scope methods below may change the scope fields freely
  // and need not put them back.
  SAVE_SCOPE(saved);
  switch (keyword->kind) {
    case Keyword::Level:
      LevelScope(false);
      break;
    case Keyword::Headings:
      LevelScope(true);
      break;
    case Keyword::Field:
      FieldScope(false);
      break;
    case Keyword::Named:
      FieldScope(true);
      break;
    case Keyword::Notes:
      BuiltinScope(kMsgQueryKeyNotes, 1);
      break;
    case Keyword::Popups:
      BuiltinScope(kMsgQueryKeyPopups, 2);
      break;
    case Keyword::Group:
      GroupScope();
      break;
    case Keyword::Destination:
      ResourceScope(kMsgQueryKeyDestination, 3, kDestinationClass, kErrDestination);
      break;
    case Keyword::Bookmark:
      ResourceScope(kMsgQueryKeyBookmark, 4, kBookmarkClass, kErrBookmark);
      break;
  }
}

// [level name], [level name: query], [level name/heading, subheading...]
// with or without a query; [headings name/heading, ...] or [headings
// name, heading, ...] without one.
void QueryTranslator::LevelScope(bool headingsOnly) {
  HNDLCORPUS* connection = m_corpus->Connection();
  Next(kMaskName);
  if (m_tok != Tok::Word) Fail(kErrLevelName);
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  uint32_t id = 0;
  if (!LevelIdGet(connection, name, &id)) Fail(kErrNoLevel, name);
  Next(kMaskName);
  bool headings = false;
  // A comma directly after the level name starts headings only under the headings keyword.
  if (m_tok == Tok::Slash || (headingsOnly && m_tok == Tok::Comma)) {
    uint32_t level = id;
    char levelName[kQueryNameSize];
    CopyName(levelName, name);
    for (bool first = true;; first = false) {
      Next(kMaskName);
      if (m_tok != Tok::Word) Fail(kErrHeading);
      if (!first) {
        // The next heading belongs to the level one deeper.
        uint16_t depth = 0;
        // A depth that cannot be had is reported as a syntax error instead of leaving as an engine
        // exception.
        try {
          m_corpus->GetDepthOfLevel(level, &depth);
        } catch (const CException&) {
          Fail(kErrNoDeeper, levelName);
        }
        // The deepest level has nothing below it, so a further heading cannot be placed.
        if (depth >= m_corpus->LevelCount()) Fail(kErrNoDeeper, levelName);
        m_corpus->GetLevelIdAtDepth(static_cast<uint16_t>(depth + 1), &level);
        LevelNameGet(connection, level, levelName);
      }
      char heading[kQueryTokenMax + 1];
      WordText(heading, true);
      // Tokens read as names keep their trailing blanks, which would otherwise become part of the
      // heading searched for.
      for (size_t n = std::strlen(heading); n > 0 && ClassOf(heading[n - 1]) == kClassBlank; --n)
        heading[n - 1] = 0;
      Term(QN_HEADING, heading);
      // Term has filled in the current field; a heading carries its level instead. The new node is
      // the one at the head.
      m_head->value = level;
      CopyName(m_head->name, levelName);
      if (!first) Push(QN_AND, 0);
      Next(kMaskName);
      if (m_tok != Tok::Comma) break;
    }
    headings = true;
  }
  if (m_tok == Tok::Close) {
    // With headings their nodes are the whole result; without them the bracket stands for the
    // level itself.
    if (!headings) {
      if (id == 0) {
        char zero[kQueryNameSize];
        LevelNameGet(connection, 0, zero);
        Fail(kErrLevelZero, zero);
      }
      tagQUERYNODE* node = Push(QN_LEVEL, id);
      CopyName(node->name, name);
    }
    Next(kMaskNormal);
    return;
  }
  if (m_tok != Tok::Colon || headingsOnly) Fail(headings ? kErrAfterHeadings : kErrLevelScope);
  // Set only now, after the names and headings, so that it governs just the query inside the
  // bracket.
  m_scope = Scope::Level;
  m_inLevel = true;
  m_levelId = id;
  CopyName(m_levelName, name);
  Next(kMaskNormal);
  const int operands = AndList(Tok::Close);
  if (m_tok != Tok::Close) Fail(kErrClose);
  if (headings) {
    // Joins the chain of headings with the query that follows it, in the plain form.
    Push(QN_AND, 0);
  } else if (operands == 1) {
    // Two or more operands end in a level "and" that already names the level. A single operand,
    // such as cat or cat | dog, gets a conversion node instead.
    tagQUERYNODE* node = Push(QN_LEVEL_CONVERT, id);
    CopyName(node->name, name);
  }
  Next(kMaskNormal);
}

// [field name], [field name:], [field name: query]; the name keyword looks
// the field up among another kind.
void QueryTranslator::FieldScope(bool named) {
  HNDLCORPUS* connection = m_corpus->Connection();
  Next(kMaskName);
  if (m_tok != Tok::Word) Fail(named ? kErrName : kErrFieldName);
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  uint32_t id = 0;
  // The kind passed is 3 for the name keyword and 2 for the field keyword.
  if (!FieldIdGet(connection, name, named ? 3 : 2, &id))
    Fail(named ? kErrNoNamed : kErrNoField, name);
  if (!named) FieldInfo(connection, id);
  Next(kMaskName);
  bool query = false;
  if (m_tok == Tok::Colon) {
    Next(kMaskNormal);
    // [field name:] without a query means the same as [field name].
    query = m_tok != Tok::Close;
  } else if (m_tok != Tok::Close) {
    Fail(kErrNameEnd);
  }
  if (!query) {
    tagQUERYNODE* node = Push(QN_FIELD, id);
    CopyName(node->name, name);
    Next(kMaskNormal);
    return;
  }
  m_scope = Scope::Field;
  // From here each term of the inner query takes this field as its value. An enclosing level scope
  // stays in force, so operators keep their level form.
  m_fieldId = id;
  CopyName(m_fieldName, name);
  AndList(Tok::Close);
  if (m_tok != Tok::Close) Fail(kErrClose);
  Next(kMaskNormal);
}

// [notes], [notes:], [notes query] and the same for popups: the built-in
// fields of kinds 4 and 5, named by their keyword.
void QueryTranslator::BuiltinScope(unsigned word, int field) {
  m_fieldId = m_corpus->FieldId(field);
  CopyName(m_fieldName, GetCommonLanguageString(word));
  // The colon is optional, so this token may already be the first of the query, as in [notes cat].
  Next(kMaskBuiltinScope);
  if (m_tok == Tok::Colon) Next(kMaskNormal);
  if (m_tok == Tok::Close) {
    tagQUERYNODE* node = Push(QN_FIELD, m_fieldId);
    CopyName(node->name, m_fieldName);
    Next(kMaskNormal);
    return;
  }
  m_scope = Scope::Field;
  AndList(Tok::Close);
  if (m_tok != Tok::Close) Fail(kErrClose);
  Next(kMaskNormal);
}

// [group name] or [group name: query].
void QueryTranslator::GroupScope() {
  Next(kMaskName);
  if (m_tok != Tok::Word) Fail(kErrGroupName);
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  Next(kMaskName);
  if (m_tok != Tok::Close && m_tok != Tok::Colon) Fail(kErrNameEnd);
  const bool withQuery = m_tok == Tok::Colon;
  {
    const size_t n = std::strlen(name);
    // Copied before the push for the same reason as in Term: the node must not be left owning
    // borrowed text.
    char* copy = CopyText(name, n);
    tagQUERYNODE* node;
    try {
      node = Push(QN_GROUP, 0);
    } catch (...) {
      HpFree(copy);
      throw;
    }
    node->text = copy;
    node->textLength = static_cast<uint16_t>(n + 1);
    CopyName(node->name, name);
  }
  Next(kMaskNormal);
  if (!withQuery || m_tok == Tok::Close) {
    // In [group name:] the current token is the closing bracket and still has to be passed. In
    // [group name] the read above has already done so.
    if (withQuery) Next(kMaskNormal);
    return;
  }
  m_scope = Scope::Group;
  CopyName(m_groupName, name);
  const bool inLevel = m_inLevel;
  AndList(Tok::Close);
  if (m_tok != Tok::Close) Fail(kErrClose);
  m_inLevel = inLevel;
  // Joins the group node with the result of the inner query, in the level form if the bracket
  // stands inside a level scope.
  Operator(QN_AND, QN_LEVEL_AND);
  Next(kMaskNormal);
}

// [destination], [destination: name] and the same for bookmarks: a term of
// the built-in field of kind 6 or 7 whose text is the resource's id.
void QueryTranslator::ResourceScope(unsigned word, int field, uint16_t resourceClass,
                                    uint16_t error) {
  m_fieldId = m_corpus->FieldId(field);
  CopyName(m_fieldName, GetCommonLanguageString(word));
  Next(kMaskName);
  // The colon may be left out: [destination: x] and [destination x] read the same.
  if (m_tok == Tok::Colon) Next(kMaskName);
  if (m_tok == Tok::Close) {
    tagQUERYNODE* node = Push(QN_FIELD, m_fieldId);
    CopyName(node->name, m_fieldName);
    Next(kMaskNormal);
    return;
  }
  if (m_tok != Tok::Word) Fail(error);
  char name[kQueryTokenMax + 1];
  WordText(name, false);
  char id[16];
  std::snprintf(
      id, sizeof id, "%lu",
      static_cast<unsigned long>(ResourceIdGet(m_corpus->Connection(), name, resourceClass)));
  // The node's text is the number while its source is the name as written, because the name is
  // still the current token. The map therefore shows the name.
  Term(QN_TERM, id);
  Next(kMaskNormal);
  // A missing closing bracket is tolerated here.
  if (m_tok == Tok::Close) Next(kMaskNormal);
}

}  // namespace

// Must agree with the methods that attach heap copies: Term, ErrorNode and GroupScope. A kind left
// out would leak its text, and one added wrongly would free the query text. The range test relies
// on the order of the op values.
bool QueryNodeOwnsText(uint16_t op) {
  return op == QN_ERROR || (op >= QN_TERM && op <= QN_GE) || op == QN_GROUP || op == QN_ANY ||
         op == QN_HEADING;
}

// The result belongs to the caller, who frees it with SrvMgr_DestroyQueryStack. The translator is
// a local, so an exception frees what was built.
tagQUERYNODE* SrvMgr_CreateQueryStack(CCorpus* corpus, const char* text, ::tagCRPID* partition) {
  QueryTranslator translator(corpus, text);
  return translator.Translate(partition);
}

uint16_t SrvMgr_DestroyQueryStack(tagQUERYNODE* stack) {
  while (stack) {
    // Read before the node is freed. A null stack is accepted and does nothing.
    tagQUERYNODE* next = stack->next;
    if (QueryNodeOwnsText(stack->op)) HpFree(stack->text);
    HpFree(stack);
    stack = next;
  }
  return 0;
}

namespace {

// Appends to a bounded text.
class MapText {
 public:
  MapText() { m_text[0] = 0; }
  MapText& Add(const char* text, size_t n) {
    // The length never exceeds the size less one, so the subtraction cannot wrap; what does not
    // fit is cut.
    n = std::min(n, sizeof m_text - 1 - m_length);
    std::memcpy(m_text + m_length, text, n);
    m_length += n;
    m_text[m_length] = 0;
    return *this;
  }
  MapText& Add(const char* text) { return Add(text, std::strlen(text)); }
  const char* Text() const { return m_text; }

 private:
  char m_text[2 * kQueryNameSize + 2 * kQueryTokenMax + 8];
  size_t m_length = 0;
};

const char* ComparisonText(uint16_t op) {
  switch (op) {
    case QN_EQ:
      return "=";
    case QN_LT:
      return "<";
    case QN_LE:
      return "<=";
    case QN_NE:
      return "<>";
    case QN_GT:
      return ">";
    case QN_GE:
      return ">=";
    default:
      // Plain terms and placeholders have no sign in front of them.
      return "";
  }
}

void MapTextOf(CCorpus* corpus, const tagQUERYNODE* node, MapText& out) {
  const char* source = node->source ? node->source : "";
  // The source points into the query text and does not end at the token, so it is added by length.
  const size_t sourceLength = std::min<size_t>(node->sourceLength, kQueryTokenMax);
  char number[16];
  switch (node->op) {
    case QN_ERROR:
      out.Add(node->text ? node->text : "");
      break;
    case QN_AND:
      out.Add("&");
      break;
    case QN_OR:
      out.Add("|");
      break;
    case QN_XOR:
      out.Add("~");
      break;
    case QN_LEVEL_AND:
    case QN_LEVEL_OR:
    case QN_LEVEL_XOR:
      out.Add("[")
          .Add(node->name)
          .Add("]")
          .Add(node->op == QN_LEVEL_AND  ? "&"
               : node->op == QN_LEVEL_OR ? "|"
                                         : "~");
      break;
    case QN_NOT:
      out.Add("^");
      break;
    case QN_LEVEL_CONVERT:
    case QN_LEVEL:
    case QN_GROUP:
    case QN_FIELD:
      out.Add("[").Add(node->name).Add("]");
      break;
    case QN_PROX_UNORDERED:
      std::snprintf(number, sizeof number, "%u", node->value & 0xFFFFu);
      out.Add("@").Add(number);
      break;
    case QN_PROX_ORDERED:
      // Distance 0 is a plain phrase and shows as a quote mark; others show as / and the number,
      // without the chain length from the high bits.
      if ((node->value & 0xFFFFu) == 0) {
        out.Add("\"");
      } else {
        std::snprintf(number, sizeof number, "%u", node->value & 0xFFFFu);
        out.Add("/").Add(number);
      }
      break;
    case QN_TERM:
    case QN_ANY:
    case QN_EQ:
    case QN_LT:
    case QN_LE:
    case QN_NE:
    case QN_GT:
    case QN_GE: {
      // Terms of field 0 show bare, others with their field: <cat in a field named title gives
      // [title:<cat].
      const bool textField = node->value == corpus->FieldId(0);
      if (!textField) out.Add("[").Add(node->name).Add(":");
      out.Add(ComparisonText(node->op)).Add(source, sourceLength);
      if (!textField) out.Add("]");
      break;
    }
    case QN_HEADING:
      out.Add("[").Add(source, sourceLength).Add("]");
      break;
    default:
      break;
  }
}

}  // namespace

void SrvMgr_EnumQueryMap(CCorpus* corpus, tagQUERYNODE* stack, SRV3_QUERYMAPPROC callback,
                         intptr_t clientData) {
  if (!callback) return;
  for (const tagQUERYNODE* node = stack; node; node = node->next) {
    const uint16_t op = node->op;
    // The number of results the node takes from those before it. Proximity counts as 1, since the
    // "and" nodes have already joined its words. The ranges rely on neighbouring op values.
    const uint32_t arity =
        (op >= QN_AND && op <= QN_XOR) || (op >= QN_LEVEL_AND && op <= QN_LEVEL_XOR) ? 2
        : op == QN_NOT || op == QN_LEVEL_CONVERT || op == QN_PROX_UNORDERED || op == QN_PROX_ORDERED
            ? 1
            : 0;
    // 0 is an error, 1 an operand and 2 an operator.
    const uint16_t kind = op == QN_ERROR ? 0 : arity ? 2 : 1;
    MapText text;
    MapTextOf(corpus, node, text);
    // The text lives for this turn of the loop only, so a callback that wants to keep it must copy
    // it. A result of 0 ends the enumeration.
    if (callback(clientData, kind, arity, text.Text(), node->count) == 0) return;
  }
}

// Writes the term so that the tokenizer reads it back as one word. Force adds the quotes even
// where no byte needs them.
void QuoteQueryTerm(const char* term, char* out, size_t size, bool force) {
  const size_t n = std::strlen(term);
  // A quote is special only as the first byte of a token, so one further inside does not by itself
  // call for quoting.
  bool quote = force || term[0] == '\'';
  for (size_t i = 0; i < n && !quote; ++i) {
    // Both masks together, cut to the class bits, give 0x05FF: every class of punctuation and
    // blanks except @, so a b is quoted and a@b is not.
    quote = (ClassOf(term[i]) & (kMaskQuoteName | kMaskQuoteText) & 0x0FFF) != 0;
  }
  if (!quote) {
    if (n + 1 > size) CException::Throw(1, false, kPlaceQueryQuote, kMsgOutOfMemory);
    std::memcpy(out, term, n + 1);
    return;
  }
  size_t k = 0;
  auto put = [&](char c) {
    // Keeps one byte free for the terminating zero; a term that does not fit throws rather than
    // being cut.
    if (k + 1 >= size) CException::Throw(1, false, kPlaceQueryQuote, kMsgOutOfMemory);
    out[k++] = c;
  };
  put('\'');
  for (size_t i = 0; i < n; ++i) {
    // Doubled as WordText expects: it's becomes 'it''s'.
    if (term[i] == '\'') put('\'');
    put(term[i]);
  }
  put('\'');
  out[k] = 0;
}

}  // namespace v3
