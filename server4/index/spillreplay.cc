// The spill file replayed into the next pass of its session. Kept apart from
// the files themselves so that their readers stand without the session.
#include <cstdio>
#include <cstring>

#include "server4/index/indexfiles.h"
#include "server4/index/indexsession.h"

namespace {

// The stage text keeps its first six characters ("SI-01-"); the count
// replayed takes the places after them.
constexpr size_t kCountAt = 6;

class CSessionSink final : public CSpillSink {
 public:
  explicit CSessionSink(CIndexSession* session) : m_session(session) {}

  void Record(const uint32_t* values, uint16_t depth) override {
    NDX_Record(m_session, values, static_cast<int16_t>(depth));
  }
  void Term(bool repeat, const tagCRPID& field, const char* key, uint16_t length,
            uint32_t wordPosition) override {
    NDX_Term(m_session, repeat ? 1 : 0, &field, key, length, wordPosition);
  }
  void ID(const tagCRPID& id, uint16_t type) override { NDX_ID(m_session, &id, type); }
  void Long(const tagCRPID& field, int32_t value) override { NDX_Long(m_session, &field, value); }
  void Double(const tagCRPID& field, double value) override {
    NDX_Double(m_session, &field, value);
  }
  void User(const tagCRPID& field, const void* bytes, uint16_t length) override {
    NDX_User(m_session, &field, bytes, length);
  }
  void Progress(uint32_t entries) override {
    // The session cuts its stage texts to 15 characters.
    char stage[kCountAt + 24];
    const char* now = m_session->GetStage();
    size_t length = strnlen(now, kCountAt);
    memcpy(stage, now, length);
    while (length < kCountAt) stage[length++] = ' ';
    snprintf(stage + kCountAt, sizeof stage - kCountAt, "%06lu",
             static_cast<unsigned long>(entries));
    m_session->ShowStage("%s", stage);
  }

 private:
  CIndexSession* m_session;
};

}  // namespace

void CSpillFile::Process(CIndexSession* session) {
  CSessionSink sink(session);
  Replay(&sink);
}
