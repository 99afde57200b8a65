// Record streams as the stream writer encodes them, for tests that cannot
// see the stream's own headers (their records share the public header's
// names).
#pragma once

#include <cstdint>
#include <string>

#include "arbor_types.h"

namespace recordstream {

// The identity tokens a read record starts with: id, version, level.
std::string Header(const tagCRPID& id, uint32_t version, const tagCRPID& level);
// A full heading path token and the item end after it.
std::string Path(const std::string& text);
// One record token with its values.
std::string Token(unsigned type, uintptr_t value1 = 0, uintptr_t value2 = 0);
// The mark of a record tagged in its page.
std::string Tagged();
// A field marker: the field opens (subtype 0) or closes (1).
std::string FieldMarker(unsigned subtype, const tagCRPID& field);

}  // namespace recordstream
