// CBaseFilter: the state, clock, graph, name and pin enumeration that every filter shares,
// with IAMovieSetup registration through the filter's setup record.
#pragma once

#include <atomic>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // `lock` guards the filter's state and is shared with its pins; it outlives the filter.
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
              HRESULT* result);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN

  // IBaseFilter, IMediaFilter and IPersist answer with IBaseFilter; then IAMovieSetup.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The pins, by 0-based index; GetPin answers null outside [0, GetPinCount()) and adds no
  // reference.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // The registration record used by IAMovieSetup; null when the filter has none.
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  // From State_Stopped this passes through this->Pause() first.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMovieSetup: registers or removes GetSetupData() through IFilterMapper.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // Sends an event to the graph's IMediaEventSink; E_NOTIMPL when the filter is in no graph.
  // EC_COMPLETE with a zero second parameter carries this filter's IBaseFilter instead.
  HRESULT NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);

  // Bumped on every change of the pin list, so that enumerators notice it.
  void IncrementPinVersion();
  LONG GetPinVersion();

  BOOL IsStopped() const { return m_State == State_Stopped; }
  BOOL IsActive() const { return m_State != State_Stopped; }
  CCritSec* pStateLock() const { return m_pLock; }
  // The graph the filter has joined (no reference added), or null.
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }

 protected:
  // Written under m_pLock; read without it by streaming threads.
  std::atomic<FILTER_STATE> m_State;
  IReferenceClock* m_pClock;
  REFERENCE_TIME m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName;
  // Neither is counted: the graph holds the filter, not the other way round.
  IFilterGraph* m_pGraph;
  IMediaEventSink* m_pSink;
  volatile LONG m_PinVersion;
};
