// The .amr and .aac extension mappings.
#include "module/extension_keys.h"

#include "filter/filter_ids.h"
#include "platform/com/com.h"
#include "platform/dshow/register.h"

namespace {

const WCHAR* const kExtensionKeys[] = {WSTR("Media Type\\Extensions\\.amr"),
                                       WSTR("Media Type\\Extensions\\.aac")};
const WCHAR* const kExtensionsKey = WSTR("Media Type\\Extensions");
const WCHAR* const kExtensionNames[] = {WSTR(".amr"), WSTR(".aac")};

void SetSourceFilter(LPCWSTR keyName, LPCWSTR clsid) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;  // no write access: the mapping is skipped, the server keys decide the result
  }
  const DWORD bytes = static_cast<DWORD>((lstrlenW(clsid) + 1) * sizeof(WCHAR));
  RegSetValueExW(key, WSTR("Source Filter"), 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                 bytes);
  RegCloseKey(key);
}

}  // namespace

void RegisterExtensionKeys() {
  LPOLESTR clsid = nullptr;
  if (FAILED(StringFromCLSID(CLSID_NorvaneAudioSource, &clsid))) return;
  for (const WCHAR* keyName : kExtensionKeys) SetSourceFilter(keyName, clsid);
  CoTaskMemFree(clsid);
}

void UnregisterExtensionKeys() {
  for (const WCHAR* name : kExtensionNames) {
    HKEY parent = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kExtensionsKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &parent, nullptr) != ERROR_SUCCESS) {
      continue;
    }
    EliminateSubKey(parent, name);
    RegCloseKey(parent);
  }
}
