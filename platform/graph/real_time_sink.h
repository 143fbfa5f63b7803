// CRealTimeSink: a counting renderer that plays at a clock's pace, as an audio renderer does:
// each sample's Receive returns only once the clock reaches the sample's start, the clock
// running `speed` times real time from the first sample of each segment. A flush or a stop
// ends a wait at once. It also notes when the first sample of each segment arrived, so that
// a host can time a start or a seek to the sample that follows.
#pragma once

#include <chrono>
#include <optional>

#include "platform/graph/counting_sink.h"
#include "platform/graph/render_clock.h"

class CRealTimeSink : public CCountingSink {
 public:
  using Clock = std::chrono::steady_clock;

  // `speed` above 0 plays at that many times real time; 0 (or less) renders each sample as
  // it comes, with no clock.
  explicit CRealTimeSink(double speed, HRESULT* result = nullptr);

  // Segments begun so far (NewSegment calls since construction).
  LONG Segments() const;
  // Waits until segment number `segment` (counting from 1) has had its first sample and
  // answers when that sample arrived; nothing when the time runs out.
  std::optional<Clock::time_point> WaitForFirstSample(LONG segment, DWORD timeoutMs) const;
  // When the first sample since construction arrived, whatever its segment; nothing before.
  std::optional<Clock::time_point> FirstArrival() const;

  // Where playback stands: the last sample's stop in the stream (the segment's start added),
  // and the media time of every sample rendered so far, seeks or not.
  REFERENCE_TIME Position() const;
  REFERENCE_TIME MediaRendered() const;

  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 protected:
  bool Paced() const override { return clock_.Paced(); }
  void WaitToRender(IMediaSample* sample) override;
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnStop() override;

 private:
  // Under m_dataLock.
  RenderClock clock_;
  LONG segments_ = 0;
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME position_ = 0;
  REFERENCE_TIME rendered_ = 0;
  LONG sampledSegment_ = 0;  // the last segment whose first sample has arrived
  Clock::time_point firstSampleAt_;
  std::optional<Clock::time_point> firstArrival_;
};
