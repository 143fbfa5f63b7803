// UTF-16 <-> UTF-8 conversion with the replacement rules MultiByteToWideChar and
// WideCharToMultiByte follow.
#include "platform/win32/unicode_posix.h"

namespace norvane::posix {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes the shortest form, one to four bytes. Surrogate values are not refused here, so callers
// sort them out first. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give
// E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give 0xD83D and its low ten, 0x200, give
// 0xDE00.
void AppendUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the sequence a lead byte starts and the range its second byte must fall in
// (which rules out overlong forms, encoded surrogates and values past U+10FFFF); 0 when the
// byte cannot start a sequence.
struct Lead {
  int length;
  unsigned char low;
  unsigned char high;
};

// 0xED must be tested before the range 0xE1 to 0xEF that contains it; otherwise ED A0 80, an
// encoded surrogate, would pass. ASCII bytes answer length 0 as well, so callers handle them
// beforehand.
Lead ClassifyLead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// One UTF-8 sequence at `at` (not ASCII): its code point and how many bytes it took. An
// ill-formed sequence answers false with the bytes up to where it broke, at least one.
struct Decoded {
  char32_t cp;
  int taken;
  bool wellFormed;
};

Decoded DecodeSequence(std::string_view in, size_t at) {
  const auto b0 = static_cast<unsigned char>(in[at]);
  const Lead lead = ClassifyLead(b0);
  // Keeps the payload bits of the lead: for length 3 the mask is 0x7F >> 3 = 0x0F, so 0xE2 leaves
  // 2. With length 0 the value means nothing and `wellFormed` is false.
  char32_t cp = b0 & (0x7F >> lead.length);
  int taken = 1;
  while (lead.length != 0 && taken < lead.length && at + taken < in.size()) {
    auto b = static_cast<unsigned char>(in[at + taken]);
    unsigned char low = taken == 1 ? lead.low : 0x80;
    unsigned char high = taken == 1 ? lead.high : 0xBF;
    // The byte that breaks the sequence is not taken, since it may start the next one: E2 82 41
    // takes two bytes and leaves the 'A' to be read.
    if (b < low || b > high) break;
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  // A sequence cut off by the end of the input is ill-formed too. `taken` is at least 1, which
  // keeps the callers' loops moving.
  return {cp, taken, lead.length != 0 && taken == lead.length};
}

}  // namespace

// `*replaced` is set to true but not reset, so the caller initialises it. When `strict` fails,
// `out` holds what was converted up to that point.
bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict, bool* replaced) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    char32_t cp = c;
    if (IsHighSurrogate(c) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i` keeps the
      // low half from being read again as an unpaired surrogate.
      cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (strict) return false;
      if (replaced) *replaced = true;
      cp = kReplacement;
    }
    AppendUtf8(cp, out);
  }
  return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out, bool strict, bool* replaced) {
  out.clear();
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    const Decoded d = DecodeSequence(in, i);
    if (!d.wellFormed) {
      if (strict) return false;
      if (replaced) *replaced = true;
      out += static_cast<char16_t>(kReplacement);
      i += d.taken;
      continue;
    }
    AppendUtf16(d.cp, out);
    i += d.taken;
  }
  return true;
}

// The bytes 61 FF 62 become 0061 DCFF 0062. Bytes of an ill-formed part are all 0x80 or above, so
// the units made from them stay within U+DC80 to U+DCFF.
std::u16string WideFromFileName(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    auto b0 = static_cast<unsigned char>(name[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    const Decoded d = DecodeSequence(name, i);
    if (!d.wellFormed) {
      // Every byte of the ill-formed part is carried on its own.
      for (int k = 0; k < d.taken; ++k) {
        out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[i + k]));
      }
    } else {
      AppendUtf16(d.cp, out);
    }
    i += d.taken;
  }
  return out;
}

// On false, `name` holds the bytes converted before the bad unit and is not a usable name.
bool FileNameFromWide(std::u16string_view wide, std::string& name) {
  name.clear();
  name.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    // Pairs are tested before carried bytes: after a high surrogate, a unit such as 0xDC80 is half
    // of a character, not the byte 0x80.
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      AppendUtf8(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00),
                 name);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      name += static_cast<char>(c - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      return false;
    } else {
      AppendUtf8(c, name);
    }
  }
  return true;
}

// The view borrows the caller's memory and leaves out the terminator, so it must not outlive the
// string.
std::u16string_view WideView(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace norvane::posix
