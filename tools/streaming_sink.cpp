// The streaming sink.
#include "tools/streaming_sink.h"

#include <utility>

// Each callback packs what arrived into a StreamEvent and passes it to Hand, which runs the
// handler and catches what it throws. The first exception is kept, and from then on events are
// dropped without calling the handler. The stored exception is guarded by m_dataLock, while the
// count and the busy flag are atomics that can be read without it.
CStreamingSink::CStreamingSink(StreamHandler handler, HRESULT* result)
    : CSinkFilter("CStreamingSink", nullptr, result), m_handler(std::move(handler)) {}

std::exception_ptr CStreamingSink::Failure() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_failure;
}

bool CStreamingSink::Hand(const StreamEvent& event) {
  // After a failure nothing more is notified either, so EC_ERRORABORT is raised once.
  if (m_failure) return false;
  m_busy = true;
  try {
    m_handler(event);
  } catch (...) {
    m_failure = std::current_exception();
  }
  m_busy = false;
  if (!m_failure) return true;
  // A renderer that cannot go on tells the graph so; the source then stops sending.
  NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(E_ABORT), 0);
  return false;
}

HRESULT CStreamingSink::OnSample(IMediaSample* sample, LONG /*indexInCall*/, LONG /*callSize*/) {
  StreamEvent event;
  event.kind = StreamEvent::Kind::Sample;
  event.sampleIndex = m_sampleCount.load();
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) data = nullptr;
  event.data = data;
  event.length = sample->GetActualDataLength();
  event.timeSet = SUCCEEDED(sample->GetTime(&event.start, &event.stop));
  event.syncPoint = sample->IsSyncPoint() == S_OK;
  event.discontinuity = sample->IsDiscontinuity() == S_OK;
  // A sample the handler throws on is not counted: failing at index 2 leaves the count at 2.
  if (!Hand(event)) return E_ABORT;
  ++m_sampleCount;
  return S_OK;
}

void CStreamingSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  StreamEvent event;
  event.kind = StreamEvent::Kind::NewSegment;
  event.segmentStart = start;
  event.segmentStop = stop;
  event.rate = rate;
  // There is no result to return here, so a failure reaches the source through the E_ABORT of the
  // next sample.
  Hand(event);
}

void CStreamingSink::OnEndOfStream() {
  StreamEvent event;
  event.kind = StreamEvent::Kind::EndOfStream;
  Hand(event);
}

void CStreamingSink::OnBeginFlush() {
  StreamEvent event;
  event.kind = StreamEvent::Kind::BeginFlush;
  Hand(event);
}

void CStreamingSink::OnEndFlush() {
  StreamEvent event;
  event.kind = StreamEvent::Kind::EndFlush;
  Hand(event);
}
