// Optimizing a corpus: a fresh copy of an open corpus written into a new
// corpus file. Every stored kind is copied into empty key trees of the new
// file, tree by tree; blobs are rewritten whole; the record texts of headings
// are laid out level by level before the others; and on request the texts
// are recompressed, the text-compression table is rebuilt, the records are
// renumbered 1 to N in their order, or the copy is enciphered. Records
// deleted since the last index update leave the copy's index as it is
// copied; the old texts of records rewritten since are copied for the copy's
// next update to take out.
//
// The copy is built in a private folder of its own beside the target,
// created exclusively, and takes the target's name only once it is
// committed whole: a failed or cancelled run (or one killed) never
// leaves a partial corpus under the target's name. The source is only read.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pageview.h"
#include "server4/index/indexerrors.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/service/optimizehandles.h"
#include "server4/service/parsesif.h"
#include "server4/service/passphrase.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/bptree.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/file.h"
#include "shared/message.h"

namespace {

// The copy stages, as the percentage rows number them.
enum : int {
  kStageYellowStreams = 0,
  kStageRegistry = 1,
  kStageRecords = 3,
  kStageLevels = 4,
  kStageHeadings = 5,
  kStageFields = 6,
  kStageResources = 7,
  kStageTextTerms = 8,
  kStageLongTerms = 9,
  kStageDoubleTerms = 10,
  kStageUserTerms = 11,
  kStageContainers = 12,
};

// Percentages at the start of each stage, one row per progress row: plain
// copies, recompression, and recompression with a rebuilt table.
constexpr int kPercentRows[3][15] = {
    {0, 1, 2, 3, 46, 47, 48, 49, 55, 95, 96, 97, 98, 99, 100},
    {0, 1, 2, 3, 69, 70, 71, 76, 77, 93, 94, 95, 96, 99, 100},
    {0, 1, 2, 3, 68, 69, 70, 76, 77, 93, 94, 95, 96, 99, 100},
};

// Options flags.
constexpr uint16_t kOptCompression = 1;
constexpr uint16_t kOptRenumber = 2;
constexpr uint16_t kOptEncipher = 4;
constexpr uint16_t kOptExport = 8;

// Reports other than 100 % come at most this often.
constexpr uint64_t kStatusIntervalUs = 500000;
// When the last report of the running optimize went out (monotonic
// microseconds; 0 before the first).
uint64_t g_lastStatusUs = 0;
uint64_t g_statusIntervalUs = kStatusIntervalUs;

// Pieces in which record texts are streamed.
constexpr uint32_t kTextPiece = 4096;

// The yellow streams that are copied, and their partitions.
constexpr YELLOW_STREAM kLastCopiedStream = 11;

VSTREAM_PARTITION StreamPartition(YELLOW_STREAM stream) {
  if (stream == 1) return kPartCompression;
  if (stream == 2) return kPartUnknown;
  if (stream == 11) return kPartFastResource;
  return kPartTumblerSet;
}

bool Live(const CCorpusItem& item) { return (item.GetStatus() & 7) <= kStatusWritten; }

// Makes another corpus the task's current context while the scope lasts,
// through a handle of its own: items made meanwhile bind to that corpus.
class CAOptimizeContext {
 public:
  explicit CAOptimizeContext(CCorpus* corpus)
      : m_saved(g_hCurrentContext), m_handle(SessionHandle(corpus->GetSession(), nullptr), corpus) {
    if (!CHandleTable::Register(&m_handle, HandleKind::kCorpus)) {
      CException::Throw(1, false, kPlaceOptimizeMemory, kMsgOutOfMemory);
    }
    g_hCurrentContext = &m_handle;
  }
  ~CAOptimizeContext() {
    g_hCurrentContext = m_saved;
    CHandleTable::Unregister(&m_handle);
  }
  CAOptimizeContext(const CAOptimizeContext&) = delete;
  CAOptimizeContext& operator=(const CAOptimizeContext&) = delete;

 private:
  void* m_saved;
  CorpusHandle m_handle;
};

// The entries of the kind's first key tree in `transaction`, as its pages
// count them.
uint32_t TreeEntries(CTransaction* transaction, YELLOW_NAME name) {
  std::vector<uint8_t> map(65536);
  CBPlusTree tree;
  tree.Construct(transaction, name);
  uint32_t items = 0;
  if (tree.Root()) tree.GetPageUsage(map.data(), 1, 2, &items);
  return items;
}

// A record position as messages show it: "(1.3.2)".
std::string PositionText(const CTumbler& t) {
  std::string text = "(";
  for (int i = 0; i < t.Depth(); ++i) {
    if (i) text += '.';
    text += std::to_string(t.Value(i));
  }
  return text + ")";
}

// The one-level position a record takes when renumbered: its ordinal among
// the records + 1. A position no record holds fails the run rather than
// take another record's place; the message names what holds the position
// (`what`, followed by the record id `id` when there is one) and the
// position itself.
CTumbler Renumbered(CBasicSet* universe, const CTumbler& old, const char* what,
                    const SCrpID* id = nullptr) {
  uint32_t ordinal = 0;
  if (universe->FindTumbler(const_cast<CTumbler*>(&old), &ordinal) != 0 ||
      ordinal >= CTumbler::kMaxValue) {
    char who[128];
    if (id) {
      std::snprintf(
          who, sizeof who, "%s %lu.%lu.%lu.%lu", what, static_cast<unsigned long>(id->part[0]),
          static_cast<unsigned long>(id->part[1]), static_cast<unsigned long>(id->part[2]),
          static_cast<unsigned long>(id->part[3]));
    } else {
      std::snprintf(who, sizeof who, "%s", what);
    }
    CException::Throw(1, false, kPlaceOptimizeSet, kMsgRecordNotHeld, who,
                      PositionText(old).c_str());
  }
  CTumbler t;
  const uint32_t value = ordinal + 1;
  t.CopyFrom(&value, 1);
  return t;
}

// A position that marks a range end or a parent rather than a record: the
// smallest, the greatest or none stay as they are; others become the
// renumbered position of the first record at or after them.
CTumbler RenumberedBound(CBasicSet* universe, const CTumbler& old) {
  if (old.IsNull() || old.IsMin() || old.IsMax()) return old;
  uint32_t ordinal = 0;
  const int found = universe->FindTumbler(const_cast<CTumbler*>(&old), &ordinal);
  CTumbler t;
  if (found < 0) {
    t.SetMax();
    return t;
  }
  const uint32_t value = ordinal + 1;
  t.CopyFrom(&value, 1);
  return t;
}

// Renumbering a record set: each member becomes its one-level position.
VHANDLE _ReTumbleSet(CTransaction* source, const VHANDLE& handle, CTransaction* destination,
                     CBasicSet* universe) {
  Set from;
  from.Construct(source, &handle);
  Set to;
  to.InitNew(destination);
  const uint32_t count = from.GetCount();
  from.Reset();
  CTumbler member;
  for (uint32_t i = 0; i < count; ++i) {
    from.Read(&member);
    const CTumbler t = Renumbered(universe, member, "a stored record set");
    to.Append(t.Values(), 0);
  }
  to.WriteFlush();
  return to.getHandle();
}

// A stored record set copied without the records gone from the universe
// whose words wait to leave the index: what the next index update would
// have made of it. `before` and `after` count its members.
struct CopiedSet {
  VHANDLE handle = g_vhNull;
  uint32_t before = 0;
  uint32_t after = 0;
};

// The set less the records gone, as a new set of the destination (through
// the scratch transaction and renumbered while the run renumbers). A set
// that had members and kept none is written nowhere when `dropEmpty`: its
// handle is null.
CopiedSet CopyLessGone(CTransaction* source, const VHANDLE& handle, CTransaction* destination,
                       OptimizeParam& params, bool dropEmpty) {
  CopiedSet out;
  CBasicSet* universe = params.renumber ? params.universe : nullptr;
  CTransaction* into = universe ? params.gone->getTransaction() : destination;
  Set from;
  from.Construct(source, &handle);
  out.before = from.GetCount();
  Set none;
  none.Construct(into, static_cast<const VHANDLE*>(nullptr));
  Set kept;
  kept.Construct(into, &from, &none, params.gone);
  out.after = kept.GetCount();
  if (dropEmpty && out.after == 0 && out.before != 0) {
    kept.setRelease(1);
    return out;
  }
  if (universe) {
    kept.setRelease(1);
    out.handle = _ReTumbleSet(into, kept.getHandle(), destination, universe);
  } else {
    out.handle = kept.getHandle();
  }
  return out;
}

// A text term's set with its frequencies and offsets, less the records
// gone, into the destination (renumbered while the run renumbers). False
// when the term had records and kept none: the term is not copied.
bool CopyTextTermLessGone(CTransaction* found, CBTextTerm& term, CTransaction* destination,
                          OptimizeParam& params) {
  CBasicSet* universe = params.renumber ? params.universe : nullptr;
  CTransaction* into = universe ? params.gone->getTransaction() : destination;
  CSmartSet stored;
  stored.Construct(found, &term.m_hSet, &term.m_hFrequencies, &term.m_hOffsets,
                   CSetCode::kUnknownCount);
  const uint32_t before = stored.GetCount();
  CSmartSet none;
  none.Set::Construct(into, static_cast<const VHANDLE*>(nullptr));
  CSmartSet kept;
  kept.Construct(into, &stored, &none, params.gone);
  const uint32_t after = kept.GetCount();
  if (after == 0 && before != 0) {
    kept.setRelease(1);
    return false;
  }
  const VHANDLE set = kept.getHandle();
  const VHANDLE frequencies =
      kept.FrequencyStream() ? kept.FrequencyStream()->getHandle() : g_vhNull;
  const VHANDLE offsets = kept.OffsetStream() ? kept.OffsetStream()->getHandle() : g_vhNull;
  if (universe) {
    // Renumbering keeps the order: the sub-sets still follow the members.
    kept.setRelease(1);
    term.m_hSet = _ReTumbleSet(into, set, destination, universe);
    term.m_hFrequencies = g_vhNull;
    term.m_hOffsets = g_vhNull;
    if (frequencies.page != 0) {
      CBItem::copyBlob(destination, into, frequencies, &term.m_hFrequencies, kPartFrequencySet);
    }
    if (offsets.page != 0) {
      CBItem::copyBlob(destination, into, offsets, &term.m_hOffsets, kPartOffsetData);
    }
  } else {
    term.m_hSet = set;
    term.m_hFrequencies = frequencies;
    term.m_hOffsets = offsets;
  }
  term.m_count = after;
  return true;
}

// A blob into the destination: a null handle stays null; a record set loses
// the records gone and is renumbered while the run renumbers; anything else
// is copied as it is.
VHANDLE _CopyBlob(CTransaction* source, const CVStreamHandle* handle, CTransaction* destination,
                  VSTREAM_PARTITION partition, OptimizeParam& params) {
  const VHANDLE h = handle->Get();
  if (h.page == 0) return g_vhNull;
  if (partition == kPartTumblerSet && params.gone) {
    return CopyLessGone(source, h, destination, params, false).handle;
  }
  if (partition == kPartTumblerSet && params.renumber && params.universe) {
    return _ReTumbleSet(source, h, destination, params.universe);
  }
  VHANDLE copy = g_vhNull;
  CBItem::copyBlob(destination, source, h, &copy, partition);
  return copy;
}

VHANDLE CopyHandle(CTransaction* source, const VHANDLE& handle, CTransaction* destination,
                   VSTREAM_PARTITION partition, OptimizeParam& params) {
  const CVStreamHandle h(handle);
  return _CopyBlob(source, &h, destination, partition, params);
}

// A parse that only counts the words of a text, as the index update counts
// them.
class CWordCount : public ParseInfo {};

// The words of a stored text (an old version of a record).
uint32_t CountWords(CCorpus& corpus, ParseSif& parser, const CBUnindexRecord& item) {
  parser.newRecord(&item.m_levelID);
  if (item.m_hText.page != 0) {
    CTransaction* found = item.GetFoundIn() ? item.GetFoundIn() : corpus.GetMainTransaction();
    const bool seeded = item.m_compressionLevel == kLZSeeded;
    CLZUnCompress text;
    text.Construct(found, kPartRecordText, item.m_hText, item.m_compressionLevel,
                   seeded ? corpus.Levels().GetTextCompSeed() : nullptr,
                   seeded ? corpus.Levels().GetTextCompSeedSize() : 0,
                   corpus.GetScratchTransaction());
    uint8_t piece[kTextPiece];
    for (uint32_t n; (n = text.Read(piece, sizeof piece)) != 0;) parser.writeRecord(piece, n);
  }
  return parser.closeRecord();
}

// Every record the corpus holds, in position order, as a temporary set of
// the scratch transaction: the records the copy will hold, indexed or not.
// The corpus's universe is no measure of that: the records a writing
// session closed reach the file without a place in any record set until an
// index update takes them in.
Set* HeldRecords(CCorpus& source) {
  CTransaction* scratch = source.GetScratchTransaction();
  std::unique_ptr<Set> records(new Set);
  if (!records) CException::Throw(1, false, kPlaceOptimizeMemory, kMsgOutOfMemory);
  records->InitNew(scratch);
  records->setRelease(1);
  CBRecord record(source.GetMainTransaction());
  CInfoItemIterator it;
  it.Construct(&record, 1, 1, 1, kSeqFirst);
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    if (Live(*current)) records->Write(&record.m_tumbler);
  }
  records->flush();
  return records.release();
}

// The records gone: taken out of the index and no longer held (deleted
// since the last index update), their words still in the sets of the index.
// They go into `params.gone` (null when there are none); the words their old
// texts held are given back.
int64_t FindGone(CCorpus& source, OptimizeParam& params, Set* held) {
  CTransaction* changes = source.GetChangesTransaction();
  CTransaction* scratch = source.GetScratchTransaction();
  std::unique_ptr<Set> out(CTransactionLocalSets(changes).GetLocalSet(scratch, kStreamOutOfIndex));
  if (!out || out->GetCount() == 0) return 0;
  std::unique_ptr<Set> gone(Set::Merge(scratch, scratch, 3, out.get(), held));
  if (!gone) CException::Throw(1, false, kPlaceOptimizeMemory, kMsgOutOfMemory);
  if (gone->GetCount() == 0) return 0;
  int64_t words = 0;
  CWordCount sink;
  ParseSif parser;
  parser.Construct(&sink, &source, nullptr);
  CBUnindexRecord item(source.GetMainTransaction());
  CInfoItemIterator it;
  it.Construct(&item, 0, 0, 1, kSeqFirst);
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    uint32_t at = 0;
    if (!Live(*current) || gone->FindTumbler(&item.m_tumbler, &at) != 0) continue;
    words += CountWords(source, parser, item);
  }
  params.gone = gone.release();
  return words;
}

// The record lengths: a byte for each record of the text field's set, in
// its order. The records gone leave the set, and their bytes go with them.
VHANDLE CopyLengthsLessGone(CCorpus& source, CTransaction* from, const VHANDLE& lengths,
                            CTransaction* to, Set* gone) {
  CBContainer records(from);
  records.m_id = *source.GetTextID();
  records.m_id.Increment();
  Set members;
  if (records.Retrieve(0) && records.m_hData.page != 0) {
    members.Construct(records.GetFoundIn() ? records.GetFoundIn() : from, &records.m_hData);
  } else {
    members.Construct(from, static_cast<const VHANDLE*>(nullptr));
  }
  CReadBlob in;
  in.Construct(from, lengths, kPartUnknown);
  CReadWriteBlob out;
  out.Construct(to, kPartUnknown);
  const uint32_t n = members.GetCount();
  members.Reset();
  CTumbler member;
  uint8_t byte = 0;
  for (uint32_t i = 0; i < n && in.ReadForward(&byte); ++i) {
    members.Read(&member);
    uint32_t at = 0;
    if (gone->FindTumbler(&member, &at) != 0) out.Write(byte);
  }
  // Bytes past the set's end stay as they were.
  while (in.ReadForward(&byte)) out.Write(byte);
  out.Flush();
  return out.getHandle();
}

// Copies every live item of kind T, tree by tree, reporting as the stage
// table says; `fix(item, tree)` replaces what the copy does not take over.
template <class T, class F>
void CopyKind(CCorpus& source, CCorpus& destination, OptimizeParam& params, int stage,
              const char* tag, F fix) {
  CTransaction* from = source.GetMainTransaction();
  CTransaction* to = destination.GetMainTransaction();
  T item(from);
  const uint16_t trees = item.TreeCount();
  const uint32_t n = TreeEntries(from, item.Tree(0).name);
  const double total = n ? double(n) : 1.0;
  CCorpusOptimize::_Status(tag, CCorpusOptimize::_GetPercentDone(params.progressRow, stage, 0),
                           params, trees * n);
  for (uint16_t tree = 0; tree < trees; ++tree) {
    uint32_t done = 0;
    CInfoItemIterator it;
    it.Construct(&item, tree, tree, 1, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      if (!Live(*current)) continue;
      T& copy = *static_cast<T*>(current);
      if constexpr (std::is_same_v<decltype(fix(copy, tree)), bool>) {
        // An item whose copy would be empty is left out.
        if (!fix(copy, tree)) continue;
      } else {
        fix(copy, tree);
      }
      CTransactionItems(to).logicalUpdate(copy.Tree(tree), &copy, nullptr);
      ++done;
      double fraction;
      uint32_t count;
      if (trees == 2) {
        fraction = tree == 0 ? 0.5 * done / total : 0.5 + 0.5 * done / total;
        count = tree == 0 ? 2 * n - done : n - done;
      } else {
        fraction = done / total;
        count = n - done;
      }
      CCorpusOptimize::_Status(
          tag, CCorpusOptimize::_GetPercentDone(params.progressRow, stage, fraction), params,
          done > 2 * n ? 0 : count);
    }
  }
  CCorpusOptimize::_Status(tag, CCorpusOptimize::_GetPercentDone(params.progressRow, stage, 1),
                           params, 0);
}

// The copy is built in a folder of its own beside the target, made
// exclusively under a drawn name and open to its owner alone: no other
// user can open the copy while it is written, no file there is anyone
// else's, and what a failed run leaves there (the copy, its control files)
// goes with the folder. The finished copy, private to its owner, takes the
// target's name.
class CACopyFile {
 public:
  explicit CACopyFile(const char* target) : m_target(target) {
    std::string folder = m_target + ".XXXXXX";
    if (!mkdtemp(folder.data())) {
      CException::Throw(1, true, kPlaceOptimizeTempFile, kMsgCannotCreate, target);
    }
    m_folder = folder;
    m_path = m_folder + "/" + std::filesystem::path(m_target).filename().string();
  }
  ~CACopyFile() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  CACopyFile(const CACopyFile&) = delete;
  CACopyFile& operator=(const CACopyFile&) = delete;

  const char* Path() const { return m_path.c_str(); }
  // The finished copy takes the target's name (replacing a file there).
  void Keep() {
    std::error_code failed;
    std::filesystem::permissions(
        m_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, failed);
    if (failed || !plat::RenameFile(m_path.c_str(), m_target.c_str())) {
      CException::Throw(1, true, kPlaceOptimizeRename, kMsgCannotCreate, m_target.c_str());
    }
  }

 private:
  std::string m_target;
  std::string m_folder;
  std::string m_path;
};

}  // namespace

OptimizeParam::~OptimizeParam() {
  delete universe;
  delete gone;
}

void CCorpusOptimize::CheckRange(int& value, int low, int high) {
  if (value < low) value = low;
  if (value > high) value = high;
}

int CCorpusOptimize::_GetPercentDone(int row, int stage, double fraction) {
  CheckRange(row, 0, 2);
  CheckRange(stage, 0, 13);
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int from = kPercentRows[row][stage];
  const int to = kPercentRows[row][stage + 1];
  return static_cast<int>(from + (to - from) * fraction);
}

void CCorpusOptimize::_Status(const char* tag, int percentage, OptimizeParam& params,
                              unsigned count) {
  if (!params.callback) return;
  const uint64_t now = plat::MonotonicMicroseconds();
  if (percentage != 100 && g_lastStatusUs != 0 && now - g_lastStatusUs < g_statusIntervalUs) {
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s: %03u-%03u-%03u", tag, count / 1000000,
                (count % 1000000) / 1000, count % 1000);
  if (params.callback(params.callbackData, static_cast<unsigned>(percentage), text) == 0) {
    CException::Throw(1, false, kPlaceOptimizeCancelled, kMsgConfirmCancelled);
  }
  g_lastStatusUs = plat::MonotonicMicroseconds();
  if (g_lastStatusUs == 0) g_lastStatusUs = 1;
}

void CCorpusOptimize::_ParseOptions(CCorpus& corpus, const tagCRPOPTIMIZEOPTIONSA* options,
                                    OptimizeParam& p) {
  uint32_t stored = 0;
  CTransaction* changes = corpus.GetChangesTransaction();
  if (!changes ||
      !CTransactionRegistry(changes).RegistryLongRetrieve("__Compression", &stored, 1)) {
    // A corpus without the value holds the level its creation gave it.
    stored = corpus.GetCompressionLevel();
  }
  p.oldLevel = static_cast<uint16_t>(stored);
  p.newLevel = p.oldLevel;
  p.rebuildMode = 0;
  p.recompress = 0;
  p.renumber = 0;
  p.encipher = 0;
  p.exportOnly = 0;
  if (options) {
    const uint16_t flags = options->flags;
    p.exportOnly = (flags & kOptExport) ? 1 : 0;
    if (flags & kOptCompression) {
      if (options->compression == 0) {
        p.newLevel = kLZPlain;
      } else if (options->compression == 1) {
        p.newLevel = kLZImplode;
      } else {
        p.newLevel = kLZSeeded;
        int mode = static_cast<int16_t>(options->rebuildMode);
        CheckRange(mode, 0, 2);
        p.rebuildMode = static_cast<uint16_t>(mode);
      }
    }
    if (flags & kOptRenumber) p.renumber = 1;
    if (flags & kOptEncipher) {
      p.encipher = 1;
      p.cipherType = options->cipherType;
      p.passPhrase = options->passPhrase;
    }
  }
  if (p.rebuildMode != 0 || p.newLevel != p.oldLevel) {
    p.recompress = 1;
    p.progressRow = p.rebuildMode != 0 ? 2 : 1;
  } else {
    p.progressRow = 0;
  }
}

void CCorpusOptimize::Optimize(const char* path, const tagCRPOPTIMIZEOPTIONSA* options,
                               COMPLETIONPROC callback, intptr_t data) {
  CCorpus& corpus = GetCorpus();
  corpus.CheckInService();
  if (!corpus.HasFullAccess()) CException::Throw(1, false, kPlaceOptimizeNoRight, kMsgNoFullAccess);
  OptimizeParam p;
  _ParseOptions(corpus, options, p);
  CPassPhraseCopy phrase;
  if (p.passPhrase) p.passPhrase = phrase.Take(p.passPhrase, SRV_PASSPHRASE_SIZE);
  p.callback = callback;
  p.callbackData = data;
  // Each run reports its start, whatever an earlier run reported last.
  g_lastStatusUs = 0;
  _Status("OPT", 0, p, 0);

  if (p.exportOnly) {
    _ExportCompressionFile(corpus, path);
    _Status("OPT", 100, p, 0);
    return;
  }

  CTransaction* main = corpus.GetMainTransaction();
  if (!main || !corpus.GetMainView()) {
    CException::Throw(6, false, kPlaceOptimizeChanges, kMsgNotAvailable);
  }
  if (main->IsReplica()) {
    char word[64] = {};
    TryGetLanguageResourceString(kMsgWordOptimizing, word, sizeof word);
    CException::Throw(1, false, kPlaceOptimizeReplica, kMsgReplica, word);
  }
  if (corpus.GetChangesTransaction() != main || main->GetAccess() >= kAccessCreating) {
    CException::Throw(1, false, kPlaceOptimizeChanges, kMsgSourceBeingMade, corpus.GetUCL());
  }
  // The copy never replaces a file that is open, this corpus's least.
  char target[1024];
  CFile::GetFullPath(path, target, sizeof target);
  if (CPageFileView::_FindPageFile(target, 0)) {
    CException::Throw(1, false, kPlaceOptimizeTarget, kMsgAlreadyOpen, target);
  }

  // The records of the copy, in their old order, whether indexed or not;
  // those deleted since the last index update leave the copy's index as the
  // sets are copied.
  Set* records = HeldRecords(corpus);
  std::unique_ptr<Set> heldRecords(p.renumber ? nullptr : records);
  if (p.renumber) p.universe = records;
  const int64_t goneWords = FindGone(corpus, p, records);

  // Exclusive access for the run, given back on every way out.
  const CRP_OPENTYPE saved = main->GetAccess();
  struct RestoreAccess {
    CTransaction* main;
    CRP_OPENTYPE saved;
    ~RestoreAccess() {
      try {
        if (main->GetAccess() != saved) main->ChangeAccess(saved);
      } catch (...) {
      }
    }
  } restore{main, saved};
  if (saved < kAccessExclusive) main->ChangeAccess(kAccessExclusive);
  if (main->GetAccess() < kAccessExclusive) {
    const char* file = main->GetFilePath();
    CException::Throw(1, false, kPlaceOptimizeExclusive, kMsgNoExclusiveAccess, file ? file : "");
  }

  CACopyFile file(target);
  tagHEAP* heap = HpCreate(0, 0);
  if (!heap) CException::Throw(1, false, kPlaceOptimizeMemory, kMsgOutOfMemory);
  auto* copy = new CCorpus(corpus.GetSession(), heap, corpus.GetClientParam());
  if (!copy) {
    HpDestroy(heap);
    CException::Throw(1, false, kPlaceOptimizeMemory, kMsgOutOfMemory);
  }
  // Closing the copy, committed or not, comes before its file goes or is
  // renamed.
  std::unique_ptr<CCorpus> destination(copy);
  destination->CreateCopy(&corpus, file.Path(), p.encipher, p.cipherType, p.passPhrase);
  CCorpus& to = *destination;

  _CopyYellowStreams(corpus, to, p);
  CCorpus::_CopyRegistry(&corpus, &to, &p);
  // The words of the records gone leave the copy's count with them.
  if (goneWords != 0) to.GetMainTransaction()->UpdateWordCount(CDLong::FromValue(-goneWords));
  _CopyRecord(corpus, to, p);
  _CopyLevel(corpus, to, p);
  _CopyHeading(corpus, to, p);
  _CopyField(corpus, to, p);
  _CopyResource(corpus, to, p);
  _CopyTextTerm(corpus, to, p);
  _CopyLongTerm(corpus, to, p);
  _CopyDoubleTerm(corpus, to, p);
  _CopyUserTerm(corpus, to, p);
  _CopyContainer(corpus, to, p);
  {
    CAOptimizeContext context(&to);
    to.Commit(nullptr, 0, kAccessReadOnly);
  }
  destination.reset();
  file.Keep();
  _Status("OPT", 100, p, 0);
}

void CCorpusOptimize::_CopyYellowStreams(CCorpus& source, CCorpus& destination,
                                         OptimizeParam& params) {
  constexpr char kTag[] = "OPT-YS";
  CTransaction* from = source.GetMainTransaction();
  CTransaction* to = destination.GetMainTransaction();
  _Status(kTag, _GetPercentDone(params.progressRow, kStageYellowStreams, 0), params, 0);
  for (YELLOW_STREAM stream = 1; stream <= kLastCopiedStream; ++stream) {
    // A table being rebuilt is written by the record copy.
    if (stream == kStreamCompression && params.rebuildMode != 0) continue;
    const VHANDLE handle = from->GetStream(stream);
    if (handle.page == 0 && to->GetStream(stream).page == 0) {
      // A stream the source never made is not named in the copy either: a
      // named stream of a null handle is a damaged one (a corpus never
      // indexed has neither record lengths nor a universe yet).
    } else if (stream == kStreamRecordLengths && params.gone && handle.page != 0) {
      to->SetStream(stream, CopyLengthsLessGone(source, from, handle, to, params.gone));
    } else {
      to->SetStream(stream, CopyHandle(from, handle, to, StreamPartition(stream), params));
    }
    _Status(kTag, _GetPercentDone(params.progressRow, kStageYellowStreams, (stream + 1) / 12.0),
            params, stream);
  }
  _Status(kTag, _GetPercentDone(params.progressRow, kStageYellowStreams, 1), params, 0);
}

void CCorpusOptimize::_CopyRecordText(CCorpus& source, CCorpus& destination, OptimizeParam& params,
                                      const CBRecord& record, VHANDLE* out) {
  CTransaction* found = record.GetFoundIn() ? record.GetFoundIn() : source.GetMainTransaction();
  CTransaction* to = destination.GetMainTransaction();
  if (record.m_hText.page == 0) {
    *out = g_vhNull;
    return;
  }
  if (!params.recompress) {
    CBItem::copyBlob(to, found, record.m_hText, out, kPartRecordText);
    return;
  }
  const bool oldSeeded = record.m_compressionLevel == kLZSeeded;
  CLZUnCompress in;
  in.Construct(found, kPartRecordText, record.m_hText, record.m_compressionLevel,
               oldSeeded ? source.Levels().GetTextCompSeed() : nullptr,
               oldSeeded ? source.Levels().GetTextCompSeedSize() : 0,
               source.GetScratchTransaction());
  const bool newSeeded = params.newLevel == kLZSeeded;
  CLZCompress text;
  text.Construct(to, kPartRecordText, params.newLevel,
                 newSeeded ? destination.Levels().GetTextSeed() : nullptr,
                 newSeeded ? destination.Levels().GetTextCompSeed() : nullptr,
                 newSeeded ? destination.Levels().GetTextCompSeedSize() : 0,
                 destination.GetScratchTransaction());
  uint8_t piece[kTextPiece];
  for (uint32_t n; (n = in.Read(piece, sizeof piece)) != 0;) text.Write(piece, n);
  text.Flush(1);
  *out = text.getHandle();
}

void CCorpusOptimize::_CopyRecord(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  constexpr char kTag[] = "OPT-RD";
  const int row = params.progressRow;
  CTransaction* from = source.GetMainTransaction();
  CTransaction* to = destination.GetMainTransaction();
  CBasicSet* universe = params.renumber ? params.universe : nullptr;
  _Status(kTag, _GetPercentDone(row, kStageRecords, 0), params, 0);
  if (params.rebuildMode != 0) _CreateCompressionTable(source, destination, params);

  CBRecord record(from);
  const uint32_t n = TreeEntries(from, record.Tree(0).name);
  const double total = n ? double(n) : 1.0;
  auto count = [&](uint32_t done, uint32_t all) { return done > all ? 0u : all - done; };

  // Pass 1: the records by id, key fields only.
  uint32_t done = 0;
  {
    CInfoItemIterator it;
    it.Construct(&record, 0, 0, 1, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      if (!Live(*current)) continue;
      if (universe) {
        record.m_tumbler = Renumbered(universe, record.m_tumbler, "the record", &record.m_id);
      }
      CTransactionItems(to).logicalUpdate(record.Tree(0), &record, nullptr);
      ++done;
      _Status(kTag, _GetPercentDone(row, kStageRecords, 0.2 * done / total), params,
              count(done, 2 * n));
    }
  }

  // Pass 2: the texts of the headings, level by level in heading order,
  // their new handles queued by level.
  CVHandleStorage queues;
  const uint16_t depth = source.Levels().GetMaxLevelDepth();
  queues.Construct(depth > 1 ? depth - 1u : 0u);
  done = 0;
  {
    CBHeading heading(from);
    CInfoItemIterator it;
    it.Construct(&heading, 1, 1, 1, kSeqFirst);
    bool first = true;
    SCrpID level;
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      if (!Live(*current)) continue;
      if (first || heading.m_levelID != level) {
        level = heading.m_levelID;
        first = false;
        queues.NewLevel(level);
      }
      CBRecord text(from);
      text.m_tumbler = heading.m_tumbler;
      if (!text.Retrieve(1) || text.m_levelID != heading.m_levelID) {
        CException::Throw(1, false, kPlaceOptimizeHandles, kMsgHeadingsMismatch,
                          heading.m_recordID.part[0], heading.m_recordID.part[1],
                          heading.m_recordID.part[2], heading.m_recordID.part[3], "heading");
      }
      VHANDLE copied;
      _CopyRecordText(source, destination, params, text, &copied);
      queues.WriteVHandle(text.m_id, copied,
                          params.recompress ? params.newLevel : text.m_compressionLevel);
      ++done;
      _Status(kTag, _GetPercentDone(row, kStageRecords, 0.2 + 0.8 * done / total), params,
              count(done, n));
    }
  }
  queues.WriteFlush();

  // Pass 3: the records by position, each with its own text.
  {
    CInfoItemIterator it;
    it.Construct(&record, 1, 1, 1, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      if (!Live(*current)) continue;
      VHANDLE text;
      uint16_t level = record.m_compressionLevel;
      if (record.m_levelID.IsNull()) {
        _CopyRecordText(source, destination, params, record, &text);
        if (params.recompress) level = params.newLevel;
        ++done;
        _Status(kTag, _GetPercentDone(row, kStageRecords, 0.2 + 0.8 * done / total), params,
                count(done, n));
      } else {
        text = queues.ReadVHandle(record.m_levelID, record.m_id, &level);
      }
      if (universe) {
        record.m_tumbler = Renumbered(universe, record.m_tumbler, "the record", &record.m_id);
      }
      record.m_hText = text;
      record.m_compressionLevel = level;
      CTransactionItems(to).logicalUpdate(record.Tree(1), &record, nullptr);
    }
  }

  // The old texts of the records rewritten since the last index update:
  // the copy's next update takes their words out, as the source's would.
  // The records gone are not among them: their words left with the sets.
  {
    CBUnindexRecord item(from);
    CInfoItemIterator it;
    it.Construct(&item, 0, 0, 1, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      uint32_t at = 0;
      if (!Live(*current)) continue;
      if (params.gone && params.gone->FindTumbler(&item.m_tumbler, &at) == 0) continue;
      CBUnindexRecord copy(to);
      copy.m_tumbler =
          universe ? Renumbered(universe, item.m_tumbler, "the queue of records leaving the index")
                   : item.m_tumbler;
      copy.m_levelID = item.m_levelID;
      copy.m_flag = item.m_flag;
      copy.m_compressionLevel = item.m_compressionLevel;
      copy.m_hText = g_vhNull;
      if (item.m_hText.page != 0) {
        CBRecord old(from);
        old.m_hText = item.m_hText;
        old.m_compressionLevel = item.m_compressionLevel;
        old.SetFoundIn(item.GetFoundIn());
        _CopyRecordText(source, destination, params, old, &copy.m_hText);
        if (params.recompress) copy.m_compressionLevel = params.newLevel;
      }
      CTransactionItems(to).logicalUpdate(copy.Tree(0), &copy, nullptr);
    }
  }
  _Status(kTag, _GetPercentDone(row, kStageRecords, 1), params, 0);
}

void CCorpusOptimize::_CopyLevel(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  constexpr char kTag[] = "OPT-LV";
  CTransaction* from = source.GetMainTransaction();
  CTransaction* to = destination.GetMainTransaction();
  _Status(kTag, _GetPercentDone(params.progressRow, kStageLevels, 0), params, 0);
  CBLevel level(from);
  CInfoItemIterator it;
  it.Construct(&level, 0, 0, 1, kSeqFirst);
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    if (!Live(*current)) continue;
    CTransactionItems(to).logicalUpdate(level.Tree(0), &level, nullptr);
    _Status(kTag, _GetPercentDone(params.progressRow, kStageLevels, 0.5), params, 0);
  }
  _Status(kTag, _GetPercentDone(params.progressRow, kStageLevels, 1), params, 0);
}

void CCorpusOptimize::_CopyHeading(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CBasicSet* universe = params.renumber ? params.universe : nullptr;
  CopyKind<CBHeading>(source, destination, params, kStageHeadings, "OPT-HD",
                      [&](CBHeading& heading, uint16_t tree) {
                        if (!universe) return;
                        // The headings follow their records; the stored
                        // links are made again when the copy is committed.
                        heading.m_tumbler =
                            Renumbered(universe, heading.m_tumbler, "the heading of the record",
                                       &heading.m_recordID);
                        if (tree == 0) {
                          heading.m_parent = RenumberedBound(universe, heading.m_parent);
                          heading.m_rangeEnd = RenumberedBound(universe, heading.m_rangeEnd);
                        }
                      });
}

void CCorpusOptimize::_CopyField(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CopyKind<CBField>(source, destination, params, kStageFields, "OPT-FD",
                    [](CBField&, uint16_t) {});
}

void CCorpusOptimize::_CopyResource(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CopyKind<CBResource>(source, destination, params, kStageResources, "OPT-RE",
                       [](CBResource&, uint16_t) {});
}

void CCorpusOptimize::_CopyTextTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CTransaction* to = destination.GetMainTransaction();
  CopyKind<CBTextTerm>(
      source, destination, params, kStageTextTerms, "OPT-TT", [&](CBTextTerm& term, uint16_t) {
        CTransaction* found = term.GetFoundIn() ? term.GetFoundIn() : source.GetMainTransaction();
        if (params.gone && term.m_hSet.page != 0) {
          return CopyTextTermLessGone(found, term, to, params);
        }
        term.m_hSet = CopyHandle(found, term.m_hSet, to, kPartTumblerSet, params);
        term.m_hFrequencies = CopyHandle(found, term.m_hFrequencies, to, kPartFrequencySet, params);
        term.m_hOffsets = CopyHandle(found, term.m_hOffsets, to, kPartOffsetData, params);
        return true;
      });
}

namespace {

template <class T>
void CopyTerms(CCorpus& source, CCorpus& destination, OptimizeParam& params, int stage,
               const char* tag) {
  CTransaction* to = destination.GetMainTransaction();
  CopyKind<T>(source, destination, params, stage, tag, [&](T& term, uint16_t) {
    CTransaction* found = term.GetFoundIn() ? term.GetFoundIn() : source.GetMainTransaction();
    if (params.gone && term.m_hSet.page != 0) {
      const CopiedSet copied = CopyLessGone(found, term.m_hSet, to, params, true);
      if (copied.handle.page == 0) return false;
      term.m_hSet = copied.handle;
      term.m_count = copied.after;
      return true;
    }
    term.m_hSet = CopyHandle(found, term.m_hSet, to, kPartTumblerSet, params);
    return true;
  });
}

}  // namespace

void CCorpusOptimize::_CopyLongTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CopyTerms<CBLongTerm>(source, destination, params, kStageLongTerms, "OPT-LT");
}

void CCorpusOptimize::_CopyDoubleTerm(CCorpus& source, CCorpus& destination,
                                      OptimizeParam& params) {
  CopyTerms<CBDoubleTerm>(source, destination, params, kStageDoubleTerms, "OPT-DT");
}

void CCorpusOptimize::_CopyUserTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  // The user terms report under the double terms' tag.
  CopyTerms<CBUserTerm>(source, destination, params, kStageUserTerms, "OPT-DT");
}

void CCorpusOptimize::_CopyContainer(CCorpus& source, CCorpus& destination, OptimizeParam& params) {
  CTransaction* to = destination.GetMainTransaction();
  CopyKind<CBContainer>(
      source, destination, params, kStageContainers, "OPT-CT",
      [&](CBContainer& container, uint16_t) {
        CTransaction* found =
            container.GetFoundIn() ? container.GetFoundIn() : source.GetMainTransaction();
        const VSTREAM_PARTITION partition = static_cast<VSTREAM_PARTITION>(
            container.m_partition < kPartitionCount ? container.m_partition
                                                    : unsigned{kPartUnknown});
        container.m_hData = CopyHandle(found, container.m_hData, to, partition, params);
      });
}

void OptimizeStatusIntervalForTests(uint64_t microseconds) { g_statusIntervalUs = microseconds; }
