// Loading a UI resource library by language: the file named by a format
// such as "Obj%s%s" filled with the three-letter code of a language and
// "4s" ("ObjENU4s.so"). Libraries load only from the directory of the
// handler library's own file and from the absolute directories of
// $ARBOR_MODULE_PATH, never through the current folder or a search path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module.h"

namespace obj {

// Tries, in order, until one library loads: *languageId when not 0; the
// number after "-l" in commandLine (lower-cased in place) when given; the
// decimal default value of localeKey when given; the user's default
// language and its primary language with sub-language 1; 1033; the code of
// any regular file named by the format with "???" beside the handler.
// *languageId is left at the last id tried. On failure, when message is
// given, it receives the full path of the last library tried and the
// system error text. Null on failure.
plat::ModuleHandle LOCALE_LOADRESOURCEDLL(char* commandLine, const char* localeKey,
                                          const char* format, uint32_t* languageId, char* message,
                                          size_t messageSize);

// Loads the handlers' UI resource library ("Obj%s%s", locale key
// "Software\Arbor\4s\DefaultLocale") into the framework; on failure the
// loader's message becomes the error text. True when loaded.
bool LoadHandlerUiLibrary();

}  // namespace obj
