// The dictionary entry points of the test stand-in. Each call is appended to
// ARBOR_DICTSTUB_CALLS as "init;", "term;" or "assoc:<term>;". The words it
// answers are scripted in ARBOR_DICTSTUB_WORDS as entries separated by
// ';', each "term=word/kind,word/kind,..." with the kind in hexadecimal
// (a word without a kind has kind f000); the words of the term's entry are
// handed to the callback in order until it answers 0. ARBOR_DICTSTUB_INIT,
// when set, is the answer of NL_InitDictionary (else 0, ready).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#define NL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Note(const std::string& what) {
  const char* before = std::getenv("ARBOR_DICTSTUB_CALLS");
  std::string calls = before ? before : "";
  calls += what;
  calls += ';';
  setenv("ARBOR_DICTSTUB_CALLS", calls.c_str(), 1);
}

// The output area the service hands over, passed back untouched.
using AssociationProc = int16_t (*)(void* area, const char* word, uint16_t kind);

}  // namespace

NL_EXPORT int16_t NL_InitDictionary(const char*, char* errorBuffer, uint16_t size) {
  Note("init");
  if (errorBuffer && size) errorBuffer[0] = 0;
  const char* answer = std::getenv("ARBOR_DICTSTUB_INIT");
  return answer ? static_cast<int16_t>(std::atoi(answer)) : 0;
}

NL_EXPORT void NL_TerminateDictionary() { Note("term"); }

NL_EXPORT int16_t NL_GetAssociations(const char* term, void* area, AssociationProc callback) {
  Note(std::string("assoc:") + (term ? term : ""));
  const char* script = std::getenv("ARBOR_DICTSTUB_WORDS");
  if (!script || !term || !callback) return 0;
  const std::string all = script;
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(at, end - at);
    at = end + 1;
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || entry.compare(0, equals, term) != 0 ||
        equals != std::strlen(term))
      continue;
    std::string words = entry.substr(equals + 1);
    size_t from = 0;
    while (from < words.size()) {
      size_t comma = words.find(',', from);
      if (comma == std::string::npos) comma = words.size();
      std::string word = words.substr(from, comma - from);
      from = comma + 1;
      uint16_t kind = 0xF000;
      const size_t slash = word.rfind('/');
      if (slash != std::string::npos) {
        kind = static_cast<uint16_t>(std::strtoul(word.c_str() + slash + 1, nullptr, 16));
        word.resize(slash);
      }
      if (callback(area, word.c_str(), kind) == 0) return 0;
    }
    return 0;
  }
  return 0;
}
