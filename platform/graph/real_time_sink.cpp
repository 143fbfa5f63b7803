// The real-time sink.
#include "platform/graph/real_time_sink.h"

CRealTimeSink::CRealTimeSink(double speed, HRESULT* result)
    : CCountingSink(nullptr, result), speed_(speed) {}

LONG CRealTimeSink::Segments() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return segments_;
}

std::optional<CRealTimeSink::Clock::time_point> CRealTimeSink::WaitForFirstSample(
    LONG segment, DWORD timeoutMs) const {
  if (!WaitUntil([&] { return sampledSegment_ >= segment; }, timeoutMs)) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_dataLock);
  return firstSampleAt_;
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
    interrupted_ = false;
  }
  return CCountingSink::Run(tStart);
}

void CRealTimeSink::WaitToRender(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (speed_ <= 0 || FAILED(sample->GetTime(&start, &stop))) return;
  const auto offset = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(start) / 1e7 / speed_));
  std::unique_lock<std::mutex> lock(m_dataLock);
  if (interrupted_) return;
  if (!clockStarted_) {
    // The segment starts playing with its first sample.
    mediaZero_ = Clock::now() - offset;
    clockStarted_ = true;
  }
  m_changed.wait_until(lock, mediaZero_ + offset, [this] { return interrupted_; });
}

HRESULT CRealTimeSink::OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) {
  if (sampledSegment_ < segments_) {
    firstSampleAt_ = Clock::now();
    sampledSegment_ = segments_;
  }
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (sample->GetTime(&start, &stop) == S_OK) {
    position_ = segmentStart_ + stop;
    if (stop > start) rendered_ += stop - start;
  }
  return CCountingSink::OnSample(sample, indexInCall, callSize);
}

void CRealTimeSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ++segments_;
  segmentStart_ = start;
  position_ = start;
  clockStarted_ = false;
  CCountingSink::OnNewSegment(start, stop, rate);
}

void CRealTimeSink::OnBeginFlush() {
  interrupted_ = true;
  CCountingSink::OnBeginFlush();
}

void CRealTimeSink::OnEndFlush() {
  interrupted_ = false;
  clockStarted_ = false;
  CCountingSink::OnEndFlush();
}

void CRealTimeSink::OnStop() {
  interrupted_ = true;
  clockStarted_ = false;
  CCountingSink::OnStop();
}
