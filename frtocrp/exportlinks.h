// The link exporter: what the corpus reader calls when it meets a link or a
// note in a record it sends, and a field while popup or note text is being
// replayed into it. The reader owns the element cache, the per-record state
// and the token receiver (frcrp.h); the exporter turns link records
// (tagCRPLINKA: the kind name, data block 1 with the target by kind, data
// block 2 with popup or note text in stored record form) into link tokens.
#pragma once

#include <cstdint>

#include "crpmgr.h"

namespace flt {

class FrCrp;

// Writes the tokens of one link (element 28 with a link record) while the
// reader walks its cache; style is the link style's id, or null. The
// reader counts the link as open when the reader's last write result is 0
// afterwards, and closes it with TF_END_LINK at the next link or at the
// end of the record.
void ExportLink(FrCrp* reader, const tagCRPLINKA* link, const tagCRPID* style);

// Writes a note (element 29). A note never counts as an open link.
void ExportNote(FrCrp* reader, const tagCRPLINKA* link);

// A field element (18: start nonzero, the field's id) that reaches the
// reader while popup or note text is replayed into it: true when the
// exporter took it (the popup's own field), false to cache it as any
// other field.
bool ExportNestedField(FrCrp* reader, uintptr_t start, const tagCRPID* field);

}  // namespace flt
