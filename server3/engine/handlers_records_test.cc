// The record messages through AEMETHOD on the fixture's sample corpus of
// every version: records opened, read in pieces and closed, their level,
// version, persistent id and parents, and the error table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

using v3fixture::Content;
using v3test::EngineConnection;
using v3test::Failure;
using v3test::Tum;

// Fixture for messages sent by raw code and message size. Open, ReadAll and Close check the answer
// with EXPECT, which records a failure but lets the test run on, so a test that depends on the
// handle has to assert that it is not null.
class RecordMessages : public v3test::SampleCorpusTest {
 protected:
  // Opens the record at `tumbler`; the handle, or null with the code in
  // *code.
  void* Open(std::initializer_list<uint32_t> tumbler, uint16_t mode = 0,
             AEMSG_RECORDOPEN* out = nullptr, uint16_t* code = nullptr) {
    // The message holds only a pointer to these bytes, so the vector must live until the send has
    // returned.
    const std::vector<uint8_t> t = Tum(tumbler);
    AEMSG_RECORDOPEN m{};
    m.tumbler = t.data();
    m.mode = mode;
    const uint16_t result = Connection().Send(0x706, 30, m);
    // A caller that passes `code` wants to judge the result itself, so only a call without it
    // treats a nonzero answer as a test failure.
    if (code)
      *code = result;
    else
      EXPECT_EQ(result, 0) << EngineConnection::LastError();
    // Copied after the send so the caller sees what the handler filled in, such as version, level
    // and status. The copy's tumbler still points into the local vector and must not be followed
    // once this method has returned.
    if (out) *out = m;
    return m.record;
  }

  // The whole content of an open record, read `piece` bytes at a time.
  std::vector<uint8_t> ReadAll(void* record, uint16_t piece) {
    std::vector<uint8_t> all;
    // The guard ends the test after 10000 reads even if a handler kept answering with full pieces.
    // One byte at a time, that leaves room for 9999 bytes and the empty read that ends them.
    for (int guard = 0; guard < 10000; ++guard) {
      std::vector<uint8_t> buffer(piece);
      AEMSG_READ read{};
      read.buffer = buffer.data();
      read.size = piece;
      EXPECT_EQ(Connection().Send(0x708, 18, read, record), 0) << EngineConnection::LastError();
      // The size is the wanted count on the way in and the count read on the way out, so only that
      // many bytes of the buffer are content.
      all.insert(all.end(), buffer.begin(), buffer.begin() + read.size);
      // A short read marks the end. Content that is an exact multiple of the piece needs one read
      // more: 14 bytes in pieces of 7 come as 7, 7 and 0.
      if (read.size < piece) break;
    }
    return all;
  }

  void Close(void* record) {
    AEMSG_CLOSE close{};
    EXPECT_EQ(Connection().Send(0x700, 14, close, record), 0) << EngineConnection::LastError();
  }
};

TEST_P(RecordMessages, OpenReadsTheContentInPiecesAndCloses) {
  // The expected section content is built with the id the corpus itself gives for this field, so
  // the test does not depend on a fixed number.
  AEMSG_FIELDIDGET body{};
  body.name = "Body";
  body.kind = 3;
  ASSERT_EQ(Connection().Send(0x401, 22, body), 0) << EngineConnection::LastError();
  // The rows cover a chapter, a section marked for reconciling, a section with nothing but the end
  // mark, and one without an end mark, which must come back exactly as stored.
  const struct {
    std::initializer_list<uint32_t> tumbler;
    std::vector<uint8_t> content;
    uint32_t version, level;
    uint16_t status;  // 1: marked for reconciling
  } cases[] = {
      {{1},
       Content().Heading("Chapter One").Text("The cat sat.").End().Build(),
       2,
       v3fixture::kSampleChapter,
       0},
      {{1, 1}, v3fixture::SampleContent(body.id).Build(), 3, v3fixture::kSampleSection, 1},
      {{1, 2}, Content().End().Build(), 1, v3fixture::kSampleSection, 0},
      {{2, 1},
       Content().Heading("Cut").Text("This record has no end").Build(),
       1,
       v3fixture::kSampleSection,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "record " << *c.tumbler.begin() << " depth " << c.tumbler.size());
    AEMSG_RECORDOPEN open{};
    // This handle stays open through the loop below, so each further open and close of the same
    // record happens beside a live one.
    void* record = Open(c.tumbler, 0, &open);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(open.version, c.version);
    EXPECT_EQ(open.levelId, c.level);
    EXPECT_EQ(open.head.status, c.status);
    // The level asked through the handle must agree with the one the open filled in.
    AEMSG_RECORDLEVELREAD level{};
    EXPECT_EQ(Connection().Send(0x711, 16, level, record), 0);
    EXPECT_EQ(level.levelId, c.level);
    for (uint16_t piece : {1024, 7, 1}) {
      // Reading by single bytes costs one message a byte, so content over 600 bytes is left to the
      // larger pieces.
      if (piece == 1 && c.content.size() > 600) continue;
      SCOPED_TRACE(piece);
      void* again = Open(c.tumbler);
      EXPECT_EQ(ReadAll(again, piece), c.content);
      Close(again);
    }
    Close(record);
  }
}

TEST_P(RecordMessages, OpenInModeOneReadsTheNewestCopy) {
  // The connection's newest store is its memory store, which holds no copy
  // of the record: the text is read where the copy lies.
  void* record = Open({1}, 1);
  EXPECT_EQ(ReadAll(record, 100),
            Content().Heading("Chapter One").Text("The cat sat.").End().Build());
  Close(record);
}

TEST_P(RecordMessages, ARecordWithoutTextOpensWithNothingToRead) {
  for (uint16_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    void* record = Open({4}, mode);
    ASSERT_NE(record, nullptr);
    // The first read already answers fewer than 64 bytes, so the loop in ReadAll ends after one
    // message.
    EXPECT_TRUE(ReadAll(record, 64).empty());
    Close(record);
  }
}

TEST_P(RecordMessages, LevelVersionAndPersistentIdOfARecord) {
  const std::vector<uint8_t> two = Tum({2});
  // One message serves three codes: 0x702 answers the level, 0x709 the version and 0x70C the
  // persistent id. Each overwrites the value, so it has to be checked before the next send.
  AEMSG_RECORDVALUE m{};
  m.tumbler = two.data();
  ASSERT_EQ(Connection().Send(0x702, 20, m), 0) << EngineConnection::LastError();
  EXPECT_EQ(m.value, v3fixture::kSampleChapter);
  ASSERT_EQ(Connection().Send(0x709, 20, m), 0);
  EXPECT_EQ(m.value, 1u);
  ASSERT_EQ(Connection().Send(0x70C, 20, m), 0) << EngineConnection::LastError();
  if (GetParam() == 10) {
    EXPECT_EQ(m.value, 0u);  // the 3.0 layout keeps no persistent id
    return;
  }
  EXPECT_NE(m.value, 0u);
  AEMSG_RECORDIDGET id{};
  // The handler writes the tumbler here, and its depth is not known beforehand, so the buffer has
  // room for the greatest one.
  std::vector<uint8_t> back(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
  id.tumbler = back.data();
  id.persistentId = m.value;
  ASSERT_EQ(Connection().Send(0x70D, 20, id), 0) << EngineConnection::LastError();
  // The way back closes the circle: {2} gave the id, and the id must give {2} again.
  EXPECT_EQ(v3test::Levels(back.data()), (std::vector<uint32_t>{2}));
}

TEST_P(RecordMessages, ParentsAreListedLevelByLevelUntilTheProcedureStops) {
  // What the procedure gathers, in the order of its calls. The default stop of 100 lies far above
  // the depth of the sample records, so it means not stopping at all.
  struct Seen {
    std::vector<std::pair<std::vector<uint32_t>, uint32_t>> parents;
    size_t stopAfter = 100;
  };
  // It captures nothing, so it converts to a plain function pointer, and its state comes through
  // `data`. It answers 1 once stopAfter parents are gathered: with stopAfter 1 the first call
  // already stops the listing, and the section {2, 1} is never reported.
  const auto proc = [](const void* tumbler, uint32_t level, void* data) -> uint16_t {
    auto* seen = static_cast<Seen*>(data);
    seen->parents.emplace_back(v3test::Levels(tumbler), level);
    return seen->parents.size() >= seen->stopAfter;
  };
  const struct {
    std::initializer_list<uint32_t> tumbler;
    size_t stopAfter;
    std::vector<std::pair<std::vector<uint32_t>, uint32_t>> parents;
  } cases[] = {
      // A section lists its chapter, then itself.
      {{1, 1}, 100, {{{1}, v3fixture::kSampleChapter}, {{1, 1}, v3fixture::kSampleSection}}},
      {{2, 1}, 100, {{{2}, v3fixture::kSampleChapter}, {{2, 1}, v3fixture::kSampleSection}}},
      {{2, 1}, 1, {{{2}, v3fixture::kSampleChapter}}},
      // A chapter is sought at its own level alone.
      {{2}, 100, {{{2}, v3fixture::kSampleChapter}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << *c.tumbler.begin() << " stop " << c.stopAfter);
    const std::vector<uint8_t> t = Tum(c.tumbler);
    Seen seen;
    seen.stopAfter = c.stopAfter;
    AEMSG_RECORDPARENTS m{};
    m.tumbler = t.data();
    m.proc = proc;
    m.data = &seen;
    ASSERT_EQ(Connection().Send(0x707, 24, m), 0) << EngineConnection::LastError();
    // Compared as a whole, so the order counts too: the chapter has to come before its section.
    EXPECT_EQ(seen.parents, c.parents);
  }
}

TEST_P(RecordMessages, TheErrorTable) {
  const std::vector<uint8_t> missing = Tum({9, 9});
  std::vector<uint8_t> deep = Tum({1});
  // Only the first byte changes and the buffer still holds a single level, so the depth has to be
  // refused before the levels are read.
  deep[0] = 64;  // deeper than a position holds
  AEMSG_RECORDOPEN open{};
  open.tumbler = missing.data();
  v3test::ExpectFailure(Connection().Send(0x706, 30, open), {1, kPlaceRecordOpen});
  EXPECT_EQ(open.record, nullptr);
  open.tumbler = deep.data();
  v3test::ExpectFailure(Connection().Send(0x706, 30, open), {1, kPlaceMessageTumbler});
  open.tumbler = nullptr;
  v3test::ExpectFailure(Connection().Send(0x706, 30, open), {1, 0});
  for (uint16_t code : {0x702, 0x709, 0x70C}) {
    SCOPED_TRACE(code);
    AEMSG_RECORDVALUE m{};
    m.tumbler = missing.data();
    v3test::ExpectFailure(Connection().Send(code, 20, m), {5, kPlaceRecordValue});
  }
  // The procedure is left null here, since the missing record is reported before there is a parent
  // to call it for.
  AEMSG_RECORDPARENTS parents{};
  parents.tumbler = missing.data();
  v3test::ExpectFailure(Connection().Send(0x707, 24, parents), {5, kPlaceRecordParents});
  // The 3.0 layout has no persistent ids to search, so the unknown id is tried on the other
  // versions only.
  if (GetParam() != 10) {
    std::vector<uint8_t> back(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
    AEMSG_RECORDIDGET id{};
    id.tumbler = back.data();
    id.persistentId = 999999;
    v3test::ExpectFailure(Connection().Send(0x70D, 20, id), {5, kPlaceRecordIdGet});
  }
  // Record messages sent to the connection, and to a closed record.
  AEMSG_READ read{};
  char buffer[16];
  read.buffer = buffer;
  read.size = sizeof buffer;
  v3test::ExpectFailure(Connection().Send(0x708, 18, read), {1, kPlaceRecordHandle});
  void* record = Open({1});
  Close(record);
  v3test::ExpectFailure(Connection().Send(0x708, 18, read, record), {1, 0});  // no longer a handle
  // A code of the group without a handler.
  AEMSG_CLOSE none{};
  EXPECT_NE(Connection().Send(0x701, 18, none), 0);
}

TEST_P(RecordMessages, RecordsLeftOpenCloseWithTheConnection) {
  void* a = Open({1});
  void* b = Open({2});
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  // From here on a and b serve only as values to look up, and no message may be sent through them.
  m_connection.reset();  // closes the connection with both open
  EXPECT_FALSE(IsLiveDerivedHandle(a));
  EXPECT_FALSE(IsLiveDerivedHandle(b));
}

// A test seam on the dispatcher: reads answer "stale view" a number of
// times; opens are counted.
struct StaleReads {
  // The hook is a plain function without a data argument, so its state is static and only one
  // StaleReads may be active at a time.
  static inline int staleMessages = 0;  // reads that answer 7
  static inline int runs = 0;           // handler runs of such reads so far
  static inline int opens = 0;
  // Called for each run of a message. 0xFFFF lets the real handler run, while another value is the
  // answer in its place. The codes come in pairs, record and resource: 0x706 and 0x808 open, 0x708
  // and 0x809 read.
  static uint16_t Hook(CorpusManager&, CommonMsg* record) {
    if (record->code == 0x706 || record->code == 0x808) ++opens;
    // The dispatcher itself repeats a stale message kRetryLimit times before the caller sees the
    // 7. Making N reads fail for the caller therefore takes N times kRetryLimit stale runs. A
    // negative count never runs out.
    if ((record->code == 0x708 || record->code == 0x809) &&
        (staleMessages < 0 || runs < staleMessages * CorpusManager::kRetryLimit)) {
      ++runs;
      return 7;
    }
    return 0xFFFF;
  }
  // The counters outlive the object, so each new one has to start them from zero.
  explicit StaleReads(int messages) {
    staleMessages = messages;
    runs = opens = 0;
    CorpusManager::SetTestHook(&Hook);
  }
  // Removing the hook here also covers a test that leaves early through a failed ASSERT, so later
  // tests reach the real handlers.
  ~StaleReads() { CorpusManager::SetTestHook(nullptr); }
};

TEST_P(RecordMessages, ReadingContentStartsAgainWhileTheViewIsStaleAndThenGivesUp) {
  const std::vector<uint8_t> one = Tum({1});
  const std::vector<uint8_t> expected =
      Content().Heading("Chapter One").Text("The cat sat.").End().Build();
  // A stale read makes the reader open the record afresh. Three stale reads thus take four opens,
  // the last of which succeeds. If the view stays stale, the reader gives up with 7 after
  // kRetryLimit opens.
  const struct {
    int staleMessages;  // -1: for ever
    uint16_t code;
    int opens;
  } cases[] = {{0, 0, 1}, {3, 0, 4}, {-1, 7, CorpusManager::kRetryLimit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staleMessages);
    Connection();
    RecordContent content;
    uint16_t code;
    {
      StaleReads stale(c.staleMessages);
      code = ReadRecordContent(Connection().handle, one.data(), content);
      EXPECT_EQ(StaleReads::opens, c.opens);
    }
    v3test::ExpectFailure(code, {c.code, static_cast<uint16_t>(c.code ? kPlaceContentRetries : 0)});
    if (c.code) {
      // Giving up must not leave pieces of an unfinished try behind.
      EXPECT_TRUE(content.pieces.empty());
      continue;
    }
    std::vector<uint8_t> all;
    for (const auto& p : content.pieces) all.insert(all.end(), p.begin(), p.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(content.version, 2u);
    EXPECT_EQ(content.level, v3fixture::kSampleChapter);
    std::vector<uint8_t> style;
    {
      // A second hook starts the counts anew, so the resource reader must show the same number of
      // opens as the record reader. The id lookup by 0x802 passes the hook uncounted.
      StaleReads stale(c.staleMessages);
      AEMSG_RESOURCEIDGET id{};
      id.name = "Style";
      id.resourceClass = 5;
      SendOk(0x802, 22, id);
      ASSERT_EQ(ReadResourceContent(Connection().handle, id.id, 100, style), 0)
          << v3test::EngineConnection::LastError();
      EXPECT_EQ(StaleReads::opens, c.opens);
    }
    EXPECT_EQ(style, (std::vector<uint8_t>{'b', 'o', 'l', 'd'}));
  }
}

TEST_P(RecordMessages, ContentOfExactlyOnePieceIsReadInTwoReads) {
  // The end mark adds one byte to the text, so the content is exactly kContentPiece long.
  m_corpus->AddRecordContent({5}, Content().Text(std::string(kContentPiece - 1, 'a')).End());
  const std::vector<uint8_t> five = Tum({5});
  RecordContent content;
  ASSERT_EQ(ReadRecordContent(Connection().handle, five.data(), content), 0)
      << v3test::EngineConnection::LastError();
  // The first read comes back full and so cannot show that the content has ended. A second read
  // finds nothing, and its empty piece is kept in the list.
  ASSERT_EQ(content.pieces.size(), 2u);
  EXPECT_EQ(content.pieces[0].size(), kContentPiece);
  EXPECT_TRUE(content.pieces[1].empty());
  EXPECT_EQ(content.Size(), kContentPiece);
}

// Each test above runs once for each entry of kVersions. GetParam() gives the entry, and 10 is the
// layout the tests treat apart.
INSTANTIATE_TEST_SUITE_P(Versions, RecordMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
