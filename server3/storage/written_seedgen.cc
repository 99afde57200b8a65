// Writes the seeds of the record-page and stream fuzz targets: pages and
// streams the independent fixture writer makes, and pages and streams this
// storage's own writers made (records placed over free blocks as fragment
// chains and then partly freed, value lists, compressed resources, record
// sets). The first argument is the seed folder; "records" or "streams" in
// its last name picks the target.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "server3/fixture/records.h"
#include "server3/fixture/streams.h"
#include "server3/storage/blob.h"
#include "server3/storage/streams.h"
#include "server3/storage/transaction.h"
#include "server3/storage/writtenfile_testutil.h"
#include "shared/context.h"
#include "shared/options.h"
#include "tools/seedfile.h"

namespace {

using v3test::Pattern;

// Record pages of a file the storage wrote: blobs of many sizes, some freed
// again so that pages hold fragments, free blocks and list links.
void WrittenPages(seeds::CFolder& folder) {
  char dir[] = "/tmp/arbor-v3seeds-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string path = std::string(dir) + "/WRITTEN.CRP";
  setenv("ARBOR_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  WriteOption(3, "Software\\Arbor\\3\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  CGlobalContext::Init();
  CTaskContext::Init();
  try {
    v3test::CreateCorpusFile(path, "Seeds");
    v3test::SharedWriter writer(path, "seeds");
    v3::PageFileTransaction& t = writer.transaction;
    t.startSub();
    std::vector<v3::VHandle> handles;
    std::mt19937 g(3);
    for (int i = 0; i < 60; ++i) {
      const auto bytes = Pattern(g() % 3 == 0 ? g() % 9000 : g() % 300, static_cast<uint32_t>(i));
      v3::CReadWriteBlob w;
      w.Construct(&t, 0);
      w.Write(bytes.data(), bytes.size());
      handles.push_back(w.Flush());
    }
    for (size_t i = 0; i < handles.size(); i += 3) v3::CBlob::Release(&t, handles[i], 0);
    for (int i = 0; i < 20; ++i) {
      const auto bytes = Pattern(20 + g() % 200, static_cast<uint32_t>(100 + i));
      v3::CReadWriteBlob w;
      w.Construct(&t, 0);
      w.Write(bytes.data(), bytes.size());
      w.Flush();
    }
    uint32_t count = 0;
    t.getAddress(24, &count);
    for (uint32_t p = 3; p < count && p < 40; ++p) {
      v3::PageHandle h;
      h.page = p;
      t.getPage(0, h);
      if (DecodeFixed16(h.data + 6) == 2)
        folder.Put("written-page-" + std::to_string(p),
                   std::vector<uint8_t>(h.data, h.data + 4096));
      t.releasePage(h);
    }
    t.commit();
  } catch (...) {
  }
  CTaskContext::Terminate();
  CGlobalContext::Terminate();
  if (std::system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0)
    std::fprintf(stderr, "cannot remove %s\n", dir);
}

void Records(seeds::CFolder& folder) {
  v3fixture::PageFileWriter file;
  v3fixture::RecordPartition text(file, 0);
  text.Store(Pattern(70, 1));
  text.Store(Pattern(5000, 2));
  text.Store(Pattern(10, 3));
  folder.Put("record-page", text.Pages().begin()->second);
  WrittenPages(folder);
}

void Streams(seeds::CFolder& folder) {
  const std::vector<uint32_t> values = {5, 5, 5, 5, 5, 8, 7, 0, 1000000, 3, 3};
  folder.Put("list", v3fixture::EncodeList(values));
  v3::ListWriter list;
  for (int i = 0; i < 300; ++i) list.Write(static_cast<uint32_t>(i % 13 < 6 ? 4 : i));
  folder.Put("written-list", list.Flush());
  std::vector<uint8_t> data;
  for (int i = 0; i < 3000; ++i)
    data.push_back(static_cast<uint8_t>(i % 90 < 50 ? 0 : "resource "[i % 9]));
  folder.Put("resource-stream", v3fixture::EncodeResource(data));
  v3::ResourceEncoder encoder;
  encoder.Write(data.data(), data.size());
  const std::vector<uint8_t> noise = Pattern(2000, 9);
  encoder.Write(noise.data(), noise.size());
  folder.Put("written-resource", encoder.Flush());
  const std::vector<std::vector<uint32_t>> members = {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}};
  folder.Put("set-stream", v3fixture::EncodeSet(members));
  v3::SetWriter set;
  for (uint32_t i = 1; i < 200; i += (i % 7 == 0 ? 5 : 1)) {
    set.Append(v3::Tumbler{i});
    if (i % 11 == 0) set.Append(v3::Tumbler{i, 3, 1});
  }
  folder.Put("written-set", set.Flush());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string target = argc > 1 ? argv[1] : "";
  return seeds::Main(argc, argv, [&](seeds::CFolder& folder) {
    if (target.find("records") != std::string::npos)
      Records(folder);
    else
      Streams(folder);
    return true;
  });
}
