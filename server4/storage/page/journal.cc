#include "server4/storage/page/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/coding.h"
#include "shared/exception.h"

const char g_szCorpusNotice[] = "Arbor document database page file";

namespace {

constexpr int kMaxDigits = 6;

// The digit places of a mask: its first six '?' characters. `limit` is one
// past the highest number they can hold and the user table can record.
struct Digits {
  int at[kMaxDigits];
  int count = 0;
  uint32_t limit = 1;
  explicit Digits(const char* path) {
    for (size_t i = 0; path[i] && count < kMaxDigits; ++i) {
      if (path[i] == '?') at[count++] = static_cast<int>(i);
    }
    for (int i = 0; i < count; ++i) limit *= 10;
    // The number lives in one byte of the user table, where 255 means
    // none: only 0 to 254 can be recorded.
    if (limit > kJournalMaxNumber + 1u) limit = kJournalMaxNumber + 1u;
  }
  void Set(char* path, uint32_t value) const {
    for (int i = count - 1; i >= 0; --i) {
      path[at[i]] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
};

}  // namespace

bool FormatCorpusLine(char* out, unsigned width, const char* typeName, const uint32_t family[2],
                      const char* end) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "%s %s %08x%08x%s", g_szCorpusNotice, typeName,
                              static_cast<unsigned>(family[1]), static_cast<unsigned>(family[0]), end);
  if (n < 0 || static_cast<unsigned>(n) > width) return false;
  std::memset(out, ' ', width);
  std::memcpy(out, text, static_cast<size_t>(n));
  return true;
}

void CBackupFile::OpenForUse() {
  if (CFile::TryOpen(kShared | kReadWrite | kNoFollow, m_path) != 0) {
    CException::Throw(1, true, kPlaceJournalOpen, kMsgCannotOpen, m_path);
  }
}

void CBackupFile::Construct(const char* mask, uint16_t* number, uint16_t user, const uint32_t family[2],
                            const uint32_t replica[2]) {
  const size_t length = mask ? std::strlen(mask) : 0;
  if (length == 0 || length >= sizeof m_path) {
    CException::Throw(1, false, kPlaceJournalMask, kMsgPathTooLong, mask ? mask : "");
  }
  std::memcpy(m_path, mask, length + 1);
  const Digits digits(m_path);
  const uint32_t limit = digits.limit;
  auto setNumber = [&](uint32_t value) { digits.Set(m_path, value); };

  if (*number == kJournalNoFile) {
    uint32_t value = 0;
    for (;;) {
      setNumber(value);
      const uint16_t error = CFile::TryOpen(kCreateNew | kShared | kReadWrite | kNoFollow, m_path);
      if (error == 0) break;
      if (error != kErrFileExists) {
        CException::Throw(1, true, kPlaceJournalCreate, kMsgCannotOpen, m_path);
      }
      if (++value >= limit) {
        CException::Throw(1, false, kPlaceJournalFull, kMsgJournalNumbers, mask);
      }
    }
    *number = static_cast<uint16_t>(value);
    unsigned char head[kJournalHeadSize] = {};
    FormatCorpusLine(reinterpret_cast<char*>(head), kJournalHeadTextSize, "Rollback", family, "");
    head[kJournalHeadTextSize] = 0x1A;
    head[kJournalHeadTextSize + 1] = '\n';
    EncodeFixed32(head + kJournalHeadFamily, family[0]);
    EncodeFixed32(head + kJournalHeadFamily + 4, family[1]);
    EncodeFixed32(head + kJournalHeadReplica, replica[0]);
    EncodeFixed32(head + kJournalHeadReplica + 4, replica[1]);
    EncodeFixed16(head + kJournalHeadUser, user);
    try {
      TakeOwnership();
      CEZFile::WriteAt(CUDLong(0), head, sizeof head);
      CEZFile::Flush();
    } catch (...) {
      // A journal without its head would be refused later: leave none.
      Close();
      CFile::Remove(m_path);
      throw;
    }
  } else {
    if (*number >= limit) CException::Throw(1, false, kPlaceJournalReopen, kMsgJournalReopen, mask);
    setNumber(*number);
    if (CFile::TryOpen(kShared | kReadWrite | kNoFollow, m_path) != 0) {
      CException::Throw(1, true, kPlaceJournalReopen, kMsgJournalReopen, m_path);
    }
    unsigned char head[kJournalHeadSize];
    if (CFile::ReadAt(CUDLong(0), head, sizeof head) != sizeof head ||
        DecodeFixed32(head + kJournalHeadFamily) != family[0] ||
        DecodeFixed32(head + kJournalHeadFamily + 4) != family[1] ||
        DecodeFixed32(head + kJournalHeadReplica) != replica[0] ||
        DecodeFixed32(head + kJournalHeadReplica + 4) != replica[1] ||
        DecodeFixed16(head + kJournalHeadUser) != user) {
      Close();
      CException::Throw(1, false, kPlaceJournalForeign, kMsgJournalForeign, m_path);
    }
    try {
      TakeOwnership();
    } catch (...) {
      Close();
      throw;
    }
  }
  try {
    m_position = CEZFile::GetSize();
  } catch (...) {
    Close();
    throw;
  }
  // A new journal's head was synced above; what a reopened one holds was
  // put there by a writer that synced each record before acting on it, and
  // a record it never synced guards nothing that happened.
  m_synced = m_position;
  m_syncFailed = false;
  Close();
}

CBackupFile::~CBackupFile() {
  if (m_ownerFd >= 0) plat::CloseFile(m_ownerFd);
}

void CBackupFile::TakeOwnership() {
  if (m_ownerFd >= 0) return;
  int fd = -1;
  if (plat::OpenFile(m_path, plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                     plat::FileCreate::kOpenExisting, false, &fd, true) != 0) {
    CException::Throw(1, true, kPlaceJournalOpen, kMsgCannotOpen, m_path);
  }
  if (plat::LockRangeShared(fd, 0, 1) != 0) {
    plat::CloseFile(fd);
    CException::Throw(1, true, kPlaceJournalOpen, kMsgCannotOpen, m_path);
  }
  m_ownerFd = fd;
}

void CBackupFile::Remove() {
  if (!m_path[0]) return;
  CFile::Remove(m_path);
  plat::SyncFolderOf(m_path);
}

bool CBackupFile::NumberedPath(const char* mask, uint16_t number, char* out, size_t size) {
  const size_t length = mask ? std::strlen(mask) : 0;
  if (length == 0 || length >= size) return false;
  std::memcpy(out, mask, length + 1);
  const Digits digits(out);
  if (number >= digits.limit) return false;
  digits.Set(out, number);
  return true;
}

bool CBackupFile::RemoveUnowned(const char* path, const uint32_t family[2],
                                const uint32_t replica[2]) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = -1;
  if (plat::OpenFile(path, plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                     plat::FileCreate::kOpenExisting, false, &fd, true) != 0) {
    return false;
  }
  bool owned = true;
  unsigned char head[kJournalHeadSize] = {};
  const int64_t got = plat::ReadFileAt(fd, 0, head, sizeof head);
  const bool ours = got == static_cast<int64_t>(sizeof head) &&
                    DecodeFixed32(head + kJournalHeadFamily) == family[0] &&
                    DecodeFixed32(head + kJournalHeadFamily + 4) == family[1] &&
                    DecodeFixed32(head + kJournalHeadReplica) == replica[0] &&
                    DecodeFixed32(head + kJournalHeadReplica + 4) == replica[1];
  // A journal whose head was never written whole (its writer died at once)
  // holds no record, and is a leftover as well when nobody owns it.
  const size_t notice = std::strlen(g_szCorpusNotice);
  const bool headless =
      got >= 0 && got < static_cast<int64_t>(sizeof head) &&
      std::memcmp(head, g_szCorpusNotice, std::min<size_t>(static_cast<size_t>(got), notice)) == 0;
  if ((ours || headless) && plat::TestRange(fd, 0, 1, &owned) != 0) owned = true;
  bool removed = false;
  if ((ours || headless) && !owned) {
    removed = unlink(path) == 0;
    if (removed) plat::SyncFolderOf(path);
  }
  plat::CloseFile(fd);
  return removed;
}

void CBackupFile::SetPos(const CUDLong& position) {
  if (position.Value() < kJournalHeadSize || m_position < position) {
    CException::Throw(1, false, kPlaceJournalBadPosition, kMsgJournalCut, position.Low(), m_path);
  }
  CABackupScope scope(this);
  CEZFile::SetSize(position);
  CEZFile::Flush();
  m_position = position;
  if (!m_syncFailed) {
    m_synced = position;
  } else if (position.Value() <= m_synced.Value()) {
    // Only records known to be on the disk are left.
    m_synced = position;
    m_syncFailed = false;
  }
}

void CBackupFile::Sync() {
  if (!HasUnsynced()) return;
  if (m_syncFailed) {
    const CUDLong doubt = m_position - m_synced;
    CException::Throw(1, false, kPlaceJournalSync, kMsgCannotWrite, doubt.Low(), m_synced.High(),
                      m_synced.Low(), m_path);
  }
  CABackupScope scope(this);
  try {
    CEZFile::Flush();
  } catch (const CException&) {
    m_syncFailed = true;
    throw;
  }
  m_synced = m_position;
}

void CBackupFile::Write(uint16_t kind, uint32_t page, const void* data, uint16_t length) {
  if (length > kJournalMaxData || (length && data == nullptr)) {
    CException::Throw(1, false, kPlaceJournalTooLong, kMsgJournalDamaged, m_path, m_position.Low());
  }
  unsigned char record[kJournalRecordHead + kJournalMaxData] = {};
  EncodeFixed16(record + kJournalRecordKind, kind);
  EncodeFixed32(record + kJournalRecordPage, page);
  EncodeFixed16(record + kJournalRecordLength, length);
  if (length) std::memcpy(record + kJournalRecordHead, data, length);
  CABackupScope scope(this);
  // Head and data in one write; the position moves only once both are in
  // the file. Sync puts them on the disk.
  try {
    CEZFile::WriteAt(m_position, record, kJournalRecordHead + length);
  } catch (const CException&) {
    // What part of the record reached the file goes again: whoever reopens
    // the journal takes its size as its end and would replay the remains.
    try {
      CEZFile::SetSize(m_position);
    } catch (const CException&) {
    }
    throw;
  }
  m_position += CUDLong(kJournalRecordHead + length);
}

void CBackupFile::Read(const CUDLong& from, CBackupReadCallback* callback, uint16_t low, uint16_t high) {
  CABackupScope scope(this);
  CAVMemPage buffer;
  unsigned char* data = buffer.Allocate(0);
  if (!data) CException::Throw(1, false, kPlaceJournalDamaged, kMsgOutOfMemory);
  const uint64_t end = m_position.Value();
  uint64_t p = from.Value();
  while (p < end) {
    unsigned char head[kJournalRecordHead];
    // A record that the file does not hold whole is one its writer was
    // writing when it stopped, or one that had not reached the disk when
    // the machine stopped. The journal is synced before any change a record
    // guards is made, so that change never happened: the journal ends
    // there, and nothing of the torn record is handed on. A record lost
    // whole is missed the same way, and guards nothing that happened.
    if (end - p < kJournalRecordHead) break;
    CEZFile::ReadAt(CUDLong::FromValue(p), head, sizeof head);
    const uint16_t kind = DecodeFixed16(head + kJournalRecordKind);
    const uint32_t page = DecodeFixed32(head + kJournalRecordPage);
    const uint16_t length = DecodeFixed16(head + kJournalRecordLength);
    // A record that claims more than a page is damage.
    if (length > kJournalMaxData) {
      CException::Throw(1, false, kPlaceJournalDamaged, kMsgJournalDamaged, m_path,
                        static_cast<uint32_t>(p));
    }
    if (end - p - kJournalRecordHead < length) break;
    p += kJournalRecordHead;
    if (kind >= low && kind <= high) {
      if (length) CEZFile::ReadAt(CUDLong::FromValue(p), data, length);
      callback->RollbackLogged(kind, page, data, length);
    }
    p += length;
  }
}
