// Registration of one filter's setup record through either filter mapper interface, and the
// recursive registry key delete. Kept apart from the register-all routine, so that a filter's
// IAMovieSetup does not need the module's class templates.
#include "platform/dshow/register.h"

#include "platform/dshow/registry_key.h"

namespace {

// A mapper's "no such filter" is what unregistering something already gone answers.
HRESULT FileNotFoundAsSuccess(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// The class a pin or media type record names, or CLSID_NULL when its pointer is missing.
const CLSID& ClassOrNull(const CLSID* clsid) { return clsid != nullptr ? *clsid : CLSID_NULL; }

}  // namespace

HRESULT EliminateSubKey(HKEY key, LPCWSTR subKey) {
  if (subKey == nullptr || subKey[0] == 0) return E_FAIL;
  return DeleteKeyTree(key, subKey);
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper,
                                   BOOL bRegister) {
  if (mapper == nullptr) return E_POINTER;
  if (setup == nullptr) return S_FALSE;
  const CLSID& clsid = ClassOrNull(setup->clsID);

  // The default category and the default instance: the record the register call below writes.
  HRESULT hr = FileNotFoundAsSuccess(mapper->UnregisterFilter(nullptr, nullptr, clsid));
  if (FAILED(hr) || !bRegister) return hr;

  REGFILTER2 filter{};
  filter.dwVersion = 1;
  filter.dwMerit = setup->dwMerit;
  filter.cPins = setup->nPins;
  filter.rgPins = setup->lpPin;
  return FileNotFoundAsSuccess(
      mapper->RegisterFilter(clsid, setup->strName, nullptr, nullptr, nullptr, &filter));
}

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper,
                                  BOOL bRegister) {
  if (mapper == nullptr) return E_POINTER;
  if (setup == nullptr) return S_FALSE;
  if (setup->clsID == nullptr) return E_POINTER;
  const CLSID& clsid = *setup->clsID;

  HRESULT hr = FileNotFoundAsSuccess(mapper->UnregisterFilter(clsid));
  if (FAILED(hr) || !bRegister) return hr;
  if (setup->nPins != 0 && setup->lpPin == nullptr) return E_POINTER;
  for (UINT p = 0; p < setup->nPins; ++p) {
    if (setup->lpPin[p].nMediaTypes != 0 && setup->lpPin[p].lpMediaType == nullptr) {
      return E_POINTER;
    }
  }

  hr = FileNotFoundAsSuccess(mapper->RegisterFilter(clsid, setup->strName, setup->dwMerit));
  for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup->lpPin[p];
    hr = FileNotFoundAsSuccess(
        mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                            ClassOrNull(pin.clsConnectsToFilter), pin.strConnectsToPin));
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      hr = FileNotFoundAsSuccess(mapper->RegisterPinType(
          clsid, pin.strName, ClassOrNull(type.clsMajorType), ClassOrNull(type.clsMinorType)));
    }
  }
  return hr;
}

