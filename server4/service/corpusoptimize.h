// Optimizing a corpus: a fresh, compacted copy written into a new file, the
// text-compression table rebuilt or exported (corpusoptimize.cc,
// compressiontable.cc).
//
// Needs of the corpus: its main and changes transactions, main view,
// session, client parameter, path, rights and compression level, and the
// registry copy and commit of the corpus it creates as the copy.
#pragma once

#include <cstdint>

#include "shared/progress.h"

class CBRecord;
class CCorpus;
struct OptimizeParam;
struct VHANDLE;
struct tagCRPOPTIMIZEOPTIONSA;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusOptimize {
 public:
  explicit CCorpusOptimize(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusOptimize(const CCorpusOptimize&) = delete;
  CCorpusOptimize& operator=(const CCorpusOptimize&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Writes a fresh, compacted copy of this corpus into a new corpus file at
  // `path`: every item kind copied into empty key trees, blobs rewritten
  // whole, heading texts laid out level by level, and as the options say
  // the record texts recompressed, the text-compression table rebuilt, the
  // records renumbered, the copy enciphered; or, with the export flag, only
  // the table written to the file at `path`. The copy is built under a
  // temporary name beside `path` and takes its name only once committed; a
  // failed or cancelled run leaves nothing behind. This corpus is only read
  // (its access is raised to exclusive for the run and given back).
  // Progress goes to `callback` (may be null; a zero answer cancels: code
  // 1, message 4195). Refused without the full-access right (1/6010),
  // for a replica (1/4208) and while edits are kept apart from the main
  // transaction (1/4199).
  void Optimize(const char* path, const tagCRPOPTIMIZEOPTIONSA* options, COMPLETIONPROC callback,
                intptr_t data);
  // The run's parameters from the caller's options (null: none given).
  static void _ParseOptions(CCorpus& corpus, const tagCRPOPTIMIZEOPTIONSA* options,
                            OptimizeParam& params);
  // Reports "tag: ddd-ddd-ddd" (the count in three groups) at `percentage`
  // to the run's callback: every 100 %, anything else at most once per 500
  // ms. A zero answer: code 1, message 4195.
  static void _Status(const char* tag, int percentage, OptimizeParam& params, unsigned count);
  // The percentage of `fraction` of copy stage `stage` on progress row
  // `row` (rows and stages outside the table are clamped into it).
  static int _GetPercentDone(int row, int stage, double fraction);
  // Clamps `value` into low..high.
  static void CheckRange(int& value, int low, int high);

  // The text-compression table (compressiontable.cc).

  // Builds a new 2048-byte text-compression table from the source's text
  // terms (and, in rebuild mode 2, from the frequent non-letter byte runs of
  // its record texts) and stores it as the destination's yellow stream 1,
  // a blob of the "Compression" partition in its base transaction.
  static void _CreateCompressionTable(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  // Writes the corpus's table, exactly 2048 bytes, to a new file at `path`.
  // No table: code 5, message 8211 (and no file); a table shorter than 2048
  // bytes: code 1, message 8211; the file cannot be made: code 1 with the
  // system error, message 110; a short write: code 1, message 121.
  static void _ExportCompressionFile(CCorpus& corpus, const char* path);

 private:
  // The copy stages after the registry, source to destination, in the
  // order the run takes them (corpusoptimize.cc).
  static void _CopyYellowStreams(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyRecord(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyLevel(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyHeading(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyField(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyResource(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyTextTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyLongTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyDoubleTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyUserTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyContainer(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  // One record text into the destination: recompressed when the run says
  // so, else copied as stored; the new handle through `out`.
  static void _CopyRecordText(CCorpus& source, CCorpus& destination, OptimizeParam& params,
                              const CBRecord& record, VHANDLE* out);

  CCorpus& m_corpus;
};
