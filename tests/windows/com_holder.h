// Com<T>: holds one counted reference on a COM interface and releases it when it goes.
#pragma once

#include <utility>

#include "platform/com/com.h"

template <class T>
class Com {
 public:
  Com() = default;
  // Adds a reference of its own.
  explicit Com(T* object) : m_object(object) {
    if (m_object != nullptr) m_object->AddRef();
  }
  ~Com() { Reset(); }
  Com(const Com& other) : Com(other.m_object) {}
  Com& operator=(const Com& other) {
    Com copy(other);
    std::swap(m_object, copy.m_object);
    return *this;
  }

  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  // For out parameters: releases what is held and answers the slot to fill.
  T** Out() {
    Reset();
    return &m_object;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Reset() {
    if (m_object != nullptr) std::exchange(m_object, nullptr)->Release();
  }

  // Queries the held object for another interface; an empty holder when it has none.
  template <class U>
  Com<U> As(REFIID iid) const {
    Com<U> other;
    if (m_object != nullptr) m_object->QueryInterface(iid, other.OutVoid());
    return other;
  }

 private:
  T* m_object = nullptr;
};
