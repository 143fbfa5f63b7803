// The registry API over the registry file. An open key is a handle that remembers its root,
// its path and the access it was opened with; each call finds the key again in the file, so a
// key deleted meanwhile (by this process or another) answers ERROR_KEY_DELETED.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/win32/registry_model_posix.h"
#include "platform/win32/registry_store_posix.h"
#include "platform/win32/unicode_posix.h"

namespace {

namespace reg = norvane::posix::registry;
using norvane::posix::WideView;

// Names a key by position rather than by pointer, because the tree it was found in lasts for one
// transaction only. An empty path means the root itself.
struct KeyRef {
  size_t root = 0;
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

// Shared by every thread of the process; `lock` guards both the counter and the map.
struct HandleTable {
  std::mutex lock;
  // Far from the kernel-object handles, so that neither kind is taken for the other.
  uintptr_t next = uintptr_t{1} << 40;
  std::unordered_map<uintptr_t, KeyRef> keys;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// The numbers index Tree::roots and must stay in the order of kRootNames. Any other key goes on to
// the handle table.
std::optional<size_t> PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  return std::nullopt;
}

// Answers a copy, so the table's lock is released before the slower file transaction starts, and a
// thread that closes the handle meanwhile doesn't disturb a call already under way. Predefined
// roots need no table entry and carry full access.
std::optional<KeyRef> Resolve(HKEY key) {
  if (auto root = PredefinedRoot(key)) return KeyRef{*root, {}, KEY_ALL_ACCESS};
  HandleTable& t = Handles();
  std::lock_guard guard(t.lock);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.keys.end()) return std::nullopt;
  return it->second;
}

HKEY NewHandle(KeyRef ref) {
  HandleTable& t = Handles();
  std::lock_guard guard(t.lock);
  uintptr_t value = t.next;
  // Numbers only go up, so a closed handle isn't handed out again and a stale one fails to resolve
  // instead of reaching some other key.
  t.next += 4;
  t.keys.emplace(value, std::move(ref));
  return reinterpret_cast<HKEY>(value);
}

// Turns the generic rights into registry rights once, when a handle is made, so that Allows can
// compare plain bits later. Bits outside KEY_ALL_ACCESS are dropped without an error: GENERIC_READ
// alone becomes exactly KEY_READ.
REGSAM Granted(REGSAM desired) {
  if (desired & MAXIMUM_ALLOWED) return KEY_ALL_ACCESS;
  REGSAM granted = desired & KEY_ALL_ACCESS;
  if (desired & GENERIC_READ) granted |= KEY_READ;
  if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
  return granted;
}

// Every bit of `needed` must be present; holding some of them isn't enough.
bool Allows(const KeyRef& ref, REGSAM needed) { return (ref.access & needed) == needed; }

// Every name must survive the trip to the file's UTF-8.
bool Storable(std::u16string_view name) {
  std::string ignored;
  return norvane::posix::Utf16ToUtf8(name, ignored, true);
}

// Splits "A\B\C" into its names. A trailing backslash is allowed; a leading one, an empty name
// between two, or a name too long is not.
bool SplitPath(LPCWSTR subKey, std::vector<std::u16string>& parts) {
  std::u16string_view rest = WideView(subKey);
  // Just one backslash is removed. "A\B\" gives A and B, a lone "\" gives no names and so means
  // the key itself, but "A\\" still ends in a backslash and is refused for its empty last name.
  if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  if (rest.empty()) return true;
  for (;;) {
    size_t slash = rest.find(u'\\');
    // Without another backslash `slash` is npos, and substr then takes all that is left as the
    // last name.
    std::u16string_view part = rest.substr(0, slash);
    // On failure `parts` may already hold the names before the bad one, so callers must drop it.
    if (part.empty() || part.size() > reg::kMaxKeyNameChars || !Storable(part)) return false;
    parts.emplace_back(part);
    if (slash == std::u16string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool ValidValueName(LPCWSTR name) {
  std::u16string_view n = WideView(name);
  return n.size() <= reg::kMaxValueNameChars && Storable(n);
}

// The key a handle names, or null when it has been deleted.
reg::Key* Walk(reg::Tree& tree, size_t root, const std::vector<std::u16string>& path) {
  reg::Key* key = &tree.roots[root];
  for (const auto& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

// Creates the keys of `parts` below `key` that do not exist yet, appending the names they have
// to `names`; answers the last key, or sets `status`.
reg::Key* CreatePath(reg::Key* key, const std::vector<std::u16string>& parts, const KeyRef& ref,
                     DWORD options, std::vector<std::u16string>& names, bool& created,
                     LSTATUS& status) {
  // `names` must hold the path of `key` on entry, since its size serves as the depth. With no
  // parts the loop is skipped and `key` itself is answered with ERROR_SUCCESS.
  for (const auto& part : parts) {
    reg::Key* sub = key->FindSubkey(part);
    if (!sub) {
      // The right is asked for only when a key is missing, so a handle without it can still pass
      // through existing keys.
      if (!Allows(ref, KEY_CREATE_SUB_KEY)) {
        status = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      // A key with 511 names above it may still be added as the 512th level; with 512 already in
      // `names` the next is refused. Keys added earlier in this call stay in the tree, but the
      // failing status keeps Transact from writing it.
      if (names.size() >= reg::kMaxDepth) {
        status = ERROR_INVALID_PARAMETER;
        return nullptr;
      }
      sub = &key->AddSubkey(part);
      // Recorded only: a volatile key is kept in the file like any other.
      sub->isVolatile = (options & REG_OPTION_VOLATILE) != 0;
      created = true;
    }
    // Takes the stored spelling, not the caller's: asking for "software" where "Software" exists
    // records "Software".
    names.push_back(sub->name);
    key = sub;
  }
  status = ERROR_SUCCESS;
  return key;
}

// Copies the caller's buffer; null gives an empty vector whatever `size` says.
std::vector<BYTE> Bytes(const BYTE* data, DWORD size) {
  return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
}

// Hands a value's data out the way RegQueryValueExW and RegEnumValueW do: a null buffer asks
// for the size; a buffer too small gets ERROR_MORE_DATA and the size needed.
LSTATUS CopyData(const reg::Value& value, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  // Set before the size is checked, so the caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = value.type;
  auto size = static_cast<DWORD>(value.data.size());
  if (!data) {
    if (dataBytes) *dataBytes = size;
    return ERROR_SUCCESS;
  }
  // `dataBytes` is read without a null check here: callers must already have refused a buffer that
  // comes without a size.
  if (*dataBytes < size) {
    *dataBytes = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(data, value.data.data(), size);
  *dataBytes = size;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *chars characters; *chars becomes the
// name's length.
LSTATUS CopyName(const std::u16string& name, LPWSTR out, LPDWORD chars) {
  // The terminator needs room too: "abc" requires *chars to be at least 4 on entry and leaves 3
  // there on success. When the room is short, neither the buffer nor *chars is touched.
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options,
                               REGSAM samDesired, LPSECURITY_ATTRIBUTES, PHKEY result,
                               LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;

  std::vector<std::u16string> names;
  bool created = false;
  LSTATUS status = reg::Transact(reg::Access::Write, [&](reg::Tree& tree, bool& changed) {
    reg::Key* base = Walk(tree, ref->root, ref->path);
    if (!base) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Starting from the handle's own path makes `names` the full path from the root, which is what
    // the new KeyRef has to hold.
    names = ref->path;
    created = false;
    LSTATUS s;
    // The returned pointer isn't needed, because CreatePath sets `s` on every way out.
    CreatePath(base, parts, *ref, options, names, created, s);
    // Opening a key that already exists leaves `changed` false, so the file isn't rewritten.
    changed = created;
    return s;
  });
  // A handle is made only after the transaction has succeeded, so a failed save hands out none.
  if (status != ERROR_SUCCESS) return status;
  *result = NewHandle(KeyRef{ref->root, std::move(names), Granted(samDesired)});
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  // Granted turns MAXIMUM_ALLOWED into KEY_ALL_ACCESS, so the handle can be used for every
  // operation.
  return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                         nullptr, result, nullptr);
}

// Follows the same steps as RegCreateKeyExW but under the shared lock, and a missing key is an
// error instead of being added. A path without names gives a second, independent handle to the
// same key, with its own access.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;

  std::vector<std::u16string> names;
  LSTATUS status = reg::Transact(reg::Access::Read, [&](reg::Tree& tree, bool&) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    // Distinguishes the two failures: ERROR_KEY_DELETED means the handle's own key is gone,
    // ERROR_FILE_NOT_FOUND that a name below it doesn't exist.
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    names = ref->path;
    for (const auto& part : parts) {
      k = k->FindSubkey(part);
      if (!k) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
      names.push_back(k->name);
    }
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS) return status;
  *result = NewHandle(KeyRef{ref->root, std::move(names), Granted(samDesired)});
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                              DWORD dataBytes) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (!Allows(*ref, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data is accepted with a size of zero and stores an empty value.
  if ((!data && dataBytes != 0) || !ValidValueName(valueName)) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes = Bytes(data, dataBytes);
  return reg::Transact(reg::Access::Write, [&](reg::Tree& tree, bool& changed) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Storing what is already there answers success without replacing the file.
    changed = k->SetValue(WideView(valueName), type, bytes);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegSetValueW(HKEY key, LPCWSTR subKey, DWORD type, LPCWSTR data, DWORD) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;
  if (parts.empty() && !Allows(*ref, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // As on Windows the size given is ignored: the value is the string and its terminator.
  std::u16string_view text = WideView(data);
  // "ab" takes (2 + 1) * 2 = 6 bytes. The copy reads from `data` and not from the view, since the
  // terminator lies just past the view's end.
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(char16_t));
  std::memcpy(bytes.data(), data, bytes.size());
  return reg::Transact(reg::Access::Write, [&](reg::Tree& tree, bool& changed) {
    reg::Key* base = Walk(tree, ref->root, ref->path);
    if (!base) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    std::vector<std::u16string> names = ref->path;
    bool created = false;
    LSTATUS s;
    reg::Key* k = CreatePath(base, parts, *ref, REG_OPTION_NON_VOLATILE, names, created, s);
    // A null key means `s` already holds the reason, and nothing is written.
    if (!k) return s;
    // SetValue must stand on the left: with `created` first, the || would skip storing the value
    // whenever a key had just been made. The empty name is the key's default value.
    changed = k->SetValue(u"", REG_SZ, bytes) || created;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataBytes) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  // A buffer needs a size to bound the copy, while a null buffer may come with or without one.
  if (reserved || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
  if (!Allows(*ref, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  reg::Value found;
  LSTATUS status = reg::Transact(reg::Access::Read, [&](reg::Tree& tree, bool&) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    reg::Value* v = k->FindValue(WideView(valueName));
    if (!v) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // Copied out because the tree is destroyed when Transact returns. The caller's buffers are
    // then filled after the file's lock has been released.
    found = *v;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS) return status;
  return CopyData(found, type, data, dataBytes);
}

// Each call reads the file again, so an index is a position at that moment and not a lasting name.
// If the key at index 0 is deleted between calls, the one that was at 1 moves to 0, and a caller
// counting upwards passes over it.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                             LPDWORD reserved, LPWSTR keyClass, LPDWORD classChars,
                             PFILETIME lastWriteTime) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (!name || !nameChars || reserved) return ERROR_INVALID_PARAMETER;
  if (!Allows(*ref, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::u16string found;
  LSTATUS status = reg::Transact(reg::Access::Read, [&](reg::Tree& tree, bool&) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // The end of the list is a status of its own, so callers can count from 0 until it appears.
    if (index >= k->subkeys.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    found = k->subkeys[index].name;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS) return status;
  status = CopyName(found, name, nameChars);
  // A name that doesn't fit returns here, before the class and time outputs are touched.
  if (status != ERROR_SUCCESS) return status;
  // Keys here have no class, and no write time is kept.
  if (keyClass && classChars && *classChars > 0) keyClass[0] = 0;
  if (classChars) *classChars = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                             LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (!valueName || !valueNameChars || reserved || (data && !dataBytes)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!Allows(*ref, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  reg::Value found;
  LSTATUS status = reg::Transact(reg::Access::Read, [&](reg::Tree& tree, bool&) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Values are counted apart from subkeys, in name order with ASCII case ignored.
    if (index >= k->values.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    found = k->values[index];
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS) return status;
  // The name goes first: if it doesn't fit, neither the type nor the data is handed out.
  status = CopyName(found.name, valueName, valueNameChars);
  if (status != ERROR_SUCCESS) return status;
  return CopyData(found, type, data, dataBytes);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  // Null is refused, though an empty string is accepted and stands for the handle's own key.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;
  // The whole path is needed because a key is removed through its parent. For a handle on
  // Software\A, "B" gives the parent Software\A and the target B; an empty name gives the parent
  // Software and the target A.
  std::vector<std::u16string> full = ref->path;
  full.insert(full.end(), parts.begin(), parts.end());
  // An empty name deletes the key the handle names; a root cannot be deleted.
  if (full.empty()) return ERROR_ACCESS_DENIED;
  return reg::Transact(reg::Access::Write, [&](reg::Tree& tree, bool& changed) {
    // Checked apart from the target, so that a handle whose key is gone gets ERROR_KEY_DELETED and
    // not ERROR_FILE_NOT_FOUND.
    if (!Walk(tree, ref->root, ref->path)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    std::vector<std::u16string> parentPath(full.begin(), full.end() - 1);
    reg::Key* parent = Walk(tree, ref->root, parentPath);
    reg::Key* target = parent ? parent->FindSubkey(full.back()) : nullptr;
    if (!target) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // Windows deletes only keys without subkeys.
    if (!target->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    // Erasing destroys the key with its values, so `target` is dangling from here on. Handles
    // still open on it stay in the table and must be closed as usual.
    parent->RemoveSubkey(full.back());
    changed = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  auto ref = Resolve(key);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (!Allows(*ref, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return reg::Transact(reg::Access::Write, [&](reg::Tree& tree, bool& changed) {
    reg::Key* k = Walk(tree, ref->root, ref->path);
    if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // A missing value returns with `changed` still false, so the file is left alone.
    if (!k->RemoveValue(WideView(valueName))) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    changed = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  // Predefined roots aren't in the table; closing one succeeds and has no effect, and it can go on
  // being used.
  if (PredefinedRoot(key)) return ERROR_SUCCESS;
  HandleTable& t = Handles();
  std::lock_guard guard(t.lock);
  // erase answers how many entries went, 1 or 0, so closing the same handle twice gives
  // ERROR_INVALID_HANDLE the second time.
  return t.keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
