// A small reader filter for the pin and worker tests: one output pin, a real sequential
// allocator and worker, the filter state changes of the reader, and a scripted source of
// numbered frames that it lays into the window and delivers through the pin's frame sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "streaming/reader_filter.h"
#include "streaming/reader_output_pin.h"
#include "streaming/sequential_allocator.h"
#include "streaming/stream_thread.h"

// {5A1E0C2B-6D0B-4E0C-9B7A-3C1D2E4F5A6B}
NORVANE_DEFINE_GUID(CLSID_FakeReaderFilter, 0x5a1e0c2b, 0x6d0b, 0x4e0c, 0x9b, 0x7a, 0x3c, 0x1d,
                    0x2e, 0x4f, 0x5a, 0x6b);

// What the fake "file" holds and how the allocator is cut.
struct FakeScript {
  int frameCount = 40;
  LONG frameSize = 1500;
  REFERENCE_TIME frameDuration = 200000;
  // Regions of the sequential allocator; 0 keeps what the worker set.
  LONG regionSize = 4000;
  LONG regionCount = 100;
};

// The bytes of frame `index`: its index in the first four bytes (little end first), then a
// pattern that depends on index and offset.
BYTE FrameByte(int index, LONG offset);
bool FrameBytesMatch(int index, const BYTE* data, LONG length);

// Polls `done` until it holds or the time runs out; answers whether it holds.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs);

class FakeReaderFilter : public CBaseFilter, public IReaderFilter {
 public:
  // Returned with one reference; the pin "Audio" offers `offered` (when not null).
  static FakeReaderFilter* Create(const FakeScript& script, const AM_MEDIA_TYPE* offered);

  DECLARE_IUNKNOWN

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The reader's state changes: leaving State_Stopped activates the connected pin and
  // restarts the worker; stopping ends the worker, then deactivates the pin.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IReaderFilter
  CBaseFilter* Filter() override { return this; }
  CCritSec* FilterLock() override { return &filterLock; }
  CCritSec* StreamingLock() override { return &streamingLock; }
  CSequentialAllocator* SequentialAllocator() override { return allocator; }
  CReaderStreamThread* StreamThread() override { return worker; }
  HRESULT ProcessBuffer(IMediaSample* sample) override;
  HRESULT DeliverEndOfStreamToPins() override;
  HRESULT BeginFlushPins() override;
  HRESULT EndFlushPins() override;
  HRESULT SeekSource(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  void PositionForRestart(bool resume) override;
  BOOL IsEndOfStream() override { return endOfStream.load(); }

  CReaderOutputPin* Pin() { return pin; }
  IPin* OutputPin() { return static_cast<IPin*>(pin); }

  // What the worker asked of the filter, in order: "fill" (or "fill+disc" for a buffer marked
  // discontinuous), "eos", "begin-flush", "end-flush", "seek", each flush and seek followed
  // by the worker's state then (":running", ":paused", ":stopped").
  std::vector<std::string> Log();
  // Frames delivered so far, and the next frame the source would read.
  int FramesRead() { return framesRead.load(); }
  int Position();

  // The next buffer's read answers `result` instead of reading.
  void FailNextRead(HRESULT result) { pendingFailure.store(result); }
  // After the buffer that brings the frame count to `frames`, the allocator is decommitted,
  // as if streaming had been stopped under the worker's feet.
  void DecommitAfterFrames(int frames) { decommitAfter.store(frames); }
  // A gate at the start of every fill, so that a test can hold the worker inside a buffer:
  // each fill takes one permit and waits while there is none. -1 (the start) opens it.
  void SetFillPermits(int permits);
  // Waits until the worker stands at the closed gate (again, after a permit let it pass).
  bool WaitAtGate(DWORD timeoutMs);
  // Waits until a command has been sent to the worker and not yet taken by it.
  bool WaitForPendingRequest(DWORD timeoutMs);

 private:
  FakeReaderFilter(const FakeScript& script, const AM_MEDIA_TYPE* offered, HRESULT* result);
  ~FakeReaderFilter() override;

  void Record(const std::string& entry);
  std::string WorkerStateName();
  HRESULT ReadFrames(BYTE* window, LONG length, LONG* used);

  CCritSec filterLock;
  CCritSec streamingLock;
  FakeScript script;
  CSequentialAllocator* allocator = nullptr;
  CReaderStreamThread* worker = nullptr;
  CReaderOutputPin* pin = nullptr;

  // The source, touched by the worker under the streaming lock and by seeks and restarts
  // while the worker is held still.
  std::atomic<bool> endOfStream{true};
  std::atomic<int> position{0};
  std::atomic<int> framesRead{0};
  REFERENCE_TIME streamTime = 0;
  std::atomic<HRESULT> pendingFailure{S_OK};
  std::atomic<int> decommitAfter{-1};

  std::mutex gateLock;
  std::condition_variable gateChanged;
  int fillPermits = -1;
  bool waitingAtGate = false;

  std::mutex logLock;
  std::vector<std::string> log;
};
