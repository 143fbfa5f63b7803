// Held<T>: one counted reference to a COM object, released when the holder goes.
#pragma once

#include <memory>

template <class T>
struct Releaser {
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};
template <class T>
using Held = std::unique_ptr<T, Releaser<T>>;
