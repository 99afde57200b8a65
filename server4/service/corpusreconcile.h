// Reconciling a shadow corpus with its parent, the reconcile modules that
// merge record texts, and the reconcile sets binders show
// (corpusreconcile.cc, corpusreconcilemodule.cc, corpusreconcilesets.cc).
//
// Needs of the corpus: its transactions, items, main view, access, locale,
// language module and log; the records' creation, lookup and unindexing,
// the slow heading set, the security set and the binders' operations.
#pragma once

#include <cstdint>

#include "absrvrec.h"
#include "shared/progress.h"
#include "shared/sharedlib.h"

class CCorpus;
class CCorpusItem;
class CCorpusItems;
class CTumbler;
class Set;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusReconcile {
 public:
  explicit CCorpusReconcile(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusReconcile(const CCorpusReconcile&) = delete;
  CCorpusReconcile& operator=(const CCorpusReconcile&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // A shadow corpus reads what it does not hold itself from its parent.
  // Reconciling compares every record, resource, field and level the
  // shadow's file holds with the parent's item of the same id and name, and
  // has the item make itself agree with the parent (the items' own
  // Reconcile); records whose text both sides changed are marked as needing
  // a merge, and with non-zero options their texts are merged at once by
  // the reconcile module. Everything is written into the changes
  // transaction; the caller commits it.

  // The whole reconciliation: the items, the shadow record "psd" (the
  // parent's version, path and title), then with non-zero `options` the
  // text of every record marked as needing a merge. `handle` is the
  // corpus's open-corpus handle, handed to the items. Code 1, message 4198
  // for a corpus without parent (after the module's start); 1/4153 when
  // exclusive access cannot be had; the module's own code and text when a
  // merge fails. The progress procedure is not called. Every failure leaves
  // the corpus as it was; the module hears SrvRec_ReconcileTerminate after
  // every SrvRec_ReconcileInit.
  void Reconcile(void* handle, uint16_t options, uint32_t data, COMPLETIONPROC progress,
                 intptr_t progressData);
  // Merges the text of the record at `tumbler` through the bound module,
  // inside a run whose table is `table`: the record takes the merged text,
  // its old-record item a copy of the parent's current text, and it moves to
  // the reconciled set. Code 5, message 4214 when no record stands there.
  void ReconcileRecord(void* handle, uint16_t options, uint32_t data, const CTumbler* tumbler,
                       RECONCILECALLBACK* table);
  // A run of its own for one record (SRV_RECONCILERECORD): the module
  // bound when none is, started, the record merged, the module ended, all
  // in a level of the changes transaction. Code 1, message 4198 for a
  // corpus without parent, before the module is started.
  void ReconcileRecordRun(void* handle, uint16_t options, uint32_t data, const CTumbler& record);
  // The reconcile marks of a record, in the changes transaction.
  void _AddToReconciledSet(const CTumbler& record);
  void _RemoveFromReconciledSet(const CTumbler& record);
  void _AddToReconcileNeededSet(const CTumbler& record);
  // The parent's version the shadow was last reconciled with; non-zero
  // only while the items are reconciled.
  uint32_t GetMasterVersion() const { return m_masterVersion; }
  // Sets the reconcile-needed flag of a shadow whose main transaction has a
  // parent: set when the parent's version is above the one "psd" records.
  // Nothing for another corpus.
  void _CheckReconcileNeeded();
  // The record kind's reconciliation (its reconcile operation): makes the
  // shadow's record `self` agree with the parent's copy as `flags` say,
  // and marks it as needing a merge when both changed its text. `data` is
  // the shadow's open-corpus handle. The split flag of its store.
  static int RecordReconcile(CCorpusItem* self, void* data, uint32_t flags,
                             CCorpusItem* parentCopy);

  // Reconcile modules and their callback table (corpusreconcilemodule.cc).

  // Finds and binds the reconcile module of the corpus's locale: the file
  // registered under the locale's code, else the language module itself,
  // then the same for the default sublanguage of the locale's language.
  // Code 1, message 4125 with the code when none binds. A bound module stays
  // bound for the life of the corpus object.
  void LoadReconcileModule();
  bool ReconcileModuleBound() const { return m_pfnReconcileText != nullptr; }
  // The bound module's entry points, each called as a caller's callback;
  // ReconcileText returns the module's result.
  void ReconcileInit(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
  uint16_t ReconcileText(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
  void ReconcileTerminate(RECONCILECALLBACK* table);
  // The reconcile module's library (not loaded while the language module
  // serves).
  const CSharedLibrary& GetReconcileModule() const { return m_reconcileModule; }

  // Reconcile sets for binders (corpusreconcilesets.cc).

  // The records marked reconciled, or marked as needing reconciliation, in
  // the changes transaction, as the security set restricts them: a new set
  // of the scratch transaction (empty when none is marked), the caller's to
  // give back through the matching release (nothing for null).
  Set* _GetReconciledSet();
  Set* _GetReconcileNeededSet();
  void _ReleaseReconciledSet(Set* set);
  void _ReleaseReconcileNeededSet(Set* set);
  // Every binder of the corpus drops its copies of the two sets; called
  // whenever a record's reconcile mark changes.
  void _FlushBinderReconcileSets();

 private:
  uint32_t m_masterVersion = 0;
  // The item pass: each kind that takes part, walked in the main
  // transaction's own first tree.
  void ReconcileItems(void* handle);
  void ReconcileKind(void* handle, uint16_t kind, CCorpusItems* parentItems);
  // Rewrites "psd" in the changes transaction with the parent's version,
  // path and title.
  void UpdateShadowRecord();

  // Members of reconcile modules.
  // One step of the module search for the locale code `code`; true when the
  // three entry points are bound.
  bool BindReconcileModule(const char* code);
  CSharedLibrary m_reconcileModule;
  PFN_SrvRec_ReconcileInit m_pfnReconcileInit = nullptr;
  PFN_SrvRec_ReconcileText m_pfnReconcileText = nullptr;
  PFN_SrvRec_ReconcileTerminate m_pfnReconcileTerminate = nullptr;

  CCorpus& m_corpus;
};
