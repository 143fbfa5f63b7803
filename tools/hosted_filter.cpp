// HostedFilter: creating the source filter through COM or from a module file.
#include "tools/hosted_filter.h"

#include <filesystem>

#include "filter/filter_ids.h"
#include "tools/registry_access.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// A module that the registry names but that cannot be loaded, a damaged registry and the
// like: reported, never silently worked around.
ToolError CreationFailed(REFCLSID clsid, HRESULT hr) {
  const std::string what = "the registered filter class " + GuidText(clsid) +
                           " could not be created";
  // The damaged registry is asked about first; the advice to register again or use --module is
  // added only when it is not damaged.
  if (RegistryIsDamaged()) return ToolError(RegistryFailure(what, hr));
  return ToolError(what + ": " + ResultText(hr) +
                   "; register the module again, or name one with --module");
}

}  // namespace

HostedFilter::~HostedFilter() {
  // Read before library_ is reset, because a null library_ is the only sign that the filter came
  // through COM.
  const bool throughCom = library_ == nullptr;
  // The filter's code lives in the module, so the filter has to go first. Otherwise its release
  // would run code that may be unloaded, or ModuleLibrary would find a live object and keep the
  // module loaded.
  source_.reset();
  if (throughCom) CoFreeUnusedLibraries();
  library_.reset();
}

std::unique_ptr<HostedFilter> HostedFilter::ForReader(
    const std::optional<std::string>& modulePath) {
  std::unique_ptr<HostedFilter> hosted(new HostedFilter());
  if (!modulePath) {
    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_NorvaneAudioSource, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IUnknown, object.ReceiveVoid());
    if (SUCCEEDED(hr) && object) {
      hosted->source_ = std::make_unique<SourceFilter>(std::move(object));
      hosted->origin_ = "the registered filter";
      return hosted;
    }
    // Only an unregistered class falls through to the default module. Other failures, and a
    // success that brings no object, end here, so a broken registration is not hidden by loading
    // another copy.
    if (hr != REGDB_E_CLASSNOTREG) throw CreationFailed(CLSID_NorvaneAudioSource, hr);
  }
  // The library is stored before the object is created: if CreateObject throws, the destructor of
  // hosted still lets the module go.
  hosted->library_ = std::make_unique<ModuleLibrary>(
      modulePath ? *modulePath : ModuleLibrary::DefaultPath());
  hosted->source_ =
      std::make_unique<SourceFilter>(hosted->library_->CreateObject(CLSID_NorvaneAudioSource));
  hosted->origin_ = "module " + hosted->library_->Path();
  return hosted;
}

std::unique_ptr<HostedFilter> HostedFilter::ForExtension(const std::string& file) {
  std::string extension = std::filesystem::path(file).extension().string();
  // The extension includes its dot: "a.amr" gives ".amr", while "a." gives "." and "a" gives
  // nothing, and those two are refused here.
  if (extension.size() < 2) {
    throw ToolError(file + ": the file name has no extension, so no source filter can be chosen");
  }
  const std::string keyName = "Media Type\\Extensions\\" + extension;
  RegistryRead read = ReadRegistryString(keyName, "Source Filter");
  if (read.status == ERROR_FILE_NOT_FOUND) {
    throw ToolError("no source filter is registered for " + extension + " files in " +
                    RegistryFileInUse() + "; " + RegisterHint());
  }
  if (read.status != ERROR_SUCCESS) {
    throw ToolError(RegistryFailure("the registry cannot be read",
                                    HRESULT_FROM_WIN32(read.status)));
  }
  CLSID clsid{};
  if (FAILED(CLSIDFromString(Utf8ToWide(read.value).c_str(), &clsid))) {
    throw ToolError(keyName + " names \"" + read.value + "\" as its source filter, which is not "
                    "a class identifier");
  }

  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                object.ReceiveVoid());
  // The extension's entry and the class's own registration are separate, so the first can name a
  // class that lacks the second.
  if (hr == REGDB_E_CLASSNOTREG) {
    throw ToolError("the source filter " + GuidText(clsid) + " that " + keyName +
                    " names is not registered as a class; " + RegisterHint());
  }
  if (FAILED(hr) || !object) throw CreationFailed(clsid, hr);

  // library_ stays null here, which makes the destructor take the COM path.
  std::unique_ptr<HostedFilter> hosted(new HostedFilter());
  hosted->source_ = std::make_unique<SourceFilter>(std::move(object));
  hosted->origin_ = "the source filter registered for " + extension;
  return hosted;
}
