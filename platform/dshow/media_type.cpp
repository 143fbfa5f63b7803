// AM_MEDIA_TYPE helpers.
#include "platform/dshow/media_type.h"

#include <cstring>

void InitDefaultMediaType(AM_MEDIA_TYPE* mt) {
  std::memset(mt, 0, sizeof(*mt));
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* src) {
  if (dest == nullptr || src == nullptr) return E_POINTER;
  if (dest == src) return S_OK;
  *dest = *src;
  dest->cbFormat = 0;
  dest->pbFormat = nullptr;
  dest->pUnk = nullptr;
  if (src->cbFormat != 0) {
    if (src->pbFormat == nullptr) return E_INVALIDARG;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, src->pbFormat, src->cbFormat);
    dest->cbFormat = src->cbFormat;
    dest->pbFormat = block;
  }
  // A zero-length format block is never shared: the copy owns nothing it did not allocate.
  if (src->pUnk != nullptr) {
    dest->pUnk = src->pUnk;
    dest->pUnk->AddRef();
  }
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (src == nullptr) return nullptr;
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  if (FAILED(CopyMediaType(copy, src))) {
    CoTaskMemFree(copy);
    return nullptr;
  }
  return copy;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

bool MediaTypesMatch(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
         IsEqualGUID(a.formattype, b.formattype);
}
