// Reads the module's version resource through the system's version library.
#include "tests/windows/version_checks.h"

#include <cstdio>
#include <vector>

#include "tests/windows/harness.h"
#include "tests/windows/registered_identity.h"

namespace {

using WString = std::basic_string<WCHAR>;

// A string of the resource's U.S. English, Unicode table; empty when it is missing.
WString StringValue(const std::vector<BYTE>& info, const WCHAR* name) {
  const WString query = WString(WSTR("\\StringFileInfo\\040904B0\\")) + name;
  void* value = nullptr;
  UINT chars = 0;
  // `value` points into `info`, so the text is returned as a copy.
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &chars) || value == nullptr) return {};
  return static_cast<const WCHAR*>(value);
}

// Widens char by char, which is right for ASCII such as a version's digits and dots.
WString Wide(const std::string& text) { return WString(text.begin(), text.end()); }

}  // namespace

// Compares both forms of the version the resource holds: the numbers in the fixed block and the
// strings in the table. The REQUIRE checks guard what later lines depend on: the parsed numbers,
// the size and the loaded block.
void CheckVersionResource(const WString& dllPath, const std::string& version) {
  wintest::RunStep("the DLL carries its version resource", [&] {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    REQUIRE(CHECK_MSG(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch) == 3,
                      "the expected version \"" << version << "\" is not major.minor.patch"));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dllPath.c_str(), &ignored);
    REQUIRE(CHECK_MSG(size > 0, "no version resource, error " << GetLastError()));
    std::vector<BYTE> info(size);
    REQUIRE(CHECK(GetFileVersionInfoW(dllPath.c_str(), 0, size, info.data())));

    void* fixedValue = nullptr;
    UINT fixedBytes = 0;
    // The path "\" selects the fixed block. The pointer leads into `info`, and the size is checked
    // before the block is read as a structure.
    REQUIRE(CHECK(VerQueryValueW(info.data(), WSTR("\\"), &fixedValue, &fixedBytes) &&
                  fixedBytes >= sizeof(VS_FIXEDFILEINFO)));
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedValue);
    CHECK_EQ(fixed->dwSignature, DWORD{0xFEEF04BD});
    // Each DWORD packs two 16-bit parts: "1.2.3" gives 0x00010002 and 0x00030000, so the fourth
    // part must be 0.
    const DWORD high = (major << 16) | minor;
    const DWORD low = patch << 16;
    CHECK_EQ(fixed->dwFileVersionMS, high);
    CHECK_EQ(fixed->dwFileVersionLS, low);
    CHECK_EQ(fixed->dwProductVersionMS, high);
    CHECK_EQ(fixed->dwProductVersionLS, low);
    CHECK_EQ(fixed->dwFileType, DWORD{VFT_DLL});

    CHECK_EQ(StringValue(info, WSTR("FileVersion")), Wide(version));
    CHECK_EQ(StringValue(info, WSTR("ProductVersion")), Wide(version));
    CHECK_EQ(StringValue(info, WSTR("ProductName")), WString(registered::kDisplayName));
    CHECK_EQ(StringValue(info, WSTR("OriginalFilename")), WString(WSTR("norvane_reader.dll")));
    // The wording of these two is left open; they only have to be present and not empty.
    for (const WCHAR* name : {WSTR("FileDescription"), WSTR("LegalCopyright")}) {
      CHECK_MSG(!StringValue(info, name).empty(), wintest::Narrow(name) << " is missing");
    }
  });
}
