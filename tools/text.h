// Text conversions the tool prints with: wide and UTF-8 strings, GUIDs, result codes, byte
// blocks in hex and media times.
#pragma once

#include <string>

#include "platform/com/com.h"

using WideString = std::basic_string<WCHAR>;

WideString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WCHAR* text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(REFGUID guid);
// "0x%08X".
std::string HresultText(HRESULT hr);
// Two lower-case hex digits per byte, nothing between them.
std::string HexBytes(const BYTE* bytes, size_t count);
// A time in 100-ns units as h:mm:ss.fff, the milliseconds truncated.
std::string MediaTimeText(REFERENCE_TIME time);
// HresultText with the code's name and a short meaning, from one table of every code the tool
// can meet, e.g. "0x800703FA ERROR_KEY_DELETED: the key was deleted by another process".
std::string ResultText(HRESULT hr);
// Text, or a file name, fit to print: valid UTF-8 as it is, and every byte that is not part
// of it, or is a control character, as \xNN.
std::string PrintableText(const std::string& text);
