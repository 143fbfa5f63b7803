// The registry file: location, flock on a side file, whole-file reads, atomic replacement.
#include "platform/win32/registry_store_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

#include "platform/win32/symlink_posix.h"

namespace norvane::posix::registry {

namespace {

// A registry file larger than this is taken for something else.
constexpr off_t kMaxFileBytes = 256 * 1024 * 1024;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The lock lives on a side file that is never replaced, so every process locks the same
// inode whichever version of the registry file it reads. Where the side file can neither be
// created nor opened, nothing can write the folder either, and reading goes on unlocked.
class FileLock {
 public:
  FileLock(const std::string& registryPath, Access access) {
    std::string path = registryPath + ".lock";
    fd_ = OpenRetrying(path.c_str(), O_RDWR | O_CREAT);
    if (fd_ < 0) fd_ = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd_ < 0) return;
    int operation = access == Access::Write ? LOCK_EX : LOCK_SH;
    while (::flock(fd_, operation) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The file's bytes; nullopt for a missing file. Sets `error` when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path, LSTATUS& error) {
  error = ERROR_SUCCESS;
  Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    error = (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    return std::string();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = ERROR_CANTREAD;
    return std::string();
  }
  if (st.st_size > kMaxFileBytes) {
    error = ERROR_REGISTRY_CORRUPT;
    return std::string();
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ERROR_CANTREAD;
      return std::string();
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
      error = ERROR_REGISTRY_CORRUPT;
      return std::string();
    }
  }
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file with `text`: a temporary file in the same folder, flushed to disk, then
// renamed over the old one, so that the file is always either the old or the new registry.
LSTATUS ReplaceFile(const std::string& path, const std::string& text) {
  std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  mode_t mode = 0644;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // The folder may allow replacing a file that itself refuses writing (a read-only file or
    // mount): the registry is read-only then.
    Descriptor probe(OpenRetrying(path.c_str(), O_WRONLY | O_NONBLOCK));
    if (probe.get() < 0) return ERROR_ACCESS_DENIED;
    mode = st.st_mode & 07777;
  }

  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  bool written = WriteAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return ERROR_ACCESS_DENIED;
  }
  // The rename itself reaches the disk with the folder.
  Descriptor dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.get() >= 0) ::fsync(dir.get());
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryPath() {
  std::string explicitPath = Environment("NORVANE_REGISTRY");
  if (!explicitPath.empty()) return explicitPath;
  std::string data = Environment("XDG_DATA_HOME");
  // The base-directory convention ignores a relative XDG_DATA_HOME.
  if (!data.empty() && data[0] == '/') return data + "/norvane/registry.json";
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/share/norvane/registry.json";
}

LSTATUS Transact(Access access, const Operation& operation) {
  std::string path = RegistryPath();
  if (path.empty()) return ERROR_CANTOPEN;
  // A registry file that is a symbolic link is kept one: the file it points to is replaced
  // (and created, when the link points at nothing yet).
  path = FinalLinkTarget(path);
  if (access == Access::Write) {
    std::error_code ignored;
    auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  }

  FileLock lock(path, access);
  LSTATUS error;
  std::optional<std::string> text = ReadWhole(path, error);
  if (error != ERROR_SUCCESS) return error;

  try {
    Tree tree;
    if (text) tree = ParseTree(*text);
    bool changed = false;
    LSTATUS result = operation(tree, changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    if (access != Access::Write) return ERROR_ACCESS_DENIED;
    return ReplaceFile(path, SerializeTree(tree));
  } catch (const CorruptRegistry&) {
    return ERROR_REGISTRY_CORRUPT;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace norvane::posix::registry
