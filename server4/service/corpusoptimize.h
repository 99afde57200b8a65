#pragma once

class CCorpus;

// One concern of an open corpus: optimizing and copying a corpus (corpusoptimize.cc, compressiontable.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusOptimize {
 public:
  explicit CCorpusOptimize(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusOptimize(const CCorpusOptimize&) = delete;
  CCorpusOptimize& operator=(const CCorpusOptimize&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
