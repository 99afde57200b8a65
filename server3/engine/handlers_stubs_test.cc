// The client stubs of the messages the engine answers, over the fixture's
// sample corpus of every version: each stub's answers are those of the
// same message posted raw, its out arguments are written only after
// success, and the stubs that answer a status word do so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/engine/stubs.h"
#include "server3/fixture/minimal.h"

namespace v3 {
namespace {

using v3test::EngineConnection;
using v3test::Listed;
using v3test::Tum;

// Runs stubs beside raw posts on one connection and compares their codes, the values they write
// and what their callbacks collect. Where no raw post is made, a stub is held to fixed answers
// from the sample corpus or the local server. C() supplies the connection handle most stubs take
// first, and ListName collects names into the Listed passed as callback data. Records and sessions
// opened along the way are closed in the same test, and the suite is repeated for each entry of
// kVersions.
class Stubs : public v3test::SampleCorpusTest {
 protected:
  HNDLCORPUS* C() { return Connection().handle; }
  // Static, so that its address serves both as a stub's argument and as a raw message's proc. The
  // walk gets back whatever Listed::Add answers.
  static uint16_t ListName(const char* name, uint16_t, int16_t index, void* data) {
    return static_cast<Listed*>(data)->Add(name, index);
  }
};

TEST_P(Stubs, RecordsOpenReadAndCloseAsTheirMessagesDo) {
  const std::vector<uint8_t> marked = Tum({1, 1}), plain = Tum({1, 2}), missing = Tum({9, 9});
  void* record = reinterpret_cast<void*>(1);
  uint32_t level = 0, version = 0;
  // A record marked for reconciling: the stub answers the status word 1.
  EXPECT_EQ(AERECORDOPEN(C(), marked.data(), 0, &level, &version, &record), 1)
      << EngineConnection::LastError();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(level, v3fixture::kSampleSection);
  EXPECT_EQ(version, 3u);
  // The content read in pieces through the stub equals one raw read.
  std::vector<uint8_t> stubbed;
  // count goes in as the room in piece and comes out as the bytes read, so a short piece marks the
  // end: 16 bytes arrive as 7, 7 and 2. A content of exactly 14 bytes needs a third read that
  // gives 0. The guard keeps a read that never comes up short from looping for ever.
  for (int guard = 0; guard < 1000; ++guard) {
    uint8_t piece[7];
    uint16_t count = sizeof piece;
    ASSERT_EQ(AERECORDREAD(record, piece, &count), 0) << EngineConnection::LastError();
    stubbed.insert(stubbed.end(), piece, piece + count);
    if (count < sizeof piece) break;
  }
  uint32_t read = 0;
  EXPECT_EQ(AERECORDLEVELREAD(record, &read), 0);
  EXPECT_EQ(read, v3fixture::kSampleSection);
  Listed ids;
  EXPECT_EQ(
      AERECORDGROUPREADID(
          record,
          [](void* d, uint32_t id) -> uint16_t { return static_cast<Listed*>(d)->Add("", 0, id); },
          &ids),
      0);
  // The walk by id gets no names and stores empty ones, so the two lists can be compared by their
  // ids only.
  Listed named;
  EXPECT_EQ(AERECORDGROUPREAD(
                record,
                [](void* d, const char* n, uint32_t id) -> uint16_t {
                  return static_cast<Listed*>(d)->Add(n, 0, id);
                },
                &named),
            0);
  EXPECT_EQ(ids.ids, named.ids);
  EXPECT_EQ(AERECORDCLOSE(record, 0), 0);

  AEMSG_RECORDOPEN raw{};
  raw.tumbler = marked.data();
  SendOk(0x706, 30, raw);
  // The message's size field has 16 bits, so the buffer must stay below 65536 bytes. The read
  // replaces size with the bytes it delivered, and the resize below cuts the buffer to them before
  // the comparison.
  std::vector<uint8_t> buffer(65000);
  AEMSG_READ whole{};
  whole.buffer = buffer.data();
  whole.size = static_cast<uint16_t>(buffer.size());
  SendOk(0x708, 18, whole, raw.record);
  buffer.resize(whole.size);
  EXPECT_EQ(stubbed, buffer);
  AEMSG_CLOSE close{};
  SendOk(0x700, 14, close, raw.record);

  // A plain record answers 0; a missing one its code, the outs untouched.
  EXPECT_EQ(AERECORDOPEN(C(), plain.data(), 0, nullptr, nullptr, &record), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(AERECORDCLOSE(record, 0), 0);
  // A value no level here is expected to have, so that a write by the failing open would show.
  level = 77;
  AEMSG_RECORDOPEN none{};
  none.tumbler = missing.data();
  const uint16_t refused = Send(0x706, 30, none);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(AERECORDOPEN(C(), missing.data(), 0, &level, nullptr, &record), refused);
  // The handle is the exception among the outs: it still held the closed record's pointer before
  // the call, and a failed open must leave it null, while level keeps its 77.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(level, 77u);
  EXPECT_FALSE(std::string(AEGETLASTERROR()).empty());
}

TEST_P(Stubs, RecordValuesParentsAndRangesAreTheirMessagesAnswers) {
  const std::vector<uint8_t> chapter = Tum({1}), section = Tum({1, 1});
  uint32_t level = 0;
  EXPECT_EQ(AERECORDLEVELGET(C(), chapter.data(), &level), 0) << EngineConnection::LastError();
  EXPECT_EQ(level, v3fixture::kSampleChapter);
  AEMSG_RECORDVALUE raw{};
  raw.tumbler = section.data();
  // The code is kept and not required to be 0, because a refusal is a valid answer here. The stub
  // must then give the same code and leave 12345 in place.
  const uint16_t rawCode = Send(0x70C, 20, raw);
  uint32_t persistent = 12345;
  EXPECT_EQ(AERECORDPERSISTENTIDGET(C(), section.data(), &persistent), rawCode);
  EXPECT_EQ(persistent, rawCode ? 12345u : raw.value);
  // A record of the 3.0 layout keeps no persistent id (0).
  if (rawCode == 0 && persistent != 0) {
    std::vector<uint8_t> back(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
    EXPECT_EQ(AERECORDIDGET(C(), persistent, back.data()), 0) << EngineConnection::LastError();
    // The buffer has room for the deepest tumbler, so it is cut to the section's length; otherwise
    // the vectors would differ in size even with equal tumblers.
    back.resize(section.size());
    EXPECT_EQ(back, section);
  }

  std::vector<uint32_t> levels;
  // It captures nothing and so converts to a plain function pointer, which lets the stub and the
  // raw message share it. The data pointer decides which vector is filled, and answering 0 lets
  // the walk go on.
  auto collect = [](const void*, uint32_t id, void* data) -> uint16_t {
    static_cast<std::vector<uint32_t>*>(data)->push_back(id);
    return 0;
  };
  EXPECT_EQ(AERECORDPARENTS(C(), section.data(), collect, &levels), 0)
      << EngineConnection::LastError();
  std::vector<uint32_t> rawLevels;
  AEMSG_RECORDPARENTS parents{};
  parents.tumbler = section.data();
  parents.proc = collect;
  parents.data = &rawLevels;
  SendOk(0x707, 24, parents);
  EXPECT_FALSE(levels.empty());
  EXPECT_EQ(levels, rawLevels);

  // Both buffers start zeroed and equally long, so they can be compared whole, including the bytes
  // behind the end tumbler.
  std::vector<uint8_t> end(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS)), rawEnd(end.size());
  EXPECT_EQ(AELEVELGETRANGE(C(), chapter.data(), end.data()), 0) << EngineConnection::LastError();
  AEMSG_LEVELGETRANGE range{};
  range.tumbler = chapter.data();
  range.end = rawEnd.data();
  SendOk(0x607, 20, range);
  EXPECT_EQ(end, rawEnd);
}

TEST_P(Stubs, SecurityListsAndUserChangesAreTheirMessagesAnswers) {
  Listed users, rawUsers;
  int16_t skip = 0;
  EXPECT_EQ(AESECURITYNAMELIST(C(), nullptr, 0, "*", &skip, 1, &ListName, &users), 0)
      << EngineConnection::LastError();
  AEMSG_SECURITYNAMELIST list{};
  // The raw message asks with kind 2 for what the stub was given as 0; the equal names below show
  // that both mean the same list.
  list.kind = 2;
  list.pattern = "*";
  list.direction = 1;
  list.proc = &ListName;
  list.data = &rawUsers;
  SendOk(0x903, 34, list);
  EXPECT_FALSE(users.names.empty());
  EXPECT_EQ(users.names, rawUsers.names);
  EXPECT_EQ(skip, list.skip);
  Listed groups;
  EXPECT_EQ(AESECURITYNAMELIST(C(), nullptr, 1, "*", nullptr, 1, &ListName, &groups), 0);
  ASSERT_FALSE(groups.names.empty());
  Listed members, rawMembers;
  EXPECT_EQ(AESECURITYMEMBERSHIPLIST(C(), groups.names[0].c_str(), 1, &ListName, &members), 0)
      << EngineConnection::LastError();
  AEMSG_SECURITYMEMBERSHIP membership{};
  membership.name = groups.names[0].c_str();
  membership.kind = 1;
  membership.proc = &ListName;
  membership.data = &rawMembers;
  SendOk(0x908, 26, membership);
  EXPECT_EQ(members.names, rawMembers.names);
  // An unknown name: the default user stands in, and the stub answers the
  // status word that says so.
  EXPECT_EQ(AESECURITYUSERCHANGE(C(), "Nobody at all", ""), 0xBFFE)
      << EngineConnection::LastError();
  char who[CorpusManager::kUserNameSize] = "";
  EXPECT_EQ(AECORPUSWHOAMI(C(), who), 0);
  EXPECT_FALSE(std::string(who).empty());
}

TEST_P(Stubs, TransactionsServerMessagesResourcesAndTerms) {
  uint16_t started = 0, left = 99;
  ASSERT_EQ(AETRANSACTIONSTART(C(), &started), 0) << EngineConnection::LastError();
  EXPECT_EQ(AECORPUSROLLBACK(C(), &left), 0) << EngineConnection::LastError();
  EXPECT_EQ(left + 1, started) << "the roll back leaves the depth before the start";

  struct Seen {
    std::string server;
    uint16_t count = 0;
    uint32_t context = 0;
  };
  // The server list callback receives no data pointer, only a 32-bit context, and a lambda without
  // captures can reach this variable only if it is static. It therefore outlives the test body and
  // is cleared on the next line, or a run for one version would see the results of the one before.
  static Seen seen;
  seen = {};
  auto* session = static_cast<HNDLSERVER*>(nullptr);
  ASSERT_EQ(AESERVERLOGIN(&session, "Guest", ""), 0);
  EXPECT_EQ(AESERVERLIST(
                session,
                [](const char* server, uint16_t count, uint32_t context) {
                  seen = {server, count, context};
                },
                0x5EED),
            0);
  EXPECT_EQ(seen.server, "LOCAL");
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.context, 0x5EEDu);
  EXPECT_EQ(AESERVERINFODUMP(session), 0);
  EXPECT_EQ(AESERVERLOGOUT(session), 0);

  uint32_t logo = 0, version = 0;
  ASSERT_EQ(AERESOURCEIDGET(C(), "Logo", 4, &logo), 0) << EngineConnection::LastError();
  EXPECT_EQ(AERESOURCEVERSIONGET(C(), logo, &version), 0) << EngineConnection::LastError();
  EXPECT_EQ(version, 1u);
  version = 42;
  EXPECT_NE(AERESOURCEVERSIONGET(C(), 0xFFFFFF, &version), 0);
  EXPECT_EQ(version, 42u);

  const uint32_t body = FieldId("Body", 3);
  for (const char* term : {"cat", "zebra"}) {
    SCOPED_TRACE(term);
    AEMSG_FIELDTERMFIND raw{};
    raw.id = body;
    raw.term = term;
    // The codes are compared as they come, so the test does not fix which code a present or an
    // absent term gives.
    EXPECT_EQ(AEFIELDTERMFIND(C(), body, term), Send(0x40C, 22, raw));
  }
  AEFIELDVALUE value{}, rawValue{};
  AEMSG_FIELDREADVALUE read{};
  read.id = body;
  read.text = "cat";
  read.value = &rawValue;
  EXPECT_EQ(AEFIELDREADVALUE(C(), body, "cat", &value), Send(0x40B, 24, read));
  EXPECT_EQ(value.type, rawValue.type);
}

INSTANTIATE_TEST_SUITE_P(Versions, Stubs, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
