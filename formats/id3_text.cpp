// Decoding the text of ID3 frames into UTF-16.
#include "formats/id3_text.h"

#include <cstdint>

namespace {

// Turns the stored bytes of ID3 text into UTF-16, with the frame's encoding byte choosing the
// decoder. DecodeId3TextList cuts the bytes at their terminators with FirstId3String, decodes each
// piece with DecodeId3Text and joins the pieces that are not blank. Id3v1Text takes just the first
// Latin-1 string of a fixed-width field. GenreText works on text already decoded and replaces
// genre numbers with names from kGenres. Malformed bytes raise no error: a broken UTF-8 sequence
// or an odd last UTF-16 byte becomes kReplacement.
constexpr WCHAR kReplacement = 0xFFFD;

// The genres of ID3v1 and their common extension, by number.
constexpr const char* kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical",
    "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap",
    "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall"};
constexpr size_t kGenreCount = sizeof kGenres / sizeof kGenres[0];

TagText Widened(const char* text) {
  TagText out;
  for (; *text != 0; ++text) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*text)));
  return out;
}

bool IsUnicode(BYTE encoding) {
  return encoding == kId3Utf16WithBom || encoding == kId3Utf16BigEndian;
}

// Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
// 0xD83D and 0xDE00.
void AppendCodePoint(TagText& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<WCHAR>(cp));
  }
}

TagText DecodeUtf8(const BYTE* b, size_t n) {
  TagText out;
  size_t i = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < n) {
    const BYTE lead = b[i];
    size_t extra = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this sequence length; a lower result is an overlong form
    // and is rejected, as C0 80 would be for zero.
    uint32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07u, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= extra && i + k < n && (b[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (b[i + k] & 0x3Fu);
    // `k` not past `extra` means the sequence was cut short. E2 82 41 stops at k = 2, so two bytes
    // give one replacement and the 41 is then read as 'A'.
    if (k <= extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i += k;  // the bytes that belonged to the broken sequence
      continue;
    }
    AppendCodePoint(out, cp);
    i += k;
  }
  return out;
}

TagText DecodeUtf16(const BYTE* b, size_t n, bool bigEndian) {
  TagText out;
  size_t i = 0;
  // A byte order mark overrides the order the caller asked for, and is itself dropped.
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    bigEndian = false;
    i = 2;
  } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    bigEndian = true;
    i = 2;
  }
  // Units are copied unchecked, so surrogate pairs pass through and an unpaired one stays.
  for (; i + 1 < n; i += 2) {
    const WCHAR unit = bigEndian ? static_cast<WCHAR>((b[i] << 8) | b[i + 1])
                                 : static_cast<WCHAR>((b[i + 1] << 8) | b[i]);
    out.push_back(unit);
  }
  if (i < n) out.push_back(kReplacement);
  return out;
}

void TrimTrailingBlanks(TagText& text) {
  while (!text.empty() && (text.back() == WCHAR{' '} || text.back() == 0)) text.pop_back();
}

}  // namespace

Id3String FirstId3String(BYTE encoding, const BYTE* bytes, size_t count) {
  if (IsUnicode(encoding)) {
    // Steps by whole units: in big-endian 01 00 00 41 the two zeros belong to different characters
    // and end nothing.
    for (size_t i = 0; i + 1 < count; i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) return {i, i + 2};
    }
    // With no terminator the string takes all the bytes, and `next` equals `length`.
    return {count, count};
  }
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) return {i, i + 1};
  }
  return {count, count};
}

TagText DecodeId3Text(BYTE encoding, const BYTE* bytes, size_t count) {
  switch (encoding) {
    case kId3Utf16WithBom:
      return DecodeUtf16(bytes, count, false);
    case kId3Utf16BigEndian:
      return DecodeUtf16(bytes, count, true);
    case kId3Utf8:
      return DecodeUtf8(bytes, count);
    // Latin-1, and any unknown encoding value: each byte is its own code point.
    default: {
      TagText out;
      out.reserve(count);
      for (size_t i = 0; i < count; ++i) out.push_back(bytes[i]);
      return out;
    }
  }
}

TagText DecodeId3TextList(BYTE encoding, const BYTE* bytes, size_t count) {
  TagText joined;
  size_t at = 0;
  // `next` is at least 1 while bytes remain, so the loop always advances. Each string is decoded
  // afresh, with its own byte order mark if it has one.
  while (at < count) {
    const Id3String s = FirstId3String(encoding, bytes + at, count - at);
    TagText value = DecodeId3Text(encoding, bytes + at, s.length);
    TrimTrailingBlanks(value);
    // Blank strings are dropped, so doubled or trailing terminators add no stray separator.
    if (!value.empty()) {
      if (!joined.empty()) joined += WSTR(" / ");
      joined += value;
    }
    at += s.next;
  }
  return joined;
}

// Accepts a bare number or a parenthesised code, so "17" and "(17)" both give "Rock". What it
// cannot resolve, such as a number past the table, comes back unchanged.
TagText GenreText(const TagText& genre) {
  auto number = [](const TagText& text, size_t from, size_t to, size_t* value) {
    // Three digits at most, so the value stays below 1000 and cannot overflow.
    if (from == to || to - from > 3) return false;
    size_t n = 0;
    for (size_t i = from; i < to; ++i) {
      if (text[i] < WCHAR{'0'} || text[i] > WCHAR{'9'}) return false;
      n = n * 10 + (text[i] - WCHAR{'0'});
    }
    *value = n;
    return true;
  };
  size_t value = 0;
  if (number(genre, 0, genre.size(), &value)) {
    return value < kGenreCount ? Widened(kGenres[value]) : genre;
  }
  if (genre.size() >= 3 && genre[0] == WCHAR{'('}) {
    const size_t close = genre.find(WCHAR{')'});
    if (close != TagText::npos) {
      // "((" starts a genre text that itself begins with a parenthesis.
      if (genre[1] == WCHAR{'('}) return genre.substr(1);
      const TagText rest = genre.substr(close + 1);
      // Text after the code wins over the code: "(4)Eurodisco" gives "Eurodisco".
      if (!rest.empty()) return rest;
      const TagText code = genre.substr(1, close - 1);
      if (code == WSTR("RX")) return WSTR("Remix");
      if (code == WSTR("CR")) return WSTR("Cover");
      if (number(genre, 1, close, &value) && value < kGenreCount) return Widened(kGenres[value]);
    }
  }
  return genre;
}

// The field ends at its first zero byte or at its full width, and trailing spaces used as padding
// are then removed.
TagText Id3v1Text(const BYTE* bytes, size_t count) {
  TagText text = DecodeId3Text(kId3Latin1, bytes, FirstId3String(kId3Latin1, bytes, count).length);
  TrimTrailingBlanks(text);
  return text;
}
