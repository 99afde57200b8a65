#pragma once

class CCorpus;

// One concern of an open corpus: levels, the level cache and format records (corpuslevels.cc, levelcache.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusLevels {
 public:
  explicit CCorpusLevels(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusLevels(const CCorpusLevels&) = delete;
  CCorpusLevels& operator=(const CCorpusLevels&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
