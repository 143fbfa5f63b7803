// The framework's base pin.
#include "platform/dshow/base_pin.h"

#include <cstring>
#include <new>

#include "platform/dshow/enum_media_types.h"
#include "platform/dshow/media_type.h"

namespace {

// A type with any of its three GUIDs null only narrows the search for a connection type.
bool IsPartial(const AM_MEDIA_TYPE* pmt) {
  return pmt == nullptr || IsEqualGUID(pmt->majortype, GUID_NULL) ||
         IsEqualGUID(pmt->subtype, GUID_NULL) || IsEqualGUID(pmt->formattype, GUID_NULL);
}

bool FitsPartial(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE& mt) {
  if (partial == nullptr) return true;
  // A null GUID in the request matches anything. A request with only the major type set therefore
  // accepts every subtype and format of that major type.
  auto fits = [](REFGUID wanted, REFGUID offered) {
    return IsEqualGUID(wanted, GUID_NULL) || IsEqualGUID(wanted, offered);
  };
  return fits(partial->majortype, mt.majortype) && fits(partial->subtype, mt.subtype) &&
         fits(partial->formattype, mt.formattype);
}

// Failures that only say "not this type": the search goes on and they are not reported.
bool IsTypeRefusal(HRESULT hr) {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_INVALIDMEDIATYPE ||
         hr == VFW_E_INVALIDSUBTYPE;
}

}  // namespace

// The pin has no outer object and keeps a plain pointer to its filter, which must outlive it. The
// name is copied; if that fails, the pin exists without a name and the error goes out through
// `result`.
CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                   HRESULT* result, LPCWSTR pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(lock),
      m_bRunTimeError(FALSE),
      m_mt{},
      m_pFilter(filter),
      m_pQSink(nullptr),
      m_tStart(0),
      m_tStop(0),
      m_dRate(1.0) {
  if (pinName != nullptr) {
    int length = lstrlenW(pinName);
    m_pName = new (std::nothrow) WCHAR[length + 1];
    if (m_pName != nullptr) {
      std::memcpy(m_pName, pinName, (length + 1) * sizeof(WCHAR));
    } else if (result != nullptr) {
      *result = E_OUTOFMEMORY;
    }
  }
}

CBasePin::~CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
  FreeMediaType(m_mt);
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) {
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are counted on its filter, so holding any pin keeps the whole filter alive.
// The pin's own count is not used, and releasing a pin never deletes the pin by itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
  return static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
  return static_cast<IBaseFilter*>(m_pFilter)->Release();
}

HRESULT CBasePin::GetMediaType(int position, AM_MEDIA_TYPE* /*mt*/) {
  if (position < 0) return E_INVALIDARG;
  // This is a success code, so a caller has to compare with S_OK, not use SUCCEEDED, to learn
  // whether it got a type. The base pin offers none.
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // The old format block is freed first, since the copy overwrites m_mt and would lose it.
  FreeMediaType(m_mt);
  return CopyMediaType(&m_mt, mt);
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION peerDir;
  HRESULT hr = pin->QueryDirection(&peerDir);
  if (FAILED(hr)) return hr;
  // A connection needs one input and one output, so equal directions are refused.
  if (peerDir == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) { return S_OK; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  // A run-time error lasts for one streaming session; deactivation clears it for the next.
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*start*/) { return S_OK; }

// Tries one complete type: checks on this side, then records peer and type, then asks the peer,
// then completes. Any failure undoes the steps taken and calls BreakConnect, so the next candidate
// starts from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  if (hr != S_OK) {
    BreakConnect();
    // S_FALSE from CheckMediaType also means no, but returned as it is it would pass for a
    // successful connection.
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Set before the peer is called, so that a peer asking this pin during ReceiveConnection finds
  // it connected and with its type.
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has already accepted and holds its own half of the connection, so it must be told
      // to drop it.
      receivePin->Disconnect();
    }
  }
  m_Connected->Release();
  m_Connected = nullptr;
  FreeMediaType(m_mt);
  BreakConnect();
  return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* filter,
                                IEnumMediaTypes* types) {
  HRESULT failure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    HRESULT hr = types->Next(1, &mt, &fetched);
    // S_FALSE from the enumerator marks its end, so anything but S_OK with one item ends the
    // search.
    if (hr != S_OK || fetched != 1) break;
    if (FitsPartial(filter, *mt)) {
      hr = AttemptConnection(receivePin, mt);
      if (SUCCEEDED(hr)) {
        DeleteMediaType(mt);
        return S_OK;
      }
      // Keeps the first failure that is more than a refused type. For example, a refusal, then
      // E_OUTOFMEMORY, then another refusal reports E_OUTOFMEMORY instead of hiding it behind "no
      // acceptable types".
      if (!IsTypeRefusal(hr) && failure == S_OK) failure = hr;
    }
    DeleteMediaType(mt);
  }
  return failure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  // A complete type is tried as given, with no search for alternatives if it fails.
  if (!IsPartial(pmt)) return AttemptConnection(receivePin, pmt);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // Side 0 goes through this pin's own types, side 1 through the peer's, so the local preference
  // wins. A side that cannot enumerate is skipped.
  for (int side = 0; side < 2; ++side) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = side == 0 ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    if (FAILED(hr) || types == nullptr) continue;
    hr = TryMediaTypes(receivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // The first side's real failure is kept; the second side's is used only when the first had
    // none.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES && failure == VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  }
  return failure;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  // The filter must be stopped, because the pins that take part in streaming are chosen by Pause
  // from those connected at that time.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(pReceivePin, pmt);
}

// The peer's half of AttemptConnection: the same checks and the same rollback, but it makes no
// call to set up the connector's side, which that pin does itself.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    m_Connected->Release();
    m_Connected = nullptr;
    FreeMediaType(m_mt);
    BreakConnect();
    return hr;
  }
  return S_OK;
}

// Drops only this pin's half; the peer keeps its own until its Disconnect is called. A pin that
// was not connected answers S_FALSE.
STDMETHODIMP CBasePin::Disconnect() {
  IPin* connected = nullptr;
  {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (m_Connected == nullptr) return S_FALSE;
    HRESULT hr = BreakConnect();
    // A refusal here leaves the connection and its type untouched.
    if (FAILED(hr)) return hr;
    connected = m_Connected;
    m_Connected = nullptr;
    FreeMediaType(m_mt);
  }
  // Last, outside the lock and with the pin already disconnected: the release may destroy
  // the peer's filter, which takes its own locks and disconnects from this pin in turn.
  connected->Release();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    // Zeroed, so that the caller never sees leftover pointers in a structure it may go on to free.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  // The caller gets its own copy, format block included, and must free it.
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  // The caller must release pFilter, or the filter is kept alive.
  if (m_pFilter != nullptr) pInfo->pFilter->AddRef();
  int i = 0;
  if (m_pName != nullptr) {
    // Cut to MAX_PIN_NAME - 1 characters; QueryId returns the name at full length.
    for (; i < MAX_PIN_NAME - 1 && m_pName[i] != 0; ++i) pInfo->achName[i] = m_pName[i];
  }
  pInfo->achName[i] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  int length = m_pName != nullptr ? lstrlenW(m_pName) : 0;
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  if (length > 0) std::memcpy(*Id, m_pName, length * sizeof(WCHAR));
  (*Id)[length] = 0;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Every failure becomes S_FALSE, so the caller gets a plain yes or no without the reason.
  return CheckMediaType(pmt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CEnumMediaTypes* enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  if (enumerator == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return GetInterface(static_cast<IEnumMediaTypes*>(enumerator),
                      reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // The values are only recorded; passing the segment on downstream is left to derived pins.
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSelf, Quality q) {
  if (m_pQSink == nullptr) return E_NOTIMPL;
  return m_pQSink->Notify(pSelf, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // Held without a reference, so whoever sets a sink must clear it with null before the sink goes
  // away.
  m_pQSink = piqc;
  return S_OK;
}
