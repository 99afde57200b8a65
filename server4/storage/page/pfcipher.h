// PFCipher: the cipher of one open page file and the key handling behind a
// corpus pass phrase. The pass phrase itself is never stored: the header's
// encryption data holds a salt, a verifier and, for an enciphered corpus, the
// random corpus key enciphered under a key derived from the phrase. A pass
// block stands in for the phrase inside the server.
//
// A PFCipher belongs to its page file and to one task at a time. Every key,
// digest and pass block it handles is wiped when it is let go; none is ever
// logged or written anywhere but, enciphered, into the encryption data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypto/krypto.h"
#include "server4/storage/storageerrors.h"
#include "shared/coding.h"

enum : uint16_t {
  kCrpCipherVersion = 1027,  // encryption data of this layout
  kCrpCipherProtected = 1,   // flags: a pass phrase is needed
  kCrpCipherEnciphered = 2,  // flags: pages are enciphered (only with bit 0)
  kCrpPassBlkMagic = 512,
  kCrpCorpusKeyLength = 8,
};

enum : uint32_t {
  kCrpCipherSize = 48,   // stored encryption data
  kCrpPassBlkSize = 66,  // a pass block
  // Fields of the stored encryption data; bytes 38-47 are zero.
  kCrpVersionInCipher = 0,
  kCrpFlagsInCipher = 2,
  kCrpSaltInCipher = 4,
  kCrpVerifierInCipher = 12,
  kCrpKeyStoredInCipher = 20,
  kCrpIvInCipher = 22,
  kCrpKeyInCipher = 30,
};

// Error numbers of the key handling (0 is success). 1: a bad length or
// state, 2: a pass phrase is missing; the others are message numbers.
enum : uint16_t {
  kCrpErrWrongPass = kMsgWrongPassPhrase,
  kCrpErrEncipheredNeedsPass = kMsgCannotRemovePassPhrase,
  kCrpErrNewerVersion = kMsgNewerProtection,
};

// The format constants: the IV of the key cipher and the block that the
// verifier enciphers. The same in every corpus.
extern const unsigned char g_CrpFixedIV[8];
extern const unsigned char g_CrpCheckBlock[8];

// The encryption data of a corpus header, field by field; Load and Store
// convert from and to its 48 stored bytes.
struct CRP_CIPHER {
  uint16_t version = 0;
  uint16_t flags = 0;
  unsigned char salt[8] = {};
  unsigned char verifier[8] = {};
  uint16_t keyStored = 0;  // 1 when an enciphered corpus key is stored
  unsigned char iv[8] = {};
  unsigned char key[8] = {};  // the corpus key, enciphered under the pass key

  void Load(const unsigned char* stored);
  void Store(unsigned char* stored) const;
  bool IsProtected() const { return (flags & kCrpCipherProtected) != 0; }
  bool IsEnciphered() const { return (flags & kCrpCipherEnciphered) != 0; }
};

// A pass block: the masked digest of a pass phrase. Kept in memory only.
struct tagCRPSECURE_PASSBLK {
  unsigned char bytes[kCrpPassBlkSize] = {};

  bool IsEmpty() const { return bytes[0] == 0 && bytes[1] == 0; }
  uint16_t Kind() const { return DecodeFixed16(bytes); }
  void Wipe() { KRSecureZero(bytes, sizeof bytes); }
};

// An owned byte buffer for keys, digests and enciphered values. Its bytes
// are wiped when it is freed or destroyed. Not copyable.
class cDataItem {
 public:
  cDataItem() = default;
  explicit cDataItem(uint16_t presetLength) : m_length(presetLength) {}
  ~cDataItem() { Free(); }
  cDataItem(const cDataItem&) = delete;
  cDataItem& operator=(const cDataItem&) = delete;

  // A new buffer of `length` bytes (zeroed); false when memory runs out.
  bool Allocate(uint16_t length);
  bool Assign(const unsigned char* bytes, uint16_t length);
  // Wipes and releases the bytes when both pointer and length are set.
  void Free();
  // Forgets the bytes without releasing them.
  void Reset() {
    m_data = nullptr;
    m_length = 0;
  }
  unsigned char* Data() const { return m_data; }
  uint16_t Length() const { return m_length; }
  void SetLength(uint16_t length) { m_length = length; }

 private:
  unsigned char* m_data = nullptr;
  uint16_t m_length = 0;
};

class PFCipher {
 public:
  PFCipher() = default;
  ~PFCipher() { DestroyCipher(); }
  PFCipher(const PFCipher&) = delete;
  PFCipher& operator=(const PFCipher&) = delete;

  // Seeds the library's random generator from the random-seed source.
  uint16_t Initialize();
  // Ends the page cipher and the random generator.
  void Terminate();

  uint16_t SetupCipher(const CRP_CIPHER& data, const cDataItem& corpusKey);
  void DestroyCipher();
  bool bIsPFCipherInited() const { return m_setUp != 0; }
  // In place, as one CBC message from the corpus IV. Not set up: 0 and the
  // buffer untouched; length 0: 1; a length that is not a multiple of 8: 1.
  uint16_t Encrypt(unsigned char* buffer, uint32_t* length);
  uint16_t Decrypt(unsigned char* buffer, uint32_t* length);

  // The key cipher: RC5-32/12 in CBC mode from the fixed IV.
  uint16_t RC5CipherData(int encrypt, const cDataItem& key, const cDataItem& data,
                         cDataItem* result);
  // Random bytes for a new key of the item's preset length.
  uint16_t CreateCrpKey(cDataItem* key);
  uint16_t EvaluateCipherKeyLength(const CRP_CIPHER& data, uint16_t* length);
  // MD5 of the digest followed by the salt.
  uint16_t CreateHashMixCipherKey(const cDataItem& digest, const cDataItem& salt, cDataItem* key);
  uint16_t CreateCrpPassBlk(const char* passPhrase, tagCRPSECURE_PASSBLK* block);
  uint16_t GetPassHashFromPassBlk(const tagCRPSECURE_PASSBLK* block, cDataItem* digest);
  uint16_t ValidateSecureCrpPass(const CRP_CIPHER& data, const char* passPhrase,
                                 tagCRPSECURE_PASSBLK* outBlock, cDataItem* passKey);
  uint16_t ValidateSecureCrpPassBlk(const CRP_CIPHER& data, const tagCRPSECURE_PASSBLK* block,
                                    tagCRPSECURE_PASSBLK* outBlock, cDataItem* passKey);
  // 1 when the pass phrase belongs to the block, else 0.
  int ValidateCrpPassAndPassBlk(const tagCRPSECURE_PASSBLK* block, const char* passPhrase);
  // Checks a pass phrase or a pass block and, for an enciphered corpus,
  // gives the corpus key (left empty otherwise).
  uint16_t EvaluateSecureCrpHeaderPassword(const CRP_CIPHER& data, const char* passPhrase,
                                           const tagCRPSECURE_PASSBLK* block,
                                           tagCRPSECURE_PASSBLK* outBlock, cDataItem* corpusKey);
  uint16_t GetSecureCrpKeyFromHdr(const CRP_CIPHER& data, const cDataItem& passKey,
                                  cDataItem* corpusKey);
  // New protection as the flags of `data` ask: salt and verifier, and for an
  // enciphered corpus a new corpus key and IV, given out in `corpusKey`.
  uint16_t BuildSecureCrpHeaderData(CRP_CIPHER* data, const char* passPhrase,
                                    const tagCRPSECURE_PASSBLK* block,
                                    tagCRPSECURE_PASSBLK* outBlock, cDataItem* corpusKey);
  uint16_t BuildSecureCrpPassHdr(CRP_CIPHER* data, const char* passPhrase,
                                 const tagCRPSECURE_PASSBLK* block, tagCRPSECURE_PASSBLK* outBlock,
                                 cDataItem* passKey);
  uint16_t BuildSecureCrpEncHdr(CRP_CIPHER* data, const cDataItem& passKey, int newKey,
                                cDataItem* corpusKey);
  void DestroySecureCrpPassHdr(CRP_CIPHER* data);
  // A new pass phrase (null or empty: none) for `data`, which is changed
  // only on success; `outBlock` gets the new pass block, or an empty one.
  uint16_t ChangeCrpPasswordHdr(CRP_CIPHER* data, const char* oldPassPhrase,
                                const char* newPassPhrase, tagCRPSECURE_PASSBLK* outBlock);

 private:
  uint16_t Digest(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                  uint32_t bLength, unsigned char* out);
  uint16_t Random(unsigned char* out, uint32_t length);

  Krypto m_kit;
  KRRC5Context* m_enc = nullptr;
  KRRC5Context* m_dec = nullptr;
  uint16_t m_setUp = 0;
};
