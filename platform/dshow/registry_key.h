// A scoped holder for an open registry key, and the deletion of a key with everything below it.
#pragma once

#include <vector>

#include "platform/win32/win32.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // The slot that an opening call writes the new key into; the key held before is closed.
  HKEY* Receive() {
    Close();
    return &key_;
  }
  // Passes an opening call's result through; after a failure the slot holds no key, whatever
  // the call left in it.
  LSTATUS Opened(LSTATUS result) {
    if (result != ERROR_SUCCESS) key_ = nullptr;
    return result;
  }
  HKEY Get() const { return key_; }
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

namespace registry_detail {
inline HRESULT Result(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// `topLevel`: a key that cannot be opened counts as deleted. Below it, a key that enumeration
// has just shown but that cannot be opened is a failure (else it would be found again and
// again), unless someone else removed it in between.
inline HRESULT DeleteTree(HKEY key, const WCHAR* subKey, bool topLevel) {
  RegistryKey child;
  LSTATUS status = child.Opened(RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, child.Receive()));
  if (status != ERROR_SUCCESS) {
    return topLevel || status == ERROR_FILE_NOT_FOUND ? S_OK : Result(status);
  }
  std::vector<WCHAR> name(256);
  for (;;) {
    DWORD chars = static_cast<DWORD>(name.size());
    status = RegEnumKeyExW(child.Get(), 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return Result(status);
    HRESULT hr = DeleteTree(child.Get(), name.data(), false);
    if (FAILED(hr)) return hr;
  }
  child.Close();
  return Result(RegDeleteKeyW(key, subKey));
}
}  // namespace registry_detail

// Deletes `subKey` of `key` and every key below it, children first. S_OK when `subKey` cannot
// be opened (there is nothing to delete); otherwise the first registry failure as an HRESULT.
inline HRESULT DeleteKeyTree(HKEY key, const WCHAR* subKey) {
  return registry_detail::DeleteTree(key, subKey, true);
}
