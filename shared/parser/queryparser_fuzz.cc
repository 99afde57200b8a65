// Feeds arbitrary text to the query parser. Besides the sanitizers, it checks
// what a query builder relies on: every reported span lies inside the text,
// begin and end events pair up as brackets do, and a parse that succeeds
// leaves no operator open.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/parser/queryparser.h"

namespace {

class CCheckingParser : public CQueryParser {
 public:
  CCheckingParser() : CQueryParser(255) {}

  void Begin(size_t length) {
    m_length = length;
    m_open.clear();
  }
  bool Balanced() const { return m_open.empty(); }

  uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                   PARAMINFO* params) override {
    if (start > m_length || length > m_length - start) abort();
    for (unsigned i = 0; i < count; ++i) {
      if (!params || params[i].start > m_length ||
          params[i].length > m_length - params[i].start) {
        abort();
      }
    }
    if (code >= kFirstOperator) {
      if (phase == 0) {
        m_open.push_back(code);
      } else {
        if (m_open.empty() || m_open.back() != code) abort();
        m_open.pop_back();
      }
    }
    // The builder copies texts out of the query; make sure that works too.
    if (code == TK_TEXT || code == TK_RAW) {
      std::vector<char> copy(length + 1);
      GetText(start, length, copy.data());
    }
    return 0;
  }

 private:
  size_t m_length = 0;
  std::vector<int> m_open;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCheckingParser parser;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  parser.Begin(strlen(text.data()));
  const int error = parser.Parse(text.data());
  if (error == 0 && !parser.Balanced()) abort();
  return 0;
}
