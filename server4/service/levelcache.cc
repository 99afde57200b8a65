// The corpus's small caches that many operations lean on: the level ids by
// depth, the text-compression seed and its imploded form, and the security
// query; with them the unique ids of the corpus file.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dcl/dcl.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/corpusqueries.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/storageerrors.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// The yellow stream that names the corpus's own compression table.
constexpr YELLOW_STREAM kStreamTextSeed = 1;

[[noreturn]] void ThrowNoUniqueIDs() {
  CException::Throw(6, false, kPlaceLevelMemory, kMsgNotAvailable);
}

}  // namespace

// --- Unique ids ----------------------------------------------------------------------

SCrpID CCorpusLevels::GetNextUniqueID(uint16_t space, uint16_t count) {
  CCorpus& corpus = GetCorpus();
  CPageFileView* view = ViewOf(corpus.GetMainTransaction());
  if (!view) ThrowNoUniqueIDs();
  return view->GetNextUniqueID(space, count);
}

void CCorpusLevels::SetNextUniqueID(uint16_t space, const SCrpID* id) {
  CCorpus& corpus = GetCorpus();
  CPageFileView* view = ViewOf(corpus.GetMainTransaction());
  if (!view) ThrowNoUniqueIDs();
  if (id) view->SetNextUniqueID(space, *id);
}

// --- The level cache ---------------------------------------------------------------

void CCorpusLevels::RefreshLevelCacheNoLock() {
  CCorpus& corpus = GetCorpus();
  std::memset(m_levelIds, 0, sizeof m_levelIds);
  m_numLevels = 0;
  m_levelLastFound = 0;
  CACurrentCorpusItems current(corpus.GetItems());
  uint16_t count = 0;
  for (TCorpusItemIterator<CBLevel> it(0, 0, 0, kSeqFirst); CBLevel* level = it.Current(); ++it) {
    if (count == kMaxLevels) {
      // More levels than a corpus can hold: the table would overflow, and
      // depths past it could not be named. The file is damaged.
      std::memset(m_levelIds, 0, sizeof m_levelIds);
      m_numLevels = 0;
      m_levelRefreshCount = static_cast<uint16_t>(m_levelChangeCount - 1);
      CException::Throw(1, false, kPlaceLevelCacheDamaged, kMsgLevelsDamaged);
    }
    m_levelIds[count++] = level->m_id;
  }
  m_numLevels = count;
  m_levelRefreshCount = m_levelChangeCount;
}

uint16_t CCorpusLevels::GetDepthOfLevel(const tagCRPID* level, uint16_t* depthOut) {
  if (LevelCacheStale()) RefreshLevelCacheNoLock();
  const SCrpID& wanted = *static_cast<const SCrpID*>(level);
  auto find = [&]() -> int {
    if (m_levelLastFound < m_numLevels &&
        static_cast<const SCrpID&>(m_levelIds[m_levelLastFound]) == wanted) {
      return m_levelLastFound;
    }
    for (uint16_t i = 0; i < m_numLevels; ++i) {
      if (static_cast<const SCrpID&>(m_levelIds[i]) == wanted) return i;
    }
    return -1;
  };
  int at = find();
  if (at < 0) {
    RefreshLevelCacheNoLock();
    at = find();
  }
  if (at < 0) {
    CException::Throw(5, false, kPlaceLevelDepth, kMsgNoSuchLevel, level->part[0], level->part[1],
                      level->part[2], level->part[3]);
  }
  m_levelLastFound = static_cast<uint16_t>(at);
  const uint16_t depth = static_cast<uint16_t>(at + 1);
  if (depthOut) *depthOut = depth;
  return depth;
}

uint16_t CCorpusLevels::GetMaxLevelDepth() {
  if (LevelCacheStale()) RefreshLevelCacheNoLock();
  return m_numLevels;
}

void CCorpusLevels::GetLevelIdAtDepth(uint16_t depth, tagCRPID* out) {
  if (LevelCacheStale() || depth > m_numLevels) RefreshLevelCacheNoLock();
  if (depth == 0 || depth > m_numLevels) {
    CException::Throw(1, false, kPlaceLevelAtDepth, kMsgNoLevelAtDepth, depth);
  }
  *out = m_levelIds[depth - 1];
}

void CCorpusLevels::LevelsReconciled() {
  CCorpus& corpus = GetCorpus();
  corpus.Headings()._ForceSlowSet();
  corpus.Sets().SetNeedsIndex(true);
}

// --- The text seed -------------------------------------------------------------------

const unsigned char* CCorpusLevels::GetTextSeed() {
  CCorpus& corpus = GetCorpus();
  if (!m_textSeed.empty()) return m_textSeed.data();
  std::vector<unsigned char> seed(kLZSeedSize, 0);
  CTransaction* master = corpus.GetMasterTransaction();
  const VHANDLE stored = master ? master->GetStream(kStreamTextSeed) : g_vhNull;
  if (!(stored == g_vhNull)) {
    CReadBlob blob;
    blob.Construct(master, stored, kPartCompression);
    blob.Read(seed.data(), kLZSeedSize);
  } else if (LanguageInfo* language = corpus.GetLanguageInfo()) {
    // The default word list, placed from the end of the table backwards:
    // each word followed by one space, the first ending at the last byte but
    // one, the bytes in front of the last word placed zero.
    const char* words = nullptr;
    language->GetDefaultGoWordsTable(&words, nullptr, 0);
    try {
      size_t p = kLZSeedSize - 1;
      for (const char* w = words; w && *w && p > 0; w += std::strlen(w) + 1) {
        const size_t length = std::strlen(w);
        if (length + 2 >= p) break;
        std::memcpy(&seed[p - length], w, length);
        seed[p] = ' ';
        p -= length + 1;
      }
    } catch (...) {
      language->ReleaseDefaultGoWordsTable();
      throw;
    }
    language->ReleaseDefaultGoWordsTable();
  }
  m_textSeed.swap(seed);
  return m_textSeed.data();
}

namespace {

struct ImplodeState {
  const unsigned char* input;
  uint32_t given;
  std::vector<unsigned char>* output;
};

// Hands the seed over as the kit asks for it (the whole of it at once when
// it offers room), then reports the end of the input.
int32_t SeedRead(uint8_t* buffer, uint32_t size, void* caller) {
  auto* state = static_cast<ImplodeState*>(caller);
  const uint32_t n = std::min<uint32_t>(size, kLZSeedSize - state->given);
  std::memcpy(buffer, state->input + state->given, n);
  state->given += n;
  return static_cast<int32_t>(n);
}

int32_t SeedWrite(const uint8_t* buffer, uint32_t size, void* caller) {
  auto* state = static_cast<ImplodeState*>(caller);
  state->output->insert(state->output->end(), buffer, buffer + size);
  return 0;
}

}  // namespace

const unsigned char* CCorpusLevels::GetTextCompSeed() {
  if (!m_textCompSeed.empty()) return m_textCompSeed.data();
  const unsigned char* seed = GetTextSeed();
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[plat::kDclImplodeWorkSize]);
  if (!work) CException::Throw(1, false, kPlaceTextSeed, kMsgOutOfMemory);
  std::vector<unsigned char> out;
  ImplodeState state{seed, 0, &out};
  const int result = plat::DclImplode(&SeedRead, &SeedWrite, work.get(), &state, plat::kDclAscii,
                                      4096);
  if (result != plat::kDclOk) {
    CException::Throw(1, false, kPlaceTextSeed, kMsgLZKit, static_cast<unsigned>(result));
  }
  m_textCompSeed.swap(out);
  return m_textCompSeed.data();
}

uint16_t CCorpusLevels::GetTextCompSeedSize() {
  GetTextCompSeed();
  return static_cast<uint16_t>(m_textCompSeed.size());
}

// --- The security set ------------------------------------------------------------------

void CCorpus::SetSecuritySet(const char* text) {
  FlushSets();  // the cached security set goes with the corpus's cached sets
  delete m_pSecurityQuery;
  m_pSecurityQuery = nullptr;
  if (text == nullptr || *text == 0) return;
  CSecurityQuery* query = m_pQueryLayer ? m_pQueryLayer->CreateSecurityQuery(this, text) : nullptr;
  // A restriction that cannot be applied must not leave the corpus open
  // without it: the caller gets the failure.
  if (!query) CException::Throw(1, false, kPlaceSecurityQuery, kMsgBadSecurityQuery, text);
  m_pSecurityQuery = query;
}
