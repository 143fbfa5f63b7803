// The loader's call of a module's DllMain: Windows calls it when it maps and unmaps a DLL;
// here the module's own constructor and destructor do, with the module's handle.
#include "platform/win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

__attribute__((constructor)) void ProcessAttach() {
  DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ProcessDetach() {
  DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
