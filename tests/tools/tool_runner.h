// Runs the built norvane tool as a user would, in a child process with its own registry file,
// and collects what it printed and its exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ToolRun {
  int exitStatus = -1;  // -1 when the tool did not exit by itself (killed, timed out)
  bool timedOut = false;
  std::string out;
  std::string err;

  std::vector<std::string> OutLines() const;
  // The value after "label:" in the text output (its spaces skipped), or "" when there is no
  // such line.
  std::string Field(const std::string& label) const;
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
  // Standard error is a terminal (a pseudo-terminal) instead of a pipe.
  bool errTerminal = false;
  // Standard output is this file (opened for writing, created when missing) instead of a pipe;
  // ToolRun::out stays empty.
  std::string stdoutFile{};
  // Standard output is a pipe whose reading end is closed after this many bytes have been
  // read (0: before the tool starts), as `| head -c N` does.
  std::optional<size_t> closeStdoutAfter{};
  // RLIMIT_FSIZE for the tool: no file it writes may grow past this many bytes.
  std::optional<size_t> fileSizeLimit{};
  // The tool runs in a mount namespace of its own in which this folder is mounted read-only,
  // which refuses writing even to root.
  std::string readOnlyFolder{};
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
