// Query, object and end-note links on import, as a host sees them: the
// link records that reach the record procedure, the definitions a stored
// query makes, and what is logged when a query cannot be stored.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frtocrp/import_testutil.h"

namespace {

using importtest::Collector;
using importtest::Elem;
using importtest::ImportHost;

// Feeds hand-built link tokens through an import and compares the bytes of the link records that
// come out. A test queues tokens with Add and AddText, keeps their records alive with Keep and
// KeepRecord, then calls Collect, which runs the import with a Collector as the record procedure's
// context. Answer(n) is the result of the nth queued token counted from 0, texts included, so
// adding a token shifts the later indexes. Links then reduces the collected records to their link
// data, written as a kind name, a bar, data block 1, a bar and data block 2.
class ImportLinks : public ImportHost {
 protected:
  Collector Collect() {
    Collector c;
    const Results r = RunImport(nullptr, Collector::Proc, reinterpret_cast<uintptr_t>(&c));
    // A non-fatal check, because a fatal one returns without a value and does not compile in a
    // function that returns a Collector.
    EXPECT_EQ(r.begin, 0);
    return c;
  }
  // The link elements (28 with a record) of every record, in order.
  static std::vector<std::string> Links(const Collector& c) {
    std::vector<std::string> out;
    for (const auto& record : c.records)
      for (const Elem& e : record)
        if (e.type == 28 && !e.data.empty()) out.push_back(e.data);
    return out;
  }
  // Compressed ids vary in length and may hold zero bytes, so the string is built from the end
  // pointer that the call returns, not from a terminator.
  std::string Compact(const tagCRPID& id) {
    unsigned char bytes[CRP_COMPACTID_MAX];
    const unsigned char* end = F(CRP_COMPRESSID)(bytes, &id);
    return std::string(reinterpret_cast<char*>(bytes), end - bytes);
  }
  const tagFLTQUERYLINK* Query(const char* text, uint16_t flag = 0) {
    tagFLTQUERYLINK q = {};
    q.size = CRPFLT_QUERYLINK_SIZE;
    q.query = Keep(text);
    q.flag = flag;
    // The token outlives this function, so it gets the kept record's address and not that of the
    // local q.
    return KeepRecord(q);
  }
};

TEST_F(ImportLinks, QueryLinksStoreKeywordCodesAndIdsAndMakeMissingGroups) {
  Add(TF_RECORD_NEW);
  Add(TF_QUERY_LINK, Query("fox and [group Tales]", 7));
  AddText("the tales");
  Add(TF_END_LINK);
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  tagCRPID group = {};
  ASSERT_EQ(F(CRP_GETGROUPIDA)(corpus, "Tales", &group), 0);
  EXPECT_TRUE(Logged("Tales")) << LogText();
  const std::vector<std::string> links = Links(c);
  ASSERT_EQ(links.size(), 1u);
  // The flag 7 comes first, "and" has become \x03\x03 and "group" \x03\x0F, and the id stands
  // before the group's name. The literal is split after \x07 because a hex escape takes every hex
  // digit that follows, and the f of "fox" is one.
  EXPECT_EQ(links[0],
            "Query|\x07"
            "fox \x03\x03 [\x03\x0F \x05" +
                Compact(group) + "Tales\x05]|0");
}

TEST_F(ImportLinks, OlderQueryTextIsStoredInTheCurrentSyntax) {
  Add(TF_RECORD_NEW);
  // A field inside a field: an error of the current syntax.
  Add(TF_QUERY_LINK, Query("[field Title: x [field Author: y]]"));
  // No end-link token follows: the link is still open when the input ends, and its record is
  // expected all the same.
  AddText("older");
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  const std::vector<std::string> links = Links(c);
  ASSERT_EQ(links.size(), 1u);
  // The two clauses side by side in parentheses.
  EXPECT_EQ(links[0].substr(0, 10), std::string("Query|\0([\x03", 10)) << links[0];
  EXPECT_NE(links[0].find("Title\x02: x][\x03\x0B"), std::string::npos) << links[0];
  EXPECT_NE(links[0].find("Author\x02: y])|0"), std::string::npos) << links[0];
}

TEST_F(ImportLinks, AQueryTooLongToStoreAnswers100AndWritesNoLink) {
  // Five characters are added at a time while the size is at most 40000, so the text ends at
  // 40005.
  std::string text;
  while (text.size() <= 40000) text += "word ";
  Add(TF_RECORD_NEW);
  Add(TF_QUERY_LINK, Query(text.c_str()));
  AddText("long");
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 100) << LogText();
  EXPECT_TRUE(Logged("CrpFlt:2074")) << LogText();
  EXPECT_TRUE(Links(c).empty());
}

TEST_F(ImportLinks, InterCorpusQueriesAndObjectsCarryTheOtherCorpus) {
  tagCRPID other = {{1, 2, 3, 4}};
  tagFLTQUERYLINK q = {};
  q.size = CRPFLT_QUERYLINK_SIZE;
  q.query = Keep("a");
  q.flag = 1;
  q.corpusId = reinterpret_cast<const uint8_t*>(KeepRecord(other));
  q.corpusPath = Keep("other.crp");
  tagFLTOBJECTLINK o = {};
  o.size = CRPFLT_OBJECTLINK_SIZE;
  o.objectName = Keep("Map");
  o.className = Keep("");
  o.flag = 2;
  o.corpusPath = Keep("maps.crp");
  // Neither class nor corpus path is set, and the name matches nothing defined here, so this link
  // must fail while the two before it succeed.
  tagFLTOBJECTLINK missing = {};
  missing.size = CRPFLT_OBJECTLINK_SIZE;
  missing.objectName = Keep("Nowhere");
  Add(TF_RECORD_NEW);
  Add(TF_QUERY_LINK, KeepRecord(q));
  AddText("q");
  Add(TF_OBJECT_LINK, KeepRecord(o));
  AddText("o");
  Add(TF_OBJECT_LINK, KeepRecord(missing));
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  EXPECT_EQ(Answer(3), 0) << LogText();
  EXPECT_EQ(Answer(5), 112) << LogText();
  EXPECT_TRUE(Logged("Nowhere")) << LogText();
  const std::vector<std::string> links = Links(c);
  ASSERT_EQ(links.size(), 2u);
  const tagCRPID zero = {};
  // Each text follows its length as a low-byte-first word: 9 for "other.crp", 1 for "a"; the flag
  // 1 closes the block. Pieces holding a zero byte are built with an explicit length, or the
  // string would stop there.
  EXPECT_EQ(links[0], "Inter Corpus Query|" + Compact(other) + std::string("\x09\x00", 2) +
                          "other.crp" + std::string("\x01\x00", 2) + "a\x01|0");
  // No corpus id was given, so a zero id is stored. The class and object names have one-byte
  // lengths, 0 for the empty class and 3 for "Map", before the flag 2.
  EXPECT_EQ(links[1], "Inter Corpus Object|" + Compact(zero) + std::string("\x08\x00", 2) +
                          "maps.crp" + std::string("\x00", 1) + "\x03Map\x02|0");
}

TEST_F(ImportLinks, EndNotesKeepSizeTitleAndStoredQuery) {
  tagFLTENDNOTE note = {};
  note.size = CRPFLT_ENDNOTE_SIZE;
  note.height = 100;
  note.query = Keep("x | y");
  Add(TF_RECORD_NEW);
  Add(TF_ENDNOTE_LINK, KeepRecord(note));
  AddText("see");
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  const std::vector<std::string> links = Links(c);
  ASSERT_EQ(links.size(), 1u);
  // The width was left 0 and is stored as 0x0B40, 2880, while the height 100 stays \x64\x00. The
  // title defaults to "End Note", preceded by its length 8. The 13 counts nine characters of
  // prefix and four size bytes.
  EXPECT_EQ(links[0], std::string("End Note|\x40\x0B\x64\x00", 13) +
                          "\x08"
                          "End Notex | y|0");
}

TEST_F(ImportLinks, DefaultLinkStylesAreMadeOnceInTheirKindsColour) {
  tagFLTJUMPLINK jump = {};
  jump.size = CRPFLT_JUMPLINK_SIZE;
  jump.destination = Keep("moral");
  // Copying jump keeps its size and destination, so the style name alone can account for the
  // different answer.
  tagFLTJUMPLINK named = jump;
  named.linkStyle = Keep("No Such Style");
  Add(TF_RECORD_NEW);
  Add(TF_JUMP_LINK, KeepRecord(jump));
  AddText("one");
  Add(TF_JUMP_LINK, KeepRecord(jump));
  AddText("two");
  Add(TF_JUMP_LINK, KeepRecord(named));
  Add(TF_QUERY_LINK, Query("fox"));
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0);
  EXPECT_EQ(Answer(3), 0);
  EXPECT_EQ(Answer(5), 112);
  EXPECT_TRUE(Logged("No Such Style")) << LogText();
  HCRPITERATOR it = nullptr;
  ASSERT_EQ(F(CRP_CREATELINKSTYLEITERATORA)(corpus, "*", &it), 0);
  std::vector<std::string> names;
  char name[CRP_NAME_SIZE];
  tagCRPID id;
  for (uint16_t rc = F(CRP_FIRSTA)(it, name, &id); rc == 0; rc = F(CRP_NEXTA)(it, name, &id))
    names.emplace_back(name);
  F(CRP_DESTROYITERATOR)(it);
  // Two jumps were imported without a style name, so a count of 1 shows that the second one reused
  // the style made for the first.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Jump"), 1) << names.size();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Query"), 1) << names.size();
  for (const auto& [style, colour] : {std::pair<const char*, uint32_t>{"Jump", 0x00008000u},
                                      std::pair<const char*, uint32_t>{"Query", 0x00800080u}}) {
    tagCRPID styleId = {};
    ASSERT_EQ(F(CRP_GETLINKSTYLEIDA)(corpus, style, &styleId), 0) << style;
    tagCRPCHARA chara = {};
    chara.size = 60;
    ASSERT_EQ(F(CRP_READLINKSTYLEA)(corpus, &styleId, &chara), 0) << style;
    // Comparing with the whole of 0x404 requires both bits to be set and ignores the others.
    EXPECT_EQ(chara.mask & 0x404, 0x404u) << style;
    EXPECT_EQ(chara.attributes[2], 1) << style;
    EXPECT_EQ(chara.value10, colour) << style;
  }
  // The second jump closes the first; the named style writes no link.
  const std::vector<std::string> links = Links(c);
  EXPECT_EQ(links.size(), 3u);
}

TEST_F(ImportLinks, ANoteInsidePopupTextIsRefusedAndItsTextGoesToThePopup) {
  tagFLTNOTE note = {};
  note.size = CRPFLT_NOTE_SIZE;
  Add(TF_RECORD_NEW);
  Add(TF_POPUP_LINK);  // no record: the default title and size
  AddText("popup ");
  Add(TF_NOTE, KeepRecord(note));
  AddText("inner");
  // Splits the popup: the text before this token belongs to its body, the text after it is what
  // the reader sees in the record.
  Add(TF_START_LINK_TEXT);
  AddText("visible");
  Add(TF_END_LINK);
  Collector c = Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  EXPECT_EQ(Answer(3), 103) << LogText();
  const std::vector<std::string> links = Links(c);
  ASSERT_EQ(links.size(), 1u);
  // Data block 1: width and height 2880, then the default title.
  EXPECT_EQ(links[0].substr(0, 10), std::string("Popup|\x40\x0B\x40\x0B", 10)) << links[0];
  EXPECT_EQ(links[0].substr(10, 8), "Untitled") << links[0];
  // No note element anywhere; the popup's text (data block 2) is there.
  for (const auto& record : c.records)
    for (const Elem& e : record) EXPECT_NE(e.type, 29);
  // A link without data block 2 ends in "|0", as in the tests above, so any other ending shows
  // that the popup's text was stored.
  EXPECT_NE(links[0].substr(links[0].rfind('|')), "|0") << links[0];
}

}  // namespace
