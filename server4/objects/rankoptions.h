// CRankOptions: the three settings of a corpus that ranked queries read:
// how many hits a term may have before its records are pruned, the share of
// the hits pruning keeps, and whether scores are normalised by record
// length. A new corpus takes them from the machine's settings under
// "Software\Arbor\4s\Server\Ranking" (written there with their defaults when
// missing); every ranked query reads them from the corpus registry.
#pragma once

#include <cstdint>

class CTransaction;

// The machine-wide key and the value names, which the corpus registry
// shares.
extern const char g_szRankingKey[];             // "Software\Arbor\4s\Server\Ranking"
extern const char g_szPruneHitThreshold[];      // "PruneHitThreshold"
extern const char g_szPrunePercentHits[];       // "PrunePercentHits"
extern const char g_szLengthNormalization[];    // "LengthNormalization"

class CRankOptions {
 public:
  static constexpr double kDefaultPrunePercent = 80.0;
  static constexpr uint32_t kDefaultPruneThreshold = 150000;
  static constexpr uint16_t kDefaultLengthNormalization = 1;

  // The defaults.
  CRankOptions() = default;

  // Reads the corpus's values from the registry of its changes transaction
  // and the transactions below it; a value that is missing or of another
  // size keeps its default.
  void Construct(CTransaction* changes);
  // Copies the machine-wide values into the corpus registry of `changes`,
  // writing each default to the machine first where it is missing. The
  // values read are kept in this object too.
  void WriteOptions(CTransaction* changes);

  double PrunePercent() const { return m_prunePercent; }
  uint32_t PruneThreshold() const { return m_pruneThreshold; }
  bool LengthNormalization() const { return m_lengthNormalization != 0; }

 private:
  double m_prunePercent = kDefaultPrunePercent;
  uint32_t m_pruneThreshold = kDefaultPruneThreshold;
  uint16_t m_lengthNormalization = kDefaultLengthNormalization;
};
