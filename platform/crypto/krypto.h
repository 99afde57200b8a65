// KREng and Krypto: the crypto kit behind corpus encryption. RC5 with 32-bit
// words in CBC mode without padding, MD5, and the library-wide random
// generator, wrapped over Crypto++. Contexts belong to whoever set them up;
// the random generator is shared by the whole library and guarded by a lock.
//
// Every secret the kit touches (key schedules, digests in progress, the
// generator's pool) is wiped when it is destroyed; nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>

// Parameters of an RC5 context.
enum : uint16_t {
  kKRModeCBC = 1,      // the only chaining mode the kit offers
  kKRBlockSize = 8,    // bytes per RC5-32 block
  kKRDigestSize = 16,  // bytes of an MD5 digest
};

struct KR_RC5PARAMS {
  uint16_t rounds;              // 12 for corpora
  uint16_t wordSize;            // bits per word: only 32
  unsigned char iv[kKRBlockSize];
  uint16_t mode;                // kKRModeCBC
};

// Key bytes as the kit takes them; the caller keeps and wipes them.
struct KR_SYMKEY {
  const unsigned char* data;
  uint16_t length;  // 0 to 255 bytes
};

struct KRRC5Context;
struct KRMD5Context;

// Overwrites `length` bytes so that the compiler cannot drop the store.
void KRSecureZero(void* buffer, size_t length);

class KREng {
 public:
  KREng() = default;
  virtual ~KREng() = default;
  KREng(const KREng&) = delete;
  KREng& operator=(const KREng&) = delete;

  // Mixes the seed bytes into the random generator (setting it up); 0.
  virtual int Initialize(const unsigned char* seed, uint32_t length);
  // Destroys the random generator when it exists.
  virtual void Deinitialize();
  // Yielding during long operations is not supported: these return 1.
  virtual int SetSurrenderContext(void* context);
  virtual int DisableSurrender();
  virtual int EnableSurrentder();
  // Re-keying a context in place is not supported: returns 1.
  virtual int ResetRC5ContextKey(KRRC5Context* context, const KR_SYMKEY* key);
  // A new context enciphering (encrypt 1) or deciphering (0) under `key`
  // with `params`; 0 and *out set, or nonzero (bad parameters, no memory)
  // with *out null.
  virtual int SetupRC5Context(KRRC5Context** out, int encrypt, const KR_RC5PARAMS* params,
                              const KR_SYMKEY* key);
  // Wipes and frees a context; null is ignored.
  virtual void DestroyRC5Context(KRRC5Context* context);
  // Each call is one whole CBC message starting from the context's IV.
  // `length` must be a multiple of 8; `in` and `out` may be the same buffer.
  // 0 on success, 1 on a bad length, a wrong-direction context or null.
  virtual int EncryptRC5(KRRC5Context* context, const unsigned char* in, unsigned char* out,
                         uint32_t length);
  virtual int DecryptRC5(KRRC5Context* context, const unsigned char* in, unsigned char* out,
                         uint32_t length);
  virtual void DestroyMD5Context(KRMD5Context* context);
  // A new context with a digest started; 1 on failure.
  virtual int CreateMD5Context(KRMD5Context** out);
  // Discards the running digest and starts over.
  virtual int MD5Clear(KRMD5Context* context);
  // length > 0 adds the bytes (null data: 1); length 0 finishes the digest
  // into out (16 bytes; null out: 1) and starts the next one.
  virtual int MD5Update(KRMD5Context* context, const unsigned char* data, uint32_t length,
                        unsigned char* out);
  // Sets up the library-wide generator on first use and mixes the bytes in.
  virtual int MixInRandomBytes(const unsigned char* bytes, uint32_t length);
  // Random bytes from the system's random source, mixed with the
  // generator's pool when it is set up (never the pool alone). 0 on success,
  // 1 when the system's source fails (the output is then zeroed).
  virtual int GenerateRandomBytes(unsigned char* out, uint32_t length);
};

class Krypto : public KREng {
 public:
  // Keys from composite parts are not supported: returns 1.
  virtual int CreateKeyFromComposite(const unsigned char* parts, uint32_t length,
                                     KR_SYMKEY* out);
};

// Whether the library-wide generator is set up (for tests and diagnostics).
bool KRRandomIsSetUp();
