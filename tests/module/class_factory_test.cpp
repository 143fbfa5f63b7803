// The built module's class objects: DllGetClassObject's answers, the class factory's
// CreateInstance with and without an outer object, and DllCanUnloadNow while factories,
// server locks and filters live.
#include <gtest/gtest.h>

#include "filter/audio_stream_info.h"
#include "tests/filter/fake_outer.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"
#include "tests/module/module_fixture.h"

namespace {

using module_test::ModuleTest;

// {0F5B0A56-4C3E-4A1C-9E5B-2E7D1C0B9A11}: a class the module does not serve.
NORVANE_DEFINE_GUID(kOtherClass, 0x0f5b0a56, 0x4c3e, 0x4a1c, 0x9e, 0x5b, 0x2e, 0x7d, 0x1c, 0x0b,
                    0x9a, 0x11);

// Unload state belongs to the whole module, so a reference leaked anywhere in a test shows up as
// S_FALSE from canUnloadNow. That is why the tests end on S_OK, after giving back every factory,
// filter and lock they took.
class ClassFactoryTest : public ModuleTest {};

TEST_F(ClassFactoryTest, DllGetClassObjectServesOnlyTheFilterAndOnlyAsAClassFactory) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The last row fixes the order of the checks: with both the class and the interface wrong, the
  // answer is E_NOINTERFACE, so the interface is judged before the class.
  const Case cases[] = {
      {"the filter as IClassFactory", &CLSID_NorvaneAudioSource, &IID_IClassFactory, S_OK},
      {"the filter as IUnknown", &CLSID_NorvaneAudioSource, &IID_IUnknown, S_OK},
      {"another class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"the null class", &CLSID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
      {"the filter as IBaseFilter", &CLSID_NorvaneAudioSource, &IID_IBaseFilter, E_NOINTERFACE},
      {"another class as IBaseFilter", &kOtherClass, &IID_IBaseFilter, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-null, pointing at itself, so that the null check on a refusal proves the call
    // cleared it.
    void* object = &object;
    EXPECT_EQ(getClassObject(*c.clsid, *c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      IClassFactory* factory = nullptr;
      // Whichever interface was asked for, the object must lead to IClassFactory. This adds a
      // second reference, so two releases follow.
      EXPECT_EQ(static_cast<IUnknown*>(object)->QueryInterface(
                    IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                S_OK);
      factory->Release();
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(getClassObject(CLSID_NorvaneAudioSource, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, CreateInstanceMakesTheFilterAndRefusesWhatItCannotAnswer) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  // Starts as the null class, so a GetClassID that wrote nothing would fail the comparison.
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NorvaneAudioSource);
  IAudioStreamInfo* info = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IAudioStreamInfo, reinterpret_cast<void**>(&info)), S_OK);
  info->Release();
  // Zero is reached only because the reference from QueryInterface was released just above.
  EXPECT_EQ(filter->Release(), 0u) << "the one reference handed out";

  void* object = &object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  // The factory goes before the last check, since a live one alone would give S_FALSE.
  factory->Release();
  // The refused object did not survive its refusal.
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, AnAggregatedFilterIsHandedOutOnlyAsItsInnerUnknown) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  filter_test::FakeOuter outer;

  void* refused = &refused;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);

  // With an outer object, IUnknown is the one interface CreateInstance is seen to grant.
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  factory->Release();
  // Set before any interface other than the inner unknown is used, because queries on those go to
  // the outer object.
  outer.inner = inner;
  EXPECT_EQ(outer.addRefs, 0) << "the inner unknown counts on the filter itself";

  IBaseFilter* base = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  EXPECT_EQ(outer.addRefs, 1);
  IFileSourceFilter* source = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)), S_OK);
  // Of the two queries so far, only the one made through base reached the outer object; the one on
  // the inner unknown did not. Both references handed out were counted there, hence one query but
  // two addRefs.
  EXPECT_EQ(outer.queries, 1);
  EXPECT_EQ(outer.addRefs, 2);
  source->Release();
  base->Release();
  EXPECT_EQ(outer.releases, 2);
  EXPECT_EQ(outer.count, 1);

  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // The outer object's count plays no part here: the inner reference alone kept the filter alive,
  // and releasing it lets the module go.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, TheModuleCanUnloadOnlyWithoutLocksFactoriesOrFilters) {
  // The baseline: without it, a later S_FALSE could come from something left over.
  EXPECT_EQ(canUnloadNow(), S_OK);

  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a live factory";
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // Released before the check, so that only the lock can account for S_FALSE.
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a server lock";
  // The lock is undone through a different factory from the one that took it, so the count must be
  // the module's and not the factory's.
  factory = Factory();
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  // The lock is off and the factory gone, which leaves the filter as the only thing holding the
  // module.
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a live filter";

  // A loaded filter has its pin, allocators and worker too; they all go with it.
  testing_support::AmrFileBuilder amr;
  amr.Frames(7, 30);
  testing_support::TempFile file(amr.Bytes(), ".amr");
  IFileSourceFilter* source = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)), S_OK);
  ASSERT_EQ(source->Load(file.Path().u16string().c_str(), nullptr), S_OK);
  // Given back here so that the filter's own Release can reach zero at the end.
  source->Release();
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  // Stopping does not let go of the module; only the filter's last release does.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
