// The version resource that Windows shows in the module file's properties.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// `version` is the project's version, "major.minor.patch".
void CheckVersionResource(const std::basic_string<WCHAR>& dllPath, const std::string& version);
