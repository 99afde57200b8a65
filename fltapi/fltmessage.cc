/*
 * Splits a message text into its header fields and body, and expands bodies and position templates
 * into a caller's buffer. The flags ParseMessage finds steer FormatBody, which picks sequential
 * printf conversions, numbered inserts or a plain copy. Both expanding routes parse a conversion
 * with ReadConversion, test it against its argument with Fits and only then print it with Emit, so
 * a mismatch falls back to the written text. Position texts go a separate way, through
 * GetPosInfoStr and, for templates, FormatPosStr.
 */
#include "fltapi/fltmessage.h"

#include <cstdio>
#include <cstring>

#include "shared/boundedtext.h"

namespace flt {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using Out = CBoundedText;

// One printf conversion as written: flags, width, precision, length, kind.
struct Conversion {
  // Room for the five distinct flags and a terminator.
  char flags[6] = {};
  // -1 means not written, which must stay distinct from a written 0: "%.0s" prints no characters,
  // "%s" the whole text.
  int width = -1;
  int precision = -1;
  char kind = 0;
};

// Reads a conversion at text (after its '%'); the end of what was read in
// *end. False for anything this formatter does not print ('*', a missing or
// unknown kind, a width or precision of more than three digits).
bool ReadConversion(const char* text, Conversion* c, const char** end) {
  const char* p = text;
  size_t nflags = 0;
  // strchr also finds the terminator, so *p has to be tested first or the scan would run past the
  // end of the text.
  while (*p && strchr("-+ #0", *p)) {
    // Flags past the fifth are read but not kept, which bounds what Emit copies into spec.
    if (nflags + 1 < sizeof c->flags) c->flags[nflags++] = *p;
    ++p;
  }
  // Leaves *out alone when no digit follows. The digit limit caps a value at 999, which the
  // buffers in Emit rely on.
  auto number = [&](int* out) {
    int digits = 0, value = 0;
    while (IsDigit(*p)) {
      if (++digits > 3) return false;
      value = value * 10 + (*p++ - '0');
    }
    if (digits) *out = value;
    return true;
  };
  if (!number(&c->width)) return false;
  if (*p == '.') {
    ++p;
    c->precision = 0;
    if (!number(&c->precision)) return false;
  }
  while (*p == 'h' || *p == 'l') ++p;
  if (!*p || !strchr("diuxXocs", *p)) return false;
  c->kind = *p++;
  *end = p;
  return true;
}

// A null kText fits "%s" and prints as nothing, while a null kEither does not fit and leaves the
// conversion as written.
bool Fits(const Conversion& c, const MsgArg& arg) {
  if (c.kind == 's') return arg.kind == MsgArg::kText || (arg.kind == MsgArg::kEither && arg.value);
  return arg.kind == MsgArg::kNumber || arg.kind == MsgArg::kEither;
}

void Emit(const Conversion& c, const MsgArg& arg, Out* out) {
  if (c.kind == 's') {
    const char* text = reinterpret_cast<const char*>(arg.value);
    if (!text) return;  // only when the caller said so
    // With a precision the text needs no terminator within that many characters: "%.3s" looks at
    // three at most.
    const size_t length = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
    const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    const bool left = strchr(c.flags, '-') != nullptr;
    if (!left && width > length) out->Fill(' ', width - length);
    out->Put(text, length);
    if (left && width > length) out->Fill(' ', width - length);
    return;
  }
  // Numbers are the 32-bit values of the message's arguments.
  char spec[24];
  // The longest spec takes 15 bytes: '%', five flags, three width digits, a dot with three
  // precision digits, the kind and the terminator.
  int n = 0;
  spec[n++] = '%';
  for (const char* f = c.flags; *f; ++f) spec[n++] = *f;
  if (c.width >= 0) n += snprintf(spec + n, sizeof spec - n, "%d", c.width);
  if (c.precision >= 0) n += snprintf(spec + n, sizeof spec - n, ".%d", c.precision);
  spec[n++] = c.kind;
  spec[n] = '\0';
  char text[1100];
  const uint32_t value = static_cast<uint32_t>(arg.value);
  if (c.kind == 'd' || c.kind == 'i')
    snprintf(text, sizeof text, spec, static_cast<int32_t>(value));
  else if (c.kind == 'c')
    snprintf(text, sizeof text, spec, static_cast<int>(static_cast<unsigned char>(value)));
  else
    snprintf(text, sizeof text, spec, static_cast<unsigned>(value));
  out->Put(text);
}

void FormatPrintf(const char* body, const MsgArg args[2], Out* out) {
  size_t next = 0;
  for (const char* p = body; *p;) {
    if (*p != '%') {
      out->Put(*p++);
      continue;
    }
    if (p[1] == '%') {
      out->Put('%');
      p += 2;
      continue;
    }
    Conversion c;
    const char* end = nullptr;
    if (!ReadConversion(p + 1, &c, &end)) {
      out->Put(*p++);
      continue;
    }
    // A conversion takes the next argument; one beyond the two, or one of
    // the wrong kind, is printed as written.
    if (next < 2 && Fits(c, args[next]))
      Emit(c, args[next], out);
    else
      out->Put(p, static_cast<size_t>(end - p));
    // A conversion that does not fit still uses up its argument, so later ones keep their places:
    // "%lu %s" with a text and then a number prints both as written instead of giving the text to
    // "%s".
    if (next < 2) ++next;
    p = end;
  }
}

void FormatTemplate(const char* body, const MsgArg args[2], Out* out) {
  for (const char* p = body; *p;) {
    if (*p != '%') {
      out->Put(*p++);
      continue;
    }
    if (p[1] == '%') {
      out->Put('%');
      p += 2;
      continue;
    }
    if (p[1] < '1' || p[1] > '9') {
      out->Put(*p++);
      continue;
    }
    const size_t index = static_cast<size_t>(p[1] - '1');
    const char* end = p + 2;
    Conversion c;
    // A bare insert acts as "%s", so a number needs its conversion written out, as in "%1!lu!".
    c.kind = 's';
    if (*end == '!') {
      const char* close = strchr(end + 1, '!');
      const char* after = nullptr;
      Conversion written;
      // The conversion must end exactly at the closing mark. Otherwise end stays behind the digit
      // and the mark is ordinary text: "%1!bad" with "a" gives "a!bad".
      if (close && ReadConversion(end + 1, &written, &after) && after == close) {
        c = written;
        end = close + 1;
      }
    }
    if (index < 2 && Fits(c, args[index]))
      Emit(c, args[index], out);
    else
      out->Put(p, static_cast<size_t>(end - p));
    p = end;
  }
}

}  // namespace

ParsedMessage ParseMessage(const char* text) {
  ParsedMessage m;
  if (!text) return m;
  // Stays the whole text unless a ';' is found. The result borrows text, which must outlive it.
  m.body = text;
  if (text[0] != '@') return m;
  const char* p = text + 1;
  if (!IsDigit(*p)) {
    // The prefix runs to and includes the first ':' or ';', at most 30
    // characters before it.
    for (size_t i = 0; i <= 30 && p[i]; ++i) {
      if (p[i] == ':' || p[i] == ';') {
        // At i = 30 this copies 31 characters and leaves the last byte of prefix for the
        // terminator.
        memcpy(m.prefix, p, i + 1);
        m.prefix[i + 1] = '\0';
        p += i + 1;
        break;
      }
    }
  }
  if (IsDigit(*p)) {
    m.severity = static_cast<uint16_t>(*p - '0');
    uint32_t number = 0;
    while (IsDigit(*p)) {
      // Growth stops once past 0xFFFF, so number peaks at 655359 and cannot wrap while the
      // remaining digits are still consumed.
      if (number <= 0xFFFF) number = number * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    m.number = number > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(number);
    while (*p == ' ') ++p;
  }
  m.severityIndex = m.severity >= 1 && m.severity <= 5 ? static_cast<uint16_t>(m.severity - 1) : 0;
  for (; *p && *p != ';'; ++p) {
    switch (*p) {
      case 'L': m.flags |= kMsgFlagL; break;
      case 'C': m.flags |= kMsgFlagC; break;
      case 'I': m.flags |= kMsgFlagI; break;
      case 'N': m.flags |= kMsgFlagN; break;
      case 'P': m.flags |= kMsgFlagP; break;
      case 'D': m.flags |= kMsgFlagD; break;
      case 'F': m.flags |= kMsgFlagF; break;
      default: break;
    }
  }
  if (*p == ';') {
    ++p;
    if (*p == ' ') ++p;
    m.body = p;
  }
  return m;
}

const char* SeverityName(uint16_t severity) {
  static const char* const kNames[] = {"Failure", "Error", "Warning", "Notice", "Debug"};
  return severity >= 1 && severity <= 5 ? kNames[severity - 1] : nullptr;
}

size_t FormatBody(const char* body, uint8_t flags, const MsgArg args[2], char* buffer, size_t size) {
  Out out(buffer, size);
  if (!body || !buffer) return 0;
  static const MsgArg kNoArgs[2];
  if (!args) args = kNoArgs;
  if ((flags & kMsgFlagI) && args[0].value)
    FormatPrintf(body, args, &out);
  else if (flags & kMsgFlagF)
    FormatTemplate(body, args, &out);
  else
    out.Put(body);
  return out.Length();
}

// The cast keeps bytes from 0x80 up, which a signed char would make negative and so less than 32.
void BlankControls(char* text) {
  for (; text && *text; ++text)
    if (static_cast<unsigned char>(*text) < 32) *text = ' ';
}

// The result points into path, and is empty when path ends in a separator.
const char* FileNamePart(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void FormatPosStr(const tagFLTPOSINFO* position, const char* templ, char* buffer, size_t size) {
  Out out(buffer, size);
  if (!position || !templ || !buffer) return;
  auto number = [&](uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    out.Put(text);
  };
  for (const char* p = templ; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out.Put(*p);
      continue;
    }
    const char c = p[1];
    switch (c) {
      case 'C': case 'c': number(position->column); break;
      case 'I': case 'i': number(position->item); break;
      case 'L': case 'l': number(position->line); break;
      case 'O': case 'o': number(position->offset); break;
      case 'R': case 'r': number(position->record); break;
      case 'F': case 'f': out.Put(FileNamePart(position->fileName)); break;
      case 'P': case 'p':
        // With size 300, "C:\A\B.TXT" needs 0 + 10 + 128 = 138 and goes in. When there is no room
        // the insert disappears, unlike an unknown letter.
        if (position->fileName && size > 249 &&
            out.Length() + strlen(position->fileName) + 128 < size)
          out.Put(position->fileName);
        break;
      case '%': out.Put('%'); break;
      default:
        out.Put('%');
        out.Put(c);
        break;
    }
    ++p;
  }
}

void GetPosInfoStr(const tagFLTPOSINFO* position, char* buffer, size_t size) {
  Out out(buffer, size);
  if (!position || !buffer) return;
  char text[48];
  switch (position->kind) {
    case CRPFLT_POS_TEXT:
      if (position->text) out.Put(position->text, strnlen(position->text, 126));
      break;
    case CRPFLT_POS_TEMPLATE:
      // The callee starts a writer of its own at the front of the same buffer, so nothing may be
      // put through out on this path.
      FormatPosStr(position, position->text, buffer, size);
      break;
    case CRPFLT_POS_LINECOL:
      snprintf(text, sizeof text, "(%u, %u)", static_cast<unsigned>(position->line),
               static_cast<unsigned>(position->column));
      out.Put(text);
      break;
    case CRPFLT_POS_OFFSET:
      snprintf(text, sizeof text, "(%u)", static_cast<unsigned>(position->offset));
      out.Put(text);
      break;
    case CRPFLT_POS_RECORD:
      snprintf(text, sizeof text, "(Record# %u)", static_cast<unsigned>(position->record));
      out.Put(text);
      break;
    default:
      break;
  }
}

}  // namespace flt
