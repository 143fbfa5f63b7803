// Text conversions the tool prints with.
#include "tools/text.h"

#include <cstdio>

// Turns wide strings, GUIDs, result codes, bytes and times into printable text. The two UTF
// conversions call the platform twice, first for the size and then to fill the buffer, and give an
// empty string when no size comes back. PrintableText walks its input and leans on Utf8CharacterAt
// to tell whole characters from stray bytes.
WideString Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return {};
  WideString wide(static_cast<size_t>(chars), WCHAR(0));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  // The length -1 makes the count include the terminating null, which is cut off here: "ab" is
  // counted as 3 and kept as 2.
  wide.resize(static_cast<size_t>(chars - 1));
  return wide;
}

std::string WideToUtf8(const WCHAR* text) {
  if (text == nullptr || text[0] == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

std::string GuidText(REFGUID guid) {
  // 38 characters of braces, digits and hyphens, and the terminating null.
  WCHAR text[39];
  if (StringFromGUID2(guid, text, 39) == 0) return {};
  return WideToUtf8(text);
}

std::string HresultText(HRESULT hr) {
  // Room for "0x", eight digits and the null.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string HexBytes(const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string MediaTimeText(REFERENCE_TIME time) {
  const char* sign = time < 0 ? "-" : "";
  // Computed on the magnitude, so that the most negative time cannot overflow.
  const auto bits = static_cast<unsigned long long>(time);
  // Unsigned subtraction wraps, so a time of -1, whose bits are 2^64 - 1, gives a magnitude of 1.
  const unsigned long long magnitude = time < 0 ? 0ULL - bits : bits;
  const unsigned long long ms = magnitude / 10000;
  char text[48];
  // Hours are not wrapped at 24. For example, 37232500000 units are 3723250 ms, printed as
  // 1:02:03.250.
  std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", sign, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0 when none starts there. The
// second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
size_t Utf8CharacterAt(const std::string& text, size_t at) {
  struct Lead {
    unsigned char first, last;  // the lead bytes of this kind
    size_t length;
    unsigned char low, high;  // the range of the second byte
  };
  static const Lead kLeads[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const Lead& lead : kLeads) {
    if (byte(at) < lead.first || byte(at) > lead.last) continue;
    // Checked before the later bytes are read, so a character cut short by the end of the text
    // counts as malformed.
    if (at + lead.length > text.size()) return 0;
    if (byte(at + 1) < lead.low || byte(at + 1) > lead.high) return 0;
    for (size_t i = 2; i < lead.length; ++i) {
      if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return lead.length;
  }
  // ASCII, the continuation bytes 80 to BF and the bytes C0, C1 and F5 to FF match no row and end
  // here.
  return 0;
}

}  // namespace

std::string PrintableText(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      shown += static_cast<char>(b);
      ++i;
      continue;
    }
    // Control characters below 0x20 and 0x7F skip the lookup and are escaped below.
    const size_t length = b >= 0x80 ? Utf8CharacterAt(text, i) : 0;
    if (length > 0) {
      shown.append(text, i, length);
      i += length;
      continue;
    }
    shown += "\\x";
    shown += kDigits[b >> 4];
    shown += kDigits[b & 0x0F];
    // Only one byte is escaped before the scan resumes, so a broken sequence does not swallow what
    // follows: the bytes E2 82 41 come out as \xE2\x82A.
    ++i;
  }
  return shown;
}
