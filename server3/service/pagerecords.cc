/*
 * Writes one record of a page to a caller's callback as a stream of SIF items and converted text,
 * and builds two things for that: the hit list of a query and the headings of a record's parents.
 * ReadRecord loads the whole record into a list of buffers, writes its identity items, then walks
 * the page's groups and writes the selections of those whose set holds the record. The hit map and
 * the excerpt map are made on first need and shared by the groups. The buffers must outlive both
 * maps, and the writer must be flushed before the locals it points to go. Parent headings are read
 * separately, piece by piece, through CHeadingScan.
 */
#include "server3/service/pagerecords.h"

#include <cstring>
#include <vector>

#include "server3/engine/handlers.h"
#include "server3/engine/stubs.h"
#include "server3/service/aifconvert.h"
#include "server3/service/binderentry.h"
#include "server3/service/corpus.h"
#include "server3/service/page.h"
#include "server3/service/querystack.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/exception.h"
#include "shared/sif/sifblock.h"
#include "shared/sif/writesif.h"

namespace v3 {

namespace {

// The engine code that makes a whole read start over; other codes fail at once. After
// kReadAttempts tries it counts as a failure too.
constexpr uint16_t kTryAgain = 7;
constexpr int kReadAttempts = 20;
constexpr unsigned kParentPiece = 128;
constexpr size_t kFullHeadingLimit = 255;
// The separator takes three bytes, so a path of 252 bytes would reach 255 with no room for a
// heading. At 251 the separator ends at 254 and one byte of the next heading still fits.
constexpr size_t kFullHeadingLastStart = 252;

// The open stub answers the record's status word after success: the open
// succeeded when it gave a handle.
uint16_t OpenRecord(HNDLCORPUS* connection, const void* tumbler, void** record, uint32_t* version,
                    uint32_t* level) {
  // The handle decides the result, not the code, so callers set *record to null before the call.
  const uint16_t code = AERECORDOPEN(connection, tumbler, 0, level, version, record);
  return *record ? 0 : code;
}

void CloseRecord(void* record) { AERECORDCLOSE(record, 0); }

// `got` goes in as the room and comes back as the bytes read. It is zeroed on failure so that no
// caller takes the room for a count.
uint16_t ReadPiece(void* record, void* buffer, uint16_t room, uint16_t* got) {
  *got = room;
  const uint16_t code = AERECORDREAD(record, buffer, got);
  if (code) *got = 0;
  return code;
}

// The corpus as the converter and the hit maps ask for it.
class CPageCorpus : public CAifEngineCorpus {
 public:
  explicit CPageCorpus(CCorpus* corpus)
      : CAifEngineCorpus(corpus->Connection(), nullptr, corpus->CharacterTable(), corpus->CharacterMap(),
                         Fields(corpus).ids) {}

 private:
  struct FieldIds {
    uint32_t ids[5];
  };
  // The ids travel in a struct because a function cannot return an array. That struct is a
  // temporary that ends with the base constructor call, so the base has to take what it needs from
  // the pointer by then.
  static FieldIds Fields(CCorpus* corpus) {
    FieldIds f{};
    for (int i = 0; i < 5; ++i) f.ids[i] = corpus->FieldId(i);
    return f;
  }
};

// There is no separate unlinking step: the loop relies on a buffer leaving the list when it is
// deleted.
void FreeBuffers(TDList<CAeAifBuffer>& list) {
  while (CAeAifBuffer* b = list.GetHead()) delete b;
}

// A record opened for a page: its content in buffers ending with code 15,
// its version and level; the record stays open until the holder goes.
class COpenPageRecord {
 public:
  COpenPageRecord() = default;
  ~COpenPageRecord() { Close(); }
  COpenPageRecord(const COpenPageRecord&) = delete;
  COpenPageRecord& operator=(const COpenPageRecord&) = delete;

  // Each attempt begins with Close, which drops the handle and the buffers of the attempt before,
  // so content from two attempts is never joined. On success the record stays open, because the
  // full-text selection still needs its handle.
  void Read(HNDLCORPUS* connection, const aeRecordID& tumbler) {
    TumblerToMessageBytes(tumbler, m_tumbler);
    for (int attempt = 1;; ++attempt) {
      Close();
      void* record = nullptr;
      uint16_t code = OpenRecord(connection, m_tumbler, &record, &m_version, &m_level);
      if (code == 0) {
        m_record = record;
        code = ReadAll();
      }
      if (code == 0) break;
      if (code != kTryAgain || attempt == kReadAttempts) {
        // Copied before Close, since the engine calls made there may replace the last-error text.
        const std::string text = AEGETLASTERROR();
        Close();
        CException::ThrowText(code, false, kPlacePageRecord, text.c_str());
      }
    }
    CAeAifBuffer* last = m_list.PeekTail();
    if (!last || last->m_used == CAeAifBuffer::kCapacity) {
      last = new CAeAifBuffer;
      if (!last) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
      m_list.AddAtTail(last);
    }
    // The end code is counted in m_used like content, so readers of the list meet it as the last
    // byte.
    last->m_data[last->m_used++] = AIF_END;
  }
  void* Record() const { return m_record; }
  uint32_t Version() const { return m_version; }
  uint32_t Level() const { return m_level; }
  TDList<CAeAifBuffer>& List() { return m_list; }

 private:
  uint16_t ReadAll() {
    for (;;) {
      auto* buffer = new CAeAifBuffer;
      if (!buffer) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
      // Linked before the read, so that a failing read leaves the buffer where Close will free it.
      m_list.AddAtTail(buffer);
      uint16_t got = 0;
      if (const uint16_t code = ReadPiece(m_record, buffer->m_data, CAeAifBuffer::kCapacity, &got)) return code;
      buffer->m_used = got;
      // A short piece marks the end of the record. Content that fills its buffers exactly needs
      // one more read that gives nothing, and that empty buffer then takes the end code.
      if (got < CAeAifBuffer::kCapacity) return 0;
    }
  }
  // May run repeatedly: before each attempt, on failure and in the destructor. Clearing m_record
  // keeps a handle from being closed twice.
  void Close() {
    if (m_record) CloseRecord(m_record);
    m_record = nullptr;
    FreeBuffers(m_list);
  }

  uint8_t m_tumbler[AE_TUMBLER_SIZE(kRecordLevels)] = {};
  void* m_record = nullptr;
  uint32_t m_version = 0;
  uint32_t m_level = 0;
  TDList<CAeAifBuffer> m_list;
};

// The caller's record callback behind the stream writer.
struct RecordTarget {
  SRV3_RECORDPROC proc;
  intptr_t clientData;
};
uint16_t PassOn(uintptr_t data, const ::tagCRPID* record, const void* bytes, uint32_t count) {
  const auto* target = reinterpret_cast<const RecordTarget*>(data);
  // Without a callback the bytes are dropped and the writer is told all went well.
  if (!target->proc) return 0;
  CCallerCallback calling;
  return target->proc(target->clientData, record, bytes, count);
}

// A missing set has no members. `position` is filled for members and non-members alike, but left
// untouched when there is no set.
bool InSet(CBinderSet* set, const aeRecordID& tumbler, uint32_t* position = nullptr) {
  if (!set) return false;
  uint32_t at = 0;
  const bool member = set->FindTumbler(tumbler, &at) == 0;
  if (position) *position = at;
  return member;
}

uint16_t FieldType(HNDLCORPUS* connection, uint32_t field) {
  uint16_t type = 0;
  Check(AEFIELDINFO(connection, field, &type, nullptr, nullptr), kPlaceHitList);
  return type;
}

// A field named on its own is a hit wherever it stands: its tests go.
void FreeTests(tagHITNODE* hit) {
  for (tagHITTEST* t = hit->tests; t;) {
    tagHITTEST* next = t->next;
    HpFree(const_cast<char*>(t->text));
    HpFree(t);
    t = next;
  }
  hit->tests = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hit list

void ReverseStack(tagQUERYNODE** stack) {
  tagQUERYNODE* reversed = nullptr;
  tagQUERYNODE* node = *stack;
  while (node) {
    tagQUERYNODE* next = node->next;
    node->next = reversed;
    reversed = node;
    node = next;
  }
  *stack = reversed;
}

// After the reversal an operator comes before its operands, so a phrase node is met first and its
// words can be gathered from the nodes behind it. `stack` is a local copy of the caller's pointer.
// During the walk the caller's own pointer names what is now the last node, so both ways out must
// reverse again or the caller would see a stack of one node.
tagHITNODE* BuildHitList(CCorpus* corpus, tagQUERYNODE* stack) {
  if (!stack) return nullptr;
  CPageCorpus adapter(corpus);
  tagHEAP* heap = adapter.Heap();
  HNDLCORPUS* connection = corpus->Connection();
  tagHITNODE* list = nullptr;
  ReverseStack(&stack);
  // Finds the field's node or adds it, which keeps one node per field. `words` matters just for a
  // new node: it sets the word kind without asking the engine for the field's type.
  auto nodeFor = [&](uint32_t field, bool words) {
    tagHITNODE* hit = SrvMgr_FindHitNode(list, field);
    if (!hit) hit = SrvMgr_AddHitNode(heap, &list, field, words ? uint16_t{kHitKindWords} : FieldType(connection, field));
    return hit;
  };
  try {
    for (tagQUERYNODE* node = stack; node; node = node->next) {
      const uint16_t op = node->op;
      if (op == QN_TERM || (op >= QN_EQ && op <= QN_GE) || op == QN_FIELD) {
        tagHITNODE* hit = nodeFor(node->value, false);
        if (op == QN_FIELD) {
          FreeTests(hit);
          hit->presence = 1;
          continue;
        }
        // A field already marked present takes no further tests. With FreeTests above, this makes
        // the result the same whether the bare field comes before or after its tests.
        if (hit->presence || !node->text) continue;
        const char* p = node->text;
        const char* end = p + node->textLength;
        // The text may hold several zero-terminated strings, and an empty one ends it. For
        // "ab\0cd\0" with length 6, p goes from 0 to 3 to 6. strnlen keeps the scan inside
        // textLength when the last terminator is absent.
        while (p < end) {
          const size_t n = strnlen(p, static_cast<size_t>(end - p));
          if (n == 0) break;
          std::string word(p, n);
          p += n + 1;
          // Words are compared in lower case, so they are folded here. Other kinds are turned into
          // a value by the engine, with decimals and plain numbers going in separate arguments.
          if (hit->kind == kHitKindWords) {
            adapter.StrLower(word.data());
            SrvMgr_AddHitTerm(heap, hit, op, word.c_str());
            continue;
          }
          AEFIELDVALUE value{};
          Check(AEFIELDREADVALUE(connection, node->value, word.c_str(), &value), kPlaceHitList);
          if (hit->kind == kHitKindDecimal) {
            SrvMgr_AddHitValue(heap, hit, op, 0, value.value.decimal);
          } else {
            SrvMgr_AddHitValue(heap, hit, op, value.value.number, 0);
          }
        }
      } else if (op == QN_PROX_ORDERED) {
        // One value packs two numbers: 0x00030002 means three nodes at distance 2. The count
        // covers nodes of all kinds, so those that are neither a term nor QN_ANY are stepped over
        // below but still use up the count.
        const unsigned nodes = node->value >> 16;
        const unsigned distance = node->value & 0xFFFF;
        struct Word {
          uint16_t kind;
          uint32_t field;
          std::string text;
        };
        std::vector<Word> words;  // in the reversed order
        unsigned terms = 0;
        tagQUERYNODE* inner = node;
        for (unsigned i = 0; i < nodes && inner->next; ++i) {
          inner = inner->next;
          if (inner->op != QN_TERM && inner->op != QN_ANY) continue;
          if (inner->op == QN_TERM) ++terms;
          std::string text = inner->text ? std::string(inner->text, strnlen(inner->text, inner->textLength)) : "";
          adapter.StrLower(text.data());
          // Called for its effect: the word's field gets a node even if the phrase itself is filed
          // under another field.
          nodeFor(inner->value, true);
          words.push_back({inner->op, inner->value, std::move(text)});
        }
        node = inner;  // the phrase's nodes are not looked at again
        if (words.empty()) continue;
        // A given distance of 4 makes a window of 5. Without a distance the window comes from the
        // terms: three terms give 2, and none give 0 rather than wrapping below zero. QN_ANY
        // entries are not counted as terms.
        const uint16_t window = static_cast<uint16_t>(distance ? distance + 1u : (terms ? terms - 1u : 0u));
        // The last word gathered is the first in the stack's own order; its field receives the
        // phrase. The loop below runs backwards to restore that order.
        tagHITPHRASE* phrase = SrvMgr_AddHitPhrase(heap, nodeFor(words.back().field, true), window);
        for (auto w = words.rbegin(); w != words.rend(); ++w) {
          SrvMgr_AddHitPhraseWord(heap, phrase, w->kind, w->text.c_str());
        }
      }
    }
  } catch (...) {
    ReverseStack(&stack);
    DestroyHitList(list);
    throw;
  }
  ReverseStack(&stack);
  return list;
}

// ---------------------------------------------------------------------------
// Parent headings

void CHeadingScan::Blank() {
  // A blank is not put at the start, so control codes ahead of the heading leave no trace and
  // callers need not test m_started. Neighbouring codes each add one: "A\t\tB" becomes "A", two
  // blanks, "B".
  if (!m_heading.empty() && m_heading.size() < kMaxHeading) m_heading += ' ';
}

// Runs once the whole element has been taken in, when its subcode and id bytes are known. A note
// or popup shuts text out until AIF_NOTEEND, while a field shuts it out from its subcode 0 element
// to one with another subcode.
void CHeadingScan::EndElement() {
  m_state = kNormal;
  if ((m_code == AIF_PARA && m_sub == AIF_PARA_NOTE) || (m_code == AIF_LINK && m_sub == AIF_LINK_POPUP)) {
    m_blockExcluded = true;
  } else if (m_code == AIF_FIELD) {
    uint32_t id = 0;
    // The id is stored low byte first. Feed clears m_id for each element, so a one-byte body 07
    // reads as 07 00 00 00, which is 7.
    for (int i = 3; i >= 0; --i) id = id << 8 | m_id[i];
    // An id of zero is never a match, even if the corpus gives zero for one of the two fields.
    if (id && (id == m_destination || id == m_bookmark)) m_fieldExcluded = m_sub == 0;
  } else if (m_code == AIF_SPECIAL && m_sub == 0 && !m_blockExcluded && !m_fieldExcluded) {
    Blank();
  }
}

// A state machine, so a read may end anywhere, even inside an element. An element is a code, a
// subcode, a length of one or two bytes and a body. The two length states leave the switch by
// `break` to reach the shared step below it; the others return directly.
bool CHeadingScan::Feed(uint8_t byte) {
  if (m_ended) return false;
  switch (m_state) {
    case kSubCode:
      m_sub = byte;
      m_state = kLength;
      return true;
    case kLength:
      if (sif::LengthHasSecondByte(byte)) {
        m_length = byte;  // the first byte, until the second comes
        m_state = kLength2;
        return true;
      }
      m_length = sif::LengthOf(byte);
      break;
    case kLength2:
      m_length = sif::LengthOf(static_cast<uint8_t>(m_length), byte);
      break;
    case kBody:
      // The first four bytes can form an id; later ones are just counted to find the element's
      // end.
      if (m_got < 4) m_id[m_got] = byte;
      if (++m_got == m_length) EndElement();
      return true;
    case kNormal:
      // Looked for in the normal state alone, so a byte of the same value in an element's length
      // or body does not end the heading. The second heading code ends the scan even inside an
      // excluded block.
      if (byte == AIF_HEADING) {
        if (m_started) {
          m_ended = true;
          return false;
        }
        m_started = true;
      } else if (byte < AIF_FIELD) {
        if (byte == AIF_NOTEEND) {
          m_blockExcluded = false;
        } else if (!m_blockExcluded && !m_fieldExcluded) {
          Blank();
        }
      } else if (byte < AIF_FIRSTTEXT) {
        m_code = byte;
        std::memset(m_id, 0, sizeof m_id);
        m_got = 0;
        m_state = kSubCode;
      } else if (m_started && !m_blockExcluded && !m_fieldExcluded && m_heading.size() < kMaxHeading) {
        m_heading += static_cast<char>(byte);
      }
      return true;
  }
  // The length is known.
  m_got = 0;
  // An empty body brings no byte that could finish the element in kBody, so it is finished here.
  if (m_length == 0) {
    EndElement();
  } else {
    m_state = kBody;
  }
  return true;
}

std::string CHeadingScan::Text() const {
  std::string text = m_heading;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

namespace {

struct ParentWalk {
  CCorpus* corpus;
  PARENTPROC proc;
  void* data;
  bool failed = false;
};

// Called by the engine for each parent; 0 goes on and 1 ends the listing. A CException from the id
// lookup is turned into 1 here instead of passing through the engine.
uint16_t OneParent(const void* tumbler, uint32_t levelId, void* data) {
  auto* walk = static_cast<ParentWalk*>(data);
  CCorpus* corpus = walk->corpus;
  tagPARENTHEADING parent{};
  try {
    aeRecordID where;
    MessageBytesToTumbler(static_cast<const uint8_t*>(tumbler), &where);
    corpus->GetRecordID(&where, &parent.parent);
  } catch (const CException&) {
    walk->failed = true;
    return 1;
  }
  parent.level.part[0] = levelId;
  for (int attempt = 1;; ++attempt) {
    // A fresh scan for each attempt, so a try cut off halfway leaves no text in the heading.
    CHeadingScan scan(corpus->FieldId(3), corpus->FieldId(4));
    void* record = nullptr;
    uint32_t level = 0;
    uint16_t code = OpenRecord(corpus->Connection(), tumbler, &record, nullptr, &level);
    if (code == 0) {
      parent.level.part[0] = level;
      uint8_t piece[kParentPiece];
      uint16_t got = 0;
      bool going = true;
      // Reads no further than the heading needs. A heading code, 150 letters and the closing code
      // make 152 bytes, so the second 128-byte piece ends it, however long the record is.
      do {
        code = ReadPiece(record, piece, kParentPiece, &got);
        for (uint16_t i = 0; code == 0 && going && i < got; ++i) going = scan.Feed(piece[i]);
      } while (code == 0 && going && got == kParentPiece);
      CloseRecord(record);
    }
    if (code == kTryAgain && attempt < kReadAttempts) continue;
    if (code) {
      walk->failed = true;
      return 1;
    }
    parent.heading = scan.Text();
    break;
  }
  return walk->proc(walk->data, parent) ? 0 : 1;
}

}  // namespace

uint16_t SrvMgr_CollectParents(CCorpus* corpus, const aeRecordID& tumbler, PARENTPROC proc, void* data) {
  uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
  TumblerToMessageBytes(tumbler, message);
  ParentWalk walk{corpus, proc, data};
  return AERECORDPARENTS(corpus->Connection(), message, &OneParent, &walk);
}

std::string SRVMGR_LISTFULLPARENTS(CCorpus* corpus, const aeRecordID& tumbler) {
  std::string path;
  SrvMgr_CollectParents(
      corpus, tumbler,
      [](void* data, const tagPARENTHEADING& parent) {
        auto* out = static_cast<std::string*>(data);
        // No separator is written while the path is empty, so leading parents without a heading
        // leave nothing behind. Later ones do: "A", "" and "B" give "A", two separators, "B".
        if (!out->empty()) {
          if (out->size() >= kFullHeadingLastStart) return false;
          *out += " \\ ";
        } 
        *out += parent.heading;
        // The cut still answers true; the next parent then finds 255 bytes, which is past the last
        // start, and ends the listing.
        if (out->size() > kFullHeadingLimit) out->resize(kFullHeadingLimit);
        return true;
      },
      &path);
  return path;
}

// ---------------------------------------------------------------------------
// CPage::ReadRecord

void CPage::ReadRecord(uint32_t position, SRV3_RECORDPROC callback, intptr_t clientData, int* stop) {
  if (stop) *stop = 0;
  aeRecordID tumbler;
  ViewRecord(position, &tumbler, kPlacePageRecordRange);
  CCorpus* corpus = m_binder->Corpus();
  CBinderSet* hits = m_binder->HitSet();
  COpenPageRecord record;
  record.Read(corpus->Connection(), tumbler);

  ::tagCRPID id{};
  corpus->GetRecordID(&tumbler, &id);
  RecordTarget target{callback, clientData};
  WRITESRVSIF out(&PassOn, reinterpret_cast<uintptr_t>(&target), &id);
  CWriteSIF writer;
  writer.Construct(&out, nullptr, 1);
  // The second argument of WriteAif is an address for items 2, 15 and 43, and the number itself
  // for 3, 34 and 35.
  writer.WriteAif(2, reinterpret_cast<uintptr_t>(&id), 0);
  writer.WriteAif(3, record.Version(), 0);
  ::tagCRPID level{};
  level.part[0] = record.Level();
  writer.WriteAif(15, reinterpret_cast<uintptr_t>(&level), 0);

  CPageCorpus adapter(corpus);
  struct Maps {
    tagHITMAP* hits = nullptr;
    tagKWICMAP* excerpts = nullptr;
    bool excerptsBuilt = false;
    // The excerpt map is made from the hit map, so it goes first. Both are made over the record's
    // buffers, and `record` is declared earlier so that it is destroyed later.
    ~Maps() {
      SrvMgr_DestroyKwicMap(excerpts);
      SrvMgr_DestroyHitMap(hits);
    }
  } maps;
  bool hitsBuilt = false;
  bool isHit = false;
  CBinderSet* tocSet = nullptr;
  // The first group that includes a table of contents supplies the set for the branch information
  // of all groups.
  for (uint16_t i = 0; i < m_groupCount; ++i) {
    if (m_groups[i].flags & (kIncludeToc | kIncludeHitToc)) {
      tocSet = m_groups[i].current;
      break;
    }
  }
  // The flag is set before the work, so a map that comes out null is not built again for the next
  // group.
  auto buildHitMap = [&] {
    if (hitsBuilt) return;
    hitsBuilt = true;
    SrvMgr_CreateHitMap(&adapter, m_binder->HitList(), record.List(), &maps.hits);
  };
  auto convert = [&](const tagSRVSELECT& select, const CIncludeSet& group, const tagKWICMAP* excerpts) {
    CAifConvert converter;
    // maps.hits is read at the time of the call. It is still null if no group so far has found the
    // record to be a hit, and the text is then converted without highlighting.
    converter.Convert(&adapter, &writer, record.List(), &select, group.highlight ? maps.hits : nullptr, excerpts);
  };

  for (uint16_t i = 0; i < m_groupCount; ++i) {
    CIncludeSet& group = m_groups[i];
    if (!InSet(group.current, tumbler)) continue;
    // isHit belongs to the record, not to the group: once set, it holds for the groups that
    // follow.
    if ((group.highlight || group.excerpts) && hits && InSet(hits, tumbler)) {
      isHit = true;
      buildHitMap();
    }
    for (TDListIterator<CSelect> it(group.selections); CSelect* s = it.Current(); ++it) {
      switch (s->kind) {
        case kSelectHitCount: {
          uint32_t count = 0;
          if (hits) {
            CBinderSet* parts = m_binder->PartitionSet();
            CBinderSet* in = parts ? parts : hits;
            uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
            TumblerToMessageBytes(tumbler, message);
            Check(AESETFAMILYINFO(in->Handle(), message, &count), kPlaceBinderSet);
            if (parts && count) {
              uint32_t at = 0;
              parts->FindTumbler(tumbler, &at);
              // The count is halved, rounding up at an even position and down at an odd one. A
              // count of 3 gives (3 + 1) / 2 = 2 or 3 / 2 = 1, while a count of 4 gives 2 either
              // way.
              if (at % 2 == 0) ++count;
              count /= 2;
            }
          }
          writer.WriteAif(35, count, 0);
          break;
        }
        case kSelectBranchInfo: {
          uint16_t state = 0;
          if (!group.IsEmptyBranch(id) && m_view) {
            uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
            TumblerToMessageBytes(tumbler, message);
            uint16_t answer = 0;
            Check(AESETCHILDRENINFO(m_view->Handle(), message, isHit && hits ? hits->Handle() : nullptr, &answer,
                                    tocSet ? tocSet->Handle() : nullptr),
                  kPlaceBinderSet);
            // The engine's answers 1 and 2 change places in the item; anything else is 0, as it is
            // for an empty branch or a page without a view.
            state = answer == 1 ? 2 : answer == 2 ? 1 : 0;
          }
          writer.WriteAif(34, state, 0);
          break;
        }
        case kSelectTag:
          // An untagged record writes no item at all, unlike the hit count and branch state, which
          // are written even when zero.
          if (InSet(m_tagged, tumbler)) writer.WriteAif(38, 0, 0);
          break;
        case kSelectHeading: {
          tagSRVSELECT select{};
          select.size = sizeof select;
          select.heading = 1;
          convert(select, group, nullptr);
          break;
        }
        case kSelectFullHeading: {
          const std::string path = SRVMGR_LISTFULLPARENTS(corpus, tumbler);
          writer.WriteAif(43, reinterpret_cast<uintptr_t>(path.data()), path.size());
          writer.WriteChar(10);
          break;
        }
        case kSelectFullText: {
          // Needs the engine's handle and not the buffers, which is why the record is kept open
          // after reading.
          SrvMgr_SendGroups(&adapter, &writer, record.Record());
          tagSRVSELECT select{};
          select.size = sizeof select;
          select.flags = kSelectWhole;
          convert(select, group, nullptr);
          break;
        }
        case kSelectField: {
          ::tagCRPID field{};
          field.part[0] = s->parameter;
          tagSRVSELECT select{};
          select.size = sizeof select;
          select.fieldCount = 1;
          select.fields = &field;
          convert(select, group, nullptr);
          break;
        }
        case kSelectExcerpt: {
          if (!isHit) break;
          buildHitMap();
          // A flag and not the pointer records the attempt, because a null map is a possible
          // outcome, handled below by writing three fixed characters.
          if (!maps.excerptsBuilt) {
            maps.excerptsBuilt = true;
            SrvMgr_CreateKwicMap(&adapter, record.List(), maps.hits, s->parameter, &maps.excerpts);
          }
          if (maps.excerpts) {
            tagSRVSELECT select{};
            select.size = sizeof select;
            select.window = static_cast<uint16_t>(s->parameter);
            convert(select, group, maps.excerpts);
          } else {
            writer.WriteChar(12);
            writer.WriteChar(12);
            writer.WriteChar(10);
          }
          break;
        }
        default:  // reconcile states: nothing in this server
          break;
      }
    }
  }
  // `out`, `target` and `id` are locals reached by address, so the flush has to come before the
  // return.
  writer.FlushSif();
}

}  // namespace v3
