// The framework's base filter.
#include "platform/dshow/base_filter.h"

#include <new>

#include "platform/dshow/base_pin.h"
#include "platform/dshow/enum_pins.h"
#include "platform/dshow/register.h"

namespace {

// A new[] copy of a terminated wide string; null for a null source or when out of memory.
WCHAR* CopyName(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  // The length leaves out the terminator, hence the extra element and the inclusive loop: "abc"
  // has length 3 and copies four characters.
  int length = lstrlenW(name);
  WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy != nullptr) {
    for (int i = 0; i <= length; ++i) copy[i] = name[i];
  }
  return copy;
}

// Runs the setup record through the filter mapper between this thread's own COM
// initialisation and uninitialisation. `mapperResult` receives what the mapper answered;
// the return value is a failure to reach the mapper, else S_OK.
HRESULT RunSetup(const AMOVIESETUP_FILTER* setup, BOOL bRegister, HRESULT* mapperResult) {
  // May fail with RPC_E_CHANGED_MODE when the thread already uses COM in another apartment kind.
  // COM is usable then, so the work goes on and the result only decides whether to uninitialise.
  HRESULT init = CoInitialize(nullptr);
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    *mapperResult = AMovieSetupRegisterFilter(setup, mapper, bRegister);
    mapper->Release();
    // The mapper was reached, whatever it answered; its own verdict travels separately in
    // `mapperResult`.
    hr = S_OK;
  }
  // S_FALSE counts as success too and needs its matching call; a refused initialisation must not
  // be balanced, or it would undo someone else's.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(lock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* /*result*/)
    : CBaseFilter(name, outer, lock, clsid) {}

// Only the clock is released, because the graph and the sink are held without a reference.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // One IBaseFilter pointer serves all three, since that interface derives from the other two.
  if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
      IsEqualIID(riid, IID_IPersist)) {
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMovieSetup)) {
    return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// Calls Inactive on the connected pins while m_State still shows the old state, and turns to
// State_Stopped only afterwards, even when a pin failed. On a filter already stopped, no pin is
// touched.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        // Every pin is deactivated even when one fails; the first failure is reported.
        HRESULT pinResult = pin->Inactive();
        if (FAILED(pinResult) && SUCCEEDED(hr)) hr = pinResult;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Activates the connected pins only when coming from State_Stopped; from State_Running they are
// active already and just the state changes. A pin that fails ends the loop, and m_State stays
// State_Stopped.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  // Still held when Pause below takes it again, so the filter's lock must be one that its owner
  // can re-enter.
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    // The derived filter's own Pause: it may start streaming; S_FALSE is no failure.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Stored before the pins run, so a pin that looks at the filter's start time already finds the
  // new one. A second Run while running changes only this.
  m_tStart = tStart;
  if (m_State != State_Running) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Answers at once and ignores the timeout; m_State is atomic, so no lock is needed and a caller is
// not held up by a state change in progress.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // Added before the old clock is released: if both are the same object and this was its last
  // reference, the other order would destroy it.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The caller owns this reference. Without a clock the answer is a null pointer and still S_OK.
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CEnumPins* enumerator = new (std::nothrow) CEnumPins(this, nullptr);
  if (enumerator == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(ppEnum));
}

// Looks for an exact, case-sensitive match with the pin's name. If two pins share a name, the one
// with the lower index is found.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin == nullptr) break;
    if (lstrcmpW(pin->Name(), Id) == 0) {
      return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  int i = 0;
  if (m_pName != nullptr) {
    // Longer names are cut to MAX_FILTER_NAME - 1 characters, leaving room for the terminator.
    // With no name `i` stays 0 and the result is an empty string.
    for (; i < MAX_FILTER_NAME - 1 && m_pName[i] != 0; ++i) pInfo->achName[i] = m_pName[i];
  }
  pInfo->achName[i] = 0;
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph when it is not null, although the filter itself holds no
  // reference.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  WCHAR* name = nullptr;
  if (pName != nullptr) {
    // Copied before anything is changed, so running out of memory leaves the old name, graph and
    // sink in place.
    name = CopyName(pName);
    if (name == nullptr) return E_OUTOFMEMORY;
  }
  delete[] m_pName;
  m_pName = name;
  m_pGraph = pGraph;
  // Cleared first, so that leaving a graph, or joining one without an event sink, never keeps the
  // previous graph's pointer.
  m_pSink = nullptr;
  if (pGraph != nullptr) {
    // Kept without a reference, like the graph itself: a counted one would make a cycle.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      m_pSink = sink;
      sink->Release();
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) { return E_NOTIMPL; }

STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  // Having nothing to register is not an error, but S_FALSE lets the caller tell it from a real
  // registration.
  if (setup == nullptr) return S_FALSE;
  // A mapper that refuses the record is reported: the filter is then not registered.
  HRESULT mapperResult = S_OK;
  HRESULT hr = RunSetup(setup, TRUE, &mapperResult);
  return FAILED(hr) ? hr : mapperResult;
}

STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (setup == nullptr) return S_FALSE;
  HRESULT mapperResult = S_OK;
  HRESULT hr = RunSetup(setup, FALSE, &mapperResult);
  if (FAILED(hr)) return hr;
  // A filter that was never registered is already gone.
  if (mapperResult == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_OK;
  return mapperResult;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // The graph changes only while the filter is stopped, so streaming threads may read it.
  IMediaEventSink* sink = m_pSink;
  // Also the answer inside a graph that offers no event sink.
  if (sink == nullptr) return E_NOTIMPL;
  if (code == EC_COMPLETE && p2 == 0) {
    p2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  }
  return sink->Notify(code, p1, p2);
}

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

// An atomic read: the exchange writes 0 only where 0 already stands, so the value never changes.
LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }
