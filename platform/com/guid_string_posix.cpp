// GUIDs as registry strings: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and back.
#include <cstdio>

#include "platform/com/com.h"

namespace {

// Writes a GUID as its braced registry string and parses such a string back. Both exported writers
// go through Format and differ in who provides the buffer: one allocates task memory that the
// caller then owns, the other fills the caller's. The reader accepts just that layout, with hex
// digits of either case. The length is 2 braces + 32 digits + 4 hyphens = 38, without the
// terminator.
constexpr int kGuidChars = 38;

void Format(REFGUID g, OLECHAR* out) {
  char text[kGuidChars + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i <= kGuidChars; ++i) out[i] = static_cast<OLECHAR>(text[i]);
}

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text[at...], stopping at the first character that is not
// one, so that a short string's terminator ends the parse.
bool ReadHex(LPCOLESTR text, int& at, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[at]);
    if (v < 0) return false;
    // Each digit shifts the earlier ones up four bits: "1F" gives 1, then (1 << 4) | 15 = 31.
    value = (value << 4) | static_cast<uint64_t>(v);
    ++at;
  }
  return true;
}

bool Expect(LPCOLESTR text, int& at, OLECHAR c) {
  if (text[at] != c) return false;
  ++at;
  return true;
}

bool Parse(LPCOLESTR text, GUID& g) {
  int at = 0;
  uint64_t v;
  if (!Expect(text, at, u'{') || !ReadHex(text, at, 8, v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!Expect(text, at, u'-') || !ReadHex(text, at, 4, v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!Expect(text, at, u'-') || !ReadHex(text, at, 4, v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  if (!Expect(text, at, u'-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The last hyphen falls inside Data4, after its first two bytes.
    if (i == 2 && !Expect(text, at, u'-')) return false;
    if (!ReadHex(text, at, 2, v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  // Text after the closing brace is refused too.
  return Expect(text, at, u'}') && text[at] == 0;
}

}  // namespace

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* result) {
  if (!result) return E_INVALIDARG;
  *result = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*result) return E_OUTOFMEMORY;
  Format(clsid, *result);
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR result, int maxChars) {
  // A buffer of 38 is refused, since the terminator needs a 39th place.
  if (!result || maxChars < kGuidChars + 1) return 0;
  Format(guid, result);
  return kGuidChars + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  // Parsing goes into a local, so a string that fails halfway never leaves some of its fields in
  // the caller's GUID.
  GUID parsed{};
  if (!text || !Parse(text, parsed)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  *clsid = parsed;
  return S_OK;
}
