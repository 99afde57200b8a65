// A scratch folder that holds a test's registry and the index's temporary
// files ("TempPath" names it), with what is left of them at the end. The
// index reads its temporary directory once for the process: this folder
// makes it read the directory afresh when it starts and when it goes.
// Test code only.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/testing/scratch.h"
#include "server4/index/indexfiles.h"
#include "shared/options.h"

namespace indextest {

class IndexTempFolder {
 public:
  explicit IndexTempFolder(const char* prefix = "index") : m_folder(prefix) {
    WriteOption(3, "SOFTWARE\\Arbor\\4s\\Server\\Index", "TempPath", m_folder.Dir().c_str());
    CIndexFile::ForgetTempDirectory();
  }
  ~IndexTempFolder() { CIndexFile::ForgetTempDirectory(); }
  IndexTempFolder(const IndexTempFolder&) = delete;
  IndexTempFolder& operator=(const IndexTempFolder&) = delete;

  const std::string& Dir() const { return m_folder.Dir(); }
  std::string Path(const std::string& name) const { return m_folder.Path(name); }

  // The names of the index files in the folder (the session's log goes to
  // the system's temporary directory instead).
  std::vector<std::string> IndexFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_folder.Dir().c_str())) {
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("ndx", 0) == 0) names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  arbortest::ScratchFolder m_folder;
};

}  // namespace indextest
