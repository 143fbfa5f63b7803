// The .amr, .awb and .aac extension mappings.
#include "module/extension_keys.h"

#include <string>

#include "filter/filter_ids.h"
#include "platform/com/com.h"
#include "platform/dshow/register.h"
#include "platform/dshow/registry_key.h"

namespace {

// Registering writes one subkey per entry of kExtensions, its "Source Filter" value holding the
// class id as text, and unregistering walks the same list to remove those subkeys. An extension
// taken out of the list is therefore no longer cleaned up on machines where it was registered
// before.
const WCHAR* const kExtensionsKey = WSTR("Media Type\\Extensions");
const WCHAR* const kExtensions[] = {WSTR(".amr"), WSTR(".awb"), WSTR(".aac")};

void SetSourceFilter(LPCWSTR extension, LPCWSTR clsid) {
  const std::basic_string<WCHAR> keyName =
      std::basic_string<WCHAR>(kExtensionsKey) + WSTR("\\") + extension;
  RegistryKey key;
  if (key.Opened(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Receive(),
                                 nullptr)) != ERROR_SUCCESS) {
    return;  // no write access: the mapping is skipped, the server keys decide the result
  }
  // REG_SZ data is sized in bytes with its terminator: a 38-character class id gives (38 + 1) * 2
  // = 78.
  const DWORD bytes = static_cast<DWORD>((lstrlenW(clsid) + 1) * sizeof(WCHAR));
  RegSetValueExW(key.Get(), WSTR("Source Filter"), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(clsid), bytes);
}

}  // namespace

void RegisterExtensionKeys() {
  LPOLESTR clsid = nullptr;
  if (FAILED(StringFromCLSID(CLSID_NorvaneAudioSource, &clsid))) return;
  for (const WCHAR* extension : kExtensions) SetSourceFilter(extension, clsid);
  CoTaskMemFree(clsid);
}

void UnregisterExtensionKeys() {
  for (const WCHAR* extension : kExtensions) {
    RegistryKey parent;
    // Opens the key if it exists, and the volatile option then has no effect; a missing key is
    // created.
    if (parent.Opened(RegCreateKeyExW(HKEY_CLASSES_ROOT, kExtensionsKey, 0, nullptr,
                                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                      parent.Receive(), nullptr)) != ERROR_SUCCESS) {
      continue;
    }
    EliminateSubKey(parent.Get(), extension);
  }
}
