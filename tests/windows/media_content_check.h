// Asks the registered filter for a loaded file's tags through IAMMediaContent, with the BSTRs
// of the system's own oleaut32 crossing between the module and the caller.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// `title` is the title the file's tags hold.
void CheckMediaContent(const std::basic_string<WCHAR>& file, const std::basic_string<WCHAR>& title);
