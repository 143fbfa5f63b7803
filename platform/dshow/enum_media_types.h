// CEnumMediaTypes: IEnumMediaTypes over a pin's preferred types, read by position through
// the pin's GetMediaType.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  // Holds a reference on `pin`; a clone starts at `toCopy`'s position.
  CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* toCopy);
  ~CEnumMediaTypes() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Each type handed out is a CoTaskMemAlloc'd copy that the caller frees with
  // DeleteMediaType.
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  CBasePin* m_pPin;
  int m_Position;
};
