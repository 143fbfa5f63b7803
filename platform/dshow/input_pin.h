// CBaseInputPin: an input pin with IMemInputPin — the allocator it is told about or offers,
// and the state checks that every delivery passes (stopped, flushing, run-time error).
#pragma once

#include <atomic>

#include "platform/dshow/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // IMemInputPin; then CBasePin's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  // The allocator told with NotifyAllocator, or a CMemAllocator made on demand.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  // Keeps the allocator (counted) and the read-only flag in m_bReadOnly.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The base only checks the state (CheckStreaming); a derived pin calls it first and acts
  // on the sample when it answers S_OK.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive for each sample in turn, stopping at the first answer other than S_OK.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                               LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  // IPin stream events. EndOfStream only checks the state like Receive; the flushes set
  // and clear m_bFlushing.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Releases the allocator.
  HRESULT BreakConnect() override;
  // Decommits the allocator and clears the flushing and error flags.
  HRESULT Inactive() override;

  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a
  // run-time error, else S_OK.
  virtual HRESULT CheckStreaming();
  BOOL IsFlushing() const { return m_bFlushing; }
  BOOL IsReadOnly() const { return m_bReadOnly; }

 protected:
  IMemAllocator* m_pAllocator;  // counted
  std::atomic<BOOL> m_bReadOnly;
  // Set by the control thread, read on the streaming thread.
  std::atomic<BOOL> m_bFlushing;
};
