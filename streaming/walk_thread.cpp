// The walk thread's loop: a step, a publication, a look at the stop request; at the end of
// the file, a look at its size at the pacer's pace.
#include "streaming/walk_thread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "formats/file_access.h"

namespace {

// A step reads one block. The block starts small and doubles while steps are quick, up to the
// block of a walk without a thread, and halves while they are slow: so that on a fast disk the
// walk costs what it did in Load, and on a slow device a stop never waits long for the step
// in progress, nor does the worker's read wait long behind one.
// The smallest is more than 8 KB: the search for sync after damage asks for a whole frame (up
// to 8191 bytes) and the two bytes after it in one block.
constexpr DWORD kSmallestBlock = 16 * 1024;
constexpr auto kQuickStep = std::chrono::microseconds(1000);
constexpr auto kSlowStep = std::chrono::microseconds(3000);

}  // namespace

CWalkThread::~CWalkThread() {
  Join();
  if (file_ != nullptr) CloseHandle(file_);
  for (HANDLE event : {endedEvent_, changedEvent_, wakeEvent_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

void CWalkThread::Adopt(StreamWalk&& walk, HANDLE file) {
  Join();
  walk_ = std::move(walk);
  if (file_ != nullptr) CloseHandle(file_);
  file_ = file;
  for (HANDLE* event : {&endedEvent_, &changedEvent_, &wakeEvent_}) {
    if (*event == nullptr) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (*event != nullptr) ResetEvent(*event);
  }
  std::lock_guard hold(lock_);
  published_ = walk_.Totals();
  armed_ = false;
  ended_.store(published_.ended, std::memory_order_release);
  if (published_.ended && endedEvent_ != nullptr) SetEvent(endedEvent_);
}

bool CWalkThread::Start() {
  if (Totals().settled) return true;
  if (thread_ != nullptr) {
    {
      std::lock_guard hold(lock_);
      if (!exiting_) {
        // It goes on: the request is withdrawn, and so is the wake that came with it, or its
        // waits for the next look would end at once.
        stopRequested_ = false;
        ResetEvent(wakeEvent_);
        return true;
      }
    }
    // It is past its last look at the request: it ends without another step.
    Join();
  }
  if (endedEvent_ == nullptr || changedEvent_ == nullptr || wakeEvent_ == nullptr) return false;
  {
    std::lock_guard hold(lock_);
    stopRequested_ = false;
    exiting_ = false;
  }
  ResetEvent(wakeEvent_);
  thread_ = CreateThread(nullptr, 0, &CWalkThread::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) return false;
  // The worker's reads come first where the two threads meet.
  SetThreadPriority(thread_, THREAD_PRIORITY_BELOW_NORMAL);
  return true;
}

void CWalkThread::RunHere() {
  // No thread to follow the file with: the walk goes to its end and settles there.
  walk_.RunToEnd(file_);
  walk_.Settle();
  PublishEnd(true);
}

void CWalkThread::Stop() {
  std::lock_guard hold(lock_);
  stopRequested_ = true;
  if (wakeEvent_ != nullptr) SetEvent(wakeEvent_);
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

WalkTotals CWalkThread::Totals(unsigned* generation) const {
  std::lock_guard hold(lock_);
  if (generation != nullptr) *generation = generation_.load(std::memory_order_relaxed);
  return published_;
}

DWORD WINAPI CWalkThread::ThreadMain(LPVOID self) {
  static_cast<CWalkThread*>(self)->Walk();
  return 0;
}

bool CWalkThread::StopRequested() {
  std::lock_guard hold(lock_);
  if (stopRequested_) exiting_ = true;
  return stopRequested_;
}

void CWalkThread::Walk() {
  using Clock = std::chrono::steady_clock;
  const DWORD largest = walk_.LargestBlock();
  DWORD block = std::min(largest, FileBlockReader::kDefaultBlockBytes);
  lastGrowth_ = pacer_->Now();
  for (;;) {
    if (StopRequested()) return;
    if (walk_.Totals().ended) {
      if (!Follow()) return;
      continue;
    }
    const Clock::time_point began = Clock::now();
    walk_.Step(file_, block, block);
    const Clock::duration took = Clock::now() - began;
    if (walk_.Totals().ended) {
      // The end of the file as it is. Over what a growing file gained, the graph hears of
      // the new length at most once a kLengthChangeInterval.
      const bool first = !Ended();
      const Clock::time_point now = pacer_->Now();
      const REFERENCE_TIME duration = walk_.Totals().duration;
      const bool changed = first || duration != toldDuration_;
      const bool tell = changed && (first || now - lastLengthChange_ >= kLengthChangeInterval);
      const bool told = PublishEnd(tell);
      // Before Load has armed the walk, Load itself takes the measures.
      if (told ? tell : first) toldDuration_ = duration;
      if (told && tell) lastLengthChange_ = now;
      lengthChangePending_ = changed && !tell;
      continue;
    }
    Publish();
    if (took < kQuickStep) block = std::min(largest, block * 2);
    if (took > kSlowStep) block = std::max(kSmallestBlock, block / 2);
  }
}

bool CWalkThread::Follow() {
  const WalkTotals& totals = walk_.Totals();
  if (totals.settled) {
    std::lock_guard hold(lock_);
    exiting_ = true;
    return false;
  }
  pacer_->WaitForNextLook(wakeEvent_);
  if (StopRequested()) return false;
  DWORD size = totals.fileSize;
  if (!QueryFileSize(file_, &size)) size = totals.fileSize;
  const auto now = pacer_->Now();
  if (size > totals.fileSize) {
    walk_.Extend(size);
    lastGrowth_ = now;
    grew_ = true;
    return true;
  }
  // A file that shrank was replaced or started over: its stream ends with what was found.
  if (size < totals.fileSize || now - lastGrowth_ >= kSettleTime) {
    walk_.Settle();
    // Once more for a file that grew, as its growth ends; otherwise only if settling changed
    // its length (a last AMR frame cut short now counts).
    const bool tell = grew_ || walk_.Totals().duration != toldDuration_;
    if (PublishEnd(tell) && tell) toldDuration_ = walk_.Totals().duration;
    lengthChangePending_ = false;
    return true;
  }
  if (lengthChangePending_ && now - lastLengthChange_ >= kLengthChangeInterval) {
    lastLengthChange_ = now;
    lengthChangePending_ = false;
    if (Publish()) {
      owner_->OnWalkMeasured(true);
      toldDuration_ = walk_.Totals().duration;
    }
  }
  return true;
}

bool CWalkThread::Publish() {
  std::lock_guard hold(lock_);
  published_ = walk_.Totals();
  generation_.fetch_add(1, std::memory_order_release);
  if (changedEvent_ != nullptr && published_.ended) SetEvent(changedEvent_);
  return published_.ended && armed_;
}

bool CWalkThread::PublishEnd(bool tellGraph) {
  const bool told = Publish();
  if (told) owner_->OnWalkMeasured(tellGraph);
  // Last, so that whoever waits for the end finds the owner's part done too.
  if (!Ended()) {
    ended_.store(true, std::memory_order_release);
    if (endedEvent_ != nullptr) SetEvent(endedEvent_);
  }
  return told;
}
