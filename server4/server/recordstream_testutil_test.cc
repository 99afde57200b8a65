// The encodings of recordstream_testutil.h, through the stream writer.
#include <string>

#include "server4/server/recordstream_testutil.h"
#include "shared/sif/sif.h"
#include "shared/sif/writesif.h"

namespace recordstream {

namespace {

// What a stream writer makes of the tokens `write` writes.
template <class Write>
std::string Encoded(Write write) {
  // Deriving from tagCRPWRITE lets the callback cast the self pointer it is handed back to Out and
  // reach bytes without a global.
  struct Out : tagCRPWRITE {
    std::string bytes;
  } out;
  out.pfnWrite = [](tagCRPWRITE* self, const void* bytes, uint16_t count) -> uint16_t {
    static_cast<Out*>(self)->bytes.append(static_cast<const char*>(bytes), count);
    return 1;
  };
  {
    // The inner scope flushes and destroys the writer before out.bytes is returned, and while the
    // Out it points to is still alive.
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 1);
    write(writer);
    writer.FlushSif();
  }
  return out.bytes;
}

}  // namespace

std::string Header(const tagCRPID& id, uint32_t version, const tagCRPID& level) {
  return Encoded([&](CWriteSIF& w) {
    // Ids travel as addresses inside an integer argument; the references stay valid because
    // Encoded runs the lambda before it returns.
    w.WriteAif(RTOK_RECORDID, reinterpret_cast<uintptr_t>(&id), 0);
    w.WriteAif(RTOK_VALUE3, version, 0);
    w.WriteAif(RTOK_RECORDID2, reinterpret_cast<uintptr_t>(&level), 0);
  });
}

std::string Path(const std::string& text) {
  return Encoded([&](CWriteSIF& w) {
           w.WriteAif(RTOK_RAWDATA, reinterpret_cast<uintptr_t>(text.data()), text.size());
         }) +
         "\x0a";
}

std::string FieldMarker(unsigned subtype, const tagCRPID& field) {
  unsigned char id[kSIFMaxIDBytes];
  // Srv_CompressID returns the end of what it wrote, so subtracting the start of the buffer gives
  // the id's length.
  const auto n = static_cast<size_t>(Srv_CompressID(id, &field) - id);
  // The brace list keeps the zero byte of subtype 0, and the explicit length n keeps any zeros
  // within the id; building either from a C string would stop at the first zero.
  return std::string{static_cast<char>(SIF_FIELDBLOCK), static_cast<char>(subtype),
                     static_cast<char>(n)} +
         std::string(reinterpret_cast<const char*>(id), n);
}

std::string Token(unsigned type, uintptr_t value1, uintptr_t value2) {
  return Encoded([&](CWriteSIF& w) { w.WriteAif(type, value1, value2); });
}

std::string Tagged() {
  return Encoded([](CWriteSIF& w) { w.WriteAif(RTOK_MARK25, 0, 0); });
}

}  // namespace recordstream
