// What the streaming worker and the output pin need of the reader filter they serve.
// The filter base implements it; streaming code never sees the concrete filter.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"

class CBaseFilter;
class CSequentialAllocator;
class CReaderStreamThread;

class IReaderFilter {
 public:
  // The framework filter: owner of the pins, and the way to notify the graph of events.
  virtual CBaseFilter* Filter() = 0;
  // The filter lock, which is also every output pin's lock.
  virtual CCritSec* FilterLock() = 0;
  // Held by the worker around each fill and the end-of-stream step.
  virtual CCritSec* StreamingLock() = 0;
  // The filter's own allocator; null until a file is loaded.
  virtual CSequentialAllocator* SequentialAllocator() = 0;
  // The worker; null only if it could not be allocated.
  virtual CReaderStreamThread* StreamThread() = 0;

  // Called on the worker thread under the streaming lock.
  virtual HRESULT ProcessBuffer(IMediaSample* sample) = 0;
  virtual HRESULT DeliverEndOfStreamToPins() = 0;
  // Called inside the worker's seek, without the streaming lock.
  virtual HRESULT BeginFlushPins() = 0;
  virtual HRESULT EndFlushPins() = 0;
  virtual HRESULT SeekSource(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  // Positions the format reader for a run from the stopped state. With `resume` (no seek came
  // since the stream stopped) a stream stopped before the peer took its end goes on at the
  // first frame the peer did not take; otherwise a stream that had ended is rewound, and one
  // stopped or seeked before its end stays where it is.
  virtual void PositionForRestart(bool resume) = 0;
  // The format reader's end-of-stream flag.
  virtual BOOL IsEndOfStream() = 0;
  // The last fill stopped at the moving end of a file still being written: the worker waits
  // for more (WaitAtLiveEnd) instead of ending the stream.
  virtual BOOL AtLiveEnd() { return FALSE; }
  // Waits until the file has grown or settled, or `wake` (the worker's request event) is set.
  virtual void WaitAtLiveEnd(HANDLE /*wake*/) {}
  // Every pin that streams has had a delivery refused (its peer stopped, say), which stands
  // until the next flush or stop: what the worker reads now would only be dropped.
  virtual BOOL DownstreamRefuses() { return FALSE; }

 protected:
  ~IReaderFilter() = default;
};
