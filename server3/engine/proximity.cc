/*
 * Reads candidate records again and keeps those whose operand words stand close enough together.
 * proxSet turns the query's term nodes into a word list, hands it to one of two evaluators, and
 * feeds each record's text through a parser that calls the evaluator back for every term. The
 * evaluator judges the term in m_term and m_termLength against its slots and raises m_found, which
 * ends the reading of that record. Setup has to come before the first term and n_reset before each
 * record, because positions and partial matches would otherwise carry over.
 */
#include "server3/engine/proximity.h"

#include <algorithm>
#include <cstring>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/language.h"
#include "server3/storage/strings.h"

namespace v3 {

namespace {
constexpr size_t kFieldIdFlags = 5;
constexpr size_t kFieldIdFormat = 6;
constexpr uint16_t kProxPiece = 512;
constexpr uint16_t kProxTextMax = 128;

// Relies on the term node codes forming one unbroken range.
bool IsTermNode(uint16_t code) { return code >= kQnTerm && code <= kQnHeading; }
}  // namespace

// ---- The evaluators -------------------------------------------------------------

void OrderedProx::Setup(std::vector<ProxWord> words, uint16_t operands, uint32_t field,
                        uint16_t window) {
  // The words must arrive grouped by operand, since Matches walks from an operand's first word
  // until the operand changes.
  m_words = std::move(words);
  m_operands = std::min<uint16_t>(operands, kProxOperandsMax);
  m_field = field;
  m_window = window ? window : 1;
  // An operand without words keeps this past-the-end index and so matches nothing.
  m_first.assign(m_operands, static_cast<uint16_t>(m_words.size()));
  // Going backwards leaves the lowest index in place: words of operands 0, 0, 1 give first words 0
  // and 2.
  for (size_t i = m_words.size(); i-- > 0;)
    if (m_words[i].operand < m_operands) m_first[m_words[i].operand] = static_cast<uint16_t>(i);
  n_reset();
}

// The field cache is left alone, so field lookups carry over from one record to the next.
void OrderedProx::n_reset() {
  m_found = false;
  m_active = 0;
  m_position = 0;
  for (Slot& s : m_slots) s = Slot{};
}

// Here the slots form a list of operands, most recently seen first. Each slot starts with its own
// number as operand, and -1 marks one not yet seen.
void UnorderedProx::n_reset() {
  m_found = false;
  m_active = 0;
  m_position = 0;
  for (uint16_t k = 0; k <= kProxOperandsMax; ++k) {
    m_slots[k].progress = k;
    m_slots[k].start = -1;
    m_slots[k].text.clear();
  }
}

uint16_t OrderedProx::beginField(uint32_t fieldId, CommonFormat* format, uint16_t* flags) {
  for (uint16_t i = 0; i < m_cached; ++i) {
    if (m_cache[i].id != fieldId) continue;
    if (flags) *flags = m_cache[i].flags;
    return m_cache[i].type;
  }
  BFieldID item;
  // A field that is not found is answered, and cached, as type 1 with no flags.
  uint16_t type = 1, found = 0;
  if (m_manager && fieldFind(*m_manager, fieldId, item)) {
    type = item.fieldType();
    found = static_cast<uint16_t>(item.field(kFieldIdFlags).number);
    if (format) {
      const std::string& stored = item.field(kFieldIdFormat).text;
      std::memset(format->bytes, 0, sizeof format->bytes);
      std::memcpy(format->bytes, stored.data(), std::min(stored.size(), sizeof format->bytes));
    }
  }
  // Once the cache is full, further fields are looked up on each call.
  if (m_cached < kProxOperandsMax) m_cache[m_cached++] = {fieldId, type, found};
  if (flags) *flags = found;
  return type;
}

bool OrderedProx::Counted(uint32_t fieldId) const {
  // Terms of other fields, and those starting with a space or control character, do not advance
  // the position. The cast keeps bytes above 127 from turning negative.
  return fieldId == m_field && m_termLength && m_term && static_cast<uint8_t>(m_term[0]) > 32;
}

bool OrderedProx::Matches(uint16_t operand) const {
  return Matches(operand, std::string(m_term, m_termLength));
}

bool OrderedProx::Matches(uint16_t operand, const std::string& term) const {
  if (operand >= m_first.size()) return false;
  for (size_t i = m_first[operand]; i < m_words.size() && m_words[i].operand == operand; ++i) {
    const ProxWord& w = m_words[i];
    if (w.wildcard) {
      if (strmatch(w.text.c_str(), term.c_str()) == 0) return true;
    } else if (!w.text.empty() && w.text[0] == term[0] && w.text == term) {
      return true;
    }
  }
  return false;
}

// Slots 0 to m_active - 1 hold partial matches, oldest first; the slot after them is free for a
// match beginning at this term.
void OrderedProx::addTermField(uint32_t fieldId, uint32_t) {
  if (!Counted(fieldId)) return;
  if (m_found || !m_operands) {
    ++m_position;
    return;
  }
  const uint16_t before = m_active;
  // From the free slot down to the oldest partial match.
  for (int i = before; i >= 0 && !m_found; --i) {
    Slot& s = m_slots[i];
    const bool free = i == before;
    const uint16_t h = free ? 0 : s.progress;
    const bool match = Matches(h);
    if (free) {
      if (!match) continue;
      if (h + 1u == m_operands) {
        m_found = true;
        break;
      }
      if (m_active == m_operands) {
        // The oldest partial match makes room.
        for (uint16_t k = 0; k + 1u <= m_active; ++k) m_slots[k] = m_slots[k + 1];
        --m_active;
        // The remaining matches moved down one place, so the index follows them.
        --i;
      }
      Slot& opened = m_slots[m_active];
      opened.progress = 1;
      opened.start = m_position;
      ++m_active;
      continue;
    }
    const int64_t distance = int64_t{m_position} - s.start;
    if (h + 1u == m_operands) {
      // Only the last operand may stand exactly window positions after the first. With three
      // operands, window 2 and the first at 10, the second must be at 11 and the third at most at
      // 12.
      if (match && distance <= m_window) {
        m_found = true;
        break;
      }
    } else if (match && distance < m_window) {
      ++s.progress;
    }
    // Later terms are farther away still, so this match can no longer complete.
    if (distance >= m_window) {
      // Too far from its start to go on.
      for (int k = i; k + 1 < m_active; ++k) m_slots[k] = m_slots[k + 1];
      --m_active;
    }
  }
  // Of two neighbouring partial matches that went equally far, the older
  // one goes.
  for (uint16_t i = 0; i + 1u < m_active;) {
    // Both wait for the same operand, and the younger has more of its window left, so nothing is
    // lost. The index stays put after a removal, to compare the new neighbour.
    if (m_slots[i].progress == m_slots[i + 1].progress) {
      for (uint16_t k = i; k + 1u < m_active; ++k) m_slots[k] = m_slots[k + 1];
      --m_active;
    } else {
      ++i;
    }
  }
  ++m_position;
}

void UnorderedProx::addTermField(uint32_t fieldId, uint32_t) {
  if (!Counted(fieldId)) return;
  if (m_found || !m_operands) {
    ++m_position;
    return;
  }
  const uint16_t last = static_cast<uint16_t>(m_operands - 1);
  int matched = -1;
  // The search starts with the least recently seen operand, so a word shared by several goes to
  // the one that needs it most.
  for (int i = last; i >= 0; --i) {
    if (Matches(m_slots[i].progress)) {
      matched = i;
      break;
    }
  }
  if (matched >= 0) {
    // The matched operand's last occurrence may be a word of a less recent
    // operand too: that operand takes it over, and the matched operand the
    // new one, so that no occurrence is lost to an operand that shares it.
    if (m_slots[matched].start >= 0) {
      for (int j = last; j > matched; --j) {
        if (!Matches(m_slots[j].progress, m_slots[matched].text)) continue;
        // Only the operand numbers change places; position and text stay. With operands {a} and
        // {a, b}, the text "a b" first gives "a" to the second; at "b" the first takes over "a",
        // the second takes "b", and both are placed.
        std::swap(m_slots[matched].progress, m_slots[j].progress);
        matched = j;
        break;
      }
    }
    // A match can complete only when the least recent operand is renewed. Slot last - 1 then holds
    // the oldest of the others: with window 3 and the others at 4 and 5, a term at 6 gives 6 - 4 =
    // 2 and is found.
    if (matched == last) {
      if (m_operands == 1) {
        m_found = true;
      } else {
        const Slot& next = m_slots[last - 1];
        m_found = next.start >= 0 && int64_t{m_position} - next.start < m_window;
      }
    }
    Slot moved = m_slots[matched];
    // Moving the slot to the front keeps the list in order of recency.
    for (int k = matched; k > 0; --k) m_slots[k] = m_slots[k - 1];
    moved.start = m_position;
    moved.text.assign(m_term, std::min<uint16_t>(m_termLength, kProxTextMax));
    m_slots[0] = std::move(moved);
  }
  ++m_position;
}

// ---- The query's words and the candidates -----------------------------------

SetStream proxSet(CorpusManager& manager, const SetStream& candidates, ViewQueryNode* node,
                  uint16_t distance, uint16_t nodeCount, bool ordered, AsyncQueryInfo* progress) {
  const LanguageInfo& lang = Language(manager);
  const CompTable& goWords = GoWords(manager);
  // The term nodes of the operand expression, walked back from the last;
  // the last kProxOperandsMax of them are the operands.
  std::vector<ViewQueryNode*> terms;
  bool any = false;
  unsigned walked = 0;
  // Every node counts towards nodeCount, not just term nodes, so the walk stays within this
  // operand expression.
  for (ViewQueryNode* n = node ? node->prev : nullptr;
       n && walked < nodeCount && terms.size() < kProxOperandsMax; n = n->prev, ++walked) {
    if (!IsTermNode(n->code)) continue;
    terms.push_back(n);
    if (n->code == kQnAny) any = true;
  }
  const auto operands = static_cast<uint16_t>(terms.size());
  std::vector<ProxWord> words;
  for (uint16_t k = 0; k < operands; ++k) {
    // The walk collected the terms backwards; this restores query order, which ordered matching
    // depends on.
    ViewQueryNode* n = terms[operands - 1u - k];
    const char* text = n->Text();
    if (n->code == kQnTerm && text) {
      // A list of words, each ended by a zero, the list by an empty word;
      // read inside the copy only.
      const char* end = n->text.data() + n->text.size();
      for (const char* w = text; w < end && *w;) {
        const size_t len = strnlen(w, static_cast<size_t>(end - w));
        std::string word(w, len);
        // Only the words of these lists are lowered here; the text of other term nodes is used as
        // it stands.
        lang.strlwr(word.data());
        words.push_back({k, word, word.find_first_of("?*") != std::string::npos});
        w += len + 1;
      }
    } else {
      std::string word = text ? std::string(text) : std::string();
      words.push_back({k, word, word.find_first_of("?*") != std::string::npos});
    }
  }
  // The earliest operand, last in the backward list, decides the field for all.
  const uint32_t field = operands ? terms.back()->value : 0;
  const uint16_t window =
      std::max<uint16_t>(static_cast<uint16_t>(operands ? operands - 1 : 0), distance);

  OrderedProx orderedProx(&manager);
  UnorderedProx unorderedProx(&manager);
  OrderedProx& receiver = ordered ? orderedProx : unorderedProx;
  receiver.Setup(std::move(words), operands, field, window);

  BFieldID text;
  const uint32_t root = fieldFind(manager, std::string("\x01txt"), 3, text)
                            ? static_cast<uint32_t>(text.field(0).number)
                            : 0;
  ParseAif parser;
  parser.Construct(&receiver, &lang, &goWords, root, true);
  parser.SetSingleCharacterTerms(any);
  parser.SetCorpusVersion(CorpusManager::GetCorpusVersion());

  SetWriter out;
  SetCursor c(candidates.data(), candidates.size());
  // Without operands the loop does not run and the result is empty.
  for (bool on = c.Reset(); on && operands; on = c.SeekForward(1)) {
    if (progress) {
      progress->m_steps = static_cast<uint16_t>(progress->m_steps + 128);
      if (!progress->m_status) progress->TestStatus();
      ++progress->m_steps;
      if (progress->m_status) break;
    }
    const Tumbler member = c.Current();
    parser.newRecord();
    receiver.n_reset();
    BRecord item;
    // A candidate that cannot be found or opened is skipped and does not fail the query.
    if (!recordFind(manager, ToCTumbler(member), item)) continue;
    OpenRecord* open = recordOpen(manager, item, 1);
    if (!open) continue;
    std::unique_ptr<OpenRecord> holder(open);
    char piece[kProxPiece];
    // Reading stops at the first match, so long records are read only as far as needed.
    while (!receiver.Found()) {
      const uint16_t n = open->Reader().read(goWords, lang, piece, sizeof piece);
      if (!n) break;
      parser.writeRecord(reinterpret_cast<const uint8_t*>(piece), n);
    }
    // Closing the record may still deliver a last term held back at the end of the text, so the
    // result is tested again afterwards.
    if (!receiver.Found()) parser.closeRecord();
    if (receiver.Found()) out.Append(member);
  }
  return out.Flush();
}

}  // namespace v3
