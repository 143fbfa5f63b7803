// The filter mapper's searches: EnumMatchingFilters of both interfaces over a small set of
// filters registered through both, and the enumerators they answer with.
#include <thread>

#include "mapper_test_support.h"

namespace {

using probe::Guid;

// {3C9D5E20-2222-4B3C-9D4E-00000000000n}
NORVANE_DEFINE_GUID(CLSID_A, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xa);
// The last byte runs on from 0xa for A to 0x10 for G. The REGFILTER test turns it back into the
// letter of the filter name, so a new filter has to continue both sequences together.
NORVANE_DEFINE_GUID(CLSID_B, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xb);
NORVANE_DEFINE_GUID(CLSID_C, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xc);
NORVANE_DEFINE_GUID(CLSID_D, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xd);
NORVANE_DEFINE_GUID(CLSID_E, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xe);
NORVANE_DEFINE_GUID(CLSID_F, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0xf);
NORVANE_DEFINE_GUID(CLSID_G, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 0, 0x10);
NORVANE_DEFINE_GUID(CATEGORY_Created, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 1, 1);
NORVANE_DEFINE_GUID(CATEGORY_Unknown, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 1, 2);
NORVANE_DEFINE_GUID(SUBTYPE_Amr, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 2, 1);
// Of the filters registered here only F offers this major type, so a picture search can match
// nothing else.
NORVANE_DEFINE_GUID(MEDIATYPE_Picture, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 2, 2);
NORVANE_DEFINE_GUID(MEDIUM_One, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 3, 1);
NORVANE_DEFINE_GUID(PINCATEGORY_One, 0x3c9d5e20, 0x2222, 0x4b3c, 0x9d, 0x4e, 0, 0, 0, 0, 3, 2);

// The registration structures hold pointers to the GUIDs and to these arrays, so all of them live
// at namespace scope and outlast the calls.
const REGPINTYPES kAudioAmr[] = {{&MEDIATYPE_Audio, &SUBTYPE_Amr}};
const REGPINTYPES kAudioPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// GUID_NULL as the minor type registers a wildcard: this entry stands for audio of every subtype,
// unless a search asks for exact matches.
const REGPINTYPES kAudioAny[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const REGPINTYPES kStreamAny[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const REGPINTYPES kPictureAny[] = {{&MEDIATYPE_Picture, &GUID_NULL}};
// The search for another medium uses the same GUID and first number and changes only the second, 2
// to 3, so all three parts have to be compared.
const REGPINMEDIUM kMediumOne[] = {{MEDIUM_One, 1, 2}};

// REGFILTERPINS declares the pin name as a non-const pointer, so the const of the literal is cast
// away. The text must still only be read.
LPWSTR Name(const WCHAR* name) { return const_cast<LPWSTR>(name); }

// A: a source, merit 0x600000, output Audio/AMR.
const REGFILTERPINS kPinsA[] = {
    {Name(WSTR("Output")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAudioAmr}};
// B (version 2): a decoder, merit 0x800000, input Audio/AMR, output Audio/PCM on a medium and
// in a pin category.
const REGFILTERPINS2 kPinsB[] = {
    {0, 1, 1, kAudioAmr, 0, nullptr, nullptr},
    {REG_PINFLAG_B_OUTPUT, 1, 1, kAudioPcm, 1, kMediumOne, &PINCATEGORY_One}};
// C: a renderer of any audio, merit 0x400000.
const REGFILTERPINS kPinsC[] = {
    {Name(WSTR("In")), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAudioAny}};
// D: a parser, merit 0x200000, input Stream/any, output Audio/AMR.
const REGFILTERPINS kPinsD[] = {
    {Name(WSTR("In")), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kStreamAny},
    {Name(WSTR("Out")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAudioAmr}};
// F: in a created category, merit 0x300000, output Picture/any.
const REGFILTERPINS kPinsF[] = {
    {Name(WSTR("Out")), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPictureAny}};

// Matches a REGFILTER2 of version 1 to its pins.
REGFILTER2 Version1(DWORD merit, ULONG count, const REGFILTERPINS* pins) {
  // Value initialisation clears the fields that are not set below. The pin count and pin array
  // share a union with their version 2 counterparts, so dwVersion has to agree with the pair that
  // is filled in.
  REGFILTER2 filter{};
  filter.dwVersion = 1;
  filter.dwMerit = merit;
  filter.cPins = count;
  filter.rgPins = pins;
  return filter;
}

// Registers the set of filters that the searches below run over: A to D, F and G through
// IFilterMapper2, E through IFilterMapper. The merits are all different, so the best-first order
// is fully determined: B 0x800000, A 0x600000, E 0x500000, C 0x400000, F 0x300000, D 0x200000.
// Changing a merit or a pin here changes the expected lists of several tests.
class MapperSearchTest : public MapperTest {
 protected:
  void SetUp() override {
    MapperTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the registrations would go on with a mapper that may not exist.
    if (HasFatalFailure()) return;
    REGFILTER2 a = Version1(0x600000, 1, kPinsA);
    // Built by hand because version 2 uses the other arm of the union, cPins2 and rgPins2, whose
    // pins carry mediums and a pin category.
    REGFILTER2 b{};
    b.dwVersion = 2;
    b.dwMerit = 0x800000;
    b.cPins2 = 2;
    b.rgPins2 = kPinsB;
    REGFILTER2 c = Version1(0x400000, 1, kPinsC);
    REGFILTER2 d = Version1(0x200000, 2, kPinsD);
    REGFILTER2 f = Version1(0x300000, 1, kPinsF);
    // G has the highest merit of all, so it would head the unrestricted results if its category
    // were searched. It has no pins, which is allowed when the count is 0.
    REGFILTER2 g = Version1(0x900000, 0, nullptr);
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_A, WSTR("Filter A"), nullptr, nullptr, nullptr,
                                      &a),
              S_OK);
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_B, WSTR("Filter B"), nullptr, nullptr, nullptr,
                                      &b),
              S_OK);
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_C, WSTR("Filter C"), nullptr, nullptr, nullptr,
                                      &c),
              S_OK);
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_D, WSTR("Filter D"), nullptr, nullptr, nullptr,
                                      &d),
              S_OK);
    // Creating the category is what brings F into the searches; G below is registered the same way
    // but under a category that is never created.
    ASSERT_EQ(mapper2->CreateCategory(CATEGORY_Created, MERIT_NORMAL, WSTR("Created")), S_OK);
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_F, WSTR("Filter F"), nullptr, &CATEGORY_Created,
                                      nullptr, &f),
              S_OK);
    // A category nobody created is not searched.
    ASSERT_EQ(mapper2->RegisterFilter(CLSID_G, WSTR("Filter G"), nullptr, &CATEGORY_Unknown,
                                      nullptr, &g),
              S_OK);
    // E, through the older interface: merit 0x500000, a rendered input Audio/PCM.
    ASSERT_EQ(mapper->RegisterFilter(CLSID_E, WSTR("Filter E"), 0x500000), S_OK);
    // The older interface builds a record in steps, and the order matters: the filter first, then
    // its pin, then the type of that pin.
    ASSERT_EQ(mapper->RegisterPin(CLSID_E, WSTR("Input"), TRUE, FALSE, FALSE, FALSE, CLSID_NULL,
                                  nullptr),
              S_OK);
    ASSERT_EQ(mapper->RegisterPinType(CLSID_E, WSTR("Input"), MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
              S_OK);
  }
};

// Gives the display name expected for a filter. F is the only searchable one outside the default
// category, so only its name has to carry a category.
std::u16string Moniker(REFCLSID clsid) {
  return clsid == CLSID_F ? MonikerName(clsid, CATEGORY_Created) : MonikerName(clsid);
}

// One row of arguments for IFilterMapper2::EnumMatchingFilters together with the answer. The
// fields follow the argument order of the call, leaving out the flags and the input pin category,
// which are passed as 0 and null.
struct Search2Case {
  const char* what;
  BOOL exact;
  DWORD merit;
  BOOL inputNeeded;
  // A flat list in pairs, so its length must be even; the call is given half of it as the count.
  // An empty list puts no condition on the type.
  std::vector<GUID> inputTypes;  // major, minor, major, minor ...
  const REGPINMEDIUM* inputMedium;
  BOOL render;
  BOOL outputNeeded;
  std::vector<GUID> outputTypes;
  const REGPINMEDIUM* outputMedium;
  const CLSID* outputCategory;
  // An empty list means that the search succeeds and finds nothing, not that it fails.
  std::vector<const CLSID*> expected;  // in this order
};

TEST_F(MapperSearchTest, FilterMapper2FindsByMeritPinsAndTypesBestFirst) {
  // Differs from kMediumOne in the last number only, so B must drop out of the result.
  const REGPINMEDIUM otherMedium = {MEDIUM_One, 1, 3};
  // The rows differ in few arguments so that a wrong result points at one rule. The merit limit is
  // inclusive: A has exactly MERIT_NORMAL, 0x600000, and is found. For an AMR input, C matches
  // through its audio wildcard until exact matching is asked for, which leaves B alone. E is
  // missing there because its input is PCM. Given input types restrict the result even when no
  // input is demanded, and a row with two type pairs accepts a filter that matches either of them.
  const Search2Case cases[] = {
      {"everything searched", FALSE, 0, FALSE, {}, nullptr, FALSE, FALSE, {}, nullptr, nullptr,
       {&CLSID_B, &CLSID_A, &CLSID_E, &CLSID_C, &CLSID_F, &CLSID_D}},
      {"merit at least normal", FALSE, MERIT_NORMAL, FALSE, {}, nullptr, FALSE, FALSE, {}, nullptr,
       nullptr, {&CLSID_B, &CLSID_A}},
      {"an AMR input, registered wildcards match", FALSE, 0, TRUE, {MEDIATYPE_Audio, SUBTYPE_Amr},
       nullptr, FALSE, FALSE, {}, nullptr, nullptr, {&CLSID_B, &CLSID_C}},
      {"an AMR input, exactly", TRUE, 0, TRUE, {MEDIATYPE_Audio, SUBTYPE_Amr}, nullptr, FALSE,
       FALSE, {}, nullptr, nullptr, {&CLSID_B}},
      {"any audio input, even unasked for", FALSE, 0, FALSE, {MEDIATYPE_Audio, GUID_NULL}, nullptr,
       FALSE, FALSE, {}, nullptr, nullptr, {&CLSID_B, &CLSID_E, &CLSID_C}},
      {"a rendered PCM input", FALSE, 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, nullptr, TRUE,
       FALSE, {}, nullptr, nullptr, {&CLSID_E, &CLSID_C}},
      {"an AMR output", FALSE, 0, FALSE, {}, nullptr, FALSE, TRUE, {MEDIATYPE_Audio, SUBTYPE_Amr},
       nullptr, nullptr, {&CLSID_A, &CLSID_D}},
      {"any output", FALSE, 0, FALSE, {}, nullptr, FALSE, TRUE, {}, nullptr, nullptr,
       {&CLSID_B, &CLSID_A, &CLSID_F, &CLSID_D}},
      {"inputs and outputs", FALSE, 0, TRUE, {}, nullptr, FALSE, TRUE, {}, nullptr, nullptr,
       {&CLSID_B, &CLSID_D}},
      {"an output medium", FALSE, 0, FALSE, {}, nullptr, FALSE, TRUE, {}, &kMediumOne[0], nullptr,
       {&CLSID_B}},
      {"another output medium", FALSE, 0, FALSE, {}, nullptr, FALSE, TRUE, {}, &otherMedium,
       nullptr, {}},
      {"an output pin category", FALSE, 0, FALSE, {}, nullptr, FALSE, FALSE, {}, nullptr,
       &PINCATEGORY_One, {&CLSID_B}},
      {"either of two inputs", FALSE, 0, TRUE,
       {MEDIATYPE_Stream, GUID_NULL, MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, nullptr, FALSE, FALSE, {},
       nullptr, nullptr, {&CLSID_E, &CLSID_C, &CLSID_D}},
      {"an input nobody has", FALSE, 0, TRUE, {MEDIATYPE_Picture, GUID_NULL}, nullptr, FALSE, FALSE,
       {}, nullptr, nullptr, {}},
      {"a picture output, an input needed", FALSE, 0, TRUE, {}, nullptr, FALSE, TRUE,
       {MEDIATYPE_Picture, GUID_NULL}, nullptr, nullptr, {}},
      {"a picture output", FALSE, 0, FALSE, {}, nullptr, FALSE, TRUE,
       {MEDIATYPE_Picture, GUID_NULL}, nullptr, nullptr, {&CLSID_F}},
  };
  for (const Search2Case& c : cases) {
    // Names the row in every failure message below, since all rows share the same assertions.
    SCOPED_TRACE(c.what);
    IEnumMoniker* found = nullptr;
    // S_OK is expected for every row, also for those that find nothing: an empty result is an
    // enumerator without elements. Empty type lists are passed as a count of 0 with a null
    // pointer.
    ASSERT_EQ(mapper2->EnumMatchingFilters(
                  &found, 0, c.exact, c.merit, c.inputNeeded,
                  static_cast<DWORD>(c.inputTypes.size() / 2),
                  c.inputTypes.empty() ? nullptr : c.inputTypes.data(), c.inputMedium, nullptr,
                  c.render, c.outputNeeded, static_cast<DWORD>(c.outputTypes.size() / 2),
                  c.outputTypes.empty() ? nullptr : c.outputTypes.data(), c.outputMedium,
                  c.outputCategory),
              S_OK);
    std::vector<std::u16string> expected;
    for (const CLSID* clsid : c.expected) expected.push_back(Moniker(*clsid));
    // Vector equality checks the order as well as the members, so this also proves the best-first
    // sorting across both interfaces and both categories.
    EXPECT_EQ(DisplayNames(found), expected);
    // DisplayNames reads the enumerator but leaves the reference with the caller.
    found->Release();
  }
  IEnumMoniker* found = nullptr;
  EXPECT_EQ(mapper2->EnumMatchingFilters(nullptr, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr,
                                         FALSE, FALSE, 0, nullptr, nullptr, nullptr),
            E_POINTER);
  // Announces one input type but gives no array. The call must refuse this before producing an
  // enumerator, which the null check below confirms.
  EXPECT_EQ(mapper2->EnumMatchingFilters(&found, 0, FALSE, 0, TRUE, 1, nullptr, nullptr, nullptr,
                                         FALSE, FALSE, 0, nullptr, nullptr, nullptr),
            E_POINTER);
  EXPECT_EQ(found, nullptr);
}

TEST_F(MapperSearchTest, TheMonikerEnumeratorStepsSkipsResetsAndClones) {
  IEnumMoniker* found = nullptr;
  // MERIT_UNLIKELY is 0x400000, the merit of C, so the limit keeps four filters and cuts off F and
  // D. The step counts below depend on exactly these four.
  ASSERT_EQ(mapper2->EnumMatchingFilters(&found, 0, FALSE, MERIT_UNLIKELY, FALSE, 0, nullptr,
                                         nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr,
                                         nullptr),
            S_OK);  // B, A, E, C
  IMoniker* monikers[3] = {};
  ULONG fetched = 99;
  // With more than one element asked for, the caller could not learn how many it got, so a null
  // count is refused. The refusal must not move the position: the next call still starts at B.
  EXPECT_EQ(found->Next(3, monikers, nullptr), E_POINTER);
  ASSERT_EQ(found->Next(2, monikers, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  // Each moniker fetched is a reference owned by the caller and has to be released one by one.
  for (int i = 0; i < 2; ++i) monikers[i]->Release();

  IEnumMoniker* clone = nullptr;
  ASSERT_EQ(found->Clone(&clone), S_OK);
  // B and A were fetched before cloning, so the clone yields E and C.
  EXPECT_EQ(DisplayNames(clone), (std::vector<std::u16string>{Moniker(CLSID_E), Moniker(CLSID_C)}))
      << "a clone starts where its original is";
  clone->Release();

  // Reading the clone to its end left the original where it was. It asks for three, gets the
  // remaining E and C, and reports the shortfall with S_FALSE.
  ASSERT_EQ(found->Next(3, monikers, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (int i = 0; i < 2; ++i) monikers[i]->Release();
  // At the end the count is set to 0, which clears the 2 left from the call before.
  EXPECT_EQ(found->Next(1, monikers, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  EXPECT_EQ(found->Reset(), S_OK);
  EXPECT_EQ(found->Skip(3), S_OK);
  // Skipping B, A and E leaves C as the only element.
  EXPECT_EQ(DisplayNames(found), std::vector<std::u16string>{Moniker(CLSID_C)});
  EXPECT_EQ(found->Reset(), S_OK);
  // Only four elements exist, so skipping five is cut short with S_FALSE and the position stays at
  // the end.
  EXPECT_EQ(found->Skip(5), S_FALSE);
  EXPECT_TRUE(DisplayNames(found).empty());
  found->Release();
}

// One row for the older interface, which takes a single type pair for each direction instead of
// lists. GUID_NULL in both halves places no condition on the type.
struct Search1Case {
  const char* what;
  DWORD merit;
  BOOL inputNeeded;
  GUID inMajor, inMinor;
  BOOL render;
  BOOL outputNeeded;
  GUID outMajor, outMinor;
  std::vector<const CLSID*> expected;
};

TEST_F(MapperSearchTest, FilterMapperFindsTheSameFiltersAsRegFilterRecords) {
  // The first row expects the same list as the newer interface does, including E from the older
  // records and F from the created category. The last row asks for 0x900000, above B at 0x800000;
  // G has just that merit but lies in an uncreated category, so the answer is empty.
  const Search1Case cases[] = {
      {"everything", 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL,
       {&CLSID_B, &CLSID_A, &CLSID_E, &CLSID_C, &CLSID_F, &CLSID_D}},
      {"an AMR output", 0, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio, SUBTYPE_Amr,
       {&CLSID_A, &CLSID_D}},
      {"a rendered PCM input", 0, TRUE, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, TRUE, FALSE, GUID_NULL,
       GUID_NULL, {&CLSID_E, &CLSID_C}},
      {"merit above everything", 0x900000, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL,
       GUID_NULL, {}},
  };
  for (const Search1Case& c : cases) {
    SCOPED_TRACE(c.what);
    IEnumRegFilters* found = nullptr;
    ASSERT_EQ(mapper->EnumMatchingFilters(&found, c.merit, c.inputNeeded, c.inMajor, c.inMinor,
                                          c.render, c.outputNeeded, c.outMajor, c.outMinor),
              S_OK);
    std::vector<CLSID> classes;
    REGFILTER* filters[4] = {};
    ULONG fetched = 0;
    HRESULT hr;
    // Fetches in blocks of four until one comes back short. For six filters that is four with S_OK
    // and then two with S_FALSE, and the elements of the short block still have to be taken, so
    // the result is tested only after the inner loop.
    do {
      hr = found->Next(4, filters, &fetched);
      // An error code would leave the contents of the array and the count in doubt, so the test
      // stops here rather than reading them.
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
      for (ULONG i = 0; i < fetched; ++i) {
        classes.push_back(filters[i]->Clsid);
        // The name travels in the record's own block.
        std::u16string name = filters[i]->Name;
        // The letter comes from the last byte of the class identifier: for E, 0xe - 0xa is 4, and
        // 'A' + 4 is 'E'.
        EXPECT_EQ(name, u"Filter " + std::u16string(1, u'A' + (filters[i]->Clsid.Data4[7] - 0xa)));
        // The caller owns each record, and one call frees it together with its name.
        CoTaskMemFree(filters[i]);
      }
    } while (hr == S_OK);
    std::vector<CLSID> expected;
    for (const CLSID* clsid : c.expected) expected.push_back(*clsid);
    EXPECT_EQ(classes, expected);
    found->Release();
  }
}

TEST_F(MapperSearchTest, TheRegFilterEnumeratorStepsSkipsResetsAndClones) {
  IEnumRegFilters* found = nullptr;
  ASSERT_EQ(mapper->EnumMatchingFilters(&found, MERIT_NORMAL, FALSE, GUID_NULL, GUID_NULL, FALSE,
                                        FALSE, GUID_NULL, GUID_NULL),
            S_OK);  // B, A
  REGFILTER* filter = nullptr;
  // The count may be null only when a single element is asked for, as the next call does. The
  // refused call must not consume B.
  EXPECT_EQ(found->Next(2, &filter, nullptr), E_POINTER);
  ASSERT_EQ(found->Next(1, &filter, nullptr), S_OK);
  EXPECT_EQ(filter->Clsid, CLSID_B);
  CoTaskMemFree(filter);
  IEnumRegFilters* clone = nullptr;
  ASSERT_EQ(found->Clone(&clone), S_OK);
  // Moves the original past A to its end, while the clone, taken before, still stands at A.
  EXPECT_EQ(found->Skip(1), S_OK);
  EXPECT_EQ(found->Next(1, &filter, nullptr), S_FALSE);
  ASSERT_EQ(clone->Next(1, &filter, nullptr), S_OK);
  EXPECT_EQ(filter->Clsid, CLSID_A);
  CoTaskMemFree(filter);
  clone->Release();
  EXPECT_EQ(found->Reset(), S_OK);
  // Three steps over the two filters B and A fall short, hence S_FALSE.
  EXPECT_EQ(found->Skip(3), S_FALSE);
  found->Release();
}

// Threads register filters and search at the same time, each through a mapper object of its own.
// What they share is the registry, so this shows whether concurrent writes lose records or make a
// search fail.
TEST_F(MapperSearchTest, RegistrationsAndSearchesFromManyThreadsLoseNothing) {
  constexpr int kThreads = 3;
  constexpr int kFiltersEach = 3;
  std::vector<std::thread> threads;
  // Atomic because all threads count into it; the main thread checks the total after joining them.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // COM has to be initialised on each thread that uses it. Every path after a successful call
      // must reach CoUninitialize, and the mapper is released before that.
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        ++failures;
        return;
      }
      IFilterMapper2* mine = nullptr;
      if (CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                           reinterpret_cast<void**>(&mine)) != S_OK) {
        ++failures;
        CoUninitialize();
        return;
      }
      for (int i = 0; i < kFiltersEach; ++i) {
        CLSID clsid = CLSID_A;
        // Thread and round number make each class identifier unique: thread 2 in round 1 ends in
        // the bytes 0x42 0x01. The fixture's own filters have 0 in the first of these bytes, so
        // none of them is overwritten.
        clsid.Data4[6] = static_cast<BYTE>(0x40 + t);
        clsid.Data4[7] = static_cast<BYTE>(i);
        REGFILTER2 filter = Version1(0x100000, 1, kPinsA);
        if (mine->RegisterFilter(clsid, WSTR("Threaded"), nullptr, nullptr, nullptr, &filter) !=
            S_OK) {
          ++failures;
        }
        IEnumMoniker* found = nullptr;
        // The limit equals the merit of the threaded filters and an output is required, so the
        // search has to read records that other threads may be writing at that moment.
        if (mine->EnumMatchingFilters(&found, 0, FALSE, 0x100000, FALSE, 0, nullptr, nullptr,
                                      nullptr, FALSE, TRUE, 0, nullptr, nullptr,
                                      nullptr) != S_OK) {
          ++failures;
          // Without a successful search there is no enumerator to read or release.
          continue;
        }
        // The names are not compared, because how many filters exist at this point depends on
        // timing. Walking the list is the test.
        DisplayNames(found);
        found->Release();
      }
      mine->Release();
      CoUninitialize();
    });
  }
  // All threads must have finished before the records are counted, and a std::thread that is
  // destroyed while joinable ends the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  std::vector<MapperFilterRecord> records;
  ASSERT_EQ(ReadFilterMapperRecords(&records), S_OK);
  int threaded = 0;
  for (const MapperFilterRecord& record : records) threaded += record.name == u"Threaded" ? 1 : 0;
  // Three threads with three filters each must leave nine records; the name tells them apart from
  // those of the fixture.
  EXPECT_EQ(threaded, kThreads * kFiltersEach);
}

}  // namespace
