#pragma once

class CCorpus;

// One concern of an open corpus: paragraph styles, highlighters, character and link styles, and iteration (corpusstyles.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusStyles {
 public:
  explicit CCorpusStyles(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusStyles(const CCorpusStyles&) = delete;
  CCorpusStyles& operator=(const CCorpusStyles&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
