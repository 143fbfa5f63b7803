// The tool's operating-system calls on Linux: isatty and the registry file's environment
// variable, which the platform reads afresh on every registry operation.
#include "tools/system.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

long long PeakResidentBytes() {
  // VmHWM, the resident high-water mark, in kB.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}

void SelectRegistryFile(const std::string& path) { ::setenv("NORVANE_REGISTRY", path.c_str(), 1); }

std::string RegistryFileInUse() {
  std::string path = Environment("NORVANE_REGISTRY");
  if (!path.empty()) return path;
  std::string data = Environment("XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/') return data + "/norvane/registry.json";
  std::string home = Environment("HOME");
  if (!home.empty()) return home + "/.local/share/norvane/registry.json";
  return "(none: set NORVANE_REGISTRY or use --registry)";
}
