// The folders within which a corpus named inside stored data (the locator
// of an inter-corpus link) may be opened while a corpus is exported. The
// setting is $ARBOR_CORPUS_FOLDERS, absolute folders separated by ':'
// (relative entries are skipped); unset or empty, it is the exported
// corpus's own folder. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The real path of locator when it names an existing file at or below one
// of the allowed folders, else an empty text. A relative locator is taken
// from ownFolder. ownFolder: the exported corpus's folder, the default
// when the setting is unset (empty: no default, nothing is allowed).
std::string AllowedCorpusPath(const char* locator, const std::string& ownFolder);

// The real paths of the absolute folders the environment variable lists,
// separated by ':' (relative entries skipped; a missing folder gives an
// empty text, inside which nothing lies).
std::vector<std::string> ListedFolders(const char* variable);
// Whether the real path lies below the real folder.
bool InsideFolder(const std::string& path, const std::string& folder);

}  // namespace plat
