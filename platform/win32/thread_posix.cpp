// Threads: CreateThread over detached pthreads; the handle is a waitable object that becomes
// signalled, with the exit code set, when the start routine returns.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/win32/errors_posix.h"
#include "platform/win32/fault_points_posix.h"
#include "platform/win32/waitable_posix.h"

namespace {

using norvane::posix::FailWith;

// Thread ids are handed out from a counter on a thread's first need: unique for the life of
// the process and never 0.
std::atomic<DWORD> nextThreadId{1};
// Every lock taken and left asks for it, so it lives in the static TLS block: this library is
// loaded with the program that uses it, and four bytes fit the room kept for late loads.
__attribute__((tls_model("initial-exec"))) thread_local DWORD currentThreadId = 0;

DWORD NewThreadId() { return nextThreadId.fetch_add(1, std::memory_order_relaxed); }

// What FreeLibraryAndExitThread throws to end the thread's start routine; caught where the
// thread began, in this library, once none of the routine's frames is left.
struct ThreadExit {
  HMODULE module;
  DWORD code;
};

class Thread final : public norvane::posix::Waitable {
 public:
  Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, bool suspended)
      : start_(start), parameter_(parameter), id_(id), suspended_(suspended) {}

  // Dispatcher-locked state.
  bool IsSignalled() const override { return finished_; }
  void Acquire() override {}
  DWORD ExitCode() const { return finished_ ? exitCode_ : static_cast<DWORD>(STILL_ACTIVE); }
  int priority = THREAD_PRIORITY_NORMAL;

  // Answers the previous suspend count and starts the thread when it was suspended.
  DWORD Resume() {
    DWORD previous = suspended_ ? 1 : 0;
    if (suspended_) {
      suspended_ = false;
      resumed_.notify_all();
    }
    return previous;
  }

  void Run() {
    currentThreadId = id_;
    {
      std::unique_lock lock(norvane::posix::DispatcherLock());
      resumed_.wait(lock, [this] { return !suspended_; });
    }
    DWORD code = 0;
    try {
      code = start_(parameter_);
    } catch (const ThreadExit& exit) {
      code = exit.code;
      FreeLibrary(exit.module);
    }
    std::lock_guard guard(norvane::posix::DispatcherLock());
    exitCode_ = code;
    finished_ = true;
    WakeWaiters();
  }

 private:
  const LPTHREAD_START_ROUTINE start_;
  const LPVOID parameter_;
  const DWORD id_;
  bool suspended_;
  bool finished_ = false;
  DWORD exitCode_ = 0;
  std::condition_variable resumed_;
};

void* ThreadMain(void* context) {
  // The thread holds its own reference: it runs to the end even if every handle is closed.
  std::unique_ptr<std::shared_ptr<Thread>> self(static_cast<std::shared_ptr<Thread>*>(context));
  (*self)->Run();
  return nullptr;
}

bool ValidPriority(int priority) {
  return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
         priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

DWORD WINAPI GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = NewThreadId();
  return currentThreadId;
}

VOID WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) {
  throw ThreadExit{module, exitCode};
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
  if (!startAddress) return FailWith(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  if (NORVANE_FAULT(CreateThread)) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  }
  DWORD id = NewThreadId();
  auto thread = std::make_shared<Thread>(startAddress, parameter, id,
                                         (creationFlags & CREATE_SUSPENDED) != 0);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stackSize < minimum ? minimum : stackSize;
    pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
  }
  auto* context = new std::shared_ptr<Thread>(thread);
  pthread_t pthread;
  int error = pthread_create(&pthread, &attributes, ThreadMain, context);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete context;
    return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  }
  if (threadId) *threadId = id;
  return norvane::posix::InsertHandle(std::move(thread));
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  auto t = norvane::posix::LookupHandleAs<Thread>(thread);
  if (!t) return FailWith(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
  std::lock_guard guard(norvane::posix::DispatcherLock());
  return t->Resume();
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = norvane::posix::LookupHandleAs<Thread>(thread);
  if (!t) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (!exitCode) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard guard(norvane::posix::DispatcherLock());
  *exitCode = t->ExitCode();
  return TRUE;
}

// Priorities are accepted and remembered; threads here all run at the scheduler's default.
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  auto t = norvane::posix::LookupHandleAs<Thread>(thread);
  if (!t) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (!ValidPriority(priority)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard guard(norvane::posix::DispatcherLock());
  t->priority = priority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  auto t = norvane::posix::LookupHandleAs<Thread>(thread);
  if (!t) return FailWith(ERROR_INVALID_HANDLE, static_cast<int>(THREAD_PRIORITY_ERROR_RETURN));
  std::lock_guard guard(norvane::posix::DispatcherLock());
  return t->priority;
}
