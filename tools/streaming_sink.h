// CStreamingSink: a renderer that hands everything reaching its input pin to a handler, in
// arrival order, as it arrives, and keeps none of it: the commands that look at every sample
// write it out from the handler, so that their memory does not grow with the stream.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

#include "platform/graph/sink_filter.h"

// One arrival at the sink, valid for the handler's call only.
struct StreamEvent {
  enum class Kind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };
  Kind kind = Kind::Sample;

  // Kind::Sample
  LONGLONG sampleIndex = 0;    // 0 for the first sample
  const BYTE* data = nullptr;  // the sample's actual data
  LONG length = 0;             // IMediaSample::GetActualDataLength
  bool timeSet = false;        // IMediaSample::GetTime succeeded; then start and stop hold it
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;

  // Kind::NewSegment
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double rate = 0;
};

// Called on the delivering thread. An exception it throws stops the stream: the sink refuses
// what follows and reports EC_ERRORABORT to the graph; Failure() then holds the exception.
using StreamHandler = std::function<void(const StreamEvent&)>;

class CStreamingSink : public CSinkFilter {
 public:
  explicit CStreamingSink(StreamHandler handler, HRESULT* result = nullptr);

  // Samples handed to the handler so far; any thread, without waiting for the handler.
  LONGLONG SampleCount() const { return m_sampleCount.load(); }
  // True while the handler runs: the sink is busy with what arrived (writing it, perhaps
  // waiting on a slow reader of its output), which is no stall of the stream.
  bool Busy() const { return m_busy.load(); }
  // The exception the handler threw, if it threw one.
  std::exception_ptr Failure() const;

 protected:
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnNotifyAllocator(BOOL /*readOnly*/) override {}

 private:
  // With m_dataLock held: hands `event` on unless the handler has failed; false once it has.
  bool Hand(const StreamEvent& event);

  StreamHandler m_handler;
  std::exception_ptr m_failure;  // under m_dataLock
  std::atomic<LONGLONG> m_sampleCount{0};
  std::atomic<bool> m_busy{false};
};
