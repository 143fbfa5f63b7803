// CReaderOutputPin: the reader filter's output pin. It offers the stream's media types,
// connects with its own read-only allocator over the filter's region memory, delivers each
// frame as a sample pointing into that memory through a batching output queue, and carries
// the stream's seeking part.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "formats/frame_sink.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/output_pin.h"
#include "platform/dshow/output_queue.h"
#include "streaming/pin_seeking.h"

class IReaderFilter;
class CRegionSampleAllocator;
class CDeliveryTap;

class CReaderOutputPin : public CBaseOutputPin {
 public:
  // The samples the output queue sends downstream at once, and what the pin gathers before
  // it hands them to the queue while the peer paces its samples.
  static constexpr size_t kBatchSamples = 10;
  // The most samples the worker gathers under a hold before handing them to the queue.
  static constexpr size_t kGatheredSamples = 4 * kBatchSamples;

  // Built on the owner's framework filter and its filter lock. `result` receives a failure
  // of the framework pin (the name could not be copied); it is not reset on success.
  CReaderOutputPin(IReaderFilter* owner, HRESULT* result, LPCWSTR name);
  ~CReaderOutputPin() override;

  // Where delivery stood when the pin last went inactive: how far the peer took the segment
  // then current (nothing while it had not reached the peer).
  struct StopPoint {
    bool sampleTaken = false;
    // The stop of the last sample taken, in the segment's times.
    REFERENCE_TIME takenStop = 0;
    bool endTaken = false;
  };

  // One reference count of the pin's own, shared by IPin, IQualityControl, IMediaSeeking and
  // the non-delegating unknown; the pin destroys itself when it reaches zero. While anyone
  // beside the filter's pin list (which holds two) holds the pin, the pin holds one reference
  // on the filter's owning unknown, so that a caller can go on using the pin after releasing
  // the filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  // IMediaSeeking goes to the seeking part; everything else to the framework pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

  // Accepts a type whose major type, subtype and format type equal an offered type's
  // (S_OK); S_FALSE otherwise.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // A copy of the offered type at `position`; VFW_S_NO_MORE_ITEMS outside the list.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

  // Always the pin's own region allocator, announced read-only: samples point into the
  // reader's memory. On failure the allocator is released and *alloc is null.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) override;
  // 100 × 65536 bytes, alignment 1, prefix 0: values that pass the allocator's checks; the
  // region allocator sets up no memory of its own.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  // A region allocator over the owner's sequential allocator, holding one reference.
  HRESULT InitAllocator(IMemAllocator** alloc) override;

  // Marks a new segment pending, then (when connected) commits the allocator and creates
  // the output queue, which delivers to the peer through a tap that notes what the peer
  // takes; the tap stays while the peer does, so that each queue delivers to the same pin.
  // S_FALSE when unconnected.
  HRESULT Active() override;
  // Decommits the allocator (its failure returns before anything else changes), destroys
  // the queue, notes the stop point and sets the current position back to 0.
  HRESULT Inactive() override;
  // Also lets go of the tap.
  HRESULT BreakConnect() override;
  // The stop point noted by the last deactivation, once: false when there is none (never
  // active, or taken already).
  bool TakeStopPoint(StopPoint* point);

  // Through the output queue, in order with the samples; VFW_E_WRONG_STATE without a queue.
  // Ending a flush also marks a new segment pending. A segment still pending goes out before
  // the end of the stream, so that a stream with no frame still has its segment. Between
  // the beginning and the end of a flush no frame and no segment goes downstream.
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  // Wraps [address, address + length) of the owner's window as a sample and queues it.
  // S_FALSE when unconnected, VFW_E_WRONG_STATE when inactive, E_OUTOFMEMORY when no sample
  // could be made (nothing is delivered); otherwise the queue's answer.
  HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                       BOOL timed, BOOL preroll);
  // Between these two, the calling thread holds the delivery lock, so that the frames it
  // delivers meanwhile (a buffer's worth) take no lock each; a flush on another thread waits
  // for the release. The frames' own steps do not block for long while it is held: a begin
  // flush, which takes the lock, first ends a wait for room in the queue. Meanwhile the pin
  // gathers the samples and hands them to the queue a few batches at a time (and the rest at the
  // release, or before a segment), so a delivery then answers S_OK or the answer to the
  // batch it completed.
  void HoldDeliveries();
  void ReleaseDeliveries();
  // The next sample made is marked as a discontinuity: the stream skipped bytes before it.
  void MarkDiscontinuity();
  // Appends a copy of `mediaType` to the offered types; E_OUTOFMEMORY when it cannot be made.
  HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType);

  // The entry point for the filter and the format readers.
  IFrameSink* FrameSink() { return &frameSink; }
  CPinSeeking* Seeking() { return &seeking; }
  // The queue of an active, connected pin; null otherwise.
  COutputQueue* OutputQueue() { return outputQueue.get(); }

 private:
  // The seeking part: a new start repositions the stream through the owner's worker.
  class SeekingPart final : public CPinSeeking {
   public:
    SeekingPart(CReaderOutputPin* pin, HRESULT* result, CCritSec* lock);

   protected:
    HRESULT OnStartChanged() override;

   private:
    CReaderOutputPin* const pin;
  };

  class FrameSinkPart final : public IFrameSink {
   public:
    explicit FrameSinkPart(CReaderOutputPin* pin) : pin(pin) {}
    HRESULT DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                         BOOL timed, BOOL preroll) override;
    void MarkDiscontinuity() override;
    HRESULT AddMediaType(const AM_MEDIA_TYPE* mediaType) override;

   private:
    CReaderOutputPin* const pin;
  };

  struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* mt) const;
  };
  using OwnedMediaType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

  // DeliverFrame's step under the delivery lock: the flushing test, the pending segment and
  // the sample queued as one.
  // With `gather`, the sample joins the gathered ones instead of going to the queue alone.
  HRESULT QueueFrame(IMediaSample* sample, bool gather);
  // Hands the gathered samples to the queue in one call; the queue's answer.
  HRESULT HandOverGathered();

  // The allocator agreed at connection, which this pin made.
  CRegionSampleAllocator* RegionAllocator() const;

  IReaderFilter* const owner;
  SeekingPart seeking;
  FrameSinkPart frameSink;
  CCritSec seekingLock;
  std::vector<OwnedMediaType> offeredTypes;
  // Set by activation and by the end of a flush on control threads, cleared by the first
  // delivery on the worker thread.
  std::atomic<bool> newSegmentPending;
  // Set and cleared by the worker thread alone: the reader marks a gap, the next delivery
  // carries it.
  bool discontinuityPending = false;
  std::unique_ptr<COutputQueue> outputQueue;
  // In front of the peer while connected, counted; the queue's thread may hold it longer.
  CDeliveryTap* tap = nullptr;
  // Guards the stop point, written by deactivation and taken by the filter before a run.
  CCritSec stopPointLock;
  StopPoint stopPoint;
  bool stopPointNoted = false;
  // Makes the flushing test and the queueing of a segment and its frame one step, so that
  // nothing the worker queues can slip in behind a begin flush.
  CCritSec deliveryLock;
  bool flushing = false;  // guarded by deliveryLock
  // The thread between HoldDeliveries and ReleaseDeliveries, 0 for none; compared only with
  // the reading thread's own id, which only that thread ever stores here.
  std::atomic<DWORD> deliveryHolder{0};
  // The samples delivered under a hold and not yet handed to the queue, each with its one
  // reference; a few of the queue's batches at most, so that the worker meets the queue's
  // thread once for several batches. Touched by the holding thread alone.
  std::array<IMediaSample*, kGatheredSamples> gathered{};
  size_t gatheredCount = 0;
  // The region allocator told of the hold, so that its bulk references end on the one they
  // began on. Touched by the holding thread alone.
  CRegionSampleAllocator* wrappingAllocator = nullptr;
};
