// SRV_OPTIMIZE as a host sees it: the library is loaded with dlopen from a
// folder of its own and reached only through the public header's names. A
// corpus with headings on three levels is optimized; the copy confirms, its
// records read back as the original's and queries find the same records;
// the refusals leave no file; and a run killed at any moment leaves the
// original as it was and nothing under the target's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace fs = std::filesystem;

namespace {

using hosttest::Streams;

struct Progress {
  std::vector<std::string> texts;
  std::vector<uint16_t> percents;
  size_t cancelAt = SIZE_MAX;
  static uint16_t Proc(intptr_t data, uint16_t percent, const char* text) {
    auto* self = reinterpret_cast<Progress*>(data);
    self->texts.push_back(text);
    self->percents.push_back(percent);
    return self->texts.size() - 1 == self->cancelAt ? 0 : 1;
  }
};

const std::string kH = "\x07";  // heading mark

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The file without what records who uses it rather than what it stores:
// page 1 (its users) and the header's unique-id counters with their copy
// (taking over the counters reserves a run of ids, which a clean close
// gives back and a killed run leaves used).
std::vector<char> Contents(const std::string& path) {
  std::vector<char> bytes = FileBytes(path);
  if (bytes.size() >= 8192) std::fill(bytes.begin() + 4096, bytes.begin() + 8192, 0);
  constexpr size_t kUniqueIds = 432, kUniqueIdsSize = 272, kHeaderCopy = 1792;
  for (size_t at : {kUniqueIds, kHeaderCopy + kUniqueIds}) {
    if (bytes.size() >= at + kUniqueIdsSize) {
      std::fill(bytes.begin() + at, bytes.begin() + at + kUniqueIdsSize, 0);
    }
  }
  return bytes;
}

class HostOptimize : public hosttest::ServerHost {
 protected:
  HostOptimize() : ServerHost("arbor-optimize", "source.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    optimize = Sym<PFN_SRV_OPTIMIZE>("SRV_OPTIMIZE");
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
    tagCRPID levels[3] = {};
    const char* names[] = {"Part", "Chapter", "Section"};
    const char* before[] = {"Root", "Part", "Chapter"};
    for (int i = 0; i < 3; ++i) levels[i] = AddLevel(names[i], before[i], "Arial");
    for (int n = 0; n < kRecords; ++n) {
      const int level = n % 9 == 0 ? 1 : n % 4 == 0 ? 2 : n % 3 == 0 ? 3 : 0;
      std::string text;
      if (level) text = kH + "Heading " + std::to_string(n) + kH + "\x04";
      text += (n % 2 ? "river " : "lake ") + std::string("water record ") + std::to_string(n);
      if (n % 10 == 5) {
        for (int w = 0; w < 800; ++w) text += " long" + std::to_string(w % 50);
      }
      tagCRPID id = level ? levels[level - 1] : tagCRPID{};
      Append(text, &id);
    }
    ASSERT_FALSE(HasFailure());
    Reopen();
  }

  std::string Target() const { return m_dir + "/copy.crp"; }

  // The names in the folder that are neither the library files nor the
  // registry.
  std::vector<std::string> CorpusFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".crp") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr int kRecords = 60;
  PFN_SRV_OPTIMIZE optimize = nullptr;
  PFN_SRV_CONFIRM confirm = nullptr;
};

TEST_F(HostOptimize, ThePlainCopyConfirmsAndHoldsTheSameRecordsAndHits) {
  Progress progress;
  uint32_t revision = 0xFFFFFFFF;
  ASSERT_EQ(optimize(corpus, Target().c_str(), nullptr, Progress::Proc,
                     reinterpret_cast<intptr_t>(&progress), &revision, error),
            0)
      << error;
  EXPECT_NE(revision, 0xFFFFFFFFu);
  // The run starts and ends with its own tag; the stages between are
  // reported at most twice a second.
  ASSERT_GE(progress.texts.size(), 2u);
  EXPECT_EQ(progress.texts.front(), "OPT: 000-000-000");
  EXPECT_EQ(progress.percents.front(), 0);
  EXPECT_EQ(progress.texts.back(), "OPT: 000-000-000");
  EXPECT_EQ(progress.percents.back(), 100);
  for (size_t i = 1; i < progress.percents.size(); ++i) {
    EXPECT_GE(progress.percents[i], progress.percents[i - 1]) << progress.texts[i];
    EXPECT_EQ(progress.texts[i].rfind("OPT", 0), 0u) << progress.texts[i];
  }
  EXPECT_EQ(CorpusFiles(), (std::vector<std::string>{"copy.crp", "source.crp"}));
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the copy is private to its owner";

  SRVCRP* copy = OpenCorpus(Target(), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(confirm(copy, 0, nullptr, 0, nullptr, error), 0) << error;
  struct Case {
    const char* query;
    const char* description;
  };
  const Case cases[] = {
      {"water", "[include: [universe][fulltext]]"},
      {"river", "[include: [hitrecords][fulltext]]"},
      {"long7", "[include: [hitrecords][fulltext]]"},
      {"heading", "[include: [hitrecords][heading]]"},
      {"lake", "[include: [hitrecords][fullheading]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Streams before = Hits(corpus, c.query, c.description);
    const Streams after = Hits(copy, c.query, c.description);
    ASSERT_FALSE(before.records.empty());
    ASSERT_EQ(after.records.size(), before.records.size());
    for (size_t i = 0; i < before.records.size(); ++i) {
      EXPECT_EQ(hosttest::IdText(after.ids[i]), hosttest::IdText(before.ids[i]));
      EXPECT_EQ(after.records[i], before.records[i]) << i;
    }
  }
  close(copy);
}

TEST_F(HostOptimize, RefusalsAndACancelledRunLeaveNoFile) {
  // Cancelled at the first report.
  Progress cancel;
  cancel.cancelAt = 0;
  EXPECT_EQ(optimize(corpus, Target().c_str(), nullptr, Progress::Proc,
                     reinterpret_cast<intptr_t>(&cancel), nullptr, error),
            1);
  EXPECT_NE(std::string(error).find("cancelled"), std::string::npos) << error;
  EXPECT_EQ(cancel.texts.size(), 1u);
  EXPECT_EQ(CorpusFiles(), std::vector<std::string>{"source.crp"});
  // Opened for writing, its edits are kept apart.
  close(corpus);
  corpus = OpenCorpus(Path(), SRV_OPEN_WRITE);
  EXPECT_EQ(optimize(corpus, Target().c_str(), nullptr, nullptr, 0, nullptr, error), 1);
  EXPECT_NE(std::string(error).find("in use"), std::string::npos) << error;
  EXPECT_EQ(CorpusFiles(), std::vector<std::string>{"source.crp"});
  // No target, or the source itself.
  close(corpus);
  corpus = OpenCorpus(Path(), 0);
  EXPECT_EQ(optimize(corpus, "", nullptr, nullptr, 0, nullptr, error), 1);
  EXPECT_EQ(optimize(corpus, Path().c_str(), nullptr, nullptr, 0, nullptr, error), 1);
  EXPECT_EQ(CorpusFiles(), std::vector<std::string>{"source.crp"});
  int notAHandle = 0;
  EXPECT_NE(optimize(reinterpret_cast<SRVCRP*>(&notAHandle), Target().c_str(), nullptr, nullptr, 0,
                     nullptr, error),
            0);
  // The source confirms still, and then optimizes.
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
  EXPECT_EQ(optimize(corpus, Target().c_str(), nullptr, nullptr, 0, nullptr, error), 0) << error;
}

// A child runs SRV_OPTIMIZE and is killed with SIGKILL at moments spread
// over a whole run: the original is byte for byte what it was (but for
// the records of who uses it) and confirms with its records, and under the target's
// name there is nothing, or the complete copy (a run killed after the
// rename); at the end the original confirms and holds its records.
TEST_F(HostOptimize, ARunKilledAtAnyMomentLeavesTheOriginalAndNoPartialCopy) {
  close(corpus);
  corpus = nullptr;
  const std::vector<char> original = Contents(Path());
  auto child = [&](long delayUs) -> int {
    const pid_t pid = fork();
    if (pid == 0) {
      SRVCRP* mine = OpenCorpus(Path(), 0);
      char childError[SRV_ERRORBUFFER_SIZE] = "";
      const uint16_t code =
          mine ? optimize(mine, Target().c_str(), nullptr, nullptr, 0, nullptr, childError) : 99;
      _exit(code);
    }
    if (delayUs >= 0) {
      timespec wait{delayUs / 1000000, (delayUs % 1000000) * 1000};
      nanosleep(&wait, nullptr);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };

  // One whole run gives the span the kills are spread over.
  const auto start = std::chrono::steady_clock::now();
  const int whole = child(-1);
  const long span = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << whole;
  fs::remove(Target());

  std::mt19937 random(23);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    const long delay = static_cast<long>(random() % static_cast<unsigned long>(span + 1));
    SCOPED_TRACE(testing::Message() << "killed after " << delay << " us of " << span);
    const int status = child(delay);
    if (WIFSIGNALED(status)) ++killed;
    EXPECT_TRUE(Contents(Path()) == original) << "the original changed";
    if (fs::exists(Target())) {
      // Only a finished copy takes the name (the run may be killed after
      // the rename, on its way out): it confirms.
      SRVCRP* copy = OpenCorpus(Target(), 0);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(confirm(copy, 0, nullptr, 0, nullptr, error), 0) << error;
      close(copy);
      fs::remove(Target());
    }
    // What a killed run leaves beside the target is the folder it built
    // its copy in.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("copy.crp.", 0) == 0) fs::remove_all(entry.path());
    }
  }
  EXPECT_GT(killed, 0);
  corpus = OpenCorpus(Path(), 0);
  ASSERT_NE(corpus, nullptr);
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
  EXPECT_EQ(Hits(corpus, "water", "[include: [universe][fulltext]]").records.size(),
            size_t{kRecords});
}

}  // namespace
