// The levels of a corpus: the named tiers of its heading hierarchy, one
// list in position order (the top level first). Each level owns three
// containers: its style block at the level id, its record set at id + 1 and
// its heading set at id + 2. Here levels are added, read, given new
// formatting, renamed, removed and listed.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/lockitems.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/formats.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/vpage.h"
#include "shared/boundedtext.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/srvsystem.h"

namespace {

// Passed to every Add, Update, Remove and CopyToTransaction in this file. It is not a lookup key:
// lookups take 0 for the id or 1 for the name.
constexpr uint16_t kBothTrees = 2;
// One less than the 128-byte caller buffers, leaving room for the closing zero. A rename also cuts
// the new name to this length.
constexpr size_t kShownNameMax = SRV_LEVELNAME_SIZE - 1;  // names handed back
// The longer limit of a name as stored, which AddLevel can fill and _LevelNameGet hands back. Its
// buffers need kNameKeySize bytes.
constexpr size_t kStoredNameMax = kNameKeySize - 1;

const char* WordLevel() { return GetCommonLanguageString(kMsgWordLevel); }

// Does not return, so a caller can put it behind a failed Find and use the found level straight
// after. A null name is shown as empty text.
[[noreturn]] void ThrowNoName(uint16_t place, const char* name) {
  CException::Throw(5, false, place, kMsgNoSuchName, WordLevel(), name ? name : "");
}

// Reads all four parts of the id, so the pointer must not be null. Callers either ran NeedArgument
// on it or pass the id of their own level object.
[[noreturn]] void ThrowNoID(uint16_t place, const tagCRPID* id) {
  CException::Throw(5, false, place, kMsgNoSuchDefinition, WordLevel(), id->part[0], id->part[1],
                    id->part[2], id->part[3]);
}

// A null id or name pointer is a caller's fault, answered like a bad record.
void NeedArgument(const void* p) {
  if (!p) CException::Throw(1, false, kPlaceLevelArgument, kMsgInvalidHandle);
}

// The level whose id (by 0) or name (by 1) the item holds, bound to the
// changes transaction; false when there is none.
bool Find(CBLevel& level, CTransaction* changes, unsigned by) {
  level.SetOwner(changes);
  // The item may be found in an older transaction than `changes`. GetFoundIn tells which, and
  // rename and delete act on that answer.
  return level.Retrieve(by) != 0;
}

// The lock scope of a corpus whose main transaction is a corpus file's; an
// operation on any other takes no locks.
CPageFileTransaction* LockableOf(CTransaction* main) {
  // The cast of a null pointer gives null, so a corpus with no main transaction also takes no
  // locks.
  return dynamic_cast<CPageFileTransaction*>(main);
}

}  // namespace

// --- Adding ----------------------------------------------------------------------------

void CCorpusLevels::AddLevel(const char* name, const char* beforeName, const tagCRPSTYLE* style,
                             const tagCRPPARA* para, const tagCRPCHARA* chara, tagCRPID* idOut,
                             uint16_t* depthOut, uint32_t* revisionOut) {
  // The work runs in a fixed order: refuse what cannot be written, look up both names, pick an id
  // and a position, store the level, then create its three containers. It all happens in a
  // sub-transaction of the changes transaction, and the catch block below cleans up after a
  // failure.
  CCorpus& corpus = GetCorpus();
  tagCRPID added{};
  // A local id takes the place of a missing output, so the code below can write through `id`
  // without testing it. It is nulled at once, so a refused add hands back a null id.
  tagCRPID* id = idOut ? idOut : &added;
  *id = SCrpID();
  // A replica is refused before the access mode is touched.
  if (corpus.GetMainTransaction() && corpus.GetMainTransaction()->IsReplica()) {
    CException::Throw(1, false, kPlaceLevelAddReplica, kMsgReplica,
                      GetCommonLanguageString(kMsgWordLevelReplica));
  }
  // A level is added under exclusive access only. The change is tried just when the corpus has
  // less, and it fails while another user has the file open.
  if (corpus.GetAccess() < kAccessExclusive && !corpus.ChangeAccess(kAccessExclusive)) {
    const char* path =
        corpus.GetMainTransaction() ? corpus.GetMainTransaction()->GetFilePath() : nullptr;
    CException::Throw(1, true, kPlaceLevelAddAccess, kMsgNoExclusiveAccess, path ? path : "");
  }
  // Must come before the conversion, which dereferences the three records, and before the first
  // change to the corpus.
  CheckFormatsForWrite(style, para, chara);
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(*style, *para, *chara, block);

  // The level iterator below is given no corpus, so the items of this one have to be the current
  // ones while it runs.
  CACurrentCorpusItems current(corpus.GetItems());
  CTransaction* changes = corpus.GetChangesTransaction();
  // Tells the catch block whether the level item was stored before the failure.
  bool made = false;
  try {
    CASubTransaction sub(changes);
    CBLevel level(changes);
    // The null id is a placeholder: the name alone is looked up first, and the real id is set once
    // the name is known to be free.
    level.Construct(changes, SCrpID(), nullptr, name ? name : "");
    CBLevel before(changes);
    before.Construct(changes, SCrpID(), nullptr, beforeName ? beforeName : "");
    corpus.FlushCache(1);
    // Names match regardless of case: with a level "Chapter" stored, adding "CHAPTER" or "chapter"
    // ends here.
    if (level.Exists(1)) {
      CException::Throw(4, false, kPlaceLevelAddExists, kMsgNameExists, WordLevel(), name);
    }
    // This lookup also fills in the position of `before`, which the iterator and the Middle call
    // below depend on.
    if (!Find(before, changes, 1)) ThrowNoName(kPlaceLevelAddBefore, beforeName);
    // With 254 levels the sum is 255 and the add goes on; with 255 it is 256 and the add is
    // refused. The sum is an int, so it cannot wrap at 16 bits.
    if (GetMaxLevelDepth() + 1 > kMaxLevels) {
      CException::Throw(1, false, kPlaceLevelAddCount, kMsgTooManyLevels);
    }

    // A corpus being made as a copy gives a level the id the source has for
    // that name.
    bool fromMaster = false;
    if (corpus.GetOldMaster()) {
      // The source corpus has the current items for this block alone; afterwards those of the
      // corpus being written are current again.
      CACurrentCorpusItems master(corpus.GetOldMaster()->GetItems());
      CBLevel old(corpus.GetOldMaster()->GetChangesTransaction());
      old.Construct(corpus.GetOldMaster()->GetChangesTransaction(), SCrpID(), nullptr, name);
      if (old.Retrieve(1)) {
        level.m_id = old.m_id;
        fromMaster = true;
      }
    }
    if (fromMaster) {
      // An id taken over from the source did not come from this corpus's counter, so it has to be
      // checked against the levels already here.
      CBLevel same(changes);
      same.m_id = level.m_id;
      if (same.Exists(0)) {
        CException::Throw(4, false, kPlaceLevelAddExists, kMsgNameExists, WordLevel(), name);
      }
    } else {
      // Three ids are taken at once because the containers use the level's id and the two after
      // it. If the level gets n, its records are n + 1, its headings n + 2, and the next level
      // starts at n + 3.
      level.m_id = GetNextUniqueID(2, 3);
    }

    // Strictly between the level above `before` (or the least position)
    // and `before` itself.
    CTumbler above;
    // This lower bound stays in force when `before` is the top level and has nothing above it.
    above.SetMin();
    {
      // Goes to `before` by position and steps back once. With Book, Section and Root stored,
      // adding before Section leaves `above` at Book's position; adding before Book finds no
      // current item and keeps the least position.
      TCorpusItemIterator<CBLevel> it(0, 0, 0, kSeqFirst);
      it.SkipTo(&before, 0);
      --it;
      if (it.Current()) above.CopyFrom(it->m_tumbler);
    }
    level.m_tumbler.Middle(&above, &before.m_tumbler);
    level.SetOwner(changes);
    if (level.Add(kBothTrees)) {
      // A level stood at that position already: the tree is not in order.
      CException::Throw(1, false, kPlaceLevelAdd, kMsgLevelsDamaged);
    }
    *id = level.m_id;
    // Set straight after the add, so a failure in any later step, such as making a container,
    // leads to the removal below.
    made = true;
    // The change counter must move before the depth is asked for; otherwise the table of ids by
    // depth could still be the one without the new level.
    UpdateLevelCacheID();
    corpus.Headings()._ForceSlowSet();
    const uint16_t depth = GetDepthOfLevel(id, depthOut);

    corpus.GetItems()->_SimpleContainerNew(id, block, kStyleBlockSize, kPartStyle);
    // The container ids are derived by counting up from the level id, the same way _LevelDelete
    // finds them again.
    SCrpID records(*id);
    records.Increment();
    corpus.GetItems()->_SimpleContainerNew(&records, nullptr, 0, kPartTumblerSet);
    SCrpID headings(records);
    headings.Increment();
    bool copied = false;
    if (depth > 1) {
      // A deeper level's headings start as those of the level directly
      // above it.
      SCrpID upper(m_levelIds[depth - 2]);
      upper.Increment();
      upper.Increment();
      // The source is looked up through the main transaction, while the copy is stored in the
      // changes transaction.
      CBContainer source(corpus.GetMainTransaction());
      source.m_id = upper;
      // A missing container or one with no blob has nothing to copy, so the new level gets an
      // empty heading set further down.
      if (source.Retrieve(0) && source.m_hData.page != 0) {
        CBContainer copy(changes);
        copy.m_id = headings;
        copy.m_partition = source.m_partition;
        const auto partition = static_cast<VSTREAM_PARTITION>(source.m_partition);
        // The blob itself is copied, not just its handle, so the two levels do not share one
        // heading set. It is read from the transaction where the container was found, as the
        // handle belongs to that one.
        CReadWriteBlob::copyBlob(source.GetFoundIn(), changes, &copy.m_hData, source.m_hData,
                                 partition, partition);
        copy.Update(kBothTrees);
        changes->SetIndexTerms(1);
        copied = true;
      }
    }
    if (!copied) corpus.GetItems()->_SimpleContainerNew(&headings, nullptr, 0, kPartTumblerSet);
    sub.Commit();
  } catch (...) {
    // The table may have been rebuilt with the new level in it, so it is marked stale even if
    // nothing else has to be undone.
    UpdateLevelCacheID();
    if (made) {
      // The sub-transaction is gone with what it held; whatever of the
      // level reached the changes transaction is removed too.
      try {
        // _LevelDelete throws when the level has already gone with the sub-transaction. That error
        // and any other from the undo are swallowed, so the caller gets the exception that made
        // the add fail.
        CASubTransaction undo(changes);
        _LevelDelete(id);
        undo.Commit();
      } catch (...) {
      }
      // _LevelDelete leaves the cache to its caller, so the counter moves once more after the
      // removal.
      UpdateLevelCacheID();
    }
    *id = SCrpID();
    throw;
  }
  corpus.GetRevision(revisionOut);
}

// --- Reading ---------------------------------------------------------------------------

namespace {

// What the three reads share once the level is found: its depth, its
// formatting and the revision.
void ReadFormats(CCorpus* corpus, const tagCRPID* id, uint16_t* depthOut, tagCRPSTYLE* style,
                 tagCRPPARA* para, tagCRPCHARA* chara, uint32_t* revisionOut) {
  uint16_t depth = 0;
  // Runs even when the caller wants no depth, so an id the level cache cannot find fails here with
  // code 5.
  corpus->Levels().GetDepthOfLevel(id, &depth);
  if (depthOut) *depthOut = depth;
  uint8_t block[kStyleBlockSize] = {};
  // A block with fewer bytes than expected, for example one of 100 bytes, is refused before the
  // conversion, so the three output records stay as they were.
  if (corpus->GetItems()->_SimpleContainerRead(id, block, kStyleBlockSize) < kStyleBlockSize) {
    CException::Throw(1, false, kPlaceLevelStyleShort, kMsgStyleBlockShort);
  }
  StyleBlockToFormats(block, *style, *para, *chara);
  corpus->GetRevision(revisionOut);
}

}  // namespace

// The name is resolved to a level first; its id then leads to depth, formatting and revision. The
// id is handed back before the formatting is read, so it can be set even when that read fails.
void CCorpusLevels::ReadLevelByName(const char* name, tagCRPID* idOut, uint16_t* depthOut,
                                    tagCRPSTYLE* styleOut, tagCRPPARA* paraOut,
                                    tagCRPCHARA* charaOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  // Looks at the records as the caller filled them in, ahead of any lookup, so a record of the
  // wrong size is reported even when the level does not exist.
  CheckFormatsForRead(styleOut, paraOut, charaOut);
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  level.Construct(corpus.GetChangesTransaction(), SCrpID(), nullptr, name ? name : "");
  if (!Find(level, corpus.GetChangesTransaction(), 1)) ThrowNoName(kPlaceLevelByName, name);
  if (idOut) *idOut = level.m_id;
  ReadFormats(&corpus, &level.m_id, depthOut, styleOut, paraOut, charaOut, revisionOut);
}

// Goes from depth to id through the level cache and from id to the stored item. A depth of 0 or
// below the deepest level throws in the first step, before any output is written.
void CCorpusLevels::ReadLevelAtDepth(uint16_t depth, char* nameOut, tagCRPID* idOut,
                                     tagCRPSTYLE* styleOut, tagCRPPARA* paraOut,
                                     tagCRPCHARA* charaOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  CheckFormatsForRead(styleOut, paraOut, charaOut);
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  GetLevelIdAtDepth(depth, &level.m_id);
  if (idOut) *idOut = level.m_id;
  if (!Find(level, corpus.GetChangesTransaction(), 0)) ThrowNoID(kPlaceLevelByID, &level.m_id);
  if (nameOut) CopyCut(nameOut, level.m_szName, kShownNameMax);
  ReadFormats(&corpus, &level.m_id, nullptr, styleOut, paraOut, charaOut, revisionOut);
}

// Finds the level by its id. A null id is refused before it is dereferenced, and an unknown one
// ends with code 5.
void CCorpusLevels::ReadLevel(const tagCRPID* id, char* nameOut, uint16_t* depthOut,
                              tagCRPSTYLE* styleOut, tagCRPPARA* paraOut, tagCRPCHARA* charaOut,
                              uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  NeedArgument(id);
  CheckFormatsForRead(styleOut, paraOut, charaOut);
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  level.m_id = *id;
  if (!Find(level, corpus.GetChangesTransaction(), 0)) ThrowNoID(kPlaceLevelByID, id);
  if (nameOut) CopyCut(nameOut, level.m_szName, kShownNameMax);
  ReadFormats(&corpus, id, depthOut, styleOut, paraOut, charaOut, revisionOut);
}

// Unlike the reads above, this does not touch the style block, so it also works for a level whose
// formatting is damaged.
tagCRPID CCorpusLevels::_LevelIDGet(const char* name) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  level.Construct(corpus.GetChangesTransaction(), SCrpID(), nullptr, name ? name : "");
  if (!Find(level, corpus.GetChangesTransaction(), 1)) ThrowNoName(kPlaceLevelByName, name);
  return level.m_id;
}

// Hands back up to 255 characters where the reads stop at 127, so a 128-byte buffer is too small
// here.
void CCorpusLevels::_LevelNameGet(const tagCRPID* id, char* out) {
  CCorpus& corpus = GetCorpus();
  NeedArgument(id);
  NeedArgument(out);
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  level.m_id = *id;
  if (!Find(level, corpus.GetChangesTransaction(), 0)) ThrowNoID(kPlaceLevelByID, id);
  CopyCut(out, level.m_szName, kStoredNameMax);
}

// --- Formatting ------------------------------------------------------------------------

void CCorpusLevels::WriteLevel(const tagCRPID* id, const tagCRPSTYLE* style, const tagCRPPARA* para,
                               const tagCRPCHARA* chara, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  NeedArgument(id);
  corpus.PrepareWriteOperation();
  // One sub-transaction on each level of storage: a throw from the format check or from the write
  // leaves both uncommitted. The inner one is committed first.
  CASubTransaction outer(corpus.GetMainTransaction());
  CASubTransaction inner(corpus.GetChangesTransaction());
  CheckFormatsForWrite(style, para, chara);
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(*style, *para, *chara, block);
  _LevelStyleWrite(id, block, kStyleBlockSize);
  corpus.GetRevision(revisionOut);
  inner.Commit();
  outer.Commit();
}

// Locks the level, checks that it exists, then replaces the block. The length is stored as given:
// a block that is too short is accepted here and refused by ReadFormats.
void CCorpusLevels::_LevelStyleWrite(const tagCRPID* id, const void* data, uint16_t length) {
  CCorpus& corpus = GetCorpus();
  NeedArgument(id);
  CACurrentCorpusItems current(corpus.GetItems());
  CBLevel level(corpus.GetChangesTransaction());
  level.m_id = *id;
  if (CPageFileTransaction* file = LockableOf(corpus.GetMainTransaction())) {
    // The lock outlasts this call: a second user who then writes or renames the same level is
    // refused.
    CALockFileScope scope;
    scope.Construct(file);
    scope.Lock(kLockLevel, &level);
    scope.Commit();
  }
  corpus.FlushCache(1);
  // The lookup comes after the lock, so the level cannot be changed by another user between this
  // check and the write.
  if (!Find(level, corpus.GetChangesTransaction(), 0)) ThrowNoID(kPlaceLevelByID, id);
  corpus.GetItems()->_SimpleContainerWrite(id, static_cast<const unsigned char*>(data), length,
                                           kPartStyle);
}

// RootLevelFormats fills the three records, and the write goes through _LevelStyleWrite, so the
// level must already be stored.
void CCorpusLevels::_LevelWriteRootFormats(const tagCRPID* id) {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  RootLevelFormats(style, para, chara);
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(style, para, chara, block);
  _LevelStyleWrite(id, block, kStyleBlockSize);
}

// --- Renaming and removing -------------------------------------------------------------

void CCorpusLevels::_LevelRename(const char* oldName, const char* newName) {
  // The level is looked up, locked together with both names, looked up again, and only then
  // changed. Id and position stay the same, so the level cache, which holds ids by depth, need not
  // be marked stale.
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CTransaction* changes = corpus.GetChangesTransaction();
  CBLevel level(changes);
  level.Construct(changes, SCrpID(), nullptr, oldName ? oldName : "");
  // The new name as it will be kept: its first 127 characters are what
  // must be free.
  CBLevel target(changes);
  target.Construct(changes, SCrpID(), nullptr, "");
  CopyCut(target.m_szName, newName ? newName : "", kShownNameMax);
  // The first lookup supplies the level to be locked.
  if (!Find(level, changes, 1)) ThrowNoName(kPlaceLevelByName, oldName);
  if (CPageFileTransaction* file = LockableOf(corpus.GetMainTransaction())) {
    CALockFileScope scope;
    scope.Construct(file);
    scope.Lock(kLockLevel, &level);
    scope.Lock(kLockLevelName, &level);
    // Locking the new name as well keeps another user from taking it between the check below and
    // the update.
    scope.Lock(kLockLevelName, &target);
    scope.Commit();
  }
  corpus.FlushCache(1);
  // The level being renamed counts too: turning "Chapter" into "CHAPTER" is refused, because names
  // match regardless of case.
  if (target.Exists(1)) {
    CException::Throw(4, false, kPlaceLevelRenameTaken, kMsgRenameTaken, oldName, newName);
  }
  // Looked up again under the lock, since another user may have renamed or removed the level after
  // the first lookup.
  if (!Find(level, changes, 1)) ThrowNoName(kPlaceLevelByName, oldName);

  // A level the master file of a shadow holds takes its style block along
  // into this corpus before it changes here.
  if (level.GetFoundIn() == corpus.GetMasterTransaction() &&
      corpus.GetMasterTransaction() != corpus.GetMainTransaction()) {
    CBContainer style(changes);
    style.m_id = level.m_id;
    // Skipped when the style block is already found outside the master file: this corpus then has
    // its own, which must not be replaced by the older one.
    if (style.Retrieve(0) && style.GetFoundIn() == corpus.GetMasterTransaction() &&
        style.m_hData.page != 0) {
      const auto partition = static_cast<VSTREAM_PARTITION>(style.m_partition);
      VHANDLE copy{};
      CReadWriteBlob::copyBlob(corpus.GetMasterTransaction(), changes, &copy, style.m_hData,
                               partition, partition);
      style.m_hData = copy;
      style.SetOwner(changes);
      style.Update(kBothTrees);
    }
  }
  CopyCut(level.m_szName, oldName, kStoredNameMax);
  // A level found in an older transaction is first copied into the changes transaction under its
  // old name; the update below then gives that copy the new name.
  if (level.GetFoundIn() != changes) level.CopyToTransaction(changes, kBothTrees);
  CopyCut(level.m_szName, newName, kShownNameMax);
  level.SetOwner(changes);
  level.Update(kBothTrees);
}

void CCorpusLevels::_LevelDelete(const tagCRPID* id) {
  CCorpus& corpus = GetCorpus();
  NeedArgument(id);
  CACurrentCorpusItems current(corpus.GetItems());
  CTransaction* changes = corpus.GetChangesTransaction();
  // A throw anywhere below, including the one for a level in use, leaves the level and its
  // containers in place.
  CASubTransaction sub(changes);
  CBLevel level(changes);
  level.m_id = *id;
  if (!Find(level, changes, 0)) ThrowNoID(kPlaceLevelByID, id);
  {
    CBHeading first(changes);
    first.m_levelID = *id;
    // The iterator walks headings by level here, so one skip is enough to reach the first heading
    // of this level if there is one.
    TCorpusItemIterator<CBHeading> it(1, 1, 0, kSeqFirst);
    it.SkipTo(&first, 0);
    // With no heading of its own, the skip can land on one of another level or on nothing;
    // comparing the id tells these apart from a real use.
    if (CBHeading* heading = it.Current(); heading && heading->m_levelID == *id) {
      CException::Throw(1, false, kPlaceLevelInUse, kMsgLevelInUse, level.m_szName);
    }
  }
  SCrpID container(*id);
  for (int i = 0; i < 3; ++i, container.Increment()) {
    CBContainer c(changes);
    c.m_id = container;
    // A missing container is passed over, so a level whose add failed halfway can be removed too.
    if (!c.RetrieveFast(corpus.GetItems(), 0)) continue;
    // Only a blob written in the changes transaction is freed with it.
    if (c.GetFoundIn() != changes) c.m_hData = g_vhNull;
    c.SetOwner(changes);
    c.Remove(kBothTrees);
  }
  level.SetOwner(changes);
  level.Remove(kBothTrees);
  corpus.Headings()._ForceSlowSet();
  sub.Commit();
}

// --- Listing ---------------------------------------------------------------------------

uint16_t CCorpusLevels::_LevelList(const char* start, uint16_t before, int forward,
                                   LEVELLISTPROC callback, intptr_t userData, char* errorBuffer) {
  // The listing first chooses where to begin, then notes the two ends of the hierarchy, and last
  // walks from there calling back for each level.
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  LanguageInfo* language = corpus.GetLanguageInfo();
  // Takes an unsigned char because std::tolower is undefined for negative values, which a plain
  // char above 127 could give.
  auto lower = [&](unsigned char c) -> unsigned {
    return language ? language->ToLower(c) : static_cast<unsigned>(std::tolower(c));
  };
  const bool down = forward != 0;
  // An empty start text is no start text: a backward listing then begins at
  // the last level, as its flags say.
  if (start && !*start) start = nullptr;
  TCorpusItemIterator<CBLevel> it(0, 0, 0, (!down && start == nullptr) ? kSeqLast : kSeqFirst);
  // One step in the listing direction, or against it.
  auto move = [&](bool along) {
    // Against a backward listing is forward: with `down` false, move(false) steps to the next
    // deeper level and move(true) to the one above.
    if (along == down) {
      ++it;
    } else {
      --it;
    }
  };

  if (start) {
    // The first level with the longest beginning in common with `start`.
    CTumbler best;
    size_t bestShared = 0;
    const size_t wanted = std::strlen(start);
    for (it.Construct(0, 0, 0, kSeqFirst); CBLevel* level = it.Current(); ++it) {
      size_t shared = 0;
      const char* name = level->m_szName;
      // Stops at the end of the shorter text, so neither string is read past its zero.
      while (shared < wanted && name[shared] &&
             lower(static_cast<unsigned char>(name[shared])) ==
                 lower(static_cast<unsigned char>(start[shared]))) {
        ++shared;
      }
      // Only a longer match replaces the best one, so the higher level wins a tie. For "ch", Book
      // shares 0 characters and Chapter 2, which is the whole text, and the search ends there.
      if (shared > bestShared) {
        bestShared = shared;
        best.CopyFrom(level->m_tumbler);
        if (shared == wanted) break;
      }
    }
    if (bestShared > 0) {
      CBLevel key;
      key.m_tumbler.CopyFrom(best);
      it.Construct(0, 0, 0, kSeqFirst);
      it.SkipTo(&key, 0);
      // Up to `before` levels ahead of the best match, against the listing
      // direction.
      uint16_t steps = 0;
      // For "bo" with `before` 5, nothing stands above Book: the step off the end is taken back
      // and the count stays 0. For "ch" with `before` 1 it reaches Book and the count is 1.
      while (steps < before) {
        move(false);
        if (!it.Current()) {
          move(true);
          break;
        }
        ++steps;
      }
      // From here `before` is the number of levels really ahead of the best match, which is what
      // the flag test below compares with.
      before = steps;
    } else {
      // Nothing matched: the listing starts at its own first level, and that level gets flag 1.
      it.Construct(0, 0, 0, down ? kSeqFirst : kSeqLast);
      before = 0;
    }
  } else {
    before = 0;
  }

  // Where the corpus's first and last levels are, to flag them.
  CTumbler first, last;
  {
    // Separate iterators find the ends, so `it` keeps its place.
    TCorpusItemIterator<CBLevel> ends(0, 0, 0, kSeqFirst);
    if (ends.Current()) first.CopyFrom(ends->m_tumbler);
    TCorpusItemIterator<CBLevel> back(0, 0, 0, kSeqLast);
    if (back.Current()) last.CopyFrom(back->m_tumbler);
  }

  bool called = false;
  uint16_t listed = 0;
  char name[SRV_LEVELNAME_SIZE];
  while (CBLevel* level = it.Current()) {
    // The name and the flags are taken before the iterator moves, as `level` points to its current
    // item.
    CopyCut(name, level->m_szName, kShownNameMax);
    uint16_t flags = 0;
    // The flags add up: a corpus with one level reports 1 + 2 + 4 = 7 for it.
    if (listed == before) flags |= 1;
    if (level->m_tumbler == first) flags |= 2;
    if (level->m_tumbler == last) flags |= 4;
    ++listed;
    move(true);
    called = true;
    // Without a callback the call just answers whether there is a level to list: 0 after the first
    // one found.
    if (!callback) break;
    CCallerCallback calling;
    if (callback(userData, flags, name) == 0) break;
  }
  if (!called) {
    return CException::SetErrorString(errorBuffer, 2, false, kPlaceLevelList, kMsgNothingListed);
  }
  return 0;
}
