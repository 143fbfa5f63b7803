// The byte patterns that make a graph builder choose the filter for a file by its first bytes,
// whatever its name: "Media Type\{MEDIATYPE_Stream}\{subtype}" with "Source Filter" naming the
// filter's class and the values "0", "1", ... each holding one "offset,length,mask,value"
// pattern in hexadecimal. The subtypes are the ones the output pin offers.
#pragma once

#include "platform/win32/win32.h"

// Writes the keys. A key that cannot be made, or a value that cannot be set, is skipped.
void RegisterBytePatternKeys();
// Removes the subtype keys that name the filter, with everything below them, and the media
// type key above them if nothing else is left in it. Keys that name another filter stay.
// Failures are skipped.
void UnregisterBytePatternKeys();
