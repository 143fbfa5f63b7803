// The tag fields through IAMMediaContent and IAudioTagInfo.
#include "filter/media_content.h"

namespace {

// Clears the out pointer before failing, so a caller that frees the string without looking at the
// result passes null, which SysFreeString accepts.
HRESULT NotFound(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  return VFW_E_NOT_FOUND;
}

}  // namespace

// Shared end of the tag getters and GetTag: the string is null on every failure, and on success
// belongs to the caller, who frees it with SysFreeString.
HRESULT CMediaContent::Answer(AudioTagField field, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  const TagText text = TagValue(field);
  // A field that is present but empty is answered like a missing one.
  if (text.empty()) return VFW_E_NOT_FOUND;
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaContent::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  // Unlike the count above, a null pointer is tolerated here, as the call fails either way.
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_AuthorName(BSTR* value) {
  return Answer(AudioTagField::Artist, value);
}
STDMETHODIMP CMediaContent::get_Title(BSTR* value) { return Answer(AudioTagField::Title, value); }
STDMETHODIMP CMediaContent::get_Description(BSTR* value) {
  return Answer(AudioTagField::Comment, value);
}
STDMETHODIMP CMediaContent::get_Copyright(BSTR* value) {
  return Answer(AudioTagField::Copyright, value);
}

// From here to get_MoreInfoText no tag is consulted, so the answer is the same whatever file is
// loaded.
STDMETHODIMP CMediaContent::get_Rating(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_BaseURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_LogoURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_LogoIconURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_WatermarkURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_MoreInfoURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_MoreInfoBannerImage(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_MoreInfoBannerURL(BSTR* value) { return NotFound(value); }
STDMETHODIMP CMediaContent::get_MoreInfoText(BSTR* value) { return NotFound(value); }

STDMETHODIMP CMediaContent::GetTag(LONG tag, BSTR* value) {
  // Checked here as well as in Answer, because the range failure below writes through the pointer
  // first.
  if (value == nullptr) return E_POINTER;
  // Tested as a LONG before the cast, so -1 and AUDIO_TAG_COUNT itself never become an
  // AudioTagField.
  if (tag < 0 || tag >= AUDIO_TAG_COUNT) {
    *value = nullptr;
    return E_INVALIDARG;
  }
  return Answer(static_cast<AudioTagField>(tag), value);
}
