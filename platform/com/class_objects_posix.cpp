// CoGetClassObject, CoCreateInstance and CoFreeUnusedLibraries: classes served by the platform
// itself, then in-process servers registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
//
// A server module is loaded once and kept in a table with its path until CoFreeUnusedLibraries
// finds that its DllCanUnloadNow answers S_OK. Loading runs the module's process attach (its
// constructors) and unloading its process detach (its destructors); the loader does nothing
// more. No lock is held while the module's own code runs, except DllCanUnloadNow: a module
// being asked for a class object is marked busy, and a busy module is never unloaded.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/builtin_classes_posix.h"
#include "platform/com/com.h"
#include "platform/com/com_state_posix.h"

namespace {

struct ServerModule {
  std::u16string path;
  HMODULE module = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  int busy = 0;
};

struct ModuleTable {
  std::mutex lock;
  std::vector<ServerModule> modules;

  ServerModule* ByPath(const std::u16string& path) {
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ServerModule& m) { return m.path == path; });
    return it == modules.end() ? nullptr : &*it;
  }
  ServerModule* ByModule(HMODULE module) {
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ServerModule& m) { return m.module == module; });
    return it == modules.end() ? nullptr : &*it;
  }
};

ModuleTable& Modules() {
  static ModuleTable table;
  return table;
}

// An export as the function type it is known to have.
template <class Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The module path registered for a class: the default value of its InprocServer32 key.
HRESULT FindServerPath(REFCLSID clsid, std::u16string& path) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::u16string keyName = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
  DWORD type = 0;
  DWORD bytes = 0;
  status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
  std::u16string value(bytes / sizeof(OLECHAR), u'\0');
  if (status == ERROR_SUCCESS && bytes > 0) {
    status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                              &bytes);
    value.resize(bytes / sizeof(OLECHAR));
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;
  value.resize(std::find(value.begin(), value.end(), u'\0') - value.begin());
  if (value.empty()) return CO_E_DLLNOTFOUND;
  path = std::move(value);
  return S_OK;
}

// Finds the loaded server module for `path`, loading it when needed, and marks it busy.
HRESULT AcquireServer(const std::u16string& path, LPFNGETCLASSOBJECT& getClassObject,
                      HMODULE& module) {
  ModuleTable& t = Modules();
  {
    std::lock_guard guard(t.lock);
    if (ServerModule* m = t.ByPath(path)) {
      ++m->busy;
      getClassObject = m->getClassObject;
      module = m->module;
      return S_OK;
    }
  }
  // Loaded without the lock: the module's process attach may itself use COM.
  HMODULE loaded = LoadLibraryW(path.c_str());
  if (!loaded) return CO_E_DLLNOTFOUND;
  auto get = Export<LPFNGETCLASSOBJECT>(loaded, "DllGetClassObject");
  if (!get) {
    FreeLibrary(loaded);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = Export<LPFNCANUNLOADNOW>(loaded, "DllCanUnloadNow");

  std::lock_guard guard(t.lock);
  // Another thread, or another spelling of the same path, may have loaded it meanwhile: the
  // table keeps one reference per module.
  ServerModule* m = t.ByModule(loaded);
  if (m) {
    FreeLibrary(loaded);
  } else {
    t.modules.push_back(ServerModule{path, loaded, get, canUnload, 0});
    m = &t.modules.back();
  }
  ++m->busy;
  getClassObject = m->getClassObject;
  module = m->module;
  return S_OK;
}

void ReleaseServer(HMODULE module) {
  ModuleTable& t = Modules();
  std::lock_guard guard(t.lock);
  if (ServerModule* m = t.ByModule(module)) --m->busy;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID iid, LPVOID* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!norvane::posix::ComUsable()) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here.
  if ((clsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

  if (BuiltinCreateInstance create = norvane::posix::FindBuiltinClass(clsid)) {
    IClassFactory* factory = norvane::posix::NewBuiltinFactory(create);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, result);
    factory->Release();
    return hr;
  }

  std::u16string path;
  HRESULT hr = FindServerPath(clsid, path);
  if (FAILED(hr)) return hr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  HMODULE module = nullptr;
  hr = AcquireServer(path, getClassObject, module);
  if (FAILED(hr)) return hr;
  hr = getClassObject(clsid, iid, result);
  ReleaseServer(module);
  if (FAILED(hr)) *result = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                         LPVOID* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, result);
  factory->Release();
  if (FAILED(hr)) *result = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  ModuleTable& t = Modules();
  std::vector<HMODULE> unload;
  {
    std::lock_guard guard(t.lock);
    auto keep = [&](const ServerModule& m) {
      // A module without DllCanUnloadNow stays loaded, as on Windows.
      if (m.busy > 0 || !m.canUnloadNow || m.canUnloadNow() != S_OK) return true;
      unload.push_back(m.module);
      return false;
    };
    t.modules.erase(std::remove_if(t.modules.begin(), t.modules.end(),
                                   [&](const ServerModule& m) { return !keep(m); }),
                    t.modules.end());
  }
  // Out of the table, nothing can reach them any more; their process detach may use COM.
  for (HMODULE module : unload) FreeLibrary(module);
}
