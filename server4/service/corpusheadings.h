#pragma once

class CCorpus;

// One concern of an open corpus: the heading and level hierarchy, heading paths and heading sets, heading listings and the heading cache (corpusheadings.cc, corpusheadingpaths.cc, corpusheadinglist.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusHeadings {
 public:
  explicit CCorpusHeadings(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusHeadings(const CCorpusHeadings&) = delete;
  CCorpusHeadings& operator=(const CCorpusHeadings&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
