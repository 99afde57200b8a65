#pragma once

class CCorpus;

// One concern of an open corpus: records, their text and identity: creating, opening, closing, deleting and unindexing records, their locks, ids, versions and heading texts, and the creation cache (corpusrecords.cc, recordtext.cc). The corpus owns one and hands
// it itself at construction; it lives and dies with the corpus.
class CCorpusRecords {
 public:
  explicit CCorpusRecords(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusRecords(const CCorpusRecords&) = delete;
  CCorpusRecords& operator=(const CCorpusRecords&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

 private:
  CCorpus& m_corpus;
};
