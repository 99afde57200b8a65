#include "server4/storage/page/swapfile.h"

#include <cstring>

#include "server4/storage/storageerrors.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

const char kSwapName[] = "CrpSwp??.???";

}  // namespace

CSwapFile::~CSwapFile() { Close(); }

void CSwapFile::SetFolder(const char* folder) {
  const size_t n = folder ? std::strlen(folder) : 0;
  if (n + sizeof kSwapName > sizeof m_pattern) {
    std::memcpy(m_pattern, kSwapName, sizeof kSwapName);  // too long: the temporary folder
    return;
  }
  if (n) std::memcpy(m_pattern, folder, n);
  std::memcpy(m_pattern + n, kSwapName, sizeof kSwapName);
}

bool CSwapFile::Open() {
  if (m_file.IsOpen()) return true;
  if (m_file.CreateTemp(CFile::kReadWrite, m_pattern) != 0) return false;
  // Unlinked at once: the name never outlives the process, and the file
  // cannot be deleted by name under us or mistaken for another's.
  const bool unlinked = CFile::Remove(m_file.GetPath());
  m_file.setRelease(false);
  unsigned char key[16];
  KR_RC5PARAMS params{};
  params.rounds = 12;
  params.wordSize = 32;
  params.mode = kKRModeCBC;
  const bool keyed = unlinked && m_kit.GenerateRandomBytes(key, sizeof key) == 0 &&
                     m_kit.GenerateRandomBytes(params.iv, sizeof params.iv) == 0;
  KR_SYMKEY symkey{key, sizeof key};
  const bool ready = keyed && m_kit.SetupRC5Context(&m_enc, 1, &params, &symkey) == 0 &&
                     m_kit.SetupRC5Context(&m_dec, 0, &params, &symkey) == 0;
  KRSecureZero(key, sizeof key);
  KRSecureZero(&params, sizeof params);
  if (!ready) {
    Close();
    return false;
  }
  return true;
}

void CSwapFile::Close() {
  m_kit.DestroyRC5Context(m_enc);
  m_kit.DestroyRC5Context(m_dec);
  m_enc = m_dec = nullptr;
  m_file.Close();
  KRSecureZero(m_work, sizeof m_work);
}

// Each slot chains from its own IV: the slot number is laid over the first
// block, so equal pages in different slots are stored differently.
void CSwapFile::Tweak(uint64_t slot, unsigned char* block) const {
  unsigned char number[8];
  EncodeFixed64(number, slot);
  for (int i = 0; i < 8; ++i) block[i] ^= number[i];
}

void CSwapFile::Write(uint64_t slot, const unsigned char* page) {
  if (!IsOpen()) CException::Throw(1, false, kPlaceSwapWriteClosed, kMsgCannotOpen, m_pattern);
  std::memcpy(m_work, page, sizeof m_work);
  Tweak(slot, m_work);
  if (m_kit.EncryptRC5(m_enc, m_work, m_work, sizeof m_work) != 0) {
    CException::Throw(1, false, kPlaceSwapCipher, kMsgSwapCipher, m_pattern);
  }
  m_file.WriteAt(CUDLong::FromValue(slot * sizeof m_work), m_work, sizeof m_work);
}

void CSwapFile::Read(uint64_t slot, unsigned char* page) {
  if (!IsOpen()) CException::Throw(1, false, kPlaceSwapReadClosed, kMsgCannotOpen, m_pattern);
  m_file.ReadAt(CUDLong::FromValue(slot * sizeof m_work), page, sizeof m_work);
  if (m_kit.DecryptRC5(m_dec, page, page, sizeof m_work) != 0) {
    CException::Throw(1, false, kPlaceSwapCipher, kMsgSwapCipher, m_pattern);
  }
  Tweak(slot, page);
}
