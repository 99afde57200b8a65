// The stored-query translator: one scanner for the three jobs, a recursive
// descent parser that writes the server's syntax, the stored form's encoder
// and decoder, and the four passes that rewrite older query text.
#include "frtocrp/querytrans.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crprecords.h"
#include "fltapi/toolsession.h"

namespace flt {
namespace {

// ---- Tokens ------------------------------------------------------------------

enum Token : uint16_t {
  // The numbers matter in two places: values 0 to 33 index the table in InternalKeyword, and
  // EncodeQuery writes a keyword's value as the byte behind kStoredKeyword. Renumbering one
  // changes both the translation and the meaning of queries already stored.
  kTokWindowProx = 0,
  kTokOrderedProx = 1,
  kTokRecordProx = 2,
  kTokAnd = 3,
  kTokXor = 4,
  kTokOr = 5,
  kTokNot = 6,
  kTokLess = 7,
  kTokLessEqual = 8,
  kTokGreater = 9,
  kTokGreaterEqual = 10,
  kTokField = 11,
  kTokHighlighter = 12,
  kTokNote = 13,
  kTokPopup = 14,
  kTokGroup = 15,
  kTokLevel = 16,
  kTokContents = 17,
  kTokPartition = 18,
  kTokLiteral = 19,
  kTokStem = 20,
  kTokThesaurus = 21,
  kTokRank = 22,
  kTokDomain = 23,
  kTokSum = 24,
  kTokWeight = 25,
  kTokServer = 26,
  kTokHeadings = 27,
  kTokTocNode = 28,
  kTokParents = 29,
  kTokAddParents = 30,
  kTokChildren = 31,
  kTokLevelProx = 32,
  kTokTocHeadings = 33,
  kTokNone = 34,
  kTokWord = 35,
  kTokOpenParen = 36,
  kTokCloseParen = 37,
  kTokOpenBracket = 38,
  kTokCloseBracket = 39,
  kTokQuote = 40,
  kTokSlash = 41,
  kTokAt = 42,
  kTokHash = 43,
  kTokColon = 44,
  kTokComma = 45,
  kTokEqual = 48,
  kTokNotEqual = 49,
  kTokEnd = 50,
};

// The server's keyword for each token code that has one.
const char* InternalKeyword(uint16_t code) {
  // Indexed by token code, so the order must follow enum Token entry by entry. Several codes share
  // a word: kTokLevel (16) and kTokLevelProx (32) both give "levelprox", and kTokWeight (25) gives
  // "scalar".
  static const char* const kWords[] = {
      "windowprox",  "orderedprox", "recordprox", "and",         "xor",       "or",
      "not",         "<",           "<=",         ">",           ">=",        "field",
      "highlighter", "note",        "popup",      "group",       "levelprox", "tocnode",
      "partition",   "headings",    "stem",       "thesaurus",   "rank",      "domain",
      "sum",         "scalar",      "server",     "tocheadings", "tocnode",   "parents",
      "addparents",  "children",    "levelprox",  "tocheadings"};
  // Codes from kTokNone (34) on have no entry and yield an empty string instead of a read past the
  // table.
  return code < sizeof kWords / sizeof kWords[0] ? kWords[code] : "";
}

// The user-language keyword of a token code, or -1.
int KeywordOf(uint16_t code) {
  // The results are indexes for GetKeyword, in the order of kEnglishKeywords, which is not the
  // order of the tokens: kTokXor (4) gives 2 and kTokOr (5) gives 1. DecodeQuery relies on -1 for
  // a code byte it does not know.
  switch (code) {
    case kTokAnd:
      return 0;
    case kTokXor:
      return 2;
    case kTokOr:
      return 1;
    case kTokNot:
      return 3;
    case kTokField:
      return 7;
    case kTokHighlighter:
      return 8;
    case kTokNote:
      return 9;
    case kTokPopup:
      return 10;
    case kTokGroup:
      return 11;
    case kTokLevel:
      return 4;
    case kTokContents:
      return 5;
    case kTokPartition:
      return 6;
    case kTokRank:
      return 12;
    case kTokDomain:
      return 13;
    case kTokWeight:
      return 14;
    case kTokServer:
      return 16;
    case kTokHeadings:
      return 15;
    default:
      return -1;
  }
}

// ---- Character classes -------------------------------------------------------

enum : uint16_t {
  // Each class is one bit, so a set of delimiters is an OR of classes and a test is one AND. The
  // two kMask bits share the word with the classes but are flags of the scanner's mask; CharClass
  // does not return them.
  kClsBlank = 0x0001,
  kClsBracket = 0x0002,
  kClsParen = 0x0004,
  kClsCompare = 0x0008,
  kClsOperator = 0x0010,
  kClsQuote = 0x0020,
  kClsSlash = 0x0040,
  kClsAt = 0x0080,
  kClsHash = 0x0100,
  kClsComma = 0x0200,
  kClsColon = 0x0400,
  kClsWild = 0x0800,
  kClsSuffix = 0x1000,
  kClsEnd = 0x2000,
  kMaskOperators = 0x4000,  // operator words are recognised
  kMaskLiteral = 0x8000,    // the next token is read as a literal
};

// Delimiter masks of the scanner's contexts.
enum : uint16_t {
  // The sums of class bits decide where a word ends. kMaskNormal holds blanks, brackets,
  // parentheses, comparison and operator signs, quotes, the end and operator words. kMaskName
  // holds just brackets, comma, colon and the end, so a name may contain blanks; kMaskLevelName
  // adds "/". kMaskLiteralMode has the same three signs plus the literal flag.
  kMaskNormal = 0x603F,
  kMaskAfterBracket = 0x263F,
  kMaskName = 0x2602,
  kMaskLevelName = 0x2642,
  kMaskClause = 0x643F,
  kMaskLiteralMode = 0x8602,
};

// Scanner modes.
enum : uint16_t {
  // These are bits, combined by each job: TranslateQuery scans with rank and current rules,
  // EncodeQuery with all but the server bit, Translate31To40 with trim and current rules. The
  // scanner itself clears kModeV40 at a rank keyword and flips kModeServer at a server keyword.
  kModeTrim = 1,    // literals trimmed, "/" after a level name, no "#" suffix
  kModeRank = 2,    // rank, domain and weight keywords
  kModeV40 = 4,     // the current rules
  kModeServer = 8,  // inside a server section
};

// Takes an unsigned char so that bytes above 127 fall to class 0, an ordinary word character, and
// do not compare as negative blanks. "$" and "%" have a class that is in none of the scanner's
// masks; they stay in the word, and ScanWord looks at its last character.
uint16_t CharClass(unsigned char c) {
  if (c == 0) return kClsEnd;
  if (c <= 32) return kClsBlank;
  switch (c) {
    case '[':
    case ']':
      return kClsBracket;
    case '(':
    case ')':
      return kClsParen;
    case '<':
    case '=':
    case '>':
      return kClsCompare;
    case '&':
    case '^':
    case '|':
    case '~':
      return kClsOperator;
    case '"':
      return kClsQuote;
    case '/':
      return kClsSlash;
    case '@':
      return kClsAt;
    case '#':
      return kClsHash;
    case ',':
      return kClsComma;
    case ':':
      return kClsColon;
    case '*':
    case '?':
      return kClsWild;
    case '$':
    case '%':
      return kClsSuffix;
    default:
      return 0;
  }
}

// Zero is excluded, so loops that skip blanks stop at the terminator.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool HasWildcard(const char* p, size_t n) {
  return memchr(p, '*', n) != nullptr || memchr(p, '?', n) != nullptr;
}

// ---- Keywords ----------------------------------------------------------------

const char* const kEnglishKeywords[kQueryKeywordCount] = {
    "and",  "or",    "xor",   "not",  "level",  "contents", "partition", "field", "highlighter",
    "note", "popup", "group", "rank", "domain", "weight",   "headings",  "server"};

char g_keywords[kQueryKeywordCount][128];
// Set once every keyword has been loaded with some text; until then GetKeyword answers from the
// English table.
bool g_keywordsLoaded = false;

// True when word (n characters) is keyword k or its beginning.
bool MatchesKeyword(const char* word, size_t n, unsigned k) {
  // Abbreviations count, so the order of the tests in BracketKeyword settles what several keywords
  // share. With the English words, "p" is partition because 6 is tested before popup's 10, and "h"
  // is highlighter while "he" can only be headings.
  const char* kw = GetKeyword(k);
  return n > 0 && n <= strlen(kw) && strncasecmp(word, kw, n) == 0;
}

// Operator words need the whole word, unlike clause keywords: "an" is a search word, not a short
// AND.
bool EqualsNoCase(const char* word, size_t n, const char* kw) {
  return n == strlen(kw) && strncasecmp(word, kw, n) == 0;
}

// ---- Scanner -----------------------------------------------------------------

struct Scanner {
  // The state is a few pointers into the text and some flags, so copying a Scanner sets a
  // bookmark: Translator saves one, scans ahead and assigns it back. The text must be
  // zero-terminated and must outlive every copy.
  Scanner(const char* text, uint16_t mask, uint16_t mode)
      : pos(text), start(text), end(text), prevEnd(text), mask(mask), mode(mode) {}

  const char* pos;      // where the next token is looked for
  const char* start;    // of the current token
  const char* end;      // of the current token
  const char* prevEnd;  // of the previous token
  // The delimiters for the next token, set by the token before it. A caller that knows better may
  // overwrite it between two scans, as Build does for heading literals.
  uint16_t mask;
  uint16_t mode;
  uint16_t token = kTokNone;
  uint16_t prev = kTokNone;
  // Flipped at each double quote the scanner takes as a sign; EncodeQuery reads it to leave
  // operator words in phrases alone.
  bool phrase = false;  // inside double quotes
  // Set and cleared by the callers; Punctuation reads it at a comma, where it makes the next item
  // a literal.
  bool list = false;    // inside a contents or headings list

  size_t Length() const { return static_cast<size_t>(end - start); }
  bool Quoted() const { return Length() > 0 && *start == '\''; }
  // A token made of a word (an operator word rather than its sign).
  bool IsWordToken() const {
    // "and" begins with a class 0 character and "&" with an operator sign, though both give
    // kTokAnd. Phrase and EncodeQuery need the difference.
    return Length() > 0 && CharClass(static_cast<unsigned char>(*start)) == 0;
  }

  // Steps to the next token and returns its code, which also stays in token. The order of the
  // tests is a priority: end, single quote, literal, double quote, sign, word. At the end pos does
  // not move, so further calls return kTokEnd again.
  uint16_t Scan() {
    // Kept before anything is overwritten: ScanWord needs the previous code to see a word behind
    // "[", and Translator31 uses prevEnd to copy the blanks between tokens.
    prev = token;
    prevEnd = end;
    while (IsBlank(static_cast<unsigned char>(*pos))) ++pos;
    start = end = pos;
    const unsigned char c = static_cast<unsigned char>(*pos);
    if (c == 0) return token = kTokEnd;
    // A single quote goes before every mask, so a quoted text is one token in each context, even
    // with brackets or commas inside.
    if (c == '\'') return ScanQuoted();
    const uint16_t cls = CharClass(c);
    // In literal mode everything but comma, colon and brackets starts a literal; those signs fall
    // through to Punctuation.
    if ((mask & kMaskLiteral) && !(cls & mask)) return ScanLiteral();
    if (c == '"' && (mask & kClsQuote)) {
      // The suffix signs join the mask at the opening quote and stay there past the closing one,
      // until a sign sets a new mask. So "/" is a sign of its own in "red car"/5, and within the
      // phrase too. With kModeTrim "#" is left out.
      end = ++pos;
      phrase = !phrase;
      // A proximity suffix may follow the phrase.
      if (phrase) mask |= kClsSlash | kClsAt | ((mode & kModeTrim) ? 0 : kClsHash);
      return token = kTokQuote;
    }
    // Punctuation leaves pos alone when it returns kTokNone, so ScanWord can start from the same
    // character.
    if (cls & mask) {
      const uint16_t punct = Punctuation(c);
      if (punct != kTokNone) return punct;
    }
    return ScanWord();
  }

 private:
  // The token keeps its quotes, start on the first and end behind the last; Translated and
  // RemoveQueryLiterals take them off. 'it''s' is one token of seven characters. Quoted text is
  // not compared with keywords or operators, so 'and' is a plain word.
  uint16_t ScanQuoted() {
    const char* p = pos + 1;
    // A lone quote or an empty pair at the very end counts as the end.
    if (*p == 0 || (*p == '\'' && p[1] == 0)) {
      // Moves onto the terminator in both cases: one step past the quote when it stands alone, two
      // for the empty pair.
      pos = start = end = p + (*p ? 1 : 0);
      return token = kTokEnd;
    }
    // Two quotes in a row stand for one and do not close. Without a closing quote the token runs
    // to the end of the text.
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
    pos = end = p;
    if (mask & kMaskLiteral) {
      mask = kMaskLiteralMode;
      return token = kTokLiteral;
    }
    return token = kTokWord;
  }

  // A literal runs over blanks, parentheses and operator signs to the next comma, colon or
  // bracket. "Chapter 1 ," gives ten characters with the blank at its end, or nine with kModeTrim.
  uint16_t ScanLiteral() {
    const char* p = pos;
    while (*p && !strchr(",:[]", *p)) ++p;
    // Set before the trimming, so the next scan goes on at the delimiter while end leaves out the
    // trailing blanks.
    pos = p;
    if (mode & kModeTrim)
      while (p > start && IsBlank(static_cast<unsigned char>(p[-1]))) --p;
    end = p;
    mask = kMaskLiteralMode;
    return token = kTokLiteral;
  }

  // Reads one sign or a pair, moves pos behind it and chooses the mask for what follows. Looking
  // at pos[1] needs no bounds check: pos[0] is not the terminator, so pos[1] is at worst the
  // terminator.
  uint16_t Punctuation(unsigned char c) {
    uint16_t t = kTokNone;
    const char next = pos[1];
    size_t n = 1;
    switch (c) {
      case '[':
        t = kTokOpenBracket;
        break;
      case ']':
        t = kTokCloseBracket;
        break;
      case '(':
        t = kTokOpenParen;
        break;
      case ')':
        t = kTokCloseParen;
        break;
      case '<':
        // The longer sign wins: "<=" and "<>" are tried before "<". TranslateQuery has no use for
        // "<>" and ends in an error there, while Build reads it as NOT.
        t = next == '=' ? kTokLessEqual : next == '>' ? kTokNotEqual : kTokLess;
        n = t == kTokLess ? 1 : 2;
        break;
      case '>':
        t = next == '=' ? kTokGreaterEqual : kTokGreater;
        n = t == kTokGreater ? 1 : 2;
        break;
      case '=':
        t = kTokEqual;
        break;
      case '&':
        t = kTokAnd;
        break;
      case '~':
        t = kTokXor;
        break;
      case '|':
        t = kTokOr;
        break;
      case '^':
        t = kTokNot;
        break;
      case '/':
        t = kTokSlash;
        break;
      case '@':
        t = kTokAt;
        break;
      case '#':
        t = kTokHash;
        break;
      case ':':
        t = kTokColon;
        break;
      case ',':
        t = kTokComma;
        break;
      default:
        return kTokNone;
    }
    pos += n;
    end = pos;
    // Behind "[" a colon or comma also ends the word and operator words are not looked for, since
    // a keyword is expected. A comma within a list leads to a literal. After any other sign the
    // normal rules return, which also drops the suffix signs added for a phrase.
    if (t == kTokOpenBracket)
      mask = kMaskAfterBracket;
    else if (list && t == kTokComma)
      mask = kMaskLiteralMode;
    else
      mask = kMaskNormal;
    return token = t;
  }

  // Reads up to the next delimiter of the current mask and then classifies the word: clause
  // keyword behind "[", operator word, word with a suffix, plain word.
  uint16_t ScanWord() {
    const char* p = pos;
    while (*p && !(CharClass(static_cast<unsigned char>(*p)) & mask)) ++p;
    // Keeps the scanner moving: Scan has ruled out the terminator, so one character can be taken
    // even if it is a delimiter.
    if (p == pos) ++p;  // a character no rule takes stands alone
    pos = p;
    // Names run across blanks; the blanks they end with are not theirs.
    if (!(mask & kClsBlank))
      while (p > start && IsBlank(static_cast<unsigned char>(p[-1]))) --p;
    end = p;
    const size_t n = Length();
    // Comes before the operator test, so "[and" is an unknown clause keyword and not an operator.
    if (prev == kTokOpenBracket) return token = BracketKeyword(n);
    // Once a rank keyword has cleared kModeV40, "and" is a plain word while "&" still gives
    // kTokAnd. In a server section the words are left alone as well.
    if ((mask & kMaskOperators) && (mode & kModeV40) && !(mode & kModeServer)) {
      static const uint16_t kOperators[] = {kTokAnd, kTokOr, kTokXor, kTokNot};
      for (unsigned k = 0; k < 4; ++k)
        if (EqualsNoCase(start, n, GetKeyword(k))) return token = kOperators[k];
    }
    // The suffix stays part of the token; Set cuts it off. The length test leaves a lone "%" or
    // "$" as a word. A quoted text does not come here, so 'run%' is no stem.
    if (n > 1 && start[n - 1] == '%') return token = kTokStem;
    if (n > 1 && start[n - 1] == '$') return token = kTokThesaurus;
    return token = kTokWord;
  }

  // A word right after "[": the clause's keyword. The name or number behind
  // it runs to the next ",", ":", "[" or "]".
  uint16_t BracketKeyword(size_t n) {
    // Names may hold blanks, so this is the default; the keywords that take no name or a list set
    // another mask below.
    mask = kMaskName;
    const bool server = mode & kModeServer;
    if (MatchesKeyword(start, n, 6)) return kTokPartition;
    if (MatchesKeyword(start, n, 7)) return kTokField;
    if (MatchesKeyword(start, n, 8)) return kTokHighlighter;
    // Note and popup have no name: a colon or the closing bracket follows, and operator words
    // count again.
    if (!server && MatchesKeyword(start, n, 9)) {
      mask = kMaskClause;
      return kTokNote;
    }
    if (!server && MatchesKeyword(start, n, 10)) {
      mask = kMaskClause;
      return kTokPopup;
    }
    if (mode & kModeV40) {
      if (MatchesKeyword(start, n, 4)) {
        // With kModeTrim a "/" ends the level's name, which is how Build notices the headings that
        // follow it.
        if (mode & kModeTrim) mask = kMaskLevelName;
        return kTokLevel;
      }
      if (MatchesKeyword(start, n, 11)) return kTokGroup;
      if (MatchesKeyword(start, n, 15)) return kTokHeadings;
      if (mode & kModeRank) {
        if (MatchesKeyword(start, n, 12)) {
          // Clearing the current rules here affects all later scanning and parsing: Translator
          // reads sets side by side without an AND node, and domain and weight become keywords.
          // Translator::Rank switches the rules back on for the domain clause alone.
          mode &= ~kModeV40;
          return kTokRank;
        }
        if (MatchesKeyword(start, n, 5)) {
          mask = kMaskLiteralMode;
          return kTokContents;
        }
        if (MatchesKeyword(start, n, 16)) {
          mask = kMaskNormal;
          // Flips the bit: the first "[server" enters the section and the next one leaves it. A
          // look-ahead must therefore restore the saved scanner, or the section would count as
          // entered.
          mode ^= kModeServer;
          return kTokServer;
        }
      }
      if (server) {
        // Words of the server's own syntax, accepted in full length and only inside a server
        // section. Those that are also user keywords, such as partition, have usually been matched
        // by the tests above.
        static const struct {
          const char* word;
          uint16_t code;
        } kInternal[] = {{"tocnode", kTokTocNode},     {"tocheadings", kTokTocHeadings},
                         {"parents", kTokParents},     {"addparents", kTokAddParents},
                         {"levelprox", kTokLevelProx}, {"children", kTokChildren},
                         {"field", kTokField},         {"highlighter", kTokHighlighter},
                         {"group", kTokGroup},         {"partition", kTokPartition}};
        for (const auto& w : kInternal) {
          if (EqualsNoCase(start, n, w.word)) {
            if (w.code == kTokTocNode) mask = kMaskLiteralMode;
            return w.code;
          }
        }
      }
    } else if (mode & kModeRank) {
      // Reached when a rank keyword has cleared the current rules, so "[domain" or "[weight"
      // without a rank clause before it is an unknown word.
      if (MatchesKeyword(start, n, 13)) {
        mask = kMaskClause;
        return kTokDomain;
      }
      if (MatchesKeyword(start, n, 14)) return kTokWeight;
    }
    // An unknown word is no error for the scanner. Translator::Clause turns it into an error
    // number, EncodeQuery copies it and Build keeps it as text.
    return kTokWord;
  }
};

// ---- Output ------------------------------------------------------------------

// A bounded, zero-terminated output.
struct Output {
  // With size 0 nothing is written, not even the terminator.
  Output(char* out, uint32_t size) : out(out), size(size) {
    if (size) out[0] = '\0';
  }
  char* out;
  uint32_t size;
  uint32_t length = 0;
  // Stays set after the first piece that did not fit, so a later, shorter piece cannot land behind
  // a gap. Callers may thus make many Put calls and test full once.
  bool full = false;

  bool Put(const void* data, size_t n) {
    // Counts the terminator: a buffer of 4 takes 3 characters. The sum is made in 64 bits so that
    // it cannot wrap for a large n.
    if (full || static_cast<uint64_t>(length) + n + 1 > size) {
      full = true;
      return false;
    }
    memcpy(out + length, data, n);
    length += static_cast<uint32_t>(n);
    out[length] = '\0';
    return true;
  }
  bool Put(const std::string& s) { return Put(s.data(), s.size()); }
  bool Put(const char* s) { return Put(s, strlen(s)); }
  bool Put(char c) { return Put(&c, 1); }
};

// Takes off the user's quotes and puts the server's backslashes in. With the text escapes,
// unquoted a*.b becomes a*\.b and keeps its wildcard, while 'a*.b' becomes a\*\.b. Text without a
// closing quote is used up to its end.
std::string Translated(const char* text, size_t n, const char* special, const char* quotedSpecial) {
  std::string out;
  const bool quoted = n > 0 && text[0] == '\'';
  size_t i = 0;
  size_t stop = n;
  if (quoted) {
    i = 1;
  }
  for (; i < stop; ++i) {
    char c = text[i];
    if (quoted && c == '\'') {
      if (i + 1 < stop && text[i + 1] == '\'') {
        ++i;
      } else {
        break;  // the closing quote
      }
    }
    if (strchr(special, c) || (quoted && strchr(quotedSpecial, c))) out += '\\';
    out += c;
  }
  return out;
}

// Escapes of the server's syntax: in every text, in names and parameters,
// and what quoting makes literal.
const char kEscapeText[] = "\\].";
// Names also need "," and ":" escaped, because these end a name in clauses such as
// [field,name:...].
const char kEscapeName[] = "\\].,:";
const char kEscapeQuoted[] = "*?";

// ---- TranslateQuery ----------------------------------------------------------

struct QueryError {
  uint16_t number;
};

// Leaves the whole recursive descent at once; TranslateQuery catches the exception and returns the
// number. Translator must not run outside such a handler.
[[noreturn]] void Fail(uint16_t number) { throw QueryError{number}; }

// Drops the blank that ends a node's output, for a closing bracket.
std::string Closed(std::string s) {
  // Each node ends in one blank that parts it from the next. The operands "a " and "b " join to "a
  // b ", which closes as "a b]".
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s + "]";
}

// A recursive descent parser with one token of look-ahead. Each parsing method starts with the
// scanner on its first token and leaves it on the first token behind its part, returning text that
// ends in a blank. OR binds tightest, then XOR, then AND: "a and b or c" becomes "[and:a [or:b c]]
// ".
class Translator {
 public:
  explicit Translator(const char* text) : m_s(text, kMaskNormal, kModeRank | kModeV40) {}

  // The translation, each top-level node followed by one blank; kQueryEmpty
  // for blank text.
  std::string Translate() {
    Next();
    if (Tok() == kTokEnd) Fail(kQueryEmpty);
    std::string out;
    bool prefix = false;
    if (Tok() == kTokOpenBracket) {
      m_firstBracket = m_s.start;
      // The keyword behind the bracket must be seen to tell a prefix from an ordinary clause;
      // anything but partition or rank goes back to this copy and is parsed by Body.
      Scanner save = m_s;
      Next();
      if (Tok() == kTokPartition) {
        // A partition clause in front is written on its own before the query, not joined to it by
        // an AND.
        out += NamedClause("partition", 3);
        prefix = true;
        if (Tok() == kTokOpenBracket) {
          m_prefixBracket = m_s.start;
          Scanner again = m_s;
          Next();
          // The rank clause wraps all that follows, so Rank parses to the end and there is no Body
          // to call.
          if (Tok() == kTokRank) return out + Rank();
          m_s = again;
        }
      } else if (Tok() == kTokRank) {
        return out + Rank();
      } else {
        m_s = save;
      }
    }
    if (prefix) {
      // A partition alone is no query.
      if (Tok() == kTokEnd) Fail(1);
      if (!m_prefixBracket && Tok() == kTokOpenBracket) m_prefixBracket = m_s.start;
    }
    return out + Body();
  }

 private:
  uint16_t Tok() const { return m_s.token; }
  void Next() { m_s.Scan(); }
  bool V40() const { return m_s.mode & kModeV40; }
  std::string TokenText(const char* escape) const {
    return Translated(m_s.start, m_s.Length(), escape, kEscapeQuoted);
  }

  // Bounds how deeply sets nest; every recursion passes through Set.
  struct Depth {
    // The count covers parentheses, NOT and clauses alike, as all of them come back through Set.
    // When the limit is passed, the constructor throws and the count is not taken back, which does
    // not matter because Fail ends the translation.
    explicit Depth(unsigned& d) : d(d) {
      if (++d > kMaxQueryNesting) Fail(kQueryTooDeep);
    }
    ~Depth() { --d; }
    unsigned& d;
  };

  // Booleans with server sections between them, up to the end.
  std::string Body() {
    // Each round begins with a boolean, so a server section needs one before it. What stops
    // Boolean must be the end or a server section; a stray ")" or "]" is an error.
    std::string out;
    for (;;) {
      out += Boolean();
      if (Tok() == kTokEnd) return out;
      if (Tok() == kTokOpenBracket && AtServerSection()) {
        out += ServerSection();
        if (Tok() == kTokEnd) return out;
        continue;
      }
      Fail(m_fieldScope ? 31 : 30);
    }
  }

  bool AtServerSection() {
    if (Tok() != kTokOpenBracket) return false;
    // Looks one token ahead and goes back. The restore also undoes the flip of kModeServer, so
    // ServerSection can scan the keyword again and enter the section itself.
    Scanner save = m_s;
    Next();
    const bool server = Tok() == kTokServer;
    m_s = save;
    return server;
  }

  // Copies the text between "[server]" and the next "[server]" unchanged, without escapes. Tokens
  // are scanned only to find the closing mark, so one inside quotes does not end the section.
  // Without a closing mark the section runs to the end of the query.
  std::string ServerSection() {
    Next();  // the keyword
    Next();
    if (Tok() != kTokCloseBracket) Fail(22);
    const char* raw = m_s.end;
    const char* rawEnd = nullptr;
    for (;;) {
      Next();
      if (Tok() == kTokEnd) {
        rawEnd = m_s.start;
        break;
      }
      if (Tok() == kTokOpenBracket) {
        // The raw text stops before this bracket if it proves to open the closing mark.
        const char* bracket = m_s.start;
        Scanner save = m_s;
        Next();
        if (Tok() == kTokServer) {
          rawEnd = bracket;
          Next();
          if (Tok() != kTokCloseBracket) Fail(22);
          Next();
          break;
        }
        // Goes back to just behind the "[", so that with "[[server]" the second bracket is looked
        // at as an opening one too.
        m_s = save;
      }
    }
    return std::string(raw, rawEnd) + " ";
  }

  // Tells And and Sequence whether another operand follows without an operator. NOT counts under
  // the current rules only. The "[" of a server section does not count, so the list of operands
  // ends there and Body takes over.
  bool StartsSet() {
    switch (Tok()) {
      case kTokWord:
      case kTokStem:
      case kTokThesaurus:
      case kTokOpenParen:
      case kTokQuote:
      case kTokLess:
      case kTokLessEqual:
      case kTokGreater:
      case kTokGreaterEqual:
        return true;
      case kTokNot:
        return V40();
      case kTokOpenBracket:
        return !AtServerSection();
      default:
        return false;
    }
  }

  // Operands come with their trailing blank, so joining needs no separator. After a rank clause an
  // OR is written as "merge": "a | b" gives "[merge:a b] " there instead of "[or:a b] ".
  std::string Operator(uint16_t code, const std::vector<std::string>& operands) {
    std::string inner;
    for (const std::string& o : operands) inner += o;
    const char* keyword = code == kTokOr && m_ranked ? "merge" : InternalKeyword(code);
    return "[" + std::string(keyword) + ":" + Closed(inner) + " ";
  }

  std::string Boolean() { return V40() ? And() : Sequence(); }

  // Sets side by side are joined by an implied AND, so "a b" and "a & b" both give "[and:a b] ". A
  // single term is passed on without a node.
  std::string And() {
    std::vector<std::string> terms{Xor()};
    for (;;) {
      if (Tok() == kTokAnd) {
        Next();
      } else if (!StartsSet()) {
        break;
      }
      terms.push_back(Xor());
    }
    return terms.size() == 1 ? terms[0] : Operator(kTokAnd, terms);
  }

  // Equal operators in a row make one node: "a ~ b ~ c" has three operands, not a nested pair.
  std::string Xor() {
    std::vector<std::string> terms{Or()};
    while (Tok() == kTokXor) {
      Next();
      terms.push_back(Or());
    }
    return terms.size() == 1 ? terms[0] : Operator(kTokXor, terms);
  }

  std::string Or() {
    std::vector<std::string> terms{Set()};
    while (Tok() == kTokOr) {
      Next();
      terms.push_back(Set());
    }
    return terms.size() == 1 ? terms[0] : Operator(kTokOr, terms);
  }

  // Without the current rules: sets side by side ("&" passed over), each
  // possibly a chain of ORs, and no AND node.
  std::string Sequence() {
    // "a b" stays "a b " here; Rank puts the result into its sum clause.
    std::string out = Or();
    for (;;) {
      if (Tok() == kTokAnd) {
        Next();
      } else if (!StartsSet()) {
        return out;
      }
      out += Or();
    }
  }

  std::string Set() {
    // Held until Set returns, so nested calls count and sets side by side do not.
    Depth depth(m_depth);
    switch (Tok()) {
      case kTokWord: {
        std::string out = TokenText(kEscapeText) + " ";
        Next();
        return out;
      }
      case kTokStem:
      case kTokThesaurus: {
        const char* keyword = InternalKeyword(Tok());
        // Leaves out the "%" or "$" at the end: "run%" becomes "[stem:run] ".
        std::string text = Translated(m_s.start, m_s.Length() - 1, kEscapeText, kEscapeQuoted);
        Next();
        return "[" + std::string(keyword) + ":" + text + "] ";
      }
      case kTokOpenParen: {
        // The parentheses themselves are not written, since the bracketed nodes of the output
        // already show the nesting.
        Next();
        std::string out = Boolean();
        if (Tok() != kTokCloseParen) Fail(35);
        Next();
        return out;
      }
      case kTokQuote:
        return Phrase();
      case kTokOpenBracket:
        return Clause();
      case kTokNot:
        if (V40()) {
          Next();
          // NOT takes the one set behind it: "^a b" is an AND of "[not:a]" and "b".
          return "[not:" + Closed(Set()) + " ";
        }
        break;
      case kTokLess:
      case kTokLessEqual:
      case kTokGreater:
      case kTokGreaterEqual: {
        // Comparisons make sense only against a field-like clause: [field x:>5] becomes
        // "[field,x:[>:5]] ".
        if (!m_fieldScope) Fail(32);
        const char* keyword = InternalKeyword(Tok());
        Next();
        if (Tok() != kTokWord) Fail(23);
        std::string out = "[" + std::string(keyword) + ":" + TokenText(kEscapeText) + "] ";
        Next();
        return out;
      }
      default:
        break;
    }
    Fail(m_fieldScope ? 31 : 30);
  }

  // Parses from the opening quote through an optional proximity suffix. "red car" gives
  // "[orderedprox,0:red car] "; with "@5" behind it "[windowprox,5:red car] ", with "/5"
  // orderedprox and with "#5" recordprox. Unlike in Set, a word's "%" or "$" is kept in the text.
  std::string Phrase() {
    Next();
    std::string words;
    // Operator words inside quotes are words of the phrase.
    while (Tok() == kTokWord || Tok() == kTokStem || Tok() == kTokThesaurus ||
           (Tok() >= kTokAnd && Tok() <= kTokNot && m_s.IsWordToken())) {
      words += TokenText(kEscapeText) + " ";
      Next();
    }
    // Any token that is not a word ends the loop, so a sign inside the phrase and a missing
    // closing quote give the same error.
    if (Tok() != kTokQuote) Fail(24);
    if (words.empty()) Fail(23);
    Next();
    uint16_t kind = kTokOrderedProx;
    std::string distance = "0";
    if (Tok() == kTokSlash || Tok() == kTokAt || Tok() == kTokHash) {
      kind = Tok() == kTokAt      ? kTokWindowProx
             : Tok() == kTokSlash ? kTokOrderedProx
                                  : kTokRecordProx;
      Next();
      distance = Number(4, 25);
    }
    return "[" + std::string(InternalKeyword(kind)) + "," + distance + ":" + Closed(words) + " ";
  }

  // A positive number of at most digits digits; error otherwise.
  std::string Number(size_t digits, uint16_t error) {
    // The number is passed on as written, so "007" stays "007" while "0" and "000" fail. Limiting
    // the digits bounds the value without a conversion, and a quoted number fails at its quote.
    const size_t n = m_s.Length();
    if (Tok() != kTokWord || n == 0 || n > digits) Fail(error);
    bool positive = false;
    for (size_t i = 0; i < n; ++i) {
      if (m_s.start[i] < '0' || m_s.start[i] > '9') Fail(error);
      if (m_s.start[i] != '0') positive = true;
    }
    if (!positive) Fail(error);
    std::string out(m_s.start, n);
    Next();
    return out;
  }

  // The name behind a keyword; the scanner stands on it.
  std::string Name(uint16_t error) {
    // A name that ends in "%" or "$" is scanned as a stem or thesaurus token and fails here unless
    // it is quoted.
    if (Tok() != kTokWord || m_s.Length() == 0) Fail(error);
    std::string out = TokenText(kEscapeName);
    Next();
    return out;
  }

  // partition or group: keyword name "]".
  std::string NamedClause(const char* keyword, uint16_t error) {
    // Starts on the keyword; error is the number for a missing name, which differs between the
    // callers.
    Next();
    std::string name = Name(error);
    if (Tok() != kTokCloseBracket) Fail(22);
    Next();
    return "[" + std::string(keyword) + "," + name + "] ";
  }

  // The contents of a field-like clause up to its "]".
  std::string FieldScope() {
    // While the flag is set, comparisons are allowed and Clause refuses field, highlighter, note,
    // popup, group, level, contents and headings clauses, each with its own number.
    const bool outer = m_fieldScope;
    m_fieldScope = true;
    std::string inner = Boolean();
    m_fieldScope = outer;
    if (Tok() != kTokCloseBracket) Fail(22);
    Next();
    return inner;
  }

  std::string Clause() {
    // Remembered so that an unknown keyword can be reported by position: the first bracket of the
    // query, the first one behind partition or rank, or any other.
    const char* bracket = m_s.start;
    Next();
    const uint16_t code = Tok();
    switch (code) {
      case kTokField:
      case kTokHighlighter: {
        if (m_fieldScope) Fail(10);
        Next();
        std::string head =
            "[" + std::string(InternalKeyword(code)) + "," + Name(code == kTokField ? 4 : 5);
        // Under the current rules a field may stand without contents: [field x] gives "[field,x]
        // ". After a rank clause the colon and some contents are required.
        if (Tok() == kTokCloseBracket && V40()) {
          Next();
          return head + "] ";
        }
        if (Tok() != kTokColon) Fail(V40() ? 20 : 19);
        Next();
        if (!V40() && Tok() == kTokCloseBracket) Fail(31);
        return head + ":" + Closed(FieldScope()) + " ";
      }
      case kTokNote:
      case kTokPopup: {
        if (m_fieldScope) Fail(code == kTokNote ? 12 : 13);
        const std::string head = "[" + std::string(InternalKeyword(code));
        Next();
        if (Tok() == kTokCloseBracket && V40()) {
          Next();
          return head + "] ";
        }
        if (Tok() != kTokColon) Fail(V40() ? 22 : 19);
        Next();
        return head + ":" + Closed(FieldScope()) + " ";
      }
      case kTokGroup:
        if (m_fieldScope) Fail(14);
        return NamedClause("group", 6);
      case kTokPartition:
        return NamedClause("partition", 3);
      case kTokLevel: {
        if (m_fieldScope) Fail(15);
        // Levels do not nest within the contents of a level, and contents clauses are refused
        // there too.
        if (m_levelList) Fail(17);
        Next();
        std::string name = Name(3);
        if (Tok() == kTokCloseBracket) {
          Next();
          // Without a colon the level clause asks for the level's headings: [level x] becomes
          // "[headings,x] ".
          return "[headings," + name + "] ";
        }
        if (Tok() != kTokColon) Fail(20);
        Next();
        // The contents are a plain list of sets in which "&" is passed over, so [level x:a & b]
        // gives "[levelprox,x:a b] ". An OR or XOR between them is an error unless parentheses
        // enclose it.
        m_levelList = true;
        std::string inner = Set();
        while (Tok() != kTokCloseBracket) {
          if (Tok() == kTokAnd) Next();
          if (!StartsSet()) Fail(22);
          inner += Set();
        }
        m_levelList = false;
        Next();
        return "[levelprox," + name + ":" + Closed(inner) + " ";
      }
      case kTokContents: {
        if (m_fieldScope) Fail(16);
        if (m_levelList) Fail(18);
        // Must be on before the first comma is scanned, or the item behind the comma would be read
        // as an ordinary word. [contents a,b] gives "[tocnode,a,b] ".
        m_s.list = true;
        Next();
        std::string out = "[tocnode";
        for (;;) {
          // Empty items are refused here, unlike in a headings clause.
          if (Tok() != kTokLiteral) Fail(9);
          out += "," + TokenText(kEscapeName);
          Next();
          if (Tok() == kTokComma) {
            Next();
            continue;
          }
          if (Tok() != kTokCloseBracket) Fail(21);
          break;
        }
        m_s.list = false;
        Next();
        return out + "] ";
      }
      case kTokHeadings: {
        if (m_fieldScope) Fail(36);
        Next();
        // The level's name has just been scanned as a word; the flag has to be set before Name
        // steps on to the comma, so that the items behind it become literals.
        m_s.list = true;
        std::string out = "[tocheadings," + Name(3);
        while (Tok() == kTokComma) {
          Next();
          // The comma is written even if no literal follows, so an empty item keeps its place:
          // [headings x,,b] gives "[tocheadings,x,,b] ".
          out += ",";
          if (Tok() == kTokLiteral) {
            out += TokenText(kEscapeName);
            Next();
          }
        }
        if (Tok() != kTokCloseBracket) Fail(21);
        m_s.list = false;
        Next();
        return out + "] ";
      }
      case kTokWeight: {
        Next();
        // Up to six digits. The result is written as "[scalar,3:a ] "; the blank before the
        // bracket is there because the contents are not passed through Closed.
        const std::string number = Number(6, 34);
        if (Tok() != kTokColon) Fail(19);
        Next();
        return "[scalar," + number + ":" + FieldScopeFree() + "] ";
      }
      // Three error numbers for an unknown keyword, by where its bracket stands. For the first
      // bracket partition and rank would also have been possible, which the other places do not
      // allow.
      case kTokWord:
        if (bracket == m_firstBracket) Fail(28);
        if (bracket == m_prefixBracket) Fail(29);
        Fail(V40() ? 26 : 27);
      default:
        Fail(bracket == m_firstBracket ? 28 : V40() ? 26 : 27);
    }
  }

  // A clause's boolean up to its "]", outside any field scope rule change.
  std::string FieldScopeFree() {
    // Leaves m_fieldScope as it finds it, so a weight clause neither allows comparisons nor takes
    // them away.
    std::string inner = Boolean();
    if (Tok() != kTokCloseBracket) Fail(22);
    Next();
    return inner;
  }

  // The rank clause and the rest of the query; the scanner stands on the
  // rank keyword, which cleared the current rules.
  std::string Rank() {
    // Builds one clause around everything: "[rank 10][domain x] a b" becomes "[rank,10:[domain:x]
    // [sum:a b] ] ". The domain is optional, and so is the rest if there is a domain.
    Next();
    const std::string number = Number(6, 33);
    if (Tok() != kTokCloseBracket) Fail(22);
    // Set for the remainder of the translation; Operator writes "merge" for OR from here on.
    m_ranked = true;
    Next();
    std::string inner;
    if (Tok() == kTokOpenBracket) {
      if (!m_prefixBracket) m_prefixBracket = m_s.start;
      Scanner save = m_s;
      Next();
      if (Tok() == kTokDomain) {
        // The domain's boolean follows the current rules again, with operator words and AND nodes.
        // The bit must be set before its first token is scanned.
        m_s.mode |= kModeV40;
        Next();
        if (Tok() == kTokColon) Next();
        std::string domain = Boolean();
        if (Tok() != kTokCloseBracket) Fail(22);
        // Cleared while the scanner still stands on "]", so that the token behind it is already
        // read by the rules of the ranked part; an "and" there is a word.
        m_s.mode &= ~kModeV40;
        Next();
        inner += "[domain:" + Closed(domain) + " ";
      } else {
        m_s = save;
      }
    } else if (Tok() != kTokEnd) {
      m_prefixBracket = nullptr;
    }
    if (Tok() != kTokEnd) {
      std::string rest = Body();
      if (!rest.empty()) inner += "[sum:" + Closed(rest) + " ";
    }
    // A rank clause with neither domain nor query text is refused.
    if (inner.empty()) Fail(1);
    return "[rank," + number + ":" + inner + "] ";
  }

  Scanner m_s;
  // Sets currently being parsed, counted by Depth.
  unsigned m_depth = 0;
  bool m_fieldScope = false;
  bool m_levelList = false;
  bool m_ranked = false;
  const char* m_firstBracket = nullptr;   // a "[" that opens the query
  const char* m_prefixBracket = nullptr;  // a "[" behind partition or rank
};

// ---- Compact ids ---------------------------------------------------------------

// The length of the compact id that begins with first, or 0 for none.
size_t CompactIdLength(unsigned char first) {
  // A first byte of 1 to 17 is itself the length in bytes, and 18 stands for the longest form.
  // Zero and larger bytes begin no id, which DecodeQuery must check before it copies.
  if (first >= 1 && first <= 0x11) return first;
  return first == 0x12 ? CRP_COMPACTID_MAX : 0;
}

enum : unsigned char {
  // The keyword mark and the type bytes all lie in 1..5. The scanner takes such bytes for blanks,
  // so EncodeQuery can turn those of the query into plain blanks and keep the values free as
  // marks.
  kStoredKeyword = 0x03,
  kTypeLevel = 1,
  kTypeField = 2,
  kTypeHighlighter = 4,
  kTypeGroup = 5,
};

// ---- Translate31To40 -------------------------------------------------------------

struct Node31 {
  uint16_t code;
  std::string text;
  Node31* prev = nullptr;
  Node31* next = nullptr;
  // scope and the endsHere list of the node it points to describe the same link from both sides.
  // Change them through SetScope, or Write will miss or repeat a closing bracket.
  Node31* scope = nullptr;        // last node of the scope (itself when empty)
  std::vector<Node31*> endsHere;  // nodes whose scope ends here
  bool moving = false;
  // The position in the finished list, numbered by Write after all moves.
  size_t index = 0;
};

bool Encloses(uint16_t code) {
  // Groups are left out: Regroup gives them an empty scope and puts their contents behind them.
  return code == kTokField || code == kTokHighlighter || code == kTokNote || code == kTokPopup ||
         code == kTokLevel;
}
bool IsClause(uint16_t code) { return Encloses(code) || code == kTokGroup || code == kTokHeadings; }

// A doubly linked list that owns its nodes. Nodes live as long as the list, linked or not, so the
// passes can unlink and move runs without freeing anything.
class List31 {
 public:
  Node31* Make(uint16_t code, std::string text) {
    m_nodes.push_back(std::make_unique<Node31>());
    Node31* n = m_nodes.back().get();
    n->code = code;
    n->text = std::move(text);
    // A new node encloses just itself; it is not linked into the list yet.
    SetScope(n, n);
    return n;
  }
  Node31* Head() const { return m_head; }
  Node31* Tail() const { return m_tail; }

  void SetScope(Node31* n, Node31* end) {
    // The node leaves the old end's list first, so it is entered in exactly one endsHere at a
    // time.
    if (n->scope) {
      auto& v = n->scope->endsHere;
      v.erase(std::remove(v.begin(), v.end(), n), v.end());
    }
    n->scope = end;
    end->endsHere.push_back(n);
  }

  void Append(Node31* n) { InsertRun(m_tail, n, n); }
  void InsertBefore(Node31* x, Node31* n) { InsertRun(x->prev, n, n); }
  void InsertAfter(Node31* y, Node31* n) { InsertRun(y, n, n); }

  // Links first..last in behind at (null: at the head).
  void InsertRun(Node31* at, Node31* first, Node31* last) {
    // Only the outer links change; the links inside the run and all scopes stay as they are. A run
    // that is already linked has to go through Unlink first.
    Node31* after = at ? at->next : m_head;
    first->prev = at;
    last->next = after;
    if (at)
      at->next = first;
    else
      m_head = first;
    if (after)
      after->prev = last;
    else
      m_tail = last;
  }

  // Takes first..last out; the scopes of other nodes that ended at last end
  // at the node before the run.
  void Unlink(Node31* first, Node31* last) {
    Node31* before = first->prev;
    Node31* after = last->next;
    // Marks the run so that clauses inside it, whose scopes move along, can be told from those
    // outside.
    for (Node31* n = first;; n = n->next) {
      n->moving = true;
      if (n == last) break;
    }
    // Collected first because SetScope takes entries out of last->endsHere, the very list being
    // read.
    std::vector<Node31*> outside;
    for (Node31* n : last->endsHere)
      if (!n->moving) outside.push_back(n);
    // A clause outside the run that ends at last begins before the run, so before is not null
    // whenever there is something to do here.
    for (Node31* n : outside) SetScope(n, before);
    for (Node31* n = first;; n = n->next) {
      n->moving = false;
      if (n == last) break;
    }
    if (before)
      before->next = after;
    else
      m_head = after;
    if (after)
      after->prev = before;
    else
      m_tail = before;
    // Leaves the run as a list of its own, ready for InsertRun.
    first->prev = last->next = nullptr;
  }

 private:
  std::vector<std::unique_ptr<Node31>> m_nodes;
  Node31* m_head = nullptr;
  Node31* m_tail = nullptr;
};

// Limits the clauses open at once in Build and, separately, the level names looked up in Headings.
constexpr unsigned kMax31Brackets = 30;

// Rewrites a query as a list of nodes in four passes whose order matters: Build makes nodes with
// scopes, Regroup flattens nested clauses, Headings splits level clauses that carry heading
// literals, and Write numbers the nodes and puts out the text. Text between clauses is copied, not
// parsed.
class Translator31 {
 public:
  Translator31(HCRPCORPUS corpus, const char* text) : m_corpus(corpus), m_text(text) {}

  uint16_t Run(Output& out) {
    uint16_t rc = Build();
    if (rc == 0) Regroup();
    if (rc == 0) rc = Headings();
    if (rc == 0) rc = Write(out);
    return rc;
  }

 private:
  // Pass 1: the node list.
  uint16_t Build() {
    // Without kModeRank, "[contents", "[rank" and "[server" are no keywords here, and what follows
    // the bracket is taken as plain text.
    Scanner s(m_text, kMaskNormal, kModeTrim | kModeV40);
    // The stack of clauses whose "]" has not come yet, innermost last.
    std::vector<Node31*> open;
    bool piece = false;
    const char* pieceStart = nullptr;
    const char* pieceEnd = nullptr;
    Node31* levelName = nullptr;  // a level clause whose name was the last token
    auto endPiece = [&] {
      // A piece is a stretch of source text copied whole, with the blanks and signs between its
      // tokens.
      if (piece) m_list.Append(m_list.Make(kTokWord, std::string(pieceStart, pieceEnd)));
      piece = false;
    };
    auto join = [&] {
      if (!piece) {
        piece = true;
        // Starts behind the previous token, not at the current one, so the blanks in between are
        // kept.
        pieceStart = s.prevEnd;
      }
      pieceEnd = s.end;
    };
    for (;;) {
      const uint16_t t = s.Scan();
      // Holds the level clause for the one token right behind its name, which is where a "/"
      // introduces headings.
      Node31* named = levelName;
      levelName = nullptr;
      // Any token other than a literal or comma ends a list of headings. The slash case below
      // switches it on after this test.
      if (t != kTokLiteral && t != kTokComma) s.list = false;
      switch (t) {
        case kTokEnd:
          endPiece();
          // Clauses left open at the end are closed there, so a missing "]" is no error.
          for (Node31* c : open) m_list.SetScope(c, m_list.Tail());
          return 0;
        case kTokAnd:
          // The AND itself is dropped, because sets side by side mean AND: "a and b" becomes the
          // pieces "a" and " b", written as "a b".
          endPiece();
          break;
        case kTokXor:
        case kTokOr:
        case kTokNot:
        case kTokNotEqual:
          endPiece();
          // The text stays as written, blanks before it included; the code is what Regroup looks
          // at, so a "<>" moves together with the clause behind it just as a NOT does.
          m_list.Append(m_list.Make(t == kTokNotEqual ? static_cast<uint16_t>(kTokNot) : t,
                                    std::string(s.prevEnd, s.end)));
          break;
        case kTokField:
        case kTokHighlighter:
        case kTokGroup:
        case kTokLevel:
        case kTokNote:
        case kTokPopup: {
          endPiece();
          if (open.size() >= kMax31Brackets) return kQuery31TooDeep;
          std::string name;
          if (t != kTokNote && t != kTokPopup) {
            // The name is scanned right here, so it does not become part of a text piece. It is
            // stored with its quotes, if any, and written back the same way.
            if (s.Scan() != kTokWord) return kQuery31NoName;
            name.assign(s.start, s.Length());
          }
          Node31* c = m_list.Make(t, name);
          m_list.Append(c);
          open.push_back(c);
          if (t == kTokLevel) levelName = c;
          break;
        }
        case kTokCloseBracket:
          endPiece();
          // A "]" without an open clause is reported with the number for a missing name.
          if (open.empty()) return kQuery31NoName;
          // The scope reaches to the last node so far. For a clause without contents that is the
          // clause itself, which the later passes read as empty.
          m_list.SetScope(open.back(), m_list.Tail());
          open.pop_back();
          break;
        case kTokOpenBracket:
          // The bracket is not stored; Write puts one before each clause.
          endPiece();
          break;
        case kTokSlash:
          // Directly behind a level's name the slash introduces headings, as in [level
          // chapter/one,two:x]. Anywhere else it is ordinary text, for example a proximity suffix.
          if (named) {
            // The headings of the level follow as literals.
            s.mask = kMaskLiteralMode;
            s.list = true;
          } else {
            join();
          }
          break;
        case kTokLiteral:
          endPiece();
          // Each heading gets a node of its own, since Headings counts them.
          m_list.Append(m_list.Make(kTokLiteral, std::string(s.start, s.Length())));
          break;
        case kTokColon:
        case kTokComma:
        case kTokEqual:
          // Kept as part of a running text piece. Otherwise the sign separates a name or literals
          // from what follows and is dropped, as Write puts in its own.
          if (piece) pieceEnd = s.end;
          break;
        default:
          join();
          break;
      }
    }
  }

  bool InScope(const Node31* clause, const Node31* n) const {
    // The clause counts as inside its own scope. The walk follows the list from the clause to the
    // scope's last node.
    for (const Node31* p = clause;; p = p->next) {
      if (p == n) return true;
      if (p == clause->scope || !p->next) return false;
    }
  }

  // Pass 2: groups lose their contents to parentheses behind them; clauses
  // inside field-like clauses move out behind them.
  void Regroup() {
    // Works forward through the changing list. Runs moved out of x land behind it and are visited
    // later, so deeper nesting is undone step by step. [field a:x[field b:y]] becomes ([field
    // a:x][field b:y]).
    for (Node31* x = m_list.Head(); x; x = x->next) {
      if (x->code == kTokGroup && x->scope != x) {
        Node31* end = x->scope;
        // [group g:a] becomes ([group g]a). The group ends up with an empty scope and is written
        // without a colon.
        m_list.InsertBefore(x, m_list.Make(kTokOpenParen, "("));
        m_list.InsertAfter(end, m_list.Make(kTokCloseParen, ")"));
        m_list.SetScope(x, x);
        continue;
      }
      if (!Encloses(x->code) || x->scope == x) continue;
      Node31* firstMoved = nullptr;
      Node31* n = x->next;
      while (n) {
        const bool last = n == x->scope;
        if (!Encloses(n->code)) {
          if (last) break;
          n = n->next;
          continue;
        }
        Node31* runFirst = n;
        // A NOT belongs to the clause behind it and has to move with it; otherwise it would negate
        // whatever came to stand there.
        if (n->prev && n->prev != x && n->prev->code == kTokNot) runFirst = n->prev;
        Node31* runLast = n->scope;
        // Both this and the next pointer are read before Unlink, which shortens x's scope when the
        // run was its end and cuts the run's links.
        const bool together = runLast == x->scope;
        Node31* after = runLast->next;
        m_list.Unlink(runFirst, runLast);
        // Gives the NOT the same end as its clause. Write closes brackets for clauses only, so
        // this adds no "]".
        if (runFirst != n) m_list.SetScope(runFirst, runLast);
        // Each run goes directly behind x's scope and thus before the runs moved earlier. The
        // first one moved therefore ends up last, which is why the closing parenthesis below is
        // put behind its scope.
        m_list.InsertRun(x->scope, runFirst, runLast);
        if (!firstMoved) firstMoved = n;
        if (together) break;
        n = after;
        if (!n || !InScope(x, n)) break;
      }
      if (firstMoved) {
        Node31* end = firstMoved->scope;
        m_list.InsertBefore(x, m_list.Make(kTokOpenParen, "("));
        m_list.InsertAfter(end, m_list.Make(kTokCloseParen, ")"));
      }
    }
  }

  // The level at depth (that of the level named + extra) in the corpus.
  uint16_t DeeperLevel(const std::string& written, unsigned extra, std::string* name) {
    // Goes from name to id, to depth, to the level extra steps further down and back to a name. A
    // name too long for the buffer is reported as not found.
    char plain[128];
    uint32_t n = 0;
    if (RemoveQueryLiterals(written.data(), static_cast<uint32_t>(written.size()), plain,
                            sizeof plain, &n, false, nullptr) != 0)
      return CRP_ERR_NOTFOUND;
    tagCRPID id = {};
    uint16_t depth = 0;
    uint16_t rc = CRP_GETLEVELIDA(m_corpus, plain, &id);
    if (rc == 0) rc = CRP_GETLEVELDEPTH(m_corpus, &id, &depth);
    if (rc == 0) rc = CRP_GETLEVELBYDEPTH(m_corpus, static_cast<uint16_t>(depth + extra), &id);
    char found[CRP_NAME_SIZE] = {};
    if (rc == 0) rc = CRP_GETLEVELNAMEA(m_corpus, &id, found);
    if (rc != 0) return rc;
    // Room for the worst case: every character a doubled quote, the two enclosing quotes and the
    // terminator.
    char quoted[2 * CRP_NAME_SIZE + 3];
    if (InsertQueryLiterals(found, static_cast<uint32_t>(strnlen(found, CRP_NAME_SIZE - 1)), quoted,
                            sizeof quoted, &n, true, false, false) != 0)
      return kQuery31Full;
    name->assign(quoted, n);
    return 0;
  }

  // Pass 3: a level clause followed by heading literals becomes a headings
  // clause; its former contents go to a level clause behind the literals.
  uint16_t Headings() {
    // Turns [level chapter/one:x] into ([headings chapter,one][level chapter:x]) when there is no
    // corpus; with one, the second level's name is looked up. A clause with literals and no
    // contents just becomes a headings clause.
    unsigned names = 0;
    bool checked = false;
    for (Node31* x = m_list.Head(); x; x = x->next) {
      if (x->code != kTokLiteral || !x->prev || x->prev->code != kTokLevel) continue;
      Node31* h = x->prev;
      // Asked at the first heading and not repeated. Without a corpus there is nothing to ask, and
      // the rewriting goes ahead.
      if (m_corpus && !checked && CRP_GETCORPUSVERSION(m_corpus) >= 1024) {
        tagCRPCREATEOPTIONSA options = {};
        options.size = CRP_OPTIONS_SIZE;
        const uint16_t rc = CRP_GETOPTIONSA(m_corpus, &options);
        if (rc != 0) return rc;
        if (!(options.flags & 8)) return kQuery31NoHeadings;
        checked = true;
      }
      h->code = kTokHeadings;
      Node31* last = x;
      unsigned count = 1;
      // Stops at the end of the clause so that literals of a neighbouring clause are not counted.
      while (last->next && last->next->code == kTokLiteral && InScope(h, last->next)) {
        last = last->next;
        ++count;
      }
      // True if contents follow the literals within the clause.
      if (h->scope != last && InScope(h, last)) {
        Node31* oldEnd = h->scope;
        std::string name = h->text;
        if (m_corpus) {
          if (++names > kMax31Brackets) return kQuery31TooDeep;
          // One heading stays at the named level, and each further one goes a level deeper:
          // chapter/one,two looks up the level one below chapter.
          const uint16_t rc = DeeperLevel(h->text, count - 1, &name);
          if (rc != 0) return rc;
        }
        // The headings clause must give up its old end before the new level clause takes that end
        // over, so each contents node is closed by one clause only.
        m_list.SetScope(h, last);
        m_list.InsertBefore(h, m_list.Make(kTokOpenParen, "("));
        Node31* level = m_list.Make(kTokLevel, name);
        m_list.InsertAfter(last, level);
        m_list.SetScope(level, oldEnd);
        m_list.InsertAfter(oldEnd, m_list.Make(kTokCloseParen, ")"));
      }
      // Continues behind the literals; they have been dealt with as a group.
      x = last;
    }
    return 0;
  }

  // Pass 4: the text.
  uint16_t Write(Output& out) {
    // Numbered here, after all moves, because the order of closing depends on the final positions.
    size_t index = 0;
    for (Node31* n = m_list.Head(); n; n = n->next) n->index = index++;
    for (Node31* n = m_list.Head(); n; n = n->next) {
      if (IsClause(n->code)) {
        out.Put('[');
        // KeywordOf has an index for every code that IsClause accepts, so the cast does not see
        // -1. The keyword is written in full even if the query abbreviated it.
        out.Put(GetKeyword(static_cast<unsigned>(KeywordOf(n->code))));
        if (n->code != kTokNote && n->code != kTokPopup) {
          out.Put(' ');
          out.Put(n->text);
        }
        // An empty clause gets no separator. Headings take a comma before their literals, the
        // others a colon before their contents.
        if (n->scope != n) out.Put(n->code == kTokHeadings ? ',' : ':');
      } else {
        out.Put(n->text);
        if (n->code == kTokLiteral && n->next && n->next->code == kTokLiteral) out.Put(',');
      }
      // Innermost (latest begun) clause first.
      std::vector<Node31*> ends;
      for (Node31* c : n->endsHere)
        if (IsClause(c->code)) ends.push_back(c);
      std::sort(ends.begin(), ends.end(),
                [](const Node31* a, const Node31* b) { return a->index > b->index; });
      for (size_t i = 0; i < ends.size(); ++i) out.Put(']');
    }
    // The Put results above are ignored because full is sticky; one test at the end is enough.
    return out.full ? kQuery31Full : 0;
  }

  HCRPCORPUS m_corpus;
  const char* m_text;
  List31 m_list;
};

}  // namespace

// ---- Keywords ----------------------------------------------------------------

const char* GetKeyword(unsigned k) {
  if (k >= kQueryKeywordCount) return "";
  // Tries again on later calls as long as some keyword came back empty. Before the resource
  // instance is set, the English words serve.
  if (!g_keywordsLoaded && g_hInstResource) {
    bool all = true;
    for (unsigned i = 0; i < kQueryKeywordCount; ++i) {
      LoadMessageText(nullptr, kQueryKeywordText + i, g_keywords[i], sizeof g_keywords[i]);
      if (!g_keywords[i][0]) all = false;
    }
    g_keywordsLoaded = all;
  }
  // All from one table or all from the other, so a query is not read with a mixture of the two
  // sets.
  return g_keywordsLoaded ? g_keywords[k] : kEnglishKeywords[k];
}

// ---- Literal helpers -----------------------------------------------------------

uint16_t InsertQueryLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                             uint32_t* outLength, bool name, bool forceQuote, bool backslash) {
  // Writes text so that the scanner reads it back as one name or word. Either every special
  // character gets a backslash, in which case name and forceQuote have no effect, or the whole is
  // put in single quotes when needed. The name a:b becomes 'a:b'.
  Output o(out, outSize);
  if (backslash) {
    for (uint32_t i = 0; i < length; ++i) {
      // strchr also finds the terminator of its list, so a zero byte needs the second test to go
      // without a backslash.
      if (strchr("\\:,*?[]", text[i]) && text[i]) o.Put('\\');
      o.Put(text[i]);
    }
  } else {
    // The characters that would end the token early or act as wildcards. A name may hold blanks
    // and parentheses unquoted, other text may not.
    const uint16_t ends = name ? (kClsWild | kClsColon | kClsComma | kClsBracket | kClsEnd)
                               : (kClsBlank | kClsBracket | kClsParen | kClsCompare | kClsOperator |
                                  kClsQuote | kClsWild | kClsEnd);
    // A leading single quote has no character class but would be read as an opening one, so it is
    // tested separately. One further inside, as in it's, needs no quoting.
    bool quote = forceQuote || (length > 0 && text[0] == '\'');
    for (uint32_t i = 0; i < length && !quote; ++i)
      if (CharClass(static_cast<unsigned char>(text[i])) & ends) quote = true;
    if (quote) o.Put('\'');
    for (uint32_t i = 0; i < length; ++i) {
      if (quote && text[i] == '\'') o.Put('\'');
      o.Put(text[i]);
    }
    if (quote) o.Put('\'');
  }
  if (outLength) *outLength = o.length;
  return o.full ? 1 : 0;
}

uint16_t RemoveQueryLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                             uint32_t* outLength, bool escapeWildcards, bool* wildcards) {
  // The reverse of the quoting above: 'it''s' gives it's. Unquoted text is copied unchanged.
  Output o(out, outSize);
  if (wildcards) *wildcards = false;
  if (length > 0 && text[0] == '\'') {
    for (uint32_t i = 1; i < length; ++i) {
      if (text[i] == '\'') {
        if (i + 1 < length && text[i + 1] == '\'') {
          ++i;
        } else {
          break;
        }
      }
      // Quoted wildcards are literal characters, so they are escaped on request and not reported
      // in wildcards; that flag can be set by unquoted text alone.
      if (escapeWildcards && (text[i] == '*' || text[i] == '?')) o.Put('\\');
      o.Put(text[i]);
    }
  } else {
    o.Put(text, length);
    if (wildcards) *wildcards = HasWildcard(text, length);
  }
  if (outLength) *outLength = o.length;
  return o.full ? 1 : 0;
}

uint16_t TranslateLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                           uint32_t* outLength, const char* special, const char* quotedSpecial) {
  Output o(out, outSize);
  o.Put(Translated(text, length, special, quotedSpecial));
  if (outLength) *outLength = o.length;
  return o.full ? 1 : 0;
}

// ---- Entry points --------------------------------------------------------------

uint16_t TranslateQuery(const char* text, char* out, uint32_t outSize, bool selected) {
  // Empties out at once, so a null text leaves an empty result as well.
  Output o(out, outSize);
  if (!text) return kQueryEmpty;
  try {
    Translator translator(text);
    // The whole text is built first and copied in one piece, so out receives either the complete
    // translation or an empty string.
    std::string result = translator.Translate();
    if (selected) result = "[selected] " + result;
    if (!o.Put(result)) {
      if (outSize) out[0] = '\0';
      return kQueryTranslateFull;
    }
    return 0;
  } catch (const QueryError& e) {
    if (outSize) out[0] = '\0';
    // The parser's error numbers go to the caller unchanged.
    return e.number;
  } catch (const std::bad_alloc&) {
    if (outSize) out[0] = '\0';
    return kQueryTranslateFull;
  }
}

uint16_t EncodeQuery(HCRPCORPUS corpus, const char* text, char* out, uint32_t* size,
                     QueryGroupMadeProc madeGroup, void* context) {
  if (!size) return 1;
  // On entry *size is the room, on success the length without the terminator. It is set to 0
  // before the work starts, so each failing return leaves 0.
  Output o(out, *size);
  *size = 0;
  if (!text) text = "";
  Scanner s(text, kMaskNormal, kModeTrim | kModeRank | kModeV40);
  // The first byte of the query not yet written. Each step copies from here up to its token, so
  // blanks and signs between tokens are preserved.
  const char* copied = text;
  // Text goes as it stands, but for the bytes that mark keywords and names
  // in the stored form: they are blanks of the query and become blanks.
  auto copy = [&](const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      // One byte for one byte, so lengths do not change and no byte of the text can pass for a
      // mark.
      o.Put(c >= 1 && c <= 5 ? ' ' : *p);
    }
  };
  // The type of name the last keyword calls for, or 0. Any other token in between resets it.
  unsigned char kind = 0;
  // Inside a level's bracket the words are its heading path.
  bool levelPath = false;
  for (;;) {
    const uint16_t t = s.Scan();
    if (t == kTokEnd) break;
    // Operator words inside a phrase or a level's heading path are words of
    // the phrase or the path (as in the translation) and stay text.
    const bool keyword = !(s.mode & kModeServer) &&
                         (((t >= kTokAnd && t <= kTokNot) && s.IsWordToken() && !s.phrase &&
                           !levelPath) ||
                          (t >= kTokField && t <= kTokPartition) || t == kTokRank ||
                          t == kTokDomain || (t >= kTokWeight && t <= kTokHeadings));
    // The items of contents and headings lists are literals, whatever
    // words they hold.
    if (t == kTokContents || t == kTokHeadings) s.list = true;
    if (t == kTokCloseBracket) s.list = false;
    if (t == kTokLevel) levelPath = true;
    if (t == kTokCloseBracket || t == kTokOpenBracket) levelPath = false;
    if (keyword) {
      copy(copied, s.start);
      // Two bytes replace the word, however it was abbreviated, so DecodeQuery can write it with
      // the keywords loaded then. [field x:a] is stored as "[", 3, 11, a blank, 2, the id, "x", 2
      // and ":a]".
      const unsigned char bytes[2] = {kStoredKeyword, static_cast<unsigned char>(t)};
      o.Put(bytes, 2);
      copied = s.end;
      if (t == kTokField)
        kind = kTypeField;
      else if (t == kTokHighlighter)
        kind = kTypeHighlighter;
      else if (t == kTokGroup)
        kind = kTypeGroup;
      else if (t == kTokLevel || t == kTokPartition || t == kTokHeadings)
        kind = kTypeLevel;
      if (o.full) return 1;
      continue;
    }
    if (kind && t == kTokWord) {
      copy(copied, s.start);
      char name[128];
      uint32_t n = 0;
      bool wild = false;
      tagCRPID id = {};
      const bool fits = RemoveQueryLiterals(s.start, static_cast<uint32_t>(s.Length()), name,
                                            sizeof name, &n, false, &wild) == 0;
      // The lookup is skipped without a corpus, for a name too long for the buffer, and for
      // wildcards except in level names. The id then stays zero and the name alone is stored.
      if (corpus && fits && !(wild && kind != kTypeLevel)) {
        uint16_t rc = 0;
        switch (kind) {
          case kTypeLevel:
            rc = CRP_GETLEVELIDA(corpus, name, &id);
            break;
          case kTypeField:
            rc = CRP_GETFIELDIDA(corpus, name, &id);
            break;
          case kTypeHighlighter:
            rc = CRP_GETHIGHLIGHTERIDA(corpus, name, &id);
            break;
          default:
            rc = CRP_GETGROUPIDA(corpus, name, &id);
            break;
        }
        // A group that does not exist yet is created, and the callback hears of it. Encoding can
        // thus change the corpus.
        if (rc == CRP_ERR_NOTFOUND && kind == kTypeGroup && n > 0) {
          rc = CRP_ADDGROUPA(corpus, name, 0, &id);
          if (rc == 0 && madeGroup) madeGroup(context, name);
        }
        // An unknown name is no error: it is stored with a zero id, and DecodeQuery falls back to
        // the written name. Other failures end the encoding.
        if (rc == CRP_ERR_NOTFOUND)
          id = {};
        else if (rc != 0)
          return rc;
      }
      // Tested before the id is made, so a name is not begun when its parts might not fit.
      if (static_cast<uint64_t>(o.length) + s.Length() + 19 + 1 > o.size) return 1;
      unsigned char compact[CRP_COMPACTID_MAX + 1];
      const unsigned char* behind = CRP_COMPRESSID(compact, &id);
      o.Put(&kind, 1);
      o.Put(compact, static_cast<size_t>(behind - compact));
      // Goes through copy because a type byte inside the name would end it too early when decoded.
      // Quotes are stored as written.
      copy(s.start, s.end);
      o.Put(&kind, 1);
      copied = s.end;
      kind = 0;
      if (o.full) return 1;
      continue;
    }
    kind = 0;
    copy(copied, s.end);
    copied = s.end;
    if (o.full) return 1;
  }
  // The blanks behind the last token.
  copy(copied, copied + strlen(copied));
  if (o.full) return 1;
  *size = o.length;
  return 0;
}

uint16_t DecodeQuery(HCRPCORPUS corpus, const unsigned char* stored, uint32_t length, char* out,
                     uint32_t outSize, bool older) {
  Output o(out, outSize);
  // No stored form gives an empty query and no error.
  if (!stored) return 0;
  const unsigned char* p = stored;
  const unsigned char* end = stored + length;
  // Ends at the given length or at a zero byte, whichever comes first.
  while (p < end && *p) {
    const unsigned char c = *p;
    // In the older form the byte 3 is no keyword mark and is handled like the other values from 1
    // to 5.
    if (c == kStoredKeyword && !older) {
      // A mark without its code byte is cut off and ends the query.
      if (p + 1 >= end || !p[1]) break;
      const int k = KeywordOf(p[1]);
      // A code without a user keyword writes nothing and is skipped.
      if (k >= 0) o.Put(GetKeyword(static_cast<unsigned>(k)));
      p += 2;
      if (o.full) return kQueryDecodeFull;
      continue;
    }
    if (c < 1 || c > 5) {
      if (!o.Put(static_cast<char>(c))) return kQueryDecodeFull;
      ++p;
      continue;
    }
    // A name with its id: type, id, the name as written, type.
    const unsigned char type = c;
    const unsigned char* q = p + 1;
    tagCRPID id = {};
    bool haveId = false;
    if (older) {
      // The older form has the id as decimal digits closed by the type byte; the value is kept to
      // 32 bits. Zero means no id.
      uint64_t value = 0;
      while (q < end && *q >= '0' && *q <= '9') value = (value * 10 + (*q++ - '0')) & 0xFFFFFFFFu;
      if (q < end && *q == type) ++q;
      id.part[0] = static_cast<uint32_t>(value);
      haveId = value != 0;
    } else {
      // The first byte tells the length, which must fit into what is left of the stored form
      // before anything is copied.
      const size_t n = q < end ? CompactIdLength(*q) : 0;
      if (n && static_cast<size_t>(end - q) >= n) {
        // The id's bytes are copied so that the reader never looks past
        // the stored form.
        unsigned char compact[CRP_COMPACTID_MAX + 1] = {};
        memcpy(compact, q, n);
        if (CRP_DECOMPRESSID(compact, &id)) {
          // An id of all zeros is what EncodeQuery writes for a name it did not find, so it is not
          // looked up.
          haveId = id.part[0] || id.part[1] || id.part[2] || id.part[3];
          q += n;
        } else {
          id = {};
        }
      }
    }
    const unsigned char* nameEnd = q;
    while (nameEnd < end && *nameEnd && *nameEnd != type) ++nameEnd;
    // Not found is the starting value, so without a corpus, an id or a known type the name is
    // taken as it was written.
    uint16_t rc = CRP_ERR_NOTFOUND;
    char name[CRP_NAME_SIZE] = {};
    if (corpus && haveId) {
      switch (type) {
        case kTypeLevel:
          rc = CRP_GETLEVELNAMEA(corpus, &id, name);
          break;
        case kTypeField:
          rc = CRP_GETFIELDNAMEA(corpus, &id, name);
          break;
        case kTypeHighlighter:
          rc = CRP_GETHIGHLIGHTERNAMEA(corpus, &id, name);
          break;
        case kTypeGroup:
          rc = CRP_GETGROUPNAMEA(corpus, &id, name);
          break;
        default:
          break;
      }
    }
    // With a valid id the corpus's present name replaces the stored one, so a renamed field shows
    // its new name. It is quoted if it needs to be, or if the stored name was.
    if (rc == 0) {
      char written[2 * CRP_NAME_SIZE + 3];
      uint32_t n = 0;
      if (InsertQueryLiterals(name, static_cast<uint32_t>(strnlen(name, CRP_NAME_SIZE - 1)),
                              written, sizeof written, &n, true, q < nameEnd && *q == '\'',
                              false) != 0 ||
          !o.Put(written, n))
        return kQueryDecodeFull;
    } else if (rc == CRP_ERR_NOTFOUND) {
      if (!o.Put(q, static_cast<size_t>(nameEnd - q))) return kQueryDecodeFull;
    } else {
      // Failures other than not found are passed on; falling back to the written name would hide
      // them.
      return rc;
    }
    // Steps over the closing type byte; a name cut off by the end of the data has none.
    p = nameEnd < end && *nameEnd == type ? nameEnd + 1 : nameEnd;
  }
  return o.full ? kQueryDecodeFull : 0;
}

uint16_t Translate31To40(HCRPCORPUS corpus, const char* text, char* out, uint32_t outSize) {
  Output o(out, outSize);
  if (!text) return 0;
  try {
    Translator31 translator(corpus, text);
    const uint16_t rc = translator.Run(o);
    // The last pass writes straight into out, so a failure may leave part of the text there, which
    // is removed here.
    if (rc != 0 && outSize) out[0] = '\0';
    return rc;
  } catch (const std::bad_alloc&) {
    if (outSize) out[0] = '\0';
    return kQuery31NoMemory;
  }
}

}  // namespace flt
