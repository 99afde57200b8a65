// The full-text index update of an open corpus (corpusindex.cc). Of the
// corpus it needs its transactions (it sets the index one), heap, item caches,
// open records, write check and cached sets, its levels and waiting records.
#pragma once

#include <cstdint>

#include "shared/progress.h"

class CCorpus;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusIndexUpdate {
 public:
  explicit CCorpusIndexUpdate(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusIndexUpdate(const CCorpusIndexUpdate&) = delete;
  CCorpusIndexUpdate& operator=(const CCorpusIndexUpdate&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Brings the full-text index up to date with the records queued since the
  // last update: the old text of rewritten and deleted records leaves the
  // index, the text of added and rewritten records is indexed, the level
  // break sets are rebuilt and the whole is committed into the changes
  // transaction. `callback` (may be null) hears weighted progress and stops
  // the update by answering 0 (code 1, message 4195); a failed or stopped
  // update leaves the queues and the index as they were.
  void UpdateIndex(COMPLETIONPROC callback, intptr_t data);
  // Rebuilds the break set of every level in the index transaction: a
  // level's break set holds the records indexed by this update of that level
  // and of every level before it.
  void _GenerateBreakSets();

  // Whether the index work the main transaction holds (records closed and
  // taken out of the index there, and their old texts) is still to be taken
  // up by an update in changes kept apart from it.
  bool MainQueuesWaiting() const;
  // Clears that work in the main transaction once an update took it up;
  // the commit of the changes does it.
  void ClearMainQueues();

 private:
  CCorpus& m_corpus;
  // The weighted progress of the running update (its caller's procedure and
  // data, weights and the highest percent reported).
  tagMULTICOMPLETION m_indexProgress = {};
  // Reports `percent` of the current step; returns the caller's answer.
  int IndexProgress(unsigned percent, const char* text);
  // Reports and raises code 1, message 4195 at `place` when the caller
  // answers 0.
  void IndexProgressOrStop(unsigned percent, const char* text, uint16_t place);
  // Closes the current step and makes the next one, of `weight`, current.
  void IndexNextStep(uint16_t weight);
  // Copies the main transaction's index work into the changes transaction,
  // for the update there.
  void TakeUpMainQueues();
};
