/*
 * Guards a corpus with a pass phrase and runs page bytes through RC5-CBC. A phrase is hashed with
 * MD5 and carried masked in a pass block; hashed again with the header's salt it becomes the pass
 * key, which proves itself on the verifier and unwraps the stored corpus key. SetupCipher turns
 * that corpus key and the header's IV into the two contexts Encrypt and Decrypt use. The steps
 * share one Krypto kit: Initialize seeds it, and salts, masks, keys and IVs are drawn from it.
 * Pages never depend on the phrase directly, so a new phrase only rewrites the header.
 */
#include "server4/storage/page/pfcipher.h"

#include <cstring>

#include "shared/coding.h"
#include "shared/heap.h"
#include "shared/options.h"

// Format constants: the same in every corpus and never secret.
const unsigned char g_CrpFixedIV[8] = {0x3a, 0x91, 0x5c, 0x07, 0xe4, 0x2b, 0xd8, 0x66};
// Enciphered under the pass key, this block becomes the header's verifier; validation deciphers
// the verifier and compares. It is one RC5 block long. Changing a byte would make existing
// protected corpora refuse their right phrase.
const unsigned char g_CrpCheckBlock[8] = {'A', 'r', 'b', 'o', 'r', 'C', 'r', 'p'};

namespace {

// Holds a cipher context for a scope.
class Rc5Scope {
 public:
  Rc5Scope(Krypto& kit, int encrypt, const unsigned char* key, uint16_t length,
           const unsigned char* iv)
      : m_kit(kit) {
    KR_RC5PARAMS params{};
    params.rounds = 12;
    params.wordSize = 32;
    params.mode = kKRModeCBC;
    std::memcpy(params.iv, iv, sizeof params.iv);
    KR_SYMKEY symkey{key, length};
    // A failed set-up shows only as a null Get(), so users of the scope must test it before
    // ciphering.
    if (m_kit.SetupRC5Context(&m_context, encrypt, &params, &symkey) != 0) m_context = nullptr;
    KRSecureZero(&params, sizeof params);
  }
  ~Rc5Scope() { m_kit.DestroyRC5Context(m_context); }
  // A copy would destroy the same context a second time.
  Rc5Scope(const Rc5Scope&) = delete;
  Rc5Scope& operator=(const Rc5Scope&) = delete;
  KRRC5Context* Get() const { return m_context; }

 private:
  Krypto& m_kit;
  KRRC5Context* m_context = nullptr;
};

// Comparison whose time does not depend on where the bytes differ.
bool SameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  // Differences pile up in diff and no later byte can clear them: 0x41 against 0x43 leaves 0x02
  // set to the end. An early exit would make the time tell how many leading bytes match.
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool NoPhrase(const char* phrase) { return phrase == nullptr || phrase[0] == 0; }

}  // namespace

// --- encryption data --------------------------------------------------------

void CRP_CIPHER::Load(const unsigned char* s) {
  // Fields are taken one by one at their stored offsets, so the struct's own layout and padding do
  // not matter. Nothing is judged here; the methods that use the record check version and flags.
  version = DecodeFixed16(s + kCrpVersionInCipher);
  flags = DecodeFixed16(s + kCrpFlagsInCipher);
  std::memcpy(salt, s + kCrpSaltInCipher, 8);
  std::memcpy(verifier, s + kCrpVerifierInCipher, 8);
  keyStored = DecodeFixed16(s + kCrpKeyStoredInCipher);
  std::memcpy(iv, s + kCrpIvInCipher, 8);
  std::memcpy(key, s + kCrpKeyInCipher, 8);
}

void CRP_CIPHER::Store(unsigned char* s) const {
  // Clears the whole record first, so bytes that belong to no field are written as zero and not as
  // leftovers of the buffer.
  std::memset(s, 0, kCrpCipherSize);
  EncodeFixed16(s + kCrpVersionInCipher, version);
  EncodeFixed16(s + kCrpFlagsInCipher, flags);
  std::memcpy(s + kCrpSaltInCipher, salt, 8);
  std::memcpy(s + kCrpVerifierInCipher, verifier, 8);
  EncodeFixed16(s + kCrpKeyStoredInCipher, keyStored);
  std::memcpy(s + kCrpIvInCipher, iv, 8);
  std::memcpy(s + kCrpKeyInCipher, key, 8);
}

// --- cDataItem ----------------------------------------------------------------

bool cDataItem::Allocate(uint16_t length) {
  // The old contents go before the length is looked at, so a failed call leaves the item empty,
  // not with its former bytes.
  Free();
  if (length == 0) return false;
  m_data = static_cast<unsigned char*>(HpAlloc(nullptr, length, kHeapZeroFill | kHeapReturnNull));
  if (!m_data) return false;
  m_length = length;
  return true;
}

bool cDataItem::Assign(const unsigned char* bytes, uint16_t length) {
  // The bytes must not lie in this item's own buffer, because Allocate frees that before the copy.
  if (!Allocate(length)) return false;
  std::memcpy(m_data, bytes, length);
  return true;
}

void cDataItem::Free() {
  if (m_data && m_length) {
    // Items hold keys and digests, so the bytes are wiped while the length is still known and
    // before the heap can hand them out again.
    KRSecureZero(m_data, m_length);
    HpFree(m_data);
  }
  Reset();
}

// --- the page cipher ---------------------------------------------------------

uint16_t PFCipher::Initialize() {
  unsigned char seed[32] = {};
  GetRandomNumberSeed(seed);
  m_kit.Initialize(seed, sizeof seed);
  KRSecureZero(seed, sizeof seed);
  return 0;
}

void PFCipher::Terminate() {
  // The contexts were made by the kit, so they go before it is shut down.
  DestroyCipher();
  m_kit.Deinitialize();
}

uint16_t PFCipher::SetupCipher(const CRP_CIPHER& data, const cDataItem& corpusKey) {
  // Dropping the old contexts first means a failure leaves no cipher at all. Encrypt and Decrypt
  // then pass bytes through unchanged and return 0, so the caller must heed a result of 1 here.
  DestroyCipher();
  if (!corpusKey.Data() || corpusKey.Length() == 0) return 1;
  KR_RC5PARAMS params{};
  params.rounds = 12;
  params.wordSize = 32;
  params.mode = kKRModeCBC;
  std::memcpy(params.iv, data.iv, sizeof params.iv);
  KR_SYMKEY symkey{corpusKey.Data(), corpusKey.Length()};
  // Each context serves one direction. If the second cannot be made, the first already exists, and
  // DestroyCipher below releases it.
  const bool ok = m_kit.SetupRC5Context(&m_enc, 1, &params, &symkey) == 0 &&
                  m_kit.SetupRC5Context(&m_dec, 0, &params, &symkey) == 0;
  KRSecureZero(&params, sizeof params);
  if (!ok) {
    DestroyCipher();
    return 1;
  }
  m_setUp = 1;
  return 0;
}

void PFCipher::DestroyCipher() {
  m_kit.DestroyRC5Context(m_enc);
  m_kit.DestroyRC5Context(m_dec);
  // Cleared so that a later call, from SetupCipher or Terminate, does not destroy the same
  // contexts again.
  m_enc = m_dec = nullptr;
  m_setUp = 0;
}

uint16_t PFCipher::Encrypt(unsigned char* buffer, uint32_t* length) {
  // Without a cipher this succeeds and leaves the buffer as it is, so clear pages can take the
  // same path.
  if (!m_setUp) return 0;
  // RC5 with 32-bit words works on 8-byte blocks and nothing is padded here: 4088 bytes are 511
  // blocks and pass, 4090 are refused before a byte changes.
  if (*length == 0 || *length % 8 != 0) return 1;
  return m_kit.EncryptRC5(m_enc, buffer, buffer, *length) == 0 ? 0 : 1;
}

uint16_t PFCipher::Decrypt(unsigned char* buffer, uint32_t* length) {
  if (!m_setUp) return 0;
  if (*length == 0 || *length % 8 != 0) return 1;
  return m_kit.DecryptRC5(m_dec, buffer, buffer, *length) == 0 ? 0 : 1;
}

// --- keys and pass blocks ----------------------------------------------------

uint16_t PFCipher::Digest(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                          uint32_t bLength, unsigned char* out) {
  // Hashes a followed by b as one message; a part of length 0 is skipped. The last MD5Update, with
  // no input, delivers the digest, so out needs room for kKRDigestSize bytes. After an error the
  // remaining steps are skipped but the context is still destroyed.
  KRMD5Context* md5 = nullptr;
  if (m_kit.CreateMD5Context(&md5) != 0) return 1;
  uint16_t rc = 0;
  if (aLength && m_kit.MD5Update(md5, a, aLength, nullptr) != 0) rc = 1;
  if (!rc && bLength && m_kit.MD5Update(md5, b, bLength, nullptr) != 0) rc = 1;
  if (!rc && m_kit.MD5Update(md5, nullptr, 0, out) != 0) rc = 1;
  m_kit.DestroyMD5Context(md5);
  return rc;
}

uint16_t PFCipher::Random(unsigned char* out, uint32_t length) {
  return m_kit.GenerateRandomBytes(out, length) == 0 ? 0 : 1;
}

uint16_t PFCipher::RC5CipherData(int encrypt, const cDataItem& key, const cDataItem& data,
                                 cDataItem* result) {
  if (!key.Data() || !data.Data() || data.Length() % 8 != 0) return 1;
  // The fixed IV makes the result depend on key and data alone, so a verifier or wrapped key can
  // be deciphered without storing another IV.
  Rc5Scope context(m_kit, encrypt, key.Data(), key.Length(), g_CrpFixedIV);
  // The result must be a different item from key and data, since Allocate frees its old bytes
  // before they would be read.
  if (!context.Get() || !result->Allocate(data.Length())) return 1;
  const int rc = encrypt ? m_kit.EncryptRC5(context.Get(), data.Data(), result->Data(), data.Length())
                         : m_kit.DecryptRC5(context.Get(), data.Data(), result->Data(), data.Length());
  if (rc != 0) {
    result->Free();
    return 1;
  }
  return 0;
}

uint16_t PFCipher::CreateCrpKey(cDataItem* key) {
  // The wanted length comes in through the item itself, set with SetLength. It is read first
  // because Allocate resets the item; a length of 0 fails.
  const uint16_t length = key->Length();
  if (!key->Allocate(length)) return 1;
  if (Random(key->Data(), length) != 0) {
    key->Free();
    return 1;
  }
  return 0;
}

uint16_t PFCipher::EvaluateCipherKeyLength(const CRP_CIPHER& data, uint16_t* length) {
  // Versions up to 1026 are refused with *length untouched; from 1027 on there is one key length.
  if (data.version <= 1026) return 1;
  *length = kCrpCorpusKeyLength;
  return 0;
}

uint16_t PFCipher::CreateHashMixCipherKey(const cDataItem& digest, const cDataItem& salt,
                                          cDataItem* key) {
  // The pass key is MD5 over digest then salt, so the same phrase gives different keys in corpora
  // with different salts.
  if (!digest.Data() || !salt.Data() || !key->Allocate(kKRDigestSize)) return 1;
  if (Digest(digest.Data(), digest.Length(), salt.Data(), salt.Length(), key->Data()) != 0) {
    key->Free();
    return 1;
  }
  return 0;
}

// Block layout: bytes 0-1 the magic, 2-3 the number 2, 4-19 the masked digest, 20-27 the random
// mask. The mask travels with the digest, so a block opens a corpus as the phrase does and must be
// kept as secret. A result of 2 means no phrase was given, 1 that a step failed.
uint16_t PFCipher::CreateCrpPassBlk(const char* passPhrase, tagCRPSECURE_PASSBLK* block) {
  if (NoPhrase(passPhrase)) return 2;
  tagCRPSECURE_PASSBLK b;
  EncodeFixed16(b.bytes + 0, kCrpPassBlkMagic);
  EncodeFixed16(b.bytes + 2, 2);
  unsigned char digest[kKRDigestSize];
  if (Digest(reinterpret_cast<const unsigned char*>(passPhrase),
             static_cast<uint32_t>(std::strlen(passPhrase)), nullptr, 0, digest) != 0 ||
      Random(b.bytes + 20, 8) != 0) {
    KRSecureZero(digest, sizeof digest);
    b.Wipe();
    return 1;
  }
  // The 8-byte mask is used twice over the 16-byte digest: digest byte 9 goes to byte 13, masked
  // with byte 21. A digest byte 0x5a under mask 0x0f is stored as 0x55.
  for (int i = 0; i < 16; ++i) b.bytes[4 + i] = static_cast<unsigned char>(digest[i] ^ b.bytes[20 + i % 8]);
  KRSecureZero(digest, sizeof digest);
  *block = b;
  b.Wipe();
  return 0;
}

uint16_t PFCipher::GetPassHashFromPassBlk(const tagCRPSECURE_PASSBLK* block, cDataItem* digest) {
  if (block == nullptr || !digest->Allocate(kKRDigestSize)) return 1;
  for (int i = 0; i < 16; ++i) {
    // The same XOR again takes the mask off: 0x55 with 0x0f gives 0x5a.
    digest->Data()[i] = static_cast<unsigned char>(block->bytes[4 + i] ^ block->bytes[20 + i % 8]);
  }
  return 0;
}

// Returns 1 for a match and 0 for a mismatch or any failure, the reverse of the methods here where
// 0 is success.
int PFCipher::ValidateCrpPassAndPassBlk(const tagCRPSECURE_PASSBLK* block, const char* passPhrase) {
  if (block == nullptr || block->Kind() != kCrpPassBlkMagic || NoPhrase(passPhrase)) return 0;
  cDataItem stored;
  unsigned char digest[kKRDigestSize];
  int same = 0;
  if (GetPassHashFromPassBlk(block, &stored) == 0 &&
      Digest(reinterpret_cast<const unsigned char*>(passPhrase),
             static_cast<uint32_t>(std::strlen(passPhrase)), nullptr, 0, digest) == 0) {
    same = SameBytes(digest, stored.Data(), sizeof digest) ? 1 : 0;
  }
  KRSecureZero(digest, sizeof digest);
  return same;
}

uint16_t PFCipher::ValidateSecureCrpPassBlk(const CRP_CIPHER& data, const tagCRPSECURE_PASSBLK* block,
                                            tagCRPSECURE_PASSBLK* outBlock, cDataItem* passKey) {
  if (data.version != kCrpCipherVersion) return kCrpErrNewerVersion;
  if (!data.IsProtected()) return 1;
  if (block == nullptr || block->Kind() != kCrpPassBlkMagic) return kCrpErrWrongPass;
  cDataItem digest, salt, verifier, check;
  if (GetPassHashFromPassBlk(block, &digest) != 0 || !salt.Assign(data.salt, 8) ||
      CreateHashMixCipherKey(digest, salt, passKey) != 0 || !verifier.Assign(data.verifier, 8) ||
      RC5CipherData(0, *passKey, verifier, &check) != 0) {
    passKey->Free();
    return 1;
  }
  // Deciphering succeeds under a wrong key too and just yields other bytes; only this comparison
  // tells a wrong phrase from a right one. The derived key is dropped then, so passKey is filled
  // only on success.
  if (!SameBytes(check.Data(), g_CrpCheckBlock, 8)) {
    passKey->Free();
    return kCrpErrWrongPass;
  }
  if (outBlock) *outBlock = *block;
  return 0;
}

uint16_t PFCipher::ValidateSecureCrpPass(const CRP_CIPHER& data, const char* passPhrase,
                                         tagCRPSECURE_PASSBLK* outBlock, cDataItem* passKey) {
  if (data.version != kCrpCipherVersion) return kCrpErrNewerVersion;
  if (!data.IsProtected()) return 1;
  if (NoPhrase(passPhrase)) return 2;
  tagCRPSECURE_PASSBLK block;
  // The phrase is made into a block first, so phrase and block go through one and the same check.
  uint16_t rc = CreateCrpPassBlk(passPhrase, &block);
  if (rc == 0) rc = ValidateSecureCrpPassBlk(data, &block, outBlock, passKey);
  block.Wipe();
  return rc;
}

uint16_t PFCipher::GetSecureCrpKeyFromHdr(const CRP_CIPHER& data, const cDataItem& passKey,
                                          cDataItem* corpusKey) {
  if (data.version != kCrpCipherVersion || !data.IsEnciphered() || data.keyStored != 1) return 1;
  cDataItem stored;
  if (!stored.Assign(data.key, 8)) return 1;
  // Unwrapping cannot notice a wrong pass key, it would return eight other bytes as the key.
  // Callers therefore validate the phrase or block first.
  return RC5CipherData(0, passKey, stored, corpusKey);
}

uint16_t PFCipher::EvaluateSecureCrpHeaderPassword(const CRP_CIPHER& data, const char* passPhrase,
                                                   const tagCRPSECURE_PASSBLK* block,
                                                   tagCRPSECURE_PASSBLK* outBlock,
                                                   cDataItem* corpusKey) {
  // A result of 0 does not by itself mean a key was delivered: for another version, or a corpus
  // that is not enciphered, corpusKey stays as it was.
  if (data.version != kCrpCipherVersion) return 0;
  cDataItem passKey;
  if (data.IsProtected()) {
    uint16_t rc;
    // A phrase takes precedence over a block; with neither, 2 asks for one.
    if (!NoPhrase(passPhrase)) rc = ValidateSecureCrpPass(data, passPhrase, outBlock, &passKey);
    else if (block && !block->IsEmpty()) rc = ValidateSecureCrpPassBlk(data, block, outBlock, &passKey);
    else rc = 2;
    if (rc != 0) return rc;
  }
  if (data.IsEnciphered()) {
    if (!passKey.Data()) return 1;  // enciphered without protection: unusable data
    return GetSecureCrpKeyFromHdr(data, passKey, corpusKey);
  }
  return 0;
}

uint16_t PFCipher::BuildSecureCrpPassHdr(CRP_CIPHER* data, const char* passPhrase,
                                         const tagCRPSECURE_PASSBLK* block,
                                         tagCRPSECURE_PASSBLK* outBlock, cDataItem* passKey) {
  tagCRPSECURE_PASSBLK use;
  if (block && !block->IsEmpty()) {
    use = *block;
  } else {
    const uint16_t rc = CreateCrpPassBlk(passPhrase, &use);
    if (rc != 0) return rc;
  }
  // Handed out before salt and verifier exist, so the caller may use it only if the method returns
  // 0.
  if (outBlock) *outBlock = use;
  cDataItem digest, salt, check, verifier;
  uint16_t rc = 0;
  // A fresh salt is drawn on each call, so even an unchanged phrase gets a new pass key and
  // verifier. The header fields are written only once the whole chain has succeeded; the protected
  // flag is left to the caller.
  if (GetPassHashFromPassBlk(&use, &digest) != 0 || !salt.Allocate(8) || Random(salt.Data(), 8) != 0 ||
      CreateHashMixCipherKey(digest, salt, passKey) != 0 || !check.Assign(g_CrpCheckBlock, 8) ||
      RC5CipherData(1, *passKey, check, &verifier) != 0) {
    passKey->Free();
    rc = 1;
  } else {
    std::memcpy(data->salt, salt.Data(), 8);
    std::memcpy(data->verifier, verifier.Data(), 8);
  }
  use.Wipe();
  return rc;
}

uint16_t PFCipher::BuildSecureCrpEncHdr(CRP_CIPHER* data, const cDataItem& passKey, int newKey,
                                        cDataItem* corpusKey) {
  if (newKey) {
    corpusKey->Free();
    // CreateCrpKey reads the length from the item, and Free has just cleared it.
    corpusKey->SetLength(kCrpCorpusKeyLength);
    unsigned char iv[8];
    if (CreateCrpKey(corpusKey) != 0 || Random(iv, sizeof iv) != 0) {
      corpusKey->Free();
      return 1;
    }
    std::memcpy(data->iv, iv, sizeof iv);
  }
  if (!corpusKey->Data()) return 1;
  cDataItem stored;
  // The header has room for exactly 8 bytes of wrapped key, hence the length test before the copy.
  if (RC5CipherData(1, passKey, *corpusKey, &stored) != 0 || stored.Length() != 8) {
    // With newKey 0 the key belongs to the caller and is in use for existing pages, so it survives
    // a failure.
    if (newKey) corpusKey->Free();
    return 1;
  }
  std::memcpy(data->key, stored.Data(), 8);
  data->keyStored = 1;
  return 0;
}

uint16_t PFCipher::BuildSecureCrpHeaderData(CRP_CIPHER* data, const char* passPhrase,
                                            const tagCRPSECURE_PASSBLK* block,
                                            tagCRPSECURE_PASSBLK* outBlock, cDataItem* corpusKey) {
  // The caller sets the flags beforehand. Without the protected flag nothing is built and 0 is
  // returned, as the corpus key can only be stored under a pass key.
  if (!data->IsProtected()) return 0;
  cDataItem passKey;
  uint16_t rc = BuildSecureCrpPassHdr(data, passPhrase, block, outBlock, &passKey);
  if (rc == 0 && data->IsEnciphered()) rc = BuildSecureCrpEncHdr(data, passKey, 1, corpusKey);
  return rc;
}

void PFCipher::DestroySecureCrpPassHdr(CRP_CIPHER* data) {
  // Leaves the stored key and IV alone, so it suits only a corpus that is not enciphered;
  // ChangeCrpPasswordHdr refuses the others before coming here.
  data->flags = static_cast<uint16_t>(data->flags & ~kCrpCipherProtected);
  std::memset(data->salt, 0, sizeof data->salt);
  std::memset(data->verifier, 0, sizeof data->verifier);
}

uint16_t PFCipher::ChangeCrpPasswordHdr(CRP_CIPHER* data, const char* oldPassPhrase,
                                        const char* newPassPhrase, tagCRPSECURE_PASSBLK* outBlock) {
  if (data->version != kCrpCipherVersion) return data->version > kCrpCipherVersion ? kCrpErrNewerVersion : 1;
  // All changes are made to a copy, so a failure at any step leaves the caller's header, and with
  // it the old phrase, working.
  CRP_CIPHER work = *data;
  tagCRPSECURE_PASSBLK block;
  uint16_t rc = 0;
  if (!work.IsProtected()) {
    // A corpus that had no pass phrase gets one; it is not enciphered by it.
    if (NoPhrase(newPassPhrase)) return 2;
    work.flags |= kCrpCipherProtected;
    cDataItem passKey;
    rc = BuildSecureCrpPassHdr(&work, newPassPhrase, nullptr, &block, &passKey);
  } else {
    cDataItem oldKey;
    rc = ValidateSecureCrpPass(*data, oldPassPhrase, nullptr, &oldKey);
    if (rc == 0 && NoPhrase(newPassPhrase)) {
      // The corpus key is stored only under the pass key; without a phrase the pages could no
      // longer be read.
      if (work.IsEnciphered()) rc = kCrpErrEncipheredNeedsPass;
      else DestroySecureCrpPassHdr(&work);
    } else if (rc == 0) {
      cDataItem corpusKey, newKey;
      // The corpus key must be unwrapped with the old pass key from the untouched header, before
      // it is wrapped again under the new one.
      if (work.IsEnciphered()) rc = GetSecureCrpKeyFromHdr(*data, oldKey, &corpusKey);
      if (rc == 0) rc = BuildSecureCrpPassHdr(&work, newPassPhrase, nullptr, &block, &newKey);
      // The same corpus key under the new pass key, with the same IV: no
      // page has to be enciphered again.
      if (rc == 0 && work.IsEnciphered()) rc = BuildSecureCrpEncHdr(&work, newKey, 0, &corpusKey);
    }
  }
  if (rc == 0) {
    *data = work;
    if (outBlock) *outBlock = block;
  }
  block.Wipe();
  // The copy holds the salt, verifier and wrapped key, so it is wiped on success and failure
  // alike.
  KRSecureZero(&work, sizeof work);
  return rc;
}
