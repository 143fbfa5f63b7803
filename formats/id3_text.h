// Text inside ID3 frames: the four encodings an ID3v2 frame may declare, strings ended by
// terminators, and the genre's numeric form.
#pragma once

#include <cstddef>

#include "formats/audio_tags.h"

inline constexpr BYTE kId3Latin1 = 0;
inline constexpr BYTE kId3Utf16WithBom = 1;
inline constexpr BYTE kId3Utf16BigEndian = 2;
inline constexpr BYTE kId3Utf8 = 3;

// The bytes of the first string in `bytes` (up to its terminator, or all of them), and
// where the next string starts (past the terminator, or `count`). A terminator is one zero
// byte, or for the UTF-16 encodings a zero pair at an even offset.
struct Id3String {
  size_t length;
  size_t next;
};
Id3String FirstId3String(BYTE encoding, const BYTE* bytes, size_t count);

// Decodes `count` bytes of text in `encoding` into UTF-16. UTF-16 honours a byte-order mark
// (a text without one is read little-endian under encoding 1, big-endian under 2); malformed
// UTF-8 and a lone odd byte give U+FFFD. An unknown encoding reads as ISO-8859-1.
TagText DecodeId3Text(BYTE encoding, const BYTE* bytes, size_t count);

// A text frame's value: the strings it holds, decoded and joined with " / " (ID3v2.4 keeps
// several values apart with terminators), trailing blanks removed.
TagText DecodeId3TextList(BYTE encoding, const BYTE* bytes, size_t count);

// A genre as players show it: "(17)" or "17" become the name of genre 17 ("Rock"); "(17)Rock"
// keeps its text; anything else stands as it is.
TagText GenreText(const TagText& genre);

// ID3v1's fixed-width ISO-8859-1 fields: up to the first zero byte, trailing spaces removed.
TagText Id3v1Text(const BYTE* bytes, size_t count);
