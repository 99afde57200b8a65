// The corpus dump: every section a tree of the connection's own corpus
// walked in key order, one line per item at the chosen detail level, with
// record sets, record texts and stored resource data in hexadecimal.
#include "server3/engine/dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/itemservices.h"
#include "server3/engine/recordtext.h"
#include "server3/storage/bitems.h"
#include "server3/storage/blob.h"
#include "server3/storage/transaction.h"
#include "shared/exception.h"

namespace v3 {

namespace {

using LineProc = std::function<void(const char*)>;

// A line built in a buffer of kDumpLineSize that never overruns.
class Line {
 public:
  // The attribute counts the hidden object as argument 1, so the format is argument 2 and its
  // values start at 3.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (m_length + 1 >= kDumpLineSize) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_text + m_length, kDumpLineSize - m_length, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. The clamp keeps m_length inside
    // the buffer, and once the line is full further calls return at the top.
    if (n > 0) m_length = std::min(kDumpLineSize - 1, m_length + static_cast<size_t>(n));
  }
  // Goes through "%s" so that a percent sign in stored text is not taken as a format.
  void AddText(const std::string& text) { Add("%s", text.c_str()); }
  size_t Length() const { return m_length; }
  const char* Text() const { return m_text; }
  void Clear() {
    m_length = 0;
    m_text[0] = 0;
  }

 private:
  char m_text[kDumpLineSize] = "";
  size_t m_length = 0;
};

// "[a b c]"; a level that would not fit in `size` is left out with all
// after it.
std::string TumblerText(const CTumbler& tumbler, size_t size) {
  std::string out = "[";
  for (uint16_t i = 0; i < tumbler.Depth(); ++i) {
    char value[16];
    std::snprintf(value, sizeof value, i ? " %lu" : "%lu",
                  static_cast<unsigned long>(tumbler.Level(i)));
    // The 2 stands for the closing bracket and the terminator. With size 6, levels 1 2 3 give "[1
    // 2]": adding " 2" comes to 2 + 2 + 2 = 6 and fits, adding " 3" comes to 8 and stops.
    if (out.size() + std::strlen(value) + 2 > size) break;
    out += value;
  }
  return out + "]";
}

// The same rule for the tumblers a SetCursor yields.
std::string TumblerText(const Tumbler& t, size_t size) {
  std::string out = "[";
  for (size_t i = 0; i < t.size(); ++i) {
    char value[16];
    std::snprintf(value, sizeof value, i ? " %lu" : "%lu", static_cast<unsigned long>(t[i]));
    if (out.size() + std::strlen(value) + 2 > size) break;
    out += value;
  }
  return out + "]";
}

// The walk of one tree: the dump of one item kind.
class Dump : public BTreeSequenceCallBack {
 public:
  // The item is a member of the derived class and not yet constructed at this point, so only its
  // address may be stored. The line callback is kept by reference and must outlive the dump.
  Dump(CorpusManager& manager, uint8_t detail, const LineProc& line, BTreeItem* item)
      : m_manager(manager),
        m_transaction(manager.FirstTransaction()),
        m_detail(detail),
        m_line(line),
        m_item(item) {}
  virtual ~Dump() = default;

  virtual void DoDump() {
    m_count = 0;
    // A tree without a root page holds nothing and is not walked; its dump is just "Count: 0".
    if (m_item->getRootPage(m_transaction) != 0) m_item->sequence(m_transaction, kSeqFirst, *this);
    Finish();
    Write("Count: %lu", static_cast<unsigned long>(m_count));
  }
  // A call that moved no step stands on the last item again: the walk
  // has ended.
  int32_t CurrentItem(TreeItem&, int32_t moved, uint16_t&) override {
    if (moved == 0) return 0;
    Item();
    // Counted here and not in Item, so the total is right even at detail levels where an item
    // prints nothing.
    ++m_count;
    return 1;
  }

 protected:
  // Prints the current item. It takes no argument because the walk leaves the item in the derived
  // class's own member, the one m_item points to.
  virtual void Item() = 0;
  // After the last item (a run still open).
  virtual void Finish() {}

  // Formats one whole line and hands it on at once; text beyond kDumpLineSize - 1 characters is
  // cut.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[kDumpLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_line(text);
  }
  void Emit(const Line& line) { m_line(line.Text()); }

  // Prints the handle and member count, then the members as tumblers, wrapped over as many lines
  // as needed. Page 0 stands for no set.
  void dumpSet(VHandle handle) {
    if (handle.page == 0) {
      Write("Empty Set");
      return;
    }
    const EngineSetServices sets;
    const std::vector<uint8_t> stream = sets.ReadSet(m_transaction, handle, kPartitionSets);
    // The count has its own cursor, so the walk below starts with a fresh one at the first member.
    SetCursor count(stream.data(), stream.size());
    const uint32_t members = count.Order();
    Line line;
    line.Add("Set @ %8lu:%4i, Size: %lu - ", static_cast<unsigned long>(handle.page), handle.offset,
             static_cast<unsigned long>(members));
    SetCursor cursor(stream.data(), stream.size());
    for (bool on = cursor.Reset(); on; on = cursor.SeekForward(1)) {
      const std::string text = TumblerText(cursor.Current(), kDumpLineSize);
      // Lines stay below 80 characters. With 70 held, a member of 7 makes 77 and is added; the
      // next would make 84, so the line goes out first and that member opens a new one.
      if (line.Length() + text.size() >= 80) {
        Emit(line);
        line.Clear();
      }
      line.AddText(text);
    }
    // Sends the last line, which the loop leaves unsent.
    if (line.Length()) Emit(line);
  }
  void dumpBlob(VHandle handle, uint16_t partition) {
    if (handle.page == 0) {
      Write("Empty Blob");
      return;
    }
    CReadBlob blob;
    blob.Construct(m_transaction, handle, partition);
    // The size is a multiple of the 16 bytes PrintHex puts in a row, so full pieces join without a
    // short row between them.
    uint8_t piece[256];
    while (uint16_t n = blob.Read(piece, sizeof piece)) PrintHex(piece, n, m_line);
  }
  std::string Name(NameWCaps& name) {
    const CaseTables cases = ConnectionCase(m_manager);
    name.setCase(&cases);
    std::string text = name.getName();
    // The case tables are a local of this method, so the name must let go of them before
    // returning.
    name.setCase(nullptr);
    return text;
  }
  // The format must take an unsigned long for the page and then an int for the offset; the
  // compiler doesn't check it through this helper.
  void HandleText(Line& line, const char* format, VHandle h) {
    line.Add(format, static_cast<unsigned long>(h.page), h.offset);
  }

  CorpusManager& m_manager;
  Transaction* m_transaction;
  uint8_t m_detail;
  const LineProc& m_line;
  BTreeItem* m_item;
  uint32_t m_count = 0;
};

// The detail level decides what each record prints. Level 0, used for the extract, gives tumbler
// and text; level 1 prints nothing per record, leaving only the count; 2 gives tumbler and fields,
// 3 adds the set, 4 the text as well.
class DumpRecords : public Dump {
 public:
  DumpRecords(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_record) {}

 protected:
  void Item() override {
    // Only the longer record layout has fields 7 and 8, the persistent id and the old text. For
    // the shorter one zeros are printed and the fields are not touched.
    const bool v31 = m_record.fieldCount() > 13;
    const CTumbler& tumbler = m_record.field(0).tumbler;
    if (m_detail == 0 || m_detail >= 2)
      Write("Tumbler: %s", TumblerText(tumbler, kDumpLineSize - 10).c_str());
    if (m_detail >= 2) {
      const VHandle text = m_record.field(3).handle;
      Write("Level: %8lu hText: %6lu:%04i Version:%8lu Reconcile: %i",
            static_cast<unsigned long>(m_record.field(2).number),
            static_cast<unsigned long>(text.page), text.offset,
            static_cast<unsigned long>(m_record.field(4).number),
            static_cast<int>(m_record.field(5).number));
      const VHandle old = v31 ? m_record.field(8).handle : VHandle{};
      const VHandle set = m_record.field(1).handle;
      Write("OldLevel: %5lu OldText:%5lu:%04i PersID: %8lu Set: %6lu:%04i",
            static_cast<unsigned long>(m_record.field(6).number),
            static_cast<unsigned long>(old.page), old.offset,
            static_cast<unsigned long>(v31 ? m_record.field(7).number : 0),
            static_cast<unsigned long>(set.page), set.offset);
    }
    if (m_detail >= 3) dumpSet(m_record.field(1).handle);
    if (m_detail == 0 || m_detail >= 4) {
      const VHandle text = m_record.field(3).handle;
      // A record without text ends here, before a reader is built on an empty handle.
      if (text.page == 0) return;
      ReadRecord reader(*m_transaction, text);
      char piece[256];
      const CompTable& words = GoWords(m_manager);
      const LanguageInfo& lang = Language(m_manager);
      // The text is read through the go-word and language tables the manager holds, so those must
      // be set before the dump starts. A read of 0 bytes ends it.
      while (uint16_t n = reader.read(words, lang, piece, sizeof piece)) {
        PrintHex(reinterpret_cast<const uint8_t*>(piece), n, m_line);
      }
    }
  }

 private:
  BRecord m_record;
};

// Prints number and name at every detail level, the set's handle and the tumbler from 2, the set's
// members from 3.
class DumpLevel : public Dump {
 public:
  DumpLevel(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_level) {}

 protected:
  void Item() override {
    Write("%8lu - %s", static_cast<unsigned long>(m_level.field(1).number),
          m_level.field(3).text.c_str());
    const VHandle set = m_level.field(2).handle;
    if (m_detail >= 2) {
      Line line;
      HandleText(line, "%6lu:%04i ", set);
      // Passing the room left on the line makes TumblerText drop whole levels and still close the
      // bracket, where Line alone would cut the text anywhere.
      line.AddText(TumblerText(m_level.field(0).tumbler, kDumpLineSize - line.Length()));
      Emit(line);
    }
    if (m_detail >= 3) dumpSet(set);
  }

 private:
  BLevel m_level;
};

// Below detail 2 the items are not listed but counted in runs of the same level, relying on the
// tree's key order to keep a level together. Levels 1, 1, 2 give "1 - 2" and then "2 - 1". From
// detail 2 each item has its own line with the tumbler.
class DumpLevelHier : public Dump {
 public:
  DumpLevelHier(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_item0) {}

 protected:
  void Item() override {
    const unsigned long level = static_cast<unsigned long>(m_item0.field(0).number);
    if (m_detail >= 2) {
      Line line;
      line.Add("%8lu - ", level);
      line.AddText(TumblerText(m_item0.field(1).tumbler, kDumpLineSize - line.Length()));
      Emit(line);
      return;
    }
    // A change of level closes the run before it. m_run is false until the first item, so no run
    // is printed for the initial zeros.
    if (m_run && level != m_runLevel) {
      Write("%8lu - %8lu", m_runLevel, m_runLength);
      m_runLength = 0;
    }
    m_run = true;
    m_runLevel = level;
    ++m_runLength;
  }
  void Finish() override {
    // The last run has no later item to close it, so it is written here; an empty tree has no run
    // and writes none.
    if (m_detail < 2 && m_run) Write("%8lu - %8lu", m_runLevel, m_runLength);
  }

 private:
  BLevelHierarchy m_item0;
  bool m_run = false;
  unsigned long m_runLevel = 0;
  unsigned long m_runLength = 0;
};

// One line per item, the id and the tumbler it maps to, whatever the detail level.
class DumpPersistentID : public Dump {
 public:
  DumpPersistentID(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_map) {}

 protected:
  void Item() override {
    Line line;
    line.Add("%8lu - ", static_cast<unsigned long>(m_map.field(0).number));
    line.AddText(TumblerText(m_map.field(1).tumbler, kDumpLineSize - line.Length()));
    Emit(line);
  }

 private:
  BRecordPersistentIDMap m_map;
};

class DumpField : public Dump {
 public:
  DumpField(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_field) {}

 protected:
  void Item() override {
    Line line;
    line.Add("%5i - ", static_cast<int>(m_field.field(0).number));
    // The name goes through Name, which applies the connection's case tables to the stored form.
    line.AddText(Name(m_field.name));
    Emit(line);
    if (m_detail >= 2) {
      Write("ID: %8lu OldID: %8lu Type: %i", static_cast<unsigned long>(m_field.field(3).number),
            static_cast<unsigned long>(m_field.field(4).number),
            static_cast<int>(m_field.field(5).number));
    }
  }

 private:
  BField m_field;
};

// Prints id and name, from detail 2 the attributes with the set's handle, from 3 the set's
// members.
class DumpFieldID : public Dump {
 public:
  DumpFieldID(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_field) {}

 protected:
  void Item() override {
    Write("%8lu - %s", static_cast<unsigned long>(m_field.field(0).number),
          m_field.field(2).text.c_str());
    const VHandle set = m_field.field(1).handle;
    if (m_detail >= 2) {
      Write("Class: %5i Type: %5i Flags: %i Set: %6lu:%04i Format: (XXX)",
            static_cast<int>(m_field.field(3).number), static_cast<int>(m_field.field(4).number),
            static_cast<int>(m_field.field(5).number), static_cast<unsigned long>(set.page),
            set.offset);
    }
    if (m_detail >= 3) dumpSet(set);
  }

 private:
  BFieldID m_field;
};

// The three kinds of terms: field id, value, record set.
template <typename Term>
class DumpTerm : public Dump {
 public:
  DumpTerm(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_term) {}

 protected:
  // Gives field 1 of the term as text; it is the only thing the three kinds do differently.
  virtual std::string Value() = 0;
  void Item() override {
    const unsigned long field = static_cast<unsigned long>(m_term.field(0).number);
    const VHandle set = m_term.field(2).handle;
    const std::string value = Value();
    // The set's handle is shown from detail 2, between field id and value, and its members follow
    // from 3.
    if (m_detail < 2) {
      Write("%8lu - %s", field, value.c_str());
    } else {
      Write("%8lu - %8lu:%04i - %s", field, static_cast<unsigned long>(set.page), set.offset,
            value.c_str());
    }
    if (m_detail >= 3) {
      dumpSet(set);
      More();
    }
  }
  // What a text term adds at level 3: its offset list, which the stored
  // term items of this format do not carry.
  virtual void More() {}
  Term m_term;
};

class DumpTextTerm : public DumpTerm<BTextTerm> {
 public:
  using DumpTerm::DumpTerm;

 protected:
  std::string Value() override { return m_term.field(1).text; }
};

// The value is narrowed to 32 bits and printed unsigned, so one with all 32 bits set shows as
// 4294967295, not -1.
class DumpLongTerm : public DumpTerm<BLongTerm> {
 public:
  using DumpTerm::DumpTerm;

 protected:
  std::string Value() override {
    char text[24];
    std::snprintf(text, sizeof text, "%lu",
                  static_cast<unsigned long>(static_cast<uint32_t>(m_term.field(1).number)));
    return text;
  }
};

class DumpDoubleTerm : public DumpTerm<BDoubleTerm> {
 public:
  using DumpTerm::DumpTerm;

 protected:
  std::string Value() override {
    char text[40];
    // Six significant digits at most: 1234567 prints as 1.23457e+06, so close values can look the
    // same.
    std::snprintf(text, sizeof text, "%g", m_term.field(1).real);
    return text;
  }
};

// The resource counterpart of DumpField, with the same line layout but no type.
class DumpResource : public Dump {
 public:
  DumpResource(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_resource) {}

 protected:
  void Item() override {
    Line line;
    line.Add("%5i - ", static_cast<int>(m_resource.field(0).number));
    line.AddText(Name(m_resource.name));
    Emit(line);
    if (m_detail >= 2) {
      Write("ID: %8lu OldID: %8lu", static_cast<unsigned long>(m_resource.field(3).number),
            static_cast<unsigned long>(m_resource.field(4).number));
    }
  }

 private:
  BResource m_resource;
};

class DumpResourceID : public Dump {
 public:
  DumpResourceID(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_resource) {}

 protected:
  void Item() override {
    Write("%8lu - %s", static_cast<unsigned long>(m_resource.field(0).number),
          m_resource.field(2).text.c_str());
    const VHandle data = m_resource.field(3).handle;
    if (m_detail >= 2) {
      Write("Class: %5i Size: %8lu Version: %8lu Compress: %i Blob: %6lu:%04i",
            static_cast<int>(m_resource.field(1).number),
            static_cast<unsigned long>(m_resource.field(4).number),
            static_cast<unsigned long>(m_resource.field(5).number),
            static_cast<int>(m_resource.field(6).number), static_cast<unsigned long>(data.page),
            data.offset);
    }
    // Level 3 adds nothing here, as a resource has no record set; the data itself comes at level
    // 4.
    if (m_detail >= 4) dumpBlob(data, kResourcePartition);
  }

 private:
  static constexpr uint16_t kResourcePartition = 1;
  BResourceID m_resource;
};

// The go words come from a table in memory and not from a tree, so DoDump is replaced whole and no
// "Count" line is written. The unused item only satisfies the base constructor.
class DumpGoWords : public Dump {
 public:
  DumpGoWords(CorpusManager& m, uint8_t detail, const LineProc& line)
      : Dump(m, detail, line, &m_unused) {}
  void DoDump() override {
    const CompTable& table = GoWords(m_manager);
    const unsigned count = table.WordCount();
    // Tokens count from 1, four to a row, and each row starts with the number of its first word:
    // 1, 5, 9 and so on.
    for (unsigned n = 1; n <= count; n += 4) {
      char line[79];
      std::memset(line, ' ', 78);
      line[78] = 0;
      char number[8];
      const int len = std::snprintf(number, sizeof number, "%4u.", n);
      // Copied without its terminator, so the blanks behind it remain part of the line.
      std::memcpy(line, number, static_cast<size_t>(std::min(len, 6)));
      for (unsigned k = 0; k < 4 && n + k <= count; ++k) {
        char word[kGoWordLengthMax + 1] = "";
        table.token2goword(static_cast<uint16_t>(n + k), word, sizeof word);
        const size_t column = 6 + 18 * k;
        // The words start at columns 6, 24, 42 and 60. The limit cuts a word at column 78 and so
        // protects the terminator there.
        std::memcpy(line + column, word, std::min(std::strlen(word), size_t{78} - column));
      }
      m_line(line);
    }
    Write("Maximum GoWord Length: %i", static_cast<int>(table.WordLength()));
  }

 protected:
  void Item() override {}

 private:
  BField m_unused;
};

struct Section {
  uint32_t flag;
  const char* name;
};
// The sections come out in this order, whatever order the caller combined the flags in. A new
// entry also needs a case in MakeDump, or it would get the persistent id dump from the default.
constexpr Section kSections[] = {
    {kDumpRecords, "Records"},
    {kDumpExtract, "Extract"},
    {kDumpLevels, "Levels"},
    {kDumpLevelHierarchy, "Level Hierarchy"},
    {kDumpFields, "Fields"},
    {kDumpFieldIds, "Field IDs"},
    {kDumpTextTerms, "Text Terms"},
    {kDumpLongTerms, "Long Terms"},
    {kDumpDoubleTerms, "Double Terms"},
    {kDumpResources, "Resources"},
    {kDumpResourceIds, "Resources IDs"},
    {kDumpGoWords, "Go Words"},
    {kDumpPersistentIds, "Persistent Record IDs"},
};

std::unique_ptr<Dump> MakeDump(uint32_t flag, CorpusManager& m, uint8_t detail,
                               const LineProc& line) {
  switch (flag) {
    case kDumpRecords:
      return std::make_unique<DumpRecords>(m, detail, line);
    case kDumpExtract:
      // The extract is the record walk fixed at detail 0; the caller's detail level has no effect
      // on it.
      return std::make_unique<DumpRecords>(m, 0, line);
    case kDumpLevels:
      return std::make_unique<DumpLevel>(m, detail, line);
    case kDumpLevelHierarchy:
      return std::make_unique<DumpLevelHier>(m, detail, line);
    case kDumpFields:
      return std::make_unique<DumpField>(m, detail, line);
    case kDumpFieldIds:
      return std::make_unique<DumpFieldID>(m, detail, line);
    case kDumpTextTerms:
      return std::make_unique<DumpTextTerm>(m, detail, line);
    case kDumpLongTerms:
      return std::make_unique<DumpLongTerm>(m, detail, line);
    case kDumpDoubleTerms:
      return std::make_unique<DumpDoubleTerm>(m, detail, line);
    case kDumpResources:
      return std::make_unique<DumpResource>(m, detail, line);
    case kDumpResourceIds:
      return std::make_unique<DumpResourceID>(m, detail, line);
    case kDumpGoWords:
      return std::make_unique<DumpGoWords>(m, detail, line);
    default:
      return std::make_unique<DumpPersistentID>(m, detail, line);
  }
}

}  // namespace

// Pads with dashes to 64 characters: "Levels" becomes "Levels " and 57 dashes. A longer name is
// kept whole.
std::string DumpTitle(const char* name) {
  std::string title = std::string(name) + " ";
  while (title.size() < 64) title += '-';
  return title;
}

// Sixteen bytes to a row, in hexadecimal and then as characters. A short last row is padded with
// blanks so that its characters still start at column 16 * 3 + 2 + 2 = 52. Zero length prints
// nothing.
void PrintHex(const uint8_t* bytes, size_t length, const std::function<void(const char*)>& line) {
  for (size_t at = 0; at < length; at += 16) {
    const size_t n = std::min<size_t>(16, length - at);
    std::string text;
    // Just holds two digits, a blank and the terminator.
    char hex[4];
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[at + i]);
        text += hex;
      } else {
        text += "   ";
      }
      // The middle bar appears only if the eighth byte exists; otherwise two blanks keep the
      // width.
      if (i == 7) text += i < n ? "| " : "  ";
    }
    text += "| ";
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = bytes[at + i];
      // Replacing control bytes also keeps a zero byte from ending the line early. Bytes from 32
      // up go out unchanged.
      text += c < 32 ? '.' : static_cast<char>(c);
    }
    line(text.c_str());
  }
}

// Prints stored offsets as bracketed groups. The numbers are steps from one offset to the next,
// and the low bit of a number's last byte marks the start of a group. The bytes 0x03 0x04 print as
// "Offsets: [2 4]": 0x03 opens a group at 1 and adds 1, then 0x04 adds 2.
void DumpOffsets(const uint8_t* bytes, size_t length,
                 const std::function<void(const char*)>& line) {
  std::string text = "Offsets: ";
  uint32_t value = 0;
  uint32_t pending = 0;
  unsigned continuations = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b & 0x80) {
      // A continuation byte of a number that spans several bytes; the
      // shifts stop where they would leave 32 bits.
      const uint32_t part = static_cast<uint32_t>(b - 128);
      if (continuations == 0) {
        pending = part >> 1;
      } else {
        // The first continuation byte gave six bits, so the second goes in at bit 6 and the third
        // at 13. The fifth still fits at 27; a sixth would need 34 and is left out.
        const unsigned shift = 7 * continuations - 1;
        if (shift < 32) pending += part << shift;
      }
      ++continuations;
      continue;
    }
    if (b & 0x01) {
      // A nonzero value means a group is open, and it is closed before the next one begins.
      if (value != 0) text += "]";
      text += "[";
      value = 0;
    }
    if (value != 0) {
      text += " ";
    } else {
      // Each group counts from 1, which also keeps value nonzero while the group is open.
      value = 1;
    }
    value += continuations ? pending : static_cast<uint32_t>(b >> 1);
    text += std::to_string(value);
    continuations = 0;
    pending = 0;
    // Only the text is cleared; value carries over, so a group can continue on the next line with
    // its offsets still adding up.
    if (text.size() > 65) {
      line(text.c_str());
      text.clear();
    }
  }
  if (!text.empty()) {
    text += "]";
    line(text.c_str());
  }
}

// Makes the preparations aeCorpusMethod makes for its handlers, since a direct call bypasses them:
// language tables, go words, item layouts and corpus version. There is no retry on a stale view,
// and exceptions pass to the caller.
uint16_t CorpusManager::CorpusDump(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_CORPUSDUMP*>(record);
  const LineProc line = [m](const char* text) {
    // Without a callback the lines are dropped, though the walk still runs.
    if (m->proc) m->proc(m->data, text);
  };
  Corpus* tables = TableCorpus();
  LanguageInfoScope scope(tables);
  m_language = tables->LanguageTables();
  m_goWords = tables->GoWordTable();
  // Taken from the connection's own corpus, because the dumps walk its trees through
  // FirstTransaction; for a shadow that is not the corpus holding the tables.
  const uint16_t version = OwnCorpus()->Manager().Version();
  uint16_t options = version == 10 ? 0 : 1;
  if (OwnCorpus()->Manager().CreatorC() != 0) options += 2;
  BItemDefOptionsSwitch(options);
  SetItemCorpusVersion(PageFileVersion2CorpusVersion(version));
  for (const Section& s : kSections) {
    if (!(m->sections & s.flag)) continue;
    line(DumpTitle(s.name).c_str());
    // The dump object lasts for this statement only, so each section starts with fresh counts and
    // runs.
    MakeDump(s.flag, *this, m->detail, line)->DoDump();
  }
  return 0;
}

}  // namespace v3
