/*
 * Tells which mount a path lies on, which server that mount comes from and which account it uses.
 * The kernel's mount table is read whole and parsed line by line into entries; MountOfPath then
 * picks one by comparing text, so it expects an absolute path already freed of links and "..", as
 * ResolvePath produces. Server and account are derived from the chosen entry alone, with the
 * system's user database consulted for numeric ids. Nothing is cached between calls, so a table is
 * a snapshot that later mounts do not change.
 */
#include "platform/netuser.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace plat {
namespace {

const char kProcMountTable[] = "/proc/self/mountinfo";
// No real table comes near this; a larger file is cut here.
constexpr size_t kMaxTableBytes = 16u << 20;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Replaces the table's escapes "\ooo" by their bytes. False when the text
// holds a zero byte, escaped or not, which no name can carry.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  // Example: "\054" becomes 0 * 64 + 5 * 8 + 4 = 44, a comma. The first digit may be at most 3,
  // since "\377" is 255, the largest byte. A backslash without three such digits is kept as it
  // stands.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
        IsOctal(text[i + 3]) && text[i + 1] <= '3') {
      c = static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                            (text[i + 3] - '0'));
      i += 3;
    }
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

// Splits a line at single blanks (the table escapes blanks inside fields).
std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into line and are valid only as long as its text is.
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    if (!field.empty()) fields.push_back(field);
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

// One line: id, parent id, device, root, mount point, mount options, optional
// tagged fields, "-", file-system type, source, file-system options.
bool ParseLine(std::string_view line, MountEntry* entry) {
  const std::vector<std::string_view> fields = Fields(line);
  // The first six fields are fixed and the number of tagged fields varies, so the search for "-"
  // starts behind the fixed ones.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return false;  // needs type and source at least
  if (!Unescape(fields[4], &entry->mountPoint) || entry->mountPoint.empty() ||
      entry->mountPoint[0] != '/') {
    return false;
  }
  // MountOfPath expects a '/' in the path right after the mount point, so trailing slashes go; the
  // root itself stays "/".
  while (entry->mountPoint.size() > 1 && entry->mountPoint.back() == '/') {
    entry->mountPoint.pop_back();
  }
  if (!Unescape(fields[dash + 1], &entry->fsType) || !Unescape(fields[dash + 2], &entry->source)) {
    return false;
  }
  entry->options.clear();
  if (dash + 3 < fields.size()) {
    // Options separate at ',' before unescaping: a comma inside a value is
    // escaped as "\054".
    std::string_view rest = fields[dash + 3];
    std::string option;
    while (!rest.empty()) {
      const size_t end = rest.find(',');
      // An option that cannot be unescaped is dropped alone and the entry is kept.
      if (Unescape(rest.substr(0, end), &option) && !option.empty()) {
        entry->options.push_back(option);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return true;
}

// The value of option name ("name=value"), null when the entry has none.
const std::string* Option(const MountEntry& entry, std::string_view name) {
  for (const std::string& option : entry.options) {
    // Requiring '=' right after the name keeps "user" from matching "username=x". The size test
    // comes first so that the index is in range.
    if (option.size() > name.size() && option[name.size()] == '=' &&
        std::string_view(option).substr(0, name.size()) == name) {
      return &option;
    }
  }
  return nullptr;
}

// Cuts at the first '=', so a value may contain further ones.
std::string_view OptionValue(const std::string& option) {
  return std::string_view(option).substr(option.find('=') + 1);
}

// Login name of a user id, or the number when it has no entry.
std::string AccountOfUid(uid_t uid) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;
  // ERANGE means the scratch space was too small, so it is doubled, up to eight tries. From 1024
  // bytes the last try has 131072.
  for (int tries = 0; tries < 8; ++tries, size *= 2) {
    std::unique_ptr<char[]> scratch(new char[size]);
    passwd entry;
    passwd* found = nullptr;
    const int error = getpwuid_r(uid, &entry, scratch.get(), size, &found);
    if (error == ERANGE) continue;
    // The name points into scratch and is copied into the returned string before scratch is freed.
    if (error == 0 && found && found->pw_name && found->pw_name[0]) return found->pw_name;
    break;
  }
  return std::to_string(uid);
}

bool IsCifs(std::string_view type) { return type == "cifs" || type == "smb3" || type == "smbfs"; }

bool IsNfs(std::string_view type) { return type == "nfs" || type == "nfs4"; }

// Appends the components of relative to base, "." and ".." lexically.
void JoinLexically(std::string* base, std::string_view relative) {
  // Example: base "/a" with "/x/../b" grows to "/a/x", falls back to "/a" and ends as "/a/b". A
  // ".." at the root stays at the root.
  while (!relative.empty()) {
    const size_t end = relative.find('/');
    const std::string_view part = relative.substr(0, end);
    if (part == "..") {
      const size_t slash = base->rfind('/');
      base->resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    } else if (!part.empty() && part != ".") {
      if (base->empty() || base->back() != '/') base->push_back('/');
      base->append(part);
    }
    if (end == std::string_view::npos) break;
    relative.remove_prefix(end + 1);
  }
  if (base->empty()) base->assign("/");
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed here. An empty string
  // stands for failure.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string result(real);
  free(real);
  return result;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> table;
  // Reused for all lines: ParseLine sets each member anew before it reports success, so nothing of
  // an earlier or refused line gets through.
  MountEntry entry;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (ParseLine(text.substr(0, end), &entry)) table.push_back(std::move(entry));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return table;
}

bool ReadMountTable(std::vector<MountEntry>* table) {
  table->clear();
  const char* file = getenv("ARBOR_MOUNTINFO");
  if (!file || !*file) file = kProcMountTable;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A signal arrived before any data; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, and the caller is to see the read's error.
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() >= kMaxTableBytes) {
      // Only whole lines count.
      const size_t last = text.rfind('\n', kMaxTableBytes - 1);
      text.resize(last == std::string::npos ? 0 : last + 1);
      break;
    }
  }
  close(fd);
  *table = ParseMountTable(text);
  return true;
}

bool IsNetworkMount(const MountEntry& entry) { return IsCifs(entry.fsType) || IsNfs(entry.fsType); }

// Tries ever shorter prefixes: for "/a/b/c" with only "/a" present, it tests "/a/b/c", "/a/b" and
// "/a", then joins "/b/c" to the real path of "/a". A null path gives the current directory, and
// an empty result means that directory could not be learned.
std::string ResolvePath(const char* path) {
  std::string absolute;
  if (!path || path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return std::string();
    absolute = cwd;
    free(cwd);
    absolute.push_back('/');
  }
  if (path) absolute.append(path);

  // The longest prefix that exists is resolved by the system; what follows
  // it does not exist, so it holds no links and joins on as it reads.
  size_t cut = absolute.size();
  while (cut > 0) {
    std::string real = RealPath(absolute.substr(0, cut));
    if (!real.empty()) {
      JoinLexically(&real, std::string_view(absolute).substr(cut));
      return real;
    }
    // The root was the last prefix to try; without this the search would not end.
    if (cut == 1) break;
    const size_t slash = absolute.rfind('/', cut - 1);  // absolute begins with '/'
    cut = slash == 0 ? 1 : slash;
  }
  std::string lexical("/");
  JoinLexically(&lexical, absolute);
  return lexical;
}

int MountOfPath(const std::vector<MountEntry>& table, std::string_view path) {
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string& point = table[i].mountPoint;
    // The character after the mount point must be '/' or the end, so "/mnt" holds "/mnt/x" but not
    // "/mntx". The root is separate because its own slash is already that separator.
    const bool holds = point == "/"
                           ? !path.empty() && path[0] == '/'
                           : path.size() >= point.size() && path.substr(0, point.size()) == point &&
                                 (path.size() == point.size() || path[point.size()] == '/');
    // On equal length the later entry wins, since a mount placed over another on the same point
    // hides it.
    if (holds && (best < 0 || point.size() >= bestLength)) {
      best = static_cast<int>(i);
      bestLength = point.size();
    }
  }
  return best;
}

std::string MountServer(const MountEntry& entry) {
  std::string_view source = entry.source;
  // Example: "//srv/share" gives "srv" and "host:/export" gives "host".
  while (!source.empty() && (source[0] == '\\' || source[0] == '/' || source[0] == ':')) {
    source.remove_prefix(1);
  }
  size_t end;
  // A bracketed IPv6 address contains colons, so it ends at ']' instead; "[fe80::1]:/x" gives
  // "[fe80::1]", brackets included.
  if (!source.empty() && source[0] == '[') {
    end = source.find(']');
    end = end == std::string_view::npos ? source.size() : end + 1;
  } else {
    end = source.find_first_of("\\/:");
    if (end == std::string_view::npos) end = source.size();
  }
  return std::string(source.substr(0, end));
}

// An SMB mount's "username" option comes first, then the user id in "cruid"; a network mount
// without either falls back to the effective user of this process. Other mounts give an empty
// text.
size_t MountAccount(const MountEntry& entry, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::string account;
  if (IsCifs(entry.fsType)) {
    if (const std::string* user = Option(entry, "username")) account = OptionValue(*user);
    if (account.empty()) {
      if (const std::string* cruid = Option(entry, "cruid")) {
        const std::string value(OptionValue(*cruid));
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = strtoul(value.c_str(), &end, 10);
        // strtoul accepts a minus sign and values wider than uid_t, so both are refused; otherwise
        // 4294967296 would shrink to user 0.
        if (!value.empty() && *end == '\0' && errno == 0 && value[0] != '-' &&
            uid == static_cast<uid_t>(uid)) {
          account = AccountOfUid(static_cast<uid_t>(uid));
        }
      }
    }
  }
  if (account.empty() && IsNetworkMount(entry)) account = AccountOfUid(geteuid());
  // One byte is kept for the zero: "alice" in a buffer of 5 becomes "alic", and the result is the
  // copied length, 4.
  const size_t length = account.size() < size - 1 ? account.size() : size - 1;
  memcpy(buffer, account.data(), length);
  buffer[length] = '\0';
  return length;
}

}  // namespace plat
