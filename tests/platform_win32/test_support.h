// Helpers shared by the Win32 stand-in's tests: a private temporary folder, UTF-8 <-> UTF-16
// through the standard library (independent of the code under test), a scoped environment
// variable and a private registry file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/win32/win32.h"

namespace norvane::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::u16string Wide(const std::filesystem::path& p) { return p.u16string(); }

inline std::u16string Wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).u16string();
}

inline std::string Narrow(const std::u16string& wide) {
  std::u8string s = std::filesystem::path(wide).u8string();
  return std::string(s.begin(), s.end());
}

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets an environment variable for a scope (nullopt unsets it) and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every test that touches the registry gets its own file, in a folder of its own.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : file_(dir_ / "registry.json"), env_("NORVANE_REGISTRY", file_.string()) {}

  const std::filesystem::path& RegistryFile() const { return file_; }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  ScopedEnv env_;
};

// The bytes of a REG_SZ value: the UTF-16 string and its terminator.
inline std::string SzBytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(char16_t));
}

}  // namespace norvane::test
