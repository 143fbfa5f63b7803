// The counting sink.
#include "platform/graph/counting_sink.h"

// Adds up figures about the samples and stream events it is told of, keeping no sample. The On
// methods update m_figures; Figures copies it and Reset clears it, both under m_dataLock.
CCountingSink::CCountingSink(const AM_MEDIA_TYPE* accepted, HRESULT* result)
    : CSinkFilter("CCountingSink", accepted, result) {}

HRESULT CCountingSink::OnSample(IMediaSample* sample, LONG /*indexInCall*/, LONG /*callSize*/) {
  ++m_figures.samples;
  m_figures.bytes += sample->GetActualDataLength();
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    // Tested before timedSamples goes up, so only the first timed sample sets firstStart: starts
    // of 100, 200 and 300 leave firstStart at 100 and lastStart at 300.
    if (m_figures.timedSamples == 0) m_figures.firstStart = start;
    ++m_figures.timedSamples;
    m_figures.lastStart = start;
    m_figures.lastStop = stop;
  }
  if (sample->IsSyncPoint() == S_OK) ++m_figures.syncPoints;
  if (sample->IsDiscontinuity() == S_OK) ++m_figures.discontinuities;
  return S_OK;
}

void CCountingSink::OnNewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/,
                                 double /*rate*/) {
  ++m_figures.newSegments;
}

void CCountingSink::OnEndOfStream() { ++m_figures.endOfStreams; }

void CCountingSink::OnBeginFlush() { ++m_figures.flushes; }

SinkFigures CCountingSink::Figures() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_figures;
}

void CCountingSink::Reset() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_figures = SinkFigures{};
}

// Reset puts the total back to 0, so the count runs from the last Reset.
bool CCountingSink::WaitForSamples(LONGLONG count, DWORD timeoutMs) const {
  return WaitUntil([&] { return m_figures.samples >= count; }, timeoutMs);
}
