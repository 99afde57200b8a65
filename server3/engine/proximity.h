// Proximity: the candidates of a proximity query (the records that hold
// every word of it, as the index says) read again, each record's text cut
// into terms (recordterms.h); a record joins the result when the words of
// its operands occur in the proximity field close enough: in the order
// given (ordered), or in any order (unordered). The window is the larger of
// the distance and the number of operands less one: ordered, each word
// after the first fewer than window positions after the first and the last
// at most window after it; unordered, every operand within a span of fewer
// than window positions. At most 10 operands count.
//
//   SetStream hits = proxSet(manager, candidates, node, distance, nodes, true, progress);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server3/engine/recordterms.h"
#include "server3/engine/setops.h"
#include "server3/engine/views.h"

namespace v3 {

class CorpusManager;

inline constexpr unsigned kProxOperandsMax = 10;

// One word of an operand.
struct ProxWord {
  uint16_t operand = 0;
  std::string text;
  bool wildcard = false;  // holds '?' or '*'
};

// The evaluator of ordered proximity; UnorderedProx the one of any order.
class OrderedProx : public ParseInfo {
 public:
  explicit OrderedProx(CorpusManager* manager) : m_manager(manager) {}
  // The words of the operands (operand indexes 0 .. operands - 1), the
  // proximity field, the window.
  void Setup(std::vector<ProxWord> words, uint16_t operands, uint32_t field, uint16_t window);
  virtual void n_reset();
  bool Found() const { return m_found; }

  void addTermField(uint32_t fieldId, uint32_t ordinal) override;
  uint16_t beginField(uint32_t fieldId, CommonFormat* format, uint16_t* flags) override;
  void addLongFieldValue(uint32_t, int32_t) override {}
  void addDoubleFieldValue(uint32_t, double) override {}
  void addReference(uint16_t, const uint8_t*) override {}

 protected:
  // Whether the current term (or the text given) is a word of the operand.
  bool Matches(uint16_t operand) const;
  bool Matches(uint16_t operand, const std::string& term) const;
  bool Counted(uint32_t fieldId) const;

  struct Slot {
    uint16_t progress = 0;  // ordered: operands matched; unordered: the operand
    int64_t start = 0;      // ordered: where the match began; unordered: last seen (-1 never)
    std::string text;       // unordered: the text of the last occurrence
  };
  Slot m_slots[kProxOperandsMax + 1];
  uint16_t m_operands = 0;
  uint16_t m_active = 0;
  std::vector<ProxWord> m_words;
  std::vector<uint16_t> m_first;  // each operand's first word
  uint16_t m_window = 1;
  uint32_t m_position = 0;  // wider than a record's words, so distances never wrap
  uint32_t m_field = 0;
  bool m_found = false;
  CorpusManager* m_manager;
  struct CachedField {
    uint32_t id;
    uint16_t type;
    uint16_t flags;
  };
  CachedField m_cache[kProxOperandsMax] = {};
  uint16_t m_cached = 0;
};

class UnorderedProx : public OrderedProx {
 public:
  using OrderedProx::OrderedProx;
  void n_reset() override;
  void addTermField(uint32_t fieldId, uint32_t ordinal) override;
};

// The candidates whose text holds the operand's words within the distance:
// `node` is the proximity node, distance its distance value + 1, nodeCount
// the nodes of its operand expression (the nodes before it, linked by
// prev). Stops early, with what it found so far, when the progress
// object's status turns non-zero.
SetStream proxSet(CorpusManager& manager, const SetStream& candidates, ViewQueryNode* node,
                  uint16_t distance, uint16_t nodeCount, bool ordered, AsyncQueryInfo* progress);

}  // namespace v3
