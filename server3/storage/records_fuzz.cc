// Reads one record page from outside bytes: the page walk, every record that
// begins on it and its free-page link. Only the corrupt-structure error may
// come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server3/storage/records.h"
#include "shared/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t page[4096] = {};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);
  page[6] = 2;
  page[7] = 0;
  try {
    v3::RecordReader r(page, 3);
    r.CheckRecordsOn(3);
    r.FreePages(0);
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
