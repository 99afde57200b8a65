// The hit map (words, field values, field presence and phrases a query
// matched) and the excerpt map of a record's version-3 content.
#include "server3/service/hitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server3/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// A cursor that walks the content item by item: a text byte, or an element
// code with its body read. A destination or bookmark field is one item with
// its content and closing element. A note or popup is read by its structure,
// as the converter reads it, so that both count the same positions: its
// start is one item, its content items follow, its code 11 ends it. Copies
// are independent cursors.
class CContentScanner : public CAifStream {
 public:
  void Start(CAifCorpus* corpus, TDList<CAeAifBuffer>& list) {
    Construct(corpus, list);
    m_table = corpus->CharacterTable();
    m_destination = corpus->BuiltInField(kFieldClassDestination);
    m_bookmark = corpus->BuiltInField(kFieldClassBookmark);
  }

  // Reads the next item; false once the end code has been read.
  bool Next() {
    if (ended) return false;
    at = position++;
    // `before` is the code of the previous item, which for an element is its element code, and
    // `after` further down is the raw byte that follows this item. Whether a byte belongs to a
    // word thus depends on both neighbours, and neither end of the content has one, so 0 stands in
    // there.
    const uint8_t before = last;
    code = ReadByte();
    unit = false;
    note = false;
    if (code == AIF_FIELD) {
      flag = ReadByte();
      id = ReadID(ReadByte());
      // The bytes up to the next field code are swallowed together with that code's flag and id,
      // so the whole field advances `position` by one. The results of these later reads are
      // dropped, and `flag` and `id` keep describing the opening element.
      if (id && (id == m_destination || id == m_bookmark)) {
        unit = true;
        while (ReadByte() != AIF_FIELD) {
        }
        ReadByte();
        ReadID(ReadByte());
      }
    } else if (code > AIF_FIELD && code <= AIF_LASTCODE) {
      const uint8_t sub = ReadByte();
      const unsigned length = ReadLength();
      note =
          (code == AIF_PARA && sub == AIF_PARA_NOTE) || (code == AIF_LINK && sub == AIF_LINK_POPUP);
      if (note) {
        OpenNote(code == AIF_LINK);
      } else {
        ReadBlock(nullptr, length);
      }
    } else if (code == AIF_NOTEEND && m_depth) {
      // Only the close of the outermost note reads a trailer, sized by the count its start stored,
      // and takes an extra position for it. A nested close only lowers the depth. An end code met
      // with no note open falls through as a plain item.
      if (--m_depth == 0) {
        ReadBlock(nullptr, m_count + 3u);
        ++position;
      }
    } else if (code == AIF_END) {
      ended = true;
    }
    const int peek = ended ? 0 : Peek();
    const uint8_t after = peek < 0 ? 0 : static_cast<uint8_t>(peek);
    word = code >= AIF_FIRSTTEXT && SrvMgr_IsWordByte(m_table, before, code, after);
    last = code;
    return true;
  }
  // The byte the next item starts with, 0 at the end.
  uint8_t Upcoming() {
    if (ended) return 0;
    const int peek = Peek();
    return peek < 0 ? 0 : static_cast<uint8_t>(peek);
  }
  // An element whose body was skipped and that words run across.
  bool Passive() const {
    return code > AIF_FIELD && code <= AIF_LASTCODE && code != AIF_SPECIAL && !note;
  }

  uint32_t position = 0;  // items read
  uint32_t at = 0;        // the position of the current item
  uint8_t code = 0;
  // Set by field elements alone; after any other item `flag` and `id` still hold the values of the
  // last field, so test `code` for AIF_FIELD before using them. A flag of 0 opens a field and 1
  // closes it.
  uint8_t flag = 0;
  uint32_t id = 0;
  bool unit = false;  // a destination or bookmark field read whole
  bool note = false;  // the start of a note or popup
  bool word = false;  // the current item is a byte of a word
  bool ended = false;

 private:
  // Reads the head of a note and leaves its content to be scanned item by item. The outermost note
  // has a further counted block that takes a position of its own: a start at position 10 puts the
  // first content item at 12, while a nested start at 10 puts it at 11. Nesting deeper than
  // kAifNoteDepth throws.
  void OpenNote(bool popup) {
    if (m_depth >= kAifNoteDepth) {
      CException::Throw(1, false, kPlaceContentNotes, kMsgRecordStreamDamaged);
    }
    if (popup) ReadBlock(nullptr, 4);
    ReadBlock(nullptr, 4);
    if (++m_depth == 1) {
      ReadBlock(nullptr, 2);
      m_count = ReadByte();
      ReadBlock(nullptr, m_count);
      ++position;
    }
  }

  unsigned m_depth = 0;
  uint8_t m_count = 0;
  const uint8_t* m_table = nullptr;
  uint32_t m_destination = 0;
  uint32_t m_bookmark = 0;
  uint8_t last = 0;
};

// A cursor that also counts words (runs of word bytes; elements whose
// bodies are skipped do not break a run).
struct CWordWalker {
  CContentScanner scan;
  uint32_t words = 0;
  bool inRun = false;
  bool startsWord = false;

  // Advances one item. `words` includes the word being read, so it is 1 from the first byte of the
  // first word on, and `startsWord` holds for that first byte alone. Passive elements return
  // before `inRun` is touched, which is what lets one word continue on their far side.
  bool Step() {
    if (!scan.Next()) return false;
    startsWord = false;
    if (scan.Passive()) return true;
    if (scan.word && !inRun) {
      ++words;
      startsWord = true;
    }
    inRun = scan.word;
    return true;
  }
};

// A toggle list while it is built: sorted, pairs of start and end.
class CToggles {
 public:
  // Adds [start, end) as a union with the ranges there.
  void Add(uint32_t start, uint32_t end) {
    // Empty and reversed ranges are ignored, so callers may pass a start equal to the end.
    if (start >= end) return;
    // Ranges mostly come in the order of the content: at the tail.
    if (m_t.empty() || start > m_t.back()) {
      m_t.insert(m_t.end(), {start, end});
      return;
    }
    // The start falls within the last range or touches its end, so growing that range is enough:
    // [2,5) followed by [5,8) becomes [2,8). The list never holds two ranges that touch.
    if (start >= m_t[m_t.size() - 2]) {
      m_t.back() = std::max(m_t.back(), end);
      return;
    }
    // The first range whose end reaches the start, the first whose start
    // lies past the end.
    size_t first = 0;
    while (first < m_t.size() && m_t[first + 1] < start) first += 2;
    size_t last = first;
    while (last < m_t.size() && m_t[last] <= end) last += 2;
    // Ranges from `first` up to `last` overlap or touch the new one and collapse into it. With
    // {2,4, 10,12, 20,22} and [3,11), `first` is 0 and `last` is 4, so the range grows to [2,12)
    // and the list becomes {2,12, 20,22}.
    if (first < last) {
      start = std::min(start, m_t[first]);
      end = std::max(end, m_t[last - 1]);
    }
    m_t.erase(m_t.begin() + static_cast<ptrdiff_t>(first),
              m_t.begin() + static_cast<ptrdiff_t>(last));
    m_t.insert(m_t.begin() + static_cast<ptrdiff_t>(first), {start, end});
  }
  const std::vector<uint32_t>& Get() const { return m_t; }

 private:
  std::vector<uint32_t> m_t;
};

// Turns the toggles into a heap list of alternating start and end positions; no toggles give a
// null list. Every node is terminated before it is linked, so if a later allocation throws, the
// nodes built so far can be walked and freed before the exception goes on.
template <typename T>
T* MakeList(tagHEAP* heap, const std::vector<uint32_t>& toggles) {
  T* head = nullptr;
  T** tail = &head;
  try {
    for (uint32_t p : toggles) {
      auto* node = static_cast<T*>(HpAlloc(heap, sizeof(T), 0));
      node->next = nullptr;
      node->position = p;
      *tail = node;
      tail = &node->next;
    }
  } catch (...) {
    while (head) {
      T* next = head->next;
      HpFree(head);
      head = next;
    }
    throw;
  }
  return head;
}

template <typename T>
void FreeList(T* list) {
  while (list) {
    T* next = list->next;
    HpFree(list);
    list = next;
  }
}

// The copy is cut at kHitWordChars, the same limit CCollected applies to words of the content, so
// a long test text can still equal a long word. Null text becomes an allocated empty string, so
// the stored pointer can be read without a null check.
const char* CopyText(tagHEAP* heap, const char* text) {
  const size_t n = text ? strnlen(text, kHitWordChars) : 0;
  auto* copy = static_cast<char*>(HpAlloc(heap, n + 1, 0));
  if (n) memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

int CompareBytes(const char* a, const char* b) {
  const int c = strcmp(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool Passes(uint16_t op, int order) {
  switch (op) {
    case kHitLess:
      return order < 0;
    case kHitLessEqual:
      return order <= 0;
    case kHitNotEqual:
      return order != 0;
    case kHitGreater:
      return order > 0;
    case kHitGreaterEqual:
      return order >= 0;
    default:
      return order == 0;
  }
}

// The content word is the left operand: a kHitLess test passes words that sort before its text.
// The comparison is by byte value and case matters, so the test text has to be in the lower case
// that EndWord gives the word.
bool TermPasses(const tagHITTEST& test, const char* word) {
  const char* text = test.text ? test.text : "";
  if (test.op == kHitWildcard) return SrvMgr_WildcardMatch(text, word);
  return Passes(test.op, CompareBytes(word, text));
}

// A bounded text: at most 127 characters kept.
struct CCollected {
  char text[kHitWordChars + 1] = {};
  unsigned length = 0;
  void Clear() {
    length = 0;
    text[0] = 0;
  }
  void Add(uint8_t b) {
    if (length < kHitWordChars) {
      text[length++] = static_cast<char>(b);
      text[length] = 0;
    }
  }
};

// Pass 1: words, field values and field presence.
class CHitScan {
 public:
  CHitScan(CAifCorpus* corpus, tagHITNODE* hits, CToggles& toggles)
      : m_pCorpus(corpus), m_pHits(hits), m_toggles(toggles) {
    // The main text field lies at the bottom of the stack from the start, so tests on it apply to
    // words outside any other field as well as inside one.
    m_stack[m_depth++] = corpus->BuiltInField(kFieldClassText);
    m_hidden4 = corpus->BuiltInField(kFieldClassHidden4);
    m_hidden5 = corpus->BuiltInField(kFieldClassHidden5);
  }

  void Run(TDList<CAeAifBuffer>& list) {
    CContentScanner s;
    s.Start(m_pCorpus, list);
    while (s.Next()) {
      if (s.code >= AIF_FIRSTTEXT) {
        if (m_collecting) m_value.Add(s.code);
        if (s.word) {
          if (!m_wordOpen) {
            m_wordOpen = true;
            m_wordStart = s.at;
            m_word.Clear();
          }
          m_word.Add(s.code);
        } else {
          EndWord();
        }
      } else if (s.code == AIF_FIELD) {
        // The word is ended before the field stack changes, because it must be tested against the
        // fields it stood in. In the other order a word directly before a closing mark would miss
        // the tests of its own field.
        EndWord();
        // A unit field has already had its closing mark consumed by the scanner; pushing it would
        // leave it on the stack with nothing to remove it.
        if (!s.unit) Field(s);
      } else if (s.Passive()) {
        // Words run on across the element.
      } else {
        EndWord();
        if (s.code == AIF_END) {
          if (m_collecting) EndValue();
          if (m_presenceOpen) ClosePresence();
        }
      }
      // A word, value or presence range is known to be over when the item after it is read, so
      // that item's position is the exclusive end. If several end at the same item, the smallest
      // start covers them all: starts 8 and 5 ending at 12 give [5,12).
      if (m_hitPending) {
        m_toggles.Add(m_pending, s.at);
        m_hitPending = false;
        m_pending = UINT32_MAX;
      }
    }
  }

 private:
  void Hit(uint32_t start) {
    m_pending = std::min(m_pending, start);
    m_hitPending = true;
  }

  // Tests the finished word against each field on the stack, beginning with the outermost. For a
  // field the first words node in the list is used and later ones are passed over. One passing
  // test is enough, as further hits would mark the same range.
  void EndWord() {
    if (!m_wordOpen) return;
    m_wordOpen = false;
    char lower[kHitWordChars + 1];
    memcpy(lower, m_word.text, m_word.length + 1);
    m_pCorpus->StrLower(lower);
    lower[kHitWordChars] = 0;
    for (unsigned i = 0; i < m_depth; ++i) {
      tagHITNODE* node = nullptr;
      for (tagHITNODE* n = m_pHits; n; n = n->next) {
        if (n->kind == kHitKindWords && n->field == m_stack[i]) {
          node = n;
          break;
        }
      }
      if (!node) continue;
      for (const tagHITTEST* t = node->tests; t; t = t->next) {
        if (TermPasses(*t, lower)) {
          Hit(m_wordStart);
          return;
        }
      }
    }
  }

  // A node without tests is skipped, so a field that is asked for by presence alone goes on the
  // stack instead of having its value collected.
  tagHITNODE* ValueNode(uint32_t field) const {
    for (tagHITNODE* n = m_pHits; n; n = n->next) {
      if (n->field == field && n->kind != kHitKindWords && n->tests) return n;
    }
    return nullptr;
  }

  bool PresenceOnStack() const {
    for (const tagHITNODE* n = m_pHits; n; n = n->next) {
      if (!n->presence) continue;
      for (unsigned i = 0; i < m_depth; ++i) {
        if (m_stack[i] == n->field) return true;
      }
    }
    return false;
  }

  void Field(const CContentScanner& s) {
    if (s.flag == 0) {
      // One value is collected at a time. A value field opened inside another is treated as an
      // ordinary field and pushed. The collected field itself stays off the stack, so words inside
      // it are tested against the enclosing fields.
      tagHITNODE* value = m_collecting ? nullptr : ValueNode(s.id);
      if (value) {
        m_collecting = true;
        m_valueNode = value;
        m_valueStart = s.at;
        m_value.Clear();
        return;
      }
      // Fields nested beyond kHitFieldDepth are not tracked; their words are still tested against
      // the fields that are.
      if (m_depth < kHitFieldDepth) m_stack[m_depth++] = s.id;
      // A presence range starts at the outermost field asked for and lasts until none is left on
      // the stack. One opened at 4 and closed at 9 marks [4,9); for the two hidden fields the
      // opening mark is left out, giving [5,9).
      if (!m_presenceOpen && PresenceOnStack()) {
        m_presenceOpen = true;
        m_presenceStart = s.at + ((s.id && (s.id == m_hidden4 || s.id == m_hidden5)) ? 1 : 0);
      }
    } else if (s.flag == 1) {
      if (m_collecting && m_valueNode->field == s.id) {
        EndValue();
        return;
      }
      // Fields may overlap without being nested, so the closed one is searched for and cut out of
      // the middle. A closing mark with no entry changes nothing.
      for (unsigned i = 0; i < m_depth; ++i) {
        if (m_stack[i] != s.id) continue;
        memmove(&m_stack[i], &m_stack[i + 1], (m_depth - i - 1) * sizeof m_stack[0]);
        --m_depth;
        break;
      }
      if (m_presenceOpen && !PresenceOnStack()) ClosePresence();
    }
  }

  void EndValue() {
    m_collecting = false;
    tagAIFVALUE value{};
    // Text the corpus cannot read as a value of this field gives no hit, whatever the operator.
    if (!m_pCorpus->FieldReadValue(m_valueNode->field, m_value.text, &value)) return;
    for (const tagHITTEST* t = m_valueNode->tests; t; t = t->next) {
      int order;
      if (m_valueNode->kind == kHitKindDecimal) {
        order = value.decimal < t->decimal ? -1 : value.decimal > t->decimal ? 1 : 0;
        // A value that is not a number compares with nothing.
        if (value.decimal != value.decimal || t->decimal != t->decimal) continue;
      } else {
        // Integers are compared for each kind of value node other than decimal.
        order = value.integer < t->integer ? -1 : value.integer > t->integer ? 1 : 0;
      }
      if (Passes(t->op == kHitWildcard ? static_cast<uint16_t>(kHitEqual) : t->op, order)) {
        Hit(m_valueStart);
        return;
      }
    }
  }

  void ClosePresence() {
    Hit(m_presenceStart);
    m_presenceOpen = false;
  }

  CAifCorpus* m_pCorpus;
  tagHITNODE* m_pHits;
  CToggles& m_toggles;
  uint32_t m_stack[kHitFieldDepth];
  unsigned m_depth = 0;
  uint32_t m_hidden4 = 0, m_hidden5 = 0;
  bool m_wordOpen = false;
  uint32_t m_wordStart = 0;
  CCollected m_word;
  bool m_collecting = false;
  tagHITNODE* m_valueNode = nullptr;
  uint32_t m_valueStart = 0;
  CCollected m_value;
  bool m_presenceOpen = false;
  uint32_t m_presenceStart = 0;
  uint32_t m_pending = UINT32_MAX;
  bool m_hitPending = false;
};

// Pass 2: one phrase of a node over the whole content.
struct CPhraseWalker : CWordWalker {
  bool inField = false;
};

// Searches for the phrase words in order, with other words allowed between them inside the window.
// Content bytes go through the character map before they are compared, so phrase text must be
// stored in mapped form. Words beyond kHitPhraseWords are not compared, but an empty one still
// voids the whole phrase.
void ScanPhrase(CAifCorpus* corpus, TDList<CAeAifBuffer>& list, const tagHITNODE& node,
                const tagHITPHRASE& phrase, CToggles& toggles) {
  const tagHITWORD* words[kHitPhraseWords];
  size_t lengths[kHitPhraseWords];
  unsigned count = 0;
  for (const tagHITWORD* w = phrase.words; w; w = w->next) {
    const size_t n = w->text ? strlen(w->text) : 0;
    if (n == 0) return;  // an empty word matches nowhere
    if (count < kHitPhraseWords) {
      words[count] = w;
      lengths[count] = n;
      ++count;
    }
  }
  if (!count) return;
  const uint8_t* map = corpus->CharacterMap();
  const uint32_t mainText = corpus->BuiltInField(kFieldClassText);
  const bool everywhere = node.field == mainText;

  CPhraseWalker cur;
  cur.scan.Start(corpus, list);
  cur.inField = everywhere;
  // For each phrase word, the cursor as it stood just after the first matching character. Going
  // back to it resumes one item later, so each retry moves forward and the search ends. The copy
  // also restores the word count and `inField`.
  CPhraseWalker saved[kHitPhraseWords];
  uint32_t starts[kHitPhraseWords];
  uint32_t ends[kHitPhraseWords];
  uint32_t phraseStart = 0;
  unsigned k = 0;  // the phrase word sought
  size_t j = 0;    // its characters matched

  // Records the end of word k and moves on to the next. Once the phrase is complete, each word is
  // marked on its own, so the text between two matched words stays out of the hit. The search then
  // starts over from the current place.
  auto accept = [&](uint32_t end) {
    ends[k] = end;
    ++k;
    j = 0;
    if (k == count || k == kHitPhraseWords) {
      for (unsigned i = 0; i < k; ++i) toggles.Add(starts[i], ends[i]);
      k = 0;
    }
  };

  while (cur.Step()) {
    const CContentScanner& s = cur.scan;
    if (s.code == AIF_FIELD && !everywhere && s.id == node.field) {
      if (s.flag == 0) cur.inField = true;
      if (s.flag == 1) cur.inField = false;
    }
    if (s.Passive()) continue;
    // The window counts from the content word in which the phrase began. With that word 5 and a
    // window of 2, word 7 may still match, but reaching word 8 gives up this attempt and looks for
    // a new beginning after the old one.
    if ((k || j) && cur.words - phraseStart > phrase.window) {
      cur = saved[0];
      k = 0;
      j = 0;
      continue;
    }
    const bool text = s.code >= AIF_FIRSTTEXT && cur.inField;
    const uint8_t mapped = map[s.code];
    const tagHITWORD& w = *words[k];
    const bool anyPlace = w.kind == kHitAnyPlace;
    // A whole-word match is settled by the item behind it. If that is still a word byte, as with
    // "cat" in "cats", the match was a mere prefix and is dropped. Otherwise the word is accepted
    // and the same item goes on to the search below, since it may begin the next phrase word.
    if (j == lengths[k] && !anyPlace) {
      if (s.word) {
        cur = saved[k];
        j = 0;
        continue;
      }
      accept(s.at);
    } else if (j) {
      if (text && mapped == static_cast<uint8_t>(w.text[j])) {
        ++j;
        if (j == lengths[k] && anyPlace) accept(s.at + 1);
      } else {
        cur = saved[k];
        j = 0;
      }
      continue;
    }
    // Looking for the first character of word k.
    const tagHITWORD& next = *words[k];
    const bool canStart = next.kind == kHitAnyPlace || (s.word && cur.startsWord);
    if (text && canStart && mapped == static_cast<uint8_t>(next.text[0])) {
      saved[k] = cur;
      starts[k] = s.at;
      if (k == 0) phraseStart = cur.words;
      j = 1;
      if (j == lengths[k] && next.kind == kHitAnyPlace) accept(s.at + 1);
    }
    if (s.ended) break;
  }
}

// A cursor of the excerpt scan: words and open hidden fields.
struct CKwicWalker : CWordWalker {
  // The number of hidden fields now open. It is part of the cursor, so a copied probe carries its
  // own count.
  uint32_t hidden = 0;
  uint32_t hidden4 = 0, hidden5 = 0;

  bool Step() {
    if (!CWordWalker::Step()) return false;
    const CContentScanner& s = scan;
    if (s.code == AIF_FIELD && s.id && (s.id == hidden4 || s.id == hidden5)) {
      if (s.flag == 0) ++hidden;
      if (s.flag == 1 && hidden) --hidden;
    }
    return true;
  }
  uint32_t Position() const { return scan.position; }
  bool Ended() const { return scan.ended; }
};

class CKwicScan {
 public:
  CKwicScan(CAifCorpus* corpus, TDList<CAeAifBuffer>& list, unsigned window) : m_window(window) {
    m_lead.scan.Start(corpus, list);
    m_lead.hidden4 = corpus->BuiltInField(kFieldClassHidden4);
    m_lead.hidden5 = corpus->BuiltInField(kFieldClassHidden5);
    m_trail = m_lead;
  }

  // `toggle` walks the hit map, whose nodes alternate between the start and the end of a hit. Both
  // cursors only move forward and each excerpt continues from where the last one stopped, so the
  // hits must be in ascending order.
  void Run(const tagHITMAP* toggle, CToggles& out) {
    for (;;) {
      // 1. To the next hit outside the hidden fields.
      do {
        if (!toggle || m_lead.Ended()) return;
        LeadTo(toggle->position);
        toggle = toggle->next;
      } while (m_lead.hidden);
      if (m_lead.Ended()) return;
      // 2. The excerpt starts at the trailing cursor, the window of words
      // before the hit's first word, out of hidden fields.
      CKwicWalker hit = m_lead;
      // A copy reads the first item of the hit, since the leading cursor stands before it and has
      // not yet counted its word. If the hit begins word 12 and the window is 5, the target is 7,
      // so words 7 to 11 come before it.
      if (hit.Step() && hit.startsWord) TrailTo(hit.words > m_window ? hit.words - m_window : 0);
      while (m_trail.hidden && m_trail.Position() < m_lead.Position()) m_trail.Step();
      const uint32_t start = m_trail.Position();
      // 3. To the end of the hit.
      if (toggle) {
        LeadTo(toggle->position);
        toggle = toggle->next;
      }
      // The word count at the end of the latest hit. Each hit taken in renews it, so the window
      // restarts there and nearby hits share one excerpt.
      uint32_t noted = m_lead.words;
      // 4. On for the window, taking in further hits.
      while (!m_lead.Ended() && !m_lead.hidden) {
        const uint8_t upcoming = m_lead.scan.Upcoming();
        // A paragraph or line end closes the excerpt early, with the break itself included.
        if (upcoming == AIF_PARAEND || upcoming == AIF_LINEEND) {
          LeadStep();
          break;
        }
        if (toggle && toggle->position == m_lead.Position()) {
          toggle = toggle->next;
          if (toggle) {
            LeadTo(toggle->position);
            toggle = toggle->next;
          }
          noted = m_lead.words;
          continue;
        }
        // The step is tried on a copy first, so the excerpt stops before the first byte of the
        // word that exceeds the window and keeps the blanks and punctuation ahead of it.
        CKwicWalker probe = m_lead;
        if (!probe.Step() || probe.words - noted > m_window) break;
        Follow(probe);
      }
      // 5. The excerpt ends here.
      uint32_t end = m_lead.Position();
      // When the loop above steps into a hidden field, the position is just past its opening mark.
      // Taking off two drops that mark and the item before it. If that leaves nothing, the end
      // equals the start and Add ignores the range.
      if (m_lead.hidden) end = end >= start + 2 ? end - 2 : start;
      out.Add(start, end);
      // The next excerpt cannot reach back before this point, so its leading words never repeat
      // text already covered.
      m_trail = m_lead;
    }
  }

 private:
  void LeadTo(uint32_t position) {
    while (!m_lead.Ended() && m_lead.Position() < position) LeadStep();
  }
  void LeadStep() {
    CKwicWalker probe = m_lead;
    if (probe.Step()) Follow(probe);
  }
  // The leading cursor moves on; the trailing one keeps at most the window
  // of words behind it, standing before the first byte of its word.
  void Follow(const CKwicWalker& lead) {
    m_lead = lead;
    if (m_lead.startsWord) TrailTo(m_lead.words > m_window ? m_lead.words - m_window : 0);
  }
  // Moves the trailing cursor up to the first byte of word `target`.
  void TrailTo(uint32_t target) {
    // The probe stops at the item that would raise the count to `target`, which leaves the
    // trailing cursor before that word. A target of 0 stops at once and keeps the cursor in place,
    // and it never passes the leading cursor.
    while (m_trail.Position() < m_lead.Position()) {
      CKwicWalker probe = m_trail;
      if (!probe.Step() || probe.words >= target) break;
      m_trail = probe;
    }
  }

  unsigned m_window;
  CKwicWalker m_lead;
  CKwicWalker m_trail;
};

}  // namespace

// ---------------------------------------------------------------------------
// Characters

bool SrvMgr_IsWordByte(const uint8_t* table, uint8_t before, uint8_t current, uint8_t after) {
  const uint8_t* slot = table + current * kAifCharTableSlot;
  const uint8_t classBefore = table[before * kAifCharTableSlot];
  const uint8_t classAfter = table[after * kAifCharTableSlot];
  return (classBefore & slot[1]) || (classAfter & slot[4]) ||
         ((classBefore & slot[2]) && (classAfter & slot[3]));
}

bool SrvMgr_WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  // Empty text matches an empty pattern or a lone `*`, not `**`.
  if (!*t) return !*p || (p[0] == '*' && !p[1]);
  const char* star = nullptr;   // the pattern after the last '*'
  const char* retry = nullptr;  // where that '*' last matched up to
  auto seek = [](const char* from, char c) {
    if (c == '?') return from;
    while (*from && *from != c) ++from;
    return from;
  };
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      star = p;
      t = seek(t, *p);
      if (!*t) return false;
      retry = t;
      continue;
    }
    if (*p && (*p == '?' || *p == *t)) {
      ++p;
      ++t;
      continue;
    }
    if (!star) return false;
    // On a mismatch the last `*` takes in more text. For "a*bc" and "abbc", the part "bc" is first
    // tried at index 1 and fails on its second character; the search then resumes at index 2,
    // where it matches. Earlier stars never need another try.
    p = star;
    t = seek(retry + 1, *p);
    if (!*t) return false;
    retry = t;
  }
  while (*p == '*') ++p;
  return !*p;
}

// ---------------------------------------------------------------------------
// Hit lists

tagHITNODE* SrvMgr_AddHitNode(tagHEAP* heap, tagHITNODE** list, uint32_t field, uint16_t kind) {
  // Zero fill leaves the node without tests, phrases or presence. New nodes go to the front, so
  // for a repeated field the latest one is found first.
  auto* node = static_cast<tagHITNODE*>(HpAlloc(heap, sizeof(tagHITNODE), kHeapZeroFill));
  node->field = field;
  node->kind = kind;
  node->next = *list;
  *list = node;
  return node;
}

tagHITNODE* SrvMgr_FindHitNode(tagHITNODE* list, uint32_t field) {
  for (; list; list = list->next) {
    if (list->field == field) return list;
  }
  return nullptr;
}

namespace {
// Keeps the order of insertion, on which the word order of a phrase depends. The node's `next`
// must already be null, as the zero-filled allocations provide.
template <typename T>
void AppendTo(T** list, T* node) {
  while (*list) list = &(*list)->next;
  *list = node;
}
}  // namespace

void SrvMgr_AddHitTerm(tagHEAP* heap, tagHITNODE* node, uint16_t op, const char* text) {
  auto* test = static_cast<tagHITTEST*>(HpAlloc(heap, sizeof(tagHITTEST), kHeapZeroFill));
  try {
    // The test is linked after its text has been copied, so a failed allocation leaves the node's
    // list as it was.
    test->text = CopyText(heap, text);
  } catch (...) {
    HpFree(test);
    throw;
  }
  test->op = op;
  AppendTo(&node->tests, test);
}

void SrvMgr_AddHitValue(tagHEAP* heap, tagHITNODE* node, uint16_t op, int32_t integer,
                        double decimal) {
  auto* test = static_cast<tagHITTEST*>(HpAlloc(heap, sizeof(tagHITTEST), kHeapZeroFill));
  // Both numbers are stored; the kind of the node decides which one is compared.
  test->op = op;
  test->integer = integer;
  test->decimal = decimal;
  AppendTo(&node->tests, test);
}

tagHITPHRASE* SrvMgr_AddHitPhrase(tagHEAP* heap, tagHITNODE* node, uint16_t window) {
  auto* phrase = static_cast<tagHITPHRASE*>(HpAlloc(heap, sizeof(tagHITPHRASE), kHeapZeroFill));
  phrase->window = window;
  AppendTo(&node->phrases, phrase);
  return phrase;
}

void SrvMgr_AddHitPhraseWord(tagHEAP* heap, tagHITPHRASE* phrase, uint16_t kind, const char* text) {
  auto* word = static_cast<tagHITWORD*>(HpAlloc(heap, sizeof(tagHITWORD), kHeapZeroFill));
  try {
    word->text = CopyText(heap, text);
  } catch (...) {
    HpFree(word);
    throw;
  }
  word->kind = kind;
  AppendTo(&phrase->words, word);
}

void DestroyHitList(tagHITNODE* list) {
  while (list) {
    // The link is read before the node is freed, here and in the inner loops. Each test and phrase
    // word owns its text, which is released first.
    tagHITNODE* next = list->next;
    for (tagHITTEST* t = list->tests; t;) {
      tagHITTEST* n = t->next;
      HpFree(const_cast<char*>(t->text));
      HpFree(t);
      t = n;
    }
    for (tagHITPHRASE* p = list->phrases; p;) {
      tagHITPHRASE* n = p->next;
      for (tagHITWORD* w = p->words; w;) {
        tagHITWORD* wn = w->next;
        HpFree(const_cast<char*>(w->text));
        HpFree(w);
        w = wn;
      }
      HpFree(p);
      p = n;
    }
    HpFree(list);
    list = next;
  }
}

// ---------------------------------------------------------------------------
// Maps

void SrvMgr_CreateHitMap(CAifCorpus* corpus, tagHITNODE* hits, TDList<CAeAifBuffer>& list,
                         tagHITMAP** out) {
  *out = nullptr;
  CToggles toggles;
  CHitScan(corpus, hits, toggles).Run(list);
  // Each phrase scans the content again from the beginning. The order of the passes does not
  // affect the map, since all of them add to one sorted union.
  for (const tagHITNODE* node = hits; node; node = node->next) {
    for (const tagHITPHRASE* phrase = node->phrases; phrase; phrase = phrase->next) {
      ScanPhrase(corpus, list, *node, *phrase, toggles);
    }
  }
  *out = MakeList<tagHITMAP>(corpus->Heap(), toggles.Get());
}

void SrvMgr_DestroyHitMap(tagHITMAP* map) { FreeList(map); }

void SrvMgr_CreateKwicMap(CAifCorpus* corpus, TDList<CAeAifBuffer>& list, const tagHITMAP* hits,
                          unsigned window, tagKWICMAP** out) {
  *out = nullptr;
  if (!hits) return;
  CToggles toggles;
  CKwicScan scan(corpus, list, window);
  // The hit positions must come from the same content, because they are counted in scanner items
  // and not in bytes.
  scan.Run(hits, toggles);
  *out = MakeList<tagKWICMAP>(corpus->Heap(), toggles.Get());
}

void SrvMgr_DestroyKwicMap(tagKWICMAP* map) { FreeList(map); }

}  // namespace v3
