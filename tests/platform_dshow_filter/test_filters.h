// Small filters and pins for testing the framework: a filter with any number of output and
// input pins that logs the calls it receives, and helpers for holding references and media
// types.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/allocator.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/input_pin.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/output_pin.h"

namespace testing_filters {

// {6A1B000n-2F3C-4D5E-8A9B-010203040506}
NORVANE_DEFINE_GUID(kSubtypeA, 0x6a1b0001, 0x2f3c, 0x4d5e, 0x8a, 0x9b, 1, 2, 3, 4, 5, 6);
NORVANE_DEFINE_GUID(kSubtypeB, 0x6a1b0002, 0x2f3c, 0x4d5e, 0x8a, 0x9b, 1, 2, 3, 4, 5, 6);
NORVANE_DEFINE_GUID(kSubtypeC, 0x6a1b0003, 0x2f3c, 0x4d5e, 0x8a, 0x9b, 1, 2, 3, 4, 5, 6);
NORVANE_DEFINE_GUID(kTestFilterClass, 0x6a1b00ff, 0x2f3c, 0x4d5e, 0x8a, 0x9b, 1, 2, 3, 4, 5, 6);

// Holds one reference on a COM object for the scope; adopts a fresh `new` object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset(T* object = nullptr) {
    if (object != nullptr) object->AddRef();
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  // For out parameters that hand over a reference.
  T** out() {
    reset();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

// A media type without a format block.
inline AM_MEDIA_TYPE MakeType(REFGUID major, REFGUID sub, REFGUID format = FORMAT_None) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = format;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  return mt;
}

// Calls that the test filters received, as "name.Method", in order, from any thread.
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::string Joined() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    for (const std::string& call : calls_) joined += (joined.empty() ? "" : " ") + call;
    return joined;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline std::string Narrow(LPCWSTR name) {
  std::string out;
  for (; name != nullptr && *name != 0; ++name) out += static_cast<char>(*name);
  return out;
}

// An output pin that offers a fixed list of types and accepts only those (or any), and asks
// for `count` buffers of `size` bytes.
class TestOutputPin : public CBaseOutputPin {
 public:
  TestOutputPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name,
                const std::vector<AM_MEDIA_TYPE>& offered, CallLog* log)
      : CBaseOutputPin("TestOutputPin", filter, lock, nullptr, name), log_(log) {
    for (const AM_MEDIA_TYPE& mt : offered) {
      AM_MEDIA_TYPE copy{};
      CopyMediaType(&copy, &mt);
      offered_.push_back(copy);
    }
  }
  ~TestOutputPin() override {
    for (AM_MEDIA_TYPE& mt : offered_) FreeMediaType(mt);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    if (acceptAny) return S_OK;
    for (const AM_MEDIA_TYPE& offered : offered_) {
      if (MediaTypesMatch(offered, *mt)) return S_OK;
    }
    return S_FALSE;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(offered_.size())) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(mt, &offered_[position]);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    lastRequest = *request;
    if (FAILED(bufferSizeResult)) return bufferSizeResult;
    ALLOCATOR_PROPERTIES wanted{bufferCount, bufferSize, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&wanted, &actual);
  }
  HRESULT Active() override {
    Log("Active");
    return CBaseOutputPin::Active();
  }
  HRESULT Inactive() override {
    Log("Inactive");
    return CBaseOutputPin::Inactive();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    Log("Run(" + std::to_string(start) + ")");
    return CBaseOutputPin::Run(start);
  }
  IMemAllocator* Allocator() const { return m_pAllocator; }

  bool acceptAny = false;
  LONG bufferCount = 4;
  LONG bufferSize = 64;
  HRESULT bufferSizeResult = S_OK;
  ALLOCATOR_PROPERTIES lastRequest{};

 private:
  void Log(const std::string& call) {
    if (log_ != nullptr) log_->Add(Narrow(Name()) + "." + call);
  }

  std::vector<AM_MEDIA_TYPE> offered_;
  CallLog* log_;
};

// An input pin that accepts every type and keeps no samples.
class TestInputPin : public CBaseInputPin {
 public:
  TestInputPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, CallLog* log)
      : CBaseInputPin("TestInputPin", filter, lock, nullptr, name), log_(log) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* /*mt*/) override { return S_OK; }
  HRESULT Active() override {
    Log("Active");
    return CBaseInputPin::Active();
  }
  HRESULT Inactive() override {
    Log("Inactive");
    return CBaseInputPin::Inactive();
  }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 private:
  void Log(const std::string& call) {
    if (log_ != nullptr) log_->Add(Narrow(Name()) + "." + call);
  }
  CallLog* log_;
};

// A filter whose pins are added by the test; it logs its state changes as "name.Pause",
// "name.Run(t)", "name.Stop". pauseResult replaces what Pause answers: a failure is
// answered without pausing, S_FALSE after pausing.
class TestFilter : public CBaseFilter {
 public:
  TestFilter(const char* name, CallLog* log)
      : CBaseFilter("TestFilter", nullptr, &lock_, kTestFilterClass), name_(name), log_(log) {}

  TestOutputPin* AddOutput(LPCWSTR name, const std::vector<AM_MEDIA_TYPE>& offered) {
    auto* pin = new TestOutputPin(this, &lock_, name, offered, log_);
    pins_.emplace_back(pin);
    IncrementPinVersion();
    return pin;
  }
  TestInputPin* AddInput(LPCWSTR name) {
    auto* pin = new TestInputPin(this, &lock_, name, log_);
    pins_.emplace_back(pin);
    IncrementPinVersion();
    return pin;
  }

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins_[n].get() : nullptr;
  }
  const AMOVIESETUP_FILTER* GetSetupData() override { return setup; }

  STDMETHODIMP Pause() override {
    Log("Pause");
    if (FAILED(pauseResult)) return pauseResult;
    HRESULT hr = CBaseFilter::Pause();
    return FAILED(hr) ? hr : pauseResult;
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    Log("Run(" + std::to_string(start) + ")");
    return CBaseFilter::Run(start);
  }
  STDMETHODIMP Stop() override {
    Log("Stop");
    return CBaseFilter::Stop();
  }

  FILTER_STATE State() const { return m_State; }
  REFERENCE_TIME StartTime() const { return m_tStart; }
  // The reference count, read by adding and dropping one.
  ULONG References() {
    AddRef();
    return Release();
  }

  HRESULT pauseResult = S_OK;
  const AMOVIESETUP_FILTER* setup = nullptr;

 private:
  void Log(const std::string& call) {
    if (log_ != nullptr) log_->Add(name_ + "." + call);
  }

  CCritSec lock_;
  std::string name_;
  CallLog* log_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
};

}  // namespace testing_filters
