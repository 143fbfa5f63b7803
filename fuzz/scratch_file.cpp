// The fuzz targets' scratch file.
#include "fuzz/scratch_file.h"

#include <fstream>
#include <iterator>
#include <random>

#include "fuzz/fuzz_check.h"

namespace {

// The error_code overload makes an absent /dev/shm count as no directory instead of throwing, so
// systems without it fall back to the temporary folder.
std::filesystem::path ScratchFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace

ScratchFile::ScratchFile(const std::string& purpose) {
  std::random_device random;
  path_ = ScratchFolder() / ("norvane-fuzz-" + purpose + "-" + std::to_string(random()));
  // Widens byte by byte with no decoding, so the folder and `purpose` must be plain ASCII for both
  // paths to name the same file.
  for (char c : path_.string()) widePath_.push_back(static_cast<char16_t>(c));
  // Creates the file empty, so an unwritable folder fails here and not at the first input.
  Write(nullptr, 0);
}

ScratchFile::~ScratchFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  // The registry keeps its inter-process lock on a side file beside the one it reads.
  std::filesystem::remove(path_.string() + ".lock", ignored);
}

void ScratchFile::Write(const uint8_t* data, size_t size) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  if (size != 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so the check below also catches a failed flush, and
  // readers opening the file next see all of it.
  out.close();
  FUZZ_CHECK(out.good(), "cannot write the scratch file %s", path_.c_str());
}

std::string ScratchFile::Read() const {
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
