// ThreadObject<T>(): the calling thread's own T, made on its first use and
// destroyed when the thread ends. Each T serves one purpose.
//
// Windows builds keep it in fiber-local storage rather than in a thread_local
// variable: there, the destructors of thread_local objects may run after the
// thread's emulated thread-local storage has been freed, which corrupts the
// heap when threads end.
#pragma once

#include "platform/platform.h"

namespace uled {

template <typename T>
T& ThreadObject() {
#ifdef _WIN32
  static const platform::ThreadSlot slot = platform::NewThreadSlot([](void* p) { delete static_cast<T*>(p); });
  T* object = static_cast<T*>(platform::ThreadSlotValue(slot));
  if (object == nullptr) {
    object = new T();
    platform::SetThreadSlotValue(slot, object);
  }
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace uled
