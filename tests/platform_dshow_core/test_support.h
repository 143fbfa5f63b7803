// Small helpers for the framework core tests: a counting IUnknown, a bounded wait for a
// condition another thread brings about, and the fault switches when the build has them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/com/com.h"

#ifdef NORVANE_FAULT_INJECTION
#include "platform/win32/fault_injection.h"
#endif

// An IUnknown that only counts its references, to check who holds one.
class CountingUnknown : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  std::atomic<LONG> refs{1};
};

// Waits until `condition` holds. The limit only keeps a broken build from hanging the run; it
// is generous and is never what a test checks.
inline bool Eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
