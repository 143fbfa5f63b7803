// Internal to the Linux stand-in: the registry as a tree of keys and values in memory, and its
// JSON form on disk.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32.h"

namespace norvane::posix::registry {

// The registry's limits: a key name's length in characters, a value name's, the depth of keys.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr size_t kMaxDepth = 512;

// Names compare without regard to ASCII case, as the registry compares them: <0, 0 or >0.
int CompareNames(std::u16string_view a, std::u16string_view b);

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;  // as it was created
  bool isVolatile = false;
  // Both ordered by name, case ignored: the order enumeration gives.
  std::vector<Key> subkeys;
  std::vector<Value> values;

  Key* FindSubkey(std::u16string_view name);
  // Adds a subkey that does not exist yet and answers it.
  Key& AddSubkey(std::u16string name);
  bool RemoveSubkey(std::u16string_view name);

  Value* FindValue(std::u16string_view name);
  // False when the value already held exactly this.
  bool SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::u16string_view name);
};

// The predefined roots; each is a separate tree.
constexpr size_t kRootCount = 3;
constexpr std::array<const char*, kRootCount> kRootNames = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct Tree {
  std::array<Key, kRootCount> roots;
};

struct CorruptRegistry : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the file's text; throws CorruptRegistry for anything that is not a registry file in
// this format, whatever is wrong with it.
Tree ParseTree(std::string_view text);
// The file's text: indented JSON, names and strings in UTF-8, strings as text where that
// gives back the same bytes, other data as numbers or hexadecimal.
std::string SerializeTree(const Tree& tree);

}  // namespace norvane::posix::registry
