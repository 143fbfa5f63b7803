// Peak resident memory of the norvane tool over a long stream: `frames --json` and `extract`
// on files of many hours (10 by default), made here by repeating the bundled samples' frames,
// beside `info` on the same file for the memory the tool and the filter need anyway. Each run
// is a child process; its peak comes from wait4. Figures are printed, nothing is asserted.
//
//   tool_memory_bench [--hours=N] [--keep]
//
// Other arguments (those scripts/bench.sh gives every benchmark) are ignored.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `prefix` once, then `body` repeated until the frames last `hours` at `bodySeconds` each.
struct LongFile {
  std::string path;
  double hours;
  std::uintmax_t bytes;
};

LongFile MakeLongFile(const std::string& path, const std::string& prefix, const std::string& body,
                      double bodySeconds, double hours) {
  const auto copies = static_cast<long>(std::ceil(hours * 3600.0 / bodySeconds));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << prefix;
  for (long i = 0; i < copies; ++i) out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.close();
  return {path, static_cast<double>(copies) * bodySeconds / 3600.0,
          std::filesystem::file_size(path)};
}

struct Run {
  int exitStatus = -1;
  long peakKb = 0;
  double seconds = 0;
};

Run RunTool(const std::vector<std::string>& args, const std::string& registry) {
  std::vector<std::string> argv = {NORVANE_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "NORVANE_REGISTRY=", 17) != 0) env.emplace_back(*entry);
  }
  env.push_back("NORVANE_REGISTRY=" + registry);
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, NORVANE_TOOL_PATH, &actions, nullptr, argvPointers.data(),
                  envPointers.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKb = usage.ru_maxrss;
  return run;
}

void Report(const char* format, const LongFile& file, const char* command, const Run& run) {
  std::printf("%-4s %5.1f h %8.1f MB  %-14s peak RSS %7.1f MB  %7.2f s%s\n", format, file.hours,
              static_cast<double>(file.bytes) / 1e6, command,
              static_cast<double>(run.peakKb) / 1024.0, run.seconds,
              run.exitStatus == 0 ? "" : "  (FAILED)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 10;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--hours=", 8) == 0) hours = std::atof(argv[i] + 8);
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
  }
  std::string folder =
      (std::filesystem::temp_directory_path() / "norvane-tool-memory-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string registry = folder + "/registry.json";

  // The bundled samples: 284 AMR frames of 20 ms after the magic, 174 ADTS frames of 1024
  // samples at 44.1 kHz.
  const std::string amr = ReadWhole(std::string(NORVANE_SOURCE_DIR) + "/samples/speech.amr");
  const std::string aac = ReadWhole(std::string(NORVANE_SOURCE_DIR) + "/samples/stereo.aac");
  const LongFile files[] = {
      MakeLongFile(folder + "/long.amr", amr.substr(0, 6), amr.substr(6), 284 * 0.020, hours),
      MakeLongFile(folder + "/long.aac", "", aac, 174 * 1024.0 / 44100.0, hours),
  };
  std::printf("tool: %s\n", NORVANE_TOOL_PATH);
  for (const LongFile& file : files) {
    const char* format = file.path.substr(file.path.size() - 3) == "amr" ? "AMR" : "AAC";
    Report(format, file, "info", RunTool({"info", file.path}, registry));
    Report(format, file, "frames --json", RunTool({"frames", "--json", file.path}, registry));
    const std::string out = folder + "/out." + file.path.substr(file.path.size() - 3);
    Report(format, file, "extract", RunTool({"extract", file.path, "-o", out}, registry));
    std::filesystem::remove(out);
  }
  if (keep) {
    std::printf("files kept in %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder);
  }
  return 0;
}
