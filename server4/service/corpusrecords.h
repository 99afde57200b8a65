// Records of an open corpus, their text and identity: creating, opening,
// closing, deleting and unindexing records, their locks, ids, versions and
// heading texts, the binders' notices and the close failures kept for a task
// (corpusrecords.cc, recordtext.cc). Of the corpus it needs the transaction
// chain, heap, item caches, user name, open records and binders, and the
// text seeds, unique ids, security set, headings and reconcile marks.
#pragma once

#include <cstdint>
#include <vector>

#include "arbor_types.h"
#include "server4/storage/values/crpid.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/lists.h"

class CBasicSet;
class CBOpenRecord;
class CBRecord;
class CCorpus;
class CCorpusMember;
class CPage;
class CReadBlob;
class CReadWriteBlob;
class CRecord;
class CSIFBuffer;
class CTransaction;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusRecords {
 public:
  explicit CCorpusRecords(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusRecords(const CCorpusRecords&) = delete;
  CCorpusRecords& operator=(const CCorpusRecords&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // A record is a record item (kind 0): its position (tumbler), corpus id,
  // level id, version and the handle of its text, a record stream kept as
  // an LZ stream in partition 0. Records are written through an open record
  // (CRecord, record.h) that holds a text writer; the work below runs in
  // sub-transactions of the changes transaction. A null id pointer counts
  // as the zero id.

  // Prepares `item` as a new record after the record `place` (zero: before
  // every record) with the id `newID` (zero: the next of unique-id space 1)
  // and gives it a text writer. Code 1, message 4121 for a place that is no
  // record; code 4, message 4124 for a new id that a record has already (the
  // creation cache is cleared then).
  void _RecordNew(CBOpenRecord& item, const tagCRPID* place, const tagCRPID* newID);
  // The tumbler of a new record after `place`, between it and the record
  // that follows it, never one an open record holds; records created each
  // after the one created last need no search. Updates the creation cache.
  void _RecordNewTumbler(CTumbler& out, const tagCRPID* place, const tagCRPID* newID);
  // The tumbler of the place record (null for no place) and of the record
  // or open record that follows it (null when none); code 5, message 4121
  // when the place is no record.
  void _RecordFindTumblers(const tagCRPID* place, CTumbler& prev, CTumbler& next);
  // Takes the record lock on the position `tumbler` (of the record `id`)
  // for this user until it commits or rolls back; code 1, message 4108
  // when another user holds it.
  void _RecordLock(const SCrpID& id, const CTumbler& tumbler);
  // The lock of a stored record about to be rewritten or removed, and then
  // code 7, message 4112 when the file was committed since this corpus
  // read it (the entry point runs again on a fresh view).
  void _RecordLockToChange(const CBRecord& item);
  // Loads the stored record `id` into `item` for rewriting and gives it a
  // fresh text writer; the old text stays until the close. Code 1, message
  // 4121 when there is no such record, 4108 when another writer holds its
  // lock.
  void _RecordOpen(CBOpenRecord& item, const tagCRPID* id);
  // Stores the written text, the level (`*level`, zeroed when it names no
  // level; null: none) and the version (the revision + 1). A generated id
  // is replaced by a free non-zero `*id`; `*id` receives the final id. On
  // failure the new text is lost and the stored record stays as it was.
  void _RecordClose(CBOpenRecord& item, tagCRPID* level, tagCRPID* id);
  // Queues the record's current text for removal from the full-text index
  // (an unindex item); `flag` is stored for the index update.
  void _RecordUnindex(CBRecord& item, int32_t flag);
  // True when the last index update took in the record at `tumbler`.
  bool IsIndexed(const CTumbler& tumbler);
  // Removes a stored record: its text is queued to leave the index, its
  // headings are updated, the creation cache is cleared.
  void _RecordDelete(CBRecord& item);
  // Identity lookups: code 5, message 4121 for an id that no record has,
  // 4214 for a tumbler where no record is. Out-pointers may be null.
  void _RecordVersionGet(const tagCRPID* id, uint32_t* version);
  void _RecordIDGet(const CTumbler& tumbler, tagCRPID& out);
  void _RecordTumblerGet(const tagCRPID* id, CTumbler& out, SCrpID* levelOut);
  // The heading text of the record at `tumbler` into `buffer` (`size`
  // bytes, terminated, cut to fit); returns its length with the terminator.
  // Code 5, message 4214 when no record stands there.
  unsigned GetHeading(const CTumbler& tumbler, char* buffer, unsigned size);
  // Appends the record's stored text to `buffers` in pieces of 1024 bytes
  // (the last may be empty); the buffers are on the corpus heap and the
  // caller's to free.
  void LoadSIFBuffer(const CBRecord& record, TDList<CSIFBuffer>& buffers);
  // Locks the records first .. first + count - 1 of `set` for this user in
  // the corpus lock file; stops at the set's end.
  void LockRecords(CBasicSet& set, uint32_t first, uint32_t count);
  // Open records by corpus id (null when none is open under that id).
  CRecord* FindOpenRecord(const tagCRPID* id) const;

  // What records tell the binders of the corpus, registered by the binders
  // (until they are, no binder is told anything). `page` is the page the
  // caller acted through, or null; level ids are zero for no level.
  //
  // A binder prepares what a notice changes before the record work and
  // shows nothing of it until the notice is committed; a notice dropped
  // leaves the binder as it was. Each of the first four prepares its part
  // of the binder's one notice (the binder passes a failure on, and the
  // notice is dropped then).
  struct RECORDBINDEROPS {
    // A new record is being stored.
    void (*addRecord)(CCorpusMember* binder, CPage* page, const CTumbler& record,
                      const tagCRPID& level);
    // A record is being deleted.
    void (*removeRecord)(CCorpusMember* binder, CPage* page, const CTumbler& record,
                         const tagCRPID& level);
    // A changed record is being written: what changes before the record is
    // written (read while the old heading still stands), and after it.
    void (*preUpdateRecord)(CCorpusMember* binder, CPage* page, const CTumbler& record,
                            const tagCRPID& oldLevel, const tagCRPID& newLevel);
    void (*postUpdateRecord)(CCorpusMember* binder, CPage* page, const CTumbler& record,
                             const tagCRPID& oldLevel, const tagCRPID& newLevel);
    // The record work stands: the prepared notice is put in place and the
    // binder's pages hear of it. Never fails.
    void (*commitNotice)(CCorpusMember* binder);
    // The record work failed: the prepared notice is forgotten.
    void (*dropNotice)(CCorpusMember* binder);
  };
  static void SetRecordBinderOps(const RECORDBINDEROPS* ops);
  static const RECORDBINDEROPS* GetRecordBinderOps();
  // Closes `record`, already off the open-record list, as the close entry
  // point does. An opened record's binders prepare PreUpdateRecord first,
  // while the old heading stands; then `_RecordClose`; then every binder
  // prepares AddRecord (a created record) or PostUpdateRecord with the
  // level the close stored, read from the corpus as the close left it;
  // then the notices are committed. When a preparation or the close fails,
  // every binder drops its notice and the failure passes on (the caller
  // rolls the close back): the binders show and have heard nothing of it.
  void _RecordCloseNotified(CRecord& record, tagCRPID* level, tagCRPID* id);
  // Deletes the stored `record` (`_RecordDelete`) as the destroy entry
  // point does: every binder prepares RemoveRecord before it and commits
  // after it; a failure drops the notices and passes on.
  void _RecordDeleteNotified(CPage* page, CBRecord& record);
  // The level a close stores for `level`: zero for none, or for an id that
  // names no level.
  SCrpID _RecordClosingLevel(const tagCRPID* level);

  // The record-length array of `outer` (one byte per record, in record
  // order) merged with the one of `inner` being committed into it: a new
  // blob of partition 11 of `target`, marked for release until the caller
  // adopts it. The outer universe's records keep their bytes, except those
  // the inner universe holds; records with text in the inner transaction
  // take the inner array's bytes in turn.
  static CReadWriteBlob* MergeRecordLengthArray(CReadBlob& outerArray, CReadBlob& innerArray,
                                                CTransaction* outer, CTransaction* inner,
                                                CTransaction* target, CCorpus* corpus);

  // A close cannot report its failure (SRV_CLOSERECORD has no result): the
  // failure is kept for the calling task, and the next call of that task on
  // the corpus fails with it instead of doing its work. A later failure
  // replaces an earlier one not yet reported.
  void KeepCloseFailure(const CException& failure);
  // Raises the kept failure of the calling task, if any, and forgets it.
  void RaiseCloseFailure();

  // Empties the creation cache (below); a commit or a roll back does.
  void ClearCreationCache();

 private:
  // The creation cache: the id of the record created last, its tumbler
  // and the tumbler that followed it then; a run of records each created
  // after the one before needs no search. It holds only while that record
  // is not committed: other writers cannot see it, nor insert after the
  // place of the run, whose lock this writer holds until it commits. A
  // commit or a roll back empties it.
  SCrpID m_lastCreatedID;
  CTumbler m_lastCreatedTumbler;
  CTumbler m_lastCreatedNext;
  // A new text writer for `item` at its compression level over a new blob
  // of partition 0 of the changes transaction.
  void NewTextWriter(CBOpenRecord& item);
  // Raises the greatest tumbler depth (and "_MaxTumbler") to `depth`.
  void NoteTumblerDepth(uint16_t depth);
  // The close failure kept for a task (see KeepCloseFailure).
  struct CloseFailure {
    uint16_t task;
    CException failure;
  };
  std::vector<CloseFailure> m_closeFailures;

  CCorpus& m_corpus;
};
