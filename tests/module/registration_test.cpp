// DllRegisterServer and DllUnregisterServer of the built module, each test with a registry
// file of its own: the extension mappings, the byte patterns, the COM server keys, the filter
// mapper's record, repeated and reversed registration, and a registry that cannot be written.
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

// The output pin's registered media types, in any order: one per AMR format and both of AAC.
void ExpectPinTypes(const std::vector<MapperPinType>& types) {
  EXPECT_EQ(types.size(), 4u);
  for (const GUID& subtype :
       {MEDIASUBTYPE_SAMR, MEDIASUBTYPE_SAWB, MEDIASUBTYPE_AAC_00FF, MEDIASUBTYPE_AAC_1600}) {
    EXPECT_EQ(std::count_if(types.begin(), types.end(),
                            [&](const MapperPinType& type) {
                              return type.major == MEDIATYPE_Audio && type.minor == subtype;
                            }),
              1);
  }
}

std::u16string ServerKey() { return u"CLSID\\" + ClassString(); }

// The byte patterns, written out here: one key per offered subtype under the stream media type.
const std::u16string kStreamTypeKey = u"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}";
const std::u16string kAmrPatternKey = kStreamTypeKey + u"\\{726D6173-0000-0010-8000-00AA00389B71}";
const std::u16string kAmrWbPatternKey = kStreamTypeKey + u"\\{62776173-0000-0010-8000-00AA00389B71}";
const std::u16string kAdtsPatternKey = kStreamTypeKey + u"\\{000000FF-0000-0010-8000-00AA00389B71}";
const struct {
  std::u16string key;
  std::u16string pattern;
} kPatterns[] = {{kAmrPatternKey, u"0,6,FFFFFFFFFFFF,2321414D520A"},
                 {kAmrWbPatternKey, u"0,9,FFFFFFFFFFFFFFFFFF,2321414D522D57420A"},
                 {kAdtsPatternKey, u"0,2,FFF6,FFF0"}};

// The names of a key's values, in the order the registry enumerates them.
std::vector<std::u16string> ValueNames(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes from hexadecimal digits; nullopt when the text is not whole bytes of hex.
std::optional<std::string> HexBytes(const std::string& hex) {
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789ABCDEFabcdef") != hex.npos) {
    return std::nullopt;
  }
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::optional<size_t> HexNumber(const std::string& hex) {
  if (hex.empty() || hex.find_first_not_of("0123456789ABCDEFabcdef") != hex.npos) {
    return std::nullopt;
  }
  return std::stoul(hex, nullptr, 16);
}

// Applies a pattern value, "offset,length,mask,value" (hex, the mask empty for all ones), to
// the start of a file, as a graph builder does; nullopt when the value is malformed.
std::optional<bool> PatternMatches(const std::u16string& pattern, const std::string& file) {
  std::vector<std::string> fields(1);
  for (char16_t c : pattern) {
    if (c == u',') {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(c);
    }
  }
  if (fields.size() != 4) return std::nullopt;
  const std::optional<size_t> at = HexNumber(fields[0]);
  const std::optional<size_t> count = HexNumber(fields[1]);
  const std::optional<std::string> value = HexBytes(fields[3]);
  if (!at || !count || !value || value->size() != *count) return std::nullopt;
  const std::optional<std::string> mask =
      fields[2].empty() ? std::string(*count, '\xFF') : HexBytes(fields[2]);
  if (!mask || mask->size() != *count) return std::nullopt;
  if (file.size() < *at + *count) return false;
  for (size_t i = 0; i < *count; ++i) {
    if ((file[*at + i] & (*mask)[i]) != (*value)[i]) return false;
  }
  return true;
}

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

    for (const auto& entry : kPatterns) {
      SCOPED_TRACE(norvane::test::Narrow(entry.key));
      DWORD type = REG_NONE;
      EXPECT_EQ(probe::Value(entry.key, WSTR("Source Filter"), &type), ClassString());
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(probe::Value(entry.key, WSTR("0"), &type), entry.pattern);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(ValueNames(entry.key), (std::vector<std::u16string>{u"0", u"Source Filter"}));
    }
    // An ADTS stream's bytes are claimed once, under the first AAC subtype: the key of the
    // second may belong to other software, and a second claim would change nothing.
    EXPECT_FALSE(probe::KeyExists(kStreamTypeKey + u"\\{00001600-0000-0010-8000-00AA00389B71}"));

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
    for (const auto& entry : kPatterns) {
      EXPECT_FALSE(probe::KeyExists(entry.key)) << norvane::test::Narrow(entry.key);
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
  // A pattern that an older registration left beside the current one goes.
  ASSERT_EQ(probe::SetString(kAmrPatternKey, WSTR("1"), u"0,4,,2321414D"), ERROR_SUCCESS);
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
}

TEST_F(RegistrationTest, TheBytePatternsPickTheFilesTheFilterReadsAndNoMp3) {
  ASSERT_EQ(registerServer(), S_OK);
  const struct {
    const char* name;
    std::optional<std::u16string> pattern;
  } registered[] = {{"AMR", probe::Value(kAmrPatternKey, WSTR("0"))},
                    {"AMR-WB", probe::Value(kAmrWbPatternKey, WSTR("0"))},
                    {"ADTS", probe::Value(kAdtsPatternKey, WSTR("0"))}};
  // The names of the patterns that match `bytes`, separated by spaces.
  const auto matching = [&](const std::string& bytes) {
    std::string names;
    for (const auto& r : registered) {
      const std::optional<bool> match = PatternMatches(*r.pattern, bytes);
      if (!match) return std::string("malformed ") + r.name;
      if (*match) names += (names.empty() ? "" : " ") + std::string(r.name);
    }
    return names;
  };
  for (const auto& r : registered) ASSERT_TRUE(r.pattern.has_value()) << r.name;

  const std::string data = std::string(NORVANE_SOURCE_DIR) + "/tests/data/";
  const struct {
    const char* file;
    const char* matches;
  } files[] = {
      {"amrnb_4750.amr", "AMR"},
      {"amrnb_12200_dtx.amr", "AMR"},
      {"amrwb_6600.awb", "AMR-WB"},
      {"amrwb_23850_dtx.awb", "AMR-WB"},
      {"aac_lc_44100_stereo.aac", "ADTS"},
      {"aac_lc_8000_mono.aac", "ADTS"},
      // An MPEG-1 layer III stream without a tag: its first bytes are a frame header, FFFB.
      {"mp3_48000_mono.mp3", ""},
  };
  for (const auto& f : files) {
    const std::string bytes = norvane::test::ReadBytes(data + f.file);
    ASSERT_GE(bytes.size(), 16u) << f.file;
    EXPECT_EQ(matching(bytes), f.matches) << f.file;
  }
  // No MPEG audio header of any layer (11, 10, 01) or version is taken for ADTS; ADTS headers
  // with either ID bit, with or without a checksum, are. The multi-channel AMR magic is not
  // taken for the single-channel one.
  const struct {
    std::string head;
    const char* matches;
  } heads[] = {
      {"#!AMR-WB\n", "AMR-WB"},        {"#!AMR\n", "AMR"},
      {"#!AMR_MC1.0\n", ""},           {"#!AMR-WB_MC1.0\n", ""},
      {"\xFF\xFF\x90\x00", ""},        {"\xFF\xFD\x90\x00", ""},
      {"\xFF\xFB\x90\x00", ""},        {"\xFF\xF3\x90\x00", ""},
      {"\xFF\xE3\x90\x00", ""},        {"\xFF\xF1\x50\x80", "ADTS"},
      {"\xFF\xF9\x50\x80", "ADTS"},    {"\xFF\xF0\x50\x80", "ADTS"},
  };
  for (const auto& h : heads) {
    EXPECT_EQ(matching(h.head), h.matches) << ::testing::PrintToString(h.head);
  }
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
  // Registration made the stream media type's key, and nothing else is in it now.
  EXPECT_FALSE(probe::KeyExists(kStreamTypeKey));

  // And back again.
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
}

TEST_F(RegistrationTest, UnregisteringLeavesThePatternsOfOtherFilters) {
  const std::u16string neighbour = kStreamTypeKey + u"\\{E436EB87-524F-11CE-9F53-0020AF0BA770}";
  ASSERT_EQ(probe::SetString(neighbour, WSTR("Source Filter"), u"{other}"), ERROR_SUCCESS);
  ASSERT_EQ(probe::SetString(neighbour, WSTR("0"), u"0,2,ffe0,ffe0"), ERROR_SUCCESS);
  ASSERT_EQ(registerServer(), S_OK);
  ExpectRegistered();
  // Another filter has since registered itself for the ADTS subtype; the AMR key still names
  // this filter, in lower case as another tool may have rewritten it.
  ASSERT_EQ(probe::SetString(kAdtsPatternKey, WSTR("Source Filter"), u"{someone else}"),
            ERROR_SUCCESS);
  std::u16string lower = ClassString();
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  ASSERT_EQ(probe::SetString(kAmrPatternKey, WSTR("Source Filter"), lower), ERROR_SUCCESS);

  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(probe::KeyExists(kAmrPatternKey));
  EXPECT_EQ(probe::Value(kAdtsPatternKey, WSTR("Source Filter")), u"{someone else}");
  EXPECT_EQ(probe::Value(kAdtsPatternKey, WSTR("0")), u"0,2,FFF6,FFF0");
  EXPECT_EQ(probe::Value(neighbour, WSTR("Source Filter")), u"{other}");
  EXPECT_EQ(probe::Value(neighbour, WSTR("0")), u"0,2,ffe0,ffe0");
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
    Check(problems, !probe::KeyExists(kStreamTypeKey), "a pattern key was written");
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
    for (const auto& entry : kPatterns) {
      Check(problems, probe::KeyExists(entry.key), "a pattern key went");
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
