// The registry file's JSON form, read and written with nlohmann-json.
//
// {
//   "norvane-registry": 1,
//   "HKEY_CLASSES_ROOT": {
//     "keys": {
//       "CLSID": { "keys": { "{...}": { "values": { "": { "type": "REG_SZ", "text": "Name" } } } } }
//     }
//   }
// }
//
// A key holds "keys" and "values" (each left out when empty) and "volatile": true when it was
// created volatile. A value holds its "type" (a name, or a number for types without one) and
// its data as "text" (REG_SZ, REG_EXPAND_SZ: the UTF-16 string with its one terminator),
// "strings" (REG_MULTI_SZ), "dword", "qword", or else "hex" (the raw bytes).
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/win32/registry_model_posix.h"
#include "platform/win32/unicode_posix.h"

namespace norvane::posix::registry {

namespace {

using Json = nlohmann::json;

// Turns a registry tree into JSON text and back. SerializeTree goes down through KeyToJson and
// ValueToJson, which choose a readable form only where the data fits it exactly and write hex
// otherwise. ParseTree goes down the same way through KeyFromJson and ValueFromJson, checking
// names, types and nesting as it fills the tree. Bad input is reported by throwing through
// Corrupt, so the caller gets a complete tree or none.
constexpr int kFormatVersion = 1;
constexpr const char* kFormatMember = "norvane-registry";

// Searched in both directions, by number when writing and by name when reading. Renaming an entry
// makes files that hold the old name unreadable, while adding one does not: TypeFromJson takes a
// plain number even for a type that has a name.
constexpr std::pair<DWORD, const char*> kTypeNames[] = {
    {0, "REG_NONE"},
    {1, "REG_SZ"},
    {2, "REG_EXPAND_SZ"},
    {3, "REG_BINARY"},
    {4, "REG_DWORD"},
    {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},
    {7, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {11, "REG_QWORD"},
};

// Being noreturn, it lets a function with a result, such as TypeFromJson, end in this call without
// a return after it.
[[noreturn]] void Corrupt(const char* what) { throw CorruptRegistry(what); }

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  Utf16ToUtf8(s, out, false);
  return out;
}

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  if (!Utf8ToUtf16(s, out, true)) Corrupt("a name or string is not UTF-8");
  return out;
}

// Copies the bytes instead of casting the pointer, since a byte buffer need not be aligned for
// char16_t. The division drops an odd last byte, so both callers refuse odd sizes first.
std::u16string UnitsOf(const std::vector<BYTE>& data) {
  std::u16string units(data.size() / 2, u'\0');
  std::memcpy(units.data(), data.data(), units.size() * 2);
  return units;
}

std::vector<BYTE> BytesOf(std::u16string_view units) {
  std::vector<BYTE> data(units.size() * 2);
  std::memcpy(data.data(), units.data(), data.size());
  return data;
}

// The string of a REG_SZ whose bytes are exactly well-formed UTF-16 and one terminator.
bool AsText(const std::vector<BYTE>& data, std::string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string units = UnitsOf(data);
  if (units.back() != 0) return false;
  units.pop_back();
  // A null inside the string means more than one terminator; such data is left to the hex form.
  if (units.find(u'\0') != std::u16string::npos) return false;
  return Utf16ToUtf8(units, text, true);
}

std::vector<BYTE> FromText(const std::string& text) {
  std::u16string units = ToUtf16(text);
  units.push_back(0);
  return BytesOf(units);
}

// Ends each string with a null and the list with one more: "a", "b" becomes a 0 b 0 0, five units
// or ten bytes. An empty list is the single closing null.
std::vector<BYTE> FromStrings(const std::vector<std::string>& strings) {
  std::u16string units;
  for (const auto& s : strings) {
    units += ToUtf16(s);
    units.push_back(0);
  }
  units.push_back(0);
  return BytesOf(units);
}

// The strings of a REG_MULTI_SZ, when writing them back gives the same bytes.
bool AsStrings(const std::vector<BYTE>& data, std::vector<std::string>& strings) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string units = UnitsOf(data);
  size_t start = 0;
  // Each pass takes one string and steps over its null; an empty string marks the end of the list.
  // For a 0 b 0 0, start goes 0, 2, 4 and stops at the closing null.
  while (start < units.size() && units[start] != 0) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) return false;
    std::string s;
    if (!Utf16ToUtf8(std::u16string_view(units).substr(start, end - start), s, true)) return false;
    strings.push_back(std::move(s));
    start = end + 1;
  }
  // The closing null must be the last unit. With a 0 alone, start is 2 and 3 differs from 2, so
  // the list is refused; units after the closing null are refused the same way, as FromStrings
  // would not bring them back.
  return start + 1 == units.size();
}

template <class T>
T LittleEndian(const std::vector<BYTE>& data) {
  // Goes from the last byte to the first, so 78 56 34 12 gives 0x12345678 whatever the byte order
  // of the machine. T must be as wide as the data, or the high bytes are shifted out; ValueToJson
  // checks the size first.
  T v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

template <class T>
std::vector<BYTE> LittleEndianBytes(T v) {
  std::vector<BYTE> data(sizeof(T));
  // Takes the lowest byte first, the reverse of LittleEndian: 0x12345678 becomes 78 56 34 12.
  for (auto& b : data) {
    b = static_cast<BYTE>(v & 0xFF);
    v >>= 8;
  }
  return data;
}

std::string ToHex(const std::vector<BYTE>& data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(data.size() * 2);
  for (BYTE b : data) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<BYTE> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) Corrupt("hex data has an odd length");
  std::vector<BYTE> data(hex.size() / 2);
  for (size_t i = 0; i < data.size(); ++i) {
    int high = HexDigit(hex[2 * i]);
    int low = HexDigit(hex[2 * i + 1]);
    // Both digits are checked before they are combined, because HexDigit answers -1 for a bad one.
    // "4a" gives 4 and 10, hence 4 * 16 + 10 = 74.
    if (high < 0 || low < 0) Corrupt("hex data holds a character that is no hex digit");
    data[i] = static_cast<BYTE>(high << 4 | low);
  }
  return data;
}

// Type 4 is written as "REG_DWORD", while 12, which has no entry in the table, is written as the
// number 12.
Json TypeToJson(DWORD type) {
  for (auto& [value, name] : kTypeNames) {
    if (value == type) return name;
  }
  return type;
}

DWORD TypeFromJson(const Json& j) {
  if (j.is_string()) {
    for (auto& [value, name] : kTypeNames) {
      if (j.get_ref<const std::string&>() == name) return value;
    }
    Corrupt("unknown value type name");
  }
  // The parser stores only whole numbers without a minus sign as unsigned, so -1 and 4.0 are
  // refused here, as is anything above 32 bits.
  if (j.is_number_unsigned() && j.get<uint64_t>() <= UINT32_MAX) {
    return static_cast<DWORD>(j.get<uint64_t>());
  }
  Corrupt("a value type is neither a type name nor a 32-bit number");
}

// The type alone does not decide the form, as a value may hold data that does not suit it: a
// REG_DWORD of three bytes goes to hex, where its length survives. Exactly one data member is
// written beside "type", which ValueFromJson relies on.
Json ValueToJson(const Value& v) {
  Json j = Json::object();
  j["type"] = TypeToJson(v.type);
  std::string text;
  std::vector<std::string> strings;
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && AsText(v.data, text)) {
    j["text"] = text;
  } else if (v.type == REG_MULTI_SZ && AsStrings(v.data, strings)) {
    j["strings"] = strings;
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    j["dword"] = LittleEndian<uint32_t>(v.data);
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    j["qword"] = LittleEndian<uint64_t>(v.data);
  } else {
    j["hex"] = ToHex(v.data);
  }
  return j;
}

Value ValueFromJson(const std::string& name, const Json& j) {
  // Two members, one of them "type", leave exactly one for the data, so a value cannot carry two
  // forms that disagree.
  if (!j.is_object() || j.size() != 2 || !j.contains("type")) {
    Corrupt("a value is not an object of a type and its data");
  }
  Value v;
  v.name = ToUtf16(name);
  if (v.name.size() > kMaxValueNameChars) Corrupt("a value name is too long");
  // The API names a value by a null-terminated string; one holding a null could not be reached.
  if (v.name.find(u'\0') != std::u16string::npos) Corrupt("a value name holds a null character");
  v.type = TypeFromJson(j["type"]);
  bool isString = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
  if (j.contains("text") && j["text"].is_string() && isString) {
    v.data = FromText(j["text"].get<std::string>());
  } else if (j.contains("strings") && j["strings"].is_array() && v.type == REG_MULTI_SZ) {
    std::vector<std::string> strings;
    for (const auto& s : j["strings"]) {
      if (!s.is_string()) Corrupt("a REG_MULTI_SZ list holds something else than strings");
      strings.push_back(s.get<std::string>());
    }
    v.data = FromStrings(strings);
  } else if (j.contains("dword") && j["dword"].is_number_unsigned() && v.type == REG_DWORD &&
             j["dword"].get<uint64_t>() <= UINT32_MAX) {
    v.data = LittleEndianBytes(static_cast<uint32_t>(j["dword"].get<uint64_t>()));
  } else if (j.contains("qword") && j["qword"].is_number_unsigned() && v.type == REG_QWORD) {
    v.data = LittleEndianBytes(j["qword"].get<uint64_t>());
  } else if (j.contains("hex") && j["hex"].is_string()) {
    v.data = FromHex(j["hex"].get<std::string>());
  } else {
    Corrupt("a value's data does not match its type");
  }
  return v;
}

// Recurses through the subkeys, and a key with nothing to record becomes an empty object. Volatile
// keys are written like the others, only marked.
Json KeyToJson(const Key& key) {
  Json j = Json::object();
  if (key.isVolatile) j["volatile"] = true;
  if (!key.subkeys.empty()) {
    Json& keys = j["keys"] = Json::object();
    for (const Key& sub : key.subkeys) keys[ToUtf8(sub.name)] = KeyToJson(sub);
  }
  if (!key.values.empty()) {
    Json& values = j["values"] = Json::object();
    for (const Value& v : key.values) values[ToUtf8(v.name)] = ValueToJson(v);
  }
  return j;
}

void KeyFromJson(const Json& j, Key& key, size_t depth) {
  if (!j.is_object()) Corrupt("a key is not an object");
  // Tested before going further down, so a deeply nested file is refused instead of using up the
  // stack. Roots count as depth 1.
  if (depth > kMaxDepth) Corrupt("keys are nested too deep");
  for (const auto& [member, content] : j.items()) {
    if (member == "volatile") {
      if (!content.is_boolean()) Corrupt("\"volatile\" is not true or false");
      key.isVolatile = content.get<bool>();
    } else if (member == "keys") {
      if (!content.is_object()) Corrupt("\"keys\" is not an object");
      for (const auto& [name, sub] : content.items()) {
        std::u16string subName = ToUtf16(name);
        // The view is given its length of 2 because, built from the bare literal, it would end at
        // the null and search for the backslash alone.
        if (subName.empty() || subName.size() > kMaxKeyNameChars ||
            subName.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string::npos) {
          Corrupt("a key name is empty, too long or holds a backslash or a null character");
        }
        // The parser keeps one member per exact name, so a match found here is a name spelled
        // differently.
        if (key.FindSubkey(subName)) Corrupt("two keys differ only in case");
        // The new subkey is filled completely before the next one is added, so the reference from
        // AddSubkey is not needed after its siblings change.
        KeyFromJson(sub, key.AddSubkey(std::move(subName)), depth + 1);
      }
    } else if (member == "values") {
      if (!content.is_object()) Corrupt("\"values\" is not an object");
      for (const auto& [name, value] : content.items()) {
        Value v = ValueFromJson(name, value);
        if (key.FindValue(v.name)) Corrupt("two values differ only in case");
        key.SetValue(v.name, v.type, std::move(v.data));
      }
    } else {
      Corrupt("a key holds an unknown member");
    }
  }
}

}  // namespace

Tree ParseTree(std::string_view text) {
  // The last argument turns off the parser's exceptions; a syntax error comes back as a discarded
  // value and is reported as CorruptRegistry like other bad input.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) Corrupt("the file is not JSON");
  if (!j.is_object()) Corrupt("the file is not a JSON object");
  auto format = j.find(kFormatMember);
  // The kind is tested before get, which would throw the JSON library's own exception for a
  // string.
  if (format == j.end() || !format->is_number_unsigned() ||
      format->get<uint64_t>() != static_cast<uint64_t>(kFormatVersion)) {
    Corrupt("the file is not a registry of a known version");
  }
  Tree tree;
  for (const auto& [member, content] : j.items()) {
    if (member == kFormatMember) continue;
    // The position of the name in kRootNames is also the root's index in the tree. Roots the file
    // does not mention stay as Tree creates them.
    size_t root = 0;
    while (root < kRootCount && member != kRootNames[root]) ++root;
    if (root == kRootCount) Corrupt("unknown root");
    KeyFromJson(content, tree.roots[root], 1);
  }
  return tree;
}

std::string SerializeTree(const Tree& tree) {
  Json j = Json::object();
  j[kFormatMember] = kFormatVersion;
  for (size_t root = 0; root < kRootCount; ++root) {
    const Key& key = tree.roots[root];
    // The classes root is always written, so that even an empty file shows its shape.
    if (root == 0 || !key.subkeys.empty() || !key.values.empty()) {
      j[kRootNames[root]] = KeyToJson(key);
    }
  }
  return j.dump(2) + "\n";
}

}  // namespace norvane::posix::registry
