// Damaged logs: records that do not fit their kind are refused before any
// record is passed on, whether written here or by the independent fixture
// writer's tool; a last record cut off by the end of the file ends the log.
#include "server3/storage/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server3/storage/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

const uint8_t kSerial[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Counted : LogReadCallBack {
  int records = 0;
  void LogRecord(uint16_t, uint32_t, const uint8_t*, uint16_t) override { ++records; }
};

// Appends a record's raw bytes to the log file.
void AppendRaw(const std::string& path, uint16_t type, uint16_t length, size_t dataBytes) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  const uint8_t head[8] = {
      static_cast<uint8_t>(type),   static_cast<uint8_t>(type >> 8),  3, 0, 0, 0,
      static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  f.write(reinterpret_cast<const char*>(head), sizeof head);
  f << std::string(dataBytes, 'x');
}

TEST(LogDamage, RecordsThatDoNotFitTheirKindOrTheFileAreRefused) {
  const struct {
    const char* name;
    uint16_t type;
    uint16_t length;
    size_t dataBytes;
    size_t headBytes;  // of the damaged record's head that reach the file
  } kCases[] = {
      {"a page of 4097 bytes", kLogPageImage, 4097, 4097, 8},
      {"a page of 100 bytes", kLogPageImage, 100, 100, 8},
      {"transaction data of 5000 bytes", kLogTransactionData, 5000, 5000, 8},
      {"a lock of 4097 bytes", kLogFirstLock, 4097, 4097, 8},
      {"a record of 65535 bytes", kLogLastLock, 65535, 65535, 8},
      {"an unknown type", 9, 10, 10, 8},
      {"a page of 4097 bytes cut off by the end of the file", kLogPageImage, 4097, 100, 8},
      {"an unknown type cut off by the end of the file", 9, 10, 2, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    v3test::ScratchFolder folder;
    v3test::Started started(folder);
    const std::string path = folder.Path("BOOK.000");
    {
      Log log;
      log.Construct(kAFCreate | kAFWrite, path.c_str(), 5, kSerial);
      log.writeLog(kLogFirstLock, 0, "lock", 4);
    }
    if (c.headBytes == 8) {
      AppendRaw(path, c.type, c.length, c.dataBytes);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::app) << std::string(c.headBytes, '\0');
    }
    Log log;
    log.Construct(0, path.c_str(), 5, kSerial);
    Counted seen;
    const CException e = Raised([&] { log.readLog(kLogHeaderSize, &seen, 0, 32); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceLogRecord);
    // Nothing of a damaged log is replayed, not even the sound record
    // before the damage, and skipping its type does not hide it.
    EXPECT_EQ(seen.records, 0);
    EXPECT_EQ(Raised([&] { log.readLog(kLogHeaderSize, &seen, 40, 50); }).GetPosition(),
              kPlaceLogRecord);
  }
}

// A writer stopped while appending a record leaves it cut off by the end of
// the file: the log ends before it, the records before it are replayed, and
// the torn bytes are cut off so that the next record follows the last whole
// one.
TEST(LogTornTail, ALastRecordCutOffEndsTheLog) {
  const struct {
    const char* name;
    uint16_t type;
    uint16_t length;
    size_t dataBytes;
    size_t headBytes;
  } kCases[] = {
      {"a page's data cut off", kLogPageImage, kPageSize, kPageSize - 100, 8},
      {"transaction data without its data", kLogTransactionData, kTransSection.length, 0, 8},
      {"a lock's data cut off", kLogFirstLock, 20, 19, 8},
      {"a head cut off", kLogTransactionData, 0, 0, 5},
      {"one byte of a head", kLogPageImage, 0, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    v3test::ScratchFolder folder;
    v3test::Started started(folder);
    const std::string path = folder.Path("BOOK.000");
    uint32_t whole = 0;
    {
      Log log;
      log.Construct(kAFCreate | kAFWrite, path.c_str(), 5, kSerial);
      log.writeLog(kLogFirstLock, 0, "lock", 4);
      log.writeLog(kLogFirstLock + 1, 0, "other", 5);
      whole = log.getSize();
    }
    if (c.headBytes == 8) {
      AppendRaw(path, c.type, c.length, c.dataBytes);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::app) << std::string(c.headBytes, '\x01');
    }
    Log log;
    log.Construct(0, path.c_str(), 5, kSerial);
    Counted seen;
    log.readLog(kLogHeaderSize, &seen, 0, 32);
    EXPECT_EQ(seen.records, 2);
    EXPECT_EQ(log.getSize(), whole);
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<uint32_t>(f.tellg()), whole);
    log.writeLog(kLogFirstLock, 0, "again", 5);
    Counted again;
    log.readLog(kLogHeaderSize, &again, 0, 32);
    EXPECT_EQ(again.records, 3);
  }
}

std::string Tool() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return std::string(d ? d : ".") + "/v3fixture";
}

TEST(LogDamage, TheFixtureWritersDamagedLogsAreRefused) {
  // The tool's logs whose record is cut off by the end of the file, as a
  // writer stopped while appending leaves it.
  const std::set<std::string> kTorn = {"log: record length past the end of the file",
                                       "log: record header cut off"};
  std::vector<std::string> names;
  FILE* p = popen((Tool() + " --list").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.rfind("log: ", 0) != 0 || s.size() < 57) continue;
    std::string name = s.substr(0, 55);
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  pclose(p);
  ASSERT_GE(names.size(), 5u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    v3test::ScratchFolder folder;
    v3test::Started started(folder);
    const std::string path = folder.Path("BOOK.000");
    ASSERT_EQ(std::system((Tool() + " --hostile '" + name + "' '" + path + "'").c_str()), 0);
    // The tool's logs belong to user 2 of the file it would write.
    std::ifstream f(path, std::ios::binary);
    std::vector<char> header(kLogHeaderSize);
    f.read(header.data(), kLogHeaderSize);
    ASSERT_TRUE(f);
    Log log;
    log.Construct(0, path.c_str(), 2, reinterpret_cast<const uint8_t*>(header.data() + 82));
    Counted seen;
    if (kTorn.count(name)) {
      // Its one record is cut off by the end of the file: an empty log.
      log.readLog(kLogHeaderSize, &seen, 0, 32);
      EXPECT_EQ(log.getSize(), kLogHeaderSize);
    } else {
      EXPECT_EQ(Raised([&] { log.readLog(kLogHeaderSize, &seen, 0, 32); }).GetPosition(),
                kPlaceLogRecord);
    }
    EXPECT_EQ(seen.records, 0);
  }
}

}  // namespace
}  // namespace v3
