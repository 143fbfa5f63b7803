// The handle table and CloseHandle, which closes a handle of any kind.
#include "platform/win32/handle_table_posix.h"

#include <mutex>
#include <unordered_map>

#include "platform/win32/errors_posix.h"

namespace norvane::posix {

namespace {

// Handle values are multiples of 4 above a base that keeps them clear of null,
// INVALID_HANDLE_VALUE and small integers mistaken for handles.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kHandleStep = 4;

struct Table {
  std::mutex lock;
  uintptr_t next = kFirstHandle;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

Table& Handles() {
  static Table table;
  return table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = Handles();
  std::lock_guard guard(t.lock);
  uintptr_t value = t.next;
  t.next += kHandleStep;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = Handles();
  std::lock_guard guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> removed;
  Table& t = Handles();
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    removed = std::move(it->second);
    t.objects.erase(it);
  }
  // The object may be destroyed here (closing a file descriptor, say), outside the table lock.
  return true;
}

}  // namespace norvane::posix

BOOL WINAPI CloseHandle(HANDLE object) {
  if (!norvane::posix::RemoveHandle(object)) {
    return norvane::posix::FailWith(ERROR_INVALID_HANDLE, FALSE);
  }
  return TRUE;
}
