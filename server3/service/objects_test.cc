// Embedded objects through the entry points: lookups by class and name,
// plain reads in pieces, page layouts read as converted record content.
#include <algorithm>

#include "server3/service/periphery_testutil.h"

namespace periphery {
namespace {

// Drives the object entry points, bound by name, against a fixture corpus that SetUp opens anew
// for each test. Tests of damaged content write and open a corpus of their own instead. Layout
// tests look the object up before opening it, because only then does it read as converted content.
// Failures are checked by return code and, where the reason matters, by the text left in the
// shared error buffer.
class Objects : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    Bind(&objectId, "SRV_GETOBJECTID");
    Bind(&objectName, "SRV_GETOBJECTNAME");
    Bind(&openObject, "SRV_OPENOBJECT");
    Bind(&readObject, "SRV_READOBJECT");
    Bind(&closeObject, "SRV_CLOSEOBJECT");
    corpus = OpenPeriphery();
    ASSERT_NE(corpus, nullptr);
  }
  // A failed open is recorded but does not stop the test; the null handle comes back, so callers
  // that go on to use it assert on it first.
  void* Open(uint32_t id, uint32_t* size) {
    const tagCRPID object{{id, 0, 0, 0}};
    void* handle = nullptr;
    EXPECT_EQ(openObject(corpus, &object, 0, size, &handle, nullptr, error), 0) << error;
    return handle;
  }
  std::vector<uint8_t> Photo() const {
    std::vector<uint8_t> photo(v3fixture::kPhotoSize);
    // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so a
    // piece read from the wrong block shows. Byte 0 is 0 and byte 256 is 1793 mod 256, which is 1.
    // It must match the pattern the fixture stores.
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return photo;
  }

  PFN_SRV3_GETOBJECTID objectId = nullptr;
  PFN_SRV3_GETOBJECTNAME objectName = nullptr;
  PFN_SRV3_OPENOBJECT openObject = nullptr;
  PFN_SRV3_READOBJECT readObject = nullptr;
  PFN_SRV3_CLOSEOBJECT closeObject = nullptr;
  HSRV3CORPUS corpus = nullptr;
};

TEST_F(Objects, ObjectsAreFoundByClassAndNameAndNamedById) {
  // The second case differs in letter case from the stored class, so it shows both that lookup
  // ignores case and that the class comes back as stored.
  const struct {
    const char* className;
    const char* name;
    uint32_t id;
    const char* storedClass;
  } cases[] = {
      {"Photograph", "Harbour", ids.photo, "Photograph"},
      {"page layout", "HEADER", ids.header, "Page Layout"},
      {"Page Layout", "Footer", ids.footer, "Page Layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with ones so that the zeros expected in the last three parts must have been written
    // by the call.
    tagCRPID id{{1, 1, 1, 1}};
    uint32_t revision = 0;
    ASSERT_EQ(objectId(corpus, c.className, c.name, &id, &revision, error), 0) << error;
    EXPECT_EQ(id.part[0], c.id);
    // The OR is zero only when all three parts are.
    EXPECT_EQ(id.part[1] | id.part[2] | id.part[3], 0u);
    char className[SRV3_NAME_SIZE] = "", name[SRV3_NAME_SIZE] = "";
    ASSERT_EQ(objectName(corpus, &id, className, name, &revision, error), 0) << error;
    EXPECT_STREQ(className, c.storedClass);
    EXPECT_EQ(strcasecmp(name, c.name), 0) << name;
  }
  tagCRPID id{};
  // An unknown name and an unknown class give the same code.
  EXPECT_EQ(objectId(corpus, "Photograph", "Nowhere", &id, nullptr, error), 5);
  EXPECT_EQ(objectId(corpus, "Sculpture", "Harbour", &id, nullptr, error), 5) << "no such class";
  // An object whose class id no class names.
  const tagCRPID font{{ids.font, 0, 0, 0}};
  char className[SRV3_NAME_SIZE] = "";
  // The object itself exists, so this is code 1 and not the 5 of a failed lookup.
  EXPECT_EQ(objectName(corpus, &font, className, nullptr, nullptr, error), 1);
  EXPECT_TRUE(Says("no object class with the id 3")) << error;
}

TEST_F(Objects, APlainObjectReadsFromAnyOffsetAcrossPieces) {
  uint32_t size = 0;
  void* photo = Open(ids.photo, &size);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(size, v3fixture::kPhotoSize);
  const std::vector<uint8_t> expected = Photo();
  // A buffer that starts 100 bytes below a 32768-byte boundary.
  std::vector<uint8_t> room(32768 + v3fixture::kPhotoSize + 200);
  const uintptr_t base = reinterpret_cast<uintptr_t>(room.data());
  // For a base on a boundary the shift is 32668, 100 short of the next one. For a base 32700 past
  // a boundary it is (68 + 32668) % 32768 = 32736, which ends at 65436, again 100 short.
  uint8_t* buffer = room.data() + ((32768 - base % 32768) + 32768 - 100) % 32768;
  // The whole photo across several pieces, a part inside it, a read over the end (70000 - 69990
  // leaves 10), one starting at the end, and one of no bytes.
  const struct {
    uint32_t offset;
    uint32_t size;
    uint32_t delivered;
  } reads[] = {
      {0, 70000, 70000}, {1000, 5000, 5000}, {69990, 100, 10}, {70000, 50, 0}, {12345, 0, 0}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.offset);
    // Preset to a value no case expects, so a delivered length of 0 must have been written.
    uint32_t length = 0xFFFF;
    uint32_t revision = 0;
    ASSERT_EQ(readObject(photo, buffer, r.size, r.offset, &length, &revision, error), 0) << error;
    EXPECT_EQ(length, r.delivered);
    EXPECT_TRUE(std::equal(buffer, buffer + r.delivered, expected.begin() + r.offset));
  }
  closeObject(photo);
  uint32_t length = 0;
  EXPECT_EQ(readObject(photo, buffer, 10, 0, &length, nullptr, error), 1)
      << "a closed object is no handle";
  closeObject(photo);  // ignored
}

TEST_F(Objects, PageLayoutsReadConvertedOnceLookedUp) {
  // Before the lookup the header is a plain object.
  uint32_t size = 0;
  // No lookup has recorded the header id in this corpus yet, so the open marks no layout.
  void* plain = Open(ids.header, &size);
  EXPECT_EQ(size, 9u) << "the stored bytes";
  char stored[16] = "";
  uint32_t length = 0;
  ASSERT_EQ(readObject(plain, stored, sizeof stored, 0, &length, nullptr, error), 0) << error;
  EXPECT_EQ(std::string(stored, length), "Page head");
  closeObject(plain);

  tagCRPID id{};
  ASSERT_EQ(objectId(corpus, "Page Layout", "Header", &id, nullptr, error), 0) << error;
  // Opened anew, because an object is marked as a layout when it is opened and not when it is
  // read.
  void* header = Open(ids.header, &size);
  ASSERT_NE(header, nullptr);
  EXPECT_GT(size, 9u) << "the length of the record stream";
  // Sixteen guard bytes follow the exact size; the first of them is checked after the read.
  std::vector<uint8_t> exact(size + 16, 0xEE);
  ASSERT_EQ(readObject(header, exact.data(), size, 0, &length, nullptr, error), 0) << error;
  EXPECT_EQ(length, size) << "the size fits exactly";
  const std::string stream(exact.begin(), exact.begin() + length);
  EXPECT_NE(stream.find("Page head"), std::string::npos);
  EXPECT_EQ(exact[size], 0xEE);

  std::vector<uint8_t> small(size, 0xEE);
  // One byte too little: earlier pieces may already be in the buffer, but the piece that does not
  // fit is not copied, so the last byte keeps its fill.
  EXPECT_EQ(readObject(header, small.data(), size - 1, 0, &length, nullptr, error), 1);
  EXPECT_TRUE(Says("does not fit")) << error;
  EXPECT_EQ(small[size - 1], 0xEE) << "nothing past the capacity";
  EXPECT_EQ(readObject(header, exact.data(), size, 1, &length, nullptr, error), 1)
      << "offset 0 only";
  EXPECT_TRUE(Says("offset not allowed")) << error;
  closeObject(header);

  // A layout of exactly two buffers gets its end code in a third.
  ASSERT_EQ(objectId(corpus, "Page Layout", "Footer", &id, nullptr, error), 0) << error;
  void* footer = Open(ids.footer, &size);
  ASSERT_NE(footer, nullptr);
  std::vector<uint8_t> out(size);
  ASSERT_EQ(readObject(footer, out.data(), size, 0, &length, nullptr, error), 0) << error;
  // An exact count shows that no content byte was lost or doubled where one buffer meets the next.
  EXPECT_EQ(std::count(out.begin(), out.end(), 'f'), 2048);
  closeObject(footer);
}

TEST_F(Objects, APageLayoutThatDecodesPastAnyPagesContentIsRefusedAsDamage) {
  // A footer of a few coded bytes whose run and recorded size claim 4 GB:
  // reading it as a page layout is refused before it is held in memory.
  v3fixture::Bytes run;
  for (const auto& hostile : v3fixture::HostileResourceStreams()) {
    // Chosen by name; if the fixture no longer has it, the assertion below stops the test before
    // it could run on an undamaged footer.
    if (hostile.name == std::string("run of 2^32 - 1 bytes")) run = hostile.bytes;
  }
  ASSERT_FALSE(run.empty());
  HSRV3CORPUS damaged =
      OpenPath(Write(v3fixture::PeripheryCorpus(16, &ids, false, {}, &run), "F.CRP"));
  ASSERT_NE(damaged, nullptr);
  tagCRPID id{};
  // The footer id is kept per corpus, so this one needs its own lookup; without it the footer
  // would open as a plain object.
  ASSERT_EQ(objectId(damaged, "Page Layout", "Footer", &id, nullptr, error), 0) << error;
  const tagCRPID object{{ids.footer, 0, 0, 0}};
  void* footer = nullptr;
  uint32_t size = 0;
  const uint16_t opened = openObject(damaged, &object, 0, &size, &footer, nullptr, error);
  // Opening sizes a layout by converting it, so the damage may surface there or in the read. Both
  // must give code 1.
  if (opened == 0) {
    std::vector<uint8_t> out(4096);
    uint32_t length = 0;
    EXPECT_EQ(readObject(footer, out.data(), static_cast<uint32_t>(out.size()), 0, &length, nullptr,
                         error),
              1);
    closeObject(footer);
  } else {
    EXPECT_EQ(opened, 1);
  }
  // Holds the message of whichever call failed, since closing takes no error buffer to overwrite
  // it.
  EXPECT_TRUE(Says("damaged")) << error;
  close(damaged);
}

TEST_F(Objects, OpeningForWritingAndUnknownObjectsAreRefused) {
  const tagCRPID photo{{ids.photo, 0, 0, 0}};
  // A non-null start value shows that even a refused open clears the handle.
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(openObject(corpus, &photo, SRV3_OPEN_WRITE, nullptr, &handle, nullptr, error), 6);
  EXPECT_TRUE(Says("Srv_OpenObject")) << error;
  EXPECT_EQ(handle, nullptr);
  const tagCRPID none{{4242, 0, 0, 0}};
  EXPECT_EQ(openObject(corpus, &none, 0, nullptr, &handle, nullptr, error), 5);
  EXPECT_EQ(handle, nullptr);
  // An address that is readable but was never handed out as a handle.
  int stranger = 0;
  uint32_t length = 0;
  EXPECT_EQ(readObject(&stranger, nullptr, 0, 0, &length, nullptr, error), 1);
}

TEST_F(Objects, AStoredSizeBeyondTheStoredBytesIsNotTheSizeReported) {
  // Damaged definitions that claim about 2 GB for 100 bytes, plain and
  // through the resource coder: the size a caller would allocate for is
  // what can be read.
  auto damaged = v3fixture::PeripheryCorpus(16, &ids);
  v3fixture::Bytes bytes(100);
  // Values 1 to 100, none of them zero, so bytes left unwritten in a zeroed buffer cannot pass for
  // content.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  // The last argument is the claimed size, 0x7FFFFFF0; the two resources differ in name and in the
  // flag for coded storage.
  const uint32_t plain =
      damaged->AddResource("Torn", v3fixture::kPhotographClass, bytes, false, 1, 0x7FFFFFF0);
  const uint32_t coded =
      damaged->AddResource("Creased", v3fixture::kPhotographClass, bytes, true, 1, 0x7FFFFFF0);
  HSRV3CORPUS torn = OpenPath(Write(std::move(damaged), "D.CRP"));
  ASSERT_NE(torn, nullptr);
  for (uint32_t id : {plain, coded}) {
    SCOPED_TRACE(id);
    const tagCRPID object{{id, 0, 0, 0}};
    void* handle = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(openObject(torn, &object, 0, &size, &handle, nullptr, error), 0) << error;
    EXPECT_EQ(size, bytes.size());
    // Larger than the 100 stored bytes, so the read must stop by itself where the content ends.
    std::vector<uint8_t> out(4096);
    uint32_t length = 0;
    ASSERT_EQ(readObject(handle, out.data(), static_cast<uint32_t>(out.size()), 0, &length, nullptr,
                         error),
              0)
        << error;
    EXPECT_EQ(length, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    closeObject(handle);
  }
}

TEST_F(Objects, ClosingTheCorpusClosesItsObjects) {
  uint32_t size = 0;
  void* photo = Open(ids.photo, &size);
  // A second handle to the same object, so the close below has more than one to free.
  void* second = Open(ids.photo, &size);
  ASSERT_TRUE(photo && second);
  close(corpus);
  uint32_t length = 0;
  uint8_t byte = 0;
  // One byte at offset 0 would be readable through an open handle, so code 1 comes from the handle
  // having ended with its corpus.
  EXPECT_EQ(readObject(photo, &byte, 1, 0, &length, nullptr, error), 1);
  EXPECT_EQ(readObject(second, &byte, 1, 0, &length, nullptr, error), 1);
  // Closing a handle the corpus has already freed must do nothing.
  closeObject(photo);
}

}  // namespace
}  // namespace periphery
