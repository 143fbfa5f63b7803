// What a file that the readers refuse is, when it is a kind of audio file that players know:
// AAC in ADIF or LATM/LOAS framing, an MP4/M4A file, or MPEG audio (MP3 and its layers I and
// II). Used to tell a user why a file is refused; the readers never call it.
#pragma once

#include "platform/win32/win32.h"

enum class RefusedFileKind { Unknown, AdifAac, LatmAac, Mp4, MpegAudio };

// Looks at the start of the file at `file` (any position; it is moved), past any ID3v2 tags
// in front. Unknown when the file is none of the kinds, or cannot be read.
RefusedFileKind RecogniseRefusedFile(HANDLE file);
