// The COM tests' in-process server: serves a counted object through DllGetClassObject, answers
// DllCanUnloadNow from its live-object and lock counts, and logs its process attach and
// detach to $NORVANE_COM_MODULE_LOG.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tests/platform_com/test_counter.h"

namespace {

// Implements a small in-process server around two module-wide counters. DllGetClassObject makes a
// factory, the factory makes counter objects, and both kinds add themselves to the live count for
// as long as they exist. Locks taken through the factory are counted apart, and DllCanUnloadNow
// agrees to unloading only when both counts are zero. Attach and detach lines go to a log file, so
// loading can be observed from outside the module.
std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};

void Log(const char* line) {
  const char* path = std::getenv("NORVANE_COM_MODULE_LOG");
  if (!path) return;
  // Opened for appending and closed after each line, so lines from earlier loads stay in the file.
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

// These attributes run the functions when the module is loaded and unloaded, without any call from
// a client.
__attribute__((constructor)) void ProcessAttach() { Log("attach\n"); }
__attribute__((destructor)) void ProcessDetach() { Log("detach\n"); }

class Counted {
 protected:
  Counted() { ++liveObjects; }
  ~Counted() { --liveObjects; }
  // Starts at one: the creator owns a reference and must release it.
  std::atomic<ULONG> references_{1};
};

class Counter final : public ITestCounter, private Counted {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITestCounter) {
      *result = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --references_;
    // The class is final, so deleting through this runs the whole destructor chain, including the
    // base that lowers the live count.
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Increment() override {
    ++value_;
    return S_OK;
  }
  STDMETHODIMP_(LONG) Value() override { return value_; }
  // The factory counts too: one factory, one counter and one lock held give 3.
  STDMETHODIMP_(LONG) ModuleLiveObjects() override { return liveObjects + serverLocks; }

 private:
  LONG value_ = 0;
};

class Factory final : public IClassFactory, private Counted {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *result = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Counter* counter = new (std::nothrow) Counter;
    if (!counter) return E_OUTOFMEMORY;
    HRESULT hr = counter->QueryInterface(iid, result);
    // Gives up the creator's reference. If the query succeeded the count goes from 2 to 1 and the
    // caller owns the object; if it failed the count goes from 1 to 0 and the object is destroyed.
    counter->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ++serverLocks;
    } else {
      --serverLocks;
    }
    return S_OK;
  }
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (clsid != CLSID_TestCounter && clsid != CLSID_TestCounterToo) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  Factory* factory = new (std::nothrow) Factory;
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, result);
  // Same hand-over as in CreateInstance: an unsupported interface destroys the factory here, and
  // the result stays null.
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }
