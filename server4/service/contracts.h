// Agreements between the corpus service, the sets and the query side that
// every caller keeps, settled here once so they do not drift apart as the
// callers multiply.
//
// Membership answers. FindTumbler and FTok2RTok answer 0 when the tumbler is
// a member (the ordinal is stored) and non-zero otherwise: callers test
// `!= 0` for "not a member", never `< 0`. IsMember says it in one place.
//
// The query-callback state. State flag 16 of the task's server state
// (SINFO_IN_QUERY) is set by the query driver just before it calls the
// caller back and cleared as the callback returns. The entry-point frame only
// reads it: it refuses guarded entry points with code 3, message 1032, and an
// unguarded one that finds the corpus changed on disk answers code 7 instead
// of flushing the caches the suspended evaluation still uses.
//
// One name for each concept: the record-text buffer is CSIFBuffer, the empty
// set is made by emptySet, the transaction under a corpus's own one is the
// master transaction (CCorpus::GetMasterTransaction), a field's display form
// is its picture number.
#pragma once

// True for a membership answer that says "a member".
constexpr bool IsMember(int answer) { return answer == 0; }
