// A host of the version-4 server as a test sees it: the library is copied
// into a folder of its own with the English language library, loaded with
// dlopen and reached only through the public header's names. SetUp starts
// the server, opens a session and creates an empty corpus in the folder;
// the fixture then builds corpora as a host does (levels, fields, records
// written and committed) and reads pages back through binders.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "server4/server/levelformat_testutil.h"
#include "shared/options.h"

namespace hosttest {

// The bytes a page read delivers for each record, in the order of their
// first piece.
struct Streams {
  std::vector<std::string> records;
  std::vector<tagCRPID> ids;
  static uint16_t Proc(intptr_t data, const tagCRPID* id, const void* bytes, uint32_t count) {
    auto* self = reinterpret_cast<Streams*>(data);
    if (self->ids.empty() || std::memcmp(&self->ids.back(), id, sizeof *id) != 0) {
      self->ids.push_back(*id);
      self->records.emplace_back();
    }
    self->records.back().append(static_cast<const char*>(bytes), count);
    return 0;
  }
  // Whether some record's stream holds `text`.
  bool Has(const std::string& text) const {
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
  }
};

// One page callback as the host received it.
struct Notice {
  SRVPAGE* page;
  uint32_t code, position, count;
  bool operator==(const Notice& o) const {
    return page == o.page && code == o.code && position == o.position && count == o.count;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{page " << n.page << " code " << n.code << " at " << n.position << " count "
             << n.count << "}";
}

class ServerHost : public ::testing::Test {
 protected:
  // `folder` names the scratch folder, `corpus` the corpus file in it.
  ServerHost(const char* folder, const char* corpus) : m_folder(folder), m_name(corpus) {}

  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      std::filesystem::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                (m_dir + "/CRPENU4s.so").c_str());
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    createSession = Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
    destroySession = Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
    create = Sym<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
    open = Sym<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
    close = Sym<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
    commit = Sym<PFN_SRV_COMMIT>("SRV_COMMIT");
    createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    openRecord = Sym<PFN_SRV_OPENRECORD>("SRV_OPENRECORD");
    destroyRecord = Sym<PFN_SRV_DESTROYRECORD>("SRV_DESTROYRECORD");
    writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    addLevel = Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
    addField = Sym<PFN_SRV_ADDFIELD>("SRV_ADDFIELD");
    addStyle = Sym<PFN_SRV_ADDSTYLE>("SRV_ADDSTYLE");
    addParaStyle = Sym<PFN_SRV_ADDPARASTYLE>("SRV_ADDPARASTYLE");
    addItem = Sym<PFN_SRV_ADDITEM>("SRV_ADDITEM");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    addPage = Sym<PFN_SRV_ADDPAGE>("SRV_ADDPAGE");
    getCount = Sym<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
    read = Sym<PFN_SRV_READPAGERECORDS>("SRV_READPAGERECORDS");
    auto init = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
    ASSERT_EQ(init(0x409, error), 0) << error;
    ASSERT_EQ(createSession(0, nullptr, 0, &session, error), 0) << error;
    uint32_t rights = 0, revision = 0;
    ASSERT_EQ(create(session, Path().c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision,
                     error),
              0)
        << error;
  }
  void TearDown() override {
    if (m_server) {
      if (binder) destroyBinder(binder);
      if (session) destroySession(session);
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
  }
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Path() const { return m_dir + "/" + m_name; }

  // Opens the corpus at `path` with `access` (SRV_OPEN_WRITE or 0); null
  // when it does not open.
  SRVCRP* OpenCorpus(const std::string& path, uint16_t access = 0) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    uint32_t rights = 0, revision = 0;
    SRVCRP* opened = nullptr;
    EXPECT_EQ(open(session, path.c_str(), &options, 0, nullptr, 0, &rights, &opened, &revision,
                   error),
              0)
        << error;
    return opened;
  }
  // Commits `c` (the test's corpus when null).
  void Commit(SRVCRP* c = nullptr) {
    uint32_t revision = 0;
    ASSERT_EQ(commit(c ? c : corpus, nullptr, 0, &revision, error), 0) << error;
  }
  // Commits, closes and opens the corpus again with `access`.
  void Reopen(uint16_t access = 0) {
    ASSERT_NO_FATAL_FAILURE(Commit());
    close(corpus);
    corpus = OpenCorpus(Path(), access);
    ASSERT_NE(corpus, nullptr);
  }

  // A level named `name` added just above `before`, its characters in
  // `font`; `depth` receives the corpus's level count.
  tagCRPID AddLevel(const char* name, const char* before, const char* font = "Courier New",
                    uint16_t* depth = nullptr) {
    tagCRPID id{};
    uint16_t levels = 0;
    uint32_t revision = 0;
    LevelFormat format(font);
    EXPECT_EQ(addLevel(corpus, name, before, &format.style, &format.para, &format.chara, 0, &id,
                       &levels, &revision, error),
              0)
        << error;
    if (depth) *depth = levels;
    return id;
  }
  // A field of `c` (the test's corpus when null) of `type` with `flags`,
  // its characters in Arial.
  tagCRPID AddField(const char* name, uint16_t type, uint16_t flags, SRVCRP* c = nullptr) {
    tagCRPID id{};
    uint32_t revision = 0;
    const LevelFormat format("Arial");
    EXPECT_EQ(addField(c ? c : corpus, name, type, flags, &format.chara, 0, nullptr, &id,
                       &revision, error),
              0)
        << error;
    return id;
  }

  // Makes a definition of the item type called `name` in `c`; its id.
  tagCRPID AddItem(SRVCRP* c, uint16_t type, const char* name) {
    hosttest::LevelFormat f("Courier New");
    tagCRPID id{};
    uint16_t depth = 0;
    uint32_t revision = 0;
    uint16_t rc = 1;
    switch (type) {
      case SRV_ITEMTYPE_HIGHLIGHTER:
      case SRV_ITEMTYPE_CHARSTYLE:
      case SRV_ITEMTYPE_OTHERSTYLE:
        rc = addStyle(c, type, name, &f.chara, nullptr, &id, &revision, error);
        break;
      case SRV_ITEMTYPE_PARASTYLE:
        rc = addParaStyle(c, name, &f.style, &f.para, &f.chara, nullptr, &id, &revision, error);
        break;
      case SRV_ITEMTYPE_LEVEL:
        rc = addLevel(c, name, "Root", &f.style, &f.para, &f.chara, 0, &id, &depth, &revision,
                      error);
        break;
      case SRV_ITEMTYPE_FIELD:
        rc = addField(c, name, SRV_FIELD_TEXT, 0, &f.chara, 0, nullptr, &id, &revision, error);
        break;
      default:
        rc = addItem(c, type, name, nullptr, &id, &revision, error);
        break;
    }
    EXPECT_EQ(rc, 0) << type << " " << name << ": " << error;
    return id;
  }

  // Creates a record of `c` after `place` (at the start when null) through
  // `page` (none when null), writes `text` and closes it at `level` (none
  // when null); its id. `position` receives where the page lists it.
  tagCRPID WriteRecord(SRVCRP* c, const std::string& text, const tagCRPID* place = nullptr,
                       tagCRPID* level = nullptr, SRVPAGE* page = nullptr,
                       uint32_t* position = nullptr) {
    SRVRECORD* record = nullptr;
    uint32_t at = 0, revision = 0;
    EXPECT_EQ(createRecord(c, page, place, nullptr, position ? position : &at, &record, &revision,
                           error),
              0)
        << error;
    EXPECT_EQ(
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
        << error;
    tagCRPID id{};
    closeRecord(record, level, &id);
    return id;
  }
  // A record of the test's corpus after the one Append wrote last (the
  // first at the start), at `level` when given; its id, kept in m_records.
  tagCRPID Append(const std::string& text, tagCRPID* level = nullptr) {
    const tagCRPID id =
        WriteRecord(corpus, text, m_records.empty() ? nullptr : &m_records.back(), level);
    m_records.push_back(id);
    return id;
  }
  // The test's corpus committed and closed, and a shadow of it made,
  // committed and closed; the shadow's path.
  std::string MakeShadow() {
    uint32_t revision = 0, rights = 0;
    EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    tagCRPCREATEOPTIONSA o{};
    o.size = sizeof o;
    o.flags = SRV_CREATE_SHADOW;
    const std::string path = m_dir + "/SHADOW.CRP";
    SRVCRP* shadow = nullptr;
    EXPECT_EQ(create(session, path.c_str(), corpus, &o, 0, &rights, &shadow, &revision, error), 0)
        << error;
    EXPECT_EQ(commit(shadow, nullptr, 0, &revision, error), 0) << error;
    close(shadow);
    close(corpus);
    corpus = nullptr;
    return path;
  }
  // Opens the record of `c` and writes `text` over its old text.
  void Rewrite(SRVCRP* c, const tagCRPID& id, const std::string& text) {
    SRVRECORD* record = nullptr;
    uint32_t revision = 0;
    ASSERT_EQ(openRecord(c, nullptr, &id, &record, &revision, error), 0) << error;
    ASSERT_EQ(
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
        << error;
    closeRecord(record, nullptr, nullptr);
  }

  // A binder over `c` with `query` and a page per description (their
  // handles in `pages`), telling `proc` of page changes; the caller
  // destroys it.
  SRVBINDER* CreateBinder(SRVCRP* c, const char* query,
                          const std::vector<const char*>& descriptions = {},
                          std::vector<SRVPAGE*>* pages = nullptr, SRV_PAGEPROC proc = nullptr,
                          intptr_t data = 0) {
    std::vector<SRVPAGE*> made(descriptions.size());
    SRVBINDER* created = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(createBinder(c, query, static_cast<uint16_t>(descriptions.size()),
                           descriptions.data(), proc, data, made.data(), &created, &revision,
                           error),
              0)
        << error;
    if (pages) *pages = made;
    return created;
  }
  // The test's binder over the corpus with `query` and, when `description`
  // is given, one page (`page`); page changes go to `proc`. Destroyed at
  // the end of the test.
  SRVBINDER* OpenBinder(const char* query, const char* description = nullptr,
                        SRV_PAGEPROC proc = nullptr, intptr_t data = 0) {
    std::vector<const char*> descriptions;
    if (description) descriptions.push_back(description);
    std::vector<SRVPAGE*> pages;
    binder = CreateBinder(corpus, query, descriptions, &pages, proc, data);
    page = pages.empty() ? nullptr : pages[0];
    return binder;
  }
  // The page callback that keeps what it hears in `notices` (the fixture
  // its data).
  static void NoteProc(intptr_t data, SRVPAGE* changed, uint32_t code, uint32_t position,
                       uint32_t count) {
    reinterpret_cast<ServerHost*>(data)->notices.push_back({changed, code, position, count});
  }
  intptr_t Data() { return reinterpret_cast<intptr_t>(this); }
  SRVPAGE* AddPage(SRVBINDER* to, const char* description) {
    SRVPAGE* added = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(addPage(to, description, &added, &revision, error), 0) << error;
    return added;
  }
  // The page's counts; the leading word, which the server leaves alone,
  // stays 0xABAB.
  SRVCOUNTS Counts(SRVPAGE* page) {
    SRVCOUNTS counts;
    std::memset(&counts, 0xAB, sizeof counts);
    uint32_t revision = 0;
    EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
    return counts;
  }
  // Reads `count` records of the page from `first` on; `expect` is the
  // code the read returns.
  Streams ReadPage(SRVPAGE* page, uint32_t first, uint32_t count, uint16_t expect = 0) {
    Streams streams;
    uint32_t revision = 0;
    error[0] = 0;
    EXPECT_EQ(read(page, first, count, 0, &Streams::Proc, reinterpret_cast<intptr_t>(&streams),
                   &revision, error),
              expect)
        << error;
    return streams;
  }
  // The records of `c` a page with `description` lists under `query`, each
  // as its stream; the binder is gone again.
  Streams Hits(SRVCRP* c, const char* query, const char* description) {
    std::vector<SRVPAGE*> pages;
    SRVBINDER* reading = CreateBinder(c, query, {description}, &pages);
    if (!reading) return {};
    const uint32_t listed = Counts(pages[0]).viewRecords;
    Streams streams = listed ? ReadPage(pages[0], 0, listed) : Streams{};
    destroyBinder(reading);
    return streams;
  }

  arbortest::ScratchFolder m_folder;
  std::string m_name;
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  SRVSESSION* session = nullptr;
  SRVCRP* corpus = nullptr;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  PFN_SRV_CREATESESSION createSession = nullptr;
  PFN_SRV_DESTROYSESSION destroySession = nullptr;
  PFN_SRV_CREATECORPUS create = nullptr;
  PFN_SRV_OPENCORPUS open = nullptr;
  PFN_SRV_CLOSECORPUS close = nullptr;
  PFN_SRV_COMMIT commit = nullptr;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_OPENRECORD openRecord = nullptr;
  PFN_SRV_DESTROYRECORD destroyRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_ADDLEVEL addLevel = nullptr;
  PFN_SRV_ADDFIELD addField = nullptr;
  PFN_SRV_ADDSTYLE addStyle = nullptr;
  PFN_SRV_ADDPARASTYLE addParaStyle = nullptr;
  PFN_SRV_ADDITEM addItem = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_ADDPAGE addPage = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  PFN_SRV_READPAGERECORDS read = nullptr;
  // The records Append wrote, in order.
  std::vector<tagCRPID> m_records;
  // The test's binder and its page, and the page callbacks NoteProc heard.
  SRVBINDER* binder = nullptr;
  SRVPAGE* page = nullptr;
  std::vector<Notice> notices;
};

inline std::string IdText(const tagCRPID& id) {
  char text[48];
  snprintf(text, sizeof text, "%x.%x.%x.%x", id.part[0], id.part[1], id.part[2], id.part[3]);
  return text;
}

}  // namespace hosttest
