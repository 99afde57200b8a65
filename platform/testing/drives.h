// Drive letters for a test: MapDrive writes a letter's folder and settings
// into the registry that ARBOR_REGISTRY names (a ScratchFolder's), so that
// DOS paths such as "C:\OUT\BOOK.TXT" name files of the test. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/drivemap.h"
#include "platform/registry.h"

namespace arbortest {

// Setting name and value pairs beside the folder ("Type", "cdrom"), empty
// values left out.
struct DriveSetting {
  const char* name;
  std::string value;
};

inline void MapDrive(char letter, const std::string& folder,
                     std::initializer_list<DriveSetting> settings = {}) {
  const std::string path = std::string(plat::kDriveMapKey) + "\\" + letter;
  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey(path.c_str(), &key), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(key, nullptr, folder.c_str()), plat::kRegSuccess);
  for (const DriveSetting& s : settings) {
    if (!s.value.empty()) {
      EXPECT_EQ(plat::RegSetValue(key, s.name, s.value.c_str()), plat::kRegSuccess);
    }
  }
  plat::RegCloseKey(key);
}

inline void UnmapDrive(char letter) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey(plat::kDriveMapKey, &root), plat::kRegSuccess);
  plat::RegDeleteKey(root, std::string(1, letter).c_str());
  plat::RegCloseKey(root);
}

}  // namespace arbortest
