// A file that a fuzz target rewrites with every input, so that the code under test reads the
// input through real file calls. It lives in memory-backed storage where there is some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win32/win32.h"

class ScratchFile {
 public:
  // A file named after `purpose` and a random tag, removed when the object goes.
  explicit ScratchFile(const std::string& purpose);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content with these bytes.
  void Write(const uint8_t* data, size_t size);
  // The file's whole content now.
  std::string Read() const;

  const std::filesystem::path& Path() const { return path_; }
  // The path as the Win32 calls take it.
  const std::u16string& WidePath() const { return widePath_; }

 private:
  std::filesystem::path path_;
  std::u16string widePath_;
};
