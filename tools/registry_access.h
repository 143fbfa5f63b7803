// Reading HKEY_CLASSES_ROOT: one string value, or a key with its values and subkeys as text.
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
