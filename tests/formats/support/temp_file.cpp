// Temporary test files and handles on them.
#include "tests/formats/support/temp_file.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

// Creates temporary files that go with their object, opens paths as Win32 read handles and loads
// whole files into memory. A handle that fails to open shows through IsOpen, while ReadWholeFile
// throws.
TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
  // The process id keeps parallel test processes apart, and the atomic counter separates files
  // within one process.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("norvane-formats-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path_.string());
}

TempFile::~TempFile() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

FileHandle::FileHandle(const std::filesystem::path& path) {
  const std::u16string name = path.u16string();
  handle_ = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle::~FileHandle() {
  if (IsOpen()) CloseHandle(handle_);
}

DWORD FileHandle::Position() const {
  LONG high = 0;
  // Moving by zero from the current position only queries it; the high half is dropped, so the
  // result is the low 32 bits.
  return SetFilePointer(handle_, 0, &high, FILE_CURRENT);
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take raw bytes, whitespace included.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path DataFile(const std::string& name) {
  return std::filesystem::path(NORVANE_SOURCE_DIR) / "tests" / "data" / name;
}

}  // namespace testing_support
