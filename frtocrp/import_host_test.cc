// Import sessions as a host sees them: the filter library and the corpus
// client library loaded with dlopen, documents sent by the scripted reader
// into a real corpus, records read back through the client library or
// received by a record procedure of the test's own.
#include <cstring>
#include <string>
#include <vector>

#include "common/attr.h"
#include "frtocrp/import_testutil.h"

namespace {

using importtest::Collector;
using importtest::Elem;
using importtest::g_log;
using importtest::ImportHost;

// Brackets mark where one text run ends and the next begins, so runs "one" and "three" give
// "[one][three]", while a single joined run would give "[onethree]". Elements of other types are
// skipped without a trace; use Types where the layout matters.
std::string Texts(const std::vector<Elem>& elems) {
  std::string out;
  for (const Elem& e : elems)
    if (e.type == 6) out += "[" + e.data + "]";
  return out;
}

// The type codes in content order, without the data. As the scripts here produce them, 6 is a text
// run, 9 a paragraph end, 13 a page break, 24 and 12 the start and end of a table, 10 a break
// between cells, 15 the record's level, 16 a custom heading mark, 17 the groups, 28 a link's start
// or end, 29 a note, 30 a destination and 31 a bookmark.
std::vector<uint16_t> Types(const std::vector<Elem>& elems) {
  std::vector<uint16_t> out;
  for (const Elem& e : elems) out.push_back(e.type);
  return out;
}

// The fixture shared by the tests below. A test fills script, or calls Add and AddText, then runs
// it with RunImport or Collect. Afterwards it reads the reader's answers by token index, counted
// from 0, and the log. The helpers here go to the corpus directly through the client library, so
// they can set up state before a session and inspect it afterwards without involving the writer.
class Import : public ImportHost {
 protected:
  // Adds level names above the normal level of the corpus, top first.
  void MakeLevels(const std::vector<const char*>& names) {
    char normal[CRP_NAME_SIZE] = {};
    static const tagCRPID kZero = {};
    // The all-zero id stands for the normal level, so its name need not be hard-coded. A fatal
    // failure in this helper returns from the helper alone; the test that called it carries on,
    // and its later failures may be consequences of this one.
    ASSERT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
    tagCRPSTYLE style = {};
    style.size = CRP_STYLE_SIZE;
    tagCRPPARA para;
    FltSetDefaultParaAttr(&para);
    para.mask = 0xFFFFFFFFu;
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 0xFFFFFFFFu;
    // Each name is placed against the same anchor, the normal level, so a later name lands below
    // the earlier ones: "A" then "B" gives A, B, normal. Reversing the loop would reverse the
    // ranks.
    for (const char* name : names) {
      tagCRPID id = {};
      ASSERT_EQ(F(CRP_ADDLEVELA)(corpus, name, normal, &style, &para, &chara, 0, 0, &id), 0)
          << F(CRP_GETERRORA)();
    }
  }
  // Checked with EXPECT because a function that returns a value cannot use ASSERT. The buffer
  // starts zeroed, so a failed call that writes nothing yields an empty name.
  std::string NormalLevel() {
    char normal[CRP_NAME_SIZE] = {};
    static const tagCRPID kZero = {};
    EXPECT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
    return normal;
  }
  // Walks the levels in the order the corpus keeps them, highest first and the normal level last,
  // which lets a test compare both names and rank in one vector.
  std::vector<std::string> LevelNames() {
    std::vector<std::string> names;
    HCRPITERATOR it = nullptr;
    EXPECT_EQ(F(CRP_CREATELEVELITERATORA)(corpus, "*", &it), 0);
    char name[CRP_NAME_SIZE];
    // A non-zero code ends the walk, whether it means the end of the list or an error, so a list
    // shorter than expected can have either cause.
    for (uint16_t rc = F(CRP_FIRSTA)(it, name, nullptr); rc == 0;
         rc = F(CRP_NEXTA)(it, name, nullptr))
      names.emplace_back(name);
    F(CRP_DESTROYITERATOR)(it);
    return names;
  }
  // Runs the script into a record procedure of the test's.
  Collector Collect(const char* options = nullptr) {
    // The collector's address travels through the session as the procedure's integer argument, so
    // the object has to stay in place until RunImport returns. It is handed back once the session
    // is over. Only the begin result is checked here; a test that cares about a token's outcome
    // asks for its Answer.
    Collector c;
    const Results r = RunImport(options, Collector::Proc, reinterpret_cast<uintptr_t>(&c));
    EXPECT_EQ(r.begin, 0);
    return c;
  }
};

// ---- Import sessions ---------------------------------------------------------

TEST_F(Import, AnEmptyInputLeavesOneEmptyRecordNeitherCommittedNorClosed) {
  // Both ways of finishing are tried, with and without the close call before the end of the
  // session, and must leave the corpus in the same state.
  for (const bool closeOutput : {true, false}) {
    SCOPED_TRACE(closeOutput ? "with the close" : "without the close");
    const std::string path = Path(closeOutput ? "closed.crp" : "ended.crp");
    // Swaps the fixture's corpus for one at a path this test knows, because the same file has to
    // be opened again by name further down.
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, path.c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    // With no procedure given, the records go into the corpus itself. The script is empty, so
    // whatever record appears comes from the session and not from a token.
    const Results r = RunImport(nullptr, nullptr, 0, closeOutput);
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(r.end, 0);
    // The corpus is still open and holds changes not yet committed.
    EXPECT_EQ(F(CRP_VALIDATE)(corpus), 0);
    uint16_t modified = 0;
    EXPECT_EQ(F(CRP_ISMODIFIED)(corpus, &modified), 0);
    EXPECT_EQ(modified, 1);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Body(records[0]).empty()) << importtest::Describe(records[0]);
    // Closing without a commit keeps nothing: the session committed nothing.
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    // The handle is dead after the close. Clearing it keeps a stale handle out of the fixture
    // should the open below fail.
    corpus = nullptr;
    // Either outcome proves that nothing was kept: the uncommitted corpus cannot be opened at all,
    // or it opens without records.
    if (F(CRP_OPENCORPUSA)(session, path.c_str(), nullptr, &corpus) == 0) {
      EXPECT_TRUE(Records().empty());
    } else {
      corpus = nullptr;
    }
    // The next pass starts by closing corpus and asserts that this succeeds, so an open one has to
    // be left behind. The two passes use different file names to stay apart.
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path(closeOutput ? "next1.crp" : "next2.crp").c_str(),
                                   nullptr, &corpus),
              0);
  }
}

TEST_F(Import, ACallersProcedureGetsARecordEndBeforeEveryRecordButTheFirst) {
  MakeLevels({"Chapter"});
  // Three level breaks give two record ends, since the first break has no earlier record to
  // finish. The collector therefore ends up with three records, the last one closed by the end of
  // the session.
  for (int i = 0; i < 3; ++i) {
    Add(TF_RECORD_NEW, Keep("Chapter"));
    AddText("heading " + std::to_string(i));
    Add(TF_END_PARA);
  }
  // The corpus starts without records, and the count has to be unchanged after the run: with a
  // procedure of the caller's own, the content goes there instead of into the corpus.
  const size_t before = 0;
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 3u);  // two record ends, none after the last
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Texts(c.records[i]), "[heading " + std::to_string(i) + "]");
  EXPECT_EQ(Records().size(), before);  // the writer made no record
}

TEST_F(Import, TextRunsBecomeElementsOfAtMost65535Bytes) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<size_t> runs;
  };
  // The three tokens of the first case join into one run of 3 bytes, with the line feed turned
  // into a space. The last case is cut at the limit: 70000 = 65535 + 4465.
  const Case cases[] = {
      {{"a", "\n", "b"}, {3}},
      {{std::string(5000, 'x')}, {5000}},
      {{std::string(70000, 'y')}, {65535, 4465}},
  };
  for (const Case& c : cases) {
    script.clear();
    Add(TF_RECORD_NEW);
    for (const std::string& t : c.texts) AddText(t);
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    // Named after the first run's size, which differs between the cases (t3, t5000, t65535), so
    // each gets a fresh corpus and the record count of 1 is not disturbed by an earlier case.
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session,
                                   Path(("t" + std::to_string(c.runs[0]) + ".crp").c_str()).c_str(),
                                   nullptr, &corpus),
              0);
    const Results r = RunImport();
    EXPECT_EQ(r.parse, 0) << LogText();
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    std::vector<size_t> runs;
    std::string all;
    for (const Elem& e : Body(records[0])) {
      ASSERT_EQ(e.type, 6);
      runs.push_back(e.data.size());
      // Checked by size and, for the short case, by content too. The long texts consist of one
      // repeated letter, so their sizes say enough.
      all += e.data;
    }
    EXPECT_EQ(runs, c.runs);
    if (c.runs.size() == 1 && c.runs[0] == 3) {
      EXPECT_EQ(all, "a b");
    }
  }
}

TEST_F(Import, AFailedElementOrARefusedTextRunIsKeptAsTheResult) {
  Add(TF_RECORD_NEW);
  AddText("refused");
  Add(TF_END_PARA);
  Add(TF_END_PARA);
  Collector c;
  // The collector refuses text elements. The refusal cannot show in the answer to the text token
  // at index 1, because that text is still buffered; it surfaces at index 2.
  c.refuseType = 6;
  // Lets the reader send the remaining tokens after a stopping answer. Without it there would be
  // no answer at index 3 to show that the result sticks.
  reader->goOnAfterStop = true;
  RunImport(nullptr, Collector::Proc, reinterpret_cast<uintptr_t>(&c));
  // The text run is flushed by the paragraph end, whose answer carries the
  // refusal; the writer then stays disabled.
  EXPECT_EQ(Answer(2), -911) << LogText();
  EXPECT_EQ(Answer(3), -911);
  EXPECT_TRUE(Logged("1772")) << LogText();
}

// ---- Admission -----------------------------------------------------------------

TEST_F(Import, TokensAreAdmittedByTheirFlagsAndTheLevelTheyAreIn) {
  // One row per rule: the tokens in before bring the writer into a place, then token is sent and
  // its answer compared. The where text serves the failure message alone.
  struct Case {
    const char* where;
    std::vector<convtest::Token> before;
    convtest::Token token;
    int16_t answer;
    const char* logged;  // a part of the log line, or null for no line
  };
  const char* text = Keep("t");
  // The rows separate the answers by cause: 105 for a token that is not taken anywhere, 104 for a
  // text with a length of 5 but a null pointer, 101 for a token that does not fit the place it is
  // in, and 107 for TF_ENDALL_INFO_RES. The header row is the counterpart that must pass, since
  // TF_END_HEADER is refused at the top level and accepted inside a header.
  const Case cases[] = {
      {"anywhere", {}, {TF_INCLUDE_FILE, nullptr, 0}, 105, "258 The token TF_INCLUDE_FILE"},
      {"a record",
       {{TF_RECORD_NEW, nullptr, 0}},
       {TF_TEXT, nullptr, 5},
       104,
       "257 The token TF_TEXT"},
      {"the top level", {{TF_RECORD_NEW, nullptr, 0}}, {TF_END_HEADER, nullptr, 0}, 101, nullptr},
      {"a header",
       {{TF_RECORD_NEW, nullptr, 0}, {TF_HEADER, nullptr, 0}},
       {TF_END_HEADER, nullptr, 0},
       0,
       nullptr},
      {"a footer",
       {{TF_RECORD_NEW, nullptr, 0}, {TF_FOOTER, nullptr, 0}},
       {TF_JUMP_LINK, const_cast<char*>(text), 0},
       101,
       nullptr},
      {"an abstract",
       {{TF_RECORD_NEW, nullptr, 0}, {TF_ABSTRACT, nullptr, 0}},
       {TF_CHAR_STYLE, const_cast<char*>(text), 0},
       101,
       nullptr},
      {"an abstract",
       {{TF_RECORD_NEW, nullptr, 0}, {TF_ABSTRACT, nullptr, 0}},
       {TF_AUTHOR, nullptr, 0},
       101,
       nullptr},
      {"no target being written", {}, {TF_CHARFORMAT, const_cast<char*>(text), 0}, 101, nullptr},
      {"no target being written", {}, {TF_TEXT, const_cast<char*>(text), 1}, 101, "256 Token 1056"},
      {"anywhere", {}, {TF_ENDALL_INFO_RES, nullptr, 0}, 107, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TF_TEXT == c.token.code ? "TF_TEXT" : "") + " in " + c.where +
                 ", code " + std::to_string(c.token.code));
    script = c.before;
    script.push_back(c.token);
    // The log is shared between cases, so it is emptied first; otherwise a line from an earlier
    // row could satisfy or spoil this one.
    g_log.clear();
    Collect();
    // Answers are numbered from 0, so the token under test, sent after the preparing ones, has the
    // index before.size().
    EXPECT_EQ(Answer(c.before.size()), c.answer) << LogText();
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << LogText();
    } else {
      // A row without an expected line does not demand an empty log, just that no line carries
      // this mark; other messages may be present.
      for (const std::string& line : g_log) EXPECT_EQ(line.find(":225"), std::string::npos) << line;
    }
  }
}

TEST_F(Import, TokensAfterADisableHaveNoEffectUntilAnEnablePerRaise) {
  // The disables are counted. The count goes 1, 2, then 1 after the first enable, so "dropped too"
  // is still discarded, and 0 after the second, which lets "kept" through.
  Add(TF_RECORD_NEW);
  Add(TF_DISABLE);
  Add(TF_DISABLE);
  AddText("dropped");
  Add(TF_ENABLE);
  AddText("dropped too");
  Add(TF_ENABLE);
  AddText("kept");
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(Texts(c.records[0]), "[kept]");
}

TEST_F(Import, ANegativeResultStaysUntilAnEnable) {
  Add(TF_RECORD_NEW);
  AddText("one");
  Add(TF_END_PARA);  // refused by the procedure: -911
  AddText("two");    // the writer is disabled
  Add(TF_END_LINE);
  Add(TF_ENABLE);
  AddText("three");
  Add(TF_END_LINE);
  Collector c;
  // Refuses the paragraph end, not the text. The paragraph end flushes the buffered "one" before
  // it sends its own element, so "one" has arrived by the time the refusal comes.
  c.refuseType = 9;
  reader->goOnAfterStop = true;
  RunImport(nullptr, Collector::Proc, reinterpret_cast<uintptr_t>(&c));
  EXPECT_EQ(Answer(2), -911);
  EXPECT_EQ(Answer(3), -911);
  EXPECT_EQ(Answer(4), -911);
  // The enable at index 5 clears the stored result and is itself answered with 0. The text sent
  // while the result stood is lost and not replayed, which is why "two" is missing below.
  EXPECT_EQ(Answer(5), 0);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(Texts(c.records[0]), "[one][three]");
}

// ---- Records and layout ------------------------------------------------------------

TEST_F(Import, ARecordBreakInARecordOfParagraphEndsFollowsEmptyRec) {
  struct Case {
    const char* options;
    size_t records;
    std::vector<uint16_t> first;  // the first record's content types
  };
  // The first record holds nothing but two paragraph ends when the next break comes. By default,
  // and with 1, the break starts a new record. With 0 it disappears and the text follows directly,
  // with 2 it becomes a further paragraph end, and with 3 an element of type 8.
  const Case cases[] = {
      {nullptr, 2, {9, 9}},
      {"{Options: EmptyRec=1}", 2, {9, 9}},
      {"{Options: EmptyRec=0}", 1, {9, 9, 6}},
      {"{Options: EmptyRec=2}", 1, {9, 9, 9, 6}},
      {"{Options: EmptyRec=3}", 1, {9, 9, 8, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "default");
    script.clear();
    Add(TF_RECORD_NEW);
    Add(TF_END_PARA);
    Add(TF_END_PARA);
    Add(TF_RECORD_NEW);
    AddText("x");
    Collector got = Collect(c.options);
    ASSERT_EQ(got.records.size(), c.records);
    EXPECT_EQ(Types(got.records[0]), c.first) << importtest::Describe(got.records[0]);
  }
}

TEST_F(Import, ARecordBreakWithALevelAlwaysStartsARecord) {
  MakeLevels({"Chapter"});
  Add(TF_RECORD_NEW);
  Add(TF_RECORD_NEW, Keep("Chapter"));
  AddText("x");
  // EmptyRec=0 would swallow a plain break here, as the test above shows. The level on the second
  // break overrides that, so the first record stays behind with no content.
  Collector c = Collect("{Options: EmptyRec=0}");
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_TRUE(c.records[0].empty());
}

TEST_F(Import, ARecordBreakInsidePopupTextOrATableIsAParagraphEnd) {
  Add(TF_RECORD_NEW);
  Add(TF_BEGIN_TABLE);
  Add(TF_BEGIN_ROW);
  Add(TF_BEGIN_CELL);
  AddText("cell");
  Add(TF_RECORD_NEW);
  Add(TF_END_TABLE);
  Add(TF_POPUP_LINK);
  AddText("popup");
  Add(TF_RECORD_NEW);
  Add(TF_START_LINK_TEXT);
  AddText("seen");
  Add(TF_END_LINK);
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u) << LogText();
  // Read in order: table start, "cell", the break turned into a paragraph end, table end, link
  // start, "seen", link end. The break inside the popup does not show up, because the popup's text
  // is carried in the link's data and not as elements of the record.
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{24, 6, 9, 12, 28, 6, 28}))
      << importtest::Describe(c.records[0]);
}

TEST_F(Import, PageBreaksAfterTheFirstOfARecordAreDroppedWithTwoMessages) {
  Add(TF_RECORD_NEW);
  for (int i = 0; i < 4; ++i) Add(TF_PAGE_BREAK);
  Add(TF_BEGIN_TABLE);
  Add(TF_BEGIN_ROW);
  Add(TF_BEGIN_CELL);
  Add(TF_END_TABLE);
  Add(TF_RECORD_NEW);
  Add(TF_BEGIN_TABLE);
  Add(TF_BEGIN_ROW);
  Add(TF_BEGIN_CELL);
  for (int i = 0; i < 3; ++i) Add(TF_PAGE_BREAK);
  Add(TF_END_TABLE);
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 2u);
  // Of four page breaks one is kept, and the other three share a single message. The lone cell
  // adds no element, since type 10 stands between cells.
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{13, 24, 12}));
  // Inside a table not even the first page break is kept. Three are dropped with two messages, so
  // the total over both records is 1 + 2 = 3.
  EXPECT_EQ(Types(c.records[1]), (std::vector<uint16_t>{24, 12}));
  size_t messages = 0;
  for (const std::string& line : g_log) messages += line.find("3076") != std::string::npos;
  EXPECT_EQ(messages, 3u) << LogText();  // one in the first record, two in the table
}

TEST_F(Import, TabsCellsRowsAndSpans) {
  Add(TF_RECORD_NEW);
  Add(TF_TABS, nullptr, 3);
  Add(TF_BEGIN_TABLE);
  Add(TF_BEGIN_ROW);
  Add(TF_BEGIN_CELL, nullptr, 0x02000000u);         // spans two further columns
  for (int i = 0; i < 29; ++i) Add(TF_BEGIN_CELL);  // columns 4 to 32
  Add(TF_BEGIN_CELL);                               // column 33
  Add(TF_END_TABLE);
  Add(TF_BEGIN_TABLE, nullptr, 0x2000);
  Add(TF_BEGIN_ROW);
  Add(TF_ROWBRK);
  Add(TF_END_TABLE);
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  ASSERT_FALSE(c.records[0].empty());
  EXPECT_EQ(c.records[0][0].type, 7);
  EXPECT_EQ(c.records[0][0].a, 3u);
  // Tokens 0 to 3 are the record, the tabs, the table and the row. Token 4 is the wide cell over
  // columns 1 to 3, tokens 5 to 33 fill columns 4 to 32, and token 34 asks for column 33.
  EXPECT_EQ(Answer(34), 101) << LogText();
  EXPECT_TRUE(Logged("Cell 33 is past the last column of the table (32)")) << LogText();
  // The row break token in the second table, sent at index 38, is turned down although a row is
  // open.
  EXPECT_EQ(Answer(38), 107);
  size_t cells = 0;
  for (const Elem& e : c.records[0]) cells += e.type == 10;
  // The wide cell opens the row without a break, so just the 29 cells after it have one. Neither
  // the refused cell nor the columns covered by the span add any.
  EXPECT_EQ(cells, 29u);
}

TEST_F(Import, TheEndOfInputFinishesAnOpenNoteBeforeTheLastText) {
  Add(TF_RECORD_NEW);
  AddText("before");
  Add(TF_POPUP_LINK);
  AddText("inside");
  // The script stops with the popup open and sends no end token for it. The two elements of type
  // 28 show that the session supplies both ends of the link, while "inside" does not leak into the
  // record as a text run.
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  // The popup level is finished (its link written) before the record's
  // buffered text goes out.
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{6, 28, 28}))
      << importtest::Describe(c.records[0]);
}

TEST_F(Import, APopupWithEmptyTextHasAnEmptySecondDataBlock) {
  Add(TF_RECORD_NEW);
  Add(TF_POPUP_LINK);
  Add(TF_START_LINK_TEXT);
  AddText("link");
  Add(TF_END_LINK);
  RunImport();
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const auto content = Body(records[0]);
  ASSERT_FALSE(content.empty()) << LogText();
  ASSERT_EQ(content[0].type, 28);
  // Kind "Popup", data block 1 (width 2880, height 2880, the title), no text.
  const std::string& link = content[0].data;
  EXPECT_EQ(link.substr(0, 6), "Popup|");
  // The link's data ends with its second data block, and "|0" is what an absent text leaves there.
  // A note with text must not end like this, which the test of links and notes checks.
  EXPECT_EQ(link.substr(link.size() - 2), "|0") << link;
}

TEST_F(Import, CorpusInformationKeepsCrLfBetweenParagraphs) {
  Add(TF_RECORD_NEW);
  Add(TF_ABSTRACT);
  AddText("first");
  Add(TF_END_PARA);
  AddText("second");
  Add(TF_END_RESOURCE);
  const Results r = RunImport();
  EXPECT_EQ(r.parse, 0) << LogText();
  char value[64] = {};
  uint32_t length = 0;
  // The abstract is stored as a property of the corpus and not in a record, hence the owner kind
  // and the null id.
  ASSERT_EQ(F(CRP_READPROPERTYA)(corpus, nullptr, CRP_OWNER_CORPUS, "ABS", value, 0, sizeof value,
                                 &length),
            0)
      << F(CRP_GETERRORA)();
  // Built from the returned length, which counts neither a terminator nor a line end after the
  // last paragraph: 5 + 2 + 6 = 13 bytes.
  EXPECT_EQ(std::string(value, length), "first\r\nsecond");
}

TEST_F(Import, StoredSubDocumentsAreNamedByHandlesOfTheWritersTable) {
  uintptr_t handle = 0;
  Add(TF_RECORD_NEW);
  // The writer stores the new handle through this pointer during the run, so the variable has to
  // live until Collect returns. The text up to TF_RESERVED_D2 is kept aside instead of going into
  // the record.
  Add(TF_RESERVED_D1, &handle);
  AddText("stored");
  Add(TF_RESERVED_D2);
  Add(TF_RESERVED_D3, nullptr, 12345);  // not a handle
  // The writer's first store gets handle 1.
  Add(TF_RESERVED_D3, nullptr, 1);
  Add(TF_RESERVED_D4, nullptr, 1);
  Add(TF_RESERVED_D4, nullptr, 1);
  Collector c = Collect();
  EXPECT_EQ(handle, 1u);  // a number of the writer's table, not an address
  EXPECT_EQ(Answer(4), 101);
  EXPECT_EQ(Answer(5), 0);
  EXPECT_EQ(Answer(6), 0);
  EXPECT_EQ(Answer(7), 101);  // once per handle
  ASSERT_EQ(c.records.size(), 1u);
  // The stored text appears once, at the one TF_RESERVED_D3 that names a real handle. The unknown
  // handle at index 4 is refused without disturbing the record, and releasing the handle
  // afterwards does not take the inserted text back.
  EXPECT_EQ(Texts(c.records[0]), "[stored]");
}

// ---- Levels and definitions ------------------------------------------------------

TEST_F(Import, AnnouncedLevelsAreMergedOntoTheCorpusLevelsOrAdded) {
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merged" : "added");
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path(merge ? "merge.crp" : "add.crp").c_str(), nullptr,
                                   &corpus),
              0);
    // Two levels exist in the corpus and three are announced, so merging has both cases to deal
    // with: X and Y fall on A and B by position, and Z finds no partner and is added beneath them,
    // above the normal level.
    MakeLevels({"A", "B"});
    const std::string normal = NormalLevel();
    script.clear();
    for (const char* name : {"X", "Y", "Z"}) Add(TF_ADD_LEVEL, Keep(name));
    Add(TF_ADD_LEVEL, Keep(normal));  // the normal level's own name changes nothing
    Add(TF_RECORD_NEW, Keep("X"));
    AddText("at X");
    const Results r = RunImport(merge ? "{Options: MergeLevels=1}" : "{Options: MergeLevels=0}");
    EXPECT_EQ(r.parse, 0) << LogText();
    EXPECT_EQ(Answer(3), 0);
    const std::vector<std::string> expected =
        merge ? std::vector<std::string>{"A", "B", "Z", normal}
              : std::vector<std::string>{"A", "B", "X", "Y", "Z", normal};
    EXPECT_EQ(LevelNames(), expected);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const auto content = Content(records[0]);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content[0].type, 15);
    // With merging, the name X still works in the stream but leads to the id of A. Without it, X
    // is a level of its own.
    const tagCRPID level = LevelId(merge ? "A" : "X");
    EXPECT_EQ(content[0].data, importtest::IdBytes(&level));
  }
}

// Records imported at levels, with and without custom headings, carry their
// level once when read back: the level the server keeps for the record,
// first in its content.
TEST_F(Import, RecordsReadBackCarryTheirLevelOnce) {
  MakeLevels({"Chapter", "Section"});
  Add(TF_RECORD_NEW, Keep("Chapter"));
  Add(TF_CUSTOM_HEADING, nullptr, 1);
  AddText("The Fox");
  Add(TF_CUSTOM_HEADING, nullptr, 2);
  AddText("body");
  Add(TF_RECORD_NEW, Keep("Section"));
  AddText("section text");
  Add(TF_CUSTOM_HEADING, nullptr, 0);
  Add(TF_RECORD_NEW, Keep("Chapter"));
  AddText("another");
  const Results r = RunImport();
  EXPECT_EQ(r.parse, 0) << LogText();
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  const char* const levels[] = {"Chapter", "Section", "Chapter"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    // Counts over the whole record and not just its content, so a second copy of the level
    // anywhere in what was read back would be noticed.
    size_t count = 0;
    for (const Elem& e : records[i]) count += e.type == 15;
    EXPECT_EQ(count, 1u) << importtest::Describe(records[i]);
    const auto content = Content(records[i]);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content[0].type, 15);
    const tagCRPID level = LevelId(levels[i]);
    EXPECT_EQ(content[0].data, importtest::IdBytes(&level));
  }
}

// A level found by name for one record is found afresh once the stream
// renames or removes levels: the old name no longer names it.
TEST_F(Import, ALevelRenamedOrRemovedInTheStreamIsNoLongerFoundByItsOldName) {
  MakeLevels({"Chapter", "Section"});
  // Taken before the import, because afterwards the name no longer leads to it. The rename has to
  // keep the id, so the record at "Part" is expected to carry this very value.
  const tagCRPID chapter = LevelId("Chapter");
  Add(TF_RECORD_NEW, Keep("Chapter"));                                               // 0
  AddText("one");                                                                    // 1
  Add(TF_RECORD_NEW, Keep("Section"));                                               // 2
  AddText("two");                                                                    // 3
  Add(TF_RENAME_LEVEL, Keep("Chapter"), reinterpret_cast<uintptr_t>(Keep("Part")));  // 4
  Add(TF_REMOVE_LEVEL, Keep("Section"));                                             // 5
  // Both old names were found earlier in the stream, at indexes 0 and 2. A result remembered from
  // then would let these two tokens succeed.
  Add(TF_RECORD_NEW, Keep("Chapter"));                                               // 6
  Add(TF_RECORD_NEW, Keep("Section"));                                               // 7
  Add(TF_RECORD_NEW, Keep("Part"));                                                  // 8
  AddText("three");
  Collector c = Collect();
  EXPECT_EQ(Answer(4), 0) << LogText();
  EXPECT_EQ(Answer(5), 0) << LogText();
  EXPECT_NE(Answer(6), 0);
  EXPECT_NE(Answer(7), 0);
  EXPECT_EQ(Answer(8), 0) << LogText();
  ASSERT_FALSE(c.records.empty());
  // Looks at the last record instead of a fixed index, since the test does not pin down how many
  // records the two refused breaks leave behind.
  const auto& last = c.records.back();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last[0].type, 15);
  EXPECT_EQ(last[0].data, importtest::IdBytes(&chapter));
}

TEST_F(Import, APendingCustomHeadingLeavesTheHeadingToItsOwnToken) {
  MakeLevels({"Chapter"});
  // A value of 0 ahead of the break announces that the heading comes through tokens of its own.
  // The values 1 and 2 later mark its start and end, giving the two elements of type 16 around
  // "heading" while "body" stays outside them.
  Add(TF_CUSTOM_HEADING, nullptr, 0);
  Add(TF_RECORD_NEW, Keep("Chapter"));
  AddText("body");
  Add(TF_CUSTOM_HEADING, nullptr, 1);
  AddText("heading");
  Add(TF_CUSTOM_HEADING, nullptr, 2);
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{15, 6, 16, 6, 16}))
      << importtest::Describe(c.records[0]);
}

TEST_F(Import, CharacterAttributeFlagsRunPerLevel) {
  tagCRPCHARA flags = {};
  flags.size = 60;
  // Bit 1 of the mask belongs to attributes[1]. A flag set in both places switches the attribute
  // on; the second record names it in attributes alone, which switches it off again.
  flags.mask = 1u << 1;
  flags.attributes[1] = 1;
  Add(TF_RECORD_NEW);
  Add(TF_CHAR_ATTR_FLAGS, KeepRecord(flags));
  tagCRPCHARA off = {};
  off.size = 60;
  off.attributes[1] = 1;  // tested and not in the mask: the bit goes
  Add(TF_CHAR_ATTR_FLAGS, KeepRecord(off));
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  // Each token writes an element holding the state reached so far, so the first has the bit and
  // the second has it cleared.
  ASSERT_EQ(c.records[0].size(), 2u);
  tagCRPCHARA first, second;
  memcpy(&first, c.records[0][0].data.data(), sizeof first);
  memcpy(&second, c.records[0][1].data.data(), sizeof second);
  EXPECT_EQ(first.mask, 1u << 1);
  EXPECT_EQ(first.attributes[1], 1);
  EXPECT_EQ(second.mask, 0u);
}

TEST_F(Import, DefinitionsFollowTheirReplaceModes) {
  tagCRPCHARA bold;
  FltSetDefaultCharAttr(&bold);
  bold.mask = 1;
  bold.attributes[0] = 1;
  tagCRPCHARA italic = bold;
  // Bold sits in attribute 0 with mask bit 1, italic in attribute 1 with mask bit 2. The two
  // differ in both places, so reading a style back tells which definition won.
  italic.mask = 2;
  italic.attributes[0] = 0;
  italic.attributes[1] = 1;
  tagCRPID id = {};
  // Both styles start out bold in the corpus, and the stream then defines each as italic. The
  // second member of the definition decides: 0 leaves "Kept" bold, 1 turns "Replaced" italic.
  // Keeping an existing style still counts as success, with answer 0.
  ASSERT_EQ(F(CRP_ADDCHARSTYLEA)(corpus, "Kept", &bold, 0, &id), 0);
  ASSERT_EQ(F(CRP_ADDCHARSTYLEA)(corpus, "Replaced", &bold, 0, &id), 0);
  tagFLTCHARDEF keep = {CRPFLT_CHARDEF_SIZE, 0, 0, KeepRecord(italic)};
  tagFLTCHARDEF replace = {CRPFLT_CHARDEF_SIZE, 1, 0, KeepRecord(italic)};
  Add(TF_DEFINE_CHAR_STYLE, Keep("Kept"), reinterpret_cast<uintptr_t>(KeepRecord(keep)));
  Add(TF_DEFINE_CHAR_STYLE, Keep("Replaced"), reinterpret_cast<uintptr_t>(KeepRecord(replace)));
  // A paragraph style's record mode is not read: the writer's mode (3) keeps.
  tagFLTCHARPARADEF para = {};
  para.size = CRPFLT_CHARPARADEF_SIZE;
  para.replace = 1;
  para.charAttr = KeepRecord(italic);
  para.basedOnKind = 1;
  para.basedOnName = Keep(NormalLevel());
  Add(TF_DEFINE_PARA_STYLE, Keep("Body"), reinterpret_cast<uintptr_t>(KeepRecord(para)));
  // The same definition a second time meets the style just made, and must be answered with 0 too.
  Add(TF_DEFINE_PARA_STYLE, Keep("Body"), reinterpret_cast<uintptr_t>(KeepRecord(para)));
  Add(TF_RECORD_NEW);
  Collect();
  EXPECT_EQ(Answer(0), 0) << LogText();
  EXPECT_EQ(Answer(1), 0);
  EXPECT_EQ(Answer(2), 0);
  EXPECT_EQ(Answer(3), 0);
  tagCRPCHARA got = {};
  got.size = 60;
  ASSERT_EQ(F(CRP_GETCHARSTYLEIDA)(corpus, "Kept", &id), 0);
  ASSERT_EQ(F(CRP_READCHARSTYLEA)(corpus, &id, &got), 0);
  EXPECT_EQ(got.attributes[0], 1);
  ASSERT_EQ(F(CRP_GETCHARSTYLEIDA)(corpus, "Replaced", &id), 0);
  ASSERT_EQ(F(CRP_READCHARSTYLEA)(corpus, &id, &got), 0);
  EXPECT_EQ(got.attributes[1], 1);
  // Based on the normal level: stored as based on nothing.
  tagCRPSTYLE style = {};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA p = {};
  p.size = 238;
  // The record was filled by the reads above, so its size is set again before it is passed in once
  // more.
  got.size = 60;
  ASSERT_EQ(F(CRP_GETPARASTYLEIDA)(corpus, "Body", &id), 0);
  ASSERT_EQ(F(CRP_READPARASTYLEA)(corpus, &id, &style, &p, &got), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&style);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 2, 18), std::string(18, '\0'));
}

TEST_F(Import, AFieldPictureDifferingOnlyInCaseIsTakenWithAMessage) {
  char picture[CRP_NAME_SIZE] = {};
  ASSERT_EQ(F(CRP_GETFIELDPICTUREA)(corpus, 4, 1, picture, 0, 0), 0)
      << "the date type has pictures";
  std::string changed = picture;
  // Flips the case of each letter, which leaves a picture that matches the known one only when
  // case is ignored.
  for (char& ch : changed)
    ch = static_cast<char>(isupper(static_cast<unsigned char>(ch)) ? tolower(ch) : toupper(ch));
  // Guards the test itself: a picture without letters would come through unchanged and prove
  // nothing.
  ASSERT_NE(changed, picture);
  tagFLTFIELDDEF def = {};
  def.size = CRPFLT_FIELDDEF_SIZE;
  def.fieldType = 4;
  def.indexOptions = 1;
  def.picture = Keep(changed);
  Add(TF_DEFINE_FIELD, Keep("Date"), reinterpret_cast<uintptr_t>(KeepRecord(def)));
  Collect();
  EXPECT_EQ(Answer(0), 0) << LogText();
  EXPECT_TRUE(Logged("3069")) << LogText();
  tagCRPID id = {};
  ASSERT_EQ(F(CRP_GETFIELDIDA)(corpus, "Date", &id), 0);
  tagCRPCHARA chara = {};
  chara.size = 60;
  // Preset to a value no one expects, so that a call which leaves the output untouched cannot pass
  // for success.
  uint16_t index = 99;
  ASSERT_EQ(F(CRP_READFIELDA)(corpus, &id, &chara, &index), 0);
  EXPECT_EQ(index, 1);
}

TEST_F(Import, TheDefaultPartitionFindsALevelAnnouncedInTheSameStream) {
  Add(TF_ADD_LEVEL, Keep("Part"));
  Add(TF_DEFAULT_PARTITION, Keep("Part"), 1);
  Add(TF_DEFAULT_PARTITION, Keep("Missing"), 1);
  Collect();
  EXPECT_EQ(Answer(1), 0) << LogText();
  // The failed lookup comes after the successful one on purpose: the check below also shows that
  // it leaves the default partition already set in place.
  EXPECT_EQ(Answer(2), 112);
  tagCRPID id = {};
  ASSERT_EQ(F(CRP_GETDEFPARTITIONID)(corpus, &id), 0);
  const tagCRPID part = LevelId("Part");
  EXPECT_EQ(memcmp(&id, &part, sizeof id), 0);
}

}  // namespace

namespace {

TEST_F(Import, GroupsCloseTheRecordAndDestinationsAndBookmarksStandInIt) {
  Add(TF_DEFINE_GROUP, Keep("Animals"));
  Add(TF_RECORD_NEW);
  AddText("the fox");
  Add(TF_GROUP, Keep("Animals"));
  Add(TF_GROUP, Keep("Tales"));    // added on first use
  Add(TF_GROUP, Keep("Animals"));  // once per record
  Add(TF_JUMPDEST, Keep("fox"));
  Add(TF_BOOKMARK, Keep("mark"));
  Add(TF_RECORD_NEW);
  AddText("next");
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 2u) << LogText();
  // The groups come last although their tokens were sent before the destination and the bookmark.
  // They are gathered while the record is open and written as one element when it closes.
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{6, 30, 31, 17}))
      << importtest::Describe(c.records[0]);
  tagCRPID animals = {}, tales = {}, dest = {}, mark = {};
  ASSERT_EQ(F(CRP_GETGROUPIDA)(corpus, "Animals", &animals), 0);
  ASSERT_EQ(F(CRP_GETGROUPIDA)(corpus, "Tales", &tales), 0);
  ASSERT_EQ(F(CRP_GETDESTINATIONIDA)(corpus, "fox", &dest), 0);
  ASSERT_EQ(F(CRP_GETBOOKMARKIDA)(corpus, "mark", &mark), 0);
  EXPECT_EQ(c.records[0][1].data, importtest::IdBytes(&dest));
  EXPECT_EQ(c.records[0][2].data, importtest::IdBytes(&mark));
  // The count of ids in the element, which follow in order of first use. The second "Animals" adds
  // neither a count nor an id.
  EXPECT_EQ(c.records[0][3].b, 2u);
  EXPECT_EQ(c.records[0][3].data, importtest::IdBytes(&animals) + importtest::IdBytes(&tales));
  EXPECT_EQ(Types(c.records[1]), (std::vector<uint16_t>{6}));  // the groups were the first record's
}

TEST_F(Import, NewNamesAndRemovalsGoToTheCorpusAndAFailureIsLogged) {
  tagCRPCHARA chara;
  FltSetDefaultCharAttr(&chara);
  chara.mask = 1;
  tagCRPID id = {};
  ASSERT_EQ(F(CRP_ADDCHARSTYLEA)(corpus, "Old", &chara, 0, &id), 0);
  // What the stream's tokens call a pen is a highlighter to the client library, so TF_REMOVE_PEN
  // below has to remove this one.
  ASSERT_EQ(F(CRP_ADDHIGHLIGHTERA)(corpus, "Gone", &chara, 0, &id), 0);
  Add(TF_RENAME_CHAR_STYLE, Keep("Old"), reinterpret_cast<uintptr_t>(Keep("New")));
  Add(TF_REMOVE_PEN, Keep("Gone"));
  Add(TF_REMOVE_FIELD, Keep("Missing"));
  Collect();
  EXPECT_EQ(Answer(0), 0) << LogText();
  EXPECT_EQ(Answer(1), 0);
  EXPECT_NE(Answer(2), 0);
  EXPECT_TRUE(Logged("The field Missing cannot be changed in the corpus.")) << LogText();
  // The rename is checked from both sides, the new name found and the old one gone, which a copy
  // under the new name would fail.
  EXPECT_EQ(F(CRP_GETCHARSTYLEIDA)(corpus, "New", &id), 0);
  EXPECT_EQ(F(CRP_GETCHARSTYLEIDA)(corpus, "Old", &id), CRP_ERR_NOTFOUND);
  EXPECT_EQ(F(CRP_GETHIGHLIGHTERIDA)(corpus, "Gone", &id), CRP_ERR_NOTFOUND);
}

TEST_F(Import, MarkupNamingAMissingDefinitionIsLoggedAndWritesNothing) {
  Add(TF_RECORD_NEW);
  Add(TF_CHAR_STYLE, Keep("Nowhere"));
  Add(TF_PEN, Keep("Nowhere"));
  Add(TF_FIELD, Keep("Nowhere"));
  AddText("plain");
  Add(TF_APPLY_LEVEL, Keep("Nowhere"));
  Collector c = Collect();
  // For styles, pens and fields the client library's own code comes back as the answer. A missing
  // level, at index 5, is answered with the filter's 112 and a message.
  EXPECT_EQ(Answer(1), CRP_ERR_NOTFOUND) << LogText();
  EXPECT_EQ(Answer(2), CRP_ERR_NOTFOUND);
  EXPECT_EQ(Answer(3), CRP_ERR_NOTFOUND);
  EXPECT_EQ(Answer(5), 112);
  EXPECT_TRUE(Logged("There is no level named Nowhere.")) << LogText();
  ASSERT_EQ(c.records.size(), 1u);
  // The failed tokens leave no half-open markup behind, so the text stands alone in the record.
  EXPECT_EQ(Types(c.records[0]), (std::vector<uint16_t>{6}));
}

}  // namespace

namespace {

TEST_F(Import, AHandleThatIsNoCorpusIsRefusedBeforeAnythingIsMade) {
  tagFLTSESSION* import = nullptr;
  // The address of a plain integer, valid memory that is neither a corpus nor a tool session. A
  // handle has to be recognised without relying on what it points to.
  int stranger = 0;
  EXPECT_EQ(F(CRPFLT_BEGINIMPORTSESSIONA)(tool, nullptr, reinterpret_cast<CRPCORPUS_*>(&stranger),
                                          nullptr, 0, &import),
            CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(import, nullptr);
  // Here the corpus is good and the place for the result is missing, which is refused with the
  // same code.
  EXPECT_EQ(F(CRPFLT_BEGINIMPORTSESSIONA)(tool, nullptr, corpus, nullptr, 0, nullptr),
            CRPFLT_ERR_ARGUMENT);
  // A tool session that ended, or was never one, is not read.
  tagTOOLSESSION* ended = nullptr;
  ASSERT_EQ(F(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &ended), 0);
  F(CRPFLT_ENDTOOLSESSION)(ended);
  // Tries a session that was live once and a pointer that never was one. The output is preset to a
  // non-null value before each call, so finding null afterwards proves that the refusal clears it.
  for (tagTOOLSESSION* notLive : {ended, reinterpret_cast<tagTOOLSESSION*>(&stranger)}) {
    import = reinterpret_cast<tagFLTSESSION*>(1);
    EXPECT_EQ(F(CRPFLT_BEGINIMPORTSESSIONA)(notLive, nullptr, corpus, nullptr, 0, &import), CRPFLT_ERR_ARGUMENT);
    EXPECT_EQ(import, nullptr);
  }
  EXPECT_TRUE(Records().empty());
}

}  // namespace

namespace {

TEST_F(Import, TheNormalLevelChangesOnlyWhenTheDocumentDefinesIt) {
  static const tagCRPID kNormal = {};
  // Reads the font of the normal level, addressed by the all-zero id, afresh from the corpus at
  // each call. The size members are filled in first, as for the other reads of these records.
  auto font = [&] {
    tagCRPSTYLE style = {};
    style.size = CRP_STYLE_SIZE;
    tagCRPPARA para = {};
    para.size = 238;
    tagCRPCHARA chara = {};
    chara.size = 60;
    EXPECT_EQ(F(CRP_READLEVELA)(corpus, &kNormal, &style, &para, &chara), 0) << F(CRP_GETERRORA)();
    return std::string(chara.fontName);
  };
  const std::string before = font();
  Add(TF_RECORD_NEW);
  AddText("text");
  RunImport();
  EXPECT_EQ(font(), before);
  // A definition of it replaces its formats.
  tagCRPCHARA courier;
  FltSetDefaultCharAttr(&courier);
  strcpy(courier.fontName, "Courier New");
  // Marks the font name as the one attribute this definition sets.
  courier.mask = 1u << 8;
  tagFLTCHARPARADEF def = {};
  def.size = CRPFLT_CHARPARADEF_SIZE;
  def.charAttr = KeepRecord(courier);
  // The second import runs into the same corpus, so the one difference from the first is the
  // definition at the head of the stream.
  script.clear();
  Add(TF_DEFINE_LEVEL_STYLE, Keep(NormalLevel()), reinterpret_cast<uintptr_t>(KeepRecord(def)));
  Add(TF_RECORD_NEW);
  RunImport();
  EXPECT_EQ(font(), "Courier New") << LogText();
}

}  // namespace

namespace {

TEST_F(Import, LinksCarryTheirKindsAndTargetsAndNotesStandAtTheirPlace) {
  tagFLTJUMPLINK jump = {};
  jump.size = CRPFLT_JUMPLINK_SIZE;
  jump.destination = Keep("moral");
  tagFLTPROGRAMLINK program = {};
  program.size = CRPFLT_PROGRAMLINK_SIZE;
  program.command = Keep("notepad fables.txt");
  tagFLTNOTE note = {};
  note.size = CRPFLT_NOTE_SIZE;
  note.title = Keep("Aside");
  Add(TF_RECORD_NEW);
  Add(TF_JUMP_LINK, KeepRecord(jump));
  AddText("see the moral");
  Add(TF_PROGRAM_LINK, KeepRecord(program));  // ends the jump
  AddText("open");
  Add(TF_END_LINK);
  Add(TF_WWW_URL_LINK, Keep("https://example.org/fables"));
  Add(TF_END_LINK);
  Add(TF_END_LINK);  // no open link
  Add(TF_JUMP_LINK, KeepRecord(jump), 0);
  Add(TF_END_LINK);
  Add(TF_NOTE, KeepRecord(note));
  AddText("a note");
  Add(TF_END_NOTE);
  Add(TF_NOTE, KeepRecord(note));  // a second note in the paragraph
  Add(TF_PROGRAM_LINK, KeepRecord(program), reinterpret_cast<uintptr_t>(Keep("No Such Style")));
  Collector c = Collect();
  // The answers in one line, for the failure messages: with this many tokens, a shifted index is
  // easier to spot in the full list.
  std::string answers;
  for (int16_t a : reader->answers) answers += std::to_string(a) + " ";
  EXPECT_EQ(Answer(8), 101) << answers << LogText();
  EXPECT_EQ(Answer(14), 101) << answers;
  // The style argument names nothing that exists, so an answer of 0 shows that it is not looked up
  // for a program link.
  EXPECT_EQ(Answer(15), 0) << answers;  // a program link's style comes in its record
  ASSERT_EQ(c.records.size(), 1u);
  // By index: 0 to 2 the jump with its text, 3 to 5 the program link with its text, 6 and 7 the
  // web link, 8 and 9 the empty jump, 10 the note, 11 and 12 the last program link. The refused
  // tokens, the spare end of a link and the second note, leave nothing.
  const auto& r = c.records[0];
  // The last link is ended with the record.
  EXPECT_EQ(Types(r), (std::vector<uint16_t>{28, 6, 28, 28, 6, 28, 28, 28, 28, 28, 29, 28, 28}))
      << importtest::Describe(r);
  tagCRPID destination = {};
  ASSERT_EQ(F(CRP_GETDESTINATIONIDA)(corpus, "moral", &destination), 0);
  unsigned char compact[CRP_COMPACTID_MAX];
  // The compact form varies in length. The call returns the position after the last byte written,
  // so the length is the difference of the two pointers.
  const unsigned char* end = F(CRP_COMPRESSID)(compact, &destination);
  EXPECT_EQ(r[0].data,
            "Jump|" + std::string(reinterpret_cast<char*>(compact), end - compact) + "|0");
  EXPECT_EQ(r[3].data, "Program|notepad fables.txt|0");
  EXPECT_EQ(r[6].data, "Web|https://example.org/fables|0");
  EXPECT_EQ(r[10].data.substr(0, 6), "Popup|");  // the note: width, height, title
  EXPECT_NE(r[10].data.find("Aside"), std::string::npos);
  EXPECT_NE(r[10].data.substr(r[10].data.size() - 2), "|0");  // its text in data block 2
}

}  // namespace

// Definitions a later session changes (replaced, renamed, removed) were
// committed by an earlier one: the changes reach definitions that live in
// the corpus file, not only in the session's own changes. Each case runs
// on a corpus of its own, which must confirm clean.
class LaterSession : public Import {
 protected:
  struct Case {
    const char* what;
    std::vector<convtest::Token> later;
  };
  // Builds a token for a table of cases. The second operand can be a record or another name, and
  // travels as an integer in the token's length member.
  convtest::Token Token(TFCODE code, const char* name, const void* length = nullptr) {
    return convtest::Token{code, const_cast<char*>(Keep(name)),
                           reinterpret_cast<uintptr_t>(length)};
  }
  void SetUp() override {
    // The base set-up has to come first, since it prepares the session and corpus that the rest of
    // the fixture relies on.
    Import::SetUp();
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 1;
    chara.attributes[0] = 1;
    tagFLTFIELDDEF def = {};
    def.size = CRPFLT_FIELDDEF_SIZE;
    def.fieldType = 1;
    def.indexOptions = 5;
    def.charAttr = KeepRecord(chara);
    field = KeepRecord(def);
    // The same definition is kept twice, first without and then with the replace mode, so a case
    // can choose between them. The two pens below differ in the same way.
    def.replace = 1;
    replaceField = KeepRecord(def);
    pen = KeepRecord(tagFLTCHARDEF{CRPFLT_CHARDEF_SIZE, 0, 0, KeepRecord(chara)});
    replacePen = KeepRecord(tagFLTCHARDEF{CRPFLT_CHARDEF_SIZE, 1, 0, KeepRecord(chara)});
  }
  void Run(const std::vector<Case>& cases) {
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      F(CRP_CLOSECORPUS)(corpus);
      const std::string path = Path(("later" + std::to_string(n++) + ".crp").c_str());
      ASSERT_EQ(F(CRP_CREATECORPUSA)(session, path.c_str(), nullptr, &corpus), 0);
      // The first session gives the corpus one definition of each kind, which the cases refer to
      // by these names: the field Author, the highlighter Marker and the group Tales.
      script = {Token(TF_DEFINE_FIELD, "Author", field), Token(TF_DEFINE_PEN, "Marker", pen),
                Token(TF_DEFINE_GROUP, "Tales")};
      Add(TF_RECORD_NEW);
      AddText("first");
      EXPECT_EQ(RunImport().parse, 0) << LogText();
      ASSERT_EQ(F(CRP_COMMIT)(corpus), 0) << F(CRP_GETERRORA)();
      ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
      // Closing and opening again between the sessions is the point of the test: the second one
      // then finds the definitions in the file instead of among its own pending changes.
      ASSERT_EQ(F(CRP_OPENCORPUSA)(session, path.c_str(), nullptr, &corpus), 0);
      // The tokens under test go to the front, so their answers have the indexes 0 to later.size()
      // - 1, ahead of the record added after them.
      script = c.later;
      Add(TF_RECORD_NEW);
      AddText("second");
      EXPECT_EQ(RunImport().parse, 0) << LogText();
      for (size_t i = 0; i < c.later.size(); ++i) EXPECT_EQ(Answer(i), 0) << i << LogText();
      ASSERT_EQ(F(CRP_COMMIT)(corpus), 0) << F(CRP_GETERRORA)();
      ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
      // The check below gets the path and not the handle, so the corpus has to be committed and
      // closed by now. Clearing the member keeps the closed handle from being used again.
      corpus = nullptr;
      std::string error;
      EXPECT_TRUE(importtest::ConfirmClean(arbortest::BinDir(), path, &error)) << error;
      // Leaves an open corpus for the next case to close, and shows that the changed file can
      // still be opened.
      ASSERT_EQ(F(CRP_OPENCORPUSA)(session, path.c_str(), nullptr, &corpus), 0);
    }
  }
  const tagFLTFIELDDEF* field = nullptr;
  const tagFLTFIELDDEF* replaceField = nullptr;
  const tagFLTCHARDEF* pen = nullptr;
  const tagFLTCHARDEF* replacePen = nullptr;
};

TEST_F(LaterSession, EditsAndRemovalsOfCommittedDefinitionsLeaveTheCorpusClean) {
  Run({
      {"a highlighter replaced", {Token(TF_DEFINE_PEN, "Marker", replacePen)}},
      {"a field renamed in its capitals", {Token(TF_RENAME_FIELD, "Author", Keep("AUTHOR"))}},
      {"a field removed", {Token(TF_REMOVE_FIELD, "Author")}},
      {"a highlighter removed", {Token(TF_REMOVE_PEN, "Marker")}},
      {"a group removed", {Token(TF_REMOVE_GROUP, "Tales")}},
  });
}

// A committed field, highlighter or group given a new name, or removed and
// defined again under its name: the old name's removal entry stays in the
// by-name tree, which the check must not count as a definition.
TEST_F(LaterSession, NewNamesAndRedefinitionsOfCommittedDefinitionsLeaveTheCorpusClean) {
  // The last case can use the plain field record, because the removal just before it has already
  // cleared the name and there is nothing to replace.
  Run({
      {"a field replaced", {Token(TF_DEFINE_FIELD, "Author", replaceField)}},
      {"a field renamed", {Token(TF_RENAME_FIELD, "Author", Keep("Writer"))}},
      {"a highlighter renamed", {Token(TF_RENAME_PEN, "Marker", Keep("Pen"))}},
      {"a group renamed", {Token(TF_RENAME_GROUP, "Tales", Keep("Fables"))}},
      {"a field removed and defined again",
       {Token(TF_REMOVE_FIELD, "Author"), Token(TF_DEFINE_FIELD, "Author", field)}},
  });
}

// The depth of nested levels is a 16-bit count: a push past its limit is
// refused instead of wrapping it to 0, which would let a note in and the
// record's own rules apply inside 65,536 popups.
TEST_F(Import, NestingPastTheDepthLimitIsRefused) {
  constexpr size_t kLimit = 0xFFFF;
  Add(TF_RECORD_NEW);
  // Runs 65,536 times, one push more than a 16-bit count can hold. With the record at index 0,
  // push n has index n: 65,535 is the last one admitted and 65,536 the first refused.
  for (size_t i = 0; i <= kLimit; ++i) Add(TF_POPUP_LINK);
  Add(TF_NOTE);
  Collect();
  EXPECT_EQ(Answer(kLimit), 0) << LogText();
  EXPECT_EQ(Answer(kLimit + 1), 101);
  // The note is tried after the refused push. A count gone back to 0 would make this look like the
  // record's own level, and the answer would not be 103.
  EXPECT_EQ(Answer(kLimit + 2), 103);  // still inside nested levels
}

// A row keeps refusing cells past its last column however many come: the
// column count does not wrap round to let a 65,537th cell in.
TEST_F(Import, CellsPastTheLastColumnStayRefused) {
  // Goes 40 cells beyond 65,536, so a count that wrapped would have a whole row's worth of chances
  // to let cells in again.
  constexpr size_t kCells = 0x10000 + 40;
  Add(TF_RECORD_NEW);
  Add(TF_BEGIN_TABLE);
  Add(TF_BEGIN_ROW);
  for (size_t i = 0; i < kCells; ++i) Add(TF_BEGIN_CELL);
  Add(TF_END_TABLE);
  Collector c = Collect();
  ASSERT_EQ(c.records.size(), 1u);
  size_t cells = 0;
  for (const Elem& e : c.records[0]) cells += e.type == 10;
  EXPECT_EQ(cells, 31u);  // the breaks between columns 1 and 32
  size_t refused = 0;
  // The cells start at index 3, after the record, the table and the row.
  for (size_t i = 3; i < 3 + kCells; ++i) refused += Answer(i) == 101;
  // The first 32 cells are accepted and the remaining 65,576 - 32 = 65,544 refused. Together with
  // the 31 breaks above, this shows that no later cell got in.
  EXPECT_EQ(refused, kCells - 32);
}
