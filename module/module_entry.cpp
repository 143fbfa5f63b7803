// The module's four exported entry points and its process entry. Which names leave the module
// is the linker's business: a .def file on Windows, a version script here.
#include "module/byte_pattern_keys.h"
#include "module/extension_keys.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/register.h"

extern "C" {

HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* result) {
  return FrameworkGetClassObject(clsid, iid, result);
}

HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return FrameworkCanUnloadNow(); }

HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  RegisterExtensionKeys();
  RegisterBytePatternKeys();
  return AMovieDllRegisterServer2(TRUE);
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  UnregisterExtensionKeys();
  UnregisterBytePatternKeys();
  return AMovieDllRegisterServer2(FALSE);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

}  // extern "C"
