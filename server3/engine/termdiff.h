// Term differences: the index of one record brought up to date when its
// text is replaced. The old and the new version are cut into terms
// (recordterms.h); the field ids, text terms, numbers and decimals of each
// version are collected in key order, and for every entry found in only
// one version the record is added to (new only) or taken out of (old only)
// the stored item's record set. Entries of both versions are left alone,
// so an edit costs work in proportion to what changed.
//
//   ReadRecord before(transaction, oldText), after(transaction, newText);
//   DiffTerms::difference(manager, &before, 0, &after, 0, transaction, {7}, lang, goWords, 0,
//   textField);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server3/engine/recordterms.h"
#include "server3/engine/recordtext.h"

namespace v3 {

class CompTable;
class CorpusManager;
class LanguageInfo;
class Transaction;

// One stored item whose record set changes.
struct TermChange {
  enum Kind : uint8_t { kFieldId, kText, kLong, kDouble };
  Kind kind;
  uint32_t field;
  std::string text;  // kText: the term's index form
  int32_t number;    // kLong
  double real;       // kDouble
  bool add;          // the record joins the set (new version only), else leaves it
  bool operator==(const TermChange&) const = default;
};

class DiffTerms {
 public:
  // The changes between two versions, in key order within each kind
  // (field ids, terms, numbers, decimals); either version may be null.
  // The reference fields take the record's heading text as a term (0:
  // none). *termDelta gets the terms of the new version less those of the
  // old.
  static std::vector<TermChange> collect(CorpusManager& manager, ReadRecord* oldVersion,
                                         uint32_t oldReferenceField, ReadRecord* newVersion,
                                         uint32_t newReferenceField, const LanguageInfo& lang,
                                         const CompTable& goWords, uint32_t rootField,
                                         int32_t* termDelta);
  // The same, applied: each changed item's set in `transaction` at
  // `layer` takes the record in or out (a field id whose field is gone is
  // passed over). Answers the term delta. Failures of the set updates pass
  // through.
  static int32_t difference(CorpusManager& manager, ReadRecord* oldVersion,
                            uint32_t oldReferenceField, ReadRecord* newVersion,
                            uint32_t newReferenceField, Transaction& transaction,
                            const Tumbler& record, const LanguageInfo& lang,
                            const CompTable& goWords, uint16_t layer, uint32_t rootField);
};

}  // namespace v3
