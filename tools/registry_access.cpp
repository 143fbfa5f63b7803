// Reading HKEY_CLASSES_ROOT for the tool's registry commands.
#include "tools/registry_access.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/system.h"
#include "tools/text.h"

namespace {

// The longest key name the registry allows, and a terminator.
constexpr DWORD kKeyNameChars = 256;
// The longest value name, and a terminator.
constexpr DWORD kValueNameChars = 16384;

// Closes the key on every way out, which the early returns in the functions below rely on. Call
// Open once per object: a second call would overwrite the handle without closing the first.
class OpenKey {
 public:
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LSTATUS Open(const std::string& name) {
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, Utf8ToWide(name).c_str(), 0, KEY_READ, &key_);
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry strings carry their terminator in their size, or sometimes not.
std::string StringData(const std::vector<BYTE>& data, DWORD bytes) {
  // The size is in bytes, so the division leaves out an incomplete last character. Terminators are
  // stripped afterwards, which gives the same text whether or not the size counted one.
  std::basic_string<WCHAR> text(bytes / sizeof(WCHAR), WCHAR(0));
  if (!text.empty()) std::copy_n(data.data(), text.size() * sizeof(WCHAR),
                                 reinterpret_cast<BYTE*>(text.data()));
  while (!text.empty() && text.back() == 0) text.pop_back();
  // A module path, say, may carry bytes of a name that is not UTF-8.
  return FileNameFromWide(text);
}

// One value's data as text. Multi-line strings continue under the first line, aligned.
std::string DataText(DWORD type, const std::vector<BYTE>& data, DWORD bytes,
                     const std::string& continuation) {
  // What is neither text nor a four-byte number, a REG_DWORD of another size included, falls
  // through to the hex form at the bottom.
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::string text = StringData(data, bytes);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::string shown;
      size_t start = 0;
      // Each line goes through PrintableText on its own, with the breaks added outside it. For
      // "a\nb" the loop writes "a", a newline and the continuation, and the return adds "b".
      for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        shown += PrintableText(text.substr(start, end - start)) + '\n' + continuation;
        start = end + 1;
      }
      return shown + PrintableText(text.substr(start));
    }
    case REG_DWORD:
      if (bytes == 4) {
        DWORD value = 0;
        std::copy_n(data.data(), 4, reinterpret_cast<BYTE*>(&value));
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
        return text;
      }
      break;
    default:
      break;
  }
  return "(type " + std::to_string(type) + ") " + HexBytes(data.data(), bytes);
}

LSTATUS WriteValues(std::ostream& out, HKEY key, const std::string& indent) {
  std::vector<WCHAR> name(kValueNameChars);
  std::vector<BYTE> data(256);
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kValueNameChars;
    DWORD type = REG_NONE;
    // The sizes are both input and output of the call, so they are set again for each value.
    DWORD bytes = static_cast<DWORD>(data.size());
    LSTATUS status =
        RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
    // The failed call left the needed size in bytes. The buffer grows to it and the same index is
    // read again; the larger buffer then serves the later values too.
    if (status == ERROR_MORE_DATA) {
      data.resize(bytes);
      nameChars = kValueNameChars;
      status =
          RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
    }
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    std::string label = nameChars == 0 ? "(default)" : WideToUtf8(name.data());
    std::string lead = indent + label + " = ";
    // Continuation lines are padded to the width of the lead: four blanks of indent, "(default)"
    // and " = " make 16.
    out << lead << DataText(type, data, bytes, std::string(lead.size(), ' ')) << '\n';
  }
}

}  // namespace

RegistryRead ReadRegistryString(const std::string& keyName, const std::string& valueName) {
  RegistryRead read;
  OpenKey key;
  read.status = key.Open(keyName);
  if (read.status != ERROR_SUCCESS) return read;
  const std::basic_string<WCHAR> wideName = Utf8ToWide(valueName);
  // A null name asks the registry for the key's default value.
  const WCHAR* name = valueName.empty() ? nullptr : wideName.c_str();
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  // The first query, without a buffer, gets only the type and the size; the second fetches the
  // data.
  read.status = RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &bytes);
  if (read.status != ERROR_SUCCESS) return read;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    // A value of another type is reported as an error, with the text left empty, and is not
    // converted.
    read.status = ERROR_INVALID_DATA;
    return read;
  }
  std::vector<BYTE> data(bytes);
  read.status = RegQueryValueExW(key.Get(), name, nullptr, &type, data.data(), &bytes);
  if (read.status == ERROR_SUCCESS) read.value = StringData(data, bytes);
  return read;
}

LSTATUS WriteRegistryKey(std::ostream& out, const std::string& keyName,
                         const std::string& indent) {
  OpenKey key;
  LSTATUS status = key.Open(keyName);
  if (status != ERROR_SUCCESS) return status;
  out << indent << keyName << '\n';
  status = WriteValues(out, key.Get(), indent + "  ");
  if (status != ERROR_SUCCESS) return status;

  // The names are collected first, so the enumeration by index is over before the recursion
  // starts.
  std::vector<std::string> subkeys;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kKeyNameChars];
    DWORD nameChars = kKeyNameChars;
    status = RegEnumKeyExW(key.Get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    subkeys.push_back(WideToUtf8(name));
  }
  for (const std::string& subkey : subkeys) {
    // The indent stays the same at each depth because a subkey is written with its full path. A
    // failure below ends the whole walk with what was written still in the stream; the registry
    // command passes a string stream and prints it only on success.
    status = WriteRegistryKey(out, keyName + "\\" + subkey, indent);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

namespace {

// " --registry FILE" when the run was given a registry file, for commands to suggest.
std::string RegistryOption() {
  // A variable that is set but empty counts as not set.
  const char* selected = std::getenv("NORVANE_REGISTRY");
  return selected != nullptr && selected[0] != 0 ? " --registry " + std::string(selected)
                                                 : std::string();
}

}  // namespace

std::string RegisterHint() {
  return "register the filter first with: norvane" + RegistryOption() + " register [MODULE]";
}

// Opens a well-known key just for the status: a missing key also fails to open, but only
// ERROR_REGISTRY_CORRUPT counts as damage.
bool RegistryIsDamaged() {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, WSTR("CLSID"), 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status == ERROR_REGISTRY_CORRUPT;
}

std::string RegistryFailure(const std::string& what, HRESULT hr) {
  const std::string path = RegistryFileInUse();
  // The registry is probed as well because hr may come from a module's entry point and carry some
  // other code. If the probe finds damage, the message gives the corruption code in place of hr.
  if (hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT) || RegistryIsDamaged()) {
    return what + ": the registry file " + path + " is damaged (" +
           ResultText(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT)) +
           "); to repair it, move it aside or delete it, then register again with: norvane" +
           RegistryOption() + " register [MODULE]";
  }
  return what + ": " + ResultText(hr) + " (registry " + path + ")";
}
