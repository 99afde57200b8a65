// SRV_CONFIRM as a host sees it: the library is loaded with dlopen from a
// folder of its own and reached only through the public header's names.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

struct Progress {
  std::vector<std::string> texts;
  std::vector<uint16_t> percents;
  static uint16_t Proc(intptr_t data, uint16_t percent, const char* text) {
    auto* self = reinterpret_cast<Progress*>(data);
    self->texts.push_back(text);
    self->percents.push_back(percent);
    return 1;
  }
};

class HostConfirm : public hosttest::ServerHost {
 protected:
  HostConfirm() : ServerHost("arbor-confirm", "confirm.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
  }
  PFN_SRV_CONFIRM confirm = nullptr;
};

TEST_F(HostConfirm, ANewCorpusConfirmsFastAndFull) {
  Reopen(0);
  uint32_t revision = 0xFFFFFFFF;
  Progress fast;
  ASSERT_EQ(confirm(corpus, 1, Progress::Proc, reinterpret_cast<intptr_t>(&fast), &revision,
                    error),
            0)
      << error;
  EXPECT_NE(revision, 0xFFFFFFFFu);
  ASSERT_FALSE(fast.texts.empty());
  EXPECT_EQ(fast.texts.back(), "Reading pages");
  EXPECT_EQ(fast.percents.back(), 100);

  Progress full;
  ASSERT_EQ(confirm(corpus, 0, Progress::Proc, reinterpret_cast<intptr_t>(&full), &revision,
                    error),
            0)
      << error;
  ASSERT_FALSE(full.texts.empty());
  EXPECT_EQ(full.texts.back(), "Confirm complete");
  EXPECT_EQ(full.percents.back(), 100);
  // No callback at all.
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
}

TEST_F(HostConfirm, ACorpusOpenForWritingOrAStaleHandleIsRefused) {
  Reopen(SRV_OPEN_WRITE);
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 1);
  EXPECT_NE(std::string(error).find("in use"), std::string::npos) << error;
  int notAHandle = 0;
  EXPECT_NE(confirm(reinterpret_cast<SRVCRP*>(&notAHandle), 1, nullptr, 0, nullptr, error), 0);
}

// Every kind of record and heading change, committed and then confirmed:
// removed records and headings stay in the key trees as removal entries,
// which the check must not count or test as items. Each case runs on a
// corpus of its own (the steps applied to the corpus itself) and on a
// shadow of one (the setup in the parent, the steps in the shadow); the
// records and the headings are read back after the check.
class HostConfirmChanges : public HostConfirm {
 protected:
  HostConfirmChanges() { m_name = "changes.crp"; }
  void SetUp() override {
    HostConfirm::SetUp();
    if (HasFatalFailure()) return;
    iterate = Sym<PFN_SRV_ITERATE>("SRV_ITERATE");
    close(corpus);
    corpus = nullptr;
  }

  // A record of the model: its id, text and level (0 none, 1 part,
  // 2 chapter).
  struct Entry {
    tagCRPID id;
    std::string text;
    int level;
  };
  enum Op { kAppend, kInsert, kRewrite, kRemove, kReplace, kCommit };
  // kAppend: a record at the end; kInsert: after record `at`; kRewrite:
  // record `at` gets the text and level; kRemove: record `at` goes;
  // kReplace: record `at` goes and a new one is made where it stood
  // (after the record before it), taking its place; kCommit.
  struct Step {
    Op op;
    size_t at;
    const char* text;
    int level;
  };

  tagCRPID* LevelOf(int level) {
    return level == 1 ? &m_part : level == 2 ? &m_chapter : level == 3 ? &m_section : nullptr;
  }
  void Apply(SRVCRP* c, std::vector<Entry>& model, const Step& s) {
    uint32_t revision = 0;
    auto create = [&](size_t before) {
      tagCRPID level = s.level ? *LevelOf(s.level) : tagCRPID{};
      const tagCRPID id = WriteRecord(c, s.text, before ? &model[before - 1].id : nullptr,
                                      s.level ? &level : nullptr);
      model.insert(model.begin() + static_cast<ptrdiff_t>(before), {id, s.text, s.level});
    };
    switch (s.op) {
      case kAppend:
        create(model.size());
        break;
      case kInsert:
        create(s.at + 1);
        break;
      case kRewrite: {
        SRVRECORD* record = nullptr;
        ASSERT_EQ(openRecord(c, nullptr, &model[s.at].id, &record, &revision, error), 0) << error;
        const std::string text = s.text;
        ASSERT_EQ(
            writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error),
            0)
            << error;
        tagCRPID level = s.level ? *LevelOf(s.level) : tagCRPID{};
        closeRecord(record, &level, nullptr);
        model[s.at].text = s.text;
        model[s.at].level = s.level;
        break;
      }
      case kRemove:
      case kReplace:
        ASSERT_EQ(destroyRecord(c, nullptr, &model[s.at].id, &revision, error), 0) << error;
        model.erase(model.begin() + static_cast<ptrdiff_t>(s.at));
        if (s.op == kReplace) create(s.at);
        break;
      case kCommit:
        Commit(c);
        break;
    }
  }

  // The headings under `path` as SRV_ITERATE lists them, in position order.
  std::vector<std::string> Children(SRVCRP* c, const std::string& path) {
    struct Heard {
      std::vector<std::string> texts;
      static uint16_t Take(intptr_t data, uint16_t, const char* text) {
        reinterpret_cast<Heard*>(data)->texts.emplace_back(text);
        return 1;
      }
    } heard;
    uint32_t revision = 0;
    const uint16_t rc = iterate(c, SRV_ITER_CHILDHEADINGS, path.c_str(), nullptr, nullptr, 0, 1,
                                &Heard::Take, reinterpret_cast<intptr_t>(&heard), &revision, error);
    EXPECT_TRUE(rc == 0 || rc == 2) << error;
    return heard.texts;
  }
  // The heading a record's text names between its two 0x07 bytes, in
  // normal form.
  static std::string HeadingOf(const std::string& text) {
    const size_t end = text.find('\x07', 1);
    std::string h = text.substr(1, end - 1);
    for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return h;
  }

  // Checks the committed corpus at `path`: a clean full check, then every
  // record's text in order and the headings under every heading path (each
  // heading's parent the nearest heading of a higher level before it).
  void Check(const std::string& path, const std::vector<Entry>& model) {
    SRVCRP* c = OpenCorpus(path, 0);
    ASSERT_NE(c, nullptr);
    uint32_t revision = 0;
    EXPECT_EQ(confirm(c, 0, nullptr, 0, &revision, error), 0) << error;
    // Each stream is the record's tokens followed by its text.
    const std::vector<std::string> read = Hits(c, "", "[include: [universe][fulltext]]").records;
    EXPECT_EQ(read.size(), model.size());
    for (size_t i = 0; i < read.size() && i < model.size(); ++i) {
      EXPECT_TRUE(read[i].ends_with(model[i].text)) << i << ": " << read[i];
    }
    std::map<std::string, std::vector<std::string>> children{{"", {}}};
    std::vector<std::string> paths(model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      if (!model[i].level) continue;
      size_t parent = i;
      while (parent-- > 0 && !(model[parent].level && model[parent].level < model[i].level)) {
      }
      const std::string above = parent < i ? paths[parent] : "";
      const std::string name = HeadingOf(model[i].text);
      paths[i] = above.empty() ? name : above + "\x01" + name;
      children[above].push_back(name);
      children[paths[i]];
    }
    for (const auto& [under, expected] : children) {
      EXPECT_EQ(Children(c, under), expected) << "under " << under;
    }
    close(c);
  }

  PFN_SRV_ITERATE iterate = nullptr;
  tagCRPID m_part{}, m_chapter{}, m_section{};
};

TEST_F(HostConfirmChanges, EveryRecordAndHeadingChangeConfirmsClean) {
  // Three parts, the middle one with two chapters, and plain records.
  const std::vector<Step> setup = {
      {kAppend, 0, "\aAlpha\a one", 1},   {kAppend, 0, "plain text of alpha", 0},
      {kAppend, 0, "\aBeta\a two", 1},    {kAppend, 0, "\aFirst\a chapter", 2},
      {kAppend, 0, "chapter words", 0},   {kAppend, 0, "\aSecond\a chapter", 2},
      {kAppend, 0, "\aGamma\a three", 1}, {kAppend, 0, "last plain record", 0},
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } const cases[] = {
      {"nothing changed", {}},
      {"a record created", {{kInsert, 1, "a new plain record", 0}}},
      {"a heading created at each level",
       {{kInsert, 3, "\aMiddle\a chapter", 2}, {kAppend, 0, "\aDelta\a four", 1}}},
      {"a plain record rewritten", {{kRewrite, 1, "alpha rewritten", 0}}},
      {"a heading rewritten with its level", {{kRewrite, 3, "\aPrimo\a chapter", 2}}},
      {"a heading rewritten without its level", {{kRewrite, 3, "no longer a chapter", 0}}},
      {"a part rewritten without its level", {{kRewrite, 6, "no longer a part", 0}}},
      {"a heading rewritten at another level", {{kRewrite, 5, "\aEpsilon\a part", 1}}},
      {"a plain record made a heading", {{kRewrite, 4, "\aWords\a chapter", 2}}},
      {"sections made under a chapter, then the chapter removed",
       {{kInsert, 3, "\aOne\a section", 3},
        {kInsert, 4, "\aTwo\a section", 3},
        {kCommit, 0, nullptr, 0},
        {kRemove, 3, nullptr, 0}}},
      {"a section made, rewritten a level up, then removed",
       {{kInsert, 5, "\aDeep\a section", 3},
        {kCommit, 0, nullptr, 0},
        {kRewrite, 6, "\aDeep\a chapter now", 2},
        {kCommit, 0, nullptr, 0},
        {kRemove, 6, nullptr, 0}}},
      {"a plain record removed", {{kRemove, 1, nullptr, 0}}},
      {"a chapter removed", {{kRemove, 3, nullptr, 0}}},
      {"a part removed", {{kRemove, 0, nullptr, 0}}},
      {"a part and its chapters removed",
       {{kRemove, 5, nullptr, 0}, {kRemove, 3, nullptr, 0}, {kRemove, 2, nullptr, 0}}},
      {"every record removed",
       {{kRemove, 7, nullptr, 0},
        {kRemove, 6, nullptr, 0},
        {kRemove, 5, nullptr, 0},
        {kRemove, 4, nullptr, 0},
        {kRemove, 3, nullptr, 0},
        {kRemove, 2, nullptr, 0},
        {kRemove, 1, nullptr, 0},
        {kRemove, 0, nullptr, 0}}},
      {"a plain record removed and one made in its place",
       {{kReplace, 1, "in the plain record's place", 0}}},
      {"the first record removed and one made in its place",
       {{kReplace, 0, "\aAleph\a new part", 1}}},
      {"a chapter removed and a heading made in its place",
       {{kReplace, 3, "\aThird\a chapter", 2}}},
      {"a record removed and one made in its place across commits",
       {{kRemove, 4, nullptr, 0},
        {kCommit, 0, nullptr, 0},
        {kInsert, 3, "after the first chapter", 0}}},
      {"a heading created, then removed in a later commit",
       {{kInsert, 0, "\aShort\a lived", 2}, {kCommit, 0, nullptr, 0}, {kRemove, 1, nullptr, 0}}},
      {"a heading rewritten without its level, then given it back",
       {{kRewrite, 3, "plain for a while", 0},
        {kCommit, 0, nullptr, 0},
        {kRewrite, 3, "\aFirst\a again", 2}}},
      {"a heading removed, then its place rewritten, over three commits",
       {{kReplace, 5, "\aSecond\a anew", 2},
        {kCommit, 0, nullptr, 0},
        {kRemove, 5, nullptr, 0},
        {kCommit, 0, nullptr, 0},
        {kAppend, 0, "\aOmega\a end", 1}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool shadow : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (shadow ? " in a shadow" : ""));
      const std::string base = m_dir + "/case" + std::to_string(n++) + ".crp";
      uint32_t rights = 0, revision = 0;
      SRVCRP* made = nullptr;
      ASSERT_EQ(
          create(session, base.c_str(), nullptr, nullptr, 0, &rights, &made, &revision, error), 0)
          << error;
      corpus = made;
      m_part = AddLevel("Part", "Root");
      m_chapter = AddLevel("Chapter", "Root");
      m_section = AddLevel("Section", "Root");
      std::vector<Entry> model;
      for (const Step& s : setup) ASSERT_NO_FATAL_FAILURE(Apply(made, model, s));
      Commit(made);
      std::string path = base;
      SRVCRP* edited = made;
      if (shadow) {
        tagCRPCREATEOPTIONSA o{};
        o.size = sizeof o;
        o.flags = SRV_CREATE_SHADOW;
        path = base + ".shadow";
        ASSERT_EQ(create(session, path.c_str(), made, &o, 0, &rights, &edited, &revision, error), 0)
            << error;
      }
      for (const Step& s : c.steps) ASSERT_NO_FATAL_FAILURE(Apply(edited, model, s));
      Commit(edited);
      if (shadow) close(edited);
      close(made);
      corpus = nullptr;
      ASSERT_NO_FATAL_FAILURE(Check(path, model));
    }
  }
}

}  // namespace
