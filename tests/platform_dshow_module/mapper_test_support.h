// The filter mapper tests' fixture: a private registry, COM, and both mapper interfaces.
#pragma once

#include "module_test_support.h"
#include "registry_probe.h"

class MapperTest : public norvane::test::RegistryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper, reinterpret_cast<void**>(&mapper)),
              S_OK);
  }
  void TearDown() override {
    if (mapper2 != nullptr) mapper2->Release();
    if (mapper != nullptr) mapper->Release();
    CoUninitialize();
  }

  IFilterMapper2* mapper2 = nullptr;
  IFilterMapper* mapper = nullptr;
};

// Display names of what an IEnumMoniker gives, to its end.
inline std::vector<std::u16string> DisplayNames(IEnumMoniker* monikers) {
  std::vector<std::u16string> names;
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &moniker, &fetched) == S_OK) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    if (name != nullptr) names.emplace_back(name);
    CoTaskMemFree(name);
    moniker->Release();
  }
  return names;
}

// The display name of a filter's default instance in a category.
inline std::u16string MonikerName(REFCLSID clsid,
                                  REFCLSID category = CLSID_LegacyAmFilterCategory) {
  return u"@device:sw:" + probe::Guid(category) + u"\\" + probe::Guid(clsid);
}
