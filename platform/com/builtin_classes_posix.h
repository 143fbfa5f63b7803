// Internal to the Linux stand-in: looking up the platform's own classes.
#pragma once

#include "platform/com/builtin_classes.h"

namespace norvane::posix {

// The creation function of a built-in class, or null.
BuiltinCreateInstance FindBuiltinClass(REFCLSID clsid);

// A class factory over a built-in class's creation function, with one reference.
IClassFactory* NewBuiltinFactory(BuiltinCreateInstance createInstance);

}  // namespace norvane::posix
