// The headings of an open corpus: the heading hierarchy with its slow set
// and stored links, heading paths and heading sets, and the heading listings
// with the heading cache (corpusheadings.cc, corpusheadingpaths.cc,
// corpusheadinglist.cc). Of the corpus it needs the changes and scratch
// transactions, heap, item caches, set cache, binders and language module,
// and the levels, records, text field, term sets and level sets.
#pragma once

#include <cstdint>
#include <vector>

#include "arbor_types.h"
#include "server4/storage/values/tumbler.h"

class CBHeading;
class CBRecord;
class CCorpus;
class CCorpusMember;
class CRangeSet;
class CSmartSet;
class Set;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusHeadings {
 public:
  explicit CCorpusHeadings(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusHeadings(const CCorpusHeadings&) = delete;
  CCorpusHeadings& operator=(const CCorpusHeadings&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Called once per listed name with the entry's flags (CCorpus::kListMatch,
  // kListFirst, kListLast); 0 ends the listing.
  using FIELDLISTPROC = uint16_t (*)(intptr_t user, uint16_t flags, const char* text);

  // A record closed with a level is a heading: its section runs, in
  // tumbler order, up to the next heading of the same or a higher level
  // (smaller depth). Each heading item (kind 4) keeps its parent and the end
  // of its section (its range end). Changing a heading makes only the
  // links near it stale: that region goes into the slow set, where
  // questions are answered by walking the headings of each level (the slow
  // path), until the links are regenerated at commit. When every link is
  // suspect (the corpus was opened, levels changed, the caches were
  // flushed) the corpus is all slow and keeps no slow set.

  // A record's level changes to `newLevel` (null: none; the record is no
  // heading any more, or is being deleted): its heading entries follow and
  // the region whose links may be stale joins the slow set. The record
  // item's level id becomes the new one. Nothing when the level is the same.
  void _UpdateLevelHierarchy(CBRecord& record, const tagCRPID* newLevel);
  // Every stored link is suspect from now on; the slow set goes.
  void _ForceSlowSet();
  // True when the stored links of the heading at `t` cannot be trusted.
  bool _InSlowSet(const CTumbler& t);
  bool IsAllSlow() const { return m_fAllSlow != 0; }
  // The slow set (null when there is none); the corpus keeps it.
  CRangeSet* GetSlowSet() const { return m_pSlowSet; }
  // The slow path for a heading at `t` of `level`: the nearest heading
  // before it of a higher level (null when none), the nearest before it of
  // the same or a higher level (the minimum tumbler when none) and the
  // nearest after it of the same or a higher level (the maximum when none).
  // A null out-pointer is not computed. Code 5, message 1002 for a level
  // that does not exist.
  void _SlowFindTumblers(const CTumbler& t, const tagCRPID* level, CTumbler* parent,
                         CTumbler* previousBreak, CTumbler* nextBreak);
  void _SlowFindBreaks(const CTumbler& t, const tagCRPID* level, CTumbler* previousBreak,
                       CTumbler* nextBreak) {
    _SlowFindTumblers(t, level, nullptr, previousBreak, nextBreak);
  }
  void _SlowFindParent(const CTumbler& t, const tagCRPID* level, CTumbler* parent) {
    _SlowFindTumblers(t, level, parent, nullptr, nullptr);
  }
  void _SlowFindNextBreak(const CTumbler& t, const tagCRPID* level, CTumbler* nextBreak) {
    _SlowFindTumblers(t, level, nullptr, nullptr, nextBreak);
  }
  void _SlowFindParentAndNextBreak(const CTumbler& t, const tagCRPID* level, CTumbler* parent,
                                   CTumbler* nextBreak) {
    _SlowFindTumblers(t, level, parent, nullptr, nextBreak);
  }
  // Make the heading item's parent, range end or both current: recomputed
  // by the slow path when its tumbler is in the slow set, else as stored.
  // Each returns 1.
  int _GetParent(CBHeading& heading);
  int _GetLevelRange(CBHeading& heading);
  int _GetParentAndRange(CBHeading& heading);
  // The range end of the heading at `t`; code 5, message 4214 when there
  // is no heading there.
  void _GetLevelRange(const CTumbler& t, CTumbler& end);
  // The tumbler of the record with corpus id `record` and the end of its
  // section; code 5, message 4121 when there is no such record, 4214 when
  // it is no heading.
  void _GetLevelRange(const tagCRPID* record, CTumbler& start, CTumbler& end);
  // Regenerates the stored links of every heading the slow set covers (all
  // of them when all slow) in the changes transaction and empties the slow
  // set. Nothing while the corpus needs reconciling.
  void _GenerateFastSet();
  // Called once per heading above a tumbler, top first, with the caller's
  // value, the heading's record id, its level id, its heading text and the
  // text's length; 0 ends the walk.
  using PARENTPROC = int16_t (*)(intptr_t userData, const tagCRPID* record, const tagCRPID* level,
                                 const char* text, uint16_t length);
  // The headings above `t`: the last heading at or before `t` and its
  // parents. Returns 0 when a callback ended the walk, else nonzero.
  int _IterateParents(const CTumbler& t, PARENTPROC callback, intptr_t userData);
  int _RecurseParents(CBHeading& heading, PARENTPROC callback, intptr_t userData);
  // Empties the alphabetical heading cache and drops the heading iterators
  // the pages of the binders keep.
  void FlushTrees();
  // Deletes the slow set; the corpus does as it closes.
  void DeleteSlowSet();

  // Heading paths and heading sets (corpusheadingpaths.cc).

  // The normal form of a heading text: the language module's phrase of it,
  // lower-cased, in at most `size` bytes of `out`.
  void NormalizeHeading(const char* text, unsigned length, char* out, unsigned size);
  // The normal form of the heading text of the record at `t`; its length, or
  // 0 when the record has no heading text.
  unsigned GetNormalizedHeading(const CTumbler& t, char* out, unsigned size);
  // The next part of a heading path (parts separated by the byte 1) into
  // `out`, normalized when asked; the rest of the path after the separator,
  // or null after the last part.
  const char* GetNextHeading(const char* path, char* out, unsigned size, int normalize);
  // A new buffer on the corpus heap (the caller's) with every part of the
  // path in normal form, wildcards kept.
  char* NormalizePath(const char* path);
  // The id of the heading record a path names; the null id for an empty
  // path; code 5, message 4120 naming the part that matched nothing.
  void _GetPathID(const char* path, tagCRPID& out);
  // The headings that match a path starting at `level` (a new set, the
  // caller's); through `outLevel`, when given, the level of its last part.
  CSmartSet* _GetHeadingSet(const tagCRPID* level, const char* path, tagCRPID* outLevel);
  // The child headings, or every heading of the subtree, of the heading at
  // `heading` (everything for a null tumbler), limited to those whose
  // section holds a member of `filter` when given.
  Set* _CreateChildSet(const CTumbler* heading, int wholeSubtree, Set* filter);
  // The records of a level (container at id + 1) and the headings that end
  // its ranges, the level's and those of the levels before it (container at
  // id + 2), merged into the scratch transaction; code 1, message 1002 when
  // the container is missing. While records wait for the index and the
  // heading links are stale, both are built from the heading items instead
  // (corpusheadingpaths.cc).
  CSmartSet* _CreateLevelSet(const tagCRPID* level);
  CSmartSet* _CreateHeadingSet(const tagCRPID* level);

  // Heading listings and the heading cache (corpusheadinglist.cc).
  //
  // Each listing calls `callback` once per entry with `userData`, the
  // entry's flags (kListMatch on the entry at the start position, the best
  // match of `startText`; kListFirst when nothing comes before it in
  // ascending order, kListLast when nothing comes after it) and its text;
  // up to `count` entries come ahead of the start entry, in ascending order
  // when `forward` is nonzero, else descending. A callback that answers 0
  // ends the listing, which still returns 0; 2 (message 1007 in the error
  // buffer) means there was nothing to list. A null callback hears one entry.

  // What the set and child listings hand their callback.
  struct ListedHeading {
    char text[128];    // the normal form of the heading text
    CTumbler tumbler;  // the heading's position
  };
  // The headings of `set` in its order, read from where it stands (its
  // start, for a new set or one from the set cache). The start entry is the
  // first member sharing the most leading characters, case aside, with the
  // start text (none: the first, or the last backward).
  uint16_t _IterateHeadings(Set* set, const char* startText, unsigned count, int forward,
                            FIELDLISTPROC callback, intptr_t userData, char* errorBuffer);
  // The child headings of the heading record `heading` (null or the null
  // id: the top-level headings) through the set cache; code 4, message 4121
  // when there is no such record.
  uint16_t _IterateChildren(const tagCRPID* heading, const char* startText, unsigned count,
                            int forward, FIELDLISTPROC callback, intptr_t userData,
                            char* errorBuffer);
  // The headings of `level` that match the heading path `path` (null or
  // empty: all of the level), alphabetically by their normal form, each
  // text once, from the heading cache: a tree of cached-heading items in the
  // scratch transaction, one group per level and path (the normalized path
  // cut to 767 characters), filled the first time the group is listed,
  // emptied before a new group once past 64 pages and by FlushTrees. A start
  // text beyond the group's end starts at its nearest entry. Rebuilding the
  // cache while a listing of it calls back is refused (code 3, message 1032).
  uint16_t _IterateHeadings(const tagCRPID* level, const char* path, const char* startText,
                            int count, int forward, FIELDLISTPROC callback, intptr_t userData,
                            char* errorBuffer);

 private:
  // The heading hierarchy.
  // How deep the parent walk now is: a sound chain has at most one heading
  // per level, so a deeper one is damage rather than a deeper stack.
  uint16_t m_parentWalkDepth = 0;
  // The range set of tumbler ranges whose stored links may be stale, in
  // the scratch transaction with its blob marked for release; null when
  // empty. While the all-slow flag is set there is none.
  CRangeSet* m_pSlowSet = nullptr;
  uint16_t m_fAllSlow = 1;
  // Replaces the slow set by itself plus the range from..to.
  void AddSlowRange(const CTumbler& from, const CTumbler& to);
  // One pass of the regeneration; false when a heading of a level that no
  // longer exists was dropped and the pass must start again.
  bool GenerateFastSetPass();

  // The heading listings.
  // The positions whose child sets the set cache may hold (the latest
  // CSetCache::kMaxElements); FlushTrees takes those sets out.
  std::vector<CTumbler> m_childSetKeys;
  void _NoteChildSet(const CTumbler& heading);
  void _DropChildSets();
  // Alphabetical listings now calling back.
  uint16_t m_headingWalks = 0;

  CCorpus& m_corpus;
};
