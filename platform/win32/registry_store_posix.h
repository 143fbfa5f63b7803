// Internal to the Linux stand-in: the registry file. Every operation reads the file afresh
// under an inter-process lock, so that what one process registers another sees, and a change
// replaces the file atomically, so that a reader never sees half of it.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/registry_model_posix.h"

namespace norvane::posix::registry {

// $NORVANE_REGISTRY, else $XDG_DATA_HOME/norvane/registry.json, else
// $HOME/.local/share/norvane/registry.json; empty when none can be found.
std::string RegistryPath();

enum class Access { Read, Write };

// Runs `operation` on the registry as the file holds it now, under the file's lock (shared
// for reading, exclusive for writing). When the operation succeeds and sets `changed`, its
// tree replaces the file. Answers the operation's result, or the registry's own failure:
// ERROR_REGISTRY_CORRUPT for a damaged file (which is then never written),
// ERROR_ACCESS_DENIED when the file cannot be replaced, ERROR_CANTREAD when it cannot be read.
using Operation = std::function<LSTATUS(Tree& tree, bool& changed)>;
LSTATUS Transact(Access access, const Operation& operation);

}  // namespace norvane::posix::registry
