// Self-registration of a module built on the framework: its COM server keys, its filters'
// records in the system's filter mapper, and a recursive registry key delete.
#pragma once

#include "platform/dshow/interfaces.h"

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates: the COM server keys
// "CLSID\{class}" with "InprocServer32" under HKEY_CLASSES_ROOT, and each template's setup
// record with the filter mapper (IFilterMapper2, else IFilterMapper). Stops at the first
// failure and returns it; a mapper's "file not found" counts as success.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// Removes the filter of `setup` from `mapper` and, when registering, records it again with its
// pins and their media types. Answers S_OK for a mapper's "file not found"; E_POINTER without
// a mapper, for a record without a class identifier or with a missing pin or type table;
// S_FALSE without a setup record.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper,
                                  BOOL bRegister);
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper,
                                   BOOL bRegister);

// Deletes `subKey` of `key` with every key below it. E_FAIL for an empty name; S_OK when the
// subkey cannot be opened (nothing to delete); otherwise the first registry failure.
HRESULT EliminateSubKey(HKEY key, LPCWSTR subKey);
