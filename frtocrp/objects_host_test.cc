// Objects across import and export, as a host sees them: object files
// handed to registered handler libraries or copied into OLE, data and
// named-class objects, inline objects, the title page, properties and the
// hit list on import; object definitions and object files beside the
// output on export, and documents whose objects come back out equal to
// the files they were made from.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fltapi/testmods/token_builder.h"
#include "frtocrp/export_testutil.h"
#include "frtocrp/testmods/bindhandler.h"

namespace {

using exporttest::ExportHost;
using importtest::Elem;
using importtest::g_log;

// RegisterHandler stores this class with the blank turned into an underscore, while definitions
// and the HND property carry it with the blank, so an object finds its handler only if the
// importer maps one form to the other.
constexpr char kPictureHandler[] = "Framework Test";

// A file that cannot be opened gives an empty string, so comparing it with the expected bytes
// fails as an ordinary test failure. A missing file and an empty one look the same here; tests
// that care count the definitions as well.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The generator is seeded by the caller and its sequence is fixed by the C++ standard, so the same
// length and seed give the same bytes on every run. Each byte is the low 8 bits of one draw, so a
// shorter string is the start of a longer one with the same seed.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Appends the low bytes of v, lowest first: 0x041B with 2 bytes becomes 1B 04. bytes may be at
// most 4, as a shift by 32 or more is undefined for a 32-bit value.
void PutLE(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// A BMP file of width x height pixels at bpp bits, with a full colour
// table below 16 bits per pixel, the bits right behind it.
std::string BmpFile(int32_t width, int32_t height, uint16_t bpp, unsigned seed) {
  // Depths up to 8 bits need an entry for each possible pixel value: 2 at 1 bit, 16 at 4 bits, 256
  // at 8 bits. Deeper pixels hold their colour themselves.
  const uint32_t colours = bpp <= 8 ? 1u << bpp : 0;
  // Rows are padded to whole 32-bit units. 7 pixels at 24 bits are 168 bits, (168 + 31) / 32 is 6
  // units, so 24 bytes; 7 pixels at 1 bit still take 4 bytes.
  const uint32_t stride = ((static_cast<uint32_t>(width) * bpp + 31) / 32) * 4;
  const uint32_t bits = stride * static_cast<uint32_t>(height);
  // The file header, the info header and 4 bytes per colour come before the bits. A 7 x 5 picture
  // at 1 bit has them at 14 + 40 + 8 = 62, and with 20 bytes of bits the file size written below
  // is 82.
  const uint32_t offset = 14 + 40 + 4 * colours;
  std::string f = "BM";
  PutLE(&f, offset + bits, 4);
  PutLE(&f, 0, 4);
  PutLE(&f, offset, 4);
  PutLE(&f, 40, 4);
  PutLE(&f, static_cast<uint32_t>(width), 4);
  PutLE(&f, static_cast<uint32_t>(height), 4);
  PutLE(&f, 1, 2);
  PutLE(&f, bpp, 2);
  PutLE(&f, 0, 4);
  PutLE(&f, bits, 4);
  PutLE(&f, 2835, 4);
  PutLE(&f, 2835, 4);
  PutLE(&f, 0, 4);
  PutLE(&f, 0, 4);
  std::string table = RandomBytes(4 * colours, seed);
  // The fourth byte of a colour entry is reserved and zero in the format, so the random value
  // there is cleared.
  for (size_t i = 3; i < table.size(); i += 4) table[i] = 0;
  // The next seed keeps the pixels from starting with the same bytes as the colour table.
  return f + table + RandomBytes(bits, seed + 1);
}

// A placeable metafile: the 22-byte header with its checksum, then a
// METAHEADER and one rectangle record before the end record.
std::string PlaceableWmf() {
  std::string h;
  PutLE(&h, 0x9AC6CDD7u, 4);
  PutLE(&h, 0, 2);
  // The bounding box, 2880 by 1440 units. With the 1440 units per inch written next, the picture
  // measures 2 by 1 inches.
  for (uint16_t v : {0, 0, 2880, 1440}) PutLE(&h, v, 2);
  PutLE(&h, 1440, 2);
  PutLE(&h, 0, 4);
  // The checksum is the XOR of the ten 16-bit words written so far, so it has to be worked out
  // after the other 20 bytes are in place and be appended last. The casts to uint8_t keep a byte
  // such as D7, negative as a signed char, from spreading ones into the upper half of its word.
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2)
    sum ^=
        static_cast<uint16_t>(static_cast<uint8_t>(h[i]) | (static_cast<uint8_t>(h[i + 1]) << 8));
  PutLE(&h, sum, 2);
  std::string records;
  PutLE(&records, 7, 4);  // Rectangle: 7 words
  PutLE(&records, 0x041B, 2);
  // Metafile records store parameters last to first: bottom 1000, right 2000, top 100, left 200.
  for (uint16_t v : {1000, 2000, 100, 200}) PutLE(&records, v, 2);
  PutLE(&records, 3, 4);  // the end record
  PutLE(&records, 0, 2);
  // The METAHEADER is built after the records because it holds the length of the whole metafile in
  // 16-bit words: 9 for the header itself plus 20 / 2 for the records gives 19. The 7 further down
  // is the size of the largest record, the rectangle.
  std::string m;
  PutLE(&m, 1, 2);
  PutLE(&m, 9, 2);
  PutLE(&m, 0x300, 2);
  PutLE(&m, static_cast<uint32_t>(9 + records.size() / 2), 4);
  PutLE(&m, 0, 2);
  PutLE(&m, 7, 4);
  PutLE(&m, 0, 2);
  return h + m + records;
}

// A stored spotmap without zones around a picture file.
std::string SpotmapFile(const std::string& picture) {
  // The picture's length stands at byte 8, a zero at byte 12, and the picture runs from byte 16 to
  // the end of the file.
  std::string s = "ARBORSPM";
  PutLE(&s, static_cast<uint32_t>(picture.size()), 4);
  PutLE(&s, 0, 4);
  return s + picture;
}

// An OLE 1 object file: the version (first byte high), the class name
// "StdFileEditing" or "Static" from byte 2, then data.
std::string OleFile(const char* className, const std::string& data) {
  std::string s = "\x01\x02";
  s += className;
  // Data always begins at byte 18. "StdFileEditing" ends at byte 16 and gets two zeros, "Static"
  // ends at byte 8 and gets ten; a class name of more than 16 characters would be cut.
  s.resize(18, '\0');
  return s + data;
}

// Holds what the import and export tests share. A test queues tokens in script, RunImport plays
// them into the corpus, and Answer(i) is the reply to the i-th queued token, counted from 0. The
// corpus stays open between imports, so a test clears script before the next one to avoid playing
// the old tokens again. On export the hook on the writer notes what each definition carried.
class ObjectFiles : public ExportHost {
 protected:
  void SetUp() override {
    ExportHost::SetUp();
    // A skip or fatal failure in the base ends only the base's SetUp, so this one has to check for
    // it before it touches the writer or the registry.
    if (IsSkipped() || HasFatalFailure()) return;
    writer->keepPayloads = true;
    replayProc = true;
    RegisterHandler(kPictureHandler, "test_objhand_handler.so");
    RegisterHandler("No Load", "test_objx_noload.so");
    RegisterHandler("No Start", "test_objx_nostart.so");
    RegisterHandler("No Error", "test_objx_noerror.so");
    RegisterHandler("Bitmap", "ABBMP4.so");
    RegisterHandler("Metafile", "ABWMF4.so");
    RegisterHandler("Spotmap", "ABSPM4.so");
    // Definitions on export record the file names they carry.
    writer->onToken = [this](TFCODE code, uintptr_t length) {
      // For these tokens length carries the address of the definition record, and zero means there
      // is none. The range test relies on the definition codes being consecutive.
      if (code >= TF_DEFINE_ARBOR_OBJECT && code <= TF_DEFINE_CLASS_OBJECT && length) {
        const auto* def = reinterpret_cast<const tagFLTOBJECTDEF*>(length);
        // A null file name is kept as an empty string, so definedFiles and definedSizes have one
        // entry each per definition and share their indexes.
        definedFiles.push_back(def->dataFile ? def->dataFile : "");
        definedSizes.emplace_back(def->width, def->height);
      }
      // The acceptance token comes before the definition, and its record can be written to. What
      // is changed here in place is what the export then works with: the file name it writes the
      // object to, and the request for a size.
      if (code >= TF_OK_ARBOR_OBJECT && code <= TF_OK_CLASS_OBJECT && length) {
        auto* def = reinterpret_cast<tagFLTOBJECTDEF*>(length);
        if (chosenName) def->dataFile = chosenName;
        if (wantSize) def->flags |= CRPFLT_OBJ_WANTSIZE;
      }
    };
  }

  // As a handler registers itself: its file name under its class, blanks
  // stored as "_".
  static void RegisterHandler(std::string name, const char* library) {
    for (char& c : name)
      if (c == ' ') c = '_';
    plat::RegKey root = nullptr;
    ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Object_Handlers", &root), plat::kRegSuccess);
    EXPECT_EQ(plat::RegSetValue(root, name.c_str(), library), plat::kRegSuccess);
    plat::RegCloseKey(root);
  }

  // Gives the call record kept inside a handler library. Opening a library that is loaded already
  // gives the same instance, so the import and the test see the same counters. The handle goes to
  // m_libs and stays open until TearDown, so the record outlives the import's own use of the
  // library.
  bindtest::Calls* Calls(const char* library) {
    void* lib = dlopen((arbortest::BinDir() + "/" + library).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    m_libs.push_back(lib);
    auto probe = reinterpret_cast<void* (*)()>(dlsym(lib, "TestBind_Calls"));
    return static_cast<bindtest::Calls*>(probe());
  }
  // Pointers from Calls must not be used after this, as the libraries may be unloaded here.
  void TearDown() override {
    for (void* lib : m_libs) dlclose(lib);
    ExportHost::TearDown();
  }

  // A file in the scratch folder with these bytes: its path.
  const char* File(const char* name, const std::string& bytes) {
    const std::string path = Path(name);
    WriteAll(path, bytes);
    // Definition records hold the bare pointer, so the path must live until the import has run;
    // Keep holds on to it.
    return Keep(path);
  }
  // Builds a definition record that outlives the call. The handler class is copied here, but file
  // and source are stored as given, so the caller has to pass strings that last, from File, from
  // Keep or literals. A null handler suits OLE and class definitions, which copy the file without
  // one.
  const tagFLTOBJECTDEF* Def(const char* file, const char* handler, uint16_t replace = 0,
                             const char* source = nullptr) {
    tagFLTOBJECTDEF def = {};
    def.size = CRPFLT_OBJECTDEF_SIZE;
    // The tests rely on three values: 0 for a plain definition, 1 to replace an object of that
    // name under its old id, and 3 to keep the object that is there.
    def.replace = replace;
    def.dataFile = file;
    def.handlerClass = handler ? Keep(handler) : nullptr;
    def.sourceFile = source;
    return KeepRecord(def);
  }
  // Class object tokens carry this pair of class and name as their data, where the other object
  // tokens carry a plain name.
  const tagFLTOBJECTNAME* Name(const char* objectClass, const char* name) {
    return KeepRecord(tagFLTOBJECTNAME{CRPFLT_OBJECTNAME_SIZE, Keep(objectClass), Keep(name)});
  }

  // False stands for every nonzero result of the call. When it is false, id should not be used, so
  // tests that go on to read the object assert on the result.
  bool ObjectId(const char* objectClass, const char* name, tagCRPID* id) {
    return F(CRP_GETOBJECTIDA)(corpus, objectClass, name, id) == 0;
  }
  std::string ObjectBytes(const tagCRPID& id) {
    HCRPOBJECT object = nullptr;
    if (F(CRP_OPENOBJECT)(corpus, &id, CRP_OBJECT_READ4, &object) != 0) return "<none>";
    std::string out;
    char buffer[4096];
    uint32_t n = 0;
    while (F(CRP_READOBJECT)(object, buffer, sizeof buffer, &n) == 0 && n) out.append(buffer, n);
    F(CRP_CLOSEOBJECT)(object);
    return out;
  }
  // An object property, or "<none>".
  std::string Property(const tagCRPID* owner, const char* name) {
    uint32_t size = 0;
    // A null owner asks for a property of the corpus itself, as the tests do for HIT, TPG and
    // MINE.
    const uint16_t kind = owner ? CRP_OWNER_OBJECT : CRP_OWNER_CORPUS;
    // The size is asked for first, so values of any length fit. They come back with the
    // terminating zero if one was stored, which is why the tests compare against strings with an
    // explicit '\0' at the end.
    if (F(CRP_GETPROPERTYSIZEA)(corpus, owner, kind, name, &size) != 0) return "<none>";
    std::string value(size, '\0');
    uint32_t read = 0;
    F(CRP_READPROPERTYA)(corpus, owner, kind, name, value.data(), 0, size, &read);
    value.resize(read);
    return value;
  }

  // One entry per definition token, in the order they were sent. Export does not empty it, so a
  // test that exports twice clears it in between unless it wants both runs.
  std::vector<std::string> definedFiles;
  std::vector<std::pair<uint16_t, uint16_t>> definedSizes;
  // Null leaves the file name to the export. Otherwise the name is offered for every object, and
  // the string must last through the export.
  const char* chosenName = nullptr;
  bool wantSize = false;
  std::vector<void*> m_libs;
};

// ---- Import ---------------------------------------------------------------

TEST_F(ObjectFiles, AnObjectOfTheMakersClassGoesToItsHandlerAndLosesOfnWithoutASourceName) {
  // The two definitions differ only in the source name, so a difference in OFN can come from
  // nothing else.
  const std::string bytes = RandomBytes(20000, 1);
  const char* file = File("picture.tst", bytes);
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"), reinterpret_cast<uintptr_t>(Def(file, kPictureHandler)));
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Named"),
      reinterpret_cast<uintptr_t>(Def(file, kPictureHandler, 0, Keep("C:\\pics\\orig.tst"))));
  const Results r = RunImport();
  EXPECT_EQ(r.parse, 0) << LogText();
  EXPECT_EQ(Answer(0), 0) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id)) << LogText();
  EXPECT_EQ(Property(&id, "HND"), std::string(kPictureHandler) + '\0');
  EXPECT_EQ(Property(&id, "OFN"), "<none>");
  EXPECT_TRUE(ObjectBytes(id) == bytes);
  ASSERT_TRUE(ObjectId("Arbor Objects", "Named", &id));
  EXPECT_NE(Property(&id, "OFN"), "<none>");
}

TEST_F(ObjectFiles, HandlersLackingEntriesAreReportedUsedUnstartedOrGiveAnEmptyErrorText) {
  const char* file = File("a.bin", "abc");
  // The call records live in the libraries and not in the fixture, so they are set back to empty
  // before the import.
  bindtest::Calls* noStart = Calls("test_objx_nostart.so");
  bindtest::Calls* noError = Calls("test_objx_noerror.so");
  bindtest::Calls* noLoad = Calls("test_objx_noload.so");
  *noStart = {};
  *noError = {};
  *noLoad = {};
  // Makes this handler's load report a failure, which leads the import to ask for an error text
  // the handler has no entry for.
  noError->loadAnswer = 1;
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("A"), reinterpret_cast<uintptr_t>(Def(file, "No Load")));
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("B"), reinterpret_cast<uintptr_t>(Def(file, "No Start")));
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("C"), reinterpret_cast<uintptr_t>(Def(file, "No Error")));
  RunImport();
  EXPECT_EQ(Answer(0), 100);
  EXPECT_TRUE(Logged("cannot be loaded from a file by the handler No Load")) << LogText();
  // A handler that turns out to have no load entry has been started by then, so it must also be
  // stopped exactly once.
  EXPECT_EQ(noLoad->starts, 1);
  EXPECT_EQ(noLoad->stops, 1);
  EXPECT_EQ(Answer(1), 0);
  EXPECT_EQ(noStart->loads, 1);
  EXPECT_EQ(noStart->name, "B");
  EXPECT_EQ(noStart->file, file);
  // Without a start entry nothing is started, yet the load goes ahead and the definition succeeds.
  EXPECT_EQ(noStart->starts, 0);
  EXPECT_EQ(Answer(2), 100);
  EXPECT_EQ(noError->loads, 1);
  // The fixed part of the message is logged although the handler supplies no text to follow it.
  EXPECT_TRUE(Logged("The object handler failed: ")) << LogText();
  EXPECT_FALSE(Logged("the test handler failed"));
}

// Covers the way out when no handler is installed: a file with an OLE header is stored in class
// Ole without its first 18 bytes, and any other file is refused with 100.
TEST_F(ObjectFiles, AnOleFileWithoutAHandlerBecomesAnOleObjectThatInlineTokensFind) {
  const std::string data = RandomBytes(9000, 2);
  const char* file = File("ole.bin", OleFile("StdFileEditing", data));
  // Def returns a pointer to const, but the record behind it is the fixture's own copy and may be
  // changed until the import runs.
  tagFLTOBJECTDEF* def = const_cast<tagFLTOBJECTDEF*>(Def(file, "Not Installed"));
  def->flags = CRPFLT_OBJ_ICON;
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Sheet"), reinterpret_cast<uintptr_t>(def));
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Junk"),
      reinterpret_cast<uintptr_t>(Def(File("junk.bin", "no ole here at all"), "Not Installed")));
  Add(TF_RECORD_NEW);
  AddText("before");
  Add(TF_ARBOR_OBJECT, Keep("Sheet"), 0);
  const Results r = RunImport();
  EXPECT_EQ(r.parse, 0);
  EXPECT_EQ(Answer(0), 0) << LogText();
  EXPECT_EQ(Answer(1), 100);
  EXPECT_TRUE(Logged("No handler Not Installed is installed")) << LogText();
  // The fifth token, after two definitions, the record and its text. It is an inline token for the
  // maker's class, yet it finds the object although that was stored in class Ole.
  EXPECT_EQ(Answer(4), 0) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Ole", "Sheet", &id));
  EXPECT_TRUE(ObjectBytes(id) == data);
  EXPECT_EQ(Property(&id, "HND"), std::string("Ole\0", 4));
  // The file has the version high byte first, 01 02; the property has it low byte first, 02 01.
  EXPECT_EQ(Property(&id, "VERSION"), std::string("\x02\x01", 2));
  EXPECT_EQ(Property(&id, "LINKED"), std::string(1, '\0'));
  EXPECT_EQ(Property(&id, "ICONIC"), std::string(1, '\1'));
  // The inline token became element 32 of the record.
  size_t objects = 0;
  for (const auto& record : Records())
    for (const Elem& e : record) objects += e.type == CRPAIF_OBJECT;
  EXPECT_EQ(objects, 1u);
}

TEST_F(ObjectFiles, AnInlineObjectsPictureRecordIsReadNoFurtherThanItsSize) {
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(File("p.tst", RandomBytes(50, 12)), kPictureHandler)));
  // Records of the default size and shorter, each in a block of its own
  // size, so that a read past it is caught.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  // 2 is the smallest record that can hold its own size field, and 7 ends in the middle of the
  // record. Both are to be accepted, with the fields past the end left unread.
  for (uint16_t size : {uint16_t{CRPFLT_PICTURE_DEFAULT_SIZE}, uint16_t{2}, uint16_t{7}}) {
    blocks.emplace_back(new uint8_t[size]());
    // The record begins with its size as 16 bits, and the rest of the block is zero. memcpy is
    // used because the block is a plain byte array.
    memcpy(blocks.back().get(), &size, 2);
    Add(TF_RECORD_NEW);
    Add(TF_ARBOR_OBJECT, Keep("Pic"), reinterpret_cast<uintptr_t>(blocks.back().get()));
  }
  RunImport();
  // Token 0 is the definition, and each picture adds a record token and an object token, so the
  // inline objects are tokens 2, 4 and 6.
  for (size_t i : {2u, 4u, 6u}) EXPECT_EQ(Answer(i), 0) << i << LogText();
  size_t objects = 0;
  for (const auto& r : Records())
    for (const Elem& e : r) objects += e.type == CRPAIF_OBJECT;
  EXPECT_EQ(objects, 3u);
}

// Three imports run into one corpus: the first creates the object, the second leaves it alone
// under mode 3, and the third replaces it under mode 1. The id is compared byte for byte at the
// end, since whatever stored the id earlier would lose the object if it changed.
TEST_F(ObjectFiles, AReplacedBitmapKeepsItsIdSoLinksStillResolve) {
  const char* first = File("one.tst", RandomBytes(100, 3));
  const std::string second = RandomBytes(300, 4);
  const char* file2 = File("two.tst", second);
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(first, kPictureHandler)));
  RunImport();
  tagCRPID before = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &before));
  script.clear();
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(file2, kPictureHandler, 3)));
  RunImport();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id));
  EXPECT_FALSE(ObjectBytes(id) == second);  // mode 3 keeps the old object
  script.clear();
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(file2, kPictureHandler, 1)));
  RunImport();
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id));
  EXPECT_TRUE(ObjectBytes(id) == second);
  EXPECT_EQ(memcmp(&id, &before, sizeof id), 0);
}

TEST_F(ObjectFiles, AReplacementThatFailsToLoadLeavesTheOldObjectAsItWas) {
  const std::string bytes = RandomBytes(5000, 5);
  const char* first = File("one.tst", bytes);
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(first, kPictureHandler, 0, Keep("C:\\pics\\one.tst"))));
  RunImport();
  tagCRPID before = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &before)) << LogText();
  // Kept so that the failed replacements below can be shown to leave the properties alone as well
  // as the bytes.
  const std::string ofn = Property(&before, "OFN");
  ASSERT_NE(ofn, "<none>");

  // The handler cannot read the new file; an unregistered handler class
  // with a file that is no OLE object fails as well.
  struct Case {
    const char* what;
    const tagFLTOBJECTDEF* def;
  } cases[] = {
      {"load fails", Def(Keep(Path("missing.tst")), kPictureHandler, 1)},
      {"no handler", Def(File("junk.bin", "no ole here at all"), "Not Installed", 1)},
  };
  for (const Case& c : cases) {
    // Both cases run against the same object, so the second also shows that the first left it fit
    // to be replaced again.
    SCOPED_TRACE(c.what);
    script.clear();
    Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"), reinterpret_cast<uintptr_t>(c.def));
    RunImport();
    EXPECT_EQ(Answer(0), 100) << LogText();
    tagCRPID id = {};
    ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id)) << LogText();
    EXPECT_EQ(memcmp(&id, &before, sizeof id), 0);
    EXPECT_TRUE(ObjectBytes(id) == bytes);
    EXPECT_EQ(Property(&id, "OFN"), ofn);
    EXPECT_EQ(Property(&id, "HND"), std::string(kPictureHandler) + '\0');
  }
  // Nothing else is left in the class.
  HCRPITERATOR it = nullptr;
  ASSERT_EQ(F(CRP_CREATEOBJECTITERATORA)(corpus, "Arbor Objects", "*", &it), 0);
  char name[CRP_NAME_SIZE] = {};
  tagCRPID none = {};
  // All names in the class are collected and compared as a whole. An old object left behind under
  // the name it was set aside with would show up here as a second entry.
  std::vector<std::string> names;
  for (uint16_t rc = F(CRP_FIRSTA)(it, name, &none); rc == 0; rc = F(CRP_NEXTA)(it, name, &none))
    names.emplace_back(name);
  F(CRP_DESTROYITERATOR)(it);
  EXPECT_EQ(names, std::vector<std::string>{"Pic"});

  // A replacement that loads still takes the old id, and the new file's
  // properties.
  const std::string second = RandomBytes(9000, 6);
  script.clear();
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(File("two.tst", second), kPictureHandler, 1)));
  RunImport();
  EXPECT_EQ(Answer(0), 0) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id));
  EXPECT_EQ(memcmp(&id, &before, sizeof id), 0);
  EXPECT_TRUE(ObjectBytes(id) == second);
  // The new definition gives no source name. The OFN of the old object must not survive along with
  // its id.
  EXPECT_EQ(Property(&id, "OFN"), "<none>");
  EXPECT_EQ(Property(&id, "HND"), std::string(kPictureHandler) + '\0');
}

// The replacement has no handler but is an OLE file, so the object moves from the maker's class to
// class Ole. It keeps its id all the same, and the name no longer exists in the old class.
TEST_F(ObjectFiles, AReplacementKeptAsAnOleObjectTakesTheOldId) {
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(Def(File("one.tst", RandomBytes(300, 9)), kPictureHandler)));
  RunImport();
  tagCRPID before = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &before)) << LogText();
  const std::string data = RandomBytes(10000, 10);
  script.clear();
  Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
      reinterpret_cast<uintptr_t>(
          Def(File("ole.bin", OleFile("StdFileEditing", data)), "Not Installed", 1)));
  RunImport();
  EXPECT_EQ(Answer(0), 0) << LogText();
  tagCRPID id = {};
  EXPECT_FALSE(ObjectId("Arbor Objects", "Pic", &id));
  ASSERT_TRUE(ObjectId("Ole", "Pic", &id));
  EXPECT_EQ(memcmp(&id, &before, sizeof id), 0);
  EXPECT_TRUE(ObjectBytes(id) == data);
  EXPECT_EQ(Property(&id, "HND"), std::string("Ole\0", 4));
  EXPECT_EQ(Property(&id, "VERSION"), std::string("\x02\x01", 2));
}

TEST_F(ObjectFiles, CopiesIntoNewObjectsRefuseAnExistingOneEndOnABlockAndLeaveNothingOnFailure) {
  struct Case {
    const char* name;
    size_t size;
  };
  // The sizes lie where a copy in blocks can go wrong at its end: no bytes at all, exactly one and
  // two times 8192, and one byte more than a block. The objects stay in the corpus, and the one
  // named Block is needed again below.
  for (const Case& c :
       {Case{"Empty", 0}, Case{"Block", 8192}, Case{"Two", 16384}, Case{"Odd", 8193}}) {
    script.clear();
    const std::string bytes = RandomBytes(c.size, 5);
    Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", c.name),
        reinterpret_cast<uintptr_t>(Def(File(c.name, bytes), nullptr)));
    RunImport();
    EXPECT_EQ(Answer(0), 0) << c.name << LogText();
    tagCRPID id = {};
    ASSERT_TRUE(ObjectId("Query Template", c.name, &id)) << c.name;
    EXPECT_TRUE(ObjectBytes(id) == bytes) << c.name;
  }
  script.clear();
  // Cleared so that the message looked for below must come from this import.
  g_log.clear();
  Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Block"),
      reinterpret_cast<uintptr_t>(Def(File("x", "new"), nullptr, 3)));
  Add(TF_DEFINE_OLE_OBJECT, Keep("Gone"),
      reinterpret_cast<uintptr_t>(Def(Keep(Path("missing.bin")), nullptr)));
  // The scratch folder itself stands in for a file. It exists, so it is not the missing file that
  // answers 108, but it cannot be copied and answers 100.
  Add(TF_DEFINE_OLE_OBJECT, Keep("Folder"),
      reinterpret_cast<uintptr_t>(Def(Keep(m_scratch.Path("")), nullptr)));
  RunImport();
  // The copy answers 113; the definition token, like every copy that
  // fails, 100.
  EXPECT_EQ(Answer(0), 100);
  EXPECT_TRUE(Logged("An object of class Query Template named Block exists already")) << LogText();
  EXPECT_EQ(Answer(1), 108);
  EXPECT_EQ(Answer(2), 100);
  tagCRPID id = {};
  EXPECT_FALSE(ObjectId("Ole", "Gone", &id));
  EXPECT_FALSE(ObjectId("Ole", "Folder", &id));
}

TEST_F(ObjectFiles, ACopyReplacingAnObjectThatFailsLeavesTheOldObjectAsItWas) {
  const std::string data = RandomBytes(9000, 11);
  // These bytes have no OLE header, and an OLE definition stores them whole, so the object is
  // compared with the entire file.
  Add(TF_DEFINE_OLE_OBJECT, Keep("Sheet"),
      reinterpret_cast<uintptr_t>(Def(File("sheet.ole", data), nullptr)));
  Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Form"),
      reinterpret_cast<uintptr_t>(Def(File("form.qt", "template"), nullptr)));
  RunImport();
  tagCRPID sheet = {}, form = {};
  ASSERT_TRUE(ObjectId("Ole", "Sheet", &sheet)) << LogText();
  ASSERT_TRUE(ObjectId("Query Template", "Form", &form)) << LogText();
  const std::string version = Property(&sheet, "VERSION");
  // Each file is tried for an OLE object and for a class object, and both kinds of definition must
  // give the same answer: 108 for a file that is not there, 100 for one that cannot be copied.
  struct Case {
    const char* what;
    const char* file;
    int16_t answer;
  } cases[] = {
      {"missing", Keep(Path("missing.bin")), 108},
      {"a folder", Keep(m_scratch.Path("")), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.clear();
    Add(TF_DEFINE_OLE_OBJECT, Keep("Sheet"), reinterpret_cast<uintptr_t>(Def(c.file, nullptr, 1)));
    Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Form"),
        reinterpret_cast<uintptr_t>(Def(c.file, nullptr, 1)));
    RunImport();
    EXPECT_EQ(Answer(0), c.answer) << LogText();
    EXPECT_EQ(Answer(1), c.answer);
    tagCRPID id = {};
    ASSERT_TRUE(ObjectId("Ole", "Sheet", &id));
    EXPECT_EQ(memcmp(&id, &sheet, sizeof id), 0);
    EXPECT_TRUE(ObjectBytes(id) == data);
    EXPECT_EQ(Property(&id, "VERSION"), version);
    ASSERT_TRUE(ObjectId("Query Template", "Form", &id));
    EXPECT_EQ(ObjectBytes(id), "template");
  }
  // A copy that works replaces the object.
  script.clear();
  Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Form"),
      reinterpret_cast<uintptr_t>(Def(File("new.qt", "new template"), nullptr, 1)));
  RunImport();
  EXPECT_EQ(Answer(0), 0) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Query Template", "Form", &id));
  EXPECT_EQ(ObjectBytes(id), "new template");
  // This is a name under which an old object is set aside while its replacement is copied in. It
  // must be gone once the copy has worked.
  EXPECT_FALSE(ObjectId("Query Template", "~replaced~0", &id));
}

TEST_F(ObjectFiles, DataObjectsHitListsPropertiesAndTheTitlePage) {
  // For an object of class data the handler class becomes the TYP property, and the last part of
  // the source path, book.xls, becomes NME.
  tagFLTOBJECTDEF* def = const_cast<tagFLTOBJECTDEF*>(
      Def(File("d.dat", "data"), "Spreadsheet", 0, Keep("/a/b/book.xls")));
  Add(TF_DEFINE_CLASS_OBJECT, Name("data", "Book"), reinterpret_cast<uintptr_t>(def));
  // The token takes the entries as one array, so all three share a single block, which m_records
  // keeps until the import has run.
  auto* hits = static_cast<tagFLTHITLISTENTRY*>(
      static_cast<void*>(m_records.emplace_back(3 * sizeof(tagFLTHITLISTENTRY), '\0').data()));
  hits[0] = {CRPFLT_HITLISTENTRY_SIZE, 10, 1, nullptr};
  hits[1] = {CRPFLT_HITLISTENTRY_SIZE, 11, 2, nullptr};
  hits[2] = {CRPFLT_HITLISTENTRY_SIZE, 12, 3, Keep("No Such Field")};
  Add(TF_PROPERTY_HITLIST, hits, CRPFLT_HITLIST_LENGTH(3, 1));
  Add(TF_TITLE_PAGE, Keep("Nowhere"), 1);
  tagFLTPROPERTYDEF prop = {};
  prop.size = CRPFLT_PROPERTYDEF_SIZE;
  prop.value = Keep("v1");
  prop.valueSize = 2;
  Add(TF_DEFINE_PROPERTY, Keep("MINE"), reinterpret_cast<uintptr_t>(KeepRecord(prop)));
  // KeepRecord copied prop before, so the first token still says v1 and only the second says v2.
  prop.value = Keep("v2");
  Add(TF_DEFINE_PROPERTY, Keep("MINE"), reinterpret_cast<uintptr_t>(KeepRecord(prop)));
  RunImport();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("data", "Book", &id)) << LogText();
  EXPECT_EQ(Property(&id, "NME"), std::string("book.xls\0", 9));
  EXPECT_EQ(Property(&id, "TYP"), std::string("Spreadsheet\0", 12));
  const std::string hit = Property(nullptr, "HIT");
  // Two entries of 22 bytes each remain of the three.
  ASSERT_EQ(hit.size(), 44u);  // the entry naming no field is dropped
  // An entry begins with three 16-bit numbers, low byte first: its size 22 (0x16), then 10 and 1
  // as given in hits[0]. The second entry starts at byte 22 and carries 11 and 2.
  EXPECT_EQ(hit.substr(0, 6), std::string("\x16\0\x0a\0\x01\0", 6));
  EXPECT_EQ(hit.substr(22, 6), std::string("\x16\0\x0b\0\x02\0", 6));
  EXPECT_TRUE(Logged("No Such Field")) << LogText();
  // Token 2 is the title page, which names an object that does not exist, so it is refused and no
  // TPG property is written.
  EXPECT_EQ(Answer(2), 112);
  EXPECT_EQ(Property(nullptr, "TPG"), "<none>");
  // The second definition of the same property is answered with 4 and the first value stays.
  EXPECT_EQ(Answer(4), 4);
  EXPECT_EQ(Property(nullptr, "MINE"), "v1");
}

// ---- Export ---------------------------------------------------------------

class ObjectFilesExport : public ObjectFiles {
 protected:
  // A document: the picture shown in two records, an OLE object, a data
  // link and the title page.
  void Document() {
    Add(TF_DEFINE_ARBOR_OBJECT, Keep("Pic"),
        reinterpret_cast<uintptr_t>(Def(File("pic.tst", picture), kPictureHandler)));
    Add(TF_DEFINE_OLE_OBJECT, Keep("Sheet"),
        reinterpret_cast<uintptr_t>(Def(File("sheet.ole", ole), nullptr)));
    Add(TF_RECORD_NEW);
    AddText("one");
    Add(TF_ARBOR_OBJECT, Keep("Pic"), 0);
    Add(TF_OLE_OBJECT, Keep("Sheet"), 0);
    Add(TF_RECORD_NEW);
    AddText("two");
    Add(TF_ARBOR_OBJECT, Keep("Pic"), 0);
    const Results r = RunImport();
    // Every token has to succeed here, so that a failure later in a test can be put down to the
    // export. These asserts leave only this function, and the test itself goes on.
    ASSERT_EQ(r.parse, 0) << LogText();
    for (size_t i = 0; i < reader->answers.size(); ++i)
      ASSERT_EQ(Answer(i), 0) << "token " << i << LogText();
  }
  // Random bytes are no picture format, so the test handler alone can deal with them. With fixed
  // seeds both contents are the same in every test and can be compared directly with the exported
  // files.
  const std::string picture = RandomBytes(30000, 7);
  const std::string ole = OleFile("Static", RandomBytes(5000, 8));
};

TEST_F(ObjectFilesExport, APictureInTwoRecordsIsDefinedOnceAndItsFileEqualsTheOriginal) {
  Document();
  const Run run = Export([&] { FeedStoredRecords(); });
  EXPECT_EQ(run.close, 0) << LogText();
  // The export may define the picture as either of two kinds, so the tests add up both counts here
  // and for the inline tokens.
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 1u)
      << LogText() << exporttest::Show(writer->tokens);
  EXPECT_EQ(Count(TF_DEFINE_OLE_OBJECT), 1u);
  EXPECT_EQ(Count(TF_31_OBJECT) + Count(TF_ARBOR_OBJECT), 2u);
  EXPECT_EQ(Count(TF_OLE_OBJECT), 1u);
  ASSERT_EQ(definedFiles.size(), 2u);
  EXPECT_NE(definedFiles[0], definedFiles[1]);
  // The files come in the order the objects appear in the first record: the picture, then the OLE
  // object. The OLE file must have its 18-byte header back.
  EXPECT_TRUE(ReadAll(definedFiles[0]) == picture);
  EXPECT_TRUE(ReadAll(definedFiles[1]) == ole);
  // Both files sit beside the output.
  for (const std::string& f : definedFiles)
    EXPECT_EQ(std::filesystem::path(f).parent_path(),
              std::filesystem::path(Path("out.txt")).parent_path());
}

TEST_F(ObjectFiles, BitmapsMetafilesSpotmapsAndOleObjectsComeBackOutEqualToTheirFiles) {
  struct Case {
    const char* name;
    const char* handler;  // null: an OLE object
    std::string bytes;
  };
  std::vector<Case> cases;
  // 1, 4 and 8 bits bring a colour table of 2, 16 and 256 entries; the deeper ones have none.
  const uint16_t depths[] = {1, 4, 8, 16, 24, 32};
  for (uint16_t bpp : depths)
    cases.push_back({Keep("BMP" + std::to_string(bpp)), "Bitmap", BmpFile(7, 5, bpp, bpp)});
  cases.push_back({"WMF", "Metafile", PlaceableWmf()});
  cases.push_back({"SPM", "Spotmap", SpotmapFile(BmpFile(4, 4, 24, 99))});
  cases.push_back({"OLE", nullptr, OleFile("StdFileEditing", RandomBytes(10000, 11))});
  for (const Case& c : cases) {
    const char* file = File(c.name, c.bytes);
    if (c.handler) {
      Add(TF_DEFINE_ARBOR_OBJECT, Keep(c.name), reinterpret_cast<uintptr_t>(Def(file, c.handler)));
    } else {
      Add(TF_DEFINE_OLE_OBJECT, Keep(c.name), reinterpret_cast<uintptr_t>(Def(file, nullptr)));
    }
  }
  Add(TF_RECORD_NEW);
  AddText("pictures");
  // The objects are shown in the order of cases because the export defines them as it meets them.
  // That is what lets definedFiles[i] be compared with cases[i] below.
  for (const Case& c : cases) Add(c.handler ? TF_ARBOR_OBJECT : TF_OLE_OBJECT, Keep(c.name), 0);
  const Results r = RunImport();
  ASSERT_EQ(r.parse, 0) << LogText();
  for (size_t i = 0; i < reader->answers.size(); ++i) EXPECT_EQ(Answer(i), 0) << i << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "BMP24", &id));
  EXPECT_EQ(Property(&id, "HND"), std::string("Bitmap\0", 7));
  Export([&] { FeedStoredRecords(); });
  // Must hold before the loop, which indexes definedFiles by the number of cases.
  ASSERT_EQ(definedFiles.size(), cases.size()) << LogText();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(ReadAll(definedFiles[i]) == cases[i].bytes) << cases[i].name;
}

TEST_F(ObjectFilesExport, TheSizeComesFromSzeOrFromTheHandlerWhenTheWriterAsks) {
  Document();
  Export([&] { FeedStoredRecords(); });
  ASSERT_FALSE(definedSizes.empty());
  // Without the writer's request and without an SZE property the size stays zero.
  EXPECT_EQ(definedSizes[0], std::make_pair(uint16_t{0}, uint16_t{0}));
  // Bytes no filter reads: the handler tells its default size.
  wantSize = true;
  definedSizes.clear();
  Export([&] { FeedStoredRecords(); });
  ASSERT_FALSE(definedSizes.empty());
  EXPECT_EQ(definedSizes[0], std::make_pair(uint16_t{360}, uint16_t{360})) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Arbor Objects", "Pic", &id));
  // Width and height as 16-bit numbers, low byte first: 10 02 is 0x210 and 20 01 is 0x120. Once
  // stored they win over the handler's 360 by 360, although the writer still asks for a size.
  const uint8_t size[4] = {0x10, 0x02, 0x20, 0x01};
  ASSERT_EQ(F(CRP_WRITEPROPERTYA)(corpus, &id, CRP_OWNER_OBJECT, "SZE", size, 0, 4), 0);
  definedSizes.clear();
  Export([&] { FeedStoredRecords(); });
  ASSERT_FALSE(definedSizes.empty());
  EXPECT_EQ(definedSizes[0], std::make_pair(uint16_t{0x210}, uint16_t{0x120}));
}

TEST_F(ObjectFilesExport, TheTitlePageAndQueryTemplatesAreDefinedWithTheDefinitions) {
  Document();
  script.clear();
  Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Form"),
      reinterpret_cast<uintptr_t>(Def(File("form.qt", "template bytes"), nullptr)));
  Add(TF_TITLE_PAGE, Keep("Pic"), 1);
  RunImport();
  ASSERT_EQ(Answer(0), 0) << LogText();
  ASSERT_EQ(Answer(1), 0) << LogText();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Query Template", "Form", &id));
  // Gives the template a property of its own, so that its definition has a property list to send.
  ASSERT_EQ(F(CRP_WRITEPROPERTYA)(corpus, &id, CRP_OWNER_OBJECT, "MINE", "abc", 0, 3), 0);
  Export([&] { FeedStoredRecords(); });
  const auto& defs = writer->tokens;
  // Position of the first token with this code, or -1. The negative value lets the checks below
  // tell a missing token from one at position 0.
  auto at = [&](TFCODE code) {
    for (size_t i = 0; i < defs.size(); ++i)
      if (defs[i].code == code) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(at(TF_DEFINE_CLASS_OBJECT), 0) << exporttest::Show(defs);
  ASSERT_GE(at(TF_TITLE_PAGE), 0) << exporttest::Show(defs);
  // The kind that was not used gives -1, so the larger value is the position of the one that was.
  const long picture = std::max(at(TF_DEFINE_ARBOR_OBJECT), at(TF_DEFINE_31_OBJECT));
  EXPECT_GE(picture, 0);
  // The title page refers to the picture, so the picture's definition has to reach the writer
  // first.
  EXPECT_LT(picture, at(TF_TITLE_PAGE));
  // The template's file and its property list.
  EXPECT_EQ(ReadAll(definedFiles[0]), "template bytes");
  EXPECT_NE(defs[static_cast<size_t>(at(TF_DEFINE_CLASS_OBJECT))].flat.find("MINE"),
            std::string::npos)
      << defs[static_cast<size_t>(at(TF_DEFINE_CLASS_OBJECT))].flat;
  // The picture shown in the records is not defined again.
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 1u);
}

TEST_F(ObjectFilesExport, ObjectsWhoseHandlerCannotWriteThemOrIsMissingAreLoggedOrCopiedAsOle) {
  struct Case {
    const char* name;
    const char* handler;
    std::string bytes;
    const char* logged;  // null: exported as OLE data of the maker's class
  };
  const std::string ole = OleFile("Static", "ole data");
  const Case cases[] = {
      {"NoStore", "No Start", "some bytes", "cannot write the object NoStore to a file"},
      {"Missing", "Not Installed", "some bytes",
       "No handler Not Installed is installed for the object Missing"},
      {"OleData", "Not Installed", ole, nullptr},
  };
  // The objects are written straight into the corpus because an import would not leave them in
  // this state: with no handler installed, Missing would be refused and OleData would be stored in
  // class Ole.
  for (const Case& c : cases) {
    tagCRPID id = {};
    HCRPOBJECT object = nullptr;
    ASSERT_EQ(F(CRP_CREATEOBJECTA)(corpus, "Arbor Objects", c.name, CRP_OBJECT_APPEND, nullptr, &id,
                                   &object),
              0);
    ASSERT_EQ(F(CRP_WRITEOBJECT)(object, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0);
    ASSERT_EQ(F(CRP_CLOSEOBJECT)(object), 0);
    // The length includes the terminating zero, the form in which an import stores HND.
    ASSERT_EQ(F(CRP_WRITEPROPERTYA)(corpus, &id, CRP_OWNER_OBJECT, "HND", c.handler, 0,
                                    static_cast<uint32_t>(strlen(c.handler) + 1)),
              0);
  }
  Add(TF_RECORD_NEW);
  AddText("objects");
  // Each shown twice: an object left out is left out every time.
  for (int i = 0; i < 2; ++i)
    for (const Case& c : cases) Add(TF_ARBOR_OBJECT, Keep(c.name), 0);
  RunImport();
  g_log.clear();
  uint32_t flags = 0;
  // Takes the place of the fixture's hook, as this test also needs the flags. definedSizes is
  // therefore not filled here.
  writer->onToken = [&](TFCODE code, uintptr_t length) {
    if ((code == TF_DEFINE_ARBOR_OBJECT || code == TF_DEFINE_31_OBJECT) && length) {
      const auto* def = reinterpret_cast<const tagFLTOBJECTDEF*>(length);
      flags = def->flags;
      definedFiles.push_back(def->dataFile ? def->dataFile : "");
    }
  };
  Export([&] { FeedStoredRecords(); });
  for (const Case& c : cases) {
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << c.name << LogText();
    }
  }
  // OleData alone gets a definition. Its stored bytes already hold the OLE header, so they go out
  // unchanged, and the flag tells the writer that the object belongs to the maker's class although
  // its file is OLE data.
  ASSERT_EQ(definedFiles.size(), 1u) << LogText();
  EXPECT_EQ(flags & CRPFLT_OBJ_OLEINMAKER, CRPFLT_OBJ_OLEINMAKER);
  EXPECT_TRUE(ReadAll(definedFiles[0]) == ole);
  // Only the exported object is shown.
  EXPECT_EQ(Count(TF_ARBOR_OBJECT) + Count(TF_31_OBJECT), 2u);
}

TEST_F(ObjectFilesExport, AResendDefinesTheObjectAgainBeforeItsNextUse) {
  Document();
  Export([&] {
    FeedStoredRecords();
    // Sent between two passes over the same records, within one export. It makes the export forget
    // what it has defined, so the second pass has to define the objects anew.
    EXPECT_EQ(F(FrCrpFromFltCallback)(m_reader, CRPFLT_CB_RESEND, nullptr, 0), 0);
    FeedStoredRecords();
  });
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 2u);
  EXPECT_EQ(Count(TF_31_OBJECT) + Count(TF_ARBOR_OBJECT), 4u);
  // Each definition comes before the first inline token after it.
  size_t defined = 0;
  for (const auto& t : writer->tokens) {
    if (t.code == TF_DEFINE_ARBOR_OBJECT || t.code == TF_DEFINE_31_OBJECT) ++defined;
    if (t.code == TF_ARBOR_OBJECT || t.code == TF_31_OBJECT) {
      EXPECT_GT(defined, 0u);
    }
  }
  // Each pass defines the picture and then the OLE object, so entries 0 and 2 are the two files of
  // the picture.
  ASSERT_EQ(definedFiles.size(), 4u);
  EXPECT_NE(definedFiles[0], definedFiles[2]);  // a new file, none overwritten
}

TEST_F(ObjectFilesExport, AfterAResendAnObjectKeepsItsChosenFileAndNoOtherObjectTakesIt) {
  Document();
  script.clear();
  Add(TF_DEFINE_CLASS_OBJECT, Name("Query Template", "Form"),
      reinterpret_cast<uintptr_t>(Def(File("form.qt", "template bytes"), nullptr)));
  RunImport();
  ASSERT_EQ(Answer(0), 0) << LogText();
  // The writer names a file for each kind of object; before the resend
  // the template has its own, after it the template asks for the
  // picture's.
  const std::string pic = Path("pic.out"), sheet = Path("sheet.out"), form = Path("form.out");
  // The hook below refers to this variable, so changing it between the two passes changes what the
  // writer asks for the second time.
  std::string formChoice = form;
  // A copy of the fixture's hook, which the new one calls first so that definitions are still
  // recorded. It is captured by value because the assignment below overwrites the original.
  auto record = writer->onToken;
  writer->onToken = [&, record](TFCODE code, uintptr_t length) {
    record(code, length);
    if (code < TF_OK_ARBOR_OBJECT || code > TF_OK_CLASS_OBJECT || !length) return;
    auto* def = reinterpret_cast<tagFLTOBJECTDEF*>(length);
    // The acceptance code tells which kind of object is asked about. Everything that is neither
    // OLE nor a class object gets the picture's name.
    def->dataFile = Keep(code == TF_OK_OLE_OBJECT     ? sheet
                         : code == TF_OK_CLASS_OBJECT ? formChoice
                                                      : pic);
  };
  Export([&] {
    FeedStoredRecords();
    // From here on the template asks for the file the picture was given in the first pass.
    formChoice = pic;
    EXPECT_EQ(F(FrCrpFromFltCallback)(m_reader, CRPFLT_CB_RESEND, nullptr, 0), 0);
    FeedStoredRecords();
  });
  // The picture and the sheet are defined again into the files they had.
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 2u) << LogText();
  EXPECT_EQ(Count(TF_31_OBJECT) + Count(TF_ARBOR_OBJECT), 4u);
  EXPECT_EQ(Count(TF_DEFINE_OLE_OBJECT), 2u);
  EXPECT_EQ(Count(TF_OLE_OBJECT), 2u);
  EXPECT_TRUE(ReadAll(pic) == picture);
  EXPECT_TRUE(ReadAll(sheet) == ole);
  // The template's own file from the first pass is left as it was.
  EXPECT_EQ(ReadAll(form), "template bytes");
  // The template sent again is refused the picture's file.
  EXPECT_EQ(Count(TF_DEFINE_CLASS_OBJECT), 1u);
  EXPECT_TRUE(Logged("cannot be used")) << LogText();
}

TEST_F(ObjectFilesExport, TheWritersAnswersChooseTheKindOrLeaveOutTheFile) {
  Document();
  // Answering 107 to the first kind offered does not drop the picture: the export turns to the
  // other kind, and the inline tokens follow that choice.
  writer->answer = [](TFCODE code) -> int16_t { return code == TF_OK_31_OBJECT ? 107 : 0; };
  Export([&] { FeedStoredRecords(); });
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT), 1u) << LogText();
  EXPECT_EQ(Count(TF_ARBOR_OBJECT), 2u);
  EXPECT_EQ(Count(TF_31_OBJECT), 0u);

  definedFiles.clear();
  // 116 to every acceptance token leaves out the definitions and their files, but the objects are
  // still shown, unlike those that cannot be exported at all.
  writer->answer = [](TFCODE code) -> int16_t {
    return code >= TF_OK_ARBOR_OBJECT && code <= TF_OK_CLASS_OBJECT ? 116 : 0;
  };
  Export([&] { FeedStoredRecords(); });
  EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 0u);
  EXPECT_EQ(Count(TF_DEFINE_OLE_OBJECT), 0u);
  EXPECT_EQ(Count(TF_ARBOR_OBJECT) + Count(TF_31_OBJECT), 2u);
  EXPECT_EQ(Count(TF_OLE_OBJECT), 1u);
  EXPECT_TRUE(definedFiles.empty());
}

TEST_F(ObjectFilesExport, AnOleObjectWithoutVersionIsNotExportedAndTwoObjectsNeverShareAFile) {
  Document();
  tagCRPID id = {};
  ASSERT_TRUE(ObjectId("Ole", "Sheet", &id));
  // The export needs the version to write an OLE file's header. Without it the object gets neither
  // a definition nor an inline token.
  ASSERT_EQ(F(CRP_DESTROYPROPERTYA)(corpus, &id, CRP_OWNER_OBJECT, "VERSION"), 0);
  // The writer names one file for every object: the second is refused.
  const std::string chosen = Path("chosen.obj");
  chosenName = Keep(chosen);
  Export([&] { FeedStoredRecords(); });
  EXPECT_EQ(Count(TF_DEFINE_OLE_OBJECT), 0u);
  EXPECT_EQ(Count(TF_OLE_OBJECT), 0u);
  ASSERT_EQ(definedFiles.size(), 1u);
  EXPECT_TRUE(ReadAll(chosen) == picture);
}

TEST_F(ObjectFilesExport, ALinkedObjectPassesItsPathOnlyWhenItNamesARegularFile) {
  const std::string outside = Path("outside.bmp");
  WriteAll(outside, "outside bytes");
  const std::string fifo = Path("pipe");
  // A named pipe exists but is no regular file, and opening one for reading can block until
  // somebody writes to it, so its path must not be handed on.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    bool exported;
  };
  // An 80-byte field with no terminator is cut to 80 bytes.
  for (const Case& c : {Case{"Linked", outside, true}, Case{"Pipe", fifo, false},
                        Case{"Long", std::string(100, 'x'), false}}) {
    script.clear();
    // A linked object as the test handler reads it: two zero bytes, then a path field of 80 bytes
    // filled up with zeros. The 100 characters of Long are cut to 80 and leave no room for a zero.
    // For Linked to be exported, the scratch path must fit the field.
    std::string stored(2, '\0');
    std::string field = c.path.substr(0, 80);
    field.resize(80, '\0');
    stored += field;
    Add(TF_DEFINE_ARBOR_OBJECT, Keep(c.name),
        reinterpret_cast<uintptr_t>(Def(File(c.name, stored), kPictureHandler)));
    Add(TF_RECORD_NEW);
    AddText("x");
    Add(TF_ARBOR_OBJECT, Keep(c.name), 0);
    RunImport();
    definedFiles.clear();
    Export([&] { FeedStoredRecords(); });
    const bool defined = Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT) != 0;
    EXPECT_EQ(defined, c.exported) << c.name << LogText();
    if (c.exported) {
      ASSERT_EQ(definedFiles.size(), 1u);
      // The definition names the linked file itself and not a copy beside the output.
      EXPECT_EQ(definedFiles[0], outside);
      EXPECT_EQ(ReadAll(outside), "outside bytes");  // the handler wrote nothing
    }
    if (c.exported) {
      // Outside the folders the setting allows, the path is not handed on.
      setenv("ARBOR_LINKED_FOLDERS", "/nonexistent-folder", 1);
      definedFiles.clear();
      Export([&] { FeedStoredRecords(); });
      // The variable belongs to the whole process, so it is removed at once to keep it from later
      // exports and tests.
      unsetenv("ARBOR_LINKED_FOLDERS");
      EXPECT_EQ(Count(TF_DEFINE_ARBOR_OBJECT) + Count(TF_DEFINE_31_OBJECT), 0u);
      // Allowing the folder that holds the file brings the definition back, which shows that the
      // setting and not the object held it back before.
      setenv("ARBOR_LINKED_FOLDERS", std::filesystem::path(outside).parent_path().c_str(), 1);
      definedFiles.clear();
      Export([&] { FeedStoredRecords(); });
      unsetenv("ARBOR_LINKED_FOLDERS");
      EXPECT_EQ(definedFiles.size(), 1u);
    }
    // Each case gets a corpus of its own, so that the records exported next hold that case's
    // object alone. The last one created stays open for the fixture to close.
    F(CRP_CLOSECORPUS)(corpus);
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path((std::string(c.name) + ".crp").c_str()).c_str(),
                                   nullptr, &corpus),
              0);
  }
}

TEST_F(ObjectFilesExport, DataLinksToOneObjectDefineItOnceWithItsNameAndType) {
  tagFLTOBJECTDEF* def = const_cast<tagFLTOBJECTDEF*>(
      Def(File("d.dat", "the data"), "Spreadsheet", 0, Keep("/a/b/book.xls")));
  Add(TF_DEFINE_CLASS_OBJECT, Name("Data", "Book"), reinterpret_cast<uintptr_t>(def));
  Add(TF_RECORD_NEW);
  // Two links to the same object in one record. The second must find it defined already, and both
  // must still be sent.
  for (int i = 0; i < 2; ++i) {
    Add(TF_DATA_LINK, Keep("Book"), 0);
    AddText("see");
    Add(TF_END_LINK);
  }
  RunImport();
  Export([&] { FeedStoredRecords(); });
  EXPECT_EQ(Count(TF_DEFINE_CLASS_OBJECT), 1u) << LogText();
  EXPECT_EQ(Count(TF_DATA_LINK), 2u);
  ASSERT_EQ(definedFiles.size(), 1u);
  EXPECT_EQ(ReadAll(definedFiles[0]), "the data");
}

}  // namespace

TEST_F(ObjectFilesExport, ADataObjectWhoseDefinitionFailedLosesEveryLinkToIt) {
  Add(TF_DEFINE_CLASS_OBJECT, Name("Data", "Book"),
      reinterpret_cast<uintptr_t>(Def(File("d.dat", "the data"), "Spreadsheet")));
  Add(TF_RECORD_NEW);
  for (int i = 0; i < 2; ++i) {
    Add(TF_DATA_LINK, Keep("Book"), 0);
    AddText("see");
    Add(TF_END_LINK);
  }
  RunImport();
  ASSERT_EQ(Answer(0), 0) << LogText();
  // Two ways for a definition to fail: the writer turns the object down, or it agrees but names a
  // file in a folder that does not exist. Both must end alike, without a definition and without
  // links.
  struct Case {
    const char* what;
    int16_t answer;  // to the acceptance token
    const char* chosen;
  } cases[] = {
      {"refused", CRPFLT_WC_NOTHANDLED, nullptr},
      {"file not written", 0, "/nonexistent-folder/x.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied into a local so that the hook can capture it by value; the writer keeps the hook
    // beyond this round of the loop.
    const int16_t answer = c.answer;
    writer->answer = [answer](TFCODE code) -> int16_t {
      return code == TF_OK_CLASS_OBJECT ? answer : 0;
    };
    chosenName = c.chosen;
    definedFiles.clear();
    Export([&] { FeedStoredRecords(); });
    EXPECT_EQ(Count(TF_DEFINE_CLASS_OBJECT), 0u) << LogText();
    EXPECT_EQ(Count(TF_DATA_LINK), 0u) << exporttest::Show(writer->tokens);
    // The link's text is still sent.
    EXPECT_EQ(Count(TF_TEXT), 2u);
  }
}

// Random token streams of object definitions (of every kind, over real
// files of every sort and handlers that load, fail or are missing, with
// every replace mode), inline objects, links, the title page, properties
// and hit lists, among other tokens, into one corpus: each stream ends in a
// result, the corpus stays clean, no object set aside for a replacement is
// left behind, and the corpus exports.
TEST_F(ObjectFilesExport, RandomObjectTokenStreamsLeaveACleanCorpusThatExports) {
  // The files cover each format a handler or the OLE check knows, bytes of no format, an empty
  // file, a missing one, a folder and a device.
  const char* files[] = {
      File("bmp.bmp", BmpFile(7, 5, 24, 1)),
      File("ole.bin", OleFile("StdFileEditing", RandomBytes(100, 2))),
      File("static.bin", OleFile("Static", RandomBytes(20, 3))),
      File("wmf.wmf", PlaceableWmf()),
      File("spm.spm", SpotmapFile(BmpFile(3, 3, 8, 4))),
      File("rand.bin", RandomBytes(8192, 5)),
      File("empty.bin", ""),
      Keep(Path("missing.bin")),
      Keep(m_scratch.Path("")),
      "/dev/null",
  };
  // Kept apart from the list and picked by its own draw. An import that simply opened it could
  // block, and the test would hang.
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const char* handlers[] = {"Bitmap",  "Metafile",      "Spotmap", kPictureHandler,
                            "No Load", "Not Installed", "",        nullptr};
  // Few names make the streams hit objects that exist already, so the replace modes matter. The
  // last one has the form the import uses for objects it sets aside, which tests that a user's
  // object of that name is not lost or mixed up.
  const char* names[] = {"A", "B", "C", "~replaced~0"};
  const TFCODE objectCodes[] = {
      TF_DEFINE_ARBOR_OBJECT, TF_DEFINE_OLE_OBJECT,
      TF_DEFINE_CLASS_OBJECT, TF_ARBOR_OBJECT,
      TF_OLE_OBJECT,          TF_CLASS_OBJECT,
      TF_TITLE_PAGE,          TF_DEFINE_PROPERTY,
      TF_PROPERTY_HITLIST,    TF_OBJECT_LINK,
      TF_DATA_LINK,           TF_END_LINK,
      TF_RECORD_NEW,          TF_TEXT,
  };
  const char* classes[] = {"Arbor Objects", "Ole", "Data", "Query Template", "data"};
  // The fixed seed makes every run play the same streams, so a failure can be repeated;
  // SCOPED_TRACE tells which stream it was.
  std::mt19937 random(45);
  size_t stored = 0, exported = 0;
  for (int stream = 0; stream < 60; ++stream) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    convtest::TokenBuilder builder([&] { return static_cast<uint32_t>(random()); });
    script.clear();
    for (int n = 0; n < 24; ++n) {
      // Some tokens come from the builder's own choice of codes, the rest from the list above, so
      // that objects are common but still mixed with other tokens.
      const TFCODE code =
          builder.Chance(4) ? builder.Code() : objectCodes[builder.Below(std::size(objectCodes))];
      convtest::Token t = builder.Make(code);
      const char* name = names[builder.Below(std::size(names))];
      const bool definition = code == TF_DEFINE_ARBOR_OBJECT || code == TF_DEFINE_OLE_OBJECT ||
                              code == TF_DEFINE_CLASS_OBJECT;
      if (definition && t.length) {
        // The builder's record is adjusted in place and the other fields keep what it put there. A
        // zero length means that there is no record to adjust.
        auto* def = reinterpret_cast<tagFLTOBJECTDEF*>(t.length);
        def->dataFile = builder.Chance(12) ? fifo.c_str() : files[builder.Below(std::size(files))];
        def->handlerClass = handlers[builder.Below(std::size(handlers))];
        // 0 to 3, so every replace mode is drawn.
        def->replace = static_cast<uint16_t>(builder.Below(4));
        if (!builder.Chance(4)) def->requestedId = nullptr;
        if (builder.Chance(3)) def->size = CRPFLT_OBJECTDEF_SIZE;
      }
      if (code == TF_DEFINE_CLASS_OBJECT || code == TF_CLASS_OBJECT) {
        if (t.data && builder.Chance(2))
          t.data =
              const_cast<tagFLTOBJECTNAME*>(Name(classes[builder.Below(std::size(classes))], name));
      } else if (code == TF_DEFINE_ARBOR_OBJECT || code == TF_DEFINE_OLE_OBJECT ||
                 code == TF_ARBOR_OBJECT || code == TF_OLE_OBJECT || code == TF_TITLE_PAGE ||
                 code == TF_DATA_LINK) {
        if (!builder.Chance(8)) t.data = const_cast<char*>(Keep(name));
      }
      Add(t.code, t.data, t.length);
    }
    const Results r = RunImport();
    EXPECT_GE(r.begin, 0);
    for (size_t i = 0; i < script.size(); ++i) {
      const TFCODE code = script[i].code;
      // Counts definitions that were accepted, for the check at the end that the streams did more
      // than fail.
      if (Answer(i) == 0 && (code == TF_DEFINE_ARBOR_OBJECT || code == TF_DEFINE_OLE_OBJECT ||
                             code == TF_DEFINE_CLASS_OBJECT))
        ++stored;
    }
    // No object set aside while its replacement loaded is left.
    for (const char* objectClass : {"Arbor Objects", "Ole"}) {
      HCRPITERATOR it = nullptr;
      ASSERT_EQ(F(CRP_CREATEOBJECTITERATORA)(corpus, objectClass, "*", &it), 0);
      // Each object in the class is visited, since one stream may have left something behind that
      // a later one would not touch again.
      char found[CRP_NAME_SIZE] = {};
      tagCRPID none = {};
      for (uint16_t rc = F(CRP_FIRSTA)(it, found, &none); rc == 0;
           rc = F(CRP_NEXTA)(it, found, &none)) {
        // The streams name one object of that form themselves.
        const bool aside = strncmp(found, "~replaced~", 10) == 0 && strcmp(found, names[3]) != 0;
        EXPECT_FALSE(aside) << objectClass << " " << found;
      }
      F(CRP_DESTROYITERATOR)(it);
    }
    // Streams 9, 19 and so on to 59 are followed by a commit and an export, six in all. The corpus
    // is the same throughout, so each export covers what all streams so far have stored.
    if (stream % 10 == 9) {
      ASSERT_TRUE(CommitAndConfirm());
      definedFiles.clear();
      Export([&] { FeedStoredRecords(); });
      // Every file a definition named is there.
      for (const std::string& f : definedFiles) EXPECT_TRUE(std::filesystem::exists(f)) << f;
      exported += definedFiles.size();
    }
  }
  // The streams reach the paths that store and export objects.
  EXPECT_GT(stored, 20u);
  EXPECT_GT(exported, 5u);
}
