// CWalkThread: the thread that goes on with a file's open walk after Load, beside the worker,
// so that Load returns at once on slow storage while the exact duration comes once the file
// has been read through. It reads through a handle of its own; its findings reach the reader
// through the seek index it grows and the totals it publishes after every step.
#pragma once

#include <atomic>
#include <mutex>

#include "formats/stream_walk.h"
#include "platform/win32/win32.h"
#include "streaming/walk_pacer.h"

class IWalkOwner {
 public:
  // Called on the walk thread once Arm has been called, after the totals it tells of are
  // published: when the walk has reached the end of the file, each time it has walked on over
  // what a file being written gained, and when that file settled. `tellGraph` says whether
  // the graph is to hear of a new length now: once at the walk's end, at most once each
  // kLengthChangeInterval while the file grows, and once more when it settles.
  virtual void OnWalkMeasured(bool tellGraph) = 0;

 protected:
  ~IWalkOwner() = default;
};

class CWalkThread {
 public:
  explicit CWalkThread(IWalkOwner* owner) : owner_(owner) {}
  // For tests: the pacer of a file's following; the real one unless set. Before Start.
  void SetPacer(IWalkPacer* pacer) { pacer_ = pacer; }
  // Ends the thread, waiting for it, and closes the handle.
  ~CWalkThread();
  CWalkThread(const CWalkThread&) = delete;
  CWalkThread& operator=(const CWalkThread&) = delete;

  // Takes over `walk`, begun on the stream, and `file`, a handle of its own on the same file
  // that it closes when done. Only while no thread runs.
  void Adopt(StreamWalk&& walk, HANDLE file);
  // Walks in a thread, from where the walk stands, unless it has ended or runs already (a
  // thread asked to stop that has not yet done so goes on). False when no thread can be made.
  bool Start();
  // Walks to the end in the calling thread; for when no thread can be made.
  void RunHere();
  // Asks the thread to end before its next step, without waiting: a read that a slow or
  // stalled device holds up never holds up the caller. The walk keeps its place for a later
  // Start.
  void Stop();
  // Stop, and waits for the thread to end.
  void Join();
  // Waits up to `timeoutMs` for the walk to reach the end of the file; true when it has. A
  // file being written is followed on after that, until it settles.
  bool WaitUntilEnded(DWORD timeoutMs);
  // From now on OnWalkEnded is called when the walk ends. Answers whether it has ended
  // already (then it never is).
  bool Arm();

  // What the last step found, and the count of publications it came with.
  WalkTotals Totals(unsigned* generation = nullptr) const;
  // The count of publications so far, without the lock: whoever took the totals of one need
  // not take them again until it changes.
  unsigned Generation() const { return generation_.load(std::memory_order_acquire); }
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // Set by every publication after the walk has reached the end; manual reset, for one
  // waiter (the worker at the moving end of the file).
  HANDLE ChangedEvent() const { return changedEvent_; }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Walk();
  // Follows a file that the walk has reached the end of: looks at its size at the pacer's
  // pace, walks on over what it gained, settles it. False once asked to stop.
  bool Follow();
  bool StopRequested();
  // Publishes the walk's totals; answers whether the owner is to be told (it is armed).
  bool Publish();
  // Publishes, tells the owner, and marks the end reached; answers whether the owner was told.
  bool PublishEnd(bool tellGraph);

  IWalkOwner* const owner_;
  StreamWalk walk_;  // the walk thread's alone while it runs
  HANDLE file_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE endedEvent_ = nullptr;
  HANDLE changedEvent_ = nullptr;
  HANDLE wakeEvent_ = nullptr;  // ends a wait for the next look at the file's size
  IWalkPacer* pacer_ = RealWalkPacer();
  // The following's own, on the walk thread.
  std::chrono::steady_clock::time_point lastGrowth_{};
  std::chrono::steady_clock::time_point lastLengthChange_{};
  bool lengthChangePending_ = false;
  bool grew_ = false;                 // the file grew since the walk began
  REFERENCE_TIME toldDuration_ = 0;   // the duration the graph last heard of
  std::atomic<bool> ended_{false};
  mutable std::mutex lock_;  // what follows
  bool stopRequested_ = false;
  bool exiting_ = false;  // the thread saw the stop request, or the walk ended: it is ending
  WalkTotals published_;
  std::atomic<unsigned> generation_{0};  // written under lock_
  bool armed_ = false;
};
