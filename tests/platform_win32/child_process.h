// Runs the registry test's second process (registry_child), optionally inside a private mount
// namespace in which one file or folder is bind-mounted read-only, so that even root cannot
// write it there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {

// The exit status a child uses to say that the kernel refused it a mount namespace.
constexpr int kNoNamespace = 77;

struct ChildResult {
  int exitStatus = -1;
  std::vector<std::string> lines;
};

class Child {
 public:
  // Starts `program` with `args`; with `readOnly` set, that path is read-only for the child.
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& readOnly = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string roPath = readOnly.string();

    pid_ = fork();
    if (pid_ == 0) {
      // Only plain system calls from here to exec.
      if (!roPath.empty() && !MakeReadOnly(roPath.c_str())) _exit(kNoNamespace);
      dup2(fds[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }

  ~Child() {
    if (pid_ > 0) Wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ChildResult Wait() {
    ChildResult result;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.lines.push_back(line);
    return result;
  }

 private:
  // A private mount namespace (a user namespace too where a plain one is refused), in which
  // `path` is bound over itself and remounted read-only. Mounts made here never reach the
  // parent's namespace.
  static bool MakeReadOnly(const char* path) {
    if (unshare(CLONE_NEWNS) != 0) {
      uid_t uid = getuid();
      gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
      char map[64];
      int fd = open("/proc/self/setgroups", O_WRONLY);
      if (fd >= 0) {
        (void)!write(fd, "deny", 4);
        close(fd);
      }
      int len = snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
      fd = open("/proc/self/uid_map", O_WRONLY);
      if (fd < 0 || write(fd, map, len) != len) return false;
      close(fd);
      len = snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
      fd = open("/proc/self/gid_map", O_WRONLY);
      if (fd < 0 || write(fd, map, len) != len) return false;
      close(fd);
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount(path, path, nullptr, MS_BIND, nullptr) != 0) return false;
    return mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace norvane::test
