// Standard output as the tool writes it: through a buffer of its own straight to the
// descriptor, so that a failed or short write (a full disk, a closed pipe, /dev/full) is seen,
// with its reason, instead of being lost when the process exits.
#pragma once

#include <string>

#include "tools/tool_error.h"

// Puts the tool's buffer behind std::cout: blocks into a file or a pipe, whole lines on a
// terminal. Called once, before anything is printed.
void InstallStandardOutput();
// Writes out what std::cout holds; false when standard output has failed, now or before.
bool FlushStandardOutput();
// True when a write to standard output has failed (what std::cout writes later is dropped).
bool StandardOutputFailed();
// After a failure: whether the reader went away (a closed pipe, as after `| head`). The tool
// then ends quietly with status 1.
bool StandardOutputClosed();
// After a failure: "standard output cannot be written (No space left on device)".
std::string StandardOutputFailure();

// A write to standard output failed; the message is StandardOutputFailure(). The tool says it
// once, at its end.
class StandardOutputError : public ToolError {
 public:
  StandardOutputError() : ToolError(StandardOutputFailure()) {}
};
