// The text-compression table: 2048 bytes that prime the compressor and the
// decompressor of level-2 record texts. A table is built from the corpus's
// own text terms, filled from its end backwards with the terms that stand
// for the most text (length times count), each followed by one space; in
// rebuild mode 2 its last 300 bytes hold the most frequent runs of
// non-letter bytes of the record texts instead, found with a substring
// trie. The table can also be written out to a file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/file.h"
#include "server4/index/indexerrors.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/trie.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/file.h"

namespace {

constexpr uint32_t kTableSize = kLZSeedSize;
// Rebuild mode 2: the trie's strings take the table's last bytes.
constexpr unsigned kTrieAreaSize = 300;
constexpr unsigned kTrieArea = kTableSize - kTrieAreaSize;
// Bytes of each record's text the trie counts.
constexpr uint32_t kTextPrefix = 4096;

// A candidate term: its count, its text cut to 27 bytes, zero-terminated.
struct FreqCount {
  uint32_t count;
  char term[28];
};
constexpr unsigned kCandidates = 4096;
constexpr unsigned kKept = 1024;
constexpr unsigned kTermMax = sizeof(FreqCount::term) - 1;

uint64_t Weight(const FreqCount& entry) {
  return static_cast<uint64_t>(std::strlen(entry.term)) * entry.count;
}

// Greatest length times count first.
void _SortTop(FreqCount* entries, unsigned n) {
  std::sort(entries, entries + n,
            [](const FreqCount& a, const FreqCount& b) { return Weight(a) > Weight(b); });
}

bool Live(const CCorpusItem& item) { return (item.GetStatus() & 7) <= kStatusWritten; }

// The term area, from `end` (the last offset) backwards: each term, then a
// space at the offset after it.
void FillTerms(unsigned char* table, unsigned end, const FreqCount* entries, unsigned n) {
  unsigned e = end;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned length = static_cast<unsigned>(std::strlen(entries[i].term));
    if (length + 2 >= e) break;
    std::memcpy(table + e - length, entries[i].term, length);
    table[e] = ' ';
    e -= length + 1;
  }
}

// The source's text terms of at least 2 bytes, the best first; `*n` of
// them. At most kCandidates are held at once: when they fill, the best
// kKept stay and a term must count more than the last of them to come in.
void CollectTerms(CCorpus& source, FreqCount* entries, unsigned* n) {
  CTransaction* from = source.GetMainTransaction();
  CBTextTerm term(from);
  uint32_t threshold = 0;
  unsigned held = 0;
  char text[128];
  CInfoItemIterator it;
  it.Construct(&term, 0, 0, 1, kSeqFirst);
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    if (!Live(*current) || term.m_count <= threshold) continue;
    term.GetTerm(text);
    const size_t length = std::strlen(text);
    if (length < 2) continue;
    FreqCount& entry = entries[held++];
    entry.count = term.m_count;
    const size_t cut = std::min<size_t>(length, kTermMax);
    std::memcpy(entry.term, text, cut);
    entry.term[cut] = 0;
    if (held == kCandidates) {
      _SortTop(entries, held);
      held = kKept;
      threshold = entries[kKept - 1].count;
    }
  }
  _SortTop(entries, held);
  *n = held;
}

// Rebuild mode 2: the first bytes of every record's text, as stored at its
// own level, into the trie, until the trie is full.
void CountTexts(CCorpus& source, CTrie& trie) {
  CTransaction* from = source.GetMainTransaction();
  CBRecord record(from);
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kTextPrefix]);
  if (!piece) CException::Throw(1, false, kPlaceTrieMemory, kMsgOutOfMemory);
  CInfoItemIterator it;
  it.Construct(&record, 1, 1, 1, kSeqFirst);
  for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
    if (!Live(*current) || record.m_hText.page == 0) continue;
    CTransaction* found = record.GetFoundIn() ? record.GetFoundIn() : from;
    const bool seeded = record.m_compressionLevel == kLZSeeded;
    CLZUnCompress text;
    text.Construct(found, kPartRecordText, record.m_hText, record.m_compressionLevel,
                   seeded ? source.Levels().GetTextCompSeed() : nullptr,
                   seeded ? source.Levels().GetTextCompSeedSize() : 0,
                   source.GetScratchTransaction());
    const uint32_t n = text.Read(piece.get(), kTextPrefix);
    if (trie.AddBuffer(piece.get(), static_cast<int>(n)) != 0) return;
  }
}

}  // namespace

void CCorpusOptimize::_CreateCompressionTable(CCorpus& source, CCorpus& destination,
                                              OptimizeParam& params) {
  unsigned char table[kTableSize] = {};
  const bool texts = params.rebuildMode == 2;
  {
    std::unique_ptr<FreqCount[]> entries(new (std::nothrow) FreqCount[kCandidates]);
    if (!entries) CException::Throw(1, false, kPlaceTableBlob, kMsgOutOfMemory);
    unsigned n = 0;
    CollectTerms(source, entries.get(), &n);
    FillTerms(table, texts ? kTrieArea - 1 : kTableSize - 1, entries.get(), n);
  }
  if (texts) {
    CTrie trie;
    trie.Construct(0, 0);
    CountTexts(source, trie);
    trie.GetCommon(table + kTrieArea, kTrieAreaSize);
  }

  CTransaction* to = destination.GetMainTransaction();
  CReadWriteBlob blob;
  blob.Construct(to, kPartCompression);
  blob.Write(table, kTableSize);
  blob.Flush();
  to->SetStream(kStreamCompression, blob.getHandle());
  // Texts written from now on are primed with the new table.
  destination.Levels().DropTextSeeds();
}

void CCorpusOptimize::_ExportCompressionFile(CCorpus& corpus, const char* path) {
  CTransaction* main = corpus.GetMainTransaction();
  const VHANDLE stored = main ? main->GetStream(kStreamCompression) : g_vhNull;
  if (stored == g_vhNull) CException::Throw(5, false, kPlaceTableNone, kMsgNoCompressionTable);
  unsigned char table[kTableSize];
  {
    CReadBlob blob;
    blob.Construct(main, stored, kPartCompression);
    if (blob.Read(table, kTableSize) != kTableSize) {
      CException::Throw(1, false, kPlaceTableShort, kMsgNoCompressionTable);
    }
  }
  // The table is written beside the target under a name of its own, made
  // exclusively and private to its owner, and takes the target's name only
  // once it is whole: a failed write leaves neither a partial table nor a
  // damaged older file under the target's name.
  char target[1024];
  CFile::GetFullPath(path, target, sizeof target);
  const std::string pattern = std::string(target) + ".????????";
  CFile file;
  if (file.CreateTemp(CFile::kReadWrite, pattern.c_str()) != 0) {
    CException::Throw(1, true, kPlaceTableFile, kMsgCannotOpen, path);
  }
  // From here the closed file goes with `file` unless it took the name.
  if (file.Write(table, kTableSize) != kTableSize || !file.Flush()) {
    CException::Throw(1, true, kPlaceTableWrite, kMsgShortWrite, kTableSize, path);
  }
  const std::string written = file.GetPath();
  file.setRelease(false);
  file.Close();
  if (!plat::RenameFile(written.c_str(), target)) {
    plat::RemoveFile(written.c_str());
    CException::Throw(1, true, kPlaceTableFile, kMsgCannotCreate, path);
  }
}
