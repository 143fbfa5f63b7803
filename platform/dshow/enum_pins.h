// CEnumPins: IEnumPins over a filter's pins by index, refusing to go on once the filter's
// pin list has changed since the enumerator was made or reset.
#pragma once

#include "platform/dshow/base_filter.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown.h"

class CEnumPins : public CUnknown, public IEnumPins {
 public:
  // Holds a reference on `filter`; a clone starts at `toCopy`'s position and version.
  CEnumPins(CBaseFilter* filter, CEnumPins* toCopy);
  ~CEnumPins() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Next, Skip and Clone answer VFW_E_ENUM_OUT_OF_SYNC after a pin-list change until Reset.
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  bool OutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

  CBaseFilter* m_pFilter;
  LONG m_Version;
  int m_Position;
};
