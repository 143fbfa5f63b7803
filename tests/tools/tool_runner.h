// Runs the built norvane tool as a user would, in a child process with its own registry file,
// and collects what it printed and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ToolRun {
  int exitStatus = -1;  // -1 when the tool did not exit by itself (killed, timed out)
  bool timedOut = false;
  std::string out;
  std::string err;

  std::vector<std::string> OutLines() const;
  // Every line of `out` parsed as JSON; a line that is not fails the test.
  std::vector<nlohmann::json> JsonLines() const;
  // "exit 1, stderr: ..." for failure messages.
  std::string Describe() const;
};

struct ToolOptions {
  // The NORVANE_REGISTRY the tool sees; empty leaves it unset.
  std::string registry;
  // Standard output is a terminal (a pseudo-terminal) instead of a pipe.
  bool terminal = false;
  // Standard error is a terminal too.
  bool errTerminal = false;
  int timeoutSeconds = 120;
};

ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options);

// A folder of its own for one test, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to a new file and answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
std::string SourcePath(const std::string& relative);
