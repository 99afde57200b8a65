// Links, popups and notes on export, as a host sees them: documents with
// links of every kind imported into a corpus, exported to the recording
// writer, and the recorded tokens imported into a second corpus, whose
// export gives the same tokens again; popup fields, lower-case kinds,
// inter-corpus objects, older query text and damaged link records.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/attr.h"
#include "frtocrp/export_testutil.h"
#include "server3/fixture/content.h"
#include "server3/fixture/minimal.h"
#include "shared/options.h"

namespace {

using exporttest::ExportHost;
using exporttest::Show;

class ExportLinks : public ExportHost {
 protected:
  void SetUp() override {
    ExportHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writer->keepPayloads = true;
    replayProc = true;
  }

  void Feed() { FeedStoredRecords(); }
  // Imports the script into a new corpus and exports it: the record
  // tokens.
  std::vector<convtest::Recorded> ImportAndExport(const std::string& name) {
    EXPECT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    EXPECT_EQ(F(CRP_CREATECORPUSA)(session, Path(name.c_str()).c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    const Results r = RunImport();
    EXPECT_EQ(r.parse, 0) << LogText();
    for (size_t i = 0; i < reader->answers.size(); ++i)
      EXPECT_GE(reader->answers[i], 0) << "token " << i << LogText();
    Export([&] { Feed(); });
    return RecordTokens();
  }
  // The link tokens and the texts between them, flattened.
  static std::vector<std::string> Flat(const std::vector<convtest::Recorded>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens)
      if (t.code != TF_STATUS_UPDATE) out.push_back(Show(t) + " " + t.flat);
    return out;
  }
  // The token with that code (its flat form), or empty.
  static std::string Find(const std::vector<convtest::Recorded>& tokens, TFCODE code,
                          size_t nth = 0) {
    for (const auto& t : tokens)
      if (t.code == code && nth-- == 0) return t.flat;
    return std::string();
  }
  void Replay(const std::vector<convtest::Recorded>& tokens) {
    script.clear();
    for (const auto& t : writer->tokens)
      if (t.code != TF_STATUS_UPDATE) Add(t.code, t.copiedData, t.copiedLength);
    (void)tokens;
  }

  const tagFLTQUERYLINK* QueryLink(const std::string& text, const char* path = nullptr) {
    tagFLTQUERYLINK q = {};
    q.size = CRPFLT_QUERYLINK_SIZE;
    q.query = Keep(text);
    q.flag = 1;
    if (path) q.corpusPath = Keep(path);
    return KeepRecord(q);
  }
  void DefineField(const char* name) {
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 0;
    tagFLTFIELDDEF def = {};
    def.size = CRPFLT_FIELDDEF_SIZE;
    def.fieldType = 1;
    def.indexOptions = 1;
    def.charAttr = KeepRecord(chara);
    Add(TF_DEFINE_FIELD, Keep(name), reinterpret_cast<uintptr_t>(KeepRecord(def)));
  }

  std::mt19937 random{43};
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

  // One link of a random kind (all but objects and data), with its text.
  void RandomLink() {
    const char* const kWords[] = {"wolf", "lamb", "fox", "grapes"};
    const std::string word = kWords[Below(4)];
    switch (Below(12)) {
      case 0: {
        tagFLTJUMPLINK j = {CRPFLT_JUMPLINK_SIZE, nullptr, Keep("moral " + word), nullptr, nullptr};
        Add(TF_JUMP_LINK, KeepRecord(j));
        break;
      }
      case 1: {
        tagFLTJUMPLINK j = {CRPFLT_JUMPLINK_SIZE, nullptr, Keep(word), nullptr, Keep("other.crp")};
        Add(TF_JUMP_LINK, KeepRecord(j));
        break;
      }
      case 2:
        Add(TF_QUERY_LINK, QueryLink(word + " and [field Title: " + word + "] | [group Tales]"));
        break;
      case 3:
        // The older syntax: a field inside a field.
        Add(TF_QUERY_LINK, QueryLink("[field Title: " + word + " [field Author: x]]"));
        break;
      case 4:
        Add(TF_QUERY_LINK, QueryLink("\"" + word + " lamb\"/3", "other.crp"));
        break;
      case 5: {
        tagFLTPOPUP p = {};
        p.size = CRPFLT_POPUP_SIZE;
        p.title = Keep("About " + word);
        p.width = static_cast<uint16_t>(100 * (1 + Below(20)));
        Add(TF_POPUP_LINK, KeepRecord(p));
        AddText("the " + word + " says");
        Add(TF_START_LINK_TEXT);
        break;
      }
      case 6:
        Add(TF_NAMED_POPUP_LINK, Keep("Fable " + word));
        break;
      case 7: {
        tagFLTPROGRAMLINK p = {CRPFLT_PROGRAMLINK_SIZE, nullptr, Keep("view " + word + ".txt")};
        Add(TF_PROGRAM_LINK, KeepRecord(p));
        break;
      }
      case 8:
        Add(TF_SCRIPT_LINK, Keep("script-" + word));
        break;
      case 9:
        Add(TF_COMMAND_LINK, Keep("cmd-" + word));
        break;
      case 10:
        Add(TF_WWW_URL_LINK, Keep("https://example.org/" + word));
        break;
      default: {
        tagFLTENDNOTE e = {};
        e.size = CRPFLT_ENDNOTE_SIZE;
        e.title = Keep("Note on " + word);
        e.query = Keep("[group Tales] " + word);
        Add(TF_ENDNOTE_LINK, KeepRecord(e));
        break;
      }
    }
    AddText("link " + word);
    Add(TF_END_LINK);
  }
};

TEST_F(ExportLinks, LinksOfEveryKindSurviveARoundTrip) {
  for (int document = 0; document < 4; ++document) {
    SCOPED_TRACE("document " + std::to_string(document));
    script.clear();
    DefineField("Title");
    DefineField("Author");
    for (int record = 0; record < 3; ++record) {
      Add(TF_RECORD_NEW);
      const uint32_t links = 2 + Below(6);
      for (uint32_t i = 0; i < links; ++i) {
        AddText("text ");
        RandomLink();
        if (Below(4) == 0) {
          tagFLTNOTE n = {};
          n.size = CRPFLT_NOTE_SIZE;
          n.title = Keep("Aside");
          Add(TF_NOTE, KeepRecord(n));
          AddText("a note");
          Add(TF_END_NOTE);
        }
        Add(TF_END_PARA);
      }
    }
    const auto first = ImportAndExport("a" + std::to_string(document) + ".crp");
    ASSERT_FALSE(first.empty());
    Replay(first);
    const auto second = ImportAndExport("b" + std::to_string(document) + ".crp");
    EXPECT_EQ(Flat(second), Flat(first));
  }
}

// Records that name no level belong to the normal level and have no
// heading; one that names the normal level has its first paragraph as its
// heading. Both come back from an export and a new import as they were.
TEST_F(ExportLinks, NormalLevelRecordsKeepWhetherTheyHaveAHeading) {
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kZero = {};
  ASSERT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
  Add(TF_RECORD_NEW);
  AddText("plain");
  Add(TF_END_PARA);
  AddText("more");
  Add(TF_RECORD_NEW, Keep(normal));
  AddText("title");
  Add(TF_END_PARA);
  AddText("body");
  Add(TF_RECORD_NEW);
  AddText("last");
  const auto first = ImportAndExport("h1.crp");
  auto headings = [&] {
    std::string out;
    for (const auto& record : Records()) {
      size_t n = 0;
      for (const auto& e : record) n += e.type == CRPAIF_HEADING;
      out += std::to_string(n) + " ";
    }
    return out;
  };
  const std::string before = headings();
  EXPECT_EQ(before, "0 2 0 ");
  Replay(first);
  const auto second = ImportAndExport("h2.crp");
  EXPECT_EQ(headings(), before);
  EXPECT_EQ(Show(second), Show(first));
}

TEST_F(ExportLinks, StoredQueriesDecodeWithTheNamesTheCorpusHasNow) {
  DefineField("Title");
  Add(TF_RECORD_NEW);
  Add(TF_QUERY_LINK, QueryLink("fox [field Title: grapes]"));
  AddText("see");
  Add(TF_END_LINK);
  ImportAndExport("q.crp");
  EXPECT_NE(Find(writer->tokens, TF_QUERY_LINK).find("fox [field Title: grapes]"),
            std::string::npos)
      << Find(writer->tokens, TF_QUERY_LINK);
  ASSERT_EQ(F(CRP_RENAMEFIELDA)(corpus, "Title", "Heading"), 0) << F(CRP_GETERRORA)();
  Export([&] { Feed(); });
  EXPECT_NE(Find(writer->tokens, TF_QUERY_LINK).find("fox [field Heading: grapes]"),
            std::string::npos)
      << Find(writer->tokens, TF_QUERY_LINK);
}

// A stored query whose current names are much longer than those it was
// stored with still decodes whole: the decoded text may be many times
// longer than the stored form.
TEST_F(ExportLinks, QueriesDecodeWholeWhenNamesGrewLonger) {
  DefineField("A");
  std::string query;
  for (int i = 0; i < 30; ++i) query += "[field A: x] ";
  Add(TF_RECORD_NEW);
  Add(TF_QUERY_LINK, QueryLink(query));
  AddText("see");
  Add(TF_END_LINK);
  ImportAndExport("long.crp");
  const std::string longName(120, 'n');
  ASSERT_EQ(F(CRP_RENAMEFIELDA)(corpus, "A", longName.c_str()), 0) << F(CRP_GETERRORA)();
  Export([&] { Feed(); });
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "[field " + longName + ": x] ";
  const std::string link = Find(writer->tokens, TF_QUERY_LINK);
  EXPECT_NE(link.find(expected), std::string::npos) << link;
  EXPECT_EQ(link.find('\x03'), std::string::npos) << link;
}

// A query link into another corpus is decoded with that corpus's names
// when the corpus lies in the exported corpus's folder or below it (or, with
// the setting, in a folder it lists), and else with the exported corpus's
// own names.
TEST_F(ExportLinks, OtherCorporaAreOpenedOnlyInTheAllowedFolders) {
  namespace fs = std::filesystem;
  fs::create_directories(Path("in"));
  fs::create_directories(Path("out"));
  DefineField("Title");
  Add(TF_RECORD_NEW);
  for (const char* locator : {"other.crp", "../out/other.crp"}) {
    Add(TF_QUERY_LINK, QueryLink("[field Title: fox]", locator));
    AddText("see");
    Add(TF_END_LINK);
  }
  ImportAndExport("in/q.crp");
  ASSERT_EQ(F(CRP_COMMIT)(corpus), 0) << F(CRP_GETERRORA)();
  ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
  corpus = nullptr;
  // Copies of the corpus, whose ids are the same, with the field renamed.
  for (const char* copy : {"in/other.crp", "out/other.crp"}) {
    fs::copy_file(Path("in/q.crp"), Path(copy));
    HCRPCORPUS other = nullptr;
    ASSERT_EQ(F(CRP_OPENCORPUSA)(session, Path(copy).c_str(), nullptr, &other), 0)
        << F(CRP_GETERRORA)();
    ASSERT_EQ(F(CRP_RENAMEFIELDA)(other, "Title", "Moral"), 0) << F(CRP_GETERRORA)();
    ASSERT_EQ(F(CRP_COMMIT)(other), 0) << F(CRP_GETERRORA)();
    ASSERT_EQ(F(CRP_CLOSECORPUS)(other), 0);
  }
  ASSERT_EQ(F(CRP_OPENCORPUSA)(session, Path("in/q.crp").c_str(), nullptr, &corpus), 0)
      << F(CRP_GETERRORA)();
  struct Case {
    const char* setting;  // null: unset
    const char* inside;   // the field's name in the two links
    const char* outside;
  } const kCases[] = {
      {nullptr, "Moral", "Title"},
      {"", "Moral", "Title"},
      {"out", "Title", "Moral"},
  };
  const char* const before = getenv("ARBOR_CORPUS_FOLDERS");
  const std::string saved = before ? before : "";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (!c.setting) {
      unsetenv("ARBOR_CORPUS_FOLDERS");
    } else {
      setenv("ARBOR_CORPUS_FOLDERS", *c.setting ? Path(c.setting).c_str() : "", 1);
    }
    Export([&] { Feed(); });
    const std::string first = Find(writer->tokens, TF_QUERY_LINK);
    const std::string second = Find(writer->tokens, TF_QUERY_LINK, 1);
    EXPECT_NE(first.find(std::string("[field ") + c.inside + ": fox]"), std::string::npos) << first;
    EXPECT_NE(second.find(std::string("[field ") + c.outside + ": fox]"), std::string::npos)
        << second;
  }
  if (before) {
    setenv("ARBOR_CORPUS_FOLDERS", saved.c_str(), 1);
  } else {
    unsetenv("ARBOR_CORPUS_FOLDERS");
  }
}

TEST_F(ExportLinks, PopupsCarryTheirFirstFieldAndEmptyPopupsStillOpenAndClose) {
  Add(TF_RECORD_NEW);
  tagFLTPOPUP p = {};
  p.size = CRPFLT_POPUP_SIZE;
  p.title = Keep("Moral");
  p.fieldName = Keep("Gloss");
  Add(TF_POPUP_LINK, KeepRecord(p));
  AddText("slow and steady");
  Add(TF_START_LINK_TEXT);
  AddText("the race");
  Add(TF_END_LINK);
  // A popup link whose text is empty: its record is written whole.
  tagCRPLINKA empty = {};
  empty.size = CRP_LINK_SIZE;
  strcpy(empty.type, "popup");  // any case
  static const uint8_t kBlock[] = {0x40, 0x0B, 0x40, 0x0B, 'T', 'i', 't'};
  empty.data = kBlock;
  empty.dataLength = sizeof kBlock;
  Add(TFX_CRPLINK, KeepRecord(empty), reinterpret_cast<uintptr_t>(Keep("")));
  AddText("bare");
  Add(TF_END_LINK);
  const auto tokens = ImportAndExport("p.crp");
  std::string answers;
  for (int16_t a : reader->answers) answers += std::to_string(a) + " ";
  EXPECT_EQ(Answer(6), 0) << answers << LogText();
  const std::string shown = Show(tokens);
  // The popup's field goes in its payload; no field tokens in its text.
  const std::string popup = Find(tokens, TF_POPUP_LINK);
  EXPECT_NE(popup.find("Gloss"), std::string::npos) << popup;
  EXPECT_EQ(Count(TF_FIELD), 0u) << shown;
  EXPECT_NE(shown.find("POPUP_LINK"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TEXT:slow and steady START_LINK_TEXT TEXT:the race END_LINK"),
            std::string::npos)
      << shown;
  // The lower-case kind is a popup: its tokens with an empty field name.
  EXPECT_EQ(Count(TF_POPUP_LINK), 2u) << shown;
  EXPECT_EQ(Count(TF_START_LINK_TEXT), 2u) << shown;
  EXPECT_NE(Find(tokens, TF_POPUP_LINK, 1).find("Tit"), std::string::npos)
      << Find(tokens, TF_POPUP_LINK, 1);
}

TEST_F(ExportLinks, InterCorpusObjectsWithoutAClassGoOutAsArborObjects) {
  tagFLTOBJECTLINK o = {};
  o.size = CRPFLT_OBJECTLINK_SIZE;
  o.objectName = Keep("Map");
  o.corpusPath = Keep("maps.crp");
  o.flag = 3;
  Add(TF_RECORD_NEW);
  Add(TF_OBJECT_LINK, KeepRecord(o));
  AddText("map");
  const auto tokens = ImportAndExport("o.crp");
  const std::string object = Find(tokens, TF_OBJECT_LINK);
  EXPECT_NE(object.find("Arbor Objects"), std::string::npos) << object;
  EXPECT_NE(object.find("maps.crp"), std::string::npos) << object;
}

TEST_F(ExportLinks, DamagedLinkRecordsGiveTheKindsTokenWithWhatFitsOrNone) {
  static const char* const kKinds[] = {"Jump",
                                       "Inter Corpus Jump",
                                       "Query",
                                       "Inter Corpus Query",
                                       "Popup",
                                       "Object",
                                       "Inter Corpus Object",
                                       "Program",
                                       "Data",
                                       "Script",
                                       "End Note",
                                       "Named Popup",
                                       "Command",
                                       "Web"};
  // Blocks cut short, and lengths that reach past the block's end.
  static const uint8_t kBlock[] = {0x12, 0xFF, 0xFF, 0x05, 0x01, 0xFF, 0xFF, 0x20, 'a', 'b'};
  Add(TF_RECORD_NEW);
  for (const char* kind : kKinds) {
    for (size_t n = 0; n <= sizeof kBlock; n += 3) {
      tagCRPLINKA link = {};
      link.size = CRP_LINK_SIZE;
      strcpy(link.type, kind);
      link.data = n ? kBlock : nullptr;
      link.dataLength = static_cast<uint16_t>(n);
      Add(TFX_CRPLINK, KeepRecord(link), reinterpret_cast<uintptr_t>(Keep("")));
      AddText("x");
    }
  }
  ImportAndExport("d.crp");
  // Kinds whose target is an id of this corpus have none in these blocks
  // and send no token; the others send theirs for every block, with what
  // fits.
  const std::string shown = Show(writer->tokens);
  const size_t blocks = sizeof kBlock / 3 + 1;
  EXPECT_EQ(Count(TF_JUMP_LINK), blocks) << shown;  // the inter-corpus ones
  EXPECT_EQ(Count(TF_QUERY_LINK), 2 * blocks) << shown;
  EXPECT_EQ(Count(TF_POPUP_LINK), blocks) << shown;
  EXPECT_EQ(Count(TF_START_LINK_TEXT), blocks) << shown;
  EXPECT_EQ(Count(TF_OBJECT_LINK), blocks) << shown;
  for (TFCODE code :
       {TF_PROGRAM_LINK, TF_SCRIPT_LINK, TF_ENDNOTE_LINK, TF_COMMAND_LINK, TF_WWW_URL_LINK})
    EXPECT_EQ(Count(code), blocks) << code << " " << shown;
  EXPECT_EQ(Count(TF_DATA_LINK) + Count(TF_NAMED_POPUP_LINK) + Count(TFX_CRPLINK), 0u) << shown;
}

// A query link of a corpus of the older format: its text is in the older
// syntax, kept for a writer that takes it and rewritten for one that does
// not.
TEST_F(ExportLinks, OlderQueriesAreKeptForWritersOfTheOlderFormsAndRewrittenForOthers) {
  std::filesystem::copy_file(arbortest::BinDir() + "/ABSRV3SB.so", Path("ABSRV3SB.so"));
  WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 3 Corpus Server",
              Path("ABSRV3SB.so").c_str());
  auto older = v3fixture::MinimalCorpus(15);
  const std::string query = "[field A: x [field B: y]]";
  // The link's id, no other corpus, the flag, the text.
  const std::string raw = std::string("\x01\0\0\0\0\0\0\0\x01", 9) + query;
  const v3fixture::Bytes body(raw.begin(), raw.end());
  older->AddRecordContent({1}, v3fixture::Content()
                                   .Text("see ")
                                   .Element(v3fixture::kAifLink, v3fixture::kLinkQuery, body)
                                   .Text("here")
                                   .LinkEnd()
                                   .End());
  older->Write(Path("older.crp"));
  ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
  corpus = nullptr;
  ASSERT_EQ(F(CRP_OPENCORPUSA)(session, Path("older.crp").c_str(), nullptr, &corpus), 0)
      << F(CRP_GETERRORA)();
  ASSERT_LT(F(CRP_GETCORPUSVERSION)(corpus), CRP_VERSION_4);
  struct Case {
    int16_t answer31;  // the writer's answer to the older forms' token
    const char* query;
  } const kCases[] = {{0, "[field A: x [field B: y]]"}, {107, "([field A: x][field B: y])"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer31);
    writer->answer = [&](TFCODE code) -> int16_t {
      return code == TF_OK_31_OBJECT ? c.answer31 : 0;
    };
    Export([&] { Feed(); });
    const std::string link = Find(writer->tokens, TF_QUERY_LINK);
    EXPECT_NE(link.find(c.query), std::string::npos) << Show(writer->tokens) << "\n" << link;
  }
  writer->answer = nullptr;
}

}  // namespace
