// Export sessions as a host sees them: record elements handed to the
// corpus reader of an export session over a real corpus, the tokens kept
// by the recording writer; the corpus's definitions sent when the output
// opens.
#include <cstring>
#include <string>
#include <vector>

#include "common/attr.h"
#include "frtocrp/export_testutil.h"

namespace {

using exporttest::ExportHost;
using exporttest::Narrow;
using exporttest::Show;
using importtest::g_log;

// Fixture for the export tests. The helpers put levels, styles, groups, fields and properties into
// the corpus and hand back ids, which the tests then pass by pointer as element data. Most tests
// run a whole session through Export; those that need control of the open, close or unload step
// use Started and Begin instead.
class ExportSession : public ExportHost {
 protected:
  // Looks up the name of the normal level and passes it along with the new one, rather than
  // spelling it out. Levels added in turn keep their order and stay ahead of the normal level:
  // adding Book and then Chapter gives Book, Chapter, normal, as the definition test further down
  // expects.
  tagCRPID AddLevel(const char* name) {
    char normal[CRP_NAME_SIZE] = {};
    static const tagCRPID kZero = {};
    EXPECT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
    tagCRPSTYLE style = {};
    style.size = CRP_STYLE_SIZE;
    tagCRPPARA para;
    FltSetDefaultParaAttr(&para);
    para.mask = 0xFFFFFFFFu;
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 0xFFFFFFFFu;
    tagCRPID id = {};
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns an id. After a failure the test runs on, with an id that is still zero
    // unless the call wrote to it.
    EXPECT_EQ(F(CRP_ADDLEVELA)(corpus, name, normal, &style, &para, &chara, 0, 0, &id), 0)
        << F(CRP_GETERRORA)();
    return id;
  }
  tagCRPID AddParaStyle(const char* name) {
    tagCRPSTYLE style = {};
    style.size = CRP_STYLE_SIZE;
    tagCRPPARA para;
    FltSetDefaultParaAttr(&para);
    para.mask = 0xFFFFFFFFu;
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 0xFFFFFFFFu;
    tagCRPID id = {};
    EXPECT_EQ(F(CRP_ADDPARASTYLEA)(corpus, name, &style, &para, &chara, 0, &id), 0)
        << F(CRP_GETERRORA)();
    return id;
  }
  tagCRPID AddGroup(const char* name) {
    tagCRPID id = {};
    EXPECT_EQ(F(CRP_ADDGROUPA)(corpus, name, 0, &id), 0) << F(CRP_GETERRORA)();
    return id;
  }
  tagCRPID AddField(const char* name) {
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 0xFFFFFFFFu;
    tagCRPID id = {};
    EXPECT_EQ(F(CRP_ADDFIELDA)(corpus, name, 1, 5, &chara, 0, 0, &id), 0) << F(CRP_GETERRORA)();
    return id;
  }
  // Stores a property of the corpus itself, hence the null owner id. The value goes by pointer and
  // length, so it may hold zero bytes, which the RECONCILE and HIT values rely on. A failed ASSERT
  // leaves this helper only, and the calling test continues.
  void SetProperty(const char* name, const std::string& value) {
    ASSERT_EQ(F(CRP_WRITEPROPERTYA)(corpus, nullptr, CRP_OWNER_CORPUS, name, value.data(), 0,
                                    static_cast<uint32_t>(value.size())),
              0)
        << F(CRP_GETERRORA)();
  }
  static bool Has(const std::vector<convtest::Recorded>& tokens, TFCODE code) {
    for (const auto& t : tokens)
      if (t.code == code) return true;
    return false;
  }
  // The path is relative to the Tools key and ends in the name of the value, as in
  // "ToFlt\\Converting\\Convert". The write is checked with EXPECT, so the key is closed even when
  // the write fails.
  static void SetToolValue(const char* path, const char* value) {
    plat::RegKey root = nullptr;
    ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools", &root), plat::kRegSuccess);
    EXPECT_EQ(plat::RegSetValue(root, path, value), plat::kRegSuccess);
    plat::RegCloseKey(root);
  }
  // Makes an id that is merely different from zero. No record with this id is added to the corpus,
  // so it suits tests that need a record id element but no stored record.
  static tagCRPID RecordId() {
    tagCRPID id = {};
    id.part[0] = 7;
    return id;
  }
  // A session begun by hand with the recording writer, for a test that
  // drives its outputs itself.
  struct Started {
    PFN_CRPFLT_EXPORTELEMENTPROC sink = nullptr;
    void* reader = nullptr;
    tagFLTSESSION* s = nullptr;
    // Hands one element straight to the sink, with the reader that the same session returned.
    // Valid between Begin and the end of the session; afterwards the sink refuses the reader.
    int16_t E(uint16_t type, uintptr_t data = 0, uintptr_t value = 0) const {
      return sink(reader, type, data, value);
    }
  };
  // Begins the session and opens the output named.
  void Begin(Started* out, const char* output) {
    // The ASSERTs return from Begin alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // otherwise a test would go on with a null sink. Nothing here closes the output or ends the
    // session: each test does both itself, in that order.
    ASSERT_EQ(F(CRPFLT_BEGINEXPORTSESSIONA)(tool, "Recording", nullptr, corpus, &out->sink,
                                            &out->reader, &out->s),
              0);
    ASSERT_EQ(F(CRPFLT_OPENOUTPUTFILEA)(out->s, Path(output).c_str()), 0);
  }
};

// ---- Export sessions and the rights -----------------------------------------

TEST_F(ExportSession, RightsDecideWhetherAWriterMayExport) {
  // Both names are registered with the same library and entry as each other, so a different
  // outcome can come only from the name or from the Convert value. ArborFlatFile gets no Convert
  // value here and is still restricted, which shows that its name alone is enough.
  RegisterTool("ToFlt\\ArborFlatFile", "test_fltconvert_writer.so", "Recording");
  RegisterTool("ToFlt\\Converting", "test_fltconvert_writer.so", "Recording");
  SetToolValue("ToFlt\\Converting\\Convert", "1");
  // Each row takes rights away, sets ownership and names a writer; begin is the expected result of
  // starting the session. Without the export right even the owner gets -919. With the right, a
  // user who is not the owner gets -919 for the flat-file and converting writers, but 0 for
  // Recording.
  struct Case {
    const char* name;
    uint32_t taken;
    bool notOwner;
    const char* writerName;
    int16_t begin;
  } cases[] = {
      {"no export right, owner", CRP_RIGHT_EXPORT, false, "Recording", -919},
      {"no export right, not owner", CRP_RIGHT_EXPORT, true, "Recording", -919},
      {"owner, the flat-file writer", 0, false, "ArborFlatFile", 0},
      {"owner, a converting writer", 0, false, "Converting", 0},
      {"not owner, the flat-file writer", 0, true, "ArborFlatFile", -919},
      {"not owner, a sub-tool of the flat-file writer", 0, true, "ArborFlatFile::Part", -919},
      {"not owner, a converting writer", 0, true, "Converting", -919},
      {"not owner, a writer that does not convert", 0, true, "Recording", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Narrow().takenRights = c.taken;
    Narrow().notOwner = c.notOwner;
    // The counters run on through all rows, so only their growth within one row counts. A refusal
    // may come before or after the writer is loaded: growth of 0 and 0 or of 1 and 1 both pass,
    // while a writer left loaded does not.
    const int inits = writer->inits;
    const int cleanups = writer->cleanups;
    const Run r = Export([&] { Text("x"); }, nullptr, c.writerName);
    if (strcmp(c.writerName, "ArborFlatFile::Part") == 0) {
      // No such sub-tool is registered: refused before its rights matter.
      EXPECT_NE(r.begin, 0);
      continue;
    }
    EXPECT_EQ(r.begin, c.begin);
    if (c.begin != 0) {
      EXPECT_TRUE(r.sessionNull);
      EXPECT_EQ(writer->inits - inits, writer->cleanups - cleanups)
          << "the writer is unloaded again";
      EXPECT_TRUE(writer->tokens.empty());
    } else {
      EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:x");
    }
  }
}

TEST_F(ExportSession, ASubToolIsJudgedByItsOwnConvertValueOrElseItsMainTools) {
  // The four sub-tools cover the ways a Convert value is found. Converting::Plain has none and
  // takes the 1 of Converting; Converting::Kept overrides that 1 with its own 0; Recording::Part
  // has its own 2, which restricts just as 1 does; ArborFlatFile::Part is restricted with no value
  // at all.
  RegisterTool("ToFlt\\ArborFlatFile", "test_fltconvert_writer.so", "Recording");
  RegisterTool("ToFlt\\ArborFlatFile::Part", "test_fltconvert_writer.so", "Recording");
  RegisterTool("ToFlt\\Converting", "test_fltconvert_writer.so", "Recording");
  SetToolValue("ToFlt\\Converting\\Convert", "1");
  RegisterTool("ToFlt\\Converting::Plain", "test_fltconvert_writer.so", "Recording");
  RegisterTool("ToFlt\\Converting::Kept", "test_fltconvert_writer.so", "Recording");
  SetToolValue("ToFlt\\Converting::Kept\\Convert", "0");
  RegisterTool("ToFlt\\Recording::Part", "test_fltconvert_writer.so", "Recording");
  SetToolValue("ToFlt\\Recording::Part\\Convert", "2");
  struct Case {
    const char* writerName;
    int16_t owner, notOwner;
  } const cases[] = {
      {"ArborFlatFile::Part", 0, -919},  // the flat-file writer, whatever the part
      {"Converting::Plain", 0, -919},    // no value of its own: its main tool's
      {"Converting::Kept", 0, 0},        // its own value
      {"Recording::Part", 0, -919},      // its own value restricts
  };
  for (const Case& c : cases) {
    // Every writer is tried both ways. The owner is expected to succeed each time, which shows
    // that a -919 comes from the rights and not from a sub-tool that failed to load.
    for (bool notOwner : {false, true}) {
      SCOPED_TRACE(std::string(c.writerName) + (notOwner ? ", not owner" : ", owner"));
      Narrow().notOwner = notOwner;
      const Run r = Export([&] { Text("x"); }, nullptr, c.writerName);
      EXPECT_EQ(r.begin, notOwner ? c.notOwner : c.owner);
      if (r.begin == 0) {
        EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:x");
      } else {
        EXPECT_TRUE(r.sessionNull);
        EXPECT_TRUE(writer->tokens.empty());
        EXPECT_TRUE(Logged(std::string("Failure CrpFlt:1037 The writer ") + c.writerName +
                           " cannot be started: Access to the corpus is not allowed."))
            << importtest::ImportHost::LogText();
      }
    }
  }
}

TEST_F(ExportSession, BadArgumentsAreRefusedWithoutASession) {
  PFN_CRPFLT_EXPORTELEMENTPROC sink = nullptr;
  void* reader = nullptr;
  tagFLTSESSION* s = nullptr;
  // The address of a local variable stands in for the corpus: it is readable memory but was never
  // opened as a corpus, so the call has to tell the two apart and return an argument error.
  EXPECT_EQ(F(CRPFLT_BEGINEXPORTSESSIONA)(tool, "Recording", nullptr,
                                          reinterpret_cast<CRPCORPUS_*>(&sink), &sink, &reader, &s),
            CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(
      F(CRPFLT_BEGINEXPORTSESSIONA)(tool, "NoSuchWriter", nullptr, corpus, &sink, &reader, &s),
      CRPFLT_ERR_NOTOOL);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(F(CRPFLT_BEGINEXPORTSESSIONA)(tool, "Recording", nullptr, corpus, nullptr, &reader, &s),
            CRPFLT_ERR_ARGUMENT);
  // A reader that is not live is refused by the sink and the callback.
  int notAReader = 0;
  // The same variables now receive a real session, so the checks that follow differ from the live
  // case only in the reader they pass.
  ASSERT_EQ(F(CRPFLT_BEGINEXPORTSESSIONA)(tool, "Recording", nullptr, corpus, &sink, &reader, &s),
            0);
  EXPECT_EQ(sink(&notAReader, CRPAIF_PARAEND, 0, 0), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(F(FrCrpFromFltCallback)(&notAReader, CRPFLT_CB_RESEND, nullptr, 0),
            CRPFLT_ERR_ARGUMENT);
  // With a live reader, a message the callback does not know gives "not handled" and not an
  // argument error, so a caller can tell an unknown message from a bad reader.
  EXPECT_EQ(F(FrCrpFromFltCallback)(reader, 2001, nullptr, 0), CRPFLT_WC_NOTHANDLED);
  EXPECT_EQ(F(CRPFLT_ENDFILTERSESSION)(s), 0);
  // A reader whose session ended is stale.
  EXPECT_EQ(sink(reader, CRPAIF_PARAEND, 0, 0), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(F(FrCrpFromFltCallback)(reader, CRPFLT_CB_RESEND, nullptr, 0), CRPFLT_ERR_ARGUMENT);
}

TEST_F(ExportSession, AToolSessionThatIsNotLiveIsRefusedWithoutASession) {
  tagTOOLSESSION* ended = nullptr;
  ASSERT_EQ(F(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &ended), 0);
  F(CRPFLT_ENDTOOLSESSION)(ended);
  // Two kinds of dead handle: one that was a real session and has ended, and one that never was a
  // session. Both must be recognised from the pointer value, as neither has a live session behind
  // it.
  tagTOOLSESSION* const notLive[] = {ended, reinterpret_cast<tagTOOLSESSION*>(&ended)};
  for (tagTOOLSESSION* t : notLive) {
    for (bool replay : {false, true}) {
      PFN_CRPFLT_EXPORTELEMENTPROC sink = nullptr;
      void* reader = nullptr;
      // Starts as a non-null value so that the null check below proves the call cleared it. Had it
      // started as null, a call that never touched it would pass too.
      tagFLTSESSION* s = reinterpret_cast<tagFLTSESSION*>(1);
      // Both ways of starting an export take the same arguments, so one call expression covers the
      // plain start and the replay start.
      const auto begin = replay ? F(CRPFLT_FROMCRPAPITOFILTERA) : F(CRPFLT_BEGINEXPORTSESSIONA);
      EXPECT_EQ(begin(t, "Recording", nullptr, corpus, &sink, &reader, &s), CRPFLT_ERR_ARGUMENT);
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(reader, nullptr);
      EXPECT_EQ(sink, nullptr);
    }
  }
  EXPECT_EQ(writer->inits, 0) << "no writer was loaded";
}

TEST_F(ExportSession, ElementsAfterTheWriterWasUnloadedAreRefusedWithoutAWriter) {
  Started x;
  ASSERT_NO_FATAL_FAILURE(Begin(&x, "out.txt"));
  const char text[] = "lost";
  EXPECT_EQ(x.E(CRPAIF_TEXT, P(text), 4), 0);
  // The host takes every tool out of the chain, the writer too.
  ASSERT_EQ(F(CRPFLT_UNLOADFILTERS)(x.s, 0, 0), 0);
  // Drops the definitions that were sent when the output opened, so that the final check for an
  // empty list concerns only what came after the unload.
  writer->tokens.clear();
  // The text before this was accepted because the reader holds a paragraph back until it is
  // complete. The missing writer shows only here, when the end of the record forces the held
  // tokens out.
  EXPECT_EQ(x.E(CRPAIF_END), CRPFLT_ERR_NOWRITER);
  EXPECT_EQ(F(FrCrpFromFltCallback)(x.reader, CRPFLT_CB_RESEND, nullptr, 0), 0);
  EXPECT_EQ(x.E(CRPAIF_TEXT, P(text), 4), 0);
  // The text just above began a new record, which the close has to finish. With no writer left
  // that fails, so the close reports an error, yet the session can still be ended normally.
  EXPECT_NE(F(CRPFLT_CLOSEOUTPUTFILE)(x.s), 0);
  EXPECT_EQ(F(CRPFLT_ENDFILTERSESSION)(x.s), 0);
  EXPECT_TRUE(writer->tokens.empty()) << Show(writer->tokens);
}

// ---- The corpus reader ------------------------------------------------------

TEST_F(ExportSession, HeadingTextIsAnnouncedAroundTheRecordStart) {
  const tagCRPID level = AddLevel("Chapter");
  const tagCRPID record = RecordId();
  // The heading mark arrives after the level, yet CUSTOM_HEADING(0) is expected ahead of
  // RECORD_NEW. That works only if the reader holds the start of the record back until it knows
  // whether a heading follows. The values then run 0 before the record, 1 before the heading text
  // and 2 after it.
  Export([&] {
    E(CRPAIF_RECORDID, P(&record));
    E(CRPAIF_LEVEL, P(&level));
    E(CRPAIF_HEADING, 1);
    Text("a");
    E(CRPAIF_HEADING, 0);
    E(CRPAIF_PARAEND);
    Text("b");
    E(CRPAIF_PARAEND);
    EXPECT_EQ(E(CRPAIF_END), 0);
  });
  EXPECT_EQ(Show(RecordTokens()),
            "CUSTOM_HEADING(0) RECORD_NEW:Chapter LEVEL_STYLE:Chapter CUSTOM_HEADING(1) TEXT:a "
            "CUSTOM_HEADING(2) "
            "END_PARA TEXT:b END_PARA");

  // The same level without heading marks: no CUSTOM_HEADING token may appear, and the first
  // paragraph goes out as ordinary text.
  Export([&] {
    E(CRPAIF_LEVEL, P(&level));
    Text("a");
    E(CRPAIF_PARAEND);
    Text("b");
    E(CRPAIF_PARAEND);
    E(CRPAIF_END);
  });
  EXPECT_EQ(Show(RecordTokens()),
            "RECORD_NEW:Chapter LEVEL_STYLE:Chapter TEXT:a END_PARA TEXT:b END_PARA");
}

TEST_F(ExportSession, AParagraphsStyleAndFormatGoBeforeItsText) {
  const tagCRPID style = AddParaStyle("Quote");
  tagCRPPARA para;
  FltSetDefaultParaAttr(&para);
  para.mask = 1;
  para.value1 = 720;
  // The style and format elements come after the text of their paragraph, while the writer must
  // get them first, so the reader holds the text until the paragraph ends. They apply to that
  // paragraph alone: "second" goes out with neither.
  Export([&] {
    Text("first");
    E(CRPAIF_PARASTYLE, P(&style));
    E(CRPAIF_PARAFORMAT, P(&para));
    E(CRPAIF_PARAEND);
    Text("second");
    E(CRPAIF_PARAEND);
    E(CRPAIF_END);
  });
  const auto tokens = RecordTokens();
  EXPECT_EQ(Show(tokens),
            "RECORD_NEW PARA_STYLE:Quote PARAFORMAT TEXT:first END_PARA TEXT:second END_PARA");
  // The format sent is the element's, copied whole.
  ASSERT_GE(tokens.size(), 3u);
  // Token 2 is PARAFORMAT, after RECORD_NEW and PARA_STYLE; the size check above protects the
  // index. 720 is 0x02D0, stored low byte first as D0 02. The length 2 is given explicitly so that
  // the search covers exactly these bytes.
  EXPECT_NE(tokens[2].flat.find(std::string(reinterpret_cast<const char*>("\xD0\x02"), 2)),
            std::string::npos)
      << "the indent 720 reached the writer";
}

TEST_F(ExportSession, ATableSendsItsColumnCountAtItsStart) {
  Export([&] {
    E(CRPAIF_TABLE);
    const char* cells[3][2] = {{"a", "b"}, {"c", "d"}, {"e", "f"}};
    for (int row = 0; row < 3; ++row) {
      // ROW and CELL elements separate rather than open: the table element already starts the
      // first row and cell. Three rows of two cells therefore take 2 ROW and 3 CELL elements. The
      // writer gets 3 BEGIN_ROW, 6 BEGIN_CELL, 3 COLBRK and 2 ROWBRK, with END_TABLE instead of a
      // break after the last row.
      if (row) E(CRPAIF_ROW);
      for (int cell = 0; cell < 2; ++cell) {
        if (cell) E(CRPAIF_CELL);
        Text(cells[row][cell]);
      }
    }
    E(CRPAIF_TABLEEND);
    E(CRPAIF_END);
  });
  EXPECT_EQ(Show(RecordTokens()),
            "RECORD_NEW BEGIN_TABLE(0x7001) BEGIN_ROW(0) BEGIN_CELL(0) TEXT:a COLBRK BEGIN_CELL(0) "
            "TEXT:b ROWBRK "
            "BEGIN_ROW(0) BEGIN_CELL(0) TEXT:c COLBRK BEGIN_CELL(0) TEXT:d ROWBRK BEGIN_ROW(0) "
            "BEGIN_CELL(0) TEXT:e "
            "COLBRK BEGIN_CELL(0) TEXT:f END_TABLE");
}

TEST_F(ExportSession, TabsAndHardSpacesFallBackWhenTheWriterRefusesThem) {
  auto record = [&] {
    Text("a");
    E(CRPAIF_TABS, 3);
    E(CRPAIF_TABS, 0);  // one tab
    E(CRPAIF_HARDSPACE);
    Text("b");
    E(CRPAIF_END);
  };
  Export(record);
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:a TABS(3) TABS(1) HARD_SPACE TEXT:b");
  // The writer records a token before its answer counts, so a refused token still shows, followed
  // by its replacement: TABS(3) by three TABs, TABS(1) by one, HARD_SPACE by a text of one space.
  // That space explains the two blanks after "TEXT:" in the expected string. The refusal is not
  // remembered, as TABS(1) is offered after TABS(3) was refused.
  writer->answer = [](TFCODE code) -> int16_t {
    return code == TF_TABS || code == TF_HARD_SPACE ? CRPFLT_WC_NOTHANDLED : 0;
  };
  Export(record);
  EXPECT_EQ(Show(RecordTokens()),
            "RECORD_NEW TEXT:a TABS(3) TAB TAB TAB TABS(1) TAB HARD_SPACE TEXT:  TEXT:b");
}

TEST_F(ExportSession, GroupsGoOutUntilTheWriterRefusesOne) {
  const tagCRPID groups[2] = {AddGroup("G1"), AddGroup("G2")};
  auto records = [&] {
    for (int i = 0; i < 3; ++i) {
      E(CRPAIF_GROUPS, P(groups), 2);
      Text("t");
      E(CRPAIF_END);
    }
  };
  // Three records with two groups each give 6 GROUP tokens. The 36 characters compared are exactly
  // the first record, including the blank after it.
  Export(records);
  EXPECT_EQ(Count(TF_GROUP), 6u);
  EXPECT_EQ(Show(RecordTokens()).substr(0, 36), "RECORD_NEW GROUP:G1 GROUP:G2 TEXT:t ");

  writer->answer = [](TFCODE code) -> int16_t {
    return code == TF_GROUP ? CRPFLT_WC_NOTHANDLED : 0;
  };
  // The first GROUP is refused, and that ends groups for the whole export: the second group of the
  // same record and the four of the later records are not offered. The texts of all three records
  // still go out.
  Export(records);
  EXPECT_EQ(Count(TF_GROUP), 1u) << Show(writer->tokens);
  EXPECT_EQ(Count(TF_TEXT), 3u);
}

TEST_F(ExportSession, ARestrictedExportSendsNoFieldsAndNoGroups) {
  const tagCRPID group = AddGroup("G");
  const tagCRPID field = AddField("Author");
  auto record = [&] {
    E(CRPAIF_GROUPS, P(&group), 1);
    E(CRPAIF_FIELD, 1, P(&field));
    Text("Aesop");
    E(CRPAIF_FIELD, 0, P(&field));
    E(CRPAIF_END);
  };
  Export(record);
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW GROUP:G FIELD:Author TEXT:Aesop END_FIELD:Author");
  // Nothing but the ownership changes between the two exports, so the missing tokens are due to
  // the restriction. The text inside the field stays; only the tokens around it go.
  Narrow().notOwner = true;
  Export(record);
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:Aesop");
}

TEST_F(ExportSession, ElementsWithoutTextPassOnlyWithSendAif) {
  const char full[] = "Full heading";
  auto record = [&] {
    // The values 1 and 2 are plain numbers and not addresses, so this list may hold only element
    // types whose data the reader does not follow as a pointer. The full heading has real text and
    // is sent separately.
    for (uint16_t type : {1, 3, 4, 5, 34, 35, 38, 41, 42, 44}) E(type, 1, 2);
    E(CRPAIF_FULLHEADING, P(full), sizeof full - 1);
    Text("x");
    E(CRPAIF_END);
  };
  Export(record);
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:x");
  Export(record, "{Options: [FromFlt] SendAIF=1}");
  std::vector<TFCODE> codes;
  for (const auto& t : RecordTokens()) codes.push_back(t.code);
  // With SendAIF each of these elements arrives as a token whose code is the element's own type
  // number, in the order sent and ahead of the text. The 43 comes last because the full heading
  // was handed over after the loop.
  const std::vector<TFCODE> expected = {TF_RECORD_NEW, 1, 3, 4, 5, 34, 35, 38, 41, 42, 44, 43,
                                        TF_TEXT};
  EXPECT_EQ(codes, expected) << Show(RecordTokens());
}

TEST_F(ExportSession, ARecordLeftWithoutItsEndIsSentAtTheClose) {
  Export([&] {
    Text("one");
    E(CRPAIF_END);
    Text("two");
  });
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:one RECORD_NEW TEXT:two");
  // A stream whose last record ended gets no empty record after it.
  Export([&] {
    Text("one");
    E(CRPAIF_END);
  });
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:one");
}

TEST_F(ExportSession, ARecordFinishedAtACloseLeavesTheNextOutputsFirstParagraphItsStyle) {
  const tagCRPID style = AddParaStyle("Quote");
  // The first output's record has no end: the close finishes it.
  Started x;
  ASSERT_NO_FATAL_FAILURE(Begin(&x, "one.txt"));
  const char one[] = "one";
  EXPECT_EQ(x.E(CRPAIF_TEXT, P(one), 3), 0);
  EXPECT_EQ(F(CRPFLT_CLOSEOUTPUTFILE)(x.s), 0);
  // Marks where the tokens of the first output stop. Whatever the second open sends falls into the
  // later slice, and the expected string for that slice starts with RECORD_NEW, so the definitions
  // are not sent again for a second output.
  const size_t firstOutput = writer->tokens.size();
  // The next output's first paragraph still gets its style and format.
  ASSERT_EQ(F(CRPFLT_OPENOUTPUTFILEA)(x.s, Path("two.txt").c_str()), 0);
  tagCRPPARA para;
  FltSetDefaultParaAttr(&para);
  const char two[] = "two";
  // The text comes before its style again. If the close had left the reader believing a first
  // paragraph was already out, the style and format could no longer be placed ahead of this text.
  EXPECT_EQ(x.E(CRPAIF_TEXT, P(two), 3), 0);
  EXPECT_EQ(x.E(CRPAIF_PARASTYLE, P(&style)), 0);
  EXPECT_EQ(x.E(CRPAIF_PARAFORMAT, P(&para)), 0);
  EXPECT_EQ(x.E(CRPAIF_PARAEND), 0);
  EXPECT_EQ(x.E(CRPAIF_END), 0);
  EXPECT_EQ(F(CRPFLT_CLOSEOUTPUTFILE)(x.s), 0);
  EXPECT_EQ(F(CRPFLT_ENDFILTERSESSION)(x.s), 0);
  EXPECT_EQ(Show(RecordTokens()).substr(0, 19), "RECORD_NEW TEXT:one");
  EXPECT_EQ(Show({writer->tokens.begin() + static_cast<long>(firstOutput), writer->tokens.end()}),
            "RECORD_NEW PARA_STYLE:Quote PARAFORMAT TEXT:two END_PARA");
}

TEST_F(ExportSession, AWriterThatAsksToStopEndsTheExportWithSuccessAndANotice) {
  int records = 0;
  // The counter moves only on RECORD_NEW, because the comparison is reached only when the code
  // matches. The second record start is thus answered with 1, the request to stop, and every other
  // token with 0.
  writer->answer = [&](TFCODE code) -> int16_t {
    return code == TF_RECORD_NEW && ++records == 2 ? 1 : 0;
  };
  std::vector<int16_t> ends;
  const Run r = Export([&] {
    for (const char* text : {"one", "two", "three"}) {
      Text(text);
      ends.push_back(E(CRPAIF_END));
    }
  });
  // The stop shows as -911 at the end of the second record. The close and the end of the session
  // still return 0, so a host that looks only at those learns of the incomplete export from the
  // notice in the log.
  EXPECT_EQ(ends, (std::vector<int16_t>{0, -911, 0}));
  EXPECT_EQ(r.close, 0);
  EXPECT_EQ(r.end, 0);
  EXPECT_EQ(Count(TF_TEXT), 2u) << "the refused record's text is dropped";
  EXPECT_TRUE(Logged(
      "Notice CrpFlt:4521 The writer asked to stop; 2 records went out: the export is incomplete."))
      << importtest::ImportHost::LogText();
}

TEST_F(ExportSession, StoredRecordsReplayThroughTheElementProcedure) {
  // The import fills the corpus with two stored records first; the export below then reads them
  // back instead of taking elements made up by the test.
  Add(TF_RECORD_NEW);
  AddText("Aesop");
  Add(TF_END_PARA);
  Add(TF_RECORD_NEW);
  AddText("Fables");
  Add(TF_END_PARA);
  ASSERT_EQ(RunImport().parse, 0);
  PFN_CRPFLT_EXPORTELEMENTPROC proc = nullptr;
  void* reader = nullptr;
  tagFLTSESSION* s = nullptr;
  ASSERT_EQ(F(CRPFLT_FROMCRPAPITOFILTERA)(tool, "Recording", nullptr, corpus, &proc, &reader, &s),
            0);
  ASSERT_EQ(F(CRPFLT_OPENOUTPUTFILEA)(s, Path("out.txt").c_str()), 0);
  // The record callback is passed as a plain function pointer, so its lambda cannot capture.
  // Everything it needs travels through this context, which must outlive the call that reads the
  // records.
  struct Ctx {
    decltype(&CRP_READAIF) readAif;
    PFN_CRPFLT_EXPORTELEMENTPROC proc;
    void* reader;
  } ctx{F(CRP_READAIF), proc, reader};
  auto perRecord = [](void* context, const tagCRPID*, const void* bytes,
                      uint32_t length) -> int16_t {
    auto* c = static_cast<Ctx*>(context);
    tagCRPREAD source = {};
    // Serves the stored bytes piece by piece: copies the smaller of what is asked for and what is
    // left, then moves on. With 10 bytes left and requests of 4 it returns 4, 4, 2 and then 0. The
    // result never exceeds count, so the cast to 16 bits loses nothing.
    source.read = [](tagCRPREAD* src, void* buffer, uint16_t count) -> uint16_t {
      const uint32_t n =
          count < src->source.memory.remaining ? count : src->source.memory.remaining;
      memcpy(buffer, src->source.memory.next, n);
      src->source.memory.next += n;
      src->source.memory.remaining -= n;
      return static_cast<uint16_t>(n);
    };
    source.source.memory.next = static_cast<const unsigned char*>(bytes);
    source.source.memory.remaining = length;
    c->readAif(&source, c->proc, c->reader);
    // A stored record holds no element 0: the host ends each one.
    c->proc(c->reader, CRPAIF_END, 0, 0);
    // A result of 1 lets the reading go on to the next record; both records are expected below.
    return 1;
  };
  EXPECT_EQ(F(CRP_READRECORDSA)(corpus, nullptr, perRecord, &ctx), 0) << F(CRP_GETERRORA)();
  EXPECT_EQ(F(CRPFLT_CLOSEOUTPUTFILE)(s), 0);
  EXPECT_EQ(F(CRPFLT_ENDFILTERSESSION)(s), 0);
  std::string texts;
  size_t records = 0;
  for (const auto& t : RecordTokens()) {
    // The brackets keep the text tokens apart, so a text that was split or joined on the way would
    // change the result.
    if (t.code == TF_TEXT) texts += "[" + t.text + "]";
    records += t.code == TF_RECORD_NEW;
  }
  EXPECT_EQ(texts, "[Aesop][Fables]");
  EXPECT_EQ(records, 2u) << Show(RecordTokens());
}

// ---- Definitions on export --------------------------------------------------

TEST_F(ExportSession, RejectDefSendsNoDefinitionsButKeepsTheFirstParagraphsPlaceholders) {
  const tagCRPID style = AddParaStyle("Quote");
  AddLevel("Chapter");
  Export(
      [&] {
        Text("x");
        E(CRPAIF_PARASTYLE, P(&style));
        E(CRPAIF_END);
      },
      "{Options: [FromFlt] RejectDef=1}");
  // Compares the full token list and not just the record part, so any definition sent for the
  // level or the style would show. The paragraph still names its style, although the writer was
  // never sent a definition of it.
  EXPECT_EQ(Show(writer->tokens), "RECORD_NEW PARA_STYLE:Quote TEXT:x");
}

TEST_F(ExportSession, LevelsAreAnnouncedOnlyWhenTheCorpusHasThem) {
  Export(nullptr);
  EXPECT_FALSE(Has(writer->tokens, TF_ADD_LEVEL));
  EXPECT_FALSE(Has(writer->tokens, TF_END_LIST));
  // A corpus without added levels sends no level list, yet the style of the normal level goes out
  // all the same.
  EXPECT_EQ(Count(TF_DEFINE_LEVEL_STYLE), 1u) << "the normal level's style";

  AddLevel("Book");
  AddLevel("Chapter");
  Export(nullptr);
  std::string levels;
  // Keeps only the three level tokens, so the other definitions sent between them do not matter
  // while the order among these does.
  for (const auto& t : DefinitionTokens())
    if (t.code == TF_ADD_LEVEL || t.code == TF_END_LIST || t.code == TF_DEFINE_LEVEL_STYLE)
      levels += Show(t) + " ";
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kZero = {};
  ASSERT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
  // The list of added levels is closed by END_LIST before the first style. The normal level is
  // missing from the list but has a style, which comes last.
  EXPECT_EQ(levels,
            "ADD_LEVEL:Book ADD_LEVEL:Chapter END_LIST DEFINE_LEVEL_STYLE:Book "
            "DEFINE_LEVEL_STYLE:Chapter "
            "DEFINE_LEVEL_STYLE:" +
                std::string(normal) + " ");
}

TEST_F(ExportSession, InformationTextsGoOutAsTextsAndLineEnds) {
  SetProperty("ATH", "a\r\nb");
  SetProperty("SBJ", "x");   // one byte: not sent
  SetProperty("ABS", "xy");  // two bytes: sent
  Export(nullptr);
  std::string info;
  bool in = false;
  for (const auto& t : DefinitionTokens()) {
    // The flag is set before and cleared after the token is appended, so both the opening token
    // and its END_RESOURCE are part of the collected text.
    if (t.code == TF_AUTHOR || t.code == TF_SUBJECT || t.code == TF_ABSTRACT) in = true;
    if (in) info += Show(t) + " ";
    if (t.code == TF_END_RESOURCE) in = false;
  }
  EXPECT_EQ(
      info,
      "AUTHOR TEXT:a END_LINE TEXT:b END_RESOURCE(0x412) ABSTRACT TEXT:xy END_RESOURCE(0x411) ");
  // Ties the expected string to the constant: END_RESOURCE carries the code of the token it
  // closes, and 0x412 is 1042, the code of AUTHOR.
  EXPECT_EQ(TF_AUTHOR, 1042);
}

TEST_F(ExportSession, InfoInfoChoosesHowMuchCorpusInformationGoesOut) {
  SetProperty("TTL", "Fables");
  SetProperty("ATH", "Aesop");
  ASSERT_EQ(F(CRP_COMMIT)(corpus), 0) << F(CRP_GETERRORA)();
  char date[CRP_NAME_SIZE] = {};
  // The expected date is taken from the corpus itself: if it reports none or an empty one, the
  // default case must not expect a REV_DATE token. InfoInfo=2 leaves the date out in either case,
  // and InfoInfo=0 the title and author as well.
  const bool dated = F(CRP_GETREVDATEA)(corpus, date) == 0 && date[0];
  struct Case {
    const char* options;
    bool title, author, revDate;
  } cases[] = {
      {nullptr, true, true, dated},
      {"{Options: [FromFlt] InfoInfo=2}", true, true, false},
      {"{Options: [FromFlt] InfoInfo=0}", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "default");
    Export(nullptr, c.options);
    const auto defs = DefinitionTokens();
    EXPECT_EQ(Has(defs, TF_TITLE), c.title);
    EXPECT_EQ(Has(defs, TF_AUTHOR), c.author);
    EXPECT_EQ(Has(defs, TF_REV_DATE), c.revDate);
  }
}

TEST_F(ExportSession, ARestrictedExportSendsNoPartitionFieldsReconcileOptionOrHitList) {
  const tagCRPID level = AddLevel("Chapter");
  ASSERT_EQ(F(CRP_SETDEFPARTITIONID)(corpus, &level), 0) << F(CRP_GETERRORA)();
  const tagCRPID field = AddField("Author");
  // The length is given because the value holds zero bytes; built from the literal alone, the
  // string would end at the first of them.
  SetProperty("RECONCILE", std::string("\x02\x00\x00\x00\x05\x00\x00\x00", 8));
  std::string hit(22, '\0');
  hit[0] = 22;
  hit[2] = 9;
  hit[4] = 3;
  // The stored entry refers to the field by id, copied in bytewise at offset 6. The export is
  // expected to replace that by the field's name, which the check on the flat data looks for.
  memcpy(&hit[6], &field, sizeof field);
  SetProperty("HIT", hit);
  const TFCODE restricted[] = {TF_DEFAULT_PARTITION, TF_DEFINE_FIELD, TF_RECONCILE_OPTION,
                               TF_PROPERTY_HITLIST};

  // The unrestricted export comes first to prove that the corpus really has something to send for
  // all four tokens. Without it, their absence in the restricted export would prove nothing.
  Export(nullptr);
  auto defs = DefinitionTokens();
  for (TFCODE code : restricted)
    EXPECT_TRUE(Has(defs, code)) << TfCodeName(code) << ": " << Show(defs);
  for (const auto& t : defs) {
    if (t.code == TF_DEFAULT_PARTITION) {
      EXPECT_EQ(t.text, "Chapter");
    }
    if (t.code == TF_DEFINE_FIELD) {
      EXPECT_EQ(t.text, "Author");
    }
    if (t.code == TF_PROPERTY_HITLIST) {
      EXPECT_EQ(t.length, 1u);
      EXPECT_NE(t.flat.find("Author"), std::string::npos) << "the field's name in the entry";
    }
  }

  Narrow().notOwner = true;
  Export(nullptr);
  defs = DefinitionTokens();
  // Guards the checks for absence: with no definitions at all they would pass for the wrong
  // reason.
  ASSERT_FALSE(defs.empty());
  for (TFCODE code : restricted) EXPECT_FALSE(Has(defs, code)) << TfCodeName(code);
  EXPECT_TRUE(Has(defs, TF_DEFINE_LEVEL_STYLE));
}

TEST_F(ExportSession, HeaderAndFooterAreReplayedBetweenTheirTokens) {
  Add(TF_HEADER);
  AddText("Page head");
  Add(TF_END_HEADER);
  AddText("body");
  ASSERT_EQ(RunImport().parse, 0);
  Export(nullptr);
  std::string header;
  bool in = false;
  for (const auto& t : DefinitionTokens()) {
    if (t.code == TF_HEADER) in = true;
    if (in) header += Show(t) + " ";
    if (t.code == TF_END_HEADER) in = false;
  }
  EXPECT_NE(header.find("HEADER "), std::string::npos) << Show(DefinitionTokens());
  EXPECT_NE(header.find("TEXT:Page head"), std::string::npos) << header;
  EXPECT_NE(header.find("END_HEADER"), std::string::npos) << header;
  EXPECT_FALSE(Has(DefinitionTokens(), TF_FOOTER)) << "nothing for a missing footer";
}

TEST_F(ExportSession, NamedPopupsAreReplayedWithTheirSizeInBothPasses) {
  // A named popup as the corpus keeps it: an object of its class holding
  // stored elements, its size in the property "SZE".
  tagCRPID id = {};
  HCRPOBJECT object = nullptr;
  ASSERT_EQ(
      F(CRP_CREATEOBJECTA)(corpus, "Named Popup", "Moral", CRP_OBJECT_WRITE, nullptr, &id, &object),
      0)
      << F(CRP_GETERRORA)();
  // The write callback has no captures and reaches the object through the data pointer of the
  // write structure. It also translates the result, since the object write returns 0 for success
  // while the callback returns 1. The structure must live until the element writer has been ended.
  struct Sink {
    decltype(&CRP_WRITEOBJECT) write;
    HCRPOBJECT object;
  } sink{F(CRP_WRITEOBJECT), object};
  tagCRPWRITE to = {};
  to.write = [](tagCRPWRITE* w, const void* bytes, uint16_t length) -> uint16_t {
    auto* s = static_cast<Sink*>(w->data);
    return s->write(s->object, bytes, length) == 0 ? 1 : 0;
  };
  to.data = &sink;
  HCRPAIFWRITER aif = nullptr;
  ASSERT_EQ(F(CRP_BEGINWRITEAIF)(&to, &aif), 0) << F(CRP_GETERRORA)();
  const char text[] = "Slow and steady";
  EXPECT_EQ(F(CRP_WRITEAIF)(aif, CRPAIF_TEXT, P(text), sizeof text - 1), 0);
  EXPECT_EQ(F(CRP_WRITEAIF)(aif, CRPAIF_PARAEND, 0, 0), 0);
  // The element writer is ended before the object is closed, because it writes through that
  // object.
  EXPECT_EQ(F(CRP_ENDWRITEAIF)(aif), 0);
  ASSERT_EQ(F(CRP_CLOSEOBJECT)(object), 0) << F(CRP_GETERRORA)();
  const uint8_t size[4] = {0x40, 0x0B, 0xA0, 0x05};  // 2880 by 1440
  ASSERT_EQ(F(CRP_WRITEPROPERTYA)(corpus, &id, CRP_OWNER_OBJECT, "SZE", size, 0, sizeof size), 0)
      << F(CRP_GETERRORA)();

  size_t firstPass = 0;
  Export([&] {
    // The body runs once the output is open, so the count at this point is exactly the definitions
    // of the first pass. The resend adds the second pass behind it, and as no elements follow, the
    // rest of the list belongs to that pass.
    firstPass = writer->tokens.size();
    EXPECT_EQ(F(FrCrpFromFltCallback)(m_reader, CRPFLT_CB_RESEND, nullptr, 0), 0);
  });
  for (const auto& pass :
       {std::vector<convtest::Recorded>(writer->tokens.begin(), writer->tokens.begin() + firstPass),
        std::vector<convtest::Recorded>(writer->tokens.begin() + firstPass,
                                        writer->tokens.end())}) {
    std::string popup;
    bool in = false;
    for (const auto& t : pass) {
      if (t.code == TF_DEFINE_NAMED_POPUP) in = true;
      if (in) popup += Show(t) + " ";
      if (t.code == TF_END_NAMED_POPUP) in = false;
    }
    EXPECT_EQ(popup, "DEFINE_NAMED_POPUP TEXT:Slow and steady END_PARA END_NAMED_POPUP ")
        << Show(pass);
    for (const auto& t : pass)
      if (t.code == TF_DEFINE_NAMED_POPUP) {
        EXPECT_NE(t.flat.find("Moral"), std::string::npos);
        // 2880 is 0x0B40, low byte first 40 0B, the same two bytes that open the stored size.
        EXPECT_NE(t.flat.find(std::string("\x40\x0B", 2)), std::string::npos) << "the width 2880";
      }
  }
}

TEST_F(ExportSession, DefinitionsSentAgainLeaveOutTheCorpusInformation) {
  AddLevel("Chapter");
  SetProperty("ATH", "Aesop");
  Add(TF_HEADER);
  AddText("Page head");
  Add(TF_END_HEADER);
  ASSERT_EQ(RunImport().parse, 0);
  size_t firstPass = 0;
  Export([&] {
    firstPass = writer->tokens.size();
    EXPECT_EQ(F(FrCrpFromFltCallback)(m_reader, CRPFLT_CB_RESEND, nullptr, 0), 0);
    Text("x");
    E(CRPAIF_END);
  });
  const std::vector<convtest::Recorded> first(writer->tokens.begin(),
                                              writer->tokens.begin() + firstPass);
  std::vector<convtest::Recorded> again;
  // The second pass ends at the first RECORD_NEW, since the record that follows the resend is not
  // part of the definitions.
  for (size_t i = firstPass; i < writer->tokens.size() && writer->tokens[i].code != TF_RECORD_NEW;
       ++i)
    again.push_back(writer->tokens[i]);
  EXPECT_TRUE(Has(first, TF_AUTHOR));
  EXPECT_TRUE(Has(first, TF_HEADER));
  EXPECT_TRUE(Has(again, TF_ADD_LEVEL)) << Show(again);
  EXPECT_TRUE(Has(again, TF_DEFINE_LEVEL_STYLE));
  EXPECT_TRUE(Has(again, TF_OK_31_OBJECT));
  // AUTHOR and HEADER were seen in the first pass, so their absence here shows that a resend
  // leaves out the corpus information while the levels and their styles are repeated.
  for (TFCODE code :
       {TF_AUTHOR, TF_TITLE, TF_REV_DATE, TF_HEADER, TF_FOOTER, TF_TITLE_PAGE, TF_PROPERTY_HITLIST})
    EXPECT_FALSE(Has(again, code)) << TfCodeName(code);
  EXPECT_EQ(Show(RecordTokens()), "RECORD_NEW TEXT:x");
}

}  // namespace
