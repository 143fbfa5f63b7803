// The registered byte patterns in the system's own graph builder.
#include "tests/windows/source_choice_checks.h"

#include <cstdio>

#include "platform/dshow/interfaces.h"
#include "tests/windows/com_holder.h"
#include "tests/windows/harness.h"
#include "tests/windows/registered_identity.h"

namespace {

using WString = std::basic_string<WCHAR>;

struct Choice {
  HRESULT added = E_FAIL;
  CLSID clsid = {};
  Com<IBaseFilter> filter;
};

// What AddSourceFilter gives for `path` in a fresh graph; the graph lives as long as the filter
// holds it.
Choice AddSource(const WString& path) {
  Choice choice;
  Com<IGraphBuilder> builder;
  REQUIRE(CHECK_HR(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder, builder.OutVoid())));
  wintest::Progress("IGraphBuilder::AddSourceFilter " + wintest::Narrow(path.c_str()));
  choice.added = builder->AddSourceFilter(path.c_str(), WSTR("source"), choice.filter.Out());
  if (SUCCEEDED(choice.added) && choice.filter) choice.filter->GetClassID(&choice.clsid);
  std::printf("  %s: %s, source filter %s\n", wintest::Narrow(path.c_str()).c_str(),
              wintest::HrText(choice.added).c_str(), wintest::GuidText(choice.clsid).c_str());
  return choice;
}

// The subtype of the first media type that the filter's first pin offers.
GUID OfferedSubtype(IBaseFilter* filter) {
  Com<IEnumPins> pins;
  Com<IPin> pin;
  Com<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* type = nullptr;
  if (FAILED(filter->EnumPins(pins.Out())) || pins->Next(1, pin.Out(), nullptr) != S_OK ||
      FAILED(pin->EnumMediaTypes(types.Out())) || types->Next(1, &type, nullptr) != S_OK) {
    return GUID_NULL;
  }
  const GUID subtype = type->subtype;
  if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
  return subtype;
}

}  // namespace

void CheckSourceChoice(const SourceChoiceInputs& inputs) {
  const struct {
    const char* what;
    const WString& path;
    GUID subtype;
  } ours[] = {{"an AMR file named .bin", inputs.amrBin, registered::kAmrSubtype},
              {"an ADTS file named .bin", inputs.aacBin, registered::kAacSubtype},
              {"an AMR-WB file named .bin", inputs.awbBin, registered::kAmrWbSubtype}};
  for (const auto& file : ours) {
    wintest::RunStep(std::string("by content: ") + file.what + " gets our filter, loaded", [&] {
      Choice choice = AddSource(file.path);
      REQUIRE(CHECK_HR(choice.added));
      REQUIRE(CHECK_EQ(choice.clsid, registered::Clsid()));
      CHECK_EQ(OfferedSubtype(choice.filter.Get()), file.subtype);
    });
  }
  // The MP3 file starts with an MPEG audio frame header (FFFB), which shares the ADTS sync bits
  // but not the layer bits. Named .bin only the byte patterns can choose its source; named .aac
  // the graph builder may go by the extension first, but the ADTS pattern must not claim it.
  const struct {
    const char* what;
    const WString& path;
  } notOurs[] = {{"an MP3 file named .bin", inputs.mp3Bin},
                 {"an MP3 file named .aac", inputs.mp3Aac}};
  for (const auto& file : notOurs) {
    wintest::RunStep(std::string("by content: ") + file.what + " is not given to our filter", [&] {
      const Choice choice = AddSource(file.path);
      CHECK_MSG(choice.clsid != registered::Clsid(), "our filter was chosen");
    });
  }
}
