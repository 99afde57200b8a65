// The network library as a host sees it: each test copies ABNET4S.so into a
// folder of its own and loads it from there, so every test starts with a
// fresh library, and names a fixture mount table through ARBOR_MOUNTINFO.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "abnet4s.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace fs = std::filesystem;

namespace {

using arbortest::BinDir;

std::string Caller() {
  const passwd* entry = getpwuid(geteuid());
  return entry && entry->pw_name && *entry->pw_name ? entry->pw_name : std::to_string(geteuid());
}

// The names a shared library's dynamic symbol table defines for others.
std::set<std::string> ExportedNames(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr) || memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << file << " is not a 64-bit ELF file";
    return names;
  }
  Elf64_Ehdr header;
  memcpy(&header, image.data(), sizeof header);
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    memcpy(&s, image.data() + header.e_shoff + index * sizeof s, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      memcpy(&symbol, image.data() + symbols.sh_offset + at, sizeof symbol);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
          (binding != STB_GLOBAL && binding != STB_WEAK)) {
        continue;
      }
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// A root file system and a scratch mount for local paths.
const char kLocalTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:30 / /tmp rw - tmpfs tmpfs rw\n";

// Network mounts below a folder that does not exist here, so that paths in
// them resolve as they read.
const char kNetworkTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /arbor-net/cifs rw master:4 - cifs //fs1/corpora "
    "rw,vers=3.1.1,username=alice,domain=CORP,uid=1000\n"
    "31 30 0:41 / /arbor-net/cifs/nfs rw - nfs4 nas:/export rw,vers=4.2,sec=sys\n"
    "32 22 0:42 / /arbor-net/my\\040home rw - cifs //FS2/home rw,username=bob\n"
    "33 22 0:43 / /arbor-net/local rw - ext4 /dev/sdb1 rw\n";

class NetLibrary : public ::testing::Test {
 protected:
  void SetUp() override { m_library = Load(); }
  void TearDown() override {
    if (m_library) dlclose(m_library);
    if (m_fresh) dlclose(m_fresh);
    unsetenv("ARBOR_MOUNTINFO");
  }

  // Loads a copy of the library of its own.
  void* Load() {
    const std::string file = m_folder.Path("lib" + std::to_string(m_copies++));
    fs::create_directory(file);
    fs::copy_file(BinDir() + "/ABNET4S.so", file + "/ABNET4S.so");
    void* library = dlopen((file + "/ABNET4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    return library;
  }
  template <typename F>
  F Sym(void* library, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(library, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  int16_t GetUser(const char* path, char* buffer, uint32_t size, void* library = nullptr) {
    return Sym<PFN_ABNET_GETUSER>(library ? library : m_library, "ABNET_GETUSER")(path, buffer,
                                                                                  size);
  }
  int32_t Ut16(const tagABNETUTPARAMS* params, uint32_t function) {
    return Sym<PFN_UT16PROC>(m_library, "UT16PROC")(params, function);
  }
  // Names a fixture mount table with the given text.
  void Table(const char* text) {
    const std::string file = m_folder.Path("mountinfo");
    std::ofstream(file, std::ios::trunc) << text;
    setenv("ARBOR_MOUNTINFO", file.c_str(), 1);
  }
  // The answer for path into a 128-byte buffer: the name, or "-1".
  std::string Answer(const char* path) {
    char buffer[128] = "";
    const int16_t result = GetUser(path, buffer, sizeof buffer);
    return result == 0 ? std::string(buffer) : std::to_string(result);
  }

  arbortest::ScratchFolder m_folder{"arbor-net", nullptr};
  int m_copies = 0;
  void* m_library = nullptr;
  void* m_fresh = nullptr;
};

TEST_F(NetLibrary, ExportsOnlyItsEntryPoints) {
  EXPECT_EQ(ExportedNames(BinDir() + "/ABNET4S.so"),
            (std::set<std::string>{"ABNET_GETUSER", "DLLREGISTERSERVER", "DLLUNREGISTERSERVER",
                                   "UT16PROC"}));
}

TEST_F(NetLibrary, AnswersForThePathsConnection) {
  const std::string caller = Caller();
  struct Case {
    const char* table;
    const char* path;
    std::string answer;
  } cases[] = {
      // Nothing on the network: no path has a user.
      {kLocalTable, "/tmp/a.crp", "-1"},
      {kLocalTable, "relative/a.crp", "-1"},
      {kLocalTable, nullptr, "-1"},
      {kLocalTable, "\\\\fs1\\corpora\\a.crp", "-1"},
      // A path on a mount is connected under the mount's account; the
      // longest mount point holding it serves it.
      {kNetworkTable, "/arbor-net/cifs/a.crp", "alice"},
      {kNetworkTable, "/arbor-net/cifs", "alice"},
      {kNetworkTable, "/arbor-net/cifs/nfs/deep/a.crp", caller},
      {kNetworkTable, "/arbor-net/cifs/nfsx/a.crp", "alice"},
      {kNetworkTable, "/arbor-net/my home/a.crp", "bob"},
      {kNetworkTable, "/arbor-net/cifs/../my home/./a.crp", "bob"},
      // A network path is served by a mount of its server, whatever its case.
      {kNetworkTable, "\\\\fs2\\home\\a.crp", "bob"},
      {kNetworkTable, "\\\\FS2", "bob"},
      {kNetworkTable, "\\\\nas\\export", caller},
      // Not connected: the first network that knows the user answers.
      {kNetworkTable, "\\\\other\\share\\a.crp", "alice"},
      {kNetworkTable, "\\\\", "alice"},
      {kNetworkTable, "/arbor-net/local/a.crp", "alice"},
      {kNetworkTable, "/etc/passwd", "alice"},
      {kNetworkTable, "", "alice"},
      {kNetworkTable, nullptr, "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    Table(c.table);
    EXPECT_EQ(Answer(c.path), c.answer);
  }
}

TEST_F(NetLibrary, ANetworkNamedFirstAnswersForPathsNotConnected) {
  Table(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:41 / /arbor-net/nfs rw - nfs nas:/export rw\n"
      "31 22 0:40 / /arbor-net/cifs rw - cifs //fs1/c rw,username=alice\n");
  EXPECT_EQ(Answer("/etc/passwd"), Caller());
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "alice");
}

TEST_F(NetLibrary, WritesAtMostTheCallersSize) {
  Table(kNetworkTable);
  struct Case {
    uint32_t size;
    int16_t result;
    const char* written;  // null: the buffer is untouched
  } cases[] = {
      {0, -1, nullptr},   {1, -1, ""},
      {2, 0, "a"},        {5, 0, "alic"},
      {6, 0, "alice"},    {0x10000, -1, nullptr},
      {0x10003, 0, "al"}, {0xFFFFFFFF, 0, "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(64, '#');
    const uint32_t room = c.size & 0xFFFF;
    // The library may use the whole of a large size; the test's buffer
    // covers only what the name needs.
    EXPECT_EQ(GetUser("/arbor-net/cifs/a.crp", buffer.data(), c.size), c.result);
    if (!c.written) {
      EXPECT_EQ(buffer[0], '#');
      continue;
    }
    const size_t length = strlen(c.written);
    EXPECT_EQ(std::string(buffer.data()), c.written);
    if (room < buffer.size()) {
      EXPECT_EQ(std::string(buffer.data() + length + 1, buffer.data() + buffer.size()),
                std::string(buffer.size() - length - 1, '#'));
    }
  }
  EXPECT_EQ(GetUser("/arbor-net/cifs/a.crp", nullptr, 128), -1);
}

TEST_F(NetLibrary, TheThunkEntryAsksWithItsBlock) {
  Table(kNetworkTable);
  char buffer[16];
  struct Case {
    const char* path;
    uint16_t size;
    uint32_t function;
    int32_t result;
    const char* written;  // null: the buffer is untouched
  } cases[] = {
      {"/arbor-net/my home/a.crp", 16, ABNET_UT_GETUSER, 0, "bob"},
      {nullptr, 16, ABNET_UT_GETUSER, 0, "alice"},
      {"/arbor-net/cifs/a.crp", 3, ABNET_UT_GETUSER, 0, "al"},
      {"/arbor-net/cifs/a.crp", 0, ABNET_UT_GETUSER, -1, nullptr},
      {"/arbor-net/cifs/a.crp", 16, 0, -1, nullptr},
      {"/arbor-net/cifs/a.crp", 16, 2, -1, nullptr},
      {"/arbor-net/cifs/a.crp", 16, 0x10001, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    memset(buffer, '#', sizeof buffer);
    const tagABNETUTPARAMS params = {c.path, buffer, c.size};
    EXPECT_EQ(Ut16(&params, c.function), c.result);
    if (c.written) {
      EXPECT_STREQ(buffer, c.written);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  EXPECT_EQ(Ut16(nullptr, ABNET_UT_GETUSER), -1);
  Table(kLocalTable);
  const tagABNETUTPARAMS params = {"/tmp/a.crp", buffer, 16};
  EXPECT_EQ(Ut16(&params, ABNET_UT_GETUSER), -1);  // widened with its sign
}

TEST_F(NetLibrary, AMachineWithoutAMountTableHasNoNetworkForTheLibrarysLife) {
  setenv("ARBOR_MOUNTINFO", m_folder.Path("no-such-table").c_str(), 1);
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "-1");
  Table(kNetworkTable);
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "-1");
  EXPECT_EQ(Answer(nullptr), "-1");
  char buffer[16];
  const tagABNETUTPARAMS params = {nullptr, buffer, sizeof buffer};
  EXPECT_EQ(Ut16(&params, ABNET_UT_GETUSER), -1);

  // A library loaded afresh looks again.
  m_fresh = Load();
  ASSERT_NE(m_fresh, nullptr);
  EXPECT_EQ(GetUser("/arbor-net/cifs/a.crp", buffer, sizeof buffer, m_fresh), 0);
  EXPECT_STREQ(buffer, "alice");
}

TEST_F(NetLibrary, ATableThatCannotBeReadNowFailsOnlyThatRequest) {
  // A folder opens but does not read.
  setenv("ARBOR_MOUNTINFO", m_folder.Dir().c_str(), 1);
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "-1");
  Table(kNetworkTable);
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "alice");
  // Each request reads the table as it stands.
  Table(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /arbor-net/cifs rw - cifs //fs1/c rw,username=carol\n");
  EXPECT_EQ(Answer("/arbor-net/cifs/a.crp"), "carol");
}

}  // namespace
