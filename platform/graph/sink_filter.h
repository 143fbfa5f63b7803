// CSinkFilter: the renderer filter that the graph's test and tool sinks share — one input
// pin that accepts a chosen media type (or any), and EC_COMPLETE once the stream has ended
// while running. Derived sinks decide what to keep of what arrives.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/input_pin.h"

class CSinkFilter;

// The sink's only pin, named "In". It forwards what arrives to its filter.
class CSinkInputPin : public CBaseInputPin {
 public:
  CSinkInputPin(CSinkFilter* filter, CCritSec* lock, HRESULT* result);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  // Offers the accepted type at position 0 when the sink has one.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                               LONG* nSamplesProcessed) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  // With the sink's data lock held: the base's streaming checks, and a refusal while the
  // sink is stopping (its pin is inactive, and no longer flushing, before its state is).
  HRESULT CheckReceive(IMediaSample* sample);

  CSinkFilter* m_pSinkFilter;
};

class CSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  // `accepted` null accepts every type; otherwise a type is accepted when its major type,
  // subtype and format type equal the accepted ones (a GUID_NULL there accepts any).
  // The type is copied. Failures are reported through `result`. Sinks are made directly,
  // not through COM, so their class identifier is GUID_NULL.
  CSinkFilter(const char* name, const AM_MEDIA_TYPE* accepted, HRESULT* result);
  ~CSinkFilter() override;

  DECLARE_IUNKNOWN
  // IAMFilterMiscFlags; then CBaseFilter's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // The input pin, without a reference added.
  IPin* InputPin();

  // IAMFilterMiscFlags: a renderer.
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // Entering State_Running after end of stream has arrived sends EC_COMPLETE; stopping
  // forgets the end of stream.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // Waits until `done` holds (checked under the sink's data lock after every arrival) or
  // the time runs out; answers whether it holds.
  bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) const;
  // End-of-stream notifications accepted so far (stops and flushes do not reset it).
  LONG EndOfStreamCount() const;
  bool WaitForEndOfStream(DWORD timeoutMs, LONG count = 1) const;

 protected:
  friend class CSinkInputPin;

  // Hooks, called on the delivering thread with m_dataLock held; the base has already
  // checked the state. `indexInCall` and `callSize` place the sample in its Receive (a
  // call of 1) or ReceiveMultiple call. OnSample's answer is what Receive answers.
  virtual HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) = 0;
  virtual void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  virtual void OnEndOfStream() = 0;
  virtual void OnBeginFlush() = 0;
  virtual void OnEndFlush() = 0;
  virtual void OnNotifyAllocator(BOOL readOnly) = 0;
  // Called by Stop with m_dataLock held, after the pin is inactive.
  virtual void OnStop() {}
  // Called on the delivering thread before each sample, without m_dataLock: a sink that
  // renders at a clock's pace waits here (and must end the wait for a flush or a stop).
  // A sink that never waits answers false from Paced, and receives a whole ReceiveMultiple
  // under one hold of the lock.
  virtual void WaitToRender(IMediaSample* /*sample*/) {}
  virtual bool Paced() const { return false; }

  bool Accepts(const AM_MEDIA_TYPE* mt) const;
  // Under m_dataLock: everything a derived sink records, and the end-of-stream state.
  mutable std::mutex m_dataLock;
  // Signalled after every arrival, for WaitUntil.
  mutable std::condition_variable m_changed;

 private:
  void EndOfStreamArrived();
  void FlushStarted();
  // With m_dataLock held: EC_COMPLETE once per end of stream, only while running.
  void SignalCompleteIfEnded();

  CCritSec m_filterLock;
  AM_MEDIA_TYPE m_accepted;
  bool m_acceptAny;
  CSinkInputPin* m_pPin;
  bool m_endOfStream;
  bool m_completeSent;
  // Under m_dataLock: Stop is under way, and nothing that arrives is taken.
  bool m_stopping;
  LONG m_endOfStreamCount;
};
