// CBasePin: IPin and IQualityControl for a filter's pin — connection with the pin's type
// check and types by position, the connection type, identity and streaming bookkeeping.
#pragma once

#include "platform/dshow/base_filter.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/unknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // `lock` is normally the filter's state lock. The name is copied; it is also the pin's
  // identifier. A failure to copy it is reported through `result` (E_OUTOFMEMORY).
  CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
           LPCWSTR pinName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN

  // IPin and IQualityControl; then CUnknown's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: its references are the filter's.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The pin's preferred types by 0-based position: S_OK with a type the caller frees,
  // VFW_S_NO_MORE_ITEMS past the end. The default offers none (E_INVALIDARG below 0).
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt);
  // Records the agreed type in m_mt.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
  // Connection steps: CheckConnect before a type is tried (default: refuses a peer of the
  // same direction), CompleteConnect once both sides agree, BreakConnect to undo either.
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // Called by the filter on connected pins: leaving State_Stopped, entering it, running.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  // IPin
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
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: forwarded to the sink set with SetSink, else E_NOTIMPL.
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  BOOL IsConnected() const { return m_Connected != nullptr; }
  // The peer pin, without a reference added; null when unconnected.
  IPin* GetConnected() const { return m_Connected; }
  LPCWSTR Name() const { return m_pName; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  CBaseFilter* Filter() const { return m_pFilter; }
  // The agreed type while connected.
  const AM_MEDIA_TYPE& CurrentMediaType() const { return m_mt; }

 protected:
  // Tries one type with the peer: our checks, the peer's ReceiveConnection, CompleteConnect.
  // The connection is undone on any failure.
  HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt);
  // Tries each type of `types` that fits the partial type `filter` (null fits all).
  HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* filter, IEnumMediaTypes* types);
  // Finds a type for the connection: a complete `pmt` alone, else our types then the peer's.
  HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* pmt);

  WCHAR* m_pName;
  IPin* m_Connected;  // counted
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<BOOL> m_bRunTimeError;  // read on streaming threads
  AM_MEDIA_TYPE m_mt;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;  // not counted
  REFERENCE_TIME m_tStart, m_tStop;
  double m_dRate;
};
