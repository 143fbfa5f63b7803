// The process usage figures from Linux's /proc/self files and getrusage.
#include "bench/process_usage.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A whole /proc file, taken in one read so that the figures in it belong together.
std::string Contents(const char* file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "key:" at the start of a line of `text`, 0 when absent.
int64_t FieldOf(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      std::istringstream value(line.substr(key.size() + 1));
      int64_t number = 0;
      value >> number;
      return number;
    }
  }
  return 0;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  ProcessUsage usage;
  const std::string status = Contents("/proc/self/status");
  usage.residentKb = FieldOf(status, "VmRSS");
  usage.peakResidentKb = FieldOf(status, "VmHWM");
  const std::string io = Contents("/proc/self/io");
  usage.readCalls = static_cast<uint64_t>(FieldOf(io, "syscr"));
  usage.readBytes = static_cast<uint64_t>(FieldOf(io, "rchar"));
  rusage self{};
  if (getrusage(RUSAGE_SELF, &self) == 0) {
    usage.cpuSeconds = Seconds(self.ru_utime) + Seconds(self.ru_stime);
    usage.contextSwitches = static_cast<uint64_t>(self.ru_nvcsw + self.ru_nivcsw);
  }
  return usage;
}
