// A small host of the corpus server: it loads the server library at run
// time, as a reader application would, registers it, starts it for a
// locale, asks for its version and the full name of the local server, then
// creates a corpus, defines a level and a field, commits, opens the corpus
// again and prints what it tells of itself, then opens it for writing and
// adds records of rich text with headings and fields, rewrites and removes
// one, runs a query through a binder and prints its hit count. Then it does
// the whole job on a small sample of real text (a few of Aesop's fables, in
// examples/sample): a second corpus, the fables imported as records, the
// index built, queries run, and for each hit its place in the corpus, its
// id, its excerpts with the hits marked, and the query's terms with their
// counts. Last it shuts the server
// down. Any failure is printed with the server's error text.
//
//   demo [path of ABSRV4SB.so] [locale, e.g. 0x409] [path of the corpus]
//        [folder of the sample]
//
// The corpora are made afresh each run; without a path the first is
// "demo.crp" in the temporary folder ($TMPDIR, else /tmp), the sample's
// corpus is "sample.crp" beside it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "absrv4sb.h"

namespace {

void* g_server = nullptr;

template <typename F>
F Entry(const char* name) {
  auto f = reinterpret_cast<F>(dlsym(g_server, name));
  if (!f) {
    std::fprintf(stderr, "demo: the server has no entry point %s\n", name);
    std::exit(1);
  }
  return f;
}

std::string DefaultLibrary(const char* self) {
  std::string dir = self;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/ABSRV4SB.so";
}

std::string DefaultCorpus() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/demo.crp";
}

// Stops the demo when a call failed.
void Check(const char* what, uint16_t rc, const char* error) {
  if (rc == 0) return;
  std::fprintf(stderr, "demo: %s failed with code %u:\n%s\n", what, rc, error);
  std::exit(1);
}

// Prints each stage of the commit once, with the percentage it started at.
uint16_t ShowProgress(intptr_t data, uint16_t percent, const char* stage) {
  auto* last = reinterpret_cast<std::string*>(data);
  if (*last != stage) {
    std::printf("  commit %3u%% %s\n", percent, stage);
    *last = stage;
  }
  return 1;
}

// The formatting of a new level: the records' sizes and masks, a font.
void LevelFormats(tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara) {
  std::memset(style, 0, sizeof *style);
  std::memset(para, 0, sizeof *para);
  std::memset(chara, 0, sizeof *chara);
  style->size = SRV_STYLE_SIZE;
  para->size = SRV_PARA_SIZE;
  para->mask = SRV_ALL_ATTRIBUTES;
  chara->size = SRV_CHARA_SIZE;
  chara->mask = SRV_ALL_ATTRIBUTES;
  std::strcpy(chara->font, "Arial");
  chara->value3 = 240;
}

// A new corpus at `path` (one an earlier run left there goes first; there is
// none the first time) with the level `levelName` just above the root; the
// level's id and its depth through the pointers.
SRVCRP* NewCorpus(SRVSESSION* session, const std::string& path, const char* levelName,
                  tagCRPID* level, uint16_t* depth) {
  auto destroyCorpus = Entry<PFN_SRV_DESTROYCORPUS>("SRV_DESTROYCORPUS");
  auto createCorpus = Entry<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
  auto addLevel = Entry<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t rights = 0, revision = 0;
  destroyCorpus(session, path.c_str(), error);
  SRVCRP* corpus = nullptr;
  Check("SRV_CREATECORPUS",
        createCorpus(session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision,
                     error),
        error);
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  LevelFormats(&style, &para, &chara);
  Check("SRV_ADDLEVEL",
        addLevel(corpus, levelName, "Root", &style, &para, &chara, 0, level, depth, &revision,
                 error),
        error);
  return corpus;
}

// A record's rich text: the heading between two heading bytes, then
// paragraphs, with the Author field around a name and a bold word.
std::string RecordText(const char* heading, const tagCRPID& field, const char* author) {
  // The field's id in the stream's compressed form: a flag byte saying
  // that each part follows as four little-endian bytes, then the parts.
  std::string field5(1, '\x55');
  for (uint32_t part : field.part) {
    for (int i = 0; i < 4; ++i) field5 += static_cast<char>((part >> (8 * i)) & 0xFF);
  }
  std::string text = "\x07";
  text += heading;
  text += "\x07\x04";
  text += "Written by ";
  text += std::string("\x10\x00", 2) + static_cast<char>(field5.size()) + field5;
  text += author;
  text += std::string("\x10\x01", 2) + static_cast<char>(field5.size()) + field5;
  text += ". This is \x0e\x01" "bold\x0e\x02 text.\x04";
  return text;
}

void PrintID(const char* what, const tagCRPID& id) {
  std::printf("  %s %lu.%lu.%lu.%lu\n", what, static_cast<unsigned long>(id.part[0]),
              static_cast<unsigned long>(id.part[1]), static_cast<unsigned long>(id.part[2]),
              static_cast<unsigned long>(id.part[3]));
}

void RunRecords(SRVCRP* corpus, const tagCRPID& chapter, const tagCRPID& author) {
  auto createRecord = Entry<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
  auto openRecord = Entry<PFN_SRV_OPENRECORD>("SRV_OPENRECORD");
  auto writeRecord = Entry<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
  auto closeRecord = Entry<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
  auto destroyRecord = Entry<PFN_SRV_DESTROYRECORD>("SRV_DESTROYRECORD");
  auto commit = Entry<PFN_SRV_COMMIT>("SRV_COMMIT");
  auto getInfo = Entry<PFN_SRV_GETINFO>("SRV_GETINFO");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0, position = 0;

  struct Item {
    const char* heading;
    const char* author;
    bool isChapter;
  };
  const Item items[] = {{"Chapter one", "Ann", true},
                        {"A section", "Ben", false},
                        {"Chapter two", "Cai", true}};
  tagCRPID ids[3] = {};
  std::printf("records, each after the one before:\n");
  for (int i = 0; i < 3; ++i) {
    SRVRECORD* record = nullptr;
    Check("SRV_CREATERECORD",
          createRecord(corpus, nullptr, i ? &ids[i - 1] : nullptr, nullptr, &position, &record,
                       &revision, error),
          error);
    const std::string text = RecordText(items[i].heading, author, items[i].author);
    // Written in two pieces: the record's text is what all writes give.
    const uint32_t half = static_cast<uint32_t>(text.size() / 2);
    Check("SRV_WRITERECORD", writeRecord(record, text.data(), half, &revision, error), error);
    Check("SRV_WRITERECORD",
          writeRecord(record, text.data() + half, static_cast<uint32_t>(text.size()) - half,
                      &revision, error),
          error);
    tagCRPID level = items[i].isChapter ? chapter : tagCRPID{};
    closeRecord(record, &level, &ids[i]);
    // A close reports nothing itself: the next call tells of a failure.
    Check("SRV_CLOSERECORD", getInfo(corpus, nullptr, &revision, error), error);
    std::printf("  \"%s\" by %s, %zu bytes%s\n", items[i].heading, items[i].author,
                text.size(), items[i].isChapter ? ", a Chapter heading" : "");
    PrintID("id", ids[i]);
  }

  SRVRECORD* record = nullptr;
  Check("SRV_OPENRECORD", openRecord(corpus, nullptr, &ids[1], &record, &revision, error), error);
  SRVRECORD* again = nullptr;
  const uint16_t rc = openRecord(corpus, nullptr, &ids[1], &again, &revision, error);
  std::printf("opening it twice gives code %u: %s\n", rc, error);
  const std::string text = RecordText("A section, revised", author, "Ben");
  Check("SRV_WRITERECORD",
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error),
        error);
  closeRecord(record, nullptr, nullptr);
  Check("SRV_CLOSERECORD", getInfo(corpus, nullptr, &revision, error), error);
  std::printf("rewrote the section record\n");
  Check("SRV_DESTROYRECORD", destroyRecord(corpus, nullptr, &ids[2], &revision, error), error);
  std::printf("removed \"%s\"\n", items[2].heading);
  const uint16_t committed = commit(corpus, nullptr, 0, &revision, error);
  std::printf("commit with records waiting for the index gives code %u:\n%s\n", committed,
              error);
}

// The query callback: counts the time slices and accepts the result.
int16_t OnQuery(intptr_t data, uint32_t code, uintptr_t value) {
  auto* slices = reinterpret_cast<unsigned*>(data);
  if (code == 2) ++*slices;
  if (code == 0) std::printf("  the query found %lu records\n", static_cast<unsigned long>(value));
  return 0;
}

void RunQuery(SRVCRP* corpus) {
  auto createBinder = Entry<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
  auto destroyBinder = Entry<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
  auto changeQuery = Entry<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
  auto getCount = Entry<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;

  // One page listing the query's hits.
  const char* descriptions[] = {"[include: [hitrecords]]"};
  SRVPAGE* page = nullptr;
  SRVBINDER* binder = nullptr;
  Check("SRV_CREATEBINDER",
        createBinder(corpus, "", 1, descriptions, nullptr, 0, &page, &binder, &revision, error),
        error);
  for (const char* query : {"bold", "[and: bold revised]"}) {
    unsigned slices = 0;
    std::printf("query \"%s\":\n", query);
    Check("SRV_CHANGEQUERY",
          changeQuery(binder, query, OnQuery, reinterpret_cast<intptr_t>(&slices), &revision,
                      error),
          error);
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    Check("SRV_GETCOUNT", getCount(page, &counts, &revision, error), error);
    std::printf("  %lu hits, the page lists %lu records\n",
                static_cast<unsigned long>(counts.hits),
                static_cast<unsigned long>(counts.viewRecords));
  }
  destroyBinder(binder);
}

// One record of the sample: its heading and its paragraphs.
struct SampleRecord {
  std::string heading;
  std::vector<std::string> paragraphs;
  tagCRPID id{};
};

// The sample file: "= heading" opens a record, the lines after it are its
// paragraphs, "#" lines and empty lines are left out.
std::vector<SampleRecord> ReadSample(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "demo: cannot read the sample %s\n", file.c_str());
    std::exit(1);
  }
  std::vector<SampleRecord> records;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 2, "= ") == 0) {
      records.push_back({line.substr(2), {}, {}});
    } else if (!records.empty()) {
      records.back().paragraphs.push_back(line);
    }
  }
  return records;
}

// A sample record's text: its heading between two heading bytes, then each
// paragraph ended by a paragraph byte.
std::string SampleText(const SampleRecord& record) {
  std::string text = "\x07" + record.heading + "\x07\x04";
  for (const std::string& paragraph : record.paragraphs) text += paragraph + "\x04";
  return text;
}

std::string IdText(const tagCRPID& id) {
  char text[48];
  std::snprintf(text, sizeof text, "%lx.%lx.%lx.%lx", static_cast<unsigned long>(id.part[0]),
                static_cast<unsigned long>(id.part[1]), static_cast<unsigned long>(id.part[2]),
                static_cast<unsigned long>(id.part[3]));
  return text;
}

// Prints one node of the query map: the terms and operators with the
// number of records each found.
int16_t PrintMapNode(intptr_t, uint16_t code, uint32_t, const char* text, uint32_t count) {
  if (code == 0) {
    std::printf("    the query is wrong: %s\n", text);
  } else {
    std::printf("    %s %s: %ld records\n", code == 1 ? "term" : "operator", text,
                count == 0xFFFFFFFFu ? -1L : static_cast<long>(count));
  }
  return 1;
}

// Collects the pieces of the record streams a page read hands over.
uint16_t CollectStream(intptr_t data, const tagCRPID*, const void* bytes, uint32_t count) {
  static_cast<std::string*>(reinterpret_cast<void*>(data))
      ->append(static_cast<const char*>(bytes), count);
  return 1;
}

// The excerpts of a record's stream as readable text: each excerpt between
// "..." marks, the hits in it between brackets.
std::string Excerpts(const std::string& stream) {
  std::string out;
  bool inExcerpt = false, inHit = false;
  const size_t from = stream.find('\x0c');
  for (size_t i = from == std::string::npos ? stream.size() : from; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\x0c') {
      out += inExcerpt ? " ..." : (out.empty() ? "... " : "  ... ");
      inExcerpt = !inExcerpt;
    } else if (c == '\x0b') {
      out += inHit ? ']' : '[';
      inHit = !inHit;
    } else if (c == '\x04' || c == '\x07') {
      out += ' ';
    } else if (inExcerpt && static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out;
}

void RunSampleQueries(SRVCRP* corpus, const std::vector<SampleRecord>& records) {
  auto createBinder = Entry<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
  auto destroyBinder = Entry<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
  auto changeQuery = Entry<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
  auto getCount = Entry<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
  auto getRecordId = Entry<PFN_SRV_GETRECORDID>("SRV_GETRECORDID");
  auto findLocation = Entry<PFN_SRV_FINDLOCATION>("SRV_FINDLOCATION");
  auto enumQueryMap = Entry<PFN_SRV_ENUMQUERYMAP>("SRV_ENUMQUERYMAP");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;

  // A page of the hits, a page of every record, and the hits read as
  // excerpts of five words each side of a hit.
  const char* descriptions[] = {"[include: [hitrecords]]", "[include: [universe]]",
                                "[include: [hitrecords][kwic, 5]]"};
  SRVPAGE* pages[3] = {};
  auto readPageRecords = Entry<PFN_SRV_READPAGERECORDS>("SRV_READPAGERECORDS");
  SRVBINDER* binder = nullptr;
  Check("SRV_CREATEBINDER",
        createBinder(corpus, "", 3, descriptions, nullptr, 0, pages, &binder, &revision, error),
        error);
  for (const char* query : {"wolf", "[and: fox, grapes]", "[approxphrase: slow but steady]",
                            "[or: sun, lion]"}) {
    std::printf("sample query \"%s\":\n", query);
    Check("SRV_CHANGEQUERY",
          changeQuery(binder, query, nullptr, 0, &revision, error), error);
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    Check("SRV_GETCOUNT", getCount(pages[0], &counts, &revision, error), error);
    std::printf("  %lu hits\n", static_cast<unsigned long>(counts.hits));
    Check("SRV_ENUMQUERYMAP", enumQueryMap(binder, PrintMapNode, 0, &revision, error), error);
    for (uint32_t i = 0; i < counts.viewRecords; ++i) {
      tagCRPID id{};
      Check("SRV_GETRECORDID", getRecordId(pages[0], i, &id, &revision, error), error);
      // Where the hit stands among all the records.
      uint32_t ordinal = 0;
      int16_t state = 0;
      Check("SRV_FINDLOCATION",
            findLocation(pages[1], 2, i + 1, &ordinal, &state, &revision, error), error);
      const char* heading = "?";
      for (const SampleRecord& r : records) {
        if (std::memcmp(&r.id, &id, sizeof id) == 0) heading = r.heading.c_str();
      }
      std::printf("  hit %lu: record %lu of %lu, id %s, \"%s\"\n",
                  static_cast<unsigned long>(i + 1), static_cast<unsigned long>(ordinal + 1),
                  static_cast<unsigned long>(records.size()), IdText(id).c_str(), heading);
      std::string stream;
      Check("SRV_READPAGERECORDS",
            readPageRecords(pages[2], i, 1, 0, CollectStream, reinterpret_cast<intptr_t>(&stream),
                            &revision, error),
            error);
      std::printf("    %s\n", Excerpts(stream).c_str());
    }
  }
  destroyBinder(binder);
}

// The sample end to end: a corpus, its records, the index, queries.
void RunSample(SRVSESSION* session, const std::string& path, const std::string& sampleDir) {
  auto closeCorpus = Entry<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
  auto createRecord = Entry<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
  auto writeRecord = Entry<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
  auto closeRecord = Entry<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
  auto getInfo = Entry<PFN_SRV_GETINFO>("SRV_GETINFO");
  auto updateIndex = Entry<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
  auto commit = Entry<PFN_SRV_COMMIT>("SRV_COMMIT");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0, position = 0;

  std::vector<SampleRecord> records = ReadSample(sampleDir + "/fables.txt");
  tagCRPID fable{};
  uint16_t depth = 0;
  SRVCRP* corpus = NewCorpus(session, path, "Fable", &fable, &depth);
  std::printf("created the sample corpus %s\n", path.c_str());
  for (size_t i = 0; i < records.size(); ++i) {
    SRVRECORD* record = nullptr;
    Check("SRV_CREATERECORD",
          createRecord(corpus, nullptr, i ? &records[i - 1].id : nullptr, nullptr, &position,
                       &record, &revision, error),
          error);
    const std::string text = SampleText(records[i]);
    Check("SRV_WRITERECORD",
          writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error),
          error);
    tagCRPID level = fable;
    closeRecord(record, &level, &records[i].id);
    Check("SRV_CLOSERECORD", getInfo(corpus, nullptr, &revision, error), error);
  }
  std::printf("imported %zu fables\n", records.size());
  Check("SRV_UPDATEINDEX", updateIndex(corpus, nullptr, 0, &revision, error), error);
  Check("SRV_COMMIT", commit(corpus, nullptr, 0, &revision, error), error);
  std::printf("indexed and committed, revision %lu\n", static_cast<unsigned long>(revision));
  RunSampleQueries(corpus, records);
  closeCorpus(corpus);
}

void RunCorpus(const std::string& path, const std::string& sampleDir) {
  auto createSession = Entry<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
  auto destroySession = Entry<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
  auto openCorpus = Entry<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
  auto closeCorpus = Entry<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
  auto readLevelDepth = Entry<PFN_SRV_READLEVELDEPTH>("SRV_READLEVELDEPTH");
  auto addField = Entry<PFN_SRV_ADDFIELD>("SRV_ADDFIELD");
  auto readFieldName = Entry<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
  auto commit = Entry<PFN_SRV_COMMIT>("SRV_COMMIT");
  auto getInfo = Entry<PFN_SRV_GETINFO>("SRV_GETINFO");
  auto getOptions = Entry<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");

  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  Check("SRV_CREATESESSION", createSession(0, nullptr, 0, &session, error), error);
  tagCRPID level{};
  uint16_t depth = 0;
  SRVCRP* corpus = NewCorpus(session, path, "Chapter", &level, &depth);
  std::printf("created %s\n", path.c_str());
  uint32_t rights = 0, revision = 0;
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  LevelFormats(&style, &para, &chara);
  std::printf("defined the level Chapter at depth %u\n", depth);
  tagCRPID field{};
  Check("SRV_ADDFIELD",
        addField(corpus, "Author", 1, 1, &chara, 0, nullptr, &field, &revision, error), error);
  std::printf("defined the text field Author\n");

  std::string stage;
  Check("SRV_COMMIT",
        commit(corpus, ShowProgress, reinterpret_cast<intptr_t>(&stage), &revision, error), error);
  std::printf("committed, revision %lu\n", static_cast<unsigned long>(revision));
  closeCorpus(corpus);

  tagCRPOPENOPTIONSA open{};
  open.size = sizeof open;
  open.access = 0;  // read only
  corpus = nullptr;
  Check("SRV_OPENCORPUS",
        openCorpus(session, path.c_str(), &open, 0, nullptr, 0, &rights, &corpus, &revision,
                   error),
        error);
  tagSRVINFO info{};
  Check("SRV_GETINFO", getInfo(corpus, &info, &revision, error), error);
  std::printf("reopened: version %u, revision %lu\n", info.version,
              static_cast<unsigned long>(revision));
  std::printf("  path: %s\n", info.path);
  std::printf("  revision date: %s\n", info.revisionDate);
  std::printf("  writable: %u, full access: %u\n", info.writable, info.fullAccess);
  std::printf("  language module: %s (locale %lu, code page %u)\n", info.languageModule,
              static_cast<unsigned long>(info.locale), info.codePage);
  tagCRPCREATEOPTIONSA made;
  Check("SRV_GETOPTIONS", getOptions(corpus, &made, &open, &revision, error), error);
  std::printf("  create flags %lu, compression %u\n", static_cast<unsigned long>(made.flags),
              made.compression);

  char name[SRV_LEVELNAME_SIZE] = "";
  LevelFormats(&style, &para, &chara);
  Check("SRV_READLEVELDEPTH",
        readLevelDepth(corpus, 1, name, &level, &style, &para, &chara, &revision, error), error);
  std::printf("  level at depth 1: %s (font %s)\n", name, chara.font);
  uint16_t type = 0, flags = 0, attribute = 0;
  Check("SRV_READFIELDNAME",
        readFieldName(corpus, "Author", &field, &type, &flags, &chara, &attribute, &revision,
                      error),
        error);
  std::printf("  field Author: type %u, flags %u\n", type, flags);
  closeCorpus(corpus);

  open.access = 3;  // exclusive, for writing
  corpus = nullptr;
  Check("SRV_OPENCORPUS",
        openCorpus(session, path.c_str(), &open, 0, nullptr, 0, &rights, &corpus, &revision,
                   error),
        error);
  RunRecords(corpus, level, field);
  RunQuery(corpus);
  closeCorpus(corpus);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  RunSample(session, dir + "/sample.crp", sampleDir);
  destroySession(session);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: demo [path of ABSRV4SB.so] [locale, e.g. 0x409] [path of the corpus]\n"
        "            [folder of the sample]\n"
        "Loads the corpus server, makes a corpus of a few records and one of Aesop's\n"
        "fables, indexes them, runs queries and prints the hits with their excerpts.\n"
        "The server must be registered first (arbor_install).\n");
    return 0;
  }
  std::string path = argc > 1 ? argv[1] : DefaultLibrary(argv[0]);
  uint32_t locale = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0x409;
  std::string corpus = argc > 3 ? argv[3] : DefaultCorpus();
  std::string sample = argc > 4 ? argv[4] : ARBOR_SAMPLE_DIR;

  g_server = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_server) {
    std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto registerServer = Entry<PFN_DLLREGISTERSERVER>("DLLREGISTERSERVER");
  auto initialize = Entry<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
  auto terminate = Entry<PFN_SRV_TERMINATE>("SRV_TERMINATE");
  auto version = Entry<PFN_SRV_GETSERVERVERSION>("SRV_GETSERVERVERSION");
  auto fullName = Entry<PFN_SRV_GETFULLSERVERNAME>("SRV_GETFULLSERVERNAME");

  registerServer();
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint16_t rc = initialize(locale, error);
  if (rc != 0) {
    std::fprintf(stderr, "demo: SRV_INITIALIZE failed with code %u:\n%s\n", rc, error);
    dlclose(g_server);
    return 1;
  }
  std::printf("server version: %u\n", version());

  char name[SRV_SERVERNAME_SIZE] = "";
  rc = fullName("<.>", name, error);
  if (rc == 0) {
    std::printf("full name of <.>: %s\n", name);
  } else {
    std::printf("SRV_GETFULLSERVERNAME of <.> gave code %u %s\n", rc, error);
  }

  RunCorpus(corpus, sample);

  terminate();
  dlclose(g_server);
  std::printf("server shut down\n");
  return 0;
}
