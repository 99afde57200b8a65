/*
 * Checks the Win32 file, folder, drive and search calls against real files in a scratch folder
 * that is mapped as drive C. Tests prepare files under their host paths, drive the calls with DOS
 * paths that often differ in letter case from the disk, and then compare return values, last-error
 * codes and the bytes left on the host. The fixture maps the drive before a test body runs and
 * afterwards closes the file handles its helper still has on record. The last-error code carries
 * over from call to call, so it is often reset to 0 before a call that should fail.
 */
#include "fltapi/win32/win32file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child.h"
#include "platform/testing/drives.h"
#include "platform/testing/scratch.h"

using arbortest::ReadText;
using arbortest::WriteText;

namespace win32 {
namespace {

class Win32FileTest : public ::testing::Test {
 protected:
  // The working directory is recorded first because several tests call SetCurrentDirectory, and
  // TearDown has to find its way back. The folder is made as "Out" while tests ask for "OUT", so
  // the plain opens also exercise the lookup that ignores case.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    std::filesystem::create_directories(c_ + "/Out");
    arbortest::MapDrive('C', c_);
  }
  void TearDown() override {
    // Handles a test left open, or could not close because an assertion ended it early, are closed
    // here. This comes before the ASSERT so that a failed chdir cannot skip it.
    for (HANDLE h : open_) CloseFileHandle(h);
    ASSERT_EQ(chdir(saved_.c_str()), 0);
  }

  // Records a successful open in open_ so that TearDown can close it. A failed open is returned as
  // it is and leaves no record. Tests that need other attributes than FILE_ATTRIBUTE_NORMAL call
  // CreateFile themselves and close the handle themselves.
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFile(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    EXPECT_EQ(CloseFileHandle(h), 1);
    // Without this TearDown would close the same handle a second time.
    std::erase(open_, h);
  }

  // The order of these members matters: c_ is built from folder_ and book_ from c_, and members
  // are initialised in the order they are declared.
  arbortest::ScratchFolder folder_{"flt-win32"};
  std::string c_ = folder_.Path("c");
  std::string book_ = c_ + "/Out/Book.txt";
  std::string saved_;
  std::vector<HANDLE> open_;
};

// Runs the table twice, once with read and write access and once with read access alone, since a
// disposition that creates or empties a file must mostly behave the same for both.
// TRUNCATE_EXISTING is the exception.
TEST_F(Win32FileTest, DispositionsOpenCreateAndEmpty) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // The text "<missing>" is what ReadText is expected to give for a file that is not there.
    const char* after;  // the file's bytes afterwards
    DWORD error;
  };
  const Case cases[] = {
      {OPEN_EXISTING, false, false, "<missing>", 2},
      {OPEN_EXISTING, true, true, "old", 0},
      {CREATE_ALWAYS, true, true, "", 0},
      {CREATE_ALWAYS, false, true, "", 0},
      {CREATE_NEW, true, false, "old", 80},
      {CREATE_NEW, false, true, "", 0},
      {OPEN_ALWAYS, false, true, "", 0},
      {OPEN_ALWAYS, true, true, "old", 0},
      {TRUNCATE_EXISTING, true, true, "", 0},
      {TRUNCATE_EXISTING, false, false, "<missing>", 2},
  };
  for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, GENERIC_READ}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists
                                      << " access " << std::hex << access);
      // Every pass starts with no file or with "old" in Book.txt, whatever the pass before it left
      // behind.
      std::filesystem::remove(book_);
      if (c.exists) WriteText(book_, "old");
      SetLastError(0);
      HANDLE h = Open("C:\\OUT\\BOOK.TXT", access, FILE_SHARE_READ, c.disposition);
      // Emptying an existing file needs the right to write.
      const bool refused = c.disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE);
      // The refusal is expected with error 5 for the missing file too, where the table has 2, so
      // the access check has to win over the lookup.
      if (refused) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 5u);
        continue;
      }
      EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
      if (h != INVALID_HANDLE_VALUE) Close(h);
      // The error column counts only for rows that fail to open; the 0 in the other rows is not
      // compared.
      if (!c.opens) {
        EXPECT_EQ(GetLastError(), c.error);
      }
      // A file made under the DOS name keeps the spelling it was given.
      const std::string native = c.exists ? book_ : c_ + "/Out/BOOK.TXT";
      EXPECT_EQ(ReadText(native), c.after);
      // A file created as BOOK.TXT is a different host file from Book.txt on a disk that heeds
      // case. If it stayed, the next pass would find it by its DOS name even when the row says
      // that nothing exists.
      std::filesystem::remove(native);
    }
  }
}

// Follows one handle's position through a file of 11 bytes: 11 after the write, 6 after seeking 5
// back from the end, 11 after the read, then 6, 8 and 6 again.
TEST_F(Win32FileTest, ReadWriteSeekAndSizeMoveTheHandlesOwnPosition) {
  HANDLE h = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The 99 is a value the call cannot leave by chance, so the check after it proves that the count
  // was written.
  DWORD done = 99;
  ASSERT_EQ(WriteFile(h, "hello world", 11, &done, nullptr), 1);
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);  // GetFileSize kept the position
  // A read of 0 bytes, and a read at the end, answer 1 with a count of 0.
  EXPECT_EQ(ReadFile(h, nullptr, 0, &done, nullptr), 1);
  char buffer[32] = {};
  done = 99;
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer, &done, nullptr), 1);
  EXPECT_EQ(done, 0u);
  // Counted from the end, 11 - 5 = 6, which is where "world" starts. The read asks for 32 bytes
  // and gets the 5 that are left.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  ASSERT_EQ(ReadFile(h, buffer, sizeof buffer, &done, nullptr), 1);
  EXPECT_EQ(std::string(buffer, done), "world");
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  // Two bytes from position 6 lead to 8, so the seek by -2 ends at 6 again. That shows the read
  // moved the position although it had nowhere to report its count.
  ASSERT_EQ(ReadFile(h, buffer, 2, nullptr, nullptr), 1);  // the count output may be null
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 6u);
  SetLastError(0);
  // From 6 this would be position -1, before the start of the file, which is refused with error
  // 131.
  EXPECT_EQ(SetFilePointer(h, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u);  // a refused seek moves nothing
  // Starting from 7 shows that the high half is really set to 0 and not just left alone.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
}

// The cut falls where the last write ended: 100 new bytes over 1000 old ones leave a file of 100,
// with no old bytes behind them. The handle has write access alone, and GetFileSize must still
// answer on it.
TEST_F(Win32FileTest, SetEndOfFileCutsTheFileAtThePosition) {
  WriteText(book_, std::string(1000, 'o'));
  HANDLE h = Open("C:\\OUT\\BOOK.TXT", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(WriteFile(h, std::string(100, 'n').data(), 100, nullptr, nullptr), 1);
  EXPECT_EQ(SetEndOfFile(h), 1);
  EXPECT_EQ(GetFileSize(h, nullptr), 100u);
  Close(h);
  EXPECT_EQ(ReadText(book_), std::string(100, 'n'));
  // Past the end it lengthens the file.
  h = Open("C:\\OUT\\BOOK.TXT", GENERIC_WRITE, 0, OPEN_EXISTING);
  // Seeking 50 bytes past the end of the 100-byte file is allowed. The size is checked after
  // SetEndOfFile, which takes it to 150.
  ASSERT_EQ(SetFilePointer(h, 150, nullptr, FILE_BEGIN), 150u);
  EXPECT_EQ(SetEndOfFile(h), 1);
  EXPECT_EQ(GetFileSize(h, nullptr), 150u);
}

// Tells two kinds of refusal apart: a live handle used against its access gives error 5, and a
// value that is no open handle gives error 6.
TEST_F(Win32FileTest, HandlesCannotDoWhatTheyWereNotOpenedFor) {
  WriteText(book_, "abc");
  HANDLE reader = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE writer = Open("C:\\OUT\\BOOK.TXT", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char byte;
  DWORD done;
  struct Case {
    const char* what;
    BOOL result;
    DWORD error;
  };
  std::vector<Case> cases;
  // The call under test is an argument, so it has finished before this body starts and
  // GetLastError still holds its code. Clearing the code afterwards keeps one case from passing on
  // the error of the case before it.
  auto run = [&](const char* what, BOOL result) {
    cases.push_back({what, result, GetLastError()});
    SetLastError(0);
  };
  run("write through a reader", WriteFile(reader, "x", 1, &done, nullptr));
  run("cut through a reader", SetEndOfFile(reader));
  run("read through a writer", ReadFile(writer, &byte, 1, &done, nullptr));
  // Keeps the handle's value for use after the close.
  HANDLE stale = reader;
  Close(reader);
  run("read through a closed handle", ReadFile(stale, &byte, 1, &done, nullptr));
  run("close a closed handle", CloseFileHandle(stale));
  // The address of a local variable was never handed out by CreateFile, so it has to be turned
  // down as an invalid handle and not be read as if it were one.
  int local = 0;
  run("read through a foreign pointer", ReadFile(&local, &byte, 1, &done, nullptr));
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.what;
    // The expected code is picked by the wording of the label: "through a reader" and "a writer"
    // mean 5, anything else 6. Rewording a label can therefore change what is expected.
    EXPECT_EQ(c.error, strstr(c.what, "through a reader") || strstr(c.what, "a writer") ? 5u : 6u) << c.what;
  }
  EXPECT_EQ(GetFileSize(stale, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(ReadText(book_), "abc");
}

// A closed handle stays dead after other files and searches open, however
// the memory behind the old one is reused.
TEST_F(Win32FileTest, AClosedHandleNeverReachesWhatOpensLater) {
  WriteText(book_, "abc");
  WriteText(c_ + "/Out/Other.txt", "xyz");
  // Several rounds give the allocator repeated chances to place a new handle where an old one was.
  // The opens share nothing, so a round can succeed only if the round before it really let go of
  // the files.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    HANDLE old = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    Close(old);
    HANDLE other = Open("C:\\OUT\\OTHER.TXT", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The count must come back as 0 even though the write is refused, hence the start at 7.
    DWORD done = 7;
    SetLastError(0);
    EXPECT_EQ(WriteFile(old, "!", 1, &done, nullptr), 0);
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(CloseFileHandle(old), 0);
    Close(other);

    WIN32_FIND_DATA data;
    // The same rule for searches: the pattern finds Book.txt, the search is closed, and its old
    // value must stay dead while a later search is open.
    HANDLE search = FindFirstFile("C:\\OUT\\B*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindClose(search), 1);
    HANDLE later = FindFirstFile("C:\\OUT\\*", &data);
    ASSERT_NE(later, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(FindNextFile(search, &data), 0);
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(FindClose(search), 0);
    EXPECT_EQ(FindClose(later), 1);
  }
  // A write that had slipped through to the other file would show here as "!yz".
  EXPECT_EQ(ReadText(c_ + "/Out/Other.txt"), "xyz");
}

// Two opens go together only if each one's access is covered by the other's share mode. For
// example, W sharing SRW and then R sharing SW is allowed, because SRW covers the read and SW
// covers the write. R sharing SRW and then W sharing SW fails, because SW does not cover the first
// opener's read.
TEST_F(Win32FileTest, SharingModesIncludingDenyRead) {
  WriteText(book_, "abc");
  const DWORD RW = GENERIC_READ | GENERIC_WRITE;
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
  const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
  };
  const Case cases[] = {
      {R, SRW, RW, SRW, true},  {RW, SR, R, SRW, true},  {RW, SR, W, SRW, false},
      {RW, SW, R, SRW, false},  {RW, SW, W, SRW, true},  {W, SRW, R, SW, true},
      {R, SRW, W, SW, false},   {R, 0, R, SRW, false},   {R, SRW, R, 0, false},
      {W, SW, W, SW, true},     {R, SR, R, SR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    HANDLE first = Open("C:\\OUT\\BOOK.TXT", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    HANDLE second = Open("C:\\OUT\\BOOK.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed);
    if (second != INVALID_HANDLE_VALUE) {
      Close(second);
    } else {
      // Error 32 is the sharing violation, as opposed to 5 for missing rights.
      EXPECT_EQ(GetLastError(), 32u);
    }
    Close(first);
  }
  // A refused create-always leaves the other opener's bytes alone, for a
  // handle that only reads as for one that writes.
  const Case refused[] = {
      {R, SR, RW, SRW, false}, {RW, SW, R, SRW, false}, {R, SRW, R, 0, false},
      {RW, SR, R, SW, false},  {R, SRW, R, SW, false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then create-always "
                                    << c.secondAccess << "/" << c.secondShare);
    HANDLE holder = Open("C:\\OUT\\BOOK.TXT", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(Open("C:\\OUT\\BOOK.TXT", c.secondAccess, c.secondShare, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 32u);
    // The bytes survive only if sharing is checked before the file is emptied.
    EXPECT_EQ(ReadText(book_), "abc");
    Close(holder);
  }
}

// Ranges are given as offset and length, each with a high half of 0 here. The lock on h covers
// bytes 100 to 149, and the later ranges are chosen to overlap it, to touch its end or to stay
// clear of it.
TEST_F(Win32FileTest, RegionLocksKeepOtherOpenersOutAndLeaveThePosition) {
  WriteText(book_, std::string(200, 'x'));
  const std::string native = book_;
  HANDLE h = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING);
  ASSERT_EQ(SetFilePointer(h, 7, nullptr, FILE_BEGIN), 7u);
  ASSERT_EQ(LockFile(h, 100, 0, 50, 0), 1);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u);
  // The same range again, or one that overlaps it, is a lock violation.
  SetLastError(0);
  // Bytes 120 to 169 overlap the lock, and holding it through the same handle is no excuse.
  EXPECT_EQ(LockFile(h, 120, 0, 50, 0), 0);
  EXPECT_EQ(GetLastError(), 33u);
  // Another opener (here in a child process) cannot lock into it.
  {
    // Bytes 140 to 159 run into the lock, while 150 to 169 begin just after its last byte and are
    // free. The child is confined to this block because its own lock on 150 to 169 would collide
    // with the range that h takes at the end of the test.
    arbortest::ChildHolding child([&] {
      HANDLE other = CreateFile(native.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      return other != INVALID_HANDLE_VALUE && LockFile(other, 140, 0, 20, 0) == 0 && GetLastError() == 33 &&
             LockFile(other, 150, 0, 20, 0) == 1;
    });
    EXPECT_TRUE(child.Took());
  }
  // Handles opened for reading alone lock as exclusively as writers do.
  HANDLE reader = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE reader2 = Open("C:\\OUT\\BOOK.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader2, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(LockFile(reader, 110, 0, 5, 0), 0);
  EXPECT_EQ(GetLastError(), 33u);
  // Bytes 10 to 29 are free, so the reader gets them. The second reader is then refused 15 to 19,
  // and h is refused 0 to 10, which overlaps in the single byte 10.
  ASSERT_EQ(LockFile(reader, 10, 0, 20, 0), 1);
  SetLastError(0);
  EXPECT_EQ(LockFile(reader2, 15, 0, 5, 0), 0);
  EXPECT_EQ(GetLastError(), 33u);
  SetLastError(0);
  EXPECT_EQ(LockFile(h, 0, 0, 11, 0), 0);
  EXPECT_EQ(GetLastError(), 33u);
  EXPECT_EQ(UnlockFile(reader, 10, 0, 20, 0), 1);
  EXPECT_EQ(LockFile(reader2, 15, 0, 5, 0), 1);
  EXPECT_EQ(UnlockFile(reader2, 15, 0, 5, 0), 1);
  // Closing other handles to the same file must not drop the lock that h holds; the full unlock
  // below succeeds only if it is still there.
  Close(reader2);
  Close(reader);
  // Unlocking needs the range as it was locked.
  SetLastError(0);
  // Bytes 100 to 109 are part of the locked range but not the range itself, so the answer is error
  // 158 and the lock stays whole.
  EXPECT_EQ(UnlockFile(h, 100, 0, 10, 0), 0);
  EXPECT_EQ(GetLastError(), 158u);
  EXPECT_EQ(UnlockFile(h, 100, 0, 50, 0), 1);
  // This range was refused at the start and is free now that the first lock is gone.
  EXPECT_EQ(LockFile(h, 120, 0, 50, 0), 1);
  EXPECT_EQ(UnlockFile(h, 120, 0, 50, 0), 1);
}

// Separates a missing file in an existing folder (2) from a missing folder or unmapped drive (3).
// An empty path counts with the latter.
TEST_F(Win32FileTest, MissingFilesFoldersAndDrivesGiveTheirDosErrors) {
  struct Case {
    const char* path;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\OUT\\MISSING.TXT", 2},
      {"C:\\NOFOLDER\\MISSING.TXT", 3},
      {"Q:\\MISSING.TXT", 3},
      {"C:\\OUT", 5},  // a folder
      {"", 3},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Open(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // Root is not held back by permission bits, so the read-only file would open and the check would
  // fail.
  if (geteuid() != 0) {
    WriteText(book_, "abc");
    ASSERT_EQ(chmod(book_.c_str(), 0444), 0);
    SetLastError(0);
    EXPECT_EQ(Open("C:\\OUT\\BOOK.TXT", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
  }
}

// The attribute applies to later opens: the handle that creates the file can still write its three
// bytes.
TEST_F(Win32FileTest, AReadOnlyAttributeMakesANewFileReadOnly) {
  HANDLE h = CreateFile("C:\\OUT\\RO.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFile(h, "abc", 3, nullptr, nullptr), 1);
  EXPECT_EQ(CloseFileHandle(h), 1);
  EXPECT_EQ(ReadText(c_ + "/Out/RO.TXT"), "abc");
  if (geteuid() != 0) {
    EXPECT_EQ(GetFileAttributes("C:\\OUT\\RO.TXT"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  }
}

// A bare name is joined to the current folder, and a name that already carries a folder or a drive
// comes back as it was given. The result is the length without the terminator.
TEST_F(Win32FileTest, FullPathsJoinNamesToTheCurrentFolder) {
  std::filesystem::create_directories(c_ + "/Dir");
  struct Case {
    const char* current;
    const char* name;
    std::string full;
  };
  // This folder lies beside the one mapped as C, so it has no DOS name and is joined with a
  // forward slash.
  const std::string native = folder_.Path("plain");
  std::filesystem::create_directories(native);
  const Case cases[] = {
      {"C:\\", "a.txt", "C:\\a.txt"},
      {"C:\\DIR", "a.txt", "C:\\Dir\\a.txt"},  // the folder as it is spelt on disk
      {"C:\\DIR", "C:\\OUT\\b.txt", "C:\\OUT\\b.txt"},  // a name with a folder comes back unchanged
      {"C:\\DIR", "sub\\b.txt", "sub\\b.txt"},
      {"C:\\DIR", "D:b.txt", "D:b.txt"},
      {native.c_str(), "a.txt", native + "/a.txt"},  // outside the map the folder is native
      {native.c_str(), "/etc/hostname", "/etc/hostname"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetCurrentDirectory(c.current), 1) << c.current;
    char buffer[MAX_PATH];
    EXPECT_EQ(GetFullPathName(c.name, sizeof buffer, buffer, nullptr), c.full.size()) << c.name;
    EXPECT_EQ(std::string(buffer), c.full) << c.name;
  }
  // A buffer too small holds the start and a terminator; the answer is the full length.
  ASSERT_EQ(SetCurrentDirectory("C:\\DIR"), 1);
  char small[6];
  // "C:\Dir\a.txt" has 12 characters. Six bytes hold the first 5 of them and the terminator.
  EXPECT_EQ(GetFullPathName("a.txt", sizeof small, small, nullptr), 12u);
  EXPECT_STREQ(small, "C:\\Di");
  char folderText[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectory(sizeof folderText, folderText), 1);
  EXPECT_STREQ(folderText, "C:\\Dir");
  // "C:\Dir" needs 7 bytes with its terminator, so 4 are too few.
  EXPECT_EQ(GetCurrentDirectory(4, folderText), 0);  // not a length: it does not fit
  EXPECT_EQ(SetCurrentDirectory("C:\\NOWHERE"), 0);
  EXPECT_EQ(GetLastError(), 2u);
  // Both kinds of separator end the folder part, and a name without one is returned whole.
  EXPECT_STREQ(GetPtrToBaseFileName("C:\\OUT\\BOOK.TXT"), "BOOK.TXT");
  EXPECT_STREQ(GetPtrToBaseFileName("/tmp/x.txt"), "x.txt");
  EXPECT_STREQ(GetPtrToBaseFileName("BOOK.TXT"), "BOOK.TXT");
}

TEST_F(Win32FileTest, TheTemporaryFolderComesFromTmpThenTempThenTheCurrentFolder) {
  const char* tmp = getenv("TMP");
  const char* temp = getenv("TEMP");
  // The values are copied because setenv may invalidate the text getenv pointed to. Afterwards the
  // two pointers serve only to tell whether a variable was set at all.
  const std::string savedTmp = tmp ? tmp : "", savedTemp = temp ? temp : "";
  setenv("TMP", "/scratch/tmp", 1);
  setenv("TEMP", "/scratch/temp", 1);
  char buffer[64];
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 12u);
  EXPECT_STREQ(buffer, "/scratch/tmp");  // no separator is added
  // With room for 8 the text stops after 6 characters, yet the answer is still the full length of
  // 12.
  EXPECT_EQ(GetTempPath(8, buffer), 12u);
  EXPECT_STREQ(buffer, "/scrat");  // at most size - 2 characters
  unsetenv("TMP");
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 13u);
  EXPECT_STREQ(buffer, "/scratch/temp");
  unsetenv("TEMP");
  ASSERT_EQ(SetCurrentDirectory("C:\\OUT"), 1);
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 6u);
  EXPECT_STREQ(buffer, "C:\\Out");
  // A variable that was not set before the test stays unset.
  if (tmp) setenv("TMP", savedTmp.c_str(), 1);
  if (temp) setenv("TEMP", savedTemp.c_str(), 1);
}

TEST_F(Win32FileTest, DriveTypesAttributesAndFreeSpaceOfTheMap) {
  arbortest::MapDrive('D', c_ + "/Out", {{"Type", "remote"}, {"CDROM", "1"}});
  arbortest::MapDrive('N', c_, {{"Type", "network"}});
  arbortest::MapDrive('A', c_, {{"Type", "removable"}, {"FreeBytes", "1474560"}, {"TotalBytes", "1474560"}});
  arbortest::MapDrive('H', c_, {{"Type", "fixed"}, {"FreeBytes", "100000000000"}, {"TotalBytes", "200000000000"}});
  struct Case {
    const char* root;
    uint32_t type;
  };
  const Case cases[] = {
      {"D:\\", DRIVE_CDROM},  // a CD-ROM the map reports as remote
      {"N:\\", DRIVE_REMOTE},
      {"a:\\", DRIVE_REMOVABLE},
      {"H", DRIVE_FIXED},
      {"Q:\\", DRIVE_UNKNOWN},  // not mapped
  };
  for (const Case& c : cases) EXPECT_EQ(GetDriveType(c.root), c.type) << c.root;
  ASSERT_EQ(SetCurrentDirectory("D:\\"), 1);
  EXPECT_EQ(GetDriveType(nullptr), DRIVE_CDROM);  // the current folder's drive
  // A host path outside the map depends on the machine the test runs on, so either answer will do.
  const uint32_t local = GetDriveType(folder_.Dir().c_str());
  EXPECT_TRUE(local == DRIVE_FIXED || local == DRIVE_REMOVABLE) << local;

  DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  // A cluster is 64 sectors of 512 bytes, or 32768 bytes, and 1474560 / 32768 is exactly 45.
  ASSERT_EQ(GetDiskFreeSpace("A:\\", &sectors, &bytes, &freeClusters, &totalClusters), 1);
  EXPECT_EQ(sectors, 64u);
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(freeClusters, 45u);
  EXPECT_EQ(totalClusters, 45u);
  // 100000000000 bytes would be about three million clusters, far above the limit, so the count is
  // capped.
  ASSERT_EQ(GetDiskFreeSpace("H:\\", &sectors, &bytes, &freeClusters, &totalClusters), 1);
  EXPECT_EQ(freeClusters, 65535u);  // as much as DOS can count
  // A failed call must leave the caller's 7 in place.
  freeClusters = 7;
  EXPECT_EQ(GetDiskFreeSpace("Q:\\", &sectors, &bytes, &freeClusters, &totalClusters), 0);
  EXPECT_EQ(freeClusters, 7u);
  EXPECT_EQ(GetDiskFreeSpace(nullptr, &sectors, &bytes, &freeClusters, &totalClusters), 0);

  DWORD component = 0, flags = 9, serial = 1234;
  EXPECT_EQ(GetVolumeInformation("C:\\", nullptr, 0, &serial, &component, &flags, nullptr, 0), 1);
  EXPECT_EQ(component, 12u);
  EXPECT_EQ(flags, 0u);
  // The serial number is not filled in; the caller's value stays.
  EXPECT_EQ(serial, 1234u);
  char drives[8] = "x";
  EXPECT_EQ(GetLogicalDriveStrings(sizeof drives, drives), 0u);
  EXPECT_STREQ(drives, "x");

  WriteText(book_, "abc");
  EXPECT_EQ(GetFileAttributes("C:\\OUT\\BOOK.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributes("C:\\OUT"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("C:\\OUT\\MISSING.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(CreateDirectory("C:\\OUT\\NEW", nullptr), 1);
  EXPECT_EQ(GetFileAttributes("c:\\out\\new"), FILE_ATTRIBUTE_DIRECTORY);
  // The folder exists by now, so making it again fails.
  EXPECT_EQ(CreateDirectory("C:\\OUT\\NEW", nullptr), 0);
  EXPECT_EQ(CreateDirectory("C:\\NONE\\NEW", nullptr), 0);
  EXPECT_EQ(GetLastError(), 3u);
}

TEST_F(Win32FileTest, SearchesInterleavedEachReturnTheirOwnFiles) {
  std::filesystem::create_directories(c_ + "/Other");
  // Each file holds its own name as text, which is why a.txt is expected to be 5 bytes long
  // further down.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteText(c_ + "/Out/" + name, name);
  for (const char* name : {"x.rtf", "y.rtf"}) WriteText(c_ + "/Other/" + name, "{\\rtf1}");
  WIN32_FIND_DATA one, two;
  HANDLE first = FindFirstFile("C:\\OUT\\*.TXT", &one);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = FindFirstFile("C:\\OTHER\\*.RTF", &two);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_NE(first, second);
  std::vector<std::string> a = {one.cFileName}, b = {two.cFileName};
  // Steps both searches in turn. The second runs out one pass earlier than the first and is asked
  // again, so a finished search has to go on answering 0. The error 18 checked afterwards comes
  // from such a repeated call.
  for (;;) {
    const bool moreA = FindNextFile(first, &one);
    if (moreA) a.push_back(one.cFileName);
    const bool moreB = FindNextFile(second, &two);
    if (moreB) b.push_back(two.cFileName);
    if (!moreA && !moreB) break;
  }
  EXPECT_EQ(GetLastError(), 18u);
  EXPECT_EQ(a, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(b, (std::vector<std::string>{"x.rtf", "y.rtf"}));
  EXPECT_EQ(FindClose(first), 1);
  EXPECT_EQ(FindNextFile(first, &one), 0);  // a closed search is no search
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(FindClose(first), 0);
  EXPECT_EQ(FindClose(second), 1);

  // What a found entry carries.
  HANDLE h = FindFirstFile("c:\\out\\A.TXT", &one);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(one.cFileName, "a.txt");
  EXPECT_STREQ(one.cAlternateFileName, "a.txt");
  EXPECT_EQ(one.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(one.nFileSizeLow, 5u);
  EXPECT_EQ(one.nFileSizeHigh, 0u);
  // The creation and access times are expected to repeat the last write time.
  EXPECT_EQ(CompareFileTime(&one.ftCreationTime, &one.ftLastWriteTime), 0);
  EXPECT_EQ(CompareFileTime(&one.ftLastAccessTime, &one.ftLastWriteTime), 0);
  struct stat st;
  ASSERT_EQ(stat((c_ + "/Out/a.txt").c_str(), &st), 0);
  // The expected value goes through the same conversion to local time, so the test does not depend
  // on the time zone.
  const FILETIME expect = LocalFileTimeOf(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  EXPECT_EQ(CompareFileTime(&one.ftLastWriteTime, &expect), 0);
  EXPECT_EQ(FindNextFile(h, nullptr), 0);
  EXPECT_EQ(FindClose(h), 1);
  WriteText(c_ + "/Out/a long name.text", "");
  h = FindFirstFile("C:\\OUT\\A LONG*", &one);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(one.cFileName, "a long name.text");
  EXPECT_STREQ(one.cAlternateFileName, "");  // no 8.3 name of its own
  FindClose(h);

  // Folders come with "." and ".." below the drive's root.
  h = FindFirstFile("C:\\OUT\\*.*", &one);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(one.cFileName, ".");
  EXPECT_EQ(one.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  SetLastError(0);
  // A folder without a match gives 2, and a folder that does not exist gives 3.
  EXPECT_EQ(FindFirstFile("C:\\OUT\\*.DOC", &one), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(FindFirstFile("C:\\NONE\\*.*", &one), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 3u);
}

}  // namespace
}  // namespace win32
