// Drives the registered filter in the system's own filter graph: loading, connecting,
// running without a clock, seeking, state cycles, the duration, and letting the module go.
#pragma once

#include <string>

#include "platform/win32/win32.h"

struct GraphInputs {
  std::basic_string<WCHAR> dllPath;  // the registered module
  std::basic_string<WCHAR> amrPath;
  std::basic_string<WCHAR> aacPath;
  std::basic_string<WCHAR> awbPath;  // AMR wideband
};

void CheckGraphs(const GraphInputs& inputs);
// A seek that arrives while the renderer is inside its end of stream and calls back upstream
// for the stop position, as renderers do. Kept apart because a deadlock here can only end
// the process.
void CheckSeekDuringEndOfStream(const GraphInputs& inputs);
