// OutputFile: where extract writes, safely. A regular file (or a new one) is written to a
// temporary file beside it, which replaces it only once everything is written and on the
// disk; on failure only the temporary file goes, and an existing file keeps its content. A
// device, a pipe, or "-" for standard output is written directly and never removed. The file
// being read is never the output.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"

class OutputFile {
 public:
  // Opens `path` for writing, `input` being the file the data comes from. A ToolError naming
  // the path when it cannot be written or is the input.
  OutputFile(const std::string& path, const std::string& input);
  // Without Commit: removes the temporary file, if there is one, and nothing else.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A ToolError when the write fails.
  void Write(const void* data, size_t bytes);
  // Writes out what is buffered and, for a regular file, syncs it and renames it over the
  // target. A ToolError when any of that fails.
  void Commit();

  LONGLONG Written() const { return written_; }
  // "-", or a device or pipe that standard output also is (/dev/stdout): what else the tool
  // has to say goes elsewhere.
  bool SharesStandardOutput() const { return toStandardOutput_ || sharesStandardOutput_; }

 private:
  void Drain();
  [[noreturn]] void Fail(const std::string& what, int error);

  std::string path_;       // as given, for messages
  std::string target_;     // the file the temporary file replaces
  std::string temporary_;  // empty when written directly
  int fd_ = -1;
  bool toStandardOutput_ = false;
  bool sharesStandardOutput_ = false;
  std::vector<char> buffer_;
  LONGLONG written_ = 0;
};
