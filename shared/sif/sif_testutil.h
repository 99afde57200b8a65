// Helpers of the record-stream tests and fuzz targets: stream bytes built
// from values, buffer lists built from bytes, a collecting writer record, and record tokens
// captured with copies of everything they point to, so that they can be compared as text and handed
// to a writer again. Test code only; nothing here is thread-safe.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "shared/exception.h"
#include "shared/sif/readsif.h"
#include "shared/sif/writesif.h"

namespace siftest {

using Bytes = std::vector<uint8_t>;

// Stream bytes written out in a test: byte values, a text's bytes, and
// 16- and 32-bit numbers low byte first, joined with +.
inline Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}
inline Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes U16(unsigned v) { return B({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)}); }
inline Bytes U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// A buffer list holding `bytes` in pieces of `piece` bytes (at most 1024).
class CBufferList {
 public:
  explicit CBufferList(const Bytes& bytes, unsigned piece = CSIFBuffer::kCapacity) {
    if (piece == 0 || piece > CSIFBuffer::kCapacity) piece = CSIFBuffer::kCapacity;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      auto* buffer = new CSIFBuffer;
      const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
      memcpy(buffer->m_data, bytes.data() + at, n);
      buffer->m_length = static_cast<uint16_t>(n);
      m_list.AddAtTail(buffer);
    }
  }
  ~CBufferList() {
    while (CSIFBuffer* buffer = m_list.GetHead()) delete buffer;
  }
  CBufferList(const CBufferList&) = delete;
  CBufferList& operator=(const CBufferList&) = delete;
  TDList<CSIFBuffer>* List() { return &m_list; }

 private:
  TDList<CSIFBuffer> m_list;
};

// A writer record that keeps every byte and the size of every write; it
// refuses the write numbered `refuseAt` (counted from 1) when that is set.
struct CCollector : tagCRPWRITE {
  Bytes bytes;
  std::vector<unsigned> writes;
  unsigned refuseAt = 0;

  CCollector() : tagCRPWRITE{&CCollector::Write} {}
  static uint16_t Write(tagCRPWRITE* self, const void* data, uint16_t count) {
    auto* me = static_cast<CCollector*>(self);
    if (me->refuseAt && me->writes.size() + 1 == me->refuseAt) return 0;
    me->writes.push_back(count);
    const auto* p = static_cast<const uint8_t*>(data);
    me->bytes.insert(me->bytes.end(), p, p + count);
    return 1;
  }
};

inline std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

inline std::string IDText(const tagCRPID& id) {
  char b[64];
  snprintf(b, sizeof b, "%X.%X.%X.%X", id.part[0], id.part[1], id.part[2], id.part[3]);
  return b;
}

inline std::string GroupText(const tagCRPGROUPA& g) {
  return "(" + std::to_string(g.w1) + "," + std::to_string(g.w2) + "," + std::to_string(g.dw) +
         "," + std::to_string(g.w3) + ")";
}
inline std::string GroupText(const tagCRPGROUPB& g) {
  return "(" + std::to_string(g.w) + "," + std::to_string(g.dw1) + "," + std::to_string(g.dw2) +
         ")";
}

inline std::string FieldsText(const tagCRPPICTUREFIELDS& f) {
  std::string s = std::to_string(f.value0) + "," + std::to_string(f.value1);
  for (const auto& g : f.groups) s += GroupText(g);
  return s + GroupText(f.group);
}

// One record token with copies of what it points to.
struct Token {
  uint16_t type = 0;
  uintptr_t value1 = 0;  // scalar values
  uintptr_t value2 = 0;
  bool null1 = false;  // a pointer value that was null
  bool null2 = false;
  Bytes bytes;  // text, comment, script, raw data, link data
  tagCRPID id{};
  tagCRPID id2{};
  std::vector<tagCRPID> ids;
  tagCRPCHARA chara{};
  tagCRPPARA para{};
  tagCRPTABLE table{};
  tagCRPCELL cell{};
  tagCRPXPICTURE picture{};
  std::string linkType;
  bool hasTarget = false;
  Bytes target;

  static Token Capture(uint16_t type, uintptr_t v1, uintptr_t v2) {
    Token t;
    t.type = type;
    const auto* id1 = reinterpret_cast<const tagCRPID*>(v1);
    switch (type) {
      case RTOK_TEXT:
      case RTOK_COMMENT:
      case RTOK_SCRIPT:
      case RTOK_RAWDATA: {
        const auto* p = reinterpret_cast<const uint8_t*>(v1);
        if (p) t.bytes.assign(p, p + v2);
        t.value2 = v2;
        break;
      }
      case RTOK_RECORDID:
      case RTOK_RECORDID2:
      case RTOK_CHARSTYLE:
      case RTOK_PARASTYLE:
      case RTOK_DESTINATION:
      case RTOK_BOOKMARK:
        t.null1 = !id1;
        if (id1) t.id = *id1;
        if (type == RTOK_DESTINATION || type == RTOK_BOOKMARK) {
          t.null2 = !v2;
          if (v2) t.id2 = *reinterpret_cast<const tagCRPID*>(v2);
        }
        break;
      case RTOK_GROUPIDS:
        if (id1) t.ids.assign(id1, id1 + v2);
        break;
      case RTOK_FIELD:
      case RTOK_HIGHLIGHTER:
        t.value1 = v1;
        t.null2 = !v2;
        if (v2) t.id = *reinterpret_cast<const tagCRPID*>(v2);
        break;
      case RTOK_CHARFORMAT:
        if (v1) t.chara = *reinterpret_cast<const tagCRPCHARA*>(v1);
        break;
      case RTOK_PARAFORMAT:
        if (v1) t.para = *reinterpret_cast<const tagCRPPARA*>(v1);
        break;
      case RTOK_TABLEFORMAT:
        if (v1) t.table = *reinterpret_cast<const tagCRPTABLE*>(v1);
        break;
      case RTOK_CELLFORMAT:
        if (v1) t.cell = *reinterpret_cast<const tagCRPCELL*>(v1);
        break;
      case RTOK_PICTURE:
        if (id1) t.id = *id1;
        if (v2) t.picture = *reinterpret_cast<const tagCRPXPICTURE*>(v2);
        break;
      case RTOK_LINK:
      case RTOK_NOTE: {
        t.null1 = !v1;
        if (const auto* link = reinterpret_cast<const tagCRPLINKA*>(v1)) {
          t.linkType.assign(link->type, strnlen(link->type, sizeof link->type));
          if (link->data) t.bytes.assign(link->data, link->data + link->dataLength);
          t.hasTarget = link->target != nullptr;
          if (link->target) t.target.assign(link->target, link->target + link->targetLength);
        }
        t.null2 = !v2;
        if (v2) t.id = *reinterpret_cast<const tagCRPID*>(v2);
        break;
      }
      default:
        t.value1 = v1;
        t.value2 = v2;
        break;
    }
    return t;
  }

  // Hands the token to a writer again.
  void Replay(CWriteSIF& writer) const {
    tagCRPLINKA link{};
    uintptr_t v1 = value1;
    uintptr_t v2 = value2;
    switch (type) {
      case RTOK_TEXT:
      case RTOK_COMMENT:
      case RTOK_SCRIPT:
      case RTOK_RAWDATA:
        v1 = reinterpret_cast<uintptr_t>(bytes.data());
        v2 = bytes.size();
        break;
      case RTOK_RECORDID:
      case RTOK_RECORDID2:
      case RTOK_CHARSTYLE:
      case RTOK_PARASTYLE:
      case RTOK_DESTINATION:
      case RTOK_BOOKMARK:
        v1 = null1 ? 0 : reinterpret_cast<uintptr_t>(&id);
        v2 = null2 ? 0 : reinterpret_cast<uintptr_t>(&id2);
        break;
      case RTOK_GROUPIDS:
        v1 = reinterpret_cast<uintptr_t>(ids.data());
        v2 = ids.size();
        break;
      case RTOK_FIELD:
      case RTOK_HIGHLIGHTER:
        v2 = null2 ? 0 : reinterpret_cast<uintptr_t>(&id);
        break;
      case RTOK_CHARFORMAT:
        v1 = reinterpret_cast<uintptr_t>(&chara);
        break;
      case RTOK_PARAFORMAT:
        v1 = reinterpret_cast<uintptr_t>(&para);
        break;
      case RTOK_TABLEFORMAT:
        v1 = reinterpret_cast<uintptr_t>(&table);
        break;
      case RTOK_CELLFORMAT:
        v1 = reinterpret_cast<uintptr_t>(&cell);
        break;
      case RTOK_PICTURE:
        v1 = reinterpret_cast<uintptr_t>(&id);
        v2 = reinterpret_cast<uintptr_t>(&picture);
        break;
      case RTOK_LINK:
      case RTOK_NOTE:
        if (null1) {
          v1 = v2 = 0;
          break;
        }
        link.size = kCRPLINKASize;
        memcpy(link.type, linkType.data(), linkType.size() < 127 ? linkType.size() : 127);
        link.dataLength = static_cast<uint16_t>(bytes.size());
        link.data = bytes.data();
        link.targetLength = static_cast<uint16_t>(target.size());
        link.target = hasTarget ? (target.empty() ? reinterpret_cast<const uint8_t*>("") : target.data())
                                : nullptr;
        v1 = reinterpret_cast<uintptr_t>(&link);
        v2 = null2 ? 0 : reinterpret_cast<uintptr_t>(&id);
        break;
      default:
        break;
    }
    writer.WriteAif(type, v1, v2);
  }

  // The token as text: its number and what it means, fields by their mask.
  std::string Text() const {
    std::string s = std::to_string(type);
    auto bit = [](uint32_t mask, unsigned b) { return (mask >> b) & 1; };
    switch (type) {
      case RTOK_TEXT:
        return s + " '" + std::string(bytes.begin(), bytes.end()) + "'";
      case RTOK_COMMENT:
      case RTOK_SCRIPT:
      case RTOK_RAWDATA:
        return s + " [" + Hex(bytes.data(), bytes.size()) + "]";
      case RTOK_RECORDID:
      case RTOK_RECORDID2:
      case RTOK_CHARSTYLE:
      case RTOK_PARASTYLE:
        return s + (null1 ? " null" : " " + IDText(id));
      case RTOK_DESTINATION:
      case RTOK_BOOKMARK:
        return s + " " + IDText(id) + " " + (null2 ? "null" : IDText(id2));
      case RTOK_GROUPIDS:
        for (const auto& i : ids) s += " " + IDText(i);
        return s;
      case RTOK_FIELD:
      case RTOK_HIGHLIGHTER:
        return s + " " + std::to_string(value1) + " " + (null2 ? "null" : IDText(id));
      case RTOK_CHARFORMAT: {
        const tagCRPCHARA& c = chara;
        s += " size=" + std::to_string(c.size) + " mask=" + std::to_string(c.mask);
        for (unsigned k = 0; k < 8; ++k) {
          if (bit(c.mask, k)) s += " a" + std::to_string(k) + "=" + std::to_string(c.attributes[k]);
        }
        if (bit(c.mask, 8)) {
          s += " font='" + std::string(c.fontName, strnlen(c.fontName, 31)) + "'," +
               std::to_string(c.fontByte1) + "," + std::to_string(c.fontByte2);
        }
        if (bit(c.mask, 9)) s += " v9=" + std::to_string(c.value9);
        if (bit(c.mask, 10)) s += " v10=" + std::to_string(c.value10);
        if (bit(c.mask, 11)) s += " v11=" + std::to_string(c.value11);
        if (bit(c.mask, 12)) s += " v12=" + std::to_string(c.value12);
        return s;
      }
      case RTOK_PARAFORMAT: {
        const tagCRPPARA& p = para;
        s += " size=" + std::to_string(p.size) + " mask=" + std::to_string(p.mask & 0x1FFFF);
        const int values[] = {p.value1, p.value2, p.value3, p.value4, p.value5,
                              p.value6, p.value8, p.value9, p.value10};
        for (unsigned b = 0; b < 9; ++b) {
          if (bit(p.mask, b)) s += " b" + std::to_string(b) + "=" + std::to_string(values[b]);
        }
        if (bit(p.mask, 9)) {
          s += " tabs=" + std::to_string(p.tabCount);
          for (unsigned i = 0; i < p.tabCount && i < kSIFMaxTabs; ++i) {
            s += "/" + std::to_string(p.tabs[i].position) + ":" + std::to_string(p.tabs[i].kind);
          }
        }
        for (unsigned i = 0; i < 4; ++i) {
          if (bit(p.mask, 10 + i)) s += " g" + std::to_string(11 + i) + GroupText(p.groups[i]);
        }
        if (bit(p.mask, 14)) s += " g15" + GroupText(p.group15);
        if (bit(p.mask, 15)) s += " f16=" + std::to_string(p.flag16 ? 1 : 0);
        if (bit(p.mask, 16)) s += " f17=" + std::to_string(p.flag17 ? 1 : 0);
        return s;
      }
      case RTOK_TABLEFORMAT: {
        const tagCRPTABLE& t = table;
        s += " size=" + std::to_string(t.size) + " mask=" + std::to_string(t.mask);
        if (bit(t.mask, 0)) {
          s += " cols=" + std::to_string(t.columns);
          for (unsigned i = 0; i < t.columns && i < kSIFMaxColumns; ++i) {
            s += "/" + std::to_string(t.widths[i]);
          }
        }
        if (bit(t.mask, 2)) s += " byte=" + std::to_string(t.tableByte);
        for (unsigned i = 0; i < 6; ++i) {
          if (bit(t.mask, 4 + i)) s += " v" + std::to_string(4 + i) + "=" + std::to_string(t.values[i]);
        }
        for (unsigned i = 0; i < 6; ++i) {
          if (bit(t.mask, g_sifTableGroupBits[i])) {
            s += " g" + std::to_string(g_sifTableGroupBits[i]) + GroupText(t.groups[i]);
          }
        }
        if (bit(t.mask, 16)) s += " g16" + GroupText(t.group16);
        return s;
      }
      case RTOK_CELLFORMAT: {
        const tagCRPCELL& c = cell;
        s += " size=" + std::to_string(c.size) + " mask=" + std::to_string(c.mask);
        if (bit(c.mask, 1)) s += " value=" + std::to_string(c.value);
        if (bit(c.mask, 3)) s += " byte=" + std::to_string(c.cellByte);
        for (unsigned i = 0; i < 4; ++i) {
          if (bit(c.mask, g_sifCellGroupBits[i])) {
            s += " g" + std::to_string(g_sifCellGroupBits[i]) + GroupText(c.groups[i]);
          }
        }
        if (bit(c.mask, 16)) s += " g16" + GroupText(c.group16);
        if (bit(c.mask, 17)) s += " f17=" + std::to_string(c.flag17 ? 1 : 0);
        if (bit(c.mask, 18)) s += " f18=" + std::to_string(c.flag18 ? 1 : 0);
        return s;
      }
      case RTOK_PICTURE:
        return s + " " + IDText(id) + " size=" + std::to_string(picture.size) + " " +
               FieldsText(picture.fields);
      case RTOK_LINK:
      case RTOK_NOTE:
        if (null1) return s + " end";
        return s + " '" + linkType + "' data=[" + Hex(bytes.data(), bytes.size()) + "]" +
               (hasTarget ? " target=[" + Hex(target.data(), target.size()) + "]" : " no-target") +
               (type == RTOK_LINK ? (null2 ? " to null" : " to " + IDText(id)) : "");
      default:
        return s + " " + std::to_string(value1) + " " + std::to_string(value2);
    }
  }
};

using Tokens = std::vector<Token>;

struct Decoded {
  Tokens tokens;
  bool failed = false;
  uint16_t code = 0;
  uint16_t position = 0;
};

struct DecodeState {
  Decoded* out;
  size_t stopAfter;  // 0: never stop
};

inline uint16_t CaptureToken(uintptr_t data, uint16_t type, uintptr_t v1, uintptr_t v2) {
  auto* state = reinterpret_cast<DecodeState*>(data);
  state->out->tokens.push_back(Token::Capture(type, v1, v2));
  return (state->stopAfter && state->out->tokens.size() >= state->stopAfter) ? 0 : 1;
}

// Decodes `bytes` held in buffers of `piece` bytes; the callback answers 0
// after `stopAfter` tokens when that is set.
inline Decoded Decode(const Bytes& bytes, unsigned piece = CSIFBuffer::kCapacity,
                      size_t stopAfter = 0) {
  Decoded result;
  CBufferList list(bytes, piece);
  DecodeState state{&result, stopAfter};
  try {
    CReadSIF reader(&CaptureToken, reinterpret_cast<uintptr_t>(&state), list.List());
  } catch (const CException& e) {
    result.failed = true;
    result.code = e.GetType();
    result.position = e.GetPosition();
  }
  return result;
}

inline std::vector<std::string> Texts(const Tokens& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.push_back(t.Text());
  return out;
}

// The tokens as text with neighbouring texts joined: where a writer puts a
// paragraph's blocks decides where a reader cuts the text around them, not
// what the text is.
inline std::vector<std::string> JoinedTexts(const Tokens& tokens) {
  std::vector<std::string> out;
  std::string text;
  bool inText = false;
  for (const Token& t : tokens) {
    if (t.type == RTOK_TEXT) {
      text.append(t.bytes.begin(), t.bytes.end());
      inText = true;
      continue;
    }
    if (inText) out.push_back("6 '" + text + "'");
    text.clear();
    inText = false;
    out.push_back(t.Text());
  }
  if (inText) out.push_back("6 '" + text + "'");
  return out;
}

// Encodes tokens with a fresh writer (full stream, no record functions).
inline Bytes Encode(const Tokens& tokens, int full = 1) {
  CCollector collector;
  {
    CWriteSIF writer;
    writer.Construct(&collector, nullptr, full);
    for (const Token& t : tokens) t.Replay(writer);
    writer.FlushSif();
  }
  return collector.bytes;
}

}  // namespace siftest
