// Modules over the dynamic loader. An HMODULE is the address the module is mapped at (as on
// Windows), which makes it comparable whichever way it was obtained and lets a made-up value be
// recognised: a handle must be the start of a loaded object.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/win32/errors_posix.h"
#include "platform/win32/unicode_posix.h"

namespace {

// The loader lock: loading, letting go of and looking up modules take it, as on Windows, so
// that one thread's look at a module's record and another's unloading of it are ordered. The
// loader keeps a lock of its own, but it does not order what is read of its records outside
// it. Recursive: a module's process attach and detach (its constructor and destructor) run
// under it and may ask for modules themselves.
std::recursive_mutex& LoaderLock() {
  static auto* lock = new std::recursive_mutex;  // never destroyed: modules go at exit too
  return *lock;
}

using norvane::posix::FailWith;

// What the loader knows about the object mapped at `module`; false for anything else.
bool FindModule(HMODULE module, link_map** map) {
  Dl_info info;
  void* extra = nullptr;
  if (!module || dladdr1(module, &info, &extra, RTLD_DL_LINKMAP) == 0) return false;
  if (info.dli_fbase != static_cast<void*>(module)) return false;
  *map = static_cast<link_map*>(extra);
  return true;
}

bool IsMainProgram(const link_map* map) { return !map->l_name || map->l_name[0] == 0; }

HMODULE BaseOf(void* handle) {
  link_map* map = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  if (dladdr(map->l_ld, &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// A counted loader handle for an object already loaded (dlopen never loads it again here).
void* Reopen(const link_map* map) {
  return IsMainProgram(map) ? dlopen(nullptr, RTLD_NOW)
                            : dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
}

std::string ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string ModulePath(HMODULE module) {
  if (!module) return ExecutablePath();
  link_map* map = nullptr;
  if (!FindModule(module, &map)) return {};
  if (IsMainProgram(map)) return ExecutablePath();
  std::error_code error;
  auto absolute = std::filesystem::absolute(map->l_name, error);
  return error ? std::string(map->l_name) : absolute.string();
}

// Copies as much of `path` as fits with a terminator, as GetModuleFileName does: a path that
// does not fit is cut, still terminated, and the answer is the buffer size with
// ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* out, DWORD size) {
  if (size == 0 || !out) return FailWith(ERROR_INSUFFICIENT_BUFFER, static_cast<DWORD>(0));
  if (path.size() + 1 > size) {
    std::copy_n(path.data(), size - 1, out);
    out[size - 1] = 0;
    return FailWith(ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::copy(path.begin(), path.end(), out);
  out[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

}  // namespace

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  std::string path;
  if (!fileName || !*fileName) return FailWith(ERROR_INVALID_PARAMETER, HMODULE{});
  if (!norvane::posix::FileNameFromWide(fileName, path)) {
    return FailWith(ERROR_INVALID_NAME, HMODULE{});
  }
  // A relative path with a folder in it is taken from the current folder, and kept absolute
  // so that GetModuleFileName gives a full path later.
  if (path.find('/') != std::string::npos && path[0] != '/') {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (!error) path = absolute.string();
  }
  // The module's process attach runs here: the loader calls its constructors.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // A file that is there but is no loadable module, or one whose dependencies are missing.
    const char* reason = dlerror();
    struct stat st;
    bool isFile = path.find('/') != std::string::npos && ::stat(path.c_str(), &st) == 0;
    bool missing = !isFile || (reason && std::strstr(reason, "No such file"));
    return FailWith(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT, HMODULE{});
  }
  HMODULE base = BaseOf(handle);
  if (!base) {
    dlclose(handle);
    return FailWith(ERROR_MOD_NOT_FOUND, HMODULE{});
  }
  return base;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  link_map* map = nullptr;
  if (!FindModule(module, &map)) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (IsMainProgram(map)) return TRUE;
  void* handle = Reopen(map);
  if (!handle) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  // One close for the reference just taken, one for the reference being given back; the
  // module's process detach runs when the last one goes.
  dlclose(handle);
  dlclose(handle);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  link_map* map = nullptr;
  if (!FindModule(module, &map)) return FailWith(ERROR_INVALID_HANDLE, FARPROC{});
  // Small values are ordinals on Windows; modules here export by name only.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    return FailWith(ERROR_PROC_NOT_FOUND, FARPROC{});
  }
  void* handle = Reopen(map);
  if (!handle) return FailWith(ERROR_INVALID_HANDLE, FARPROC{});
  void* symbol = dlsym(handle, procName);
  dlclose(handle);
  if (!symbol) return FailWith(ERROR_PROC_NOT_FOUND, FARPROC{});
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  if (!module) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  *module = nullptr;
  void* handle = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    void* extra = nullptr;
    if (dladdr1(moduleName, &info, &extra, RTLD_DL_LINKMAP) == 0 || !info.dli_fbase) {
      return FailWith(ERROR_MOD_NOT_FOUND, FALSE);
    }
    // Uncounted, the loader need not be asked at all: this works from a module's own
    // constructor too, while the loader is still busy loading it.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) {
      *module = static_cast<HMODULE>(info.dli_fbase);
      return TRUE;
    }
    handle = Reopen(static_cast<link_map*>(extra));
  } else if (!moduleName) {
    handle = dlopen(nullptr, RTLD_NOW);
  } else {
    std::string name;
    if (!norvane::posix::FileNameFromWide(moduleName, name)) {
      return FailWith(ERROR_INVALID_NAME, FALSE);
    }
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (!handle) return FailWith(ERROR_MOD_NOT_FOUND, FALSE);
  HMODULE base = BaseOf(handle);
  // Without UNCHANGED_REFCOUNT the caller owns a reference and gives it back with FreeLibrary.
  if (!base || (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) dlclose(handle);
  if (!base) return FailWith(ERROR_MOD_NOT_FOUND, FALSE);
  *module = base;
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path = ModulePath(module);
  if (path.empty()) return FailWith(ERROR_MOD_NOT_FOUND, static_cast<DWORD>(0));
  return CopyPath(path, fileName, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path = ModulePath(module);
  if (path.empty()) return FailWith(ERROR_MOD_NOT_FOUND, static_cast<DWORD>(0));
  return CopyPath(norvane::posix::WideFromFileName(path), fileName, size);
}

// There are no thread attach notifications to turn off: modules here only see process
// attach and detach, from their constructors and destructors.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }
