// The descriptive fields of a file (title, artist and the like) as its tags give them, in
// UTF-16. A field the file does not carry is empty.
#pragma once

#include <array>
#include <string>

#include "platform/win32/win32.h"

enum class AudioTagField { Title, Artist, Album, Year, Genre, Track, Comment, Copyright };
inline constexpr size_t kAudioTagFieldCount = 8;

using TagText = std::basic_string<WCHAR>;

struct AudioTags {
  std::array<TagText, kAudioTagFieldCount> fields;

  const TagText& Get(AudioTagField field) const { return fields[static_cast<size_t>(field)]; }
  bool Has(AudioTagField field) const { return !Get(field).empty(); }
  // Sets the field unless an earlier tag or frame already did: the first value found holds.
  void SetIfEmpty(AudioTagField field, TagText value) {
    TagText& slot = fields[static_cast<size_t>(field)];
    if (slot.empty()) slot = std::move(value);
  }
  void Clear() {
    for (TagText& text : fields) text.clear();
  }
};
