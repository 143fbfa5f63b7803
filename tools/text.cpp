// Text conversions the tool prints with.
#include "tools/text.h"

#include <cstdio>

WideString Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return {};
  WideString wide(static_cast<size_t>(chars), WCHAR(0));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  wide.resize(static_cast<size_t>(chars - 1));
  return wide;
}

std::string WideToUtf8(const WCHAR* text) {
  if (text == nullptr || text[0] == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

std::string GuidText(REFGUID guid) {
  WCHAR text[39];
  if (StringFromGUID2(guid, text, 39) == 0) return {};
  return WideToUtf8(text);
}

std::string HresultText(HRESULT hr) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string HexBytes(const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string MediaTimeText(REFERENCE_TIME time) {
  const char* sign = time < 0 ? "-" : "";
  // Computed on the magnitude, so that the most negative time cannot overflow.
  const auto bits = static_cast<unsigned long long>(time);
  const unsigned long long magnitude = time < 0 ? 0ULL - bits : bits;
  const unsigned long long ms = magnitude / 10000;
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", sign, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

std::string ResultText(HRESULT hr) {
  struct Known {
    HRESULT hr;
    const char* words;
  };
  static const Known kKnown[] = {
      {E_FAIL, "failed"},
      {E_OUTOFMEMORY, "out of memory"},
      {E_ACCESSDENIED, "access denied"},
      {E_UNEXPECTED, "unexpected"},
      {E_NOINTERFACE, "interface not supported"},
      {REGDB_E_CLASSNOTREG, "class not registered"},
      {CO_E_DLLNOTFOUND, "module not found"},
      {CO_E_ERRORINDLL, "module could not be loaded"},
      {CO_E_NOTINITIALIZED, "COM not initialised"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "not found"},
      {HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT), "the registry file is damaged"},
      {HRESULT_FROM_WIN32(ERROR_CANTREAD), "the registry file cannot be read"},
      {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "the registry file cannot be opened"},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "module not found"},
      {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "not a loadable module"},
  };
  std::string text = HresultText(hr);
  for (const Known& known : kKnown) {
    if (known.hr == hr) return text + " (" + known.words + ")";
  }
  return text;
}
