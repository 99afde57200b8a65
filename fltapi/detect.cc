/*
 * Narrows a list of candidate readers to those that may read a file. With two or more candidates,
 * each reader is first asked about the file itself; then the file's base name is matched against
 * the patterns registered for each one, and if any is sure, the merely possible ones are dropped.
 * The caller's array is edited in place, with the verdicts and the readers' own answers kept at
 * the same indexes, so a removal has to shift all of them together.
 */
#include "fltapi/detect.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "crpflt.h"
#include "fltapi/toolload.h"
#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/task.h"

namespace flt {

namespace {

constexpr size_t kMaxPiece = 100;

// The position of piece in name at or after from, without regard to case.
size_t FindNoCase(const char* name, size_t length, size_t from, const std::string& piece) {
  if (piece.size() > length) return std::string::npos;
  // The bound keeps each comparison inside name and makes an absent piece end the search.
  for (size_t i = from; i + piece.size() <= length; ++i)
    if (strncasecmp(name + i, piece.c_str(), piece.size()) == 0) return i;
  return std::string::npos;
}

// The registered patterns of a reader, split at blanks, ";" and ",".
std::vector<std::string> Patterns(tagTOOLSESSION* session, const char* reader) {
  std::vector<std::string> out;
  CRPFLT_HKEY key = nullptr;
  // A reader whose key cannot be opened yields no patterns, and the elimination then leaves its
  // verdict alone.
  if (OpenToolKey(session, CRPFLT_TYPE_READER, reader, &key, false) != 0) return out;
  char text[129];
  const bool found = ReadToolValue(key, "Patterns", text, sizeof text);
  WINFIX_RegCloseKey(key);
  if (!found) return out;
  std::string current;
  for (const char* p = text;; ++p) {
    // The end of the text counts as a separator, so the last pattern is stored before the loop
    // ends. Empty pieces are dropped: "*.txt; *.log" gives two patterns.
    if (!*p || *p == ' ' || *p == ';' || *p == ',') {
      if (!current.empty()) out.push_back(current);
      current.clear();
      if (!*p) break;
    } else {
      current += *p;
    }
  }
  return out;
}

// What the reader says of the file; undecided when its entry cannot be bound.
int16_t AskReader(tagTOOLSESSION* session, const char* reader, const char* fileName) {
  plat::ModuleHandle library = nullptr;
  void* procedure = nullptr;
  CRPFLT_HKEY key = nullptr;
  if (LoadToolEntry(session, CRPFLT_TYPE_READER, reader, "IsMyFile", &library, &procedure, &key) != 0)
    return kPossible;
  tagFLTOPTREAD* options = CRPFLT_OPENPARSEOPTA(key, nullptr);
  // The procedure lives in the library and its options were opened on the key, so all three are
  // released only after the call.
  const int16_t answer = reinterpret_cast<PFN_CRPFLT_ISMYFILE>(procedure)(session, options, fileName);
  CRPFLT_CLOSEPARSEOPT(options);
  WINFIX_RegCloseKey(key);
  FreeToolLibrary(library);
  // Any answer outside the two definite ones counts as undecided.
  return answer == kNotMine || answer == kMine ? answer : kPossible;
}

}  // namespace

// Sure only when nothing but stars stands before the last piece: "*.txt" on "A.TXT" gives kMine.
// Text before a star lowers the answer to kPossible and is searched for anywhere, so "a*.txt" on
// "data.txt" is possible. A lone "*" is sure of every name.
int16_t IsWildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return kNotMine;
  if (!strchr(pattern, '*')) return strcasecmp(pattern, name) == 0 ? kMine : kNotMine;
  std::vector<std::string> pieces;
  for (const char* p = pattern;;) {
    const char* star = strchr(p, '*');
    const size_t n = star ? static_cast<size_t>(star - p) : strlen(p);
    pieces.emplace_back(p, n < kMaxPiece ? n : kMaxPiece);
    if (!star) break;
    p = star + 1;
  }
  const size_t length = strlen(name);
  size_t position = 0;
  int16_t result = kMine;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    const size_t at = FindNoCase(name, length, position, pieces[i]);
    if (at == std::string::npos) return kNotMine;
    result = kPossible;
    position = at + pieces[i].size();
  }
  const std::string& last = pieces.back();
  // The first test keeps the subtraction from wrapping. The second keeps the tail from overlapping
  // text already matched: "ab*b" on "ab" has position 2, but its tail would start at 1.
  if (last.size() > length || length - last.size() < position) return kNotMine;
  if (strncasecmp(name + length - last.size(), last.c_str(), last.size()) != 0) return kNotMine;
  return result;
}

// Moves the later entries down, the closing null included, so the list stays terminated. The
// pointer taken out is not freed.
void RemoveFilter(int index, int16_t* verdicts, char** candidates) {
  for (int i = index; candidates[i]; ++i) {
    candidates[i] = candidates[i + 1];
    if (candidates[i]) verdicts[i] = verdicts[i + 1];
  }
}

}  // namespace flt

extern "C" __attribute__((visibility("default"))) int16_t CRPFLT_AUTODETECTBYELIMINATIONA(
    tagTOOLSESSION* session, const char* fileName, char** candidates) {
  plat::EntryGuard guard;
  using namespace flt;
  if (!IsLiveSession(session) || !candidates) return CRPFLT_ERR_ARGUMENT;
  int n = 0;
  while (candidates[n]) ++n;
  std::vector<int16_t> verdicts(static_cast<size_t>(n) + 1, kPossible);
  // Keeps what each reader said itself, because the pattern pass overwrites verdicts and still
  // needs to know who claimed the file.
  std::vector<int16_t> asked(static_cast<size_t>(n) + 1, kPossible);
  int sure = 0;
  auto remove = [&](int i) {
    RemoveFilter(i, verdicts.data(), candidates);
    asked.erase(asked.begin() + i);
  };

  // A single candidate is not asked, though its patterns can still remove it below.
  if (n >= 2) {
    for (int i = 0; candidates[i];) {
      const int16_t answer = AskReader(session, candidates[i], fileName);
      if (answer == kNotMine) {
        // The next candidate moves into slot i, so the index stays where it is.
        remove(i);
        continue;
      }
      verdicts[i] = asked[i] = answer;
      if (answer == kMine) ++sure;
      ++i;
    }
  }

  const char* base = fileName ? fileName : "";
  for (const char* p = base; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  for (int i = 0; candidates[i];) {
    const std::vector<std::string> patterns = Patterns(session, candidates[i]);
    bool removed = false;
    for (size_t k = 0; k < patterns.size(); ++k) {
      const int16_t match = IsWildcardMatch(patterns[k].c_str(), base);
      if (match == kMine) {
        // A reader that claimed the file was counted in the first pass; counting it again would
        // make sure too high.
        if (asked[i] != kMine) ++sure;
        verdicts[i] = kMine;
        break;
      }
      if (match == kPossible) {
        if (asked[i] == kMine) {
          verdicts[i] = kMine;
          break;
        }
        verdicts[i] = kPossible;
        continue;
      }
      if (k + 1 == patterns.size()) {
        if (asked[i] == kMine) {
          // The reader claimed it, yet none of its patterns fits.
          verdicts[i] = kPossible;
          // Takes the claim back out of the count; otherwise the last pass could drop possible
          // candidates when nobody is sure any more.
          --sure;
        } else {
          remove(i);
          removed = true;
        }
      }
    }
    if (!removed) ++i;
  }

  // When nobody is sure, all the remaining candidates stay for the caller to choose from.
  if (sure > 0) {
    for (int i = 0; candidates[i];) {
      if (verdicts[i] == kPossible)
        remove(i);
      else
        ++i;
    }
  }
  return CRPFLT_OK;
}
