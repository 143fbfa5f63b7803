// OutputFile over POSIX calls: stat to tell what the output is, mkstemp beside it, fsync and
// rename to put it in place, and a signal handler that takes the temporary file away when the
// tool is interrupted.
#include "tools/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/win32/symlink_posix.h"
#include "tools/standard_output.h"
#include "tools/tool_error.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;
// Room in a file name for the temporary file's dot and suffix.
constexpr size_t kLongestNameKept = 200;

// The temporary file being written, for the signal handler; empty when there is none.
char g_temporary[4096];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// While the temporary file is being made its name is not yet known to the handler: a signal
// then only sets g_pendingSignal, and the thread making the file ends the process once the
// name is in place. Both are lock-free, so the handler may touch them.
std::atomic<bool> g_creating{false};
std::atomic<int> g_pendingSignal{0};

extern "C" void RemoveTemporaryAndDie(int signal) {
  g_pendingSignal.store(signal);
  if (g_creating.load()) return;
  if (g_temporary[0] != 0) ::unlink(g_temporary);
  ::raise(signal);  // the handler was reset: this time the default action ends the process
}

// Makes the temporary file from the template in `name` with the handler already in place, so
// that an interruption at any moment takes the file away with the process.
int MakeGuardedTemporary(std::string& name) {
  g_creating.store(true);
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals) ::sigaction(signal, &action, nullptr);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int error = errno;
  if (fd >= 0 && name.size() < sizeof g_temporary) {
    std::memcpy(g_temporary, name.c_str(), name.size() + 1);
  }
  // The pending signal is read only after the flag is cleared: a signal that finds the flag
  // still set has already left its number for this check.
  g_creating.store(false);
  if (const int signal = g_pendingSignal.load(); signal != 0) RemoveTemporaryAndDie(signal);
  errno = error;
  return fd;
}

void ReleaseTemporary() {
  for (int signal : kCleanupSignals) ::signal(signal, SIG_DFL);
  g_temporary[0] = 0;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& input) : path_(path) {
  struct stat in = {};
  const bool haveInput = ::stat(input.c_str(), &in) == 0;
  const auto isInput = [&](const struct stat& st) {
    return haveInput && st.st_dev == in.st_dev && st.st_ino == in.st_ino;
  };
  struct stat st = {};
  if (path == "-") {
    if (::fstat(STDOUT_FILENO, &st) == 0 && isInput(st)) {
      throw ToolError("standard output is the input file " + input +
                      "; extract does not write over the file it reads");
    }
    toStandardOutput_ = true;
    return;
  }

  mode_t mode = 0;
  bool replacing = false;
  if (::stat(path.c_str(), &st) == 0) {
    if (isInput(st)) {
      throw ToolError(path + ": is the input file; extract does not write over the file it reads");
    }
    if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe (/dev/stdout too): there is nothing to replace, and it is never
      // removed.
      do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) Fail("cannot be written", errno);
      struct stat out = {};
      sharesStandardOutput_ = ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev &&
                              out.st_ino == st.st_ino;
      buffer_.reserve(kBufferBytes);
      return;
    }
    // A file that refuses writing is not replaced behind its back (the folder would allow
    // it): opened for writing, without truncating, to ask.
    const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) Fail("cannot be written", errno);
    ::close(probe);
    mode = st.st_mode & 07777;
    replacing = true;
    // Through any links to the file itself, which the new one replaces beside it.
    char* real = ::realpath(path.c_str(), nullptr);
    target_ = real != nullptr ? real : path;
    std::free(real);
  } else if (errno == ENOENT) {
    // A link that points at nothing yet makes the file where it points.
    // An output that is a symbolic link stays one: the file it points to is replaced (or
    // created, when the link points at nothing yet).
    target_ = norvane::posix::FinalLinkTarget(path);
    mode = NewFileMode();
  } else {
    Fail("cannot be written", errno);
  }

  const std::filesystem::path target(target_);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temporary =
      (folder / ("." + target.filename().string().substr(0, kLongestNameKept) + ".XXXXXX"))
          .string();
  fd_ = MakeGuardedTemporary(temporary);
  if (fd_ < 0) {
    const int error = errno;
    ReleaseTemporary();
    Fail("cannot be written", error);
  }
  // The file replaced keeps its owner where the tool may give it (as root); the attempt
  // failing changes nothing else.
  if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] const int kept = ::fchown(fd_, st.st_uid, st.st_gid);
  }
  // The destructor does not run for a constructor that throws: this one cleans up itself.
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    ::close(fd_);
    ::unlink(temporary.c_str());
    ReleaseTemporary();
    Fail("cannot be written", error);
  }
  temporary_ = temporary;
  buffer_.reserve(kBufferBytes);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    ReleaseTemporary();
  }
}

void OutputFile::Write(const void* data, size_t bytes) {
  if (toStandardOutput_) {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (StandardOutputFailed()) throw StandardOutputError();
  } else {
    if (buffer_.size() + bytes > kBufferBytes) Drain();
    const auto* first = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), first, first + bytes);
    if (buffer_.size() >= kBufferBytes) Drain();
  }
  written_ += static_cast<LONGLONG>(bytes);
}

void OutputFile::Drain() {
  const char* data = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("writing failed", n < 0 ? errno : EIO);
    data += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
}

void OutputFile::Commit() {
  if (toStandardOutput_) {
    if (!FlushStandardOutput()) throw StandardOutputError();
    return;
  }
  Drain();
  // On the disk before it replaces anything: a crash leaves the old file or the whole new one.
  if (!temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL) Fail("writing failed", errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) Fail("writing failed", errno);
  if (temporary_.empty()) return;

  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot be replaced", errno);
  temporary_.clear();
  ReleaseTemporary();
  // The rename reaches the disk with its folder.
  std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void OutputFile::Fail(const std::string& what, int error) {
  throw ToolError(path_ + ": " + what + " (" + std::strerror(error) + ")");
}
