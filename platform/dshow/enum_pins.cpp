// The filter's pin enumerator.
#include "platform/dshow/enum_pins.h"

#include <new>

#include "platform/dshow/base_pin.h"

// Walks a filter's pins by index for as long as the pin list is the one the walk began with. The
// constructor records the filter's pin version, Next, Skip and Clone compare it through OutOfSync
// before using the position, and Reset takes the current version and goes back to 0. The filter is
// referenced until the enumerator is destroyed.
CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* toCopy)
    : CUnknown("CEnumPins", nullptr),
      m_pFilter(filter),
      m_Version(toCopy != nullptr ? toCopy->m_Version : filter->GetPinVersion()),
      m_Position(toCopy != nullptr ? toCopy->m_Position : 0) {
  static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

CEnumPins::~CEnumPins() { static_cast<IBaseFilter*>(m_pFilter)->Release(); }

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumPins)) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cPins != 1) return E_POINTER;
  if (pcFetched != nullptr) *pcFetched = 0;
  // Comes after the count is cleared, so a caller that is out of sync reads zero pins fetched.
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  int count = m_pFilter->GetPinCount();
  while (fetched < cPins && m_Position < count) {
    CBasePin* pin = m_pFilter->GetPin(m_Position);
    if (pin == nullptr) break;
    ++m_Position;
    ppPins[fetched] = static_cast<IPin*>(pin);
    // This reference passes to the caller, who must release the pin.
    ppPins[fetched]->AddRef();
    ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  int count = m_pFilter->GetPinCount();
  // The comparison keeps the difference from going negative before the cast to unsigned. With 5
  // pins and position 3, left is 2, so Skip(4) moves to 5 and answers S_FALSE.
  ULONG left = m_Position < count ? static_cast<ULONG>(count - m_Position) : 0;
  if (cPins > left) {
    m_Position = count;
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  CEnumPins* clone = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (clone == nullptr) return E_OUTOFMEMORY;
  return GetInterface(static_cast<IEnumPins*>(clone), reinterpret_cast<void**>(ppEnum));
}
