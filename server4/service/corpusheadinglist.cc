// Heading listings: a caller pages through headings one entry at a time
// through a callback, starting at a text the user typed with some entries
// before it. The headings of a record set and a heading's children come in
// position order, each entry the heading's normal form followed by its
// position; a level's headings under a heading path come alphabetically.
// No stored tree orders headings by text, so the alphabetical listing keeps
// them in the heading cache: cached-heading items (level, normalized path,
// sort key of the normal form) in a tree of the scratch transaction, filled
// one level and path at a time and emptied by FlushTrees whenever the
// hierarchy changes.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/bptree.h"
#include "shared/autodelete.h"
#include "shared/boundedtext.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/message.h"
#include "shared/srvsystem.h"

// What a caller reads of a listed heading (SRVHEADINGPOSITION of absrv4sb.h).
static_assert(offsetof(CCorpusHeadings::ListedHeading, tumbler) == SRV_HEADING_TEXT_SIZE,
              "the position follows the text");
static_assert(sizeof(CTumbler) == sizeof(SRVHEADINGPOSITION) &&
                  alignof(CTumbler) == alignof(SRVHEADINGPOSITION),
              "a position as callers read it");

namespace {

constexpr unsigned kHeadingTextSize = 128;
// A start text is read this far; its normal form keeps 127 characters.
constexpr size_t kStartTextMax = 511;
// Past this many pages the heading cache is emptied before a new group.
constexpr uint32_t kCacheMaxPages = 64;

uint16_t CallBack(CCorpus::FIELDLISTPROC callback, intptr_t userData, uint16_t flags,
                  const char* text) {
  if (!callback) return 0;
  CCallerCallback calling;
  return callback(userData, flags, text);
}

uint16_t NothingListed(char* errorBuffer, uint16_t place) {
  return CException::SetErrorString(errorBuffer, 2, false, place, kMsgNothingListed);
}

// Counts down the alphabetical listings calling back.
class CAHeadingWalk {
 public:
  explicit CAHeadingWalk(uint16_t& walks) : m_walks(walks) { ++m_walks; }
  ~CAHeadingWalk() { --m_walks; }
  CAHeadingWalk(const CAHeadingWalk&) = delete;
  CAHeadingWalk& operator=(const CAHeadingWalk&) = delete;

 private:
  uint16_t& m_walks;
};

}  // namespace

// --- Listing a set ----------------------------------------------------------------------

uint16_t CCorpusHeadings::_IterateHeadings(Set* set, const char* startText, unsigned count,
                                           int forward, FIELDLISTPROC callback, intptr_t userData,
                                           char* errorBuffer) {
  // Counting the members of a set not yet counted leaves it at its start.
  const uint32_t members = set ? set->Order() : 0;
  if (members == 0) return NothingListed(errorBuffer, kPlaceHeadingListEmpty);
  if (startText && *startText == 0) startText = nullptr;
  const uint32_t last = members - 1;
  LanguageInfo* language = GetCorpus().GetLanguageInfo();
  auto lower = [&](unsigned char c) -> unsigned {
    return language ? language->ToLower(c) : static_cast<unsigned>(std::tolower(c));
  };

  ListedHeading entry{};
  uint32_t startAt = 0;
  uint16_t flags = 0;
  if (startText) {
    const size_t wanted = strnlen(startText, kStartTextMax);
    size_t best = 0;
    for (bool more = !set->atEnd(); more;) {
      const uint32_t at = set->GetPosition();
      more = set->Read(&entry.tumbler) != 0;
      GetNormalizedHeading(entry.tumbler, entry.text, sizeof entry.text);
      size_t shared = 0;
      while (shared < wanted && entry.text[shared] &&
             lower(static_cast<unsigned char>(entry.text[shared])) ==
                 lower(static_cast<unsigned char>(startText[shared]))) {
        ++shared;
      }
      if (shared > best) {
        best = shared;
        startAt = at;
      }
      if (best == wanted) break;
    }
    if (best > 0 && forward) {
      if (startAt > count) {
        set->Seek(startAt - count);
      } else {
        set->Reset();
        flags = CCorpus::kListFirst;
      }
    } else if (best > 0) {
      if (static_cast<uint64_t>(count) + startAt >= last) {
        set->Seek(last);
        flags = CCorpus::kListLast;
      } else {
        set->Seek(startAt + count);
      }
    } else if (forward) {
      set->Reset();
      startAt = 0;
      flags = CCorpus::kListFirst;
    } else {
      set->Seek(last);
      startAt = last;
      flags = CCorpus::kListLast;
    }
  } else if (forward) {
    flags = CCorpus::kListFirst;
  } else {
    set->Seek(last);
    flags = CCorpus::kListLast;
  }

  if (forward) {
    for (bool more = !set->atEnd(); more;) {
      if (set->GetPosition() == startAt) flags |= CCorpus::kListMatch;
      more = set->Read(&entry.tumbler) != 0;
      if (!more) flags |= CCorpus::kListLast;
      GetNormalizedHeading(entry.tumbler, entry.text, sizeof entry.text);
      if (CallBack(callback, userData, flags, entry.text) == 0) break;
      flags = 0;
    }
    return 0;
  }
  for (uint32_t p = set->GetPosition();; --p) {
    if (p == startAt) flags |= CCorpus::kListMatch;
    if (p == 0) flags |= CCorpus::kListFirst;
    set->Seek(p);
    set->Read(&entry.tumbler);
    GetNormalizedHeading(entry.tumbler, entry.text, sizeof entry.text);
    if (CallBack(callback, userData, flags, entry.text) == 0 || p == 0) break;
    flags = 0;
  }
  return 0;
}

// --- Listing a heading's children ---------------------------------------------------------

uint16_t CCorpusHeadings::_IterateChildren(const tagCRPID* heading, const char* startText,
                                           unsigned count, int forward, FIELDLISTPROC callback,
                                           intptr_t userData, char* errorBuffer) {
  CTumbler at;  // null: the top of the corpus
  const SCrpID id = heading ? SCrpID(*heading) : SCrpID();
  if (!id.IsNull()) {
    CACurrentCorpusItems current(GetCorpus().GetItems());
    CBRecord record(GetCorpus().GetChangesTransaction());
    record.m_id = id;
    if (!GetCorpus().GetChangesTransaction() || !record.Retrieve(0)) {
      CException::Throw(4, false, kPlaceChildrenNoHeading, kMsgNoSuchDefinition,
                        GetCommonLanguageString(kMsgWordHeadingRecord), id.part[0], id.part[1],
                        id.part[2], id.part[3]);
    }
    at = record.m_tumbler;
  }

  CASubTransaction sub(GetCorpus().GetScratchTransaction());
  CBasicSet* cached = nullptr;
  GetCorpus().GetSetCache().Find(&at, &cached);
  Set* found = dynamic_cast<Set*>(cached);
  if (cached && !found) delete cached;
  TAIAutoDelete<Set> children(found ? found : _CreateChildSet(&at, 0, nullptr));
  const uint16_t result =
      _IterateHeadings(children.Get(), startText, count, forward, callback, userData, errorBuffer);
  _NoteChildSet(at);
  GetCorpus().GetSetCache().Add(&at, children.Cancel());
  sub.Commit();
  return result;
}

void CCorpusHeadings::_NoteChildSet(const CTumbler& heading) {
  auto known = std::find(m_childSetKeys.begin(), m_childSetKeys.end(), heading);
  if (known != m_childSetKeys.end()) m_childSetKeys.erase(known);
  // Older keys have left the cache already: every listing adds its set.
  if (m_childSetKeys.size() >= CSetCache::kMaxElements) m_childSetKeys.erase(m_childSetKeys.begin());
  m_childSetKeys.push_back(heading);
}

void CCorpusHeadings::_DropChildSets() {
  if (m_childSetKeys.empty()) return;
  std::vector<CTumbler> keys;
  keys.swap(m_childSetKeys);
  auto drop = [&] {
    for (const CTumbler& key : keys) {
      CBasicSet* set = nullptr;
      if (GetCorpus().GetSetCache().Find(&key, &set)) delete set;
    }
  };
  if (!GetCorpus().GetScratchTransaction()) {
    drop();
    return;
  }
  // The sets' streams are freed in the scratch transaction.
  CADisableShareObj quiet(GetCorpus().GetScratchTransaction());
  CASubTransaction level(GetCorpus().GetScratchTransaction());
  drop();
  level.Commit();
}

// --- Listing alphabetically ---------------------------------------------------------------

uint16_t CCorpusHeadings::_IterateHeadings(const tagCRPID* level, const char* path,
                                           const char* startText, int count, int forward,
                                           FIELDLISTPROC callback, intptr_t userData,
                                           char* errorBuffer) {
  if (!level || !GetCorpus().GetScratchTransaction()) {
    CException::Throw(1, false, kPlaceHeadingListArgument, kMsgInvalidHandle);
  }
  CTransaction* scratch = GetCorpus().GetScratchTransaction();
  LanguageInfo* language = GetCorpus().GetLanguageInfo();
  const SCrpID levelId(*level);
  const bool backward = forward == 0;
  const unsigned before = count > 0 ? static_cast<unsigned>(count) : 0;

  // The group's path as the cache keeps it, and the normal form of the
  // start text.
  char normalPath[kHeadingPathSize];
  {
    char* normal = NormalizePath(path);
    CopyCut(normalPath, normal, kHeadingPathSize - 1);
    HpFree(normal);
  }
  char start[kHeadingTextSize] = "";
  if (startText && *startText) {
    NormalizeHeading(startText, static_cast<unsigned>(strnlen(startText, kStartTextMax)), start,
                     sizeof start);
  }

  CBCachedHeading key(scratch);
  key.Construct(scratch, levelId, normalPath, start, language);
  if (start[0] == 0 && backward) {
    // Above every sort key: the listing starts at the group's last entry.
    std::memset(key.m_szKey, 0xFF, kHeadingKeySize - 1);
    key.m_szKey[kHeadingKeySize - 1] = 0;
  } else if (start[0] == 0) {
    key.m_szKey[0] = 0;
  }
  CBCachedHeading first(scratch);  // below every entry of the group
  first.Construct(scratch, levelId, normalPath, "", language);
  first.m_szKey[0] = 0;

  CBCachedHeading entry(scratch);
  CInfoItemIterator it;
  auto inGroup = [&](CCorpusItem* item) {
    if (!item) return false;
    auto* cachedHeading = static_cast<CBCachedHeading*>(item);
    return cachedHeading->m_levelID == levelId &&
           std::strcmp(cachedHeading->m_szPath, normalPath) == 0;
  };

  it.Construct(&entry, 0, 0, 0, kSeqFirst);
  it.SkipTo(&first, 0);
  if (!inGroup(it.Current())) {
    // The group is not cached yet: it is built from the headings that
    // match the path.
    it.Reset();
    if (m_headingWalks) {
      CException::Throw(3, false, kPlaceHeadingCacheInWalk, kMsgInCallback);
    }
    CASubTransaction sub(scratch);
    TAIAutoDelete<CSmartSet> headings(_GetHeadingSet(level, normalPath, nullptr));
    if (!headings.Get() || headings.Get()->Order() == 0) {
      return NothingListed(errorBuffer, kPlaceHeadingListNoMatch);
    }
    CBPlusTree tree;
    tree.Construct(scratch, kTreeCachedHeading);
    if (tree.GetPages() > kCacheMaxPages) {
      CASubTransaction clear(scratch);
      CBItem::RemoveAllItems(CBCachedHeading::sm_Trees[0], scratch);
      clear.Commit();
    }
    CBCachedHeading item(scratch);
    CTumbler t;
    char text[kHeadingTextSize];
    for (bool more = !headings.Get()->atEnd(); more;) {
      more = headings.Get()->Read(&t) != 0;
      GetNormalizedHeading(t, text, sizeof text);
      item.Construct(scratch, levelId, normalPath, text, language);
      item.Add(0);  // a text met again stays one entry
    }
    headings.Free();
    sub.Commit();
    it.Construct(&entry, 0, 0, 0, kSeqFirst);
  }

  // The start entry: the first at or after the start text (the last at or
  // before it backward), or the group's nearest entry when none of the
  // group lies that way.
  it.SkipTo(&key, backward ? 1 : 0);
  if (!inGroup(it.Current())) {
    if (backward) {
      ++it;
    } else {
      --it;
    }
  }
  if (!inGroup(it.Current())) return NothingListed(errorBuffer, kPlaceHeadingListNoEntry);

  auto along = [&] {
    if (backward) {
      --it;
    } else {
      ++it;
    }
  };
  auto against = [&] {
    if (backward) {
      ++it;
    } else {
      --it;
    }
  };
  // The flags say what lies before and after an entry in ascending order.
  const uint16_t headFlag = backward ? CCorpus::kListLast : CCorpus::kListFirst;
  const uint16_t tailFlag = backward ? CCorpus::kListFirst : CCorpus::kListLast;

  // Up to `before` entries against the listing direction.
  unsigned stepped = 0;
  uint16_t flags = 0;
  while (stepped < before) {
    against();
    if (!inGroup(it.Current())) {
      along();
      flags = headFlag;
      break;
    }
    ++stepped;
  }
  if (flags == 0) {
    // Whether the entry reached is the group's first in listing order.
    against();
    if (!inGroup(it.Current())) flags = headFlag;
    along();
  }

  CAHeadingWalk walking(m_headingWalks);
  char text[kHeadingTextSize];
  for (unsigned ahead = stepped;; --ahead) {
    static_cast<CBCachedHeading*>(it.Current())->GetHeading(text, language);
    text[kHeadingTextSize - 1] = 0;
    along();
    const bool end = !inGroup(it.Current());
    if (end) flags |= tailFlag;
    if (ahead == 0) flags |= CCorpus::kListMatch;
    if (CallBack(callback, userData, flags, text) == 0 || end) break;
    flags = 0;
  }
  return 0;
}
