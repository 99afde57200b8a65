/*
 * Checks the drive map against real files in a scratch folder and settings written by MapDrive.
 * Each fixture test starts with C mapped to a folder holding "Out/Deep" and "Out/Book.txt", then
 * calls the functions by DOS path and compares native paths, errors or listings. Most tests run
 * tables of cases through one loop. The current directory is shared by the whole process, so the
 * fixture saves it before a test and restores it afterwards.
 */
#include "platform/drivemap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/testing/drives.h"
#include "platform/testing/scratch.h"

namespace plat {
namespace {

using arbortest::MapDrive;

class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    // The names are in mixed case so that paths written in capitals, such as "C:\OUT\BOOK.TXT",
    // match only through the search without case.
    std::filesystem::create_directories(c_ + "/Out/Deep");
    Touch(c_ + "/Out/Book.txt");
    MapDrive('C', c_);
  }
  // Runs before folder_ is destroyed, so the process has left the scratch folder by then and the
  // next test starts where this one did.
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  // The default text is one byte, which the search test relies on when it expects a size of 1. A
  // failed assertion in here returns from the helper but does not stop the calling test by itself.
  static void Touch(const std::string& path, const std::string& text = "x") {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
  }
  // Turns an error into text such as "errno 2", so one table can hold both paths and failures.
  static std::string Native(const char* path) {
    std::string native;
    const int rc = NativePath(path, &native);
    return rc == 0 ? native : "errno " + std::to_string(rc);
  }
  // Uses the search up: a second call on the same object gives an empty list.
  static std::vector<std::string> Names(DirSearch& search) {
    std::vector<std::string> names;
    DirEntry entry;
    while (search.Next(&entry)) names.push_back(entry.name);
    return names;
  }

  // Must stay ahead of c_, whose initialiser calls it; members are initialised in the order they
  // are declared.
  arbortest::ScratchFolder folder_{"plat-drives"};
  std::string c_ = folder_.Path("c");
  std::string saved_;
};

TEST_F(DriveMapTest, DosPathsMapThroughTheLettersAndFindPartsWithoutCase) {
  struct Case {
    const char* path;
    std::string native;
  };
  // In the row with "DEEP\..", the pair cancels out in the text before any lookup, so that folder
  // is never sought on disk. The bare "C:\" has no parts to join and comes back without a trailing
  // slash.
  const Case cases[] = {
      {"C:\\OUT\\BOOK.TXT", c_ + "/Out/Book.txt"},
      {"c:/out/book.txt", c_ + "/Out/Book.txt"},
      {"C:\\OUT\\NEW.TXT", c_ + "/Out/NEW.TXT"},       // a new file keeps its spelling
      {"C:\\NEW\\OUT\\X.TXT", c_ + "/NEW/OUT/X.TXT"},  // nothing below a missing folder is looked up
      {"C:\\OUT\\.\\DEEP\\..\\BOOK.TXT", c_ + "/Out/Book.txt"},
      {"C:\\..\\..\\OUT", c_ + "/Out"},  // ".." stops at the drive's root
      {"C:\\", c_},
      {"C:\\OUT\\", c_ + "/Out"},
      {"D:\\OUT", "errno " + std::to_string(ENOENT)},  // not mapped
      {"", "errno " + std::to_string(ENOENT)},
      {"/etc/hostname", "/etc/hostname"},  // native paths as given
      {"rel/a.txt", "rel/a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(Native(c.path), c.native) << c.path;
}

TEST_F(DriveMapTest, RelativeDosPathsStartAtTheCurrentFolder) {
  // getcwd reports a path with links resolved, so the expectations below need c_ itself to contain
  // none; otherwise no mapped folder would hold the current one.
  ASSERT_EQ(chdir((c_ + "/Out").c_str()), 0);
  EXPECT_EQ(Native("DEEP\\A.TXT"), c_ + "/Out/Deep/A.TXT");
  // The base starts as "Out", ".." empties it, and "OUT" is then looked up afresh from the drive's
  // root.
  EXPECT_EQ(Native("..\\OUT\\BOOK.TXT"), c_ + "/Out/Book.txt");
  EXPECT_EQ(Native("\\OUT"), c_ + "/Out");  // the root of the current drive
  EXPECT_EQ(Native("C:BOOK.TXT"), c_ + "/Out/Book.txt");
  // Outside every mapped folder a rooted DOS path starts at the host's root.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(Native("\\tmp"), "/tmp");
  // The current folder is not on C now, so the path starts at the drive's root, where no such file
  // exists and the capitals stay.
  EXPECT_EQ(Native("C:BOOK.TXT"), c_ + "/BOOK.TXT");
}

TEST_F(DriveMapTest, NativeFoldersHaveTheirDosFormByTheLongestMappedFolder) {
  MapDrive('E', c_ + "/Out");
  MapDrive('R', "relative/folder");  // only absolute folders map
  std::string dos;
  ASSERT_TRUE(DosFormOf(c_, &dos));
  EXPECT_EQ(dos, "C:\\");
  ASSERT_TRUE(DosFormOf(c_ + "/Out/Deep", &dos));
  // C's folder holds this path too and would give "C:\Out\Deep"; E's folder is longer and wins.
  EXPECT_EQ(dos, "E:\\Deep");
  EXPECT_FALSE(DosFormOf(folder_.Path("elsewhere"), &dos));
  EXPECT_FALSE(DosFormOf(c_ + "x", &dos));  // a sibling whose name only begins alike
  DriveInfo info;
  EXPECT_FALSE(FindDrive('R', &info));
  // Keys that are no single letter are no drives.
  arbortest::MapDrive('C', c_);
  plat::RegKey key = nullptr;
  ASSERT_EQ(RegCreateKey((std::string(kDriveMapKey) + "\\CD").c_str(), &key), kRegSuccess);
  // Gives the key a valid absolute folder, so its two-letter name is the one thing that can keep
  // it out of the list.
  RegSetValue(key, nullptr, "/");
  RegCloseKey(key);
  const std::vector<DriveInfo> drives = MappedDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[1].letter, 'E');
}

TEST_F(DriveMapTest, DriveTypesAndSpaceComeFromTheSettings) {
  struct Case {
    std::string type, cdrom;
    int expectType;
    bool expectCdrom;
  };
  // An empty CDROM counts as not set. The rows with "1" and "0" show that the setting changes the
  // flag but not the type: "cdrom" with "0" is still remote.
  const Case cases[] = {
      {"fixed", "", kDriveFixed, false},     {"Removable", "", kDriveRemovable, false},
      {"remote", "", kDriveRemote, false},   {"network", "", kDriveRemote, false},
      {"remote", "1", kDriveRemote, true},   {"cdrom", "", kDriveRemote, true},
      {"unknown", "1", kDriveUnknown, true}, {"cdrom", "0", kDriveRemote, false},
  };
  for (const Case& c : cases) {
    // Removes the letter first so that no setting from the row before can affect this one.
    arbortest::UnmapDrive('D');
    MapDrive('D', c_, {{"Type", c.type}, {"CDROM", c.cdrom}});
    // Starts as the opposite of the expected value, so a call that leaves *cdrom unwritten fails
    // the check.
    bool cdrom = !c.expectCdrom;
    EXPECT_EQ(DriveTypeOf('d', &cdrom), c.expectType) << c.type << c.cdrom;
    EXPECT_EQ(cdrom, c.expectCdrom) << c.type << c.cdrom;
  }
  bool cdrom = true;
  EXPECT_EQ(DriveTypeOf('Q', &cdrom), kDriveUnknown);
  EXPECT_FALSE(cdrom);
  // Without a type the folder's volume tells: the scratch folder is on a
  // local disk of this machine.
  const int local = DriveTypeOf('C', &cdrom);
  EXPECT_TRUE(local == kDriveFixed || local == kDriveRemovable) << local;

  MapDrive('F', c_, {{"FreeBytes", "1048576"}, {"TotalBytes", "4194304"}});
  uint64_t freeBytes = 0, totalBytes = 0;
  ASSERT_TRUE(DriveSpace('F', &freeBytes, &totalBytes));
  // Exact figures, 1 MiB and 4 MiB, show that the settings were used and not the volume's own
  // numbers.
  EXPECT_EQ(freeBytes, 1048576u);
  EXPECT_EQ(totalBytes, 4194304u);
  // C has no counts set, so these come from the real volume and can be checked only for their
  // relation to each other.
  ASSERT_TRUE(DriveSpace('C', &freeBytes, &totalBytes));
  EXPECT_GT(totalBytes, 0u);
  EXPECT_LE(freeBytes, totalBytes);
  EXPECT_FALSE(DriveSpace('Q', &freeBytes, &totalBytes));
}

TEST_F(DriveMapTest, ErrnoValuesBecomeTheDosErrorsTheMessagesTellApart) {
  struct Case {
    int error;
    std::string native;
    int dos;
  };
  // The first two rows share an error and differ in whether the parent folder exists, which
  // decides between 2 and 3. EIO has no case of its own and shows the fallback.
  const Case cases[] = {
      {ENOENT, c_ + "/Out/missing.txt", kDosFileNotFound},
      {ENOENT, c_ + "/NoFolder/missing.txt", kDosPathNotFound},
      {ENOENT, "", kDosPathNotFound},  // a drive that is not mapped
      {ENOTDIR, c_ + "/Out/Book.txt/x", kDosPathNotFound},
      {EACCES, c_, kDosAccessDenied},
      {EPERM, c_, kDosAccessDenied},
      {EISDIR, c_, kDosAccessDenied},
      {EROFS, c_, kDosAccessDenied},
      {kSharingViolation, c_, kDosSharingViolation},
      {EAGAIN, c_, kDosLockViolation},
      {EEXIST, c_, kDosFileExists},
      {ENOSPC, c_, kDosDiskFull},
      {EIO, c_, kDosGeneralFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(DosError(c.error, c.native), c.dos) << c.error << " " << c.native;
}

TEST(DriveMapWildcards, MatchWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "B?K.*" fails on "Book.txt" because "?" takes a single "o" and there is no earlier star to go
  // back to. "a*b*c" fails on "aXbYcZ" because the name must end where the pattern does.
  const Case cases[] = {
      {"*.*", "README", true},     {"*.*", "a.b.c", true},       {"*.TXT", "book.txt", true},
      {"*.TXT", "book.txt.bak", false}, {"B??K.*", "Book.txt", true}, {"B?K.*", "Book.txt", false},
      {"*", ".hidden", true},      {"*.", "README", true},       {"*.", "a.txt", false},
      {"BOOK.TXT", "book.TXT", true}, {"*ok*", "Book.txt", true}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},  {"", "", true},               {"?", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(DriveMapTest, SearchesListEntriesByAttributesEachInAStateOfItsOwn) {
  Touch(c_ + "/Out/a.txt");
  Touch(c_ + "/Out/.hidden.txt");
  Touch(c_ + "/Out/C.TXT");
  Touch(c_ + "/Out/other.dat");
  DirSearch files, all, root;
  ASSERT_EQ(files.Start("C:\\OUT\\*.TXT", 0), 0);
  // Both searches are started before either is read, so a position or list shared between objects
  // would spoil the results below.
  ASSERT_EQ(all.Start("c:\\out\\*.*", kAttrHidden | kAttrDirectory), 0);
  // Plain byte order would put "a.txt" last. ".hidden.txt" fits the pattern too but is left out
  // because hidden entries were not asked for.
  EXPECT_EQ(Names(files), (std::vector<std::string>{"a.txt", "Book.txt", "C.TXT"}));
  EXPECT_EQ(Names(all), (std::vector<std::string>{".", "..", ".hidden.txt", "a.txt", "Book.txt", "C.TXT",
                                                  "Deep", "other.dat"}));
  // A drive's root has no "." and "..".
  ASSERT_EQ(root.Start("C:\\*.*", kAttrDirectory), 0);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Out"}));

  DirSearch one;
  ASSERT_EQ(one.Start("C:\\OUT\\book.TXT", 0), 0);
  DirEntry entry;
  ASSERT_TRUE(one.Next(&entry));
  EXPECT_EQ(entry.name, "Book.txt");
  EXPECT_EQ(entry.attributes, kAttrArchive);
  EXPECT_EQ(entry.size, 1u);
  EXPECT_FALSE(one.Next(&entry));

  DirSearch none;
  EXPECT_EQ(none.Start("C:\\OUT\\*.RTF", 0), ENOENT);
  EXPECT_EQ(none.Start("C:\\MISSING\\*.*", 0), ENOENT);
  // Both searches above failed with ENOENT, and the path tells them apart. The pattern can stand
  // in for a file name because DosError looks only at the folder before the last slash.
  EXPECT_EQ(DosError(ENOENT, Native("C:\\MISSING\\*.*")), kDosPathNotFound);
  EXPECT_EQ(DosError(ENOENT, Native("C:\\OUT\\*.RTF")), kDosFileNotFound);
}

TEST_F(DriveMapTest, AttributesOfFilesAndFolders) {
  Touch(c_ + "/ro.txt");
  ASSERT_EQ(chmod((c_ + "/ro.txt").c_str(), 0444), 0);
  Touch(c_ + "/.dot");
  struct Case {
    std::string native;
    uint32_t attributes;
  };
  const bool root = geteuid() == 0;  // root may write everything
  // The attributes are compared whole, so an extra bit fails as well. "/dev/null" is neither file
  // nor folder and is writable, which leaves the system bit alone.
  const Case cases[] = {
      {c_ + "/Out/Book.txt", kAttrArchive},
      {c_ + "/Out", kAttrDirectory},
      {c_ + "/ro.txt", kAttrArchive | (root ? 0u : kAttrReadOnly)},
      {c_ + "/.dot", kAttrArchive | kAttrHidden},
      {"/dev/null", kAttrSystem},
  };
  for (const Case& c : cases) {
    DirEntry entry;
    ASSERT_EQ(PathAttributes(c.native, &entry), 0) << c.native;
    EXPECT_EQ(entry.attributes, c.attributes) << c.native;
  }
  DirEntry entry;
  // The result is the plain errno value; turning it into a DOS number is left to DosError.
  EXPECT_EQ(PathAttributes(c_ + "/missing", &entry), ENOENT);
}

}  // namespace
}  // namespace plat
