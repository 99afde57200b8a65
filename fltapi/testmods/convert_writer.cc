// ToFltRecording: keeps every token with a flat copy of its payload, and
// its opens and closes. Tokens the end of the chain takes care of (status
// reports, includes, custom links, extensions) are handed on to the
// session's final write-code, whose answer they get.
#include <cstring>
#include <string>

#include "common/tfcodes.h"
#include "fltapi/payload.h"
#include "fltapi/testmods/convert_tools.h"
#include "shared/sif/sif.h"

namespace {

// One state serves all instances in this library. A test gets its address from ConvTest_Writer,
// sets the answers and switches it wants, and later reads the tokens and counts. Nothing in this
// code resets it, so what one conversion records stays in front of what the next one adds.
convtest::WriterState g_state;

// Made by ToFltRecording_Init when it accepts and deleted by Cleanup. The stream is borrowed: Open
// stores it only in mode 1, and Close forgets it without releasing it.
struct Instance {
  tagFLTSESSION* session;
  uint16_t mode;
  IABStream* stream = nullptr;
};

bool EndOfChainCode(TFCODE code) {
  switch (code) {
    case TF_STATUS_UPDATE:
    case TF_INCLUDE_DEF:
    case TF_INCLUDE_AFF:
    case TF_INCLUDE_FILE:
    case TFX_CUSTOM_LINK:
    case TFX_EXTENSION:
      return true;
    default:
      return false;
  }
}

// Copies a token's payload by the payload table: every pointer it holds
// leads into the store.
class PayloadCopy {
 public:
  // The store is a deque because adding at its end leaves the existing strings where they are.
  // Pointers handed out earlier therefore stay good while nested copies are added.
  explicit PayloadCopy(std::deque<std::string>* store) : m_store(store) {}

  void* Bytes(const void* p, size_t n) {
    if (!p) return nullptr;
    std::string& s = m_store->emplace_back(static_cast<const char*>(p), n);
    // The extra NUL ends copies of text, whose length n does not count it. It is added before
    // data() is taken, since growing the string may move its buffer.
    s.push_back('\0');
    return s.data();
  }
  void* Text(const void* t) { return t ? Bytes(t, strlen(static_cast<const char*>(t))) : nullptr; }

  // Copies the whole native record flat first, so plain fields are right at once. Then each
  // pointer field, which still holds the source's pointer, is swapped for a pointer to a copy of
  // what it leads to.
  void* Record(const flt::PayloadRecord* record, const void* p) {
    if (!p || !record) return nullptr;
    auto* copy = static_cast<char*>(Bytes(p, record->nativeSize));
    for (uint8_t i = 0; i < record->fieldCount; ++i) {
      const flt::PayloadField& f = record->fields[i];
      void* slot = copy + f.nativeOffset;
      const void* from = nullptr;
      memcpy(&from, slot, sizeof from);
      void* to = nullptr;
      switch (f.kind) {
        case flt::FieldKind::kText:
          to = Text(from);
          break;
        case flt::FieldKind::kId16:
          to = Bytes(from, 16);
          break;
        case flt::FieldKind::kCharAttr:
          to = Bytes(from, sizeof(tagCRPCHARA));
          break;
        case flt::FieldKind::kParaAttr:
          to = Bytes(from, sizeof(tagCRPPARA));
          break;
        case flt::FieldKind::kBlock: {
          uint16_t count = 0;
          // A block's byte count stands in the field just before it in the table. A block that
          // comes first has no count and is copied as 0 bytes.
          if (i > 0) memcpy(&count, copy + record->fields[i - 1].nativeOffset, sizeof count);
          to = Bytes(from, count);
          break;
        }
        case flt::FieldKind::kValueBytes: {
          uint32_t count = 0;
          // Value bytes have their count in the field just after them, the other way round from a
          // block. At index 2 of a record with four fields, the count comes from field 3.
          if (i + 1 < record->fieldCount)
            memcpy(&count, copy + record->fields[i + 1].nativeOffset, sizeof count);
          to = Bytes(from, count);
          break;
        }
        case flt::FieldKind::kPropList:
          // Property lists are not copied. The pointer is cleared so that the copy does not lead
          // back into the caller's memory.
          to = nullptr;
          break;
        default:
          // Fields without a pointer must skip the write below, which would lay a pointer over
          // their value.
          continue;
      }
      memcpy(slot, &to, sizeof to);
    }
    return copy;
  }

  // Data and length are copied apart, each by its own kind in the payload table, because length
  // too can carry a pointer in integer form.
  void Token(TFCODE code, const void* data, uintptr_t length, convtest::Recorded* r) {
    const flt::TokenPayload p = flt::PayloadOf(code);
    switch (p.data) {
      case flt::DataKind::kText:
        r->copiedData = Text(data);
        break;
      case flt::DataKind::kTextRun:
        r->copiedData = Bytes(data, flt::TextRunLength(data, length));
        break;
      case flt::DataKind::kComment:
        // Only the low 16 bits of length are the comment's byte count.
        r->copiedData = Bytes(data, length & 0xFFFF);
        break;
      case flt::DataKind::kRecord:
        r->copiedData = Record(p.dataRecord, data);
        break;
      case flt::DataKind::kHitList: {
        const uint16_t n = flt::HitListCount(length);
        auto* entries =
            static_cast<tagFLTHITLISTENTRY*>(Bytes(data, n * sizeof(tagFLTHITLISTENTRY)));
        // The array is copied in one piece, so each entry still names the caller's text until it
        // is redirected here. With null data there is no array and the loop does not run.
        for (uint16_t i = 0; entries && i < n; ++i)
          entries[i].fieldName = static_cast<const char*>(Text(entries[i].fieldName));
        r->copiedData = entries;
        break;
      }
      case flt::DataKind::kCharAttr:
        r->copiedData = Bytes(data, sizeof(tagCRPCHARA));
        break;
      case flt::DataKind::kParaAttr:
        r->copiedData = Bytes(data, sizeof(tagCRPPARA));
        break;
      case flt::DataKind::kTable:
        r->copiedData = Bytes(data, sizeof(tagCRPTABLE));
        break;
      case flt::DataKind::kSized:
        r->copiedData = Bytes(data, sizeof(tagCRPCELL));
        break;
      // Kinds without a case here, such as opaque data and position info, leave no copy.
      default:
        r->copiedData = nullptr;
        break;
    }
    switch (p.length) {
      case flt::LengthKind::kText:
        r->copiedLength = reinterpret_cast<uintptr_t>(Text(reinterpret_cast<const void*>(length)));
        break;
      case flt::LengthKind::kId16:
        r->copiedLength =
            reinterpret_cast<uintptr_t>(Bytes(reinterpret_cast<const void*>(length), 16));
        break;
      case flt::LengthKind::kRecord:
        r->copiedLength = reinterpret_cast<uintptr_t>(
            Record(p.lengthRecord, reinterpret_cast<const void*>(length)));
        break;
      case flt::LengthKind::kSized:
        // The copy gets 0 here, while r->length still holds the value as received.
        r->copiedLength = 0;
        break;
      default:
        r->copiedLength = length;
        break;
    }
  }

 private:
  std::deque<std::string>* m_store;
};

// Records the token before any answer is sought, so the list also holds tokens that the final
// write-code or the test's answer function goes on to reject. onToken runs first of all, when the
// token is not yet in the list.
int16_t WriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* self = static_cast<Instance*>(instance);
  if (g_state.onToken) g_state.onToken(code, length);
  convtest::Recorded r;
  r.code = code;
  r.length = length;
  flt::FlattenToken(code, data, length, &r.flat);
  const flt::TokenPayload p = flt::PayloadOf(code);
  if (data && p.data == flt::DataKind::kText) r.text = static_cast<const char*>(data);
  if (data && p.data == flt::DataKind::kTextRun)
    r.text.assign(static_cast<const char*>(data), flt::TextRunLength(data, length));
  if (g_state.keepPayloads) {
    // The store hangs on a shared pointer, so it moves into the list along with the record, and
    // copies of the record share the bytes their pointers lead into.
    r.store = std::make_shared<std::deque<std::string>>();
    PayloadCopy(r.store.get()).Token(code, data, length, &r);
  }
  // Only TF_TEXT reaches the stream, and only between an Open in mode 1 and Close. The length
  // comes from r.text, filled above.
  if (self->stream && code == TF_TEXT && data)
    self->stream->Write(data, static_cast<uint16_t>(r.text.size()));
  g_state.tokens.push_back(std::move(r));
  if (EndOfChainCode(code)) return self->session->finalWriteCode(self->session, code, data, length);
  return g_state.answer ? g_state.answer(code) : CRPFLT_WC_HANDLED;
}

// What output points to depends on the mode chosen at Init: a stream in mode 1, otherwise the text
// of a file name, where null is recorded as empty. The open is recorded even when openResult
// reports a failure.
int16_t Open(void* instance, void* output) {
  auto* self = static_cast<Instance*>(instance);
  if (self->mode == 1) {
    self->stream = static_cast<IABStream*>(output);
    g_state.opens.emplace_back("stream");
    return g_state.openResult;
  }
  g_state.opens.emplace_back(output ? static_cast<const char*>(output) : "");
  return g_state.openResult;
}

int16_t Close(void* instance) {
  static_cast<Instance*>(instance)->stream = nullptr;  // the session releases it
  ++g_state.closes;
  return g_state.closeResult;
}

int16_t Cleanup(void* instance) {
  ++g_state.cleanups;
  delete static_cast<Instance*>(instance);
  return 0;
}

}  // namespace

CONVTEST_EXPORT convtest::WriterState* ConvTest_Writer() { return &g_state; }

// Reads its behaviour from the options: "Mode" for the kind of output, "Tag" for a text kept for
// the test, and "InitResult" for a refusal. The call and the info size are recorded first, so
// refused calls count as well.
CONVTEST_EXPORT int16_t ToFltRecording_Init(uint16_t, tagFLTSESSION* session,
                                            tagFLTOPTREAD* options, const char*,
                                            tagFLTWRITERINFO* info) {
  ++g_state.inits;
  g_state.infoSizeAtInit = info->size;
  int16_t refuse = 0;
  uint16_t mode = 0;
  if (options) {
    mode = static_cast<uint16_t>(options->GetInt(options, "Mode", 0));
    char tag[64] = "";
    options->GetStr(options, "Tag", "", tag, sizeof tag);
    g_state.tag = tag;
    refuse = options->GetInt(options, "InitResult", 0);
  }
  // Refuses before the instance is allocated and before info is filled in, so a refusal leaves
  // nothing to clean up.
  if (refuse) return refuse;
  info->instance = new Instance{session, mode};
  info->cleanup = Cleanup;
  info->open = Open;
  // The session is told the same mode the instance keeps, because Open goes by it when it casts
  // output.
  info->mode = mode;
  info->writeCode = WriteCode;
  info->close = Close;
  return 0;
}
