// The table of classes the platform serves itself, and the class factory that wraps them.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/com/builtin_classes_posix.h"

namespace {

struct ClassTable {
  std::mutex lock;
  std::unordered_map<GUID, BuiltinCreateInstance> classes;
};

// Built on first use, so that registrations from other files' static initialisers find it.
ClassTable& Table() {
  static ClassTable table;
  return table;
}

class BuiltinFactory final : public IClassFactory {
 public:
  explicit BuiltinFactory(BuiltinCreateInstance createInstance) : create_(createInstance) {}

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
    return create_(outer, iid, result);
  }
  // The platform's own classes never unload, so there is nothing to keep.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ~BuiltinFactory() = default;

  const BuiltinCreateInstance create_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT CoRegisterBuiltinClass(REFCLSID clsid, BuiltinCreateInstance createInstance) {
  if (!createInstance) return E_POINTER;
  ClassTable& t = Table();
  std::lock_guard guard(t.lock);
  if (!t.classes.emplace(clsid, createInstance).second) {
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  return S_OK;
}

namespace norvane::posix {

BuiltinCreateInstance FindBuiltinClass(REFCLSID clsid) {
  ClassTable& t = Table();
  std::lock_guard guard(t.lock);
  auto it = t.classes.find(clsid);
  return it == t.classes.end() ? nullptr : it->second;
}

IClassFactory* NewBuiltinFactory(BuiltinCreateInstance createInstance) {
  return new (std::nothrow) BuiltinFactory(createInstance);
}

}  // namespace norvane::posix
