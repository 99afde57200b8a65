// The revision date a commit or a creation stores as the corpus registry
// string "ird": the local date and time as text in the conventions of the
// user's [intl] profile section (date order "iDate" and separator "sDate",
// 24-hour clock "iTime", separator "sTime", the morning and afternoon texts
// "s1159" and "s2359").
#pragma once

#include <cstddef>

// The registry name of the revision date.
extern const char g_szRevisionDate[];  // "ird"

// The date and time now, formatted into `buffer` (cut to size - 1
// characters, terminated); `size` 128 holds any stamp.
void FormatCommitStamp(char* buffer, size_t size);
