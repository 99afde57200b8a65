// Text operands of the query builder: words of a text field, the whole value
// of a field indexed as one term, numbers, dates, times and values of a user
// type, each through the corpus's language module.
#include <cstring>

#include "server4/query/querybuilder.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

// Held by m_nLastWord before the first word of an operand, so that word is not taken for another
// form of an earlier one.
constexpr uint16_t kNoWord = 0xFFFF;
// The mask MaskOf gives when all three parts are present: 0x7fff0000, 0xff00 and 0xff together.
// The sign bit is in no mask.
constexpr int32_t kFullMask = 0x7fffffff;
// Parse flags of the language module: what every operand is broken with.
constexpr uint16_t kParseFlags = 7;

// The specified parts of a packed date or time: 0x7fff in the high part,
// 0xff in either byte, for each part the text gave.
int32_t MaskOf(int32_t value) {
  // For 0x07d0ffff the high part is given and both bytes are 0xff, so the mask is 0x7fff0000.
  int32_t mask = 0;
  if (((value >> 16) & 0x7fff) != 0x7fff) mask |= 0x7fff0000;
  if (((value >> 8) & 0xff) != 0xff) mask |= 0xff00;
  if ((value & 0xff) != 0xff) mask |= 0xff;
  return mask;
}

}  // namespace

// Patterns and sort keys both take this flag, so words and whole values of one field are converted
// under the same setting.
uint16_t CQueryBuilder::TextFlags() const { return (m_wFieldFlags & 0x40) ? 1 : 0; }

// Only the whole-value path can return a node, which the caller must place. The other paths add
// their nodes themselves, and a range bound or an empty phrase also gives null.
CQueryTreeNode* CQueryBuilder::ParseText(unsigned position, unsigned length) {
  // One term is assumed here; ParseWords sets the count back to 0 and AddWord counts the words.
  m_nTermAdded = 1;
  // The language module reports offsets within the operand; the callbacks add this start to get
  // positions in the query.
  m_operandStart = position;
  // An operand that ended in a throw skipped the release at the end of this method, so its text
  // may still be here.
  FreeText(m_pszScratchText);
  m_pszScratchText = GetText(position, length);
  CQueryTreeNode* node = nullptr;
  if (m_wFieldType == kFieldText) {
    // A range bound needs a single key, so a pending range forces the whole-value path even for a
    // field that is otherwise split into words.
    if (m_pPendingRange || (m_wFieldFlags & 0x02)) {
      node = ParseWholeValue();
    } else {
      ParseWords(position);
    }
  } else if (m_wFieldType >= kFieldLong && m_wFieldType <= kFieldTime) {
    ParseValues(position);
  } else {
    ParseUserValues(position, length);
  }
  // A node or a bound that took the text over cleared the pointer.
  FreeText(m_pszScratchText);
  return node;
}

// --- One term for the whole value -------------------------------------------------------

CQueryTreeNode* CQueryBuilder::ParseWholeValue() {
  LanguageInfo* language = m_pCorpus->GetLanguageInfo();
  const unsigned textLength = static_cast<unsigned>(strlen(m_pszScratchText));
  m_pszScratchBuffer = NewText(kPhraseSize);
  language->ParsePhrase(m_pszScratchText, textLength, kParseFlags, m_pszScratchBuffer,
                        kPhraseSize);
  const char* phrase = m_pszScratchBuffer;
  // The length is bounded, so a phrase that fills the buffer without a terminator is not read past
  // its end.
  const unsigned phraseLength = static_cast<unsigned>(strnlen(phrase, kPhraseSize - 1));
  CQueryTreeNode* node = nullptr;
  if (phraseLength == 0) {
    // Nothing to search for: no node and no bound.
  } else if (LanguageInfo::HasWildcardTokens(phrase, phraseLength)) {
    // A bound must be one value that can be compared, which a wildcard pattern is not.
    if (m_pPendingRange) SyntaxError(BE_WILDVALUE);
    auto* wild = new (m_pCorpus->GetHeap(), 0) CQueryWildNode();
    // Only the text kept for display is translated here. The pattern is made from the phrase,
    // which still has its wildcard tokens.
    LanguageInfo::TranslateTokensToWildcards(m_pszScratchText, textLength);
    language->CreateMatchPattern(phrase, TextFlags(), false, &wild->m_pattern);
    wild->SetText(m_pszScratchText);
    m_pszScratchText = nullptr;
    node = wild;
  } else {
    // All 256 bytes are copied below, so the low key, the high key and the key of a text node must
    // each be at least that large.
    uint8_t key[256] = {};
    language->ConvertStringToSortKey(phrase, phraseLength, TextFlags(), key, sizeof key, nullptr);
    if (m_pPendingRange) {
      // The cast is unchecked: the pending range must have been created for a text field.
      auto* range = static_cast<CQueryTextRangeNode*>(m_pPendingRange);
      std::memcpy(m_fUpperBound ? range->m_szHighKey : range->m_szLowKey, key, sizeof key);
      SetRangeBound(m_pszScratchText);
      m_pszScratchText = nullptr;
    } else {
      auto* text = new (m_pCorpus->GetHeap(), 0) CQueryTextNode();
      text->SetText(m_pszScratchText);
      m_pszScratchText = nullptr;
      std::memcpy(text->m_szKey, key, sizeof key);
      node = text;
    }
  }
  FreeText(m_pszScratchBuffer);
  return node;
}

// The range takes the text over, and m_fUpperBound selects the side. Callers must drop their
// pointer or return afterwards.
void CQueryBuilder::SetRangeBound(char* text) {
  if (m_fUpperBound) {
    m_pPendingRange->SetHighText(text);
  } else {
    m_pPendingRange->SetLowText(text);
  }
}

// --- One term per word --------------------------------------------------------------------

void CQueryBuilder::ParseWords(unsigned /*position*/) {
  // AddWord runs once per reported word and keeps its state in these members, so they must be
  // reset before the module is called.
  m_nTermAdded = 0;
  m_nLastWord = kNoWord;
  m_fAlternatives = 0;
  m_fCallbackSyntaxError = 0;
  uint16_t flags = kParseFlags;
  // Field flag 0x20 adds 8 to the usual 7, giving 15.
  if (m_wFieldFlags & 0x20) flags |= 8;
  uint16_t consumed = 0;
  uint16_t words = 0;
  // AddWord runs inside this call and builds the nodes; a nonzero result means that a word or the
  // module failed.
  const int16_t result = m_pCorpus->GetLanguageInfo()->ParseText(
      &CQueryBuilder::ParseTextCallback, reinterpret_cast<intptr_t>(this), m_pszScratchText,
      static_cast<unsigned>(strlen(m_pszScratchText)), flags, &consumed, &words);
  // AddWord closes the or-node when the next word arrives. If the last word had several forms, no
  // next word comes, so it is closed here.
  if (m_fAlternatives) {
    PopParent();
    m_fAlternatives = 0;
  }
  if (result == 0) return;
  // A syntax error is raised again through ThrowError. Otherwise the text left in the tree by
  // ProcessError is used, and the general message only when there is none.
  if (m_fCallbackSyntaxError) ThrowError();
  const char* error = m_pTree->IsError() ? m_pTree->GetError() : nullptr;
  if (error) CException::ThrowText(static_cast<uint16_t>(result), false, kPlaceQueryWordCallback, error);
  CException::Throw(static_cast<uint16_t>(result), false, kPlaceQueryWordCallback,
                    kMsgOutsideFailure);
}

int16_t CQueryBuilder::ParseTextCallback(intptr_t builder, const char* word, uint16_t length,
                                         uint16_t offset, uint16_t /*sourceLength*/,
                                         uint16_t wordNumber, uint16_t /*reserved*/,
                                         uint16_t wordFlags) {
  return reinterpret_cast<CQueryBuilder*>(builder)->AddWord(word, length, offset, wordNumber,
                                                            wordFlags);
}

int16_t CQueryBuilder::CallbackFailure(const CException& e) {
  ProcessError(e.GetMessage());
  // A type of 0 becomes 1, because 0 tells the caller of the callback that all went well.
  return static_cast<int16_t>(e.GetType() ? e.GetType() : 1);
}

// Exceptions are turned into nonzero results here, so none passes through the language module;
// ParseWords throws again afterwards. The locals copy and node own their memory until they are set
// to null, and the handlers delete whatever is left.
int16_t CQueryBuilder::AddWord(const char* word, uint16_t length, uint16_t offset,
                               uint16_t wordNumber, uint16_t wordFlags) {
  char* copy = nullptr;
  CQueryTreeNode* node = nullptr;
  try {
    LanguageInfo* language = m_pCorpus->GetLanguageInfo();
    if (!word) length = 0;
    copy = HeapCopy(word ? word : "", length);
    const unsigned position = m_operandStart + offset;
    // Words numbered 4, 5, 5 below an and-node first give two children. The second 5 takes the
    // last child out, puts an or-node in its place and moves the child below it, beside the new
    // form.
    if (wordNumber == m_nLastWord) {
      // Another form of the previous word: the forms go below an or-node.
      if (!m_fAlternatives) {
        CQueryTreeNode* previous = nullptr;
        if (m_pCurrentParent && (m_pCurrentParent->GetType() == QNO_TEXT ||
                                 m_pCurrentParent->GetType() == QNO_WILD)) {
          // The previous word is the whole query.
          previous = m_pRoot;
          // With root and parent cleared, the or-node is added as if the query were empty and
          // takes the place of the single word.
          m_pRoot = nullptr;
          m_pCurrentParent = nullptr;
        } else if (m_pCurrentParent) {
          // The previous word was added last, so it is the tail of the parent's children.
          previous = m_pCurrentParent->m_children.PeekTail();
          if (previous) m_pCurrentParent->m_children.Remove(previous);
        }
        CQueryTreeNode* alternatives = nullptr;
        try {
          alternatives = NewNode(QNO_OR);
          alternatives->m_wToken = QP_OR;
          // Noted before AddNode changes the current parent. A later word uses it to tell whether
          // the or-node is the whole query.
          m_fAlternativesAtTop = m_pCurrentParent == nullptr ? 1 : 0;
          CQueryTreeNode* added = alternatives;
          // The local is cleared before the call, so the handler below cannot delete a node that
          // AddNode has taken over.
          alternatives = nullptr;
          AddNode(added, 1, position);
          m_fAlternatives = 1;
          if (previous) {
            CQueryTreeNode* below = previous;
            previous = nullptr;
            AddNode(below, 0, position);
          }
        } catch (...) {
          delete alternatives;
          delete previous;
          throw;
        }
      }
    } else {
      if (m_fAlternatives) {
        PopParent();
        m_fAlternatives = 0;
        // The forms of the previous word were the whole query: a second
        // word has no place there, as it has none beside a single form.
        if (m_fAlternativesAtTop) SyntaxError(PE_CLOSE, position, length);
      }
      // Counts distinct words: further forms of a word leave it unchanged.
      ++m_nTermAdded;
      m_nLastWord = wordNumber;
    }
    if (LanguageInfo::HasWildcardTokens(copy, length)) {
      auto* wild = new (m_pCorpus->GetHeap(), 0) CQueryWildNode();
      node = wild;
      // The pattern is made before the next line replaces the tokens in the same buffer; in the
      // other order it would no longer see them.
      language->CreateMatchPattern(copy, TextFlags(), false, &wild->m_pattern);
      LanguageInfo::TranslateTokensToWildcards(copy, length);
      wild->SetText(copy);
      copy = nullptr;
    } else {
      auto* text = new (m_pCorpus->GetHeap(), 0) CQueryTextNode();
      // Stored in node before the key is converted, so a throw from the conversion still frees it.
      node = text;
      language->ConvertStringToSortKey(copy, length, TextFlags(), text->m_szKey,
                                       sizeof text->m_szKey, nullptr);
      text->m_wWordFlag = (wordFlags & 0x40) ? 1 : 0;
      text->SetText(copy);
      copy = nullptr;
    }
    // With this token GetBaseString writes the field name into the text of the node.
    if (m_fFieldContext) node->m_wToken = QP_FIELD;
    CQueryTreeNode* added = node;
    node = nullptr;
    AddNode(added, 0, position);
    return 0;
  } catch (unsigned error) {
    delete node;
    delete[] copy;
    // Tells ParseWords that the result stands for a syntax error, to be raised by ThrowError and
    // not as a new exception.
    m_fCallbackSyntaxError = 1;
    return static_cast<int16_t>(error);
  } catch (const CException& e) {
    delete node;
    delete[] copy;
    return CallbackFailure(e);
  } catch (...) {
    delete node;
    delete[] copy;
    char text[CException::kTextSize + 1];
    CException::SetErrorString(text, 1, false, kPlaceQueryWordCallback, kMsgOutsideFailure);
    ProcessError(text);
    return 1;
  }
}

// --- Typed values ---------------------------------------------------------------------------

CQueryTreeNode* CQueryBuilder::MakeValueNode(uint16_t type, const FIELDVALUE& value, char* text) {
  tagHEAP* heap = m_pCorpus->GetHeap();
  CQueryTermNode* node = nullptr;
  try {
    if (type == kFieldDouble) {
      // The value as written stands for every number that rounds to it.
      double half = 0.5;
      // For 1.5, with one decimal place, half becomes 0.05 and the range runs from 1.45 to 1.55.
      for (uint16_t i = 0; i < value.places; ++i) half /= 10;
      auto* range = new (heap, 0) CQueryDoubleRangeNode();
      range->m_dLow = value.real - half;
      range->m_dHigh = value.real + half;
      // The bound nearer to zero is the inclusive one: 1.45 belongs to 1.5 and 1.55 does not,
      // while for -1.5 the value -1.45 belongs and -1.55 does not.
      const bool negative = value.real < 0;
      range->m_bLowInclusive = negative ? 0 : 1;
      range->m_bHighInclusive = negative ? 1 : 0;
      range->SetHighText(text);
      range->m_wToken = QP_FIELD;
      return range;
    }
    // Only dates and times can lack parts; a long value is taken as it is, whatever its bits.
    const int32_t mask = (type == kFieldDate || type == kFieldTime) ? MaskOf(value.value) : kFullMask;
    if (mask == kFullMask) {
      auto* number = new (heap, 0) CQueryLongNode();
      number->m_lValue = value.value;
      node = number;
    } else {
      auto* pattern = new (heap, 0) CQueryLongWildNode();
      // For 0x07d0ffff with mask 0x7fff0000, the low end is 0x07d00000 and the high end
      // 0x07d0ffff. If the high part is missing the two ends lie far apart, and the mask tells
      // which values between them match.
      pattern->m_lValue = value.value & mask;
      pattern->m_lLow = value.value & mask;
      pattern->m_lHigh = value.value | (~mask & kFullMask);
      pattern->m_lMask = mask;
      node = pattern;
    }
  } catch (...) {
    delete[] text;
    throw;
  }
  node->SetText(text);
  node->m_wToken = QP_FIELD;
  return node;
}

// An operand may hold several values, each added as its own node. For a pending range only the
// first is used, and the method returns after it.
void CQueryBuilder::ParseValues(unsigned position) {
  LanguageInfo* language = m_pCorpus->GetLanguageInfo();
  uint16_t flags = kParseFlags;
  if (m_wFieldFlags & 0x80) flags |= 0x20;
  const unsigned total = static_cast<unsigned>(strlen(m_pszScratchText));
  unsigned offset = 0;
  while (offset < total) {
    // Blanks after the last value end the operand.
    if (offset > 0 && strspn(m_pszScratchText + offset, " ") == total - offset) break;
    FIELDVALUE value{};
    uint16_t skipped = 0;
    uint16_t valueLength = 0;
    language->ParseField(m_wFieldType, m_pszScratchText + offset, total - offset, flags, &value,
                         &skipped, &valueLength);
    // An empty result means that no value starts here. It is reported at this offset, with the
    // error that fits the field type.
    if (valueLength == 0) {
      const uint16_t error = m_wFieldType == kFieldDate   ? BE_NOTDATE
                             : m_wFieldType == kFieldTime ? BE_NOTTIME
                             : m_wFieldType == kFieldLong ? BE_NOTLONG
                                                          : BE_NOTDOUBLE;
      SyntaxError(error, position + offset, 0);
    }
    // The module never reports more than it was given.
    const unsigned start = offset + skipped < total ? offset + skipped : total;
    const unsigned count = valueLength < total - start ? valueLength : total - start;
    char* text = HeapCopy(m_pszScratchText + start, count);
    if (m_pPendingRange) {
      // A date or time with missing parts covers many values, so it cannot serve as a bound.
      if ((m_wFieldType == kFieldDate || m_wFieldType == kFieldTime) &&
          MaskOf(value.value) != kFullMask) {
        // Freed first, because SyntaxError does not come back here.
        delete[] text;
        SyntaxError(BE_WILDVALUE);
      }
      if (m_wFieldType == kFieldDouble) {
        auto* range = static_cast<CQueryDoubleRangeNode*>(m_pPendingRange);
        (m_fUpperBound ? range->m_dHigh : range->m_dLow) = value.real;
      } else {
        // Long, date and time fields share the long range node; only double has its own.
        auto* range = static_cast<CQueryLongRangeNode*>(m_pPendingRange);
        (m_fUpperBound ? range->m_lHigh : range->m_lLow) = value.value;
      }
      SetRangeBound(text);
      return;
    }
    CQueryTreeNode* node = MakeValueNode(m_wFieldType, value, text);
    AddNode(node, 0, position + offset);
    const unsigned step = skipped + valueLength;
    // The offset must grow in each round or the loop would not end. One skipped character and a
    // value of three move it by 4.
    offset += step > 0 ? step : 1;
  }
}

// --- User types ------------------------------------------------------------------------------

void CQueryBuilder::ParseUserValues(unsigned position, unsigned length) {
  // The same error path as in ParseWords: this flag separates a syntax error in the callback from
  // other failures.
  m_fCallbackSyntaxError = 0;
  m_nUserValues = 0;
  uint16_t consumed = 0;
  const int16_t result = m_pCorpus->GetLanguageInfo()->ParseUser(
      &CQueryBuilder::ParseUserCallback, reinterpret_cast<intptr_t>(this), m_wFieldType,
      m_pszScratchText, static_cast<unsigned>(strlen(m_pszScratchText)), kParseFlags, &consumed);
  if (result != 0) {
    if (m_fCallbackSyntaxError) ThrowError();
    const char* error = m_pTree->IsError() ? m_pTree->GetError() : nullptr;
    if (error) CException::ThrowText(static_cast<uint16_t>(result), false, kPlaceQueryUserCallback, error);
    CException::Throw(static_cast<uint16_t>(result), false, kPlaceQueryUserCallback,
                      kMsgOutsideFailure);
  }
  // A module that succeeds without reporting a value would leave the operand without a node, so
  // that is an error too.
  if (m_nUserValues == 0) SyntaxError(BE_NOUSERVALUE, position, length);
}

int16_t CQueryBuilder::ParseUserCallback(intptr_t builder, const void* value, uint16_t length,
                                         uint16_t offset, uint16_t textLength) {
  return reinterpret_cast<CQueryBuilder*>(builder)->AddUserValue(value, length, offset,
                                                                 textLength);
}

int16_t CQueryBuilder::AddUserValue(const void* value, uint16_t length, uint16_t offset,
                                    uint16_t textLength) {
  char* text = nullptr;
  CQueryTreeNode* node = nullptr;
  try {
    // The length is cut before any copy, so kUserValueSize must not exceed the value arrays of the
    // user node and the user range.
    if (length > kUserValueSize) length = kUserValueSize;
    if (!value) length = 0;
    const unsigned total = static_cast<unsigned>(strlen(m_pszScratchText));
    // Start and count are kept inside the operand: with 10 characters, offset 8 and length 5, two
    // characters are copied.
    const unsigned start = offset < total ? offset : total;
    const unsigned count = textLength < total - start ? textLength : total - start;
    text = HeapCopy(m_pszScratchText + start, count);
    ++m_nUserValues;
    // If the module reports several values for one bound, each overwrites the one before, so the
    // last one stays.
    if (m_pPendingRange) {
      auto* range = static_cast<CQueryUserRangeNode*>(m_pPendingRange);
      if (m_fUpperBound) {
        if (length) std::memcpy(range->m_abHigh, value, length);
        range->m_cbHigh = length;
      } else {
        if (length) std::memcpy(range->m_abLow, value, length);
        range->m_cbLow = length;
      }
      SetRangeBound(text);
      return 0;
    }
    auto* user = new (m_pCorpus->GetHeap(), 0) CQueryUserNode();
    node = user;
    if (length) std::memcpy(user->m_abValue, value, length);
    user->m_cbValue = length;
    user->SetText(text);
    // The node owns the text now; without this line a throw from AddNode would free it a second
    // time.
    text = nullptr;
    user->m_wToken = QP_FIELD;
    CQueryTreeNode* added = node;
    node = nullptr;
    AddNode(added, 0, m_operandStart + offset);
    return 0;
  } catch (unsigned error) {
    delete node;
    delete[] text;
    // ParseUserValues reads this to choose ThrowError.
    m_fCallbackSyntaxError = 1;
    return static_cast<int16_t>(error);
  } catch (const CException& e) {
    delete node;
    delete[] text;
    return CallbackFailure(e);
  } catch (...) {
    delete node;
    delete[] text;
    char message[CException::kTextSize + 1];
    CException::SetErrorString(message, 1, false, kPlaceQueryUserCallback, kMsgOutsideFailure);
    ProcessError(message);
    return 1;
  }
}
