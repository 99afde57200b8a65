// Fuzz target of the index files' readers: arbitrary bytes read back as a
// set-ID file, a term file, a handle file or a replayed spill file (into a
// recording sink), from the buffer or from the disk, whole or cut by the
// buffer's refills. Damage must raise a CException of code 1; nothing may
// crash or read past the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles.h"
#include "server4/index/indexfiles_testutil.h"
#include "shared/exception.h"

namespace {

// With bit 16 of the selector the data starts a few bytes before the end of
// the first buffer (after `Lead` bytes of padding), so that its entries are
// cut by the refill of the buffer from the disk.
uint32_t Lead(uint8_t selector) {
  return (selector & 16) ? CIndexFile::kBufferSize - 1 - (selector >> 5) : 0;
}

template <typename File>
void Load(File* file, uint8_t selector, const uint8_t* data, size_t size) {
  // Zeros: a run of next-record entries where the padding is read as data.
  static const uint8_t kPadding[CIndexFile::kBufferSize] = {};
  file->WriteBytes(kPadding, Lead(selector));
  file->WriteBytes(data, static_cast<uint32_t>(size));
  if (selector & 4) file->FlushBuffer();
}

// From writing to reading, past the padding.
template <typename File>
void Rewind(File* file, uint8_t selector) {
  static uint8_t skipped[CIndexFile::kBufferSize];
  file->Reset();
  file->ReadBytes(skipped, Lead(selector));
}

void Read(uint8_t selector, const uint8_t* data, size_t size) {
  switch (selector & 3) {
    case 0: {
      CSetIDFile file;
      Load(&file, selector, data, size);
      Rewind(&file, selector);
      SSetIDEntry entry;
      int entries = 0;
      while (file.ReadEntry(&entry)) {
        if (entry.kind == SSetIDEntry::kRecord &&
            (entry.depth == 0 || entry.depth > kIndexMaxDepth)) {
          std::abort();
        }
        // Going back to a pass's start reads the same entries again.
        if (++entries == 3 && (selector & 8)) file.SavePosition();
        if (entries == 50 && (selector & 8)) file.RestorePosition();
      }
      break;
    }
    case 1: {
      CTermFile file;
      Load(&file, selector, data, size);
      Rewind(&file, selector);
      CTermFileItem last = {};
      while (const CTermFileItem* item = file.ReadItem()) {
        if (item->valueLength > kIndexMaxValue) std::abort();
        CTermFileItem::Compare(&last, item);
        last = *item;
      }
      break;
    }
    case 2: {
      CSpillFile file;
      Load(&file, selector, data, size);
      indextest::RecordingSink sink;
      sink.keep = false;
      file.Replay(&sink);
      break;
    }
    default: {
      CVHandleFile file;
      Load(&file, selector, data, size);
      Rewind(&file, selector);
      while (!file.AtEnd()) {
        VHANDLE handle;
        uint32_t count;
        file.ReadHandle(&handle, &count);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  indextest::StartFuzzOnce();
  if (size == 0) return 0;
  try {
    Read(data[0], data + 1, size - 1);
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
