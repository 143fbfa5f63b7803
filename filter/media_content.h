// CMediaContent: the tag fields of the loaded file as players ask for them, through
// IAMMediaContent (title, author, description, copyright) and IAudioTagInfo (every field).
// A base of the source filter, which supplies the fields and the IUnknown methods.
#pragma once

#include "filter/audio_tag_info.h"
#include "formats/audio_tags.h"
#include "platform/dshow/interfaces.h"

class CMediaContent : public IAMMediaContent, public IAudioTagInfo {
 public:
  // IDispatch: the filter offers no type information and no late binding; GetTypeInfoCount
  // tells 0.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // IAMMediaContent: a BSTR the caller frees, or VFW_E_NOT_FOUND.
  STDMETHODIMP get_AuthorName(BSTR* value) override;
  STDMETHODIMP get_Title(BSTR* value) override;
  STDMETHODIMP get_Rating(BSTR* value) override;
  STDMETHODIMP get_Description(BSTR* value) override;
  STDMETHODIMP get_Copyright(BSTR* value) override;
  STDMETHODIMP get_BaseURL(BSTR* value) override;
  STDMETHODIMP get_LogoURL(BSTR* value) override;
  STDMETHODIMP get_LogoIconURL(BSTR* value) override;
  STDMETHODIMP get_WatermarkURL(BSTR* value) override;
  STDMETHODIMP get_MoreInfoURL(BSTR* value) override;
  STDMETHODIMP get_MoreInfoBannerImage(BSTR* value) override;
  STDMETHODIMP get_MoreInfoBannerURL(BSTR* value) override;
  STDMETHODIMP get_MoreInfoText(BSTR* value) override;

  // IAudioTagInfo
  STDMETHODIMP GetTag(LONG tag, BSTR* value) override;

 protected:
  ~CMediaContent() = default;

  // Copies the field's text, as the file's tags give it now, into a new BSTR; empty when the
  // file has none.
  virtual TagText TagValue(AudioTagField field) = 0;

 private:
  HRESULT Answer(AudioTagField field, BSTR* value);
};
