// The ranking options: what a new corpus takes from the machine, what the
// machine is given when it has none, and what a corpus read gives back.
#include "server4/objects/rankoptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server4/storage/items/registry.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/options.h"

namespace {

// The tests drive CRankOptions between two stores: the machine's options, and the corpus registry
// of the transaction t. WriteOptions carries values from the first to the second and Construct
// reads the second, so a test arranges the machine, writes, and reads back through a fresh object
// whose values can then have come from the registry alone. The fixture does not reset the
// machine's options, so a test that depends on them deletes or writes them first.
class RankOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
    t = std::make_unique<CMemTransaction>(nullptr);
    t->StartSubTransaction();
  }
  // The transaction goes before the cache it was opened after. The members' order gives the same
  // result, since t is declared last and so destroyed first.
  void TearDown() override {
    t.reset();
    m_cache.reset();
  }
  // A value that cannot be read comes back as "<missing>", so that it differs from a stored empty
  // text, which the last conversion case writes and expects back.
  std::string Machine(const char* name) {
    char text[64] = {};
    uint32_t size = sizeof text;
    if (!ReadOption(3, g_szRankingKey, name, text, &size)) return "<missing>";
    return text;
  }

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::unique_ptr<CMemTransaction> t;
};

// Deleting the three values first forces the path on which WriteOptions gives the machine its
// defaults.
TEST_F(RankOptions, AMachineWithoutSettingsGetsTheDefaultsAndSoDoesTheCorpus) {
  DeleteOption(3, g_szRankingKey, g_szPruneHitThreshold);
  DeleteOption(3, g_szRankingKey, g_szPrunePercentHits);
  DeleteOption(3, g_szRankingKey, g_szLengthNormalization);
  CRankOptions written;
  written.WriteOptions(t.get());
  EXPECT_EQ(Machine(g_szPruneHitThreshold), "150000");
  EXPECT_EQ(Machine(g_szPrunePercentHits), "80.0000");
  EXPECT_EQ(Machine(g_szLengthNormalization), "On");

  uint32_t threshold = 0;
  ASSERT_TRUE(
      CTransactionRegistry(t.get()).RegistryLongRetrieve(g_szPruneHitThreshold, &threshold, 0));
  EXPECT_EQ(threshold, 150000u);
  // The buffer is larger than the 8 bytes expected, so the returned 8 is the stored size and not
  // the room offered. The 4-byte buffer for the 2-byte flag below works the same way.
  unsigned char real[16] = {};
  ASSERT_EQ(CTransactionRegistry(t.get()).RegistryBinaryRetrieve(g_szPrunePercentHits, real,
                                                                 sizeof real, 0),
            8);
  double percent;
  std::memcpy(&percent, real, 8);  // little-endian machine: the stored order
  EXPECT_EQ(percent, 80.0);
  unsigned char flag[4] = {};
  ASSERT_EQ(CTransactionRegistry(t.get()).RegistryBinaryRetrieve(g_szLengthNormalization, flag,
                                                                 sizeof flag, 0),
            2);
  // The flag is a 16-bit 1 with its low byte first, hence the bytes 1 and 0.
  EXPECT_EQ(flag[0], 1);
  EXPECT_EQ(flag[1], 0);

  CRankOptions read;
  read.Construct(t.get());
  EXPECT_EQ(read.PruneThreshold(), 150000u);
  EXPECT_EQ(read.PrunePercent(), 80.0);
  EXPECT_TRUE(read.LengthNormalization());
}

// Text that is present but holds no number converts to zero and not to the default: "abc" gives 0
// and an empty percentage 0.0. Normalisation is on for "on" in either case, while "yes" counts as
// off.
TEST_F(RankOptions, MachineSettingsAreConvertedIntoTheCorpus) {
  struct Case {
    const char* threshold;
    const char* percent;
    const char* normalization;
    uint32_t wantThreshold;
    double wantPercent;
    bool wantNormalization;
  } const cases[] = {
      {"2000", "55.5", "on", 2000, 55.5, true},
      {"7", "100", "ON", 7, 100.0, true},
      {"150000", "80.0000", "Off", 150000, 80.0, false},
      {"12", "1", "yes", 12, 1.0, false},
      {"abc", "", "", 0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    WriteOption(3, g_szRankingKey, g_szPruneHitThreshold, c.threshold);
    WriteOption(3, g_szRankingKey, g_szPrunePercentHits, c.percent);
    WriteOption(3, g_szRankingKey, g_szLengthNormalization, c.normalization);
    // The cases share one transaction, so each write has to replace the values the case before it
    // left in the registry.
    CRankOptions().WriteOptions(t.get());
    CRankOptions read;
    read.Construct(t.get());
    EXPECT_EQ(read.PruneThreshold(), c.wantThreshold);
    EXPECT_EQ(read.PrunePercent(), c.wantPercent);
    EXPECT_EQ(read.LengthNormalization(), c.wantNormalization);
    // The machine keeps what it had.
    EXPECT_EQ(Machine(g_szLengthNormalization), c.normalization);
  }
}

TEST_F(RankOptions, ACorpusValueMissingOrOfAnotherSizeReadsAsTheDefault) {
  CRankOptions none;
  none.Construct(t.get());
  EXPECT_EQ(none.PruneThreshold(), 150000u);
  EXPECT_EQ(none.PrunePercent(), 80.0);
  EXPECT_TRUE(none.LengthNormalization());

  const unsigned char four[4] = {1, 2, 3, 4};
  CTransactionRegistry(t.get()).RegistryBinarySave(g_szPrunePercentHits, four, sizeof four);
  // A zero byte would read as "off" if its size were ignored, so the expected true shows that one
  // byte is rejected where two are due.
  const unsigned char one[1] = {0};
  CTransactionRegistry(t.get()).RegistryBinarySave(g_szLengthNormalization, one, sizeof one);
  CRankOptions odd;
  odd.Construct(t.get());
  EXPECT_EQ(odd.PrunePercent(), 80.0);
  EXPECT_TRUE(odd.LengthNormalization());
}

// A corpus open for writing keeps its changes in a memory transaction over
// the file's own: the values stored below it are read through it.
TEST_F(RankOptions, ValuesStoredBelowTheChangesTransactionAreRead) {
  // The three values differ from the defaults, so a read that failed to reach the transaction
  // below would show up as 150000, 80 and on.
  WriteOption(3, g_szRankingKey, g_szPruneHitThreshold, "1234");
  WriteOption(3, g_szRankingKey, g_szPrunePercentHits, "50");
  WriteOption(3, g_szRankingKey, g_szLengthNormalization, "Off");
  CRankOptions written;
  written.WriteOptions(t.get());
  // This transaction stores no ranking values of its own; whatever Construct finds through it
  // comes from t.
  CMemTransaction changes(nullptr);
  changes.SetParent(t.get());
  changes.StartSubTransaction();
  CRankOptions read;
  read.Construct(&changes);
  EXPECT_EQ(read.PruneThreshold(), 1234u);
  EXPECT_EQ(read.PrunePercent(), 50.0);
  EXPECT_FALSE(read.LengthNormalization());
}

}  // namespace
