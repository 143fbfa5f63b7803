// What the tool asks of the operating system beyond the platform layer: whether its output
// is a terminal, and which registry file the process uses.
#pragma once

#include <string>

// True when standard output is a terminal (a progress bar is drawn only then).
bool StdoutIsTerminal();
// True when standard error is a terminal (a progress line is drawn only then).
bool StderrIsTerminal();
// The most memory this process has had resident at once, in bytes; 0 when unknown.
long long PeakResidentBytes();
// Makes every later registry call of this process, and of the modules it loads, use `path`.
void SelectRegistryFile(const std::string& path);
// The registry file the process uses: the selected one, else the platform's default.
std::string RegistryFileInUse();
