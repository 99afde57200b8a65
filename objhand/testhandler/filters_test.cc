// Graphics filters through the framework of a handler loaded as a host
// loads it: the registry lookups, loading from "Grphflts", imports of
// pictures the Debian codecs made, exports through our BMP and WMF
// filters, identification of files and memory blocks beside libmagic.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <magic.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "objhand.h"
#include "objhand/testhandler/pictures.h"
#include "objhand/testhandler/uistring.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace {

using objtest::Raster;
using objtest::UiString;

// Drives the graphics filter framework of the test handler library through function pointers bound
// by export name. Before each test body the fixture has every filter library register itself, then
// loads and starts the handler. The picture tests write a generated file into the scratch folder,
// import it into a metafile, export that again and compare pixels or record bytes with a
// reference. The refusal tests damage a file, or ask for a filter that cannot serve, and then
// check the return value and the error text. That text is read through m_error straight after the
// failing call.
const char* const kFilters[] = {"ImpBMP.so", "ImpPNG.so", "ImpJPG.so", "ImpGIF.so",
                                "ImpTIF.so", "ExpBMP.so", "ExpWMF.so"};

std::string FilterDir() { return arbortest::BinDir() + "/Grphflts"; }

// RTLD_NOLOAD answers a handle only when the library is already in the process, so asking never
// loads it. A successful answer adds a reference, which dlclose gives back; without that the check
// itself would keep the library loaded.
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// A scratch registry with every filter registered by its own entry, a
// scratch folder for temporary files, and the test handler started.
class Filters : public ::testing::Test {
 protected:
  // TMPDIR is set first, so that temporary files land where Leftovers looks for them. The filters
  // are registered before the handler starts, and the start comes after the bindings because its
  // failure message already calls m_error.
  void SetUp() override {
    setenv("TMPDIR", m_folder.Dir().c_str(), 1);
    for (const char* name : kFilters) {
      plat::ModuleHandle filter = plat::LoadModule((FilterDir() + "/" + name).c_str());
      ASSERT_NE(filter, nullptr) << plat::LastModuleError();
      auto registerFilter =
          reinterpret_cast<uint16_t (*)()>(plat::FindExport(filter, "DllRegisterServer"));
      ASSERT_NE(registerFilter, nullptr);
      EXPECT_EQ(registerFilter(), 0) << name;
      // The filter can go at once: what it registered stays in the registry, and the framework
      // loads the file again by name when a test needs it.
      plat::FreeModule(filter);
    }
    m_handler = plat::LoadModule((arbortest::BinDir() + "/test_objhand_handler.so").c_str());
    ASSERT_NE(m_handler, nullptr) << plat::LastModuleError();
    Bind(&m_start, "Obj_Start");
    Bind(&m_error, "Obj_GetErrorA");
    Bind(&m_identifyMemory, "TestObj_IdentifyMemory");
    Bind(&m_findImport, "TestObj_FindImportFilter");
    Bind(&m_filterPath, "TestObj_FilterPath");
    Bind(&m_runImport, "TestObj_RunImportFilter");
    Bind(&m_runImportMemory, "TestObj_RunImportFilterMemory");
    Bind(&m_runExport, "TestObj_RunExportFilter");
    Bind(&m_exportThrough, "TestObj_ExportThroughFilter");
    Bind(&m_storeThrough, "TestObj_StoreThroughExportFilter");
    Bind(&m_identifyFile, "TestObj_IdentifyFile");
    ASSERT_EQ(m_start(OBJ_INTERFACE_VERSION), 0) << m_error();
    m_dc = GetDC(nullptr);
  }
  // googletest calls this even when an ASSERT ended SetUp early, hence the test of m_handler. Once
  // the library is freed, the bound pointers must not be called.
  void TearDown() override {
    ReleaseDC(nullptr, m_dc);
    if (m_handler) plat::FreeModule(m_handler);
    unsetenv("TMPDIR");
  }
  // F is deduced from the member, so the export is cast to whatever signature that member
  // declares. Nothing compares it with the library, so a changed export needs its declaration
  // below changed too. The ASSERT returns from Bind alone: SetUp goes on to the next name with the
  // failure recorded.
  template <typename F>
  void Bind(F* entry, const char* name) {
    *entry = reinterpret_cast<F>(plat::FindExport(m_handler, name));
    ASSERT_NE(*entry, nullptr) << name;
  }
  std::string Path(const char* name) const { return m_folder.Path(name); }
  // Temporary files the framework left in the scratch folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Dir())) {
      const std::string name = entry.path().filename();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A test's own files in this folder must therefore not have names beginning with "Obj".
      if (name.rfind("Obj", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // A damaged picture written to path fails the filter's import with UI
  // string 53 and leaves no metafile.
  void ExpectImportRefused(const std::string& path, const std::vector<uint8_t>& bytes,
                           const char* filter) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    // Closed before the import, because the filter opens the file by its path and would miss bytes
    // still held in the stdio buffer.
    std::fclose(out);
    // Starts zeroed, so that a null hmf after the call shows that no metafile was handed out.
    FilterPictInfo none{};
    EXPECT_EQ(m_runImport(m_dc, path.c_str(), filter, &none), 1);
    EXPECT_EQ(m_error(), UiString(53));
    EXPECT_EQ(none.hmf, nullptr);
  }
  // Imports file through the filter registered for its format and exports
  // the metafile through the BMP export filter into a raster.
  Raster ThroughBmp(const std::string& file) {
    // The filter is looked up from the file itself, so a picture taken for the wrong format fails
    // here or in the caller's pixel comparison.
    char filter[260] = {};
    EXPECT_EQ(m_findImport(file.c_str(), filter, sizeof filter), 0) << m_error();
    const std::string out = file + ".out.bmp";
    // The output name comes before the input name in this call. The output is named after the
    // input, so several pictures converted in one test do not overwrite each other.
    EXPECT_EQ(m_exportThrough(m_dc, "BMP", filter, out.c_str(), file.c_str()), 0) << m_error();
    Raster raster;
    EXPECT_TRUE(objtest::ReadBmp(out, &raster)) << out;
    return raster;
  }

  // A member of the fixture, which googletest builds anew for each test: the folder is there
  // before SetUp and outlasts the handler freed in TearDown.
  arbortest::ScratchFolder m_folder{"objfilters"};
  plat::ModuleHandle m_handler = nullptr;
  HDC m_dc = nullptr;
  PFN_OBJ_START m_start = nullptr;
  PFN_OBJ_GETERRORA m_error = nullptr;
  // Answers the other way round from the calls below that return 0 for success: 1 when the block
  // is recognised, 0 when it is not. The buffer needs 4 chars, for three letters and the
  // terminator.
  int16_t (*m_identifyMemory)(HGLOBAL, char*) = nullptr;
  int16_t (*m_findImport)(const char*, char*, size_t) = nullptr;
  // The first argument picks the side of the registry: 0 for import filters, 1 for export filters.
  int16_t (*m_filterPath)(int, const char*, char*, size_t) = nullptr;
  // On success the metafile in hmf belongs to the caller, who deletes it with DeleteMetaFile. A
  // return of 0 does not by itself promise one: hmf has to be checked as well.
  int16_t (*m_runImport)(HDC, const char*, const char*, FilterPictInfo*) = nullptr;
  int16_t (*m_runImportMemory)(HDC, HGLOBAL, const char*, FilterPictInfo*) = nullptr;
  // Given an empty output name, the export replaces hmf with a global memory block, so a caller
  // must keep its own copy of the metafile handle.
  int16_t (*m_runExport)(HDC, const char*, const char*, FilterPictInfo*) = nullptr;
  // The arguments after the device context are the export format, the import filter's file, the
  // output name and the input name.
  int16_t (*m_exportThrough)(HDC, const char*, const char*, const char*, const char*) = nullptr;
  int16_t (*m_storeThrough)(const char*, const char*, const char*) = nullptr;
  // The format is in the high byte of the answer: 0x6800 for a PNG has 0x68 there.
  int32_t (*m_identifyFile)(const char*) = nullptr;
};

// The lookups read back what the filters wrote about themselves in SetUp. BMP is registered on
// both sides with different files, so a lookup that ignored the side would fail. The answer is the
// bare file name, without the filter folder.
TEST_F(Filters, EachFilterRegistersItselfUnderItsFormat) {
  const struct {
    int exportSide;
    const char* extension;
    const char* path;
  } cases[] = {{0, "BMP", "ImpBMP.so"}, {0, "PNG", "ImpPNG.so"}, {0, "JPG", "ImpJPG.so"},
               {0, "GIF", "ImpGIF.so"}, {0, "TIF", "ImpTIF.so"}, {1, "BMP", "ExpBMP.so"},
               {1, "WMF", "ExpWMF.so"}};
  for (const auto& c : cases) {
    char path[260] = {};
    EXPECT_EQ(m_filterPath(c.exportSide, c.extension, path, sizeof path), 0) << c.extension;
    EXPECT_STREQ(path, c.path);
  }
}

TEST_F(Filters, LookupsAndLoadingFailWithTheirTexts) {
  char path[260];
  EXPECT_EQ(m_filterPath(0, "XYZ", path, sizeof path), 1);
  EXPECT_EQ(m_error(), UiString(49));
  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\Graphics_Filters\\Import\\NOP", &key),
            plat::kRegSuccess);
  plat::RegCloseKey(key);
  // A format key that exists but has no Path value is reported apart from a missing key: string 50
  // here, string 49 for "XYZ" above.
  EXPECT_EQ(m_filterPath(0, "NOP", path, sizeof path), 1);
  EXPECT_EQ(m_error(), UiString(50));

  FilterPictInfo picture{};
  const std::string picture_file = Path("p.png");
  ASSERT_TRUE(objtest::WritePng(picture_file, objtest::Pattern(4, 4)));
  EXPECT_EQ(m_runImport(m_dc, picture_file.c_str(), "Missing.so", &picture), 1);
  const std::string text = m_error();
  EXPECT_NE(text.find(FilterDir() + "/Missing.so"), std::string::npos) << text;
  // The message carries the full path of the file, so only the first 19 characters of string 51
  // are compared, and they must stand at its very start.
  EXPECT_EQ(text.rfind(UiString(51).substr(0, 19), 0), 0u) << text;
  // No path out of the filter folder.
  EXPECT_EQ(m_runImport(m_dc, picture_file.c_str(), "../ObjENU4s.so", &picture), 1);

  EXPECT_EQ(m_runImport(m_dc, picture_file.c_str(), "test_objhand_noentry.so", &picture), 1);
  // Unlike the missing file above, this library fails with string 52, and the failing path has to
  // unload it again, which the next check confirms.
  EXPECT_EQ(m_error(), UiString(52));
  EXPECT_FALSE(IsLoaded(FilterDir() + "/test_objhand_noentry.so")) << "the filter was not released";
  EXPECT_EQ(picture.hmf, nullptr);
}

TEST_F(Filters, AnImportFilterRegisteredForExportWritesNothing) {
  const std::string input = Path("in.png");
  ASSERT_TRUE(objtest::WritePng(input, objtest::Pattern(8, 6)));
  FilterPictInfo picture{};
  ASSERT_EQ(m_runImport(m_dc, input.c_str(), "ImpPNG.so", &picture), 0) << m_error();
  ASSERT_NE(picture.hmf, nullptr);
  const std::string output = Path("out.xyz");
  // The call reports success although no file appears, so a return of 0 from an export is no proof
  // of output.
  EXPECT_EQ(m_runExport(m_dc, output.c_str(), "ImpPNG.so", &picture), 0);
  EXPECT_FALSE(std::filesystem::exists(output));
  // The same through the registry: the PNG import registered for export.
  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\Graphics_Filters\\Export\\XYZ", &key),
            plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(key, "Path", "ImpPNG.so"), plat::kRegSuccess);
  plat::RegCloseKey(key);
  EXPECT_EQ(m_exportThrough(m_dc, "XYZ", "ImpPNG.so", output.c_str(), input.c_str()), 0)
      << m_error();
  EXPECT_FALSE(std::filesystem::exists(output));
  // And an export filter asked to import gives no picture.
  FilterPictInfo none{};
  EXPECT_EQ(m_runImport(m_dc, input.c_str(), "ExpBMP.so", &none), 0);
  EXPECT_EQ(none.hmf, nullptr);
  DeleteMetaFile(picture.hmf);
}

TEST_F(Filters, ANameLongerThanTheFileRecordFailsBeforeAnyFilterRuns) {
  // Fills the path up to exactly 200 characters whatever the folder is called: a folder path of 30
  // gives 200 - 30 - 1 = 169 letters, and 30 + 1 + 169 = 200. The folder's own path may have at
  // most 199 characters.
  const std::string longName =
      m_folder.Dir() + "/" + std::string(200 - m_folder.Dir().size() - 1, 'n');
  ASSERT_EQ(longName.size(), 200u);
  FilterPictInfo picture{};
  // The filter named does not exist either. Getting the "too long" text instead of the loading
  // failure shows that the name is checked before the filter is loaded.
  EXPECT_EQ(m_runImport(m_dc, longName.c_str(), "Missing.so", &picture), 1);
  EXPECT_NE(std::string(m_error()).find("too long"), std::string::npos) << m_error();
  const std::string input = Path("in.png");
  ASSERT_TRUE(objtest::WritePng(input, objtest::Pattern(3, 3)));
  // Here the input is fine and the output name is the long one, so both names are covered by the
  // check.
  EXPECT_EQ(m_exportThrough(m_dc, "BMP", "Missing.so", longName.c_str(), input.c_str()), 1);
  EXPECT_NE(std::string(m_error()).find("too long"), std::string::npos) << m_error();
  EXPECT_EQ(m_storeThrough(input.c_str(), "BMP", longName.c_str()), 1);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Filters, APngThroughOurBmpExportEqualsLibpngsDecode) {
  const std::string input = Path("pattern.png");
  // An odd width brings row padding into play: at 3 bytes a pixel a row takes 37 * 3 = 111 bytes,
  // which BMP pads to 112.
  const Raster pattern = objtest::Pattern(37, 23);
  ASSERT_TRUE(objtest::WritePng(input, pattern));
  Raster decoded;
  ASSERT_TRUE(objtest::ReadPng(input, &decoded));
  EXPECT_EQ(ThroughBmp(input), decoded);
}

TEST_F(Filters, AnExportToNoFileLeavesNoBlockBehind) {
  // With an empty output name the export filter answers the file image in a
  // new block; the conversion that asked for no file frees it.
  const std::string input = Path("small.png");
  ASSERT_TRUE(objtest::WritePng(input, objtest::Pattern(5, 4)));
  // The counts are compared with these starting values and not with zero, so blocks and metafiles
  // that were live before the conversion do not matter.
  const int globals = ArborGdiLiveCount(0), metafiles = ArborGdiLiveCount(OBJ_METAFILE);
  EXPECT_EQ(m_exportThrough(m_dc, "BMP", "ImpPNG.so", "", input.c_str()), 0) << m_error();
  EXPECT_EQ(ArborGdiLiveCount(0), globals);
  EXPECT_EQ(ArborGdiLiveCount(OBJ_METAFILE), metafiles);
}

TEST_F(Filters, EveryImportFormatKeepsItsPixelsAndSize) {
  const Raster pattern = objtest::Pattern(19, 11);
  const std::string bmp = Path("p.bmp"), tif = Path("p.tif"), jpg = Path("p.jpg"),
                    gif = Path("p.gif");
  ASSERT_TRUE(objtest::WriteBmp(bmp, pattern));
  ASSERT_TRUE(objtest::WriteTiff(tif, pattern));
  ASSERT_TRUE(objtest::WriteJpeg(jpg, pattern, 90));
  std::vector<uint8_t> indices, palette;
  const Raster paletted = objtest::PalettePattern(21, 13, &indices, &palette);
  ASSERT_TRUE(objtest::WriteGif(gif, 21, 13, indices, palette));
  EXPECT_EQ(ThroughBmp(bmp), pattern);
  EXPECT_EQ(ThroughBmp(tif), pattern);
  EXPECT_EQ(ThroughBmp(gif), paletted);
  // JPEG loses detail, so the import is compared with a separate decode of the same file; the
  // pattern itself would not match. The other formats here are compared with the pixels that were
  // written.
  Raster jpeg;
  ASSERT_TRUE(objtest::ReadJpeg(jpg, &jpeg));
  EXPECT_EQ(ThroughBmp(jpg), jpeg);

  FilterPictInfo picture{};
  ASSERT_EQ(m_runImport(m_dc, gif.c_str(), "ImpGIF.so", &picture), 0);
  EXPECT_EQ(picture.right - picture.left, 21);
  EXPECT_EQ(picture.bottom - picture.top, 13);
  EXPECT_EQ(picture.inch, 96);
  // The import's metafile holds its window (origin 0, 0, the picture's
  // size), one DIB record and the end.
  const uint32_t size = GetMetaFileBitsEx(picture.hmf, 0, nullptr);
  std::vector<uint8_t> bits(size);
  ASSERT_EQ(GetMetaFileBitsEx(picture.hmf, size, bits.data()), size);
  auto word = [&](size_t at) { return bits[at] | bits[at + 1] << 8; };
  // The offsets follow from the 18-byte metafile header and two records of 10 bytes. Each record
  // begins with a 4-byte length, so the function words stand at 18 + 4 = 22, 28 + 4 = 32 and 38 +
  // 4 = 42.
  EXPECT_EQ(word(22), 0x020B);
  EXPECT_EQ(word(24) | word(26), 0);
  EXPECT_EQ(word(32), 0x020C);
  // Metafile records store their parameters last one first, so the height, 13, comes before the
  // width, 21.
  EXPECT_EQ(word(34), 13);
  EXPECT_EQ(word(36), 21);
  const uint32_t record = bits[38] | bits[39] << 8 | bits[40] << 16 | bits[41] << 24;
  EXPECT_EQ(word(42), 0x0F43);
  // A record's length counts 16-bit words, hence the doubling. The 6 bytes are the end record;
  // equality shows that nothing else follows the picture.
  EXPECT_EQ(38 + record * 2 + 6, size);
  DeleteMetaFile(picture.hmf);
}

TEST_F(Filters, AProgressiveJpegOfEndlessScansIsRefused) {
  // A progressive picture imports; the same picture with its last scan
  // repeated hundreds of times (each repeat costs a pass over the whole
  // picture) is refused instead of decoded.
  const std::string jpg = Path("scans.jpg"), endless = Path("endless.jpg");
  ASSERT_TRUE(objtest::WriteJpeg(jpg, objtest::Pattern(16, 16), 90, true));
  FilterPictInfo picture{};
  // The untouched file has to import first, so that the refusal below can only come from the
  // repeated scans.
  ASSERT_EQ(m_runImport(m_dc, jpg.c_str(), "ImpJPG.so", &picture), 0) << m_error();
  DeleteMetaFile(picture.hmf);
  std::vector<uint8_t> bytes = objtest::ReadFileBytes(jpg);
  ASSERT_GE(bytes.size(), 4u);
  // FF D9 is the JPEG end marker. The code below relies on it being the last two bytes, since it
  // cuts and inserts just before them.
  ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
  ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    // FF DA opens a scan, and the loop keeps the last one found. Zero can stand for "none",
    // because a JPEG begins with another marker.
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) lastScan = i;
  }
  ASSERT_GT(lastScan, 0u);
  const std::vector<uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(lastScan),
                                  bytes.end() - 2);
  // The end position is asked for anew each time, since inserting can move the vector's storage.
  // The scan is a copy of its own, so its iterators stay valid while bytes grows.
  for (int i = 0; i < 600; ++i) bytes.insert(bytes.end() - 2, scan.begin(), scan.end());
  ExpectImportRefused(endless, bytes, "ImpJPG.so");
}

TEST_F(Filters, ACutJpegIsRefusedLikeEveryOtherCutPicture) {
  // A picture cut in the middle of its data is damaged: the import fails
  // instead of answering a picture made up where the data is missing.
  const Raster pattern = objtest::Pattern(64, 64);
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::string jpg = Path("whole.jpg"), cut = Path("cut.jpg");
    ASSERT_TRUE(objtest::WriteJpeg(jpg, pattern, 90, progressive));
    FilterPictInfo picture{};
    ASSERT_EQ(m_runImport(m_dc, jpg.c_str(), "ImpJPG.so", &picture), 0) << m_error();
    DeleteMetaFile(picture.hmf);
    std::vector<uint8_t> bytes = objtest::ReadFileBytes(jpg);
    // Two thirds of the file stay, so 3000 bytes become 2000: the header is kept, while the tail
    // of the picture data and the end marker are lost.
    bytes.resize(bytes.size() * 2 / 3);
    ExpectImportRefused(cut, bytes, "ImpJPG.so");
  }
}

TEST_F(Filters, ATiffWithAStripPastItsEndIsRefused) {
  // The pattern's TIFF has strips of 8 rows; its last strip is made to lie
  // past the end of the file, so that part of the picture cannot be read.
  const std::string tif = Path("strips.tif"), damaged = Path("damaged.tif");
  // 32 rows in strips of 8 make the four strips that the checks below expect.
  ASSERT_TRUE(objtest::WriteTiff(tif, objtest::Pattern(16, 32)));
  FilterPictInfo picture{};
  ASSERT_EQ(m_runImport(m_dc, tif.c_str(), "ImpTIF.so", &picture), 0) << m_error();
  DeleteMetaFile(picture.hmf);
  std::vector<uint8_t> bytes = objtest::ReadFileBytes(tif);
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes[0], 'I') << "a little-endian file";
  // Reads a value low byte first. Each byte is widened to unsigned before the shift, since a byte
  // of 0x80 or more shifted by 24 would overflow a signed int.
  auto at32 = [&](size_t i) {
    return uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
           uint32_t{bytes[i + 3]} << 24;
  };
  // A TIFF keeps the position of its first directory in bytes 4 to 7. The directory begins with a
  // 2-byte count, followed by entries of 12 bytes: tag, type, count, then value or position.
  const size_t directory = at32(4);
  ASSERT_LT(directory + 2, bytes.size());
  const size_t entries = bytes[directory] | bytes[directory + 1] << 8;
  size_t offsets = 0;
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    ASSERT_LE(entry + 12, bytes.size());
    if ((bytes[entry] | bytes[entry + 1] << 8) != 273) continue;  // the strip offsets
    ASSERT_EQ(bytes[entry + 2] | bytes[entry + 3] << 8, 4) << "offsets as 32-bit values";
    ASSERT_EQ(at32(entry + 4), 4u) << "four strips";
    // Four 32-bit offsets take 16 bytes and do not fit the entry's 4-byte value field, so the
    // field holds the position of the array instead.
    offsets = at32(entry + 8);
  }
  ASSERT_NE(offsets, 0u);
  ASSERT_LE(offsets + 16, bytes.size());
  const uint32_t past = static_cast<uint32_t>(bytes.size()) + 4096;
  // The fourth offset begins 3 * 4 = 12 bytes into the array and is written low byte first. For a
  // file of 2000 bytes, past is 6096, or 0x17D0, stored as D0 17 00 00.
  for (int k = 0; k < 4; ++k) bytes[offsets + 12 + k] = static_cast<uint8_t>(past >> (8 * k));
  ExpectImportRefused(damaged, bytes, "ImpTIF.so");
}

TEST_F(Filters, AnImportFromAMemoryBlockAndTheBmpExportIntoOne) {
  const Raster pattern = objtest::Pattern(9, 7);
  const std::string input = Path("m.png");
  ASSERT_TRUE(objtest::WritePng(input, pattern));
  std::vector<uint8_t> bytes = objtest::ReadFileBytes(input);
  // The block is made 42 bytes longer than the picture: FF, 00 and 40 zeros. Identification and
  // import must both cope with what follows the picture's end.
  bytes.push_back(0xFF);
  bytes.push_back(0);
  bytes.resize(bytes.size() + 40, 0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  char extension[4] = {};
  EXPECT_EQ(m_identifyMemory(block, extension), 1);
  EXPECT_STREQ(extension, "PNG");
  FilterPictInfo picture{};
  ASSERT_EQ(m_runImportMemory(m_dc, block, "ImpPNG.so", &picture), 0) << m_error();
  // The block stays the caller's after the import, and the metafile is used below without it.
  GlobalFree(block);
  // Kept aside because the export into memory overwrites picture.hmf; without this copy the
  // metafile could not be deleted at the end.
  const HMETAFILE metafile = picture.hmf;
  ASSERT_NE(metafile, nullptr);
  // No file named: the BMP file image comes back in a block in the first slot.
  EXPECT_EQ(m_runExport(m_dc, "", "ExpBMP.so", &picture), 0) << m_error();
  auto image = reinterpret_cast<HGLOBAL>(picture.hmf);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(image), reinterpret_cast<void*>(metafile));
  const auto* data = static_cast<const uint8_t*>(GlobalLock(image));
  ASSERT_NE(data, nullptr);
  Raster raster;
  EXPECT_TRUE(objtest::ReadBmpBytes(std::vector<uint8_t>(data, data + GlobalSize(image)), &raster));
  EXPECT_EQ(raster, pattern);
  GlobalUnlock(image);
  GlobalFree(image);
  DeleteMetaFile(metafile);
}

TEST_F(Filters, TheGifFilterHandsItsPaletteThroughTheEscape) {
  std::vector<uint8_t> indices, palette;
  objtest::PalettePattern(5, 5, &indices, &palette);
  const std::string gif = Path("pal.gif");
  ASSERT_TRUE(objtest::WriteGif(gif, 5, 5, indices, palette));
  plat::ModuleHandle filter = plat::LoadModule((FilterDir() + "/ImpGIF.so").c_str());
  ASSERT_NE(filter, nullptr);
  // The information and import entries are found by ordinals 1 and 2, only the escape by name.
  // This test calls the filter directly, without the framework.
  auto info = reinterpret_cast<PFN_FILTERINFO>(plat::FindOrdinal(filter, 1));
  auto import = reinterpret_cast<PFN_FILTERIMPORT>(plat::FindOrdinal(filter, 2));
  auto escape = reinterpret_cast<PFN_ESCAPESETUP>(plat::FindExport(filter, "EscapeSetup"));
  ASSERT_TRUE(info && import && escape);
  // The information call fills in this handle, and it carries the filter's state through the setup
  // escape, the import and the palette escape. The palette is asked for after the import has read
  // the picture, and the test frees the handle.
  HGLOBAL preferences = nullptr;
  EXPECT_EQ(info(2, "", &preferences, nullptr), OBJ_FILTER_KIND_IMPORT);
  int16_t zero = 0;
  EXPECT_EQ(escape(preferences, FILTER_ESCAPE_SETUP, 2, &zero, nullptr, 0), 0);
  FilterFileSpec spec{};
  std::strcpy(spec.szFileName, gif.c_str());
  FilterPictInfo picture{};
  ASSERT_EQ(import(m_dc, &spec, &picture, preferences), 0);
  std::vector<uint8_t> logical(FILTER_PALETTE_SIZE, 0);
  EXPECT_EQ(escape(preferences, FILTER_ESCAPE_PALETTE, 256, nullptr, logical.data(), 0), 0);
  EXPECT_EQ(logical[0] | logical[1] << 8, 0x300);
  // The call has room for 256 colours, but the count answered is the picture's own 16.
  ASSERT_EQ(logical[2] | logical[3] << 8, 16);
  for (int i = 0; i < 16; ++i) {
    // The entries follow the 4-byte head and take 4 bytes each, against 3 in the source palette.
    // For i = 2, bytes 12, 13 and 14 are compared with palette bytes 6, 7 and 8.
    EXPECT_EQ(logical[4 + 4 * i], palette[3 * i]);
    EXPECT_EQ(logical[5 + 4 * i], palette[3 * i + 1]);
    EXPECT_EQ(logical[6 + 4 * i], palette[3 * i + 2]);
  }
  DeleteMetaFile(picture.hmf);
  GlobalFree(preferences);
  plat::FreeModule(filter);
}

// After the good case, each failure is placed at a different step: the native store, the import
// filter for the stored file, and the export filter. Each must leave no temporary file behind.
TEST_F(Filters, StoringThroughAnExportFilterLeavesNoTemporaryFile) {
  const std::string bmp = Path("native.bmp");
  ASSERT_TRUE(objtest::WriteBmp(bmp, objtest::Pattern(6, 4)));
  const std::string wmf = Path("out.wmf");
  EXPECT_EQ(m_storeThrough(bmp.c_str(), "WMF", wmf.c_str()), 0) << m_error();
  EXPECT_EQ(m_identifyFile(wmf.c_str()), 0x1A00);
  EXPECT_TRUE(Leftovers().empty());
  // The native store fails: UI string 5.
  EXPECT_EQ(m_storeThrough(nullptr, "WMF", Path("x.wmf").c_str()), 1);
  EXPECT_EQ(m_error(), UiString(5));
  EXPECT_TRUE(Leftovers().empty());
  // The stored file has no import filter (text is taken for NAPLPS).
  const std::string text = Path("text.txt");
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("Hello there\n", f);
  std::fclose(f);
  EXPECT_EQ(m_storeThrough(text.c_str(), "WMF", Path("y.wmf").c_str()), 1);
  EXPECT_EQ(m_error(), UiString(49));
  // No export filter for the format asked.
  EXPECT_EQ(m_storeThrough(bmp.c_str(), "XYZ", Path("z.xyz").c_str()), 1);
  EXPECT_EQ(m_error(), UiString(49));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("z.xyz")));
}

TEST_F(Filters, AStoredSpotmapHasNoImportFilter) {
  const std::string spm = Path("zones.spm");
  FILE* f = std::fopen(spm.c_str(), "wb");
  std::fputs("ARBORSPM and the rest of a stored spotmap", f);
  std::fclose(f);
  char filter[260];
  EXPECT_EQ(m_findImport(spm.c_str(), filter, sizeof filter), 1);
  EXPECT_EQ(m_error(), UiString(27));
  HGLOBAL block = GlobalAlloc(GHND, 64);
  // Nine bytes are copied, the eight letters and FF, without the literal's terminator. GHND gives
  // a zeroed block, so the remaining 55 bytes are zero.
  std::memcpy(GlobalLock(block), "ARBORSPM\xFF", 9);
  GlobalUnlock(block);
  char extension[4];
  // For this call 0 is the failure. The block gives the same error text as the file above.
  EXPECT_EQ(m_identifyMemory(block, extension), 0);
  EXPECT_EQ(m_error(), UiString(27));
  GlobalFree(block);
}

// libmagic's answer for the same bytes, turned into our codes.
int32_t MagicCode(magic_t magic, const std::vector<uint8_t>& bytes) {
  const char* mime = magic_buffer(magic, bytes.data(), bytes.size());
  // The answer is null when libmagic fails, so it is tested before the string is built. Such a
  // case ends in the recorded failure below.
  const std::string type = mime ? mime : "";
  if (type == "image/png") return 0x6800;
  if (type == "image/jpeg") return 0x6500;
  if (type == "image/gif") return 0x6200;
  if (type == "image/tiff") return 0x6B00;
  // Bitmaps and metafiles are accepted under two names each, since libmagic's name for them
  // depends on its database.
  if (type == "image/bmp" || type == "image/x-ms-bmp") return 0x6100;
  if (type == "image/wmf" || type == "application/x-msmetafile") return 0x1A00;
  ADD_FAILURE() << "libmagic: " << type;
  return -1;
}

TEST_F(Filters, IdentificationAgreesWithLibmagic) {
  magic_t magic = magic_open(MAGIC_MIME_TYPE);
  ASSERT_NE(magic, nullptr);
  ASSERT_EQ(magic_load(magic, nullptr), 0) << magic_error(magic);
  std::vector<uint8_t> indices, palette;
  objtest::PalettePattern(12, 12, &indices, &palette);
  const Raster pattern = objtest::Pattern(12, 12);
  std::vector<std::string> files;
  // A size of 300 does not fit in one byte, so the pictures also cover headers whose size fields
  // use more than their low byte.
  for (int size : {1, 12, 300}) {
    const Raster r = objtest::Pattern(size, size);
    const std::string n = std::to_string(size);
    ASSERT_TRUE(objtest::WritePng(Path(("a" + n + ".png").c_str()), r));
    ASSERT_TRUE(objtest::WriteJpeg(Path(("a" + n + ".jpg").c_str()), r, 75));
    ASSERT_TRUE(objtest::WriteTiff(Path(("a" + n + ".tif").c_str()), r));
    ASSERT_TRUE(objtest::WriteBmp(Path(("a" + n + ".bmp").c_str()), r));
    files.insert(files.end(),
                 {"a" + n + ".png", "a" + n + ".jpg", "a" + n + ".tif", "a" + n + ".bmp"});
  }
  ASSERT_TRUE(objtest::WriteGif(Path("a.gif"), 12, 12, indices, palette));
  files.push_back("a.gif");
  // A placeable metafile of our WMF export.
  ASSERT_EQ(m_storeThrough(Path("a12.bmp").c_str(), "WMF", Path("a.wmf").c_str()), 0) << m_error();
  files.push_back("a.wmf");
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = objtest::ReadFileBytes(Path(name.c_str()));
    EXPECT_EQ(m_identifyFile(Path(name.c_str()).c_str()), MagicCode(magic, bytes));
    std::vector<uint8_t> block = bytes;
    block.push_back(0xFF);
    block.push_back(0);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
    std::memcpy(GlobalLock(memory), block.data(), block.size());
    GlobalUnlock(memory);
    char extension[4] = {};
    EXPECT_EQ(m_identifyMemory(memory, extension), 1);
    char expected[4] = {};
    const int32_t code = MagicCode(magic, bytes);
    const char* names[][2] = {{"PNG", "\x68"}, {"JPG", "\x65"}, {"GIF", "\x62"},
                              {"TIF", "\x6B"}, {"BMP", "\x61"}, {"WMF", "\x1A"}};
    for (const auto& n : names) {
      // Only the high byte of the code picks the extension: 0x6B00 >> 8 is 0x6B, which selects
      // "TIF".
      if ((code >> 8) == static_cast<uint8_t>(n[1][0])) std::strcpy(expected, n[0]);
    }
    EXPECT_STREQ(extension, expected);
    GlobalFree(memory);
  }
  // Where the order of our tests decides otherwise, ours holds: a PDF of
  // version 1.4 is PDF to libmagic, but only versions 1.0 and 1.1 are
  // tested for, so it falls through to NAPLPS; a text beginning "BM" is
  // text to libmagic and a bitmap to the third test.
  const struct {
    const char* name;
    const char* bytes;
    const char* magicType;
    int32_t code;
  } differ[] = {
      {"PDF 1.4", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n", "application/pdf", 0x1200},
      {"text beginning BM", "BMW cars are fast, and that is all.\n", "text/plain", 0x6100}};
  for (const auto& d : differ) {
    SCOPED_TRACE(d.name);
    const std::string path = Path("differ");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(d.bytes, f);
    std::fclose(f);
    // libmagic's own answer is pinned as well, so the test tells when the two no longer differ in
    // the way described.
    EXPECT_STREQ(magic_buffer(magic, d.bytes, std::strlen(d.bytes)), d.magicType);
    EXPECT_EQ(m_identifyFile(path.c_str()), d.code);
  }
  magic_close(magic);
}

TEST_F(Filters, PaletteAndCoreHeaderBitmapsComeThroughWhole) {
  // An 8-bit bitmap with a 4-colour table, and the same with a 12-byte core
  // header and its full table of 256 3-byte colours; both through our BMP
  // export.
  const int w = 5, h = 3;
  const uint8_t colours[4][3] = {
      {10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};  // b, g, r
  for (bool core : {false, true}) {
    SCOPED_TRACE(core ? "core header" : "info header");
    // A row of 5 one-byte pixels is padded to a multiple of 4, so the stride is 8. The core header
    // has no field for the number of colours, so at 8 bits its table must have all 256.
    const size_t header = core ? 12 : 40, entry = core ? 3 : 4, entries = core ? 256 : 4,
                 stride = 8;
    std::vector<uint8_t> b(14 + header + entries * entry + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The pixels begin after the 14-byte file header, the bitmap header and the table: 14 + 12 +
    // 256 * 3 = 794 for the core header, 14 + 40 + 4 * 4 = 70 for the other.
    const uint32_t offset = static_cast<uint32_t>(14 + header + entries * entry);
    std::memcpy(&b[10], &offset, 4);
    const uint32_t size = static_cast<uint32_t>(header);
    // The header's first field is its own size, and it is what tells a reader which of the two
    // layouts follows.
    std::memcpy(&b[14], &size, 4);
    if (core) {
      // The core header has 16-bit width and height, the other 32-bit ones, so the fields after
      // the width stand at different places. Writing the low byte is enough, because the values
      // are small and the buffer is zeroed.
      b[18] = w;
      b[20] = h;
      b[22] = 1;
      b[24] = 8;
    } else {
      b[18] = w;
      b[22] = h;
      b[26] = 1;
      b[28] = 8;
      b[46] = 4;  // colours used
    }
    // Three bytes are copied in both cases; in the 4-byte entries the last byte stays zero.
    for (int i = 0; i < 4; ++i) std::memcpy(&b[14 + header + i * entry], colours[i], 3);
    Raster expected{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t index = static_cast<uint8_t>((x + y) % 4);
        // The file stores the bottom row first, while the expected raster starts at the top. For x
        // = 4, y = 1 the index is 5 % 4 = 1; it goes to offset + (3 - 1 - 1) * 8 + 4 = offset +
        // 12, and its colour to raster byte (1 * 5 + 4) * 3 = 27.
        b[offset + size_t(h - 1 - y) * stride + x] = index;
        std::memcpy(&expected.bgr[(size_t(y) * w + x) * 3], colours[index], 3);
      }
    }
    const std::string path = Path(core ? "core.bmp" : "info.bmp");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    EXPECT_EQ(ThroughBmp(path), expected);
  }
}

}  // namespace
