// The test module's class table: a small framework object, its creation function and its
// setup record, as a filter module would define them.
#include "test_module.h"

#include <new>

TestModuleState& TestModule() {
  static TestModuleState state;
  return state;
}

namespace {

class TestObject : public CUnknown, public ITestValue {
 public:
  TestObject(LPUNKNOWN outer, HRESULT* result) : CUnknown("Test object", outer) {
    if (TestModule().creation.load() == Creation::ConstructorFails) *result = E_UNEXPECTED;
  }
  ~TestObject() override { ++TestModule().destroyed; }

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_ITestValue)) return GetInterface(static_cast<ITestValue*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP_(LONG) Value() override { return 42; }
};

CUnknown* CALLBACK CreateTestObject(LPUNKNOWN outer, HRESULT* result) {
  ++TestModule().creations;
  switch (TestModule().creation.load()) {
    case Creation::NullWithFailure:
      *result = E_ACCESSDENIED;
      return nullptr;
    case Creation::NullWithoutFailure:
      return nullptr;
    default:
      return new (std::nothrow) TestObject(outer, result);
  }
}

void CALLBACK InitTestFilter(BOOL loading, const CLSID* clsid) {
  ++(loading ? TestModule().initLoading : TestModule().initUnloading);
  if (clsid == nullptr || !IsEqualCLSID(*clsid, CLSID_TestFilter)) {
    TestModule().initClassRight = false;
  }
}

const REGPINTYPES kOutTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_TestAmr},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
};
const REGPINTYPES kInTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};

const AMOVIESETUP_PIN kTestPins[] = {
    {const_cast<LPWSTR>(WSTR("Out")), FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, nullptr, 2,
     kOutTypes},
    {const_cast<LPWSTR>(WSTR("In")), TRUE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, kInTypes},
};

}  // namespace

const AMOVIESETUP_FILTER kTestFilterSetup = {&CLSID_TestFilter, WSTR("Norvane Test Filter"),
                                             MERIT_NORMAL, 2, kTestPins};

CFactoryTemplate g_Templates[] = {
    {WSTR("Norvane Test Filter"), &CLSID_TestFilter, CreateTestObject, InitTestFilter,
     &kTestFilterSetup},
    {WSTR("Norvane Test Helper"), &CLSID_TestHelper, CreateTestObject, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
