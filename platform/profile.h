// The user's profile strings. Only the [intl] section exists: its language
// setting "sLanguage" comes from the environment variable ARBOR_LANGUAGE, any
// other key of it from ARBOR_INTL_ followed by the key in capitals (for
// "sDate", ARBOR_INTL_SDATE). A variable that is set but empty holds no
// value. Stateless; any thread.
#pragma once

#include <cstddef>

namespace plat {

// Copies the profile string section/key (names compare without case) into
// buffer, cut to size-1 characters and terminated. Returns true when the
// profile holds the string; otherwise copies defaultValue (null: empty text)
// and returns false. Nothing is copied when buffer is null or size is 0.
bool GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                      size_t size);

}  // namespace plat
