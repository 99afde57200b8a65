#include "platform/crypto/krypto.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>
#include <crypto++/modes.h>
#include <crypto++/rc5.h>

#include <cstring>
#include <mutex>
#include <new>

#include "platform/file.h"

void KRSecureZero(void* buffer, size_t length) {
  if (buffer && length) CryptoPP::SecureWipeBuffer(static_cast<unsigned char*>(buffer), length);
}

// An RC5 key schedule and the CBC chaining over it. Crypto++ keeps both in
// wiping buffers, so destroying the context clears the schedule.
struct KRRC5Context {
  bool encrypt = false;
  unsigned char iv[kKRBlockSize] = {};
  CryptoPP::RC5::Encryption enc;
  CryptoPP::RC5::Decryption dec;
  CryptoPP::CBC_Mode_ExternalCipher::Encryption cbcEnc;
  CryptoPP::CBC_Mode_ExternalCipher::Decryption cbcDec;
  ~KRRC5Context() { KRSecureZero(iv, sizeof iv); }
};

struct KRMD5Context {
  CryptoPP::Weak::MD5 md5;
};

namespace {

// The library-wide generator: a 16-byte pool that seeds are hashed into, and
// a counter for the blocks drawn from it.
struct RandomPool {
  std::mutex lock;
  bool setUp = false;
  unsigned char pool[kKRDigestSize] = {};
  uint64_t counter = 0;
};

RandomPool& Pool() {
  static RandomPool pool;
  return pool;
}

void HashInto(unsigned char* pool, const unsigned char* a, size_t aLength, const unsigned char* b,
              size_t bLength) {
  CryptoPP::Weak::MD5 md5;
  md5.Update(pool, kKRDigestSize);
  if (aLength) md5.Update(a, aLength);
  if (bLength) md5.Update(b, bLength);
  md5.Final(pool);
}

void CounterBytes(uint64_t value, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool KRRandomIsSetUp() {
  RandomPool& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.setUp;
}

int KREng::Initialize(const unsigned char* seed, uint32_t length) {
  MixInRandomBytes(seed, length);
  return 0;
}

void KREng::Deinitialize() {
  RandomPool& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  KRSecureZero(p.pool, sizeof p.pool);
  p.counter = 0;
  p.setUp = false;
}

int KREng::SetSurrenderContext(void*) { return 1; }
int KREng::DisableSurrender() { return 1; }
int KREng::EnableSurrentder() { return 1; }
int KREng::ResetRC5ContextKey(KRRC5Context*, const KR_SYMKEY*) { return 1; }

int KREng::SetupRC5Context(KRRC5Context** out, int encrypt, const KR_RC5PARAMS* params,
                           const KR_SYMKEY* key) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (params == nullptr || key == nullptr || params->wordSize != 32 || params->mode != kKRModeCBC ||
      params->rounds == 0 || params->rounds > 255 || (key->length && key->data == nullptr)) {
    return 1;
  }
  KRRC5Context* c = new (std::nothrow) KRRC5Context;
  if (c == nullptr) return 1;
  c->encrypt = encrypt != 0;
  std::memcpy(c->iv, params->iv, kKRBlockSize);
  try {
    if (c->encrypt) {
      c->enc.SetKeyWithRounds(key->data, key->length, params->rounds);
      c->cbcEnc.SetCipherWithIV(c->enc, c->iv);
    } else {
      c->dec.SetKeyWithRounds(key->data, key->length, params->rounds);
      c->cbcDec.SetCipherWithIV(c->dec, c->iv);
    }
  } catch (...) {
    delete c;
    return 1;
  }
  *out = c;
  return 0;
}

void KREng::DestroyRC5Context(KRRC5Context* context) { delete context; }

int KREng::EncryptRC5(KRRC5Context* context, const unsigned char* in, unsigned char* out,
                      uint32_t length) {
  if (context == nullptr || !context->encrypt || length % kKRBlockSize != 0) return 1;
  if (length == 0) return 0;
  if (in == nullptr || out == nullptr) return 1;
  context->cbcEnc.Resynchronize(context->iv, kKRBlockSize);
  context->cbcEnc.ProcessData(out, in, length);
  return 0;
}

int KREng::DecryptRC5(KRRC5Context* context, const unsigned char* in, unsigned char* out,
                      uint32_t length) {
  if (context == nullptr || context->encrypt || length % kKRBlockSize != 0) return 1;
  if (length == 0) return 0;
  if (in == nullptr || out == nullptr) return 1;
  context->cbcDec.Resynchronize(context->iv, kKRBlockSize);
  context->cbcDec.ProcessData(out, in, length);
  return 0;
}

void KREng::DestroyMD5Context(KRMD5Context* context) {
  if (context == nullptr) return;
  context->md5.Restart();
  delete context;
}

int KREng::CreateMD5Context(KRMD5Context** out) {
  if (out == nullptr) return 1;
  *out = new (std::nothrow) KRMD5Context;
  return *out ? 0 : 1;
}

int KREng::MD5Clear(KRMD5Context* context) {
  if (context == nullptr) return 1;
  context->md5.Restart();
  return 0;
}

int KREng::MD5Update(KRMD5Context* context, const unsigned char* data, uint32_t length,
                     unsigned char* out) {
  if (context == nullptr) return 1;
  if (length > 0) {
    if (data == nullptr) return 1;
    context->md5.Update(data, length);
    return 0;
  }
  if (out == nullptr || context->md5.DigestSize() != kKRDigestSize) return 1;
  context->md5.Final(out);
  return 0;
}

int KREng::MixInRandomBytes(const unsigned char* bytes, uint32_t length) {
  RandomPool& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  p.setUp = true;
  HashInto(p.pool, bytes, bytes ? length : 0, nullptr, 0);
  return 0;
}

int KREng::GenerateRandomBytes(unsigned char* out, uint32_t length) {
  if (length == 0) return 0;
  if (out == nullptr) return 1;
  // The system's source alone decides whether the bytes are unpredictable;
  // the pool is laid over them so that the seeds count as well.
  if (!plat::FillRandom(out, length)) {
    KRSecureZero(out, length);
    return 1;
  }
  RandomPool& p = Pool();
  std::lock_guard<std::mutex> hold(p.lock);
  if (!p.setUp) return 0;
  unsigned char block[kKRDigestSize];
  unsigned char count[8];
  for (uint32_t done = 0; done < length; done += kKRDigestSize) {
    std::memcpy(block, p.pool, sizeof block);
    CounterBytes(p.counter++, count);
    HashInto(block, count, sizeof count, nullptr, 0);
    const uint32_t n = length - done < uint32_t{kKRDigestSize} ? length - done : uint32_t{kKRDigestSize};
    for (uint32_t i = 0; i < n; ++i) out[done + i] ^= block[i];
  }
  // Move the pool on, so that the blocks just drawn cannot be recomputed
  // from what stays in memory.
  static const unsigned char kNext[] = {'n', 'e', 'x', 't'};
  CounterBytes(p.counter, count);
  HashInto(p.pool, kNext, sizeof kNext, count, sizeof count);
  KRSecureZero(block, sizeof block);
  return 0;
}

int Krypto::CreateKeyFromComposite(const unsigned char*, uint32_t, KR_SYMKEY*) { return 1; }
