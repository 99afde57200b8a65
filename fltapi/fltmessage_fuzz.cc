// Message texts and arguments as tools hand them in: the header parser, the
// bounded formatter and the position texts must stay within their buffers
// and read no argument that was not supplied.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fltapi/fltmessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // First byte: flags of the body; second: which arguments are texts;
  // third: the output buffer's size; the rest: message, then an argument
  // text and a position template after zero bytes.
  const uint8_t flags = data[0];
  const uint8_t kinds = data[1];
  const size_t outSize = 1 + data[2] * 8;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string message = rest.substr(0, rest.find('\0'));
  std::string argText = rest.size() > message.size() ? rest.substr(message.size() + 1) : std::string();
  std::string templ = argText.substr(argText.find('\0') == std::string::npos ? argText.size() : argText.find('\0'));
  argText = argText.substr(0, argText.find('\0'));

  const flt::ParsedMessage parsed = flt::ParseMessage(message.c_str());
  flt::MsgArg args[2];
  for (int i = 0; i < 2; ++i) {
    switch ((kinds >> (2 * i)) & 3) {
      case 0: args[i] = flt::MsgArg::Text(argText.c_str()); break;
      case 1: args[i] = flt::MsgArg::Number(kinds); break;
      case 2: args[i] = flt::MsgArg::Either(0); break;
      default: args[i] = flt::MsgArg(); break;
    }
  }
  std::string out(outSize, '\0');
  const size_t length = flt::FormatBody(parsed.body, parsed.flags | flags, args, out.data(), outSize);
  if (length >= outSize || strlen(out.c_str()) != length) __builtin_trap();
  flt::BlankControls(out.data());

  tagFLTPOSINFO position{};
  position.size = CRPFLT_POSINFO_SIZE;
  position.kind = static_cast<uint16_t>(kinds % 7);
  position.fileName = argText.c_str();
  position.text = templ.c_str();
  char where[129];
  flt::GetPosInfoStr(&position, where, sizeof where);
  if (strlen(where) >= sizeof where) __builtin_trap();
  std::string wide(outSize + 250, '\0');
  flt::FormatPosStr(&position, templ.c_str(), wide.data(), wide.size());
  return 0;
}
