// The round trip: a random document (levels, headings, paragraphs of text
// with tabs and line breaks, paragraph styles and formats, fields,
// highlighters, character styles and tables) imported into one corpus, exported to the recording
// writer, and the recorded tokens imported into a second corpus give the same records and the same
// definitions, compared by name through the client library.
#include <random>
#include <string>
#include <vector>

#include "common/attr.h"
#include "frtocrp/export_testutil.h"

namespace {

using exporttest::ExportHost;
using exporttest::Show;
using importtest::Elem;

// Builds random import scripts from a fixed seed and checks that export followed by import loses
// nothing. Definitions and Document fill the script and RunImport turns it into records.
// NamedRecords and DefinitionList then take a snapshot that does not depend on ids. Export fills
// writer->tokens, and those tokens become the script for a second corpus, whose snapshot must
// equal the first. The helpers read whichever corpus the corpus member holds at the time, so a
// snapshot has to be taken before that corpus is closed. The names Paragraph and Document use must
// be among those Definitions adds, apart from the normal level.
class RoundTrip : public ExportHost {
 protected:
  // The fixed seed makes each run build the same documents. Adding, removing or reordering a call
  // of Below changes everything generated after it.
  std::mt19937 random{20261228};
  // Gives 0 to n - 1, so n must not be 0. Below(3) == 0 is true about one time in three.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

  // One to six words joined by single spaces, with repeats possible. The result is never empty, so
  // a text token made from it has something to compare.
  std::string Words() {
    static const char* const kWords[] = {"wolf",   "lamb", "river",    "fox", "grapes", "crow",
                                         "cheese", "hare", "tortoise", "ant", "lion",   "mouse"};
    std::string out;
    const uint32_t n = 1 + Below(6);
    for (uint32_t i = 0; i < n; ++i) out += std::string(i ? " " : "") + kWords[Below(12)];
    return out;
  }

  // One to six items closed by TF_END_PARA. Plain text is the default case and takes 5 and 6 of
  // the seven values, so it comes up twice as often as any other item.
  void Paragraph() {
    // The paragraph's style and format, where it has them, before its text.
    if (Below(3) == 0) Add(TF_PARA_STYLE, Keep("Verse"));
    if (Below(3) == 0) {
      // The defaults go in first, because mask and value1 are then set on top of them and a later
      // call would overwrite them.
      tagCRPPARA para;
      FltSetDefaultParaAttr(&para);
      para.mask = 1;
      // Gives 360, 720, 1080 or 1440, all within int16_t.
      para.value1 = static_cast<int16_t>(360 * (1 + Below(4)));
      Add(TF_PARAFORMAT, KeepRecord(para));
    }
    const uint32_t items = 1 + Below(6);
    for (uint32_t i = 0; i < items; ++i) {
      switch (Below(7)) {
        case 0:
          Add(TF_TAB);
          break;
        case 1:
          Add(TF_END_LINE);
          break;
        case 2: {
          // Picked once and held, so that the start and end tokens name the same field.
          const char* field = Below(2) ? "Author" : "Moral";
          Add(TF_FIELD, Keep(field));
          AddText(Words());
          Add(TF_END_FIELD, Keep(field));
          break;
        }
        case 3: {
          const char* pen = Below(2) ? "Yellow" : "Green";
          Add(TF_PEN, Keep(pen));
          AddText(Words());
          Add(TF_END_PEN, Keep(pen));
          break;
        }
        case 4: {
          const char* style = Below(2) ? "Emphasis" : "Quote";
          Add(TF_CHAR_STYLE, Keep(style));
          AddText(Words());
          // Half the time the end token is left out, so the style is still open when the next item
          // or the end of the paragraph arrives.
          if (Below(2)) Add(TF_END_CHAR_STYLE, Keep(style));
          break;
        }
        default:
          AddText(Words());
          break;
      }
    }
    Add(TF_END_PARA);
  }

  // One to three rows of one to four cells, the same number in each row. Rows and cells get no end
  // token: the next begin token or TF_END_TABLE follows directly. A table of 3 by 4 adds 12 cell
  // tokens.
  void Table() {
    Add(TF_BEGIN_TABLE);
    const uint32_t rows = 1 + Below(3), columns = 1 + Below(4);
    for (uint32_t r = 0; r < rows; ++r) {
      Add(TF_BEGIN_ROW);
      for (uint32_t c = 0; c < columns; ++c) {
        Add(TF_BEGIN_CELL);
        AddText(Words());
      }
    }
    Add(TF_END_TABLE);
  }

  // The definition records are passed by address and read only when the script runs, after this
  // method has returned. They therefore go through KeepRecord, as the address of a local would
  // dangle by then.
  void Definitions() {
    for (const char* level : {"Book", "Fable"}) Add(TF_ADD_LEVEL, Keep(level));
    Add(TF_END_LIST);
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 1;
    chara.attributes[0] = 1;
    // Both character styles and both highlighters share this one definition, so only kind and name
    // tell them apart in DefinitionList.
    const auto* def = KeepRecord(tagFLTCHARDEF{CRPFLT_CHARDEF_SIZE, 0, 0, KeepRecord(chara)});
    for (const char* style : {"Emphasis", "Quote"})
      Add(TF_DEFINE_CHAR_STYLE, Keep(style), reinterpret_cast<uintptr_t>(def));
    for (const char* pen : {"Yellow", "Green"})
      Add(TF_DEFINE_PEN, Keep(pen), reinterpret_cast<uintptr_t>(def));
    tagCRPPARA verse;
    FltSetDefaultParaAttr(&verse);
    verse.mask = 1;
    verse.value1 = 720;
    tagFLTCHARPARADEF paraDef = {};
    paraDef.size = CRPFLT_CHARPARADEF_SIZE;
    paraDef.charAttr = KeepRecord(chara);
    paraDef.paraAttr = KeepRecord(verse);
    Add(TF_DEFINE_PARA_STYLE, Keep("Verse"), reinterpret_cast<uintptr_t>(KeepRecord(paraDef)));
    tagFLTFIELDDEF field = {};
    field.size = CRPFLT_FIELDDEF_SIZE;
    // For type 1 the exporter's SendFields asks for no picture, so this test does not exercise the
    // picture lookup.
    field.fieldType = 1;
    field.indexOptions = 1;
    field.charAttr = KeepRecord(chara);
    for (const char* name : {"Author", "Moral"})
      Add(TF_DEFINE_FIELD, Keep(name), reinterpret_cast<uintptr_t>(KeepRecord(field)));
  }

  // One to eight records, each a heading paragraph and up to four blocks, of which about one in
  // four is a table. With no blocks the record is its heading alone. The normal level's name is a
  // parameter because it is read from the corpus, not defined by the script.
  void Document(const std::string& normal) {
    const std::string levels[] = {"Book", "Fable", normal};
    const uint32_t records = 1 + Below(8);
    for (uint32_t r = 0; r < records; ++r) {
      Add(TF_RECORD_NEW, Keep(levels[Below(3)]));
      AddText(Words());  // the heading
      Add(TF_END_PARA);
      const uint32_t blocks = Below(5);
      for (uint32_t b = 0; b < blocks; ++b) {
        if (Below(4) == 0) {
          Table();
        } else {
          Paragraph();
        }
      }
    }
  }

  // A record's content with every id turned into its definition's name in
  // that corpus, and adjacent text runs joined.
  std::vector<Elem> Named(const std::vector<Elem>& record) {
    std::vector<Elem> out;
    for (Elem e : Content(record)) {
      // Looks the id up in the current corpus. Data that is not the size of an id passes through
      // unchanged, and an id without a name becomes "?" and its raw bytes, so that it stands out
      // in a failure message.
      auto name = [&](const std::string& bytes, auto get) {
        if (bytes.size() != sizeof(tagCRPID)) return bytes;
        tagCRPID id;
        memcpy(&id, bytes.data(), sizeof id);
        char text[CRP_NAME_SIZE] = {};
        return get(corpus, &id, text) == 0 ? std::string(text) : "?" + bytes;
      };
      switch (e.type) {
        case CRPAIF_LEVEL:
          e.data = name(e.data, F(CRP_GETLEVELNAMEA));
          break;
        case CRPAIF_CHARSTYLE:
          e.data = name(e.data, F(CRP_GETCHARSTYLENAMEA));
          break;
        case CRPAIF_PARASTYLE:
          e.data = name(e.data, F(CRP_GETPARASTYLENAMEA));
          break;
        case CRPAIF_FIELD:
          // Fields and highlighters have their id in value, while levels and styles have it in
          // data.
          e.value = name(e.value, F(CRP_GETFIELDNAMEA));
          break;
        case CRPAIF_HIGHLIGHTER:
          e.value = name(e.value, F(CRP_GETHIGHLIGHTERNAMEA));
          break;
        default:
          break;
      }
      // Import may cut the same text into different runs in the two corpora. "lamb" followed by
      // "fox" becomes one run "lambfox" with b set to 7, so the cuts do not count as a difference.
      if (e.type == CRPAIF_TEXT && !out.empty() && out.back().type == CRPAIF_TEXT) {
        out.back().data += e.data;
        out.back().b = out.back().data.size();
        continue;
      }
      out.push_back(e);
    }
    return out;
  }

  std::vector<std::vector<Elem>> NamedRecords() {
    std::vector<std::vector<Elem>> out;
    for (const auto& r : Records()) out.push_back(Named(r));
    return out;
  }

  // Every definition by kind: its name and the bytes of what reads back.
  std::vector<std::string> DefinitionList() {
    std::vector<std::string> out;
    // Appends one line for each definition of a kind, in iterator order, so the comparison depends
    // on order too. If the iterator cannot be made, the kind adds nothing.
    auto walk = [&](const char* kind, auto create, auto describe) {
      HCRPITERATOR it = nullptr;
      if (create(corpus, "*", &it) != 0) return;
      char name[CRP_NAME_SIZE];
      tagCRPID id;
      for (uint16_t rc = F(CRP_FIRSTA)(it, name, &id); rc == 0; rc = F(CRP_NEXTA)(it, name, &id))
        out.push_back(std::string(kind) + " " + name + " " + describe(id));
      F(CRP_DESTROYITERATOR)(it);
    };
    // Turns a read function into a describe function giving "mask:first attribute". read is
    // captured by value because the outer call has ended by the time the inner lambda runs.
    auto chara = [&](auto read) {
      return [&, read](const tagCRPID& id) {
        tagCRPCHARA c = {};
        c.size = 60;
        read(corpus, &id, &c);
        return std::to_string(c.mask) + ":" + std::to_string(c.attributes[0]);
      };
    };
    walk("level", F(CRP_CREATELEVELITERATORA), [&](const tagCRPID& id) {
      uint16_t depth = 0;
      F(CRP_GETLEVELDEPTH)(corpus, &id, &depth);
      return std::to_string(depth);
    });
    walk("style", F(CRP_CREATECHARSTYLEITERATORA), chara(F(CRP_READCHARSTYLEA)));
    walk("paragraph style", F(CRP_CREATEPARASTYLEITERATORA), [&](const tagCRPID& id) {
      tagCRPSTYLE style = {};
      style.size = CRP_STYLE_SIZE;
      tagCRPPARA para = {};
      para.size = 238;
      tagCRPCHARA c = {};
      c.size = 60;
      F(CRP_READPARASTYLEA)(corpus, &id, &style, &para, &c);
      // A value1 of 720 and a first attribute of 1 read "720:1".
      return std::to_string(para.value1) + ":" + std::to_string(c.attributes[0]);
    });
    walk("pen", F(CRP_CREATEHIGHLIGHTERITERATORA), chara(F(CRP_READHIGHLIGHTERA)));
    walk("field", F(CRP_CREATEFIELDITERATORA), [&](const tagCRPID& id) {
      uint16_t type = 0, options = 0;
      F(CRP_GETFIELDTYPE)(corpus, &id, &type);
      F(CRP_GETFIELDINDEXOPTIONS)(corpus, &id, &options);
      return std::to_string(type) + "/" + std::to_string(options);
    });
    return out;
  }
};

TEST_F(RoundTrip, ExportedTokensImportIntoTheSameRecordsAndDefinitions) {
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kZero = {};
  // The all-zero id is the normal level. Its name is copied out here because the loop closes this
  // corpus before using it.
  ASSERT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
  // The exporter passes pointers to its own locals with many tokens, so the writer has to copy
  // what they point to if the tokens are to be replayed later.
  writer->keepPayloads = true;
  replayProc = true;
  size_t styled = 0, formatted = 0, tables = 0;  // what the documents held, to know they were tried
  for (int document = 0; document < 8; ++document) {
    SCOPED_TRACE("document " + std::to_string(document));
    // A new pair of corpora for each document.
    const std::string a = "a" + std::to_string(document) + ".crp",
                      b = "b" + std::to_string(document) + ".crp";
    // The first pass closes the corpus SetUp made, each later pass the copy left by the previous
    // document.
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path(a.c_str()).c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    script.clear();
    Definitions();
    Document(normal);
    ASSERT_EQ(RunImport().parse, 0) << LogText();
    const auto original = NamedRecords();
    for (const auto& record : original)
      for (const Elem& e : record) {
        // Named has already turned the style id into its name, which is why it can be compared
        // with "Verse".
        styled += e.type == CRPAIF_PARASTYLE && e.data == "Verse";
        formatted += e.type == CRPAIF_PARAFORMAT;
        tables += e.type == CRPAIF_TABLE;
      }
    const auto definitions = DefinitionList();

    // Out of the first corpus, record by record as stored.
    Export([&] {
      // The record callback is a plain function pointer and can capture nothing, so what it needs
      // travels in this struct. It is filled inside the feed because Export sets m_sink and
      // m_reader only once the session has begun.
      struct Ctx {
        decltype(&CRP_READAIF) readAif;
        PFN_CRPFLT_EXPORTELEMENTPROC sink;
        void* reader;
      } ctx{F(CRP_READAIF), m_sink, m_reader};
      auto perRecord = [](void* context, const tagCRPID*, const void* bytes,
                          uint32_t length) -> int16_t {
        auto* c = static_cast<Ctx*>(context);
        tagCRPREAD source = {};
        // Hands out the record in pieces of at most count bytes, and 0 when it is used up. A
        // record of 100 bytes read 60 at a time gives 60, 40 and 0.
        source.read = [](tagCRPREAD* s, void* buffer, uint16_t count) -> uint16_t {
          const uint32_t n =
              count < s->source.memory.remaining ? count : s->source.memory.remaining;
          memcpy(buffer, s->source.memory.next, n);
          s->source.memory.next += n;
          s->source.memory.remaining -= n;
          return static_cast<uint16_t>(n);
        };
        source.source.memory.next = static_cast<const unsigned char*>(bytes);
        source.source.memory.remaining = length;
        EXPECT_EQ(c->readAif(&source, c->sink, c->reader), 0);
        // The feed itself closes each record with CRPAIF_END after its elements.
        c->sink(c->reader, CRPAIF_END, 0, 0);
        return 1;
      };
      EXPECT_EQ(F(CRP_READRECORDSA)(corpus, nullptr, perRecord, &ctx), 0) << F(CRP_GETERRORA)();
    });
    ASSERT_FALSE(writer->tokens.empty());

    // Into the second.
    ASSERT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path(b.c_str()).c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    script.clear();
    const auto recorded = writer->tokens;
    // Status updates report progress and hold nothing of the document, so they are not replayed.
    for (const auto& t : recorded)
      if (t.code != TF_STATUS_UPDATE) Add(t.code, t.copiedData, t.copiedLength);
    const Results r = RunImport();
    EXPECT_EQ(r.parse, 0) << LogText();
    for (size_t i = 0; i < reader->answers.size(); ++i)
      if (reader->answers[i] < 0)
        ADD_FAILURE() << "token " << i << " " << Show(recorded[i]) << LogText();
    EXPECT_EQ(DefinitionList(), definitions);
    const auto copy = NamedRecords();
    // Must stop the test on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(copy.size(), original.size()) << Show(recorded);
    for (size_t i = 0; i < copy.size(); ++i)
      EXPECT_TRUE(copy[i] == original[i])
          << "record " << i << "\n  copy     " << importtest::Describe(copy[i]) << "\n  original "
          << importtest::Describe(original[i]);
  }
  // Without these counts the test would still pass if styles, formats or tables vanished from both
  // sides alike.
  EXPECT_GT(styled, 0u);
  EXPECT_GT(formatted, 0u);
  EXPECT_GT(tables, 0u);
}

}  // namespace
