// Internal to the Linux stand-in: where a chain of symbolic links ends, for writers that
// replace a file through a temporary beside it and must keep a link a link.
#pragma once

#include <string>

namespace norvane::posix {

// The path a chain of symbolic links starting at `path` ends at (relative targets taken from
// each link's folder; at most 40 hops), which need not exist yet; `path` itself when it is no
// link or a link cannot be read.
std::string FinalLinkTarget(const std::string& path);

}  // namespace norvane::posix
