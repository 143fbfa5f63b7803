// A preloaded library that makes every read of a regular file cost what it would on a slow
// device: reads from all threads of the process queue for one device that moves
// NORVANE_SLOW_BYTES_PER_SECOND bytes a second, so two readers share its speed as they
// would share a USB stick or a network share. The bytes themselves come from wherever the
// kernel has them (usually the page cache); only the time is charged. Reads of anything that
// is not a regular file (pipes, terminals) are not charged.
//
//   LD_PRELOAD=libslow_storage_shim.so NORVANE_SLOW_BYTES_PER_SECOND=10000000 COMMAND...
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double BytesPerSecond() {
  static const double rate = [] {
    const char* text = std::getenv("NORVANE_SLOW_BYTES_PER_SECOND");
    const double value = text != nullptr ? std::strtod(text, nullptr) : 0.0;
    return value > 0 ? value : 0.0;
  }();
  return rate;
}

bool IsRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Waits until the device has moved `bytes` after everything asked of it before.
void Charge(ssize_t bytes) {
  const double rate = BytesPerSecond();
  if (bytes <= 0 || rate == 0.0) return;
  static std::mutex lock;
  static Clock::time_point busyUntil;
  Clock::time_point done;
  {
    std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = busyUntil > now ? busyUntil : now;
    done = start + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(static_cast<double>(bytes) / rate));
    busyUntil = done;
  }
  std::this_thread::sleep_until(done);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t got = next(fd, buffer, count);
  if (got > 0 && IsRegularFile(fd)) Charge(got);
  return got;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  const ssize_t got = next(fd, buffer, count, offset);
  if (got > 0 && IsRegularFile(fd)) Charge(got);
  return got;
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  const ssize_t got = next(fd, buffer, count, offset);
  if (got > 0 && IsRegularFile(fd)) Charge(got);
  return got;
}

}  // extern "C"
