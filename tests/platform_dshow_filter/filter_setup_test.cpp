// IAMovieSetup on a filter instance: its setup record registered with and removed from the
// filter mapper, in a private registry.
#include <gtest/gtest.h>

#include "tests/platform_dshow_filter/test_filters.h"
#include "tests/platform_win32/test_support.h"

namespace {

using namespace testing_filters;

const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Audio, &kSubtypeA}};
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(WSTR("Output")), FALSE, TRUE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, 1, kOutputTypes}};
const AMOVIESETUP_FILTER kSetup = {&kTestFilterClass, WSTR("Setup Test Filter"), MERIT_NORMAL, 1,
                                   kPins};

class FilterSetupTest : public norvane::test::RegistryTest {
 protected:
  // The filter initialises COM for itself; the checks here need it too.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // The names of the filters that the mapper finds with an Audio/A output.
  static std::vector<std::string> Registered() {
    std::vector<std::string> names;
    IFilterMapper* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper, reinterpret_cast<void**>(&mapper)))) {
      ADD_FAILURE() << "no filter mapper";
      return names;
    }
    IEnumRegFilters* found = nullptr;
    if (SUCCEEDED(mapper->EnumMatchingFilters(&found, 0, FALSE, GUID_NULL, GUID_NULL, FALSE,
                                              TRUE, MEDIATYPE_Audio, kSubtypeA))) {
      REGFILTER* filter = nullptr;
      ULONG fetched = 0;
      while (found->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        if (IsEqualCLSID(filter->Clsid, kTestFilterClass)) names.push_back(Narrow(filter->Name));
        CoTaskMemFree(filter);
      }
      found->Release();
    }
    mapper->Release();
    return names;
  }
};

TEST_F(FilterSetupTest, RegisterAndUnregisterThroughTheMapper) {
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  filter->setup = &kSetup;
  ASSERT_EQ(filter->Register(), S_OK);
  EXPECT_EQ(Registered(), std::vector<std::string>{"Setup Test Filter"});
  ASSERT_EQ(filter->Unregister(), S_OK);
  EXPECT_TRUE(Registered().empty());
  // Removing a filter that is not registered counts as done.
  EXPECT_EQ(filter->Unregister(), S_OK);
}

TEST_F(FilterSetupTest, RegisterReportsTheMappersFailure) {
  // A damaged registry: the mapper fails every call, and the filter is not registered.
  norvane::test::WriteBytes(RegistryFile(), "{ this is not a registry");
  Ref<TestFilter> filter(new TestFilter("f", nullptr));
  filter->setup = &kSetup;
  EXPECT_TRUE(FAILED(filter->Register()));
  EXPECT_TRUE(FAILED(filter->Unregister()));
}

}  // namespace
