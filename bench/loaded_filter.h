// LoadedFilter: a source filter made as its class factory makes it, held by its non-delegating
// unknown, with a file loaded; what the benchmarks that play files start from.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/held.h"
#include "filter/audio_source_filter.h"

struct LoadedFilter {
  // `loadResult` is Load's answer; `loadTime`, when given, gets how long it took.
  explicit LoadedFilter(const std::filesystem::path& path,
                        std::chrono::steady_clock::duration* loadTime = nullptr) {
    HRESULT hr = S_OK;
    filter = new CAudioSourceFilter(nullptr, &hr);
    IUnknown* unknown = filter->GetInner();
    unknown->AddRef();
    inner.reset(unknown);
    const std::u16string name = path.u16string();
    const auto began = std::chrono::steady_clock::now();
    loadResult = FAILED(hr) ? hr : filter->Load(name.c_str(), nullptr);
    if (loadTime != nullptr) *loadTime = std::chrono::steady_clock::now() - began;
  }
  IBaseFilter* Base() const { return static_cast<IBaseFilter*>(filter); }

  CAudioSourceFilter* filter = nullptr;
  Held<IUnknown> inner;
  HRESULT loadResult = E_FAIL;
};
