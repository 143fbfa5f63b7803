// Runs the norvane tool in a child process with posix_spawn, reading its output through a
// pipe or a pseudo-terminal, and kills it when it overruns its time.
#include "tests/tools/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

// Starts the tool with chosen arguments, environment and output channels, then gathers its output
// and exit status into a ToolRun. RunTool sets up the descriptors, spawns the child, drops its own
// write ends, lets Drain collect output until both channels end or time runs out, and finally
// reaps the child. The ToolRun methods then read the collected text for the tests. Failures to set
// up a run are recorded as test failures rather than thrown, and leave the exit status at -1. The
// spawn lock is the state that concurrent runs share.
extern char** environ;

namespace {

// Owns one file descriptor, with -1 meaning none. Copying is disabled so that two objects never
// close the same number, and Close resets to -1 so that closing again does nothing.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The inherited registry entry is dropped before the run's own is added, so an empty option leaves
// the variable unset and the child never sees two values. The 17 is the length of the prefix
// including its equals sign.
std::vector<std::string> ChildEnvironment(const ToolOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "NORVANE_REGISTRY=", 17) != 0) env.emplace_back(*entry);
  }
  if (!options.registry.empty()) env.push_back("NORVANE_REGISTRY=" + options.registry);
  return env;
}

// The pointers borrow the strings' storage, so the vector must outlive them and stay unchanged.
// The closing null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both descriptors until they close or the deadline passes; answers false on timeout.
// Standard output is closed early once `closeAfter` bytes of it have been read; a closed
// descriptor is not read.
bool Drain(Descriptor& outFd, int errFd, std::string& out, std::string& err,
           std::optional<size_t> closeAfter, std::chrono::steady_clock::time_point deadline) {
  // poll skips negative descriptors, so an output that goes to a file, or was closed beforehand,
  // needs no special case; only standard error then counts as open.
  pollfd fds[2] = {{outFd.Get(), POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 1 + (outFd.Get() >= 0 ? 1 : 0);
  while (open > 0) {
    // The time left is worked out afresh on each round, so steady output or interrupted calls
    // cannot extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      size_t wanted = sizeof buffer;
      // Reads no more than the limit allows: with a limit of 100 and 60 bytes collected, at most
      // 40 are requested, so the output stops at exactly 100.
      if (i == 0 && closeAfter) wanted = std::min(wanted, *closeAfter - out.size());
      const ssize_t got = ::read(fds[i].fd, buffer, wanted);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
      const bool ended = got == 0 || (got < 0 && errno != EINTR);
      // End of file; a pseudo-terminal whose child has gone answers EIO instead.
      if (ended || (i == 0 && closeAfter && out.size() >= *closeAfter)) {
        // Closing our reading end is what makes the child's later writes fail. Standard error is
        // merely no longer polled; its owner closes it.
        if (i == 0) outFd.Close();
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

// The child inherits the limits of the moment it is made: one spawn at a time, so that a
// limit set for one run reaches no other.
std::mutex g_spawnLock;

}  // namespace

std::vector<std::string> ToolRun::OutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ToolRun::Field(const std::string& label) const {
  for (const std::string& line : OutLines()) {
    if (line.rfind(label + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(' ', label.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

std::vector<nlohmann::json> ToolRun::JsonLines() const {
  std::vector<nlohmann::json> values;
  for (const std::string& line : OutLines()) {
    // Parsing without exceptions yields a discarded value for a bad line. It is still stored, so
    // indexes keep matching the output lines.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
    values.push_back(value);
  }
  return values;
}

std::string ToolRun::Describe() const {
  return "exit " + std::to_string(exitStatus) + (timedOut ? " (timed out)" : "") +
         "\nstdout: " + out.substr(0, 2000) + "\nstderr: " + err.substr(0, 2000);
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
  ToolRun run;
  int outPipe[2];
  Descriptor errRead;
  Descriptor errWrite;
  if (options.errTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      if (master >= 0) ::close(master);
      return run;
    }
    errRead.Reset(master);
    errWrite.Reset(::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
  } else {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return run;
    }
    errRead.Reset(errPipe[0]);
    errWrite.Reset(errPipe[1]);
  }
  Descriptor outRead;
  Descriptor outWrite;
  if (options.terminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      if (master >= 0) ::close(master);
      return run;
    }
    outRead.Reset(master);
    outWrite.Reset(::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
  } else if (!options.stdoutFile.empty()) {
    outWrite.Reset(::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644));
    if (outWrite.Get() < 0) {
      ADD_FAILURE() << options.stdoutFile << ": " << std::strerror(errno);
      return run;
    }
  } else {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return run;
    }
    outRead.Reset(outPipe[0]);
    outWrite.Reset(outPipe[1]);
    // Closed before the spawn, so even the child's first write finds no reader.
    if (options.closeStdoutAfter == size_t{0}) outRead.Close();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates made by dup2 do not carry the close-on-exec flag, while the originals do, so
  // the child keeps just its standard descriptors from this set.
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO);

  std::vector<std::string> argv = {NORVANE_TOOL_PATH};
  if (!options.readOnlyFolder.empty()) {
    // The shell receives the folder as $0 and the tool with its arguments as "$@". Binding the
    // folder onto itself makes it a mount point that can be remounted read-only, and exec keeps
    // the process id that is later killed or waited for.
    argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
            options.readOnlyFolder, NORVANE_TOOL_PATH};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment(options);
  // Taken only once argv is complete, since a later insertion could move the strings.
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  pid_t pid = -1;
  int spawned = 0;
  {
    std::lock_guard<std::mutex> lock(g_spawnLock);
    rlimit previous = {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    if (options.fileSizeLimit) {
      rlimit limited = previous;
      // Only the soft limit changes; the hard limit stays, so the earlier value can be restored
      // without privileges.
      limited.rlim_cur = static_cast<rlim_t>(*options.fileSizeLimit);
      if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ADD_FAILURE() << "setrlimit failed";
    }
    spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                            envPointers.data());
    if (options.fileSizeLimit) ::setrlimit(RLIMIT_FSIZE, &previous);
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
    return run;
  }
  // While the parent holds a write end, the pipe never reports end of file, and Drain would wait
  // until the deadline.
  outWrite.Close();
  errWrite.Close();

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  if (!Drain(outRead, errRead.Get(), run.out, run.err, options.closeStdoutAfter, deadline)) {
    run.timedOut = true;
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-tool-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  // The temporary stream is closed at the end of this statement, so the bytes are flushed before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SourcePath(const std::string& relative) {
  return std::string(NORVANE_SOURCE_DIR) + "/" + relative;
}
