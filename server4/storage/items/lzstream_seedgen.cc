// Writes the seed corpus of lzstream_fuzz: streams CLZCompress stores in
// modes 1 and 2 (with both literal types, and a mode-2 stream that fell back
// to mode 1) of texts across the buffer and seed sizes, each behind the
// selector byte that makes the target read it in that mode
// (lzstream_fuzz.h).
#include <memory>
#include <string>

#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/lzstream_fuzz.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/exception.h"
#include "tools/seedfile.h"

using lz_fuzz::Bytes;

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    lz_fuzz::StartOnce();
    const lz_fuzz::Seed& seed = lz_fuzz::TheSeed();
    const size_t lengths[] = {0, 1, 300, 2048, 4097, 6000};
    unsigned n = 0;
    try {
      auto t = std::make_unique<CMemTransaction>(nullptr);
      t->StartSubTransaction();
      for (size_t length : lengths) {
        const Bytes data = lz_fuzz::Text(length, static_cast<uint32_t>(length) + 1);
        for (uint16_t mode : {kLZImplode, kLZSeeded}) {
          for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
            CLZCompress lz;
            lz.Construct(t.get(), kPartRecordText, mode, seed.text.data(),
                         seed.compressed.data(), static_cast<uint16_t>(seed.compressed.size()));
            lz.Write(data.data(), static_cast<uint32_t>(data.size()));
            lz.Flush(type);
            CReadBlob blob;
            blob.Construct(t.get(), lz.getHandle(), kPartRecordText);
            // The selector (the mode the stream was stored in, pieces and
            // seek varied), then the stored bytes.
            Bytes input(1 + blob.Size());
            input[0] = static_cast<uint8_t>((lz.GetMode() == kLZSeeded ? 1 : 0) | ((n % 8) << 1) |
                                            (((n / 3) % 3) << 4));
            ++n;
            blob._MoveFirst();
            blob.Read(input.data() + 1, static_cast<uint32_t>(input.size() - 1));
            folder.Put("mode" + std::to_string(lz.GetMode()) + "-asked" + std::to_string(mode) +
                           (type == plat::kDclAscii ? "-ascii-" : "-binary-") +
                           std::to_string(length),
                       input);
          }
        }
      }
      t->Rollback(0);
    } catch (const CException& e) {
      std::fprintf(stderr, "%s\n", e.GetMessage());
      return false;
    }
    return true;
  });
}
