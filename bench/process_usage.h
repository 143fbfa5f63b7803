// What the whole process has used so far: resident memory and its peak, read calls and bytes,
// CPU time and context switches. Benchmarks take two readings and print the difference.
#pragma once

#include <cstdint>

struct ProcessUsage {
  int64_t residentKb = 0;      // VmRSS
  int64_t peakResidentKb = 0;  // VmHWM: the peak since the process started
  uint64_t readCalls = 0;      // read-type system calls
  uint64_t readBytes = 0;      // bytes those calls returned (the page cache included)
  double cpuSeconds = 0;       // user and system time of every thread
  uint64_t contextSwitches = 0;  // voluntary and involuntary
};

ProcessUsage ReadProcessUsage();
