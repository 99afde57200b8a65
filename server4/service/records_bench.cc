// Creating and reading records beside SQLite doing the same work.
//
//   records_bench [--records=N] [--seed=S]      (N 100000 by default)
//
// Ours: N records of 1 to 4 KB of rich text (a heading, paragraphs, fields
// and character formats), each created after the one created before it (the
// creation cache: no search of the record tree), written and closed, in a
// new corpus file, then committed (the file synced); then every record read
// back by its id. Peer: the same texts inserted as rows of one SQLite table
// in one transaction, committed (synced by SQLite's default), then read
// back by row id. Prints records per second of each and time ours / time
// peer, in one run; the texts read back are compared with those written.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <random>
#include <string>
#include <vector>

#include "platform/task.h"
#include "platform/testing/stopwatch.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/service/record.h"
#include "server4/service/recordtext.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"
#include "tools/usage.h"

namespace {

using arbortest::Clock;
using arbortest::Seconds;

std::string LanguageModule() { return arbortest::ProgramDir() + "/CRPENU4s.so"; }

// Rich text of 1 to 4 KB: a heading, then paragraphs of words with a field
// and a bold run now and then.
std::string RichText(std::mt19937& random) {
  static const char* const words[] = {"corpus", "record", "heading", "level", "field",
                                      "index",  "query",  "binder",  "page",  "text",
                                      "stream", "tree",   "version", "owner", "stamp"};
  std::uniform_int_distribution<int> word(0, 14), size(1024, 4096), odd(0, 9);
  const int target = size(random);
  std::string text = "\x07";
  text += "Section ";
  text += std::to_string(random() % 100000);
  text += "\x07\x04";
  while (static_cast<int>(text.size()) < target) {
    const int kind = odd(random);
    if (kind == 0) {
      text += std::string("\x10\x00\x02\x02\x05", 5);  // field 5 starts
      text += words[word(random)];
      text += std::string("\x10\x01\x02\x02\x05", 5);
    } else if (kind == 1) {
      text += "\x0e\x01";  // bold on
      text += words[word(random)];
      text += "\x0e\x02";
    } else if (kind == 2) {
      text += "\x04";
    } else {
      text += words[word(random)];
    }
    text += ' ';
  }
  return text;
}

struct Fixture {
  CCorpus* corpus = nullptr;
  CorpusHandle* handle = nullptr;
};

double Ours(const std::vector<std::string>& texts, const std::string& dir, double* readSeconds,
            bool* same) {
  Fixture f;
  f.corpus = new CCorpus(nullptr, HpCreate(0, 0), 0);
  f.handle = new CorpusHandle(SessionHandle(nullptr, nullptr), f.corpus);
  CHandleTable::Register(f.handle, HandleKind::kCorpus);
  g_hCurrentContext = f.handle;
  CCorpus* corpus = f.corpus;
  corpus->Create((dir + "/BENCH.CRP").c_str(), nullptr, nullptr);
  std::vector<SCrpID> ids;
  ids.reserve(texts.size());

  const auto start = Clock::now();
  SCrpID last;
  for (const std::string& text : texts) {
    auto* record = new CRecord(corpus, f.handle, nullptr);
    corpus->Records()._RecordNew(record->m_Item, ids.empty() ? nullptr : &last, nullptr);
    corpus->AddRecord(record);
    record->Write(text.data(), static_cast<uint32_t>(text.size()));
    corpus->RemoveRecord(record);
    corpus->Records()._RecordClose(record->m_Item, nullptr, &last);
    delete record;
    ids.push_back(last);
  }
  // Committed to the file and synced, as SQLite's COMMIT is.
  corpus->Commit(nullptr, 0, kAccessShared);
  const double write = Seconds(start);

  const auto readStart = Clock::now();
  CACurrentCorpusItems current(corpus->GetItems());
  std::vector<uint8_t> back;
  for (size_t i = 0; i < ids.size(); ++i) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = ids[i];
    if (!item.Retrieve(0) || !item.Retrieve(1)) {
      *same = false;
      continue;
    }
    TDList<CSIFBuffer> buffers;
    corpus->Records().LoadSIFBuffer(item, buffers);
    back.clear();
    SIFBytes(buffers, &back);
    FreeSIFBuffers(buffers);
    if (back.size() != texts[i].size() || std::memcmp(back.data(), texts[i].data(), back.size())) {
      *same = false;
    }
  }
  *readSeconds = Seconds(readStart);
  g_hCurrentContext = nullptr;
  delete corpus;
  CHandleTable::Unregister(f.handle);
  delete f.handle;
  return write;
}

double Peer(const std::vector<std::string>& texts, const std::string& dir, double* readSeconds,
            bool* same) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "CREATE TABLE records(id INTEGER PRIMARY KEY, text BLOB)", nullptr, nullptr,
               nullptr);
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records(text) VALUES(?)", -1, &insert, nullptr);
  for (const std::string& text : texts) {
    sqlite3_bind_blob(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double write = Seconds(start);

  const auto readStart = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT text FROM records WHERE id = ?", -1, &select, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(i + 1));
    if (sqlite3_step(select) == SQLITE_ROW) {
      const int n = sqlite3_column_bytes(select, 0);
      const void* bytes = sqlite3_column_blob(select, 0);
      if (static_cast<size_t>(n) != texts[i].size() || std::memcmp(bytes, texts[i].data(), n)) {
        *same = false;
      }
    } else {
      *same = false;
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  *readSeconds = Seconds(readStart);
  sqlite3_close(db);
  return write;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 100000;
  unsigned seed = 17;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      count = std::strtoul(argv[i] + 10, nullptr, 10);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    } else {
      return usage::Print(argv[0], argv[i], "[--records=N] [--seed=S]");
    }
  }
  char dir[] = "/tmp/arbor-records-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ARBOR_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  WriteOption(3, g_szLanguageModulesPath, "Default", LanguageModule().c_str());
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  WriteOption(3, "Software\\Arbor\\4s", "UserName", "bench");
  plat::EnterLibrary();
  CGlobalContext::Init();
  CTaskContext::Init();

  std::mt19937 random(seed);
  std::vector<std::string> texts;
  texts.reserve(count);
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    texts.push_back(RichText(random));
    bytes += texts.back().size();
  }

  bool same = true;
  double oursRead = 0, peerRead = 0, oursWrite = 0, peerWrite = 0;
  try {
    oursWrite = Ours(texts, dir, &oursRead, &same);
  } catch (const CException& e) {
    std::fprintf(stderr, "records_bench: %s\n", e.GetMessage());
    return 1;
  }
  peerWrite = Peer(texts, dir, &peerRead, &same);

  std::printf("%zu records, %.1f MB of rich text\n", count, bytes / 1e6);
  std::printf("\n%-24s %14s %14s %22s\n", "operation", "ours rec/s", "sqlite rec/s",
              "time ours / time peer");
  const auto line = [&](const char* name, double ours, double peer) {
    std::printf("%-24s %14.0f %14.0f %22.2f\n", name, count / ours, count / peer,
                peer > 0 ? ours / peer : 0.0);
  };
  line("create in sequence", oursWrite, peerWrite);
  line("read back by id", oursRead, peerRead);
  if (!same) std::printf("\nTEXTS READ BACK DIFFER\n");
  const int removed = std::system((std::string("rm -rf '") + dir + "'").c_str());
  return same && removed == 0 ? 0 : 1;
}
