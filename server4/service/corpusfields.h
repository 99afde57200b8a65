#pragma once

class CCorpus;

// One concern of an open corpus: field definitions, highlighters and group items, and their listings (corpusfields.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusFields {
 public:
  explicit CCorpusFields(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusFields(const CCorpusFields&) = delete;
  CCorpusFields& operator=(const CCorpusFields&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
