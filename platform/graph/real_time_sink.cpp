// The real-time sink.
#include "platform/graph/real_time_sink.h"

// Paces deliveries with a RenderClock and keeps figures on segments, arrival times and media time,
// all under m_dataLock. Each new segment restarts the clock, which then sets its zero at the next
// sample that reaches it uninterrupted. A flush interrupts the clock until it ends, a stop until
// the next Run.
CRealTimeSink::CRealTimeSink(double speed, HRESULT* result)
    : CCountingSink(nullptr, result), clock_(speed) {}

LONG CRealTimeSink::Segments() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return segments_;
}

std::optional<CRealTimeSink::Clock::time_point> CRealTimeSink::WaitForFirstSample(
    LONG segment, DWORD timeoutMs) const {
  // The >= also ends a wait for segment 2 when that segment got no sample but segment 3 did.
  if (!WaitUntil([&] { return sampledSegment_ >= segment; }, timeoutMs)) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_dataLock);
  return firstSampleAt_;
}

std::optional<CRealTimeSink::Clock::time_point> CRealTimeSink::FirstArrival() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return firstArrival_;
}

REFERENCE_TIME CRealTimeSink::Position() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return position_;
}

REFERENCE_TIME CRealTimeSink::MediaRendered() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return rendered_;
}

STDMETHODIMP CRealTimeSink::Run(REFERENCE_TIME tStart) {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    clock_.Resume();
  }
  return CCountingSink::Run(tStart);
}

void CRealTimeSink::WaitToRender(IMediaSample* sample) {
  // The lock is passed unlocked, as the clock takes it itself; waiting on m_changed lets the
  // notify after a flush or stop end the wait.
  clock_.WaitToRender(sample, m_dataLock, m_changed);
}

HRESULT CRealTimeSink::OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) {
  if (sampledSegment_ < segments_) {
    firstSampleAt_ = Clock::now();
    sampledSegment_ = segments_;
    if (!firstArrival_) firstArrival_ = firstSampleAt_;
  }
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A sample with only a start time answers VFW_S_NO_STOP_TIME, a success code, and must not count
  // here.
  if (sample->GetTime(&start, &stop) == S_OK) {
    // Sample times count from the segment's start: with a segment at 50000000, a stop of 400000
    // gives position 50400000.
    position_ = segmentStart_ + stop;
    if (stop > start) rendered_ += stop - start;
  }
  return CCountingSink::OnSample(sample, indexInCall, callSize);
}

void CRealTimeSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ++segments_;
  segmentStart_ = start;
  position_ = start;
  clock_.Restart();
  CCountingSink::OnNewSegment(start, stop, rate);
}

void CRealTimeSink::OnBeginFlush() {
  clock_.Interrupt();
  CCountingSink::OnBeginFlush();
}

void CRealTimeSink::OnEndFlush() {
  clock_.Resume();
  clock_.Restart();
  CCountingSink::OnEndFlush();
}

void CRealTimeSink::OnStop() {
  clock_.Interrupt();
  clock_.Restart();
  CCountingSink::OnStop();
}
