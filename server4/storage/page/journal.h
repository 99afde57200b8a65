// CBackupFile: the rollback journal of one user of a corpus, an append-only
// file of what that user's work is about to overwrite (pages and header
// sections as stored before) and of the item locks it took. Replaying it puts
// the corpus back. Records are appended without waiting for the disk; Sync
// makes every record appended so far durable, and whoever is about to make a
// change that a record guards calls it first. A record that never reached
// the disk therefore guards a change that was never made.
//
// The journal belongs to one user's transaction and is used by one task at a
// time; it is closed between operations (CABackupScope opens it for one), so
// that other tasks can find and replay the journal of a user that died.
#pragma once

#include <cstdint>

#include "server4/storage/file/ezfile.h"
#include "shared/dlong.h"

// The notice text that opens the first line of page files and journals.
extern const char g_szCorpusNotice[];

enum : uint16_t {
  kJournalNoFile = 255,  // a user without a journal; asks Construct for a new one
  kJournalMaxNumber = 254,
  kJournalHeadSize = 100,
  kJournalRecordHead = 12,
  // Fields of the head: the first line's text (then 0x1A and LF), the
  // family and replica ids (two 32-bit halves each) and the user number.
  kJournalHeadTextSize = 78,
  kJournalHeadFamily = 80,
  kJournalHeadReplica = 88,
  kJournalHeadUser = 96,
  // Fields of a record's head; its data follows the head.
  kJournalRecordKind = 0,
  kJournalRecordPage = 4,
  kJournalRecordLength = 8,
  kJournalMaxData = 4096,
  // Record kinds.
  kJournalPage = 1,
  kJournalTransData = 2,
  kJournalFileData = 3,
  kJournalTitle = 4,
  kJournalTakenPage = 5,   // a page taken off the free list (its number; no data)
  kJournalFreedPages = 6,  // pages a commit that stands frees (4-byte numbers)
  kJournalFirstLock = 16,
  kJournalLastLock = 23,
};

// Receives the records of a replay.
class CBackupReadCallback {
 public:
  virtual uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                                  uint16_t length) = 0;

 protected:
  ~CBackupReadCallback() = default;
};

class CBackupFile : public CEZFile {
 public:
  CBackupFile() = default;
  // Closes, and lets the file's ownership go; deleting the file is its
  // owner's business, done before (Remove), while it still owns it.
  ~CBackupFile();
  CBackupFile(const CBackupFile&) = delete;
  CBackupFile& operator=(const CBackupFile&) = delete;

  // `number` kJournalNoFile creates the first free numbered file of `mask`
  // (each of its first six '?' a decimal digit) and returns its number;
  // any other number reopens that file and checks that it belongs to the
  // corpus (family and replica id) and the user. The file is closed again,
  // but owned from here until the object goes: a shared lock on its first
  // byte, held through a descriptor of its own, tells every other task that
  // a live user has it (the system drops the lock when its holder dies).
  void Construct(const char* mask, uint16_t* number, uint16_t user, const uint32_t family[2],
                 const uint32_t replica[2]);
  // Deletes the file while it is still owned, so that nobody takes its
  // name for a new journal before this one is gone; the folder is synced.
  void Remove();
  // The path of journal `number` of `mask`; false when the mask has no room
  // for the number.
  static bool NumberedPath(const char* mask, uint16_t number, char* out, size_t size);
  // Deletes the journal at `path` when it is one of the corpus (family and
  // replica id in its head) that no live task owns: what a user that died
  // before its journal was named, or after it stopped naming it, left.
  // The caller makes sure no user entry names it. True when it was removed.
  static bool RemoveUnowned(const char* path, const uint32_t family[2], const uint32_t replica[2]);
  const CUDLong& GetPos() const { return m_position; }
  // Cuts the file back to `position` (at least the head, at most the
  // current end) on the disk, and appends from there.
  void SetPos(const CUDLong& position);
  const char* Path() const { return m_path; }
  // Appends one record (at most 4096 bytes of data); it is durable once
  // Sync returns.
  void Write(uint16_t kind, uint32_t page, const void* data, uint16_t length);
  // Puts every record appended so far on the disk; nothing to do when they
  // are there already. Once a sync failed, what it was to cover is in doubt
  // (the system may have dropped the pages it could not write), so every
  // later Sync fails too until the journal is cut back below that point.
  void Sync();
  bool HasUnsynced() const { return m_synced < m_position; }
  // Replays, in file order, the records from `from` to the position whose
  // kind lies in [low, high].
  void Read(const CUDLong& from, CBackupReadCallback* callback, uint16_t low, uint16_t high);

 private:
  friend class CABackupScope;
  void OpenForUse();
  void TakeOwnership();

  char m_path[260] = {};
  CUDLong m_position;
  CUDLong m_synced;  // the records up to here are on the disk
  bool m_syncFailed = false;
  int m_ownerFd = -1;  // holds the ownership lock
};

// Keeps the journal open for one operation.
class CABackupScope {
 public:
  explicit CABackupScope(CBackupFile* file) : m_pFile(file) { m_pFile->OpenForUse(); }
  ~CABackupScope() { m_pFile->Close(); }
  CABackupScope(const CABackupScope&) = delete;
  CABackupScope& operator=(const CABackupScope&) = delete;

 private:
  CBackupFile* m_pFile;
};

// The first line of a page file or journal: the notice, the type name, the
// family id (second half first) as 16 lowercase hexadecimal digits and
// `end`, blank-padded to `width` characters. False when it does not fit.
bool FormatCorpusLine(char* out, unsigned width, const char* typeName, const uint32_t family[2],
                      const char* end);
