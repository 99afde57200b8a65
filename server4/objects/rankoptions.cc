/*
 * Moves three ranking settings, two for pruning and one for length normalization, between the
 * machine's text options, the members and the registry of a transaction. WriteOptions takes each
 * machine text, which is first filled in with a default when missing, parses it into the member
 * and saves it in the transaction. Construct reads only the registry side and uses the default for
 * a value it does not find. Both must agree on the names and byte layouts, or saved settings would
 * be read wrongly.
 */
#include "server4/objects/rankoptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "server4/storage/items/registry.h"
#include "server4/storage/trans/transaction.h"
#include "shared/options.h"

const char g_szRankingKey[] = "Software\\Arbor\\4s\\Server\\Ranking";
const char g_szPruneHitThreshold[] = "PruneHitThreshold";
const char g_szPrunePercentHits[] = "PrunePercentHits";
const char g_szLengthNormalization[] = "LengthNormalization";

namespace {

constexpr int kOptionMode = 3;
constexpr uint32_t kOptionBuffer = 32;

// The machine's text for `name`, written there as `fallback` when missing.
void MachineValue(const char* name, const char* fallback, char (&out)[kOptionBuffer]) {
  uint32_t size = kOptionBuffer;
  std::memset(out, 0, sizeof out);
  if (ReadOption(kOptionMode, g_szRankingKey, name, out, &size)) {
    // Ends the text in the last byte, whatever length was read, so that the callers can parse it
    // as a string.
    out[kOptionBuffer - 1] = 0;
    return;
  }
  WriteOption(kOptionMode, g_szRankingKey, name, fallback);
  std::snprintf(out, sizeof out, "%s", fallback);
}

// The stored form of a real: its IEEE bits, low byte first.
void EncodeReal(double value, unsigned char out[8]) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double DecodeReal(const unsigned char in[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void CRankOptions::Construct(CTransaction* changes) {
  unsigned char real[8];
  // The stored value counts only when its size is exactly 8 bytes; any other result leads to the
  // default.
  if (CTransactionRegistry(changes).RegistryBinaryRetrieve(g_szPrunePercentHits, real, sizeof real,
                                                           1) == sizeof real) {
    m_prunePercent = DecodeReal(real);
  } else {
    m_prunePercent = kDefaultPrunePercent;
  }
  uint32_t threshold = 0;
  m_pruneThreshold = RegistryNumberDownChain(changes, g_szPruneHitThreshold, &threshold)
                         ? threshold
                         : kDefaultPruneThreshold;
  unsigned char flag[2];
  if (CTransactionRegistry(changes).RegistryBinaryRetrieve(g_szLengthNormalization, flag,
                                                           sizeof flag, 1) == sizeof flag) {
    // Low byte first, matching WriteOptions: the bytes {1, 0} give 1.
    m_lengthNormalization = static_cast<uint16_t>(flag[0] | (flag[1] << 8));
  } else {
    m_lengthNormalization = kDefaultLengthNormalization;
  }
}

void CRankOptions::WriteOptions(CTransaction* changes) {
  char text[kOptionBuffer];
  char fallback[kOptionBuffer];

  // Machine options are text, so the default is formatted first and then parsed back like any
  // other value.
  std::snprintf(fallback, sizeof fallback, "%ld", static_cast<long>(kDefaultPruneThreshold));
  MachineValue(g_szPruneHitThreshold, fallback, text);
  m_pruneThreshold = static_cast<uint32_t>(std::atol(text));
  CTransactionRegistry(changes).RegistryLongSave(g_szPruneHitThreshold, m_pruneThreshold);

  std::snprintf(fallback, sizeof fallback, "%.4f", kDefaultPrunePercent);
  MachineValue(g_szPrunePercentHits, fallback, text);
  m_prunePercent = std::atof(text);
  unsigned char real[8];
  EncodeReal(m_prunePercent, real);
  CTransactionRegistry(changes).RegistryBinarySave(g_szPrunePercentHits, real, sizeof real);

  MachineValue(g_szLengthNormalization, "On", text);
  // Capitals do not matter, so "on" gives 1, while any other text gives 0.
  m_lengthNormalization = strcasecmp(text, "On") == 0 ? 1 : 0;
  const unsigned char flag[2] = {static_cast<unsigned char>(m_lengthNormalization), 0};
  CTransactionRegistry(changes).RegistryBinarySave(g_szLengthNormalization, flag, sizeof flag);
}
