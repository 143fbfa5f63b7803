// The registry tree in memory: case-insensitive lookup that keeps names as they were created.
#include <algorithm>

#include "platform/win32/registry_model_posix.h"

namespace norvane::posix::registry {

namespace {

// Only A to Z change, so 'K' and 'k' fold together, while letters outside ASCII such as 'É' and
// 'é' stay distinct names.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// The position of `name` in a vector of keys or values ordered by name, and whether it is there.
template <class Item>
std::pair<typename std::vector<Item>::iterator, bool> Locate(std::vector<Item>& items,
                                                             std::u16string_view name) {
  auto it = std::lower_bound(items.begin(), items.end(), name, [](const Item& item,
                                                                  std::u16string_view n) {
    return CompareNames(item.name, n) < 0;
  });
  // When nothing matches, the iterator is the place where the name must be inserted to keep the
  // order that the binary search depends on.
  return {it, it != items.end() && CompareNames(it->name, name) == 0};
}

}  // namespace

int CompareNames(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Fold(a[i]);
    char16_t y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter name comes first: "Ab" against "abc" matches for two
  // characters, then 2 < 3 gives -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The pointer refers into the vector, so adding or removing a subkey of this key can leave it
// dangling.
Key* Key::FindSubkey(std::u16string_view name) {
  auto [it, found] = Locate(subkeys, name);
  return found ? &*it : nullptr;
}

// The caller must have found the name absent, since a duplicate would be inserted beside the first
// without complaint.
Key& Key::AddSubkey(std::u16string name) {
  auto [it, found] = Locate(subkeys, name);
  Key key;
  key.name = std::move(name);
  return *subkeys.insert(it, std::move(key));
}

bool Key::RemoveSubkey(std::u16string_view name) {
  auto [it, found] = Locate(subkeys, name);
  if (!found) return false;
  subkeys.erase(it);
  return true;
}

Value* Key::FindValue(std::u16string_view name) {
  auto [it, found] = Locate(values, name);
  return found ? &*it : nullptr;
}

bool Key::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  auto [it, found] = Locate(values, name);
  if (!found) {
    values.insert(it, Value{std::u16string(name), type, std::move(data)});
    return true;
  }
  // Equal type and bytes report no change, which lets the caller skip rewriting the file. An
  // existing value keeps the spelling it was created with.
  if (it->type == type && it->data == data) return false;
  it->type = type;
  it->data = std::move(data);
  return true;
}

bool Key::RemoveValue(std::u16string_view name) {
  auto [it, found] = Locate(values, name);
  if (!found) return false;
  values.erase(it);
  return true;
}

}  // namespace norvane::posix::registry
