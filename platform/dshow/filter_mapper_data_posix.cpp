// The text of a FilterData value: a record's merit and pins, one "key=value" line each, in the
// format described in filter_mapper_records.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dshow/filter_mapper_store_posix.h"

namespace norvane::mapper {

namespace {

// Turns a filter record's merit and pins into text and back. EncodeFilterData writes the merit
// first, then each pin as a "pin" line followed by its attributes; DecodeFilterData splits the
// text at line feeds and gives each attribute to the pin begun last, so the order of lines carries
// meaning. Decoding is strict: an unknown key or a malformed value rejects the whole text. The
// record's class, name, category and instance are not part of the text.
WideString Widen(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

// ASCII text only; anything else makes the number unreadable.
bool Narrow(std::u16string_view text, std::string* ascii) {
  ascii->clear();
  for (char16_t c : text) {
    if (c > 0x7f) return false;
    ascii->push_back(static_cast<char>(c));
  }
  return true;
}

bool ParseNumber(std::u16string_view text, int base, unsigned long* number) {
  std::string ascii;
  // Empty text has to be refused here, since strtoul would read it as 0 and leave end at the
  // terminator, which looks like success.
  if (!Narrow(text, &ascii) || ascii.empty()) return false;
  char* end = nullptr;
  *number = std::strtoul(ascii.c_str(), &end, base);
  // The whole text must be consumed, so "12x" fails. The upper bound matters where unsigned long
  // has 64 bits: it keeps the callers' casts to 32-bit fields lossless.
  return end != nullptr && *end == 0 && *number <= 0xFFFFFFFFul;
}

WideString Escape(std::u16string_view name) {
  WideString out;
  for (char16_t c : name) {
    // The escape character is itself doubled; otherwise a name holding a backslash followed by n
    // would come back as a line feed.
    if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(std::u16string_view text, WideString* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      *name += text[i];
      continue;
    }
    // Steps on to the escaped character; a backslash that ends the text has none, so the text is
    // refused.
    if (++i == text.size()) return false;
    if (text[i] == u'\\') {
      *name += u'\\';
    } else if (text[i] == u'n') {
      *name += u'\n';
    } else {
      return false;
    }
  }
  return true;
}

std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) {
      // The rest is added even when empty, so the result has at least one part. The parts are
      // views into the text and must not outlive it.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool ParseGuidView(std::u16string_view text, GUID* guid) {
  // The copy supplies the terminator that CLSIDFromString needs and a view into the middle of a
  // line lacks.
  return SUCCEEDED(CLSIDFromString(WideString(text).c_str(), guid));
}

// One "key=value" line of a pin; false when it does not belong there or does not parse.
bool DecodePinLine(std::u16string_view key, std::u16string_view value, MapperPinRecord* pin) {
  if (key == u"flags") {
    for (std::u16string_view word : Split(value, u' ')) {
      // A pin without flags is written as "flags=", whose value splits into one empty word.
      if (word.empty()) continue;
      if (word == u"output") {
        pin->output = true;
      } else if (word == u"zero") {
        pin->zero = true;
      } else if (word == u"many") {
        pin->many = true;
      } else if (word == u"rendered") {
        pin->rendered = true;
      } else {
        return false;
      }
    }
    return true;
  }
  if (key == u"instances") {
    unsigned long number = 0;
    if (!ParseNumber(value, 10, &number)) return false;
    pin->instances = static_cast<UINT>(number);
    return true;
  }
  if (key == u"category") return ParseGuidView(value, &pin->category);
  if (key == u"connects-to-filter") return ParseGuidView(value, &pin->connectsToFilter);
  if (key == u"connects-to-pin") return Unescape(value, &pin->connectsToPin);
  if (key == u"type") {
    std::vector<std::u16string_view> guids = Split(value, u' ');
    MapperPinType type{};
    // Exactly two GUIDs are needed, and the pair joins the pin only once both have parsed.
    if (guids.size() != 2 || !ParseGuidView(guids[0], &type.major) ||
        !ParseGuidView(guids[1], &type.minor)) {
      return false;
    }
    pin->types.push_back(type);
    return true;
  }
  if (key == u"medium") {
    std::vector<std::u16string_view> parts = Split(value, u' ');
    REGPINMEDIUM medium{};
    unsigned long dw1 = 0;
    unsigned long dw2 = 0;
    if (parts.size() != 3 || !ParseGuidView(parts[0], &medium.clsMedium) ||
        !ParseNumber(parts[1], 10, &dw1) || !ParseNumber(parts[2], 10, &dw2)) {
      return false;
    }
    medium.dw1 = static_cast<DWORD>(dw1);
    medium.dw2 = static_cast<DWORD>(dw2);
    pin->mediums.push_back(medium);
    return true;
  }
  return false;
}

}  // namespace

WideString EncodeFilterData(const MapperFilterRecord& record) {
  char merit[16];
  // The merit is padded to eight hexadecimal digits: 0x200000 becomes "0x00200000", ten characters
  // that fit the buffer with their terminator. ParseNumber reads it with base 16, which accepts
  // the prefix.
  std::snprintf(merit, sizeof(merit), "0x%08X", static_cast<unsigned>(record.merit));
  WideString text = u"merit=" + Widen(merit) + u"\n";
  for (const MapperPinRecord& pin : record.pins) {
    text += u"pin=" + Escape(pin.name) + u"\n";
    WideString flags;
    auto flag = [&flags](bool set, const char16_t* word) {
      if (!set) return;
      // The space goes in only before a second or later word, so output and many together give
      // "output many".
      if (!flags.empty()) flags += u' ';
      flags += word;
    };
    flag(pin.output, u"output");
    flag(pin.zero, u"zero");
    flag(pin.many, u"many");
    flag(pin.rendered, u"rendered");
    text += u"flags=" + flags + u"\n";
    // From here on, empty or zero attributes are left out, and their missing line stands for that
    // value when decoding.
    if (pin.instances != 0) text += u"instances=" + Widen(std::to_string(pin.instances)) + u"\n";
    if (pin.category != GUID_NULL) text += u"category=" + GuidString(pin.category) + u"\n";
    if (pin.connectsToFilter != CLSID_NULL) {
      text += u"connects-to-filter=" + GuidString(pin.connectsToFilter) + u"\n";
    }
    if (!pin.connectsToPin.empty()) {
      text += u"connects-to-pin=" + Escape(pin.connectsToPin) + u"\n";
    }
    for (const MapperPinType& type : pin.types) {
      text += u"type=" + GuidString(type.major) + u" " + GuidString(type.minor) + u"\n";
    }
    for (const REGPINMEDIUM& medium : pin.mediums) {
      text += u"medium=" + GuidString(medium.clsMedium) + u" " + Widen(std::to_string(medium.dw1)) +
              u" " + Widen(std::to_string(medium.dw2)) + u"\n";
    }
  }
  return text;
}

bool DecodeFilterData(std::u16string_view text, MapperFilterRecord* record) {
  std::vector<std::u16string_view> lines = Split(text, u'\n');
  // Every line ends with a line feed, so the text splits into the lines and one empty tail.
  if (lines.size() < 2 || !lines.back().empty()) return false;
  lines.pop_back();
  std::vector<MapperPinRecord> pins;
  bool haveMerit = false;
  unsigned long merit = 0;
  for (std::u16string_view line : lines) {
    // Only the first equals sign divides the line, so "pin=a=b" is a pin named "a=b".
    size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) return false;
    std::u16string_view key = line.substr(0, equals);
    std::u16string_view value = line.substr(equals + 1);
    // The first line must be the merit. A second merit line would reach DecodePinLine, which
    // refuses the key.
    if (!haveMerit) {
      if (key != u"merit" || !ParseNumber(value, 16, &merit)) return false;
      haveMerit = true;
    } else if (key == u"pin") {
      pins.emplace_back();
      if (!Unescape(value, &pins.back().name)) return false;
    } else if (pins.empty() || !DecodePinLine(key, value, &pins.back())) {
      return false;
    }
  }
  // The record is changed only after the last line has parsed, so refused text leaves it as it
  // was.
  record->merit = static_cast<DWORD>(merit);
  record->pins = std::move(pins);
  return true;
}

}  // namespace norvane::mapper
