// The tool's operating-system calls on Linux: isatty, the registry file's environment
// variable (which the platform reads afresh on every registry operation), signals, stat, and
// the platform's mapping of file names.
#include "tools/system.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win32/unicode_posix.h"

namespace {

// Answers questions about the process and its files from system calls, /proc and environment
// variables, keeping no state of its own. The chosen registry path lives in the environment:
// SelectRegistryFile writes it there, and RegistryFileInUse looks there before the user's data
// directories. An unset variable reads the same as an empty one.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The reader takes files whose size fits 32 bits.
constexpr std::uint64_t kLargestFileBytes = 0xFFFFFFFFull;

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

long long PeakResidentBytes() {
  // VmHWM, the resident high-water mark, in kB.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the six characters of the label; atoll skips the blanks and stops at
    // the unit, so "VmHWM: 2048 kB" gives 2048 * 1024 = 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}

// The last argument makes the new path replace one inherited from the caller's environment.
void SelectRegistryFile(const std::string& path) { ::setenv("NORVANE_REGISTRY", path.c_str(), 1); }

std::string RegistryFileInUse() {
  std::string path = Environment("NORVANE_REGISTRY");
  if (!path.empty()) return path;
  std::string data = Environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over, and HOME is tried next.
  if (!data.empty() && data[0] == '/') return data + "/norvane/registry.json";
  std::string home = Environment("HOME");
  if (!home.empty()) return home + "/.local/share/norvane/registry.json";
  return "(none: set NORVANE_REGISTRY or use --registry)";
}

void IgnoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

std::string WhyNotAMediaFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link is judged by what it points to.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) {
    // The limit itself is accepted: 4294967295 bytes pass and 4294967296 are refused.
    if (static_cast<std::uint64_t>(st.st_size) <= kLargestFileBytes) return {};
    return "is " + std::to_string(st.st_size) +
           " bytes long: files of 4 GiB or more cannot be read";
  }
  if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO (named pipe), not a file";
  if (S_ISCHR(st.st_mode)) return "is a character device, not a file";
  if (S_ISBLK(st.st_mode)) return "is a block device, not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  return "is not a regular file";
}

WideString FileNameToWide(const std::string& name) {
  return norvane::posix::WideFromFileName(name);
}

std::string FileNameFromWide(const WideString& wide) {
  std::string name;
  // False means the string has no file name's form; the text conversion then reads it up to its
  // first null.
  if (norvane::posix::FileNameFromWide(wide, name)) return name;
  return WideToUtf8(wide.c_str());
}
