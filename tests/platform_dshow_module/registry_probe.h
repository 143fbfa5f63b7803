// Reading and writing registry keys and values for the module server's tests, through the
// Win32 calls alone.
#pragma once

#include <optional>
#include <string>

#include "platform/com/com.h"

namespace probe {

inline std::u16string Guid(REFGUID guid) {
  WCHAR text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

inline bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A value's bytes as a string of WCHARs (without the terminator for REG_SZ), and its type.
inline std::optional<std::u16string> Value(const std::u16string& path, const WCHAR* name,
                                           DWORD* typeOut = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  std::optional<std::u16string> result;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
    std::u16string data(bytes / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &bytes) == ERROR_SUCCESS) {
      if (type == REG_SZ && !data.empty() && data.back() == 0) data.pop_back();
      result = data;
      if (typeOut != nullptr) *typeOut = type;
    }
  }
  RegCloseKey(key);
  return result;
}

inline std::optional<DWORD> Dword(const std::u16string& path, const WCHAR* name) {
  DWORD type = 0;
  std::optional<std::u16string> bytes = Value(path, name, &type);
  if (!bytes || type != REG_DWORD || bytes->size() != 2) return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, bytes->data(), sizeof(value));
  return value;
}

// Creates `path` and sets its string value `name` (null: the default value).
inline LSTATUS SetString(const std::u16string& path, const WCHAR* name,
                         const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return status;
}

}  // namespace probe
