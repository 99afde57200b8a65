/*
 * Exercises PFCipher from outside, mostly by recomputing its results along a second path. The
 * helpers at the top build digests and RC5 texts straight on Krypto, and turn a CRP_CIPHER into
 * its 48 stored bytes so that tests compare what reaches the header. The fixture tests then go
 * from pass blocks through building and checking protection to the page cipher and changes of
 * phrase; the last test pins the byte layout alone. Salts, masks and keys are random, so
 * expectations are relations between values, except for fixed digests, codes and offsets.
 */
#include "server4/storage/page/pfcipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One-shot digest. Data goes in with a null output, and a last call with no data and an output
// buffer closes the digest. Empty input skips the first call and so gives the digest of the empty
// message.
Bytes Md5(const Bytes& data) {
  Krypto k;
  KRMD5Context* c = nullptr;
  EXPECT_EQ(k.CreateMD5Context(&c), 0);
  if (!data.empty()) k.MD5Update(c, data.data(), static_cast<uint32_t>(data.size()), nullptr);
  Bytes out(16);
  k.MD5Update(c, nullptr, 0, out.data());
  k.DestroyMD5Context(c);
  return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// RC5-32/12-CBC straight from the kit, as an independent reference.
Bytes Rc5(int encrypt, const Bytes& key, const unsigned char* iv, const Bytes& data) {
  // A new context for each call, so the chain starts at `iv` every time. The key length follows
  // the vector: 16 bytes for a pass key, 8 for a corpus key.
  Krypto k;
  // Filled by position: rounds, word size, IV, mode. The IV is copied in afterwards.
  KR_RC5PARAMS params{12, 32, {}, kKRModeCBC};
  std::memcpy(params.iv, iv, 8);
  KR_SYMKEY symkey{key.data(), static_cast<uint16_t>(key.size())};
  KRRC5Context* c = nullptr;
  EXPECT_EQ(k.SetupRC5Context(&c, encrypt, &params, &symkey), 0);
  Bytes out(data.size());
  if (encrypt) k.EncryptRC5(c, data.data(), out.data(), static_cast<uint32_t>(data.size()));
  else k.DecryptRC5(c, data.data(), out.data(), static_cast<uint32_t>(data.size()));
  k.DestroyRC5Context(c);
  return out;
}

Bytes Stored(const CRP_CIPHER& c) {
  Bytes s(kCrpCipherSize);
  c.Store(s.data());
  return s;
}

// Salt, verifier, IV and key stay zero. The flags choose the case: 0 is an open corpus, 1 one
// guarded by a phrase, 3 one that is also enciphered.
CRP_CIPHER NewData(uint16_t flags) {
  CRP_CIPHER d;
  d.version = kCrpCipherVersion;
  d.flags = flags;
  return d;
}

// Googletest builds a new fixture object for each test, so no page cipher set up in one test is
// seen by another.
class Cipher : public ::testing::Test {
 protected:
  // Must come before the calls that draw random masks, salts or keys. A failed assertion here
  // skips the test body.
  void SetUp() override { ASSERT_EQ(m_cipher.Initialize(), 0); }
  // The member's destructor still calls DestroyCipher after this, so that call has to cope with a
  // cipher that has already ended.
  void TearDown() override { m_cipher.Terminate(); }
  PFCipher m_cipher;
};

// Pins the block's layout: kind in bytes 0-1, the value 2 in bytes 2-3, the masked digest in 4-19,
// the mask in 20-27 and zeros up to 65.
TEST_F(Cipher, PassBlocksMaskTheDigestDifferentlyEachTime) {
  tagCRPSECURE_PASSBLK a, b;
  ASSERT_EQ(m_cipher.CreateCrpPassBlk("abc", &a), 0);
  ASSERT_EQ(m_cipher.CreateCrpPassBlk("abc", &b), 0);
  EXPECT_EQ(a.bytes[0] | a.bytes[1] << 8, 512);
  EXPECT_EQ(a.bytes[2] | a.bytes[3] << 8, 2);
  for (int i = 28; i < 66; ++i) EXPECT_EQ(a.bytes[i], 0) << i;
  EXPECT_NE(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
  // Unmasked, both hold MD5("abc") of RFC 1321.
  const Bytes abc = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                     0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  for (const auto* block : {&a, &b}) {
    Bytes digest(16);
    // The 8-byte mask is used twice over the 16-byte digest: digest byte 9 is byte 13 XOR byte 21.
    for (int i = 0; i < 16; ++i) digest[i] = block->bytes[4 + i] ^ block->bytes[20 + i % 8];
    EXPECT_EQ(digest, abc);
  }
  EXPECT_EQ(m_cipher.CreateCrpPassBlk("", &a), 2);
  EXPECT_EQ(m_cipher.CreateCrpPassBlk(nullptr, &a), 2);
}

TEST_F(Cipher, WhetherAPhraseBelongsToABlock) {
  // `empty` keeps its zero bytes, so its kind is 0 and it must match no phrase.
  tagCRPSECURE_PASSBLK block, empty;
  ASSERT_EQ(m_cipher.CreateCrpPassBlk("open sesame", &block), 0);
  const struct {
    const tagCRPSECURE_PASSBLK* block;
    const char* phrase;
    int expected;
  } cases[] = {
      {&block, "open sesame", 1}, {&block, "open sesame ", 0}, {&block, "Open sesame", 0},
      {&block, "", 0},            {&block, nullptr, 0},        {&empty, "open sesame", 0},
      {nullptr, "open sesame", 0},
  };
  // The match is exact: a trailing space or a different case gives 0, as do a missing phrase and a
  // missing block.
  for (const auto& c : cases) {
    EXPECT_EQ(m_cipher.ValidateCrpPassAndPassBlk(c.block, c.phrase), c.expected)
        << (c.phrase ? c.phrase : "(null)");
  }
}

TEST_F(Cipher, NewProtectionAsStoredAndRecomputedIndependently) {
  CRP_CIPHER data = NewData(kCrpCipherProtected | kCrpCipherEnciphered);
  tagCRPSECURE_PASSBLK block;
  cDataItem corpusKey;
  ASSERT_EQ(m_cipher.BuildSecureCrpHeaderData(&data, "secret", nullptr, &block, &corpusKey), 0);
  ASSERT_EQ(corpusKey.Length(), 8);
  const Bytes s = Stored(data);
  EXPECT_EQ(s[0] | s[1] << 8, 1027);
  EXPECT_EQ(s[2] | s[3] << 8, 3);
  EXPECT_EQ(s[20] | s[21] << 8, 1);
  for (int i = 38; i < 48; ++i) EXPECT_EQ(s[i], 0) << i;
  // pass key = MD5(MD5(phrase) . salt); the verifier is the check block and
  // the stored key the corpus key, both under it with the fixed IV.
  Bytes mix = Md5(Text("secret"));
  // Stored bytes 4-11 are the salt. It follows the digest; the other order would give a different
  // pass key.
  mix.insert(mix.end(), s.begin() + 4, s.begin() + 12);
  const Bytes passKey = Md5(mix);
  EXPECT_EQ(Rc5(0, passKey, g_CrpFixedIV, Bytes(s.begin() + 12, s.begin() + 20)),
            Bytes(g_CrpCheckBlock, g_CrpCheckBlock + 8));
  EXPECT_EQ(Rc5(0, passKey, g_CrpFixedIV, Bytes(s.begin() + 30, s.begin() + 38)),
            Bytes(corpusKey.Data(), corpusKey.Data() + 8));
  // The key is not stored in the clear anywhere in the data.
  EXPECT_EQ(std::search(s.begin(), s.end(), corpusKey.Data(), corpusKey.Data() + 8), s.end());
  // And the block given out validates.
  EXPECT_EQ(m_cipher.ValidateCrpPassAndPassBlk(&block, "secret"), 1);
}

TEST_F(Cipher, CheckingPhrasesAndBlocks) {
  CRP_CIPHER data = NewData(kCrpCipherProtected | kCrpCipherEnciphered);
  tagCRPSECURE_PASSBLK made;
  cDataItem key;
  ASSERT_EQ(m_cipher.BuildSecureCrpHeaderData(&data, "secret", nullptr, &made, &key), 0);
  tagCRPSECURE_PASSBLK other;  // from the same phrase, masked otherwise
  ASSERT_EQ(m_cipher.CreateCrpPassBlk("secret", &other), 0);
  tagCRPSECURE_PASSBLK wrongBlock;
  ASSERT_EQ(m_cipher.CreateCrpPassBlk("guess", &wrongBlock), 0);
  // Valid data in all but the version, one above 1027, so the result of this case comes from the
  // version alone.
  CRP_CIPHER newer = data;
  newer.version = 1028;
  CRP_CIPHER plain = NewData(0);
  CRP_CIPHER none;  // version 0: no protection at all
  const struct {
    const char* what;
    const CRP_CIPHER* data;
    const char* phrase;
    const tagCRPSECURE_PASSBLK* block;
    uint16_t expected;
    bool key;
  } cases[] = {
      {"right phrase", &data, "secret", nullptr, 0, true},
      {"block of the phrase", &data, nullptr, &other, 0, true},
      {"wrong phrase", &data, "Secret", nullptr, 6002, false},
      {"wrong block", &data, nullptr, &wrongBlock, 6002, false},
      {"nothing given", &data, nullptr, nullptr, 2, false},
      {"newer version", &newer, "secret", nullptr, 0, false},
      {"not protected", &plain, nullptr, nullptr, 0, false},
      {"version 0", &none, nullptr, nullptr, 0, false},
  };
  // A result of 0 does not by itself mean that a key was given: newer, unprotected and version 0
  // data all return 0 with an empty item. Callers have to look at the item as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that a key from an earlier case cannot pass for this one's.
    cDataItem corpusKey;
    tagCRPSECURE_PASSBLK out;
    EXPECT_EQ(m_cipher.EvaluateSecureCrpHeaderPassword(*c.data, c.phrase, c.block, &out, &corpusKey),
              c.expected);
    EXPECT_EQ(corpusKey.Data() != nullptr, c.key);
    if (c.key) {
      EXPECT_EQ(std::memcmp(corpusKey.Data(), key.Data(), 8), 0);
      EXPECT_FALSE(out.IsEmpty());
    }
  }
  cDataItem passKey;
  // The direct check is stricter than the evaluation above: newer data gives 7058 and unprotected
  // data 1, where the evaluation returned 0 for both.
  EXPECT_EQ(m_cipher.ValidateSecureCrpPass(newer, "secret", nullptr, &passKey), 7058);
  EXPECT_EQ(m_cipher.ValidateSecureCrpPass(plain, "secret", nullptr, &passKey), 1);
  EXPECT_EQ(m_cipher.ValidateSecureCrpPass(data, "", nullptr, &passKey), 2);
}

TEST_F(Cipher, PageCipherIsCbcFromTheCorpusIvPerCall) {
  unsigned char page[4088];
  // The pattern repeats every 256 bytes, so clear block 32 equals block 0; chaining is what makes
  // their enciphered forms differ. 4088 bytes are 511 whole blocks.
  for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<unsigned char>(i * 13);
  uint32_t length = sizeof page;
  unsigned char copy[sizeof page];
  std::memcpy(copy, page, sizeof page);
  // This 0 is also the result of a real encipherment, so only bIsPFCipherInited tells the two
  // apart.
  EXPECT_EQ(m_cipher.Encrypt(page, &length), 0);  // not set up: untouched
  EXPECT_EQ(std::memcmp(page, copy, sizeof page), 0);

  CRP_CIPHER data = NewData(3);
  // Set by hand because NewData leaves the IV zero. Distinct bytes show that the page cipher takes
  // its IV from the data.
  for (int i = 0; i < 8; ++i) data.iv[i] = static_cast<unsigned char>(0xA0 + i);
  const Bytes keyBytes = {1, 2, 3, 4, 5, 6, 7, 8};
  cDataItem key;
  ASSERT_TRUE(key.Assign(keyBytes.data(), 8));
  // Takes the corpus key in the clear; the key field of `data` is still zero here, and no pass
  // phrase is involved.
  ASSERT_EQ(m_cipher.SetupCipher(data, key), 0);
  EXPECT_TRUE(m_cipher.bIsPFCipherInited());
  ASSERT_EQ(m_cipher.Encrypt(page, &length), 0);
  EXPECT_EQ(Bytes(page, page + sizeof page), Rc5(1, keyBytes, data.iv, Bytes(copy, copy + sizeof copy)));
  // A second call starts from the IV again.
  unsigned char again[sizeof page];
  std::memcpy(again, copy, sizeof again);
  ASSERT_EQ(m_cipher.Encrypt(again, &length), 0);
  EXPECT_EQ(std::memcmp(again, page, sizeof page), 0);
  ASSERT_EQ(m_cipher.Decrypt(page, &length), 0);
  EXPECT_EQ(std::memcmp(page, copy, sizeof page), 0);
  // 12 is one block and a half. Both refusals must also leave the page as it was, which the
  // comparison below checks.
  uint32_t zero = 0, odd = 12;
  EXPECT_EQ(m_cipher.Encrypt(page, &zero), 1);
  EXPECT_EQ(m_cipher.Decrypt(page, &odd), 1);
  EXPECT_EQ(std::memcmp(page, copy, sizeof page), 0);
  m_cipher.DestroyCipher();
  EXPECT_FALSE(m_cipher.bIsPFCipherInited());
}

TEST_F(Cipher, ChangingThePhraseRewritesOnlySaltVerifierAndKey) {
  CRP_CIPHER data = NewData(3);
  tagCRPSECURE_PASSBLK block;
  cDataItem key;
  ASSERT_EQ(m_cipher.BuildSecureCrpHeaderData(&data, "old", nullptr, &block, &key), 0);
  const Bytes before = Stored(data);
  tagCRPSECURE_PASSBLK out;
  ASSERT_EQ(m_cipher.ChangeCrpPasswordHdr(&data, "old", "new", &out), 0);
  const Bytes after = Stored(data);
  for (size_t i = 0; i < before.size(); ++i) {
    // Salt and verifier fill bytes 4-19, the enciphered corpus key 30-37. The IV in 22-29 must
    // survive: pages already written were chained from it under the same corpus key, so a new
    // phrase needs no page rewritten.
    const bool rewritable = (i >= 4 && i < 20) || (i >= 30 && i < 38);
    if (!rewritable) {
      EXPECT_EQ(before[i], after[i]) << i;
    }
  }
  EXPECT_NE(Bytes(before.begin() + 4, before.begin() + 12), Bytes(after.begin() + 4, after.begin() + 12));
  EXPECT_EQ(m_cipher.ValidateCrpPassAndPassBlk(&out, "new"), 1);
  // The same corpus key comes out under the new phrase only.
  cDataItem corpusKey;
  EXPECT_EQ(m_cipher.EvaluateSecureCrpHeaderPassword(data, "new", nullptr, nullptr, &corpusKey), 0);
  // Stops the test before the comparison would read through a null pointer.
  ASSERT_NE(corpusKey.Data(), nullptr);
  EXPECT_EQ(std::memcmp(corpusKey.Data(), key.Data(), 8), 0);
  cDataItem none;
  EXPECT_EQ(m_cipher.EvaluateSecureCrpHeaderPassword(data, "old", nullptr, nullptr, &none), 6002);
}

TEST_F(Cipher, ChangesThatFailLeaveTheDataAlone) {
  // Flags 3, 1 and 0. Only the first two are built with a phrase; `open` stays unprotected until
  // the end of the test.
  CRP_CIPHER enciphered = NewData(3), guarded = NewData(1), open = NewData(0);
  tagCRPSECURE_PASSBLK block;
  cDataItem key;
  ASSERT_EQ(m_cipher.BuildSecureCrpHeaderData(&enciphered, "pw", nullptr, &block, &key), 0);
  ASSERT_EQ(m_cipher.BuildSecureCrpHeaderData(&guarded, "pw", nullptr, &block, &key), 0);
  CRP_CIPHER newer = NewData(0);
  newer.version = 1030;
  CRP_CIPHER older = NewData(0);
  older.version = 1026;
  const struct {
    const char* what;
    CRP_CIPHER* data;
    const char* oldPhrase;
    const char* newPhrase;
    uint16_t expected;
  } cases[] = {
      {"wrong old phrase", &enciphered, "PW", "x", 6002},
      {"removing the phrase of an enciphered corpus", &enciphered, "pw", "", 7057},
      {"no new phrase for an open corpus", &open, nullptr, nullptr, 2},
      {"newer data", &newer, nullptr, "x", 7058},
      {"older data", &older, nullptr, "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, since two of them share one structure. All 48 bytes are compared,
    // so a partly applied change would show.
    const Bytes before = Stored(*c.data);
    tagCRPSECURE_PASSBLK out;
    EXPECT_EQ(m_cipher.ChangeCrpPasswordHdr(c.data, c.oldPhrase, c.newPhrase, &out), c.expected);
    EXPECT_EQ(Stored(*c.data), before);
  }
  // A guarded corpus loses its phrase: flags, salt and verifier cleared.
  tagCRPSECURE_PASSBLK out;
  // Allowed here, unlike the 7057 case, because with flags 1 no corpus key hangs on the phrase.
  // Null and an empty string both ask for removal.
  ASSERT_EQ(m_cipher.ChangeCrpPasswordHdr(&guarded, "pw", nullptr, &out), 0);
  EXPECT_TRUE(out.IsEmpty());
  const Bytes s = Stored(guarded);
  // 18 bytes: 2 of flags, 8 of salt and 8 of verifier. The version in bytes 0-1 lies outside the
  // range.
  EXPECT_EQ(Bytes(s.begin() + 2, s.begin() + 20), Bytes(18, 0));
  // An open corpus gets one, and is not enciphered by it.
  ASSERT_EQ(m_cipher.ChangeCrpPasswordHdr(&open, nullptr, "fresh", &out), 0);
  EXPECT_EQ(open.flags, kCrpCipherProtected);
  cDataItem none;
  // Success with an empty key is right for this corpus: the phrase guards it, but its pages are
  // not enciphered.
  EXPECT_EQ(m_cipher.EvaluateSecureCrpHeaderPassword(open, "fresh", nullptr, nullptr, &none), 0);
  EXPECT_EQ(none.Data(), nullptr);
}

// Needs no fixture, as Load and Store use neither the generator nor a key. Each array has its own
// high digit, so a misplaced field shows at once, and the two-byte fields show the low byte first:
// 0x0403 is stored as 03 04.
TEST(CipherData, EncryptionDataLayout) {
  CRP_CIPHER d;
  d.version = 0x0403;
  d.flags = 0x0201;
  for (int i = 0; i < 8; ++i) {
    d.salt[i] = static_cast<unsigned char>(0x10 + i);
    d.verifier[i] = static_cast<unsigned char>(0x20 + i);
    d.iv[i] = static_cast<unsigned char>(0x30 + i);
    d.key[i] = static_cast<unsigned char>(0x40 + i);
  }
  // Not a value the key handling uses, where 1 marks a stored key; Load and Store carry the number
  // unchanged.
  d.keyStored = 0x0605;
  const Bytes s = Stored(d);
  const Bytes expected = {0x03, 0x04, 0x01, 0x02, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x05, 0x06, 0x30, 0x31,
                          0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                          0x46, 0x47, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(s, expected);
  // Storing the loaded copy again checks Load: a field it dropped would come back as zeros.
  CRP_CIPHER back;
  back.Load(s.data());
  EXPECT_EQ(Stored(back), expected);
}

}  // namespace
