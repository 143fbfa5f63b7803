// The framework's register-all routine: the server keys of every class template and their
// setup records in the filter mapper.
#include "platform/dshow/register.h"

#include <string>
#include <vector>

#include "platform/dshow/class_factory.h"
#include "platform/dshow/registry_key.h"

namespace {

using WideString = std::basic_string<WCHAR>;

// A GUID in braces is 38 characters and a terminator.
constexpr int kGuidChars = 39;
// The longest path GetModuleFileNameW is asked for, as on Windows with long paths.
constexpr DWORD kLongestPath = 32768;

// The thread's last error as an HRESULT; a call that failed without one still fails.
HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

DWORD StringBytes(LPCWSTR s) { return static_cast<DWORD>((lstrlenW(s) + 1) * sizeof(WCHAR)); }

// The module's file, from the handle recorded at process attach. Asked for in wide
// characters: a narrow name in the ANSI code page cannot hold every path (on Linux, a folder
// name that is not UTF-8), and the server key must name the module exactly.
HRESULT GetModulePath(WideString* path) {
  std::vector<WCHAR> wide(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(wide.size());
    DWORD length = GetModuleFileNameW(g_hInst, wide.data(), size);
    if (length == 0) return LastErrorResult();
    if (length < size) {
      path->assign(wide.data(), length);
      return S_OK;
    }
    // A full buffer means the path was cut short: a server key naming half a path is useless.
    if (size >= kLongestPath) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    wide.resize(size * 2);
  }
}

// "CLSID\{...}" for a class identifier.
WideString ServerKeyName(REFCLSID clsid) {
  WCHAR text[kGuidChars];
  StringFromGUID2(clsid, text, kGuidChars);
  return WideString(WSTR("CLSID\\")) + text;
}

// Writes one template's server keys: the class key with the display name as its default
// value, and "InprocServer32" naming the module, with "ThreadingModel" "Both".
HRESULT RegisterServer(const CFactoryTemplate& factoryTemplate, const WideString& modulePath) {
  const WCHAR* name = factoryTemplate.m_Name != nullptr ? factoryTemplate.m_Name : WSTR("");
  RegistryKey classKey;
  LSTATUS status = classKey.Opened(RegCreateKeyW(
      HKEY_CLASSES_ROOT, ServerKeyName(*factoryTemplate.m_ClsID).c_str(), classKey.Receive()));
  if (status != ERROR_SUCCESS) return registry_detail::Result(status);
  status = RegSetValueW(classKey.Get(), nullptr, REG_SZ, name, StringBytes(name));
  if (status != ERROR_SUCCESS) return registry_detail::Result(status);

  RegistryKey serverKey;
  status =
      serverKey.Opened(RegCreateKeyW(classKey.Get(), WSTR("InprocServer32"), serverKey.Receive()));
  if (status != ERROR_SUCCESS) return registry_detail::Result(status);
  status = RegSetValueW(serverKey.Get(), nullptr, REG_SZ, modulePath.c_str(),
                        StringBytes(modulePath.c_str()));
  if (status != ERROR_SUCCESS) return registry_detail::Result(status);
  const WCHAR* model = WSTR("Both");
  status = RegSetValueExW(serverKey.Get(), WSTR("ThreadingModel"), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(model), StringBytes(model));
  return registry_detail::Result(status);
}

// Registers or unregisters every template's setup record with the filter mapper, through
// IFilterMapper2 when the system has it and IFilterMapper otherwise.
HRESULT RunFilterMapper(BOOL bRegister) {
  // COM may already be initialised on this thread in another mode; the mapper can still be
  // created then, but only a successful initialisation is undone.
  HRESULT init = CoInitialize(nullptr);

  IFilterMapper2* mapper2 = nullptr;
  IFilterMapper* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
  if (FAILED(hr)) {
    mapper2 = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) mapper = nullptr;
  }

  if (SUCCEEDED(hr)) {
    for (int i = 0; i < g_cTemplates; ++i) {
      const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
      if (setup == nullptr) continue;
      hr = mapper2 != nullptr ? AMovieSetupRegisterFilter2(setup, mapper2, bRegister)
                              : AMovieSetupRegisterFilter(setup, mapper, bRegister);
      if (FAILED(hr)) break;
    }
  }

  if (mapper2 != nullptr) mapper2->Release();
  if (mapper != nullptr) mapper->Release();
  CoFreeUnusedLibraries();
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  WideString modulePath;
  HRESULT hr = GetModulePath(&modulePath);
  if (FAILED(hr)) return hr;

  if (bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = RegisterServer(g_Templates[i], modulePath);
      if (FAILED(hr)) return hr;
    }
  }

  hr = RunFilterMapper(bRegister);
  if (FAILED(hr) || bRegister) return hr;

  // Unregistering: the server keys go only after the mapper has let go of every filter, so that
  // no record the mapper still holds names a class that can no longer be created.
  for (int i = 0; i < g_cTemplates; ++i) {
    hr = EliminateSubKey(HKEY_CLASSES_ROOT, ServerKeyName(*g_Templates[i].m_ClsID).c_str());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
