#include "platform/corpusfolders.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

namespace plat {
namespace {

// The real path of a folder, or an empty text.
std::string RealFolder(const std::string& folder) {
  char real[PATH_MAX];
  return !folder.empty() && realpath(folder.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

bool InsideFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::vector<std::string> ListedFolders(const char* variable) {
  std::vector<std::string> folders;
  const char* list = getenv(variable);
  while (list && *list) {
    const char* end = strchr(list, ':');
    const std::string entry(list, end ? static_cast<size_t>(end - list) : strlen(list));
    if (!entry.empty() && entry[0] == '/') folders.push_back(RealFolder(entry));
    list = end ? end + 1 : nullptr;
  }
  return folders;
}

std::string AllowedCorpusPath(const char* locator, const std::string& ownFolder) {
  if (!locator || !*locator) return std::string();
  std::string wanted = locator;
  if (wanted[0] != '/') {
    if (ownFolder.empty()) return std::string();
    wanted = ownFolder + "/" + wanted;
  }
  char real[PATH_MAX];
  if (!realpath(wanted.c_str(), real)) return std::string();
  const std::string path = real;
  std::vector<std::string> folders = ListedFolders("ARBOR_CORPUS_FOLDERS");
  const char* setting = getenv("ARBOR_CORPUS_FOLDERS");
  if (!setting || !*setting) folders.push_back(RealFolder(ownFolder));
  for (const std::string& folder : folders)
    if (InsideFolder(path, folder)) return path;
  return std::string();
}

}  // namespace plat
