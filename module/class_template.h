// The module's one class template: the AMR/AAC source filter.
#pragma once

#include "platform/dshow/unknown.h"

// Creates the filter for the class factory; null when it cannot be allocated, leaving
// *result untouched.
CUnknown* CALLBACK CreateAudioSourceFilter(LPUNKNOWN outer, HRESULT* result);
