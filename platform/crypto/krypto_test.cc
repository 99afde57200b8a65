#include "platform/crypto/krypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

KRRC5Context* Context(Krypto& k, int encrypt, const std::vector<unsigned char>& key, uint16_t rounds,
                      const std::vector<unsigned char>& iv) {
  KR_RC5PARAMS params{};
  params.rounds = rounds;
  params.wordSize = 32;
  params.mode = kKRModeCBC;
  std::memcpy(params.iv, iv.data(), kKRBlockSize);
  KR_SYMKEY symkey{key.data(), static_cast<uint16_t>(key.size())};
  KRRC5Context* c = nullptr;
  EXPECT_EQ(k.SetupRC5Context(&c, encrypt, &params, &symkey), 0);
  return c;
}

// Published RC5-CBC vectors (RFC 2040, section 9) and an RC5-32/12/16 block
// of the RC5/RC6 vector draft, taken as one-block CBC messages from IV 0.
// The last case is a two-block message: its blocks are the RFC's pair of
// vectors in which the second IV is the first cipher block.
struct Rc5Case {
  const char* key;
  uint16_t rounds;
  const char* iv;
  const char* plain;
  const char* cipher;
};
const Rc5Case kRc5Cases[] = {
    {"00", 12, "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
    {"01020304", 12, "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
    {"0102030405060708", 12, "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
    {"0102030405060708", 12, "0102030405060708", "1020304050607080", "921f12485373b4f7"},
    {"0102030405060708", 8, "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
    {"0102030405060708", 16, "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
    {"01020304050607081020304050607080", 12, "0102030405060708", "1020304050607080",
     "294ddb46b3278d60"},
    {"0102030405", 12, "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
    {"000102030405060708090a0b0c0d0e0f", 12, "0000000000000000", "0001020304050607",
     "c8d3b3c486700cfa"},
    {"0102030405", 8, "0000000000000000", "ffffffffffffffff0808080808080808",
     "7875dbf6738c64788f34c3c681c99695"},
};

TEST(Rc5, PublishedVectorsBothWays) {
  Krypto k;
  for (const auto& c : kRc5Cases) {
    SCOPED_TRACE(std::string(c.key) + " r" + std::to_string(c.rounds) + " " + c.plain);
    const auto key = Hex(c.key), iv = Hex(c.iv), plain = Hex(c.plain), cipher = Hex(c.cipher);
    KRRC5Context* enc = Context(k, 1, key, c.rounds, iv);
    KRRC5Context* dec = Context(k, 0, key, c.rounds, iv);
    ASSERT_TRUE(enc && dec);
    std::vector<unsigned char> out(plain.size());
    ASSERT_EQ(k.EncryptRC5(enc, plain.data(), out.data(), static_cast<uint32_t>(plain.size())), 0);
    EXPECT_EQ(ToHex(out.data(), out.size()), c.cipher);
    // In place, and again: every call starts over from the context's IV.
    std::vector<unsigned char> buffer = plain;
    ASSERT_EQ(k.EncryptRC5(enc, buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
    EXPECT_EQ(buffer, cipher);
    ASSERT_EQ(k.DecryptRC5(dec, buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
    EXPECT_EQ(buffer, plain);
    k.DestroyRC5Context(enc);
    k.DestroyRC5Context(dec);
  }
}

TEST(Rc5, RefusesWhatItCannotDo) {
  Krypto k;
  const auto key = Hex("0102030405060708"), iv = Hex("0000000000000000");
  KRRC5Context* enc = Context(k, 1, key, 12, iv);
  KRRC5Context* dec = Context(k, 0, key, 12, iv);
  unsigned char data[16] = {};
  EXPECT_EQ(k.EncryptRC5(enc, data, data, 12), 1);  // not whole blocks
  EXPECT_EQ(k.DecryptRC5(dec, data, data, 7), 1);
  EXPECT_EQ(k.EncryptRC5(dec, data, data, 8), 1);  // context of the other direction
  EXPECT_EQ(k.DecryptRC5(enc, data, data, 8), 1);
  EXPECT_EQ(k.EncryptRC5(nullptr, data, data, 8), 1);
  EXPECT_EQ(k.EncryptRC5(enc, data, data, 0), 0);  // nothing to do
  k.DestroyRC5Context(enc);
  k.DestroyRC5Context(dec);

  KR_RC5PARAMS params{12, 64, {}, kKRModeCBC};  // RC5-64 is not offered
  KR_SYMKEY symkey{key.data(), 8};
  KRRC5Context* c = reinterpret_cast<KRRC5Context*>(1);
  EXPECT_EQ(k.SetupRC5Context(&c, 1, &params, &symkey), 1);
  EXPECT_EQ(c, nullptr);
  params.wordSize = 32;
  params.mode = 0;
  EXPECT_EQ(k.SetupRC5Context(&c, 1, &params, &symkey), 1);
  EXPECT_EQ(k.ResetRC5ContextKey(nullptr, &symkey), 1);
  EXPECT_EQ(k.SetSurrenderContext(nullptr), 1);
  EXPECT_EQ(k.CreateKeyFromComposite(nullptr, 0, nullptr), 1);
}

// RFC 1321, appendix A.5.
TEST(Md5, TestSuiteOfTheRfcInPieces) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  Krypto k;
  KRMD5Context* md5 = nullptr;
  ASSERT_EQ(k.CreateMD5Context(&md5), 0);
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.text);
    const uint32_t n = static_cast<uint32_t>(std::strlen(c.text));
    // Fed in pieces of 7 bytes, so that the digest does not depend on how
    // the caller cuts its data.
    for (uint32_t at = 0; at < n; at += 7) {
      ASSERT_EQ(k.MD5Update(md5, p + at, n - at < 7 ? n - at : 7, nullptr), 0);
    }
    unsigned char out[16];
    ASSERT_EQ(k.MD5Update(md5, nullptr, 0, out), 0);
    EXPECT_EQ(ToHex(out, 16), c.digest) << c.text;
  }
  // A digest cleared halfway starts over.
  unsigned char out[16];
  ASSERT_EQ(k.MD5Update(md5, reinterpret_cast<const unsigned char*>("xyz"), 3, nullptr), 0);
  ASSERT_EQ(k.MD5Clear(md5), 0);
  ASSERT_EQ(k.MD5Update(md5, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr), 0);
  ASSERT_EQ(k.MD5Update(md5, nullptr, 0, out), 0);
  EXPECT_EQ(ToHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(k.MD5Update(md5, nullptr, 3, nullptr), 1);  // bytes missing
  EXPECT_EQ(k.MD5Update(md5, nullptr, 0, nullptr), 1);  // nowhere to finish into
  k.DestroyMD5Context(md5);
}

TEST(Random, SeededOrNotTheBytesComeFromTheSystem) {
  Krypto k;
  k.Deinitialize();
  EXPECT_FALSE(KRRandomIsSetUp());
  // Without a seed the generator still draws from the system: a key is
  // never left as the zeros it started from.
  unsigned char a[40] = {}, b[40] = {};
  ASSERT_EQ(k.GenerateRandomBytes(a, sizeof a), 0);
  EXPECT_NE(std::vector<unsigned char>(a, a + 40), std::vector<unsigned char>(40, 0));

  // A fixed seed does not make draws repeat, in one generator or after a
  // restart with the same seed.
  const unsigned char seed[32] = {1, 2, 3};
  ASSERT_EQ(k.Initialize(seed, sizeof seed), 0);
  EXPECT_TRUE(KRRandomIsSetUp());
  ASSERT_EQ(k.GenerateRandomBytes(a, sizeof a), 0);
  ASSERT_EQ(k.GenerateRandomBytes(b, sizeof b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  k.Deinitialize();
  ASSERT_EQ(k.Initialize(seed, sizeof seed), 0);
  ASSERT_EQ(k.GenerateRandomBytes(b, sizeof b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(k.GenerateRandomBytes(nullptr, 8), 1);
  EXPECT_EQ(k.GenerateRandomBytes(nullptr, 0), 0);
}

TEST(SecureZero, ClearsTheBytes) {
  unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  KRSecureZero(key, sizeof key);
  for (unsigned char c : key) EXPECT_EQ(c, 0);
  KRSecureZero(nullptr, 4);
}

}  // namespace
