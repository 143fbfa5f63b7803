// The platform filter mapper's records: what each interface writes, reads back and removes,
// and what it refuses.
#include "mapper_test_support.h"

namespace {

using probe::Guid;

// Checks the filter mapper from both ends: registrations go in through IFilterMapper2 or the older
// IFilterMapper, and come back through the record reader functions and as raw registry values. The
// two interfaces keep separate records, the newer one a text value under a category's instance
// key, the older one a tree of keys per class. A search or an unregistration can nevertheless
// reach both. Tests for damaged input bypass the mapper and write the registry values directly, so
// they depend on the exact key layout and text format.
const HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Keeps a record that exists but cannot be parsed apart from one that is not there.
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// {7A0B3C10-1111-4A2B-8C3D-00000000000n}
NORVANE_DEFINE_GUID(CLSID_One, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 1);
NORVANE_DEFINE_GUID(CLSID_Two, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 2);
// Only named as the filter a pin connects to and never registered, so registration has to accept a
// peer that is unknown.
NORVANE_DEFINE_GUID(CLSID_Peer, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 3);
// Used as a category mostly without creating it first: registering, reading and unregistering
// there work regardless.
NORVANE_DEFINE_GUID(CATEGORY_Test, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 4);
NORVANE_DEFINE_GUID(PINCATEGORY_Test, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 5);
NORVANE_DEFINE_GUID(MEDIUM_Test, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 6);
NORVANE_DEFINE_GUID(SUBTYPE_Test, 0x7a0b3c10, 0x1111, 0x4a2b, 0x8c, 0x3d, 0, 0, 0, 0, 0, 7);

// Where a registration of CLSID_One lands when neither category nor instance is given: under the
// default category, with the class identifier itself as the instance name.
const std::u16string kInstanceKey =
    u"CLSID\\" + Guid(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + Guid(CLSID_One);

// A version-1 filter: an output pin whose name needs escaping, naming a peer filter and pin,
// with two types; and a rendered input pin with one wildcard type.
const REGPINTYPES kOutTypes[] = {{&MEDIATYPE_Audio, &SUBTYPE_Test},
                                 {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// GUID_NULL as the subtype is the wildcard and must read back as GUID_NULL, not vanish from the
// record.
const REGPINTYPES kInTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
// The four flags stand in the order rendered, output, zero, many. The two pins set complementary
// flags, so a mix-up of any two would show. The first name contains a backslash and a newline, the
// characters that the text format has to escape.
const REGFILTERPINS kPins1[] = {
    {const_cast<LPWSTR>(WSTR("Out\\put\nA")), FALSE, TRUE, TRUE, FALSE, &CLSID_Peer,
     WSTR("Peer In"), 2, kOutTypes},
    {const_cast<LPWSTR>(WSTR("In")), TRUE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, kInTypes},
};

// Builds a version 1 filter, by default with the two pins above. Passing 0 and null gives a filter
// without pins, which is valid.
REGFILTER2 Version1(DWORD merit, ULONG pins = 2, const REGFILTERPINS* rgPins = kPins1) {
  REGFILTER2 filter{};
  filter.dwVersion = 1;
  filter.dwMerit = merit;
  filter.cPins = pins;
  filter.rgPins = rgPins;
  return filter;
}

TEST_F(MapperTest, BothClassesServeTheMapperAndRefuseAggregation) {
  IFilterMapper* older = nullptr;
  // Asks the newer object for the older interface, so one object has to serve both.
  ASSERT_EQ(mapper2->QueryInterface(IID_IFilterMapper, reinterpret_cast<void**>(&older)), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(mapper2->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(older->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // COM identity rule: IUnknown queried through any interface of an object must give the same
  // pointer.
  EXPECT_EQ(a, b) << "one object, one identity";
  a->Release();
  b->Release();
  older->Release();

  // Starts with a value that is not null, so the check after the call proves that a failed query
  // clears the output.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(mapper->QueryInterface(IID_IPersist, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  object = reinterpret_cast<void*>(1);
  // Passes an outer object, which asks for aggregation. IID_IUnknown is the only interface that
  // may be asked for in that case, so the refusal cannot be blamed on the identifier.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, mapper, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}

TEST_F(MapperTest, AVersion1RecordReadsBackExactlyAndAsText) {
  // Not one of the named merit values, so a merit that was rounded or replaced by a constant would
  // be noticed.
  REGFILTER2 filter = Version1(0x00600010);
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("Filter One"), nullptr, nullptr, nullptr,
                                    &filter),
            S_OK);

  MapperFilterRecord record;
  // A null category means the default one, both here and when registering.
  ASSERT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), S_OK);
  EXPECT_EQ(record.writtenThrough, MapperInterface::FilterMapper2);
  EXPECT_EQ(record.clsid, CLSID_One);
  EXPECT_EQ(record.category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(record.instance, Guid(CLSID_One));
  EXPECT_EQ(record.name, u"Filter One");
  EXPECT_EQ(record.merit, 0x00600010u);
  ASSERT_EQ(record.pins.size(), 2u);
  const MapperPinRecord& out = record.pins[0];
  // Read back with the real backslash and newline, so the escaping is undone completely.
  EXPECT_EQ(out.name, u"Out\\put\nA");
  EXPECT_TRUE(out.output && out.zero && !out.many && !out.rendered);
  EXPECT_EQ(out.connectsToFilter, CLSID_Peer);
  EXPECT_EQ(out.connectsToPin, u"Peer In");
  ASSERT_EQ(out.types.size(), 2u);
  EXPECT_EQ(out.types[0].major, MEDIATYPE_Audio);
  EXPECT_EQ(out.types[0].minor, SUBTYPE_Test);
  EXPECT_EQ(out.types[1].minor, MEDIASUBTYPE_PCM);
  const MapperPinRecord& in = record.pins[1];
  EXPECT_EQ(in.name, u"In");
  EXPECT_TRUE(!in.output && in.rendered && in.many && !in.zero);
  // CLSID_NULL stands for no peer. The text form below has no connects line for this pin, and the
  // reader fills the value in again.
  EXPECT_EQ(in.connectsToFilter, CLSID_NULL);
  ASSERT_EQ(in.types.size(), 1u);
  EXPECT_EQ(in.types[0].major, MEDIATYPE_Stream);
  EXPECT_EQ(in.types[0].minor, GUID_NULL);

  // A person reading the registry sees this.
  EXPECT_EQ(probe::Value(kInstanceKey, u"FriendlyName"), u"Filter One");
  EXPECT_EQ(probe::Value(kInstanceKey, u"CLSID"), Guid(CLSID_One));
  DWORD type = 0;
  // The format is one key=value line after another, merit first, and each pin line opens a pin
  // that the following lines belong to. Escaping turns the backslash into two and the newline into
  // \n, so a name cannot break the line structure. The merit is padded to eight hexadecimal
  // digits, and flags are listed by name only when set. Any change here also affects records that
  // are already stored.
  EXPECT_EQ(probe::Value(kInstanceKey, u"FilterData", &type),
            u"merit=0x00600010\n"
            u"pin=Out\\\\put\\nA\n"
            u"flags=output zero\n"
            u"connects-to-filter=" + Guid(CLSID_Peer) + u"\n"
            u"connects-to-pin=Peer In\n"
            u"type=" + Guid(MEDIATYPE_Audio) + u" " + Guid(SUBTYPE_Test) + u"\n"
            u"type=" + Guid(MEDIATYPE_Audio) + u" " + Guid(MEDIASUBTYPE_PCM) + u"\n"
            u"pin=In\n"
            u"flags=many rendered\n"
            u"type=" + Guid(MEDIATYPE_Stream) + u" " + Guid(GUID_NULL) + u"\n");
  // Stored as plain REG_SZ, which is what keeps it readable in a registry editor.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(MapperTest, AVersion2RecordKeepsFlagsInstancesCategoriesAndMediums) {
  // The null subtype pointer must be accepted and must not be followed.
  const REGPINTYPES types[] = {{&MEDIATYPE_Audio, nullptr}};
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so it only survives if the
  // number is written and parsed as unsigned.
  const REGPINMEDIUM mediums[] = {{MEDIUM_Test, 7, 4000000000u}, {MEDIUM_Test, 0, 1}};
  // Version 2 packs the pin properties into one flag word. Each pin sets two of the four flags and
  // the other pin the remaining two, so together they cover every bit tested.
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 3, 1, types, 2, mediums, &PINCATEGORY_Test},
      {REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_ZERO, 0, 0, nullptr, 0, nullptr, nullptr},
  };
  REGFILTER2 filter{};
  filter.dwVersion = 2;
  filter.dwMerit = MERIT_UNLIKELY;
  filter.cPins2 = 2;
  filter.rgPins2 = pins;
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("Two-style"), nullptr, nullptr, nullptr,
                                    &filter),
            S_OK);

  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), S_OK);
  EXPECT_EQ(record.merit, static_cast<DWORD>(MERIT_UNLIKELY));
  ASSERT_EQ(record.pins.size(), 2u);
  const MapperPinRecord& first = record.pins[0];
  // REGFILTERPINS2 has no name field, so the record holds an empty name.
  EXPECT_EQ(first.name, u"");
  EXPECT_TRUE(first.output && first.many && !first.zero && !first.rendered);
  EXPECT_EQ(first.instances, 3u);
  EXPECT_EQ(first.category, PINCATEGORY_Test);
  ASSERT_EQ(first.types.size(), 1u);
  EXPECT_EQ(first.types[0].major, MEDIATYPE_Audio);
  EXPECT_EQ(first.types[0].minor, GUID_NULL) << "a missing subtype pointer is the wildcard";
  // Both mediums share one GUID and differ in their numbers, so they must not be merged into one.
  ASSERT_EQ(first.mediums.size(), 2u);
  EXPECT_EQ(first.mediums[0].clsMedium, MEDIUM_Test);
  EXPECT_EQ(first.mediums[0].dw1, 7u);
  EXPECT_EQ(first.mediums[0].dw2, 4000000000u);
  EXPECT_EQ(first.mediums[1].dw2, 1u);
  const MapperPinRecord& second = record.pins[1];
  EXPECT_TRUE(!second.output && second.rendered && second.zero && !second.many);
  EXPECT_TRUE(second.types.empty());
  // The null category pointer of the second pin reads back as GUID_NULL.
  EXPECT_EQ(second.category, GUID_NULL);
}

TEST_F(MapperTest, ACategoryAndInstanceNameTheRecordAndItsMoniker) {
  REGFILTER2 filter = Version1(MERIT_NORMAL, 0, nullptr);
  IMoniker* moniker = nullptr;
  // The moniker argument works in both directions. It is null on entry here, so the mapper creates
  // one and hands it to the caller.
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("Placed"), &moniker, &CATEGORY_Test,
                                    WSTR("Custom Instance"), &filter),
            S_OK);
  ASSERT_NE(moniker, nullptr);
  LPOLESTR name = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  // The display name is built from the category and the instance name. The class identifier does
  // not appear, because the instance was named by the caller.
  const std::u16string expected = u"@device:sw:" + Guid(CATEGORY_Test) + u"\\Custom Instance";
  EXPECT_EQ(std::u16string(name), expected);
  // The string belongs to the caller and comes from the COM task allocator.
  CoTaskMemFree(name);
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_TRUE(probe::KeyExists(u"CLSID\\" + Guid(CATEGORY_Test) + u"\\Instance\\Custom Instance"));

  // Found by class within its category, not in the default one.
  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapper2Record(CLSID_One, &CATEGORY_Test, &record), S_OK);
  EXPECT_EQ(record.instance, u"Custom Instance");
  // The same class is absent from the default category, so a lookup must stay within the category
  // it was given.
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), kFileNotFound);

  // The moniker given back names the same record for the next registration.
  filter.dwMerit = MERIT_PREFERRED;
  // Category and instance are null, which would normally select the default place. The moniker
  // passed in takes precedence, so the existing record is overwritten.
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("Placed again"), &moniker, nullptr, nullptr,
                                    &filter),
            S_OK);
  // Kept until here because the second registration needs it to find the record.
  moniker->Release();
  ASSERT_EQ(ReadFilterMapper2Record(CLSID_One, &CATEGORY_Test, &record), S_OK);
  EXPECT_EQ(record.name, u"Placed again");
  EXPECT_EQ(record.merit, static_cast<DWORD>(MERIT_PREFERRED));

  // Without an instance name the mapper looks for one named after the class identifier, and this
  // record is called Custom Instance.
  EXPECT_EQ(mapper2->UnregisterFilter(&CATEGORY_Test, nullptr, CLSID_One), kFileNotFound)
      << "the default instance is not this one";
  EXPECT_EQ(mapper2->UnregisterFilter(&CATEGORY_Test, WSTR("Custom Instance"), CLSID_One), S_OK);
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, &CATEGORY_Test, &record), kFileNotFound);
  EXPECT_EQ(mapper2->UnregisterFilter(&CATEGORY_Test, WSTR("Custom Instance"), CLSID_One),
            kFileNotFound);
}

TEST_F(MapperTest, UnregisteringTheDefaultInstanceAnswersFileNotFoundWhenAbsent) {
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, CLSID_One), kFileNotFound);
  REGFILTER2 filter = Version1(MERIT_NORMAL);
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("One"), nullptr, nullptr, nullptr, &filter),
            S_OK);
  // A second filter in the same category shows that removing one instance leaves its neighbours
  // alone.
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_Two, WSTR("Two"), nullptr, nullptr, nullptr, &filter),
            S_OK);
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, CLSID_One), S_OK);
  EXPECT_FALSE(probe::KeyExists(kInstanceKey));
  MapperFilterRecord record;
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_Two, nullptr, &record), S_OK);
  // The second removal has nothing left to delete and says so, rather than reporting success.
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, CLSID_One), kFileNotFound);
}

// One row of a registration that must be refused, with the error expected for it. The pin array is
// untyped because the version decides which of the two pin structures it points to.
struct RefusedCase {
  const char* what;
  const WCHAR* name;
  const WCHAR* instance;
  bool withFilter;
  DWORD version;
  ULONG pins;
  const void* rgPins;
  HRESULT expected;
};

TEST_F(MapperTest, RegistrationsItCannotRecordAreRefusedAndLeaveNothing) {
  const REGPINTYPES* noTypes = nullptr;
  // Announces one media type but gives no array for it. The fault sits inside the pin, so it is
  // only found by looking beyond the top-level structure.
  const REGFILTERPINS pinWithoutTypes[] = {{const_cast<LPWSTR>(WSTR("P")), FALSE, TRUE, FALSE,
                                            FALSE, nullptr, nullptr, 1, noTypes}};
  // Announces two mediums without an array; the type count is 0, so only the mediums are at fault.
  const REGFILTERPINS2 pinWithoutMediums[] = {{0, 0, 0, nullptr, 2, nullptr, nullptr}};
  // Rows whose fault lies elsewhere use 0 pins with a null array. That is valid on its own, so the
  // error can only come from the field that the row is about. A backslash in an instance name is
  // refused because the name becomes a registry key, where it would open a further level.
  const RefusedCase cases[] = {
      {"no name", nullptr, nullptr, true, 1, 0, nullptr, E_POINTER},
      {"no filter data", WSTR("F"), nullptr, false, 1, 0, nullptr, E_POINTER},
      {"unknown version", WSTR("F"), nullptr, true, 3, 0, nullptr, E_INVALIDARG},
      {"pins missing", WSTR("F"), nullptr, true, 1, 2, nullptr, E_POINTER},
      {"pin types missing", WSTR("F"), nullptr, true, 1, 1, pinWithoutTypes, E_POINTER},
      {"pin mediums missing", WSTR("F"), nullptr, true, 2, 1, pinWithoutMediums, E_POINTER},
      {"instance with a backslash", WSTR("F"), WSTR("a\\b"), true, 1, 0, nullptr, E_INVALIDARG},
      {"empty instance", WSTR("F"), WSTR(""), true, 1, 0, nullptr, E_INVALIDARG},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    REGFILTER2 filter{};
    filter.dwVersion = c.version;
    filter.dwMerit = MERIT_NORMAL;
    // Fills the arm of the union that belongs to the version. The unknown version 3 goes through
    // the other branch, with no pins.
    if (c.version == 2) {
      filter.cPins2 = c.pins;
      filter.rgPins2 = static_cast<const REGFILTERPINS2*>(c.rgPins);
    } else {
      filter.cPins = c.pins;
      filter.rgPins = static_cast<const REGFILTERPINS*>(c.rgPins);
    }
    EXPECT_EQ(mapper2->RegisterFilter(CLSID_One, c.name, nullptr, nullptr, c.instance,
                                      c.withFilter ? &filter : nullptr),
              c.expected);
    std::vector<MapperFilterRecord> records;
    ASSERT_EQ(ReadFilterMapperRecords(&records), S_OK);
    // Reads all records after each refusal, so a registration that wrote its keys before noticing
    // the fault would be caught.
    EXPECT_TRUE(records.empty());
  }
  // Unregistering applies the same rule to instance names as registering does.
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, WSTR("a\\b"), CLSID_One), E_INVALIDARG);
  EXPECT_EQ(mapper2->CreateCategory(CATEGORY_Test, MERIT_NORMAL, nullptr), E_POINTER);
}

TEST_F(MapperTest, DamagedRecordsAreReportedByTheReaderAndSkippedBySearches) {
  REGFILTER2 filter = Version1(MERIT_NORMAL);
  // The sound record next to the damaged one shows that a search steps over the damage and goes
  // on, instead of failing or stopping there.
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_Two, WSTR("Good"), nullptr, nullptr, nullptr, &filter),
            S_OK);
  // Each text breaks one rule of the format. Together they fix how strict the parser is: the merit
  // must come first, a type or medium needs a pin before it, unknown keys, flags and escapes are
  // errors, and even the last line needs its newline.
  const std::u16string damaged[] = {
      u"",
      u"pin=A\n",                               // no merit first
      u"merit=zz\n",                            // not a number
      u"merit=0x1\ntype=" + Guid(MEDIATYPE_Audio) + u" " + Guid(GUID_NULL) + u"\n",  // no pin
      u"merit=0x1\npin=A\nflags=sideways\n",   // unknown flag
      u"merit=0x1\npin=A\\q\n",                 // unknown escape
      u"merit=0x1\npin=A\ntype={nonsense} {nonsense}\n",
      u"merit=0x1\npin=A\nmedium=" + Guid(MEDIUM_Test) + u" 1\n",  // a number missing
      u"merit=0x1",                             // unterminated line
      u"merit=0x1\nshape=round\n",              // unknown key
  };
  for (const std::u16string& text : damaged) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // Name and class identifier are rewritten as valid values in each round, so FilterData is the
    // only thing wrong.
    ASSERT_EQ(probe::SetString(kInstanceKey, u"FriendlyName", u"Damaged"), ERROR_SUCCESS);
    ASSERT_EQ(probe::SetString(kInstanceKey, u"CLSID", Guid(CLSID_One)), ERROR_SUCCESS);
    ASSERT_EQ(probe::SetString(kInstanceKey, u"FilterData", text), ERROR_SUCCESS);
    MapperFilterRecord record;
    // Reported as invalid data and not as missing, which lets a caller tell a broken registration
    // from none.
    EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), kInvalidData);

    IEnumMoniker* found = nullptr;
    // One unreadable record does not make the search as a whole fail.
    ASSERT_EQ(mapper2->EnumMatchingFilters(&found, 0, FALSE, 0, FALSE, 0, nullptr, nullptr,
                                           nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(DisplayNames(found), std::vector<std::u16string>{MonikerName(CLSID_Two)});
    found->Release();
  }
  // A record without its class identifier is damaged as well.
  ASSERT_EQ(probe::SetString(kInstanceKey, u"FilterData", u"merit=0x1\n"), ERROR_SUCCESS);
  // The text is a valid minimal record now, so the error must come from the class identifier.
  ASSERT_EQ(probe::SetString(kInstanceKey, u"CLSID", u"not a guid"), ERROR_SUCCESS);
  MapperFilterRecord record;
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), kInvalidData);
}

TEST_F(MapperTest, TheOlderInterfaceRecordsFilterPinsAndTypesInItsOwnKeys) {
  const std::u16string classKey = u"CLSID\\" + Guid(CLSID_One);
  // The COM server key is there before, as register-all leaves it.
  ASSERT_EQ(probe::SetString(classKey, nullptr, u"Server"), ERROR_SUCCESS);

  // This also shows that the COM server key alone does not count as a registered filter.
  EXPECT_EQ(mapper->RegisterPin(CLSID_One, WSTR("Out"), FALSE, TRUE, FALSE, FALSE, CLSID_NULL,
                                nullptr),
            VFW_E_NOT_FOUND)
      << "a pin needs its filter";
  ASSERT_EQ(mapper->RegisterFilter(CLSID_One, WSTR("Old One"), MERIT_NORMAL), S_OK);
  EXPECT_EQ(mapper->RegisterPinType(CLSID_One, WSTR("Out"), MEDIATYPE_Audio, SUBTYPE_Test),
            VFW_E_NOT_FOUND)
      << "a media type needs its pin";
  // The pin becomes a key of its own below the filter, which is why its name may not contain a
  // backslash, as the next test shows.
  ASSERT_EQ(mapper->RegisterPin(CLSID_One, WSTR("Out"), FALSE, TRUE, TRUE, FALSE, CLSID_Peer,
                                WSTR("Peer In")),
            S_OK);
  ASSERT_EQ(mapper->RegisterPinType(CLSID_One, WSTR("Out"), MEDIATYPE_Audio, SUBTYPE_Test), S_OK);
  // Adds to the types of the pin instead of replacing the first one.
  ASSERT_EQ(mapper->RegisterPinType(CLSID_One, WSTR("Out"), MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
            S_OK);
  ASSERT_EQ(mapper->RegisterPin(CLSID_One, WSTR("In"), TRUE, FALSE, FALSE, TRUE, CLSID_NULL,
                                nullptr),
            S_OK);

  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapperRecord(CLSID_One, &record), S_OK);
  EXPECT_EQ(record.writtenThrough, MapperInterface::FilterMapper);
  EXPECT_EQ(record.name, u"Old One");
  EXPECT_EQ(record.merit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(record.pins.size(), 2u);
  const MapperPinRecord& in = record.pins[0];  // registry order: by name
  // Out was registered before In but comes second here, so callers cannot rely on the order of
  // registration.
  const MapperPinRecord& out = record.pins[1];
  EXPECT_EQ(in.name, u"In");
  EXPECT_TRUE(!in.output && in.rendered && in.many && !in.zero);
  // No type was registered for this pin, and it still belongs to the record.
  EXPECT_TRUE(in.types.empty());
  EXPECT_EQ(out.name, u"Out");
  EXPECT_TRUE(out.output && out.zero && !out.rendered && !out.many);
  EXPECT_EQ(out.connectsToFilter, CLSID_Peer);
  EXPECT_EQ(out.connectsToPin, u"Peer In");
  ASSERT_EQ(out.types.size(), 2u);

  // The older interface spreads a record over two places: the name is the default value below
  // Filter, while merit and pins are kept with the class key.
  EXPECT_EQ(probe::Value(u"Filter\\" + Guid(CLSID_One), nullptr), u"Old One");
  EXPECT_EQ(probe::Dword(classKey, u"Merit"), static_cast<DWORD>(MERIT_NORMAL));
  EXPECT_EQ(probe::Dword(classKey + u"\\Pins\\Out", u"Direction"), 1u);
  EXPECT_EQ(probe::Dword(classKey + u"\\Pins\\In", u"IsRendered"), 1u);
  // A media type is stored as two nested keys, major above minor, without needing a value.
  EXPECT_TRUE(probe::KeyExists(classKey + u"\\Pins\\Out\\Types\\" + Guid(MEDIATYPE_Audio) + u"\\" +
                               Guid(MEDIASUBTYPE_PCM)));

  EXPECT_EQ(mapper->UnregisterPin(CLSID_One, WSTR("In")), S_OK);
  // The first call deleted the key, so the second finds nothing.
  EXPECT_EQ(mapper->UnregisterPin(CLSID_One, WSTR("In")), kFileNotFound);
  EXPECT_FALSE(probe::KeyExists(classKey + u"\\Pins\\In"));

  EXPECT_EQ(mapper->UnregisterFilter(CLSID_One), S_OK);
  EXPECT_FALSE(probe::KeyExists(u"Filter\\" + Guid(CLSID_One)));
  EXPECT_FALSE(probe::KeyExists(classKey + u"\\Pins"));
  // The class key is shared with the COM server registration, so unregistering must take away just
  // the Merit value and the Pins key. Deleting the whole class key would leave the server
  // unregistered.
  EXPECT_FALSE(probe::Dword(classKey, u"Merit").has_value());
  EXPECT_EQ(probe::Value(classKey, nullptr), u"Server") << "the server key is not the mapper's";
  EXPECT_EQ(mapper->UnregisterFilter(CLSID_One), kFileNotFound);
}

TEST_F(MapperTest, TheOlderInterfaceRefusesWhatItCannotRecord) {
  // The filter has to exist, otherwise the pin calls below would fail with VFW_E_NOT_FOUND before
  // their names mattered.
  ASSERT_EQ(mapper->RegisterFilter(CLSID_One, WSTR("Old"), MERIT_NORMAL), S_OK);
  EXPECT_EQ(mapper->RegisterFilter(CLSID_Two, nullptr, MERIT_NORMAL), E_POINTER);
  EXPECT_EQ(mapper->RegisterPin(CLSID_One, nullptr, FALSE, TRUE, FALSE, FALSE, CLSID_NULL,
                                nullptr),
            E_POINTER);
  // As a key path this name would create a pin a with a key b below it.
  EXPECT_EQ(mapper->RegisterPin(CLSID_One, WSTR("a\\b"), FALSE, TRUE, FALSE, FALSE, CLSID_NULL,
                                nullptr),
            E_INVALIDARG);
  // An empty name would address the Pins key itself instead of a pin.
  EXPECT_EQ(mapper->RegisterPin(CLSID_One, WSTR(""), FALSE, TRUE, FALSE, FALSE, CLSID_NULL,
                                nullptr),
            E_INVALIDARG);
  EXPECT_EQ(mapper->RegisterPinType(CLSID_One, nullptr, MEDIATYPE_Audio, GUID_NULL), E_POINTER);
  EXPECT_EQ(mapper->UnregisterPin(CLSID_One, nullptr), E_POINTER);
  CLSID instance = GUID_NULL;
  // Filter instances are not supported through this interface, and both calls say so instead of
  // pretending to succeed.
  EXPECT_EQ(mapper->RegisterFilterInstance(CLSID_One, WSTR("x"), &instance), E_NOTIMPL);
  EXPECT_EQ(mapper->UnregisterFilterInstance(instance), E_NOTIMPL);
  MapperFilterRecord record;
  ASSERT_EQ(ReadFilterMapperRecord(CLSID_One, &record), S_OK);
  // None of the refused calls may have left a pin behind on the filter that does exist.
  EXPECT_TRUE(record.pins.empty());
}

TEST_F(MapperTest, EitherInterfaceRemovesTheOthersRecordOfTheDefaultInstance) {
  REGFILTER2 filter = Version1(MERIT_NORMAL);
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("New"), nullptr, nullptr, nullptr, &filter),
            S_OK);
  // The same class a second time, under another category, to show how far the older interface
  // reaches.
  ASSERT_EQ(mapper2->RegisterFilter(CLSID_One, WSTR("Elsewhere"), nullptr, &CATEGORY_Test,
                                    nullptr, &filter),
            S_OK);
  // The older interface never wrote this filter, yet it removes the default category's record of
  // the newer one, so a filter cannot stay registered by way of the other interface.
  EXPECT_EQ(mapper->UnregisterFilter(CLSID_One), S_OK);
  MapperFilterRecord record;
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, nullptr, &record), kFileNotFound);
  EXPECT_EQ(ReadFilterMapper2Record(CLSID_One, &CATEGORY_Test, &record), S_OK)
      << "only the default category's record stands for the older one";

  ASSERT_EQ(mapper->RegisterFilter(CLSID_Two, WSTR("Old"), MERIT_NORMAL), S_OK);
  // Naming a category limits the call to that category, so the older record must survive it.
  EXPECT_EQ(mapper2->UnregisterFilter(&CATEGORY_Test, nullptr, CLSID_Two), kFileNotFound);
  EXPECT_EQ(ReadFilterMapperRecord(CLSID_Two, &record), S_OK);
  // A null category and instance mean the default instance, which includes a record of the older
  // interface.
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, CLSID_Two), S_OK);
  EXPECT_EQ(ReadFilterMapperRecord(CLSID_Two, &record), kFileNotFound);
}

TEST_F(MapperTest, CreateCategoryRecordsTheCategory) {
  ASSERT_EQ(mapper2->CreateCategory(CATEGORY_Test, MERIT_NORMAL, WSTR("Test Category")), S_OK);
  // A category is itself recorded as an instance, below one fixed category key and named after its
  // own identifier.
  const std::u16string key = u"CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" +
                             Guid(CATEGORY_Test);
  EXPECT_EQ(probe::Value(key, u"FriendlyName"), u"Test Category");
  EXPECT_EQ(probe::Value(key, u"CLSID"), Guid(CATEGORY_Test));
  // The merit of a category is a DWORD value of its own, unlike that of a filter registered
  // through this interface, which is part of the FilterData text.
  EXPECT_EQ(probe::Dword(key, u"Merit"), static_cast<DWORD>(MERIT_NORMAL));
}

}  // namespace
