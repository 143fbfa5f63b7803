// Registration checks through the registry API and IFilterMapper2.
#include "tests/windows/registry_checks.h"

#include <ocidl.h>

#include <vector>

#include "platform/dshow/interfaces.h"
#include "tests/windows/com_holder.h"
#include "tests/windows/harness.h"
#include "tests/windows/registered_identity.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Checks the module's registration from outside, by reading HKEY_CLASSES_ROOT and by asking the
// system's filter mapper, and compares the answers with the constants in registered_identity.h.
// The registry helpers report status codes rather than failing themselves, so one set serves both
// the "is there" and the "is gone" checks. CheckRegistered has to run first: its last step plants
// three probe keys, and CheckUnregistered looks at what became of them. Two of the probes must
// outlive unregistration and are deleted once they have been seen.
const WCHAR* const kProbeBelow = WSTR("Media Type\\Extensions\\.amr\\Probe");
const WCHAR* const kProbeBeside = WSTR("Media Type\\Extensions\\.norvane-probe");
// Another subtype's pattern key beside ours, which unregistration must leave.
const WCHAR* const kPatternProbe =
    WSTR("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{4E4F5256-0000-0010-8000-00AA00389B71}");

WString ClsidKey() { return WString(WSTR("CLSID\\")) + registered::kClsid; }

// What one read gave. `bytes` is the stored size, including a terminator if one was stored, and
// `text` stays empty unless `status` is ERROR_SUCCESS. A missing key and a missing value both give
// ERROR_FILE_NOT_FOUND.
struct StringValue {
  LONG status = ERROR_FILE_NOT_FOUND;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  WString text;
};

// Reads a value under HKEY_CLASSES_ROOT; `value` null reads the key's default value.
StringValue ReadValue(const WString& key, const WCHAR* value) {
  StringValue result;
  HKEY handle = nullptr;
  result.status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle);
  if (result.status != ERROR_SUCCESS) return result;
  WCHAR buffer[1024] = {};
  // One character of the zeroed buffer is held back, so `text` ends properly even when the value
  // was stored without a terminator. A value over 2046 bytes gives ERROR_MORE_DATA and no text.
  result.bytes = sizeof(buffer) - sizeof(WCHAR);
  result.status = RegQueryValueExW(handle, value, nullptr, &result.type,
                                   reinterpret_cast<BYTE*>(buffer), &result.bytes);
  RegCloseKey(handle);
  if (result.status == ERROR_SUCCESS) result.text = buffer;
  return result;
}

// Opens the key only to learn the status, so that callers can tell a key that is gone
// (ERROR_FILE_NOT_FOUND) from one that is there but refuses access.
LONG OpenStatus(const WString& key) {
  HKEY handle = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle);
  if (status == ERROR_SUCCESS) RegCloseKey(handle);
  return status;
}

// An unreadable value is reported once and ends the check; otherwise type and text are judged
// separately. The text must match exactly, including case.
void CheckStringValue(const WString& key, const WCHAR* value, const WString& expected) {
  const std::string where = wintest::Narrow(key.c_str()) + " [" +
                            (value != nullptr ? wintest::Narrow(value) : "default") + "]";
  const StringValue got = ReadValue(key, value);
  if (!CHECK_MSG(got.status == ERROR_SUCCESS, where << ": not readable, error " << got.status)) {
    return;
  }
  CHECK_MSG(got.type == REG_SZ, where << ": type " << got.type << ", expected REG_SZ");
  CHECK_MSG(got.text == expected, where << ": \"" << wintest::Narrow(got.text.c_str())
                                        << "\", expected \"" << wintest::Narrow(expected.c_str())
                                        << "\"");
}

// One question to the filter mapper. `merit` is the lowest merit a filter may have to be found, so
// 0 leaves out nothing on that account.
struct MapperQuery {
  const char* what;
  GUID majortype;
  GUID subtype;
  DWORD merit;
  bool asOutput;  // else the filter is asked for as one with such an input pin
};

// The filters the system's filter mapper finds for a query that carry our class identifier,
// with their friendly names.
std::vector<WString> FindInMapper(const MapperQuery& query) {
  std::vector<WString> names;
  Com<IFilterMapper2> mapper;
  REQUIRE(CHECK_HR(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper2, mapper.OutVoid())));
  // The mapper takes types as pairs of major type and subtype, so these two GUIDs count as one
  // type in the call below. The pair goes to either the input or the output side, and the other
  // side gets a count of 0 and a null pointer.
  const GUID types[2] = {query.majortype, query.subtype};
  Com<IEnumMoniker> found;
  const HRESULT hr = mapper->EnumMatchingFilters(
      found.Out(), 0, FALSE, query.merit, query.asOutput ? FALSE : TRUE, query.asOutput ? 0 : 1,
      query.asOutput ? nullptr : types, nullptr, nullptr, FALSE, query.asOutput ? TRUE : FALSE,
      query.asOutput ? 1 : 0, query.asOutput ? types : nullptr, nullptr, nullptr);
  // A query that matches nothing still has to yield an enumerator; a null one fails here, even
  // where the caller expects no records.
  REQUIRE(CHECK_MSG(SUCCEEDED(hr) && found,
                    query.what << ": EnumMatchingFilters answered " << wintest::HrText(hr)));
  for (;;) {
    Com<IMoniker> moniker;
    if (found->Next(1, moniker.Out(), nullptr) != S_OK) break;
    Com<IPropertyBag> bag;
    // An entry whose property bag cannot be opened is passed over, since its class identifier
    // cannot be read.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) {
      continue;
    }
    VARIANT clsid;
    // Read takes the incoming type as the type wanted, so the variant must start as VT_EMPTY. That
    // also makes the VariantClear below valid when the read fails.
    VariantInit(&clsid);
    // Compared without regard to case, because the hexadecimal digits of a class identifier may be
    // written either way.
    if (SUCCEEDED(bag->Read(WSTR("CLSID"), &clsid, nullptr)) && clsid.vt == VT_BSTR &&
        lstrcmpiW(clsid.bstrVal, registered::kClsid) == 0) {
      VARIANT name;
      VariantInit(&name);
      const bool named =
          SUCCEEDED(bag->Read(WSTR("FriendlyName"), &name, nullptr)) && name.vt == VT_BSTR;
      // A record without a name is still counted, so that it shows up as a wrong name and not as a
      // filter that was not found. The string is copied before VariantClear frees the BSTR.
      names.push_back(named ? WString(name.bstrVal) : WString(WSTR("(no name)")));
      VariantClear(&name);
    }
    VariantClear(&clsid);
  }
  return names;
}

// Expects exactly one record or none at all, so a filter registered twice fails as well. names[0]
// is read only after the count has proved to be 1.
void CheckMapperFinds(const MapperQuery& query, bool registeredThere) {
  const std::vector<WString> names = FindInMapper(query);
  if (!registeredThere) {
    CHECK_MSG(names.empty(), query.what << ": found " << names.size() << " record(s)");
    return;
  }
  if (!CHECK_MSG(names.size() == 1, query.what << ": found " << names.size() << " records")) {
    return;
  }
  CHECK_MSG(names[0] == registered::kDisplayName,
            query.what << ": friendly name \"" << wintest::Narrow(names[0].c_str()) << "\"");
}

// Succeeds on a key that already exists, so a probe left by an interrupted run does no harm.
// Missing parent keys are created along the way.
void CreateKey(const WCHAR* name) {
  HKEY key = nullptr;
  REQUIRE(CHECK_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr),
                   ERROR_SUCCESS));
  RegCloseKey(key);
}

}  // namespace

void CheckRegistered(const WString& dllPath) {
  wintest::RunStep("registered: the extension keys name the filter", [] {
    for (const WCHAR* key : registered::kExtensionKeys) {
      // The text comparison stops at the first zero, and ReadValue supplies one of its own, so a
      // value stored without its terminator (76 bytes) would pass here. The size check that
      // follows catches it.
      CheckStringValue(key, WSTR("Source Filter"), registered::kClsid);
      // The class identifier string and its terminator: 39 characters of two bytes.
      CHECK_EQ(ReadValue(key, WSTR("Source Filter")).bytes, DWORD{78});
    }
  });

  wintest::RunStep("registered: the byte patterns name the filter", [] {
    for (const registered::BytePattern& entry : registered::kBytePatterns) {
      CheckStringValue(entry.key, WSTR("Source Filter"), registered::kClsid);
      CheckStringValue(entry.key, WSTR("0"), entry.pattern);
      // A missing key would give this same status; the two reads above are what show that the key
      // exists.
      CHECK_MSG(ReadValue(entry.key, WSTR("1")).status == ERROR_FILE_NOT_FOUND,
                wintest::Narrow(entry.key) << " holds a second pattern");
    }
  });

  wintest::RunStep("registered: the server key and InprocServer32", [&] {
    CheckStringValue(ClsidKey(), nullptr, registered::kDisplayName);
    WCHAR full[MAX_PATH] = {};
    // The module may have been named by a relative path, while the registry is expected to hold
    // the full one.
    REQUIRE(CHECK(GetFullPathNameW(dllPath.c_str(), MAX_PATH, full, nullptr) > 0));
    const WString server = ClsidKey() + WSTR("\\InprocServer32");
    const StringValue path = ReadValue(server, nullptr);
    REQUIRE(CHECK_EQ(path.status, ERROR_SUCCESS));
    CHECK_EQ(path.type, DWORD{REG_SZ});
    // Windows paths ignore case, so this comparison does too, unlike the exact one in
    // CheckStringValue.
    CHECK_MSG(lstrcmpiW(path.text.c_str(), full) == 0,
              "InprocServer32 is \"" << wintest::Narrow(path.text.c_str()) << "\", expected \""
                                     << wintest::Narrow(full) << "\"");
    CheckStringValue(server, WSTR("ThreadingModel"), WSTR("Both"));
  });

  wintest::RunStep("registered: the filter mapper finds the filter", [] {
    const MapperQuery found[] = {
        {"an AMR output at normal merit", MEDIATYPE_Audio, registered::kAmrSubtype, MERIT_NORMAL,
         true},
        {"an AMR output at any merit", MEDIATYPE_Audio, registered::kAmrSubtype, 0, true},
        {"an AMR-WB output", MEDIATYPE_Audio, registered::kAmrWbSubtype, MERIT_NORMAL, true},
        {"an AAC output", MEDIATYPE_Audio, registered::kAacSubtype, MERIT_NORMAL, true},
        {"an ADTS AAC output", MEDIATYPE_Audio, registered::kAdtsAacSubtype, MERIT_NORMAL, true},
    };
    for (const MapperQuery& query : found) CheckMapperFinds(query, true);
    // Found at MERIT_NORMAL but not at MERIT_NORMAL + 1, the filter must have exactly that merit.
    // The other queries use merit 0, so that a miss can only come from the types or the pin
    // direction.
    const MapperQuery notFound[] = {
        {"an AMR output above normal merit", MEDIATYPE_Audio, registered::kAmrSubtype,
         MERIT_NORMAL + 1, true},
        {"a PCM output", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0, true},
        {"a video output", MEDIATYPE_Video, registered::kAmrSubtype, 0, true},
        {"an AMR input", MEDIATYPE_Audio, registered::kAmrSubtype, 0, false},
        {"an AMR-WB input", MEDIATYPE_Audio, registered::kAmrWbSubtype, 0, false},
    };
    for (const MapperQuery& query : notFound) CheckMapperFinds(query, false);
  });

  wintest::RunStep("registered: CoCreateInstance loads the module from the registered path", [&] {
    WCHAR full[MAX_PATH] = {};
    REQUIRE(CHECK(GetFullPathNameW(dllPath.c_str(), MAX_PATH, full, nullptr) > 0));
    Com<IBaseFilter> filter;
    REQUIRE(CHECK_HR(CoCreateInstance(registered::Clsid(), nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, filter.OutVoid())));
    CLSID clsid = {};
    CHECK_HR(filter->GetClassID(&clsid));
    CHECK_EQ(clsid, registered::Clsid());
    // Asked by full path while `filter` is still held, so a copy of the module loaded from another
    // folder does not count.
    CHECK_MSG(GetModuleHandleW(full) != nullptr,
              "no module is loaded from \"" << wintest::Narrow(full) << "\"");
  });

  // Planted last, so that the steps above see the registry as registration left it.
  wintest::RunStep("registered: plant keys for the unregistration check", [] {
    CreateKey(kProbeBelow);
    CreateKey(kProbeBeside);
    CreateKey(kPatternProbe);
  });
}

void CheckUnregistered() {
  wintest::RunStep("unregistered: the extension keys are gone, with what was below them", [] {
    for (const WCHAR* key : registered::kExtensionKeys) {
      // Only "not found" counts as gone; a key that fails to open for another reason, such as
      // denied access, is reported.
      CHECK_MSG(OpenStatus(key) == ERROR_FILE_NOT_FOUND,
                wintest::Narrow(key) << " still opens (" << OpenStatus(key) << ")");
    }
    // RegDeleteKeyW refuses a key that has subkeys, so this probe shows whether unregistration
    // removes the whole tree.
    CHECK_EQ(OpenStatus(kProbeBelow), ERROR_FILE_NOT_FOUND);
    // The neighbour stays: only the module's own keys are taken away.
    CHECK_EQ(OpenStatus(kProbeBeside), ERROR_SUCCESS);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kProbeBeside);
  });

  wintest::RunStep("unregistered: the byte patterns are gone, and only they", [] {
    for (const registered::BytePattern& entry : registered::kBytePatterns) {
      CHECK_MSG(OpenStatus(entry.key) == ERROR_FILE_NOT_FOUND,
                wintest::Narrow(entry.key) << " still opens (" << OpenStatus(entry.key) << ")");
    }
    // This probe shares its parent, the stream media type key, with our patterns, so deleting that
    // parent instead of the single subtype keys would show here.
    CHECK_EQ(OpenStatus(kPatternProbe), ERROR_SUCCESS);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kPatternProbe);
  });

  wintest::RunStep("unregistered: the server key is gone",
                   [] { CHECK_EQ(OpenStatus(ClsidKey()), ERROR_FILE_NOT_FOUND); });

  wintest::RunStep("unregistered: the filter mapper no longer finds the filter", [] {
    // Merit 0, so that a leftover record is found whatever its merit.
    CheckMapperFinds({"an AMR output", MEDIATYPE_Audio, registered::kAmrSubtype, 0, true}, false);
    CheckMapperFinds({"an AMR-WB output", MEDIATYPE_Audio, registered::kAmrWbSubtype, 0, true},
                     false);
  });
}
