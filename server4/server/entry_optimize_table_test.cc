// The text-compression table through SRV_OPTIMIZE as a host sees it: a
// copy made at the seeded level with its table rebuilt from the corpus's
// words, that table exported to a file of exactly its 2048 bytes, and an
// export from a corpus without a table of its own refused with no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class HostCompressionTable : public hosttest::ServerHost {
 protected:
  HostCompressionTable() : ServerHost("arbor-comptable", "source.crp") {}

  // Thirty records: alpha in ten of them, qz in all.
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    optimize = Sym<PFN_SRV_OPTIMIZE>("SRV_OPTIMIZE");
    for (int n = 0; n < 30; ++n) {
      tagCRPID level{};
      Append(n < 10 ? "alpha qz x" : "qz x", &level);
    }
    ASSERT_FALSE(HasFailure());
    Reopen();
  }

  static tagCRPOPTIMIZEOPTIONSA Options(uint16_t flags, uint16_t compression = 0,
                                        uint16_t rebuildMode = 0) {
    tagCRPOPTIMIZEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = flags;
    options.compression = compression;
    options.rebuildMode = rebuildMode;
    return options;
  }

  PFN_SRV_OPTIMIZE optimize = nullptr;
};

TEST_F(HostCompressionTable, ARebuiltTableIsExportedAsItsBytes) {
  const std::string copyPath = m_dir + "/copy.crp";
  const tagCRPOPTIMIZEOPTIONSA rebuild = Options(SRV_OPTIMIZE_COMPRESSION, 2, 1);
  ASSERT_EQ(optimize(corpus, copyPath.c_str(), &rebuild, nullptr, 0, nullptr, error), 0)
      << error;
  SRVCRP* copy = OpenCorpus(copyPath);
  ASSERT_NE(copy, nullptr);
  const std::string table = m_dir + "/table.bin";
  const tagCRPOPTIMIZEOPTIONSA exportOnly = Options(SRV_OPTIMIZE_EXPORTTABLE);
  ASSERT_EQ(optimize(copy, table.c_str(), &exportOnly, nullptr, 0, nullptr, error), 0) << error;
  close(copy);
  const std::vector<char> bytes = FileBytes(table);
  ASSERT_EQ(bytes.size(), 2048u);
  // qz (2 bytes in 30 records) before alpha (5 in 10), from the end.
  EXPECT_EQ(std::string(bytes.end() - 9, bytes.end()), "alpha qz ");
  for (size_t i = 0; i + 9 < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(HostCompressionTable, AnExportWithoutATableFailsAndMakesNoFile) {
  const std::string table = m_dir + "/table.bin";
  const tagCRPOPTIMIZEOPTIONSA exportOnly = Options(SRV_OPTIMIZE_EXPORTTABLE);
  EXPECT_EQ(optimize(corpus, table.c_str(), &exportOnly, nullptr, 0, nullptr, error), 5);
  EXPECT_NE(std::string(error).find("text-compression table"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(table));
}

}  // namespace
