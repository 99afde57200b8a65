#pragma once

class CCorpus;

// One concern of an open corpus: reconciling a shadow corpus with its parent, reconcile modules and the reconcile sets of binders (corpusreconcile.cc, corpusreconcilemodule.cc, corpusreconcilesets.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusReconcile {
 public:
  explicit CCorpusReconcile(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusReconcile(const CCorpusReconcile&) = delete;
  CCorpusReconcile& operator=(const CCorpusReconcile&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
