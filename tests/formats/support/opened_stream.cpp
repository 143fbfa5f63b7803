// Opening test files the way the filter does.
#include "tests/formats/support/opened_stream.h"

namespace testing_support {

// Each constructor settles path_ and bytes_, then Open runs OpenStream on a fresh handle and keeps
// its result; Start sets outputCreated before asking for the restart.
OpenedStream::OpenedStream(const std::vector<uint8_t>& bytes)
    : temp_(std::make_unique<TempFile>(bytes)), path_(temp_->Path()), bytes_(bytes) {
  Open();
}

OpenedStream::OpenedStream(const std::filesystem::path& path)
    : path_(path), bytes_(ReadWholeFile(path)) {
  Open();
}

OpenedStream::OpenedStream(const std::vector<uint8_t>& bytes, uint64_t zeros)
    : temp_(std::make_unique<TempFile>(bytes)), path_(temp_->Path()), bytes_(bytes) {
  std::filesystem::resize_file(path_, bytes.size() + zeros);
  Open();
}

void OpenedStream::Open() {
  handle_ = std::make_unique<FileHandle>(path_);
  // A failed open returns here, so openResult keeps its initial E_FAIL and state is given no
  // handle.
  if (!handle_->IsOpen()) return;
  state.fileHandle = handle_->Get();
  openResult = OpenStream(state);
}

void OpenedStream::Start() {
  state.outputCreated = 1;
  RestartStreamIfEnded(state);
}

}  // namespace testing_support
