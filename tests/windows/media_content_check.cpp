// IAMMediaContent on the registered filter, created through COM as a player creates it.
#include "tests/windows/media_content_check.h"

#include "platform/dshow/interfaces.h"
#include "tests/windows/com_holder.h"
#include "tests/windows/harness.h"
#include "tests/windows/registered_identity.h"

// Loads the file into a filter created by class id, then queries that same filter for its media
// content interface. Each REQUIRE ends the step at once, because the calls after it use the
// pointer it checked; the plain checks let the step go on.
void CheckMediaContent(const std::basic_string<WCHAR>& file,
                       const std::basic_string<WCHAR>& title) {
  wintest::RunStep("IAMMediaContent gives the title as a BSTR, and VFW_E_NOT_FOUND for a rating", [&] {
    Com<IBaseFilter> source;
    REQUIRE(CHECK_HR(CoCreateInstance(registered::Clsid(), nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, source.OutVoid())));
    Com<IFileSourceFilter> loader = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
    REQUIRE(CHECK(loader));
    REQUIRE(CHECK_HR(loader->Load(file.c_str(), nullptr)));
    Com<IAMMediaContent> content = source.As<IAMMediaContent>(IID_MediaContent);
    REQUIRE(CHECK(content));

    BSTR value = nullptr;
    REQUIRE(CHECK_HR(content->get_Title(&value)));
    REQUIRE(CHECK(value != nullptr));
    // SysStringLen reads the stored length, so a terminator wrongly counted in it would show here.
    CHECK_EQ(SysStringLen(value), static_cast<UINT>(title.size()));
    CHECK(std::basic_string<WCHAR>(value, SysStringLen(value)) == title);
    SysFreeString(value);

    // A non-null start value, so that the null check below proves the failing call cleared it.
    value = reinterpret_cast<BSTR>(&value);
    CHECK_HR_IS(content->get_Rating(&value), VFW_E_NOT_FOUND);
    CHECK(value == nullptr);
    CHECK_HR_IS(content->get_MoreInfoText(&value), VFW_E_NOT_FOUND);
    // Starts nonzero to show that the count is written even with E_NOTIMPL.
    UINT count = 5;
    CHECK_HR_IS(content->GetTypeInfoCount(&count), E_NOTIMPL);
    CHECK_EQ(count, UINT{0});
  });
}
