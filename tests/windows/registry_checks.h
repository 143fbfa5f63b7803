// Checks, through the system's own registry and filter mapper, what the module's
// DllRegisterServer leaves and DllUnregisterServer takes away.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// After registration. `dllPath` is the module's path as it was given to the registering tool.
// Also plants two keys for the check after unregistration: one below an extension key (which
// must go with it) and one beside the extension keys (which must stay).
void CheckRegistered(const std::basic_string<WCHAR>& dllPath);
// After unregistration; removes the planted key that must have stayed.
void CheckUnregistered();
