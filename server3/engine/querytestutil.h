// Query stacks for the view and set-message tests: nodes built from a
// short list, linked in postfix order, their texts kept alive with them.
// Test code only.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/views.h"

namespace v3test {

struct QueryNodeSpec {
  uint16_t code;
  uint32_t value = 0;
  std::string text = {};  // a word list for code 128: words separated by '|'
};

class QueryStack {
 public:
  QueryStack() = default;
  QueryStack(std::initializer_list<QueryNodeSpec> specs) {
    for (const QueryNodeSpec& s : specs) Add(s);
  }
  QueryStack(const QueryStack&) = delete;
  QueryStack& operator=(const QueryStack&) = delete;

  void Add(const QueryNodeSpec& s) {
    std::string bytes = s.text;
    if (s.code == v3::kQnTerm && !bytes.empty()) {
      for (char& c : bytes)
        if (c == '|') c = 0;
      bytes.push_back(0);
    }
    m_texts.push_back(bytes);
    tagaeQueryNode n{};
    n.code = s.code;
    n.value = s.value;
    n.count = 0xFFFFFFFFu;
    if (!s.text.empty()) {
      n.text = m_texts.back().data();
      n.textLength = static_cast<uint16_t>(m_texts.back().size() + 1);
    }
    m_nodes.push_back(n);
    for (size_t i = 0; i + 1 < m_nodes.size(); ++i) m_nodes[i].next = &m_nodes[i + 1];
  }
  tagaeQueryNode* Head() { return m_nodes.empty() ? nullptr : &m_nodes.front(); }
  std::vector<uint32_t> Counts() const {
    std::vector<uint32_t> out;
    for (const tagaeQueryNode& n : m_nodes) out.push_back(n.count);
    return out;
  }

 private:
  std::deque<tagaeQueryNode> m_nodes;  // stable addresses
  std::deque<std::string> m_texts;
};

// A word of the hidden text field; a proximity node of `distance` over an
// operand expression of `nodes` nodes.
inline QueryNodeSpec Word(const std::string& words, uint32_t field = 1) {
  return {v3::kQnTerm, field, words};
}
inline QueryNodeSpec Op(uint16_t code, uint32_t value = 0) { return {code, value, {}}; }
inline QueryNodeSpec Prox(bool ordered, uint16_t distance, uint16_t nodes) {
  return {
      ordered ? v3::kQnProxOrdered : v3::kQnProxUnordered, distance | uint32_t{nodes} << 16, {}};
}

}  // namespace v3test
