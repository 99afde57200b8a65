#include "shared/ucl.h"

#include <cstring>

void SplitUCL(const char* ucl, const char** server, size_t* serverLength, const char** part2,
              size_t* part2Length, const char** part3, size_t* part3Length, const char** rest,
              size_t* restLength) {
  if (!ucl) ucl = "";
  const char* parts[3] = {ucl, ucl, ucl};
  size_t lengths[3] = {0, 0, 0};
  const char* r = ucl;
  if (ucl[0] == '<' && std::strchr(ucl, '>')) {
    const char* p = ucl + 1;
    for (int i = 0; i < 3; ++i) {
      parts[i] = p;
      const char* end = std::strpbrk(p, "/>");
      lengths[i] = static_cast<size_t>(end - p);
      p = end;
      if (*p != '/') break;
      ++p;
    }
    r = std::strchr(p, '>') + 1;
  }
  if (server) *server = parts[0];
  if (serverLength) *serverLength = lengths[0];
  if (part2) *part2 = parts[1];
  if (part2Length) *part2Length = lengths[1];
  if (part3) *part3 = parts[2];
  if (part3Length) *part3Length = lengths[2];
  if (rest) *rest = r;
  if (restLength) *restLength = std::strlen(r);
}

namespace {

size_t Measure(const char* part, ptrdiff_t length) {
  if (!part) return 0;
  return length < 0 ? std::strlen(part) : static_cast<size_t>(length);
}

}  // namespace

void MergeUCL(const char* server, ptrdiff_t serverLength, const char* part2, ptrdiff_t part2Length,
              const char* part3, ptrdiff_t part3Length, const char* rest, ptrdiff_t restLength,
              char* buffer, size_t size, size_t* needed) {
  size_t ls = Measure(server, serverLength);
  size_t l2 = Measure(part2, part2Length);
  size_t l3 = Measure(part3, part3Length);
  size_t lr = Measure(rest, restLength);
  size_t need = ls + l2 + l3 + lr + 5 + (ls == 0 ? 1 : 0);
  if (needed) *needed = need;
  if (need > size) {
    if (size > 0) buffer[0] = 0;
    return;
  }
  char* o = buffer;
  *o++ = '<';
  if (ls) {
    std::memcpy(o, server, ls);
    o += ls;
  } else {
    *o++ = '.';
  }
  *o++ = '/';
  if (l2) std::memcpy(o, part2, l2);
  o += l2;
  *o++ = '/';
  if (l3) std::memcpy(o, part3, l3);
  o += l3;
  *o++ = '>';
  if (lr) std::memcpy(o, rest, lr);
  o += lr;
  *o = 0;
}

void BuildUCL(const char* ucl, const char* server, const char* part2, const char* part3,
              const char* rest, char* buffer, size_t size, size_t* needed) {
  const char* p[4];
  size_t l[4];
  SplitUCL(ucl ? ucl : "", &p[0], &l[0], &p[1], &l[1], &p[2], &l[2], &p[3], &l[3]);
  const char* replace[4] = {server, part2, part3, rest};
  ptrdiff_t len[4];
  for (int i = 0; i < 4; ++i) {
    if (replace[i]) {
      p[i] = replace[i];
      len[i] = -1;
    } else {
      len[i] = static_cast<ptrdiff_t>(l[i]);
    }
  }
  MergeUCL(p[0], len[0], p[1], len[1], p[2], len[2], p[3], len[3], buffer, size, needed);
}

bool DoesServerExist(const char* ucl) {
  size_t length = 0;
  SplitUCL(ucl, nullptr, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return length > 0;
}
