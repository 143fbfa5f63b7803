// The module's four exported entry points and its process entry.
#include "module/extension_keys.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/register.h"

#ifdef _WIN32
#define NORVANE_EXPORT
#else
#define NORVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

NORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                          LPVOID* result) {
  return FrameworkGetClassObject(clsid, iid, result);
}

NORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return FrameworkCanUnloadNow(); }

NORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  RegisterExtensionKeys();
  return AMovieDllRegisterServer2(TRUE);
}

NORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  UnregisterExtensionKeys();
  return AMovieDllRegisterServer2(FALSE);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

}  // extern "C"
