#include "crpmgr/codec/aifcodec.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "crpmgr/codec/formatrecords.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/sif/readsif.h"
#include "shared/sif/sif.h"
#include "shared/sif/sifblock.h"
#include "shared/sif/writesif.h"

namespace {

// Replay blocks: special blocks of these subtypes carry one element's
// encoding, split over as many blocks as its length needs; the last block
// of an element has the final subtype.
constexpr uint8_t kReplayPart = 0x7D;
constexpr uint8_t kReplayFinal = 0x7E;
constexpr unsigned kReplayPiece = 32000;
// Flags of an element's encoding.
constexpr uint8_t kDataSet = 1;       // the data pointer was not null
constexpr uint8_t kValueSet = 2;      // the value pointer was not null
constexpr uint8_t kTextFollows = 4;   // the text is the rendering's next bytes

// How an element's two arguments are kept.
enum Shape : uint8_t {
  kPlain,    // two numbers
  kIdData,   // data an id, value a number
  kIdValue,  // data a number, value an id
  kText,     // data text, value its byte count
  kChar,
  kPara,
  kTable,
  kCell,
  kLink,     // data a link record, value an id (a link style)
  kNote,     // data a link record, value a number
  kPicture,  // data an id, value a picture record
  kControl,  // data a control record, value a number
  kGroups,   // data an array of ids, value their count
};

Shape ShapeOf(unsigned type) {
  switch (type) {
    case RTOK_RECORDID:
    case RTOK_RECORDID2:
    case RTOK_CHARSTYLE:
    case RTOK_PARASTYLE:
    case RTOK_DESTINATION:
    case RTOK_BOOKMARK:
      return kIdData;
    case RTOK_FIELD:
    case RTOK_HIGHLIGHTER:
      return kIdValue;
    case RTOK_TEXT:
    case RTOK_COMMENT:
    case RTOK_SCRIPT:
    case RTOK_RAWDATA:
      return kText;
    case RTOK_CHARFORMAT:
      return kChar;
    case RTOK_PARAFORMAT:
      return kPara;
    case RTOK_TABLEFORMAT:
      return kTable;
    case RTOK_CELLFORMAT:
      return kCell;
    case RTOK_LINK:
      return kLink;
    case RTOK_NOTE:
      return kNote;
    case RTOK_PICTURE:
      return kPicture;
    case RTOK_CONTROL:
      return kControl;
    case RTOK_GROUPIDS:
      return kGroups;
    default:
      return kPlain;
  }
}

// Which arguments of a shape point to what the element carries.
bool DataIsPointer(Shape shape) { return shape != kPlain && shape != kIdValue; }
bool ValueIsPointer(Shape shape) {
  return shape == kIdValue || shape == kLink || shape == kPicture;
}

// An element's encoding as it is built: its blocks come from the heaps, and
// the writer keeps one for all its elements.
using Bytes = std::basic_string<char, std::char_traits<char>, HpAllocator<char>>;

// The stored size of the format record an element of `shape` points to.
size_t RecordSize(Shape shape) {
  switch (shape) {
    case kChar:
      return kStoredCharSize;
    case kPara:
      return kStoredParaSize;
    case kTable:
      return kStoredTableSize;
    case kCell:
      return kStoredCellSize;
    case kPicture:
      return kStoredPictureSize;
    case kControl:
      return kStoredControlSize;
    default:
      return 0;
  }
}

// Appends the stored form of the format record at `p` (the caller's
// structure, at any alignment), field by field.
void PutRecord(Bytes& out, Shape shape, const void* p) {
  uint8_t stored[kStoredParaSize];
  static_assert(kStoredParaSize >= kStoredTableSize && kStoredParaSize >= kStoredControlSize,
                "the paragraph form is the largest");
  auto from = [p](auto& record) -> const auto& {
    std::memcpy(static_cast<void*>(&record), p, sizeof record);
    return record;
  };
  switch (shape) {
    case kChar: {
      tagCRPCHARA r;
      StoreCharFormat(from(r), stored);
      break;
    }
    case kPara: {
      tagCRPPARA r;
      StoreParaFormat(from(r), stored);
      break;
    }
    case kTable: {
      tagCRPTABLE r;
      StoreTableFormat(from(r), stored);
      break;
    }
    case kCell: {
      tagCRPCELL r;
      StoreCellFormat(from(r), stored);
      break;
    }
    case kPicture: {
      tagCRPXPICTURE r;
      StorePicture(from(r), stored);
      break;
    }
    case kControl: {
      tagCRPCONTROLA r;
      StoreControl(from(r), stored);
      break;
    }
    default:
      return;
  }
  out.append(reinterpret_cast<const char*>(stored), RecordSize(shape));
}

// Reads a stored format record into `record` (room for any of them).
void LoadRecord(Shape shape, const uint8_t* stored, void* record) {
  switch (shape) {
    case kChar:
      return LoadCharFormat(stored, static_cast<tagCRPCHARA*>(record));
    case kPara:
      return LoadParaFormat(stored, static_cast<tagCRPPARA*>(record));
    case kTable:
      return LoadTableFormat(stored, static_cast<tagCRPTABLE*>(record));
    case kCell:
      return LoadCellFormat(stored, static_cast<tagCRPCELL*>(record));
    case kPicture:
      return LoadPicture(stored, static_cast<tagCRPXPICTURE*>(record));
    case kControl:
      return LoadControl(stored, static_cast<tagCRPCONTROLA*>(record));
    default:
      return;
  }
}

// The byte count of a text element's data.
uintptr_t TextCount(unsigned type, uintptr_t value) {
  return type == RTOK_TEXT ? (value & 0xFFFF) : value;
}

void Put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(Bytes& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void PutBytes(Bytes& out, const void* p, size_t n) {
  if (n) out.append(static_cast<const char*>(p), n);
}
void PutID(Bytes& out, const tagCRPID* id) {
  for (uint32_t part : id->part) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((part >> (8 * i)) & 0xFF);
  }
}

void PutLink(Bytes& out, const tagCRPLINKA* link) {
  Put16(out, link->size);
  PutBytes(out, link->type, sizeof link->type);
  Put16(out, link->dataLength);
  out += static_cast<char>(link->data ? 1 : 0);
  if (link->data) PutBytes(out, link->data, link->dataLength);
  Put16(out, link->targetLength);
  out += static_cast<char>(link->target ? 1 : 0);
  if (link->target) PutBytes(out, link->target, link->targetLength);
}

// The encoding of one element; `textFollows` when its text will be the
// rendering's next bytes (text the record stream keeps as it stands).
void Encode(Bytes& out, unsigned type, uintptr_t data, uintptr_t value, bool textFollows) {
  out.clear();
  out += static_cast<char>(type);
  const Shape shape = ShapeOf(type);
  const bool dataPtr = DataIsPointer(shape), valuePtr = ValueIsPointer(shape);
  uint8_t flags = 0;
  if (dataPtr && data) flags |= kDataSet;
  if (valuePtr && value) flags |= kValueSet;
  if (textFollows) flags |= kTextFollows;
  out += static_cast<char>(flags);
  if (!dataPtr || !data) Put64(out, data);
  if (!valuePtr || !value) Put64(out, value);
  if (flags & kDataSet) {
    const void* p = reinterpret_cast<const void*>(data);
    switch (shape) {
      case kIdData:
      case kPicture:
        PutID(out, static_cast<const tagCRPID*>(p));
        break;
      case kText:
        if (!textFollows) PutBytes(out, p, TextCount(type, value));
        break;
      case kChar:
      case kPara:
      case kTable:
      case kCell:
        PutRecord(out, shape, p);
        break;
      case kControl: {
        tagCRPCONTROLA control;
        std::memcpy(static_cast<void*>(&control), p, sizeof control);
        PutRecord(out, shape, p);
        out += static_cast<char>(control.data ? 1 : 0);
        if (control.data) PutBytes(out, control.data, control.dataLength);
        break;
      }
      case kLink:
      case kNote:
        PutLink(out, static_cast<const tagCRPLINKA*>(p));
        break;
      case kGroups: {
        const auto* ids = static_cast<const tagCRPID*>(p);
        for (uintptr_t i = 0; i < value; ++i) PutID(out, ids + i);
        break;
      }
      default:
        break;
    }
  }
  if (flags & kValueSet) {
    const void* p = reinterpret_cast<const void*>(value);
    if (shape == kPicture) {
      PutRecord(out, shape, p);
    } else {
      PutID(out, static_cast<const tagCRPID*>(p));
    }
  }
}

// Whether an element's data pointer is missing while its value counts bytes
// or ids behind it: such an element is neither written nor replayed, so that
// a replayed count always has its bytes.
bool CountWithoutData(unsigned type, uintptr_t data, uintptr_t value) {
  const Shape shape = ShapeOf(type);
  if (data != 0) return false;
  if (shape == kText) return TextCount(type, value) != 0;
  return shape == kGroups && value != 0;
}

// A text the record stream keeps byte for byte: every byte a text byte.
bool PlainText(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < SIF_FIRSTTEXT) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

struct CAifWriter::State : CHeapObject {
  struct Out : tagCRPWRITE {
    State* owner = nullptr;
  };
  static uint16_t Write(tagCRPWRITE* self, const void* bytes, uint16_t count) {
    State* s = static_cast<Out*>(self)->owner;
    return s->sink(s->context, bytes, count) ? 1 : 0;
  }
  static uint16_t EndRecord(tagCRPRECORDFUNC*) { return 1; }

  Out out;
  tagCRPRECORDFUNC functions{};
  CWriteSIF sif;
  Sink sink;
  void* context;
  bool record;
  bool failed = false;
  Bytes encoded;  // the element being written
};

CAifWriter::CAifWriter(Sink sink, void* context, bool record)
    : m_state(new (HpDefaultHeap(), 0) State) {
  State& s = *m_state;
  s.sink = sink;
  s.context = context;
  s.record = record;
  s.out.pfnWrite = &State::Write;
  s.out.owner = &s;
  s.functions.pfnEndRecord = &State::EndRecord;
  // Record marks, ids and values are kept in the replay blocks only: in the
  // rendering they would be read as the server's own.
  s.sif.Construct(&s.out, record ? nullptr : &s.functions, 0);
}

CAifWriter::~CAifWriter() = default;

bool CAifWriter::Write(uint16_t type, uintptr_t data, uintptr_t value, std::string* error) {
  State& s = *m_state;
  if (type >= RTOK_COUNT) {
    *error = "Element type " + std::to_string(type) + " is not a record element.";
    return false;
  }
  if (s.failed) {
    *error = "The stream can no longer be written: an earlier write failed.";
    return false;
  }
  if (s.record && type == RTOK_END) return true;  // records end by their close
  // A record's level is the record's own: the caller hands it to the server
  // with the close, and the server gives it with the record it hands out,
  // before the content. Kept in the content too, it would come twice.
  if (s.record && type == RTOK_RECORDID2) return true;
  if (CountWithoutData(type, data, value)) {
    *error = "Element type " + std::to_string(type) + " counts " + std::to_string(value) +
             " but has no data.";
    return false;
  }
  const bool textFollows = type == RTOK_TEXT && data &&
                           PlainText(reinterpret_cast<const uint8_t*>(data), value & 0xFFFF);
  Bytes& encoded = s.encoded;
  Encode(encoded, type, data, value, textFollows);
  try {
    for (size_t at = 0; at < encoded.size() || at == 0; at += kReplayPiece) {
      const size_t n = std::min<size_t>(kReplayPiece, encoded.size() - at);
      const bool last = at + n >= encoded.size();
      unsigned char header[4] = {SIF_SPECIALBLOCK, last ? kReplayFinal : kReplayPart};
      s.sif.WriteBlock(header,
                       static_cast<size_t>(SifPutLength(header + 2, static_cast<unsigned>(n)) -
                                           header));
      s.sif.WriteBlock(encoded.data() + at, n);
      if (last) break;
    }
  } catch (...) {
    s.failed = true;
    *error = "The stored bytes were refused.";
    return false;
  }
  // The rendering, as the record stream has the element.
  uintptr_t d = data, v = value;
  if (type == RTOK_TABS && d == 0) d = 1;
  if (type == RTOK_LINK) v = 0;  // the link style travels in the replay block
  try {
    s.sif.WriteAif(type, d, v);
  } catch (const CException& e) {
    if (textFollows) {
      s.failed = true;
      *error = e.GetMessage();
      return false;
    }
    // What the record stream cannot hold (a script or link too long for
    // it) is kept in the replay block alone.
  } catch (...) {
    s.failed = true;
    *error = "The stored bytes were refused.";
    return false;
  }
  return true;
}

bool CAifWriter::Finish(std::string* error) {
  State& s = *m_state;
  if (s.failed) {
    *error = "The stream can no longer be written: an earlier write failed.";
    return false;
  }
  try {
    s.sif.FlushSif();
  } catch (const CException& e) {
    s.failed = true;
    *error = e.GetMessage();
    return false;
  } catch (...) {
    s.failed = true;
    *error = "The stored bytes were refused.";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Replaying

namespace {

constexpr char kDamaged[] = "The stored record elements are damaged.";

class CReplay {
 public:
  CReplay(const uint8_t* bytes, size_t count, AifElementProc proc, void* context)
      : m_p(bytes), m_end(bytes + count), m_proc(proc), m_context(context) {}

  // Whether the inline content holds replay blocks.
  static bool HasReplayBlocks(const uint8_t* p, const uint8_t* end);
  bool Run();
  bool Stopped() const { return m_stop; }

 private:
  // A typed block, read with sif::ReadBlock once its code byte was read.
  using Block = sif::Block;
  static bool SkipOutOfLine(const uint8_t*& p, const uint8_t* end);
  bool Emit(uint16_t type, uintptr_t data = 0, uintptr_t value = 0);
  bool Element(const uint8_t* bytes, size_t n);
  bool Special(const Block& block);

  const uint8_t* m_p;
  const uint8_t* m_end;
  AifElementProc m_proc;
  void* m_context;
  bool m_stop = false;
  uintptr_t m_toggleA = 0, m_toggleB = 0;
  std::string m_pending;
};

bool CReplay::SkipOutOfLine(const uint8_t*& p, const uint8_t* end) {
  // p is past the marker's code byte.
  Block start;
  if (!sif::ReadBlock(p, end, SIF_OUTOFLINE, &start)) return false;
  if (start.subtype != SIF_MARKER_START) return true;  // a stray end marker
  if (start.length < 4) return false;
  const unsigned length = DecodeFixed16(start.data + 2);
  if (length != kSIFUnknownLength) {
    if (length < kSIFEndMarkerBytes || static_cast<size_t>(end - p) < length) return false;
    p += length;
    return true;
  }
  // No length recorded: up to the end marker at depth 0.
  unsigned depth = 0;
  while (p < end) {
    const uint8_t c = *p++;
    if (c == SIF_ESCAPE) {
      if (p >= end) return false;
      ++p;
    } else if (c == SIF_OUTOFLINE) {
      Block marker;
      if (!sif::ReadBlock(p, end, c, &marker)) return false;
      if (marker.subtype == SIF_MARKER_START) {
        ++depth;
      } else if (depth == 0) {
        return true;
      } else {
        --depth;
      }
    } else if (c >= SIF_FIELDBLOCK && c < SIF_FIRSTTEXT && c != SIF_CONTAINER) {
      Block skipped;
      if (!sif::ReadBlock(p, end, c, &skipped)) return false;
    }
  }
  return false;
}

bool CReplay::HasReplayBlocks(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    const uint8_t c = *p++;
    if (c >= SIF_FIRSTTEXT) continue;
    if (c == SIF_ESCAPE) {
      if (p >= end) return false;
      ++p;
    } else if (c == SIF_OUTOFLINE) {
      if (!SkipOutOfLine(p, end)) return false;
    } else if (c >= SIF_FIELDBLOCK) {
      Block block;
      if (!sif::ReadBlock(p, end, c, &block)) return false;
      if (c == SIF_SPECIALBLOCK &&
          (block.subtype == kReplayPart || block.subtype == kReplayFinal)) {
        return true;
      }
      if (c == SIF_CONTAINER) p = block.data;  // its content is the stream's
    }
  }
  return false;
}

bool CReplay::Emit(uint16_t type, uintptr_t data, uintptr_t value) {
  if (m_stop) return true;
  if (m_proc(m_context, type, data, value) == 0) m_stop = true;
  return true;
}

bool CReplay::Run() {
  while (m_p < m_end && !m_stop) {
    const uint8_t c = *m_p++;
    if (c >= SIF_FIRSTTEXT) continue;  // rendering of a replayed element
    switch (c) {
      case SIF_MARK1:
        Emit(RTOK_MARK1);
        break;
      case SIF_TOGGLEA:
        m_toggleA ^= 1;
        Emit(RTOK_TOGGLEA, m_toggleA);
        break;
      case SIF_TOGGLEB:
        m_toggleB ^= 1;
        Emit(RTOK_TOGGLEB, m_toggleB);
        break;
      case SIF_ESCAPE: {
        if (m_p >= m_end) return false;
        const uint8_t sub = *m_p++;
        if (sub == SIF_ESC_MARK25) Emit(RTOK_MARK25);
        if (sub == SIF_ESC_MARK31) Emit(RTOK_MARK31);
        if (sub == SIF_ESC_MARK32) Emit(RTOK_MARK32);
        break;
      }
      case SIF_OUTOFLINE:
        if (!SkipOutOfLine(m_p, m_end)) return false;
        break;
      default:
        if (c >= SIF_FIELDBLOCK) {
          Block block;
          if (!sif::ReadBlock(m_p, m_end, c, &block)) return false;
          if (c == SIF_CONTAINER) {
            m_p = block.data;
          } else if (c == SIF_SPECIALBLOCK && !Special(block)) {
            return false;
          }
        }
        break;
    }
  }
  if (!m_stop && !m_pending.empty()) return false;  // ends inside an element
  return true;
}

bool CReplay::Special(const Block& block) {
  const uint8_t* d = block.data;
  const unsigned n = block.length;
  switch (block.subtype) {
    case kReplayPart:
      m_pending.append(reinterpret_cast<const char*>(d), n);
      return true;
    case kReplayFinal: {
      m_pending.append(reinterpret_cast<const char*>(d), n);
      const std::string element = std::move(m_pending);
      m_pending.clear();
      return Element(reinterpret_cast<const uint8_t*>(element.data()), element.size());
    }
    // What the server adds to a record it hands out.
    case SIF_SPECIAL_RECORDID:
    case SIF_SPECIAL_RECORDID2: {
      tagCRPID id{};
      if (!Srv_DecompressID(d, d + n, &id)) return false;
      return Emit(block.subtype == SIF_SPECIAL_RECORDID ? RTOK_RECORDID : RTOK_RECORDID2,
                  reinterpret_cast<uintptr_t>(&id));
    }
    case SIF_SPECIAL_VALUE3:
    case SIF_SPECIAL_VALUE35:
    case SIF_SPECIAL_VALUE41:
      if (n < 4) return false;
      return Emit(block.subtype == SIF_SPECIAL_VALUE3    ? RTOK_VALUE3
                  : block.subtype == SIF_SPECIAL_VALUE35 ? RTOK_VALUE35
                                                         : RTOK_VALUE41,
                  DecodeFixed32(d));
    case SIF_SPECIAL_VALUE34:
    case SIF_SPECIAL_VALUE46:
      if (n < 2) return false;
      return Emit(block.subtype == SIF_SPECIAL_VALUE34 ? RTOK_VALUE34 : RTOK_VALUE46,
                  DecodeFixed16(d));
    case SIF_SPECIAL_RAW:
      return Emit(RTOK_RAWDATA, reinterpret_cast<uintptr_t>(d), n);
    default:
      return true;  // the rendering of a replayed element
  }
}

// A bounded reader of one element's encoding.
class CGet {
 public:
  CGet(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}
  bool Bytes(void* out, size_t n) {
    if (static_cast<size_t>(m_end - m_p) < n) return false;
    if (n) std::memcpy(out, m_p, n);
    m_p += n;
    return true;
  }
  bool Skip(const uint8_t** at, size_t n) {
    if (static_cast<size_t>(m_end - m_p) < n) return false;
    *at = m_p;
    m_p += n;
    return true;
  }
  bool U8(uint8_t* v) { return Bytes(v, 1); }
  bool U16(uint16_t* v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    *v = DecodeFixed16(b);
    return true;
  }
  bool U64(uint64_t* v) {
    uint8_t b[8];
    if (!Bytes(b, 8)) return false;
    *v = DecodeFixed64(b);
    return true;
  }
  bool ID(tagCRPID* id) {
    uint8_t b[16];
    if (!Bytes(b, 16)) return false;
    for (int i = 0; i < 4; ++i) id->part[i] = DecodeFixed32(b + 4 * i);
    return true;
  }
  size_t Left() const { return static_cast<size_t>(m_end - m_p); }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

bool ReadLink(CGet& in, tagCRPLINKA* link) {
  uint8_t has = 0;
  if (!in.U16(&link->size) || !in.Bytes(link->type, sizeof link->type)) return false;
  link->type[sizeof link->type - 1] = 0;
  const uint8_t* at = nullptr;
  if (!in.U16(&link->dataLength) || !in.U8(&has)) return false;
  link->data = nullptr;
  if (has) {
    if (!in.Skip(&at, link->dataLength)) return false;
    link->data = at;
  }
  if (!in.U16(&link->targetLength) || !in.U8(&has)) return false;
  link->target = nullptr;
  if (has) {
    if (!in.Skip(&at, link->targetLength)) return false;
    link->target = at;
  }
  return true;
}

}  // namespace

bool CReplay::Element(const uint8_t* bytes, size_t n) {
  CGet in(bytes, n);
  uint8_t type = 0, flags = 0;
  if (!in.U8(&type) || !in.U8(&flags) || type >= RTOK_COUNT) return false;
  const Shape shape = ShapeOf(type);
  uint64_t data = 0, value = 0;
  if (!(flags & kDataSet) && !in.U64(&data)) return false;
  if (!(flags & kValueSet) && !in.U64(&value)) return false;
  // A pointer that was not given is null: no number stands for it.
  if ((!(flags & kDataSet) && DataIsPointer(shape) && data != 0) ||
      (!(flags & kValueSet) && ValueIsPointer(shape) && value != 0) ||
      ((flags & kDataSet) && !DataIsPointer(shape)) ||
      ((flags & kValueSet) && !ValueIsPointer(shape)) ||
      (!(flags & kDataSet) && CountWithoutData(type, 0, static_cast<uintptr_t>(value)))) {
    return false;
  }
  // The records the element points to, valid during the call.
  tagCRPID id{}, valueID{};
  alignas(std::max_align_t) unsigned char record[512];
  static_assert(sizeof(tagCRPPARA) <= sizeof record && sizeof(tagCRPTABLE) <= sizeof record &&
                    sizeof(tagCRPCONTROLA) <= sizeof record,
                "records fit");
  tagCRPLINKA link{};
  std::vector<tagCRPID> ids;
  std::string text;
  if (flags & kDataSet) {
    switch (shape) {
      case kIdData:
      case kPicture:
        if (!in.ID(&id)) return false;
        data = reinterpret_cast<uintptr_t>(&id);
        break;
      case kText: {
        const size_t count = TextCount(type, value);
        if (flags & kTextFollows) {
          // The rendering's next bytes, all of them text.
          if (static_cast<size_t>(m_end - m_p) < count || !PlainText(m_p, count)) return false;
          data = reinterpret_cast<uintptr_t>(m_p);
          m_p += count;
        } else {
          const uint8_t* at = nullptr;
          if (!in.Skip(&at, count)) return false;
          data = reinterpret_cast<uintptr_t>(at);
        }
        break;
      }
      case kChar:
      case kPara:
      case kTable:
      case kCell: {
        const uint8_t* stored = nullptr;
        if (!in.Skip(&stored, RecordSize(shape))) return false;
        LoadRecord(shape, stored, record);
        data = reinterpret_cast<uintptr_t>(record);
        break;
      }
      case kControl: {
        auto* control = reinterpret_cast<tagCRPCONTROLA*>(record);
        const uint8_t* stored = nullptr;
        uint8_t has = 0;
        if (!in.Skip(&stored, kStoredControlSize) || !in.U8(&has)) return false;
        LoadRecord(shape, stored, record);
        if (has) {
          const uint8_t* at = nullptr;
          if (!in.Skip(&at, control->dataLength)) return false;
          control->data = at;
        }
        data = reinterpret_cast<uintptr_t>(record);
        break;
      }
      case kLink:
      case kNote:
        if (!ReadLink(in, &link)) return false;
        data = reinterpret_cast<uintptr_t>(&link);
        break;
      case kGroups:
        if (value > in.Left() / 16) return false;
        ids.resize(value);
        for (tagCRPID& one : ids) {
          if (!in.ID(&one)) return false;
        }
        data = reinterpret_cast<uintptr_t>(ids.empty() ? &id : ids.data());
        break;
      default:
        return false;
    }
  }
  alignas(std::max_align_t) unsigned char picture[sizeof(tagCRPXPICTURE)];
  if (flags & kValueSet) {
    if (shape == kPicture) {
      const uint8_t* stored = nullptr;
      if (!in.Skip(&stored, kStoredPictureSize)) return false;
      LoadRecord(shape, stored, picture);
      value = reinterpret_cast<uintptr_t>(picture);
    } else if (shape == kIdValue || shape == kLink) {
      if (!in.ID(&valueID)) return false;
      value = reinterpret_cast<uintptr_t>(&valueID);
    } else {
      return false;
    }
  }
  if (in.Left() != 0) return false;
  return Emit(type, static_cast<uintptr_t>(data), static_cast<uintptr_t>(value));
}

namespace {

struct FallbackContext {
  AifElementProc proc;
  void* context;
};

uint16_t FallbackToken(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
  auto* f = reinterpret_cast<FallbackContext*>(data);
  // A link's token carries a target id; the element carries a link style.
  if (token == RTOK_LINK) value2 = 0;
  return f->proc(f->context, token, value1, value2) ? 1 : 0;
}

}  // namespace

bool AifReplay(const uint8_t* bytes, size_t count, AifElementProc proc, void* context,
               std::string* error) {
  if (count == 0) return true;
  if (CReplay::HasReplayBlocks(bytes, bytes + count)) {
    CReplay replay(bytes, count, proc, context);
    if (!replay.Run()) {
      *error = kDamaged;
      return false;
    }
    return true;
  }
  // A record stream of the server's own: its tokens are the elements.
  TDList<CSIFBuffer> list;
  bool ok = true;
  try {
    for (size_t at = 0; at < count; at += CSIFBuffer::kCapacity) {
      auto* buffer = new CSIFBuffer;
      const size_t n = std::min<size_t>(CSIFBuffer::kCapacity, count - at);
      std::memcpy(buffer->m_data, bytes + at, n);
      buffer->m_length = static_cast<uint16_t>(n);
      list.AddAtTail(buffer);
    }
    FallbackContext f{proc, context};
    CReadSIF reader(&FallbackToken, reinterpret_cast<uintptr_t>(&f), &list);
  } catch (const CException& e) {
    *error = e.GetMessage();
    ok = false;
  } catch (...) {
    *error = kDamaged;
    ok = false;
  }
  while (CSIFBuffer* buffer = list.GetHead()) delete buffer;
  return ok;
}
