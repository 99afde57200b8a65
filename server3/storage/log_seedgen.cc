// Writes the seeds of the log fuzz target from logs of the independent
// fixture writer: sound logs of each record kind, and the damaged logs a
// reader must refuse.
#include <string>

#include "server3/fixture/logfile.h"
#include "server3/fixture/pagefile.h"
#include "tools/seedfile.h"

namespace {

// The page file and the plain logs share this serial and user, so the records taken from that file
// go into a log whose header names it.
constexpr uint32_t kSerialFirst = 0x01020304, kSerialSecond = 0x05060708;
constexpr uint16_t kUser = 5;

v3fixture::LogWriter Writer() { return v3fixture::LogWriter(kSerialFirst, kSerialSecond, kUser); }

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    v3fixture::PageFileWriter before;
    before.SetSerial(kSerialFirst, kSerialSecond);
    before.AddPage(2, v3fixture::Bytes(100, 0x33));
    const v3fixture::Bytes file = before.Build();

    folder.Put("empty", Writer().Build());
    v3fixture::LogWriter locks = Writer();
    // Data lengths run from 0 to 7 as the type goes from 16 to 23, so the seed also holds a lock
    // without data.
    for (uint16_t type = v3fixture::kLogFirstLock; type <= v3fixture::kLogLastLock; ++type)
      locks.AddLockItem(
          type, v3fixture::Bytes(type - v3fixture::kLogFirstLock, static_cast<uint8_t>(type)));
    // A full page of 4096 bytes is the longest data a lock may have, so this record sits on the
    // accepted limit.
    locks.AddLockItem(v3fixture::kLogLastLock, v3fixture::Bytes(v3fixture::kPageSize, 0x77));
    folder.Put("locks", locks.Build());
    v3fixture::LogWriter transaction = Writer();
    // With the lock below, this seed holds one record of each kind.
    transaction.AddTransData(before.PlainSection(v3fixture::kTransData));
    transaction.AddPageImage(3, v3fixture::StoredPage(file, 3));
    transaction.AddLockItem(v3fixture::kLogFirstLock, v3fixture::Bytes(12, 0x41));
    folder.Put("transaction", transaction.Build());
    for (const v3fixture::HostileLog& log :
         v3fixture::HostileLogs(kSerialFirst, kSerialSecond, kUser)) {
      std::string name = "hostile-" + log.name;
      // Spaces become dashes, so a log named "a b" is stored as "hostile-a-b".
      for (char& c : name)
        if (c == ' ') c = '-';
      folder.Put(name, log.bytes);
    }
    return true;
  });
}
