// The check harness: step reports, failure count and the watchdog.
#include "tests/windows/harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace wintest {
namespace {

// Runs each check as a named step on the calling thread while a second, detached thread holds a
// deadline over it. RunStep arms the deadline, calls the body, disarms it, and judges the result
// by whether the shared failure count grew. Fail adds to that count and prints under the current
// step name. Neither global is locked, since the watchdog thread reads only its own copies under
// its mutex.
int g_failures = 0;
std::string g_step = "(no step)";

// Watches the running step; ends the process when it overruns its time.
class Watchdog {
 public:
  Watchdog() : m_thread([this] { Watch(); }) { m_thread.detach(); }

  void Arm(const std::string& step, DWORD timeoutMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_step = step;
    m_doing = "starting";
    m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_armed = true;
    m_changed.notify_all();
  }
  void Note(const std::string& doing) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_doing = doing;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_armed = false;
    m_changed.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Watch() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      if (!m_armed) {
        m_changed.wait(lock);
        continue;
      }
      // Arm and Disarm also wake this wait, and the loop then rereads the state. The clock is
      // compared again because the deadline may have moved while the wait was getting the lock
      // back.
      if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
          Clock::now() >= m_deadline) {
        std::printf("[ HUNG ] %s: still running when its time ran out, while: %s\n", m_step.c_str(),
                    m_doing.c_str());
        // TerminateProcess does not flush stdio buffers, so the report would be lost without this.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    }
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_step;
  std::string m_doing;
  Clock::time_point m_deadline;
  bool m_armed = false;
  // Declared last so that the mutex, condition and flags are constructed before the thread starts
  // using them.
  std::thread m_thread;
};

Watchdog& TheWatchdog() {
  // The detached thread keeps using the object, so a static destructor must not destroy it at
  // exit.
  static Watchdog* watchdog = new Watchdog();  // lives until the process ends
  return *watchdog;
}

}  // namespace

bool RunStep(const std::string& name, const std::function<void()>& body, DWORD timeoutMs) {
  const int before = g_failures;
  g_step = name;
  std::printf("[ RUN  ] %s\n", name.c_str());
  std::fflush(stdout);
  const auto started = std::chrono::steady_clock::now();
  TheWatchdog().Arm(name, timeoutMs);
  try {
    body();
  } catch (const StepAborted&) {
    // A failed CHECK inside REQUIRE has already been counted; this counts only an abort that
    // recorded nothing.
    if (g_failures == before) ++g_failures;
  } catch (const std::exception& e) {
    Fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
  }
  TheWatchdog().Disarm();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  const bool passed = g_failures == before;
  std::printf("[ %s ] %s (%lld ms)\n", passed ? " OK " : "FAIL", name.c_str(), ms);
  std::fflush(stdout);
  g_step = "(no step)";
  return passed;
}

const std::string& CurrentStep() { return g_step; }

void Progress(const std::string& doing) { TheWatchdog().Note(doing); }

void SkipStep(const std::string& name, const std::string& because) {
  // Counted so that a run with skipped steps cannot end as passed.
  ++g_failures;
  std::printf("[ SKIP ] %s: not run, %s\n", name.c_str(), because.c_str());
  std::fflush(stdout);
}

void Fail(const char* file, int line, const std::string& what) {
  ++g_failures;
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    // Keeps what follows the last separator of either kind: "tests/windows/a.cpp" prints as
    // "a.cpp".
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::printf("FAIL [%s] %s:%d: %s\n", g_step.c_str(), base, line, what.c_str());
  std::fflush(stdout);
}

int FailureCount() { return g_failures; }

std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// UTF-8, so that a path with letters outside the ANSI code page reads right in the report.
std::string Narrow(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  // Length -1 makes the count include the terminator: "ab" gives 3, trimmed to 2 below. Failure
  // gives 0 and empty text 1.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}

std::string GuidText(REFGUID guid) {
  // The braced form takes 38 characters and a terminator, so 40 is enough.
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return Narrow(text);
}

}  // namespace wintest
