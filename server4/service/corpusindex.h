#pragma once

class CCorpus;

// One concern of an open corpus: the full-text index update (corpusindex.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusIndexUpdate {
 public:
  explicit CCorpusIndexUpdate(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusIndexUpdate(const CCorpusIndexUpdate&) = delete;
  CCorpusIndexUpdate& operator=(const CCorpusIndexUpdate&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
