// Records as a host sees them: the library is loaded with dlopen from a
// folder of its own and reached only through the public header's names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

class HostRecords : public hosttest::ServerHost {
 protected:
  HostRecords() : ServerHost("arbor-records", "records.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    recordVersion = Sym<PFN_SRV_GETRECORDVERSION>("SRV_GETRECORDVERSION");
    getInfo = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
  }

  // Creates, writes and closes a record after `place`; its id. A record
  // made without a page is listed at 0.
  tagCRPID Add(const std::string& text, const tagCRPID* place = nullptr) {
    uint32_t position = 99;
    const tagCRPID id = WriteRecord(corpus, text, place, nullptr, nullptr, &position);
    EXPECT_EQ(position, 0u);
    return id;
  }
  uint16_t Info() {
    tagSRVINFO info;
    uint32_t revision = 0;
    return getInfo(corpus, &info, &revision, error);
  }

  PFN_SRV_GETRECORDVERSION recordVersion = nullptr;
  PFN_SRV_GETINFO getInfo = nullptr;
};

bool IsZero(const tagCRPID& id) { return (id.part[0] | id.part[1] | id.part[2] | id.part[3]) == 0; }

TEST_F(HostRecords, OpenRecordsCannotBeOpenedOrDestroyedAgain) {
  const tagCRPID id = Add("\x07One\x07");
  ASSERT_FALSE(IsZero(id));
  SRVRECORD* record = nullptr;
  uint32_t revision = 0;
  ASSERT_EQ(openRecord(corpus, nullptr, &id, &record, &revision, error), 0) << error;
  SRVRECORD* second = nullptr;
  EXPECT_EQ(openRecord(corpus, nullptr, &id, &second, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "open already"), nullptr) << error;
  EXPECT_EQ(destroyRecord(corpus, nullptr, &id, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "cannot be destroyed"), nullptr) << error;
  closeRecord(record, nullptr, nullptr);
  // The handle is gone once closed.
  EXPECT_EQ(writeRecord(record, "x", 1, &revision, error), 1);
  closeRecord(record, nullptr, nullptr);

  EXPECT_EQ(destroyRecord(corpus, nullptr, &id, &revision, error), 0) << error;
  EXPECT_EQ(destroyRecord(corpus, nullptr, &id, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "no record with the id"), nullptr) << error;
  EXPECT_EQ(openRecord(corpus, nullptr, &id, &record, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "no record with the id"), nullptr) << error;
}

TEST_F(HostRecords, PlacesAndIdsAreChecked) {
  tagCRPID missing{{5, 6, 7, 8}};
  SRVRECORD* record = nullptr;
  uint32_t position = 0, revision = 0;
  EXPECT_EQ(createRecord(corpus, nullptr, &missing, nullptr, &position, &record, &revision, error),
            1);
  EXPECT_NE(std::strstr(error, "5.6.7.8"), nullptr) << error;
  const tagCRPID id = Add("a");
  EXPECT_EQ(createRecord(corpus, nullptr, nullptr, &id, &position, &record, &revision, error), 4);
  // No page handle is live: a made-up page is refused.
  auto* page = reinterpret_cast<SRVPAGE*>(&missing);
  EXPECT_EQ(createRecord(corpus, page, nullptr, nullptr, &position, &record, &revision, error), 1);
  uint32_t version = 0;
  EXPECT_EQ(recordVersion(page, &id, &version, &revision, error), 1);
  EXPECT_EQ(recordVersion(nullptr, &id, &version, &revision, error), 1);
}

TEST_F(HostRecords, AFailedCloseIsReportedByTheNextCall) {
  SRVRECORD* record = nullptr;
  uint32_t position = 0, revision = 0;
  ASSERT_EQ(createRecord(corpus, nullptr, nullptr, nullptr, &position, &record, &revision, error),
            0)
      << error;
  const char damaged[] =
      "\x11\x01\x50"
      "abc";
  ASSERT_EQ(writeRecord(record, damaged, sizeof damaged - 1, &revision, error), 0) << error;
  tagCRPID id{};
  closeRecord(record, nullptr, &id);
  EXPECT_EQ(Info(), 1);
  EXPECT_NE(std::strstr(error, "damaged"), nullptr) << error;
  EXPECT_EQ(Info(), 0) << error;
  // Nothing was stored under the record's id.
  EXPECT_EQ(openRecord(corpus, nullptr, &id, &record, &revision, error), 1);
}

TEST_F(HostRecords, RecordsAreIndexedAtCommitAndWrittenAgain) {
  const tagCRPID a =
      Add("\x07One\x07"
          "first");
  const tagCRPID b =
      Add("\x07Two\x07"
          "second",
          &a);
  // The commit brings the index up to date first.
  uint32_t revision = 0;
  EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  SRVRECORD* record = nullptr;
  ASSERT_EQ(openRecord(corpus, nullptr, &b, &record, &revision, error), 0) << error;
  ASSERT_EQ(writeRecord(record, "new", 3, &revision, error), 0) << error;
  tagCRPID level{{0x55, 0, 0, 0}}, id = b;
  closeRecord(record, &level, &id);
  EXPECT_TRUE(IsZero(level)) << "no level has that id";
  EXPECT_EQ(std::memcmp(&id, &b, sizeof id), 0);
  EXPECT_EQ(Info(), 0) << error;
  EXPECT_EQ(destroyRecord(corpus, nullptr, &a, &revision, error), 0) << error;
}

TEST_F(HostRecords, VersionsAreReadThroughALivePage) {
  const tagCRPID a =
      Add("\x07One\x07"
          "apple");
  const tagCRPID b =
      Add("\x07Two\x07"
          "pear",
          &a);
  uint32_t revision = 0;
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  // The page lists only "apple"; the version of a record it does not list
  // is read all the same.
  ASSERT_NE(OpenBinder("apple", "[include: [hitrecords]]"), nullptr);
  ASSERT_NE(page, nullptr);
  uint32_t va = 0, vb = 0, at = 0;
  ASSERT_EQ(recordVersion(page, &a, &va, &at, error), 0) << error;
  ASSERT_EQ(recordVersion(page, &b, &vb, &at, error), 0) << error;
  EXPECT_NE(va, 0u);
  EXPECT_GE(vb, va);
  EXPECT_EQ(at, revision);
  // A null out-pointer is allowed.
  EXPECT_EQ(recordVersion(page, &a, nullptr, nullptr, error), 0) << error;

  // Rewriting gives the revision current at the close plus one.
  uint32_t before = 0;
  ASSERT_EQ(commit(corpus, nullptr, 0, &before, error), 0) << error;
  Rewrite(corpus, b,
          "\x07Two\x07"
          "plum");
  uint32_t now = 0;
  ASSERT_EQ(recordVersion(page, &b, &now, &at, error), 0) << error;
  EXPECT_EQ(now, at + 1);
  EXPECT_NE(now, vb);
  uint32_t still = 0;
  ASSERT_EQ(recordVersion(page, &a, &still, &at, error), 0) << error;
  EXPECT_EQ(still, va);

  // A destroyed or unknown record: code 5, naming the id.
  ASSERT_EQ(destroyRecord(corpus, nullptr, &b, &revision, error), 0) << error;
  const tagCRPID unknown{{0x51, 0x52, 0x53, 0x54}};
  for (const tagCRPID& gone : {b, unknown}) {
    uint32_t v = 77;
    error[0] = 0;
    EXPECT_EQ(recordVersion(page, &gone, &v, &at, error), 5);
    const std::string named = std::to_string(gone.part[0]) + "." + std::to_string(gone.part[1]) +
                              "." + std::to_string(gone.part[2]) + "." +
                              std::to_string(gone.part[3]);
    EXPECT_NE(std::strstr(error, named.c_str()), nullptr) << error;
    EXPECT_EQ(v, 77u);
  }

  // Once its binder is destroyed the page handle is no longer live.
  SRVPAGE* gonePage = page;
  destroyBinder(binder);
  binder = nullptr;
  page = nullptr;
  EXPECT_EQ(recordVersion(gonePage, &a, &va, &at, error), 1);
}

}  // namespace
