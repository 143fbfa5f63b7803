// Shared by the filter's and the end-to-end tests: a source filter made the way the class
// factory makes it and held through its non-delegating IUnknown, a check that every framework
// object is gone at the end of a test, and small AMR and ADTS files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/audio_source_filter.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/unknown.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace filter_test {

// Fails the test when a framework object made during it (filter, pin, allocator, sink) is
// still alive once the test's own objects are gone. Members of a derived fixture are
// destroyed before this base's destructor runs.
class LeakCheckedTest : public ::testing::Test {
 protected:
  LeakCheckedTest() : baseline_(CBaseObject::ObjectsActive()) {}
  ~LeakCheckedTest() override {
    // A delivery that a stopped queue left to its thread (one the peer held up) still holds
    // its samples until it ends; a guard wait, nothing is timed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (COutputQueue::ThreadsStillEnding() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "framework objects leaked";
  }

 private:
  const LONG baseline_;
};

// A filter held by one reference on its non-delegating IUnknown, which is also how it is
// destroyed: a filter whose open failed ignores Release through its public interfaces.
class OwnedFilter {
 public:
  explicit OwnedFilter(LPUNKNOWN outer = nullptr) {
    HRESULT hr = S_OK;
    filter_ = new CAudioSourceFilter(outer, &hr);
    inner_ = filter_->GetInner();
    inner_->AddRef();
  }
  ~OwnedFilter() {
    if (inner_ != nullptr) inner_->Release();
  }
  OwnedFilter(const OwnedFilter&) = delete;
  OwnedFilter& operator=(const OwnedFilter&) = delete;

  CAudioSourceFilter* operator->() const { return filter_; }
  CAudioSourceFilter* Get() const { return filter_; }
  IUnknown* Inner() const { return inner_; }
  IBaseFilter* BaseFilter() const { return static_cast<IBaseFilter*>(filter_); }
  IFileSourceFilter* FileSource() const { return static_cast<IFileSourceFilter*>(filter_); }

  // Loads `path` and waits for the walk to be through, so that what a test checks never
  // depends on how fast this machine walked the file in Load's time.
  HRESULT Load(const std::filesystem::path& path, const AM_MEDIA_TYPE* type = nullptr) const {
    const HRESULT hr = LoadAsAPlayer(path, type);
    filter_->WaitForWalk(INFINITE);
    return hr;
  }
  // Load alone, as a player calls it: the walk may go on behind it.
  HRESULT LoadAsAPlayer(const std::filesystem::path& path,
                        const AM_MEDIA_TYPE* type = nullptr) const {
    const std::u16string name = path.u16string();
    return FileSource()->Load(name.c_str(), type);
  }

  // Gives up the holder's reference; the caller destroys the filter itself.
  IUnknown* Detach() {
    IUnknown* inner = inner_;
    inner_ = nullptr;
    return inner;
  }

 private:
  CAudioSourceFilter* filter_ = nullptr;
  IUnknown* inner_ = nullptr;
};

// An AMR file of `count` frames of 12.2 kbit/s.
inline testing_support::AmrFileBuilder Amr12200(size_t count) {
  testing_support::AmrFileBuilder builder;
  builder.Frames(7, count);
  return builder;
}

// An AMR file as a DTX encoder writes one: mode changes, comfort-noise and no-data frames.
inline testing_support::AmrFileBuilder AmrMixed() {
  testing_support::AmrFileBuilder builder;
  builder.Frames(7, 40).Frame(8).Frames(15, 12).Frame(8).Frames(4, 30).Frames(0, 5).Frame(15)
      .Frames(7, 20);
  return builder;
}

// An ADTS file of `count` one-block frames of `frameBytes` bytes at 8000 Hz, mono.
inline testing_support::AdtsFileBuilder Adts8000Mono(size_t count, size_t frameBytes) {
  testing_support::AdtsFrameOptions options;
  options.samplingIndex = 11;  // 8000 Hz
  options.channels = 1;
  testing_support::AdtsFileBuilder builder;
  builder.Frames(count, frameBytes, options);
  return builder;
}

}  // namespace filter_test
