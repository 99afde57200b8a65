// File versions, the information record, default partitions and corpus
// properties through the entry points, over periphery corpora.
#include <map>

#include "server3/service/periphery_testutil.h"
#include "shared/options.h"

namespace periphery {
namespace {

// Checks the information entry points by calling them on corpora made in the test's folder and
// comparing return codes, error texts and raw record bytes. Info binds four entry points once Host
// has loaded the library, and its property tests pass a vector through the callback's context so
// that Collect can record what arrives and in which order. DuringAQuery, further down, keeps a
// binder open and changes its query; the callback of that query then calls the entry points, and
// the test compares which of them ran and which refused.
class Info : public Host {
 protected:
  void SetUp() override {
    // Must come first, because Bind looks the names up in the library that Host loads.
    Host::SetUp();
    Bind(&fileVersion, "SRV_GETFILEVERSION");
    Bind(&getInfo, "SRV_GETINFO");
    Bind(&setInfo, "SRV_SETINFO");
    Bind(&readProperty, "SRV_READPROPERTY");
  }
  // One callback's code and its bytes, at the exact size reported, so a text's terminator is part
  // of the value.
  struct Delivered {
    std::string name;
    std::vector<uint8_t> value;
  };
  static void Collect(intptr_t context, const tagCRPID*, uint16_t, const char* name,
                      const void* value, uint32_t size) {
    // `context` is the address of the test's vector, cast to an integer. The bytes are copied
    // because DeliverProperty's buffers end with each delivery.
    auto* out = reinterpret_cast<std::vector<Delivered>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(value);
    out->push_back({name, std::vector<uint8_t>(bytes, bytes + size)});
  }
  // Keeps the terminator, which is why the expected texts below have a zero character added.
  std::string Text(const Delivered& d) const { return std::string(d.value.begin(), d.value.end()); }

  PFN_SRV3_GETFILEVERSION fileVersion = nullptr;
  PFN_SRV3_GETINFO getInfo = nullptr;
  PFN_SRV3_SETINFO setInfo = nullptr;
  PFN_SRV3_READPROPERTY readProperty = nullptr;
};

TEST_F(Info, FileVersionsFollowThePageFileVersionAndThePathIsTakenAsGiven) {
  const struct {
    uint16_t pageFileVersion;
    uint16_t corpusVersion;
  } cases[] = {{10, 0x300}, {14, 0x30B}, {15, 0x30B}, {16, 0x400}};
  // Page-file versions 14 and 15 share corpus version 0x30B, so the mapping cannot be turned
  // round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageFileVersion);
    const std::string name = "Mixed" + std::to_string(c.pageFileVersion) + ".CRP";
    const std::string path = Write(v3fixture::MinimalCorpus(c.pageFileVersion), name);
    EXPECT_EQ(fileVersion(0, path.c_str(), error), c.corpusVersion) << error;
    EXPECT_EQ(fileVersion(0, ("<server>" + path).c_str(), error), c.corpusVersion)
        << "the locator is skipped";
  }
  // Names that differ by case are other files here.
  const std::string lower = Path("mixed16.crp");
  // Only Mixed16.CRP exists at this point, so the lower-case name has to fail and be named in the
  // error text.
  EXPECT_EQ(fileVersion(0, lower.c_str(), error), 1)
      << "no lower-cased name is opened in its place";
  EXPECT_TRUE(Says("mixed16.crp")) << error;
  // Once a file of that exact name exists the same call succeeds, which shows that the spelling
  // alone made it fail before.
  fs::copy_file(Path("Mixed16.CRP"), lower);
  EXPECT_EQ(fileVersion(0, lower.c_str(), error), 0x400) << error;

  // This file exists and can be read but has no corpus content, so the refusal comes from checking
  // what is in it.
  v3fixture::WriteFileBytes(Path("NOT.CRP"), v3fixture::Bytes(8192, 0x41));
  EXPECT_EQ(fileVersion(0, Path("NOT.CRP").c_str(), error), 1);
  EXPECT_TRUE(Says("NOT.CRP")) << error;
  EXPECT_EQ(fileVersion(0, nullptr, error), 1);
}

TEST_F(Info, TheInformationRecordHoldsVersionIdPathsRevisionDateAndPrivileges) {
  for (uint16_t version : {10, 15, 16}) {
    SCOPED_TRACE(version);
    HSRV3CORPUS corpus = OpenPeriphery(version, "I" + std::to_string(version) + ".CRP");
    ASSERT_NE(corpus, nullptr);
    // The 0xEE filling and the eight spare bytes make it visible which bytes the call leaves alone
    // and whether it writes past the end.
    std::vector<uint8_t> info(SRV3_INFO_SIZE + 8, 0xEE);
    uint32_t revision = 0;
    ASSERT_EQ(getInfo(corpus, info.data(), &revision, error), 0) << error;
    const uint16_t expected = v3fixture::CorpusVersionOf(version);
    // The offsets are written as plain numbers here, apart from the constants in info.cc, so
    // moving a field there makes this test fail.
    EXPECT_EQ(DecodeFixed16(&info[6]), expected);
    EXPECT_EQ(info[0], 0xEE) << "the caller's size word is left";
    EXPECT_EQ(DecodeFixed32(&info[24]), 0u) << "no default partition";
    // The partition field runs from 24 to 39, and its last twelve bytes must be cleared over the
    // 0xEE filling.
    for (int i = 28; i < 40; ++i) EXPECT_EQ(info[i], 0) << i;
    const std::string path(reinterpret_cast<const char*>(&info[40]));
    EXPECT_NE(path.find("I" + std::to_string(version) + ".CRP"), std::string::npos) << path;
    EXPECT_EQ(info[552], 0) << "no shadow";
    EXPECT_STREQ(reinterpret_cast<const char*>(&info[1064]), "1996-02-01");
    EXPECT_EQ(DecodeFixed16(&info[1192]), 0);
    EXPECT_EQ(DecodeFixed16(&info[1194]), 0);
    EXPECT_EQ(DecodeFixed16(&info[1198]), 1) << "the default user holds every privilege of its own";
    EXPECT_EQ(info[1202], 0);
    EXPECT_EQ(DecodeFixed32(&info[1330]), 0u);
    EXPECT_EQ(DecodeFixed16(&info[1334]), 1252);
    EXPECT_EQ(info[SRV3_INFO_SIZE], 0xEE) << "nothing is written past the record";
    close(corpus);
  }
}

TEST_F(Info, TheCorpusIdIsTheSameForTheSameFileAndTheRecordNeedsALiveCorpus) {
  HSRV3CORPUS corpus = OpenPeriphery();
  std::vector<uint8_t> a(SRV3_INFO_SIZE), b(SRV3_INFO_SIZE);
  ASSERT_EQ(getInfo(corpus, a.data(), nullptr, error), 0) << error;
  // Opens the same file a second time while the first handle is still live, so the two ids come
  // from separate opens.
  HSRV3CORPUS again = OpenPath(Path("P.CRP"));
  ASSERT_EQ(getInfo(again, b.data(), nullptr, error), 0) << error;
  EXPECT_TRUE(std::equal(a.begin() + 8, a.begin() + 24, b.begin() + 8));
  // Sixteen zero bytes would also compare equal above, so at least one byte must differ from zero.
  EXPECT_NE(std::count(a.begin() + 8, a.begin() + 24, 0), 16) << "an id is there";
  close(again);
  // The handle was closed just before, so LiveCorpus has to refuse it even though the file is
  // still open through `corpus`.
  EXPECT_EQ(getInfo(again, b.data(), nullptr, error), 1);
  EXPECT_EQ(getInfo(corpus, nullptr, nullptr, error), 1);
}

TEST_F(Info, TheDefaultPartitionIsKeptUnderTheTitleAndRestoredByTheNextOpen) {
  v3fixture::CorpusOptions titled;
  titled.title = "Periodicals";
  HSRV3CORPUS corpus = OpenPeriphery(16, "A.CRP", false, titled);
  const tagCRPID section{{v3fixture::kSampleSection, 0, 0, 0}};
  // The third argument is unused by the entry point, so an odd value must make no difference.
  ASSERT_EQ(setInfo(corpus, &section, 0xDEAD, error), 0) << error;
  std::vector<uint8_t> info(SRV3_INFO_SIZE);
  ASSERT_EQ(getInfo(corpus, info.data(), nullptr, error), 0) << error;
  // The record gives back the level id, although the registry holds a depth.
  EXPECT_EQ(DecodeFixed32(&info[24]), v3fixture::kSampleSection);

  char value[40] = "";
  uint32_t size = sizeof value;
  // The title is the last part of the key, so corpora with equal titles share one stored value.
  ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\3\\Server\\31CRP\\Periodicals", "DefaultPartition",
                         value, &size));
  EXPECT_STREQ(value, "2") << "the section is the level at depth 2";

  // Another file with the same title opens with that partition; one of
  // another title does not.
  HSRV3CORPUS twin = OpenPeriphery(15, "B.CRP", false, titled);
  // Nothing was set through this handle: the open itself found the stored depth 2 and turned it
  // into the level id.
  ASSERT_EQ(getInfo(twin, info.data(), nullptr, error), 0) << error;
  EXPECT_EQ(DecodeFixed32(&info[24]), v3fixture::kSampleSection);
  HSRV3CORPUS other = OpenPeriphery(16, "C.CRP");
  ASSERT_EQ(getInfo(other, info.data(), nullptr, error), 0) << error;
  // C.CRP keeps the fixture's usual title, under which no partition was stored.
  EXPECT_EQ(DecodeFixed32(&info[24]), 0u);

  const tagCRPID unknown{{999, 0, 0, 0}};
  // The depth lookup fails with code 5 before either store is written; the record read below
  // confirms that the earlier partition still holds.
  EXPECT_EQ(setInfo(corpus, &unknown, 0, error), 5);
  EXPECT_TRUE(Says("999")) << error;
  ASSERT_EQ(getInfo(corpus, info.data(), nullptr, error), 0) << error;
  EXPECT_EQ(DecodeFixed32(&info[24]), v3fixture::kSampleSection)
      << "a refused level changes nothing";
}

TEST_F(Info, PropertiesComeAskedFirstThenTheOthersInTableOrder) {
  HSRV3CORPUS corpus = OpenPeriphery();
  const std::vector<std::string> table = {"TTL", "ATH", "SBJ", "ABS", "CMM", "QRY", "TPG"};
  // The spellings mix cases because names are matched without regard to case. Asking for "Tpg"
  // should give TPG, TTL, ATH, SBJ, ABS, CMM, QRY.
  for (const char* asked : {"ath", "TTL", "Tpg", "qry"}) {
    SCOPED_TRACE(asked);
    std::vector<Delivered> got;
    uint32_t revision = 0;
    const tagCRPID object{};
    ASSERT_EQ(readProperty(corpus, &object, 0, asked, Collect, reinterpret_cast<intptr_t>(&got),
                           &revision, error),
              0)
        << error;
    // Puts the asked code in front and appends the others, which leaves those in table order.
    std::vector<std::string> expected;
    for (const std::string& code : table) {
      if (strcasecmp(code.c_str(), asked) == 0)
        expected.insert(expected.begin(), code);
      else
        expected.push_back(code);
    }
    std::vector<std::string> names;
    for (const Delivered& d : got) names.push_back(d.name);
    // The delivered names are the table's codes, so "ath" comes back as "ATH".
    EXPECT_EQ(names, expected);
  }
  std::vector<Delivered> got;
  // Passes a null object and a null revision, both of which are allowed for corpus properties.
  ASSERT_EQ(readProperty(corpus, nullptr, 0, "TTL", Collect, reinterpret_cast<intptr_t>(&got),
                         nullptr, error),
            0);
  std::map<std::string, Delivered> by;
  for (const Delivered& d : got) by[d.name] = d;
  EXPECT_EQ(Text(by["TTL"]), std::string("Fixture corpus") + '\0');
  EXPECT_EQ(Text(by["ATH"]), std::string("A. Writer") + '\0');
  EXPECT_EQ(Text(by["SBJ"]), std::string("Cats and hats") + '\0') << "a compressed resource";
  EXPECT_EQ(by["ABS"].value.size(), 4096u) << "cut to its buffer, terminator counted";
  EXPECT_EQ(by["CMM"].value, std::vector<uint8_t>{0}) << "a missing resource is an empty text";
  EXPECT_EQ(Text(by["QRY"]), std::string("cat & hat") + '\0');
  EXPECT_EQ(by["TPG"].value,
            (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Info, UnknownPropertiesAndAShortTitlePageAreErrors) {
  HSRV3CORPUS corpus = OpenPeriphery();
  std::vector<Delivered> got;
  const intptr_t context = reinterpret_cast<intptr_t>(&got);
  const struct {
    uint16_t type;
    const char* name;
  } misses[] = {{0, "XYZ"}, {0, "HND"}, {2, "TTL"}, {1, "TTL"}, {0, ""}, {0, nullptr}};
  // "HND" misses with type 0 and "TTL" misses with types 1 and 2, because each name belongs to one
  // type only. The empty and null names match no table entry.
  for (const auto& m : misses) {
    SCOPED_TRACE(m.name ? m.name : "(null)");
    EXPECT_EQ(readProperty(corpus, nullptr, m.type, m.name, Collect, context, nullptr, error), 2);
    EXPECT_TRUE(Says("Nothing was found")) << error;
  }
  // The same vector served all the misses, so this covers each of them.
  EXPECT_TRUE(got.empty());

  HSRV3CORPUS shortPage = OpenPeriphery(16, "S.CRP", true);
  // Here the title page is the asked property, so it is read in the first pass.
  EXPECT_EQ(readProperty(shortPage, nullptr, 0, "TPG", Collect, context, nullptr, error), 1);
  EXPECT_TRUE(Says("shorter than its form")) << error;
  got.clear();
  EXPECT_EQ(readProperty(shortPage, nullptr, 0, "ATH", Collect, context, nullptr, error), 1)
      << "the short title page fails in the second pass too";
  // ATH comes first, then TTL, SBJ, ABS, CMM and QRY. TPG is last in the table, so its error
  // arrives after six deliveries.
  EXPECT_EQ(got.size(), 6u) << "what came before it was delivered";
}

TEST_F(Info, TheObjectPropertyIsTheClassName) {
  HSRV3CORPUS corpus = OpenPeriphery();
  std::vector<Delivered> got;
  const tagCRPID photo{{ids.photo, 0, 0, 0}};
  ASSERT_EQ(readProperty(corpus, &photo, 1, "hnd", Collect, reinterpret_cast<intptr_t>(&got),
                         nullptr, error),
            0)
      << error;
  ASSERT_EQ(got.size(), 1u);
  // Unlike the table properties, this one passes the caller's own spelling through to the
  // callback.
  EXPECT_EQ(got[0].name, "hnd") << "the name as given";
  EXPECT_EQ(Text(got[0]), std::string("Photograph") + '\0');
  // A second object of another class shows that the answer follows the object id.
  const tagCRPID layout{{ids.header, 0, 0, 0}};
  got.clear();
  ASSERT_EQ(readProperty(corpus, &layout, 1, "HND", Collect, reinterpret_cast<intptr_t>(&got),
                         nullptr, error),
            0);
  EXPECT_EQ(Text(got[0]), std::string("Page Layout") + '\0');
}

}  // namespace
}  // namespace periphery

namespace periphery {
namespace {

// Which entries refuse while a query calls the caller back.
class DuringAQuery : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    Bind(&createBinder, "SRV_CREATEBINDER");
    Bind(&destroyBinder, "SRV_DESTROYBINDER");
    Bind(&changeQuery, "SRV_CHANGEQUERY");
    Bind(&fileVersion, "SRV_GETFILEVERSION");
    Bind(&getInfo, "SRV_GETINFO");
    Bind(&readLevelName, "SRV_READLEVELNAME");
    Bind(&readLevel, "SRV_READLEVEL");
    Bind(&iterate, "SRV_ITERATE");
    Bind(&objectId, "SRV_GETOBJECTID");
    Bind(&find, "SRV_FIND");
    corpus = OpenPeriphery();
    ASSERT_NE(corpus, nullptr);
    const char* descriptions[] = {nullptr};
    // Gives the fixture a binder whose query can be changed later, and a page for the find call.
    ASSERT_EQ(
        createBinder(corpus, "cat", 1, descriptions, nullptr, 0, &page, &binder, nullptr, error), 0)
        << error;
  }
  void TearDown() override {
    // The binder goes before Host tears down the session and the library. The null checks cover a
    // set-up that stopped early.
    if (destroyBinder && binder) destroyBinder(binder);
    Host::TearDown();
  }
  // Ignores the names it is given, as only the return code of the iteration matters here.
  static int16_t NoName(intptr_t, uint16_t, const char*) { return 1; }
  // Calls each entry once, from inside the first callback.
  static int16_t Inside(intptr_t data, int32_t, intptr_t) {
    // The query's context value is the fixture's address, handed over by the test below.
    auto* self = reinterpret_cast<DuringAQuery*>(data);
    // A query may call back more than once. The flag is set before the calls are made, so the
    // results come from a single round.
    if (self->called) return 0;
    self->called = true;
    // The outer query was given the fixture's `error`, so the inner calls write to a buffer of
    // their own.
    char e[512] = "";
    std::vector<uint8_t> info(SRV3_INFO_SIZE);
    std::vector<uint8_t> style(SRV3_STYLE_SIZE), para(SRV3_PARA_SIZE), chr(SRV3_CHARA_SIZE);
    // These three records carry their size in front on entry. The information record is left at
    // zero, since SRV_GETINFO does not read that part.
    style[0] = SRV3_STYLE_SIZE;
    para[0] = SRV3_PARA_SIZE;
    chr[0] = SRV3_CHARA_SIZE;
    const tagCRPID chapter{{v3fixture::kSampleChapter, 0, 0, 0}};
    const tagCRPID mark{{12, 0, 0, 0}};
    tagCRPID id{};
    uint16_t depth = 0;
    auto& r = self->results;
    // Refused although it takes no corpus handle: NotInQuery runs before the path is looked at.
    // Otherwise the result would be a version number and not 1.
    r["file version"] = self->fileVersion(0, self->Path("P.CRP").c_str(), e);
    r["information"] = self->getInfo(self->corpus, info.data(), nullptr, e);
    r["level by name"] = self->readLevelName(self->corpus, "Chapter", &id, &depth, style.data(),
                                             para.data(), chr.data(), nullptr, e);
    r["level by id"] = self->readLevel(self->corpus, &chapter, nullptr, &depth, style.data(),
                                       para.data(), chr.data(), nullptr, e);
    r["iterate"] = self->iterate(self->corpus, SRV3_ITER_FIELDS, nullptr, "*", "", 0, 1, NoName, 0,
                                 nullptr, e);
    r["object"] = self->objectId(self->corpus, "Page Layout", "Header", &id, nullptr, e);
    // Has to stay the last call, because `e` keeps only the latest text and the test looks for the
    // refusal in it.
    r["find"] = self->find(self->page, 9, &mark, nullptr, nullptr, nullptr, e);
    self->lastText = e;
    return 0;
  }

  PFN_SRV3_CREATEBINDER createBinder = nullptr;
  PFN_SRV3_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV3_CHANGEQUERY changeQuery = nullptr;
  PFN_SRV3_GETFILEVERSION fileVersion = nullptr;
  PFN_SRV3_GETINFO getInfo = nullptr;
  PFN_SRV3_READLEVELNAME readLevelName = nullptr;
  PFN_SRV3_READLEVEL readLevel = nullptr;
  PFN_SRV3_ITERATE iterate = nullptr;
  PFN_SRV3_GETOBJECTID objectId = nullptr;
  PFN_SRV3_FIND find = nullptr;
  HSRV3CORPUS corpus = nullptr;
  HSRV3BINDER binder = nullptr;
  HSRV3PAGE page = nullptr;
  bool called = false;
  std::map<std::string, uint16_t> results;
  std::string lastText;
};

TEST_F(DuringAQuery, OnlyTheLevelReadsByNameOrDepthAndTheIterationRun) {
  // The outer query must still return 0, so refusals inside its callback do not make it fail.
  ASSERT_EQ(changeQuery(binder, "hat", Inside, reinterpret_cast<intptr_t>(this), nullptr, error), 0)
      << error;
  ASSERT_TRUE(called);
  // 0 means the entry ran and 1 that it refused. Comparing whole maps also catches an entry that
  // was left out or added.
  const std::map<std::string, uint16_t> expected = {
      {"file version", 1}, {"information", 1}, {"level by name", 0}, {"level by id", 1},
      {"iterate", 0},      {"object", 1},      {"find", 1},
  };
  EXPECT_EQ(results, expected);
  EXPECT_NE(lastText.find("while a query is calling back"), std::string::npos) << lastText;
}

}  // namespace
}  // namespace periphery
