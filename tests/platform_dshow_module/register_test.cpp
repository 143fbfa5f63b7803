// The register-all routine: the COM server keys, the filter mapper records through either
// mapper interface, unregistering, and its failures.
#include <filesystem>

#include "module_test_support.h"
#include "platform/dshow/register.h"
#include "registry_probe.h"
#include "test_module.h"

namespace {

using probe::Guid;

const std::u16string kFilterKey = u"CLSID\\" + Guid(CLSID_TestFilter);
const std::u16string kHelperKey = u"CLSID\\" + Guid(CLSID_TestHelper);
const HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::u16string ExecutablePath() {
  return std::filesystem::read_symlink("/proc/self/exe").u16string();
}

// The test filter's record, whichever interface wrote it: its name, merit, and its two pins
// with their flags and media types.
void ExpectTestFilterRecord(const MapperFilterRecord& record) {
  EXPECT_EQ(record.clsid, CLSID_TestFilter);
  EXPECT_EQ(record.name, u"Norvane Test Filter");
  EXPECT_EQ(record.merit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(record.pins.size(), 2u);
  for (const MapperPinRecord& pin : record.pins) {
    SCOPED_TRACE(std::string(pin.name.begin(), pin.name.end()));
    if (pin.name == u"Out") {
      EXPECT_TRUE(pin.output);
      EXPECT_TRUE(pin.zero);
      EXPECT_FALSE(pin.many);
      EXPECT_FALSE(pin.rendered);
      ASSERT_EQ(pin.types.size(), 2u);
      // Types keep their order in a record that keeps any; otherwise compare as a set.
      bool amrFirst = pin.types[0].minor == MEDIASUBTYPE_TestAmr;
      const MapperPinType& amr = pin.types[amrFirst ? 0 : 1];
      const MapperPinType& pcm = pin.types[amrFirst ? 1 : 0];
      EXPECT_EQ(amr.major, MEDIATYPE_Audio);
      EXPECT_EQ(amr.minor, MEDIASUBTYPE_TestAmr);
      EXPECT_EQ(pcm.major, MEDIATYPE_Audio);
      EXPECT_EQ(pcm.minor, MEDIASUBTYPE_PCM);
      if (record.writtenThrough == MapperInterface::FilterMapper2) {
        EXPECT_TRUE(amrFirst);
      }
    } else {
      EXPECT_EQ(pin.name, u"In");
      EXPECT_FALSE(pin.output);
      EXPECT_TRUE(pin.rendered);
      EXPECT_TRUE(pin.many);
      EXPECT_FALSE(pin.zero);
      ASSERT_EQ(pin.types.size(), 1u);
      EXPECT_EQ(pin.types[0].major, MEDIATYPE_Stream);
      EXPECT_EQ(pin.types[0].minor, GUID_NULL);
    }
  }
  if (record.writtenThrough == MapperInterface::FilterMapper2) {
    EXPECT_EQ(record.pins[0].name, u"Out") << "pins keep their registration order";
  }
}

int RecordsOf(REFCLSID clsid) {
  std::vector<MapperFilterRecord> records;
  EXPECT_EQ(ReadFilterMapperRecords(&records), S_OK);
  int count = 0;
  for (const MapperFilterRecord& record : records) count += record.clsid == clsid ? 1 : 0;
  return count;
}

class RegisterAllTest : public ModuleRegistryTest {};

TEST_F(RegisterAllTest, WritesServerKeysForEveryTemplateAndTheFilterToTheMapper) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

  const std::pair<std::u16string, std::u16string> servers[] = {
      {kFilterKey, u"Norvane Test Filter"}, {kHelperKey, u"Norvane Test Helper"}};
  for (const auto& [key, displayName] : servers) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    DWORD type = 0;
    EXPECT_EQ(probe::Value(key, nullptr, &type), displayName);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(probe::Value(key + u"\\InprocServer32", nullptr, &type), ExecutablePath());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(probe::Value(key + u"\\InprocServer32", u"ThreadingModel", &type), u"Both");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  }

  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapper2Record(CLSID_TestFilter, nullptr, &record), S_OK);
  EXPECT_EQ(record.category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(record.instance, Guid(CLSID_TestFilter));
  ExpectTestFilterRecord(record);
  // The newer interface was there, so the older one wrote nothing; the template without a
  // setup record has no mapper record at all.
  EXPECT_EQ(ReadFilterMapperRecord(CLSID_TestFilter, &record), kFileNotFound);
  EXPECT_EQ(RecordsOf(CLSID_TestHelper), 0);
}

TEST_F(RegisterAllTest, RegisteringTwiceOverwritesAndKeepsOneRecord) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  ASSERT_EQ(probe::SetString(kFilterKey, nullptr, u"stale name"), ERROR_SUCCESS);
  ASSERT_EQ(probe::SetString(kFilterKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment"),
            ERROR_SUCCESS);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_EQ(probe::Value(kFilterKey, nullptr), u"Norvane Test Filter");
  EXPECT_EQ(probe::Value(kFilterKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 1);
}

TEST_F(RegisterAllTest, UnregisterRemovesTheRecordThenEveryServerKeyWithWhatIsBelow) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  // Something else wrote below the server key; it goes with it. A neighbour stays.
  ASSERT_EQ(probe::SetString(kFilterKey + u"\\InprocServer32\\Extra\\Deeper", u"x", u"y"),
            ERROR_SUCCESS);
  const std::u16string neighbour = u"CLSID\\" + Guid(CLSID_NotServed);
  ASSERT_EQ(probe::SetString(neighbour, nullptr, u"someone else"), ERROR_SUCCESS);

  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(probe::KeyExists(kFilterKey));
  EXPECT_FALSE(probe::KeyExists(kHelperKey));
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 0);
  EXPECT_EQ(probe::Value(neighbour, nullptr), u"someone else");
}

TEST_F(RegisterAllTest, UnregisterOfSomethingNeverRegisteredSucceeds) {
  // The mapper answers "file not found" for the missing record; that counts as success.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(probe::KeyExists(kFilterKey));
}

#ifdef NORVANE_FAULT_INJECTION
TEST_F(RegisterAllTest, WithoutTheNewerMapperTheOlderOneRecordsFilterPinsAndTypes) {
  FilterMapper2Unavailable(true);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapperRecord(CLSID_TestFilter, &record), S_OK);
  EXPECT_EQ(record.writtenThrough, MapperInterface::FilterMapper);
  ExpectTestFilterRecord(record);
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_TestFilter, nullptr, &record), kFileNotFound);
  EXPECT_EQ(probe::Value(u"Filter\\" + Guid(CLSID_TestFilter), nullptr), u"Norvane Test Filter");
  EXPECT_TRUE(probe::KeyExists(kFilterKey + u"\\Pins\\Out\\Types\\" + Guid(MEDIATYPE_Audio) +
                               u"\\" + Guid(MEDIASUBTYPE_TestAmr)));
  // The server keys are there as with the newer mapper.
  EXPECT_EQ(probe::Value(kFilterKey + u"\\InprocServer32", nullptr), ExecutablePath());

  // Again: the older record is removed first, so nothing is doubled.
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 1);

  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 0);
  EXPECT_FALSE(probe::KeyExists(u"Filter\\" + Guid(CLSID_TestFilter)));
  EXPECT_FALSE(probe::KeyExists(kFilterKey));
  // Nothing left: the older mapper's "file not found" counts as success too.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

TEST_F(RegisterAllTest, ARecordFromEitherMapperIsReplacedAndRemovedByTheOther) {
  FilterMapper2Unavailable(true);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  FilterMapper2Unavailable(false);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  MapperFilterRecord record;
  EXPECT_EQ(ReadFilterMapperRecord(CLSID_TestFilter, &record), kFileNotFound);
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 1);

  FilterMapper2Unavailable(true);
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 0);
}
#endif

// A setup record whose pin table is missing: the mapper refuses it.
const AMOVIESETUP_FILTER kBrokenSetup = {&CLSID_TestFilter, WSTR("Broken"), MERIT_NORMAL, 1,
                                         nullptr};
const AMOVIESETUP_FILTER kHelperSetup = {&CLSID_TestHelper, WSTR("Helper"), MERIT_NORMAL, 0,
                                         nullptr};

// Swaps the setup records of the two templates for a test.
class SetupSwap {
 public:
  SetupSwap(const AMOVIESETUP_FILTER* first, const AMOVIESETUP_FILTER* second)
      : first_(g_Templates[0].m_pAMovieSetup_Filter),
        second_(g_Templates[1].m_pAMovieSetup_Filter) {
    g_Templates[0].m_pAMovieSetup_Filter = first;
    g_Templates[1].m_pAMovieSetup_Filter = second;
  }
  ~SetupSwap() {
    g_Templates[0].m_pAMovieSetup_Filter = first_;
    g_Templates[1].m_pAMovieSetup_Filter = second_;
  }

 private:
  const AMOVIESETUP_FILTER* first_;
  const AMOVIESETUP_FILTER* second_;
};

TEST_F(RegisterAllTest, TheMappersFirstFailureEndsTheRoutineAndIsReturned) {
  bool paths[] = {false, true};
  for (bool olderMapper : paths) {
    SCOPED_TRACE(olderMapper ? "IFilterMapper" : "IFilterMapper2");
#ifdef NORVANE_FAULT_INJECTION
    FilterMapper2Unavailable(olderMapper);
#else
    if (olderMapper) continue;
#endif
    SetupSwap swap(&kBrokenSetup, &kHelperSetup);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_POINTER);
    // The server keys came first; the second template's record never came.
    EXPECT_EQ(probe::Value(kFilterKey, nullptr), u"Norvane Test Filter");
    EXPECT_EQ(RecordsOf(CLSID_TestHelper), 0);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  }
}

TEST_F(RegisterAllTest, AModuleWithoutAPathRegistersNothing) {
  // Not the start of any loaded module: the path cannot be found.
  g_hInst = reinterpret_cast<HINSTANCE>(reinterpret_cast<BYTE*>(ThisExecutable()) + 16);
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ((hr >> 16) & 0x1FFF, FACILITY_WIN32) << std::hex << hr;
  EXPECT_FALSE(probe::KeyExists(kFilterKey));
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 0);
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), hr);
}

TEST_F(RegisterAllTest, AServerKeyThatCannotBeWrittenIsTheResult) {
  // A registry under /proc refuses every write, root's too.
  norvane::test::ScopedEnv registry("NORVANE_REGISTRY", "/proc/norvane-registry/registry.json");
  HKEY key = nullptr;
  LSTATUS refused = RegCreateKeyW(HKEY_CLASSES_ROOT, kFilterKey.c_str(), &key);
  ASSERT_NE(refused, ERROR_SUCCESS);
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), HRESULT_FROM_WIN32(refused));
}

TEST_F(RegisterAllTest, UnregisteringFromAReadOnlyRegistryFailsAndLeavesEverything) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  std::string report = InReadOnlyChild(Dir().path().string(), [] {
    std::string r;
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    Check(r, FAILED(hr), "unregistering succeeded on a read-only registry");
    return r;
  });
  if (report == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(report, "");
  EXPECT_TRUE(probe::KeyExists(kFilterKey + u"\\InprocServer32"));
  EXPECT_EQ(RecordsOf(CLSID_TestFilter), 1);
}

}  // namespace
