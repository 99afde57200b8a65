// Heading paths and the record sets of headings. A heading path names one
// heading text per level, from a starting level down, separated by the byte
// 1; its parts compare in a normal form (the language module's phrase of the
// text, lower-cased) in which the wildcards '?' and '*' ride as the tokens 2
// and 3. Here paths are resolved to the record they name, and the sets of a
// level's headings, of the headings matching a path and of a heading's
// children are built. Every set made here is temporary (its streams go with
// the object), lives on the corpus heap, is built in the scratch transaction
// and is the caller's.
//
// The heading walks follow the stored links (parent, range end) of each
// heading item where they are current, and step heading by heading, by
// depth, inside the slow set, where they may be stale.
#include <cstring>
#include <memory>
#include <string>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/textfield.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/message.h"

namespace {

constexpr uint16_t kTree0 = 0;
constexpr uint16_t kTree1 = 1;
// Heading texts, as records give them and as parts compare, with their zero.
constexpr unsigned kHeadingTextSize = 128;
constexpr char kPathSeparator = 1;
constexpr char kAnyRunToken = 3;
// The built-in text field's name.

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceHeadingPathMemory, kMsgOutOfMemory);
}

template <typename T>
T* Checked(T* object) {
  if (!object) ThrowNoMemory();
  return object;
}

template <typename T>
T* NewTemporary(tagHEAP* heap) {
  T* set = Checked(new (heap, 0) T);
  set->setRelease(1);
  return set;
}

// The end of the path part that starts at `part`.
const char* PartEnd(const char* part) {
  while (*part && *part != kPathSeparator) ++part;
  return part;
}

[[noreturn]] void ThrowNoSuchLevel(uint16_t place, const tagCRPID* level) {
  CException::Throw(1, false, place, kMsgNoSuchLevel, level->part[0], level->part[1],
                    level->part[2], level->part[3]);
}

bool SameLevel(const tagCRPID& a, const tagCRPID& b) {
  return static_cast<const SCrpID&>(a) == static_cast<const SCrpID&>(b);
}

// A stored range end must lie after its heading, or a walk along the links
// would stand still or turn back.
void CheckRangeEnd(const CTumbler& heading, const CTumbler& rangeEnd) {
  if (rangeEnd.IsNull() || rangeEnd <= heading) {
    CException::Throw(1, false, kPlaceHeadingPathLinks, kMsgItemDamaged);
  }
}

}  // namespace

// --- Normal form and paths ------------------------------------------------------

void CCorpusHeadings::NormalizeHeading(const char* text, unsigned length, char* out,
                                       unsigned size) {
  if (out == nullptr || size == 0) return;
  out[0] = 0;
  if (text == nullptr || length == 0) return;
  LanguageInfo* language = GetCorpus().GetLanguageInfo();
  if (!language) return;
  language->ParsePhrase(text, length, 7, out, size);
  out[size - 1] = 0;
  language->StrToLower(out);
}

unsigned CCorpusHeadings::GetNormalizedHeading(const CTumbler& t, char* out, unsigned size) {
  if (out && size) out[0] = 0;
  char text[kHeadingTextSize];
  const unsigned written = GetCorpus().Records().GetHeading(t, text, sizeof text);
  if (written == 0 || out == nullptr || size == 0) return 0;
  NormalizeHeading(text, written - 1, out, size);
  return static_cast<unsigned>(std::strlen(out));
}

const char* CCorpusHeadings::GetNextHeading(const char* path, char* out, unsigned size,
                                            int normalize) {
  if (out && size) out[0] = 0;
  if (path == nullptr) return nullptr;
  const char* end = PartEnd(path);
  const auto length = static_cast<unsigned>(end - path);
  if (out && size && length) {
    if (normalize) {
      // The wildcards become tokens in a copy of the part, which is then
      // normalized; the caller's path stays as it is.
      std::string part(path, length);
      LanguageInfo::TranslateWildcardsToTokens(part.data(), length);
      NormalizeHeading(part.data(), length, out, size);
    } else {
      const unsigned n = length < size - 1 ? length : size - 1;
      std::memcpy(out, path, n);
      out[n] = 0;
    }
  }
  return *end == kPathSeparator ? end + 1 : nullptr;
}

char* CCorpusHeadings::NormalizePath(const char* path) {
  const size_t total = (path ? std::strlen(path) : 0) + 1;
  char* out = static_cast<char*>(HpAlloc(GetCorpus().GetHeap(), total, kHeapReturnNull));
  if (!out) ThrowNoMemory();
  out[0] = 0;
  if (!path || !*path) return out;
  size_t written = 0;
  try {
    for (const char* part = path; part;) {
      if (part != path) {
        if (total - written < 2) break;
        out[written++] = kPathSeparator;
        out[written] = 0;
      }
      part = GetNextHeading(part, out + written, static_cast<unsigned>(total - written), 1);
      written += std::strlen(out + written);
    }
  } catch (...) {
    HpFree(out);
    throw;
  }
  return out;
}

// --- Resolving a path --------------------------------------------------------------

void CCorpusHeadings::_GetPathID(const char* path, tagCRPID& out) {
  char part[kHeadingTextSize];
  const char* rest = GetNextHeading(path, part, sizeof part, 1);
  const char* partStart = path;
  if (part[0] == 0 && rest == nullptr) {
    out = SCrpID();
    return;
  }
  auto notFound = [&]() {
    char given[kHeadingTextSize];
    GetNextHeading(partStart, given, sizeof given, 0);
    CException::Throw(5, false, kPlacePathNotFound, kMsgNoSuchName,
                      GetCommonLanguageString(kMsgWordHeadingRecord),
                      static_cast<const char*>(given));
  };

  CACurrentCorpusItems current(GetCorpus().GetItems());
  TCorpusItemIterator<CBHeading> it(kTree0, kTree0, 0, kSeqFirst);
  CBHeading key(GetCorpus().GetChangesTransaction());
  CTumbler bound;
  bound.SetMax();
  uint16_t matchedDepth = 0;  // of the last heading that matched a part
  uint16_t depth = 0;         // of the heading reached, in slow mode
  bool slow = false;
  char text[kHeadingTextSize];

  CBHeading* h = it.Current();
  if (!h) notFound();
  for (;;) {
    const CTumbler at = h->m_tumbler;
    const SCrpID record = h->m_recordID;
    const SCrpID level = h->m_levelID;
    const CTumbler rangeEnd = h->m_rangeEnd;
    GetNormalizedHeading(at, text, sizeof text);
    const bool match = std::strcmp(text, part) == 0;
    if (match) {
      if (rest == nullptr) {
        out = record;
        return;
      }
      partStart = rest;
      rest = GetNextHeading(rest, part, sizeof part, 1);
    }
    if (!slow && _InSlowSet(at)) {
      slow = true;
      depth = GetCorpus().Levels().GetDepthOfLevel(&level, nullptr);
    }
    if (slow) {
      if (match) {
        matchedDepth = depth;
        ++it;
        h = it.Current();
        if (!h) notFound();
      } else {
        // Past the mismatched heading's subtree.
        do {
          ++it;
          h = it.Current();
        } while (h && GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr) > depth);
        if (!h) notFound();
      }
      depth = GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr);
      if (matchedDepth >= depth) notFound();
    } else {
      if (match) {
        CheckRangeEnd(at, rangeEnd);
        bound = rangeEnd;
        matchedDepth = GetCorpus().Levels().GetDepthOfLevel(&level, nullptr);
        ++it;
        h = it.Current();
      } else {
        // The next sibling, or a higher heading, starts at the range end.
        CheckRangeEnd(at, rangeEnd);
        key.m_tumbler = rangeEnd;
        it.SkipTo(&key, 0);
        h = it.Current();
        if (h && h->m_tumbler != rangeEnd) h = nullptr;
      }
      if (!h || h->m_tumbler >= bound) notFound();
    }
  }
}

// --- Level sets and heading sets ------------------------------------------------------

namespace {

// The container of a level's id moved on `steps` ids, as the chain sees it.
CSmartSet* LevelContainerSet(CCorpusItems* items, CTransaction* changes, CTransaction* scratch,
                             const tagCRPID* level, int steps, uint16_t place) {
  CACurrentCorpusItems current(items);
  CBContainer container(changes);
  container.m_id = *level;
  for (int i = 0; i < steps; ++i) container.m_id.Increment();
  if (!changes || !container.RetrieveFast(items, 0)) ThrowNoSuchLevel(place, level);
  return Checked(container.MergeSet(scratch));
}

}  // namespace

// The stored level sets are brought up to date by the index update; while
// records wait for it and the stored heading links are not all current,
// the sets are built from the heading items themselves.
CSmartSet* CCorpusHeadings::_CreateLevelSet(const tagCRPID* level) {
  if ((m_fAllSlow || m_pSlowSet) && GetCorpus().Sets().NeedToUpdateIndex()) {
    CACurrentCorpusItems current(GetCorpus().GetItems());
    TAIAutoDelete<CSmartSet> set(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
    set.Get()->InitNew(GetCorpus().GetScratchTransaction(), 0, 0, nullptr);
    TCorpusItemIterator<CBHeading> it(kTree1, kTree1, 0, kSeqFirst);
    CBHeading key(GetCorpus().GetChangesTransaction());
    key.m_levelID = *level;
    key.m_tumbler.SetMin();
    it.SkipTo(&key, 0);
    for (CBHeading* h = it.Current(); h && SameLevel(h->m_levelID, *level); ++it, h = it.Current()) {
      set.Get()->Write(&h->m_tumbler);
    }
    set.Get()->WriteFlush();
    return set.Cancel();
  }
  return LevelContainerSet(GetCorpus().GetItems(), GetCorpus().GetChangesTransaction(),
                           GetCorpus().GetScratchTransaction(), level, 1, kPlaceLevelSetContainer);
}

CSmartSet* CCorpusHeadings::_CreateHeadingSet(const tagCRPID* level) {
  if ((m_fAllSlow || m_pSlowSet) && GetCorpus().Sets().NeedToUpdateIndex()) {
    // The level's headings and those of every level before it.
    CSmartSet* result = nullptr;
    try {
      CACurrentCorpusItems current(GetCorpus().GetItems());
      for (TCorpusItemIterator<CBLevel> it(kTree0, kTree0, 0, kSeqFirst);
           CBLevel* l = it.Current(); ++it) {
        const SCrpID id = l->m_id;
        TAIAutoDelete<CSmartSet> headings(_CreateLevelSet(&id));
        if (!result) {
          result = headings.Cancel();
        } else {
          TAIAutoDelete<CSmartSet> joined(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
          joined.Get()->Set::Construct(GetCorpus().GetScratchTransaction(), 0, result,
                                       headings.Get());
          delete result;
          result = joined.Cancel();
        }
        if (SameLevel(id, *level)) return result;
      }
    } catch (...) {
      delete result;
      throw;
    }
    delete result;
    ThrowNoSuchLevel(kPlaceHeadingSetLevel, level);
  }
  return LevelContainerSet(GetCorpus().GetItems(), GetCorpus().GetChangesTransaction(),
                           GetCorpus().GetScratchTransaction(), level, 2,
                           kPlaceHeadingSetContainer);
}

// --- Headings matching a path ---------------------------------------------------------

namespace {

// A set of the result of a heading lookup: one taken from the set cache
// under a level goes back there when it is dropped, any other is deleted.
class CHeldSet {
 public:
  explicit CHeldSet(CCorpus* corpus) : m_pCorpus(corpus) {}
  ~CHeldSet() {
    try {
      Drop();
    } catch (...) {
      // The cache deletes a set it cannot keep.
    }
  }
  CHeldSet(const CHeldSet&) = delete;
  CHeldSet& operator=(const CHeldSet&) = delete;

  // Holds `set` in place of the one held; `cachedUnder` is the level it was
  // taken from the cache under, or null.
  void Take(CSmartSet* set, const tagCRPID* cachedUnder) {
    Drop();
    m_pSet = set;
    m_fCached = cachedUnder != nullptr;
    if (cachedUnder) m_level = *cachedUnder;
  }
  void Take(CHeldSet& other) {
    Drop();
    m_pSet = other.m_pSet;
    m_fCached = other.m_fCached;
    m_level = other.m_level;
    other.m_pSet = nullptr;
  }
  CSmartSet* Get() const { return m_pSet; }
  // The set, now the caller's: for one of the cache a copy, the set itself
  // going back.
  CSmartSet* Release() {
    CSmartSet* set = m_pSet;
    if (!m_fCached) {
      m_pSet = nullptr;
      return set;
    }
    CBasicSet* copy = set->Duplicate(m_pCorpus->GetHeap(), m_pCorpus->GetScratchTransaction());
    auto* smart = dynamic_cast<CSmartSet*>(copy);
    if (!smart) {
      delete copy;
      ThrowNoMemory();
    }
    Drop();
    return smart;
  }

 private:
  void Drop() {
    CSmartSet* set = m_pSet;
    m_pSet = nullptr;
    if (!set) return;
    if (m_fCached) {
      m_pCorpus->Sets()._ReleaseLevelSet(&m_level, set);
    } else {
      delete set;
    }
  }

  CCorpus* m_pCorpus;
  CSmartSet* m_pSet = nullptr;
  bool m_fCached = false;
  tagCRPID m_level{};
};

}  // namespace

CSmartSet* CCorpusHeadings::_GetHeadingSet(const tagCRPID* level, const char* path,
                                           tagCRPID* outLevel) {
  if (path == nullptr || *path == 0) {
    if (outLevel) *outLevel = *level;
    return _CreateLevelSet(level);
  }
  uint16_t depth = GetCorpus().Levels().GetDepthOfLevel(level, nullptr);
  tagCRPID textField{};
  if (!GetCorpus().Fields()._FieldIDGet(kTextFieldName, CCorpus::kFieldClassText, &textField)) {
    CException::Throw(5, false, kPlaceHeadingTextField, kMsgNoSuchName,
                      GetCommonLanguageString(kMsgWordField), kTextFieldName);
  }
  // The records that hold text, read once a second part needs them.
  std::unique_ptr<CSmartSet> textSet;

  CHeldSet result(&GetCorpus());
  tagCRPID resultLevel = *level;  // the level of the result's headings
  bool any = false;
  char part[kHeadingTextSize];
  for (const char* p = path; p; ++depth) {
    p = GetNextHeading(p, part, sizeof part, 1);
    // An empty part before others names no heading, but moves one level
    // down.
    tagCRPID partLevel{};
    if (part[0] == 0 && p) {
      // Past the deepest level no later part can have a level either.
      if (depth > GetCorpus().Levels().GetMaxLevelDepth()) GetCorpus().Levels().GetLevelIdAtDepth(depth, &partLevel);
      continue;
    }
    GetCorpus().Levels().GetLevelIdAtDepth(depth, &partLevel);
    CHeldSet partSet(&GetCorpus());
    if (part[0] == 0 || (part[0] == kAnyRunToken && part[1] == 0)) {
      partSet.Take(GetCorpus().Sets()._GetLevelSet(&partLevel), &partLevel);
    } else {
      CSmartSet* found =
          LanguageInfo::HasWildcardTokens(part, static_cast<unsigned>(std::strlen(part)))
              ? GetCorpus().GetWildTermSet(&partLevel, part)
              : GetCorpus().GetTextTermSet(&partLevel, part);
      if (!found) {
        TAIAutoDelete<CSmartSet> empty(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
        empty.Get()->InitNew(GetCorpus().GetScratchTransaction(), 0, 0, nullptr);
        empty.Get()->WriteFlush();
        found = empty.Cancel();
      }
      partSet.Take(found, nullptr);
    }
    if (!any) {
      result.Take(partSet);
      any = true;
    } else {
      if (!textSet.get()) {
        CBField text(GetCorpus().GetChangesTransaction());
        text.m_id = textField;
        textSet.reset(GetCorpus().Sets().fieldSetGet(&text));
      }
      // The part's headings that lie in the sections of the headings found
      // so far.
      CRangeSet* ranges = GetCorpus().Sets()._GetRangeSet(&resultLevel);
      try {
        TAIAutoDelete<CSmartSet> below(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
        below.Get()->InitNew(GetCorpus().GetScratchTransaction(), 0, 0, nullptr);
        below.Get()->ConstructChildren(result.Get(), ranges, textSet.get());
        TAIAutoDelete<CSmartSet> matched(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
        matched.Get()->Set::Construct(GetCorpus().GetScratchTransaction(), 1, below.Get(),
                                      partSet.Get());
        result.Take(matched.Cancel(), nullptr);
      } catch (...) {
        GetCorpus().Sets()._ReleaseRangeSet(&resultLevel, ranges);
        throw;
      }
      GetCorpus().Sets()._ReleaseRangeSet(&resultLevel, ranges);
    }
    resultLevel = partLevel;
  }
  if (outLevel) *outLevel = resultLevel;
  if (!any) {
    TAIAutoDelete<CSmartSet> empty(NewTemporary<CSmartSet>(GetCorpus().GetHeap()));
    empty.Get()->InitNew(GetCorpus().GetScratchTransaction(), 0, 0, nullptr);
    empty.Get()->WriteFlush();
    return empty.Cancel();
  }
  return result.Release();
}

// --- The children of a heading --------------------------------------------------------

Set* CCorpusHeadings::_CreateChildSet(const CTumbler* heading, int wholeSubtree, Set* filter) {
  TAIAutoDelete<Set> result(NewTemporary<Set>(GetCorpus().GetHeap()));
  result.Get()->InitNew(GetCorpus().GetScratchTransaction());
  CACurrentCorpusItems current(GetCorpus().GetItems());
  TCorpusItemIterator<CBHeading> it(kTree0, kTree0, 0, kSeqFirst);
  CBHeading key(GetCorpus().GetChangesTransaction());
  CTumbler end;  // of the given heading's section
  end.SetMax();
  uint16_t parentDepth = 0;
  bool given = heading && !heading->IsNull();
  bool slowStart = false;
  if (given) {
    CBHeading item(GetCorpus().GetChangesTransaction());
    item.m_tumbler = *heading;
    if (!GetCorpus().GetChangesTransaction() ||
        !item.RetrieveFast(GetCorpus().GetItems(), kTree0)) {
      result.Get()->flush();
      return result.Cancel();
    }
    parentDepth = GetCorpus().Levels().GetDepthOfLevel(&item.m_levelID, nullptr);
    slowStart = _InSlowSet(*heading);
    if (slowStart) {
      _SlowFindNextBreak(*heading, &item.m_levelID, &end);
    } else {
      end = item.m_rangeEnd;
    }
    key.m_tumbler = *heading;
    it.SkipTo(&key, 0);
    if (CBHeading* h = it.Current(); h && h->m_tumbler == *heading) ++it;
  }
  if (filter) filter->Reset();

  if (wholeSubtree) {
    for (CBHeading* h = it.Current(); h && h->m_tumbler < end; ++it, h = it.Current()) {
      if (filter) {
        const CTumbler at = h->m_tumbler;
        if (filter->SkipLess(&at) < 0) break;
        // The heading's own section, recomputed where its links may be stale.
        CBHeading section(GetCorpus().GetChangesTransaction());
        CCorpusItem::Copy(section, *h, kTree0);
        _GetLevelRange(section);
        if (filter->Compare(&section.m_rangeEnd) >= 0) continue;
        result.Get()->Write(&at);
      } else {
        result.Get()->Write(&h->m_tumbler);
      }
    }
    result.Get()->flush();
    return result.Cancel();
  }

  // Children only.
  bool slow = slowStart;
  uint16_t depth = 0;  // of the heading reached, in slow mode
  CBHeading* h = it.Current();
  if (slow && h) depth = GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr);
  while (h) {
    if (!slow) {
      if (h->m_tumbler >= end) break;
      if (_InSlowSet(h->m_tumbler)) {
        slow = true;
        depth = GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr);
      }
    }
    if (slow && parentDepth >= depth) break;
    const CTumbler child = h->m_tumbler;
    if (slow) {
      const uint16_t childDepth = depth;
      do {
        ++it;
        h = it.Current();
      } while (h && GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr) > childDepth);
      if (h) depth = GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr);
    } else {
      CheckRangeEnd(child, h->m_rangeEnd);
      key.m_tumbler = h->m_rangeEnd;
      it.SkipTo(&key, 0);
      h = it.Current();
    }
    if (filter) {
      if (filter->SkipLess(&child) < 0) break;
      if (h && filter->Compare(&h->m_tumbler) >= 0) continue;
    }
    result.Get()->Write(&child);
  }
  result.Get()->flush();
  return result.Cancel();
}
