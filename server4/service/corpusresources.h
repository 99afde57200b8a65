#pragma once

class CCorpus;

// One concern of an open corpus: resources, embedded objects and properties (corpusresources.cc, corpusproperties.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusResources {
 public:
  explicit CCorpusResources(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusResources(const CCorpusResources&) = delete;
  CCorpusResources& operator=(const CCorpusResources&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
