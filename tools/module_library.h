// ModuleLibrary: a filter module loaded with LoadLibraryW and reached through its exported
// entry points, as a registration tool or a host without a registry does.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "tools/com_ptr.h"

class ModuleLibrary {
 public:
  // Loads the module file; a ToolError naming it when it cannot be loaded.
  explicit ModuleLibrary(const std::string& path);
  // Unloads the module once its DllCanUnloadNow agrees; otherwise it stays loaded and a
  // warning says that objects of it are still alive.
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& Path() const { return path_; }
  // Calls DllRegisterServer or DllUnregisterServer and answers its result.
  HRESULT CallServerEntry(const char* name);
  // An object of `clsid` through DllGetClassObject and IClassFactory::CreateInstance,
  // answered as the object's own IUnknown; a ToolError when it cannot be made.
  ComPtr<IUnknown> CreateObject(REFCLSID clsid);

  // The module built beside the tool.
  static std::string DefaultPath();

 private:
  // The exported function `name`; a ToolError when the module lacks it.
  FARPROC Entry(const char* name);

  std::string path_;
  HMODULE module_ = nullptr;
};
