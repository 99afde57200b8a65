#include "platform/linkedfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/corpusfolders.h"

namespace plat {

LinkedFile::~LinkedFile() {
  if (m_fd >= 0) close(m_fd);
}

bool LinkedFile::Open(const char* path, size_t size) {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_size = 0;
  if (!path || size == 0 || !memchr(path, 0, size) || !*path) return false;
  // O_NONBLOCK: a FIFO or device named here must not stall the caller
  // before its kind is known.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  const auto folders = ListedFolders(kLinkedFoldersVariable);
  const char* setting = getenv(kLinkedFoldersVariable);
  if (setting && *setting) {
    // The folder test is made on what was opened, so that a link swapped
    // after the test cannot lead elsewhere.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char real[PATH_MAX];
    const ssize_t n = readlink(link, real, sizeof real - 1);
    bool inside = false;
    if (n > 0) {
      real[n] = 0;
      for (const std::string& folder : folders) inside = inside || InsideFolder(real, folder);
    }
    if (!inside) {
      close(fd);
      return false;
    }
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t LinkedFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  if (m_fd < 0) return -1;
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = pread(m_fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace plat
