// Test files on disk: a temporary file with given bytes, removed when the test ends, and a
// Win32 handle on it as the filter would open it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace testing_support {

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".bin");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A read handle opened with CreateFileW, closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(const std::filesystem::path& path);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The handle's current offset.
  DWORD Position() const;

 private:
  HANDLE handle_;
};

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);
// A file of tests/data.
std::filesystem::path DataFile(const std::string& name);

}  // namespace testing_support
