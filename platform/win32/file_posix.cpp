// Files: CreateFileW, ReadFile, WriteFile, SetFilePointer, GetFileSize and DeleteFileW over
// POSIX descriptors, with Windows' results and error codes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "platform/win32/errors_posix.h"
#include "platform/win32/fault_points_posix.h"
#include "platform/win32/file_sharing_posix.h"
#include "platform/win32/handle_table_posix.h"
#include "platform/win32/unicode_posix.h"

namespace {

using norvane::posix::FailWith;
using norvane::posix::Win32ErrorFromErrno;

class File final : public norvane::posix::KernelObject {
 public:
  File(int fd, bool canRead, bool canWrite, bool isPipe, bool isRegular,
       std::unique_ptr<norvane::posix::ShareClaim> share)
      : fd(fd),
        canRead(canRead),
        canWrite(canWrite),
        isPipe(isPipe),
        positioned(isRegular),
        share(std::move(share)) {}
  ~File() override { ::close(fd); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const int fd;
  const bool canRead;
  const bool canWrite;
  // A FIFO, kept non-blocking so that opening it never waits for the other end: reads and
  // writes wait for it instead (see WaitForPipe).
  const bool isPipe;
  // For a regular file, the file pointer is kept here rather than in the descriptor: reads and
  // writes go to it with pread and pwrite, so moving it costs no system call. Held across each
  // read, write and move, as the handle's one pointer is on Windows. Other kinds (devices,
  // FIFOs) use the descriptor's own.
  const bool positioned;
  std::mutex positionLock;
  int64_t position = 0;
  // What this handle lets other opens of the same file do; it ends with the handle.
  const std::unique_ptr<norvane::posix::ShareClaim> share;
};

// Before a read or write on a FIFO: waits until it can go on. A read end waits for data or
// for a writer that came and went (then the read answers the end of the file).
bool WaitForPipe(int fd, short events) {
  pollfd ready = {fd, events, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Converts a wide path to the file system's bytes; false (with the last error set) when it is
// empty or holds a surrogate that is neither paired nor a carried byte.
bool PathFromWide(LPCWSTR fileName, std::string& path) {
  if (!fileName) return FailWith(ERROR_INVALID_PARAMETER, false);
  if (!*fileName) return FailWith(ERROR_PATH_NOT_FOUND, false);
  if (!norvane::posix::FileNameFromWide(fileName, path)) {
    return FailWith(ERROR_INVALID_NAME, false);
  }
  return true;
}

// ENOENT means a missing file or a missing folder on the way; Windows tells the two apart.
DWORD MissingError(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = path.substr(0, slash);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

DWORD OpenError(int error, const std::string& path) {
  return error == ENOENT ? MissingError(path) : Win32ErrorFromErrno(error);
}

// Opened without blocking: on Linux, opening a FIFO waits for its other end, and CreateFileW
// never waits. The flag is taken off again for everything but a FIFO.
int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::shared_ptr<File> LookupFile(HANDLE handle) {
  return norvane::posix::LookupHandleAs<File>(handle);
}

}  // namespace

// Share modes are judged as Windows judges them, among the handles of this process (Linux
// has no mandatory sharing locks, so other processes are not seen).
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD, HANDLE) {
  std::string path;
  if (!PathFromWide(fileName, path)) return INVALID_HANDLE_VALUE;
  if (NORVANE_FAULT(CreateFile)) return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);

  bool read = (desiredAccess & GENERIC_READ) != 0;
  bool write = (desiredAccess & GENERIC_WRITE) != 0;
  int access = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;

  int fd = -1;
  DWORD successError = NO_ERROR;
  // A file that exists is emptied only once the share modes have let this open go ahead.
  bool truncate = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // Windows reports through the last error whether the file was already there.
      fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) {
        successError = ERROR_ALREADY_EXISTS;
        fd = OpenRetrying(path, access);
        truncate = creationDisposition == CREATE_ALWAYS;
      }
      break;
    }
    case OPEN_EXISTING:
      fd = OpenRetrying(path, access);
      break;
    case TRUNCATE_EXISTING:
      if (!write) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      fd = OpenRetrying(path, access);
      truncate = true;
      break;
    default:
      return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  // A FIFO opened for writing with no reader (ENXIO): no one is at the other end.
  if (fd < 0 && errno == ENXIO) return FailWith(ERROR_PIPE_NOT_CONNECTED, INVALID_HANDLE_VALUE);
  if (fd < 0) return FailWith(OpenError(errno, path), INVALID_HANDLE_VALUE);

  // A folder opens for reading on Linux; on Windows CreateFileW refuses it.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!pipe && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return FailWith(Win32ErrorFromErrno(error), INVALID_HANDLE_VALUE);
  }
  const bool regular = S_ISREG(st.st_mode);
  // Devices and FIFOs are shared freely.
  std::unique_ptr<norvane::posix::ShareClaim> share;
  if (regular) {
    share = norvane::posix::ClaimFileShare({st.st_dev, st.st_ino}, desiredAccess, shareMode);
    // Another program's writing counts as another handle's: an open for reading that does not
    // share writing fails while the file is open for writing anywhere.
    if (!share || (read && !write && (shareMode & FILE_SHARE_WRITE) == 0 &&
                   norvane::posix::OpenForWritingAnywhere(fd))) {
      ::close(fd);
      return FailWith(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    }
  }
  if (truncate && regular && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return FailWith(Win32ErrorFromErrno(error), INVALID_HANDLE_VALUE);
  }
  HANDLE handle = norvane::posix::InsertHandle(
      std::make_shared<File>(fd, read, write, pipe, regular, std::move(share)));
  SetLastError(successError);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto f = LookupFile(file);
  if (!f) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (overlapped) return FailWith(ERROR_NOT_SUPPORTED, FALSE);
  if (!f->canRead) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  if (!buffer && bytesToRead != 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  NORVANE_DELAY_READ(bytesToRead);
  if (NORVANE_FAULT(ReadFile)) return FailWith(ERROR_READ_FAULT, FALSE);
  DWORD wanted = NORVANE_LIMIT_READ(bytesToRead);

  // read() may answer less than asked (pipes, signals); the call reads on until it has the
  // whole count or the end of the file, which is what callers of ReadFile rely on.
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  std::unique_lock<std::mutex> position(f->positionLock, std::defer_lock);
  if (f->positioned) {
    position.lock();
    // A held read keeps its handle's pointer, as a read in progress does on Windows.
    NORVANE_HOLD_READ(f->position, wanted);
  }
  while (total < wanted) {
    size_t chunk = wanted - total;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    if (f->isPipe && !WaitForPipe(f->fd, POLLIN)) {
      if (bytesRead) *bytesRead = total;
      return FailWith(Win32ErrorFromErrno(errno), FALSE);
    }
    ssize_t n = f->positioned ? ::pread(f->fd, out + total, chunk, f->position)
                              : ::read(f->fd, out + total, chunk);
    if (n < 0) {
      if (errno == EINTR || (f->isPipe && errno == EAGAIN)) continue;
      int error = errno;
      if (bytesRead) *bytesRead = total;
      return FailWith(error == EIO ? ERROR_READ_FAULT : Win32ErrorFromErrno(error), FALSE);
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
    if (f->positioned) f->position += n;
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto f = LookupFile(file);
  if (!f) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (overlapped) return FailWith(ERROR_NOT_SUPPORTED, FALSE);
  if (!f->canWrite) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  if (!buffer && bytesToWrite != 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);

  const auto* in = static_cast<const char*>(buffer);
  DWORD total = 0;
  std::unique_lock<std::mutex> position(f->positionLock, std::defer_lock);
  if (f->positioned) position.lock();
  while (total < bytesToWrite) {
    size_t chunk = bytesToWrite - total;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    if (f->isPipe && !WaitForPipe(f->fd, POLLOUT)) {
      if (bytesWritten) *bytesWritten = total;
      return FailWith(Win32ErrorFromErrno(errno), FALSE);
    }
    ssize_t n = f->positioned ? ::pwrite(f->fd, in + total, chunk, f->position)
                              : ::write(f->fd, in + total, chunk);
    if (n < 0) {
      if (errno == EINTR || (f->isPipe && errno == EAGAIN)) continue;
      int error = errno;
      if (bytesWritten) *bytesWritten = total;
      return FailWith(error == EIO ? ERROR_WRITE_FAULT : Win32ErrorFromErrno(error), FALSE);
    }
    total += static_cast<DWORD>(n);
    if (f->positioned) f->position += n;
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                            DWORD moveMethod) {
  auto f = LookupFile(file);
  if (!f) return FailWith(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);

  // Without the high half the distance is a signed 32-bit value; with it, the two halves
  // form one signed 64-bit distance.
  int64_t distance = distanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(
                                                     static_cast<uint32_t>(*distanceToMoveHigh))
                                                 << 32) |
                                                static_cast<uint32_t>(distanceToMove))
                         : static_cast<int64_t>(distanceToMove);
  std::unique_lock<std::mutex> position(f->positionLock, std::defer_lock);
  if (f->positioned) position.lock();
  int64_t base;
  switch (moveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = f->positioned ? f->position : ::lseek(f->fd, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      base = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default:
      return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (base < 0) return FailWith(Win32ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);

  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) {
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // Without a high half the caller could not see a position past 4 GiB.
  if (!distanceToMoveHigh && target > static_cast<int64_t>(UINT32_MAX)) {
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (f->positioned) {
    f->position = target;
  } else if (::lseek(f->fd, target, SEEK_SET) < 0) {
    return FailWith(Win32ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
  }
  if (distanceToMoveHigh) *distanceToMoveHigh = static_cast<LONG>(target >> 32);
  auto low = static_cast<DWORD>(target & 0xFFFFFFFF);
  // A position whose low half looks like the failure value: the cleared last error tells the
  // caller it succeeded.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  auto f = LookupFile(file);
  if (!f) return FailWith(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno), INVALID_FILE_SIZE);
  auto size = static_cast<uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  auto low = static_cast<DWORD>(size & 0xFFFFFFFF);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  std::string path;
  if (!PathFromWide(fileName, path)) return FALSE;
  // A file that a handle holds without FILE_SHARE_DELETE stays, as on Windows.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 &&
      !norvane::posix::FileMayBeDeleted({st.st_dev, st.st_ino})) {
    return FailWith(ERROR_SHARING_VIOLATION, FALSE);
  }
  if (::unlink(path.c_str()) != 0) return FailWith(OpenError(errno, path), FALSE);
  return TRUE;
}
