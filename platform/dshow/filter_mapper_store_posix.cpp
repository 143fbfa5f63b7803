// The platform filter mapper's records in the registry: writing, removing, reading back and
// matching them. The format is described in filter_mapper_records.h; the FilterData text is
// filter_mapper_data_posix.cpp's.
#include "platform/dshow/filter_mapper_store_posix.h"

#include <algorithm>

#include "platform/dshow/registry_key.h"

namespace norvane::mapper {

namespace {

// The category of categories, where CreateCategory records each one (its published value).
constexpr GUID kActiveMovieCategories = {
    0xda4e3da0, 0xd07d, 0x11d0, {0xbd, 0x50, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

// "{8-4-4-4-12}" comes to 38 characters with its braces and dashes; the last one is for the
// terminating null.
constexpr int kGuidChars = 39;

// ERROR_FILE_NOT_FOUND comes out as 0x80070002, the value by which ReadFilterMapper2Record tells a
// missing record from a damaged one.
HRESULT Win32Result(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT InvalidData() { return HRESULT_FROM_WIN32(ERROR_INVALID_DATA); }

WideString ClassPath(REFCLSID clsid) { return u"CLSID\\" + GuidString(clsid); }
WideString InstancesPath(REFCLSID category) { return ClassPath(category) + u"\\Instance"; }
// The instance name goes into the path as it is, so a backslash in it would start a further key
// level; IsKeyName tests for that.
WideString InstancePath(REFCLSID category, const WideString& instance) {
  return InstancesPath(category) + u"\\" + instance;
}
WideString LegacyFilterPath(REFCLSID clsid) { return u"Filter\\" + GuidString(clsid); }
WideString PinsPath(REFCLSID clsid) { return ClassPath(clsid) + u"\\Pins"; }
WideString PinPath(REFCLSID clsid, const WideString& pin) { return PinsPath(clsid) + u"\\" + pin; }

// An existing key is opened with its values kept, and missing parent keys are created on the way,
// so callers can pass a path of several levels.
LSTATUS CreateKey(HKEY parent, const WideString& path, RegistryKey& key) {
  return key.Opened(RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr));
}

LSTATUS OpenKey(HKEY parent, const WideString& path, RegistryKey& key, REGSAM access = KEY_READ) {
  return key.Opened(RegOpenKeyExW(parent, path.c_str(), 0, access, key.Receive()));
}

LSTATUS SetString(HKEY key, const char16_t* name, const WideString& value) {
  // The registry counts bytes and expects the terminating null among them: a name of 3 characters
  // is stored as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

// A REG_SZ value; false when it is missing or of another type. One query does for most values
// (every registry call reads the registry afresh); a longer one takes a second.
bool ReadString(HKEY key, const char16_t* name, WideString* value) {
  std::vector<WCHAR> data(512);
  for (;;) {
    DWORD type = REG_NONE;
    // One element is held back from the query because stored strings need not end in a null. With
    // 512 elements at most 511 are filled, which leaves room for the null written below.
    DWORD bytes = static_cast<DWORD>((data.size() - 1) * sizeof(WCHAR));
    LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status == ERROR_MORE_DATA) {
      // The failed query has set bytes to the size needed: 2000 bytes give 1002 elements, of which
      // 1001 are offered next time. It is a loop because the value may grow again between two
      // queries.
      data.assign(bytes / sizeof(WCHAR) + 2, 0);
      continue;
    }
    if (status != ERROR_SUCCESS || type != REG_SZ || bytes % sizeof(WCHAR) != 0) return false;
    data[bytes / sizeof(WCHAR)] = 0;
    // Assigning from a pointer stops at the first null, so the terminator stored with the value
    // does not become part of the string.
    value->assign(data.data());
    return true;
  }
}

bool ReadDword(HKEY key, const char16_t* name, DWORD* value) {
  DWORD type = REG_NONE;
  DWORD bytes = sizeof(*value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  return type == REG_DWORD && bytes == sizeof(*value);
}

// Collects the names by index. When a name does not fit, the buffer doubles and the same index is
// asked for again, so no key is skipped. Any other failure ends the list, normally
// ERROR_NO_MORE_ITEMS.
std::vector<WideString> SubkeyNames(HKEY key) {
  std::vector<WideString> names;
  std::vector<WCHAR> name(256);
  for (DWORD index = 0;;) {
    // Set afresh on each pass, since the call reads it as the buffer size with the null and
    // overwrites it with the name's length without the null.
    DWORD chars = static_cast<DWORD>(name.size());
    LSTATUS status =
        RegEnumKeyExW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), chars);
    ++index;
  }
  return names;
}

bool ParseGuid(const WideString& text, GUID* guid) {
  return SUCCEEDED(CLSIDFromString(text.c_str(), guid));
}

// Reading records.

HRESULT ReadInstance(REFCLSID category, const WideString& instance, MapperFilterRecord* record) {
  RegistryKey key;
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, InstancePath(category, instance), key);
  // A missing key keeps its own status, while a key with missing or unreadable values becomes
  // ERROR_INVALID_DATA below; ReadFilterMapper2Record searches further only after the first.
  if (status != ERROR_SUCCESS) return Win32Result(status);
  // Filled in a local and moved out at the end, so the caller's record stays untouched on failure.
  MapperFilterRecord read;
  read.writtenThrough = MapperInterface::FilterMapper2;
  read.category = category;
  read.instance = instance;
  WideString clsid;
  WideString data;
  if (!ReadString(key.Get(), u"FriendlyName", &read.name) ||
      !ReadString(key.Get(), u"CLSID", &clsid) || !ParseGuid(clsid, &read.clsid) ||
      !ReadString(key.Get(), u"FilterData", &data) || !DecodeFilterData(data, &read)) {
    return InvalidData();
  }
  *record = std::move(read);
  return S_OK;
}

// Fills the pin as it goes, so after a failure it may be half set; ReadFilterMapperRecord drops
// such a pin together with its record.
HRESULT ReadLegacyPin(HKEY pins, const WideString& name, MapperPinRecord* pin) {
  RegistryKey key;
  LSTATUS status = OpenKey(pins, name, key);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  DWORD direction = 0;
  DWORD rendered = 0;
  DWORD zero = 0;
  DWORD many = 0;
  // All four numbers are required and a direction must be 0 or 1, whereas the other flags take any
  // nonzero value as true.
  if (!ReadDword(key.Get(), u"Direction", &direction) ||
      !ReadDword(key.Get(), u"IsRendered", &rendered) ||
      !ReadDword(key.Get(), u"AllowedZero", &zero) ||
      !ReadDword(key.Get(), u"AllowedMany", &many) || direction > 1) {
    return InvalidData();
  }
  pin->name = name;
  pin->output = direction == 1;
  pin->rendered = rendered != 0;
  pin->zero = zero != 0;
  pin->many = many != 0;
  WideString text;
  // A missing or empty value leaves CLSID_NULL, meaning no filter named; only text that is present
  // and not a GUID makes the pin damaged.
  if (ReadString(key.Get(), u"ConnectsToFilter", &text) && !text.empty() &&
      !ParseGuid(text, &pin->connectsToFilter)) {
    return InvalidData();
  }
  if (ReadString(key.Get(), u"ConnectsToPin", &text)) pin->connectsToPin = text;

  RegistryKey types;
  // A pin without a Types key is valid and simply has no media types.
  if (OpenKey(key.Get(), u"Types", types) != ERROR_SUCCESS) return S_OK;
  for (const WideString& majorName : SubkeyNames(types.Get())) {
    // The major type is parsed once and shared by each minor key below it: one major key with two
    // minor keys adds two entries. A major key without minor keys adds none.
    MapperPinType type{};
    RegistryKey major;
    if (!ParseGuid(majorName, &type.major) ||
        OpenKey(types.Get(), majorName, major) != ERROR_SUCCESS) {
      return InvalidData();
    }
    for (const WideString& minorName : SubkeyNames(major.Get())) {
      if (!ParseGuid(minorName, &type.minor)) return InvalidData();
      pin->types.push_back(type);
    }
  }
  return S_OK;
}

// The categories searched: the default one, then each one CreateCategory recorded.
std::vector<GUID> SearchedCategories() {
  // The default category comes first and needs no record of its own, so it is searched even when
  // CreateCategory was never used.
  std::vector<GUID> categories{CLSID_LegacyAmFilterCategory};
  RegistryKey key;
  if (OpenKey(HKEY_CLASSES_ROOT, InstancesPath(kActiveMovieCategories), key) != ERROR_SUCCESS) {
    return categories;
  }
  for (const WideString& name : SubkeyNames(key.Get())) {
    GUID category;
    // The key names are the category GUIDs that WriteCategory used. Names that do not parse are
    // passed over, and the default category is not added again, or its filters would be reported
    // twice.
    if (ParseGuid(name, &category) && category != CLSID_LegacyAmFilterCategory) {
      categories.push_back(category);
    }
  }
  return categories;
}

void ReadCategoryRecords(REFCLSID category, std::vector<MapperFilterRecord>* records) {
  RegistryKey key;
  if (OpenKey(HKEY_CLASSES_ROOT, InstancesPath(category), key) != ERROR_SUCCESS) return;
  for (const WideString& instance : SubkeyNames(key.Get())) {
    MapperFilterRecord record;
    if (SUCCEEDED(ReadInstance(category, instance, &record))) records->push_back(record);
  }
}

// The keys under "Filter" decide which classes have a record of this kind; merit and pins then
// come from the class key through ReadFilterMapperRecord.
void ReadLegacyRecords(std::vector<MapperFilterRecord>* records) {
  RegistryKey key;
  if (OpenKey(HKEY_CLASSES_ROOT, u"Filter", key) != ERROR_SUCCESS) return;
  for (const WideString& name : SubkeyNames(key.Get())) {
    GUID clsid;
    MapperFilterRecord record;
    if (ParseGuid(name, &clsid) && SUCCEEDED(ReadFilterMapperRecord(clsid, &record))) {
      records->push_back(record);
    }
  }
}

// Matching.

bool GuidMatches(REFGUID wanted, REFGUID registered, bool exact) {
  // The two wildcards differ: a GUID_NULL asked for matches even in an exact search, a registered
  // GUID_NULL only in an inexact one.
  return wanted == GUID_NULL || wanted == registered || (!exact && registered == GUID_NULL);
}

bool IsWildcard(const MapperPinType& type) {
  return type.major == GUID_NULL && type.minor == GUID_NULL;
}

// The types asked for are alternatives, so one match is enough. Major and minor must both match
// within the same registered type, not across two of them.
bool TypesMatch(const PinQuery& query, const MapperPinRecord& pin, bool exact) {
  if (query.types.empty()) return true;
  for (const MapperPinType& wanted : query.types) {
    // Tested before the pin's own types, so a full wildcard accepts even a pin that registered
    // none.
    if (IsWildcard(wanted)) return true;
    for (const MapperPinType& type : pin.types) {
      // Asking for major M with minor S finds a registered M/GUID_NULL only when exact is false;
      // asking for M/GUID_NULL finds a registered M/S either way.
      if (GuidMatches(wanted.major, type.major, exact) &&
          GuidMatches(wanted.minor, type.minor, exact)) {
        return true;
      }
    }
  }
  return false;
}

bool PinMatches(const PinQuery& query, const MapperPinRecord& pin, bool exact) {
  if (query.rendered && !pin.rendered) return false;
  // A null pointer means no demand. Categories and mediums are compared for equality whatever
  // exact says; wildcards exist for media types only.
  if (query.category != nullptr && *query.category != pin.category) return false;
  if (query.medium != nullptr) {
    const REGPINMEDIUM& wanted = *query.medium;
    bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
      return m.clsMedium == wanted.clsMedium && m.dw1 == wanted.dw1 && m.dw2 == wanted.dw2;
    });
    if (!found) return false;
  }
  return TypesMatch(query, pin, exact);
}

// A side without any demand accepts every filter, one without pins of that direction too.
bool Constrains(const PinQuery& query) {
  // Wildcard types alone demand nothing, so they do not require a pin. A list with a wildcard and
  // one specific type does: the filter then needs a pin of that direction, though the wildcard
  // accepts whatever types it has.
  return query.needed || query.rendered || query.medium != nullptr || query.category != nullptr ||
         std::any_of(query.types.begin(), query.types.end(),
                     [](const MapperPinType& t) { return !IsWildcard(t); });
}

bool SideMatches(const MapperFilterRecord& record, const PinQuery& query, bool output, bool exact) {
  if (!Constrains(query)) return true;
  // One pin has to meet the whole query. A filter with a rendered input and another input of the
  // wanted medium fails a search that asks for both.
  return std::any_of(record.pins.begin(), record.pins.end(), [&](const MapperPinRecord& pin) {
    return pin.output == output && PinMatches(query, pin, exact);
  });
}

}  // namespace

// Gives the braced form used both for key names and for stored values, so paths built here can be
// parsed back by ParseGuid.
WideString GuidString(REFGUID guid) {
  WCHAR text[kGuidChars] = {};
  StringFromGUID2(guid, text, kGuidChars);
  return WideString(text);
}

// A backslash separates key levels, so such a name would reach a different key, and an empty one
// would stand for the parent key itself.
bool IsKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos;
}

// Each step runs only while the status is still success, so the first failure is the one returned
// and what was written before it stays. Writing an existing instance replaces its three values in
// place.
HRESULT WriteFilter2(const MapperFilterRecord& record) {
  RegistryKey key;
  LSTATUS status =
      CreateKey(HKEY_CLASSES_ROOT, InstancePath(record.category, record.instance), key);
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), u"FriendlyName", record.name);
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), u"CLSID", GuidString(record.clsid));
  if (status == ERROR_SUCCESS) {
    status = SetString(key.Get(), u"FilterData", EncodeFilterData(record));
  }
  return Win32Result(status);
}

HRESULT RemoveFilter2(REFCLSID category, const WideString& instance) {
  RegistryKey instances;
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, InstancesPath(category), instances, KEY_ALL_ACCESS);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  RegistryKey probe;
  // Opened only to learn whether the instance exists, so that a missing one is answered with
  // ERROR_FILE_NOT_FOUND before the delete is tried.
  status = OpenKey(instances.Get(), instance, probe);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  // Closed before the delete, so this function holds no open handle on the key it removes.
  probe.Close();
  return DeleteKeyTree(instances.Get(), instance.c_str());
}

// The category's GUID serves as the instance name; SearchedCategories reads it back from the key
// name, not from the "CLSID" value.
HRESULT WriteCategory(REFCLSID category, DWORD merit, const WideString& description) {
  RegistryKey key;
  LSTATUS status =
      CreateKey(HKEY_CLASSES_ROOT, InstancePath(kActiveMovieCategories, GuidString(category)), key);
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), u"FriendlyName", description);
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), u"CLSID", GuidString(category));
  if (status == ERROR_SUCCESS) status = SetDword(key.Get(), u"Merit", merit);
  return Win32Result(status);
}

// The record is split over two keys: the name is the default value under "Filter", the merit sits
// in the class key. ReadFilterMapperRecord needs both and calls the record damaged when either is
// missing.
HRESULT WriteLegacyFilter(REFCLSID clsid, const WideString& name, DWORD merit) {
  RegistryKey filter;
  LSTATUS status = CreateKey(HKEY_CLASSES_ROOT, LegacyFilterPath(clsid), filter);
  if (status == ERROR_SUCCESS) status = SetString(filter.Get(), nullptr, name);
  RegistryKey classKey;
  if (status == ERROR_SUCCESS) status = CreateKey(HKEY_CLASSES_ROOT, ClassPath(clsid), classKey);
  if (status == ERROR_SUCCESS) status = SetDword(classKey.Get(), u"Merit", merit);
  return Win32Result(status);
}

HRESULT WriteLegacyPin(REFCLSID clsid, const WideString& pin, bool rendered, bool output, bool zero,
                       bool many, REFCLSID connectsToFilter, const WideString& connectsToPin) {
  RegistryKey filter;
  // Opened only to check that the filter is registered; the pin itself goes under the class key.
  // Without this check, creating the path would leave pins for a filter that has no record.
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, LegacyFilterPath(clsid), filter);
  if (status == ERROR_FILE_NOT_FOUND) return VFW_E_NOT_FOUND;
  if (status != ERROR_SUCCESS) return Win32Result(status);
  RegistryKey key;
  status = CreateKey(HKEY_CLASSES_ROOT, PinPath(clsid, pin), key);
  if (status == ERROR_SUCCESS) status = SetDword(key.Get(), u"Direction", output ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetDword(key.Get(), u"IsRendered", rendered ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetDword(key.Get(), u"AllowedZero", zero ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetDword(key.Get(), u"AllowedMany", many ? 1 : 0);
  if (status == ERROR_SUCCESS) {
    // Written even for CLSID_NULL, whose all-zero text reads back as CLSID_NULL, the same as a
    // missing value.
    status = SetString(key.Get(), u"ConnectsToFilter", GuidString(connectsToFilter));
  }
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), u"ConnectsToPin", connectsToPin);
  RegistryKey types;
  if (status == ERROR_SUCCESS) status = CreateKey(key.Get(), u"Types", types);
  return Win32Result(status);
}

HRESULT WriteLegacyPinType(REFCLSID clsid, const WideString& pin, REFGUID major, REFGUID minor) {
  RegistryKey key;
  // The pin must have been written first: only then does its key exist, and opening rather than
  // creating it keeps a type from bringing a pin without its values into being.
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, PinPath(clsid, pin), key, KEY_ALL_ACCESS);
  if (status == ERROR_FILE_NOT_FOUND) return VFW_E_NOT_FOUND;
  if (status != ERROR_SUCCESS) return Win32Result(status);
  RegistryKey type;
  // Creates the major and minor levels in one call. Registering the same type twice opens the
  // existing key, so it is kept once.
  status = CreateKey(key.Get(), u"Types\\" + GuidString(major) + u"\\" + GuidString(minor), type);
  return Win32Result(status);
}

// Works under the class key alone and does not ask whether the filter is registered. A missing
// pin, or no Pins key at all, gives ERROR_FILE_NOT_FOUND, not the VFW_E_NOT_FOUND of the writing
// functions.
HRESULT RemoveLegacyPin(REFCLSID clsid, const WideString& pin) {
  RegistryKey pins;
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, PinsPath(clsid), pins, KEY_ALL_ACCESS);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  RegistryKey probe;
  status = OpenKey(pins.Get(), pin, probe);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  probe.Close();
  return DeleteKeyTree(pins.Get(), pin.c_str());
}

HRESULT RemoveLegacyFilter(REFCLSID clsid) {
  RegistryKey filters;
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, u"Filter", filters, KEY_ALL_ACCESS);
  // A missing "Filter" key is no reason to stop, since the class key may still hold a merit or
  // pins to remove.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Win32Result(status);
  bool existed = false;
  if (status == ERROR_SUCCESS) {
    RegistryKey probe;
    status = OpenKey(filters.Get(), GuidString(clsid), probe);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Win32Result(status);
    // Kept apart because status is reused for the class key, while the final answer depends on
    // this key alone.
    existed = status == ERROR_SUCCESS;
    probe.Close();
    if (existed) {
      // The filter's own key goes first: once it is gone, ReadLegacyRecords no longer lists the
      // filter, and if a later step fails another call can still clear the class key.
      HRESULT hr = DeleteKeyTree(filters.Get(), GuidString(clsid).c_str());
      if (FAILED(hr)) return hr;
    }
  }
  // The class key holds the merit and the pins; the key itself is the COM server's and stays.
  // Leftovers of a half-removed record go too, even when the filter's own key was gone.
  RegistryKey classKey;
  status = OpenKey(HKEY_CLASSES_ROOT, ClassPath(clsid), classKey, KEY_ALL_ACCESS);
  if (status == ERROR_SUCCESS) {
    status = RegDeleteValueW(classKey.Get(), u"Merit");
    // A merit that is already gone counts as removed, so a half-removed record can be finished
    // off.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Win32Result(status);
    HRESULT hr = DeleteKeyTree(classKey.Get(), u"Pins");
    if (FAILED(hr)) return hr;
  } else if (status != ERROR_FILE_NOT_FOUND) {
    return Win32Result(status);
  }
  // Removing only leftovers still answers "file not found", because the filter itself was not
  // registered.
  return existed ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// The merit asked for is included: a filter of 0x00600000 passes a search for 0x00600000. Both
// sides must then accept the filter, each looking only at pins of its own direction.
bool Matches(const MapperFilterRecord& record, const FilterQuery& query) {
  return record.merit >= query.merit && SideMatches(record, query.input, false, query.exactMatch) &&
         SideMatches(record, query.output, true, query.exactMatch);
}

std::vector<MapperFilterRecord> FindMatchingFilters(const FilterQuery& query) {
  std::vector<MapperFilterRecord> all;
  ReadFilterMapperRecords(&all);
  std::vector<MapperFilterRecord> found;
  for (const MapperFilterRecord& record : all) {
    if (record.writtenThrough == MapperInterface::FilterMapper) {
      // Looks through all records, not just those that match. A class whose IFilterMapper2 record
      // fails the query is therefore not found through its older record either. A record in
      // another category hides nothing, so such a class can appear twice.
      bool shadowed = std::any_of(all.begin(), all.end(), [&](const MapperFilterRecord& other) {
        return other.writtenThrough == MapperInterface::FilterMapper2 &&
               other.category == CLSID_LegacyAmFilterCategory && other.clsid == record.clsid;
      });
      if (shadowed) continue;
    }
    if (Matches(record, query)) found.push_back(record);
  }
  // Stable, so filters of equal merit keep the order they were read in: default category, created
  // categories, then IFilterMapper records. Merits 2, 5, 2 come out as 5 and then the two 2s in
  // their old order.
  std::stable_sort(
      found.begin(), found.end(),
      [](const MapperFilterRecord& a, const MapperFilterRecord& b) { return a.merit > b.merit; });
  return found;
}

}  // namespace norvane::mapper

using norvane::mapper::GuidString;
using norvane::mapper::WideString;

HRESULT ReadFilterMapper2Record(REFCLSID clsid, const CLSID* category, MapperFilterRecord* record) {
  if (record == nullptr) return E_POINTER;
  const CLSID& searched = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
  // The default instance is named after the class, so this direct read answers the usual case
  // without going through the whole category.
  HRESULT hr = norvane::mapper::ReadInstance(searched, GuidString(clsid), record);
  // A damaged default instance ends the search here with its error; only a missing one leads on to
  // instances registered under another name.
  if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;

  std::vector<MapperFilterRecord> records;
  // Damaged records are left out of this list, so a class found only in one of them is answered as
  // missing.
  norvane::mapper::ReadCategoryRecords(searched, &records);
  for (MapperFilterRecord& found : records) {
    if (found.clsid == clsid) {
      *record = std::move(found);
      return S_OK;
    }
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT ReadFilterMapperRecord(REFCLSID clsid, MapperFilterRecord* record) {
  using namespace norvane::mapper;
  if (record == nullptr) return E_POINTER;
  RegistryKey filter;
  // This key alone decides whether a record exists; once it is open, whatever else is missing
  // counts as damage.
  LSTATUS status = OpenKey(HKEY_CLASSES_ROOT, LegacyFilterPath(clsid), filter);
  if (status != ERROR_SUCCESS) return Win32Result(status);
  MapperFilterRecord read;
  read.writtenThrough = MapperInterface::FilterMapper;
  read.clsid = clsid;
  read.category = CLSID_LegacyAmFilterCategory;
  read.instance = GuidString(clsid);
  RegistryKey classKey;
  if (!ReadString(filter.Get(), nullptr, &read.name) ||
      OpenKey(HKEY_CLASSES_ROOT, ClassPath(clsid), classKey) != ERROR_SUCCESS ||
      !ReadDword(classKey.Get(), u"Merit", &read.merit)) {
    return InvalidData();
  }
  RegistryKey pins;
  // A filter without a Pins key is valid and has no pins.
  if (OpenKey(classKey.Get(), u"Pins", pins) == ERROR_SUCCESS) {
    for (const WideString& name : SubkeyNames(pins.Get())) {
      MapperPinRecord pin;
      HRESULT hr = ReadLegacyPin(pins.Get(), name, &pin);
      // One unreadable pin spoils the whole record. The pin's own status is replaced, so that a
      // "file not found" from it is not taken for a missing filter.
      if (FAILED(hr)) return InvalidData();
      read.pins.push_back(std::move(pin));
    }
  }
  *record = std::move(read);
  return S_OK;
}

HRESULT ReadFilterMapperRecords(std::vector<MapperFilterRecord>* records) {
  if (records == nullptr) return E_POINTER;
  // Earlier contents are dropped, since the readers below only append.
  records->clear();
  // This order is what FindMatchingFilters keeps among filters of equal merit. A category without
  // an Instance key just adds nothing, so the result is S_OK even when no record is found.
  for (const GUID& category : norvane::mapper::SearchedCategories()) {
    norvane::mapper::ReadCategoryRecords(category, records);
  }
  norvane::mapper::ReadLegacyRecords(records);
  return S_OK;
}
