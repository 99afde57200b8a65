// Opening data objects through the private cache and the associations.
#include "objhand/abspm/datalinks.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "objhand/abspm/progress.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "platform/registry.h"

namespace obj {

namespace {

constexpr uint16_t kUiExporting = 12535;
constexpr uint16_t kUiExportData = 12536;
// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

std::string g_cacheRoot;
uint32_t g_copies = 0;

// A folder of our own: made with mode 0700 when missing, and used only
// when it is a real folder (no link) owned by the user, set back to 0700.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return false;
  }
  if ((info.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

uint64_t ReadTime(const unsigned char bytes[8]) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t CurrentTicks() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return kUnixEpochTicks + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

struct timespec TicksToTime(uint64_t ticks) {
  struct timespec t {};
  const uint64_t since = ticks > kUnixEpochTicks ? ticks - kUnixEpochTicks : 0;
  t.tv_sec = static_cast<time_t>(since / 10000000ull);
  t.tv_nsec = static_cast<long>((since % 10000000ull) * 100);
  return t;
}

// A cached copy is taken again only when it is our own plain file of the
// object's size and time, without an exec bit.
bool UpToDate(const std::string& path, uint32_t size, const struct timespec& time) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == geteuid() && (info.st_mode & 0111) == 0 &&
         static_cast<uint64_t>(info.st_size) == size && info.st_mtim.tv_sec == time.tv_sec &&
         info.st_mtim.tv_nsec == time.tv_nsec;
}

// The object's bytes into path: a new file under a temporary name, made
// exclusively without following links, renamed over path when complete.
bool CopyOut(HWND window, HCRPOBJECT object, uint32_t size, const std::string& folder,
             const std::string& path, const struct timespec& time) {
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  std::string temporary = folder + ".copy-";
  for (unsigned char b : random) {
    static const char kHex[] = "0123456789abcdef";
    temporary += kHex[b >> 4];
    temporary += kHex[b & 15];
  }
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char text[kUiStringSize], format[kUiStringSize], title[kUiStringSize];
  LoadResString(kUiExporting, format, sizeof format);
  FormatText(text, sizeof text, format, {path.c_str()});
  LoadResString(kUiExportData, title, sizeof title);
  ProgressWindowRecord* progress = nullptr;
  OpenProgressWindow(window, text, title, UiLibrary(), kProgressTemplate, kAnimationExport,
                     &progress);
  ++g_copies;
  std::vector<unsigned char> block(kDataCopyBlock);
  uint32_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    uint32_t read = 0;
    const uint32_t want = std::min<uint32_t>(kDataCopyBlock, size - done);
    if (CRP_READOBJECT(object, block.data(), want, &read) != 0 || read == 0) {
      ok = false;
      break;
    }
    for (uint32_t at = 0; at < read;) {
      const ssize_t n = write(fd, block.data() + at, read - at);
      if (n <= 0) {
        ok = false;
        break;
      }
      at += static_cast<uint32_t>(n);
    }
    done += read;
    if (ok && read == kDataCopyBlock && progress != nullptr &&
        !StepProgressWindow(progress,
                            LongMulDiv(static_cast<int32_t>(done), 100, static_cast<int32_t>(size)),
                            nullptr)) {
      ok = false;
    }
  }
  if (progress != nullptr && CloseProgressWindow(progress) != 0) ok = false;
  struct timespec times[2] = {time, time};
  if (ok && (futimens(fd, times) != 0 || fsync(fd) != 0)) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool ReadText(HCRPCORPUS corpus, const tagCRPID& id, const char* name, char* buffer, size_t size) {
  uint32_t length = 0;
  if (CRP_READPROPERTYA(corpus, &id, CRP_OWNER_OBJECT, name, buffer, 0,
                        static_cast<uint32_t>(size - 1), &length) != 0) {
    return false;
  }
  buffer[std::min<size_t>(length, size - 1)] = '\0';
  return buffer[0] != '\0';
}

}  // namespace

int AddDataFile(HWND owner, HCRPCORPUS corpus, const char* path, const char* type, tagCRPID* id) {
  constexpr uint16_t kUiNotAdded = 12528, kUiDataLinks = 12529, kUiImporting = 12526,
                     kUiImportData = 12527;
  char caption[kUiStringSize], format[kUiStringSize];
  LoadResString(kUiDataLinks, caption, sizeof caption);
  LoadResString(kUiNotAdded, format, sizeof format);
  auto fail = [&](bool tell) {
    if (tell) ShowMessageBox(owner, format, caption, MB_OK | MB_ICONWARNING, {path});
    return 0;
  };
  if (path == nullptr || type == nullptr) return 0;
  // Rights first, beside the client library's own check.
  if ((CRP_GETSECURITY(corpus) & (CRP_RIGHT_RENAME | CRP_RIGHT_DELETE)) == 0) return fail(true);
  const char* slash = std::strrchr(path, '/');
  const std::string file = slash != nullptr ? slash + 1 : path;
  const size_t dot = file.rfind('.');
  const std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  if (file.empty() || file.size() >= kDataNameSize) return fail(true);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(true);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0x7FFFFFFF) {
    close(fd);
    return fail(true);
  }
  const auto size = static_cast<uint32_t>(info.st_size);
  const uint64_t now = CurrentTicks();
  HCRPOBJECT object = nullptr;
  tagCRPID made{};
  if (CRP_CREATEOBJECTA(corpus, "Data", name.c_str(), CRP_OBJECT_APPEND, nullptr, &made, &object) !=
      0) {
    close(fd);
    return fail(true);
  }
  char text[kUiStringSize], progressFormat[kUiStringSize], title[kUiStringSize];
  LoadResString(kUiImporting, progressFormat, sizeof progressFormat);
  FormatText(text, sizeof text, progressFormat, {path});
  LoadResString(kUiImportData, title, sizeof title);
  ProgressWindowRecord* progress = nullptr;
  OpenProgressWindow(owner, text, title, UiLibrary(), kProgressTemplate, kAnimationImport,
                     &progress);
  std::vector<unsigned char> block(kDataCopyBlock);
  uint32_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const ssize_t n = read(fd, block.data(), std::min<uint32_t>(kDataCopyBlock, size - done));
    if (n <= 0 || CRP_WRITEOBJECT(object, block.data(), static_cast<uint32_t>(n)) != 0) {
      ok = false;
      break;
    }
    done += static_cast<uint32_t>(n);
    if (n == static_cast<ssize_t>(kDataCopyBlock) && progress != nullptr &&
        !StepProgressWindow(progress,
                            LongMulDiv(static_cast<int32_t>(done), 100, static_cast<int32_t>(size)),
                            nullptr)) {
      ok = false;
    }
  }
  const bool aborted = progress != nullptr && CloseProgressWindow(progress) != 0;
  close(fd);
  unsigned char time[8];
  for (int i = 0; i < 8; ++i) time[i] = static_cast<unsigned char>(now >> (8 * i));
  ok = ok && !aborted &&
       CRP_WRITEPROPERTYA(corpus, &made, CRP_OWNER_OBJECT, "NME", file.c_str(), 0,
                          static_cast<uint32_t>(file.size() + 1)) == 0 &&
       CRP_WRITEPROPERTYA(corpus, &made, CRP_OWNER_OBJECT, "TYP", type, 0,
                          static_cast<uint32_t>(std::strlen(type) + 1)) == 0 &&
       CRP_WRITEPROPERTYA(corpus, &made, CRP_OWNER_OBJECT, "TME", time, 0, sizeof time) == 0;
  CRP_CLOSEOBJECT(object);
  if (!ok) {
    CRP_DESTROYOBJECTA(corpus, "Data", name.c_str());
    return fail(!aborted);
  }
  *id = made;
  return 1;
}

void SetDataCacheRoot(const std::string& folder) { g_cacheRoot = folder; }
uint32_t DataLinkCopies() { return g_copies; }

std::string DataCacheFolder() {
  std::string root = g_cacheRoot;
  if (root.empty()) {
    char directory[kDataNameSize];
    if (HandlerDirectory(directory, sizeof directory)) root = directory;
  }
  if (!root.empty() && root.back() != '/') root += '/';
  if (!root.empty() && PrivateFolder(root + "Cache")) return root + "Cache/";
  // The temporary directory is shared: the user's own folder there.
  const char* tmp = std::getenv("TMPDIR");
  std::string shared = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (shared.back() != '/') shared += '/';
  const std::string own = shared + "arbor-" + std::to_string(geteuid());
  if (PrivateFolder(own) && PrivateFolder(own + "/Cache")) return own + "/Cache/";
  return {};
}

int LaunchDataLink(HWND window, HCRPCORPUS corpus, const unsigned char* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  // The compact id within the block: its first byte gives its length
  // (1 + the digits, or 17 for 0x12).
  const size_t idLength = data[0] >= 1 && data[0] <= 0x11 ? data[0] : data[0] == 0x12 ? 17 : 0;
  if (idLength == 0 || idLength > length) return 0;
  tagCRPID id{};
  if (CRP_DECOMPRESSID(data, &id) == nullptr) return 0;
  char stored[kDataNameSize], type[128], name[kDataNameSize];
  if (!ReadText(corpus, id, "NME", stored, sizeof stored) ||
      !ReadText(corpus, id, "TYP", type, sizeof type)) {
    return 0;
  }
  if (!SafeDataFileName(stored, name, sizeof name)) return 0;
  if (IsCorpusSystemFile(name) || IsExecutableDataType(name, type)) return 0;
  unsigned char tme[8] = {};
  uint32_t got = 0;
  const uint64_t ticks =
      CRP_READPROPERTYA(corpus, &id, CRP_OWNER_OBJECT, "TME", tme, 0, 8, &got) == 0 && got == 8
          ? ReadTime(tme)
          : CurrentTicks();
  const struct timespec time = TicksToTime(ticks);
  const std::string folder = DataCacheFolder();
  if (folder.empty() || folder.size() + std::strlen(name) >= kDataNameSize) return 0;
  const std::string path = folder + name;
  HCRPOBJECT object = nullptr;
  if (CRP_OPENOBJECT(corpus, &id, CRP_OBJECT_READ4, &object) != 0) return 0;
  uint32_t size = 0;
  if (CRP_GETOBJECTSIZE(object, &size) != 0) size = 0;
  bool ok = UpToDate(path, size, time) || CopyOut(window, object, size, folder, path, time);
  CRP_CLOSEOBJECT(object);
  if (!ok) return 0;
  // What the copy holds decides as well: programs are not started.
  unsigned char head[4] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (IsExecutableContent(head, n > 0 ? static_cast<size_t>(n) : 0)) return 0;
  // The type's own verb when it names one, else the default.
  char verb[64] = {};
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(type, &key) == plat::kRegSuccess) {
    int32_t verbSize = sizeof verb;
    if (plat::RegQueryValue(key, "Shell", verb, &verbSize) != plat::kRegSuccess) verb[0] = '\0';
    plat::RegCloseKey(key);
  }
  HINSTANCE started = ShellExecuteA(window, verb[0] != '\0' ? verb : nullptr, path.c_str(), nullptr,
                                    folder.c_str(), SW_SHOWNORMAL);
  return reinterpret_cast<uintptr_t>(started) > 32 ? 1 : 0;
}

}  // namespace obj
