// CBaseOutputPin: an output pin that agrees an allocator with the downstream IMemInputPin on
// connection, commits it while active and delivers samples and stream events downstream.
#pragma once

#include "platform/dshow/base_pin.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                 LPCWSTR pinName);
  ~CBaseOutputPin() override;

  // Chooses the connection's allocator, returned with a reference in *alloc. The default
  // tries the input pin's own allocator, then InitAllocator's; each must pass
  // DecideBufferSize and the input pin's NotifyAllocator(alloc, FALSE). On failure *alloc
  // is null.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc);
  // Sets the allocator's properties; `request` holds the input pin's requirements (or
  // zeros with cbAlign 1).
  virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;
  // A new CMemAllocator with one reference.
  virtual HRESULT InitAllocator(IMemAllocator** alloc);

  // The peer must be an input pin with IMemInputPin (E_NOINTERFACE otherwise).
  HRESULT CheckConnect(IPin* pin) override;
  // Runs DecideAllocator and keeps the result in m_pAllocator.
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Releases m_pAllocator and m_pInputPin.
  HRESULT BreakConnect() override;
  // Commit and decommit m_pAllocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Delivery to the connected pin; VFW_E_NOT_CONNECTED when unconnected.
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // A buffer from the agreed allocator; VFW_E_NO_ALLOCATOR when there is none.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop, DWORD flags);

  // Stream events only flow downstream from an output pin.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator;  // counted
  IMemInputPin* m_pInputPin;    // counted
};
