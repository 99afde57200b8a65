// Helpers of the handler tests: a fixture corpus written into a scratch
// folder and opened through AEMETHOD as a session of the engine, messages
// posted to its connection or to a handle made from it, and message
// tumblers. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "server3/engine/engineerrors.h"
#include "server3/fixture/minimal.h"
#include "server3/storage/v3test.h"

namespace v3test {

// A message tumbler of the given levels.
inline std::vector<uint8_t> Tum(std::initializer_list<uint32_t> levels) {
  std::vector<uint8_t> out(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS + 2), 0);
  out[0] = static_cast<uint8_t>(levels.size());
  out[1] = static_cast<uint8_t>(levels.size() >> 8);
  size_t at = 2;
  for (uint32_t v : levels) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
  }
  return out;
}

// The levels of a message tumbler.
inline std::vector<uint32_t> Levels(const void* message) {
  const auto* p = static_cast<const uint8_t*>(message);
  const unsigned depth = p[0] | p[1] << 8;
  std::vector<uint32_t> out;
  for (unsigned i = 0; i < depth; ++i) {
    const uint8_t* v = p + 2 + 4 * i;
    out.push_back(uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16 |
                  uint32_t{v[3]} << 24);
  }
  return out;
}

// One session of the engine with a corpus opened through it.
class EngineConnection {
 public:
  // Writes `corpus` as `name` into the folder and opens it.
  EngineConnection(const ScratchFolder& folder, v3fixture::FixtureCorpus& corpus,
                   const char* user = "Guest", const char* password = "",
                   const std::string& name = "corpus.crp")
      : m_path(folder.Path(name)) {
    corpus.Write(m_path);
    EXPECT_EQ(v3::AESERVERLOGIN(&m_session, "Guest", ""), 0);
    AEMSG_CORPUSOPEN open{};
    open.head.length = 62;
    open.head.handle = m_session;
    open.path = m_path.c_str();
    open.application = v3fixture::kApplicationName.data();
    open.openMode = 1;
    open.user = user;
    open.password = password;
    openCode = v3::PostAMessage(0x112, &open);
    openStatus = open.head.status;
    handle = static_cast<v3::HNDLCORPUS*>(open.newHandle);
  }
  ~EngineConnection() {
    if (handle) {
      AEMSGHEAD close{};
      close.length = 12;
      close.handle = handle;
      EXPECT_EQ(v3::PostAMessage(0x110, &close), 0) << v3::AEGETLASTERROR();
    }
    if (m_session) v3::AESERVERLOGOUT(m_session);
  }
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  // Posts a message of that code and length to the connection, or to `to`.
  template <typename M>
  uint16_t Send(uint16_t code, uint16_t length, M& m, void* to = nullptr) {
    m.head.length = length;
    m.head.handle = to ? to : handle;
    return v3::PostAMessage(code, &m);
  }
  // The text of the last failed message.
  static std::string LastError() { return v3::AEGETLASTERROR(); }
  const std::string& Path() const { return m_path; }

  uint16_t openCode = 0;
  uint16_t openStatus = 0;
  v3::HNDLCORPUS* handle = nullptr;

 private:
  std::string m_path;
  v3::HNDLSERVER* m_session = nullptr;
};

// An expected failure: its code and the place that raised it (0: any),
// which the text names after the message (the message itself comes from
// the language library of a started server, which these tests do not
// load).
struct Failure {
  uint16_t code;
  uint16_t place;
};

inline void ExpectFailure(uint16_t got, const Failure& want) {
  EXPECT_EQ(got, want.code);
  if (want.place) {
    const std::string suffix =
        "(" + std::to_string(want.place) + "," + std::to_string(want.code) + ")";
    EXPECT_NE(EngineConnection::LastError().find(suffix), std::string::npos)
        << EngineConnection::LastError();
  }
}

// Versions of the page file every corpus test runs over.
inline constexpr uint16_t kVersions[] = {10, 14, 15, 16};

// A test over the fixture's sample corpus of the version given: the
// corpus may be changed before Connection() first opens it.
class SampleCorpusTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  SampleCorpusTest() : m_started(m_folder), m_corpus(v3fixture::SampleCorpus(GetParam())) {}

  EngineConnection& Connection(const char* user = "Guest", const char* password = "") {
    if (!m_connection) {
      m_connection = std::make_unique<EngineConnection>(m_folder, *m_corpus, user, password);
      EXPECT_EQ(m_connection->openCode, 0) << EngineConnection::LastError();
    }
    return *m_connection;
  }
  // Posts to the connection (or to `to`).
  template <typename M>
  uint16_t Send(uint16_t code, uint16_t length, M& m, void* to = nullptr) {
    return Connection().Send(code, length, m, to);
  }
  template <typename M>
  void SendOk(uint16_t code, uint16_t length, M& m, void* to = nullptr) {
    EXPECT_EQ(Connection().Send(code, length, m, to), 0)
        << std::hex << code << ": " << EngineConnection::LastError();
  }

  // The id of the field or group `name` of `kind` (message 0x401).
  uint32_t FieldId(const char* name, uint16_t kind) {
    AEMSG_FIELDIDGET m{};
    m.name = name;
    m.kind = kind;
    SendOk(0x401, 22, m);
    return m.id;
  }

  ScratchFolder m_folder;
  Started m_started;
  std::unique_ptr<v3fixture::FixtureCorpus> m_corpus;
  std::unique_ptr<EngineConnection> m_connection;
};

// What a list message hands its procedure, collected.
struct Listed {
  std::vector<std::string> names;
  std::vector<int16_t> indexes;
  std::vector<uint32_t> ids;
  size_t stopAfter = 1000;
  bool Add(const char* name, int16_t index, uint32_t id = 0) {
    names.push_back(name);
    indexes.push_back(index);
    ids.push_back(id);
    return names.size() >= stopAfter;
  }
};

}  // namespace v3test
