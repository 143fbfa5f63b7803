// Object creation: a server module registered in a private registry file is loaded once,
// asked through DllGetClassObject and unloaded by CoFreeUnusedLibraries only when it says it
// can be; the platform's own classes come first; each failure has its own result.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/builtin_classes.h"
#include "platform/com/com.h"
#include "tests/platform_com/test_counter.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::ReadBytes;
using norvane::test::Wide;

// The first module is copied afresh for each test; the second is loaded from where it was built,
// so it must never stay mapped after a test.
const std::filesystem::path kTestModule = NORVANE_COM_TEST_MODULE;
const std::filesystem::path kNoEntryModule = NORVANE_COM_NO_ENTRY_MODULE;

// These ids differ only in their last byte, which gives every failure case a registry key of its
// own. CLSID_Unregistered never gets an entry.
NORVANE_DEFINE_GUID(CLSID_Unregistered, 0x0BADC0DE, 0x0000, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
NORVANE_DEFINE_GUID(kMissingFile, 0x0BADC0DE, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 2);
NORVANE_DEFINE_GUID(kNotAModule, 0x0BADC0DE, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 3);
NORVANE_DEFINE_GUID(kNoEntry, 0x0BADC0DE, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 4);
NORVANE_DEFINE_GUID(kNoDefault, 0x0BADC0DE, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 5);
NORVANE_DEFINE_GUID(kNotServed, 0x0BADC0DE, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 6);

bool IsLoaded(const std::filesystem::path& path) {
  // RTLD_NOLOAD yields a handle only for a module that is already mapped, but that handle counts
  // as a reference. Without the dlclose the check itself would keep the module loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

std::u16string ClsidString(REFCLSID clsid) {
  // A GUID in braces takes 38 characters, and the terminator makes 39.
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return text;
}

// Registers `clsid` as served by the module at `path`, as a module's DllRegisterServer does.
void RegisterServer(REFCLSID clsid, const std::u16string& path) {
  std::u16string key = u"CLSID\\" + ClsidString(clsid) + u"\\InprocServer32";
  // The path becomes the key's default value. A failed ASSERT leaves only this helper, so the
  // calling test would go on without its registration.
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, path.c_str(), 0), ERROR_SUCCESS);
}

// Pairs each CoInitialize with one CoUninitialize, and forbids copies because a copy would
// uninitialize a second time.
class ComScope {
 public:
  ComScope() { EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  ~ComScope() { CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

// The cast hides the type from the compiler: `iid` must name the interface T, or the caller gets a
// pointer of the wrong type.
template <class T>
HRESULT Create(REFCLSID clsid, REFIID iid, T** object, DWORD context = CLSCTX_INPROC_SERVER) {
  return CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(object));
}

// Each test registers its own copy of the server module in its own registry file, so that
// what is loaded is this test's doing alone.
class ServerModuleTest : public norvane::test::RegistryTest {
 protected:
  // The base class comes first, so Dir() can already be used here, and log_ is declared before
  // logEnv_, which reads it. The variable is set before any test body can load the module. The
  // space in the file name takes such a path through registration and loading as well.
  ServerModuleTest()
      : log_(Dir() / "module.log"), logEnv_("NORVANE_COM_MODULE_LOG", log_.string()) {
    module = Dir() / "server module.so";
    std::filesystem::copy_file(kTestModule, module);
  }
  // Reads the whole history each time, so a test that compares it also notices a load or unload it
  // did not expect.
  std::string Log() const { return ReadBytes(log_); }

  std::filesystem::path module;
  ComScope com;

 private:
  std::filesystem::path log_;
  norvane::test::ScopedEnv logEnv_;
};

// Follows one object from creation to unloading and back. Every reference taken has to be returned
// before CoFreeUnusedLibraries, since one left over would keep the module mapped and fail the
// IsLoaded check.
TEST_F(ServerModuleTest, CreatesAnObjectOfARegisteredModule) {
  RegisterServer(CLSID_TestCounter, Wide(module));
  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, IID_ITestCounter, &counter), S_OK);
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(IsLoaded(module));
  EXPECT_EQ(Log(), "attach\n");
  counter->Increment();
  counter->Increment();
  EXPECT_EQ(counter->Value(), 2);
  // The factory was released after use: only the object lives.
  EXPECT_EQ(counter->ModuleLiveObjects(), 1);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(module));
  EXPECT_EQ(Log(), "attach\ndetach\n");

  // Created again after unloading: loaded afresh.
  ASSERT_EQ(Create(CLSID_TestCounter, IID_ITestCounter, &counter), S_OK);
  // The earlier object had counted to 2; zero shows that nothing of it was carried over.
  EXPECT_EQ(counter->Value(), 0);
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(Log(), "attach\ndetach\nattach\ndetach\n");
}

TEST_F(ServerModuleTest, IsLoadedOnceHoweverItsPathIsSpelled) {
  RegisterServer(CLSID_TestCounter, Wide(module));
  // The same file with a "." step in its path: the two registered strings differ while the module
  // they lead to does not.
  RegisterServer(CLSID_TestCounterToo, Wide(module.parent_path() / "." / module.filename()));
  ITestCounter* a = nullptr;
  ITestCounter* b = nullptr;
  ITestCounter* c = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, IID_ITestCounter, &a), S_OK);
  ASSERT_EQ(Create(CLSID_TestCounterToo, IID_ITestCounter, &b), S_OK);
  ASSERT_EQ(Create(CLSID_TestCounter, IID_ITestCounter, &c), S_OK);
  // One module: one count of live objects for all three.
  EXPECT_EQ(a->ModuleLiveObjects(), 3);
  EXPECT_EQ(Log(), "attach\n");
  a->Release();
  b->Release();
  c->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(module));
  EXPECT_EQ(Log(), "attach\ndetach\n");
}

TEST_F(ServerModuleTest, StaysLoadedWhileAnObjectOrALockLives) {
  RegisterServer(CLSID_TestCounter, Wide(module));
  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, IID_ITestCounter, &counter), S_OK);
  // The counter is still alive, so this call has to leave the module alone.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(module));
  EXPECT_EQ(counter->Increment(), S_OK);  // its code is still there to run
  counter->Release();

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock has to be taken before the factory is released; from then on it is the only thing
  // that keeps the module in use.
  factory->LockServer(TRUE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(module));
  // A locked server is found again without loading anything.
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  // A single attach covers the object, the lock and both factory requests: releasing the counter
  // did not unload the module by itself, as only CoFreeUnusedLibraries does that.
  EXPECT_EQ(Log(), "attach\n");
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(module));
}

TEST_F(ServerModuleTest, EachFailureHasItsOwnResult) {
  // This file exists but is no shared library, unlike missing.so, which is never created. Both end
  // in CO_E_DLLNOTFOUND.
  norvane::test::WriteBytes(Dir() / "text.so", "no module");
  RegisterServer(kMissingFile, Wide(Dir() / "missing.so"));
  RegisterServer(kNotAModule, Wide(Dir() / "text.so"));
  RegisterServer(kNoEntry, Wide(kNoEntryModule));
  RegisterServer(kNotServed, Wide(module));
  RegisterServer(CLSID_TestCounter, Wide(module));
  HKEY key;
  // Creates the InprocServer32 key without giving it a default value, so the class has an entry
  // but no path to load.
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT,
                          (u"CLSID\\" + ClsidString(kNoDefault) + u"\\InprocServer32").c_str(),
                          &key),
            ERROR_SUCCESS);
  RegCloseKey(key);

  struct {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    DWORD context;
    HRESULT expected;
  } cases[] = {
      {"not registered", &CLSID_Unregistered, &IID_IUnknown, CLSCTX_INPROC_SERVER,
       REGDB_E_CLASSNOTREG},
      {"no server path", &kNoDefault, &IID_IUnknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"module file missing", &kMissingFile, &IID_IUnknown, CLSCTX_INPROC_SERVER,
       CO_E_DLLNOTFOUND},
      {"file is no module", &kNotAModule, &IID_IUnknown, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"module without DllGetClassObject", &kNoEntry, &IID_IUnknown, CLSCTX_INPROC_SERVER,
       CO_E_ERRORINDLL},
      {"module does not serve the class", &kNotServed, &IID_IUnknown, CLSCTX_INPROC_SERVER,
       CLASS_E_CLASSNOTAVAILABLE},
      {"interface not offered", &CLSID_TestCounter, &IID_IPersist, CLSCTX_INPROC_SERVER,
       E_NOINTERFACE},
      {"only a local server asked for", &CLSID_TestCounter, &IID_IUnknown, CLSCTX_LOCAL_SERVER,
       REGDB_E_CLASSNOTREG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null start value that is never dereferenced: finding nullptr afterwards proves that
    // the failing call cleared the result itself.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Create(*c.clsid, *c.iid, &object, c.context), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             nullptr),
            E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             nullptr),
            E_POINTER);
  // A module that failed to serve stays out of the table: nothing keeps it loaded.
  EXPECT_FALSE(IsLoaded(kNoEntryModule));
  // The server module was loaded to answer for the class it does not serve and the interface it
  // does not offer. That it can go now shows that those failures left no object or factory behind.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(module));
}

TEST_F(ServerModuleTest, DamagedRegistryIsReportedAsSuch) {
  // Overwrites the registry file with text that cannot be parsed. The answer must differ from
  // REGDB_E_CLASSNOTREG, which would say that the registry was read and held no such class.
  norvane::test::WriteBytes(RegistryFile(), "{ not json");
  IUnknown* object = nullptr;
  EXPECT_EQ(Create(CLSID_TestCounter, IID_IUnknown, &object), REGDB_E_READREGDB);
  EXPECT_EQ(object, nullptr);
}

// Built-in classes: served without any registry entry, and before one.
NORVANE_DEFINE_GUID(CLSID_Builtin, 0x7B1E3A00, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55,
                    0x66, 0x66);

// A minimal object owned through its reference count. It starts at 1 for its creator, and the
// private destructor leaves Release as the only way to destroy it.
class BuiltinObject final : public IPersist {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (iid == IID_IUnknown || iid == IID_IPersist) {
      *result = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied first because references_ no longer exists after `delete this`.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = CLSID_Builtin;
    return S_OK;
  }

 private:
  ~BuiltinObject() = default;
  ULONG references_ = 1;
};

// The outer object most recently passed to CreateBuiltin, kept without a reference and only for
// comparison.
IUnknown* lastOuter = nullptr;

HRESULT CreateBuiltin(IUnknown* outer, REFIID iid, void** result) {
  lastOuter = outer;
  // An aggregated object may be asked only for IUnknown at creation, which is COM's rule for
  // aggregation.
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new BuiltinObject;
  // On success the count goes from 1 to 2 here and back to 1 at the Release, leaving the caller's
  // reference. On failure it goes from 1 to 0, so the object is deleted and `*result` is already
  // null.
  HRESULT hr = object->QueryInterface(iid, result);
  object->Release();
  return hr;
}

TEST_F(ServerModuleTest, BuiltinClassesComeFirst) {
  // A registry entry for the same class that leads nowhere: it must not be consulted.
  RegisterServer(CLSID_Builtin, Wide(Dir() / "missing.so"));
  ASSERT_EQ(CoRegisterBuiltinClass(CLSID_Builtin, CreateBuiltin), S_OK);
  // A class can be registered once; repeating it is refused even with the same function.
  EXPECT_EQ(CoRegisterBuiltinClass(CLSID_Builtin, CreateBuiltin),
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(CoRegisterBuiltinClass(CLSID_Unregistered, nullptr), E_POINTER);

  IPersist* persist = nullptr;
  ASSERT_EQ(Create(CLSID_Builtin, IID_IPersist, &persist), S_OK);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Builtin);
  persist->Release();

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_Builtin, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* inner = nullptr;
  BuiltinObject* outer = nullptr;
  ASSERT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IUnknown,
                                    reinterpret_cast<void**>(&inner)),
            S_OK);
  EXPECT_EQ(lastOuter, reinterpret_cast<IUnknown*>(&outer));  // the outer object is passed on
  inner->Release();
  IUnknown* unknown = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  // IPersist belongs to the objects the factory makes, not to the factory itself.
  EXPECT_EQ(factory->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
  factory->Release();
  // Asking for the object's interface through CoGetClassObject is asking the factory for it.
  EXPECT_EQ(CoGetClassObject(CLSID_Builtin, CLSCTX_INPROC_SERVER, nullptr, IID_IPersist,
                             reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
}

}  // namespace
