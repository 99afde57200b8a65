// Reads outside bytes as a user's undo log: the bytes are written as the log
// file (the serial number and user its header names, so that the records are
// read), replayed whole and by a range of types, cut and replayed again, and
// a record is appended. Only code 1 may come back; a replay passes on every
// whole record (a torn last one ends the log) or, when the log is damaged,
// none, and each record it passes on fits its kind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "server3/storage/log.h"
#include "server3/storage/pagefile.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace {

// The scratch folder of the run and the log file in it, removed when the
// run ends.
char g_dir[] = "/tmp/v3log_fuzz.XXXXXX";

const std::string& LogPath() {
  static const std::string path = [] {
    if (!mkdtemp(g_dir)) std::abort();
    std::atexit([] {
      unlink((std::string(g_dir) + "/BOOK.000").c_str());
      rmdir(g_dir);
    });
    return std::string(g_dir) + "/BOOK.000";
  }();
  return path;
}

struct Replay : v3::LogReadCallBack {
  uint16_t typeMin = 0, typeMax = 0xFFFF;
  unsigned records = 0;
  void LogRecord(uint16_t type, uint32_t, const uint8_t* data, uint16_t length) override {
    if (type < typeMin || type > typeMax || !data) std::abort();
    if (type == v3::kLogPageImage                               ? length != v3::kPageSize
        : type == v3::kLogTransactionData                       ? length != v3::kTransSection.length
        : type >= v3::kLogFirstLock && type <= v3::kLogLastLock ? length > v3::kPageSize
                                                                : true)
      std::abort();
    ++records;
  }
};

void Expect(const CException& e) {
  if (e.GetType() != 1) std::abort();
}

// Replays the log from its first record; false when it was refused, which
// must leave nothing passed on.
bool ReplayAll(v3::Log& log, Replay& replay) {
  try {
    log.readLog(v3::kLogHeaderSize, &replay, replay.typeMin, replay.typeMax);
    return true;
  } catch (const CException& e) {
    Expect(e);
    if (replay.records != 0) std::abort();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    CGlobalContext::Init();
    CTaskContext::Init();
    return true;
  }();
  (void)started;
  if (size > 80 * 1024) return 0;
  const std::string& path = LogPath();
  int fd = -1;
  if (plat::OpenFile(path.c_str(), plat::FileAccess::kReadWrite, plat::FileShare::kDenyNone,
                     plat::FileCreate::kCreateOrTruncate, true, &fd) != 0)
    std::abort();
  if (size) plat::WriteFileAt(fd, 0, data, size);
  plat::CloseFile(fd);

  uint8_t serial[8] = {};
  uint16_t user = 0;
  if (size >= v3::kLogHeaderSize) {
    for (int i = 0; i < 8; ++i) serial[i] = data[82 + i];
    user = static_cast<uint16_t>(data[90] | data[91] << 8);
  }
  try {
    // Another user's log is refused before anything is read.
    v3::Log foreign;
    foreign.Construct(0, path.c_str(), static_cast<uint16_t>(user ^ 1), serial);
    std::abort();
  } catch (const CException& e) {
    Expect(e);
  }
  try {
    v3::Log log;
    log.Construct(0, path.c_str(), user, serial);
    if (log.getSize() != size) std::abort();
    Replay all;
    const bool sound = ReplayAll(log, all);
    Replay locks;
    locks.typeMin = v3::kLogFirstLock;
    locks.typeMax = v3::kLogLastLock;
    // Skipping a record's type neither hides its damage nor the others.
    if (ReplayAll(log, locks) != sound || locks.records > all.records) std::abort();
    // A record appended to a sound log is replayed after the others, also
    // when the replay cut off a torn last record.
    if (sound) {
      if (log.getSize() > size) std::abort();
      log.setPos(log.getSize());
      log.writeLog(v3::kLogFirstLock, 7, "lock", 4);
      Replay more;
      if (!ReplayAll(log, more) || more.records != all.records + 1) std::abort();
    }
    // A log cut short (as a failed append leaves it) is sound up to the cut
    // or refused whole.
    const uint32_t cut = static_cast<uint32_t>(size - size / 3);
    if (cut >= v3::kLogHeaderSize) {
      log.setPos(cut);
      Replay shorter;
      ReplayAll(log, shorter);
      if (sound && shorter.records > all.records + 1) std::abort();
    }
  } catch (const CException& e) {
    Expect(e);
  }
  return 0;
}
