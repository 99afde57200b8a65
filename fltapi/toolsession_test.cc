// The library's own messages, logged by number from its language library.
#include "fltapi/toolsession.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/scratch.h"

namespace {

std::vector<std::pair<std::string, int16_t>> g_lines;
void Collect(uintptr_t, const char* line, int16_t severity) { g_lines.emplace_back(line, severity); }

class FltOwnMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &m_session), CRPFLT_OK) << CRPFLT_GETERRORA();
    g_lines.clear();
  }
  void TearDown() override { CRPFLT_ENDTOOLSESSION(m_session); }

  arbortest::ScratchFolder m_scratch{"flt-own"};
  tagTOOLSESSION* m_session = nullptr;
};

TEST_F(FltOwnMessages, DefaultMessagesCarryTheNameAndTheErrorText) {
  // Without a callback only the Failure's body is kept.
  flt::LogDefaultMessage(m_session, 35, "Rtf Reader", CRPFLT_ERR_NOTOOL);
  EXPECT_STREQ(CRPFLT_GETERRORA(), "The reader Rtf Reader cannot be started: The tool cannot be found or loaded.");

  ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(m_session, Collect, 0), CRPFLT_OK);
  struct Case {
    uint32_t id;
    const char* name;
    int16_t error;
    const char* line;
    int16_t severity;
  } cases[] = {
      {37, "Html Writer", CRPFLT_ERR_NOMEMORY, "Failure CrpFlt:1037 The writer Html Writer cannot be started: Out of memory.", 1},
      {39, "a.txt", -919, "Failure CrpFlt:1039 The file a.txt cannot be converted: Access to the corpus is not allowed.", 1},
      // Another code takes the text of -901.
      {41, "out", 7, "Failure CrpFlt:1041 The output out cannot be opened: The tool is not registered, or nothing was found.", 1},
      {30, "FromFlt", 0, "Error CrpFlt:2030 The FromFlt tool FromFlt cannot be loaded.", 2},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    if (c.id == 30)
      flt::FltLogMessage(m_session, c.id, flt::MsgArg::Text("FromFlt"), flt::MsgArg::Text("FromFlt"));
    else
      flt::LogDefaultMessage(m_session, c.id, c.name, c.error);
    ASSERT_EQ(g_lines.size(), 1u) << c.id;
    EXPECT_EQ(g_lines[0].first, c.line);
    EXPECT_EQ(g_lines[0].second, c.severity);
  }
  // A Notice does not touch the main error buffer.
  flt::FltLogMessage(m_session, 24, flt::MsgArg::Text("b.txt"), flt::MsgArg::Number(0));
  EXPECT_EQ(g_lines.back().first, "Notice CrpFlt:4024 Reading b.txt.");
  EXPECT_STREQ(CRPFLT_GETERRORA(), "The output out cannot be opened: The tool is not registered, or nothing was found.");

  // A text argument given as a number is printed as written.
  flt::FltLogMessage(m_session, 31, flt::MsgArg::Number(5), flt::MsgArg::Number(0));
  EXPECT_EQ(g_lines.back().first, "Failure CrpFlt:1031 The tool library %s cannot be loaded.");
}

TEST_F(FltOwnMessages, PendingTextIsHandedOnBeforeANumberedMessage) {
  ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(m_session, Collect, 0), CRPFLT_OK);
  ASSERT_EQ(m_session->messageWriteCode(m_session->messageInstance, 1056, const_cast<char*>("half a line"), 0), 0);
  flt::FltLogMessage(m_session, 25, flt::MsgArg::Text("out.rtf"), flt::MsgArg::Number(0));
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], (std::pair<std::string, int16_t>{"half a line", 0}));
  EXPECT_EQ(g_lines[1], (std::pair<std::string, int16_t>{"Notice CrpFlt:4025 The output out.rtf is open.", 4}));

  // Replacing the callback drops the pending text with the old writer.
  ASSERT_EQ(m_session->messageWriteCode(m_session->messageInstance, 1056, const_cast<char*>("dropped"), 0), 0);
  ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(m_session, Collect, 0), CRPFLT_OK);
  g_lines.clear();
  ASSERT_EQ(m_session->messageWriteCode(m_session->messageInstance, 1008, nullptr, 0), 0);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].first, "");

  // A message the library does not have is an empty line without a level.
  g_lines.clear();
  flt::FltLogMessage(m_session, 4444, flt::MsgArg(), flt::MsgArg());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].first, "");
}

}  // namespace
