// The user's profile strings. Only the language setting ("Intl", "sLanguage")
// exists; it comes from the environment variable ARBOR_LANGUAGE. Stateless;
// any thread.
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
