// Term differences: the index of one record brought up to date when its
// text is replaced. The old and the new version are cut into terms
// (recordterms.h); the field ids, text terms, numbers and decimals of each
// version are collected, and for every entry found in only one version
// the record is added to (new only) or taken out of (old only) the stored
// item's record set. Entries of both versions are left alone, so an edit
// costs work in proportion to what changed.
#pragma once

#include <cstdint>

#include "server3/engine/recordterms.h"
#include "server3/storage/records.h"

namespace v3 {

class CompTable;
class CorpusManager;
class LanguageInfo;
class Transaction;

class DiffTerms {
 public:
  // Either text may be the null handle (that version is absent); the
  // reference fields take the record's heading text as a term (0: none).
  // Updates the items' sets in `transaction` at `layer`; answers the terms
  // of the new version less those of the old.
  static int32_t difference(CorpusManager& manager, Transaction& oldStore, VHandle oldText,
                            uint32_t oldReferenceField, Transaction& newStore, VHandle newText,
                            uint32_t newReferenceField, Transaction& transaction, const Tumbler& record,
                            const LanguageInfo& lang, const CompTable& goWords, uint16_t layer, uint32_t rootField);
};

}  // namespace v3
