// The replaced nothrow operator new and new[]: they ask the switches below, then defer to the
// ordinary throwing operators, so that every block still comes from (and goes back to) the
// runtime's own allocator and the sanitizers see matching pairs.
#include "tests/hardening/allocation_faults.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

namespace allocation_faults {

namespace {

// This thread's switch: successes left before failing (negative: off), failures left.
thread_local int tlsSuccessesLeft = -1;
thread_local int tlsFailuresLeft = 0;

// The switch by size, shared between threads.
struct SizeSwitch {
  std::mutex lock;
  size_t bytes = 0;
  int successesLeft = -1;  // negative: off
  int failuresLeft = 0;
  std::thread::id spared;
};
SizeSwitch sizeSwitch;
std::atomic<bool> sizeArmed{false};
std::atomic<int> failed{0};

bool CountThisThread() {
  if (tlsSuccessesLeft < 0) return false;
  if (tlsSuccessesLeft > 0) {
    --tlsSuccessesLeft;
    return false;
  }
  if (--tlsFailuresLeft <= 0) tlsSuccessesLeft = -1;
  return true;
}

bool CountBySize(size_t bytes) {
  if (!sizeArmed.load()) return false;
  std::lock_guard guard(sizeSwitch.lock);
  if (sizeSwitch.successesLeft < 0 || bytes != sizeSwitch.bytes ||
      std::this_thread::get_id() == sizeSwitch.spared) {
    return false;
  }
  if (sizeSwitch.successesLeft > 0) {
    --sizeSwitch.successesLeft;
    return false;
  }
  if (--sizeSwitch.failuresLeft <= 0) {
    sizeSwitch.successesLeft = -1;
    sizeArmed.store(false);
  }
  return true;
}

bool ShouldFail(size_t bytes) {
  const bool fail = CountThisThread() || CountBySize(bytes);
  if (fail) failed.fetch_add(1);
  return fail;
}

}  // namespace

void FailOnThisThread(int successes, int failures) {
  failed.store(0);
  tlsSuccessesLeft = failures > 0 ? successes : -1;
  tlsFailuresLeft = failures;
}

void FailOfSizeElsewhere(size_t bytes, int successes, int failures) {
  failed.store(0);
  std::lock_guard guard(sizeSwitch.lock);
  sizeSwitch.bytes = bytes;
  sizeSwitch.successesLeft = failures > 0 ? successes : -1;
  sizeSwitch.failuresLeft = failures;
  sizeSwitch.spared = std::this_thread::get_id();
  sizeArmed.store(failures > 0);
}

void Reset() {
  tlsSuccessesLeft = -1;
  tlsFailuresLeft = 0;
  std::lock_guard guard(sizeSwitch.lock);
  sizeSwitch.successesLeft = -1;
  sizeSwitch.failuresLeft = 0;
  sizeArmed.store(false);
}

int Failed() { return failed.load(); }

}  // namespace allocation_faults

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (allocation_faults::ShouldFail(bytes)) return nullptr;
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}

// Over-aligned objects (sample objects take a cache line each) come through this form.
void* operator new(std::size_t bytes, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  if (allocation_faults::ShouldFail(bytes)) return nullptr;
  try {
    return ::operator new(bytes, alignment);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (allocation_faults::ShouldFail(bytes)) return nullptr;
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}
