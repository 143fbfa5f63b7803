// Wide-string helpers and the UTF-8 code-page conversions, including their size protocol and
// what happens to ill-formed input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

TEST(WideStringTest, LengthCompareAndCopy) {
  // A null string has length 0, so callers need no check of their own.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(WSTR("")), 0);
  EXPECT_EQ(lstrlenW(WSTR("Audio")), 5);

  // The expected results are exactly -1, 0 or 1, not just a sign. "abc" is greater than "ABC" in
  // the exact comparison because lower-case letters have the higher codes. Null counts as an empty
  // string, equal to "" and less than "a".
  struct {
    const WCHAR* a;
    const WCHAR* b;
    int exact;
    int folded;
  } cases[] = {
      {WSTR("abc"), WSTR("abc"), 0, 0},
      {WSTR("abc"), WSTR("ABC"), 1, 0},
      {WSTR("InprocServer32"), WSTR("INPROCSERVER32"), 1, 0},
      {WSTR("abc"), WSTR("abd"), -1, -1},
      {WSTR("ab"), WSTR("abc"), -1, -1},
      {WSTR("abc"), WSTR("ab"), 1, 1},
      {WSTR("_"), WSTR("a"), -1, -1},  // folding to upper case would put '_' after 'A'
      {nullptr, WSTR(""), 0, 0},
      {nullptr, WSTR("a"), -1, -1},
      {u"\u00E9", u"\u00C9", 1, 1},  // ASCII folding only
  };
  for (auto& c : cases) {
    EXPECT_EQ(lstrcmpW(c.a, c.b), c.exact);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.folded);
    // Swapping the arguments must flip the sign, so each row also tests its mirror image.
    EXPECT_EQ(lstrcmpW(c.b, c.a), -c.exact);
    EXPECT_EQ(lstrcmpiW(c.b, c.a), -c.folded);
  }

  // "Pin" and its terminator take the elements 0 to 3; the filler at index 4 must survive.
  WCHAR buffer[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(lstrcpyW(buffer, WSTR("Pin")), buffer);
  EXPECT_EQ(std::u16string(buffer), u"Pin");
  EXPECT_EQ(buffer[4], u'x');
}

TEST(CodePageTest, MultiByteToWideCharSizeProtocol) {
  const char* text = "t\xC3\xABst \xE6\x97\xA5 \xF0\x9F\x8E\xB5";  // "tëst 日 🎵"
  const std::u16string expected = u"t\u00EBst \u65E5 \U0001F3B5";
  // Both code pages are held to the same UTF-8 results.
  for (UINT cp : {static_cast<UINT>(CP_ACP), static_cast<UINT>(CP_UTF8)}) {
    // -1: null-terminated, and the terminator is counted and written.
    int needed = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    // The text takes nine UTF-16 units, as the last character needs a surrogate pair, so 10 with
    // the terminator.
    EXPECT_EQ(needed, static_cast<int>(expected.size()) + 1);
    std::vector<WCHAR> out(needed, u'?');
    EXPECT_EQ(MultiByteToWideChar(cp, 0, text, -1, out.data(), needed), needed);
    EXPECT_EQ(std::u16string(out.data()), expected);

    // An explicit length converts just those bytes, without a terminator.
    EXPECT_EQ(MultiByteToWideChar(cp, 0, text, 3, nullptr, 0), 2);

    // One character short: nothing is claimed written.
    SetLastError(0);
    // The last error was cleared just before, so the code read next must come from this call.
    EXPECT_EQ(MultiByteToWideChar(cp, 0, text, -1, out.data(), needed - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

TEST(CodePageTest, WideCharToMultiByteSizeProtocol) {
  const std::u16string text = u"t\u00EBst \u65E5 \U0001F3B5";
  const std::string expected = "t\xC3\xABst \xE6\x97\xA5 \xF0\x9F\x8E\xB5";
  // The 14 bytes of UTF-8 and a terminator make 15; the length -1 includes the terminator in the
  // count.
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(needed, static_cast<int>(expected.size()) + 1);
  std::string out(needed, '?');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), needed, nullptr,
                                nullptr),
            needed);
  EXPECT_EQ(std::string(out.c_str()), expected);
  // The first two units, "të", take three bytes, and no terminator is added for an explicit
  // length.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), 2, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), needed - 1, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePageTest, IllFormedInputIsReplacedOrRefused) {
  // The number of replacements is part of the contract. A sequence that starts well and breaks
  // off, such as E6 97 or F0 9F 8E, becomes one U+FFFD. Where the second byte can't follow the
  // first, each byte is replaced separately: C0 AF gives two, ED A0 80 three, F4 90 80 80 four.
  struct {
    const char* what;
    std::string bytes;
    std::u16string replaced;
  } utf8[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence", "a\xE6\x97z", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "ab\xF0\x9F\x8E", u"ab\uFFFD"},
  };
  for (auto& c : utf8) {
    SCOPED_TRACE(c.what);
    int n = static_cast<int>(c.bytes.size());
    std::vector<WCHAR> out(16);
    int got = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), n, out.data(), 16);
    EXPECT_EQ(std::u16string(out.data(), got), c.replaced);
    SetLastError(0);
    // The same bytes with the strict flag convert to nothing, and the error tells ill-formed text
    // from a buffer that is too small.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), n, out.data(), 16),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }

  // A high surrogate before an ordinary character, a low one with no partner, and a high one at
  // the very end of the input.
  const std::u16string unpaired[] = {u"a\xD800z", u"a\xDC00z", std::u16string(u"a\xD800", 2)};
  for (auto& w : unpaired) {
    char out[16];
    int got = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out, 16,
                                  nullptr, nullptr);
    std::string s(out, got);
    EXPECT_NE(s.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
    // The strict flag has its own name in this direction, but the effect is the same: the call
    // returns 0.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(),
                                  static_cast<int>(w.size()), out, 16, nullptr, nullptr),
              0);
    // Asked for with CP_ACP because CP_UTF8 refuses this argument, as the next test checks. A
    // replaced surrogate has to set it.
    BOOL usedDefault = FALSE;
    EXPECT_GT(WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out, 16,
                                  nullptr, &usedDefault),
              0);
    EXPECT_TRUE(usedDefault);
  }
}

TEST(CodePageTest, InvalidArgumentsAreRefused) {
  WCHAR wide[4];
  char narrow[4];
  BOOL used;
  // Each row spoils one thing in an otherwise valid call, so the expected error has a single
  // cause.
  struct {
    const char* what;
    // The calls are stored as functions so that they run in the loop, after the last error has
    // been cleared, and not while the table is built.
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"size without buffer", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"default character with UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"negative length",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -2, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    // Failure is a return of 0, which alone doesn't say why; the error code separates a bad flag
    // from a bad parameter.
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
