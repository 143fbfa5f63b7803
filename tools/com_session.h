// ComSession: COM initialised on the tool's main thread for the life of a command.
#pragma once

#include "platform/com/com.h"
#include "tools/text.h"
#include "tools/tool_error.h"

class ComSession {
 public:
  ComSession() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) throw ToolError("COM cannot be initialised: " + ResultText(hr));
  }
  ~ComSession() { CoUninitialize(); }
  ComSession(const ComSession&) = delete;
  ComSession& operator=(const ComSession&) = delete;
};
