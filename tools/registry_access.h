// Reading HKEY_CLASSES_ROOT: one string value, or a key with its values and subkeys as text;
// and the messages for a registry that fails, or that lacks the filter.
#pragma once

#include <ostream>
#include <string>

#include "platform/win32/win32.h"

struct RegistryRead {
  LSTATUS status = ERROR_SUCCESS;  // ERROR_FILE_NOT_FOUND when the key or the value is missing
  std::string value;
};

// A REG_SZ value (an empty `valueName` is the key's default value).
RegistryRead ReadRegistryString(const std::string& keyName, const std::string& valueName);

// Writes `keyName`, then each value of it indented below ("name = data"), then each subkey
// the same way. Answers ERROR_FILE_NOT_FOUND, writing nothing, when the key is missing.
LSTATUS WriteRegistryKey(std::ostream& out, const std::string& keyName, const std::string& indent);

// "register the filter first with: norvane [--registry FILE] register [MODULE]", for the
// registry this run uses.
std::string RegisterHint();
// Whether the registry file this run uses is damaged (it cannot be parsed as a registry).
bool RegistryIsDamaged();
// The message for `what` failing with `hr` ("DllRegisterServer failed", say): for a damaged
// registry file, that it is damaged, its path and how to repair it; otherwise `what`, the
// code in words and the registry's path.
std::string RegistryFailure(const std::string& what, HRESULT hr);
