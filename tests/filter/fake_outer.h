// An outer object for aggregation tests: it answers IUnknown itself, hands every other
// request to the aggregated object's inner unknown, and counts the calls that reach it.
#pragma once

#include "platform/com/com.h"

namespace filter_test {

class FakeOuter final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner == nullptr) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    ++addRefs;
    return static_cast<ULONG>(++count);
  }
  STDMETHODIMP_(ULONG) Release() override {
    ++releases;
    return static_cast<ULONG>(--count);
  }

  IUnknown* inner = nullptr;
  int queries = 0;
  int addRefs = 0;
  int releases = 0;
  long count = 1;
};

}  // namespace filter_test
