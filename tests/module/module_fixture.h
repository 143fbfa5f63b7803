// The built reader module loaded as a player or a registration tool loads it, with its four
// exports, in a test that has a registry file of its own.
#pragma once

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "filter/filter_ids.h"
#include "platform/dshow/interfaces.h"
#include "tests/platform_win32/test_support.h"

namespace module_test {

inline std::string ModulePath() { return NORVANE_READER_MODULE; }

// Whether the dynamic loader has the module mapped, without loading it.
inline bool ModuleIsLoaded() {
  void* handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

inline std::u16string ClassString() {
  WCHAR text[39] = {};
  StringFromGUID2(CLSID_NorvaneAudioSource, text, 39);
  return text;
}

class ModuleTest : public norvane::test::RegistryTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ModuleIsLoaded()) << "an earlier test left the module loaded";
    module = LoadLibraryW(norvane::test::Wide(ModulePath()).c_str());
    ASSERT_NE(module, nullptr) << ModulePath();
    getClassObject = Export<LPFNGETCLASSOBJECT>("DllGetClassObject");
    canUnloadNow = Export<LPFNCANUNLOADNOW>("DllCanUnloadNow");
    registerServer = Export<LPFNCANUNLOADNOW>("DllRegisterServer");
    unregisterServer = Export<LPFNCANUNLOADNOW>("DllUnregisterServer");
    ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  template <class Function>
  Function Export(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }

  // The module's class factory, through its own DllGetClassObject.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(CLSID_NorvaneAudioSource, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  HMODULE module = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  // DllRegisterServer and DllUnregisterServer share DllCanUnloadNow's signature.
  LPFNCANUNLOADNOW registerServer = nullptr;
  LPFNCANUNLOADNOW unregisterServer = nullptr;
};

}  // namespace module_test
