// Writing 10,000 records of the installed manual pages through the
// version-3 engine and storage beside the version-4 server writing the same
// records, in one run.
//
//   v3write_bench [--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--records=N]
//     (M 30: megabytes of manual pages rendered, N 10000 records taken from
//      them; R 3 repetitions, the sides taking turns, the median shown)
//
// Both sides do the same work: a new corpus, then each record with its
// stream, then one commit. Version 3: the corpus made by the engine
// (message 0x111 in the test language "ASC", which brings its first level),
// then opened for shared writing (every page change goes through its
// user's log), one transaction: each record's stream stored as a blob and
// its record item (tumbler, level, text, version) added to the record tree,
// then the commit. Version 4: a new corpus through the server's entry
// points (the library loaded with dlopen), a level, each record created
// after the one before it, written and closed, then SRV_COMMIT (no index
// update). Printed: the time of each side, time v3 / time v4, and both
// files' sizes.
#include <filesystem>
#include <memory>

#include "server3/engine/stubs.h"
#include "server3/storage/bitems.h"
#include "server3/storage/blob.h"
#include "server3/storage/transaction.h"
#include "server3/storage/writtenfile_testutil.h"
#include "server4/server/manpages_benchutil.h"
#include "shared/context.h"
#include "shared/exception.h"

using namespace manbench;

namespace {

double V3(const std::vector<Document>& docs, const std::string& path, uint64_t* bytes) {
  std::filesystem::remove(path);
  const auto start = Clock::now();
  v3::HNDLSERVER* session = nullptr;
  v3::HNDLCORPUS* connection = nullptr;
  if (v3::AESERVERLOGIN(&session, "OWNER", "") ||
      v3::AECORPUSNEW(session, path.c_str(), nullptr, 437, "ASC", 0, &connection) ||
      v3::AECORPUSCLOSE(connection)) {
    Fail("create the version-3 corpus", v3::AEGETLASTERROR());
    return -1;
  }
  {
    v3test::SharedWriter writer(path, "bench");
    v3::PageFileTransaction& t = writer.transaction;
    t.startSub();
    for (size_t i = 0; i < docs.size(); ++i) {
      v3::CReadWriteBlob w;
      w.Construct(&t, 0);
      w.Write(docs[i].stream.data(), docs[i].stream.size());
      v3::BRecord record;
      record.field(0).tumbler = v3::CTumbler{static_cast<uint32_t>(i + 1)};
      record.field(2).number = 1;  // the first level
      record.field(3).handle = w.Flush();
      record.field(4).number = 1;  // the version
      record.add(&t);
    }
    t.commit();
  }
  const double seconds = Seconds(start);
  v3::AESERVERLOGOUT(session);
  *bytes = std::filesystem::file_size(path);
  return seconds;
}

double V4(Server& s, SRVSESSION* session, const std::vector<Document>& docs,
          const std::string& path, uint64_t* bytes) {
  std::filesystem::remove(path);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t rights = 0, revision = 0;
  SRVCRP* corpus = nullptr;
  const auto start = Clock::now();
  if (s.create(session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision, error)) {
    Fail("create corpus", error);
    return -1;
  }
  tagCRPID level{}, last{};
  uint16_t depth = 0;
  hosttest::LevelFormat format("Times New Roman");
  bool ok = s.addLevel(corpus, "Section", "Root", &format.style, &format.para, &format.chara, 0,
                       &level, &depth, &revision, error) == 0;
  for (size_t i = 0; ok && i < docs.size(); ++i) {
    SRVRECORD* record = nullptr;
    uint32_t position = 0;
    if (s.createRecord(corpus, nullptr, i ? &last : nullptr, nullptr, &position, &record, &revision,
                       error)) {
      ok = false;
      break;
    }
    const std::string& text = docs[i].stream;
    if (s.writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error))
      ok = false;
    s.closeRecord(record, nullptr, &last);
  }
  if (ok && s.commit(corpus, nullptr, 0, &revision, error)) ok = false;
  const double seconds = Seconds(start);
  if (!ok) Fail("write records", error);
  s.close(corpus);
  *bytes = std::filesystem::file_size(path);
  return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "v3write_bench";
  RunOptions o;
  o.reps = 3;
  size_t records = 10000;
  const bool parsed =
      ParseOptions(argc, argv, false, "[--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--records=N]",
                   &o, [&](const char* a) {
                     if (std::strncmp(a, "--records=", 10) != 0) return false;
                     records = std::max<size_t>(1, std::strtoul(a + 10, nullptr, 10));
                     return true;
                   });
  if (!parsed) return 2;
  if (!MakeWorkDir("v3write-bench", &o)) return 1;
  ConfigureServer(o.workDir);
  WriteOption(3, "Software\\Arbor\\3\\Server", "SwapPath", (o.workDir + "/").c_str());
  size_t streamBytes = 0, sections = 0, bodyBytes = 0;
  std::vector<Document> docs =
      LoadDocuments(o.megabytes, o.cacheDir, &streamBytes, &sections, &bodyBytes);
  if (docs.size() > records) docs.resize(records);
  size_t bytes = 0;
  for (const Document& d : docs) bytes += d.stream.size();
  std::printf("%zu records, %.1f MB of record streams\n", docs.size(), bytes / 1e6);

  Server server;
  server.Load(ProgramDir() + "/ABSRV4SB.so");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return 1;
  }
  CGlobalContext::Init();
  CTaskContext::Init();
  std::vector<double> v3s, v4s;
  uint64_t v3Bytes = 0, v4Bytes = 0;
  for (int rep = 0; rep < o.reps; ++rep) {
    try {
      const double v3 = V3(docs, o.workDir + "/V3WRITE.CRP", &v3Bytes);
      if (v3 < 0) return 1;
      v3s.push_back(v3);
    } catch (const CException& e) {
      Fail("version 3", e.GetMessage());
      return 1;
    }
    const double v4 = V4(server, session, docs, o.workDir + "/v4write.crp", &v4Bytes);
    if (v4 < 0) return 1;
    v4s.push_back(v4);
  }
  CTaskContext::Terminate();
  CGlobalContext::Terminate();
  server.destroySession(session);
  server.terminate();
  const double a = Median(v3s), b = Median(v4s);
  std::printf("version 3: %.3f s, file %.1f MB\n", a, v3Bytes / 1e6);
  std::printf("version 4: %.3f s, file %.1f MB\n", b, v4Bytes / 1e6);
  std::printf("time v3 / time v4: %.2f\n", b > 0 ? a / b : 0);
  if (o.madeDir) std::filesystem::remove_all(o.workDir);
  return 0;
}
