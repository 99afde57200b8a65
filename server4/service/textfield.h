// The name of the field every corpus keeps its records' text under: made
// when a corpus is created, looked up when one is opened, copied or read.
#pragma once

inline constexpr char kTextFieldName[] = "\001txt";
