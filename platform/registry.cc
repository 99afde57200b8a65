/*
 * Keeps a tree of named keys with optional text values in one file and offers it through handles.
 * A handle holds the file's path and the key's names, not a place in a tree, so each operation on
 * the tree loads the file afresh and walks down by name. Lookups load without a lock. Changes go
 * through Update, which locks, loads, applies the change and saves a new file over the old one.
 * Parse reads back what Serialize writes, and keys nested too deep are refused both when read and
 * when created.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

struct plat::RegKeyImpl {
  static constexpr uint32_t kMagic = 0x4b474552;  // tells a live handle from garbage
  uint32_t magic = kMagic;
  std::string file;               // the database this key belongs to
  std::vector<std::string> path;  // names from the root down; empty: the root
};

namespace plat {
namespace {

constexpr char kHeader[] = "ARBOR-REGISTRY 1";
// Deeper trees are refused, in the file and when created, so that walking a
// tree never runs out of stack.
constexpr size_t kMaxDepth = 512;

// A node owns its children, so erasing one drops its whole subtree. Children sit behind pointers
// so that the Node addresses held by Parse and the walks stay good while a vector grows. hasValue
// tells an empty value from none.
struct Node {
  std::string name;
  bool hasValue = false;
  std::string value;
  std::vector<std::unique_ptr<Node>> children;
};

// Folds ASCII letters alone, whatever the locale; other bytes must match exactly.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// The first match is the sole one, because Parse and WalkCreating look a name up here before they
// add it.
Node* FindChild(Node* node, std::string_view name) {
  for (auto& child : node->children)
    if (SameName(child->name, name)) return child.get();
  return nullptr;
}

void SplitPath(const char* text, std::vector<std::string>* out) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    const char* end = strchr(p, '\\');
    if (!end) end = p + strlen(p);
    if (end > p) out->emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
}

// Walks names from node; null when a key is missing.
Node* Walk(Node* node, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    node = FindChild(node, name);
    if (!node) return nullptr;
  }
  return node;
}

// Walks names from node creating what is missing; *changed tells whether
// anything was created.
Node* WalkCreating(Node* node, const std::vector<std::string>& names, bool* changed) {
  // Checked before anything is created, so a refusal leaves the tree as it was. The limit counts
  // just the names given here; callers that start below the root check the full depth themselves.
  if (names.size() > kMaxDepth) return nullptr;
  for (const std::string& name : names) {
    Node* child = FindChild(node, name);
    if (!child) {
      node->children.push_back(std::make_unique<Node>());
      child = node->children.back().get();
      child->name = name;
      *changed = true;
    }
    node = child;
  }
  return node;
}

// ---- the file's text form (see doc/registry.md) ----

void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A raw line feed would end the record and a raw % would read as an escape, so they become %0A
    // and %25. Blanks and bytes above 0x7f stay as they are.
    if (b < 0x20 || b == 0x7f || b == '%') {
      out->push_back('%');
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    } else {
      out->push_back(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return false;
    if (b != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text. In %25 they do, and give 2 * 16 + 5 = 37, the percent
    // sign; %2 ends too early and is refused.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return false;  // texts are zero-terminated: no zero inside
    out->push_back(decoded);
    i += 2;
  }
  return true;
}

std::string Serialize(const Node& root) {
  std::string out = kHeader;
  out.push_back('\n');
  if (root.hasValue) {
    out += "V ";
    AppendEscaped(&out, root.value);
    out.push_back('\n');
  }
  // Depth first, children in their order, without recursion.
  struct Step {
    const Node* node;
    size_t next;
  };
  std::vector<Step> stack{{&root, 0}};
  while (!stack.empty()) {
    Step& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before the push below, which may move the stack's storage; top must not be
    // used after that.
    const Node* child = top.node->children[top.next++].get();
    // The stack holds the path from the root to the child's parent, so its size is the child's
    // depth: 1 directly under the root.
    out += "K " + std::to_string(stack.size()) + " ";
    AppendEscaped(&out, child->name);
    out.push_back('\n');
    if (child->hasValue) {
      out += "V ";
      AppendEscaped(&out, child->value);
      out.push_back('\n');
    }
    stack.push_back({child, 0});
  }
  return out;
}

bool Parse(std::string_view text, Node* root) {
  if (text.empty()) return true;  // a file that never got its first write
  std::vector<Node*> chain{root};  // chain[d]: the latest key at depth d
  Node* current = root;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.size() >= 2 && line[0] == 'V' && line[1] == ' ') {
      // A value belongs to the latest key, or to the root before the first K line; a second one
      // for the same key is refused.
      if (current->hasValue) return false;
      if (!Unescape(line.substr(2), &current->value)) return false;
      current->hasValue = true;
    } else if (line.size() >= 2 && line[0] == 'K' && line[1] == ' ') {
      line.remove_prefix(2);
      size_t depth = 0, digits = 0;
      // Reads at most four digits, which keeps depth from overflowing. With a fifth, the blank
      // expected next is missing and the line is refused.
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 4)
        depth = depth * 10 + static_cast<size_t>(line[digits++] - '0');
      if (digits == 0 || digits >= line.size() || line[digits] != ' ') return false;
      // A key may lie at most one level below the latest one. After K 1 A the chain holds the root
      // and A, so depths 1 and 2 are accepted and 3 is not.
      if (depth < 1 || depth > chain.size() || depth > kMaxDepth) return false;
      auto node = std::make_unique<Node>();
      // The name is all that follows the blank, further blanks included. SplitPath never yields an
      // empty name or one with a backslash, so no path could reach such a key.
      if (!Unescape(line.substr(digits + 1), &node->name) || node->name.empty() ||
          node->name.find('\\') != std::string::npos)
        return false;
      Node* parent = chain[depth - 1];
      if (FindChild(parent, node->name)) return false;
      current = node.get();
      parent->children.push_back(std::move(node));
      // Drops the earlier keys at this depth and deeper. With the root, A and B in the chain, a
      // new key C at depth 1 leaves the root and C.
      chain.resize(depth);
      chain.push_back(current);
    } else {
      return false;
    }
  }
  return !first;
}

// ---- the file ----

bool DatabaseFile(std::string* out) {
  if (const char* explicitPath = getenv("ARBOR_REGISTRY"); explicitPath && *explicitPath) {
    *out = explicitPath;
    return true;
  }
  // A relative XDG_CONFIG_HOME is passed over in favour of the home directory.
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    *out = std::string(config) + "/arbor/registry";
    return true;
  }
  const char* home = getenv("HOME");
  if (!home || !*home) {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || !*home) return false;
  *out = std::string(home) + "/.config/arbor/registry";
  return true;
}

// Creates the missing directories above file, each private to the user.
bool MakeParentDirectories(const std::string& file) {
  // The search starts at 1 to pass the root's slash, and the last part is left for the file:
  // /a/b/registry makes /a, then /a/b.
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string dir = file.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Closes a descriptor at the end of a scope, also when memory runs out.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// A missing file succeeds and leaves the tree empty, so the first write can start from nothing.
// After a failure root may be partly filled and must be dropped.
int Load(const std::string& file, Node* root) {
  const Descriptor in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return errno == ENOENT ? kRegSuccess : kRegError;
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(in.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kRegError;
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return Parse(text, root) ? kRegSuccess : kRegError;
}

// Writes the tree beside the file and renames it over the file, so that a
// reader sees either the old or the new database, never a part.
int Save(const std::string& file, const Node& root) {
  const std::string text = Serialize(root);
  const std::string next = file + ".new";
  unlink(next.c_str());  // left over by a writer that died; we hold the lock
  const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kRegError;
  // The umask can take bits from the mode given to open, so fchmod sets it exactly. A short write
  // counts as a failure.
  const bool written =
      fchmod(fd, 0600) == 0 &&
      WriteFileAt(fd, 0, text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
      FlushFile(fd);
  // close stands first so that it runs even after a failed write. The rename is reached only when
  // all before it succeeded; otherwise the new file is removed and the old database stays.
  if (close(fd) != 0 || !written || !RenameFile(next.c_str(), file.c_str())) {
    unlink(next.c_str());
    return kRegError;
  }
  return kRegSuccess;
}

// Runs change on the latest tree under the database's exclusive lock and
// stores the tree when change reports that it changed something.
template <typename Change>
int Update(const std::string& file, Change change) {
  if (!MakeParentDirectories(file)) return kRegError;
  // The lock is on a file of its own because Save replaces the database: a lock on the replaced
  // file would not hold off a process that opens the new one.
  const std::string lockName = file + ".lock";
  const Descriptor lock(open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return kRegError;
  int rc;
  while ((rc = flock(lock.fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return kRegError;
  Node root;
  bool changed = false;
  // Loading under the lock keeps what another writer has just saved. When change fails, nothing is
  // stored, even if it altered the tree.
  rc = Load(file, &root);
  if (rc == kRegSuccess) rc = change(&root, &changed);
  if (rc == kRegSuccess && changed) rc = Save(file, root);
  return rc;  // closing the descriptor releases the lock
}

bool ValidKey(RegKey key) { return key && key->magic == RegKeyImpl::kMagic; }

std::vector<std::string> KeyPath(RegKey key, const char* subkey) {
  std::vector<std::string> names = key->path;
  SplitPath(subkey, &names);
  return names;
}

// The tree lives in standard containers; running out of memory while working
// on it is a failed call, never an exception through the caller.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception&) {
    return kRegError;
  }
}

RegKey NewKey(const std::string& file, std::vector<std::string> names) {
  RegKey key = new RegKeyImpl;
  key->file = file;
  key->path = std::move(names);
  return key;
}

}  // namespace

// Takes no lock. A null or empty path opens the root, which exists even before the file does.
int RegOpenKey(const char* path, RegKey* out) {
  return Guarded([&]() -> int {
    if (!out) return kRegError;
    *out = nullptr;
    std::string file;
    if (!DatabaseFile(&file)) return kRegError;
    std::vector<std::string> names;
    SplitPath(path, &names);
    Node root;
    if (int rc = Load(file, &root); rc != kRegSuccess) return rc;
    if (!Walk(&root, names)) return kRegNotFound;
    *out = NewKey(file, std::move(names));
    return kRegSuccess;
  });
}

// Makes the missing keys along the path in one save; when all exist already, the file is not
// rewritten.
int RegCreateKey(const char* path, RegKey* out) {
  return Guarded([&]() -> int {
    if (!out) return kRegError;
    *out = nullptr;
    std::string file;
    if (!DatabaseFile(&file)) return kRegError;
    std::vector<std::string> names;
    SplitPath(path, &names);
    const int rc = Update(file, [&](Node* root, bool* changed) {
      return WalkCreating(root, names, changed) ? kRegSuccess : kRegError;
    });
    if (rc != kRegSuccess) return rc;
    *out = NewKey(file, std::move(names));
    return kRegSuccess;
  });
}

int RegOpenSubKey(RegKey key, const char* path, RegKey* out) {
  return Guarded([&]() -> int {
    if (!out) return kRegError;
    *out = nullptr;
    if (!ValidKey(key)) return kRegError;
    std::vector<std::string> names = KeyPath(key, path);
    Node root;
    if (int rc = Load(key->file, &root); rc != kRegSuccess) return rc;
    if (!Walk(&root, names)) return kRegNotFound;
    *out = NewKey(key->file, std::move(names));
    return kRegSuccess;
  });
}

int RegCreateSubKey(RegKey key, const char* path, RegKey* out) {
  return Guarded([&]() -> int {
    if (!out) return kRegError;
    *out = nullptr;
    if (!ValidKey(key)) return kRegError;
    std::vector<std::string> names = KeyPath(key, path);
    // WalkCreating sees just the names below the key, so the depth from the root is checked here:
    // a key at depth 500 can take 12 more levels.
    if (names.size() > kMaxDepth) return kRegError;
    const size_t keyDepth = key->path.size();
    const int rc = Update(key->file, [&](Node* root, bool* changed) {
      // The key itself must still exist; below it, missing keys are made.
      Node* base = Walk(root, key->path);
      if (!base) return kRegNotFound;
      std::vector<std::string> below(names.begin() + static_cast<std::ptrdiff_t>(keyDepth), names.end());
      return WalkCreating(base, below, changed) ? kRegSuccess : kRegError;
    });
    if (rc != kRegSuccess) return rc;
    *out = NewKey(key->file, std::move(names));
    return kRegSuccess;
  });
}

void RegCloseKey(RegKey key) {
  if (!ValidKey(key)) return;
  key->magic = 0;
  delete key;
}

// On entry size holds the buffer's room, on success or kRegMoreData the bytes needed with the
// terminator. For the value abc that is 4: a null buffer just learns the number, and room for 3
// gives kRegMoreData and an empty text. A key without a value reads as empty text.
int RegQueryValue(RegKey key, const char* subkey, char* buffer, int32_t* size) {
  return Guarded([&]() -> int {
    if (!ValidKey(key) || !size) return kRegError;
    const int32_t room = *size > 0 ? *size : 0;
    if (buffer && room > 0) buffer[0] = '\0';
    Node root;
    if (int rc = Load(key->file, &root); rc != kRegSuccess) return rc;
    const Node* node = Walk(&root, KeyPath(key, subkey));
    if (!node) return kRegNotFound;
    const std::string& value = node->value;  // empty when the key has none
    if (value.size() >= INT32_MAX) return kRegError;
    const int32_t needed = static_cast<int32_t>(value.size()) + 1;
    *size = needed;
    if (!buffer) return kRegSuccess;
    if (needed > room) return kRegMoreData;
    memcpy(buffer, value.c_str(), value.size() + 1);
    return kRegSuccess;
  });
}

int RegSetValue(RegKey key, const char* subkey, const char* value) {
  return Guarded([&]() -> int {
    if (!ValidKey(key) || !value) return kRegError;
    const std::vector<std::string> names = KeyPath(key, subkey);
    const size_t keyDepth = key->path.size();
    return Update(key->file, [&](Node* root, bool* changed) {
      // The key itself must still exist; below it, missing keys are made.
      Node* base = Walk(root, key->path);
      if (!base) return kRegNotFound;
      std::vector<std::string> below(names.begin() + static_cast<std::ptrdiff_t>(keyDepth), names.end());
      if (names.size() > kMaxDepth) return kRegError;
      Node* node = WalkCreating(base, below, changed);
      if (!node) return kRegError;
      // Setting the value already stored leaves changed alone, which spares a save.
      if (!node->hasValue || node->value != value) {
        node->hasValue = true;
        node->value = value;
        *changed = true;
      }
      return kRegSuccess;
    });
  });
}

// Children keep the order they were created in, which Serialize and Parse preserve. Each call
// loads the file anew, so a deletion shifts what follows: once index 0 is deleted, the old index 1
// is found at 0.
int RegEnumKey(RegKey key, uint32_t index, char* name, size_t size) {
  return Guarded([&]() -> int {
    if (!ValidKey(key) || !name) return kRegError;
    Node root;
    if (int rc = Load(key->file, &root); rc != kRegSuccess) return rc;
    const Node* node = Walk(&root, key->path);
    if (!node) return kRegNotFound;
    if (index >= node->children.size()) return kRegNoMoreItems;
    const std::string& found = node->children[index]->name;
    if (found.size() + 1 > size) {
      if (size > 0) name[0] = '\0';
      return kRegMoreData;
    }
    memcpy(name, found.c_str(), found.size() + 1);
    return kRegSuccess;
  });
}

// Deletes the key with everything below it. A null or empty subkey means the handle's own key; the
// handle must still be closed.
int RegDeleteKey(RegKey key, const char* subkey) {
  return Guarded([&]() -> int {
    if (!ValidKey(key)) return kRegError;
    std::vector<std::string> names = KeyPath(key, subkey);
    if (names.empty()) return kRegError;  // the root stays
    const std::string last = names.back();
    names.pop_back();
    return Update(key->file, [&](Node* root, bool* changed) {
      if (!Walk(root, key->path)) return kRegNotFound;
      Node* parent = Walk(root, names);
      if (!parent) return kRegNotFound;
      for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if (SameName((*it)->name, last)) {
          parent->children.erase(it);
          *changed = true;
          return kRegSuccess;
        }
      }
      return kRegNotFound;
    });
  });
}

int RegCheckFile(std::string* file, std::string* reason) {
  file->clear();
  reason->clear();
  return Guarded([&]() -> int {
    // No path at all (no ARBOR_REGISTRY, no home): nothing to read, as
    // with a file not made yet.
    if (!DatabaseFile(file)) return kRegSuccess;
    struct stat st;
    if (stat(file->c_str(), &st) != 0) {
      if (errno == ENOENT) return kRegSuccess;
      *reason = strerror(errno);
      return kRegError;
    }
    if (!S_ISREG(st.st_mode)) {
      *reason = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
      return kRegError;
    }
    Node root;
    // Load returns the same code for a failed read and for malformed text. With errno cleared
    // first, a value left by open or read gives the system's reason, and zero points to the
    // format.
    errno = 0;
    if (Load(*file, &root) != kRegSuccess) {
      *reason = errno && errno != ENOENT ? strerror(errno) : "it is damaged (not in the registry's format)";
      return kRegError;
    }
    return kRegSuccess;
  });
}

}  // namespace plat
