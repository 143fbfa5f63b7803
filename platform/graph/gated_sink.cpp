// The gated sink.
#include "platform/graph/gated_sink.h"

// Adds a gate to the recording sink: a delivery blocks in WaitToRender until the gate is open, an
// admission is left, or a flush or stop interrupts it. That wait comes before the pin takes
// m_dataLock to record the sample, so the calls that end it can still get the lock. Pause, Run and
// the end of a flush clear the interruption, and the gate holds samples again.
CGatedSink::CGatedSink(const AM_MEDIA_TYPE* accepted, HRESULT* result)
    : CRecordingSink(accepted, result) {}

void CGatedSink::Open() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    open_ = true;
  }
  m_changed.notify_all();
}

void CGatedSink::Close() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  open_ = false;
}

void CGatedSink::Admit(LONG count) {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    admitted_ += count;
  }
  m_changed.notify_all();
}

void CGatedSink::HoldThroughStop(bool hold) {
  std::lock_guard<std::mutex> lock(m_dataLock);
  holdThroughStop_ = hold;
}

LONG CGatedSink::HeldUp() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return heldUp_;
}

bool CGatedSink::WaitForHeldUp(LONG count, DWORD timeoutMs) const {
  return WaitUntil([&] { return heldUp_ >= count; }, timeoutMs);
}

LONG CGatedSink::Overlaps() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return overlaps_;
}

STDMETHODIMP CGatedSink::Pause() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    interrupted_ = false;
  }
  return CRecordingSink::Pause();
}

STDMETHODIMP CGatedSink::Run(REFERENCE_TIME tStart) {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    interrupted_ = false;
  }
  return CRecordingSink::Run(tStart);
}

void CGatedSink::WaitToRender(IMediaSample*) {
  std::unique_lock<std::mutex> lock(m_dataLock);
  NoteArrival();
  // Counted only after NoteArrival, so a delivery is not noted as overlapping itself.
  ++heldUp_;
  m_changed.notify_all();
  m_changed.wait(lock, [this] { return open_ || interrupted_ || admitted_ > 0; });
  // Only a pass by admission spends one: with the gate closed and admitted_ at 2, two samples
  // bring it to 0 and a third stays.
  if (!open_ && !interrupted_) --admitted_;
  --heldUp_;
}

void CGatedSink::NoteArrival() {
  if (heldUp_ > 0) ++overlaps_;
}

HRESULT CGatedSink::OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) {
  NoteArrival();
  return CRecordingSink::OnSample(sample, indexInCall, callSize);
}

void CGatedSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  NoteArrival();
  CRecordingSink::OnNewSegment(start, stop, rate);
}

void CGatedSink::OnEndOfStream() {
  NoteArrival();
  CRecordingSink::OnEndOfStream();
}

void CGatedSink::OnBeginFlush() {
  // No NoteArrival here, since a flush may come while a delivery is held. The caller holds the
  // lock and notifies m_changed afterwards, which wakes the waiter.
  interrupted_ = true;
  CRecordingSink::OnBeginFlush();
}

void CGatedSink::OnEndFlush() {
  NoteArrival();
  interrupted_ = false;
  CRecordingSink::OnEndFlush();
}

void CGatedSink::OnStop() {
  if (!holdThroughStop_) interrupted_ = true;
  CRecordingSink::OnStop();
}
