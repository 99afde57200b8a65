// The texts of a reconciliation run: stored texts read back into buffers and
// tokens, and merged texts written from tokens, at every compression level.
#include "server4/service/reconcilestreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server4/storage/items/lzstream_testutil.h"

namespace {

using lz_test::Bytes;

// Settings are put together from the fixture's seeds and scratch transaction, so no corpus is
// needed. The heap stays null, which takes the plain `new` branches of the code under test.
class ReconcileText : public lz_test::LZFixture {
 protected:
  ReconcileStreamSettings Settings(uint16_t level) {
    ReconcileStreamSettings s;
    s.level = level;
    s.textSeed = seed.text.data();
    s.compressedSeed = seed.compressed.data();
    s.compressedSeedSize = seed.size();
    s.scratch = scratch.get();
    return s;
  }
};

// Every token a decoding delivers, as "token:text" for text tokens and the
// bare number for others.
struct Tokens {
  std::vector<std::string> seen;
  unsigned stopAfter = 0;  // 0: never stop
  // A static function, as the decoder takes a plain function pointer; the object travels in
  // `data`. For a text token value1 is the address and value2 the length, with no terminator
  // assumed.
  static uint16_t Take(uintptr_t data, uint16_t token, uintptr_t value1, uintptr_t value2) {
    auto* self = reinterpret_cast<Tokens*>(data);
    std::string entry = std::to_string(token);
    if (token == RTOK_TEXT) entry += ":" + std::string(reinterpret_cast<const char*>(value1), value2);
    self->seen.push_back(entry);
    // Checked after the token is stored, so stopAfter 1 keeps one token and then answers 0.
    return self->stopAfter && self->seen.size() >= self->stopAfter ? 0 : 1;
  }
  std::string Text() const {
    std::string all;
    for (const auto& s : seen) {
      // Joins text tokens only: "6:Heading" gives "Heading", while a bare "9" is passed over. The
      // colon keeps other numbers that begin with 6 out.
      if (s.rfind("6:", 0) == 0) all += s.substr(2);
    }
    return all;
  }
};

std::vector<unsigned> Lengths(CReconcileRead& read) {
  std::vector<unsigned> lengths;
  for (TDListIterator<CSIFBuffer> it(read); CSIFBuffer* b = it.Current(); ++it) {
    lengths.push_back(b->m_length);
  }
  return lengths;
}

// The sizes lie on both sides of the buffer limit. Exact multiples such as 1024 and 2048 must end
// in an empty buffer, while 5000 gives four full ones and 904 bytes over.
TEST_F(ReconcileText, AStoredTextFillsBuffersOfAKilobyteUntilOneIsShort) {
  const struct {
    size_t size;
    std::vector<unsigned> lengths;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {1023, {1023}},
      {1024, {1024, 0}},
      {2047, {1024, 1023}},
      {2048, {1024, 1024, 0}},
      {5000, {1024, 1024, 1024, 1024, 904}},
  };
  for (uint16_t level : {kLZPlain, kLZImplode, kLZSeeded}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(c.size) + " bytes");
      const Bytes text = lz_test::MakeText(c.size, 3);
      const auto stored = Write(text, level);
      CReconcileRead read;
      // Read at the mode the writer reports, not the level asked for, as the reader must match the
      // stored stream.
      read.Construct(t.get(), stored.handle, kPartRecordText, Settings(level), stored.mode);
      EXPECT_EQ(Lengths(read), c.lengths);
      Tokens tokens;
      CReadSIF decode(&Tokens::Take, reinterpret_cast<uintptr_t>(&tokens), &read);
      // The generated text has line ends, which the reader hands out as
      // line-break tokens; the text tokens carry the rest in order.
      std::string expected;
      for (uint8_t b : text) {
        // Control bytes are left out of the expected text because Tokens::Text gathers only text
        // tokens.
        if (b >= 0x20) expected += static_cast<char>(b);
      }
      EXPECT_EQ(tokens.Text(), expected);
    }
  }
}

// The second case passes a real stored handle, so only the missing transaction can make the text
// empty.
TEST_F(ReconcileText, ANullHandleOrNoTransactionIsAnEmptyText) {
  const auto stored = Write(lz_test::MakeText(100, 1), kLZImplode);
  const struct {
    const char* name;
    CTransaction* transaction;
    VHANDLE handle;
  } cases[] = {
      {"null handle", t.get(), g_vhNull},
      {"no transaction", nullptr, stored.handle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReconcileRead read;
    read.Construct(c.transaction, c.handle, kPartOldText, Settings(kLZImplode), kLZImplode);
    EXPECT_EQ(Lengths(read), std::vector<unsigned>{0});
    Tokens tokens;
    CReadSIF decode(&Tokens::Take, reinterpret_cast<uintptr_t>(&tokens), &read);
    // The single empty buffer yields no token at all, not even an end of record.
    EXPECT_TRUE(tokens.seen.empty());
  }
}

TEST_F(ReconcileText, WrittenTokensReadBackTheSameAtEveryLevel) {
  const std::string body(3000, 'w');  // longer than one encoder buffer
  for (uint16_t level : {kLZPlain, kLZImplode, kLZSeeded}) {
    SCOPED_TRACE("level " + std::to_string(level));
    CReconcileWriteHandle writer;
    writer.Construct(t.get(), kPartRecordText, Settings(level));
    writer.Write(RTOK_TEXT, reinterpret_cast<uintptr_t>("Heading"), 7);
    // Written between two real tokens, so that any output from it would upset the check that "9"
    // comes second.
    writer.Write(RTOK_END, 0, 0);  // nothing to write
    writer.Write(9, 0, 0);         // paragraph end
    writer.Write(RTOK_TEXT, reinterpret_cast<uintptr_t>(body.data()), body.size());
    // Starts at a value that is none of the levels used here, so a Close that left it alone would
    // hand the reader a wrong level.
    uint16_t stored = 99;
    const VHANDLE handle = writer.Close(&stored);
    EXPECT_FALSE(handle == g_vhNull);

    CReconcileRead read;
    read.Construct(t.get(), handle, kPartRecordText, Settings(level), stored);
    Tokens tokens;
    CReadSIF decode(&Tokens::Take, reinterpret_cast<uintptr_t>(&tokens), &read);
    // Stops the test here if nothing was decoded, since front() on an empty vector is undefined.
    ASSERT_FALSE(tokens.seen.empty());
    EXPECT_EQ(tokens.seen.front(), "6:Heading");
    EXPECT_EQ(tokens.seen[1], "9");
    // Compared as joined text because the body spans several 1024-byte buffers and may come back
    // as more than one text token.
    EXPECT_EQ(tokens.Text(), "Heading" + body);
  }
}

TEST_F(ReconcileText, ACallbackThatSaysStopGetsNoFurtherToken) {
  CReconcileWriteHandle writer;
  writer.Construct(t.get(), kPartRecordText, Settings(kLZImplode));
  for (const char* word : {"one", "two", "three"}) {
    writer.Write(RTOK_TEXT, reinterpret_cast<uintptr_t>(word), std::strlen(word));
    writer.Write(9, 0, 0);
  }
  uint16_t level = 0;
  // Braced initialisers are evaluated left to right, so Close has filled `level` before the last
  // member copies it.
  const ReconcileTextRef ref{t.get(), writer.Close(&level), kPartRecordText, level};
  CReconcileRead read;
  read.Construct(ref.transaction, ref.handle, ref.partition, Settings(kLZImplode), ref.level);
  Tokens tokens;
  tokens.stopAfter = 1;
  CReadSIF decode(&Tokens::Take, reinterpret_cast<uintptr_t>(&tokens), &read);
  // Six tokens were written; a callback that answers 0 to the first must leave just that one.
  EXPECT_EQ(tokens.seen, std::vector<std::string>{"6:one"});
}

}  // namespace
