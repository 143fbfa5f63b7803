// DllRegisterServer and DllUnregisterServer of the built module, each test with a registry
// file of its own: the extension mappings, the COM server keys, the filter mapper's record,
// repeated and reversed registration, and a registry that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formats/media_subtypes.h"
#include "platform/dshow/filter_mapper_records.h"
#include "tests/module/module_fixture.h"
#include "tests/platform_dshow_module/module_test_support.h"
#include "tests/platform_dshow_module/registry_probe.h"

namespace {

using module_test::ClassString;
using module_test::ModuleTest;

const std::u16string kExtensions[] = {u"Media Type\\Extensions\\.amr",
                                      u"Media Type\\Extensions\\.awb",
                                      u"Media Type\\Extensions\\.aac"};

// The output pin's registered media types, in any order: one per format the filter reads.
void ExpectPinTypes(const std::vector<MapperPinType>& types) {
  EXPECT_EQ(types.size(), 3u);
  for (const GUID& subtype : {MEDIASUBTYPE_SAMR, MEDIASUBTYPE_SAWB, MEDIASUBTYPE_AAC_00FF}) {
    EXPECT_EQ(std::count_if(types.begin(), types.end(),
                            [&](const MapperPinType& type) {
                              return type.major == MEDIATYPE_Audio && type.minor == subtype;
                            }),
              1);
  }
}

std::u16string ServerKey() { return u"CLSID\\" + ClassString(); }

// A value's type and its size in bytes as the registry reports them.
struct RawValue {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
};

std::optional<RawValue> ValueSize(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &value.bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

size_t MapperRecordsOfTheFilter() {
  std::vector<MapperFilterRecord> records;
  if (FAILED(ReadFilterMapperRecords(&records))) return 0;
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.clsid == CLSID_NorvaneAudioSource;
  }));
}

class RegistrationTest : public ModuleTest {
 protected:
  // Everything one registration leaves behind.
  void ExpectRegistered() {
    for (const std::u16string& extension : kExtensions) {
      SCOPED_TRACE(norvane::test::Narrow(extension));
      DWORD type = REG_NONE;
      EXPECT_EQ(probe::Value(extension, WSTR("Source Filter"), &type), ClassString());
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      const std::optional<RawValue> raw = ValueSize(extension, WSTR("Source Filter"));
      ASSERT_TRUE(raw.has_value());
      EXPECT_EQ(raw->bytes, 78u) << "38 characters and the terminator";
      EXPECT_EQ(ClassString().size(), 38u);
    }

    DWORD type = REG_NONE;
    EXPECT_EQ(probe::Value(ServerKey(), nullptr, &type), u"Norvane AMR/AAC Reader");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(probe::Value(ServerKey() + u"\\InprocServer32", nullptr, &type),
              norvane::test::Wide(module_test::ModulePath()));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(probe::Value(ServerKey() + u"\\InprocServer32", WSTR("ThreadingModel"), &type),
              u"Both");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    MapperFilterRecord record;
    ASSERT_EQ(ReadFilterMapper2Record(CLSID_NorvaneAudioSource, nullptr, &record), S_OK);
    EXPECT_EQ(record.category, CLSID_LegacyAmFilterCategory);
    EXPECT_EQ(record.name, u"Norvane AMR/AAC Reader");
    EXPECT_EQ(record.merit, 0x600000u);
    ASSERT_EQ(record.pins.size(), 1u);
    const MapperPinRecord& pin = record.pins.front();
    EXPECT_EQ(pin.name, u"Audio Output");
    EXPECT_TRUE(pin.output);
    EXPECT_FALSE(pin.rendered);
    EXPECT_TRUE(pin.zero);
    EXPECT_FALSE(pin.many);
    EXPECT_EQ(pin.connectsToFilter, CLSID_NULL);
    EXPECT_TRUE(pin.connectsToPin.empty());
    ExpectPinTypes(pin.types);
    EXPECT_EQ(MapperRecordsOfTheFilter(), 1u);
  }

  void ExpectUnregistered() {
    for (const std::u16string& extension : kExtensions) {
      EXPECT_FALSE(probe::KeyExists(extension)) << norvane::test::Narrow(extension);
    }
    EXPECT_FALSE(probe::KeyExists(ServerKey()));
    MapperFilterRecord record;
    EXPECT_EQ(ReadFilterMapper2Record(CLSID_NorvaneAudioSource, nullptr, &record),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(MapperRecordsOfTheFilter(), 0u);
  }
};

TEST_F(RegistrationTest, RegisteringWritesTheMappingsTheServerKeysAndTheMapperRecord) {
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneRegistration) {
  ASSERT_EQ(registerServer(), S_OK);
  // Stale values from elsewhere are overwritten.
  ASSERT_EQ(probe::SetString(kExtensions[0], WSTR("Source Filter"), u"{00000000-0000-0000-0000-000000000000}"),
            ERROR_SUCCESS);
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
}

TEST_F(RegistrationTest, UnregisteringRemovesWhatRegisteringWroteAndNothingElse) {
  ASSERT_EQ(probe::SetString(u"Media Type\\Extensions\\.mp3", WSTR("Source Filter"), u"{other}"),
            ERROR_SUCCESS);
  ASSERT_EQ(registerServer(), S_OK);
  // The mappings go whatever they name, with everything below them.
  ASSERT_EQ(probe::SetString(kExtensions[1], WSTR("Source Filter"), u"{someone else}"),
            ERROR_SUCCESS);
  ASSERT_EQ(probe::SetString(kExtensions[1] + u"\\Below", nullptr, u"x"), ERROR_SUCCESS);

  ASSERT_EQ(unregisterServer(), S_OK);
  ExpectUnregistered();
  EXPECT_EQ(probe::Value(u"Media Type\\Extensions\\.mp3", WSTR("Source Filter")), u"{other}");

  // And back again.
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
}

TEST_F(RegistrationTest, UnregisteringWhatWasNeverRegisteredSucceeds) {
  ASSERT_EQ(unregisterServer(), S_OK);
  ExpectUnregistered();
  ASSERT_EQ(unregisterServer(), S_OK);
}

TEST_F(RegistrationTest, WithoutWriteAccessTheMappingsAreSkippedAndTheServerKeyFailureReturned) {
  const std::string report = InReadOnlyChild(Dir().path().string(), [&] {
    std::string problems;
    const HRESULT hr = registerServer();
    Check(problems, hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
          "DllRegisterServer answered " + std::to_string(hr));
    for (const std::u16string& extension : kExtensions) {
      Check(problems, !probe::KeyExists(extension), "an extension key was written");
    }
    Check(problems, !probe::KeyExists(ServerKey()), "the server key was written");
    return problems;
  });
  if (report == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(report, "");
  EXPECT_FALSE(probe::KeyExists(ServerKey()));
}

TEST_F(RegistrationTest, WithoutWriteAccessUnregisteringFailsAndLeavesTheRegistration) {
  ASSERT_EQ(registerServer(), S_OK);
  const std::string report = InReadOnlyChild(Dir().path().string(), [&] {
    std::string problems;
    Check(problems, FAILED(unregisterServer()), "DllUnregisterServer succeeded");
    Check(problems, probe::KeyExists(ServerKey()), "the server key went");
    for (const std::u16string& extension : kExtensions) {
      Check(problems, probe::KeyExists(extension), "an extension key went");
    }
    return problems;
  });
  if (report == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(report, "");
  ExpectRegistered();
}

TEST_F(RegistrationTest, AFilterInstanceRegistersAndRemovesItselfThroughTheOlderMapper) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAMovieSetup, reinterpret_cast<void**>(&setup)),
            S_OK);
  factory->Release();

  ASSERT_EQ(setup->Register(), S_OK);
  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapperRecord(CLSID_NorvaneAudioSource, &record), S_OK);
  EXPECT_EQ(record.name, u"Norvane AMR/AAC Reader");
  EXPECT_EQ(record.merit, 0x600000u);
  ASSERT_EQ(record.pins.size(), 1u);
  EXPECT_EQ(record.pins.front().name, u"Audio Output");
  EXPECT_TRUE(record.pins.front().output);
  EXPECT_TRUE(record.pins.front().zero);
  ExpectPinTypes(record.pins.front().types);

  EXPECT_EQ(setup->Unregister(), S_OK);
  EXPECT_EQ(ReadFilterMapperRecord(CLSID_NorvaneAudioSource, &record),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Removing it again finds nothing, which counts as done.
  EXPECT_EQ(setup->Unregister(), S_OK);
  setup->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
