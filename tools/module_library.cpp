// ModuleLibrary: loading a filter module and calling its entry points.
#include "tools/module_library.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

#ifndef NORVANE_MODULE_RELATIVE_PATH
#error "NORVANE_MODULE_RELATIVE_PATH names the module relative to the tool's folder"
#endif

namespace {

// Loads a filter module from a file and calls its exported functions directly, without looking a
// class up in the registry. The constructor makes the path absolute and either loads the module or
// throws, so a finished object has a module_ in which Entry can look functions up for CreateObject
// and CallServerEntry. The destructor unloads only with the module's consent, so objects from
// CreateObject have to be released first.
std::string ToolPath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the name was cut off. With a buffer of 260, a result
    // of 259 fits, while 260 doubles the buffer to 520 and asks again.
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

// A module registered with a relative or dotted path would be found from nowhere else.
std::string FullPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  // If the absolute path cannot be formed, the path as given is used instead of throwing.
  return (error ? std::filesystem::path(path) : full).lexically_normal().string();
}

// An exported function as the type it has; through void(*)(), the type that stands for any
// function, as GetProcAddress's callers do.
template <class Function>
Function As(FARPROC entry) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

std::string ModuleLibrary::DefaultPath() {
  const std::filesystem::path tool = ToolPath();
  return FullPath((tool.parent_path() / NORVANE_MODULE_RELATIVE_PATH).string());
}

ModuleLibrary::ModuleLibrary(const std::string& path) : path_(FullPath(path)) {
  module_ = LoadLibraryW(FileNameToWide(path_).c_str());
  if (module_ == nullptr) {
    // Read at once, since a later call could overwrite the thread's last error.
    const DWORD error = GetLastError();
    std::string reason = error == ERROR_MOD_NOT_FOUND      ? "not found"
                         : error == ERROR_BAD_EXE_FORMAT ? "not a loadable module"
                                                         : ResultText(HRESULT_FROM_WIN32(error));
    throw ToolError("module " + path_ + ": " + reason);
  }
}

ModuleLibrary::~ModuleLibrary() {
  auto canUnloadNow = As<LPFNCANUNLOADNOW>(GetProcAddress(module_, "DllCanUnloadNow"));
  // A module that does not export DllCanUnloadNow is unloaded without being asked.
  if (canUnloadNow != nullptr && canUnloadNow() != S_OK) {
    std::cerr << "norvane: warning: module " << path_
              << " still has live objects; it stays loaded\n";
    return;
  }
  FreeLibrary(module_);
}

FARPROC ModuleLibrary::Entry(const char* name) {
  FARPROC entry = GetProcAddress(module_, name);
  if (entry == nullptr) throw ToolError("module " + path_ + ": it does not export " + name);
  return entry;
}

HRESULT ModuleLibrary::CallServerEntry(const char* name) {
  using ServerEntry = HRESULT(STDMETHODCALLTYPE*)();
  return As<ServerEntry>(Entry(name))();
}

ComPtr<IUnknown> ModuleLibrary::CreateObject(REFCLSID clsid) {
  auto getClassObject = As<LPFNGETCLASSOBJECT>(Entry("DllGetClassObject"));
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.ReceiveVoid());
  // A success code without a factory counts as a failure too, so the call below never goes through
  // a null pointer.
  if (FAILED(hr) || !factory) {
    throw ToolError("module " + path_ + ": it does not serve the filter class " +
                    GuidText(clsid) + ": " + ResultText(hr));
  }
  ComPtr<IUnknown> object;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, object.ReceiveVoid());
  if (FAILED(hr) || !object) {
    throw ToolError("module " + path_ + ": the filter could not be created: " + ResultText(hr));
  }
  // The factory is released on return; the object keeps its own reference, but its code still
  // depends on this module staying loaded.
  return object;
}
