// CGatedSink: a recording renderer whose Receive keeps each sample until its gate opens, as
// a renderer keeps a sample until its time, so that a test can hold a delivery up for as
// long as it likes. A flush or a stop ends the wait at once, as it does in a renderer. It
// notes anything that arrives while another thread's delivery is held at the gate.
#pragma once

#include "platform/graph/recording_sink.h"

class CGatedSink : public CRecordingSink {
 public:
  // The gate starts closed.
  explicit CGatedSink(const AM_MEDIA_TYPE* accepted = nullptr, HRESULT* result = nullptr);

  // Lets every held delivery go on, and all that come later.
  void Open();
  // Holds the next deliveries again.
  void Close();
  // Lets `count` more samples pass the closed gate, one at a time as they come.
  void Admit(LONG count);
  // With `hold`, a stop no longer ends a wait at the gate, as with a renderer slow to let go
  // of its Receive: only Open or a flush does.
  void HoldThroughStop(bool hold);
  // Deliveries waiting at the gate now.
  LONG HeldUp() const;
  // Waits until `count` deliveries wait at the gate; false when the time runs out.
  bool WaitForHeldUp(LONG count, DWORD timeoutMs) const;
  // Samples, segments, ends of stream and ends of flush that arrived on one thread while a
  // delivery of another thread waited at the gate.
  LONG Overlaps() const;

  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 protected:
  bool Paced() const override { return true; }
  void WaitToRender(IMediaSample* sample) override;
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnStop() override;

 private:
  // Under m_dataLock.
  void NoteArrival();

  bool open_ = false;
  LONG admitted_ = 0;  // samples still let through the closed gate
  bool interrupted_ = false;  // flushing, or stopped without holdThroughStop_
  bool holdThroughStop_ = false;
  LONG heldUp_ = 0;
  LONG overlaps_ = 0;
};
