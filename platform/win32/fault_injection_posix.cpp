// The test-only fault switches: per call, how many calls still succeed before failures begin.
#include "platform/win32/fault_points_posix.h"

#ifdef NORVANE_FAULT_INJECTION

#include <array>
#include <mutex>

namespace norvane::fault {

namespace {

constexpr size_t kCalls = static_cast<size_t>(Call::CreateThread) + 1;

// A negative count means the switch is off.
struct Switches {
  std::mutex lock;
  std::array<int, kCalls> successesLeft;
  // Whether the failure that successesLeft leads to is the only one.
  std::array<bool, kCalls> failOnce;
  int shortReadSuccessesLeft = -1;
  DWORD shortReadMax = 0;
  Switches() {
    successesLeft.fill(-1);
    failOnce.fill(false);
  }
};

Switches& State() {
  static Switches switches;
  return switches;
}

// Counts one call against a switch: true once the allowed successes are used up.
bool CountCall(int& successesLeft) {
  if (successesLeft < 0) return false;
  if (successesLeft > 0) {
    --successesLeft;
    return false;
  }
  return true;
}

void Arm(Call call, int successes, bool once) {
  Switches& s = State();
  std::lock_guard guard(s.lock);
  s.successesLeft[static_cast<size_t>(call)] = successes < 0 ? 0 : successes;
  s.failOnce[static_cast<size_t>(call)] = once;
}

}  // namespace

void FailAfter(Call call, int successes) { Arm(call, successes, false); }

void FailOnceAfter(Call call, int successes) { Arm(call, successes, true); }

void ShortReadAfter(int successes, DWORD maxBytes) {
  Switches& s = State();
  std::lock_guard guard(s.lock);
  s.shortReadSuccessesLeft = successes < 0 ? 0 : successes;
  s.shortReadMax = maxBytes;
}

void Reset() {
  Switches& s = State();
  std::lock_guard guard(s.lock);
  s.successesLeft.fill(-1);
  s.failOnce.fill(false);
  s.shortReadSuccessesLeft = -1;
  s.shortReadMax = 0;
}

namespace detail {

bool ShouldFail(Call call) {
  Switches& s = State();
  std::lock_guard guard(s.lock);
  const size_t index = static_cast<size_t>(call);
  if (!CountCall(s.successesLeft[index])) return false;
  if (s.failOnce[index]) s.successesLeft[index] = -1;
  return true;
}

DWORD LimitRead(DWORD requested) {
  Switches& s = State();
  std::lock_guard guard(s.lock);
  if (!CountCall(s.shortReadSuccessesLeft)) return requested;
  return requested < s.shortReadMax ? requested : s.shortReadMax;
}

}  // namespace detail

}  // namespace norvane::fault

#endif  // NORVANE_FAULT_INJECTION
