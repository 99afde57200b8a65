// Filter sessions over the test tools: a scripted reader, a recording writer
// and identity chain filters, registered in a scratch registry.
#include "fltapi/session.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tfcodes.h"
#include "fltapi/payload.h"
#include "fltapi/session_testutil.h"
#include "fltapi/testmods/convert_tools.h"
#include "fltapi/toolsession.h"
#include "platform/clock.h"

namespace {

using convtest::Conversion;
using convtest::Ptr;
using convtest::RegisterTool;
using convtest::SetValue;
using convtest::Token;
using convtest::t_log;
using convtest::t_status;
using convtest::t_statusAnswer;
using convtest::CollectStatus;
using convtest::Status;



// A full step seen from both ends: what the scripted reader sends must reach the recording writer
// in the same order, between one open and one close. The later tests change one condition of this
// run at a time.
TEST_F(Conversion, AStepOpensTheOutputSendsThePathAndEveryTokenInOrderAndCloses) {
  char abc[] = "abc";
  // The third token has no data at all: a tab count travels in the length argument, and TabCount
  // takes it back out of there.
  m_reader->scripts[""] = {{TF_TEXT, abc, 0}, {TF_END_PARA, nullptr, 0}, {TF_TABS, nullptr, 4}};
  ASSERT_EQ(Step({"in.txt"}), CRPFLT_OK) << CRPFLT_GETERRORA();
  ASSERT_EQ(m_writer->opens, std::vector<std::string>{"out.txt"});
  // One token more than the script holds. A TF_CRP_PATHNAME carrying the reader's name arrives
  // ahead of the file's own tokens, so counts in these tests are script length plus one for each
  // file.
  ASSERT_EQ(m_writer->tokens.size(), 4u);
  EXPECT_EQ(m_writer->tokens[0].code, TF_CRP_PATHNAME);
  EXPECT_EQ(m_writer->tokens[0].text, "Scripted");
  EXPECT_EQ(m_writer->tokens[1].code, TF_TEXT);
  EXPECT_EQ(m_writer->tokens[1].text, "abc");
  EXPECT_EQ(m_writer->tokens[2].code, TF_END_PARA);
  EXPECT_EQ(m_writer->tokens[3].code, TF_TABS);
  EXPECT_EQ(flt::TabCount(m_writer->tokens[3].length), 4);
  EXPECT_EQ(m_writer->closes, 1);
  EXPECT_EQ(m_reader->parsed, std::vector<std::string>{"in.txt"});
  // Depth 0 is a file parsed directly; a session that parses nothing stands at -1, and a file
  // included from another is at 1.
  EXPECT_EQ(m_reader->depthWhileParsing, 0);
  // Every tool that was loaded is unloaded with its cleanup.
  EXPECT_EQ(m_reader->cleanups, 1);
  EXPECT_EQ(m_writer->cleanups, 1);
  // Each kind of tool is shown the record size of its own kind at Init, so a reader and a writer
  // must not be handed the same size.
  EXPECT_EQ(m_reader->infoSizeAtInit, CRPFLT_READERINFO_SIZE);
  EXPECT_EQ(m_writer->infoSizeAtInit, CRPFLT_WRITERINFO_SIZE);
}

// Walks one session by hand through begin, load, open, unload and end, and checks what the record
// shows a tool at each stage.
TEST_F(Conversion, AReaderIsInitialisedInASessionThatHasNotOpenedItsOutput) {
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", "{Options:Tag=w}", &s), CRPFLT_OK);
  EXPECT_EQ(m_writer->tag, "w");
  EXPECT_EQ(s->version, 1025);
  EXPECT_EQ(s->toolSession, m_tool);
  EXPECT_EQ(s->finalWriteCode, &CRPFLTFINALWRITECODE);
  // The session handle is the address of the record itself, so the log procedure gets the same
  // pointer that tools hold as their session.
  EXPECT_EQ(s->logInstance, s);
  EXPECT_NE(s->writerOptions, nullptr);
  FLTFROMFLT* reader = nullptr;
  ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &reader), CRPFLT_OK);
  EXPECT_EQ(m_reader->lastVersion, 1025);
  EXPECT_EQ(m_reader->lastSession, s);
  // Both counters still hold their starting -1 because the reader is loaded before any output is
  // opened or file parsed. The first successful open then moves the part to 0.
  EXPECT_EQ(m_reader->sessionPartAtInit, -1);
  EXPECT_EQ(m_reader->sessionDepthAtInit, -1);
  EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(s, "a.txt"), CRPFLT_OK);
  EXPECT_EQ(s->outputPart, 0);
  EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(reader), CRPFLT_OK);
  // A reader handle that was unloaded is refused, not followed.
  EXPECT_EQ(CRPFLT_PARSEFILEA(reader, "x"), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  // The second end must be answered from the table of live sessions, without reading the record,
  // since the session behind the pointer has already ended.
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_ERR_ARGUMENT);
}

// Part names are built from the first output name, not from the previous part: after BOOK2.TXT the
// template's %F still gives BOOK, and the third split gives BOOK-vol-3.TXT rather than something
// grown from BOOK2.
TEST_F(Conversion, SplittingNumbersThePartsAfterTheFirstOutputName) {
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  // A writer is loaded here, yet the split is refused: no output was opened, so there is no first
  // name to number from.
  EXPECT_EQ(CRPFLT_SPLITOUTPUTFILEA(s, nullptr, nullptr), CRPFLT_ERR_NOTREGISTERED);
  ASSERT_EQ(CRPFLT_OPENOUTPUTFILEA(s, "C:\\OUT\\BOOK.TXT"), CRPFLT_OK);
  ASSERT_EQ(CRPFLT_SPLITOUTPUTFILEA(s, nullptr, nullptr), CRPFLT_OK);
  // An empty template counts as none, like the null above, and both give folder, name, part and
  // extension. The text is dropped because that form has no %S to take it.
  ASSERT_EQ(CRPFLT_SPLITOUTPUTFILEA(s, "", "ignored"), CRPFLT_OK);
  ASSERT_EQ(CRPFLT_SPLITOUTPUTFILEA(s, "%D%F-%S-%C.%E", "vol"), CRPFLT_OK);
  EXPECT_EQ(m_writer->opens,
            (std::vector<std::string>{"C:\\OUT\\BOOK.TXT", "C:\\OUT\\BOOK1.TXT", "C:\\OUT\\BOOK2.TXT",
                                      "C:\\OUT\\BOOK-vol-3.TXT"}));
  // Three closes against four opens: a split closes the current part before it opens the next, and
  // the fourth part is still open here.
  EXPECT_EQ(m_writer->closes, 3);
  // A close that fails ends the split before the next open.
  m_writer->closeResult = -903;
  // The close error is returned unchanged, and the number of opens stays at four, so no new part
  // is begun after a part that could not be finished.
  EXPECT_EQ(CRPFLT_SPLITOUTPUTFILEA(s, nullptr, nullptr), -903);
  EXPECT_EQ(m_writer->opens.size(), 4u);
  m_writer->closeResult = 0;
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
}

// The rows cover the splitting of the first name as well as the template. A dot in a folder is no
// extension (a.b\c.d gives name c, extension d), a drive without a folder still counts as %D, and
// the dot before %X belongs to the template, so "book" as part 2 becomes "book2." with nothing
// after it. Letters work in either case, and "%%" stays as two characters.
TEST(FormatNewPathName, FillsTheTemplateFromTheFirstName) {
  struct Case {
    const char* templ;
    const char* first;
    unsigned part;
    const char* text;
    const char* want;
  } cases[] = {
      {"%D%F%C.%X", "C:\\OUT\\BOOK.TXT", 1, nullptr, "C:\\OUT\\BOOK1.TXT"},
      {"%d%f%c.%x", "/out/book.txt", 12, nullptr, "/out/book12.txt"},
      {"%D%F%C.%X", "book", 2, nullptr, "book2."},
      {"%F_%S.%E", "a.b\\c.d", 1, "x", "c_x.d"},
      {"%F_%S", "c.d", 1, nullptr, "c_"},
      {"100%% %q %", "n.e", 1, nullptr, "100%% %q %"},
      {"C:%F%C", "C:BOOK.TXT", 4, nullptr, "C:BOOK4"},
  };
  for (const Case& c : cases) {
    char out[64];
    flt::FormatNewPathName(c.templ, c.first, c.part, c.text, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.templ << " " << c.first;
  }
  // Six bytes leave room for five characters and the terminator, so C:\OUT\BOOK1.TXT is cut to
  // C:\OU. The caller gets no error for a cut name, only the shorter text.
  char small[6];
  flt::FormatNewPathName("%D%F%C.%X", "C:\\OUT\\BOOK.TXT", 1, nullptr, small, sizeof small);
  EXPECT_STREQ(small, "C:\\OU");
}

// A null session and a session whose writer has been unloaded give the same answer to open and
// close. Split differs: with a null session it answers as it does when no first output name
// exists.
TEST_F(Conversion, OutputCallsWithoutASessionOrWriterAreRefused) {
  EXPECT_EQ(CRPFLT_CLOSEOUTPUTFILE(nullptr), CRPFLT_ERR_NOWRITER);
  EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(nullptr, "x"), CRPFLT_ERR_NOWRITER);
  EXPECT_EQ(CRPFLT_SPLITOUTPUTFILEA(nullptr, nullptr, nullptr), CRPFLT_ERR_NOTREGISTERED);
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  // A mask of 0 selects every tool in the chain, so the writer goes too. The session itself stays
  // live and can still be ended normally below.
  ASSERT_EQ(CRPFLT_UNLOADFILTERS(s, 0, 0), CRPFLT_OK);
  EXPECT_EQ(m_writer->cleanups, 1);
  EXPECT_EQ(CRPFLT_CLOSEOUTPUTFILE(s), CRPFLT_ERR_NOWRITER);
  EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(s, "x"), CRPFLT_ERR_NOWRITER);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
}

// Three filter sessions in two tool sessions: ending one tool session must end the two begun in it
// and leave the third alone.
TEST_F(Conversion, EndingTheToolSessionEndsTheFilterSessionsBegunInIt) {
  tagFLTSESSION* first = nullptr;
  tagFLTSESSION* second = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &first), CRPFLT_OK);
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &second), CRPFLT_OK);
  tagTOOLSESSION* other = nullptr;
  ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &other), CRPFLT_OK);
  tagFLTSESSION* kept = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(other, "Recording", nullptr, &kept), CRPFLT_OK);

  CRPFLT_ENDTOOLSESSION(m_tool);
  // The writers of the three sessions record into the same m_writer, so its cleanups add up across
  // sessions: 2 here, and 3 once the kept session ends.
  EXPECT_EQ(m_writer->cleanups, 2) << "both writers unloaded with their sessions";
  for (tagFLTSESSION* gone : {first, second}) {
    // The two calls refuse a dead handle with different errors: opening sees no writer, while
    // ending sees no session.
    EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(gone, "x"), CRPFLT_ERR_NOWRITER);
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(gone), CRPFLT_ERR_ARGUMENT) << "no longer a session";
  }
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(kept), CRPFLT_OK) << "another tool session's session lives on";
  EXPECT_EQ(m_writer->cleanups, 3);
  CRPFLT_ENDTOOLSESSION(other);
  // The fixture's tool session was ended above, so a new one takes its place and m_tool does not
  // go on holding an ended handle.
  ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &m_tool), CRPFLT_OK);
}

// The result of the step comes from the close when the parse went well, and from the parse when
// both failed.
TEST_F(Conversion, ACloseErrorOfEitherSignIsTheStepsResult) {
  // A negative and a positive value are both tried because any non-zero close result is a failure;
  // a test for values below zero alone would let the 7 pass as success.
  for (int16_t error : {int16_t(-903), int16_t(7)}) {
    *m_writer = convtest::WriterState{};
    m_writer->closeResult = error;
    t_log.clear();
    EXPECT_EQ(Step({"in.txt"}), error);
    EXPECT_TRUE(Logged("cannot be closed")) << error;
  }
  // A list that failed keeps its own result; the output is still closed.
  *m_writer = convtest::WriterState{};
  m_writer->closeResult = -903;
  m_reader->parseResult = -907;
  // Parse and close fail together, with -907 and -903: the earlier failure is the one returned,
  // and the close is still made once.
  EXPECT_EQ(Step({"in.txt"}), -907);
  EXPECT_EQ(m_writer->closes, 1);
}

// A writer that fails at Init stops the step before an output file can be made.
TEST_F(Conversion, AWriterThatCannotStartFailsTheStepBeforeAnyOutput) {
  SetValue("ToFlt\\Recording\\Options\\InitResult", "-907");
  EXPECT_EQ(Step({"in.txt"}), -907);
  EXPECT_TRUE(m_writer->opens.empty());
  // No cleanup is due, because Init itself failed and left nothing to clean up. A writer that did
  // start and then lost its chain filter gets its cleanup, as the chain filter test shows.
  EXPECT_EQ(m_writer->cleanups, 0);
  EXPECT_TRUE(Logged("The writer Recording cannot be started"));
  EXPECT_EQ(Step({"in.txt"}, "Missing"), CRPFLT_ERR_NOTOOL);
}

// Zero from the callback means stop. The report that names a file comes before its parse, so the
// reader never sees a.txt.
TEST_F(Conversion, AStatusCallbackThatAnswersZeroBeforeAFileStopsIt) {
  ASSERT_EQ(CRPFLT_REGISTERSTATUSCALLBACKA(m_tool, CollectStatus, 0), CRPFLT_OK);
  t_statusAnswer = 0;
  // A list of several files normally answers 0 even when a file fails; a stop is no such failure
  // and comes back as the step's error, without going on to b.txt.
  EXPECT_EQ(Step({"a.txt", "b.txt"}), CRPFLT_ERR_STOPPED);
  EXPECT_TRUE(m_reader->parsed.empty());
  // A single report proves that the list ended at once: b.txt was not even announced. The output
  // that was already open is still closed.
  ASSERT_EQ(t_status.size(), 1u);
  EXPECT_EQ(t_status[0].newFile, "a.txt");
  EXPECT_EQ(m_writer->closes, 1);
}

// Progress is thinned by time, measured from the last report that was delivered, while 0 and 100
// percent get through regardless. With the default of 400 ms and reports 100 ms apart, 10, 20 and
// 30 are dropped, 40 arrives at 400 ms, 50 and 60 are dropped, and 100 passes after only 300 ms.
TEST_F(Conversion, ProgressReportsCloserThanTheIntervalAreDroppedButNotTheEnds) {
  ASSERT_EQ(CRPFLT_REGISTERSTATUSCALLBACKA(m_tool, CollectStatus, 0), CRPFLT_OK);
  std::vector<Token> script;
  for (uintptr_t percent : {0, 10, 20, 30, 40, 50, 60, 100}) script.push_back({TF_STATUS_UPDATE, nullptr, percent});
  m_reader->scripts[""] = script;
  // 100 ms of the virtual clock pass before every report.
  uint32_t now = 1000000;
  plat::FreezeTickCount(now);
  // The writer sits before the session's end of chain, so its hook can move the clock on before
  // the same token reaches the final write-code and is timed there.
  m_writer->onToken = [&](TFCODE code, uintptr_t) {
    if (code == TF_STATUS_UPDATE) plat::FreezeTickCount(now += 100);
  };
  struct Case {
    const char* mSecMin;
    std::vector<int16_t> delivered;
  } cases[] = {
      {nullptr, {0, 40, 100}},
      {"50", {0, 10, 20, 30, 40, 50, 60, 100}},
      {"250", {0, 30, 60, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mSecMin ? c.mSecMin : "absent");
    // The value stays in the registry for the later rows, so the row that needs it absent has to
    // come first. A session reads it when it starts, and each step therefore sees the new value.
    if (c.mSecMin) SetValue("mSecMin", c.mSecMin);
    t_status.clear();
    ASSERT_EQ(Step({"in.txt"}), CRPFLT_OK);
    std::vector<int16_t> got;
    for (const Status& s : t_status)
      if (!s.hasPosition && s.newFile.empty()) got.push_back(s.file);
    EXPECT_EQ(got, c.delivered);
  }
}

// With two files each one is worth 50 of the total. Halfway through b.txt the total is 50 + 50 *
// 50 / 100 = 75, and its report of 60 percent stands for 80.
TEST_F(Conversion, ProgressOfAListCountsEachFilesShare) {
  ASSERT_EQ(CRPFLT_REGISTERSTATUSCALLBACKA(m_tool, CollectStatus, 0), CRPFLT_OK);
  // An interval of 0 keeps reports that come in quick succession from being dropped, which would
  // make the count of six depend on the speed of the machine.
  SetValue("mSecMin", "0");
  tagFLTPOSINFO pos = {};
  pos.size = CRPFLT_POSINFO_SIZE;
  pos.kind = CRPFLT_POS_LINECOL;
  pos.fileName = "b.txt";
  pos.line = 3;
  pos.column = 4;
  pos.percent = 200;  // unknown: the token's percent counts
  m_reader->scripts["b.txt"] = {{TF_STATUS_UPDATE, &pos, 50}, {TF_STATUS_UPDATE, &pos, 60}};
  ASSERT_EQ(Step({"a.txt", "b.txt"}), CRPFLT_OK);
  // Before a, after a, before b, the two reports of b, after b.
  ASSERT_EQ(t_status.size(), 6u);
  EXPECT_EQ(t_status[0].total, 0);
  EXPECT_EQ(t_status[1].total, 50);
  EXPECT_EQ(t_status[2].total, 50);
  EXPECT_EQ(t_status[3].total, 75);
  // The file's own percentage is reported beside the total: 50 of b.txt and 75 of the list, from
  // the same token.
  EXPECT_EQ(t_status[3].file, 50);
  EXPECT_EQ(t_status[3].newFile, "b.txt");
  EXPECT_TRUE(t_status[3].hasPosition);
  EXPECT_EQ(t_status[4].newFile, "");  // the same file is named once
  EXPECT_EQ(t_status[5].total, 100);
}

// Between two entries the loaded reader is kept when the next entry asks for the same one. Reader
// names compare without regard to case, options compare exactly, and null and empty options are
// the same.
TEST_F(Conversion, AListKeepsItsReaderOnlyForTheSameReaderAndOptions) {
  struct Entry {
    const char* reader;
    const char* options;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    int inits;
  } cases[] = {
      {"same reader, same options", {{"Scripted", "{Options:Tag=a}"}, {"Scripted", "{Options:Tag=a}"},
                                     {"Scripted", "{Options:Tag=a}"}}, 1},
      {"no options at all", {{"Scripted", nullptr}, {"Scripted", ""}, {"Scripted", nullptr}}, 1},
      {"names differing in case", {{"Scripted", nullptr}, {"SCRIPTED", nullptr}, {"scripted", nullptr}}, 1},
      {"options differing in case", {{"Scripted", "{Options:Tag=a}"}, {"Scripted", "{Options:Tag=A}"}}, 2},
      {"options only on one", {{"Scripted", "{Options:Tag=a}"}, {"Scripted", nullptr}}, 2},
      {"another reader between", {{"Scripted", nullptr}, {"Other", nullptr}, {"Scripted", nullptr}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *m_reader = convtest::ReaderState{};
    std::vector<tagFLTFILELISTENTRY> entries(c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i] = {};
      entries[i].fileName = "f.txt";
      entries[i].readerName = c.entries[i].reader;
      entries[i].readerOptions = c.entries[i].options;
      // The entries form a linked list inside the vector, so the vector must keep its size from
      // here on; growing it would leave the next pointers dangling.
      entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    }
    tagFLTFILELIST list = {};
    list.flags = 0x55;
    list.first = entries.data();
    tagFLTSESSION* s = nullptr;
    ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
    ASSERT_EQ(CRPFLT_OPENOUTPUTFILEA(s, "o"), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_PARSEFILELISTA(s, &list), CRPFLT_OK);
    // The list carried flags 0x55, but once it has been parsed the tool session must show 0, so
    // nothing of this list is left for a later one.
    EXPECT_EQ(m_tool->fileListFlags, 0);
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
    // Inits count the loads. With another reader in between there are three, because only the
    // reader of the entry just parsed is compared; the first Scripted is not kept for the third
    // entry.
    EXPECT_EQ(m_reader->inits, c.inits);
    EXPECT_EQ(m_reader->cleanups, c.inits);
    EXPECT_EQ(m_reader->parsed.size(), entries.size());
  }
}

// A list of several files reports failures in a notice and returns 0, so a caller must not take 0
// to mean that every file was converted. A list of one returns the error itself and gives no
// notice.
TEST_F(Conversion, AListOfSeveralAnswersZeroAndNoticesItsFailuresWhileOneEntryGivesItsError) {
  m_reader->results["bad.txt"] = -907;
  struct Case {
    std::vector<const char*> files;
    const char* reader;  // of the second entry
    int16_t result;
    const char* notice;
  } cases[] = {
      {{"a.txt", "bad.txt", "c.txt"}, "Scripted", CRPFLT_OK, "1 of 3 files could not be converted."},
      {{"a.txt", "b.txt", "c.txt"}, "Unknown", CRPFLT_OK, "1 of 3 files could not be converted."},
      {{"a.txt", "bad.txt", "bad.txt"}, "Scripted", CRPFLT_OK, "2 of 3 files could not be converted."},
      {{"bad.txt"}, "Scripted", -907, nullptr},
      {{"a.txt"}, "Unknown", CRPFLT_ERR_NOTOOL, nullptr},
      {{"a.txt", "c.txt"}, "Scripted", CRPFLT_OK, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<tagFLTFILELISTENTRY> entries(c.files.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i] = {};
      entries[i].fileName = c.files[i];
      // The row's reader goes to the second entry, or to the only one, so a reader that cannot be
      // loaded is tried both within a list and alone.
      entries[i].readerName = (i == 1 || c.files.size() == 1) ? c.reader : "Scripted";
      entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    }
    tagFLTFILELIST list = {};
    list.first = entries.data();
    tagFLTSESSION* s = nullptr;
    ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
    t_log.clear();
    // No output was opened in this session; the list is parsed all the same, and the result
    // depends on the entries alone.
    EXPECT_EQ(CRPFLT_PARSEFILELISTA(s, &list), c.result) << c.files.size() << c.reader;
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
    // The notice counts entries, not different names: bad.txt listed twice gives 2 of 3.
    if (c.notice) EXPECT_TRUE(Logged(std::string("Notice CrpFlt:4044 ") + c.notice)) << c.notice << LogText();
    else EXPECT_FALSE(Logged("could not be converted"));
  }
}

// The list's folder is put before an entry only when the entry is flagged as relative, so
// plain.txt keeps its name although the list has a folder.
TEST_F(Conversion, AListJoinsItsFolderWithinTheBuffer) {
  // 600 characters do not fit the buffer for the joined name. The entry must fail as a whole,
  // since a cut name could stand for another file.
  const std::string longName(600, 'n');
  tagFLTFILELISTENTRY entries[3] = {};
  entries[0].flags = CRPFLT_ENTRY_RELATIVE;
  entries[0].fileName = "rel.txt";
  entries[0].readerName = "Scripted";
  entries[0].next = &entries[1];
  entries[1].fileName = "plain.txt";
  entries[1].readerName = "Scripted";
  entries[1].next = &entries[2];
  entries[2].flags = CRPFLT_ENTRY_RELATIVE;
  entries[2].fileName = longName.c_str();
  entries[2].readerName = "Scripted";
  tagFLTFILELIST list = {};
  list.directory = "/data/";
  list.first = entries;
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_PARSEFILELISTA(s, &list), CRPFLT_OK);
  EXPECT_EQ(m_reader->parsed, (std::vector<std::string>{"/data/rel.txt", "plain.txt"}));
  EXPECT_TRUE(Logged("1 of 3 files"));
  // Alone, the name too long is the list's error.
  entries[2].next = nullptr;
  list.first = &entries[2];
  // The same entry that was counted in the notice above now gives its own error, because it is the
  // only one in the list.
  EXPECT_EQ(CRPFLT_PARSEFILELISTA(s, &list), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
}

// An include is asked for by a token: the final write-code resolves the name, loads a reader and
// parses the file before it answers the outer reader. Refusals go back as the token's answer and
// do not fail the step.
TEST_F(Conversion, IncludesResolveBesideTheIncludingFileAndDoNotNest) {
  char scripted[] = "Scripted";
  char inc1[] = "sub/inc1.txt";
  char inc2[] = "inc2.txt";
  char up[] = "../x.txt";
  char absolute[] = "/etc/x.txt";
  // The token's data names the reader and its length argument carries the pointer to the file
  // name. Scripts are found by the name without its folder, so /in/main.txt plays main.txt.
  m_reader->scripts["main.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(inc1)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(up)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(absolute)}};
  m_reader->scripts["inc1.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(inc2)}, {TF_STATUS_UPDATE, nullptr, 50}};
  ASSERT_EQ(Step({"/in/main.txt"}), CRPFLT_OK);
  EXPECT_EQ(m_reader->parsed, (std::vector<std::string>{"/in/main.txt", "/in/sub/inc1.txt"}));
  // Inside the include everything that reaches the end of the chain is
  // answered 107: the nested include and the report.
  EXPECT_EQ(m_reader->answers, (std::vector<int16_t>{107, 107, 0, 902, 902}));
  EXPECT_EQ(m_reader->depthWhileParsing, 1);
  EXPECT_TRUE(Logged("The include ../x.txt is refused"));
  EXPECT_TRUE(Logged("The include /etc/x.txt is refused"));

  SetValue("IncludeAnyPath", "1");
  *m_reader = convtest::ReaderState{};
  m_reader->scripts["main.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(up)}, {TF_INCLUDE_FILE, scripted, Ptr(absolute)}};
  m_reader->scripts["x.txt"] = {};
  ASSERT_EQ(Step({"/in/main.txt"}), CRPFLT_OK);
  // With any path allowed the name is joined but not tidied, so the ".." stays in /in/../x.txt,
  // and an absolute name is used as it stands.
  EXPECT_EQ(m_reader->parsed, (std::vector<std::string>{"/in/main.txt", "/in/../x.txt", "/etc/x.txt"}));
  EXPECT_EQ(m_reader->answers, (std::vector<int16_t>{0, 0}));
}

// Names without ".." can still leave the folder through a symbolic link, so the check has to
// follow links on disk and not just read the text.
TEST_F(Conversion, AnIncludeThatLeadsOutOfItsFolderThroughALinkIsRefused) {
  namespace fs = std::filesystem;
  const fs::path in = m_scratch.Path("in");
  const fs::path outside = m_scratch.Path("outside");
  fs::create_directories(in / "real");
  fs::create_directories(outside);
  for (const fs::path& file : {in / "main.txt", in / "inside.txt", in / "real" / "deep.txt", outside / "x.txt"})
    std::ofstream(file) << "x";
  fs::create_directory_symlink(outside, in / "away");     // a folder link out
  fs::create_symlink(outside / "x.txt", in / "out.txt");  // a file link out
  // The target is relative, so the link leads to in/real, beneath the including file's folder. It
  // shows that links are judged by where they lead and are not refused as such.
  fs::create_directory_symlink("real", in / "here");      // a link that stays inside
  char scripted[] = "Scripted";
  char away[] = "away/x.txt";
  char out[] = "out.txt";
  char inside[] = "inside.txt";
  char here[] = "here/deep.txt";
  char missing[] = "missing.txt";
  m_reader->scripts["main.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(away)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(out)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(inside)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(here)},
                                   {TF_INCLUDE_FILE, scripted, Ptr(missing)}};
  m_reader->scripts[""] = {};
  const std::string main = (in / "main.txt").string();
  ASSERT_EQ(Step({main.c_str()}), CRPFLT_OK);
  // The reader gets the joined name, here/deep.txt, and not the place the link leads to. The
  // missing file is passed on as well: a name that does not exist leads nowhere outside, and it is
  // left to the reader to deal with it.
  EXPECT_EQ(m_reader->parsed, (std::vector<std::string>{main, (in / "inside.txt").string(),
                                                        (in / "here/deep.txt").string(),
                                                        (in / "missing.txt").string()}));
  EXPECT_EQ(m_reader->answers, (std::vector<int16_t>{902, 902, 0, 0, 0}));
  EXPECT_TRUE(Logged("The include away/x.txt is refused"));
  EXPECT_TRUE(Logged("The include out.txt is refused"));

  SetValue("IncludeAnyPath", "1");
  *m_reader = convtest::ReaderState{};
  m_reader->scripts["main.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(away)}};
  m_reader->scripts[""] = {};
  ASSERT_EQ(Step({main.c_str()}), CRPFLT_OK);
  // The setting lifts the link check together with the check of the name: the same include was
  // answered 902 above.
  EXPECT_EQ(m_reader->answers, (std::vector<int16_t>{0}));
}

// Refusal goes by whole path elements. ".." is refused wherever it stands and after either kind of
// slash, while "x..y" is an ordinary name. A leading slash or backslash or a drive letter makes a
// name absolute, even in D:x.txt, and an empty name is refused too.
TEST(ResolveIncludeName, JoinsRelativeNamesAndRefusesEscapes) {
  struct Case {
    const char* including;
    const char* name;
    bool anyPath;
    const char* want;  // null: refused
  } cases[] = {
      {"/a/b/main.txt", "inc.txt", false, "/a/b/inc.txt"},
      {"C:\\DOCS\\MAIN.RTF", "PART\\INC.RTF", false, "C:\\DOCS\\PART\\INC.RTF"},
      {"main.txt", "inc.txt", false, "inc.txt"},
      {"/a/main.txt", "..", false, nullptr},
      {"/a/main.txt", "x/../../y", false, nullptr},
      {"/a/main.txt", "..\\y", false, nullptr},
      {"/a/main.txt", "/etc/passwd", false, nullptr},
      {"/a/main.txt", "\\x", false, nullptr},
      {"/a/main.txt", "D:x.txt", false, nullptr},
      {"/a/main.txt", "x..y/z", false, "/a/x..y/z"},
      {"/a/main.txt", "/etc/passwd", true, "/etc/passwd"},
      {"/a/main.txt", "../y", true, "/a/../y"},
      {"/a/main.txt", "", false, nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    const bool ok = flt::ResolveIncludeName(c.including, c.name, c.anyPath, out, sizeof out);
    if (c.want) {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_STREQ(out, c.want);
    } else {
      EXPECT_FALSE(ok) << c.name;
    }
  }
  char tiny[8];
  // /a/b/inc.txt needs 12 characters and a terminator, more than the 8 bytes given. Unlike
  // FormatNewPathName, a name that does not fit is refused and not cut.
  EXPECT_FALSE(flt::ResolveIncludeName("/a/b/main.txt", "inc.txt", false, tiny, sizeof tiny));
}

// Without a writer the reader writes straight into the session's end of chain, so the answers it
// records are those of the final write-code.
TEST_F(Conversion, ASessionWithoutAWriterEndsEveryTokenInItsFinalWriteCode) {
  ASSERT_EQ(CRPFLT_REGISTERSTATUSCALLBACKA(m_tool, CollectStatus, 0), CRPFLT_OK);
  char text[] = "t";
  char link[] = "custom";
  m_reader->scripts[""] = {{TF_TEXT, text, 1}, {TF_STATUS_UPDATE, nullptr, 50}, {TFX_CUSTOM_LINK, link, 1}};
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, nullptr, nullptr, &s), CRPFLT_OK);
  EXPECT_EQ(s->writerOptions, nullptr);
  // Opening and closing succeed here because the session was begun without a writer. A session
  // that had one and lost it answers the same calls with CRPFLT_ERR_NOWRITER.
  EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(s, ""), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_IMPORTFILEA(s, "Scripted", "in.txt"), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_CLOSEOUTPUTFILE(s), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  // 107 answers a token that the end of the chain has no use for, and 0 the status report it took.
  // The custom link gets 107 as well, but is also logged, so its loss can be seen.
  EXPECT_EQ(m_reader->answers, (std::vector<int16_t>{107, 0, 107}));
  EXPECT_TRUE(m_writer->tokens.empty());
  EXPECT_EQ(m_writer->inits, 0);
  bool sawFifty = false;
  for (const Status& st : t_status) sawFifty |= st.file == 50 && st.newFile.empty();
  EXPECT_TRUE(sawFifty);
  EXPECT_TRUE(Logged("A custom link reached the end of the chain and is dropped: custom"));
}

// Chain filters of a writer come from one of two places, never from both: option text with
// ChainFlt sections takes the place of the registry chain.
TEST_F(Conversion, ChainFiltersComeFromTheOptionTextOrTheRegistryInPositionOrder) {
  // The registry chain of the writer: positions 1 and 0, 40 and -1 skipped,
  // a repeated position taken once.
  const std::string chain = "ToFlt\\Recording\\ChainFlt\\";
  // The value of the filter's key is its position, and values beneath the key are its options.
  SetValue(chain + "Identity", "1");
  SetValue(chain + "Identity\\Tag", "second");
  // These names lead to the same Identity filter in the same library, so if one were wrongly
  // loaded it would show up as an extra tag, cleanup or token count.
  for (const char* name : {"Far", "Negative", "Again"}) RegisterTool(std::string("ChainFlt\\") + name,
                                                                     "test_fltconvert_chain.so", "Identity");
  SetValue(chain + "Far", "40");
  SetValue(chain + "Negative", "-1");
  SetValue(chain + "Again", "1");
  RegisterTool("ChainFlt\\First", "test_fltconvert_chain.so", "Identity");
  SetValue(chain + "First", "0");
  SetValue(chain + "First\\Tag", "first");
  char abc[] = "abc";
  m_reader->scripts[""] = {{TF_TEXT, abc, 3}};
  ASSERT_EQ(Step({"in.txt"}), CRPFLT_OK);
  // Tags are recorded as the filters are loaded, so First at position 0 precedes Identity at 1.
  // Again shares position 1 and is passed over, leaving two filters.
  EXPECT_EQ(m_chain->tags, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(m_chain->infoSizeAtInit, CRPFLT_CHAININFO_SIZE);
  EXPECT_EQ(m_chain->cleanups, 2);
  EXPECT_EQ(m_chain->tokens, 2 * 2);  // the path and the text through each

  // An option text replaces the registry chain.
  *m_chain = convtest::ChainState{};
  // One filter may be named twice in the text and is then loaded twice, in text order, each time
  // with its own options. The section Other names no chain filter and adds none.
  ASSERT_EQ(Step({"in.txt"}, "Recording", "{ChainFlt\\Identity: Tag=x}{Other: y=2}{ChainFlt\\Identity: Tag=y}"),
            CRPFLT_OK);
  EXPECT_EQ(m_chain->tags, (std::vector<std::string>{"x", "y"}));

  // A chain filter that refuses fails the writer, which is unloaded.
  *m_chain = convtest::ChainState{};
  *m_writer = convtest::WriterState{};
  t_log.clear();
  EXPECT_EQ(Step({"in.txt"}, "Recording", "{ChainFlt\\Identity: InitResult=-907}"), -907);
  EXPECT_TRUE(Logged("The chain filter Identity cannot be started"));
  // The writer had already started when its chain filter refused, so it is owed a cleanup, unlike
  // a writer whose own Init fails.
  EXPECT_EQ(m_writer->cleanups, 1);
  EXPECT_TRUE(m_writer->opens.empty());
}

TEST_F(Conversion, AReadersOwnChainSitsBeforeTheWritersChain) {
  SetValue("FromFlt\\Scripted\\ChainFlt\\Identity", "0");
  SetValue("FromFlt\\Scripted\\ChainFlt\\Identity\\Tag", "reader");
  char abc[] = "abc";
  m_reader->scripts[""] = {{TF_TEXT, abc, 3}};
  ASSERT_EQ(Step({"a.txt", "b.txt"}, "Recording", "{ChainFlt\\Identity: Tag=writer}"), CRPFLT_OK);
  // This is the order of loading, not of the flow. The writer's chain is made when the session
  // begins and the reader's when the reader is loaded, which puts the reader's filter in front.
  EXPECT_EQ(m_chain->tags, (std::vector<std::string>{"writer", "reader"}));
  // Two files, two tokens each (path and text) and two filters give 8. The two cleanups show that
  // the reader, and with it its chain filter, was kept from a.txt to b.txt.
  EXPECT_EQ(m_chain->tokens, 2 * 2 * 2);
  EXPECT_EQ(m_chain->cleanups, 2);
  EXPECT_EQ(m_writer->tokens.size(), 4u);
}

// The position comes from the reader that is parsing at that moment, so the call only has an
// answer when made from inside the parse, here from the writer's token hook.
TEST_F(Conversion, ThePositionOfTheParsingReaderIsAskedThroughItsCallback) {
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  char name[128] = "x";
  tagFLTPOSINFO pos;
  char text[64] = "";
  EXPECT_EQ(CRPFLT_GETFROMPOSINFOA(s, &pos, text, sizeof text, name), 0);
  // With nothing parsing, the call answers 0 and empties the name buffer, so the "x" put there
  // cannot be mistaken for a reader's name.
  EXPECT_STREQ(name, "");
  EXPECT_EQ(CRPFLT_GETFROMPOSINFOA(nullptr, &pos, text, sizeof text, name), 0);
  // While the reader parses, a tool's message with flag P carries its position.
  m_writer->onToken = [&](TFCODE code, uintptr_t) {
    if (code != TF_TEXT) return;
    EXPECT_EQ(CRPFLT_GETFROMPOSINFOA(s, &pos, text, sizeof text, name), 1);
    EXPECT_STREQ(name, "Scripted");
    EXPECT_STREQ(text, "in the script");
    s->logMessage(s, nullptr, "@Tool:3P; looked at", 0, 0);
  };
  char abc[] = "abc";
  m_reader->scripts[""] = {{TF_TEXT, abc, 3}};
  EXPECT_EQ(CRPFLT_IMPORTFILEA(s, "Scripted", "in.txt"), CRPFLT_OK);
  // The P flag has put the reader's position text between the message number and the words of the
  // message.
  EXPECT_TRUE(Logged("Warning Tool:3 in the script looked at"));
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
}

TEST_F(Conversion, AReaderWhoseReceiversWereUnloadedIsNotParsedIntoThem) {
  char abc[] = "abc";
  // 0 takes out the writer and its chain filter. 0x0208 is the high word of kWriterChainFlags, so
  // it takes out the chain filter and leaves the writer.
  for (uint16_t highMask : {uint16_t(0), uint16_t(0x0208)}) {
    SCOPED_TRACE(highMask);
    *m_reader = convtest::ReaderState{};
    m_reader->scripts[""] = {{TF_TEXT, abc, 3}};
    tagFLTSESSION* s = nullptr;
    ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", "{ChainFlt\\Identity: Tag=w}", &s), CRPFLT_OK);
    FLTFROMFLT* reader = nullptr;
    ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &reader), CRPFLT_OK);
    // The writer's chain goes (and with mask 0 the writer): the reader,
    // which writes into it, is refused rather than followed into it.
    ASSERT_EQ(CRPFLT_UNLOADFILTERS(s, 0, highMask), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_PARSEFILEA(reader, "in.txt"), CRPFLT_ERR_NOWRITER);
    EXPECT_TRUE(m_reader->parsed.empty());
    // A reader loaded after the change writes into what is left.
    FLTFROMFLT* again = nullptr;
    ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &again), CRPFLT_OK);
    // The new reader is bound to what is left of the chain: with the writer still there it parses,
    // and with mask 0 there is nothing to write to. The old reader stays refused in both cases,
    // since its session's chain has changed since it was loaded.
    EXPECT_EQ(CRPFLT_PARSEFILEA(again, "in.txt"), highMask ? CRPFLT_OK : CRPFLT_ERR_NOWRITER);
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(reader), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(again), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  }
  // While a reader parses, the chain it writes into stays.
  *m_writer = convtest::WriterState{};
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  int16_t unloaded = 0;
  m_writer->onToken = [&](TFCODE code, uintptr_t) {
    // The request comes from inside the writer that it would unload. Granting it would return into
    // a tool that is gone, so it is refused, and the writer is cleaned up later by the end of the
    // session.
    if (code == TF_TEXT) unloaded = CRPFLT_UNLOADFILTERS(s, 0, 0);
  };
  EXPECT_EQ(CRPFLT_IMPORTFILEA(s, "Scripted", "in.txt"), CRPFLT_OK);
  EXPECT_EQ(unloaded, CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(m_writer->cleanups, 0);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  EXPECT_EQ(m_writer->cleanups, 1);
}

// Both handles are in use further up the call stack when the hook runs: main.txt is being parsed
// by the outer reader, and inc.txt inside it.
TEST_F(Conversion, ASessionOrAReaderInUseCannotBeEndedFromInsideItsTools) {
  char scripted[] = "Scripted";
  char inc[] = "inc.txt";
  char abc[] = "abc";
  m_reader->scripts["main.txt"] = {{TF_INCLUDE_FILE, scripted, Ptr(inc)}};
  m_reader->scripts["inc.txt"] = {{TF_TEXT, abc, 3}};
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  FLTFROMFLT* outer = nullptr;
  ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &outer), CRPFLT_OK);
  std::vector<int16_t> got;
  m_writer->onToken = [&](TFCODE code, uintptr_t) {
    if (code != TF_TEXT) return;
    // Inside the included file: the outer reader is still parsing.
    got.push_back(CRPFLT_UNLOADFROMFILTER(outer));
    got.push_back(CRPFLT_ENDFILTERSESSION(s));
  };
  EXPECT_EQ(CRPFLT_PARSEFILEA(outer, "main.txt"), CRPFLT_OK);
  EXPECT_EQ(got, (std::vector<int16_t>{CRPFLT_ERR_ARGUMENT, CRPFLT_ERR_ARGUMENT}));
  EXPECT_EQ(m_reader->parsed, (std::vector<std::string>{"main.txt", "inc.txt"}));
  // Once the parse is over both go.
  m_writer->onToken = nullptr;
  EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(outer), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  // Two readers were loaded: the outer one, and a second one that the session loaded for the
  // include and unloaded after it.
  EXPECT_EQ(m_reader->cleanups, 2);
}

// Forgetting to unload a reader does not make the end fail: the session names the reader in the
// log, unloads it with its cleanup, and its handle is dead from then on.
TEST_F(Conversion, AReaderLeftLoadedIsReportedAndUnloadedWithTheSession) {
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
  FLTFROMFLT* reader = nullptr;
  ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &reader), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  EXPECT_TRUE(Logged("The FromFlt tool Scripted was still loaded when the conversion ended."));
  EXPECT_EQ(m_reader->cleanups, 1);
  EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(reader), CRPFLT_ERR_ARGUMENT);
}

// An unloaded reader's handle stays dead when later readers, in the same
// session or a new one, take the memory its reader had.
TEST_F(Conversion, AnUnloadedReaderHandleNeverReachesAReaderLoadedLater) {
  // Whether memory is reused is up to the allocator, so several rounds give it more chances to
  // place a later reader where an earlier one was.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    tagFLTSESSION* s = nullptr;
    ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
    FLTFROMFLT* old = nullptr;
    ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &old), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(old), CRPFLT_OK);
    FLTFROMFLT* later = nullptr;
    ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &later), CRPFLT_OK);
    // Handles are values given out once, so the two differ even if both readers had the same
    // address.
    EXPECT_NE(later, old);
    EXPECT_EQ(CRPFLT_PARSEFILEA(old, "x"), CRPFLT_ERR_ARGUMENT);
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(old), CRPFLT_ERR_ARGUMENT);
    EXPECT_EQ(CRPFLT_PARSEFILEA(later, "x"), CRPFLT_OK);
    // Left loaded: the session's end unloads it, and the next session's
    // reader is not reached through it.
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
    ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", nullptr, &s), CRPFLT_OK);
    FLTFROMFLT* next = nullptr;
    ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &next), CRPFLT_OK);
    // The reader left loaded belonged to the session that has ended. Its handle must be refused
    // and must not unload the reader of the new session, which is then shown to work still.
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(later), CRPFLT_ERR_ARGUMENT);
    EXPECT_EQ(CRPFLT_PARSEFILEA(next, "x"), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(next), CRPFLT_OK);
    EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  }
}

// In stream mode the session opens the files itself and passes the tools a stream, so failures to
// open show up as the session's own errors before the tool is called.
TEST_F(Conversion, ToolsInStreamModeGetStreamsOverTheFiles) {
  const std::string in = m_scratch.Path("in.txt");
  const std::string out = m_scratch.Path("out.txt");
  FILE* f = fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  char text[] = "written";
  m_reader->scripts[""] = {{TF_TEXT, text, 7}};
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", "{Options:Mode=1}", &s), CRPFLT_OK);
  ASSERT_EQ(CRPFLT_OPENOUTPUTFILEA(s, out.c_str()), CRPFLT_OK);
  FLTFROMFLT* reader = nullptr;
  ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", "{Options:Mode=1}", &reader), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_PARSEFILEA(reader, in.c_str()), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_PARSEFILEA(reader, (in + ".missing").c_str()), CRPFLT_ERR_INPUT);
  EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(reader), CRPFLT_OK);
  // One entry only: the missing file was refused by the session and never reached the reader.
  EXPECT_EQ(m_reader->parsed, std::vector<std::string>{"stream:hello"});
  // The writer's stream is its output file.
  m_writer->onToken = nullptr;
  // The mode belongs to each tool. This reader is loaded without the option and gets plain names,
  // so "x" need not exist, while the writer goes on writing to its stream.
  ASSERT_EQ(CRPFLT_LOADFROMFILTERA(s, "Scripted", nullptr, &reader), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_PARSEFILEA(reader, "x"), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_UNLOADFROMFILTER(reader), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_CLOSEOUTPUTFILE(s), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
  f = fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char got[32] = {};
  // The file is read after the output has been closed, when buffered text has reached it. Asking
  // for more than 7 bytes also shows that nothing follows the text.
  EXPECT_EQ(fread(got, 1, sizeof got, f), 7u);
  fclose(f);
  EXPECT_STREQ(got, "written");
  EXPECT_EQ(m_writer->opens, std::vector<std::string>{"stream"});
  // An output that cannot be made is -903.
  ASSERT_EQ(CRPFLT_BEGINCONVERSIONSESSIONA(m_tool, "Recording", "{Options:Mode=1}", &s), CRPFLT_OK);
  EXPECT_EQ(CRPFLT_OPENOUTPUTFILEA(s, m_scratch.Path("no/such/dir/x").c_str()), CRPFLT_ERR_OUTPUT);
  EXPECT_EQ(CRPFLT_ENDFILTERSESSION(s), CRPFLT_OK);
}

}  // namespace
