// The byte patterns of the AMR, AMR-WB and ADTS streams the filter reads.
#include "module/byte_pattern_keys.h"

#include <string>

#include "filter/filter_ids.h"
#include "formats/media_subtypes.h"
#include "platform/com/com.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/register.h"
#include "platform/dshow/registry_key.h"

namespace {

using WideString = std::basic_string<WCHAR>;

// A GUID in braces is 38 characters and a terminator.
constexpr int kGuidChars = 39;

struct SubtypePatterns {
  const GUID* subtype;
  // Any one of them identifies the stream; each is "offset,length,mask,value" in hexadecimal.
  const WCHAR* patterns[2];
};

const SubtypePatterns kPatterns[] = {
    // The storage format's magic "#!AMR\n". It does not match "#!AMR-WB\n" or the
    // multi-channel "#!AMR_MC1.0\n", whose sixth byte differs.
    {&MEDIASUBTYPE_SAMR, {WSTR("0,6,FFFFFFFFFFFF,2321414D520A"), nullptr}},
    // The wide-band storage format's magic "#!AMR-WB\n".
    {&MEDIASUBTYPE_SAWB, {WSTR("0,9,FFFFFFFFFFFFFFFFFF,2321414D522D57420A"), nullptr}},
    // An ADTS header: the 12-bit sync word and the two layer bits, which are 00 in ADTS. MPEG
    // audio layers I to III share the sync bits but carry layer 11, 10 or 01, so an MP3 file
    // is never taken for ADTS; the ID and protection bits may be either. The system's own
    // MPEG audio pattern (sync bits only) matches ADTS too; graph builders try the subtype keys
    // in registry order, where this subtype, {000000FF-...}, comes first.
    {&MEDIASUBTYPE_AAC_00FF, {WSTR("0,2,FFF6,FFF0"), nullptr}},
};

WideString GuidString(REFGUID guid) {
  WCHAR text[kGuidChars] = {};
  StringFromGUID2(guid, text, kGuidChars);
  return text;
}

WideString MediaTypeKey() { return WSTR("Media Type\\") + GuidString(MEDIATYPE_Stream); }

WideString SubtypeKey(REFGUID subtype) { return MediaTypeKey() + WSTR("\\") + GuidString(subtype); }

void SetString(HKEY key, LPCWSTR name, LPCWSTR text) {
  const DWORD bytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(WCHAR));
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

void WritePatterns(const SubtypePatterns& entry, LPCWSTR clsid) {
  const WideString keyName = SubtypeKey(*entry.subtype);
  // Patterns left by an earlier registration of this subtype must not outlive this one.
  DeleteKeyTree(HKEY_CLASSES_ROOT, keyName.c_str());
  RegistryKey key;
  if (key.Opened(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Receive(),
                                 nullptr)) != ERROR_SUCCESS) {
    return;  // no write access: the patterns are skipped, the server keys decide the result
  }
  SetString(key.Get(), WSTR("Source Filter"), clsid);
  int index = 0;
  for (const WCHAR* pattern : entry.patterns) {
    if (pattern == nullptr) break;
    const std::string number = std::to_string(index++);
    const WideString name(number.begin(), number.end());
    SetString(key.Get(), name.c_str(), pattern);
  }
}

// Whether the key's "Source Filter" names `clsid`, in whatever case it was written.
bool NamesFilter(HKEY parent, LPCWSTR subKey, LPCWSTR clsid) {
  RegistryKey key;
  if (key.Opened(RegOpenKeyExW(parent, subKey, 0, KEY_QUERY_VALUE, key.Receive())) !=
      ERROR_SUCCESS) {
    return false;
  }
  WCHAR value[kGuidChars + 1] = {};
  DWORD type = REG_NONE;
  DWORD bytes = sizeof(value) - sizeof(WCHAR);
  if (RegQueryValueExW(key.Get(), WSTR("Source Filter"), nullptr, &type,
                       reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  return lstrcmpiW(value, clsid) == 0;
}

bool IsEmpty(HKEY key) {
  WCHAR name[2];
  DWORD chars = 2;
  if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_NO_MORE_ITEMS) {
    return false;
  }
  chars = 2;
  return RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_NO_MORE_ITEMS;
}

}  // namespace

void RegisterBytePatternKeys() {
  const WideString clsid = GuidString(CLSID_NorvaneAudioSource);
  for (const SubtypePatterns& entry : kPatterns) WritePatterns(entry, clsid.c_str());
}

void UnregisterBytePatternKeys() {
  const WideString clsid = GuidString(CLSID_NorvaneAudioSource);
  const WideString mediaTypeKey = MediaTypeKey();
  {
    RegistryKey parent;
    if (parent.Opened(RegOpenKeyExW(HKEY_CLASSES_ROOT, mediaTypeKey.c_str(), 0, KEY_ALL_ACCESS,
                                    parent.Receive())) != ERROR_SUCCESS) {
      return;  // nothing was registered
    }
    for (const SubtypePatterns& entry : kPatterns) {
      const WideString subtype = GuidString(*entry.subtype);
      // Another filter that registered the subtype since owns the key now.
      if (NamesFilter(parent.Get(), subtype.c_str(), clsid.c_str())) {
        EliminateSubKey(parent.Get(), subtype.c_str());
      }
    }
    if (!IsEmpty(parent.Get())) return;
  }
  RegDeleteKeyW(HKEY_CLASSES_ROOT, mediaTypeKey.c_str());
}
