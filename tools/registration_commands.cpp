// norvane register, unregister and registry: running a module's self-registration, and
// showing what the registry holds for the filter.
#include <iostream>
#include <iterator>
#include <sstream>

#include "filter/filter_ids.h"
#include "platform/dshow/interfaces.h"
#include "tools/commands.h"
#include "tools/module_library.h"
#include "tools/registry_access.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

int RunServerEntry(const std::optional<std::string>& module, const char* entry,
                   const char* done) {
  ModuleLibrary library(module ? *module : ModuleLibrary::DefaultPath());
  const HRESULT hr = library.CallServerEntry(entry);
  if (FAILED(hr)) {
    throw ToolError(RegistryFailure("module " + library.Path() + ": " + entry + " failed", hr));
  }
  std::cout << done << ' ' << PrintableText(library.Path()) << "\n  in registry "
            << PrintableText(RegistryFileInUse()) << '\n';
  return kExitSuccess;
}

// The extensions the module maps to the filter.
const char* const kExtensions[] = {".amr", ".awb", ".aac"};

// Writes one key with everything below it; answers whether it is present.
bool WriteKey(const std::string& key, bool showMissing) {
  std::ostringstream text;
  const LSTATUS status = WriteRegistryKey(text, key, "  ");
  if (status == ERROR_SUCCESS) {
    std::cout << text.str();
    return true;
  }
  if (status != ERROR_FILE_NOT_FOUND) {
    throw ToolError(RegistryFailure("the registry cannot be read", HRESULT_FROM_WIN32(status)));
  }
  if (showMissing) std::cout << "  " << key << "  (not present)\n";
  return false;
}

}  // namespace

int RunRegister(const std::optional<std::string>& module) {
  return RunServerEntry(module, "DllRegisterServer", "registered");
}

int RunUnregister(const std::optional<std::string>& module) {
  return RunServerEntry(module, "DllUnregisterServer", "unregistered");
}

int RunRegistry() {
  const std::string clsid = GuidText(CLSID_NorvaneAudioSource);
  std::cout << "registry: " << PrintableText(RegistryFileInUse()) << '\n';
  std::cout << "extension keys:\n";
  int extensions = 0;
  for (const char* extension : kExtensions) {
    extensions += int{WriteKey(std::string("Media Type\\Extensions\\") + extension, true)};
  }
  std::cout << "CLSID keys:\n";
  const bool server = WriteKey("CLSID\\" + clsid, true);
  // The filter mapper keeps its record under the filter category; one written through the
  // older mapper interface lives under "Filter" instead, and is shown only when present.
  std::cout << "mapper record:\n";
  const std::string categoryKey =
      "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + clsid;
  const std::string legacyKey = "Filter\\" + clsid;
  bool mapper = WriteKey(categoryKey, false);
  mapper = WriteKey(legacyKey, false) || mapper;
  if (!mapper) std::cout << "  " << categoryKey << "  (not present)\n";

  const bool complete = extensions == static_cast<int>(std::size(kExtensions)) && server && mapper;
  const bool none = extensions == 0 && !server && !mapper;
  std::cout << (complete ? "the filter is registered"
                : none   ? "the filter is not registered"
                         : "the filter is partly registered")
            << '\n';
  return kExitSuccess;
}
