// Following symbolic links to the file a writer replaces.
#include "platform/win32/symlink_posix.h"

#include <filesystem>
#include <system_error>

namespace norvane::posix {

std::string FinalLinkTarget(const std::string& path) {
  std::filesystem::path current(path);
  // The bound ends a cycle such as a to b to a, where each hop finds another link.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    // Also false for a missing path, so a dangling link ends at its absent target.
    if (!std::filesystem::is_symlink(current, error)) break;
    std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.string();
}

}  // namespace norvane::posix
