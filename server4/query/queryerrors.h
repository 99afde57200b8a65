// Message and place numbers of queries: the query tree, the query builder,
// evaluation, term sets, hit lists and the query cache. Plain constants;
// tests compare raised exceptions against them. The general messages
// (memory, names not found) are the foundation's and the service's.
#pragma once

#include <cstdint>

#include "server4/service/serviceerrors.h"
#include "shared/errors.h"

// The query tree and the query cache (places 34000-34099).

// The query builder and the parsing of query text (places 34100-34199).

// Evaluation and the query driver (places 34200-34299).
enum : unsigned {
  kMsgNotSimpleQuery = 4201,  // a ranked or partitioned query where a plain one is needed
  kMsgQueryCancelled = 4187,  // raised by a time slice, caught by the evaluation
};
// The code of the cancel exception: the evaluation catches exactly this one.
constexpr uint16_t kCodeQueryCancelled = 0x4001;
enum : uint16_t {
  kPlaceQueryCancel = 34200,        // a time slice cancels the evaluation
  kPlaceSimpleQueryError = 34201,   // a plain query whose text did not parse
  kPlaceSimpleQueryRanked = 34202,  // a plain query that is ranked or partitioned
  kPlaceRankedQuery = 34203,        // ranked evaluation is not offered yet
  kPlaceEvalMemory = 34204,         // no memory for a set of the evaluation
  kPlaceEvalTextField = 34205,      // the corpus's text field is missing
  kPlaceEvalFieldPattern = 34206,   // no memory for a field-name pattern
};

// Term, range and proximity sets (places 34300-34399).
enum : unsigned {
  kPlaceTermSetMemory = 34300,    // a term, pattern or range set could not be made
  kPlaceTermSetLanguage = 34301,  // a word or pattern without the corpus's language module
  kPlaceProximityMemory = 34310,     // a proximity set could not be made
  kPlaceProximityTextField = 34311,  // record proximity without the corpus's text field
};

// Hit lists (places 34400-34449).
