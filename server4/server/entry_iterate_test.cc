// Heading listings as a host sees them through SRV_ITERATE: the child
// headings under a heading path, each text followed by the heading's
// position, and the headings of a level under a heading path with
// wildcard parts, alphabetically.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

// One call of the listing callback as the host saw it. The flags take part in the comparison, so
// an expected list pins down the start, first and last marks as well as the texts and their order.
struct Heard {
  std::string text;
  uint16_t flags;
  bool operator==(const Heard& o) const { return text == o.text && flags == o.flags; }
};
// gtest uses this to print the entries when two lists differ; the flags show as one decimal
// number, the marks added together.
std::ostream& operator<<(std::ostream& out, const Heard& h) {
  return out << "{" << h.text << " " << h.flags << "}";
}
using Entries = std::vector<Heard>;

// Collects what SRV_ITERATE reports. Its address travels through the data argument as an integer,
// so it has to stay in place until the listing returns. A stopAfter of 0 means the listing is not
// cut short.
struct Listener {
  Entries heard;
  std::vector<SRVHEADINGPOSITION> positions;
  bool withPositions = false;
  size_t stopAfter = 0;
  static uint16_t Take(intptr_t data, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Listener*>(data);
    self->heard.push_back({text, flags});
    if (self->withPositions) {
      SRVHEADINGPOSITION p;
      // The position stands at a fixed distance from the start of the text, not right behind its
      // terminator. Set withPositions only for a kind that supplies one, or this reads past the
      // text. The copy avoids relying on the alignment of a char buffer.
      std::memcpy(&p, text + SRV_HEADING_TEXT_SIZE, sizeof p);
      self->positions.push_back(p);
    }
    // The entry is recorded before the answer is given, so a stopAfter of 1 hears one entry and
    // then ends the listing with 0.
    return self->stopAfter && self->heard.size() >= self->stopAfter ? 0 : 1;
  }
};

// F and L mark the ends of the whole set, not the order of the calls: a backward listing hears
// beta with L before alpha with F. M marks the entry where the start text falls.
constexpr uint16_t M = SRV_LIST_START;
constexpr uint16_t F = SRV_LIST_FIRST;
constexpr uint16_t L = SRV_LIST_LAST;

// Two parts, the first with two chapters, the second with one:
//   Alpha (part), Chapter One, Chapter Two (chapters), Beta (part),
//   Chapter One (chapter)
class HostHeadingListings : public hosttest::ServerHost {
 protected:
  HostHeadingListings() : ServerHost("arbor-headinglists", "headings.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the library's symbols are used.
    if (HasFatalFailure()) return;
    iterate = Sym<PFN_SRV_ITERATE>("SRV_ITERATE");
    auto updateIndex = Sym<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
    // Both levels go in before Root, so Chapter lands between Part and Root and its headings
    // become children of the parts.
    tagCRPID part = AddLevel("Part", "Root");
    tagCRPID chapter = AddLevel("Chapter", "Root");
    // The \x07 is a literal of its own because a hex escape takes in the hex digits after it, such
    // as the A of Alpha. A pair of them encloses the heading; words after the second stay out of
    // it, so the listing says alpha, not alpha words.
    struct Line {
      const char* text;
      tagCRPID* level;
    } const lines[] = {
        {"\x07" "Alpha\x07 words", &part},       {"\x07" "Chapter One\x07", &chapter},
        {"\x07" "Chapter Two\x07 more", &chapter}, {"\x07" "Beta\x07", &part},
        {"\x07" "Chapter One\x07", &chapter},
    };
    // The order matters: a chapter belongs to the part appended before it, which puts a Chapter
    // One under both Alpha and Beta.
    for (const Line& line : lines) Append(line.text, line.level);
    ASSERT_FALSE(HasFailure());
    uint32_t revision = 0;
    ASSERT_EQ(updateIndex(corpus, nullptr, 0, &revision, error), 0) << error;
  }

  // Returns what SRV_ITERATE returns: the frame's error code or, when that is 0, the result of the
  // listing itself. That result is not a number of entries, since listings with two entries are
  // expected to give 0. The error buffer is emptied first so that no message of an earlier case is
  // left in it.
  uint16_t List(Listener& listener, uint16_t kind, const char* name, const char* pattern,
                const char* start, uint16_t count, int16_t direction) {
    uint32_t revision = 0;
    error[0] = 0;
    return iterate(corpus, kind, name, pattern, start, count, direction, &Listener::Take,
                   reinterpret_cast<intptr_t>(&listener), &revision, error);
  }
  bool ErrorHas(const char* text) const { return std::strstr(error, text) != nullptr; }

  PFN_SRV_ITERATE iterate = nullptr;
};

// Path parts are separated by \001 and compared in normal form, so ALPHA! finds Alpha. A part that
// names no heading gives 5, a heading that exists but has no children gives 2. With the start
// "chapter t" and a count of 1, chapter one is heard as the one entry ahead of the start, and M
// falls on chapter two.
TEST_F(HostHeadingListings, ChildHeadingsUnderAPath) {
  const std::string longPath(5000, 'x');
  struct Case {
    const char* what;
    const char* path;
    const char* start;
    uint16_t count;
    int16_t direction;
    size_t stopAfter;
    uint16_t result;
    Entries expected;
    const char* text;  // in the error buffer
  } const cases[] = {
      {"the top of the corpus", "", nullptr, 0, 1, 0, 0, {{"alpha", F | M}, {"beta", L}}, ""},
      {"backward", "", "", 0, 0, 0, 0, {{"beta", L}, {"alpha", M | F}}, ""},
      {"a part's chapters", "Alpha", "chapter t", 1, 1, 0, 0,
       {{"chapter one", F}, {"chapter two", M | L}}, ""},
      {"in normal form", "ALPHA!", nullptr, 0, 1, 0, 0,
       {{"chapter one", F | M}, {"chapter two", L}}, ""},
      {"a callback that answers 0", "Alpha", nullptr, 0, 1, 1, 0, {{"chapter one", F | M}}, ""},
      {"a heading without children", "Beta\001Chapter One", nullptr, 0, 1, 0, 2, {},
       "Nothing was found"},
      {"a part that matches nothing", "Alpha\001Chapter Three", nullptr, 0, 1, 0, 5, {},
       "There is no record named Chapter Three"},
      {"a first part that matches nothing", "Gamma", nullptr, 0, 1, 0, 5, {},
       "There is no record named Gamma"},
      {"a path of no words", "!!", nullptr, 0, 1, 0, 1, {}, "handle is not valid"},
      {"a path longer than any kept", longPath.c_str(), nullptr, 0, 1, 0, 5, {},
       "There is no record named xxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    listener.withPositions = true;
    listener.stopAfter = c.stopAfter;
    EXPECT_EQ(List(listener, SRV_ITER_CHILDHEADINGS, c.path, nullptr, c.start, c.count,
                   c.direction),
              c.result)
        << error;
    EXPECT_EQ(listener.heard, c.expected);
    EXPECT_TRUE(ErrorHas(c.text)) << error;
    // The positions follow the texts, in position order along the listing.
    for (size_t i = 1; i < listener.positions.size(); ++i) {
      const SRVHEADINGPOSITION& a = listener.positions[i - 1];
      const SRVHEADINGPOSITION& b = listener.positions[i];
      ASSERT_GT(a.depth, 0);
      ASSERT_GT(b.depth, 0);
      // Compares the positions part by part; where one is the beginning of the other, the shorter
      // comes first. The comparison is strict, so a position repeated in a forward listing fails.
      const bool ascending =
          std::lexicographical_compare(a.values, a.values + a.depth, b.values, b.values + b.depth);
      EXPECT_EQ(ascending, c.direction != 0);
    }
  }
}

// The level names where the first pattern part applies, and the headings matching the last part
// are listed. Equal texts are merged: Chapter One stands under both parts but is heard once. A
// pattern without a match gives 2, even where a plain path would give 5.
TEST_F(HostHeadingListings, ALevelsHeadingsUnderAPathAlphabetically) {
  const std::string longPattern = "Alpha\001" + std::string(5000, 'y');
  struct Case {
    const char* what;
    const char* level;
    const char* pattern;
    const char* start;
    uint16_t count;
    int16_t direction;
    uint16_t result;
    Entries expected;
  } const cases[] = {
      {"every chapter of every part", "Part", "*\001*", nullptr, 0, 1, 0,
       {{"chapter one", F | M}, {"chapter two", L}}},
      {"from a start text backward", "Part", "*\001*", "chapter one", 0, 0, 0,
       {{"chapter one", M | F}}},
      {"a run in a part", "Part", "*\001Chapter T*", nullptr, 0, 1, 0,
       {{"chapter two", F | M | L}}},
      {"the chapters of one part", "Part", "Beta\001*", nullptr, 0, 1, 0,
       {{"chapter one", F | M | L}}},
      {"a one-character wildcard", "Chapter", "Chapter ?ne", nullptr, 0, 1, 0,
       {{"chapter one", F | M | L}}},
      {"the parts around a start", "Part", "*", nullptr, 0, 1, 0, {{"alpha", F | M}, {"beta", L}}},
      {"nothing matches", "Part", "Gamma\001*", nullptr, 0, 1, 2, {}},
      {"a pattern cut where the cache keeps paths", "Part", longPattern.c_str(), nullptr, 0, 1, 2,
       {}},
  };
  // The second pass puts the same questions to the same open corpus, so anything kept from the
  // first pass must lead to the same answers.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " again" : ""));
      // Positions stay off here, so Take reads nothing beyond the text.
      Listener listener;
      EXPECT_EQ(List(listener, SRV_ITER_LEVELHEADINGS, c.level, c.pattern, c.start, c.count,
                     c.direction),
                c.result)
          << error;
      EXPECT_EQ(listener.heard, c.expected);
      if (c.result == 2) {
        EXPECT_TRUE(ErrorHas("Nothing was found")) << error;
      }
    }
  }
}

}  // namespace
