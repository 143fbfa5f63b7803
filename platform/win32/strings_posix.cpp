// Wide-string helpers and the code-page conversions; the ANSI code page is UTF-8 here.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/errors_posix.h"
#include "platform/win32/unicode_posix.h"

using norvane::posix::FailWith;
using norvane::posix::WideView;

namespace {

// Ordinal comparison; lstrcmpiW folds ASCII letters only (there is no locale here).
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// Brings a difference down to -1, 0 or 1: for -32 the two comparisons give 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

// Folds and compares unit by unit up to the shorter length; on a tie there the shorter string
// sorts first, and null compares as the empty string. With FoldAscii, "Ab" against "abc" ties on
// two units, then the lengths 2 and 3 give -1.
template <class Fold>
int CompareWide(LPCWSTR a, LPCWSTR b, Fold fold) {
  std::u16string_view x = WideView(a);
  std::u16string_view y = WideView(b);
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<int>(fold(x[i])) - static_cast<int>(fold(y[i]));
    if (d != 0) return Sign(d);
  }
  // Comparing the lengths instead of subtracting them keeps the unsigned difference from wrapping.
  return Sign(static_cast<int>(x.size() > y.size()) - static_cast<int>(x.size() < y.size()));
}

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

}  // namespace

// Counts UTF-16 units without the terminator, so a surrogate pair counts 2; null answers 0.
int WINAPI lstrlenW(LPCWSTR s) { return static_cast<int>(WideView(s).size()); }

int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
  return CompareWide(a, b, [](char16_t c) { return c; });
}

int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareWide(a, b, FoldAscii); }

// `dest` must have room for the string plus its terminator, as no size is passed; when either
// pointer is null nothing is written.
LPWSTR WINAPI lstrcpyW(LPWSTR dest, LPCWSTR src) {
  if (!dest || !src) return nullptr;
  std::u16string_view s(src);
  std::copy(s.begin(), s.end(), dest);
  dest[s.size()] = 0;
  return dest;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest,
                               int destChars) {
  if (!KnownCodePage(codePage)) return FailWith(ERROR_INVALID_PARAMETER, 0);
  if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    return FailWith(ERROR_INVALID_FLAGS, 0);
  }
  // A null `dest` passes only as a size query, with `destChars` 0. Lengths below -1 stop here,
  // before the cast to size_t would make them huge.
  if (!src || srcBytes == 0 || srcBytes < -1 || destChars < 0 || (destChars > 0 && !dest)) {
    return FailWith(ERROR_INVALID_PARAMETER, 0);
  }
  // -1: the string is null-terminated and the terminator is converted too.
  size_t length = srcBytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcBytes);
  // Converting into a temporary first means that a size query runs the same checks on the text as
  // a real call, and that a `dest` too small for the result stays untouched.
  std::u16string wide;
  if (!norvane::posix::Utf8ToUtf16(std::string_view(src, length), wide,
                                   (flags & MB_ERR_INVALID_CHARS) != 0)) {
    return FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
  }
  if (wide.size() > static_cast<size_t>(INT32_MAX)) return FailWith(ERROR_INVALID_PARAMETER, 0);
  int needed = static_cast<int>(wide.size());
  if (destChars == 0) return needed;
  if (needed > destChars) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
  std::copy(wide.begin(), wide.end(), dest);
  // "ab" with `srcBytes` -1 answers 3, terminator included; with 2 it answers 2 and `dest` gets no
  // terminator.
  return needed;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dest,
                               int destBytes, LPCSTR defaultChar, LPBOOL usedDefault) {
  if (!KnownCodePage(codePage)) return FailWith(ERROR_INVALID_PARAMETER, 0);
  if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
    return FailWith(ERROR_INVALID_FLAGS, 0);
  }
  // As for CP_UTF8 on Windows, a default character cannot be chosen; CP_ACP callers may still
  // ask whether a replacement was made.
  if (codePage == CP_UTF8 && (defaultChar || usedDefault)) {
    return FailWith(ERROR_INVALID_PARAMETER, 0);
  }
  if (!src || srcChars == 0 || srcChars < -1 || destBytes < 0 || (destBytes > 0 && !dest)) {
    return FailWith(ERROR_INVALID_PARAMETER, 0);
  }
  // The terminator lies just past the view, so + 1 takes it into the conversion and the count.
  size_t length = srcChars == -1 ? WideView(src).size() + 1 : static_cast<size_t>(srcChars);
  std::string narrow;
  bool replaced = false;
  if (!norvane::posix::Utf16ToUtf8(std::u16string_view(src, length), narrow,
                                   (flags & WC_ERR_INVALID_CHARS) != 0, &replaced)) {
    return FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
  }
  if (narrow.size() > static_cast<size_t>(INT32_MAX)) return FailWith(ERROR_INVALID_PARAMETER, 0);
  int needed = static_cast<int>(narrow.size());
  if (destBytes != 0) {
    if (needed > destBytes) return FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(dest, narrow.data(), narrow.size());
  }
  // Set on a size query too, but left alone when the call fails.
  if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
  return needed;
}
