// The resource messages through AEMETHOD on the fixture's sample corpus of
// every version: resources by name, class and id, listings, and reading
// and moving through plain and coded resources by handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

using v3test::Listed;

// The sample's coded picture.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> picture(5000);
  // Each 64 bytes begin with 40 zeros, followed by 24 bytes holding the low byte of their index:
  // byte 39 is 0, byte 40 is 40 and byte 300 is 44. The result must match the picture stored in
  // the sample byte for byte.
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<uint8_t>(i % 64 < 40 ? 0 : i);
  return picture;
}

// Fixture whose helpers each send one message that has to succeed. Tests that expect a refusal
// call Send themselves and check the code.
class ResourceMessages : public v3test::SampleCorpusTest {
 protected:
  uint32_t Id(const char* name, uint16_t resourceClass) {
    AEMSG_RESOURCEIDGET m{};
    m.name = name;
    m.resourceClass = resourceClass;
    SendOk(0x802, 22, m);
    return m.id;
  }
  void* Open(uint32_t id, uint16_t mode, uint32_t* version = nullptr) {
    AEMSG_RESOURCEOPEN m{};
    m.id = id;
    m.mode = mode;
    SendOk(0x808, 28, m);
    if (version) *version = m.version;
    return m.resource;
  }
  // The buffer is cut to the count the handler answered, so a result shorter than `size` tells the
  // caller that the end was reached.
  std::vector<uint8_t> Read(void* resource, uint16_t size) {
    std::vector<uint8_t> buffer(size);
    AEMSG_READ m{};
    m.buffer = buffer.data();
    m.size = size;
    SendOk(0x809, 18, m, resource);
    buffer.resize(m.size);
    return buffer;
  }
  // Returns the position the handler answers, which can differ from the one asked for when the
  // move leaves the resource.
  int32_t Seek(void* resource, int32_t offset, uint16_t origin) {
    AEMSG_RESOURCESEEK m{};
    m.offset = offset;
    m.origin = origin;
    SendOk(0x80B, 18, m, resource);
    return m.offset;
  }
  void Close(void* resource) {
    AEMSG_CLOSE m{};
    SendOk(0x800, 12, m, resource);
  }
  // Looks into the manager's own list instead of sending a message, so it shows whether open and
  // close really link and unlink the handles.
  uint16_t OpenCount() { return Connection().handle->manager->List(kOpenResources).count(); }
};

TEST_P(ResourceMessages, ResourcesByNameClassAndId) {
  // \"Logo\" and \"logo\" must find the same resource, while \"Logo\" under class 5 must not be
  // found, because the class is part of the key.
  const struct {
    const char* name;
    uint16_t resourceClass;
    bool found;
    uint32_t size;
    uint16_t compression;
    uint32_t version;
  } cases[] = {
      {"Logo", 4, true, 5000, 1, 1}, {"logo", 4, true, 5000, 1, 1}, {"Style", 5, true, 4, 0, 3},
      {"Empty", 5, true, 0, 0, 1},   {"Logo", 5, false, 0, 0, 0},   {"Nothing", 4, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " class " << c.resourceClass);
    AEMSG_RESOURCEIDGET m{};
    m.name = c.name;
    m.resourceClass = c.resourceClass;
    // Sent without the success check, since some rows expect a failure.
    const uint16_t code = Send(0x802, 22, m);
    if (!c.found) {
      v3test::ExpectFailure(code, {5, kPlaceResourceIdGet});
      continue;
    }
    ASSERT_EQ(code, 0) << v3test::EngineConnection::LastError();
    AEMSG_RESOURCEINFO info{};
    info.id = m.id;
    SendOk(0x803, 22, info);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.compression, c.compression);
    AEMSG_RESOURCEVERSIONGET version{};
    version.id = m.id;
    SendOk(0x80C, 20, version);
    EXPECT_EQ(version.version, c.version);
    char name[AE_NAME_SIZE] = {};
    AEMSG_RESOURCENAMEGET back{};
    back.id = m.id;
    back.name = name;
    SendOk(0x806, 22, back);
    EXPECT_EQ(back.resourceClass, c.resourceClass);
    // The name comes back as stored and not as asked for, so the row \"logo\" can match only
    // without regard to case.
    EXPECT_TRUE(strcasecmp(name, c.name) == 0) << name;
    back.name = nullptr;
    // Reset so that the value left by the previous send cannot pass the check.
    back.resourceClass = 0;
    SendOk(0x806, 22, back);  // a null buffer still gives the class
    EXPECT_EQ(back.resourceClass, c.resourceClass);
  }
  // The info message serves three of the codes, because the unknown id is refused before anything
  // else in the message matters. The open has a larger message and reports its own place.
  for (uint16_t code : {0x803, 0x806, 0x80C, 0x808}) {
    SCOPED_TRACE(code);
    AEMSG_RESOURCEOPEN m{};
    m.id = 777;
    AEMSG_RESOURCEINFO info{};
    info.id = 777;
    if (code == 0x808)
      v3test::ExpectFailure(Send(code, 28, m), {5, kPlaceResourceOpen});
    else
      v3test::ExpectFailure(Send(code, 22, info), {5, kPlaceResourceById});
  }
}

TEST_P(ResourceMessages, ListsOfAClass) {
  // The rows try both directions, a start name and a pattern. From \"F\" forward the listing
  // passes over Empty and begins at Style. A class without resources gives an empty list and no
  // error.
  const struct {
    const char* start;
    const char* pattern;
    uint16_t resourceClass;
    uint16_t direction;
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, "*", 5, 1, {"Empty", "Style"}},
      {nullptr, "*", 5, 0, {"Style", "Empty"}},
      {"", "s*", 5, 0, {"Style"}},
      {"F", "*", 5, 1, {"Style"}},
      {nullptr, "*", 4, 1, {"Logo"}},
      {nullptr, "*", 9, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.pattern << " class " << c.resourceClass << " dir " << c.direction);
    Listed listed;
    AEMSG_RESOURCELIST m{};
    m.start = c.start;
    m.pattern = c.pattern;
    m.resourceClass = c.resourceClass;
    m.direction = c.direction;
    // It captures nothing, so it converts to the plain function pointer the message takes, and the
    // list is reached through `data`.
    m.proc = [](const char* name, uint16_t, uint32_t id, int16_t index, void* data) -> uint16_t {
      return static_cast<Listed*>(data)->Add(name, index, id);
    };
    m.data = &listed;
    SendOk(0x804, 34, m);
    EXPECT_EQ(listed.names, c.names);
  }
}

TEST_P(ResourceMessages, ACodedResourceReadsBackInPiecesAndSeeks) {
  const std::vector<uint8_t> picture = Picture();
  for (uint16_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    uint32_t version = 0;
    void* logo = Open(Id("Logo", 4), mode, &version);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(OpenCount(), 1);
    std::vector<uint8_t> all;
    // The 5000 bytes come as six pieces of 777, which make 4662, and a seventh of 338, whose
    // shortness ends the loop.
    for (int guard = 0; guard < 100; ++guard) {
      const std::vector<uint8_t> piece = Read(logo, 777);
      all.insert(all.end(), piece.begin(), piece.end());
      if (piece.size() < 777) break;
    }
    EXPECT_EQ(all, picture);
    // Each row starts where the one before it stopped, so their order matters. Origin 0 counts
    // from the start, 1 from the position and 2 back from the end: 10 gives 4990. Moves past
    // either end stop there, at 5000 or 0. The unknown origin 7 answers 0, where the position
    // already was.
    const struct {
      int32_t offset;
      uint16_t origin;
      int32_t position;
    } seeks[] = {{0, 0, 0},     {100, 0, 100},   {50, 1, 150},  {-20, 1, 130},
                 {10, 2, 4990}, {9000, 0, 5000}, {-9000, 1, 0}, {4, 7, 0}};
    for (const auto& s : seeks) {
      SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
      EXPECT_EQ(Seek(logo, s.offset, s.origin), s.position);
    }
    Seek(logo, 40, 0);
    // Reading after a seek has to decode from the right place: bytes 40 to 42 are the first after
    // the opening run of zeros.
    EXPECT_EQ(Read(logo, 3), (std::vector<uint8_t>(picture.begin() + 40, picture.begin() + 43)));
    Close(logo);
    // Checked in each round, so the count of 1 after the next open cannot include a handle left
    // from this one.
    EXPECT_EQ(OpenCount(), 0);
  }
  void* style = Open(Id("Style", 5), 0);
  EXPECT_EQ(Read(style, 100), (std::vector<uint8_t>{'b', 'o', 'l', 'd'}));
  // Reading on at the end is no error and answers no bytes.
  EXPECT_TRUE(Read(style, 100).empty());
  Close(style);
}

TEST_P(ResourceMessages, OpensAndReadsThatAreRefused) {
  AEMSG_RESOURCEOPEN open{};
  // The id is a valid one, so the refusal can come only from the mode.
  open.id = Id("Style", 5);
  open.mode = 1;  // modes 0 and 2 only
  v3test::ExpectFailure(Send(0x808, 28, open), {1, kPlaceResourceMode});
  EXPECT_EQ(open.resource, nullptr);
  // An empty resource opens and reads nothing.
  void* empty = Open(Id("Empty", 5), 0);
  EXPECT_TRUE(Read(empty, 10).empty());
  Close(empty);
  // Reads, seeks and closes through the connection or a closed handle.
  AEMSG_READ read{};
  char buffer[8];
  read.buffer = buffer;
  read.size = sizeof buffer;
  v3test::ExpectFailure(Send(0x809, 18, read), {1, kPlaceResourceHandle});
  AEMSG_RESOURCESEEK seek{};
  v3test::ExpectFailure(Send(0x80B, 18, seek), {1, kPlaceResourceHandle});
  AEMSG_CLOSE close{};
  v3test::ExpectFailure(Send(0x800, 12, close), {1, kPlaceResourceHandle});
  EXPECT_NE(Send(0x809, 18, read, empty), 0);  // closed: no longer a handle
  // A record handle is not a resource handle.
  const std::vector<uint8_t> t = v3test::Tum({1});
  AEMSG_RECORDOPEN record{};
  record.tumbler = t.data();
  SendOk(0x706, 30, record);
  // The record handle is live, so this shows that the kind of handle is checked as well as its
  // being open.
  v3test::ExpectFailure(Send(0x809, 18, read, record.record), {1, kPlaceResourceHandle});
  SendOk(0x700, 14, close, record.record);
}

TEST_P(ResourceMessages, ResourcesLeftOpenCloseWithTheConnection) {
  void* a = Open(Id("Logo", 4), 0);
  void* b = Open(Id("Style", 5), 0);
  // Asked before the connection goes, because the list belongs to its manager. Afterwards only the
  // lookup of the two old handle values remains.
  EXPECT_EQ(OpenCount(), 2);
  m_connection.reset();
  EXPECT_FALSE(IsLiveDerivedHandle(a));
  EXPECT_FALSE(IsLiveDerivedHandle(b));
}

INSTANTIATE_TEST_SUITE_P(Versions, ResourceMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
