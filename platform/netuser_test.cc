/*
 * Checks the mount-table functions with tables written as text or built in memory, and path
 * resolution with a scratch folder that holds a real symbolic link. Most tests loop over a list of
 * cases and label each failure with its input. Expected accounts are worked out from the running
 * user, so they hold under different logins. The environment variable and the current directory
 * belong to the whole process, so the tests that change them put them back or clear them.
 */
#include "platform/netuser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch.h"

namespace {

using plat::MountEntry;

// Gives the number when the user has no entry or an empty name, the same fallback MountAccount is
// held to.
std::string AccountOf(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry && entry->pw_name && *entry->pw_name ? entry->pw_name : std::to_string(uid);
}

std::string Caller() { return AccountOf(geteuid()); }

MountEntry Mount(const char* point, const char* type, const char* source,
                 std::vector<std::string> options = {}) {
  return MountEntry{point, type, source, std::move(options)};
}

// The buffer is one byte longer than the size passed on, and that last byte must stay '#', which
// shows a write past the end. With size 0 that is buffer[0], so no text is read back.
std::string Account(const MountEntry& entry, size_t size = 128) {
  std::vector<char> buffer(size + 1, '#');
  const size_t n = plat::MountAccount(entry, buffer.data(), size);
  EXPECT_EQ(buffer[size], '#') << "wrote past the size";
  if (size == 0) {
    EXPECT_EQ(buffer[0], '#');
    return "<untouched>";
  }
  EXPECT_EQ(strlen(buffer.data()), n);
  return buffer.data();
}

// The three lines carry one, two and no optional tags before the lone "-", so the fields after it
// cannot be found by a fixed position.
const char kTable[] =
    "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 0:40 / /mnt/my\\040share rw,nosuid master:4 shared:7 - cifs //fs1/Share\\040A "
    "rw,vers=3.1.1,cache=strict,username=alice,domain=CORP,uid=1000\n"
    "31 22 0:41 /export /home/data rw - nfs4 nas:/export rw,vers=4.2,sec=sys\n";

TEST(MountTable, ParsesFieldsOptionalTagsAndEscapes) {
  const std::vector<MountEntry> table = plat::ParseMountTable(kTable);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].mountPoint, "/");
  EXPECT_EQ(table[0].fsType, "ext4");
  EXPECT_EQ(table[1].mountPoint, "/mnt/my share");
  EXPECT_EQ(table[1].fsType, "cifs");
  EXPECT_EQ(table[1].source, "//fs1/Share A");
  EXPECT_EQ(table[1].options,
            (std::vector<std::string>{"rw", "vers=3.1.1", "cache=strict", "username=alice",
                                      "domain=CORP", "uid=1000"}));
  EXPECT_EQ(table[2].mountPoint, "/home/data");
  EXPECT_EQ(table[2].source, "nas:/export");
}

TEST(MountTable, SkipsLinesWithoutTheTablesForm) {
  // This line follows each bad one, so a single entry shows both that the bad line was dropped and
  // that parsing went on after it.
  const std::string good = "40 22 0:50 / /good rw - nfs srv:/x rw\n";
  const char* bad[] = {
      "",
      "garbage",
      "40 22 0:50 / /no-separator rw nfs srv:/x rw",
      "40 22 0:50 / /no-source rw - nfs",
      "40 22 0:50 / relative rw - nfs srv:/x rw",
      "40 22 0:50 / /zero\\000byte rw - nfs srv:/x rw",
      "40 22 0:50 / /type rw - n\\000fs srv:/x rw",
      "- - - - - - -",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    const std::vector<MountEntry> table = plat::ParseMountTable(std::string(line) + "\n" + good);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].mountPoint, "/good");
  }
}

TEST(MountTable, TakesEscapesOnlyInTheirOctalForm) {
  // An escape needs a backslash and three octal digits that fit a byte: "\400" would be 256 and
  // stays as written, while "\3770" is byte 255 followed by a plain 0. That expected text is split
  // in two literals because a C++ hex escape would take the 0 as a further digit.
  struct Case {
    const char* field;
    const char* point;
  } cases[] = {
      {"/a\\040b", "/a b"},
      {"/a\\011b", "/a\tb"},
      {"/a\\134b", "/a\\b"},
      {"/a\\012b", "/a\nb"},
      {"/a\\400", "/a\\400"},
      {"/a\\04", "/a\\04"},
      {"/a\\", "/a\\"},
      {"/a\\9x1", "/a\\9x1"},
      {"/\\3770",
       "/\xff"
       "0"},
      {"/trailing/", "/trailing"},
      {"//", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::vector<MountEntry> table =
        plat::ParseMountTable(std::string("1 1 0:1 / ") + c.field + " rw - tmpfs none rw");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].mountPoint, c.point);
  }
}

TEST(MountTable, SplitsOptionsBeforeUnescapingThem) {
  // "\054" is a comma. Unescaping before the split would cut the user name in two. The empty
  // option between the commas and the one with a zero byte are left out.
  const std::vector<MountEntry> table =
      plat::ParseMountTable("1 1 0:1 / /m rw - cifs //s/x username=a\\054b,,domain=d\\000x,ro");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].options, (std::vector<std::string>{"username=a,b", "ro"}));
}

TEST(MountTable, TakesLongLinesAndALastLineWithoutNewline) {
  std::string longOptions = "rw";
  while (longOptions.size() < 300000) longOptions += ",lowerdir=/very/long/layer/path";
  const std::string text = "1 1 0:1 / /overlay rw - overlay overlay " + longOptions +
                           "\n2 1 0:2 / /last rw - cifs //s/x username=bob";
  const std::vector<MountEntry> table = plat::ParseMountTable(text);
  ASSERT_EQ(table.size(), 2u);
  // Each added option takes 31 characters, so passing 300000 needs 9678 of them; with "rw" that
  // makes 9679.
  EXPECT_GT(table[0].options.size(), 9000u);
  EXPECT_EQ(table[1].mountPoint, "/last");
  EXPECT_EQ(Account(table[1]), "bob");
}

TEST(MountTable, ReadsTheFixtureTheEnvironmentNames) {
  arbortest::ScratchFolder folder("arbor-mounts", nullptr);
  const std::string file = folder.Path("mountinfo");
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before it is read.
  std::ofstream(file) << kTable;
  std::vector<MountEntry> table;

  setenv("ARBOR_MOUNTINFO", file.c_str(), 1);
  ASSERT_TRUE(plat::ReadMountTable(&table));
  EXPECT_EQ(table.size(), 3u);

  setenv("ARBOR_MOUNTINFO", folder.Path("missing").c_str(), 1);
  // The table still holds three entries from the read before, so finding it empty proves that a
  // failure clears it.
  EXPECT_FALSE(plat::ReadMountTable(&table));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(table.empty());

  // Unset or empty: the process's own table, which always holds the root.
  for (bool empty : {true, false}) {
    if (empty) {
      setenv("ARBOR_MOUNTINFO", "", 1);
    } else {
      // This comes last, so the variable is left unset for the tests that follow.
      unsetenv("ARBOR_MOUNTINFO");
    }
    ASSERT_TRUE(plat::ReadMountTable(&table));
    EXPECT_GE(plat::MountOfPath(table, "/"), 0);
  }
}

TEST(MountTable, TheLongestMountPointHoldingThePathServesIt) {
  const std::vector<MountEntry> table = {
      Mount("/", "ext4", "/dev/sda1"),             // 0
      Mount("/mnt/share", "cifs", "//a/s"),        // 1
      Mount("/mnt/share/inner", "nfs", "b:/x"),    // 2
      Mount("/mnt/share/inner", "cifs", "//c/t"),  // 3: mounted over 2
      Mount("/mnt/sh", "cifs", "//d/u"),           // 4
  };
  // A mount point holds a path only when it ends at a '/' or at the path's end. So
  // "/mnt/shared/a.crp" falls to "/" although it begins with "/mnt/share", and "/mnt/share/innerx"
  // falls to entry 1.
  struct Case {
    const char* path;
    int mount;
  } cases[] = {
      {"/", 0},
      {"/etc/passwd", 0},
      {"/mnt/share", 1},
      {"/mnt/share/a.crp", 1},
      {"/mnt/shared/a.crp", 0},
      {"/mnt/sh/a.crp", 4},
      {"/mnt/share/inner", 3},
      {"/mnt/share/inner/deep/a.crp", 3},
      {"/mnt/share/innerx", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::MountOfPath(table, c.path), c.mount) << c.path;
  }
  EXPECT_EQ(plat::MountOfPath({Mount("/mnt", "nfs", "b:/x")}, "/etc"), -1);
  // An empty path is not absolute, so not even "/" holds it.
  EXPECT_EQ(plat::MountOfPath(table, ""), -1);
}

TEST(MountTable, NamesTheServerOfASource) {
  // Colons inside brackets belong to the address and do not end the name; without a closing
  // bracket the whole text is the name.
  struct Case {
    const char* source;
    const char* server;
  } cases[] = {
      {"//fs1/share", "fs1"},
      {"\\\\fs1\\share", "fs1"},
      {"nas:/export", "nas"},
      {"nas.corp:/", "nas.corp"},
      {"[fe80::1]:/export", "[fe80::1]"},
      {"[fe80::1", "[fe80::1"},
      {"//", ""},
      {"", ""},
      {"fs1", "fs1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::MountServer(Mount("/m", "cifs", c.source)), c.server) << c.source;
  }
}

TEST(MountTable, TheAccountOfEachKindOfMount) {
  // An empty "username=" counts as missing and gives way to "cruid=". A cruid that is not entirely
  // a valid number, such as "12x", gives way to the caller, and "usernamex" shows that option
  // names must match in full.
  struct Case {
    const char* type;
    std::vector<std::string> options;
    std::string account;
  } cases[] = {
      {"cifs", {"rw", "username=alice", "uid=1000"}, "alice"},
      {"smb3", {"username=CORP\\bob"}, "CORP\\bob"},
      {"smbfs", {"username=carol"}, "carol"},
      {"cifs", {"sec=krb5", "cruid=0"}, AccountOf(0)},
      {"cifs", {"username=", "cruid=0"}, AccountOf(0)},
      {"cifs", {"cruid=-1"}, Caller()},
      {"cifs", {"cruid=12x"}, Caller()},
      {"cifs", {"multiuser", "usernamex=eve"}, Caller()},
      {"nfs", {"vers=3", "username=ignored"}, Caller()},
      {"nfs4", {}, Caller()},
      {"ext4", {"username=alice"}, ""},
      {"fuse.sshfs", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + (c.options.empty() ? std::string() : " " + c.options[0]));
    EXPECT_EQ(Account(Mount("/m", c.type, "//s/x", c.options)), c.account);
  }
}

TEST(MountTable, TheAccountIsCutToTheBufferWithItsTerminator) {
  const MountEntry mount = Mount("/m", "cifs", "//s/x", {"username=alice"});
  // The terminator takes one place of the size: 5 leaves four characters, "alic", and 6 is the
  // first size that holds "alice" whole.
  struct Case {
    size_t size;
    const char* account;
  } cases[] = {{0, "<untouched>"}, {1, ""}, {2, "a"}, {5, "alic"}, {6, "alice"}, {128, "alice"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Account(mount, c.size), c.account) << c.size;
  }
  EXPECT_EQ(plat::MountAccount(mount, nullptr, 10), 0u);
}

TEST(ResolvePath, ResolvesWhatExistsAndJoinsTheRest) {
  arbortest::ScratchFolder folder("arbor-resolve", nullptr);
  const std::string dir = folder.Dir();
  std::filesystem::create_directory(dir + "/real");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
  // In "link/new/../b.crp" the link becomes "real", and since "new" does not exist the ".." simply
  // cancels it. The expected paths are built from dir, so dir must contain no symbolic links
  // itself.
  struct Case {
    std::string path;
    std::string resolved;
  } cases[] = {
      {dir + "/link/a.crp", dir + "/real/a.crp"},
      {dir + "/link/new/../b.crp", dir + "/real/b.crp"},
      {dir + "/link/./new//c.crp/", dir + "/real/new/c.crp"},
      {dir + "/gone/../../x", std::filesystem::path(dir).parent_path().string() + "/x"},
      {"/no-such-top/x/../y", "/no-such-top/y"},
      {"/../..", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::ResolvePath(c.path.c_str()), c.resolved) << c.path;
  }

  const std::filesystem::path before = std::filesystem::current_path();
  // Enters through the link, yet the results must name the real folder.
  std::filesystem::current_path(dir + "/link");
  EXPECT_EQ(plat::ResolvePath("d.crp"), dir + "/real/d.crp");
  EXPECT_EQ(plat::ResolvePath(""), dir + "/real");
  std::filesystem::current_path(before);
}

}  // namespace
