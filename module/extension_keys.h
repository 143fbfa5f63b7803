// The file-extension mappings that make a graph builder choose the filter for .amr, .awb and
// .aac files: "Media Type\Extensions\<ext>" with "Source Filter" naming the filter's class.
#pragma once

#include "platform/win32/win32.h"

// Writes the mappings. A key that cannot be made, or a value that cannot be set, is skipped.
void RegisterExtensionKeys();
// Removes the mappings with everything below them, whatever they name. Failures are skipped.
void UnregisterExtensionKeys();
