// Internal to the Linux stand-in: the process's table of kernel-object handles (files, events,
// semaphores, threads). A handle is a key into the table, never a pointer, so a stale or
// made-up handle is recognised and refused instead of being followed.
#pragma once

#include <memory>

#include "platform/win32/win32.h"

namespace norvane::posix {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Adds an object and answers its new handle; handle values are never reused.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null. The caller's reference keeps the object alive even if
// another thread closes the handle meanwhile.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table; false when it names nothing.
bool RemoveHandle(HANDLE handle);

}  // namespace norvane::posix
