// A file on disk opened the way the filter opens it, with its StreamState after OpenStream.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "formats/stream_reader.h"
#include "tests/formats/support/temp_file.h"

namespace testing_support {

class OpenedStream {
 public:
  // Writes `bytes` to a temporary file and opens it.
  explicit OpenedStream(const std::vector<uint8_t>& bytes);
  // Opens an existing file.
  explicit OpenedStream(const std::filesystem::path& path);
  // Writes `bytes` followed by `zeros` zero bytes, the zeros as a hole in a sparse file, and
  // opens it; Bytes() holds `bytes` alone.
  OpenedStream(const std::vector<uint8_t>& bytes, uint64_t zeros);

  StreamState state;
  HRESULT openResult = E_FAIL;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::filesystem::path& Path() const { return path_; }
  DWORD FilePosition() const { return handle_->Position(); }
  // Lets reading start, as the worker's start step does once the output pin exists.
  void Start();

 private:
  void Open();
  std::unique_ptr<TempFile> temp_;
  std::filesystem::path path_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<FileHandle> handle_;
};

}  // namespace testing_support
