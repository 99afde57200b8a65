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
// The parser's own errors 1 to 10 share their texts with the page-description
// parser; 12 to 23 are the query grammar's; 25 on are raised by the builder.
enum : unsigned {
  kMsgQueryNestedTooDeeply = 37,    // more operators inside one another than the builder keeps
  kMsgQueryPathTooDeep = 6999,      // a heading path deeper than the levels (the position)
  kMsgQueryWildPath = 7000,         // wildcards in a heading path of tocnode (the position)
  kMsgQueryText = 7001,             // the parser's errors 1 to 10 (the position)
  kMsgQueryId = 7002,
  kMsgQueryNumber = 7003,
  kMsgQueryIdOrNumber = 7004,
  kMsgQueryParamText = 7005,
  kMsgQueryIdOrText = 7006,
  kMsgQueryNumberOrText = 7007,
  kMsgQueryParameter = 7008,
  kMsgQueryClose = 7009,            // also an operand too many under not or xor
  kMsgQueryEnd = 7010,
  kMsgQuerySet = 7011,              // the query grammar's errors 12 to 23 (the position)
  kMsgQuerySetAfterPartition = 7012,
  kMsgQueryBooleanSet = 7013,
  kMsgQueryProximitySet = 7014,
  kMsgQueryLocationSet = 7015,
  kMsgQueryTermSet = 7016,
  kMsgQueryFieldSet = 7017,
  kMsgQuerySumAfterDomain = 7018,
  kMsgQuerySum = 7019,
  kMsgQueryBelief = 7020,
  kMsgQueryRankedLocationSet = 7021,
  kMsgQueryRankedTermSet = 7022,
  kMsgQueryNoField = 7023,          // a name that is no field (the name, the position)
  kMsgQueryNoHighlighter = 7024,    // the same for the other kinds of item
  kMsgQueryNoGroup = 7025,
  kMsgQueryNoBookmark = 7026,
  kMsgQueryNoDestination = 7027,
  kMsgQueryNoLevel = 7028,
  kMsgQueryWildValue = 7029,        // a comparison value with wildcards or parts left open
  kMsgQueryWildField = 7030,        // a term in a field whose name has wildcards
  kMsgQueryWildItem = 7031,         // a term in another item whose name has wildcards
  kMsgQueryNotHere = 7032,
  kMsgQueryFieldId = 7033,          // an id that is no field (the position)
  kMsgQueryHighlighterId = 7034,
  kMsgQueryGroupId = 7035,
  kMsgQueryLevelId = 7036,
  kMsgQueryBookmarkId = 7037,
  kMsgQueryDestinationId = 7038,
  kMsgQueryNotDate = 7039,          // a term of a typed field that is not of its type
  kMsgQueryNotTime = 7040,
  kMsgQueryNotLong = 7041,
  kMsgQueryNotDouble = 7042,
  kMsgQueryNoUserValue = 7043,
  kMsgQueryProximityField = 7044,   // proximity in a field that is not a text field
  kMsgQueryRankedField = 7045,      // a field that is not a text field in a ranked query
  kMsgQueryNoPath = 7046,           // a heading path that names no heading (the path, the position)
  kMsgQueryNoTocRecord = 7096,      // a tocnode record id without a record (the position)
  kMsgQueryNoMemory = 4141,         // the parser's error 11 (the position)
};
enum : uint16_t {
  kPlaceQueryWordCallback = 507,    // a failure while the language module breaks words
  kPlaceQueryNestedTooDeeply = 34100,
  kPlaceQueryUserCallback = 34101,  // a failure while the module reads user values
  kPlaceQueryError = 34102,         // the text of a query's error
  kPlaceQueryTreeMemory = 34103,    // no memory for a new tree
  kPlaceQueryTextMemory = 34104,    // no memory for a text of a node
};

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
  kPlaceSlowProxMemory = 34320,      // no memory for the text check of a proximity
};

// Hit lists (places 34400-34449); hit maps and excerpts from 34420.
enum : uint16_t {
  kPlaceKwicMemory = 34420,  // no memory for an excerpt map's points
};

// Rank sets keep their places (34450-34499) in the sets' table.

// Ranked evaluation (places 34500-34549).
enum : uint16_t {
  kPlaceRankMemory = 34500,    // no memory for the sum, a term or the result
  kPlaceRankChildren = 34501,  // more terms than the rank node has children
};

// Binders and binder sets (places 34550-34599).
enum : unsigned {
  kPlaceBinderQuery = 34550,       // a binder's query text that does not parse
  kPlaceBinderMemory = 34551,      // no memory for a binder, a binder set or its set
  kPlaceBinderUniverse = 34552,    // the effective universe is no plain set
  // 34553 (no memory for an empty reconcile set) is the service's.
  kPlaceBinderArgument = 34554,    // SRV_CREATEBINDER without room for its handles
};

// Pages and page descriptions (places 34600-34649). The page-description
// parser's errors 1 to 10 share their texts with the query parser's
// (kMsgQueryText .. kMsgQueryEnd), 11 is kMsgQueryNoMemory.
enum : unsigned {
  kMsgPageDescription = 7050,  // a top-level item other than include or sort (the position)
  kMsgPageSort = 7051,         // a sort item other than relevance (the position)
  kMsgPageInclude = 7052,      // an item an include does not know (the position)

  kPlacePageParse = 34600,       // a page description that does not parse
  kPlacePageMemory = 34601,      // a page, its includes, selects or sets could not be made
  kPlacePageLocation = 34602,    // an ordinal not below the view set's count
  kPlacePageRecord = 34603,      // a record of the view set cannot be fetched
  kPlacePageNoBinder = 34604,    // a page whose binder is gone
};

// The query driver's binder road and the query entry points (places
// 34650-34699).
enum : uint16_t {
  kPlaceQueryRefused = 34650,        // the caller's callback cancelled the query
  kPlaceNoAsyncQueries = 34651,      // an asynchronous query asked for
  kPlaceAsyncUpdateNone = 34652,     // no asynchronous query runs for the binder (update)
  kPlaceAsyncEndNone = 34653,        // no asynchronous query runs for the binder (end)
  kPlaceAsyncWorkerFailed = 34654,   // the worker of an asynchronous query failed
  kPlaceQueryDriverMemory = 34655,   // no memory for a query driver
};

// Reading and locking a page's records (places 34750-34769).
enum : uint16_t {
  kMsgRecordLockedElsewhere = 4221,  // a record is locked through another page
};
enum : uint16_t {
  kPlacePageReadPast = 34750,       // a first ordinal past the page's records
  kPlacePageReadRecord = 34751,     // a record of the view set cannot be fetched
  kPlacePageLockedElsewhere = 34752,  // a record to lock is locked through another page
  kPlacePageReadMemory = 34753,     // no memory for a map or the locked set
};

// Record navigation and table-of-contents tagging (places 34780-34799).
enum : uint16_t {
  kPlaceNavFindLocation = 34780,  // no set of that kind, or the number is not in it
  kPlaceNavOrdinal = 34781,       // an ordinal not below the view set's count
  kPlaceNavOtherPage = 34782,     // the other page of SRV_MAPRECORD is no live page
  kPlaceNavParents = 34783,       // SRV_ENUMPARENTS for an id no record has
  kPlaceNavArgument = 34784,      // a missing output or callback
};
