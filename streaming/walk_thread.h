// CWalkThread: the thread that goes on with a file's open walk after Load, beside the worker,
// so that Load returns at once on slow storage while the exact duration comes once the file
// has been read through. It reads through a handle of its own; its findings reach the reader
// through the seek index it grows and the totals it publishes after every step.
#pragma once

#include <atomic>
#include <mutex>

#include "formats/stream_walk.h"
#include "platform/win32/win32.h"

class IWalkOwner {
 public:
  // Called on the walk thread once the walk has ended and its totals are published. Not
  // called for a walk that ended before Arm, nor after Stop.
  virtual void OnWalkEnded() = 0;

 protected:
  ~IWalkOwner() = default;
};

class CWalkThread {
 public:
  explicit CWalkThread(IWalkOwner* owner) : owner_(owner) {}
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
  // Waits up to `timeoutMs` for the walk to end; true when it has.
  bool WaitUntilEnded(DWORD timeoutMs);
  // From now on OnWalkEnded is called when the walk ends. Answers whether it has ended
  // already (then it never is).
  bool Arm();

  // What the last step found.
  WalkTotals Totals() const;
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Walk();
  // Publishes the walk's totals after a step; answers whether the owner is to be told of the
  // end (Ended() turns true after that).
  bool Publish();

  IWalkOwner* const owner_;
  StreamWalk walk_;  // the walk thread's alone while it runs
  HANDLE file_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE endedEvent_ = nullptr;
  std::atomic<bool> ended_{false};
  mutable std::mutex lock_;  // what follows
  bool stopRequested_ = false;
  bool exiting_ = false;  // the thread saw the stop request, or the walk ended: it is ending
  WalkTotals published_;
  bool armed_ = false;
};
