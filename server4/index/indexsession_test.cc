#include "server4/index/indexsession.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "server4/index/fastheap.h"
#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles.h"
#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/vpage.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using Bytes = std::vector<uint8_t>;

constexpr char kIndexKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";
// A budget beyond the memory in use that takes the bucket table, a block or
// two of items, and forces the batches below to spill.
constexpr uint32_t kTinyBudget = 320 * 1024;

tagCRPID Id(uint32_t n, uint32_t high = 0) {
  tagCRPID id = {};
  id.part[0] = n;
  id.part[3] = high;
  return id;
}

// One item as the client receives it, with its stored streams read back.
struct Out {
  uint16_t type = 0;
  tagCRPID id = {};
  std::string value;  // key, user bytes, or the value's bytes
  uint32_t count = 0;
  VHANDLE set = g_vhNull, freq = g_vhNull, offsets = g_vhNull;
  Bytes setBytes, freqBytes, offsetBytes;

  auto Key() const {
    return std::make_tuple(type, std::string(reinterpret_cast<const char*>(&id), sizeof id),
                           value);
  }
  bool operator==(const Out& o) const {
    return Key() == o.Key() && count == o.count && setBytes == o.setBytes &&
           freqBytes == o.freqBytes && offsetBytes == o.offsetBytes;
  }
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << "type " << o.type << " id " << o.id.part[0] << " value '" << o.value
            << "' count " << o.count << " sizes " << o.setBytes.size() << "/"
            << o.freqBytes.size() << "/" << o.offsetBytes.size();
}

// The client of the tests: records every operation.
struct Recorder {
  std::vector<Out> items;
  std::vector<uint16_t> starts;
  std::vector<std::pair<std::string, uint16_t>> stages;
  std::vector<uint32_t> adjusts;
  int restores = 0;
  // The term handed over when it throws (0: never).
  size_t throwAtTerm = 0;
  // Stage text prefix at which a progress report is refused ("": never).
  std::string refuseStage;
  // Called with every stage text (empty: nothing).
  std::function<void(const std::string&)> onStage;
};

Recorder* g_rec = nullptr;

template <typename V>
std::string ValueBytes(const V& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

void AddOut(uint16_t type, const tagCRPID* id, std::string value, uint32_t count,
            const VHANDLE* set) {
  Out o;
  o.type = type;
  o.id = *id;
  o.value = std::move(value);
  o.count = count;
  o.set = *set;
  g_rec->items.push_back(o);
}

const NDXCLIENTOPS kRecordingOps = {
    [](NDXCLIENTDATA*, uint16_t type) { g_rec->starts.push_back(type); },
    [](NDXCLIENTDATA*, const char* stage, uint16_t percent) {
      g_rec->stages.emplace_back(stage, percent);
      if (g_rec->onStage) g_rec->onStage(stage);
      if (!g_rec->refuseStage.empty() &&
          std::strncmp(stage, g_rec->refuseStage.c_str(), g_rec->refuseStage.size()) == 0) {
        CException::Throw(1, false, 58, kMsgOutOfMemory);
      }
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, const VHANDLE* set) {
      AddOut(kIndexLevel, id, "", 0, set);
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, const VHANDLE* set) {
      AddOut(kIndexField, id, "", 0, set);
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, int32_t value, uint32_t count, const VHANDLE* set) {
      AddOut(kIndexLong, id, ValueBytes(value), count, set);
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, double value, uint32_t count, const VHANDLE* set) {
      AddOut(kIndexDouble, id, ValueBytes(value), count, set);
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, const void* bytes, uint16_t length, uint32_t count,
       const VHANDLE* set) {
      AddOut(kIndexUser, id, std::string(static_cast<const char*>(bytes), length), count, set);
    },
    [](uint32_t bytes) { g_rec->adjusts.push_back(bytes); },
    []() { ++g_rec->restores; },
};

void TermSet(void* procData, NDXCLIENTDATA*, const tagCRPID* field, const char* key,
             uint32_t count, const VHANDLE* set, const VHANDLE* freq, const VHANDLE* offsets) {
  EXPECT_EQ(procData, &g_rec);
  if (g_rec->throwAtTerm != 0 && g_rec->items.size() + 1 == g_rec->throwAtTerm) {
    CException::Throw(1, false, 58, kMsgOutOfMemory);
  }
  AddOut(kIndexTerm, field, key, count, set);
  g_rec->items.back().freq = *freq;
  g_rec->items.back().offsets = *offsets;
}

constexpr auto ReadStored = items_test::ReadStoredItem;

// --- The input of a test: records and their occurrences.

struct Occurrence {
  uint16_t type;
  tagCRPID id;
  std::string key;  // term key or user bytes
  int32_t longValue = 0;
  double doubleValue = 0;
  uint32_t position = 0;
  bool repeat = false;
};

struct Record {
  Member tumbler;
  std::vector<Occurrence> occurrences;
};

using Batch = std::vector<Record>;

const tagCRPID kText = Id(1, 7);      // positional
const tagCRPID kTitle = Id(2, 7);     // positional, words also in the text
const tagCRPID kKeywords = Id(3, 7);  // words without positions
const tagCRPID kNumbers = Id(4, 7);

// Records (1), (1,1), (1,2), (2), ... with words of a small vocabulary in
// three fields, field and level occurrences and values.
Batch RandomBatch(uint32_t seed, int records, int vocabulary, int wordsPerRecord) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; ++i) {
    std::string w;
    int n = 2 + static_cast<int>(rng() % 9);
    for (int j = 0; j < n; ++j) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w + std::to_string(i));
  }
  Batch batch;
  uint32_t top = 0;
  for (int r = 0; r < records; ++r) {
    Record rec;
    if (top == 0 || rng() % 3 == 0 || batch.back().tumbler.size() == 2) {
      rec.tumbler = {++top};
    } else {
      rec.tumbler = {top, static_cast<uint32_t>(batch.back().tumbler.size() == 1 ? 1 : 2)};
    }
    auto add = [&](Occurrence o) { rec.occurrences.push_back(std::move(o)); };
    add({kIndexLevel, Id(100 + rng() % 3), "", 0, 0, 0, false});
    uint32_t position = 0;
    const int n = 1 + static_cast<int>(rng() % static_cast<uint32_t>(wordsPerRecord));
    bool title = rng() % 2 == 0;
    if (title) add({kIndexField, kTitle, "", 0, 0, 0, false});
    for (int i = 0; i < n; ++i) {
      // Skewed: a few words are frequent.
      const uint32_t pick = rng() % 4 == 0 ? rng() % 8 : rng() % static_cast<uint32_t>(vocabulary);
      const std::string& w = words[pick];
      ++position;
      add({kIndexTerm, kText, w, 0, 0, position, false});
      if (title && i < 5) add({kIndexTerm, kTitle, w, 0, 0, position, true});
    }
    if (rng() % 2 == 0) {
      add({kIndexField, kKeywords, "", 0, 0, 0, false});
      for (int i = 0; i < 3; ++i) add({kIndexTerm, kKeywords, words[rng() % 40], 0, 0, 0, false});
    }
    if (rng() % 3 == 0) {
      add({kIndexField, kNumbers, "", 0, 0, 0, false});
      Occurrence l{kIndexLong, kNumbers, "", static_cast<int32_t>(rng() % 50) - 25, 0, 0, false};
      add(l);
      Occurrence d{kIndexDouble, kNumbers, "", 0, static_cast<double>(rng() % 20) / 4, 0, false};
      add(d);
      add({kIndexUser, kNumbers, std::string(1 + rng() % 3, static_cast<char>('x' + rng() % 3)),
           0, 0, 0, false});
    }
    batch.push_back(std::move(rec));
  }
  return batch;
}

void Feed(CIndexSession* s, const Batch& batch) {
  for (const Record& r : batch) {
    ASSERT_EQ(NDX_Record(s, r.tumbler.data(), static_cast<int16_t>(r.tumbler.size())), 0);
    for (const Occurrence& o : r.occurrences) {
      switch (o.type) {
        case kIndexTerm:
          NDX_Term(s, o.repeat, &o.id, o.key.data(), static_cast<uint16_t>(o.key.size()),
                   o.position);
          break;
        case kIndexLong: NDX_Long(s, &o.id, o.longValue); break;
        case kIndexDouble: NDX_Double(s, &o.id, o.doubleValue); break;
        case kIndexUser:
          NDX_User(s, &o.id, o.key.data(), static_cast<uint16_t>(o.key.size()));
          break;
        case kIndexField: NDX_Field(s, &o.id); break;
        case kIndexLevel: NDX_Level(s, &o.id); break;
      }
    }
  }
}

// What the set writers make of a batch, item by item (a simple inverted
// index of the same occurrences).
std::map<std::tuple<uint16_t, std::string, std::string>, Out> Oracle(const Batch& batch) {
  struct Acc {
    Members records;
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint32_t>> positions;
  };
  std::map<std::tuple<uint16_t, std::string, std::string>, Acc> acc;
  for (const Record& r : batch) {
    for (const Occurrence& o : r.occurrences) {
      std::string value = o.key;
      if (o.type == kIndexLong) value = ValueBytes(o.longValue);
      if (o.type == kIndexDouble) value = ValueBytes(o.doubleValue);
      Out key;
      key.type = o.type;
      key.id = o.id;
      key.value = value;
      Acc& a = acc[key.Key()];
      if (a.records.empty() || a.records.back() != r.tumbler) {
        a.records.push_back(r.tumbler);
        a.counts.push_back(0);
        a.positions.emplace_back();
      }
      ++a.counts.back();
      if (o.position != 0) a.positions.back().push_back(o.position);
    }
  }
  std::map<std::tuple<uint16_t, std::string, std::string>, Out> out;
  for (const auto& [k, a] : acc) {
    Out o;
    o.type = std::get<0>(k);
    std::memcpy(&o.id, std::get<1>(k).data(), sizeof o.id);
    o.value = std::get<2>(k);
    o.count = o.type == kIndexField || o.type == kIndexLevel
                  ? 0
                  : static_cast<uint32_t>(a.records.size());
    o.setBytes = BuildSet(a.records)->bytes;
    if (o.type == kIndexTerm) {
      TMemoryBytes<CFreqCode> freq;
      for (uint32_t c : a.counts) freq.Write(static_cast<uint16_t>(std::min<uint32_t>(c, 0xFFFF)));
      freq.EndStream();
      o.freqBytes = freq.bytes;
      TMemoryBytes<COffsetCode> offsets;
      for (const auto& p : a.positions) {
        for (size_t i = 0; i < p.size(); ++i) offsets.Write(p[i], i + 1 == p.size());
      }
      o.offsetBytes = offsets.bytes;
    }
    out[k] = o;
  }
  return out;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class IndexSession : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    storage = std::make_unique<CVRTLTransServerSession>(t.get());
    tempDir = m_folder.Path("tmp");
    ASSERT_EQ(::mkdir(tempDir.c_str(), 0700), 0);
    const char* temp = getenv("TEMP");
    hadTemp = temp != nullptr;
    if (hadTemp) savedTemp = temp;
    setenv("TEMP", tempDir.c_str(), 1);
    WriteOption(3, kIndexKey, "TempPath", (tempDir + "/").c_str());
    CIndexFile::ForgetTempDirectory();
    g_rec = &rec;
    savedOps = NDX_GetClientOps();
    NDX_SetClientOps(&kRecordingOps);
  }
  void TearDown() override {
    NDX_SetClientOps(savedOps);
    g_rec = nullptr;
    CFastHeap::SetBudgetForTesting(0);
    CIndexLogFile::KeepForTesting(false);
    CIndexFile::ForgetTempDirectory();
    if (hadTemp) {
      setenv("TEMP", savedTemp.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
    storage.reset();
    MemFixture::TearDown();
  }

  void SetLog(bool on) {
    if (on) {
      WriteOption(3, kIndexKey, "jdp", "1");
    } else {
      DeleteOption(3, kIndexKey, "jdp");
    }
  }

  CIndexSession* Start(int16_t depth = 2, uint32_t reserve = 0) {
    CIndexSession* s = nullptr;
    EXPECT_EQ(NDX_StartIndexing(reserve, depth, &client, storage.get(), &s), 0);
    return s;
  }

  // Stops the session and reads back the streams of every item.
  void Stop(CIndexSession* s) {
    ASSERT_EQ(NDX_StopIndexing(s, 0, &TermSet, &g_rec), 0);
    for (Out& o : rec.items) {
      o.setBytes = ReadStored(storage.get(), kPartTumblerSet, o.set);
      o.freqBytes = ReadStored(storage.get(), kPartFrequencySet, o.freq);
      o.offsetBytes = ReadStored(storage.get(), kPartOffsetData, o.offsets);
    }
  }

  // Indexes the batch with the given test budget (0: the system's), and
  // returns what the client received and the log's lines.
  std::vector<Out> Index(const Batch& batch, uint32_t budget, std::vector<std::string>* log) {
    rec = Recorder();
    CFastHeap::SetBudgetForTesting(budget);
    SetLog(log != nullptr);
    CIndexLogFile::KeepForTesting(log != nullptr);
    CIndexSession* s = Start();
    std::string logPath = s->GetLogPath();
    Feed(s, batch);
    Stop(s);
    if (log != nullptr) {
      *log = Lines(logPath);
      ::unlink(logPath.c_str());
    }
    CFastHeap::SetBudgetForTesting(0);
    return rec.items;
  }

  size_t CountLines(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  NDXCLIENTDATA client = {};
  const NDXCLIENTOPS* savedOps = nullptr;
  Recorder rec;
  std::unique_ptr<CVRTLTransServerSession> storage;
  std::string tempDir;
  bool hadTemp = false;
  std::string savedTemp;
};

TEST_F(IndexSession, NullSessionsAndBadDepthsAreRefused) {
  for (int16_t depth : {0, -1}) {
    CIndexSession* s = reinterpret_cast<CIndexSession*>(&rec);
    EXPECT_EQ(NDX_StartIndexing(0, depth, &client, storage.get(), &s), 1);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(NDX_StopIndexing(nullptr, 0, &TermSet, nullptr), 1);
  EXPECT_EQ(NDX_Abort(nullptr), 1);
  EXPECT_EQ(NDX_Record(nullptr, static_cast<const CTumbler*>(nullptr)), 1);

  // A record deeper than the session's depth is refused, not written past
  // the items' room.
  CIndexSession* s = Start(1);
  const uint32_t deep[] = {1, 2};
  EXPECT_EQ(Raised([&] { NDX_Record(s, deep, 2); }).GetPosition(), kPlaceIndexSessionRecord);
  const tagCRPID f = Id(1);
  EXPECT_EQ(Raised([&] { NDX_ID(s, &f, kIndexTerm); }).GetPosition(), kPlaceIndexSessionType);
  EXPECT_EQ(NDX_Abort(s), 0);
}

// A batch that fits one pass gives exactly the streams of the set writers
// for every item, in the session's order, and keeps no file on disk.
TEST_F(IndexSession, OnePassEqualsAnInvertedIndex) {
  const Batch batch = RandomBatch(1, 120, 300, 40);
  std::vector<std::string> log;
  const std::vector<Out> got = Index(batch, 0, &log);
  auto want = Oracle(batch);
  ASSERT_EQ(got.size(), want.size());
  for (const Out& o : got) {
    SCOPED_TRACE(::testing::PrintToString(o));
    auto it = want.find(o.Key());
    ASSERT_NE(it, want.end());
    EXPECT_EQ(o, it->second);
  }
  // Terms, longs, doubles, user values, fields, levels; each type started
  // once; terms by field, then key, the shorter first.
  std::vector<uint16_t> order = {kIndexTerm, kIndexLong, kIndexDouble, kIndexUser, kIndexField,
                                 kIndexLevel};
  EXPECT_EQ(rec.starts, order);
  for (size_t i = 1; i < got.size(); ++i) {
    const Out& a = got[i - 1];
    const Out& b = got[i];
    const auto ra = std::find(order.begin(), order.end(), a.type);
    const auto rb = std::find(order.begin(), order.end(), b.type);
    ASSERT_LE(ra, rb) << i;
    if (a.type == kIndexTerm && b.type == kIndexTerm) {
      const int c = std::memcmp(&a.id, &b.id, sizeof a.id);
      EXPECT_TRUE(c < 0 || (c == 0 && a.value < b.value)) << a << " then " << b;
    }
  }
  EXPECT_EQ(CountLines(log, "Creating SpillFile"), 0u);
  EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{});
  // Progress: ends at 100 after 90.
  ASSERT_FALSE(rec.stages.empty());
  EXPECT_EQ(rec.stages.back().second, 100);
  EXPECT_EQ(rec.adjusts.size(), 1u);
  EXPECT_EQ(rec.restores, 1);
}

// A tiny budget spills over several passes (and the set building over
// several sub-passes), yet every item gets byte for byte the streams of a
// session with room for all, in the same order.
TEST_F(IndexSession, SpillingGivesTheSameSetsAsOnePass) {
  const Batch batch = RandomBatch(2, 400, 4000, 60);
  std::vector<std::string> bigLog, smallLog;
  const std::vector<Out> big = Index(batch, 0, &bigLog);
  const std::vector<Out> small = Index(batch, kTinyBudget, &smallLog);
  EXPECT_EQ(CountLines(bigLog, "Creating SpillFile"), 0u);
  EXPECT_GE(CountLines(smallLog, "Creating SpillFile"), 2u) << "several passes";
  EXPECT_GE(CountLines(smallLog, "Reached End of Index Pass"),
            CountLines(smallLog, "Creating SpillFile") + 2)
      << "sub-passes while building";
  ASSERT_EQ(small.size(), big.size());
  for (size_t i = 0; i < big.size(); ++i) {
    ASSERT_EQ(small[i], big[i]) << i;
  }
  auto want = Oracle(batch);
  for (const Out& o : big) EXPECT_EQ(o, want[o.Key()]);
  EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{});
  // Every stage text of the passes, replays, sub-passes and merge fits its
  // 15 characters.
  std::vector<std::string> kinds;
  for (const auto& [stage, percent] : rec.stages) {
    EXPECT_LE(stage.size(), 15u) << stage;
    const std::string kind = stage.substr(0, 2);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  for (const char* kind : {"AL", "TM", "FV", "SI", "IN", "IS", "FL", "MW"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  }
}

// A first pass whose term file still fits its buffer, yet spilled: its
// items and those of the later passes are merged in order, each item once.
// User values take a large item each, so the budget ends after a few
// hundred whose term file stays small.
TEST_F(IndexSession, SmallFirstPassThatSpilledIsMerged) {
  Batch batch;
  for (uint32_t r = 1; r <= 1500; ++r) {
    Record rec;
    rec.tumbler = {r};
    rec.occurrences.push_back({kIndexUser, kNumbers, "u" + std::to_string(r), 0, 0, 0, false});
    rec.occurrences.push_back(
        {kIndexTerm, kText, "w" + std::to_string(r % 7), 0, 0, 1, false});
    batch.push_back(std::move(rec));
  }
  std::vector<std::string> bigLog, smallLog;
  const std::vector<Out> big = Index(batch, 0, &bigLog);
  const std::vector<Out> small = Index(batch, kTinyBudget, &smallLog);
  EXPECT_EQ(CountLines(bigLog, "Creating SpillFile"), 0u);
  EXPECT_GE(CountLines(smallLog, "Creating SpillFile"), 1u);
  const std::vector<uint16_t> order = {kIndexTerm, kIndexUser};
  EXPECT_EQ(rec.starts, order);
  ASSERT_EQ(small.size(), big.size());
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(small[i], big[i]) << i;
  auto want = Oracle(batch);
  for (const Out& o : big) EXPECT_EQ(o, want[o.Key()]);
  EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{});
}

// The log holds its lines in their order; a spilling session adds its
// spill lines between.
TEST_F(IndexSession, LogLinesInOrder) {
  std::vector<std::string> log;
  Index(RandomBatch(3, 20, 50, 10), 0, &log);
  const std::vector<std::string> want = {
      "Session Started",       "Stop Indexing()",     "Begin Processing Index",
      "Done Processing Index", "Start Writing Terms", "DONE!!",
  };
  std::vector<std::string> ours;
  for (const std::string& l : log) {
    if (std::find(want.begin(), want.end(), l) != want.end()) ours.push_back(l);
  }
  EXPECT_EQ(ours, want);

  Index(RandomBatch(4, 300, 4000, 60), kTinyBudget, &log);
  std::vector<std::string> seen;
  for (const std::string& l : log) {
    for (const char* p : {"Session Started", "Creating SpillFile", "Stop Indexing()",
                          "Processing SpillFile", "Done Processing SpillFile",
                          "Begin Processing Index", "DONE!!"}) {
      if (l.compare(0, std::strlen(p), p) == 0) {
        seen.push_back(p);
        break;
      }
    }
  }
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ(seen.front(), "Session Started");
  EXPECT_EQ(seen[1], "Creating SpillFile");
  EXPECT_EQ(seen[2], "Stop Indexing()");
  EXPECT_EQ(seen[3], "Processing SpillFile");
  EXPECT_EQ(seen[seen.size() - 3], "Done Processing SpillFile");
  EXPECT_EQ(seen[seen.size() - 2], "Begin Processing Index");
  EXPECT_EQ(seen.back(), "DONE!!");
}

// Whether the session ends by abort while collecting, by a refused progress
// report, or by a client operation that throws, no temporary file is left
// and the log says the session was aborted.
TEST_F(IndexSession, NoTemporaryFileOutlivesAFailedSession) {
  const Batch batch = RandomBatch(5, 300, 4000, 60);
  const struct {
    const char* what;
    const char* refuse;
    size_t throwAt;
    bool stop;
  } cases[] = {
      {"abort while collecting", "", 0, false},
      {"refused while reserving", "AL-30", 0, true},
      {"refused while sorting a later pass", "TM-01", 0, true},
      {"refused while building sets", "IN", 0, true},
      {"refused at the reset of a pass", "FV", 0, true},
      {"refused before replaying a spill file", "SI", 0, true},
      {"refused while flushing the set writers", "FL", 0, true},
      {"refused while merging term files", "MW", 0, true},
      {"term write throws", "", 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder();
    rec.refuseStage = c.refuse;
    rec.throwAtTerm = c.throwAt;
    CFastHeap::SetBudgetForTesting(kTinyBudget);
    SetLog(true);
    CIndexLogFile::KeepForTesting(true);
    CIndexSession* s = Start();
    const std::string logPath = s->GetLogPath();
    Feed(s, batch);
    if (c.stop) {
      const CException e = Raised([&] { NDX_StopIndexing(s, 0, &TermSet, &g_rec); });
      EXPECT_EQ(e.GetPosition(), 58);
    }
    EXPECT_EQ(NDX_Abort(s), 0);
    const std::vector<std::string> log = Lines(logPath);
    ::unlink(logPath.c_str());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Session Aborted");
    EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{});
  }
  CIndexLogFile::KeepForTesting(false);
  SetLog(false);
}

// A merge that cannot open one of its term files removes the ones it
// opened once: abandoning the session afterwards leaves a file that took
// one of their names alone.
TEST_F(IndexSession, AFailedMergeRemovesEachTermFileOnce) {
  const Batch batch = RandomBatch(6, 300, 4000, 60);
  rec = Recorder();
  auto terms = [&] {
    std::vector<std::string> names;
    for (const std::string& n : FilesIn(tempDir)) {
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ter") == 0) names.push_back(n);
    }
    return names;
  };
  std::string first;
  rec.onStage = [&](const std::string& stage) {
    // The first pass's term file is the only one on disk when the second
    // pass sorts; once the sets are built, the others are lost.
    if (stage.compare(0, 5, "TM-01") == 0) {
      ASSERT_EQ(terms().size(), 1u);
      first = terms().front();
    }
    if (stage.compare(0, 2, "IN") == 0 && !first.empty()) {
      for (const std::string& n : terms()) {
        if (n != first) ::unlink((tempDir + "/" + n).c_str());
      }
    }
  };
  CFastHeap::SetBudgetForTesting(kTinyBudget);
  CIndexSession* s = Start();
  Feed(s, batch);
  EXPECT_EQ(Raised([&] { NDX_StopIndexing(s, 0, &TermSet, &g_rec); }).GetPosition(),
            kPlaceIndexFileOpen);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(terms(), std::vector<std::string>{}) << "the opened file went with its reader";
  // Someone else's file now has the first term file's name.
  const std::string stranger = tempDir + "/" + first;
  std::ofstream(stranger) << "not the session's";
  EXPECT_EQ(NDX_Abort(s), 0);
  EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{first});
  ::unlink(stranger.c_str());
}

// Storage whose unused reservations cannot be given back.
class CStuckReservations : public CVRTLTransServerSession {
 public:
  using CVRTLTransServerSession::CVRTLTransServerSession;
  void CancelPageReservation(uint32_t, uint16_t) override {
    CException::Throw(1, false, 59, kMsgOutOfMemory);
  }
};

// A report refused while set space is reserved reaches the client even
// when the reservation left open cannot be cancelled.
TEST_F(IndexSession, ARefusalWhileReservingReachesTheClient) {
  CStuckReservations stuck(t.get());
  rec = Recorder();
  rec.refuseStage = "AL-10";
  CIndexSession* s = nullptr;
  ASSERT_EQ(NDX_StartIndexing(0, 2, &client, &stuck, &s), 0);
  Feed(s, RandomBatch(7, 10, 50, 10));
  EXPECT_EQ(Raised([&] { NDX_StopIndexing(s, 0, &TermSet, &g_rec); }).GetPosition(), 58);
  EXPECT_EQ(NDX_Abort(s), 0);
  EXPECT_EQ(FilesIn(tempDir), std::vector<std::string>{});
}

// A term 70,000 times in one record counts 65,535 there; the next record
// counts afresh.
TEST_F(IndexSession, FrequencyStopsAt65535) {
  CIndexSession* s = Start(1);
  const uint32_t r1 = 1, r2 = 2;
  NDX_Record(s, &r1, 1);
  for (uint32_t i = 0; i < 70000; ++i) NDX_Term(s, 0, &kKeywords, "often", 5, 0);
  NDX_Record(s, &r2, 1);
  NDX_Term(s, 0, &kKeywords, "often", 5, 0);
  NDX_Term(s, 0, &kKeywords, "often", 5, 0);
  Stop(s);
  ASSERT_EQ(rec.items.size(), 1u);
  EXPECT_EQ(rec.items[0].count, 2u);
  TMemoryBytes<CFreqCode> want;
  want.Write(65535);
  want.Write(2);
  want.EndStream();
  EXPECT_EQ(rec.items[0].freqBytes, want.bytes);
  EXPECT_TRUE(rec.items[0].offsetBytes.empty()) << "no positions, no offset set";
  EXPECT_EQ(rec.items[0].offsets, g_vhNull);
}

// With the repeat flag the key of the previous term is stored once for a
// second field; a repeat flag with another key still stores that key.
TEST_F(IndexSession, RepeatFlagStoresTheKeyOnce) {
  CIndexSession* s = Start(1);
  const uint32_t r1 = 1;
  NDX_Record(s, &r1, 1);
  // A long key, so that its copy shows in the heap's free room.
  const std::string key(200, 'k');
  const std::string other(200, 'o');
  NDX_Term(s, 0, &kText, key.data(), 200, 1);
  size_t before = s->GetHeap()->GetFree();
  NDX_Term(s, 1, &kTitle, key.data(), 200, 1);
  const size_t withRepeat = before - s->GetHeap()->GetFree();
  before = s->GetHeap()->GetFree();
  NDX_Term(s, 0, &kKeywords, key.data(), 200, 0);
  const size_t without = before - s->GetHeap()->GetFree();
  EXPECT_EQ(without - withRepeat, 201u) << "the key and its terminator";
  NDX_Term(s, 1, &kNumbers, other.data(), 200, 2);
  Stop(s);
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const Out& o : rec.items) got.emplace_back(o.id.part[0], o.value);
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {1, key}, {2, key}, {3, key}, {4, other}};
  EXPECT_EQ(got, want);
}

}  // namespace
