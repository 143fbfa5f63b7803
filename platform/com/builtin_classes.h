// Classes the platform serves itself (the filter mapper, say): CoCreateInstance and
// CoGetClassObject look here before the registry. Linux only: on Windows the system's own
// servers provide these classes.
#pragma once

#ifndef _WIN32

#include "platform/com/com.h"

// Creates an object of the class, aggregated by `outer` when it is not null, and answers its
// interface `iid` in *result.
typedef HRESULT (*BuiltinCreateInstance)(IUnknown* outer, REFIID iid, void** result);

// Makes `clsid` a class of the platform's own. Meant to be called from a static initialiser
// inside the platform library; safe at any time, from any thread. E_POINTER for a null
// function; HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when the class is already served, which
// leaves the first registration in place.
HRESULT CoRegisterBuiltinClass(REFCLSID clsid,
                               HRESULT (*createInstance)(IUnknown* outer, REFIID iid,
                                                         void** result));

#endif  // _WIN32
