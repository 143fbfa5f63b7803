// CCountingSink: a renderer that keeps only figures about what arrives (for tools and long
// runs, where recording every sample would cost too much).
#pragma once

#include "platform/graph/sink_filter.h"

struct SinkFigures {
  LONGLONG samples = 0;
  LONGLONG bytes = 0;  // sum of the samples' actual data lengths
  // Over the samples that carry times: the first sample's start, the last one's start and
  // stop. All 0 while timedSamples is 0.
  LONGLONG timedSamples = 0;
  REFERENCE_TIME firstStart = 0;
  REFERENCE_TIME lastStart = 0;
  REFERENCE_TIME lastStop = 0;
  LONG syncPoints = 0;
  LONG discontinuities = 0;
  LONG newSegments = 0;
  LONG endOfStreams = 0;
  LONG flushes = 0;  // BeginFlush calls
};

class CCountingSink : public CSinkFilter {
 public:
  // `accepted` as for CSinkFilter: null accepts every type.
  explicit CCountingSink(const AM_MEDIA_TYPE* accepted = nullptr, HRESULT* result = nullptr);

  SinkFigures Figures() const;
  // Starts the figures again.
  void Reset();
  bool WaitForSamples(LONGLONG count, DWORD timeoutMs) const;

 protected:
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override {}
  void OnNotifyAllocator(BOOL /*readOnly*/) override {}

 private:
  SinkFigures m_figures;
};
