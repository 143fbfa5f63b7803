// What the tool asks of the operating system beyond the platform layer: whether its output
// is a terminal, which registry file the process uses, what kind of file a path names, and
// how a file name's bytes travel through the wide-character calls.
#pragma once

#include <string>

#include "tools/text.h"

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

// The signals a write can raise (SIGPIPE on a closed pipe, SIGXFSZ past a file-size limit) are
// ignored, so that the write fails with a reason the tool reports instead of ending it.
void IgnoreWriteSignals();

// Why `path` cannot be read as a media file, found without opening it (opening a FIFO can
// wait for ever): "is a directory", "is a FIFO (named pipe)", ..., or its size when that is
// 4 GiB or more. Empty for a regular file below 4 GiB, and for a path that is missing or cannot
// be looked at, where opening it tells more.
std::string WhyNotAMediaFile(const std::string& path);

// A file name, which is bytes and need not be UTF-8, as the wide calls carry it: UTF-8 decoded,
// each other byte as a lone surrogate U+DC80..U+DCFF, which the platform turns back into the
// byte.
WideString FileNameToWide(const std::string& name);
// The way back: the bytes of a wide file name, each lone surrogate U+DC80..U+DCFF the byte it
// carries. A wide string with other unpaired surrogates is not a file name; it is converted
// as text, with replacement characters.
std::string FileNameFromWide(const WideString& wide);
