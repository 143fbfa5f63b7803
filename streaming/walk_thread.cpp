// The walk thread's loop: a step, a publication, and a look at the stop request.
#include "streaming/walk_thread.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// A step reads one block. The block starts small and doubles while steps are quick, up to the
// block of a walk without a thread, and halves while they are slow: so that on a fast disk the
// walk costs what it did in Load, and on a slow device a stop never waits long for the step
// in progress, nor does the worker's read wait long behind one.
// At least 8 KB and a little more: the search for sync after damage asks for a whole frame
// (up to 8191 bytes) and the two bytes after it in one block.
constexpr DWORD kSmallestBlock = 16 * 1024;
constexpr auto kQuickStep = std::chrono::microseconds(1000);
constexpr auto kSlowStep = std::chrono::microseconds(3000);

DWORD LargestBlock(const StreamWalk& walk) {
  return walk.IsAmr() ? FileBlockReader::kDefaultBlockBytes
                      : FileBlockReader::kSparseWalkBlockBytes;
}

}  // namespace

CWalkThread::~CWalkThread() {
  Join();
  if (file_ != nullptr) CloseHandle(file_);
  if (endedEvent_ != nullptr) CloseHandle(endedEvent_);
}

void CWalkThread::Adopt(StreamWalk&& walk, HANDLE file) {
  Join();
  walk_ = std::move(walk);
  if (file_ != nullptr) CloseHandle(file_);
  file_ = file;
  if (endedEvent_ == nullptr) endedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (endedEvent_ != nullptr) ResetEvent(endedEvent_);
  std::lock_guard hold(lock_);
  published_ = walk_.Totals();
  armed_ = false;
  ended_.store(published_.ended, std::memory_order_release);
  if (published_.ended && endedEvent_ != nullptr) SetEvent(endedEvent_);
}

bool CWalkThread::Start() {
  if (Ended()) return true;
  if (thread_ != nullptr) {
    {
      std::lock_guard hold(lock_);
      if (!exiting_) {
        stopRequested_ = false;
        return true;
      }
    }
    // It is past its last look at the request: it ends without another step.
    Join();
  }
  if (endedEvent_ == nullptr) return false;
  {
    std::lock_guard hold(lock_);
    stopRequested_ = false;
    exiting_ = false;
  }
  thread_ = CreateThread(nullptr, 0, &CWalkThread::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) return false;
  // The worker's reads come first where the two threads meet.
  SetThreadPriority(thread_, THREAD_PRIORITY_BELOW_NORMAL);
  return true;
}

void CWalkThread::RunHere() {
  {
    std::lock_guard hold(lock_);
    stopRequested_ = false;
  }
  Walk();
}

void CWalkThread::Stop() {
  std::lock_guard hold(lock_);
  stopRequested_ = true;
}

void CWalkThread::Join() {
  if (thread_ == nullptr) return;
  Stop();
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

bool CWalkThread::WaitUntilEnded(DWORD timeoutMs) {
  if (Ended()) return true;
  if (endedEvent_ == nullptr) return false;
  WaitForSingleObject(endedEvent_, timeoutMs);
  return Ended();
}

bool CWalkThread::Arm() {
  std::lock_guard hold(lock_);
  armed_ = true;
  return published_.ended;
}

WalkTotals CWalkThread::Totals() const {
  std::lock_guard hold(lock_);
  return published_;
}

DWORD WINAPI CWalkThread::ThreadMain(LPVOID self) {
  static_cast<CWalkThread*>(self)->Walk();
  return 0;
}

void CWalkThread::Walk() {
  using Clock = std::chrono::steady_clock;
  const DWORD largest = LargestBlock(walk_);
  DWORD block = std::min(largest, FileBlockReader::kDefaultBlockBytes);
  for (;;) {
    {
      std::lock_guard hold(lock_);
      if (stopRequested_) {
        exiting_ = true;
        return;
      }
    }
    const Clock::time_point began = Clock::now();
    walk_.Step(file_, block, block);
    const Clock::duration took = Clock::now() - began;
    if (Publish()) owner_->OnWalkEnded();
    if (walk_.Totals().ended) {
      {
        std::lock_guard hold(lock_);
        exiting_ = true;
      }
      // Last, so that whoever waits for the end finds the owner's part done too.
      ended_.store(true, std::memory_order_release);
      if (endedEvent_ != nullptr) SetEvent(endedEvent_);
      return;
    }
    if (took < kQuickStep) block = std::min(largest, block * 2);
    if (took > kSlowStep) block = std::max(kSmallestBlock, block / 2);
  }
}

bool CWalkThread::Publish() {
  std::lock_guard hold(lock_);
  published_ = walk_.Totals();
  return published_.ended && armed_;
}
