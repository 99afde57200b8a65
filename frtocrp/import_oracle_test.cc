// The corpus writer against a model of its rules: random documents of
// levels, headings, paragraphs of text with tabs and line breaks, fields,
// highlighters, character styles and tables are sent by the scripted
// reader and imported; every record read back through the client library
// equals what the model builds from the same tokens, and the corpus
// confirms clean after the commit.
#include <random>
#include <string>
#include <vector>

#include "common/attr.h"
#include "frtocrp/import_testutil.h"

namespace {

using importtest::Elem;
using importtest::ImportHost;

// An element of the model: ids are named and looked up once the corpus
// holds the definitions.
struct ModelElem {
  uint16_t type;
  uintptr_t a = 0;
  std::string text;  // element 6
  std::string name;  // the definition an id names
};

// Document drives this in step with the script: for each token it adds, the matching calls here
// record the elements the writer should produce. Text waits in a buffer until another element or
// the end of the record forces it out, so neighbouring runs merge into one element.
class Model {
 public:
  void Text(const std::string& text) {
    // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
    // negative and turn into spaces. A word that starts with byte 1, such as the odd one in
    // kWords, gets a space in its place.
    for (char c : text) m_text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  void Element(uint16_t type, uintptr_t a = 0, const std::string& name = {}) {
    Flush();
    records.back().push_back({type, a, {}, name});
  }
  void Flush() {
    if (m_text.empty()) return;
    records.back().push_back({6, 0, m_text, {}});
    m_text.clear();
  }
  void NewRecord(const std::string& level) {
    if (m_started) {
      // A highlighter or style left open is closed before the new record is appended; otherwise
      // its end would land in the wrong record.
      EndPaired();
      if (m_heading == 2) Element(16, 0);
      Flush();
      records.emplace_back();
    }
    m_started = true;
    Element(15, 0, level);
    Element(16, 1);
    m_heading = 2;
  }
  void EndHeading() {
    if (m_heading == 2) {
      Element(16, 0);
      m_heading = 4;
    }
  }
  void EndPaired() {
    if (!m_pen.empty()) Element(19, 0, m_pen);
    // The end of a character style carries no name, which is why a flag is enough here while the
    // highlighter has to keep its name.
    if (m_style) Element(20, 0);
    m_pen.clear();
    m_style = false;
  }
  void End() {
    EndHeading();
    EndPaired();
    Flush();
  }
  // Starts with one empty record, which the first NewRecord fills instead of appending another.
  std::vector<std::vector<ModelElem>> records{1};
  std::string m_pen;
  bool m_style = false;

 private:
  std::string m_text;
  bool m_started = false;
  // 0 before the first record, 2 while a heading is open, 4 once it has ended.
  int m_heading = 0;
};

class ImportOracle : public ImportHost {
 protected:
  // The fixed seed and the plain modulo in Below repeat the same documents on every run: the
  // standard specifies the output of mt19937, but not that of its distributions.
  std::mt19937 random{20261228};
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

  std::string Words() {
    static const char* const kWords[] = {"wolf",    "lamb",   "river", "fox",      "grapes",
                                         "crow",    "cheese", "hare",  "tortoise", "ant",
                                         "\x01odd", "lion",   "mouse"};
    std::string out;
    const uint32_t n = 1 + Below(6);
    for (uint32_t i = 0; i < n; ++i) out += std::string(i ? " " : "") + kWords[Below(13)];
    return out;
  }

  void Text(Model& m) {
    const std::string words = Words();
    // Zero-terminated (length 0) or counted.
    if (Below(2)) {
      Add(TF_TEXT, Keep(words), 0);
    } else {
      AddText(words);
    }
    m.Text(words);
  }

  void Paragraph(Model& m) {
    const uint32_t items = 1 + Below(6);
    for (uint32_t i = 0; i < items; ++i) {
      switch (Below(7)) {
        case 0:
          Add(TF_TAB);
          m.Element(7, 1);
          break;
        case 1:
          Add(TF_END_LINE);
          m.Element(8);
          break;
        case 2: {
          const std::string field = Below(2) ? "Author" : "Moral";
          Add(TF_FIELD, Keep(field));
          m.Element(18, 1, field);
          Text(m);
          Add(TF_END_FIELD, Keep(field));
          m.Element(18, 0, field);
          break;
        }
        case 3: {
          const std::string pen = Below(2) ? "Yellow" : "Green";
          Add(TF_PEN, Keep(pen));
          // Opening a highlighter while another is open ends the old one first: Yellow then Green
          // gives 19 with 0 for Yellow, then 19 with 1 for Green. The same holds when both are
          // Yellow.
          if (!m.m_pen.empty()) m.Element(19, 0, m.m_pen);
          m.Element(19, 1, pen);
          m.m_pen = pen;
          Text(m);
          // Half the time no end token is sent, and the highlighter runs on through later
          // paragraphs and tables until another opens or the record ends.
          if (Below(2)) {
            Add(TF_END_PEN, Keep(pen));
            m.Element(19, 0, pen);
            m.m_pen.clear();
          }
          break;
        }
        case 4: {
          const std::string style = Below(2) ? "Emphasis" : "Quote";
          Add(TF_CHAR_STYLE, Keep(style));
          if (m.m_style) m.Element(20, 0);
          m.Element(20, 0, style);
          m.m_style = true;
          Text(m);
          if (Below(2)) {
            Add(TF_END_CHAR_STYLE, Keep(style));
            m.Element(20, 0);
            m.m_style = false;
          }
          break;
        }
        default:
          Text(m);
          break;
      }
    }
    Add(TF_END_PARA);
    m.Element(9);
  }

  void Table(Model& m) {
    Add(TF_BEGIN_TABLE);
    m.Element(24);
    const uint32_t rows = 1 + Below(3), columns = 1 + Below(4);
    for (uint32_t r = 0; r < rows; ++r) {
      Add(TF_BEGIN_ROW);
      // Only the gaps between rows and between cells produce elements. Two rows of two cells give
      // 24, text, 10, text, 11, text, 10, text, 12.
      if (r) m.Element(11);
      for (uint32_t c = 0; c < columns; ++c) {
        Add(TF_BEGIN_CELL);
        if (c) m.Element(10);
        Text(m);
      }
    }
    Add(TF_END_TABLE);
    m.Element(12);
  }

  // The definitions every document uses.
  void Definitions(const std::string& normal) {
    // The normal level is not added because the corpus already has it; the test reads its name
    // from there.
    for (const char* level : {"Book", "Fable"}) Add(TF_ADD_LEVEL, Keep(level));
    tagCRPCHARA chara;
    FltSetDefaultCharAttr(&chara);
    chara.mask = 1;
    chara.attributes[0] = 1;
    // The definition holds a pointer to the kept attributes, and the script holds pointers to the
    // definition. Both live in the fixture's deque, whose elements do not move as more are
    // appended.
    const auto* def = KeepRecord(tagFLTCHARDEF{CRPFLT_CHARDEF_SIZE, 0, 0, KeepRecord(chara)});
    for (const char* style : {"Emphasis", "Quote"})
      Add(TF_DEFINE_CHAR_STYLE, Keep(style), reinterpret_cast<uintptr_t>(def));
    for (const char* pen : {"Yellow", "Green"})
      Add(TF_DEFINE_PEN, Keep(pen), reinterpret_cast<uintptr_t>(def));
    tagFLTFIELDDEF field = {};
    field.size = CRPFLT_FIELDDEF_SIZE;
    field.fieldType = 1;
    field.indexOptions = 1;
    field.charAttr = KeepRecord(chara);
    for (const char* name : {"Author", "Moral"})
      Add(TF_DEFINE_FIELD, Keep(name), reinterpret_cast<uintptr_t>(KeepRecord(field)));
    m_levels = {"Book", "Fable", normal};
  }

  // Needs Definitions to have run, since it picks levels from m_levels. A record with no blocks
  // comes out as 15, 16 with 1, 6, 16 with 0, 9.
  Model Document() {
    Model m;
    const uint32_t records = 1 + Below(8);
    for (uint32_t r = 0; r < records; ++r) {
      const std::string& level = m_levels[Below(3)];
      Add(TF_RECORD_NEW, Keep(level));
      m.NewRecord(level);
      Text(m);  // the heading
      Add(TF_END_PARA);
      m.EndHeading();
      m.Element(9);
      const uint32_t blocks = Below(5);
      for (uint32_t b = 0; b < blocks; ++b) {
        if (Below(4) == 0) {
          Table(m);
        } else {
          Paragraph(m);
        }
      }
    }
    m.End();
    return m;
  }

  // The model's record with its names turned into the corpus's ids.
  std::vector<Elem> Resolve(const std::vector<ModelElem>& record) {
    std::vector<Elem> out;
    for (const ModelElem& me : record) {
      Elem e;
      e.type = me.type;
      tagCRPID id = {};
      if (!me.name.empty()) {
        // Starts as a failure so that a named element of a type without a lookup is reported.
        uint16_t rc = 1;
        switch (me.type) {
          case 15:
            rc = F(CRP_GETLEVELIDA)(corpus, me.name.c_str(), &id);
            break;
          case 18:
            rc = F(CRP_GETFIELDIDA)(corpus, me.name.c_str(), &id);
            break;
          case 19:
            rc = F(CRP_GETHIGHLIGHTERIDA)(corpus, me.name.c_str(), &id);
            break;
          case 20:
            rc = F(CRP_GETCHARSTYLEIDA)(corpus, me.name.c_str(), &id);
            break;
          default:
            break;
        }
        EXPECT_EQ(rc, 0) << me.name;
      }
      switch (me.type) {
        case 6:
          e.data = me.text;
          e.b = me.text.size();
          break;
        case 7:
          e.a = me.a ? me.a : 1;
          break;
        case 15:
        case 20:
          // Without a name this is the end of a style; its data stays empty, as Copy leaves it for
          // a null pointer.
          if (!me.name.empty()) e.data = importtest::IdBytes(&id);
          break;
        case 18:
        case 19:
          e.a = me.a;
          e.value = importtest::IdBytes(&id);
          break;
        default:
          e.a = me.a;
          break;
      }
      out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> m_levels;
};

// Adjacent text runs joined: how a receiver reads the text of a record,
// whatever the runs it was stored in.
std::vector<Elem> JoinTexts(const std::vector<Elem>& elems) {
  std::vector<Elem> out;
  for (const Elem& e : elems) {
    if (e.type == 6 && !out.empty() && out.back().type == 6) {
      out.back().data += e.data;
      // Equality also compares b, so it has to follow the joined length: runs of 4 and 5 bytes
      // give 9.
      out.back().b = out.back().data.size();
    } else {
      out.push_back(e);
    }
  }
  return out;
}

TEST_F(ImportOracle, EveryRecordIsWhatTheWritersRulesBuild) {
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kZero = {};
  ASSERT_EQ(F(CRP_GETLEVELNAMEA)(corpus, &kZero, normal), 0);
  for (int document = 0; document < 12; ++document) {
    SCOPED_TRACE("document " + std::to_string(document));
    // The definitions are sent again with each document, so from the second one on they name
    // things the corpus already holds.
    script.clear();
    Definitions(normal);
    const Model model = Document();
    const Results r = RunImport();
    // RunImport returns early when the session fails to begin and leaves parse at 0, so begin has
    // to be checked first.
    ASSERT_EQ(r.begin, 0) << LogText();
    EXPECT_EQ(r.parse, 0) << LogText();
    for (size_t i = 0; i < reader->answers.size(); ++i)
      EXPECT_EQ(reader->answers[i], 0) << "token " << i << LogText();
    ASSERT_TRUE(CommitAndConfirm());
    const auto records = Records();
    // Each document follows the records of the ones before it.
    ASSERT_GE(records.size(), model.records.size());
    // With 5 records from earlier documents and 3 in this one, first is 5. The assertion above
    // keeps the subtraction from wrapping.
    const size_t first = records.size() - model.records.size();
    for (size_t i = 0; i < model.records.size(); ++i) {
      const auto got = JoinTexts(Content(records[first + i]));
      const auto expected = JoinTexts(Resolve(model.records[i]));
      EXPECT_TRUE(got == expected) << "record " << i << "\n  got      " << importtest::Describe(got)
                                   << "\n  expected " << importtest::Describe(expected);
    }
  }
}

}  // namespace
