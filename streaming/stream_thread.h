// The streaming worker: one thread that takes buffers from the filter's allocator and fills
// them, driven by run, pause, stop and seek commands from control threads.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/worker_thread.h"

class IReaderFilter;

// The abstract worker. Commands are serialised by the client lock (m_AccessLock, the
// "worker lock"), which each command holds for its whole duration, including the wait for
// the thread's reply. The thread itself never takes that lock and looks for a new command
// only between two buffers.
class CStreamThread : public CAMThread {
 public:
  // The last command given.
  enum WorkerState : LONG { Paused = 0, Running = 1, Stopped = 2 };
  // What a command asks of the thread; the thread replies 0 before acting on it.
  enum WorkerRequest : DWORD { RequestPause = 0, RequestRun = 1, RequestExit = 2 };

  // `owner` is not counted: the filter owns the worker and outlives it. `result` (when not
  // null) receives a failure to set up the request channel; it is not written otherwise.
  explicit CStreamThread(IReaderFilter* owner, HRESULT* result = nullptr);

  // The thread procedure: waits for requests and streams after each run request.
  virtual DWORD WorkerMain();
  // Stops the thread and drops the allocator.
  ~CStreamThread() override;
  // Keeps `allocator` and sets its properties: `properties`, or 100 buffers of 64000 bytes,
  // alignment 1, prefix 0 when null. Answers SetProperties' result; the allocator is kept
  // even when the properties are refused. Another allocator kept before is detached first
  // (the thread stopped, the allocator decommitted and released). E_POINTER for null.
  virtual HRESULT SetAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties);

  // SetAllocator with the default properties; on failure the allocator is detached again.
  HRESULT AttachAllocator(IMemAllocator* allocator);
  // Stops the thread and releases the allocator; S_OK.
  HRESULT DetachAllocator();
  // Commits the allocator and creates the thread when there is none, then sends a run
  // request. E_UNEXPECTED without an allocator, the commit's failure, or E_FAIL when the
  // thread cannot be created (the allocator stays committed).
  HRESULT Run();
  // E_UNEXPECTED without a thread.
  HRESULT Pause();
  // Ends the thread, waits for it and decommits the allocator. S_FALSE without a thread.
  HRESULT Stop();
  // Positions the source for the run (see IReaderFilter::PositionForRestart; it resumes
  // unless a seek came since the last stop), then runs.
  HRESULT Restart();
  // Repositions the source at `start`. A running worker is flushed and paused around the
  // repositioning and runs again afterwards (the result is that of the run); a paused or
  // stopped one is only repositioned (S_OK).
  HRESULT Seek(REFERENCE_TIME start);

  WorkerState State();

 protected:
  // Hands one buffer to the subclass. S_OK goes on with the next buffer; another success
  // code ends the loop quietly; a failure is reported through OnError.
  virtual HRESULT FillBuffer(IMediaSample* buffer) = 0;
  virtual HRESULT OnEndOfStream() = 0;
  virtual void OnError(HRESULT result) = 0;
  virtual HRESULT OnBeginFlush() = 0;
  virtual HRESULT OnEndFlush() = 0;

  IReaderFilter* Owner() const { return ownerFilter; }

 private:
  DWORD ThreadProc() final { return WorkerMain(); }
  // Streams buffers until a request arrives, the stream ends or an error stops it.
  void StreamLoop();

  WorkerState workerState;
  // A seek came since the last Stop: a restart goes on from where it put the source.
  bool seekedSinceStop = false;
  IMemAllocator* bufferAllocator;
  IReaderFilter* const ownerFilter;
};

// The worker of the reader filter: its hooks forward to the filter.
class CReaderStreamThread : public CStreamThread {
 public:
  explicit CReaderStreamThread(IReaderFilter* owner, HRESULT* result = nullptr);
  // Ends the thread while the hooks it calls still exist.
  ~CReaderStreamThread() override;
  // As the base; the filter's own region allocator also learns to end a wait for a region
  // when a request arrives, so that pause, stop and seek never wait for downstream.
  HRESULT SetAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

 protected:
  // The filter's ProcessBuffer under its streaming lock; a success code other than S_OK
  // (the source is exhausted) ends the stream here.
  HRESULT FillBuffer(IMediaSample* buffer) override;
  // The filter's end-of-stream fan-out under its streaming lock; S_OK.
  HRESULT OnEndOfStream() override;
  // VFW_E_WRONG_STATE is dropped. A failure is sent to the graph as EC_ERRORABORT carrying
  // the code; any other code then ends the stream.
  void OnError(HRESULT result) override;
  // The filter's flush fan-outs, without a lock; S_OK.
  HRESULT OnBeginFlush() override;
  HRESULT OnEndFlush() override;
};
