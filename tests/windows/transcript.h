// A transcript of everything the recording sink was checked against, written as text, so that
// two builds of the module (64-bit and 32-bit) can be compared byte for byte: every new
// segment, flush and end of stream, and every sample with its times, flags and bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/graph/recording_sink.h"

// From now on records are appended to the file at `path`; false when it cannot be opened.
bool OpenTranscript(const std::basic_string<WCHAR>& path);
// Appends `records` under the heading `what`; nothing when no transcript is open.
void AddToTranscript(const std::string& what, const std::vector<SinkRecord>& records);
void CloseTranscript();
