// Internal to the Linux stand-in: UTF-16 <-> UTF-8, the conversion between the API's wide
// strings and the file system's (and the registry file's) encoding.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32.h"

namespace norvane::posix {

// Ill-formed input (an unpaired surrogate; an invalid UTF-8 sequence) becomes U+FFFD, one
// replacement per maximal ill-formed subpart, and sets *replaced; with `strict` the conversion
// fails instead and answers false.
bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict, bool* replaced = nullptr);
bool Utf8ToUtf16(std::string_view in, std::u16string& out, bool strict, bool* replaced = nullptr);

// A Linux file name is bytes and need not be UTF-8. Its wide form decodes what is UTF-8 and
// carries every byte that does not decode as a lone surrogate, U+DC80 to U+DCFF (0xDC00 plus
// the byte), so that FileNameFromWide gives back the same bytes. Valid UTF-8 never yields a
// surrogate, so the two cannot be confused.
std::u16string WideFromFileName(std::string_view name);
// The bytes of a wide file name: UTF-8 for what is text, the byte itself for a lone surrogate
// U+DC80 to U+DCFF. False for any other unpaired surrogate.
bool FileNameFromWide(std::u16string_view wide, std::string& name);

// A view of a null-terminated wide string; a null pointer is the empty string.
std::u16string_view WideView(LPCWSTR s);

}  // namespace norvane::posix
