// Fuzz target of the stored compressed streams: any bytes, stored as a blob
// and opened by CLZUnCompress in mode 1 or 2, are either refused with an
// error of code 1 or read back, in pieces and after a forward seek, as
// exactly what the compression kit's own explode makes of them (for mode 2
// after the left-out part of the compressed seed is put back and the
// seed's bytes are dropped). The first byte chooses mode, pieces and seek
// (lzstream_fuzz.h).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/lzstream_fuzz.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/exception.h"

namespace {

using lz_fuzz::Bytes;

constexpr size_t kMaxInput = 8192;

void Check(bool ok) {
  if (!ok) std::abort();
}

// What the stored bytes decode to, or nothing when they are refused.
std::optional<Bytes> Expected(const Bytes& stored, uint16_t mode) {
  Bytes stream;
  const Bytes& seed = lz_fuzz::TheSeed().compressed;
  if (mode == 2) {
    if (stored.empty() || stored[0] > kLZMaxMarker || stored[0] > seed.size()) return {};
    stream.assign(seed.begin(), seed.end() - stored[0]);
    stream.insert(stream.end(), stored.begin() + 1, stored.end());
  } else {
    stream = stored;
  }
  static plat::dcltest::Work work;
  plat::dcltest::Result pass = plat::dcltest::Explode(work, stream);
  if (pass.rc != plat::kDclOk) return {};
  if (mode == 2) {
    if (pass.out.size() < kLZSeedSize) return {};
    pass.out.erase(pass.out.begin(), pass.out.begin() + kLZSeedSize);
  }
  return pass.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  lz_fuzz::StartOnce();
  const uint8_t selector = data[0];
  const uint16_t mode = lz_fuzz::SelectedMode(selector);
  const uint32_t piece = lz_fuzz::SelectedPiece(selector);
  const uint32_t skip = lz_fuzz::SelectedSkip(selector);
  const Bytes stored(data + 1, data + size);
  const std::optional<Bytes> expected = Expected(stored, mode);
  const Bytes& seed = lz_fuzz::TheSeed().compressed;

  auto t = std::make_unique<CMemTransaction>(nullptr);
  auto scratch = std::make_unique<CMemTransaction>(nullptr);
  t->StartSubTransaction();
  scratch->StartSubTransaction();
  {
    CReadWriteBlob blob;
    blob.Construct(t.get(), kPartRecordText);
    blob.Write(stored.data(), static_cast<uint32_t>(stored.size()));
    blob.Flush();

    CLZUnCompress reader;
    try {
      reader.Construct(t.get(), kPartRecordText, blob.getHandle(), mode, seed.data(),
                       static_cast<uint16_t>(seed.size()), scratch.get());
    } catch (const CException& e) {
      Check(e.GetType() == 1);
      Check(!expected);
    }
    if (expected) {
      const Bytes& want = *expected;
      const uint32_t skipped = reader.SeekForward(skip);
      Check(skipped == std::min<size_t>(skip, want.size()));
      Bytes got;
      std::vector<uint8_t> chunk(piece);
      for (;;) {
        const uint32_t n = reader.Read(chunk.data(), piece);
        Check(n <= piece);
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        if (n < piece) break;
      }
      Check(got.size() == want.size() - skipped);
      Check(std::equal(got.begin(), got.end(), want.begin() + skipped));
    }
  }
  t->Rollback(0);
  scratch->Rollback(0);
  return 0;
}
