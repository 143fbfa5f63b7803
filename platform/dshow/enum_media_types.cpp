// The pin's media-type enumerator.
#include "platform/dshow/enum_media_types.h"

#include <cstring>
#include <new>

#include "platform/dshow/base_pin.h"
#include "platform/dshow/media_type.h"

// Hands out a pin's media types by position: the pin is asked for one index at a time, and any
// answer but S_OK from its GetMediaType ends the list. Next, Skip and Reset all move the same
// m_Position, and a clone starts from a copy of it. The pin stays referenced from constructor to
// destructor, so it outlives the enumerator.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* toCopy)
    : CUnknown("CEnumMediaTypes", nullptr),
      m_pPin(pin),
      m_Position(toCopy != nullptr ? toCopy->m_Position : 0) {
  static_cast<IPin*>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin*>(m_pPin)->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumMediaTypes)) {
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
  if (ppMediaTypes == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cMediaTypes != 1) return E_POINTER;
  ULONG fetched = 0;
  HRESULT result = S_OK;
  while (fetched < cMediaTypes) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (mt == nullptr) {
      result = E_OUTOFMEMORY;
      break;
    }
    // Zeroed first, so that DeleteMediaType finds no stray pointers to free when the pin gives up
    // before filling the structure.
    std::memset(mt, 0, sizeof(*mt));
    if (m_pPin->GetMediaType(m_Position, mt) != S_OK) {
      DeleteMediaType(mt);
      break;
    }
    ppMediaTypes[fetched++] = mt;
    ++m_Position;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  // Types already handed over are not lost to a later allocation failure: with 3 asked for and 2
  // delivered the answer is S_FALSE, and E_OUTOFMEMORY is kept for a batch of none.
  if (FAILED(result) && fetched == 0) return result;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  // Only as far as the pin has types, found by asking for each one.
  for (ULONG i = 0; i < cMediaTypes; ++i) {
    AM_MEDIA_TYPE mt{};
    HRESULT hr = m_pPin->GetMediaType(m_Position, &mt);
    FreeMediaType(mt);
    // The position stays at the first missing index: with 3 types and position 1, Skip(5) stops at
    // 3.
    if (hr != S_OK) return S_FALSE;
    ++m_Position;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  CEnumMediaTypes* clone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (clone == nullptr) {
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return GetInterface(static_cast<IEnumMediaTypes*>(clone), reinterpret_cast<void**>(ppEnum));
}
