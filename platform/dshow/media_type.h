// Helpers for AM_MEDIA_TYPE: the default type, deep copies that own their format block in
// COM task memory, freeing, and the comparison used when pins agree on a type.
#pragma once

#include "platform/dshow/interfaces.h"

// All zero except fixed-size samples TRUE and sample size 1.
void InitDefaultMediaType(AM_MEDIA_TYPE* mt);

// Deep copy into `dest`, whose previous contents are overwritten, not freed. The format block
// goes into new task memory and pUnk gets a reference of its own. On E_OUTOFMEMORY `dest` holds
// the fixed fields with no format block (cbFormat 0, pbFormat null) and no pUnk. A source that
// claims a format block of cbFormat bytes without a pointer is refused with E_INVALIDARG, `dest`
// left the same way. Copying a type onto itself does nothing.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* src);

// Frees the format block and releases pUnk; both fields are left zeroed, so a second call is
// harmless.
void FreeMediaType(AM_MEDIA_TYPE& mt);

// A copy in task memory, for handing out across COM (IEnumMediaTypes::Next, GetMediaType).
// Null when `src` is null or memory runs out. Freed with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

// FreeMediaType and then the structure itself; null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);

// Two types describe the same kind of stream: equal major type, subtype and format type.
bool MediaTypesMatch(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
