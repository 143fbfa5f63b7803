// CDeliveryTap: stands for the downstream input pin in front of the output queue, passing every
// call on unchanged and noting how far the peer took the current segment, so that a stream
// stopped before its end can go on at the first frame the peer did not take.
#pragma once

#include <atomic>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/unknown.h"

class CDeliveryTap final : public IPin, public IMemInputPin, public CBaseObject {
 public:
  // How far the peer took a segment, in the segment's own times.
  struct Progress {
    bool sampleTaken = false;   // the peer took a sample of it
    REFERENCE_TIME stop = 0;    // then: the stop of the last one
    bool endTaken = false;      // the peer took its end of stream
  };

  // A tap in front of `peer`, which must offer IMemInputPin, returned with one reference.
  // E_NOINTERFACE when it does not, E_OUTOFMEMORY; *tap is null on failure.
  static HRESULT Create(IPin* peer, CDeliveryTap** tap);

  // The pin that every call goes on to (no reference added).
  IPin* Peer() const { return peer; }

  // The sender's side, in the order of the queue it feeds. A segment was handed to the queue:
  // what the peer takes from now on is of a segment it may not have reached yet.
  void SegmentQueued();
  // The queue holds nothing and delivers nothing (it ended, or a flush ended): every segment
  // handed to it has reached the peer or been dropped.
  void QueueEmptied();
  // How far the peer took the segment handed to the queue last; nothing taken while that
  // segment has not reached the peer. A delivery that the peer still holds counts as taken:
  // a renderer holds a batch while it plays it.
  Progress LastSegmentProgress();

  // IUnknown, with a count of its own.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin: passed on. A new segment starts the count of what was taken afresh; an end of stream
  // that the peer accepts is noted.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMemInputPin: passed on. The samples the peer takes are noted: all of a call it answers
  // with S_OK (a peer need not count them), else the ones it says it processed.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                               LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

 private:
  CDeliveryTap(IPin* peer, IMemInputPin* input);
  ~CDeliveryTap() override;

  // Around a delivery of `count` samples: before it, and after it with the number taken.
  void Delivering(IMediaSample** samples, LONG count);
  void Delivered(IMediaSample** samples, LONG taken);

  std::atomic<LONG> references{1};
  IPin* const peer;           // counted
  IMemInputPin* const input;  // counted

  // Guards the segment counts. Segments handed to the queue and segments passed to the peer
  // since the queue was last empty; equal when the peer has reached the last one handed over.
  CCritSec recordLock;
  unsigned segmentsQueued = 0;
  unsigned segmentsPassed = 0;
  // The progress in the last segment passed, written by the queue's thread alone (a new
  // segment under recordLock as well) and read when the queue has ended: atomics rather than
  // the lock, which would cost each batch two more lock operations on a stream at full speed.
  std::atomic<bool> sampleTaken{false};
  std::atomic<REFERENCE_TIME> takenStop{0};
  std::atomic<bool> endTaken{false};
  // A delivery under way, and where its last sample stops.
  std::atomic<bool> delivering{false};
  std::atomic<REFERENCE_TIME> deliveringStop{0};
};
