// A page's records as a host reads them: the record stream of each select
// (identity tokens, the whole text with hit marks or byte for byte, the
// heading, excerpts, the full heading path), reads past the end, and locks
// taken through one page refused through another until the commit.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"
#include "server4/server/recordstream_testutil.h"

namespace {

using LockPageRecordsFn = uint16_t (*)(SRVPAGE*, uint32_t, uint32_t, uint32_t*, char*);
using hosttest::Streams;

const std::string kH = "\x07";   // heading mark
const std::string kHit = "\x0b";  // hit boundary
const std::string kEnd = "\x0a";  // item end

class HostPageRecords : public hosttest::ServerHost {
 protected:
  HostPageRecords() : ServerHost("arbor-pagerecords", "records.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    lock = Sym<LockPageRecordsFn>("SRV_LOCKPAGERECORDS");
    uint16_t depth = 0;
    // A new level goes just above the one named: each above "Root" makes
    // Part the top, then Chapter, then Section.
    part = AddLevel("Part", "Root", "Arial");
    chapter = AddLevel("Chapter", "Root", "Arial");
    section = AddLevel("Section", "Root", "Arial", &depth);
    ASSERT_EQ(depth, 3);
    for (const Text& t : Texts()) {
      const tagCRPID byDepth[] = {{}, part, chapter, section};
      tagCRPID level = byDepth[t.depth];
      Append(t.text, &level);
      levels.push_back(level);
    }
    ASSERT_FALSE(HasFailure());
    Commit();
  }

  struct Text {
    int depth;
    std::string text;
  };
  static const std::vector<Text>& Texts() {
    static const std::vector<Text> texts = {
        {1, kH + "Rivers of the north" + kH + "\x04" + "Cold water runs"},
        {2, kH + std::string(200, 'm') + kH + "\x04" + "maps and water"},
        {3, kH + std::string(200, 'n') + kH + "\x04" + "no hits here"},
        {0, "plain water record without heading"},
    };
    return texts;
  }

  // A binder with `query` and one page with `description`.
  void Open(const char* query, const char* description) {
    ASSERT_NE(OpenBinder(query, description), nullptr);
  }
  Streams Read(uint32_t first, uint32_t count, uint16_t expect = 0) {
    return ReadPage(page, first, count, expect);
  }
  // The identity tokens the record with that id and position starts with:
  // every record was written before the first commit (version 2).
  std::string HeaderOf(const tagCRPID& id, size_t n) {
    return recordstream::Header(id, 2, levels[n]);
  }

  tagCRPID part{};
  tagCRPID chapter{};
  tagCRPID section{};
  std::vector<tagCRPID> levels;
  LockPageRecordsFn lock = nullptr;
};

// Each select's output after the identity tokens, for every record of the
// universe, query "water".
TEST_F(HostPageRecords, SelectsGiveTheirOutputAfterTheIdentityTokens) {
  const std::string m(200, 'm');
  const std::string n(200, 'n');
  struct Case {
    const char* description;
    const char* query;
    std::vector<size_t> records;      // the records the page lists
    std::vector<std::string> bodies;  // per record, after the identity tokens
  };
  const std::string kX = "\x0c";  // excerpt boundary
  const Case cases[] = {
      // The default description: the whole text with the hits between
      // marks; a record without hits as stored.
      {"", "water", {0, 1, 2, 3},
       {kH + "Rivers of the north" + kH + "\x04" + "Cold " + kHit + "water" + kHit + " runs" + kEnd,
        kH + m + kH + "\x04maps and " + kHit + "water" + kHit + kEnd, Texts()[2].text,
        "plain " + kHit + "water" + kHit + " record without heading" + kEnd}},
      // The heading alone, with its hits marked.
      {"[include: [hitrecords][heading][highlight]]", "rivers", {0},
       {kH + kHit + "Rivers" + kHit + " of the north" + kH + kEnd}},
      // One word of context each side, inside the paragraph of the hit.
      {"[include: [hitrecords][kwic, 1]]", "water", {0, 1, 3},
       {kX + "Cold " + kHit + "water" + kHit + " runs" + kX + kEnd,
        kX + "and " + kHit + "water" + kHit + kX + kEnd,
        kX + "plain " + kHit + "water" + kHit + " record" + kX + kEnd}},
      // Over every record: one without hits gives only the item end.
      {"[include: [universe][kwic, 1]]", "water", {0, 1, 2, 3},
       {kX + "Cold " + kHit + "water" + kHit + " runs" + kX + kEnd,
        kX + "and " + kHit + "water" + kHit + kX + kEnd, kEnd,
        kX + "plain " + kHit + "water" + kHit + " record" + kX + kEnd}},
      // An include without highlight gives the stored text byte for byte.
      {"[include: [universe][fulltext]]", "water", {0, 1, 2, 3},
       {Texts()[0].text, Texts()[1].text, Texts()[2].text, Texts()[3].text}},
      {"[include: [universe][heading]]", "water", {0, 1, 2, 3},
       // Headings are cut to 127 characters.
       {kH + "Rivers of the north" + kH + kEnd, kH + m.substr(0, 127) + kH + kEnd,
        kH + n.substr(0, 127) + kH + kEnd, kH + kH + kEnd}},
      // The heading's path (a top heading: its own text).
      {"[include: [hitrecords][fullheading]]", "rivers", {0},
       {recordstream::Path("Rivers of the north")}},
      // Nested headings joined top first, each cut to 127 characters and
      // the path to 255; a record without heading lies in the section
      // before it.
      {"[include: [universe][fullheading]]", "water", {0, 1, 2, 3},
       {recordstream::Path("Rivers of the north"),
        recordstream::Path("Rivers of the north \\ " + m.substr(0, 127)),
        recordstream::Path(("Rivers of the north \\ " + m.substr(0, 127) + " \\ " + n)
                               .substr(0, 255)),
        recordstream::Path(("Rivers of the north \\ " + m.substr(0, 127) + " \\ " + n)
                               .substr(0, 255))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Open(c.query, c.description);
    Streams s = Read(0, 100);
    ASSERT_EQ(s.records.size(), c.records.size());
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s.records[i], HeaderOf(s.ids[i], c.records[i]) + c.bodies[i]);
    }
    destroyBinder(binder);
    binder = nullptr;
  }
}

// The default description marks a record tagged in the page after its
// identity tokens and before its text.
TEST_F(HostPageRecords, TheDefaultDescriptionMarksTaggedRecords) {
  auto tag = Sym<PFN_SRV_TAGRECORD>("SRV_TAGRECORD");
  Open("water", "");
  uint32_t revision = 0;
  ASSERT_EQ(tag(page, 1, 1, 2, &revision, error), 0) << error;
  const std::string m(200, 'm');
  const std::string bodies[] = {
      kH + "Rivers of the north" + kH + "\x04" + "Cold " + kHit + "water" + kHit + " runs" + kEnd,
      recordstream::Tagged() + kH + m + kH + "\x04maps and " + kHit + "water" + kHit + kEnd,
      recordstream::Tagged() + Texts()[2].text,
      "plain " + kHit + "water" + kHit + " record without heading" + kEnd,
  };
  Streams s = Read(0, 100);
  ASSERT_EQ(s.records.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.records[i], HeaderOf(s.ids[i], i) + bodies[i]);
  }
  // Untagged again, the mark is gone.
  ASSERT_EQ(tag(page, 0, 1, 1, &revision, error), 0) << error;
  s = Read(1, 1);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0], HeaderOf(s.ids[0], 1) + bodies[1].substr(recordstream::Tagged().size()));
}

// Branch information: 1 for a heading with headings below it in its
// section, 0 for the last heading and for a record that is no heading,
// even one just before a heading with headings below.
TEST_F(HostPageRecords, BranchInformationIsAHeadingsOwn) {
  tagCRPID none{};
  const tagCRPID front = WriteRecord(corpus, "front matter", nullptr, &none);
  Commit();
  Open("", "[include: [universe][branchinfo]]");
  Streams s = Read(0, 100);
  ASSERT_EQ(s.records.size(), 5u);
  ASSERT_EQ(std::memcmp(&s.ids[0], &front, sizeof front), 0);
  const uint16_t branches[] = {0, 1, 1, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string header = recordstream::Header(s.ids[i], i ? 2 : 3, i ? levels[i - 1] : none);
    EXPECT_EQ(s.records[i], header + recordstream::Token(34, branches[i]));
  }
}

// A view sorted by relevance is no plain set: branch information is 0 for
// every record, also for a heading with headings below it.
TEST_F(HostPageRecords, BranchInformationOfARankedViewIsZero) {
  Open("[rank, 10: [sum: water]]", "[sort: [relevance]][include: [hitrecords][branchinfo]]");
  Streams s = Read(0, 100);
  ASSERT_EQ(s.records.size(), 3u);
  for (size_t i = 0; i < s.records.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& r = s.records[i];
    const std::string token = recordstream::Token(34, 0);
    ASSERT_GE(r.size(), token.size());
    EXPECT_EQ(r.substr(r.size() - token.size()), token);
  }
}

// A field select gives only the text inside the field, between the field's
// open and close marks, with its hits marked; a record without the field
// gives only the item end.
TEST_F(HostPageRecords, AFieldSelectGivesTheFieldsText) {
  const tagCRPID field =
      AddField("Note", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_TRANSPARENT);
  const std::string open = recordstream::FieldMarker(0, field);
  const std::string close = recordstream::FieldMarker(1, field);
  for (const std::string& text :
       {"intro " + open + "cedar water" + close + " outro water", std::string("water only")}) {
    tagCRPID none{};
    WriteRecord(corpus, text, nullptr, &none);
  }
  Commit();
  char description[128];
  std::snprintf(description, sizeof description,
                "[include: [hitrecords][field, %x.%x.%x.%x][highlight]]", field.part[0],
                field.part[1], field.part[2], field.part[3]);
  Open("water", description);
  Streams s = Read(0, 100);
  // The two new records come first, the later one at the very start.
  ASSERT_GE(s.records.size(), 2u);
  const tagCRPID none{};
  EXPECT_EQ(s.records[0], recordstream::Header(s.ids[0], 3, none) + kEnd);
  EXPECT_EQ(s.records[1], recordstream::Header(s.ids[1], 3, none) + open + "cedar " + kHit +
                              "water" + kHit + close + kEnd);
}

// The record callback is the caller's: a guarded entry point called from
// inside it is refused with code 3; the read itself goes on.
struct Reentry {
  SRVPAGE* page = nullptr;
  PFN_SRV_READPAGERECORDS read = nullptr;
  std::vector<uint16_t> results;
  static uint16_t Proc(intptr_t data, const tagCRPID*, const void*, uint32_t) {
    auto* self = reinterpret_cast<Reentry*>(data);
    Streams ignored;
    uint32_t revision = 0;
    char error[512] = "";
    self->results.push_back(self->read(self->page, 0, 1, 0, &Streams::Proc,
                                       reinterpret_cast<intptr_t>(&ignored), &revision, error));
    return 0;
  }
};

TEST_F(HostPageRecords, TheRecordCallbackCannotCallGuardedEntryPoints) {
  Open("water", "[include: [universe][heading]]");
  Reentry reentry{page, read, {}};
  uint32_t revision = 0;
  EXPECT_EQ(read(page, 0, 2, 0, &Reentry::Proc, reinterpret_cast<intptr_t>(&reentry), &revision,
                 error),
            0)
      << error;
  EXPECT_EQ(reentry.results, (std::vector<uint16_t>{3, 3}));
  // Outside the callback the page reads again.
  EXPECT_EQ(Read(0, 1).records.size(), 1u);
}

TEST_F(HostPageRecords, ReadsPastTheEndAreRefusedAndLongCountsStopAtTheEnd) {
  Open("water", "[include: [universe][heading]]");
  Streams s = Read(2, 1000);
  EXPECT_EQ(s.records.size(), 2u);
  Read(static_cast<uint32_t>(Texts().size()), 1, 2);
  EXPECT_NE(std::strlen(error), 0u);
}

// A record locked through one page cannot be locked through another until
// the corpus commits; a refused run locks none of its records.
TEST_F(HostPageRecords, LocksThroughAnotherPageAreRefusedUntilTheCommit) {
  Open("", "[include: [universe]]");
  SRVPAGE* other = nullptr;
  uint32_t revision = 0;
  ASSERT_EQ(addPage(binder, "[include: [universe]]", &other, &revision, error), 0) << error;
  ASSERT_EQ(lock(page, 1, 1, &revision, error), 0) << error;
  // Records 0 and 1: 1 is locked through the first page.
  EXPECT_EQ(lock(other, 0, 2, &revision, error), 1);
  EXPECT_NE(std::strstr(error, "another page"), nullptr) << error;
  // Record 0 was not locked by the refused run: the first page takes it.
  EXPECT_EQ(lock(page, 0, 1, &revision, error), 0) << error;
  EXPECT_EQ(lock(other, 0, 1, &revision, error), 1);
  // Locking again through the same page is no conflict.
  EXPECT_EQ(lock(page, 0, 2, &revision, error), 0) << error;
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  EXPECT_EQ(lock(other, 0, 2, &revision, error), 0) << error;
  // Nothing at the first ordinal: nothing to lock.
  EXPECT_EQ(lock(other, 100, 1, &revision, error), 0) << error;
}

// Random records of tree names with breaks between them: for each record a
// query word lists, the highlighted text without its marks is the stored
// text, and the marked stretches are exactly the word's occurrences.
class HostHighlightOracle : public hosttest::ServerHost {
 protected:
  HostHighlightOracle() : ServerHost("arbor-highlight", "oracle.crp") {}
};

TEST_F(HostHighlightOracle, MarkedStretchesAreTheQueriedWords) {
  const char* words[] = {"alder", "birch", "cedar", "maple", "aspen", "larch", "Holly", "ROWAN"};
  const char* breaks[] = {" ", " ", " ", "\x04", "\x05", "  ", "\x03"};
  std::mt19937 random(21);
  std::map<std::string, std::string> texts;  // by record id bytes
  for (int n = 0; n < 60; ++n) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 30);
    for (int w = 0; w < length; ++w) {
      if (w) text += breaks[random() % 7];
      text += words[random() % 8];
    }
    tagCRPID level{};
    const tagCRPID place = Append(text, &level);
    texts[std::string(reinterpret_cast<const char*>(&place), sizeof place)] = text;
  }
  ASSERT_FALSE(HasFailure());
  Commit();
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const char* word : words) {
    SCOPED_TRACE(word);
    const Streams s =
        Hits(corpus, lower(word).c_str(), "[include: [hitrecords][fulltext][highlight]]");
    size_t listed = 0;
    for (const auto& [id, text] : texts) listed += lower(text).find(lower(word)) != std::string::npos;
    EXPECT_EQ(s.records.size(), listed);
    for (size_t i = 0; i < s.records.size(); ++i) {
      const std::string key(reinterpret_cast<const char*>(&s.ids[i]), sizeof s.ids[i]);
      ASSERT_TRUE(texts.count(key));
      const std::string& text = texts[key];
      const std::string header = recordstream::Header(s.ids[i], 2, tagCRPID{});
      ASSERT_EQ(s.records[i].compare(0, header.size(), header), 0);
      std::string body = s.records[i].substr(header.size());
      ASSERT_FALSE(body.empty());
      EXPECT_EQ(body.back(), '\x0a');
      body.pop_back();
      std::string plain;
      std::vector<std::string> marked;
      bool inside = false;
      for (char c : body) {
        if (c == '\x0b') {
          inside = !inside;
          if (inside) marked.emplace_back();
          continue;
        }
        plain += c;
        if (inside) marked.back() += c;
      }
      EXPECT_FALSE(inside);
      EXPECT_EQ(plain, text);
      size_t occurrences = 0;
      for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += 1) ++occurrences;
      EXPECT_EQ(marked.size(), occurrences) << text;
      for (const std::string& m : marked) EXPECT_EQ(m, word);
    }
  }
}

// Random records of tree names in headings, fields and notes, with escapes,
// format and special blocks (some inside words) and heading bytes the reader
// ignores: the highlighted whole text is the stored text with each word the
// index counted between byte-11 marks (a mark opens right after the last
// byte that counts a position), the item end before the first note, the
// notes' lengths unknown; words in a field kept out of the record text and
// in block data are not marked.
class HostHighlightBlocksOracle : public hosttest::ServerHost {
 protected:
  HostHighlightBlocksOracle() : ServerHost("arbor-highlight-blocks", "blocks.crp") {}

  // One piece of a record: its bytes, whether it counts a position, and
  // for the pieces of a word, which word (and whether the index counts it).
  struct Piece {
    std::string bytes;
    bool counts = false;
    int word = -1;         // index into the vocabulary
    bool indexed = false;  // the word is in the record text
    bool last = false;     // the word's last piece
    bool dropped = false;  // not in the highlighted output
    bool note = false;     // a note's start marker
  };
  using Record = std::vector<Piece>;

  // The highlighted whole text the model expects for `word`.
  static std::string Expected(const Record& record, int word) {
    std::vector<Piece> out;
    bool separator = true;
    for (const Piece& p : record) {
      if (p.word == word && p.indexed && (out.empty() || out.back().word != word)) {
        size_t at = out.size();
        while (at > 0 && !out[at - 1].counts) --at;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), Piece{"\x0b"});
      }
      if (p.note && separator) {
        out.push_back(Piece{"\x0a"});
        separator = false;
      }
      if (!p.dropped) {
        Piece copy = p;
        if (p.note) copy.bytes[5] = copy.bytes[6] = '\xff';
        out.push_back(copy);
      }
      if (p.word == word && p.indexed && p.last) out.push_back(Piece{"\x0b"});
    }
    if (separator) out.push_back(Piece{"\x0a"});
    std::string text;
    for (const Piece& p : out) text += p.bytes;
    return text;
  }
};

TEST_F(HostHighlightBlocksOracle, MarkedWordsAreTheWordsTheIndexCounted) {
  const tagCRPID shown =
      AddField("Shown", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_TRANSPARENT);
  const tagCRPID hidden = AddField("Hidden", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS);
  ASSERT_FALSE(HasFailure());

  const std::vector<std::string> words = {"alder", "birch", "cedar", "maple", "aspen", "larch"};
  const char* breaks[] = {" ", " ", "\x04", "\x05", "\x03", "\x08"};
  // Controls that count no position, none of them a break.
  const std::string inside[] = {"\x0e\x01", "\x0e\x02", std::string("\x11\x00\x00", 3),
                                "\x14\x01\x01\x05"};
  std::mt19937 random(2104);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };

  // A word, maybe cut by a control (or an ignored heading byte once the
  // heading is done).
  auto addWord = [&](Record& r, bool indexed, bool headingDone) {
    const int w = static_cast<int>(pick(words.size()));
    const std::string& text = words[static_cast<size_t>(w)];
    if (pick(3) == 0) {
      const size_t cut = 1 + pick(text.size() - 1);
      r.push_back({text.substr(0, cut), true, w, indexed});
      if (headingDone && pick(2) == 0) {
        r.push_back({"\x07", false, w, indexed, false, true});
      } else {
        r.push_back({inside[pick(4)], false, w, indexed});
      }
      r.push_back({text.substr(cut), true, w, indexed, true});
    } else {
      r.push_back({text, true, w, indexed, true});
    }
  };
  auto addBreak = [&](Record& r, bool headingDone) {
    switch (pick(6)) {
      case 0:
        r.push_back({inside[pick(4)]});
        break;
      case 1:
        // A block whose data reads like a word is not text.
        r.push_back({std::string("\x14\x03\x05", 3) + words[pick(words.size())]});
        break;
      case 2:
        if (headingDone) r.push_back({"\x07", false, -1, false, false, true});
        break;
      default:
        break;
    }
    r.push_back({breaks[pick(6)], true});
    if (pick(4) == 0) r.push_back({inside[pick(4)]});
  };

  std::map<std::string, Record> records;  // by record id bytes
  for (int n = 0; n < 60; ++n) {
    Record r;
    const bool heading = pick(2) == 0;
    if (heading) {
      r.push_back({"\x07", true});
      for (size_t w = 0, k = 1 + pick(3); w < k; ++w) {
        if (w) r.push_back({" ", true});
        addWord(r, true, false);
      }
      r.push_back({"\x07", true});
    }
    for (size_t u = 0, k = 1 + pick(20); u < k; ++u) {
      if (u || heading) addBreak(r, heading);
      if (pick(6) == 0) {
        // A field around a few words: the record text holds them only when
        // the field is transparent.
        const bool isHidden = pick(2) == 0;
        const tagCRPID& field = isHidden ? hidden : shown;
        r.push_back({recordstream::FieldMarker(0, field)});
        for (size_t w = 0, m = 1 + pick(3); w < m; ++w) {
          if (w) r.push_back({" ", true});
          addWord(r, !isHidden, heading);
        }
        r.push_back({recordstream::FieldMarker(1, field)});
      } else {
        addWord(r, true, heading);
      }
    }
    for (uint16_t note = 1, k = static_cast<uint16_t>(pick(3)); note <= k; ++note) {
      Record content;
      for (size_t w = 0, m = 1 + pick(4); w < m; ++w) {
        if (w) addBreak(content, false);
        addWord(content, true, false);
      }
      std::string bytes;
      for (const Piece& p : content) bytes += p.bytes;
      const auto total = static_cast<uint16_t>(bytes.size() + 5);
      const char id[] = {static_cast<char>(note), 0};
      Piece start{std::string("\x17\x00\x04", 3) + std::string(id, 2) +
                      std::string{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8)},
                  true};
      start.note = true;
      r.push_back(start);
      r.insert(r.end(), content.begin(), content.end());
      r.push_back({std::string("\x17\x01\x02", 3) + std::string(id, 2), true});
    }
    std::string text;
    for (const Piece& p : r) text += p.bytes;
    tagCRPID level{};
    const tagCRPID place = Append(text, &level);
    records[std::string(reinterpret_cast<const char*>(&place), sizeof place)] = r;
  }
  ASSERT_FALSE(HasFailure());
  Commit();

  for (int w = 0; w < static_cast<int>(words.size()); ++w) {
    SCOPED_TRACE(words[static_cast<size_t>(w)]);
    const Streams s = Hits(corpus, words[static_cast<size_t>(w)].c_str(),
                           "[include: [hitrecords][fulltext][highlight]]");
    std::set<std::string> expected;
    for (const auto& [id, r] : records) {
      for (const Piece& p : r) {
        if (p.word == w && p.indexed) expected.insert(id);
      }
    }
    std::set<std::string> listed;
    for (size_t i = 0; i < s.records.size(); ++i) {
      const std::string key(reinterpret_cast<const char*>(&s.ids[i]), sizeof s.ids[i]);
      listed.insert(key);
      ASSERT_TRUE(records.count(key));
      const std::string header = recordstream::Header(s.ids[i], 2, tagCRPID{});
      ASSERT_EQ(s.records[i].compare(0, header.size(), header), 0);
      EXPECT_EQ(s.records[i].substr(header.size()), Expected(records[key], w));
    }
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace

// A field query's excerpts are the same whether or not a text query ran
// before it, in another binder or in the same one.
class HostFieldExcerpts : public HostPageRecords,
                          public ::testing::WithParamInterface<uint16_t> {};

// A field query's excerpts are the same whether a text query of the same
// word was read before it (in the same binder or in another) or not.
TEST_P(HostFieldExcerpts, DoNotDependOnTheQueryReadBefore) {
  auto change = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
  const tagCRPID field = AddField("Note", SRV_FIELD_TEXT, GetParam());
  const std::string open = recordstream::FieldMarker(0, field);
  tagCRPID none{};
  WriteRecord(corpus, "intro " + open + "cedar water" + recordstream::FieldMarker(1, field) +
                      " outro", nullptr, &none);
  WriteRecord(corpus, "cedar outside the note", nullptr, &none);
  Commit();
  const char* kwic = "[include: [hitrecords][kwic, 1]]";
  const char* fieldQuery = "[field, Note: cedar]";
  // The text query first, read, then the field query in the same binder.
  Open("cedar", kwic);
  EXPECT_TRUE(Read(0, 2).Has(kHit + "cedar" + kHit));
  uint32_t revision = 0;
  ASSERT_EQ(change(binder, fieldQuery, nullptr, 0, &revision, error), 0) << error;
  Streams after = Read(0, 2);
  destroyBinder(binder);
  binder = nullptr;
  // Then in a binder of its own.
  Streams again = Hits(corpus, fieldQuery, kwic);
  ASSERT_EQ(after.records.size(), 1u);
  ASSERT_EQ(again.records.size(), 1u);
  EXPECT_EQ(after.records[0], again.records[0]);
  EXPECT_NE(after.records[0].find("cedar" + kHit + " water"), std::string::npos)
      << after.records[0];
}

// Fields whose words the record text holds and fields it keeps apart, with
// and without word positions.
INSTANTIATE_TEST_SUITE_P(Fields, HostFieldExcerpts,
                         ::testing::Values(SRV_FIELDFLAG_WORDS,
                                           SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_TRANSPARENT,
                                           SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_POSITIONS));
