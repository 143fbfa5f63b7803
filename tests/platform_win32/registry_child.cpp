// A second process for the registry tests: runs registry commands given on its command line
// against HKEY_CLASSES_ROOT (in the file $NORVANE_REGISTRY names) and prints one line of
// results per command, so that the test can compare what two processes see.
//
//   create PATH                  -> STATUS
//   open PATH                    -> STATUS
//   set PATH NAME TYPE HEX       -> STATUS        (creates PATH when needed)
//   get PATH NAME                -> STATUS TYPE HEX
//   dump PATH                    -> NAME TYPE HEX per value, then "end STATUS"
//   delete-key PATH              -> STATUS
//   delete-value PATH NAME       -> STATUS
//   add-keys PREFIX COUNT        -> "failures N": COUNT new keys Concurrent\PREFIX-i, each
//                                   with its name as default value, and as many values
//                                   PREFIX-i = i on the shared key Concurrent
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// std::filesystem::path takes a u8string as UTF-8 whatever the locale is, and u16string() gives it
// back as the UTF-16 that the registry functions ending in W expect.
std::u16string Wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).u16string();
}

// The reverse of Wide: names that come from the registry leave this process as UTF-8 again.
std::string Narrow(const std::u16string& wide) {
  std::u8string s = std::filesystem::path(wide).u8string();
  return std::string(s.begin(), s.end());
}

// Two lowercase digits per byte, so {0x00, 0x7F} becomes "007f". Each pass overwrites the two
// digits and the null in the small buffer.
std::string Hex(const BYTE* data, DWORD size) {
  std::string out;
  char two[3];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  // Empty data is printed as "-", so that a result line keeps its last field and can still be
  // split at the spaces.
  return out.empty() ? "-" : out;
}

// The reverse of Hex: "-" stands for no data, and "007f" becomes {0x00, 0x7F}. The loop takes
// whole pairs only, so a single digit left at the end is not read.
std::vector<BYTE> Unhex(const std::string& hex) {
  std::vector<BYTE> out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Paths are relative to HKEY_CLASSES_ROOT. With create set, a missing key is made; without it, the
// status tells that the key is missing. After ERROR_SUCCESS the caller owns the key and has to
// close it.
LSTATUS Open(const std::string& path, HKEY* key, bool create) {
  std::u16string wide = Wide(path);
  if (create) {
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, key, nullptr);
  }
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, KEY_ALL_ACCESS, key);
}

// The cast makes the argument match %ld whatever integer type LSTATUS is.
void Print(LSTATUS status) { std::printf("%ld\n", static_cast<long>(status)); }

// Asks twice: first with no buffer, for the size, then for the data. On failure the line holds the
// status alone, with no type or data after it.
void Get(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  LSTATUS status = Open(path, &key, false);
  if (status != ERROR_SUCCESS) return Print(status);
  std::u16string wideName = Wide(name);
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size);
  // The extra byte gives an empty value a real buffer too. data() of an empty vector may be null,
  // and a null buffer would turn the second query into another question about the size.
  std::vector<BYTE> data(size + 1);
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Print(status);
  std::printf("0 %lu %s\n", static_cast<unsigned long>(type), Hex(data.data(), size).c_str());
}

// A failed open skips the loop, so only the "end" line is printed. The default value has an empty
// name, so its line starts with the space before the type.
void Dump(const std::string& path) {
  HKEY key = nullptr;
  LSTATUS status = Open(path, &key, false);
  for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
    WCHAR name[16384];
    // The call replaces both sizes with the lengths it found, so they have to be set to the full
    // capacity again for each value.
    DWORD nameChars = 16384;
    BYTE data[65536];
    DWORD size = sizeof data;
    DWORD type = 0;
    status = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data, &size);
    if (status == ERROR_SUCCESS) {
      std::printf("%s %lu %s\n", Narrow(std::u16string(name, nameChars)).c_str(),
                  static_cast<unsigned long>(type), Hex(data, size).c_str());
    }
  }
  // Running out of values is the normal end of the loop and is reported as 0; another status means
  // that the listing was cut short.
  if (status == ERROR_NO_MORE_ITEMS) status = ERROR_SUCCESS;
  RegCloseKey(key);
  std::printf("end %ld\n", static_cast<long>(status));
}

// Each pass makes two writes and counts each failure separately, so the result can reach twice the
// count. Processes running side by side need different prefixes, or they would write the same
// names.
int AddKeys(const std::string& prefix, int count) {
  int failures = 0;
  HKEY shared;
  if (Open("Concurrent", &shared, true) != ERROR_SUCCESS) return count;
  for (int i = 0; i < count; ++i) {
    std::u16string name = Wide(prefix + "-" + std::to_string(i));
    std::u16string path = u"Concurrent\\" + name;
    // Creates the key and sets its default value in one call, with no handle of its own, while the
    // next write goes through the handle that stays open for the whole loop.
    if (RegSetValueW(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, name.c_str(), 0) != ERROR_SUCCESS) {
      ++failures;
    }
    DWORD value = static_cast<DWORD>(i);
    if (RegSetValueExW(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) != ERROR_SUCCESS) {
      ++failures;
    }
  }
  RegCloseKey(shared);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // Hands out the arguments one by one. Commands have no separator between them: each takes as
  // many arguments as it needs, and the next one starts right after. Running out in the middle of
  // a command ends the process with 2.
  auto next = [&]() -> std::string {
    if (i >= args.size()) {
      std::fprintf(stderr, "missing argument\n");
      std::exit(2);
    }
    return args[i++];
  };
  while (i < args.size()) {
    std::string command = next();
    HKEY key = nullptr;
    if (command == "create") {
      LSTATUS status = Open(next(), &key, true);
      if (status == ERROR_SUCCESS) RegCloseKey(key);
      Print(status);
    } else if (command == "open") {
      LSTATUS status = Open(next(), &key, false);
      if (status == ERROR_SUCCESS) RegCloseKey(key);
      Print(status);
    } else if (command == "set") {
      // Each argument is taken in a statement of its own, because C++ does not fix the order in
      // which the arguments of one call are evaluated.
      std::string path = next();
      std::u16string name = Wide(next());
      DWORD type = static_cast<DWORD>(std::stoul(next()));
      std::vector<BYTE> data = Unhex(next());
      LSTATUS status = Open(path, &key, true);
      if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, name.c_str(), 0, type, data.data(),
                                static_cast<DWORD>(data.size()));
        RegCloseKey(key);
      }
      Print(status);
    } else if (command == "get") {
      std::string path = next();
      Get(path, next());
    } else if (command == "dump") {
      Dump(next());
    } else if (command == "delete-key") {
      Print(RegDeleteKeyW(HKEY_CLASSES_ROOT, Wide(next()).c_str()));
    } else if (command == "delete-value") {
      std::string path = next();
      std::u16string name = Wide(next());
      LSTATUS status = Open(path, &key, false);
      if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
      }
      Print(status);
    } else if (command == "add-keys") {
      std::string prefix = next();
      std::printf("failures %d\n", AddKeys(prefix, std::stoi(next())));
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
  }
  // A registry call that fails does not change the exit code; its status is found only in the
  // printed line.
  return 0;
}
