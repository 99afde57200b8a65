#include "server4/index/setbuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "server4/index/fastheap.h"
#include "server4/index/indexerrors.h"
#include "server4/index/indexsession.h"
#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/predictor.h"
#include "server4/sets/set.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/vpage.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using arbortest::RaisedAt;
using Bytes = std::vector<uint8_t>;

// The storage session of a memory transaction, counting the pages it holds.
class CountingSession : public CVRTLTransServerSession {
 public:
  explicit CountingSession(CTransaction* t) : CVRTLTransServerSession(t) {}
  void ReadLockPage(VRTLLOCK* lock, int check) override {
    CVRTLTransServerSession::ReadLockPage(lock, check);
    ++held;
  }
  void WriteLockPage(VRTLLOCK* lock) override {
    CVRTLTransServerSession::WriteLockPage(lock);
    ++held;
  }
  void UnlockPage(VRTLLOCK lock) override {
    CVRTLTransServerSession::UnlockPage(lock);
    --held;
  }
  int held = 0;
};

// One item of a test: its records in increasing order and, per record, its
// occurrences: word positions for a term with positions, a count of
// occurrences otherwise.
struct Item {
  uint16_t kind = CNdxBoolSet::kKindBool;
  Members records;
  std::vector<std::vector<uint32_t>> positions;  // kKindLoc
  std::vector<uint32_t> counts;                  // kKindBool, kKindFreq
  uint32_t Occurrences(size_t r) const {
    return kind == CNdxBoolSet::kKindLoc ? static_cast<uint32_t>(positions[r].size()) : counts[r];
  }
};

uint16_t Frequency(const Item& item, size_t r) {
  return static_cast<uint16_t>(std::min<uint32_t>(item.Occurrences(r), 0xFFFF));
}

// What Set, CFreqCode and COffsetCode write for an item.
struct Streams {
  Bytes set, freq, offsets;
};

Streams Expected(const Item& item) {
  Streams out;
  auto set = BuildSet(item.records);
  out.set = set->bytes;
  if (item.kind == CNdxBoolSet::kKindBool) return out;
  TMemoryBytes<CFreqCode> freq;
  for (size_t r = 0; r < item.records.size(); ++r) freq.Write(Frequency(item, r));
  freq.EndStream();
  out.freq = freq.bytes;
  if (item.kind != CNdxBoolSet::kKindLoc) return out;
  TMemoryBytes<COffsetCode> offsets;
  for (const auto& p : item.positions) {
    for (size_t i = 0; i < p.size(); ++i) offsets.Write(p[i], i + 1 == p.size());
  }
  out.offsets = offsets.bytes;
  return out;
}

// The sizes the predictors give for an item, fed as the index session
// feeds them.
struct Sizes {
  uint32_t set = 0, freq = 0, offsets = 0;
};

Sizes Predicted(const Item& item) {
  std::vector<uint32_t> room(64, 0);
  CBoolSetPredict set(room.data());
  CFreqSetPredict freq;
  CLocSetPredict loc;
  for (size_t r = 0; r < item.records.size(); ++r) {
    const Member& m = item.records[r];
    set.Append(m.data(), static_cast<int16_t>(m.size() - 1));
    freq.Append(Frequency(item, r));
    if (item.kind == CNdxBoolSet::kKindLoc) {
      for (size_t i = 0; i < item.positions[r].size(); ++i) loc.Append(item.positions[r][i], i == 0);
    }
  }
  Sizes s;
  s.set = set.GetSize();
  if (item.kind != CNdxBoolSet::kKindBool) s.freq = freq.GetSize();
  if (item.kind == CNdxBoolSet::kKindLoc) s.offsets = loc.GetSize();
  return s;
}

struct Reserved {
  VHANDLE set = g_vhNull, freq = g_vhNull, offsets = g_vhNull;
  Sizes sizes;
};

constexpr auto ReadStored = items_test::ReadStoredItem;

class SetWriters : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    session = std::make_unique<CountingSession>(t.get());
  }
  void TearDown() override {
    EXPECT_EQ(session->held, 0) << "no page stays locked";
    for (void* p : memory) ::operator delete(p);
    session.reset();
    MemFixture::TearDown();
  }

  // Reserves the items' streams as the index session does: frequency
  // streams, then offset streams, then record sets, each sweep in item
  // order in a reservation session of its own. `adjust` changes a size.
  std::vector<Reserved> Reserve(const std::vector<Item>& items,
                                int (*adjust)(size_t item, int stream) = nullptr) {
    std::vector<Reserved> out(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      out[i].sizes = Predicted(items[i]);
      if (adjust) {
        out[i].sizes.set += adjust(i, 0);
        out[i].sizes.freq += adjust(i, 1);
        out[i].sizes.offsets += adjust(i, 2);
      }
    }
    const VSTREAM_PARTITION parts[] = {kPartFrequencySet, kPartOffsetData, kPartTumblerSet};
    for (int sweep = 0; sweep < 3; ++sweep) {
      VRTLRESERVATION* r = VRTL_EstablishReservationSession(session.get(), parts[sweep]);
      for (size_t i = 0; i < items.size(); ++i) {
        const uint32_t size = sweep == 0 ? out[i].sizes.freq
                              : sweep == 1 ? out[i].sizes.offsets
                                           : out[i].sizes.set;
        VHANDLE* h = sweep == 0 ? &out[i].freq : sweep == 1 ? &out[i].offsets : &out[i].set;
        if (size != 0) VRTL_Reserve(r, size, h);
      }
      VRTL_TerminateReservationSession(r);
    }
    return out;
  }

  CNdxBoolSet* NewWriter(uint16_t kind, const Reserved& r, int16_t depth = 64) {
    void* p = ::operator new(NdxWriterSize(kind, depth));
    memory.push_back(p);
    auto* tumbler = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) +
                                                NdxWriterSize(kind, depth) - 4u * depth);
    CVRTLSession* s = session.get();
    switch (kind) {
      case CNdxBoolSet::kKindLoc:
        return new (p) CNdxLocSet(s, tumbler, depth, r.set, r.sizes.set, r.freq, r.sizes.freq,
                                  r.offsets, r.sizes.offsets);
      case CNdxBoolSet::kKindFreq:
        return new (p)
            CNdxFreqSet(s, tumbler, depth, r.set, r.sizes.set, r.freq, r.sizes.freq);
      default:
        return new (p) CNdxBoolSet(s, tumbler, depth, r.set, r.sizes.set);
    }
  }

  // Writes the items as the set builder does: writers made in item order,
  // then the occurrences record by record, the items of one record in a
  // shuffled order, then every writer flushed.
  std::vector<CNdxBoolSet*> WriteAll(const std::vector<Item>& items,
                                     const std::vector<Reserved>& reserved, uint32_t seed) {
    std::vector<CNdxBoolSet*> writers;
    for (size_t i = 0; i < items.size(); ++i) writers.push_back(NewWriter(items[i].kind, reserved[i]));
    struct Event {
      Member record;
      size_t item;
      size_t r;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < items.size(); ++i) {
      for (size_t r = 0; r < items[i].records.size(); ++r) events.push_back({items[i].records[r], i, r});
    }
    std::mt19937 rng(seed);
    std::shuffle(events.begin(), events.end(), rng);
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.record < b.record; });
    for (const Event& e : events) {
      const Item& item = items[e.item];
      const int16_t last = static_cast<int16_t>(e.record.size() - 1);
      for (uint32_t k = 0; k < item.Occurrences(e.r); ++k) {
        const uint32_t position = item.kind == CNdxBoolSet::kKindLoc ? item.positions[e.r][k] : 0;
        writers[e.item]->Occurrence(e.record.data(), last, position);
      }
    }
    for (CNdxBoolSet* w : writers) w->Flush();
    return writers;
  }

  void ExpectStored(const Item& item, const Reserved& r) {
    const Streams want = Expected(item);
    EXPECT_EQ(ReadStored(session.get(), kPartTumblerSet, r.set), want.set);
    EXPECT_EQ(ReadStored(session.get(), kPartFrequencySet, r.freq), want.freq);
    EXPECT_EQ(ReadStored(session.get(), kPartOffsetData, r.offsets), want.offsets);
  }

  std::unique_ptr<CountingSession> session;
  std::vector<void*> memory;
};

Item BoolItem(const Members& records) {
  Item item;
  item.records = records;
  item.counts.assign(records.size(), 1);
  return item;
}

Item FreqItem(const Members& records, const std::vector<uint32_t>& counts) {
  Item item;
  item.kind = CNdxBoolSet::kKindFreq;
  item.records = records;
  item.counts = counts;
  return item;
}

Item LocItem(const Members& records, const std::vector<std::vector<uint32_t>>& positions) {
  Item item;
  item.kind = CNdxBoolSet::kKindLoc;
  item.records = records;
  item.positions = positions;
  return item;
}

TEST_F(SetWriters, StoredBytes) {
  const struct {
    const char* what;
    Item item;
    Bytes set, freq, offsets;
  } cases[] = {
      {"one record: the run of one at the flush", BoolItem({{1}}), {0x06}, {}, {}},
      {"a run of three", BoolItem({{1}, {2}, {3}}), {0x00, 0x08}, {}, {}},
      {"a record and its child", BoolItem({{1}, {1, 5}}), {0x06, 0x01, 0x0A}, {}, {}},
      {"frequencies 2, 2, 2, 5", FreqItem({{1}, {2}, {3}, {4}}, {2, 2, 2, 5}), {0x00, 0x09},
       {0x02, 0x50}, {}},
      {"frequencies 3, 3, 3, 3, 5", FreqItem({{1}, {2}, {3}, {4}, {5}}, {3, 3, 3, 3, 5}),
       {0x00, 0x0A}, {0x03, 0x51}, {}},
      {"a repeat at the end: 2, 0, 0 and a padding half", FreqItem({{1}, {2}, {3}}, {2, 2, 2}),
       {0x00, 0x08}, {0x02, 0x00}, {}},
      {"one repeat at the end is the value again", FreqItem({{1}, {2}}, {70000, 65535}),
       {0x00, 0x07}, {0xE8, 0xEE, 0x7E, 0xE8, 0xEE, 0x7E}, {}},
      {"70,000 occurrences count 65,535", FreqItem({{7}}, {70000}), {0x0C},
       // 65535 in nibbles: 8, 8 + 6 (four times), 7.
       {0xE8, 0xEE, 0x7E}, {}},
      {"positions 3 and 7, then 2", LocItem({{1}, {2}}, {{3, 7}, {2}}), {0x00, 0x07}, {0x12},
       {0x06, 0x07, 0x05}},
      {"position 64 needs two bytes", LocItem({{1, 2}}, {{64}}), {0x02, 0x06, 0x03, 0x07},
       {0x01}, {0x80, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Item> items{c.item};
    const auto reserved = Reserve(items);
    WriteAll(items, reserved, 1);
    EXPECT_EQ(ReadStored(session.get(), kPartTumblerSet, reserved[0].set), c.set);
    EXPECT_EQ(ReadStored(session.get(), kPartFrequencySet, reserved[0].freq), c.freq);
    EXPECT_EQ(ReadStored(session.get(), kPartOffsetData, reserved[0].offsets), c.offsets);
    ExpectStored(c.item, reserved[0]);
  }
}

// Random items of every kind; some long enough to chain over many pages.
std::vector<Item> RandomItems(std::mt19937& rng, size_t count) {
  std::vector<Item> items;
  for (size_t i = 0; i < count; ++i) {
    Item item;
    item.kind = static_cast<uint16_t>(rng() % 3);
    const size_t records = rng() % 8 == 0 ? 2000 + rng() % 3000 : 1 + rng() % 60;
    Members all = RandomMembers(rng, records, i % 5 == 0 ? int{CTumbler::kMaxDepth} : 6);
    // A record is never the starting position (0).
    all.erase(std::remove(all.begin(), all.end(), Member{0}), all.end());
    if (all.empty()) all.push_back({1});
    item.records = all;
    for (size_t r = 0; r < all.size(); ++r) {
      const uint32_t n = rng() % 16 == 0 ? 1 + rng() % 300 : 1 + rng() % 4;
      if (item.kind == CNdxBoolSet::kKindLoc) {
        std::vector<uint32_t> p;
        uint32_t at = 0;
        for (uint32_t k = 0; k < n; ++k) {
          at += 1 + (rng() % 10 == 0 ? rng() % 100000 : rng() % 5);
          p.push_back(at);
        }
        item.positions.push_back(p);
      } else {
        item.counts.push_back(item.kind == CNdxBoolSet::kKindBool ? 1 : n);
      }
    }
    items.push_back(item);
  }
  return items;
}

class SetWritersProperty : public SetWriters, public ::testing::WithParamInterface<int> {};

// Interleaved over the records, every writer writes exactly the bytes of
// the reference writers, and exactly the predicted size.
TEST_P(SetWritersProperty, EqualTheSetWritersAndFillTheirReservations) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const std::vector<Item> items = RandomItems(rng, 40);
  const auto reserved = Reserve(items);
  WriteAll(items, reserved, static_cast<uint32_t>(GetParam()));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const Streams want = Expected(items[i]);
    EXPECT_EQ(reserved[i].sizes.set, want.set.size());
    EXPECT_EQ(reserved[i].sizes.freq, want.freq.size());
    EXPECT_EQ(reserved[i].sizes.offsets, want.offsets.size());
    ExpectStored(items[i], reserved[i]);
  }
  // The stored streams read back through the set classes.
  for (size_t i = 0; i < items.size(); ++i) {
    Set set;
    set.Construct(t.get(), &reserved[i].set, static_cast<uint32_t>(items[i].records.size()));
    EXPECT_EQ(ReadForward(&set), items[i].records);
    if (items[i].kind == CNdxBoolSet::kKindBool) continue;
    CFreqSet freq;
    freq.Construct(t.get(), &reserved[i].freq);
    for (size_t r = 0; r < items[i].records.size(); ++r) {
      uint16_t f = 0;
      ASSERT_TRUE(freq.Read(&f));
      EXPECT_EQ(f, Frequency(items[i], r));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SetWritersProperty, ::testing::Range(1, 9));

// A reservation one byte short, or one byte long, fails loudly; the
// neighbours' bytes are untouched, and every lock is given back.
TEST_F(SetWriters, SizesThatDoNotMatchTheirReservationsAreRefused) {
  const struct {
    const char* what;
    int stream;  // 0 set, 1 frequency, 2 offsets
    int change;
  } cases[] = {
      {"record set short", 0, -1}, {"record set long", 0, 1},  {"frequencies short", 1, -1},
      {"frequencies long", 1, 1},  {"offsets short", 2, -1},   {"offsets long", 2, 1},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The middle item is the wrong one; a long one so that it chains.
    std::vector<Item> items = RandomItems(rng, 3);
    for (Item& item : items) {
      Item loc;
      loc.kind = CNdxBoolSet::kKindLoc;
      loc.records = item.records;
      for (size_t r = 0; r < item.records.size(); ++r) loc.positions.push_back({1, 3});
      item = loc;
    }
    static int which, change;
    which = c.stream;
    change = c.change;
    const auto reserved =
        Reserve(items, [](size_t i, int stream) { return i == 1 && stream == which ? change : 0; });
    std::vector<CNdxBoolSet*> writers;
    for (size_t i = 0; i < items.size(); ++i) writers.push_back(NewWriter(items[i].kind, reserved[i]));
    const CException e = Raised([&] {
      for (size_t i = 0; i < items.size(); ++i) {
        for (size_t r = 0; r < items[i].records.size(); ++r) {
          const Member& m = items[i].records[r];
          for (uint32_t p : items[i].positions[r]) {
            writers[i]->Occurrence(m.data(), static_cast<int16_t>(m.size() - 1), p);
          }
        }
        writers[i]->Flush();
      }
    });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(),
              c.change < 0 ? kPlaceNdxPastReservation : kPlaceNdxShortOfReservation);
    for (size_t i = 1; i < items.size(); ++i) writers[i]->Abandon();
    // The first item was written whole and the last one never began.
    ExpectStored(items[0], reserved[0]);
    if (c.change < 0) {
      // Not a byte went past the short reservation.
      const Streams want = Expected(items[1]);
      const Bytes* full[] = {&want.set, &want.freq, &want.offsets};
      const VSTREAM_PARTITION parts[] = {kPartTumblerSet, kPartFrequencySet, kPartOffsetData};
      const VHANDLE handles[] = {reserved[1].set, reserved[1].freq, reserved[1].offsets};
      const Bytes stored = ReadStored(session.get(), parts[c.stream], handles[c.stream]);
      ASSERT_EQ(stored.size(), full[c.stream]->size() - 1);
      EXPECT_TRUE(std::equal(stored.begin(), stored.end(), full[c.stream]->begin()));
    }
  }
}

// A writer abandoned on the first piece of a set that goes on over other
// pages gives back every page it holds.
TEST_F(SetWriters, AbandoningGivesBackEveryPage) {
  Members many;
  for (uint32_t r = 1; r <= 6000; ++r) many.push_back({r * 3});
  const std::vector<Item> items{BoolItem({{1}}), BoolItem(many), BoolItem(many)};
  const auto reserved = Reserve(items);
  ASSERT_NE(reserved[1].set.slot, 0) << "the set goes on from the first page";
  ASSERT_GT(reserved[1].sizes.set, kVPageSize);
  std::vector<CNdxBoolSet*> writers;
  for (size_t i = 0; i < items.size(); ++i) writers.push_back(NewWriter(items[i].kind, reserved[i]));
  for (CNdxBoolSet* w : writers) w->Abandon();
  EXPECT_EQ(session->held, 0);
  // Abandoned after moving on, too.
  const auto again = Reserve(items);
  CNdxBoolSet* w = NewWriter(CNdxBoolSet::kKindBool, again[1]);
  for (size_t r = 0; r < 3000; ++r) w->Occurrence(many[r].data(), 0, 0);
  w->Abandon();
  EXPECT_EQ(session->held, 0);
}

TEST_F(SetWriters, RecordsAndPositionsOutOfOrderAreRefused) {
  const Item item = LocItem({{5}, {6}}, {{1}, {1}});
  const uint32_t r4[] = {4}, r5[] = {5}, r6[] = {6}, deep[] = {6, 1, 1};
  const struct {
    const char* what;
    const uint32_t* record;
    int16_t last;
    uint32_t position;
    int place;
  } cases[] = {
      {"a record below the last", r4, 0, 5, kPlaceNdxRecordOrder},
      {"a record deeper than the session", deep, 2, 5, kPlaceNdxRecordDepth},
      {"a position not above the last", r5, 0, 2, kPlaceNdxOffsetOrder},
      {"a position 0 in a new record", r6, 0, 0, kPlaceNdxOffsetOrder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reserved = Reserve({item});
    CNdxBoolSet* w = NewWriter(CNdxBoolSet::kKindLoc, reserved[0], 2);
    w->Occurrence(r5, 0, 2);
    EXPECT_EQ(RaisedAt([&] { w->Occurrence(c.record, c.last, c.position); }), c.place);
    w->Abandon();
  }
}


// --- Building the sets of a whole session ----------------------------------

tagCRPID Id(uint32_t n) {
  tagCRPID id = {};
  id.part[0] = n;
  return id;
}

const tagCRPID kText = Id(1);      // words with positions
const tagCRPID kKeywords = Id(2);  // words without

// What the client of a test session sees.
struct Client {
  struct Got {
    uint16_t kind;
    VHANDLE set, freq, offsets;
  };
  std::map<std::string, Got> items;  // by field number and key
  std::vector<std::pair<std::string, uint16_t>> stages;
  uint32_t processBudget = 0;  // the budget set for building the sets
  bool budgetSet = false;
  std::string refuse;          // a stage whose report is refused
};

Client* g_client = nullptr;

const NDXCLIENTOPS kClientOps = {
    nullptr,
    [](NDXCLIENTDATA*, const char* stage, uint16_t percent) {
      g_client->stages.emplace_back(stage, percent);
      // The pass has been collected; its sets are built under this budget.
      if (!g_client->budgetSet && std::strncmp(stage, "FV-", 3) == 0) {
        g_client->budgetSet = true;
        if (g_client->processBudget) CFastHeap::SetBudgetForTesting(g_client->processBudget);
      }
      if (!g_client->refuse.empty() && g_client->refuse == stage) {
        CException::Throw(1, false, 1, kMsgOutOfMemory);
      }
    },
    nullptr,
    [](NDXCLIENTDATA*, const tagCRPID* id, const VHANDLE* set) {
      g_client->items["field " + std::to_string(id->part[0])] = {CNdxBoolSet::kKindBool, *set,
                                                                 g_vhNull, g_vhNull};
    },
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

void TermSet(void*, NDXCLIENTDATA*, const tagCRPID* field, const char* key, uint32_t,
             const VHANDLE* set, const VHANDLE* freq, const VHANDLE* offsets) {
  g_client->items[std::to_string(field->part[0]) + " " + key] = {
      offsets->page ? CNdxBoolSet::kKindLoc : CNdxBoolSet::kKindFreq, *set, *freq, *offsets};
}

// Records (1) .. (n) and (k, 1) below some of them; `terms` words in the
// text with positions, some of them also as keywords, and a field item per
// word.
struct Batch {
  std::map<std::string, Item> items;
  std::vector<std::pair<Member, std::vector<std::pair<std::string, uint32_t>>>> records;
};

Batch MakeBatch(uint32_t seed, int records, int terms) {
  std::mt19937 rng(seed);
  Batch batch;
  for (int r = 0; r < records; ++r) {
    const Member tumbler = r % 4 == 3 ? Member{static_cast<uint32_t>(r), 1}
                                      : Member{static_cast<uint32_t>(r + 1)};
    std::vector<std::pair<std::string, uint32_t>> occurrences;
    uint32_t position = 0;
    const int words = 5 + static_cast<int>(rng() % 40);
    for (int w = 0; w < words; ++w) {
      position += 1 + (rng() % 8 == 0 ? rng() % 200 : 0);
      // Every term occurs once in one of the first records.
      const int t = r * 40 + w < terms ? r * 40 + w : static_cast<int>(rng() % terms);
      occurrences.emplace_back(std::to_string(t), position);
      if (t % 3 == 0) occurrences.emplace_back("k" + std::to_string(t), 0);
      if (t % 5 == 0) occurrences.emplace_back("f" + std::to_string(t % 50), 0);
    }
    for (const auto& [key, pos] : occurrences) {
      const std::string name = key[0] == 'k' ? "2 " + key.substr(1)
                               : key[0] == 'f' ? "field " + std::to_string(100 + std::stoi(key.substr(1)))
                                               : "1 " + key;
      Item& item = batch.items[name];
      item.kind = key[0] == 'k' ? CNdxBoolSet::kKindFreq
                  : key[0] == 'f' ? CNdxBoolSet::kKindBool
                                  : CNdxBoolSet::kKindLoc;
      if (item.records.empty() || item.records.back() != tumbler) {
        item.records.push_back(tumbler);
        item.counts.push_back(0);
        item.positions.emplace_back();
      }
      ++item.counts.back();
      if (item.kind == CNdxBoolSet::kKindBool) item.counts.back() = 1;
      if (pos) item.positions.back().push_back(pos);
    }
    batch.records.emplace_back(tumbler, occurrences);
  }
  return batch;
}

class SetBuilding : public SetWriters {
 protected:
  void SetUp() override {
    SetWriters::SetUp();
    NDX_SetClientOps(&kClientOps);
  }
  void TearDown() override {
    CFastHeap::SetBudgetForTesting(0);
    NDX_SetClientOps(nullptr);
    g_client = nullptr;
    SetWriters::TearDown();
  }

  // Indexes the batch in one session; the sets are built under
  // `processBudget` (0: the collecting budget). Returns the client.
  Client Index(const Batch& batch, uint32_t processBudget, const std::string& refuse = "") {
    Client client;
    client.processBudget = processBudget;
    client.refuse = refuse;
    g_client = &client;
    CFastHeap::SetBudgetForTesting(64u << 20);
    NDXCLIENTDATA data = {};
    CIndexSession* s = nullptr;
    EXPECT_EQ(NDX_StartIndexing(0, 2, &data, session.get(), &s), 0);
    for (const auto& [tumbler, occurrences] : batch.records) {
      NDX_Record(s, tumbler.data(), static_cast<int16_t>(tumbler.size()));
      for (const auto& [key, pos] : occurrences) {
        if (key[0] == 'k') {
          NDX_Term(s, 0, &kKeywords, key.data() + 1, static_cast<uint16_t>(key.size() - 1), 0);
        } else if (key[0] == 'f') {
          const tagCRPID field = Id(100 + static_cast<uint32_t>(std::stoi(key.substr(1))));
          NDX_Field(s, &field);
        } else {
          NDX_Term(s, 0, &kText, key.data(), static_cast<uint16_t>(key.size()), pos);
        }
      }
    }
    const CException e = Raised([&] { NDX_StopIndexing(s, 0, TermSet, nullptr); });
    if (e.GetType() != 0) {
      EXPECT_EQ(e.GetPosition(), 1) << e.GetMessage();
      NDX_Abort(s);
    }
    CFastHeap::SetBudgetForTesting(0);
    return client;
  }

  void ExpectIndexed(const Batch& batch, const Client& client) {
    ASSERT_EQ(client.items.size(), batch.items.size());
    for (const auto& [name, item] : batch.items) {
      SCOPED_TRACE(name);
      const auto got = client.items.find(name);
      ASSERT_NE(got, client.items.end());
      EXPECT_EQ(got->second.kind, item.kind);
      Reserved r;
      r.set = got->second.set;
      r.freq = got->second.freq;
      r.offsets = got->second.offsets;
      ExpectStored(item, r);
    }
  }

  // The writers flushed in each sub-pass of the first pass: the first
  // flushing stage of a sub-pass counts them.
  static std::vector<int> WritersBySubPass(const Client& client) {
    std::vector<int> out;
    for (const auto& [stage, percent] : client.stages) {
      if (stage.size() == 12 && stage.compare(0, 4, "FL-0") == 0) {
        const size_t sub = static_cast<size_t>(stage[4] - '0');
        if (sub == out.size()) out.push_back(std::stoi(stage.substr(6)));
      }
    }
    return out;
  }
};

TEST_F(SetBuilding, APassOfThreeTimesTheBudgetIsReadThreeTimes) {
  const int terms = 3000;
  const Batch batch = MakeBatch(5, 400, terms);
  // The room the writers of the pass take, with their set-array entries.
  uint64_t writers = 0;
  for (const auto& [name, item] : batch.items) writers += NdxWriterSize(item.kind, 2) + sizeof(void*);
  // Each sub-pass also holds the item hash's bucket table, the top table of
  // the set array and the pages its writers hold: room for about 40% of the
  // writers.
  const uint32_t budget = static_cast<uint32_t>(64 * 1024 + 16 * 1024 + writers * 10 / 25);

  const Client whole = Index(batch, 0);
  EXPECT_EQ(WritersBySubPass(whole), std::vector<int>{static_cast<int>(batch.items.size())});
  ExpectIndexed(batch, whole);

  const Client split = Index(batch, budget);
  const std::vector<int> parts = WritersBySubPass(split);
  ASSERT_EQ(parts.size(), 3u) << ::testing::PrintToString(parts);
  int sum = 0;
  for (int n : parts) {
    EXPECT_GT(n, static_cast<int>(batch.items.size()) / 5);
    EXPECT_LT(n, static_cast<int>(batch.items.size()) / 2);
    sum += n;
  }
  EXPECT_EQ(sum, static_cast<int>(batch.items.size()));
  ExpectIndexed(batch, split);
  // The streams are the same, wherever the sets went.
  for (const auto& [name, item] : batch.items) {
    const auto& a = whole.items.at(name);
    const auto& b = split.items.at(name);
    EXPECT_EQ(ReadStored(session.get(), kPartTumblerSet, a.set),
              ReadStored(session.get(), kPartTumblerSet, b.set));
  }

  // Building the sets reports from "IN-00-000000" on, never going back and
  // never past 90; the sub-passes that ran out of memory read as "IS".
  bool building = false, outOfMemory = false;
  uint16_t last = 0;
  for (const auto& [stage, percent] : split.stages) {
    if (stage == "IN-00-000000") building = true;
    if (!building) continue;
    if (stage.compare(0, 2, "MW") == 0) break;
    if (stage.compare(0, 3, "IS-") == 0) outOfMemory = true;
    EXPECT_GE(percent, last) << stage;
    EXPECT_LE(percent, 90) << stage;
    last = percent;
  }
  EXPECT_TRUE(building);
  EXPECT_TRUE(outOfMemory);
  EXPECT_GT(last, 60);
}

// A text field that indexes its words and collects its text as a phrase
// reports a field of one word twice with the same key: the word, and the
// phrase at the field's first word position, which is the word's own or,
// after a gap in the positions, below it. The item counts that word once:
// its position listed once, frequency 1.
TEST_F(SetBuilding, AOneWordPhraseRepeatingItsWordCountsOnce) {
  Batch batch;
  batch.records = {
      {{1}, {{"alpha", 1}, {"alpha", 1}, {"beta", 2}, {"alpha", 3}, {"alpha", 3}}},
      {{2}, {{"beta", 70}, {"beta", 7}, {"alpha", 71}}},
  };
  batch.items["1 alpha"] = LocItem({{1}, {2}}, {{1, 3}, {71}});
  batch.items["1 beta"] = LocItem({{1}, {2}}, {{2}, {70}});
  const Client client = Index(batch, 0);
  ExpectIndexed(batch, client);
  ASSERT_EQ(client.items.size(), 2u);
  for (const char* name : {"1 alpha", "1 beta"}) {
    SCOPED_TRACE(name);
    const auto& got = client.items.at(name);
    const Item& item = batch.items.at(name);
    CFreqSet freq;
    freq.Construct(t.get(), &got.freq);
    for (size_t r = 0; r < item.records.size(); ++r) {
      uint16_t f = 0;
      ASSERT_TRUE(freq.Read(&f));
      EXPECT_EQ(f, item.positions[r].size());
    }
  }
}

// A failure while the sets are built gives back every page lock the
// writers held.
TEST_F(SetBuilding, AFailureWhileBuildingReleasesTheWriters) {
  const Batch batch = MakeBatch(9, 200, 2000);
  uint64_t writers = 0;
  for (const auto& [name, item] : batch.items) writers += NdxWriterSize(item.kind, 2) + sizeof(void*);
  const uint32_t budget = static_cast<uint32_t>(64 * 1024 + 16 * 1024 + writers * 10 / 25);
  // The second sub-pass is refused when it starts to flush.
  const Client probe = Index(batch, budget);
  const std::vector<int> parts = WritersBySubPass(probe);
  ASSERT_GE(parts.size(), 2u);
  char refuse[16];
  std::snprintf(refuse, sizeof refuse, "FL-01-%06d", parts[1]);
  const Client refused = Index(batch, budget, refuse);
  EXPECT_TRUE(refused.items.empty());
  EXPECT_EQ(session->held, 0);
}

}  // namespace
