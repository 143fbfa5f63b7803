// The tool's commands. Each answers the process's exit status or throws a ToolError.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/win32.h"

struct SourceOptions {
  std::string file;
  // A module file to create the filter from instead of the registry.
  std::optional<std::string> module;
};

struct InfoOptions {
  SourceOptions source;
  bool json = false;
};

struct FramesOptions {
  SourceOptions source;
  // Where to start, in 100-ns units; from the beginning when empty.
  std::optional<REFERENCE_TIME> start;
  bool json = false;
};

struct ExtractOptions {
  SourceOptions source;
  // "-" for standard output.
  std::string output;
  std::optional<REFERENCE_TIME> start;
};

struct RenderOptions {
  std::string file;
  // Times real time to play at, through a clock as a renderer does; 0: as fast as it can.
  double speed = 0;
  // One JSON object of figures instead of the text, and no progress line.
  bool json = false;
  // Seek to a random place this many seconds of wall time apart, 50 times, then stop.
  std::optional<double> seekEverySeconds;
  // Each of those places lies past the part of the file the filter has walked so far; the
  // seeking ends early once the walk is through.
  bool seekBeyondWalk = false;
  // Stop after this many seconds of wall time from the start of playing, as a player's stop.
  std::optional<double> forSeconds;
};

int RunInfo(const InfoOptions& options);
int RunFrames(const FramesOptions& options);
int RunExtract(const ExtractOptions& options);
int RunRender(const RenderOptions& options);
// `module` empty: the module beside the tool.
int RunRegister(const std::optional<std::string>& module);
int RunUnregister(const std::optional<std::string>& module);
int RunRegistry();
