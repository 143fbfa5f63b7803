// The tool's operating-system calls on Linux: isatty and the registry file's environment
// variable, which the platform reads afresh on every registry operation.
#include "tools/system.h"

#include <unistd.h>

#include <cstdlib>

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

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
