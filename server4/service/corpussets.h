#pragma once

class CCorpus;

// One concern of an open corpus: the record sets of the corpus: the universe, level, break and range sets, and the changes callers make to their sets (corpussets.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusSets {
 public:
  explicit CCorpusSets(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusSets(const CCorpusSets&) = delete;
  CCorpusSets& operator=(const CCorpusSets&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
