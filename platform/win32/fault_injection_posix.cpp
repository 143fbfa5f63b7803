// The test-only fault switches: per call, how many calls still succeed before failures begin;
// and the read hold and read delay, which make ReadFile wait for a test or crawl.
#include "platform/win32/fault_points_posix.h"

#ifdef NORVANE_FAULT_INJECTION

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

// The read hold has its own lock, which a held read gives up while it waits (a condition
// variable's wait), so that every other switch and every other read stays usable.
struct ReadHold {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  DWORD from = 0;
  DWORD to = 0;
  int waiting = 0;
  // Counts releases: a read waits until the count it came in with has moved on, so a hold
  // armed again right after a release does not catch the reads that release let go.
  uint64_t releases = 0;
  DWORD delayPer64KiB = 0;
};

ReadHold& Hold() {
  static ReadHold hold;
  return hold;
}

void ReleaseLocked(ReadHold& h) {
  h.armed = false;
  ++h.releases;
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

void HoldReads(DWORD from, DWORD to) {
  ReadHold& h = Hold();
  std::lock_guard guard(h.lock);
  h.armed = true;
  h.from = from;
  h.to = to;
}

bool WaitForHeldRead(DWORD timeoutMs) {
  ReadHold& h = Hold();
  std::unique_lock guard(h.lock);
  auto held = [&h] { return h.waiting > 0; };
  if (timeoutMs == INFINITE) {
    h.changed.wait(guard, held);
    return true;
  }
  return h.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), held);
}

int HeldReads() {
  ReadHold& h = Hold();
  std::lock_guard guard(h.lock);
  return h.waiting;
}

void ReleaseHeldReads() {
  ReadHold& h = Hold();
  {
    std::lock_guard guard(h.lock);
    ReleaseLocked(h);
  }
  h.changed.notify_all();
}

void DelayReads(DWORD microsecondsPer64KiB) {
  ReadHold& h = Hold();
  std::lock_guard guard(h.lock);
  h.delayPer64KiB = microsecondsPer64KiB;
}

void Reset() {
  {
    Switches& s = State();
    std::lock_guard guard(s.lock);
    s.successesLeft.fill(-1);
    s.failOnce.fill(false);
    s.shortReadSuccessesLeft = -1;
    s.shortReadMax = 0;
  }
  ReadHold& h = Hold();
  {
    std::lock_guard guard(h.lock);
    ReleaseLocked(h);
    h.delayPer64KiB = 0;
  }
  h.changed.notify_all();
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

void DelayRead(DWORD requested) {
  ReadHold& h = Hold();
  DWORD perUnit;
  {
    std::lock_guard guard(h.lock);
    perUnit = h.delayPer64KiB;
  }
  if (perUnit == 0) return;
  const uint64_t units = requested == 0 ? 1 : (uint64_t{requested} + 0xFFFF) / 0x10000;
  std::this_thread::sleep_for(std::chrono::microseconds(units * perUnit));
}

void HoldRead(int64_t position, DWORD count) {
  ReadHold& h = Hold();
  std::unique_lock guard(h.lock);
  if (!h.armed || count == 0) return;
  const int64_t end = position + count;
  if (end <= int64_t{h.from} || position >= int64_t{h.to}) return;
  const uint64_t arrivedIn = h.releases;
  ++h.waiting;
  h.changed.notify_all();
  h.changed.wait(guard, [&] { return h.releases != arrivedIn; });
  --h.waiting;
}

}  // namespace detail

}  // namespace norvane::fault

#endif  // NORVANE_FAULT_INJECTION
