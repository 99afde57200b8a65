/*
 * Checks header parsing, body formatting, control blanking and position texts against literal
 * expected strings. Most tests walk a table of cases and print the input on a mismatch, so a new
 * rule usually needs just one more row. The buffer test uses marker bytes to notice a write beyond
 * the size passed in.
 */
#include "fltapi/fltmessage.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using flt::MsgArg;

TEST(FltMessage, HeadersParse) {
  // Rows cover the fallbacks as well as the normal form. A prefix of 31 letters is too long, so
  // its letters are scanned as flags up to ';', and its C and D give 0x02 | 0x20 = 0x22 with no
  // number.
  struct Case {
    const char* text;
    uint16_t severity, number;
    uint8_t flags;
    const char* prefix;
    const char* body;
  } cases[] = {
      {"@CrpFlt:1000,; Text", 1, 1000, 0, "CrpFlt:", "Text"},
      {"@5; x", 5, 5, 0, "", "x"},
      {"@2I; Bad %s", 2, 2, flt::kMsgFlagI, "", "Bad %s"},
      {"@Tool;3042 LCINPDF;  two", 3, 3042, 0x7F, "Tool;", " two"},
      {"@0; none", 0, 0, 0, "", "none"},
      {"@7x; hidden", 7, 7, 0, "", "hidden"},
      {"@Abc: no number; b", 0, 0, 0, "Abc:", "b"},
      {"@4 no semicolon", 4, 4, 0, "", "@4 no semicolon"},
      {"plain text", 0, 0, 0, "", "plain text"},
      {"@", 0, 0, 0, "", "@"},
      {"@99999999; big", 9, 65535, 0, "", "big"},
      // A prefix has at most 30 characters before its colon.
      {"@abcdefghijklmnopqrstuvwxyzABCDE:1; long", 0, 0, 0x22, "", "long"},
      {"@abcdefghijklmnopqrstuvwxyzABCD:1; fits", 1, 1, 0, "abcdefghijklmnopqrstuvwxyzABCD:", "fits"},
  };
  for (const Case& c : cases) {
    const flt::ParsedMessage m = flt::ParseMessage(c.text);
    EXPECT_EQ(m.severity, c.severity) << c.text;
    EXPECT_EQ(m.number, c.number) << c.text;
    EXPECT_EQ(m.flags, c.flags) << c.text;
    EXPECT_STREQ(m.prefix, c.prefix) << c.text;
    EXPECT_STREQ(m.body, c.body) << c.text;
  }
  EXPECT_STREQ(flt::ParseMessage(nullptr).body, "");
  EXPECT_EQ(flt::ParseMessage("@3; w").severityIndex, 2);
  // Severity 7 has no name, so it shares index 0 with severity 1; only severity itself tells them
  // apart.
  EXPECT_EQ(flt::ParseMessage("@7; w").severityIndex, 0);
}

TEST(FltMessage, BodiesFormatOnlyWhatWasSupplied) {
  const char* x = "x";
  // Expected texts keep a conversion as written where its argument is absent or of the wrong kind.
  // Arguments left as {} have kind kNone, which fits nothing.
  struct Case {
    const char* body;
    uint8_t flags;
    MsgArg a, b;
    const char* expected;
  } cases[] = {
      {"Bad %s", flt::kMsgFlagI, MsgArg::Either(reinterpret_cast<uintptr_t>(x)), {}, "Bad x"},
      {"Bad %1", flt::kMsgFlagF, MsgArg::Either(reinterpret_cast<uintptr_t>(x)), {}, "Bad x"},
      {"%s %s %d", flt::kMsgFlagI, MsgArg::Either(reinterpret_cast<uintptr_t>(x)), MsgArg::Either(0),
       "x %s %d"},
      {"%s=%lu, %d", flt::kMsgFlagI, MsgArg::Text(x), MsgArg::Number(7), "x=7, %d"},
      {"%lu %s", flt::kMsgFlagI, MsgArg::Text(x), MsgArg::Number(3), "%lu %s"},  // kinds do not fit
      {"%5s|%-3s|%.1s", flt::kMsgFlagI, MsgArg::Text("ab"), MsgArg::Text("c"), "   ab|c  |%.1s"},
      {"%d %x %04X 100%%", flt::kMsgFlagI, MsgArg::Number(uintptr_t(-5) & 0xFFFFFFFF), MsgArg::Number(255),
       "-5 ff %04X 100%"},
      {"%*d %q %", flt::kMsgFlagI, MsgArg::Number(1), MsgArg::Number(2), "%*d %q %"},
      {"%9999d", flt::kMsgFlagI, MsgArg::Number(1), {}, "%9999d"},
      {"no args %s", flt::kMsgFlagI, MsgArg::Either(0), {}, "no args %s"},  // I needs a first argument
      {"%2 %1 %3 %% %x", flt::kMsgFlagF, MsgArg::Text("a"), MsgArg::Text("b"), "b a %3 % %x"},
      {"%1!lu! and %2!s!", flt::kMsgFlagF, MsgArg::Number(42), MsgArg::Text("t"), "42 and t"},
      {"%1!s! %2", flt::kMsgFlagF, MsgArg::Number(42), MsgArg::Either(0), "%1!s! %2"},
      {"%1!bad", flt::kMsgFlagF, MsgArg::Text("a"), {}, "a!bad"},
      {"copied %s %1", 0, MsgArg::Text("a"), MsgArg::Text("b"), "copied %s %1"},
  };
  for (const Case& c : cases) {
    const MsgArg args[2] = {c.a, c.b};
    char out[256];
    flt::FormatBody(c.body, c.flags, args, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.body;
  }
}

TEST(FltMessage, EveryOutputIsCutAtItsBuffer) {
  const std::string longText(3000, 'a');
  const MsgArg args[2] = {MsgArg::Text(longText.c_str()), MsgArg::Number(1)};
  for (uint8_t flags : {uint8_t{0}, uint8_t{flt::kMsgFlagI}, uint8_t{flt::kMsgFlagF}}) {
    // Each body yields far more than 16 letters by its own route: a printf text, a template insert
    // and a plain copy.
    const char* body = flags == flt::kMsgFlagI ? "%s" : flags == flt::kMsgFlagF ? "%1" : longText.c_str();
    char out[40];
    memset(out, '#', sizeof out);
    // Of the 17 bytes offered, 16 hold letters and the last the terminator, so the returned length
    // is 16.
    EXPECT_EQ(flt::FormatBody(body, flags, args, out, 17), 16u);
    EXPECT_EQ(std::string(out), std::string(16, 'a'));
    // The first byte past the offered size must still hold its marker.
    EXPECT_EQ(out[17], '#');
  }
  // A single byte has room for the terminator alone.
  char one[1] = {'#'};
  EXPECT_EQ(flt::FormatBody("abc", 0, args, one, 1), 0u);
  EXPECT_EQ(one[0], '\0');
}

TEST(FltMessage, ControlsBecomeSpaces) {
  // The literal is split because the hex escape would otherwise take the "e" as a further digit.
  char text[] = "a\tb\nc\rd\x1f" "e\x80";
  flt::BlankControls(text);
  EXPECT_STREQ(text, "a b c d e\x80");
}

TEST(FltMessage, PositionTexts) {
  tagFLTPOSINFO p{};
  p.size = CRPFLT_POSINFO_SIZE;
  p.fileName = "C:\\A\\B.TXT";
  p.line = 7;
  p.column = 3;
  p.record = 12;
  p.item = 4;
  p.offset = 99;
  // Longer than both the 126-character limit and the 129-byte buffer, so a result of 126 shows
  // that the limit did the cutting.
  const std::string longText(300, 't');
  struct Case {
    uint16_t kind;
    const char* text;
    const char* expected;
  } cases[] = {
      {CRPFLT_POS_TEMPLATE, "%F (%L)", "B.TXT (7)"},
      {CRPFLT_POS_TEMPLATE, "%c/%i/%o/%r %% %z %", "3/4/99/12 % %z %"},
      {CRPFLT_POS_TEMPLATE, "[%P]", "[]"},  // 129 bytes are too few for a path
      {CRPFLT_POS_LINECOL, nullptr, "(7, 3)"},
      {CRPFLT_POS_OFFSET, nullptr, "(99)"},
      {CRPFLT_POS_RECORD, nullptr, "(Record# 12)"},
      {CRPFLT_POS_TEXT, "near here", "near here"},
      {CRPFLT_POS_NONE, "x", ""},
      {9, "x", ""},
  };
  for (const Case& c : cases) {
    // One position serves all rows; its kind alone decides which of the numbers or the text is
    // used.
    p.kind = c.kind;
    p.text = c.text;
    char out[129];
    flt::GetPosInfoStr(&p, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.kind << " " << (c.text ? c.text : "");
  }
  p.kind = CRPFLT_POS_TEXT;
  p.text = longText.c_str();
  char out[129];
  flt::GetPosInfoStr(&p, out, sizeof out);
  EXPECT_EQ(strlen(out), 126u);

  // The full path only where the buffer leaves room for it and 128 more.
  char wide[300];
  flt::FormatPosStr(&p, "%P", wide, sizeof wide);
  EXPECT_STREQ(wide, "C:\\A\\B.TXT");
  // A size of 249 is not above 249, so the path is left out although 10 + 128 would fit. The
  // earlier path must also be gone from the buffer.
  flt::FormatPosStr(&p, "%P", wide, 249);
  EXPECT_STREQ(wide, "");
  flt::GetPosInfoStr(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(flt::FileNamePart("/usr/x/y.txt"), "y.txt");
  EXPECT_STREQ(flt::FileNamePart(nullptr), "");
}

}  // namespace
